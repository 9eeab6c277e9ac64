#!/usr/bin/env bash
# The real game binary under Xvfb: the engine's CPU per frame on the title and in a ride, pacing
# waits left out, and the peak memory (max RSS) of the whole run.
#
#   xvfb-run -a -s '-screen 0 800x600x24' bench/real_game_xvfb.sh build/dev/quillorn [software|device]
#
# The game is driven by xdotool (warning, title, area selection, intro, ride). Each scene is
# sampled for five seconds with perf (task clock, 1 kHz: a sample is a millisecond of a thread's
# CPU, call chains); a main-thread sample counts as engine work unless its call chain is in a
# pacing wait (the frame loop's 16 ms busy-wait, the vertical-blank waits). Samples whose chain
# could not be followed (code without unwind tables, such as llvmpipe's compiled shaders) are not
# in a wait and count as work; their number is shown. Frames are 60 a second (the presents are
# paced to the blank) over the time between the first and the last sample. The other threads' CPU
# (audio mixer, llvmpipe's rasterisers) is shown apart: it is not the frame's engine CPU.
# "device" leaves the choice of path to the program; "software" sets QUILLORN_SOFTWARE_RENDERING=1.
# KEEP=1 keeps the recordings (perf report -i <dir>/ride.data --tid <pid>) and prints where.
set -euo pipefail
BIN=$(realpath "$1")
MODE=${2:-software}
SECONDS_PER_SCENE=5
OUT=$(mktemp -d /tmp/quillorn_real_game.XXXXXX)
if [ "${KEEP:-0}" = 1 ]; then trap 'echo "recordings kept in $OUT"' EXIT; else trap 'rm -rf "$OUT"' EXIT; fi
mkdir -p "$OUT/run/data"
for f in "$(dirname "$BIN")"/data/*; do
  case "$(basename "$f")" in state*|quillorn.lock) ;; *) ln -s "$f" "$OUT/run/data/" ;; esac
done
cd "$OUT/run"
export SDL_AUDIODRIVER=dummy
# "device" asks for the device over a software GL too (QUILLORN_DEVICE_ON_SOFTWARE_GL=1).
if [ "$MODE" = software ]; then export QUILLORN_SOFTWARE_RENDERING=1; else unset QUILLORN_SOFTWARE_RENDERING; export QUILLORN_DEVICE_ON_SOFTWARE_GL=1; fi

/usr/bin/time -v -o "$OUT/time.txt" "$BIN" 2>"$OUT/stderr.txt" &
TIMEPID=$!
PID=
for _ in $(seq 100); do
  PID=$(pgrep -P "$TIMEPID" || true)
  [ -n "$PID" ] && break
  sleep 0.05
done
WID=
for _ in $(seq 100); do
  WID=$(xdotool search --pid "$PID" 2>/dev/null | head -1 || true)
  [ -n "$WID" ] && break
  sleep 0.1
done
[ -n "$WID" ] || { echo "no game window" >&2; exit 1; }

# A key held for a few frames: the scenes read key states once a frame.
key() {
  xdotool windowfocus --sync "$WID" 2>/dev/null || true
  xdotool keydown --window "$WID" "$1"
  sleep 0.1
  xdotool keyup --window "$WID" "$1"
  sleep 1.5
}
sample() {
  perf record -q -F 1000 -g --call-graph dwarf,16384 -p "$PID" -o "$OUT/$1.data" -- sleep "$SECONDS_PER_SCENE" \
    >/dev/null 2>&1
}

sleep 3.5
key Return # warning -> title
sleep 2
sample title
key Return # title -> area selection
key Return # selection -> intro
key Return # intro -> ride
sleep 1.5
sample ride
kill "$PID"
wait "$TIMEPID" || true

for scene in title ride; do
  perf script -i "$OUT/$scene.data" -F tid,pid,time,ip,sym 2>/dev/null |
    python3 -c '
import collections, sys
main, scene = int(sys.argv[1]), sys.argv[2]
waits = ("ElapsedSince", "WaitVerticalBlankPaced", "WaitForVerticalBlank", "WaitForNextBlank")
total = work = unfollowed = others = 0
first = last = None
scenes = collections.Counter()
chain = None
def done():
    global total, work, unfollowed, others
    if chain is None:
        return
    if chain[0] != main:
        others += 1
        return
    total += 1
    if any(w in s for s in chain[1] for w in waits):
        return
    work += 1
    if not any(s.endswith(" main") or " main+" in s for s in chain[1]):
        unfollowed += 1
    for s in chain[1]:
        if "Scene" in s and "Update" in s:
            scenes[s.split()[-1]] += 1
            break
for line in sys.stdin:
    if not line.strip():
        done(); chain = None
    elif not line.startswith("\t"):
        head = line.split()
        t = float(head[1].rstrip(":"))
        first = t if first is None else min(first, t)
        last = t if last is None else max(last, t)
        chain = (int(head[0].split("/")[1]), [])
    elif chain is not None:
        chain[1].append(line.strip())
done()
frames = max((last - first) * 60, 1) if first is not None else 1
print("%s: %.3f ms engine CPU per frame (%d of %d main-thread samples outside pacing waits, %d of them unfollowed; %.0f frames; scenes %s); other threads %.3f ms per frame"
      % (scene, work / frames, work, total, unfollowed, frames, dict(scenes.most_common(2)), others / frames))
' "$PID" "$scene"
done
grep -E "Maximum resident set size" "$OUT/time.txt"
