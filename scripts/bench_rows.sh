#!/usr/bin/env bash
# shellcheck disable=SC2317  # the sides (prep_X, run_X) are called by name, through alternate
# The speed targets, one row each: rpq and the plain tool it is held against, timed in one run,
# one line per measurement (work, rpq median, reference median, ratio, target, met or not met),
# with the load average at the start and end of the row.
#
#   packs        insert of 1 000 packs of 64 KiB from one log     tar -cf + sync of the archive  <= 1.2x
#   create       rpq create of 1 000 real asset files, 77 MB       tar -cf + sync of the archive  <= 1.2x
#   extract      extract, 256 MiB / 5 000 and 1 GiB / 20 000       tar -xf                        <= 0.5x
#   insert       insert of the same two packs                      tar -cf                        <= 0.75x
#   real-extract extract of a pack of every real asset (~290 MB)   tar -xf                        <= 0.8x
#   edit         rename, delete of one entry of the 1 GiB pack     cp + sync of the copy          <= 1.1x
#
# Usage: scripts/bench_rows.sh [BUILD_DIR]     (scripts/bench.sh runs it first, so make bench does)
# Environment (defaults in brackets):
#   BENCH_ROWS    the rows to run, from the list above ["packs create extract insert real-extract edit"]
#   BENCH_REPS    timed repetitions of each side [5]
#   BENCH_SIZES   MIB:ENTRIES of the extract and insert packs; edit uses the last ["256:5000 1024:20000"]
#   BENCH_OUT     scratch directory; this script works in BENCH_OUT/rows, emptied first [bench-out]
#   BENCH_ASSETS  where the real assets are unpacked once and kept [BUILD_DIR/bench-assets]
# One row: BENCH_ROWS=create BENCH_REPS=9 scripts/bench_rows.sh build/release
#
# The real assets are the game data of Debian's openarena-081-textures and openarena-085-data
# (scripts/deps.sh benchmarks installs them): their .pk3 archives are unzipped once into
# BENCH_ASSETS, and two sets of files with distinct names (an entry is named by its file's name)
# are linked from there. As in scripts/bench.sh: caches warm, one untimed run of each side first,
# then the repetitions alternate between the sides; only the command is timed, clearing its
# output and a sync come before it. Needs about 6 GiB of free disk space under BENCH_OUT.
set -euo pipefail

. "$(dirname "$0")/bench_common.sh"
bench_setup bench_rows "${1:-}"

rows="${BENCH_ROWS:-packs create extract insert real-extract edit}"
sizes="${BENCH_SIZES:-256:5000 1024:20000}"
for r in $rows; do
  case "$r" in
    packs | create | extract | insert | real-extract | edit) ;;
    *) echo "bench_rows: no row '$r' (packs create extract insert real-extract edit)" >&2; exit 2 ;;
  esac
done
bench_workdir "${BENCH_OUT:-bench-out}/rows"
assets="${BENCH_ASSETS:-$build_dir/bench-assets}"

# ---- helpers ---------------------------------------------------------------------------------

load1() { cut -d' ' -f1 /proc/loadavg; }

# median of the numbers in FILE.
median_of() { stats <"$1" | cut -d' ' -f1; }

# result WORK RPQ_TIMES REF_LABEL REF_TIMES TARGET LOAD_AT_START: the row's line.
result() {
  local r t ratio verdict
  r=$(median_of "$2")
  t=$(median_of "$4")
  ratio=$(calc "$r / $t")
  verdict=$(awk -v q="$ratio" -v g="$5" 'BEGIN { print (q <= g) ? "met" : "NOT MET" }')
  printf '%-46s rpq %7.3f s   %-22s %7.3f s   %5.2fx   target <= %.2fx   %-7s   load %s -> %s\n' \
    "$1" "$r" "$3" "$t" "$ratio" "$5" "$verdict" "$6" "$(load1)"
}

# alternate NAME... : one untimed run of each side, then BENCH_REPS rounds of all of them in turn;
# each side is the functions prep_NAME (untimed: clears the output, syncs) and run_NAME (timed),
# and its times go to $work/NAME.times.
alternate() {
  local side
  for side in "$@"; do
    "prep_$side"
    "run_$side" >/dev/null 2>&1 || { echo "bench_rows: $side failed" >&2; exit 1; }
    : >"$work/$side.times"
  done
  for _ in $(seq "$reps"); do
    for side in "$@"; do
      "prep_$side"
      timed 0 "run_$side" >>"$work/$side.times"
    done
  done
}

entry_count() { "$rpq" list --json "$1" | grep -c '"index"'; }

# bench_pack MIB ENTRIES: $work/bMIB/bench.rpq (make_pack bench), its files extracted by rpq
# under ref/ and their tar, ref.tar; made once for the rows that share them. Sets $bp (the
# folder).
bench_pack() {
  bp="$work/b$1"
  [ -f "$bp/ref.tar" ] && return 0
  mkdir -p "$bp/ref"
  "$make_pack" bench "$bp/bench.rpq" --entries "$2" --total-bytes $(($1 * 1048576)) --seed 1 >/dev/null
  "$rpq" extract -C "$bp/ref" "$bp/bench.rpq" >/dev/null 2>&1
  tar -cf "$bp/ref.tar" -C "$bp/ref" bench
}

# The real assets: every .pk3 of the packages unzipped once into $assets/unpacked; then
# $assets/all holds a link to every file whose name (letter case aside) no earlier file has, and
# $assets/create every second of those of at most 768 KiB, up to 1 000 (77 MB), in the order of
# their paths.
real_assets() {
  local stamp="$assets/unpacked.done" pk3s
  pk3s=$(dpkg -L openarena-081-textures openarena-085-data 2>/dev/null | grep '\.pk3$' | sort || true)
  if [ -z "$pk3s" ]; then
    echo "bench_rows: the real assets need openarena-081-textures and openarena-085-data" \
      "(scripts/deps.sh benchmarks)" >&2
    exit 1
  fi
  # shellcheck disable=SC2086
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$(ls -l $pk3s)" ]; then
    echo "Unzipping the real assets into $assets (once)"
    rm -rf "$assets"
    mkdir -p "$assets/unpacked"
    local p
    for p in $pk3s; do
      unzip -q -o "$p" -d "$assets/unpacked/$(basename "$p" .pk3)"
    done
    # shellcheck disable=SC2086
    ls -l $pk3s >"$stamp"
  fi
  local cap=786432 rule
  rule="every second name, at most $cap bytes, 1000 files"
  if [ ! -f "$assets/sets.done" ] || [ "$(cat "$assets/sets.done")" != "$rule" ]; then
    rm -rf "$assets/all" "$assets/create"
    mkdir -p "$assets/all" "$assets/create"
    (cd "$assets/unpacked" && find . -type f -printf '%s %P\n' | LC_ALL=C sort -k2) |
      awk -v cap="$cap" '{ path = substr($0, index($0, " ") + 1); n = split(path, part, "/")
             name = tolower(part[n]); if (seen[name]++) next
             print "all", path; kept++
             if (kept % 2 == 1 && $1 <= cap && taken < 1000) { print "create", path; taken++ } }' |
      while read -r set path; do ln "$assets/unpacked/$path" "$assets/$set/"; done
    echo "$rule" >"$assets/sets.done"
  fi
  real_all="$(realpath "$assets/all")"
  real_create="$(realpath "$assets/create")"
}

set_size() { echo "$(find "$1" -type f | wc -l) files, $(du -sbL "$1" | cut -f1) bytes"; }

# ---- rows ------------------------------------------------------------------------------------

# 1 000 packs of 8 entries and 64 KiB (copies of one make_pack pack under their own names),
# extracted by one run; rpq insert rebuilds all of them from its one log.
row_packs() {
  local at d="$work/packs" members=() i name
  at=$(load1)
  mkdir -p "$d/src"
  "$make_pack" bench "$d/one.rpq" --entries 8 --total-bytes 65536 --seed 1 >/dev/null
  for i in $(seq 1 1000); do
    name="p$(printf %04d "$i")"
    cp "$d/one.rpq" "$d/src/$name.rpq"
    members+=("$name")
  done
  "$rpq" extract -C "$d/ref" "$d"/src/p*.rpq >/dev/null 2>&1
  prep_rpq() { fresh "$d/out"; }
  run_rpq() { "$rpq" insert -C "$d/out" "$d/ref/result.log"; }
  prep_tar() { rm -f "$d/out.tar"; sync; }
  run_tar() { tar -cf "$d/out.tar" -C "$d/ref" "${members[@]}" && sync "$d/out.tar"; }
  alternate rpq tar
  for name in "${members[@]}"; do
    cmp -s "$d/src/$name.rpq" "$d/out/$name.rpq" ||
      { echo "bench_rows: $name.rpq rebuilt differently" >&2; exit 1; }
  done
  result "insert, 1 000 packs of 64 KiB, one log" "$work/rpq.times" "tar -cf + sync" \
    "$work/tar.times" 1.2 "$at"
  rm -rf "$d"
}

# rpq create of the smaller set of real assets against tar of the same folder.
row_create() {
  local at d="$work/create"
  real_assets
  at=$(load1)
  mkdir -p "$d"
  prep_rpq() { rm -f "$d/out.rpq"; sync; }
  run_rpq() { "$rpq" create "$d/out.rpq" "$real_create"; }
  prep_tar() { rm -f "$d/out.tar"; sync; }
  run_tar() { tar -cf "$d/out.tar" -C "$real_create/.." create && sync "$d/out.tar"; }
  alternate rpq tar
  local n
  n=$(find "$real_create" -type f | wc -l)
  [ "$(entry_count "$d/out.rpq")" = "$n" ] ||
    { echo "bench_rows: rpq create wrote a pack without the $n files" >&2; exit 1; }
  echo "  (create: $(set_size "$real_create"); pack $(stat -c %s "$d/out.rpq") bytes)"
  result "rpq create, $n real asset files" "$work/rpq.times" "tar -cf + sync" "$work/tar.times" \
    1.2 "$at"
  rm -rf "$d"
}

# extract_row LABEL DIR PACK TAR TARGET AT: rpq extract of PACK against tar -xf of TAR (the files
# rpq extracts, DIR/ref/NAME for PACK NAME.rpq), each into an empty folder; what rpq wrote is
# compared with DIR/ref.
extract_row() {
  local label="$1" d="$2" pack="$3" tarball="$4" target="$5" at="$6" sub
  sub=$(basename "$pack" .rpq)
  prep_rpq() { fresh "$d/x-rpq"; }
  run_rpq() { "$rpq" extract -C "$d/x-rpq" "$pack"; }
  prep_tar() { fresh "$d/x-tar"; }
  run_tar() { tar -xf "$tarball" -C "$d/x-tar"; }
  alternate rpq tar
  diff -r "$d/ref/$sub" "$d/x-rpq/$sub" >/dev/null ||
    { echo "bench_rows: the files extracted from $pack differ" >&2; exit 1; }
  rm -rf "$d/x-rpq" "$d/x-tar"
  result "$label" "$work/rpq.times" "tar -xf" "$work/tar.times" "$target" "$at"
}

# Runs `$1 MIB N LOAD` for each of BENCH_SIZES, with that size's bench pack made ($bp) and the
# load average at its start.
each_size() {
  local s mib n at
  for s in $sizes; do
    mib=${s%%:*} n=${s#*:}
    at=$(load1)
    bench_pack "$mib" "$n"
    "$1" "$mib" "$n" "$at"
  done
}

# extract, for each of BENCH_SIZES.
extract_size() {
  extract_row "extract, $1 MiB / $2 entries" "$bp" "$bp/bench.rpq" "$bp/ref.tar" 0.5 "$3"
}
row_extract() { each_size extract_size; }

# insert from the log of the extraction, every file present, for each of BENCH_SIZES.
insert_size() {
  prep_rpq() { fresh "$bp/i-rpq"; }
  run_rpq() { "$rpq" insert -C "$bp/i-rpq" "$bp/ref/result.log"; }
  prep_tar() { rm -f "$bp/i.tar"; sync; }
  run_tar() { tar -cf "$bp/i.tar" -C "$bp/ref" bench; }
  alternate rpq tar
  cmp -s "$bp/bench.rpq" "$bp/i-rpq/bench.rpq" ||
    { echo "bench_rows: the $1 MiB pack rebuilt differently" >&2; exit 1; }
  rm -rf "$bp/i-rpq" "$bp/i.tar"
  result "insert, $1 MiB / $2 entries" "$work/rpq.times" "tar -cf" "$work/tar.times" 0.75 "$3"
}
row_insert() { each_size insert_size; }

# A pack made by rpq create of every real asset, extracted against tar -xf of the same files.
row_real-extract() {
  local at d="$work/real"
  real_assets
  at=$(load1)
  mkdir -p "$d/ref"
  "$rpq" create "$d/assets.rpq" "$real_all" >/dev/null 2>&1
  "$rpq" extract -C "$d/ref" "$d/assets.rpq" >/dev/null 2>&1
  tar -cf "$d/ref.tar" -C "$d/ref" assets
  echo "  (real-extract: $(set_size "$real_all"); pack $(stat -c %s "$d/assets.rpq") bytes)"
  extract_row "extract, $(entry_count "$d/assets.rpq") real asset files" "$d" "$d/assets.rpq" \
    "$d/ref.tar" 0.8 "$at"
  rm -rf "$d"
}

# rename and delete of the middle entry of the last of BENCH_SIZES (1 GiB), written to a new
# file, against cp of the pack followed by sync of the copy.
row_edit() {
  local last mib n at victim o
  last=${sizes##* } mib=${last%%:*} n=${last#*:}
  at=$(load1)
  bench_pack "$mib" "$n"
  o="$bp/out.rpq"
  victim=$("$rpq" list --json "$bp/bench.rpq" | grep -o '"name": "[^"]*"' |
    sed -n "$((n / 2 + 1))p" | cut -d'"' -f4)
  prep_cp() { rm -f "$o"; sync; }
  run_cp() { cp "$bp/bench.rpq" "$o" && sync "$o"; }
  prep_rename() { rm -f "$o"; sync; }
  run_rename() { "$rpq" rename -o "$o" "$bp/bench.rpq" "$victim" "renamed_$victim"; }
  prep_delete() { rm -f "$o"; sync; }
  run_delete() { "$rpq" delete -o "$o" "$bp/bench.rpq" "$victim"; }
  alternate cp rename delete
  [ "$(entry_count "$o")" = $((n - 1)) ] ||
    { echo "bench_rows: rpq delete left $(entry_count "$o") entries" >&2; exit 1; }
  rm -f "$o"
  result "rename one entry of the $mib MiB pack" "$work/rename.times" "cp + sync" \
    "$work/cp.times" 1.1 "$at"
  result "delete one entry of the $mib MiB pack" "$work/delete.times" "cp + sync" \
    "$work/cp.times" 1.1 "$at"
}

# ---- the run ---------------------------------------------------------------------------------

echo "Speed targets: medians of $reps alternating runs after one untimed run of each side;" \
  "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
  "file system $(df -T "$work" | awk 'NR == 2 { print $2 }'); load: 1-minute average at a row's start -> end"
for r in $rows; do
  "row_$r"
done
rm -rf "$work"
