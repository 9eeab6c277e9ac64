#!/usr/bin/env bash
# Rebuilds the ACM reference probe with MinGW-w64, runs it on Wine's ACM and rewrites
# tests/sound/fixtures/acm_reference.txt with what it answered.
# Needs root (or sudo) the first time, to install wine, wine64 and mingw-w64 from Debian.
# CI never runs this: the tests compare against the committed fixture.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/tests/sound/fixtures/acm_reference.txt"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

. "$root/tools/wine_probe.sh"
wine_probe_build acm "$root/tools/acm_probe/probe.cpp" -lmsacm32 -lwinmm
(cd "$work" && wine probe.exe result.txt) >"$work/wine.log" 2>&1 || {
    cat "$work/wine.log" >&2
    echo "the probe failed" >&2
    exit 1
}
mkdir -p "$(dirname "$out")"
cp "$work/result.txt" "$out"
echo "wrote $out ($(grep -vc '^#' "$out") lines)"
