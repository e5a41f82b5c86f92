#!/usr/bin/env bash
# The Windows build against the Linux build on the same packs: rpq.exe runs under Wine, rpq
# natively, and their outputs must be the same bytes.
#
#   scripts/compare_windows.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
#
# For the sample pack and generated benchmark packs (tests/make_pack):
# - `list --json` and `list`: standard output compared byte for byte;
# - `extract`: each build extracts into a folder of its own; every extracted file is compared byte
#   for byte, and so is the standard output (one results line per file). The result logs hold
#   absolute paths, which differ by their folder and by the separator only: each log's folder is
#   replaced by "<OUT>" (the Windows one in Wine's spelling, "Z:\...") and '\' by '/' in the
#   Windows log, and the two are then compared byte for byte, CR LF line ends included;
# - `insert`: each build rebuilds the packs from its own result log after the same edits to the
#   extracted files (one file grows, one is deleted); the rebuilt packs are compared byte for
#   byte with each other.
# Then a pack whose entry names Windows forbids: rpq.exe refuses to extract it, naming the entry,
# and writes no file under any name.
set -euo pipefail

linux_build="$(cd "${1:?usage: compare_windows.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)"
windows_build="$(cd "${2:?usage: compare_windows.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)"
rpq="$linux_build/cli/rpq"
make_pack="$linux_build/tests/make_pack"
rpq_exe="$windows_build/cli/rpq.exe"
for f in "$rpq" "$make_pack" "$rpq_exe"; do
  [ -x "$f" ] || { echo "compare_windows: $f not found (make test-windows builds them)" >&2; exit 1; }
done

export WINEPREFIX="$windows_build/wineprefix" WINEDEBUG=-all DISPLAY=
wine=$(command -v wine || echo /usr/lib/wine/wine64)
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1

work="$windows_build/compare"
rm -rf "$work"
mkdir -p "$work/packs"
failures=0
fail() { echo "DIFFERENT: $*"; failures=$((failures + 1)); }
same() { echo "same: $*"; }

# The packs: the sample, many small entries, and few large ones.
"$make_pack" sample "$work/packs/sample.rpq"
"$make_pack" bench "$work/packs/many.rpq" --entries 2000 --total-bytes 4000000 --seed 7
"$make_pack" bench "$work/packs/large.rpq" --entries 40 --total-bytes 24000000 --seed 11
packs=(sample many large)

# Runs each build in a folder of its own: linux/ and windows/ under $work.
mkdir -p "$work/linux" "$work/windows"
run_linux() { (cd "$work/linux" && "$rpq" "$@"); }
run_windows() { (cd "$work/windows" && "$wine" "$rpq_exe" "$@"); }

for p in "${packs[@]}"; do
  for mode in "list --json" "list"; do
    # shellcheck disable=SC2086
    run_linux $mode "../packs/$p.rpq" >"$work/linux/$p.${mode// /}.out"
    # shellcheck disable=SC2086
    run_windows $mode "../packs/$p.rpq" >"$work/windows/$p.${mode// /}.out"
    if cmp -s "$work/linux/$p.${mode// /}.out" "$work/windows/$p.${mode// /}.out"; then
      same "$mode $p.rpq ($(wc -c <"$work/linux/$p.${mode// /}.out") bytes)"
    else
      fail "$mode $p.rpq"
    fi
  done
done

# Extraction of all packs in one run.
pack_args=()
for p in "${packs[@]}"; do pack_args+=("../packs/$p.rpq"); done
run_linux extract -C out "${pack_args[@]}" >"$work/linux/extract.out" 2>/dev/null
run_windows extract -C out "${pack_args[@]}" >"$work/windows/extract.out" 2>/dev/null
if cmp -s "$work/linux/extract.out" "$work/windows/extract.out"; then
  same "extract: results lines ($(wc -l <"$work/linux/extract.out") lines)"
else
  fail "extract: results lines"
fi
files=$(cd "$work/linux/out" && find . -type f ! -name result.log | LC_ALL=C sort)
if [ "$files" != "$(cd "$work/windows/out" && find . -type f ! -name result.log | LC_ALL=C sort)" ]; then
  fail "extract: the sets of extracted files"
else
  differ=0
  while IFS= read -r f; do
    cmp -s "$work/linux/out/$f" "$work/windows/out/$f" || { fail "extract: $f"; differ=1; }
  done <<<"$files"
  [ "$differ" -eq 0 ] && same "extract: $(wc -l <<<"$files") files byte for byte"
fi
# The logs, with each build's own folder as <OUT>, the folder of both (where the packs lie) as
# <WORK>, and '\' as '/'.
windows_work="$(winepath -w "$work" 2>/dev/null)"
OWN="$windows_work\\windows\\" ALL="$windows_work\\" \
  perl -pe 's/\Q$ENV{OWN}\E/<OUT>\//g; s/\Q$ENV{ALL}\E/<WORK>\//g; s{\\}{/}g' \
  "$work/windows/out/result.log" >"$work/windows/result.normalised"
OWN="$work/linux/" ALL="$work/" perl -pe 's/\Q$ENV{OWN}\E/<OUT>\//g; s/\Q$ENV{ALL}\E/<WORK>\//g' \
  "$work/linux/out/result.log" >"$work/linux/result.normalised"
if cmp -s "$work/linux/result.normalised" "$work/windows/result.normalised" &&
   grep -q '<OUT>/out/sample/TGA/' "$work/linux/result.normalised"; then
  same "extract: result.log, folders and separators normalised ($(wc -l <"$work/linux/out/result.log") lines)"
else
  fail "extract: result.log"
fi

# The same edits in both trees, then the rebuild.
for side in linux windows; do
  printf 'Edited on both sides.\r\n' >>"$work/$side/out/sample/TXT/readme.txt"
  rm "$work/$side/out/sample/credits"
  first=$(cd "$work/$side/out/many" && find . -type f | LC_ALL=C sort | sed -n 1p)
  printf 'grown' >>"$work/$side/out/many/$first"
done
run_linux insert -C rebuilt out/result.log >"$work/linux/insert.out" 2>/dev/null
run_windows insert -C rebuilt out/result.log >"$work/windows/insert.out" 2>/dev/null
cmp -s "$work/linux/insert.out" "$work/windows/insert.out" && same "insert: results lines" ||
  fail "insert: results lines"
for p in "${packs[@]}"; do
  if cmp -s "$work/linux/rebuilt/$p.rpq" "$work/windows/rebuilt/$p.rpq"; then
    same "insert: rebuilt $p.rpq ($(wc -c <"$work/linux/rebuilt/$p.rpq") bytes)"
  else
    fail "insert: rebuilt $p.rpq"
  fi
done

# Names Windows forbids: refused with a message that names the entry, nothing written.
forbidden="$work/packs/forbidden.rpq"
"$rpq" create "$forbidden" "$work/linux/out/sample/TXT/readme.txt" >/dev/null
"$rpq" rename "$forbidden" readme.txt nul.txt >/dev/null
set +e
run_windows extract -C forbidden-out ../packs/forbidden.rpq >/dev/null 2>"$work/windows/forbidden.err"
status=$?
set -e
if [ "$status" -ne 0 ] && grep -q 'rpq: error: .*unsafe entry name "nul.txt"' "$work/windows/forbidden.err" &&
   grep -q 'Windows reserves the name NUL for a device' "$work/windows/forbidden.err" &&
   [ -z "$(find "$work/windows/forbidden-out" -type f ! -name result.log 2>/dev/null)" ]; then
  same "extract refuses nul.txt: $(tr -d '\r' <"$work/windows/forbidden.err" | tail -1)"
else
  fail "extract of nul.txt (status $status): $(cat "$work/windows/forbidden.err")"
fi

if [ "$failures" -ne 0 ]; then
  echo "compare_windows: $failures difference(s); outputs in $work" >&2
  exit 1
fi
echo "compare_windows: the Windows build matches the Linux build"
