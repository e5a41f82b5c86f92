#!/usr/bin/env bash
# End-to-end benchmark of the commands that edit or compare whole packs, each side by side with
# the plain file operation it has to beat, plus their peak memory:
#
#   rpq insert --keep-unchanged (no file changed)   against  rpq insert of the same log
#   rpq rename / delete / add -o OUT PACK ...        against  cp PACK OUT (and cp, then sync OUT)
#   rpq diff A B (one entry differs)                 against  cat A B > /dev/null
#
# Usage: scripts/bench_edit.sh [BUILD_DIR]   (scripts/bench.sh calls it; make bench runs that)
# Environment (defaults in brackets), the same knobs as scripts/bench.sh:
#   BENCH_MB        total size of the entries before compression, in MiB [1024]
#   BENCH_ENTRIES   number of entries [20000]
#   BENCH_REPS      timed repetitions of each command [5]
#   BENCH_SINGLE_MB size of the one entry of the memory packs, in MiB [512]
#   BENCH_OUT       scratch directory; this script works in BENCH_OUT/edit, emptied first
#                   [bench-out]
# A quick run: BENCH_MB=64 BENCH_ENTRIES=2000 BENCH_REPS=3 BENCH_SINGLE_MB=64 scripts/bench_edit.sh
#
# A command the build does not have (rpq diff, say) is reported as missing and skipped.
# Caches stay warm for both sides: each command runs once untimed first, then the repetitions
# alternate between the commands of a group. Only the command is timed; removing its output and
# a sync happen before the timed span. Needs about 6 times BENCH_MB of free disk space.
set -euo pipefail

. "$(dirname "$0")/bench_common.sh"
bench_setup bench_edit "${1:-}"

bench_workdir "${BENCH_OUT:-bench-out}/edit"

# ---- helpers ---------------------------------------------------------------------------------

ROW_WIDTH=44

has_command() { "$rpq" "$1" --help >/dev/null 2>&1; }

entry_count() { "$rpq" list --json "$1" | grep -c '"index"'; }

gone() { rm -f "$@"; sync; }

missing=()
for c in rename delete add diff; do has_command "$c" || missing+=("$c"); done

# ---- the packs -------------------------------------------------------------------------------

pack="$work/bench.rpq"
echo "Building $pack: $entries asset-like entries, $mb MiB before compression"
"$make_pack" bench "$pack" --entries "$entries" --total-bytes $((mb * 1048576))
n=$(entry_count "$pack")
largest=$(largest_entry "$pack")
echo "  pack size: $(stat -c %s "$pack") bytes, $n entries, largest entry $largest bytes"

ref="$work/ref"
mkdir -p "$ref"
"$rpq" extract -C "$ref" "$pack" >/dev/null 2>&1
log="$ref/result.log"
pack_dir="$ref/$(basename "$pack" .rpq)"

# The entry rename and delete act on, and the file add adds under a new name: both from the
# middle of the pack.
mid=$(printf 'asset_%05d' $((n / 2)))
victim_file=$(find "$pack_dir" -type f -name "$mid.*" | head -n 1)
victim=$(basename "$victim_file")
added="$work/added_$victim"
cp "$victim_file" "$added"

# B: the pack with that one entry changed (a few bytes in the middle of its file inverted, the
# size kept), rebuilt with --keep-unchanged from the same log; the file is put back afterwards.
pack_b="$work/bench_b/$(basename "$pack")"
cp "$victim_file" "$work/victim.orig"
size=$(stat -c %s "$victim_file")
invert_middle "$victim_file"
"$rpq" insert -C "$work/bench_b" --keep-unchanged "$log" >/dev/null 2>&1
cp "$work/victim.orig" "$victim_file"
cmp -s "$work/victim.orig" "$victim_file"
rm -f "$work/victim.orig"

echo "  entry edited: $victim ($size bytes); B: $(stat -c %s "$pack_b") bytes"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
  "$(awk '/MemTotal/ { printf "%.1f GiB RAM", $2 / 1048576 }' /proc/meminfo)," \
  "file system $(df -T "$work" | awk 'NR == 2 { print $2 }'), $(cp --version | head -n 1)"
echo "repetitions: $reps (after one untimed warm-up run of each command; caches warm for all)"
if [ ${#missing[@]} -gt 0 ]; then
  echo "not in this build, skipped: rpq ${missing[*]}"
fi
echo

want() { [[ " ${missing[*]-} " != *" $1 "* ]]; }

# With eatmydata installed, the rebuilds and edits also run with their syncs made no-ops: what
# they cost without the durable write that cp and a plain insert's tar yardstick leave out.
nosync=$(command -v eatmydata || true)

# ---- insert --keep-unchanged against insert ------------------------------------------------

ik="$work/i-keep" ip="$work/i-plain"
fresh "$ik"; "$rpq" insert -C "$ik" --keep-unchanged "$log" >/dev/null 2>&1
fresh "$ip"; "$rpq" insert -C "$ip" "$log" >/dev/null 2>&1
: >"$work/i-keep.times"; : >"$work/i-plain.times"; : >"$work/i-keep-ns.times"; : >"$work/i-plain-ns.times"
for _ in $(seq "$reps"); do
  fresh "$ik"; timed 0 "$rpq" insert -C "$ik" --keep-unchanged "$log" >>"$work/i-keep.times"
  fresh "$ip"; timed 0 "$rpq" insert -C "$ip" "$log" >>"$work/i-plain.times"
  [ -n "$nosync" ] || continue
  fresh "$ik"; timed 0 "$nosync" "$rpq" insert -C "$ik" --keep-unchanged "$log" >>"$work/i-keep-ns.times"
  fresh "$ip"; timed 0 "$nosync" "$rpq" insert -C "$ip" "$log" >>"$work/i-plain-ns.times"
done
for d in "$ik" "$ip"; do
  if ! cmp -s "$pack" "$d/$(basename "$pack")"; then
    echo "bench_edit: the pack rebuilt into $d differs from the original" >&2
    exit 1
  fi
done
rm -rf "$ik" "$ip"
echo "Rebuild with no file changed (every file of the log present)"
times_row "rpq insert -C DIR --keep-unchanged result.log" "$work/i-keep.times"; keep_med=$med
times_row "rpq insert -C DIR result.log" "$work/i-plain.times"; plain_med=$med
printf '  ratio keep-unchanged/plain (medians): %.2fx   target <= 0.60x\n' \
  "$(calc "$keep_med / $plain_med")"
if [ -n "$nosync" ]; then
  times_row "eatmydata: insert --keep-unchanged" "$work/i-keep-ns.times"; keep_ns=$med
  times_row "eatmydata: insert" "$work/i-plain-ns.times"; plain_ns=$med
  printf '  ratio without the syncs: %.2fx\n' "$(calc "$keep_ns / $plain_ns")"
fi
echo

# ---- rename, delete, add against cp -----------------------------------------------------------

o="$work/out.rpq"
new_name="renamed_$victim"
run_cp() { cp "$pack" "$o"; }
# For context: a copy that waits for its data to reach the disk (sync FILE is an fsync of it), as
# rpq does before the new pack takes its name.
run_cpsync() { cp "$pack" "$o" && sync "$o"; }
run_rename() { "$rpq" rename -o "$o" "$pack" "$victim" "$new_name"; }
run_delete() { "$rpq" delete -o "$o" "$pack" "$victim"; }
run_add() { "$rpq" add -o "$o" "$pack" "$added"; }
run_code() { "$rpq" codec compress <"$added" >"$work/added.rle"; }
run_rename_ns() { "$nosync" "$rpq" rename -o "$o" "$pack" "$victim" "$new_name"; }
run_delete_ns() { "$nosync" "$rpq" delete -o "$o" "$pack" "$victim"; }

ops=(cp cpsync)
for op in rename delete add; do want "$op" && ops+=("$op"); done
if [ -n "$nosync" ]; then
  for op in rename delete; do want "$op" && ops+=("${op}_ns"); done
fi
want add && ops+=(code)
for op in "${ops[@]}"; do
  gone "$o"; "run_$op" >/dev/null 2>&1
  : >"$work/e-$op.times"
done
for _ in $(seq "$reps"); do
  for op in "${ops[@]}"; do
    gone "$o"; timed 0 "run_$op" >>"$work/e-$op.times"
    case "$op" in  # check what the last run wrote
      rename | rename_ns)
        [ "$(entry_count "$o")" = "$n" ] && "$rpq" list "$o" | grep -c " $new_name\$" >/dev/null ;;
      delete | delete_ns) [ "$(entry_count "$o")" = $((n - 1)) ] ;;
      add) [ "$(entry_count "$o")" = $((n + 1)) ] ;;
      cp | cpsync) cmp -s "$pack" "$o" ;;
    esac || { echo "bench_edit: rpq $op wrote an unexpected pack" >&2; exit 1; }
  done
done
gone "$o" "$work/added.rle"
echo "One edit of the $(stat -c %s "$pack")-byte pack, written to a new file"
times_row "cp PACK OUT" "$work/e-cp.times"; cp_med=$med
times_row "cp PACK OUT && sync OUT" "$work/e-cpsync.times"; sync_med=$med
for op in rename delete add; do
  want "$op" || continue
  case "$op" in
    rename) times_row "rpq rename -o OUT PACK OLD NEW" "$work/e-rename.times" ;;
    delete) times_row "rpq delete -o OUT PACK NAME" "$work/e-delete.times" ;;
    add) times_row "rpq add -o OUT PACK FILE ($size bytes)" "$work/e-add.times" ;;
  esac
  printf -v "${op}_med" %s "$med"
done
if want add; then
  times_row "rpq codec compress < FILE > F.rle" "$work/e-code.times"; code_med=$med
fi
for op in rename delete; do
  want "$op" || continue
  v="${op}_med"
  r=$(calc "${!v} / $cp_med")
  printf '  ratio %s/cp (medians): %.2fx   target <= 1.20x   (against cp && sync: %.2fx)\n' \
    "$op" "$r" "$(calc "${!v} / $sync_med")"
done
for op in rename delete; do
  { [ -n "$nosync" ] && want "$op"; } || continue
  times_row "eatmydata: rpq $op -o OUT ... (no sync)" "$work/e-${op}_ns.times"
  printf '  ratio %s without its syncs/cp (medians): %.2fx\n' "$op" "$(calc "$med / $cp_med")"
done
if want add; then
  printf '  ratio add/cp (medians): %.2fx; add - codec compress of FILE = %.2fx cp   target <= 1.20x\n' \
    "$(calc "$add_med / $cp_med")" "$(calc "($add_med - $code_med) / $cp_med")"
  printf '  (add - codec compress of FILE against cp && sync: %.2fx)\n' \
    "$(calc "($add_med - $code_med) / $sync_med")"
fi
echo

# ---- diff against cat ------------------------------------------------------------------------

if want diff; then
  cat "$pack" "$pack_b" >/dev/null
  "$rpq" diff "$pack" "$pack_b" >"$work/diff.txt" 2>/dev/null || true
  if [ "$(cat "$work/diff.txt")" != "changed: $victim" ]; then
    echo "bench_edit: rpq diff printed something else than 'changed: $victim':" >&2
    cat "$work/diff.txt" >&2
    exit 1
  fi
  : >"$work/d-rpq.times"; : >"$work/d-cat.times"
  for _ in $(seq "$reps"); do
    timed 1 "$rpq" diff "$pack" "$pack_b" >>"$work/d-rpq.times"
    timed 0 cat "$pack" "$pack_b" >>"$work/d-cat.times"
  done
  echo "Comparison of two packs that differ in one entry ($(stat -c %s "$pack") and $(stat -c %s "$pack_b") bytes)"
  times_row "rpq diff A B" "$work/d-rpq.times"; diff_med=$med
  times_row "cat A B > /dev/null" "$work/d-cat.times"; cat_med=$med
  printf '  ratio diff/cat (medians): %.2fx   target <= 1.50x\n\n' "$(calc "$diff_med / $cat_med")"
fi

# ---- peak memory -----------------------------------------------------------------------------

echo "Peak memory (maximum resident set size), bound 2.5 x largest entry + 32 MiB"
echo " the bench pack (largest entry $largest bytes):"
d="$work/m"
fresh "$d"; peak "rpq insert --keep-unchanged" "$largest" 0 "$rpq" insert -C "$d" --keep-unchanged "$log"
fresh "$d"; peak "rpq insert" "$largest" 0 "$rpq" insert -C "$d" "$log"
rm -rf "$d"
want rename && { gone "$o"; peak "rpq rename -o OUT" "$largest" 0 "$rpq" rename -o "$o" "$pack" "$victim" "$new_name"; }
want delete && { gone "$o"; peak "rpq delete -o OUT" "$largest" 0 "$rpq" delete -o "$o" "$pack" "$victim"; }
want add && { gone "$o"; peak "rpq add -o OUT" "$largest" 0 "$rpq" add -o "$o" "$pack" "$added"; }
want diff && peak "rpq diff A B" "$(largest_entry "$pack" "$pack_b")" 1 "$rpq" diff "$pack" "$pack_b"
gone "$o"
rm -rf "$ref" "$work/bench_b" "$pack" "$added"

# The same commands on packs of one large entry, where the 2.5 x part of the bound counts.
s1="$work/single.rpq" s2="$work/single_b/single.rpq"
"$make_pack" single "$s1" --bytes $((single_mb * 1048576))
mkdir -p "$(dirname "$s2")"
"$make_pack" single "$s2" --bytes $((single_mb * 1048576)) --seed 2
sl=$(largest_entry "$s1")
sname=$("$rpq" list --json "$s1" | grep -o '"name": "[^"]*"' | head -n 1 | cut -d'"' -f4)
sref="$work/sref"
"$rpq" extract -C "$sref" "$s1" >/dev/null 2>&1
sfile=$(find "$sref" -type f -name '*.*' ! -name result.log | head -n 1)
echo " a pack of one entry of $single_mb MiB ($sl bytes; pack $(stat -c %s "$s1") bytes):"
fresh "$d"; peak "rpq insert --keep-unchanged" "$sl" 0 "$rpq" insert -C "$d" --keep-unchanged "$sref/result.log"
cmp -s "$s1" "$d/single.rpq" || { echo "bench_edit: keep-unchanged changed the single pack" >&2; exit 1; }
fresh "$d"; peak "rpq insert" "$sl" 0 "$rpq" insert -C "$d" "$sref/result.log"
rm -rf "$d"
want rename && { gone "$o"; peak "rpq rename -o OUT" "$sl" 0 "$rpq" rename -o "$o" "$s1" "$sname" "renamed_$sname"; }
want delete && { gone "$o"; peak "rpq delete -o OUT" "$sl" 0 "$rpq" delete -o "$o" "$s1" "$sname"; }
want add && { gone "$o"; peak "rpq add -o OUT (the entry's file again)" "$sl" 0 "$rpq" add -o "$o" --name "added_$sname" "$s1" "$sfile"; }
want diff && peak "rpq diff A B (the entries differ)" "$sl" 1 "$rpq" diff "$s1" "$s2"
gone "$o"
rm -rf "$work"
