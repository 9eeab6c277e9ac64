#!/usr/bin/env bash
# The real game binary under Xvfb: the CPU per frame on the title and in a ride, whole process
# and main thread, and the peak memory (max RSS) of the whole run.
#
#   xvfb-run -a -s '-screen 0 800x600x24' bench/real_game_xvfb.sh build/dev/quillorn [software|device]
#
# The game is driven by xdotool (warning, title, area selection, intro, ride). Each scene is
# recorded for five seconds with perf: the task clock of every thread, a sample per millisecond of
# a thread's CPU with its call chain, and an uprobe on the game's ShowBackScreen, a sample per frame
# the game presented. Frames are those presents, counted. Per frame the script prints the whole
# process's CPU (every thread, every sample: the frame loop's busy-wait is CPU a player pays too),
# the same outside pacing (every thread, less the main thread's pacing waits and the probe's own
# cost), the main thread's, the main thread's engine work (its samples outside the pacing waits and
# the probe: the frame loop's 16 ms busy-wait, the paced blank wait with its sleep loop, the
# DirectDraw and device vertical-blank waits; samples whose chain could not be followed, such as
# llvmpipe's compiled shaders, count as work, and their number is shown) and the other threads'
# (audio mixer, llvmpipe's rasterisers). The probe's cost is the kernel's handling of the uprobe's
# trap (the breakpoint and the single step after it), a cost of the measurement alone; it is shown
# apart. Needs root for perf's uprobes (tracefs is mounted when it is not).
# "device" runs the device path (over a software GL too: QUILLORN_DEVICE_ON_SOFTWARE_GL=1);
# "software" sets QUILLORN_SOFTWARE_RENDERING=1.
# KEEP=1 keeps the recordings (perf report -i <dir>/ride.data --tid <pid>) and prints where.
set -euo pipefail
BIN=$(realpath "$1")
MODE=${2:-software}
SECONDS_PER_SCENE=5
OUT=$(mktemp -d /tmp/quillorn_real_game.XXXXXX)
# The uprobe counting the game's presents, under a group of this run's own.
PROBE_GROUP=quillornframes$$
PROBE=$PROBE_GROUP:presented
cleanup() {
  perf probe -q -d "$PROBE_GROUP:*" >/dev/null 2>&1 || true
  if [ "${KEEP:-0}" = 1 ]; then echo "recordings kept in $OUT"; else rm -rf "$OUT"; fi
}
trap cleanup EXIT
mountpoint -q /sys/kernel/tracing || mount -t tracefs nodev /sys/kernel/tracing 2>/dev/null || true
perf probe -q -x "$BIN" --add "$PROBE=ShowBackScreen" >/dev/null 2>&1 ||
  { echo "cannot place a uprobe on ShowBackScreen in $BIN (perf probe needs root and tracefs)" >&2; exit 1; }
mkdir -p "$OUT/run/data"
for f in "$(dirname "$BIN")"/data/*; do
  case "$(basename "$f")" in state*|quillorn.lock) ;; *) ln -s "$f" "$OUT/run/data/" ;; esac
done
cd "$OUT/run"
export SDL_AUDIODRIVER=dummy
if [ "$MODE" = software ]; then
  export QUILLORN_SOFTWARE_RENDERING=1
  unset QUILLORN_DEVICE_ON_SOFTWARE_GL
else
  unset QUILLORN_SOFTWARE_RENDERING
  export QUILLORN_DEVICE_ON_SOFTWARE_GL=1 # no GPU here: the software GL stands in
fi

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
  perf record -q -g --call-graph dwarf,16384 -e task-clock/period=1000000/ -e "$PROBE" -p "$PID" \
    -o "$OUT/$1.data" -- sleep "$SECONDS_PER_SCENE" >/dev/null 2>&1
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

# Which path the game ran on, from its log (Shift-JIS): a device made logs its vertex processing.
if iconv -f CP932 -t UTF-8 Log.txt 2>/dev/null | grep -q "頂点演算を使用します"; then PATH_TAKEN=device; else PATH_TAKEN=software; fi
echo "path: $PATH_TAKEN (asked for: $MODE)"

for scene in title ride; do
  perf script -i "$OUT/$scene.data" -F tid,pid,time,event,period,ip,sym 2>/dev/null |
    python3 -c '
import collections, sys
main, scene = int(sys.argv[1]), sys.argv[2]
# The pacing waits: the busy-wait of the frame loop, the paced blank wait of the engine (its sleep loop runs in
# PacedBlankWait itself) and the waits for the blank of the DirectDraw stand-in and of the device.
waits = ("ElapsedSince", "WaitVerticalBlankPaced", "PacedBlankWait", "WaitForVerticalBlank", "WaitForNextBlank")
# The handling by the kernel of the uprobe counting the presents: its breakpoint trap and the single step
# of the probed instruction.
probe_marks = ("uprobe", "asm_exc_int3", "asm_exc_debug")
ns = collections.Counter()  # task-clock nanoseconds: "all", "main", "pacing", "probe", "work", "unfollowed", "others"
frames = 0
threads = set()
first = last = None
scenes = collections.Counter()
chain = None
def done():
    global frames
    if chain is None:
        return
    tid, event, period, frames_of_chain = chain
    if event.startswith("task-clock"):
        threads.add(tid)
        ns["all"] += period
        if tid != main:
            ns["others"] += period
            return
        ns["main"] += period
        if any(w in s for s in frames_of_chain for w in waits):
            ns["pacing"] += period
            return
        if any(m in s for s in frames_of_chain for m in probe_marks):
            ns["probe"] += period
            return
        ns["work"] += period
        if not any(s.endswith(" main") or " main+" in s for s in frames_of_chain):
            ns["unfollowed"] += period
        for s in frames_of_chain:
            if "Scene" in s and "Update" in s:
                scenes[s.split()[-1]] += period
                break
    elif "presented" in event:
        frames += period
for line in sys.stdin:
    if not line.strip():
        done(); chain = None
    elif not line.startswith("\t"):
        head = line.split()
        t = float(head[1].rstrip(":"))
        first = t if first is None else min(first, t)
        last = t if last is None else max(last, t)
        rest = head[2:4]  # the period and the event name, in the order perf prints them
        period = int(next(x for x in rest if x.isdigit()))
        event = next(x for x in rest if not x.isdigit())
        chain = (int(head[0].split("/")[1]), event, period, [])
    elif chain is not None:
        chain[3].append(line.strip())
done()
if frames == 0:
    print("%s: no frame presented while recording" % scene)
    sys.exit(0)
per = lambda key: ns[key] / 1e6 / frames
seconds = (last - first) if first is not None else 0
print("%s: %d frames presented in %.2f s (%.1f a second); per frame: whole process %.3f ms CPU (%d threads seen), outside pacing %.3f ms; main thread %.3f ms, of it engine work %.3f ms outside pacing waits (%.0f ms unfollowed in all; scenes %s), pacing %.3f ms, probe %.3f ms; other threads %.3f ms"
      % (scene, frames, seconds, frames / seconds if seconds else 0, per("all"), len(threads),
         (ns["all"] - ns["pacing"] - ns["probe"]) / 1e6 / frames, per("main"), per("work"), ns["unfollowed"] / 1e6,
         dict((k, v // 1000000) for k, v in scenes.most_common(2)), per("pacing"), per("probe"), per("others")))
' "$PID" "$scene"
done
grep -E "Maximum resident set size" "$OUT/time.txt"
