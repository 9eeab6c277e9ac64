#!/usr/bin/env bash
# The real game started on a display that no X server answers (a typo, a server that has ended), as a
# player starts it: no SDL_VIDEODRIVER, no Wayland display named. It ends at once with a non-zero
# status and one line on standard error naming the display, Log.txt says why the window could not be
# made, the progress files stay as they were, and nothing it started (the GL check's child) is left
# running. The same holds when SDL_VIDEODRIVER asks for X11 by name.
# Usage: no_display_e2e.sh <quillorn>
set -euo pipefail
game=$(realpath "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillorn_no_display_XXXXXX")
sid=
cleanup() {
  if [ -n "$sid" ]; then pkill -KILL -s "$sid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- standard error" >&2
  cat "$scratch/err" >&2 || true
  echo "--- Log.txt" >&2
  iconv -f CP932 -t UTF-8 "$scratch/run/Log.txt" 2>/dev/null | tail -8 >&2 || true
  exit 1
}

# A display number that nothing listens on: no socket (named or abstract) and no server's lock file.
display=
for n in $(seq 97 300); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  grep -q "/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null && continue
  display=":$n"
  break
done
[ -n "$display" ] || fail "no free display number"
echo "display $display has no server"

mkdir -p "$scratch/run/data"
printf '05 00 00 00 ' >"$scratch/run/data/state0.dat"
printf '1%04799d' 0 >"$scratch/run/data/state1.dat"
progress() { (cd "$scratch/run/data" && ls -l --time-style=+%s.%N state* && sha1sum state*); }
before=$(progress)

# Each case: the environment the game gets, beside DISPLAY (a sanitizer build keeps its list of
# suppressed leaks off standard error).
for extra in "" "SDL_VIDEODRIVER=x11"; do
  rm -f "$scratch/run/Log.txt"
  status=0
  # In a session of its own, so that whatever the game starts can be found afterwards.
  (cd "$scratch/run" && exec setsid -w bash -c 'echo $$ >"$0"; exec "$@"' "$scratch/sid" \
    env -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QUILLORN_SOFTWARE_RENDERING \
    -u QUILLORN_DEVICE_ON_SOFTWARE_GL SDL_AUDIODRIVER=dummy DISPLAY="$display" $extra \
    LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0" \
    timeout 20 "$game") >"$scratch/out" 2>"$scratch/err" || status=$?
  sid=$(cat "$scratch/sid")
  case="DISPLAY=$display${extra:+ $extra}"
  [ "$status" != 124 ] || fail "with $case the game did not end within 20 s"
  [ "$status" != 0 ] || fail "with $case the game ended with status 0"
  [ ! -s "$scratch/out" ] || fail "with $case the game wrote to standard output: $(head -3 "$scratch/out")"
  [ "$(wc -l <"$scratch/err")" = 1 ] || fail "with $case standard error holds other than one line"
  line=$(cat "$scratch/err")
  case "$line" in
  "quillorn: the display could not be opened (DISPLAY=$display"*"); the game ends") ;;
  *) fail "with $case the line on standard error does not name the display: $line" ;;
  esac
  [ -f "$scratch/run/Log.txt" ] || fail "with $case no Log.txt was written"
  log=$(iconv -f CP932 -t UTF-8 "$scratch/run/Log.txt")
  grep -q "ウインドウの作成に失敗しました" <<<"$log" || fail "with $case Log.txt does not say the window failed"
  grep -q "ディスプレイを開けませんでした：DISPLAY=$display" <<<"$log" ||
    fail "with $case Log.txt does not name the display"
  [ "$(progress)" = "$before" ] || fail "with $case the progress files changed"
  left=$(ps -o pid=,args= -s "$sid" || true)
  [ -z "$left" ] || fail "with $case processes of the game are left running: $left"
  echo "$case: status $status, $line"
done
echo "PASS"
