#!/usr/bin/env bash
# How the cost of rpq extract and rpq insert grows with the number of entries in one pack and
# with the number of packs in one run, beside tar -xf and tar -cf of the same files. Writes a CSV
# of the medians and a plot of it (gnuplot).
#
# Usage: scripts/bench_scaling.sh [BUILD_DIR]      (scripts/bench.sh runs it, so make bench does)
# Environment (defaults in brackets):
#   SCALING_QUICK   1: a quick try (1 000 to 8 000 entries, 50 to 200 packs, 1 repetition) [0]
#   SCALING_MB      total size of the entries of the entries series, in MiB [64]
#   SCALING_REPS    timed repetitions of each command at each point [3]
#   SCALING_DIR     where the CSV and the PNG go [docs; BENCH_OUT/scaling in a quick try]
#   SCALING_SERIES  the series to run: entries, packs or both ["entries packs"]
#   SCALING_PACKS   the points of the packs series, e.g. "1000" ["500 1000 1500 2000"]
#   BENCH_OUT       scratch directory; this script works in BENCH_OUT/scaling, emptied first
#                   [bench-out]
#
# Entries series: one pack of 5 000, 10 000, 20 000, 40 000 and 80 000 entries, always SCALING_MB
# MiB in all (make_pack bench), so the entries get smaller as they get more: what grows is the
# cost per entry. Packs series: 500, 1 000, 1 500 and 2 000 packs of 8 entries and 64 KiB each
# (copies of one make_pack pack under their own names, since starting make_pack 2 000 times takes
# minutes on a busy machine), all extracted in one rpq run and rebuilt from its one result log: the total grows with the
# packs. tar works on the very files rpq extract wrote. As in scripts/bench.sh: caches warm, one
# untimed run of each command first, the repetitions alternate between the commands, only the
# command is timed (clearing its output and a sync come before). Insertion is also set against
# tar -cf followed by `sync` of the archive, since rpq insert puts every pack on the device before
# it takes its name and tar leaves its archive in the cache.
set -euo pipefail

. "$(dirname "$0")/bench_common.sh"
bench_setup bench_scaling "${1:-}"

quick="${SCALING_QUICK:-0}"
if [ "$quick" = 1 ]; then
  entry_points=(1000 2000 4000 8000)
  pack_points=(50 100 150 200)
  reps="${SCALING_REPS:-1}"
  mb="${SCALING_MB:-8}"
else
  entry_points=(5000 10000 20000 40000 80000)
  pack_points=(500 1000 1500 2000)
  reps="${SCALING_REPS:-3}"
  mb="${SCALING_MB:-64}"
fi
work="${BENCH_OUT:-bench-out}/scaling"
rm -rf "$work"
mkdir -p "$work"
work="$(realpath "$work")"
if [ "$quick" = 1 ]; then
  plot_dir="${SCALING_DIR:-$work}"
else
  plot_dir="${SCALING_DIR:-docs}"
fi
mkdir -p "$plot_dir"
csv="$plot_dir/scaling.csv"
png="$plot_dir/scaling.png"

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure SERIES X REF_DIR LOG TAR_MEMBERS PACK...: extraction and insertion of the packs against
# tar of the files in REF_DIR (TAR_MEMBERS, relative to it); appends one CSV line.
measure() {
  local series="$1" x="$2" ref="$3" log="$4" members="$5"
  shift 5
  local tarball="$work/ref.tar" xr="$work/x-rpq" xt="$work/x-tar" ir="$work/i-rpq" it="$work/i.tar"
  # shellcheck disable=SC2086
  tar -cf "$tarball" -C "$ref" $members
  : >"$work/xr"; : >"$work/xt"; : >"$work/ir"; : >"$work/it"; : >"$work/is"
  local rep
  for rep in $(seq 0 "$reps"); do  # run 0 is the untimed warm-up
    fresh "$xr"; t1=$(timed 0 "$rpq" extract -C "$xr" "$@")
    fresh "$xt"; t2=$(timed 0 tar -xf "$tarball" -C "$xt")
    fresh "$ir"; t3=$(timed 0 "$rpq" insert -C "$ir" "$log")
    rm -f "$it"; sync
    # shellcheck disable=SC2086
    t4=$(timed 0 tar -cf "$it" -C "$ref" $members)
    rm -f "$it"; sync
    # shellcheck disable=SC2086
    t5=$(timed 0 sh -c 'tar -cf "$1" -C "$2" $3 && sync "$1"' sh "$it" "$ref" "$members")
    if [ "$rep" -gt 0 ]; then
      echo "$t1" >>"$work/xr"; echo "$t2" >>"$work/xt"; echo "$t3" >>"$work/ir"; echo "$t4" >>"$work/it"
      echo "$t5" >>"$work/is"
    fi
  done
  # What rpq wrote is checked once: the files, and the packs rebuilt byte for byte.
  diff -r -x result.log "$ref" "$xr" >/dev/null || { echo "bench_scaling: extracted files differ" >&2; exit 1; }
  local p
  for p in "$@"; do
    cmp -s "$p" "$ir/$(basename "$p")" || { echo "bench_scaling: $p rebuilt differently" >&2; exit 1; }
  done
  local mxr mxt mir mit mis
  mxr=$(median <"$work/xr"); mxt=$(median <"$work/xt"); mir=$(median <"$work/ir"); mit=$(median <"$work/it")
  mis=$(median <"$work/is")
  echo "$series,$x,$mxr,$mxt,$mir,$mit,$mis" >>"$csv"
  printf '  %-8s %6d   extract %7.3f s  tar -xf %7.3f s (%.2fx)   insert %7.3f s  tar -cf %7.3f s (%.2fx)  tar -cf + sync %7.3f s (%.2fx)  load %s\n' \
    "$series" "$x" "$mxr" "$mxt" "$(calc "$mxr / $mxt")" "$mir" "$mit" "$(calc "$mir / $mit")" \
    "$mis" "$(calc "$mir / $mis")" "$(cut -d' ' -f1-3 /proc/loadavg)"
  rm -rf "$xr" "$xt" "$ir" "$it" "$tarball"
}

echo "series,x,rpq_extract_s,tar_xf_s,rpq_insert_s,tar_cf_s,tar_cf_sync_s" >"$csv"
echo "Scaling: medians of $reps runs after one untimed run; $(nproc) cores;" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"

# ---- entries in one pack ---------------------------------------------------------------------

series="${SCALING_SERIES:-entries packs}"
[[ " $series " == *" entries "* ]] || entry_points=()
[ -z "${SCALING_PACKS:-}" ] || read -r -a pack_points <<<"$SCALING_PACKS"
[[ " $series " == *" packs "* ]] || pack_points=()

[ ${#entry_points[@]} -eq 0 ] || echo "Entries in one pack of $mb MiB"
for n in "${entry_points[@]}"; do
  pack="$work/entries.rpq"
  "$make_pack" bench "$pack" --entries "$n" --total-bytes $((mb * 1048576)) --seed 1
  ref="$work/ref"
  fresh "$ref"
  "$rpq" extract -C "$ref" "$pack" >/dev/null 2>&1
  measure entries "$n" "$ref" "$ref/result.log" entries "$pack"
  rm -rf "$ref" "$pack"
done

# ---- packs in one run ------------------------------------------------------------------------

mkdir -p "$work/packs"
if [ ${#pack_points[@]} -gt 0 ]; then
  echo "Packs of 8 entries and 64 KiB, all in one run"
  max=${pack_points[${#pack_points[@]} - 1]}
  "$make_pack" bench "$work/one.rpq" --entries 8 --total-bytes 65536 --seed 1
  for i in $(seq 1 "$max"); do
    cp "$work/one.rpq" "$work/packs/p$(printf %05d "$i").rpq"
  done
fi
for n in "${pack_points[@]}"; do
  packs=()
  members=""
  for i in $(seq 1 "$n"); do
    name="p$(printf %05d "$i")"
    packs+=("$work/packs/$name.rpq")
    members+=" $name"
  done
  ref="$work/ref"
  fresh "$ref"
  "$rpq" extract -C "$ref" "${packs[@]}" >/dev/null 2>&1
  measure packs "$n" "$ref" "$ref/result.log" "$members" "${packs[@]}"
  rm -rf "$ref"
done
rm -rf "$work/packs"

# ---- the plot --------------------------------------------------------------------------------

gnuplot <<GNUPLOT
set terminal pngcairo size 1400,560 font "Sans,12"
set output "$png"
set datafile separator ","
set multiplot layout 1,2 title "rpq extract and rpq insert against tar on the same files (medians of $reps runs, warm cache, $(nproc) cores)"
set grid
set key top left box opaque
set ylabel "seconds"
set yrange [0:*]
set style line 1 lc rgb "#1f77b4" lw 2 pt 7
set style line 2 lc rgb "#1f77b4" lw 2 dt 2 pt 6
set style line 3 lc rgb "#d62728" lw 2 pt 5
set style line 4 lc rgb "#d62728" lw 2 dt 2 pt 4
set style line 5 lc rgb "#2ca02c" lw 2 dt 3 pt 3
set title "One pack of $mb MiB: more, smaller entries"
set xlabel "entries in the pack"
set format x "%.0f"
plot "< grep ^entries, '$csv'" using 2:3 with linespoints ls 1 title "rpq extract", \
     "" using 2:4 with linespoints ls 2 title "tar -xf", \
     "" using 2:5 with linespoints ls 3 title "rpq insert", \
     "" using 2:6 with linespoints ls 4 title "tar -cf"
set title "Packs of 8 entries (64 KiB each), all in one run"
set xlabel "packs in the run"
plot "< grep ^packs, '$csv'" using 2:3 with linespoints ls 1 title "rpq extract", \
     "" using 2:4 with linespoints ls 2 title "tar -xf", \
     "" using 2:5 with linespoints ls 3 title "rpq insert", \
     "" using 2:6 with linespoints ls 4 title "tar -cf", \
     "" using 2:7 with linespoints ls 5 title "tar -cf + sync"
unset multiplot
GNUPLOT
echo "Wrote $csv and $png"
rm -rf "$work"
