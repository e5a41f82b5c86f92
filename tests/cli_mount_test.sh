#!/usr/bin/env bash
# rpq mount / sync / umount as a user runs them, through the system's own FUSE: every file of the
# folder against `rpq cat`; the three ways programs save a file, added, removed and renamed files,
# written back by `rpq umount` and checked with `rpq verify` and `rpq diff`; --read-only; names the
# pack cannot hold; a pack changed on disk while mounted; the serving process killed after edits
# (the changes come back with --recover) and while it writes the pack back (the pack is the old
# one or the new one, whole).
#   cli_mount_test.sh RPQ MAKE_PACK
# Needs /dev/fuse and the right to mount: without them it is skipped (exit 77), or fails when
# RPQ_REQUIRE_FUSE=1. Leaves no mount behind, whatever fails.
set -uo pipefail
rpq=${1:?usage: cli_mount_test.sh RPQ MAKE_PACK}
make_pack=${2:?usage: cli_mount_test.sh RPQ MAKE_PACK}
rpq=$(realpath "$rpq")
make_pack=$(realpath "$make_pack")

if [ ! -w /dev/fuse ] || { [ "$(id -u)" -ne 0 ] && ! command -v fusermount3 >/dev/null; }; then
  if [ "${RPQ_REQUIRE_FUSE:-}" = 1 ]; then
    echo "FUSE is required (RPQ_REQUIRE_FUSE=1) and not available here" >&2
    exit 1
  fi
  echo "skipped: FUSE is not available here (/dev/fuse, fusermount3)"
  exit 77
fi

W=$(mktemp -d /tmp/rpq-mount-test-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  # Every mount below the scratch folder, lazily: a failed check may leave one busy or dead.
  awk -v w="$W" '$5 ~ "^" w { print $5 }' /proc/self/mountinfo | while read -r m; do
    fusermount3 -u -z "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
  done
  rm -rf "$W"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect WHAT EXPECTED ACTUAL
expect() {
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}
mounted() { awk -v m="$1" '$5 == m { found = 1 } END { exit !found }' /proc/self/mountinfo; }
# Waits up to 10 s until $1 is mounted (or, with "not", unmounted).
wait_mount() {
  local i
  for ((i = 0; i < 200; i++)); do
    if [ "${2:-}" = not ]; then mounted "$1" || return 0; else mounted "$1" && return 0; fi
    sleep 0.05
  done
  return 1
}
# The errno text a shell reports for writing $2 into $1.
write_error() { (printf '%s' "$2" >"$1") 2>&1 | sed 's/.*: //'; }

cd "$W" || exit 1

# ---- reading, the three saves, add, remove, rename; umount writes back ---------------------------
"$make_pack" sample p.rpq >/dev/null
cp p.rpq old.rpq
mkdir m
"$rpq" mount p.rpq m || fail "mount: status $?"
mounted "$W/m" || fail "mount: not mounted"
names=$("$rpq" list p.rpq | awk 'NR > 1 { print $5 }')
expect "files shown" "$(sort <<<"$names")" "$(ls m | sort)"
for n in $names; do
  cmp -s "m/$n" <("$rpq" cat p.rpq "$n") || fail "m/$n differs from rpq cat"
done
printf 'written in place' >m/readme.txt                                       # in place
printf 'written beside' >m/credits.new && mv -f m/credits.new m/credits          # temp, rename over
mv m/tree.tga m/tree.tga~ && printf 'new tree' >m/tree.tga && rm m/tree.tga~     # backup, write, remove
printf 'added' >m/added.txt
rm m/placeholder.dat
mv m/rock.TGA m/stone.tga
expect "a file read back" "written beside" "$(cat m/credits)"
server=$(python3 -c 'import os, sys; print(os.getxattr(sys.argv[1], "user.rpq.request.pid").decode())' m)
expect "the pid request" 0 "${server%%$'\n'*}"
server=${server#*$'\n'}
kill -0 "$server" || fail "no serving process $server"
out=$("$rpq" umount m 2>&1)
expect "umount status" 0 $?
expect "umount says" "wrote p.rpq: 3 changed, 1 added, 1 removed, 1 renamed" "$out"
mounted "$W/m" && fail "still mounted after umount"
# Ended: gone, or a zombie its parent (init, after the detach) has not taken yet.
state=$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$server/stat" 2>/dev/null)
[ -z "$state" ] || [ "$state" = Z ] || fail "the serving process still runs after umount ($state)"
out=$("$rpq" sync m 2>&1)
expect "sync of a folder not mounted: status" 1 $?
expect "sync of a folder not mounted" "rpq: error: m: Cannot open file $W/m (no pack is mounted there)" "$out"
"$rpq" verify p.rpq >/dev/null || fail "verify after umount"
expect "diff" "$(printf '%s\n' 'changed: credits' 'only in A: placeholder.dat' 'only in B: added.txt' \
  'changed: readme.txt' 'renamed: rock.TGA -> stone.tga' 'changed: tree.tga' | sort)" \
  "$("$rpq" diff old.rpq p.rpq 2>/dev/null | sort)"
for pair in "readme.txt=written in place" "credits=written beside" "tree.tga=new tree" "added.txt=added"; do
  expect "content of ${pair%%=*}" "${pair#*=}" "$("$rpq" cat p.rpq "${pair%%=*}")"
done
cmp -s <("$rpq" cat old.rpq rock.TGA) <("$rpq" cat p.rpq stone.tga) || fail "renamed entry's bytes"
[ -e .p.rpq.rpq-held ] && fail "held folder left after umount"

# ---- sync writes back now and the folder stays mounted ------------------------------------------
cp p.rpq before-sync.rpq
"$rpq" mount p.rpq m || fail "mount again"
printf 'synced' >m/added.txt
expect "sync says" "wrote p.rpq: 1 changed, 0 added, 0 removed, 0 renamed" "$("$rpq" sync m)"
mounted "$W/m" || fail "unmounted by sync"
expect "synced content" synced "$("$rpq" cat p.rpq added.txt)"
"$rpq" -q umount m || fail "umount after sync"

# ---- read-only; names the pack cannot hold ------------------------------------------------------
cp p.rpq ro.rpq
"$rpq" mount --read-only p.rpq m || fail "mount --read-only"
expect "read-only write" "Read-only file system" "$(write_error m/readme.txt x)"
expect "read-only create" "Read-only file system" "$(write_error m/new.txt x)"
rm m/credits 2>/dev/null && fail "read-only: removed a file"
"$rpq" umount m >/dev/null || fail "umount of a read-only mount"
cmp -s p.rpq ro.rpq || fail "read-only mount changed the pack"

"$rpq" mount --codepage cp1252 p.rpq m || fail "mount --codepage cp1252"
expect "too long a name" "File name too long" "$(write_error "m/$(printf 'n%.0s' {1..220})" x)"
expect "a name cp1252 lacks" "Invalid argument" "$(write_error m/жук.txt x)"
err=$(python3 -c 'import os, sys; os.rename(sys.argv[1], sys.argv[2])' m/credits m/жук.txt 2>&1)
case $err in *"[Errno 22]"*) ;; *) fail "rename to a name cp1252 lacks: $err" ;; esac
[ -e m/credits ] || fail "a refused rename lost the file"
"$rpq" umount m >/dev/null || fail "umount after bad names"
cmp -s p.rpq ro.rpq || fail "refused names changed the pack"

# ---- the pack changed on disk while mounted: umount refuses and keeps the changes --------------
"$rpq" mount p.rpq m || fail "mount (changed on disk)"
printf 'held back' >m/readme.txt
"$rpq" -q rename p.rpq credits credits2 2>/dev/null || fail "rename of the pack on disk"
cp p.rpq changed.rpq
err=$("$rpq" umount m 2>&1)
expect "umount of a changed pack: status" 1 $?
case $err in
  "rpq: error: m: "*"the folder stays mounted and its changes stay held") ;;
  *) fail "umount of a changed pack says: $err" ;;
esac
mounted "$W/m" || fail "a refused umount unmounted the folder"
expect "held file still shown" "held back" "$(cat m/readme.txt)"
cmp -s p.rpq changed.rpq || fail "a refused write-back changed the pack"
fusermount3 -u m || umount m
wait_mount "$W/m" not || fail "still mounted"
sleep 0.5
cmp -s p.rpq changed.rpq || fail "the unmount wrote over a pack changed on disk"
[ -d .p.rpq.rpq-held ] || fail "held changes of a refused write-back are gone"
"$rpq" mount --discard p.rpq m || fail "mount --discard"
"$rpq" -q umount m || fail "umount after --discard"
cmp -s p.rpq changed.rpq || fail "discarded changes were written"

# ---- kill -9 after edits: the pack is whole and unchanged; --recover brings the changes back -----
cp p.rpq base.rpq
"$rpq" -q mount -f p.rpq m &
server=$!
pids+=("$server")
wait_mount "$W/m" || fail "mount -f: not mounted"
printf 'survives a kill' >m/readme.txt
printf 'new and held' >m/held.txt
kill -9 "$server"
{ wait "$server"; } 2>/dev/null
cmp -s p.rpq base.rpq || fail "a killed mount changed the pack"
"$rpq" verify p.rpq >/dev/null || fail "verify after kill"
fusermount3 -u -z m
err=$("$rpq" mount p.rpq m 2>&1)
expect "mount over held changes: status" 1 $?
case $err in
  "rpq: error: "*) ;;
  *) fail "mount over held changes says: $err" ;;
esac
mounted "$W/m" && fail "mounted over held changes without --recover"
"$rpq" mount --recover p.rpq m || fail "mount --recover"
expect "recovered change" "survives a kill" "$(cat m/readme.txt 2>&1)"
expect "recovered new file" "new and held" "$(cat m/held.txt 2>&1)"
"$rpq" -q umount m || fail "umount after --recover"
expect "recovered change written" "survives a kill" "$("$rpq" cat p.rpq readme.txt)"
expect "recovered file written" "new and held" "$("$rpq" cat p.rpq held.txt)"

# ---- killed while it writes the pack back: the pack is the old one or the new one, whole --------
for fault in "renameat:-P $W/p.rpq" "fdatasync:"; do
  call=${fault%%:*}
  cp p.rpq base.rpq
  rm -rf .p.rpq.rpq-held
  # shellcheck disable=SC2086  # the path option is split on purpose
  strace -f -qq -o /dev/null ${fault#*:} -e trace="$call" -e inject="$call:signal=KILL:when=1" \
    "$rpq" -q mount -f p.rpq m &
  server=$!
  pids+=("$server")
  wait_mount "$W/m" || fail "$call: not mounted"
  printf 'during write-back' >m/readme.txt
  "$rpq" sync m >/dev/null 2>&1 && fail "$call: sync succeeded though the server was killed"
  { wait "$server"; } 2>/dev/null
  fusermount3 -u -z m
  "$rpq" verify p.rpq >/dev/null || fail "$call: the pack is damaged"
  if ! cmp -s p.rpq base.rpq; then
    expect "$call: new pack's change" "during write-back" "$("$rpq" cat p.rpq readme.txt)"
  fi
  ls -a | grep -v -E '^(\.|\.\.|m|.*\.rpq|\.p\.rpq\.rpq-held|\..*\.rpq-tmp)$' | while read -r f; do
    fail "$call: left $f"
  done
  "$rpq" mount --recover p.rpq m || fail "$call: mount --recover"
  expect "$call: change kept" "during write-back" "$(cat m/readme.txt 2>&1)"
  "$rpq" -q umount m || fail "$call: umount after --recover"
  expect "$call: written after recovery" "during write-back" "$("$rpq" cat p.rpq readme.txt)"
done

if [ $failures -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "all checks passed"
