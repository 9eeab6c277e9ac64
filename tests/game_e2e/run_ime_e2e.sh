#!/usr/bin/env bash
# Runs the real game binary with a Japanese input method on the desktop: IBus with Anthy in hiragana
# mode, on a private D-Bus session of an X server. The game switches the input method off for its
# window, so a whole answer typed with romaji keys must reach the matcher and answer the question.
# Exits 77 (skipped) only when the input method cannot be started here.
# Usage: run_ime_e2e.sh <quillorn> <data folder> <test_game>
set -euo pipefail
# shellcheck source=game_run.sh
source "$(dirname "${BASH_SOURCE[0]}")/game_run.sh"
game=$1 data=$2 testgame=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillorn_ime_e2e_XXXXXX")
out=$scratch
pid= entry= bus=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  [ -z "$entry" ] || kill "$entry" 2>/dev/null || true
  if [ -n "$bus" ]; then
    timeout 5 ibus exit >/dev/null 2>&1 || true
    kill "$bus" 2>/dev/null || true
  fi
  [ -n "${QUILLORN_KEEP:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT

skip() { echo "SKIP: the input method cannot start here: $*"; exit 77; }

# The input method runs Debian's own Python (with its gi module): put the system's programs first.
export PATH=/usr/bin:/bin:$PATH
for tool in dbus-launch ibus-daemon ibus gsettings xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -f /usr/share/ibus/component/anthy.xml ] || skip "the Anthy engine (ibus-anthy) is not installed"
python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' 2>/dev/null ||
  skip "Python's GTK bindings (python3-gi, gir1.2-gtk-3.0) are missing"

# The input method's settings and address files stay in the scratch folder.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_CACHE_HOME=$scratch/home/.cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
unset IBUS_ADDRESS XMODIFIERS GTK_IM_MODULE QT_IM_MODULE SDL_IM_MODULE

step "input method"
eval "$(dbus-launch --sh-syntax)" || skip "no D-Bus session"
bus=$DBUS_SESSION_BUS_PID
# Anthy starts in Latin mode: hiragana, as a Japanese player types.
gsettings set org.freedesktop.ibus.engine.anthy.common input-mode 0 || skip "the Anthy settings cannot be set"
ibus-daemon -drx --panel=disable || skip "ibus-daemon did not start"
engine=0
for _ in $(seq 1 50); do
  # `ibus engine anthy` can answer 1 although it switched: what counts is the engine then set.
  timeout 5 ibus engine anthy >/dev/null 2>&1 || true
  if [ "$(timeout 5 ibus engine 2>/dev/null)" = anthy ]; then
    engine=1
    break
  fi
  sleep 0.2
done
[ $engine = 1 ] || skip "IBus did not switch to the Anthy engine"

# A GTK entry shows that the method composes: k a gives か.
cat >"$scratch/entry.py" <<'EOF'
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
window = Gtk.Window(title="quillorn ime probe")
entry = Gtk.Entry()
window.add(entry)
def done(*_):
    print(entry.get_text(), flush=True)
    Gtk.main_quit()
entry.connect("activate", done)
window.show_all()
GLib.timeout_add(15000, Gtk.main_quit)
Gtk.main()
EOF
NO_AT_BRIDGE=1 GTK_IM_MODULE=ibus python3 "$scratch/entry.py" >"$scratch/entry.txt" 2>/dev/null &
entry=$!
probe=$(wait_for_window "quillorn ime probe") || skip "no GTK window to try the method in"
sleep 0.5
timeout 10 xdotool windowfocus "$probe" || true
sleep 0.3
timeout 10 xdotool type --delay 100 ka
sleep 0.3
timeout 10 xdotool key Return # commits the composition
sleep 0.3
timeout 10 xdotool key Return # the entry's text
wait "$entry" || true
entry=
composed=$(cat "$scratch/entry.txt")
[ "$composed" = "か" ] || skip "k a did not compose か in a GTK entry (it gave '$composed')"
echo "a GTK entry composes: k a gave $composed"

step "in-process frames"
link_data "$data"
# The question box of every place of the first area, to recognise what the ride asks, and the
# frame of a correct answer, to recognise its OK sign.
inprocess_frames "$testgame" QUESTIONS "$out/questions" 2>/dev/null || fail "in-process question frames"
inprocess_frames "$testgame" FRAMES "$out/frames" 2>/dev/null || fail "in-process frames"
# Screens are read by a small Python helper: ImageMagick takes seconds per picture on a busy machine.
cat >"$scratch/screen.py" <<'EOF'
import sys

def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit(path + ": not an 8-bit PPM")
    return width, data[pos + 1:pos + 1 + width * height * 3]

def question_bits(path):
    # The reading and the place name as dark pixels, one bit each.
    width, rgb = read_ppm(path)
    bits, n = 0, 0
    for y in range(108, 159):
        row = (y * width + 80) * 3
        for x in range(480):
            i = row + 3 * x
            if rgb[i] * 299 + rgb[i + 1] * 587 + rgb[i + 2] * 114 < 64 * 1000:
                bits |= 1 << n
            n += 1
    return bits

if sys.argv[1] == "question":
    # question <screenshot> <place frames...>: the place whose question box is on screen, or nothing.
    shown = question_bits(sys.argv[2])
    dark = bin(shown).count("1")
    if dark > 300:
        best, place = min((bin(shown ^ question_bits(f)).count("1"), f) for f in sys.argv[3:])
        if best * 10 < dark:
            print(place.rsplit("/", 1)[-1].split(".")[0])
elif sys.argv[1] == "ok":
    # ok <screenshot> <frame of a correct answer>: whether the OK sign is on screen.
    (wa, a), (wb, b) = read_ppm(sys.argv[2]), read_ppm(sys.argv[3])
    differ = 0
    for y in range(165, 245):
        for x in range(205, 425):
            i, j = (y * wa + x) * 3, (y * wb + x) * 3
            if max(abs(a[i + k] - b[j + k]) for k in range(3)) > 26:
                differ += 1
    print("yes" if differ < 1500 else "no")
EOF

cd "$out/run"
step "start"
# The game finds the input method as any program of the desktop does (no IBUS_ADDRESS: with it, SDL
# does not connect to IBus at all).
start_game SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUILLORN_SOFTWARE_RENDERING=1
wait_for_startup
focus() {
  win=$(timeout 5 xdotool search --name "$game_title" 2>/dev/null | tail -1 || true)
  timeout 10 xdotool windowfocus "$win" || true
}
focus
shot() {
  alive
  timeout 20 import -window "$win" -depth 8 "ppm:$out/ride.ppm" 2>/dev/null || { rm -f "$out/ride.ppm"; focus; }
}
# Sets `place` to the place whose question box is on screen, or to "" when none is.
asked() {
  shot
  place=""
  [ -f "$out/ride.ppm" ] || return 0
  place=$(python3 "$scratch/screen.py" question "$out/ride.ppm" "$out"/questions/*.ppm)
}

step "to the ride"
# Warning, title, area selection, the first area, its intro (skipped).
press Return
sleep 1
press Escape Up Return
hold Up 3
press Return
sleep 1
press Return
place=""
for _ in $(seq 1 40); do asked; [ -n "$place" ] && break; sleep 0.3; done
[ -n "$place" ] || fail "no question box recognised (see the last screenshot, ride.ppm)"
keys=$(cat "$out/questions/$place.keys")

step "typing"
# At 100 ms a key, as the input method was measured taking them.
focus
timeout 60 xdotool type --delay 100 "$keys"
# The OK sign shows for 3 s once the reading is complete; a question that runs out of time shows
# another sign.
answered=0
for _ in $(seq 1 20); do
  shot
  [ -f "$out/ride.ppm" ] && [ "$(python3 "$scratch/screen.py" ok "$out/ride.ppm" "$out/frames/ride_correct.ppm")" = yes ] &&
    { answered=1; break; }
  sleep 0.2
done
[ $answered = 1 ] || fail "'$keys' typed with the input method on the desktop did not answer place $place (see ride.ppm)"
echo "place $place answered with '$keys' while IBus/Anthy ran in hiragana mode"
log=$(iconv -f CP932 -t UTF-8 Log.txt | tr -d '\r')
grep -q 'ＩＭＥを無効にしました' <<<"$log" || fail "Log.txt: the input method was not switched off"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
echo "ok"
