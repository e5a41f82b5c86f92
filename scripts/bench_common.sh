# Sourced by the benchmark scripts (bench.sh, bench_edit.sh, bench_diff.sh, bench_scaling.sh):
# the tools they run, the sizes they share and their timing helpers.

# bench_setup NAME [BUILD_DIR]: goes to the repository's root; sets $build_dir, $rpq and
# $make_pack (absolute; the script stops when one is missing) and the shared sizes from the
# environment: $mb (BENCH_MB, MiB before compression), $entries (BENCH_ENTRIES), $reps
# (BENCH_REPS) and $single_mb (BENCH_SINGLE_MB).
bench_setup() {
  bench_name=$1
  build_dir=${2:-build/release}
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  rpq="$build_dir/cli/rpq"
  make_pack="$build_dir/tests/make_pack"
  local tool
  for tool in "$rpq" "$make_pack"; do
    if [ ! -x "$tool" ]; then
      echo "$bench_name: $tool not found; 'make bench' builds it" >&2
      exit 1
    fi
  done
  rpq="$(realpath "$rpq")"
  make_pack="$(realpath "$make_pack")"
  mb="${BENCH_MB:-1024}"
  entries="${BENCH_ENTRIES:-20000}"
  reps="${BENCH_REPS:-5}"
  single_mb="${BENCH_SINGLE_MB:-512}"
}

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\\n\", $1 }"; }

# fresh DIR: an empty DIR; the sync lets a timed run start without the previous run's data
# still waiting to be written.
fresh() { rm -rf "$1"; mkdir -p "$1"; sync; }

# median min max of the numbers on stdin, one per line.
# times_row LABEL TIMES_FILE: prints the label (padded to ROW_WIDTH, 36) with the median, min and
# max of the times; sets $med.
times_row() {
  local mn mx
  read -r med mn mx < <(stats <"$2")
  printf "  %-${ROW_WIDTH:-36}s median %8.3f s   min %8.3f s   max %8.3f s\n" "$1" "$med" "$mn" "$mx"
}

stats() {
  sort -g | awk '{ v[NR] = $1 }
    END {
      med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.3f %.3f %.3f\n", med, v[1], v[NR]
    }'
}

# timed WANT CMD...: runs CMD with its output discarded and prints the seconds it took; stops the
# script when CMD does not exit with WANT (a failed command's time means nothing).
timed() {
  local want="$1" start end rc=0
  shift
  start=$(now)
  "$@" >/dev/null 2>&1 || rc=$?
  end=$(now)
  if [ "$rc" != "$want" ]; then
    echo "$bench_name: '$*' exited with $rc, expected $want" >&2
    exit 1
  fi
  calc "$end - $start"
}

# bench_workdir DIR: an empty scratch folder DIR, as $work (absolute).
bench_workdir() {
  rm -rf "$1"
  mkdir -p "$1"
  work="$(realpath "$1")"
}

# largest_entry PACK...: the largest unpacked size of an entry in the packs, in bytes.
largest_entry() {
  local p
  for p in "$@"; do "$rpq" list --json "$p"; done |
    grep -o '"unpacked_size": [0-9]*' | awk '{ if ($2 > m) m = $2 } END { print m + 0 }'
}

# peak LABEL LARGEST WANT CMD...: the maximum resident set size of CMD (which must exit with WANT)
# against the bound 2.5 x LARGEST + 32 MiB.
peak() {
  local label="$1" largest="$2" want="$3" rc=0 rss_kib bound_kib
  shift 3
  /usr/bin/time -v "$@" >/dev/null 2>"$work/time-v.txt" || rc=$?
  if [ "$rc" != "$want" ]; then
    echo "$bench_name: '$*' exited with $rc, expected $want" >&2
    cat "$work/time-v.txt" >&2
    exit 1
  fi
  rss_kib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time-v.txt")
  bound_kib=$(calc "($largest * 2.5 + 32 * 1048576) / 1024")
  printf '  %-44s %9.1f MiB   bound %8.1f MiB   %.2f of it   %s\n' "$label" \
    "$(calc "$rss_kib / 1024")" "$(calc "$bound_kib / 1024")" "$(calc "$rss_kib / $bound_kib")" \
    "$(awk -v r="$rss_kib" -v b="$bound_kib" 'BEGIN { print (r <= b) ? "met" : "MISSED" }')"
}

# invert_middle FILE: inverts 16 bytes in the middle of FILE (its size kept).
invert_middle() {
  python3 - "$1" <<'PY'
import os, sys
path = sys.argv[1]
size = os.path.getsize(path)
with open(path, "r+b") as f:
    f.seek(size // 2)
    chunk = f.read(16)
    f.seek(size // 2)
    f.write(bytes(b ^ 0xFF for b in chunk))
PY
}
