#!/usr/bin/env bash
# Faults while writing: kills, write errors, a full disk, a read-only target and replacement files
# that vanish or cannot be read, during `rpq insert` (rebuild) and `rpq extract`; then hostile
# targets and inputs: symbolic links, FIFOs, hard links, stale and locked temporary files, packs
# that collide on one folder, and a target that is the source's folder; then kills, write errors
# and a full disk during in-place edits (`rpq rename PACK a b`, `rpq add PACK FILE`); then kills
# and sync or rename errors during one run that rebuilds six packs, synced together and renamed.
#
#   scripts/faults.sh BUILD_DIR        (uses BUILD_DIR/cli/rpq and BUILD_DIR/tests/make_pack)
#
# After every trial the output is checked:
#   rebuild:    the target's pack is byte for byte the previous pack or the complete new one
#               (never a partial pack under its final name), and the exit status is non-zero
#               whenever it is not the new one;
#   many packs: each of the six is the previous pack, the complete new one, or absent where none
#               was; the exit status is non-zero whenever one is not the new one;
#   edit:       the same for the edited pack (old or complete new, made once cleanly beforehand),
#               and nothing else beside it but temporaries a kill left;
#   extraction: every file under a final name is whole (equal to a clean extraction), result.log
#               exists only when every file it names is whole, and a status of 0 means all of it.
#   hostile:    the exit status is the one expected (1 for a refused run), nothing outside the
#               target changed, the target's tree is the one expected, and nothing hangs (a run
#               is given 60 seconds).
# Temporary files left by a SIGKILL (".<name>.<6 letters or digits>.rpq-tmp", never under a final
# name) are counted apart; any other hidden file counts as damage. Prints: trials run, outputs
# checked, damaged outputs; exits non-zero on any damage.
# Needs strace and flock (util-linux); mounts small tmpfs file systems when run as root (else
# falls back to ulimit -f).
set -uo pipefail
build=$(cd "${1:?usage: scripts/faults.sh BUILD_DIR}" && pwd)
rpq=$build/cli/rpq
make_pack=$build/tests/make_pack
for tool in "$rpq" "$make_pack"; do
  [ -x "$tool" ] || { echo "missing $tool (build it first)" >&2; exit 2; }
done
for tool in strace flock timeout; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done

W=$(mktemp -d /tmp/rpq-faults-XXXXXX)
mounts=()
holders=()  # processes holding a lock on a temporary file (section 7)
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  for p in "${holders[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$W"
}
trap cleanup EXIT

trials=0 checked=0 damaged=0 leftovers=0 vanishedMidRun=0
declare -A kindTrials
damage() { damaged=$((damaged + 1)); echo "DAMAGED ($1): $2" >&2; }

# ---- fixture ---------------------------------------------------------------------------------
mkdir -p "$W/src"
"$make_pack" bench "$W/src/src.rpq" --entries 12 --total-bytes 120000 --seed 3 >/dev/null
"$rpq" extract -C "$W/refx" "$W/src/src.rpq" >/dev/null 2>&1 || { echo "setup: extract" >&2; exit 2; }
"$rpq" extract -C "$W/ex" "$W/src/src.rpq" >/dev/null 2>&1 || { echo "setup: extract" >&2; exit 2; }
# Edit three extracted files and delete two: the new pack mixes replaced and kept entries.
mapfile -t extracted < <(sed -n 's/^#Target ARC(RLE): //p' "$W/ex/result.log" | tr -d '\r')
for i in 0 4 7; do printf 'edited %d' "$i" >>"${extracted[$i]}"; done
rm -f "${extracted[2]}" "${extracted[9]}"
log=$W/ex/result.log
"$rpq" insert -C "$W/ref" "$log" >/dev/null 2>&1 || { echo "setup: insert" >&2; exit 2; }
"$rpq" verify "$W/ref/src.rpq" >/dev/null 2>&1 || { echo "setup: verify" >&2; exit 2; }
ref=$W/ref/src.rpq
prev=$W/src/src.rpq
# The complete new pack when the fifth extracted file is gone too (for the vanishing-file trials,
# where the file may already be gone when the rebuild looks for it).
victim=${extracted[4]}
cp "$victim" "$W/victim.bak"
rm -f "$victim"
"$rpq" insert -C "$W/ref2" "$log" >/dev/null 2>&1 || { echo "setup: insert" >&2; exit 2; }
cp "$W/victim.bak" "$victim"
alsoComplete=''  # another complete pack that a trial may rightly write
cmp -s "$ref" "$prev" && { echo "setup: the new pack equals the old one" >&2; exit 2; }

# How often the rebuild and the extraction make each system call (for the sweeps).
count_calls() {  # count_calls SYSCALL CMD...
  local sc=$1
  shift
  strace -f -qq -o "$W/trace" -e trace="$sc" "$@" >/dev/null 2>&1
  grep -c "^[0-9]* *$sc(" "$W/trace"
}

# ---- checks ----------------------------------------------------------------------------------
# check_rebuild KIND DIR STATUS HAD_PREV
check_rebuild() {
  local kind=$1 dir=$2 status=$3 hadPrev=$4 pack=$2/src.rpq
  checked=$((checked + 1))
  leftovers=$((leftovers + $(find "$dir" -maxdepth 1 -name '.src.rpq.*' 2>/dev/null | wc -l)))
  find "$dir" -maxdepth 1 -name '.src.rpq.*' ! -name '.src.rpq.??????.rpq-tmp' 2>/dev/null |
    grep -q . && damage "$kind" "a hidden file that is not a temporary file of the tool"
  if [ -e "$pack" ]; then
    if cmp -s "$pack" "$ref" || { [ -n "$alsoComplete" ] && cmp -s "$pack" "$alsoComplete"; }; then
      return 0
    elif [ "$hadPrev" = 1 ] && cmp -s "$pack" "$prev"; then
      [ "$status" -ne 0 ] || damage "$kind" "previous pack kept but exit status 0"
    else
      damage "$kind" "$pack is neither the previous nor the complete new pack (status $status)"
    fi
  elif [ "$hadPrev" = 1 ]; then
    damage "$kind" "the previous pack is gone (status $status)"
  else
    [ "$status" -ne 0 ] || damage "$kind" "no pack but exit status 0"
  fi
}

# check_extract KIND DIR STATUS
check_extract() {
  local kind=$1 dir=$2 status=$3 f rel
  checked=$((checked + 1))
  while IFS= read -r -d '' f; do
    rel=${f#"$dir"/}
    case "$(basename "$rel")" in
      .*.[a-zA-Z0-9][a-zA-Z0-9][a-zA-Z0-9][a-zA-Z0-9][a-zA-Z0-9][a-zA-Z0-9].rpq-tmp)
        leftovers=$((leftovers + 1)); continue ;;
      .*) damage "$kind" "$rel is hidden but not a temporary file of the tool"; continue ;;
      result.log) continue ;;
    esac
    cmp -s "$f" "$W/refx/$rel" || damage "$kind" "$rel is not whole (status $status)"
  done < <(find "$dir" -type f -print0 2>/dev/null)
  if [ -e "$dir/result.log" ]; then
    # result.log is written last: it must be complete, and then every file it names is there.
    sed "s#$dir/#$W/refx/#" "$dir/result.log" | cmp -s - "$W/refx/result.log" ||
      damage "$kind" "result.log differs from a clean run's (status $status)"
    while IFS= read -r f; do
      [ -f "$f" ] || damage "$kind" "result.log names the missing $f"
    done < <(sed -n 's/^#Target ARC(RLE): //p' "$dir/result.log" | tr -d '\r')
  else
    [ "$status" -ne 0 ] || damage "$kind" "no result.log but exit status 0"
  fi
}

# trial_rebuild KIND HAD_PREV TARGET_DIR [WRAPPER...]: runs `rpq insert` under the wrapper.
trial_rebuild() {
  local kind=$1 hadPrev=$2 dir=$3
  shift 3
  rm -rf "$dir"
  mkdir -p "$dir"
  [ "$hadPrev" = 1 ] && cp "$prev" "$dir/src.rpq"
  # (The braces keep the shell's "Killed" notices out of the figures.)
  { "$@" "$rpq" insert -C "$dir" "$log" >/dev/null 2>&1; } 2>/dev/null
  local status=$?
  trials=$((trials + 1))
  kindTrials[$kind]=$((${kindTrials[$kind]:-0} + 1))
  check_rebuild "$kind" "$dir" "$status" "$hadPrev"
}

trial_extract() {
  local kind=$1 dir=$2
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir"
  { "$@" "$rpq" extract -C "$dir" "$prev" >/dev/null 2>&1; } 2>/dev/null
  local status=$?
  trials=$((trials + 1))
  kindTrials[$kind]=$((${kindTrials[$kind]:-0} + 1))
  check_extract "$kind" "$dir" "$status"
}

# ---- 1. SIGKILL at every write of a rebuild and of an extraction -----------------------------
for sc in pwrite64 write fdatasync fsync renameat close; do
  n=$(count_calls "$sc" "$rpq" insert -C "$W/count" "$log")
  for ((i = 1; i <= n + 1; i++)); do
    for hadPrev in 1 0; do
      trial_rebuild "kill rebuild at $sc" "$hadPrev" "$W/t" \
        strace -f -qq -o /dev/null -e trace="$sc" -e inject="$sc:signal=KILL:when=$i"
    done
  done
done
# An extraction fills files without a name and links them in order (linkat); a file that replaces
# another goes through a temporary name (rename).
for sc in pwrite64 linkat renameat; do
  n=$(count_calls "$sc" "$rpq" extract -C "$W/count" "$prev")
  for ((i = 1; i <= n + 1; i++)); do
    trial_extract "kill extraction at $sc" "$W/t" \
      strace -f -qq -o /dev/null -e trace="$sc" -e inject="$sc:signal=KILL:when=$i"
  done
done

# ---- 2. Write errors: ENOSPC / EIO at every write, fsync and rename ---------------------------
for spec in pwrite64:ENOSPC fdatasync:EIO fsync:EIO renameat:EACCES; do
  sc=${spec%%:*} err=${spec#*:}
  n=$(count_calls "$sc" "$rpq" insert -C "$W/count" "$log")
  for ((i = 1; i <= n; i++)); do
    trial_rebuild "$err at $sc in rebuild" 1 "$W/t" \
      strace -f -qq -o /dev/null -e trace="$sc" -e inject="$sc:error=$err:when=$i"
  done
done
n=$(count_calls pwrite64 "$rpq" extract -C "$W/count" "$prev")
for ((i = 1; i <= n; i++)); do
  trial_extract "ENOSPC at pwrite64 in extraction" "$W/t" \
    strace -f -qq -o /dev/null -e trace=pwrite64 -e inject="pwrite64:error=ENOSPC:when=$i"
done

# The pack is flushed on a thread of its own every 16 MiB while it is written; a flush that fails
# there must fail the run, although the final sync of the same file may not see the error again.
"$make_pack" bench "$W/big.rpq" --entries 8 --total-bytes 50000000 --seed 5 >/dev/null
"$rpq" extract -C "$W/bigx" "$W/big.rpq" >/dev/null 2>&1 || { echo "setup: extract big" >&2; exit 2; }
n=$(count_calls fdatasync "$rpq" insert -C "$W/count-big" "$W/bigx/result.log")
[ "$n" -ge 2 ] || { echo "setup: the 50 MB rebuild made no background flush" >&2; exit 2; }
# strace counts `when` in each thread apart: the background flushes run on one thread and the
# final sync on another, so the N-th call of the busiest thread is the last trial that injects.
n=$(strace -f -qq -o "$W/trace" -e trace=fdatasync "$rpq" insert -C "$W/count-big2" \
  "$W/bigx/result.log" >/dev/null 2>&1; awk '/fdatasync\(/ { c[$1]++ } END { m = 0; for (t in c) if (c[t] > m) m = c[t]; print m }' "$W/trace")
for ((i = 1; i <= n; i++)); do
  kind="EIO at fdatasync in rebuild"
  rm -rf "$W/tb" && mkdir -p "$W/tb"
  { strace -f -qq -o /dev/null -e trace=fdatasync -e inject="fdatasync:error=EIO:when=$i" \
    "$rpq" insert -C "$W/tb" "$W/bigx/result.log" >/dev/null 2>&1; } 2>/dev/null
  status=$?
  trials=$((trials + 1)) checked=$((checked + 1))
  kindTrials[$kind]=$((${kindTrials[$kind]:-0} + 1))
  [ "$status" != 0 ] || damage "$kind" "the run reported success (flush $i of $n failed)"
  [ ! -e "$W/tb/big.rpq" ] || damage "$kind" "a pack whose flush failed took its name"
done

# ---- 3. A full disk: small tmpfs targets (or ulimit -f when mounting is refused) --------------
packKB=$(( ($(stat -c %s "$ref") + $(stat -c %s "$prev")) / 1024 ))
mnt=$W/mnt
mkdir -p "$mnt"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=4k tmpfs "$mnt" 2>/dev/null; then
  umount "$mnt"
  diskMode=tmpfs
  for ((kb = 4; kb <= packKB + 64; kb += 8)); do
    mount -t tmpfs -o size=${kb}k tmpfs "$mnt" && mounts=("$mnt")
    # The previous pack is placed when it fits; then the new one must fit beside it.
    hadPrev=0
    cp "$prev" "$mnt/src.rpq" 2>/dev/null && hadPrev=1 || rm -f "$mnt/src.rpq"
    "$rpq" insert -C "$mnt" "$log" >/dev/null 2>&1
    status=$?
    trials=$((trials + 1))
    kindTrials["disk full, rebuild"]=$((${kindTrials["disk full, rebuild"]:-0} + 1))
    check_rebuild "disk full, rebuild" "$mnt" "$status" "$hadPrev"
    umount "$mnt"
    mount -t tmpfs -o size=${kb}k tmpfs "$mnt"
    "$rpq" extract -C "$mnt/x" "$prev" >/dev/null 2>&1
    status=$?
    trials=$((trials + 1))
    kindTrials["disk full, extraction"]=$((${kindTrials["disk full, extraction"]:-0} + 1))
    check_extract "disk full, extraction" "$mnt/x" "$status"
    umount "$mnt"
    mounts=()
  done
else
  diskMode="ulimit -f"
  for ((kb = 4; kb <= packKB + 64; kb += 8)); do
    # A file may not grow past kb KiB: writes past it fail (SIGXFSZ ignored) or kill (default).
    trial_rebuild "file size limit, rebuild" 1 "$W/t" bash -c "trap '' XFSZ; ulimit -f $kb; exec \"\$@\"" _
    trial_rebuild "file size limit, rebuild (SIGXFSZ)" 1 "$W/t" bash -c "ulimit -f $kb; exec \"\$@\"" _
    trial_extract "file size limit, extraction" "$W/t" bash -c "trap '' XFSZ; ulimit -f $kb; exec \"\$@\"" _
  done
fi

# ---- 4. A read-only target ----------------------------------------------------------------------
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=4m tmpfs "$mnt" 2>/dev/null; then
  mounts=("$mnt")
  cp "$prev" "$mnt/src.rpq"
  mkdir -p "$mnt/x"
  mount -o remount,ro "$mnt"
  "$rpq" insert -C "$mnt" "$log" >/dev/null 2>&1
  status=$?
  trials=$((trials + 1))
  kindTrials["read-only target"]=1
  check_rebuild "read-only target" "$mnt" "$status" 1
  [ "$status" -ne 0 ] || damage "read-only target" "rebuild into a read-only target reported success"
  "$rpq" extract -C "$mnt/x" "$prev" >/dev/null 2>&1
  status=$?
  trials=$((trials + 1))
  kindTrials["read-only target"]=2
  check_extract "read-only target" "$mnt/x" "$status"
  umount "$mnt"
  mounts=()
else
  # Without root a directory without write permission does the same.
  mkdir -p "$W/ro" && cp "$prev" "$W/ro/src.rpq" && chmod 555 "$W/ro"
  "$rpq" insert -C "$W/ro" "$log" >/dev/null 2>&1
  status=$?
  trials=$((trials + 1))
  kindTrials["read-only target"]=1
  check_rebuild "read-only target" "$W/ro" "$status" 1
  chmod 755 "$W/ro"
fi

# ---- 5. A replacement file that vanishes or cannot be read during the run ----------------------
# Vanishes while the run is under way: the open is held back a second and the file is deleted
# meanwhile. A file that is not there when it is opened is a deleted file: the entry keeps its
# source data (the complete pack `alsoComplete`). Should the open find it still there and the
# deletion come after, the run reports the file: a failed run is accepted too.
alsoComplete=$W/ref2/src.rpq
for delay in 1000000 1500000; do
  rm -rf "$W/t" && mkdir -p "$W/t" && cp "$prev" "$W/t/src.rpq"
  strace -f -qq -o /dev/null -P "$victim" -e trace=openat -e inject=openat:delay_enter=$delay \
    "$rpq" insert -C "$W/t" "$log" >/dev/null 2>"$W/err" &
  pid=$!
  sleep 0.5
  rm -f "$victim"
  wait $pid
  status=$?
  cp "$W/victim.bak" "$victim"
  trials=$((trials + 1))
  kindTrials["replacement vanishes"]=$((${kindTrials["replacement vanishes"]:-0} + 1))
  check_rebuild "replacement vanishes" "$W/t" "$status" 1
  # The message names the log and the pack in front: "DIR/result.log: DIR/src.rpq: Cannot open file ..."
  grep -q "Cannot open file $victim" "$W/err" && vanishedMidRun=$((vanishedMidRun + 1))
done
alsoComplete=''
echo "replacement vanished during the run and was reported as an error: $vanishedMidRun of 2 trials"
for spec in openat:EACCES openat:ENOENT read:EIO pread64:EIO fstat:EIO; do
  sc=${spec%%:*} err=${spec#*:}
  trial_rebuild "replacement unreadable ($sc $err)" 1 "$W/t" \
    strace -f -qq -o /dev/null -P "$victim" -e trace="$sc" -e inject="$sc:error=$err"
done

# ---- 6. Hostile targets and inputs: links, FIFOs, hard links ----------------------------------
# Every run here is given 60 seconds; one that needs them hangs and counts as damage.
# tree_state DIR: every path below DIR with its kind, a link's destination and a regular file's
# checksum; a FIFO is never opened.
tree_state() {
  [ -e "$1" ] || [ -L "$1" ] || { echo "(nothing at $1)"; return; }
  (cd "$1" && find . -mindepth 1 -printf '%p %y %l\n' | sort | while read -r p y l; do
    if [ "$y" = f ]; then echo "$p f $(md5sum <"$p" | cut -c1-32)"; else echo "$p $y $l"; fi
  done)
}
# file_state FILE: its inode, size and checksum (a file replaced by a copy is a change).
file_state() { stat -c '%i %s' "$1" 2>/dev/null; md5sum <"$1" 2>/dev/null; }

# hostile KIND CMD...: runs CMD, counts a trial and leaves its exit status in $status.
hostile() {
  local kind=$1
  shift
  { timeout 60 "$@" >/dev/null 2>"$W/err"; } 2>/dev/null
  status=$?
  trials=$((trials + 1))
  checked=$((checked + 1))
  kindTrials[$kind]=$((${kindTrials[$kind]:-0} + 1))
  [ "$status" -ne 124 ] || damage "$kind" "the run hung (stopped after 60 s)"
}
expect_status() {  # expect_status KIND WANTED
  [ "$status" -eq "$2" ] ||
    damage "$1" "exit status $status, expected $2 ($(head -c 300 "$W/err" | tr '\n' ' '))"
}
expect_same() {  # expect_same KIND WHAT BEFORE AFTER
  [ "$3" = "$4" ] || damage "$1" "$2 changed"
}

O=$W/outside  # where links in a target point: nothing there may change
mkdir -p "$O/inner"
echo "outside the target" >"$O/keep"
echo "inside the link's destination" >"$O/inner/file"
H=$W/h
# The first file an extraction writes, relative to its target, and its folder.
firstRel=$(sed -n 's/^#Target ARC(RLE): //p' "$W/refx/result.log" | tr -d '\r' | head -1)
firstRel=${firstRel#"$W/refx/"}
firstDir=$(dirname "$firstRel")
firstName=$(basename "$firstRel")
# The last one: its folder is made for an earlier entry, so a check made only when the file's
# turn comes would find the link after other files were written.
lastRel=$(sed -n 's/^#Target ARC(RLE): //p' "$W/refx/result.log" | tr -d '\r' | tail -1)
lastRel=${lastRel#"$W/refx/"}
lastDir=$(dirname "$lastRel")

# refused_extract KIND SETUP...: after SETUP in a fresh target, the extraction must be refused:
# status 1, the target, the outside and the pack as they were.
refused_extract() {
  local kind=$1 t0 o0 p0
  shift
  rm -rf "$H" && mkdir -p "$H"
  "$@"
  t0=$(tree_state "$H") o0=$(tree_state "$O") p0=$(file_state "$prev")
  hostile "$kind" "$rpq" extract -C "$H" "$prev"
  expect_status "$kind" 1
  expect_same "$kind" "the target" "$t0" "$(tree_state "$H")"
  expect_same "$kind" "the link's destination" "$o0" "$(tree_state "$O")"
  expect_same "$kind" "the pack" "$p0" "$(file_state "$prev")"
}
plant_link() { mkdir -p "$(dirname "$H/$2")" && ln -s "$1" "$H/$2"; }
plant_hard_link() { mkdir -p "$(dirname "$H/$2")" && ln "$1" "$H/$2"; }
plant_fifo() { mkdir -p "$(dirname "$H/$1")" && mkfifo "$H/$1"; }
refused_extract "link for the pack's folder" plant_link "$O" src
refused_extract "link for the pack's folder" plant_link ../outside src
refused_extract "link for the pack's folder" plant_link "$O/new" src
refused_extract "link for an extension folder" plant_link "$O" "$lastDir"
refused_extract "link for an extension folder" plant_link "$O/newdir" "$lastDir"
refused_extract "link for an extracted file" plant_link "$O/keep" "$lastRel"
refused_extract "link for an extracted file" plant_link "$O/new" "$lastRel"
refused_extract "hard link to the pack for a file" plant_hard_link "$prev" "$lastRel"
# A FIFO where the pack's folder goes cannot be entered: the first file fails, nothing is written.
refused_extract "FIFO for the pack's folder" plant_fifo src

# refused_insert KIND TARGET LOG...: the rebuild must be refused: status 1, the target, the
# outside and the source pack as they were.
refused_insert() {
  local kind=$1 dir=$2 t0 o0 p0
  shift 2
  t0=$(tree_state "$dir") o0=$(tree_state "$O") p0=$(file_state "$prev")
  hostile "$kind" "$rpq" insert -C "$dir" "$@"
  expect_status "$kind" 1
  expect_same "$kind" "the target" "$t0" "$(tree_state "$dir")"
  expect_same "$kind" "the link's destination" "$o0" "$(tree_state "$O")"
  expect_same "$kind" "the source pack" "$p0" "$(file_state "$prev")"
}
rm -rf "$H" && mkdir -p "$H" && ln -s "$O/keep" "$H/src.rpq"
refused_insert "link for the new pack" "$H" "$log"
rm -rf "$H" && mkdir -p "$H" && ln "$prev" "$H/src.rpq"
refused_insert "hard link to the source for the new pack" "$H" "$log"
refused_insert "target is the source's folder" "$W/src" "$log"

# A FIFO where an extracted file goes: either it is replaced by the whole file (status 0 and a
# clean extraction) or the run is refused (status 1, the FIFO kept, nothing else written).
kind="FIFO for an extracted file"
rm -rf "$H" && mkdir -p "$H/$firstDir" && mkfifo "$H/$firstRel"
hostile "$kind" "$rpq" extract -C "$H" "$prev"
if [ "$status" -eq 0 ]; then
  checked=$((checked - 1))  # check_extract counts it
  check_extract "$kind" "$H" 0
  [ -f "$H/$firstRel" ] || damage "$kind" "status 0 but $firstRel is not a regular file"
else
  expect_status "$kind" 1
  [ -p "$H/$firstRel" ] && [ -z "$(find "$H" -type f)" ] ||
    damage "$kind" "a failed run changed the target"
fi

# A FIFO as the pack, as a replacement file and as a source pack that a log names.
mkfifo "$W/fifo.rpq"
kind="FIFO as the pack"
rm -rf "$H" && mkdir -p "$H"
hostile "$kind" "$rpq" extract -C "$H" "$W/fifo.rpq"
expect_status "$kind" 1
[ -z "$(find "$H" -mindepth 1)" ] || damage "$kind" "something was written"
kind="FIFO as a replacement file"
fifoVictim=${extracted[0]}
mv "$fifoVictim" "$W/fifo-victim.bak" && mkfifo "$fifoVictim"
rm -rf "$H" && mkdir -p "$H" && cp "$prev" "$H/src.rpq"
hostile "$kind" "$rpq" insert -C "$H" "$log"
checked=$((checked - 1))  # check_rebuild counts it
expect_status "$kind" 1
check_rebuild "$kind" "$H" "$status" 1
rm -f "$fifoVictim" && mv "$W/fifo-victim.bak" "$fifoVictim"
kind="FIFO as a source pack"
mkdir -p "$W/fl"
printf '#Format: RPQ\r\n#Source: %s\r\n#Target ARC(RLE): x\r\n' "$W/fifo.rpq" >"$W/fl/result.log"
rm -rf "$H" && mkdir -p "$H"
hostile "$kind" "$rpq" insert -C "$H" "$W/fl/result.log"
expect_status "$kind" 1
[ -z "$(find "$H" -mindepth 1)" ] || damage "$kind" "something was written"

# ---- 7. Temporary files: stale ones go, locked ones and lookalikes stay ------------------------
# A stale temporary is what a killed run leaves: ".<name>.<6 letters or digits>.rpq-tmp", a
# regular file that nobody holds locked. One held under flock by a live process (a background
# process that took the lock with util-linux flock) belongs to a run in progress; names of any
# other form, folders, links and FIFOs are not the tool's. The run sweeps the target folder and
# the folders it writes into, and nothing else.
hold_lock() {  # hold_lock FILE: a background process holds an exclusive flock on FILE
  printf 'owned by a live run' >"$1"
  (exec 9<"$1" && flock -x 9 && exec sleep 600) &
  holders+=($!)
  local i
  for ((i = 0; i < 100; i++)); do
    flock -n -x "$1" true 2>/dev/null || return 0
    sleep 0.05
  done
  echo "could not see the lock on $1 taken" >&2
  exit 2
}
release_locks() {
  local p
  for p in "${holders[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  holders=()
}
gone=() kept=()
# plant_temporaries DIR NAME: in DIR, stale and locked temporaries for the final name NAME, and
# lookalikes; adds them to `gone` (must be swept) and `kept` (must stay as they are).
plant_temporaries() {
  local d=$1 n=$2 look
  mkdir -p "$d"
  for look in ".$n.St4le1.rpq-tmp" ".$n.zzzzzz.rpq-tmp" ".other.000000.rpq-tmp"; do
    printf 'left by a killed run' >"$d/$look"
    gone+=("$d/$look")
  done
  hold_lock "$d/.$n.L0cked.rpq-tmp"
  kept+=("$d/.$n.L0cked.rpq-tmp")
  for look in ".$n.St4le.rpq-tmp" ".$n.St4le12.rpq-tmp" ".$n.St-le1.rpq-tmp" \
    ".$n.St4le1.rpq-tmp~" "$n.St4le1.rpq-tmp" ".St4le1.rpq-tmp" ".$n.St4le1.tmp" ".$n.XXXXXX"; do
    printf "not the tool's" >"$d/$look"
    kept+=("$d/$look")
  done
  mkdir "$d/.dir.abcdef.rpq-tmp" && echo inside >"$d/.dir.abcdef.rpq-tmp/f"
  ln -s "$O/keep" "$d/.lnk.abcdef.rpq-tmp"
  ln -s "$O/new" "$d/.new.abcdef.rpq-tmp"
  mkfifo "$d/.fifo.abcdef.rpq-tmp"
  kept+=("$d/.dir.abcdef.rpq-tmp" "$d/.lnk.abcdef.rpq-tmp" "$d/.new.abcdef.rpq-tmp"
    "$d/.fifo.abcdef.rpq-tmp")
}
# check_temporaries KIND: the stale ones are gone; the others are as they were (`keptState`),
# the locked ones still locked. Then removes what was planted, so that only the run's own hidden
# files (there must be none) remain.
check_temporaries() {
  local kind=$1 f
  for f in "${gone[@]}"; do
    [ ! -e "$f" ] || damage "$kind" "the stale $f is still there"
  done
  for f in "${kept[@]}"; do
    case "$f" in
      *.L0cked.rpq-tmp)
        flock -n -x "$f" true 2>/dev/null && damage "$kind" "$f is no longer locked" ;;
    esac
  done
  [ "$(kept_state)" = "$keptState" ] || damage "$kind" "a lookalike or a locked file changed"
  release_locks
  for f in "${kept[@]}"; do rm -rf "$f"; done
  gone=() kept=()
}
kept_state() {
  local f
  for f in "${kept[@]}"; do
    if [ -L "$f" ]; then echo "$f -> $(readlink "$f")"
    elif [ -p "$f" ]; then echo "$f fifo"
    elif [ -d "$f" ]; then echo "$f dir $(tree_state "$f")"
    elif [ -f "$f" ]; then echo "$f $(md5sum <"$f")"
    else echo "$f missing"; fi
  done
}

# An extraction into a target holding temporaries in the target folder, in a folder it writes
# into, and in one it does not write into (whose stale file must stay).
kind="temporaries in an extraction target"
rm -rf "$H" && mkdir -p "$H"
plant_temporaries "$H" result.log
plant_temporaries "$H/$firstDir" "$firstName"
mkdir -p "$H/elsewhere" && printf 'not swept' >"$H/elsewhere/.x.St4le1.rpq-tmp"
kept+=("$H/elsewhere/.x.St4le1.rpq-tmp")
keptState=$(kept_state) o0=$(tree_state "$O")
hostile "$kind" "$rpq" extract -C "$H" "$prev"
expect_status "$kind" 0
check_temporaries "$kind"
expect_same "$kind" "the link's destination" "$o0" "$(tree_state "$O")"
rmdir "$H/elsewhere" 2>/dev/null || damage "$kind" "a folder that was not written into changed"
[ -z "$(find "$H" -name '.*')" ] || damage "$kind" "the run left hidden files: $(find "$H" -name '.*')"
checked=$((checked - 1))
check_extract "$kind" "$H" "$status"

# A rebuild into a target holding temporaries of the new pack.
kind="temporaries in a rebuild target"
rm -rf "$H" && mkdir -p "$H" && cp "$prev" "$H/src.rpq"
plant_temporaries "$H" src.rpq
keptState=$(kept_state) o0=$(tree_state "$O")
hostile "$kind" "$rpq" insert -C "$H" "$log"
expect_status "$kind" 0
check_temporaries "$kind"
expect_same "$kind" "the link's destination" "$o0" "$(tree_state "$O")"
[ -z "$(find "$H" -name '.*')" ] || damage "$kind" "the run left hidden files: $(find "$H" -name '.*')"
checked=$((checked - 1))
check_rebuild "$kind" "$H" "$status" 1
cmp -s "$H/src.rpq" "$ref" || damage "$kind" "the new pack is not the complete one"

# The temporaries a real killed run leaves (SIGKILL at its first rename: the first file an
# extraction writes over, the new pack of a rebuild) are swept by the next run, which then
# completes. (A file written where none stood has no name at all until it is complete.)
kind="run after a killed extraction"
rm -rf "$H" && mkdir -p "$H"
"$rpq" extract -C "$H" "$prev" >/dev/null 2>&1
{ strace -f -qq -o /dev/null -e trace=renameat -e inject=renameat:signal=KILL:when=1 \
  "$rpq" extract -C "$H" "$prev" >/dev/null 2>&1; } 2>/dev/null
left=$(find "$H" -name '.*.rpq-tmp' | wc -l)
[ "$left" -ge 1 ] || damage "$kind" "the killed extraction left no temporary file to sweep"
hostile "$kind" "$rpq" extract -C "$H" "$prev"
expect_status "$kind" 0
[ -z "$(find "$H" -name '.*')" ] || damage "$kind" "hidden files remain: $(find "$H" -name '.*')"
checked=$((checked - 1))
check_extract "$kind" "$H" "$status"
kind="run after a killed rebuild"
rm -rf "$H" && mkdir -p "$H" && cp "$prev" "$H/src.rpq"
{ strace -f -qq -o /dev/null -e trace=renameat -e inject=renameat:signal=KILL:when=1 \
  "$rpq" insert -C "$H" "$log" >/dev/null 2>&1; } 2>/dev/null
left=$(find "$H" -name '.src.rpq.??????.rpq-tmp' | wc -l)
[ "$left" -ge 1 ] || damage "$kind" "the killed rebuild left no temporary file to sweep"
hostile "$kind" "$rpq" insert -C "$H" "$log"
expect_status "$kind" 0
[ -z "$(find "$H" -name '.*')" ] || damage "$kind" "hidden files remain: $(find "$H" -name '.*')"
cmp -s "$H/src.rpq" "$ref" || damage "$kind" "the new pack is not the complete one"

# ---- 8. Packs that collide on one folder or one new pack ----------------------------------------
mkdir -p "$W/col" "$W/col2"
cp "$prev" "$W/col/a.v1.rpq"
cp "$ref" "$W/col/a.v2.rpq"
kind="two packs into one folder"
rm -rf "$H"
s1=$(file_state "$W/col/a.v1.rpq") s2=$(file_state "$W/col/a.v2.rpq")
hostile "$kind" "$rpq" extract -C "$H" "$W/col/a.v1.rpq" "$W/col/a.v2.rpq"
expect_status "$kind" 1
[ ! -e "$H" ] || damage "$kind" "the refused run created its target"
expect_same "$kind" "a pack" "$s1$s2" "$(file_state "$W/col/a.v1.rpq")$(file_state "$W/col/a.v2.rpq")"
# Into a target that already holds an extraction of one of them: it stays as it was.
"$rpq" extract -C "$H" "$W/col/a.v1.rpq" >/dev/null 2>&1 || damage "$kind" "setup extraction failed"
t0=$(tree_state "$H")
hostile "$kind" "$rpq" extract -C "$H" "$W/col/a.v2.rpq" "$W/col/a.v1.rpq"
expect_status "$kind" 1
expect_same "$kind" "the target" "$t0" "$(tree_state "$H")"
# The same pack twice writes the same files: not a collision.
kind="one pack named twice"
rm -rf "$H"
hostile "$kind" "$rpq" extract -C "$H" "$prev" "$prev"
expect_status "$kind" 0
diff -r "$H/src" "$W/refx/src" >/dev/null || damage "$kind" "the extraction differs from a clean one"
# Two logs whose packs have one name (src.rpq) but are different packs.
kind="two packs into one new pack"
cp "$ref" "$W/col2/src.rpq"
printf '#Format: RPQ\r\n#Source: %s\r\n' "$W/col2/src.rpq" >"$W/col2/result.log"
for ((i = 0; i < 12; i++)); do printf '#Target ARC(RLE): gone%d\r\n' "$i"; done >>"$W/col2/result.log"
rm -rf "$H" && mkdir -p "$H"
s2=$(file_state "$W/col2/src.rpq")
refused_insert "$kind" "$H" "$log" "$W/col2/result.log"
expect_same "$kind" "the second source pack" "$s2" "$(file_state "$W/col2/src.rpq")"
# A pack whose result.log would land on the pack itself (extracted into its own folder).
kind="result.log over the pack"
mkdir -p "$W/own" && cp "$prev" "$W/own/result.log"
t0=$(tree_state "$W/own")
hostile "$kind" "$rpq" extract -C "$W/own" "$W/own/result.log"
expect_status "$kind" 1
expect_same "$kind" "the pack's folder" "$t0" "$(tree_state "$W/own")"

# ---- 9. In-place edits: `rpq rename PACK a b` and `rpq add PACK FILE` ------------------------
# Each trial edits a fresh copy of the old pack in place; afterwards the pack is byte for byte the
# old pack (and the exit status non-zero) or the complete new one, made once cleanly beforehand,
# and the folder holds nothing else but temporaries left by a kill (counted apart).
renameFrom=$("$rpq" list "$prev" 2>/dev/null | awk 'NR == 2 { print $5 }')
[ -n "$renameFrom" ] || { echo "setup: no entry name to rename" >&2; exit 2; }
mkdir -p "$W/edadd"
seq 1 5000 >"$W/edadd/added.tga"  # about 23 KB of text
edit_args() {  # edit_args rename|add PACK: the command line of the edit
  case "$1" in
    rename) echo rename; echo "$2"; echo "$renameFrom"; echo "renamed_$renameFrom" ;;
    add) echo add; echo "$2"; echo "$W/edadd/added.tga" ;;
  esac
}
declare -A editRef
for op in rename add; do
  mkdir -p "$W/edref/$op"
  cp "$prev" "$W/edref/$op/src.rpq"
  mapfile -t args < <(edit_args "$op" "$W/edref/$op/src.rpq")
  "$rpq" "${args[@]}" >/dev/null 2>&1 || { echo "setup: rpq $op" >&2; exit 2; }
  "$rpq" verify "$W/edref/$op/src.rpq" >/dev/null 2>&1 || { echo "setup: verify $op" >&2; exit 2; }
  cmp -s "$W/edref/$op/src.rpq" "$prev" && { echo "setup: $op changed nothing" >&2; exit 2; }
  editRef[$op]=$W/edref/$op/src.rpq
done

# check_edit KIND DIR STATUS HAD_PREV NEW_REF
check_edit() {
  local kind=$1 dir=$2 status=$3 hadPrev=$4 newRef=$5 pack=$2/src.rpq f
  checked=$((checked + 1))
  while IFS= read -r -d '' f; do
    case "$(basename "$f")" in
      src.rpq) ;;
      .src.rpq.[a-zA-Z0-9][a-zA-Z0-9][a-zA-Z0-9][a-zA-Z0-9][a-zA-Z0-9][a-zA-Z0-9].rpq-tmp)
        leftovers=$((leftovers + 1)) ;;
      *) damage "$kind" "$(basename "$f") left beside the pack (status $status)" ;;
    esac
  done < <(find "$dir" -mindepth 1 -maxdepth 1 -print0 2>/dev/null)
  if [ -e "$pack" ]; then
    if cmp -s "$pack" "$newRef"; then
      return 0
    elif [ "$hadPrev" = 1 ] && cmp -s "$pack" "$prev"; then
      [ "$status" -ne 0 ] || damage "$kind" "old pack kept but exit status 0"
    else
      damage "$kind" "$pack is neither the old nor the complete new pack (status $status)"
    fi
  elif [ "$hadPrev" = 1 ]; then
    damage "$kind" "the pack is gone (status $status)"
  else
    [ "$status" -ne 0 ] || damage "$kind" "no pack but exit status 0"
  fi
}

# trial_edit KIND OP DIR [WRAPPER...]: `rpq OP` in place on a fresh copy of the old pack in DIR.
trial_edit() {
  local kind=$1 op=$2 dir=$3 status
  shift 3
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$prev" "$dir/src.rpq"
  mapfile -t args < <(edit_args "$op" "$dir/src.rpq")
  { "$@" "$rpq" "${args[@]}" >/dev/null 2>&1; } 2>/dev/null
  status=$?
  trials=$((trials + 1))
  kindTrials[$kind]=$((${kindTrials[$kind]:-0} + 1))
  check_edit "$kind" "$dir" "$status" 1 "${editRef[$op]}"
}

for op in rename add; do
  for sc in pwrite64 write fsync renameat close; do
    mapfile -t args < <(edit_args "$op" "$W/edcount/src.rpq")
    rm -rf "$W/edcount" && mkdir -p "$W/edcount" && cp "$prev" "$W/edcount/src.rpq"
    n=$(count_calls "$sc" "$rpq" "${args[@]}")
    for ((i = 1; i <= n + 1; i++)); do
      trial_edit "kill $op in place at $sc" "$op" "$W/t" \
        strace -f -qq -o /dev/null -e trace="$sc" -e inject="$sc:signal=KILL:when=$i"
    done
  done
  for spec in pwrite64:ENOSPC pwrite64:EIO write:ENOSPC fsync:EIO renameat:EACCES; do
    sc=${spec%%:*} err=${spec#*:}
    mapfile -t args < <(edit_args "$op" "$W/edcount/src.rpq")
    rm -rf "$W/edcount" && mkdir -p "$W/edcount" && cp "$prev" "$W/edcount/src.rpq"
    n=$(count_calls "$sc" "$rpq" "${args[@]}")
    for ((i = 1; i <= n; i++)); do
      trial_edit "$err at $sc in $op in place" "$op" "$W/t" \
        strace -f -qq -o /dev/null -e trace="$sc" -e inject="$sc:error=$err:when=$i"
    done
  done
done

# A full disk: the pack on a small tmpfs (when it fits there at all), edited in place; the file to
# add lies outside it. Without root: a file size limit instead.
editKB=$(( ($(stat -c %s "$prev") + $(stat -c %s "${editRef[add]}")) / 1024 ))
for op in rename add; do
  if [ "$diskMode" = tmpfs ]; then
    for ((kb = 4; kb <= editKB + 64; kb += 8)); do
      mount -t tmpfs -o size=${kb}k tmpfs "$mnt" && mounts=("$mnt")
      hadPrev=0
      cp "$prev" "$mnt/src.rpq" 2>/dev/null && hadPrev=1 || rm -f "$mnt/src.rpq"
      mapfile -t args < <(edit_args "$op" "$mnt/src.rpq")
      "$rpq" "${args[@]}" >/dev/null 2>&1
      status=$?
      trials=$((trials + 1))
      kindTrials["disk full, $op in place"]=$((${kindTrials["disk full, $op in place"]:-0} + 1))
      check_edit "disk full, $op in place" "$mnt" "$status" "$hadPrev" "${editRef[$op]}"
      umount "$mnt"
      mounts=()
    done
  else
    for ((kb = 4; kb <= editKB + 64; kb += 8)); do
      trial_edit "file size limit, $op in place" "$op" "$W/t" \
        bash -c "trap '' XFSZ; ulimit -f $kb; exec \"\$@\"" _
      trial_edit "file size limit, $op in place (SIGXFSZ)" "$op" "$W/t" \
        bash -c "ulimit -f $kb; exec \"\$@\"" _
    done
  fi
done

# ---- 10. Many packs in one run: written beside their names, synced together, then renamed ------
# One log rebuilds six packs; they are all synced before the first takes its name, so a kill while
# they are written, among the syncs, between the syncs and the renames (the first rename) or in
# the middle of the renames must leave every pack whole: the previous one, the complete new one,
# or none where none was.
M=$W/many
mkdir -p "$M/src"
manyPacks=(m1 m2 m3 m4 m5 m6)
manySources=()
for p in "${manyPacks[@]}"; do cp "$prev" "$M/src/$p.rpq" && manySources+=("$M/src/$p.rpq"); done
"$rpq" extract -C "$M/ex" "${manySources[@]}" >/dev/null 2>&1 ||
  { echo "setup: extract many" >&2; exit 2; }
for p in "${manyPacks[@]}"; do
  f=$(find "$M/ex/$p" -type f | sort | head -n 1)
  printf 'edited %s' "$p" >>"$f"
done
manyLog=$M/ex/result.log
"$rpq" insert -C "$M/ref" "$manyLog" >/dev/null 2>&1 || { echo "setup: insert many" >&2; exit 2; }
for p in "${manyPacks[@]}"; do
  cmp -s "$M/ref/$p.rpq" "$prev" && { echo "setup: $p's new pack equals the old one" >&2; exit 2; }
done

# check_many KIND DIR STATUS HAD_PREV
check_many() {
  local kind=$1 dir=$2 status=$3 hadPrev=$4 p allNew=1
  checked=$((checked + 1))
  leftovers=$((leftovers + $(find "$dir" -maxdepth 1 -name '.*.rpq-tmp' | wc -l)))
  find "$dir" -maxdepth 1 -name '.*' ! -name '.' ! -name '.m[1-6].rpq.??????.rpq-tmp' | grep -q . &&
    damage "$kind" "a hidden file that is not a temporary file of the tool"
  for p in "${manyPacks[@]}"; do
    if [ -e "$dir/$p.rpq" ]; then
      cmp -s "$dir/$p.rpq" "$M/ref/$p.rpq" && continue
      allNew=0
      { [ "$hadPrev" = 1 ] && cmp -s "$dir/$p.rpq" "$prev"; } ||
        damage "$kind" "$p.rpq is neither the previous nor the complete new pack (status $status)"
    else
      allNew=0
      [ "$hadPrev" = 0 ] || damage "$kind" "the previous $p.rpq is gone (status $status)"
    fi
  done
  [ "$allNew" = 1 ] || [ "$status" -ne 0 ] || damage "$kind" "a pack is not new but exit status 0"
}

trial_many() {  # trial_many KIND HAD_PREV WRAPPER...
  local kind=$1 hadPrev=$2 dir=$M/t p
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ "$hadPrev" = 1 ]; then
    for p in "${manyPacks[@]}"; do cp "$prev" "$dir/$p.rpq"; done
  fi
  { "$@" "$rpq" insert -C "$dir" "$manyLog" >/dev/null 2>&1; } 2>/dev/null
  local status=$?
  trials=$((trials + 1))
  kindTrials[$kind]=$((${kindTrials[$kind]:-0} + 1))
  check_many "$kind" "$dir" "$status" "$hadPrev"
}

for sc in pwrite64 fdatasync renameat fsync; do
  n=$(count_calls "$sc" "$rpq" insert -C "$M/count" "$manyLog")
  for ((i = 1; i <= n + 1; i++)); do
    for hadPrev in 1 0; do
      trial_many "kill run of 6 packs at $sc" "$hadPrev" \
        strace -f -qq -o /dev/null -e trace="$sc" -e inject="$sc:signal=KILL:when=$i"
    done
  done
  rm -rf "$M/count"
done
for spec in fdatasync:EIO renameat:EACCES; do
  sc=${spec%%:*} err=${spec#*:}
  n=$(count_calls "$sc" "$rpq" insert -C "$M/count" "$manyLog")
  for ((i = 1; i <= n; i++)); do
    trial_many "$err at $sc in run of 6 packs" 1 \
      strace -f -qq -o /dev/null -e trace="$sc" -e inject="$sc:error=$err:when=$i"
  done
  rm -rf "$M/count"
done

# ---- figures ---------------------------------------------------------------------------------
echo "fault trials by kind:"
for k in "${!kindTrials[@]}"; do printf '  %-40s %5d\n' "$k" "${kindTrials[$k]}"; done | sort
echo "disk-full mode:          $diskMode"
echo "trials run:              $trials"
echo "outputs checked:         $checked"
echo "temporaries left by kill: $leftovers (never under a final name)"
echo "damaged outputs:         $damaged"
[ "$damaged" -eq 0 ]
