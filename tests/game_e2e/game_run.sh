# shellcheck shell=bash disable=SC2034,SC2154
# Steps shared by the whole-game runs, sourced by them: the run folder, the in-process frames, the
# game's start and window, and keys held as a player holds them. The sourcing script sets `out` (its
# output folder, the game runs in $out/run) and `game`; `pid` is the running game.

# The game window's title.
game_title="Quillorn version 1.0.0"

step() { echo "[$(date +%T)] $*"; }
fail() {
  echo "FAIL: $*" >&2
  [ -f "$out/run/Log.txt" ] && iconv -f CP932 -t UTF-8 "$out/run/Log.txt" | tail -40 >&2
  exit 1
}

# The data folder linked into $out/run/data, without progress files or a running copy's lock.
link_data() { # data folder
  mkdir -p "$out/run/data"
  for f in "$1"/*; do
    case "$(basename "$f")" in state* | quillorn.lock) ;; *) ln -s "$f" "$out/run/data/" ;; esac
  done
}

# Frames the game test program makes in process, into a folder: FRAMES (GameRun.SceneFrames) or
# QUESTIONS (GameRun.QuestionFrames, each place's question box and its keys).
inprocess_frames() { # test program, FRAMES or QUESTIONS, folder
  local test=GameRun.SceneFrames
  [ "$2" = QUESTIONS ] && test=GameRun.QuestionFrames
  env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "QUILLORN_GAME_$2=$3" timeout 120 "$1" \
    --gtest_filter="$test" >/dev/null
}

# Prints the first window with this title once one shows (20 s at most); fails without one.
wait_for_window() { # title
  local found
  for _ in $(seq 1 200); do
    found=$(timeout 5 xdotool search --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}

# Starts the game in the background in the current folder, with these environment assignments, and
# sets `win` to its window.
start_game() { # NAME=value...
  env "$@" "$game" &
  pid=$!
  win=$(wait_for_window "$game_title") || fail "no game window"
}

# Start-up is over once the log stops growing (pictures and sounds are loaded after the screen mode).
wait_for_startup() {
  local last=-1 size
  for _ in $(seq 1 120); do
    size=$(stat -c %s Log.txt 2>/dev/null || echo 0)
    [ "$size" -gt 0 ] && [ "$size" = "$last" ] && break
    last=$size
    sleep 1
  done
}

alive() { kill -0 "$pid" 2>/dev/null || fail "the game ended by itself"; }
# Holds a key long enough for a frame to see it down, even on a loaded machine.
press() { for k in "$@"; do alive; timeout 10 xdotool keydown "$k"; sleep 0.4; timeout 10 xdotool keyup "$k"; sleep 0.4; done; }
# Holds a key for some seconds: a held cursor key repeats every frame.
hold() { # key, seconds
  timeout 10 xdotool keydown "$1"; sleep "$2"; timeout 10 xdotool keyup "$1"; sleep 0.4
}
