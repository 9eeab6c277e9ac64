#!/usr/bin/env bash
# Installs the Debian packages that are missing.
#   scripts/install-deps.sh          what building and playing the game needs
#   scripts/install-deps.sh --tests  that, and what the tests, benchmarks and fuzz targets need
set -euo pipefail
GAME_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libfreetype-dev libfontconfig-dev libpng-dev zlib1g-dev libjpeg62-turbo-dev
  libogg-dev libvorbis-dev libtheora-dev libmpg123-dev fonts-ipafont-gothic
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libgl1-mesa-dri libegl-mesa0
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils libx11-dev imagemagick sox vorbis-tools libpixman-1-dev libmp3lame-dev ccache
  ibus ibus-anthy ibus-gtk3 dbus-x11 python3-gi gir1.2-gtk-3.0
)
packages=("${GAME_PACKAGES[@]}")
case "${1:-}" in
  "") ;;
  --tests) packages+=("${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac
# One query for every package (one per package costs seconds at each start).
declare -A installed=()
while read -r name want ok state; do
  [ "$ok" = ok ] && [ "$state" = installed ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
# Other installs may hold the package lock for a while: wait for it rather than fail.
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
