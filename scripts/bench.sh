#!/usr/bin/env bash
# End-to-end benchmark: first the rows of the speed targets (scripts/bench_rows.sh, one line each),
# then in more detail: rpq extract against tar -xf of the same files, rpq insert against tar -cf
# of the same files, and the peak memory of extracting a pack with one large entry; then
# scripts/bench_edit.sh (insert --keep-unchanged, rename, delete, add and diff against insert, cp
# and cat, with their peak memory) and the codec benchmark.
#
# Usage: scripts/bench.sh [BUILD_DIR]        (make bench passes its build directory)
# Environment (defaults in brackets):
#   BENCH_MB        total size of the entries before compression, in MiB [1024]
#   BENCH_ENTRIES   number of entries [20000]
#   BENCH_REPS      timed repetitions of each command [5]
#   BENCH_SINGLE_MB size of the one entry of the memory pack, in MiB [512]
#   BENCH_OUT       scratch directory, emptied first [bench-out]
#   BENCH_ROWS      the rows of scripts/bench_rows.sh to run, and then nothing else; none skips
#                   the rows [unset: every row, then everything below]
#   BENCH_EDIT      0 skips scripts/bench_edit.sh [1]
#   BENCH_CODECS    0 skips the codec benchmark (BUILD_DIR/bench/rpq_bench) run at the end [1]
# A quick run: BENCH_MB=64 BENCH_ENTRIES=2000 BENCH_REPS=3 BENCH_SINGLE_MB=64 make bench
#
# Page caches are not dropped, so both sides run warm: each command runs once untimed before the
# repetitions, and the repetitions alternate between the two sides. Only the command is timed;
# removing its output and a sync happen outside the timed span. Needs about 5 times BENCH_MB of
# free disk space under BENCH_OUT.
set -euo pipefail

. "$(dirname "$0")/bench_common.sh"
bench_setup bench "${1:-}"

out="${BENCH_OUT:-bench-out}"

rm -rf "$out"
mkdir -p "$out"
out="$(realpath "$out")"

# ---- the speed targets, one row each (scripts/bench_rows.sh) ----------------------------------

if [ "${BENCH_ROWS:-}" != none ]; then
  BENCH_OUT="$out" scripts/bench_rows.sh "$build_dir"
  [ -z "${BENCH_ROWS:-}" ] || exit 0
  echo
fi

# ---- helpers (and those of scripts/bench_common.sh) ------------------------------------------

row() {  # label median min max
  printf '  %-34s median %8.3f s   min %8.3f s   max %8.3f s\n' "$1" "$2" "$3" "$4"
}

machine() {
  echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
    "$(awk '/MemTotal/ { printf "%.1f GiB RAM", $2 / 1048576 }' /proc/meminfo)," \
    "file system $(df -T "$out" | awk 'NR == 2 { print $2 }')"
}

# ---- the packs and the reference tar ---------------------------------------------------------

pack="$out/bench.rpq"
echo "Building $pack: $entries asset-like entries, $mb MiB before compression"
"$make_pack" bench "$pack" --entries "$entries" --total-bytes $((mb * 1048576))
echo "  pack size: $(stat -c %s "$pack") bytes"

# The files rpq extract writes, as the reference for tar.
ref="$out/ref"
mkdir -p "$ref"
"$rpq" extract -C "$ref" "$pack" >/dev/null 2>&1
tarball="$out/bench.tar"
tar -cf "$tarball" -C "$ref" bench
echo "  extracted: $(find "$ref/bench" -type f | wc -l) files, $(du -sb "$ref/bench" | cut -f1) bytes"

machine
echo "repetitions: $reps (after one untimed warm-up run of each command; caches warm for both)"
echo

# ---- extraction --------------------------------------------------------------------------------

xr="$out/x-rpq" xt="$out/x-tar"
fresh "$xr"; "$rpq" extract -C "$xr" "$pack" >/dev/null 2>&1
fresh "$xt"; tar -xf "$tarball" -C "$xt"
: >"$out/x-rpq.times"; : >"$out/x-tar.times"
for _ in $(seq "$reps"); do
  fresh "$xr"; timed 0 "$rpq" extract -C "$xr" "$pack" >>"$out/x-rpq.times"
  fresh "$xt"; timed 0 tar -xf "$tarball" -C "$xt" >>"$out/x-tar.times"
done
if ! diff -r "$ref/bench" "$xr/bench" >/dev/null; then
  echo "bench: the extracted files differ from the reference" >&2
  exit 1
fi
rm -rf "$xr" "$xt"

read -r xr_med xr_min xr_max < <(stats <"$out/x-rpq.times")
read -r xt_med xt_min xt_max < <(stats <"$out/x-tar.times")
echo "Extraction into an empty folder"
row "rpq extract -C DIR bench.rpq" "$xr_med" "$xr_min" "$xr_max"
row "tar -xf bench.tar -C DIR" "$xt_med" "$xt_min" "$xt_max"
x_ratio=$(calc "$xr_med / $xt_med")
printf '  ratio rpq/tar (medians): %.2fx   target <= 0.50x\n\n' "$x_ratio"

# ---- insertion -------------------------------------------------------------------------------

ir="$out/i-rpq" it="$out/i-tar.tar"
log="$ref/result.log"
fresh "$ir"; "$rpq" insert -C "$ir" "$log" >/dev/null 2>&1
rm -f "$it"; tar -cf "$it" -C "$ref" bench
# rpq syncs the pack before it takes its name; tar leaves its output in the page cache. Two more
# sides show what that sync costs: tar followed by sync, and the pack's bytes alone written and
# synced (dd), the floor for any program that leaves the pack on the device. With eatmydata
# installed, a fifth side runs the same insert with its syncs made no-ops: what it costs without
# the durable write.
ip="$out/i-dd.rpq"
nosync=$(command -v eatmydata || true)
: >"$out/i-rpq.times"; : >"$out/i-tar.times"; : >"$out/i-tarsync.times"; : >"$out/i-dd.times"
: >"$out/i-nosync.times"
for _ in $(seq "$reps"); do
  fresh "$ir"; timed 0 "$rpq" insert -C "$ir" "$log" >>"$out/i-rpq.times"
  if [ -n "$nosync" ]; then fresh "$ir"; timed 0 "$nosync" "$rpq" insert -C "$ir" "$log" >>"$out/i-nosync.times"; fi
  rm -f "$it"; sync; timed 0 tar -cf "$it" -C "$ref" bench >>"$out/i-tar.times"
  rm -f "$it"; sync; timed 0 sh -c 'tar -cf "$1" -C "$2" bench && sync' sh "$it" "$ref" >>"$out/i-tarsync.times"
  rm -f "$ip"; sync; timed 0 dd if="$pack" of="$ip" bs=4M conv=fsync >>"$out/i-dd.times"
done
if ! cmp -s "$pack" "$ir/bench.rpq"; then
  echo "bench: the rebuilt pack differs from the original" >&2
  exit 1
fi
rm -rf "$ir" "$it" "$ip"

read -r ir_med ir_min ir_max < <(stats <"$out/i-rpq.times")
read -r it_med it_min it_max < <(stats <"$out/i-tar.times")
read -r is_med is_min is_max < <(stats <"$out/i-tarsync.times")
read -r id_med id_min id_max < <(stats <"$out/i-dd.times")
echo "Insertion with every extracted file present"
row "rpq insert -C DIR result.log" "$ir_med" "$ir_min" "$ir_max"
row "tar -cf OUT.tar -C DIR bench" "$it_med" "$it_min" "$it_max"
row "tar -cf OUT.tar ... && sync" "$is_med" "$is_min" "$is_max"
row "dd the pack, conv=fsync" "$id_med" "$id_min" "$id_max"
i_ratio=$(calc "$ir_med / $it_med")
printf '  ratio rpq/tar (medians): %.2fx   target <= 0.75x\n' "$i_ratio"
printf '  ratio rpq/(tar && sync): %.2fx; the pack written and synced alone: %.2fx tar\n' \
  "$(calc "$ir_med / $is_med")" "$(calc "$id_med / $it_med")"
if [ -s "$out/i-nosync.times" ]; then
  read -r in_med in_min in_max < <(stats <"$out/i-nosync.times")
  row "eatmydata rpq insert (no sync)" "$in_med" "$in_min" "$in_max"
  printf '  ratio rpq without its syncs/tar: %.2fx\n' "$(calc "$in_med / $it_med")"
fi
echo

# ---- peak memory -----------------------------------------------------------------------------

rm -rf "$ref" "$tarball" "$pack"
single="$out/single.rpq"
"$make_pack" single "$single" --bytes $((single_mb * 1048576))
xm="$out/x-mem"
fresh "$xm"
/usr/bin/time -v "$rpq" extract -C "$xm" "$single" >/dev/null 2>"$out/time-v.txt"
rss_kib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$out/time-v.txt")
limit_kib=$((single_mb * 1024 * 5 / 2 + 32 * 1024))
rm -rf "$xm"
echo "Peak memory of extraction, one entry of $single_mb MiB (pack $(stat -c %s "$single") bytes)"
printf '  maximum resident set size: %d KiB = %.1f MiB\n' "$rss_kib" "$(calc "$rss_kib / 1024")"
printf '  bound 2.5 x %d MiB + 32 MiB = %d MiB; used %.2f of the bound\n' "$single_mb" \
  $((limit_kib / 1024)) "$(calc "$rss_kib / $limit_kib")"
printf '  ratio to the entry: %.2fx\n' "$(calc "$rss_kib / ($single_mb * 1024)")"
rm -f "$single"

# ---- edits and comparison (scripts/bench_edit.sh, in $out/edit) ------------------------------

if [ "${BENCH_EDIT:-1}" != 0 ]; then
  echo
  echo "Edits and comparison (scripts/bench_edit.sh; BENCH_EDIT=0 skips it)"
  BENCH_MB="$mb" BENCH_ENTRIES="$entries" BENCH_REPS="$reps" BENCH_SINGLE_MB="$single_mb" \
    BENCH_OUT="$out" scripts/bench_edit.sh "$build_dir"
fi

[ "${BENCH_SCALING:-1}" = 0 ] || { echo; BENCH_MB="$mb" BENCH_ENTRIES="$entries" BENCH_REPS="$reps" BENCH_SINGLE_MB="$single_mb" BENCH_OUT="$out" scripts/bench_diff.sh "$build_dir"; echo; BENCH_OUT="$out" scripts/bench_scaling.sh "$build_dir"; }  # diff against cat; extract and insert against entries and packs per run, with docs/scaling.png (BENCH_SCALING=0 skips both)
# ---- a mounted pack (scripts/bench_mount.sh, in $out/mount) ----------------------------------

if [ "${BENCH_MOUNT:-1}" != 0 ] && [ -w /dev/fuse ]; then
  echo
  echo "Reading a mounted pack against rpq extract (scripts/bench_mount.sh; BENCH_MOUNT=0 skips it)"
  BENCH_REPS="$reps" BENCH_OUT="$out" scripts/bench_mount.sh "$build_dir"
fi

# ---- codecs ----------------------------------------------------------------------------------

codec_bench="$build_dir/bench/rpq_bench"
if [ "${BENCH_CODECS:-1}" != 0 ] && [ -x "$codec_bench" ]; then
  echo
  echo "Codecs against memcpy ($codec_bench; BENCH_CODECS=0 skips it)"
  "$codec_bench"
fi

# ---- pack browser ----------------------------------------------------------------------------

browser_bench="$build_dir/ui/browser/rpq-browser-bench"
if [ "${BENCH_BROWSER:-1}" != 0 ] && [ -x "$browser_bench" ]; then
  echo
  echo "Pack browser: open, sort, preview ($browser_bench $entries $reps; BENCH_BROWSER=0 skips it)"
  QT_QPA_PLATFORM=offscreen "$browser_bench" "$entries" "$reps" 2>/dev/null
fi
