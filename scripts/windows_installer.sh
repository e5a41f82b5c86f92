#!/usr/bin/env bash
# The Windows installer and the portable zip, from the programs of the Windows build in $1
# (make windows): rpq-setup-VERSION.exe (NSIS, data/windows/rpq-setup.nsi) and
# rpq-VERSION-windows.zip in that folder. Then the installer is tried under Wine in a fresh
# prefix, per user and per machine: installed silently (/S), its files, Start menu entry and .rpq
# association read back, rpq.exe run from where it went, the uninstaller run, and nothing of it
# left.
set -euo pipefail
dir=$(cd "${1:-build/windows}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^#define RPQ_VERSION "\(.*\)"$/\1/p' "$dir/generated/rpq_version.h")
for file in "$dir/cli/rpq.exe" "$dir/ui_win32/rpq-window.exe" "$dir/ui_win32/icons/rpq.ico"; do
  if [ ! -f "$file" ]; then
    echo "windows_installer.sh: $file is missing; make windows builds it" >&2
    exit 1
  fi
done

# The programs without their debugging information.
stage="$dir/installer"
rm -rf "$stage"
mkdir -p "$stage"
for program in cli/rpq.exe ui_win32/rpq-window.exe; do
  x86_64-w64-mingw32-strip -o "$stage/$(basename "$program")" "$dir/$program"
done
setup="$dir/rpq-setup-$version.exe"
makensis -V2 -DVERSION="$version" -DSTAGE_DIR="$stage" -DICON="$dir/ui_win32/icons/rpq.ico" \
  -DOUTFILE="$setup" "$here/../data/windows/rpq-setup.nsi"
zip="$dir/rpq-$version-windows.zip"
rm -f "$zip"
cp "$here/../README.md" "$here/../LICENSE" "$stage/"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip rpq.exe rpq-window.exe README.md LICENSE)
echo "windows_installer.sh: wrote $setup and $zip"

# The trial, headless, in a prefix of its own.
export WINEDEBUG=-all DISPLAY= WINEPREFIX="$dir/wineprefix-installer"
rm -rf "$WINEPREFIX"
fail() { echo "windows_installer.sh: $*" >&2; exit 1; }
# A registry value as `reg query` prints it, or nothing when the key or value is not there.
value() {
  local which=(/ve)
  if [ $# -gt 1 ]; then which=(/v "$2"); fi
  { wine reg query "$1" "${which[@]}" 2>/dev/null || true; } |
    sed -n 's/^ *[^ ].*REG_SZ *//p' | tr -d '\r'
}
for mode in CurrentUser AllUsers; do
  if [ $mode = CurrentUser ]; then root=HKCU; else root=HKLM; fi
  uninstall_key="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\rpq"
  wine "$setup" /S /$mode
  wineserver -w
  location=$(value "$uninstall_key" InstallLocation)
  [ -n "$location" ] || fail "$mode: no InstallLocation under $uninstall_key"
  unix=$(winepath -u "$location" 2>/dev/null | tr -d '\r')
  for file in rpq.exe rpq-window.exe uninstall.exe; do
    [ -f "$unix/$file" ] || fail "$mode: $location\\$file was not installed"
  done
  [ "$(value "$root\\Software\\Classes\\.rpq")" = rpq.pack ] || fail "$mode: .rpq is not associated"
  command=$(value "$root\\Software\\Classes\\rpq.pack\\shell\\open\\command")
  [ "$command" = "\"$location\\rpq-window.exe\" \"%1\"" ] || fail "$mode: the open command is $command"
  [ "$(value "$root\\Software\\Classes\\rpq.pack\\shell\\open")" = "Open with rpq" ] ||
    fail "$mode: the open verb is not named \"Open with rpq\""
  menu=$(find "$WINEPREFIX/drive_c" -name 'Extract Insert Tool.lnk' | head -1)
  [ -n "$menu" ] || fail "$mode: no Start menu entry"
  wine "$location\\rpq.exe" --version | grep -q "$version" || fail "$mode: rpq.exe --version"

  wine "$location\\uninstall.exe" /S /$mode
  wineserver -w
  [ ! -e "$unix" ] || fail "$mode: $location is left after uninstalling"
  [ ! -e "$menu" ] && [ ! -e "$(dirname "$menu")" ] || fail "$mode: the Start menu entry is left"
  for key in "$uninstall_key" "$root\\Software\\Classes\\.rpq" "$root\\Software\\Classes\\rpq.pack"; do
    if wine reg query "$key" >/dev/null 2>&1; then fail "$mode: $key is left after uninstalling"; fi
  done
  echo "windows_installer.sh: $mode: installed into $location, associated, uninstalled without a trace"
done
