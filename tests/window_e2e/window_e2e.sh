#!/usr/bin/env bash
# Runs inside xvfb-run (800x600, no window manager). $1: the probe program.
set -u
probe=$1
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; echo "--- probe output"; cat out.txt; echo "--- second"; cat second.txt 2>/dev/null; exit 1; }
wait_for() { # pattern, seconds
    for _ in $(seq 1 $(( $2 * 20 ))); do grep -q "$1" out.txt && return 0; sleep 0.05; done
    fail "no '$1' in the probe output"
}

"$probe" > out.txt 2>&1 &
pid=$!
wid=$(timeout 20 xdotool search --sync --name '^Quillorn ' | head -1)
[ -n "$wid" ] || fail "no window titled 'Quillorn ...'"
xprop -id "$wid" _NET_WM_NAME | grep -q '"Quillorn 窓"' || fail "title: $(xprop -id "$wid" _NET_WM_NAME)"
wait_for '^window ' 10
grep -q '^window 80 60 client 640 480$' out.txt || fail "the window is not a centred 640x480 client area"
geometry=$(xwininfo -id "$wid")
echo "$geometry" | grep -q 'Width: 640' || fail "X window width: $geometry"
echo "$geometry" | grep -q 'Height: 480' || fail "X window height: $geometry"
echo "$geometry" | grep -q 'Absolute upper-left X:  80' || fail "X window position: $geometry"

# Keys and typed characters.
xdotool windowfocus --sync "$wid"
sleep 0.6 # the window system reports a gained focus a little later
# Keys are held until the frame loop has seen them: a press and release within one frame is not a state.
xdotool keydown a
wait_for '^key 1E$' 15
xdotool keyup a keydown Down
wait_for '^key D0$' 15
xdotool keyup Down
xdotool type --delay 60 'hi'
wait_for '^char 68$' 15
wait_for '^char 69$' 15
grep -q '^char 61$' out.txt || fail "typed 'a' did not reach the typed-character queue"

# A second instance refuses to start.
"$probe" > second.txt 2>&1
status=$?
[ $status -ne 0 ] && grep -q '^refused$' second.txt || fail "a second instance started (status $status)"

# While the window is inactive the frame loop stands still in ServiceMessages.
root=$(xwininfo -root | awk '/Window id:/ {print $4}')
xdotool windowfocus "$root"
sleep 1.2
xdotool windowfocus --sync "$wid"
wait_for '^waited ' 15

# Closing the window (Alt+F4) ends the program cleanly.
xdotool key --window "$wid" alt+F4 || xdotool key alt+F4
for _ in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
kill -0 $pid 2>/dev/null && fail "the program did not end after the close"
wait $pid
status=$?
[ $status -eq 0 ] || fail "exit status $status"
grep -q '^end$' out.txt && grep -q '^ended 0$' out.txt || fail "ServiceMessages/EndEngine did not end cleanly"
iconv -f CP932 -t UTF-8 Log.txt | grep -q 'ウインドウが破棄されようとしています' || fail "no destruction in the log"
cat out.txt
echo "window end-to-end: ok"
