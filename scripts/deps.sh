#!/usr/bin/env bash
# Installs the Debian packages of the named groups; only what is missing.
#   scripts/deps.sh GROUP...      (all: every group)
# Each make target names the groups it needs, so that trying the programs does not wait for a
# Windows toolchain or a sanitizer runtime.
set -euo pipefail

group_packages() {
  case $1 in
    # Building rpq and rpq-window and running them: the compiler, CMake, CLI11, Qt 6 with the
    # window's image previews, sound and scalable icons; scdoc and rsvg-convert write the manual
    # pages and the icons at build time; Xvfb opens the window where there is no display; libfuse 3
    # and fusermount3 serve a pack as a folder (rpq mount).
    build-and-run)
      echo build-essential cmake make pkg-config libcli11-dev nlohmann-json3-dev libfuse3-dev fuse3 qt6-base-dev \
        qt6-base-dev-tools libgl-dev qt6-multimedia-dev qt6-image-formats-plugins qt6-svg-dev scdoc librsvg2-bin \
        xvfb xauth ;;
    # The test suite: GoogleTest and GoogleMock, Google Benchmark (the benchmark programs are
    # built with the suite, so that a change that breaks them fails the build), and
    # bash-completion for the completion's test; the mount tests kill the serving process with
    # strace and rename through python3.
    tests) echo libgtest-dev libgmock-dev libbenchmark-dev bash-completion fuse3 strace python3 ;;
    # The suite under AddressSanitizer and ThreadSanitizer, and the libFuzzer targets (clang).
    sanitizers) echo clang libclang-rt-14-dev ;;
    # Running the benchmarks: peak memory (GNU time), timings with the syncs taken out, the
    # summaries (python3) and the plots; real game assets (the .pk3 zip archives of two
    # OpenArena data packages, unzipped) for the rows of create and extraction; perf for the
    # profiles of BENCHMARKS.md.
    benchmarks) echo time eatmydata python3 gnuplot-nox unzip openarena-081-textures openarena-085-data linux-perf ;;
    # The fault trials inject errors and kills into system calls.
    faults) echo strace ;;
    # Installation and the .deb: checks of the desktop files, the MIME type, the manual pages and
    # the package.
    packaging)
      echo desktop-file-utils appstream shared-mime-info xdg-utils libglib2.0-bin man-db file \
        bash-completion lintian dpkg-dev fakeroot ;;
    # The Windows cross-build (GoogleTest from its Debian sources) and its tests under Wine; the
    # window's icons are drawn by rsvg-convert and a Python script, its tests run on Xvfb; NSIS
    # builds the installer.
    windows)
      echo g++-mingw-w64-x86-64-posix googletest wine wine64 librsvg2-bin python3 xvfb xauth nsis ;;
    *) return 1 ;;
  esac
}
all_groups=(build-and-run tests sanitizers benchmarks faults packaging windows)

if [ $# -eq 0 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  echo "usage: scripts/deps.sh GROUP...  (${all_groups[*]}, or all)" >&2
  [ $# -eq 0 ] && exit 2 || exit 0
fi
groups=()
for g in "$@"; do
  if [ "$g" = all ]; then
    groups+=("${all_groups[@]}")
  elif group_packages "$g" >/dev/null; then
    groups+=("$g")
  else
    echo "deps.sh: no group '$g' (${all_groups[*]}, or all)" >&2
    exit 2
  fi
done

missing=()
declare -A seen=()
for g in "${groups[@]}"; do
  for p in $(group_packages "$g"); do
    [ -n "${seen[$p]:-}" ] && continue
    seen[$p]=1
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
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
