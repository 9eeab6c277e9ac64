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

. "$root/tools/wine_probe.sh"
WINE_PROBE_EXTRA_PACKAGES="$(command -v xvfb-run >/dev/null || echo xvfb xauth)"
# The first run makes the Wine prefix (about ten seconds).
wine_probe_build d3d9 "$root/tools/d3d9_probe/probe.cpp" -ld3d9 -lgdi32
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
