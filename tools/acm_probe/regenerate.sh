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

need=()
command -v x86_64-w64-mingw32-g++ >/dev/null || need+=(mingw-w64)
command -v wine >/dev/null || need+=(wine wine64)
if ((${#need[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

x86_64-w64-mingw32-g++ -std=c++20 -O1 -Wall -Wextra -static -o "$work/probe.exe" \
    "$root/tools/acm_probe/probe.cpp" -lmsacm32 -lwinmm

# A Wine prefix of the probe's own, made on first use.
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quillorn-acm-probe-wine}"
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
(cd "$work" && wine probe.exe result.txt) >"$work/wine.log" 2>&1 || {
    cat "$work/wine.log" >&2
    echo "the probe failed" >&2
    exit 1
}
mkdir -p "$(dirname "$out")"
cp "$work/result.txt" "$out"
echo "wrote $out ($(grep -vc '^#' "$out") lines)"
