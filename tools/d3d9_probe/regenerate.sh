#!/usr/bin/env bash
# Rebuilds the Direct3D 9 reference probe with MinGW-w64, runs it on Wine's Direct3D 9 under a virtual
# X server, and rewrites tests/platform/fixtures/d3d9_reference.txt with what it answered.
# Needs root (or sudo) the first time, to install wine, wine64, mingw-w64 and xvfb from Debian.
# CI never runs this: the tests compare against the committed fixture.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/tests/platform/fixtures/d3d9_reference.txt"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

need=()
command -v x86_64-w64-mingw32-g++ >/dev/null || need+=(mingw-w64)
command -v wine >/dev/null || need+=(wine wine64)
command -v xvfb-run >/dev/null || need+=(xvfb xauth)
if ((${#need[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

x86_64-w64-mingw32-g++ -std=c++20 -O1 -Wall -Wextra -static -o "$work/probe.exe" \
    "$root/tools/d3d9_probe/probe.cpp" -ld3d9 -lgdi32

# A Wine prefix of the probe's own, made on first use (about ten seconds).
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quillorn-d3d9-probe-wine}"
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
run() { # screen depth, probe arguments...
    local depth=$1
    shift
    (cd "$work" && xvfb-run -a -s "-screen 0 800x600x$depth" wine probe.exe "$@") >"$work/wine.log" 2>&1 || {
        cat "$work/wine.log" >&2
        echo "the probe failed on a $depth-bit screen" >&2
        exit 1
    }
}
# Everything on a 24-bit screen, then what depends on the desktop's format on a 16-bit one.
run 24 result.txt
run 16 result16.txt desktop16
mkdir -p "$(dirname "$out")"
cat "$work/result.txt" "$work/result16.txt" >"$out"
echo "wrote $out ($(grep -vc '^#' "$out") lines)"
