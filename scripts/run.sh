#!/usr/bin/env bash
# Installs what is missing, builds the game and its data, and starts it.
# The game runs in run/, which keeps the player's progress files across rebuilds.
# A start with nothing changed costs little more than the game's own start: one package query,
# no configure step, a build that finds nothing to do and a data pass that copies nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
./scripts/install-deps.sh
build=build/release
# Configured once; the build configures again by itself when a CMake file changes.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORN_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
mkdir -p run/data
if [ -d "$build/data" ]; then
  # Refresh the pictures, effects and tunes in one pass that copies only what is new or changed;
  # the progress files and the running copy's lock file are never touched.
  (cd "$build/data" && find . -type f ! -name 'state*' ! -name 'quillorn.lock' -print0 |
    xargs -0 -r cp -pu --parents -t "$root/run/data")
fi
cd run
exec ../build/release/quillorn "$@"
