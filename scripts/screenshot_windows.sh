#!/usr/bin/env bash
# Renders the native Windows window after a real extraction of two sample packs, and the pack
# browser over the first with an entry previewed, under Wine on an Xvfb display, to
# docs/window-windows.png and docs/browser-windows.png (or into the folder $2). $1 is the Windows
# build directory.
set -euo pipefail
dir=${1:-build/windows}
out=${2:-docs}
shot="$dir/ui_win32/rpq-window-screenshot.exe"
make_pack="$dir/tests/make_pack.exe"
for tool in "$shot" "$make_pack"; do
  if [ ! -f "$tool" ]; then
    echo "screenshot_windows.sh: $tool is missing; make screenshot-windows builds it" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The packs are made in the headless tests' Wine prefix, the windows shown in the window tests' own:
# a prefix's Wine server keeps the display its first program found.
export WINEDEBUG=-all
prefix="$(cd "$dir" && pwd)/wineprefix"
window_prefix="$(cd "$dir" && pwd)/wineprefix-window"
# The path Wine shows a file of this machine under.
win() { local path; path=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); printf 'Z:%s' "${path//\//\\}"; }
mkdir -p "$work/packs" "$work/Out" "$out"
DISPLAY= WINEPREFIX=$prefix wine "$make_pack" sample "$(win "$work/packs/Maps.rpq")"
DISPLAY= WINEPREFIX=$prefix wine "$make_pack" bench "$(win "$work/packs/Sprites.rpq")" --entries 6 \
  --total-bytes 60000 --seed 7
# A server still running from an earlier display would keep it; wait for it to end first.
WINEPREFIX=$window_prefix wineserver -w
# Xvfb runs no window manager: Wine draws the windows' captions and frames itself, as Windows does.
DISPLAY= WINEPREFIX=$window_prefix wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
  >/dev/null
WINEPREFIX=$window_prefix wineserver -w
WINEPREFIX=$window_prefix xvfb-run -a -s "-screen 0 1280x1024x24" wine "$shot" "$(win "$work/window.bmp")" \
  "$(win "$work/browser.bmp")" "$(win "$work/Out")" "$(win "$work/packs/Maps.rpq")" \
  "$(win "$work/packs/Sprites.rpq")"
here=$(dirname "$0")
python3 "$here/bmp_to_png.py" "$work/window.bmp" "$out/window-windows.png"
python3 "$here/bmp_to_png.py" "$work/browser.bmp" "$out/browser-windows.png"
echo "screenshot_windows.sh: wrote $out/window-windows.png and $out/browser-windows.png"
