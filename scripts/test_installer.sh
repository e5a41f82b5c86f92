#!/usr/bin/env bash
# The Windows downloads under Wine, in a fresh Wine prefix of the build tree (headless):
# - the zip holds rpq-VERSION-win64/ with the two programs, the README and the licence;
# - the installer, run silently for the current user, puts the same files in
#   %LOCALAPPDATA%\Programs\rpq with uninstall.exe, a Start menu entry, and exactly the keys of
#   the association and of Add/Remove Programs under HKCU (none under HKLM); the installed rpq.exe
#   runs and gives its version;
# - the uninstaller, run silently, takes every file, entry and key away again and leaves a value
#   another program wrote under .rpq before the install;
# - the same for every user (/ALLUSERS): Program Files and HKLM.
#
#   scripts/test_installer.sh WINDOWS_BUILD_DIR      (after `make windows-installer`)
set -euo pipefail
# Names sorted byte by byte, as Python sorts them.
export LC_ALL=C

windows_build="$(cd "${1:?usage: test_installer.sh WINDOWS_BUILD_DIR}" && pwd)"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
version=$(sed -n 's/^project(rpq VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
setup="$windows_build/rpq-setup-$version.exe"
zip="$windows_build/rpq-$version-win64.zip"
for f in "$setup" "$zip"; do
  [ -f "$f" ] || { echo "test_installer: $f not found (make windows-installer builds it)" >&2; exit 1; }
done

export WINEPREFIX="$windows_build/wineprefix-installer" WINEDEBUG=-all DISPLAY=
wine=$(command -v wine || echo /usr/lib/wine/wine64)
# A wine server of the last run may still be writing to its prefix.
[ -d "$WINEPREFIX" ] && { wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"; }
wineboot -i >/dev/null 2>&1

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
# Wine's answers end their lines with CR LF.
wine_out() { "$wine" "$@" 2>&1 | tr -d '\r'; }

classes='HKCU\Software\Classes'
uninst_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\rpq'
payload="LICENSE.txt README.md rpq-window.exe rpq.exe"

# The zip: one folder with the payload, and its programs are the installer's.
zip_list=$(python3 -c 'import sys, zipfile; print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip")
expected=$(for f in "" $payload; do echo "rpq-$version-win64/$f"; done | sort | tr '\n' ' ')
[ "$zip_list " = "$expected" ] && ok "zip holds $zip_list" || fail "zip holds '$zip_list', not '$expected'"

# Another program's claim on .rpq, which the uninstaller must leave.
"$wine" reg add "$classes\\.rpq\\OpenWithProgids" /v other.pack /d "" /f >/dev/null 2>&1

"$wine" "$setup" /S && ok "installer exits 0" || fail "installer exits $?"

local_appdata=$(wine_out cmd /c echo %LOCALAPPDATA%)
instdir_win="$local_appdata\\Programs\\rpq"
instdir=$(winepath -u "$instdir_win" 2>/dev/null)
files=$(ls "$instdir" 2>/dev/null | tr '\n' ' ' || true)
[ "$files" = "$(echo $payload uninstall.exe | tr ' ' '\n' | sort | tr '\n' ' ')" ] &&
  ok "installed in $instdir_win: $files" || fail "in $instdir_win: '$files'"
python3 - "$zip" "$instdir" "rpq-$version-win64" <<'EOF' && ok "installed files are the zip's" || fail "installed files differ from the zip's"
import sys, zipfile, pathlib
z = zipfile.ZipFile(sys.argv[1])
names = ["rpq.exe", "rpq-window.exe", "README.md", "LICENSE.txt"]
sys.exit(any(z.read(f"{sys.argv[3]}/{n}") != (pathlib.Path(sys.argv[2]) / n).read_bytes() for n in names))
EOF
start_menu=$(winepath -u "$(wine_out cmd /c echo %APPDATA%)\\Microsoft\\Windows\\Start Menu\\Programs")
[ -f "$start_menu/rpq.lnk" ] && ok "Start menu entry" || fail "no $start_menu/rpq.lnk"

# The keys, exactly: the install folder is written <INSTDIR> and the size <KB>.
keys=$(for k in "$classes\\.rpq" "$classes\\rpq.pack" "HKCU\\$uninst_key"; do wine_out reg query "$k" /s || true; done |
  sed -e "s|$(printf '%s' "$instdir_win" | sed 's/[\\.]/\\&/g')|<INSTDIR>|g" \
      -e 's/\(EstimatedSize *REG_DWORD *\)0x[0-9a-f]*[1-9a-f][0-9a-f]*$/\1<KB>/' | grep -v '^$' || true)
expected_keys=$(cat <<'EOF'
HKEY_CURRENT_USER\Software\Classes\.rpq
    (Default)    REG_SZ    rpq.pack
HKEY_CURRENT_USER\Software\Classes\.rpq\OpenWithProgids
    other.pack    REG_SZ    
    rpq.pack    REG_SZ    
HKEY_CURRENT_USER\Software\Classes\rpq.pack
    (Default)    REG_SZ    rpq resource pack
HKEY_CURRENT_USER\Software\Classes\rpq.pack\DefaultIcon
    (Default)    REG_SZ    "<INSTDIR>\rpq-window.exe",0
HKEY_CURRENT_USER\Software\Classes\rpq.pack\shell
    (Default)    REG_SZ    open
HKEY_CURRENT_USER\Software\Classes\rpq.pack\shell\open
    (Default)    REG_SZ    Open with rpq
HKEY_CURRENT_USER\Software\Classes\rpq.pack\shell\open\command
    (Default)    REG_SZ    "<INSTDIR>\rpq-window.exe" "%1"
HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\rpq
    Comments    REG_SZ    extract and rebuild .rpq resource packs
    DisplayIcon    REG_SZ    "<INSTDIR>\rpq-window.exe",0
    DisplayName    REG_SZ    rpq
    DisplayVersion    REG_SZ    VERSION
    EstimatedSize    REG_DWORD    <KB>
    InstallLocation    REG_SZ    <INSTDIR>
    NoModify    REG_DWORD    0x1
    NoRepair    REG_DWORD    0x1
    Publisher    REG_SZ    The rpq developers
    QuietUninstallString    REG_SZ    "<INSTDIR>\uninstall.exe" /S
    UninstallString    REG_SZ    "<INSTDIR>\uninstall.exe"
EOF
)
expected_keys=${expected_keys/VERSION/$version}
if [ "$keys" = "$expected_keys" ]; then
  ok "association and Add/Remove Programs keys"
else
  fail "the keys differ from what is expected:"
  diff <(echo "$expected_keys") <(echo "$keys") || true
fi
for k in "HKLM\\$uninst_key" 'HKLM\Software\Classes\rpq.pack'; do
  "$wine" reg query "$k" >/dev/null 2>&1 && fail "$k written by a per-user install" || ok "no $k"
done

got=$(wine_out "$instdir/rpq.exe" --version || true)
[ "$got" = "rpq $version" ] && ok "installed rpq.exe --version: $got" || fail "installed rpq.exe --version: '$got'"

# The uninstaller in place (_?=): it neither copies itself away nor returns before it is done,
# and so cannot delete itself; everything else must go.
"$wine" "$instdir/uninstall.exe" /S "_?=$instdir_win" && ok "uninstaller exits 0" || fail "uninstaller exits $?"
left=$(ls -A "$instdir" 2>/dev/null | tr '\n' ' ' || true)
[ "$left" = "uninstall.exe " ] && ok "only the running uninstall.exe is left" || fail "left in $instdir_win: '$left'"
rm -rf "$instdir"
[ ! -e "$start_menu/rpq.lnk" ] && ok "Start menu entry removed" || fail "$start_menu/rpq.lnk left"
for k in "$classes\\rpq.pack" "HKCU\\$uninst_key"; do
  "$wine" reg query "$k" >/dev/null 2>&1 && fail "$k left" || ok "$k removed"
done
rpq_key=$(wine_out reg query "$classes\\.rpq" /s | grep -v '^$' || true)
# (reg query names no key that has no value of its own.)
expected_rpq_key='HKEY_CURRENT_USER\Software\Classes\.rpq\OpenWithProgids
    other.pack    REG_SZ    '
[ "$rpq_key" = "$expected_rpq_key" ] && ok ".rpq keeps only the other program's value" ||
  { fail ".rpq after uninstall:"; echo "$rpq_key"; }

# Every user's install (Wine's user is an administrator): Program Files and HKLM, and its
# uninstaller, which must find that it belongs to every user's install.
"$wine" "$setup" /S /ALLUSERS && ok "installer /ALLUSERS exits 0" || fail "installer /ALLUSERS exits $?"
machine_dir_win="$(wine_out cmd /c echo %ProgramW6432%)\\rpq"
machine_dir=$(winepath -u "$machine_dir_win" 2>/dev/null)
common_start_menu=$(winepath -u "$(wine_out cmd /c echo %ProgramData%)\\Microsoft\\Windows\\Start Menu\\Programs")
[ -f "$common_start_menu/rpq.lnk" ] && ok "every user's Start menu entry" || fail "no $common_start_menu/rpq.lnk"
got=$(wine_out reg query "HKLM\\$uninst_key" /v InstallLocation || true)
[[ "$got" == *"REG_SZ    $machine_dir_win" ]] && ok "HKLM entry for $machine_dir_win" || fail "HKLM entry: '$got'"
got=$(wine_out reg query 'HKLM\Software\Classes\rpq.pack\shell\open\command' /ve || true)
[[ "$got" == *"REG_SZ    \"$machine_dir_win\\rpq-window.exe\" \"%1\""* ]] &&
  ok "HKLM association" || fail "HKLM association: '$got'"
"$wine" reg query "HKCU\\$uninst_key" >/dev/null 2>&1 && fail "HKCU entry from /ALLUSERS" || ok "no HKCU entry"
# This time the uninstaller as Add/Remove Programs runs it: it copies itself away, starts the copy
# and returns at once; the copy removes uninstall.exe and the folder too. (The folder's name has a
# blank, which the _?= form cannot take from Wine's quoted command line.) wineserver -w waits until
# every program of the prefix has ended.
"$wine" "$machine_dir/uninstall.exe" /S && ok "uninstaller exits 0" || fail "uninstaller exits $?"
wineserver -w
[ ! -e "$machine_dir" ] && ok "$machine_dir_win removed" ||
  fail "left in $machine_dir_win: '$(ls -A "$machine_dir" | tr '\n' ' ')'"
[ ! -e "$common_start_menu/rpq.lnk" ] && ok "every user's Start menu entry removed" || fail "$common_start_menu/rpq.lnk left"
for k in "HKLM\\$uninst_key" 'HKLM\Software\Classes\rpq.pack' 'HKLM\Software\Classes\.rpq'; do
  "$wine" reg query "$k" >/dev/null 2>&1 && fail "$k left" || ok "$k removed"
done

if [ "$failures" -ne 0 ]; then
  echo "test_installer: $failures check(s) failed"
  exit 1
fi
echo "test_installer: the installer and the zip pass"
