#!/usr/bin/env bash
# Runs the real game binary on an X server: start, warning, title, menu keys, window close.
# Usage: run_game_e2e.sh <quillorn> <data folder> <close_window helper> <test_game> <output folder>
set -euo pipefail
game=$1 data=$2 closer=$3 testgame=$4 out=$5
rm -rf "$out"
mkdir -p "$out/run/data"
for f in "$data"/*; do
  case "$(basename "$f")" in state*) ;; *) ln -s "$f" "$out/run/data/" ;; esac
done
cd "$out/run"

fail() {
  echo "FAIL: $*" >&2
  [ -f Log.txt ] && iconv -f CP932 -t UTF-8 Log.txt | tail -40 >&2
  exit 1
}
press() { for k in "$@"; do xdotool keydown "$k"; sleep 0.3; xdotool keyup "$k"; sleep 0.5; done; }

SDL_AUDIODRIVER=dummy "$game" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

win=""
for _ in $(seq 1 100); do
  win=$(xdotool search --name "Quillorn version 1.0.0" 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no game window"
xdotool windowfocus "$win" || true
# Start-up is over once the log stops growing (pictures and sounds are loaded after the screen mode).
last=-1
for _ in $(seq 1 300); do
  size=$(stat -c %s Log.txt 2>/dev/null || echo 0)
  [ "$size" -gt 0 ] && [ "$size" = "$last" ] && break
  last=$size
  sleep 1
done
sleep 1
shot() { import -window "$win" "$out/$1.png"; xdotool windowfocus "$win" || true; sleep 0.2; }

shot warning
press Return                      # warning -> title
sleep 1
shot title
press Return                      # title -> area selection
sleep 0.5
press Down
press Down
shot select
press Escape                      # back to the title: saves the selection
sleep 0.5
# A held cursor key repeats every frame, so only the direction is certain.
state=$(cat data/state0.dat 2>/dev/null || true)
[[ "$state" =~ ^[0-4][0-9]\ [0-3][0-9]\ 00\ 00\ $ ]] && [ "${state:0:2}" != "00" ] ||
  fail "menu keys: state0.dat holds '$state'"
press Down                        # rules
press Return
shot rules
press Escape
sleep 0.5

"$closer" "$win"
for _ in $(seq 1 100); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
kill -0 $pid 2>/dev/null && fail "game still running after the window was closed"
status=0
wait $pid || status=$?
trap - EXIT
[ $status -eq 0 ] || fail "game exited with $status"

[ -f Log.txt ] || fail "no Log.txt"
log=$(iconv -f CP932 -t UTF-8 Log.txt)
grep -q 'ウインドウの作成に成功しました' <<<"$log" || fail "Log.txt: no window start"
grep -q 'ソフトを終了する準備が整いました' <<<"$log" || fail "Log.txt: no shutdown"
grep -q 'Alloc num:0$' <<<"$(tr -d '\r' <<<"$log")" || fail "Log.txt: tracked blocks still live at the end"

# The real title against the in-process frame of the same scene (animations may differ a little).
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy QUILLORN_GAME_FRAMES="$out/inprocess" \
  "$testgame" --gtest_filter=GameRun.SceneFrames >/dev/null || fail "in-process frames"
/usr/bin/convert "$out/inprocess/title.ppm" "$out/title_inprocess.png"
size=$(/usr/bin/identify -format %wx%h "$out/title.png")
[ "$size" = "640x480" ] || fail "title screenshot is $size"
differ=$(/usr/bin/compare -metric AE "$out/title.png" "$out/title_inprocess.png" null: 2>&1 || true)
echo "title: $differ of 307200 pixels differ from the in-process frame"
[ "${differ%%.*}" -lt 15000 ] || fail "title differs from the in-process frame in $differ pixels"
echo "ok: screenshots in $out"
