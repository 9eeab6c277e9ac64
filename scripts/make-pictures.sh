#!/usr/bin/env bash
# Makes the README's pictures from the game's own end-to-end run: the frames its window showed at
# the title screen (docs/title.png) and during a ride with a reading half typed (docs/ride.png).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
cmake --build build/test -j "$(nproc)" --target test_game quillorn_data
frames=$(mktemp -d "${TMPDIR:-/tmp}/quillorn_pictures_XXXXXX")
trap 'rm -rf "$frames"' EXIT
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy QUILLORN_GAME_FRAMES="$frames" \
  build/test/test_game --gtest_filter=GameRun.SceneFrames >"$frames/run.log" 2>&1 ||
  { tail -n 30 "$frames/run.log"; exit 1; }
mkdir -p docs
# No dates or other text chunks: the same frames make the same files.
for pair in title:title ride_typing:ride; do
  /usr/bin/convert "$frames/${pair%%:*}.ppm" -strip -define png:exclude-chunks=date,time "docs/${pair##*:}.png"
done
echo "docs/title.png and docs/ride.png made"
