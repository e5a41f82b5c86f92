#!/usr/bin/env bash
# rpq diff of two packs that differ in one entry against reading both files once
# (cat A B > /dev/null), and the peak memory of rpq diff against 2.5 x the largest entry + 32 MiB.
#
# Usage: scripts/bench_diff.sh [BUILD_DIR]        (scripts/bench.sh runs it, so make bench does)
# Environment, the knobs of scripts/bench.sh (defaults in brackets):
#   BENCH_MB        total size of the entries before compression, in MiB [1024]
#   BENCH_ENTRIES   number of entries [20000]
#   BENCH_REPS      timed repetitions of each command [5]
#   BENCH_SINGLE_MB size of the one entry of the memory packs, in MiB [512]
#   BENCH_OUT       scratch directory; this script works in BENCH_OUT/diff, emptied first
#                   [bench-out]
# A quick run: BENCH_MB=64 BENCH_ENTRIES=2000 BENCH_REPS=3 BENCH_SINGLE_MB=64 scripts/bench_diff.sh
#
# Pack B is pack A rebuilt with the middle entry's file changed in 16 bytes (rpq insert
# --keep-unchanged, so every other entry keeps A's stored bytes). A third pack, C, holds A's
# content with the middle entry stored differently (rebuilt without --keep-unchanged from the
# same files, so its bytes are this build's encoder's), to time the path that decodes. Caches
# are warm for all: one untimed run of each command, then the repetitions alternate.
set -euo pipefail

. "$(dirname "$0")/bench_common.sh"
bench_setup bench_diff "${1:-}"

bench_workdir "${BENCH_OUT:-bench-out}/diff"

ROW_WIDTH=36

# ---- the packs -------------------------------------------------------------------------------

a="$work/bench.rpq"
echo "Building $a: $entries asset-like entries, $mb MiB before compression"
"$make_pack" bench "$a" --entries "$entries" --total-bytes $((mb * 1048576))
n=$("$rpq" list --json "$a" | grep -c '"index"')
ref="$work/ref"
"$rpq" extract -C "$ref" "$a" >/dev/null 2>&1
log="$ref/result.log"
mid=$(printf 'asset_%05d' $((n / 2)))
victim_file=$(find "$ref" -type f -name "$mid.*" | head -n 1)
victim=$(basename "$victim_file")
cp "$victim_file" "$work/victim.orig"
size=$(stat -c %s "$victim_file")
# B: 16 bytes in the middle of that entry's file inverted.
invert_middle "$victim_file"
"$rpq" insert -C "$work/b" --keep-unchanged "$log" >/dev/null 2>&1
cp "$work/victim.orig" "$victim_file"
b="$work/b/$(basename "$a")"
# C: the middle entry stored as literal records only (rpq codec cannot write that; the pack is
# patched in Python below): other stored bytes, same content.
cp "$a" "$work/c.rpq"
c="$work/c.rpq"
python3 - "$c" "$n" <<'PY'
import struct, sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "rb") as f:
    data = bytearray(f.read())
count = struct.unpack_from("<I", data, 0)[0]
rec = 4 + 216 * (n // 2)
off, opaque, packed, unpacked = struct.unpack_from("<iIii", data, rec)
# Decode the middle entry's RLE stream (control 1..127: literal; 128..255: run of c - 125).
src, i, out = data[off:off + packed], 0, bytearray()
while i < len(src) and src[i] != 0:
    c = src[i]
    if c <= 127:
        out += src[i + 1:i + 1 + c]; i += 1 + c
    else:
        out += bytes([src[i + 1]]) * (c - 125); i += 2
lit = bytearray()
for k in range(0, len(out), 127):
    part = out[k:k + 127]
    lit += bytes([len(part)]) + part
lit += b"\0"
# Put the new block at the end of the file and point the record at it.
struct.pack_into("<iIii", data, rec, len(data), opaque, len(lit), unpacked)
data += lit
with open(path, "wb") as f:
    f.write(data)
PY
rm -rf "$ref" "$work/victim.orig"
echo "  $n entries; changed entry $victim ($size bytes); A $(stat -c %s "$a"), B $(stat -c %s "$b"), C $(stat -c %s "$c") bytes"
echo "repetitions: $reps (after one untimed run of each command; caches warm for all)"

out=$("$rpq" diff "$a" "$b" 2>/dev/null || true)
[ "$out" = "changed: $victim" ] || { echo "bench_diff: rpq diff A B printed: $out" >&2; exit 1; }
"$rpq" diff "$a" "$c" >/dev/null 2>&1 || { echo "bench_diff: rpq diff A C found a difference" >&2; exit 1; }

: >"$work/d.times"; : >"$work/cat.times"; : >"$work/dc.times"
cat "$a" "$b" >/dev/null
for _ in $(seq "$reps"); do
  timed 1 "$rpq" diff "$a" "$b" >>"$work/d.times"
  timed 0 cat "$a" "$b" >>"$work/cat.times"
  timed 0 "$rpq" diff "$a" "$c" >>"$work/dc.times"
done
echo "Two packs that differ in one entry"
times_row "rpq diff A B" "$work/d.times"; d_med=$med
times_row "cat A B > /dev/null" "$work/cat.times"; cat_med=$med
times_row "rpq diff A C (one entry decoded)" "$work/dc.times"
printf '  ratio diff/cat (medians): %.2fx   target <= 1.50x\n\n' "$(calc "$d_med / $cat_med")"

echo "Peak memory (maximum resident set size), bound 2.5 x largest entry + 32 MiB"
peak "rpq diff A B (bench packs)" "$(largest_entry "$a" "$b")" 1 "$rpq" diff "$a" "$b"
peak "rpq diff A C (bench packs)" "$(largest_entry "$a" "$c")" 0 "$rpq" diff "$a" "$c"
rm -f "$a" "$b" "$c"
s1="$work/single.rpq" s2="$work/s2/single.rpq"
"$make_pack" single "$s1" --bytes $((single_mb * 1048576))
mkdir -p "$work/s2"
"$make_pack" single "$s2" --bytes $((single_mb * 1048576)) --seed 2
sl=$(largest_entry "$s1" "$s2")
peak "rpq diff, one entry of $single_mb MiB, differing" "$sl" 1 "$rpq" diff "$s1" "$s2"
peak "rpq diff, one entry of $single_mb MiB, same pack" "$sl" 0 "$rpq" diff "$s1" "$s1"
rm -rf "$work"
