#!/usr/bin/env bash
# Runs the real game binary on an X server: start, warning, title, menu keys, a ride typed at
# 5 ms a key, window close. The screenshots are compared with the software path's frames made in
# process.
# Usage: run_game_e2e.sh <quillorn> <data folder> <close_window helper> <test_game> [output folder]
# Without an output folder, the run works in a scratch folder that it removes at the end.
# QUILLORN_E2E_PATH=device runs the game on the device path and checks that Log.txt shows it;
# otherwise (software) the game is asked for the software path.
set -euo pipefail
# shellcheck source=game_run.sh
source "$(dirname "${BASH_SOURCE[0]}")/game_run.sh"
game=$1 data=$2 closer=$3 testgame=$4 out=${5:-}
path=${QUILLORN_E2E_PATH:-software}
case "$path" in
  software) software=1 ;;
  device) software=0 ;;
  *) echo "QUILLORN_E2E_PATH must be software or device, not '$path'" >&2; exit 2 ;;
esac
scratch= pid=
if [ -z "$out" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillorn_game_e2e_XXXXXX")
  out=$scratch
fi
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  [ -z "$scratch" ] || rm -rf "$scratch"
}
trap cleanup EXIT
rm -rf "$out"
link_data "$data"

step "in-process frames"
# The in-process frames of the same scenes, to recognise and compare the real ones.
inprocess_frames "$testgame" FRAMES "$out/inprocess" || fail "in-process frames"
for f in "$out"/inprocess/*.ppm; do /usr/bin/convert "$f" "${f%.ppm}.png"; done
# The question box of every place of the first area, to recognise what the ride asks.
inprocess_frames "$testgame" QUESTIONS "$out/questions" || fail "in-process question frames"
# The reading and the place name, as black text on white.
question_text() { /usr/bin/convert "$1" -crop 480x51+80+108 +repage -colorspace gray -threshold 25% -depth 8 "$2"; }
for f in "$out"/questions/*.ppm; do question_text "$f" "${f%.ppm}.pgm"; done

cd "$out/run"
step "start on the $path path"
# The device path over Xvfb's software GL has to be asked for.
start_game SDL_AUDIODRIVER=dummy QUILLORN_SOFTWARE_RENDERING=$software \
  QUILLORN_DEVICE_ON_SOFTWARE_GL=$((1 - software))
xdotool windowfocus "$win" || true
step "window $win"
wait_for_startup

shot() {
  alive
  # The start-up's screen-mode change can replace the window: look it up again when it is gone.
  local try
  for try in 1 2 3 4 5; do
    timeout 20 import -window "$win" "$out/$1.png" 2>/dev/null && break
    [ "$try" = 5 ] && fail "no screenshot of the window"
    sleep 0.5
    win=$(timeout 5 xdotool search --name "$game_title" 2>/dev/null | tail -1 || true)
  done
  timeout 10 xdotool windowfocus "$win" || true
}
# Pixels of a screenshot that differ from an in-process frame.
differs() { timeout 20 /usr/bin/compare -metric AE -fuzz 3% "$out/$1.png" "$out/inprocess/$2.png" null: 2>&1 || true; }
looks_like() { shot "$1"; local d; d=$(differs "$1" "$2"); [ "${d%%.*}" -lt 20000 ]; }
wait_for() {
  for _ in $(seq 1 20); do looks_like "$1" "$2" && return 0; sleep 0.5; done
  return 1
}

step "started"
press Return                      # warning -> title (unless the warning has faded out already)
if ! wait_for title title; then
  press Escape                    # it went on to the area selection: back to the title
  wait_for title title || fail "no title (differs from the in-process frame in $(differs title title) pixels)"
fi
echo "title: $(differs title title) of 307200 pixels differ from the in-process frame"

step "title"
press Return                      # title -> area selection
press Down Down
shot select
press Escape                      # back to the title: saves the selection
for _ in $(seq 1 20); do [ -f data/state0.dat ] && break; sleep 0.5; done
# A held cursor key repeats every frame, so only the direction is certain.
state=$(cat data/state0.dat 2>/dev/null || true)
[[ "$state" =~ ^[0-4][0-9]\ [0-3][0-9]\ 00\ 00\ $ ]] && [ "${state:0:2}" != "00" ] ||
  fail "menu keys: state0.dat holds '$state'"
wait_for title_again title || fail "Esc did not return to the title"
press Down Return                 # rules
wait_for rules rules || fail "no rules page (differs in $(differs rules rules) pixels)"
press Escape

step "typing ride"
# Area 0 from the title: Up reaches the first item, a long Up the first area.
press Up Return
hold Up 4
press Return                      # area selection -> ride intro
sleep 1
press Return                      # skip the intro
# Pixels of the screen's question text that differ from a place's.
text_differs() {
  python3 - "$out/questions/$1.pgm" "$out/ride_text.pgm" <<'PY'
import sys
a, b = (open(p, 'rb').read().split(b'\n', 3)[3] for p in sys.argv[1:3])
print(sum(x != y for x, y in zip(a, b)) + abs(len(a) - len(b)))
PY
}
# Sets `place` to the place whose question box is on screen, or to "" when none is: one look at
# every place's text, in one process.
asked() {
  shot ride
  question_text "$out/ride.png" "$out/ride_text.pgm"
  place=$(python3 - "$out/ride_text.pgm" "$out"/questions/*.pgm <<'PY'
import os, sys
def pixels(p):
    return open(p, 'rb').read().split(b'\n', 3)[3]
screen = pixels(sys.argv[1])
dark = sum(1 for v in screen if v < 128)
best, place = None, ''
if dark > 300:
    for p in sys.argv[2:]:
        d = sum(x != y for x, y in zip(screen, pixels(p)))
        if best is None or d < best:
            best, place = d, os.path.basename(p)[:-4]
    # A close match only: anything else is a frame without the box (or a roadside object).
    if best * 10 >= dark:
        place = ''
print(place)
PY
)
}
# The box stays up until the reading is complete or its time (about 15 s) has run out: when it goes
# within a few seconds of the last key, the answer was taken.
for q in 1 2 3 4; do
  place=""
  for _ in $(seq 1 40); do asked; [ -n "$place" ] && break; sleep 0.3; done
  [ -n "$place" ] || fail "question $q: no question box recognised"
  keys=$(cat "$out/questions/$place.keys")
  # Every key 5 ms after the last, faster than the 16 ms frames: each one must count.
  timeout 20 xdotool type --delay 5 "$keys"
  answered=0
  for _ in $(seq 1 20); do
    shot ride
    question_text "$out/ride.png" "$out/ride_text.pgm"
    [ "$(text_differs "$place")" -gt 300 ] && { answered=1; break; }
    sleep 0.3
  done
  [ $answered = 1 ] || fail "question $q: '$keys' typed 5 ms apart did not answer place $place (see ride.png)"
  echo "question $q: place $place answered with '$keys'"
done
press Escape                      # leave the ride

step "close"
"$closer" "$win"
for _ in $(seq 1 200); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
kill -0 $pid 2>/dev/null && fail "game still running after the window was closed"
status=0
wait $pid || status=$?
pid=
[ $status -eq 0 ] || fail "game exited with $status"

[ -f Log.txt ] || fail "no Log.txt"
log=$(iconv -f CP932 -t UTF-8 Log.txt | tr -d '\r')
grep -q 'ウインドウの作成に成功しました' <<<"$log" || fail "Log.txt: no window start"
grep -q 'ソフトを終了する準備が整いました' <<<"$log" || fail "Log.txt: no shutdown"
grep -q 'Alloc num:0$' <<<"$log" || fail "Log.txt: tracked blocks still live at the end"
# The device path logs its depth buffer's creation; the software path never makes one.
if [ "$path" = device ]; then
  grep -q 'Ｚバッファを作成します.... 成功' <<<"$log" || fail "Log.txt: the device path was not taken"
else
  if grep -q 'Ｚバッファを作成します' <<<"$log"; then fail "Log.txt: the software path was not taken"; fi
fi
if [ -z "$scratch" ]; then echo "ok: screenshots in $out"; else echo "ok"; fi
