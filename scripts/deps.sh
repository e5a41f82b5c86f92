#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need; only what is missing.
set -euo pipefail
pkgs=(build-essential cmake make pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
      libcli11-dev qt6-base-dev qt6-base-dev-tools libgl-dev xvfb xauth clang libclang-rt-14-dev
      time strace
      # the JSON documents of the rpq command (--json)
      nlohmann-json3-dev
      # the window's image previews, sound and scalable icons
      qt6-multimedia-dev qt6-image-formats-plugins qt6-svg-dev
      # benchmark plots, and timings with the syncs taken out
      gnuplot-nox eatmydata
      # installation and the .deb: man pages, icons, checks of the desktop files and the package
      scdoc librsvg2-bin desktop-file-utils appstream shared-mime-info xdg-utils lintian dpkg-dev
      file fakeroot bash-completion libglib2.0-bin
      # the Windows build and its tests under Wine
      g++-mingw-w64-x86-64-posix wine wine64)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Run as root (or install these packages yourself): ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
