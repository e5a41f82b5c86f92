#!/usr/bin/env bash
# Reading every file of a mounted pack (rpq mount, then cat of each file) against rpq extract of
# the same pack into a folder, and the same read once more with the decoded entries cached.
#
# Usage: scripts/bench_mount.sh [BUILD_DIR]         (needs FUSE: /dev/fuse and root or fusermount3)
# Environment (defaults in brackets):
#   BENCH_MOUNT_MB  total size of the entries before compression, in MiB [256]
#   BENCH_ENTRIES   number of entries [5000]
#   BENCH_REPS      timed repetitions of each command [3]
#   BENCH_OUT       scratch directory; this script works in BENCH_OUT/mount, emptied first
#                   [bench-out]
# Each repetition mounts the pack afresh (cold: nothing decoded yet), reads every file once
# (cat DIR/* > /dev/null, in the order ls gives), reads them all again (warm: what the entry cache
# and the kernel's page cache keep), and unmounts; extraction writes into an emptied folder.
set -euo pipefail

. "$(dirname "$0")/bench_common.sh"
BENCH_ENTRIES=${BENCH_ENTRIES:-5000}
BENCH_REPS=${BENCH_REPS:-3}
bench_setup bench_mount "${1:-}"
mb=${BENCH_MOUNT_MB:-256}

bench_workdir "${BENCH_OUT:-bench-out}/mount"
mnt="$work/mnt"
cleanup() { mountpoint -q "$mnt" 2>/dev/null && { fusermount3 -u -z "$mnt" || umount -l "$mnt"; }; }
trap cleanup EXIT

ROW_WIDTH=40

pack="$work/bench.rpq"
echo "Building $pack: $entries asset-like entries, $mb MiB before compression"
"$make_pack" bench "$pack" --entries "$entries" --total-bytes $((mb * 1048576)) >/dev/null
echo "Pack: $(du -m "$pack" | cut -f1) MiB on disk; $reps repetitions; caches warm (one untimed run each)"

read_all() { find "$mnt" -maxdepth 1 -type f -print0 | xargs -0 cat >/dev/null; }
mounted_read() {
  "$rpq" mount "$pack" "$mnt"
  timed 0 read_all >>"$work/cold.txt"
  timed 0 read_all >>"$work/warm.txt"
  "$rpq" -q umount "$mnt"
}
extract() { fresh "$work/x"; timed 0 "$rpq" extract -C "$work/x" "$pack" >>"$work/extract.txt"; }

mkdir -p "$mnt"
: >"$work/cold.txt"; : >"$work/warm.txt"; : >"$work/extract.txt"
mounted_read; extract  # untimed: the pack in the page cache
: >"$work/cold.txt"; : >"$work/warm.txt"; : >"$work/extract.txt"
for ((i = 0; i < reps; i++)); do
  mounted_read
  extract
done
times_row "mounted: read every file (cold)" "$work/cold.txt"
times_row "mounted: read every file again (warm)" "$work/warm.txt"
times_row "rpq extract -C DIR" "$work/extract.txt"
