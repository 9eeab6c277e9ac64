#!/usr/bin/env bash
# Installs what is missing, builds the game and its data, and starts it.
# The game runs in run/, which keeps the player's progress files across rebuilds.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORN_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
mkdir -p run/data
if [ -d build/release/data ]; then
  # Refresh the pictures, effects and tunes; never touch the progress files.
  (cd build/release/data && find . -type f ! -name 'state*.dat' -print0) |
    while IFS= read -r -d '' f; do
      mkdir -p "run/data/$(dirname "$f")"
      cp -p "build/release/data/$f" "run/data/$f"
    done
fi
cd run
exec ../build/release/quillorn "$@"
