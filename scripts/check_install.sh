#!/usr/bin/env bash
# Installs a build into a staging folder (DESTDIR) and checks it as a desktop would see it: every
# file where the freedesktop conventions put it and nothing else, the desktop entry, metainfo and
# manual pages valid, packs known by their MIME type and opened with the window. Then builds the
# .deb, runs lintian on it, and with RPQ_CHECK_DEB_INSTALL=1 (as root, as CI does) installs it
# with apt-get, runs rpq and removes it again.
#   scripts/check_install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
id=io.github.rpqtools.rpq
mime_type=application/x-rpq
prefix=/usr

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no configured build in $build" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
p=$stage$prefix

# --- The files, and nothing else (no libraries, headers, tests, benchmarks or fuzz targets). ---
bash_dir=$(pkg-config --variable=completionsdir bash-completion)
bash_dir=${bash_dir#"$prefix"/}
expected=(bin/rpq bin/rpq-window
  "share/applications/$id.desktop"
  "share/mime/packages/$id.xml"
  "share/metainfo/$id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$id.svg"
  share/man/man1/rpq.1.gz share/man/man1/rpq-window.1.gz
  "$bash_dir/rpq" share/fish/vendor_completions.d/rpq.fish
  share/doc/rpq/README.md share/doc/rpq/copyright share/doc/rpq/changelog.gz
  share/doc/rpq/json.md)
sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
(cd "$p" && find . ! -type d | sed 's|^\./||' | sort) >"$work/installed"
if [ -n "$(cd "$stage" && find . ! -type d ! -path "./${prefix#/}/*")" ]; then
  fail "files outside $prefix: $(cd "$stage" && find . ! -type d ! -path "./${prefix#/}/*")"
fi
if diff -u "$work/expected" "$work/installed" >"$work/files.diff"; then
  ok "the ${#expected[@]} installed files are where they belong, and nothing else is installed"
else
  fail "installed files differ from the expected ones (- missing, + unexpected):"
  sed -n '3,$p' "$work/files.diff" | grep '^[-+]' >&2
fi
for program in rpq rpq-window; do
  [ -x "$p/bin/$program" ] || fail "bin/$program is not executable"
done
for size in "${sizes[@]}"; do
  png=$p/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || continue
  file -b "$png" | grep -q "^PNG image data, $size x $size," ||
    fail "$png is not a $size x $size PNG: $(file -b "$png")"
done

# --- The version: rpq --version says the project's version. ---
got=$("$p/bin/rpq" --version)
[ "$got" = "rpq $version" ] && ok "rpq --version: $got" ||
  fail "rpq --version says '$got', the project is $version"

# --- The window's pictures: the installed program draws every tool-bar picture (SVG drawings,
# which need Qt's SVG icon plugin); and the same program without that plugin says it cannot, so
# the check can fail. ---
mkdir -m 700 "$work/runtime"
check_pictures() {
  XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen "$1" --check-pictures >"$work/pictures" 2>&1
}
qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || true)
if [ -z "$qt_plugins" ]; then
  fail "qtpaths6 does not name Qt's plugin folder"
else
  if check_pictures "$p/bin/rpq-window"; then
    ok "rpq-window --check-pictures: $(cat "$work/pictures")"
  else
    fail "rpq-window --check-pictures: $(cat "$work/pictures")"
  fi
  # A copy whose qt.conf names a plugin folder with the platforms alone.
  mkdir -p "$work/bare/plugins"
  ln -s "$qt_plugins/platforms" "$work/bare/plugins/platforms"
  cp "$p/bin/rpq-window" "$work/bare/"
  printf '[Paths]\nPlugins=%s\n' "$work/bare/plugins" >"$work/bare/qt.conf"
  if check_pictures "$work/bare/rpq-window"; then
    fail "without the SVG plugin rpq-window --check-pictures still says: $(cat "$work/pictures")"
  else
    ok "without the SVG plugin the pictures are missed: $(cat "$work/pictures")"
  fi
fi

# --- The licence: MIT, in the machine-readable copyright file and in the metainfo. ---
copyright=$p/share/doc/rpq/copyright
if [ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] &&
  grep -qx "License: MIT" "$copyright" &&
  diff <(sed -n '5,$p' LICENSE) <(tac "$copyright" | sed '/^License: MIT$/q' | tac | sed '1d' |
    sed 's/^ //; s/^\.$//') >/dev/null; then
  ok "copyright: DEP-5, License: MIT with the text of LICENSE"
else
  fail "the copyright file is not DEP-5 with License: MIT and the text of LICENSE"
fi
grep -q "<project_license>MIT</project_license>" "$p/share/metainfo/$id.metainfo.xml" &&
  ok "metainfo: project_license MIT" || fail "the metainfo's project_license is not MIT"

# --- Desktop entry, metainfo and manual pages: the validators find no error. ---
desktop=$p/share/applications/$id.desktop
if desktop-file-validate "$desktop"; then ok "desktop-file-validate"; else fail "desktop-file-validate"; fi
entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_program=$(entry Exec | cut -d' ' -f1)
[ -x "$p/bin/$exec_program" ] || fail "Exec=$exec_program is not an installed program"
[ "$(entry Icon)" = "$id" ] || fail "Icon=$(entry Icon) is not the installed icon $id"
[ "$(entry MimeType)" = "$mime_type;" ] || fail "MimeType=$(entry MimeType), expected $mime_type;"
if appstreamcli validate --no-net "$p/share/metainfo/$id.metainfo.xml" &&
  appstreamcli validate-tree --no-net "$p" >/dev/null; then
  ok "appstreamcli validate and validate-tree"
else
  fail "appstreamcli validate"
fi
grep -q "<release version=\"$version\"" "$p/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo's release is not $version"
for page in rpq rpq-window; do
  file=$p/share/man/man1/$page.1.gz
  [ -f "$file" ] || continue
  if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" >"$work/page" 2>"$work/warnings"; then
    fail "man -l $page.1.gz failed: $(cat "$work/warnings")"
  elif [ -s "$work/warnings" ]; then
    fail "man --warnings on $page.1.gz:"
    cat "$work/warnings" >&2
  elif ! grep -q "^NAME" "$work/page"; then
    fail "$page.1.gz has no NAME section"
  else
    ok "man --warnings -l $page.1.gz"
  fi
done

# --- MIME: with the staging prefix's database, a pack is application/x-rpq and opens with the
# window; a result log is not claimed. The GNOME branch of xdg-mime asks GIO, which reads the
# shared-mime-info database of XDG_DATA_DIRS (the generic branch would only ask file(1)). ---
mkdir -p "$work/home/data" "$work/home/config"
query() {
  XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config \
    XDG_DATA_DIRS=$1 xdg-mime query "${@:2}" 2>/dev/null || true
}
printf '#Format: RPQ\r\n' >"$work/result.log"
if [ "$(query /usr/share filetype samples/sample.rpq)" = "$mime_type" ]; then
  fail "$mime_type is already known system-wide (is the package installed?); this check proves nothing"
fi
# (update-mime-database notes that the staging folder is not in XDG_DATA_DIRS: it is not meant to be.)
update-mime-database "$p/share/mime" >"$work/mime.log" 2>&1 || { cat "$work/mime.log" >&2; fail "update-mime-database"; }
update-desktop-database "$p/share/applications"
got=$(query "$p/share:/usr/share" filetype samples/sample.rpq)
[ "$got" = "$mime_type" ] && ok "xdg-mime query filetype samples/sample.rpq: $got" ||
  fail "xdg-mime query filetype samples/sample.rpq says '$got', expected $mime_type"
got=$(query "$p/share:/usr/share" filetype "$work/result.log")
[ "$got" != "$mime_type" ] && ok "result.log stays $got" || fail "result.log is taken for $mime_type"
got=$(query "$p/share:/usr/share" default "$mime_type")
[ "$got" = "$id.desktop" ] && ok "packs open with $got" ||
  fail "xdg-mime query default $mime_type says '$got', expected $id.desktop"

# --- The .deb: built by CPack, checked by lintian. ---
cmake --build "$build" --target package >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "make package failed"
}
deb=$(ls "$build"/rpq_"$version"_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
  fail "no $build/rpq_${version}_*.deb"
else
  ok "package $deb"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libc6 libstdc++6 libqt6widgets6 libqt6svg6; do
    grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
  done
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sed "s|^${prefix#/}/||" |
    sort >"$work/packaged"
  diff -u "$work/expected" "$work/packaged" >/dev/null ||
    fail "the package holds other files than the install: $(diff "$work/expected" "$work/packaged" | grep '^[<>]' | tr '\n' ' ')"
  if lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1; then
    ok "lintian: no error"
  else
    fail "lintian reports errors"
  fi
  grep -v '^running with root privileges' "$work/lintian" | sed 's/^/  lintian: /' || true
  # The programs are built with Debian's hardening flags (the Makefile's package-build).
  if grep -q ' hardening-' "$work/lintian"; then
    fail "lintian finds programs built without the hardening flags: $(grep -o ' hardening-[a-z-]*' "$work/lintian" | sort -u | tr -d '\n')"
  else
    ok "lintian: no hardening tag"
  fi
fi

# --- Install the .deb with apt-get, run it, remove it: only on a machine that may be changed. ---
if [ "${RPQ_CHECK_DEB_INSTALL:-0}" = 1 ] && [ -n "$deb" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    fail "RPQ_CHECK_DEB_INSTALL=1 needs root"
  elif dpkg-query -W -f='${Status}' rpq 2>/dev/null | grep -q "install ok installed"; then
    fail "rpq is installed already; remove it before this check"
  else
    packaged_files=$(sed "s|^|$prefix/|" "$work/packaged")
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$(realpath "$deb")" >"$work/apt.log" 2>&1 ||
      { cat "$work/apt.log" >&2; fail "apt-get install $deb"; }
    got=$(/usr/bin/rpq --version 2>&1 || true)
    [ "$got" = "rpq $version" ] && ok "installed: rpq --version: $got" ||
      fail "installed rpq --version says '$got'"
    if check_pictures /usr/bin/rpq-window; then
      ok "installed: rpq-window --check-pictures: $(cat "$work/pictures")"
    else
      fail "installed: rpq-window --check-pictures: $(cat "$work/pictures")"
    fi
    got=$(query /usr/share filetype samples/sample.rpq)
    [ "$got" = "$mime_type" ] && ok "installed: dpkg's trigger made $got known" ||
      fail "installed: sample.rpq is '$got'"
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq rpq >"$work/apt.log" 2>&1 ||
      { cat "$work/apt.log" >&2; fail "apt-get remove rpq"; }
    left=$(for f in $packaged_files; do [ ! -e "$f" ] || echo "$f"; done)
    [ -z "$left" ] && ok "removed: none of the package's files is left" || fail "left after removal: $left"
    status=$(dpkg-query -W -f='${db:Status-Status}' rpq 2>/dev/null || true)
    [ -z "$status" ] || [ "$status" = not-installed ] || fail "after removal dpkg says rpq is $status"
    got=$(query /usr/share filetype samples/sample.rpq)
    [ "$got" != "$mime_type" ] && ok "removed: sample.rpq is $got again" ||
      fail "removed: $mime_type is still known"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "All installation checks passed."
