#!/usr/bin/env bash
# A second ./scripts/run.sh with nothing changed: the time from the command to the game's window,
# beside its parts (the package check, the build that finds nothing to do, the data pass) and the
# game's own start (the program started directly) as the floor.
#
#   bench/run_sh_restart.sh [rounds]
#
# Works on the checkout it belongs to: the first run.sh builds what is missing (the first build
# takes minutes), then each round starts run.sh again, waits for the window and ends the game. It
# needs Xvfb and xdotool (the test command installs them) and starts its own X server. The game
# plays without sound (SDL's dummy driver), as on a machine without a sound card.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
run_sh=${RUN_SH:-./scripts/run.sh} # another start command to compare, such as an older run.sh
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillorn_run_sh.XXXXXX")
server= game=
cleanup() {
  [ -z "$game" ] || kill "$game" 2>/dev/null || true
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do grep -q '^[0-9]' "$scratch/display" 2>/dev/null && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$scratch/display")" SDL_AUDIODRIVER=dummy

now() { date +%s.%N; }
# Starts a command in the background, waits for the game's window, ends the game; prints seconds.
to_window() {
  local start
  start=$(now)
  "$@" >"$scratch/out.txt" 2>&1 &
  game=$!
  for _ in $(seq 3000); do
    xdotool search --name "Quillorn version 1.0.0" >/dev/null 2>&1 && break
    kill -0 "$game" 2>/dev/null || { cat "$scratch/out.txt" >&2; echo "the game ended" >&2; exit 1; }
    sleep 0.02
  done
  local end
  end=$(now)
  kill "$game" 2>/dev/null || true
  wait "$game" 2>/dev/null || true
  game=
  echo "$start $end" | awk '{printf "%.2f", $2 - $1}'
}
# Runs a command to its end; prints seconds.
timed() {
  local start
  start=$(now)
  "$@" >/dev/null 2>&1
  echo "$start $(now)" | awk '{printf "%.2f", $2 - $1}'
}
median() { tr ' ' '\n' | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "first run.sh (builds what is missing): $(to_window "$run_sh") s"
restart="" deps="" build="" data="" alone=""
for _ in $(seq "$rounds"); do
  restart+=" $(to_window "$run_sh")"
  deps+=" $(timed ./scripts/install-deps.sh)"
  build+=" $(timed cmake --build build/release)"
  data+=" $(timed bash -c 'cd build/release/data && find . -type f ! -name "state*" ! -name quillorn.lock -print0 |
    xargs -0 -r cp -pu --parents -t ../../../run/data')"
  alone+=" $(to_window bash -c 'cd run && exec ../build/release/quillorn')"
done
echo "second run.sh to the window, median of $rounds: $(echo "$restart" | median) s (each:$restart)"
echo "  package check: $(echo "$deps" | median) s, build with nothing to do: $(echo "$build" | median) s," \
  "data pass: $(echo "$data" | median) s"
echo "  the game alone to its window: $(echo "$alone" | median) s (each:$alone)"
