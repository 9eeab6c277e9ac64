#!/usr/bin/env bash
# Two real copies of the game on one data folder. The second, whatever display it is given (the
# running copy's display spelt ":N" or ":N.0", a second X server, SDL's drivers without a display),
# leaves at once with status 255: the running copy's Log.txt and progress files stay as they were,
# and the engine never starts (its debug output is the refusal alone). On another data folder the
# window check still refuses a second copy on the same display however it is spelt, and lets one
# on another display run. A running copy killed outright leaves its folder free. A refused copy says
# on standard error which process holds the folder. On a data folder that cannot be written (a
# read-only mount of its own for each copy) one copy still runs at a time, and so it does when one
# copy sees the folder read-only and the other writable, in either order, or when another user has
# taken the name of the private folder for locks under the temporary folder, or when the two copies
# find different private folders for locks.
# Usage: second_copy_e2e.sh <quillorn> <data folder>
set -euo pipefail
game=$(realpath "$1") data=$(realpath "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillorn_second_copy_XXXXXX")
pids=() servers=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${servers[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  chmod -R u+w "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$scratch"/*/Log.txt; do
    echo "--- $f" >&2
    iconv -f CP932 -t UTF-8 "$f" | tail -15 >&2 || true
  done
  exit 1
}
step() { echo "[$(date +%T)] $*"; }

# A virtual X server on a free display; sets `display` to its number.
start_x() {
  local numfile="$scratch/display$1"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  servers+=($!)
  for _ in $(seq 1 100); do
    if grep -q '^[0-9][0-9]*$' "$numfile" 2>/dev/null; then
      display=$(head -1 "$numfile")
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# A folder to run the game in: the data linked in, no progress files.
make_folder() {
  mkdir -p "$scratch/$1/data"
  for f in "$data"/*; do
    case "$(basename "$f")" in state* | quillorn.lock) ;; *) ln -s "$f" "$scratch/$1/data/" ;; esac
  done
}

# A command the copies are started through (empty: none).
wrap=()

# Starts a copy in the background: folder, then environment assignments.
launch() {
  local folder=$1
  shift
  (cd "$scratch/$folder" && exec ${wrap[@]+"${wrap[@]}"} env SDL_AUDIODRIVER=dummy QUILLORN_SOFTWARE_RENDERING=1 "$@" "$game") \
    >"$scratch/$folder.out" 2>&1 &
  pids+=($!)
  last=$!
}

wait_for_window() { # display
  for _ in $(seq 1 300); do
    DISPLAY=$1 timeout 5 xdotool search --name "Quillorn version 1.0.0" >/dev/null 2>&1 && return 0
    kill -0 "$last" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Runs a copy in the foreground and gives its exit status (20 s at most).
run_second() {
  local folder=$1
  shift
  local status=0
  (cd "$scratch/$folder" && exec timeout 20 ${wrap[@]+"${wrap[@]}"} env SDL_AUDIODRIVER=dummy \
    QUILLORN_SOFTWARE_RENDERING=1 QUILLORN_DEBUG_OUTPUT=1 "$@" "$game") >"$scratch/second.out" 2>&1 || status=$?
  echo "$status"
}

step "two X servers"
start_x 1 || fail "no X server"
d1=$display
start_x 2 || fail "no second X server"
d2=$display
step "displays :$d1 and :$d2"

make_folder one
printf '05 00 00 00 ' >"$scratch/one/data/state0.dat"
printf '1%04799d' 0 >"$scratch/one/data/state1.dat"
launch one DISPLAY=":$d1"
first=$last
wait_for_window ":$d1" || fail "the first copy shows no window"
sleep 1
step "first copy runs (pid $first)"

progress() { (cd "$scratch/one/data" && ls -l --time-style=+%s.%N state* && sha1sum state*); }
# What a refused copy prints: one line on standard error naming the holder (when a lock file the
# holder writes is in its sight; empty: none), then its debug output.
refusal() {
  if [ -n "$1" ]; then
    printf 'quillorn: another copy is already running on this data folder (./data), process id %s; this one ends\n' "$1"
  else
    printf 'quillorn: another copy is already running on this data folder (./data); this one ends\n'
  fi
  printf 'ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n'
}
refusal=$(refusal "$first")
for env in "DISPLAY=:$d1" "DISPLAY=:$d1.0" "DISPLAY=unix:$d1" "DISPLAY=:$d2" \
  "SDL_VIDEODRIVER=dummy" "SDL_VIDEODRIVER=offscreen"; do
  cp "$scratch/one/Log.txt" "$scratch/log.before"
  before=$(progress)
  status=$(run_second one "$env")
  [ "$status" = 255 ] || fail "a second copy with $env on the same data folder ended with $status"
  kill -0 "$first" 2>/dev/null || fail "the first copy ended"
  size=$(stat -c %s "$scratch/log.before")
  cmp -s -n "$size" "$scratch/log.before" "$scratch/one/Log.txt" ||
    fail "a second copy with $env changed the running copy's Log.txt"
  [ "$(progress)" = "$before" ] || fail "a second copy with $env touched the progress files"
  [ "$(iconv -f CP932 -t UTF-8 "$scratch/second.out")" = "$refusal" ] ||
    fail "a second copy with $env did more than refuse: $(iconv -f CP932 -t UTF-8 "$scratch/second.out" | head -3)"
  step "second copy with $env on the same folder: refused, nothing touched"
done

make_folder two
for env in "DISPLAY=:$d1" "DISPLAY=:$d1.0"; do
  status=$(run_second two "$env")
  [ "$status" = 255 ] || fail "a copy on another folder and $env ended with $status"
  iconv -f CP932 -t UTF-8 "$scratch/two/Log.txt" | grep -q "二重起動されています、ソフトを終了します" ||
    fail "a copy on another folder and $env did not log the refusal"
  step "copy on another folder with $env: refused by the window check"
done
launch two DISPLAY=":$d2"
wait_for_window ":$d2" || fail "a copy on another folder and another display did not start"
end() { { kill -9 "$1" && wait "$1"; } 2>/dev/null || true; }
end "$last"
step "copy on another folder and display :$d2: runs"

end "$first"
launch one DISPLAY=":$d1.0"
wait_for_window ":$d1" || fail "after the first copy was killed, a new one did not start"
iconv -f CP932 -t UTF-8 "$scratch/one/Log.txt" | grep -q "二重起動はされていませんでした" ||
  fail "the new copy's Log.txt does not show its start"
end "$last"
step "after a kill -9 of the first copy the folder is free"

# Read-only views of a data folder, whoever runs the test: a copy sees the folder through a
# read-only mount of its own (a user namespace lets an ordinary user make one), and a copy on a
# writable view runs in a namespace of its own too, so that both see the same user; where no namespace
# can be made, a user other than root takes the write permission away and gives it back instead.
# The private locks go to the scratch folder.
make_folder ro
mkdir -p "$scratch/tmp" "$scratch/home"
places=(env -u XDG_RUNTIME_DIR -u XDG_STATE_HOME TMPDIR="$scratch/tmp" HOME="$scratch/home")
if unshare -rm true 2>/dev/null; then
  seen_uid=0
  readonly_view() { wrap=(unshare -rm sh -c 'mount --bind -o ro data data && exec "$@"' sh "${places[@]}"); }
  writable_view() { wrap=(unshare -rm "${places[@]}"); }
elif [ "$(id -u)" != 0 ]; then
  seen_uid=$(id -u)
  readonly_view() { chmod a-w "$scratch/ro/data"; wrap=("${places[@]}"); }
  writable_view() { chmod u+w "$scratch/ro/data"; wrap=("${places[@]}"); }
else
  echo "SKIP: no read-only data folder can be made here"
  echo "PASS"
  exit 0
fi

# Starts the first copy on the ro folder; sets ro_first.
launch_ro_first() { # what
  launch ro DISPLAY=":$d1"
  ro_first=$last
  wait_for_window ":$d1" || fail "the first copy $1 shows no window"
  sleep 1
}
# A second copy on the ro folder ends at once, naming the first (or the given holder, empty for
# none), and leaves the first's Log.txt as it was.
second_refused() { # what, environment[, holder named]
  local status
  cp "$scratch/ro/Log.txt" "$scratch/log.before"
  status=$(run_second ro "$2")
  [ "$status" = 255 ] || fail "a second copy with $2 $1 ended with $status"
  kill -0 "$ro_first" 2>/dev/null || fail "the first copy $1 ended"
  cmp -s -n "$(stat -c %s "$scratch/log.before")" "$scratch/log.before" "$scratch/ro/Log.txt" ||
    fail "a second copy with $2 $1 changed the running copy's Log.txt"
  [ "$(iconv -f CP932 -t UTF-8 "$scratch/second.out")" = "$(refusal "${3-$ro_first}")" ] ||
    fail "a second copy with $2 $1 said: $(iconv -f CP932 -t UTF-8 "$scratch/second.out" | head -3)"
  step "second copy with $2 $1: refused"
}

readonly_view
launch_ro_first "on a read-only data folder"
for env in "DISPLAY=:$d2" "SDL_VIDEODRIVER=dummy"; do
  second_refused "on a read-only data folder" "$env"
done
iconv -f CP932 -t UTF-8 "$scratch/ro/Log.txt" | grep -q "二重起動は代わりのロックファイルで防ぎます：$scratch/tmp/quillorn-locks-$seen_uid/" ||
  fail "the copy on a read-only data folder does not log where its lock is, as the system names it"
[ ! -e "$scratch/ro/data/quillorn.lock" ] || fail "a lock file was made in the read-only data folder"
end "$ro_first"

# One copy sees the folder read-only and the other writable, in either order: still one at a time.
for order in "readonly_view writable_view" "writable_view readonly_view"; do
  set -- $order
  $1
  launch_ro_first "on a ${1%_view} view"
  $2
  second_refused "on a ${2%_view} view while the first is on a ${1%_view} one" "DISPLAY=:$d2"
  end "$ro_first"
done
writable_view
rm -f "$scratch/ro/data/quillorn.lock"

# Copies that find different private folders for locks (the first a runtime folder, the second none),
# one seeing the folder read-only, in either order: the lock on the folder itself keeps them apart.
# The refused copy names the first where it can read a lock file the first holds: the folder's own,
# which only a first copy on a writable view holds.
mkdir -p -m 0700 "$scratch/runtime"
for order in "readonly_view writable_view" "writable_view readonly_view"; do
  set -- $order
  places=(env -u XDG_STATE_HOME XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp" HOME="$scratch/home")
  $1
  launch_ro_first "on a ${1%_view} view with a runtime folder"
  places=(env -u XDG_RUNTIME_DIR -u XDG_STATE_HOME TMPDIR="$scratch/tmp" HOME="$scratch/home")
  $2
  holder=$ro_first
  [ "$1" = writable_view ] || holder=
  second_refused "on a ${2%_view} view with no runtime folder while the first is on a ${1%_view} one" \
    "DISPLAY=:$d2" "$holder"
  end "$ro_first"
done
writable_view
rm -f "$scratch/ro/data/quillorn.lock"

# Another user's folder (or, where the test cannot give one away, a link) in the place of the
# private folder under the temporary folder: the lock goes to the state folder in the user's home,
# and the log says which folder was passed over and why.
trap_dir="$scratch/trap/quillorn-locks-$seen_uid"
mkdir -p "$scratch/trap" "$scratch/elsewhere"
if [ "$(id -u)" = 0 ]; then
  mkdir -m 0700 "$trap_dir"
  chown 54321:54321 "$trap_dir"
  why="ほかのユーザー（uid [0-9]*）のものです"
else
  ln -s "$scratch/elsewhere" "$trap_dir"
  why="シンボリックリンクです"
fi
places=(env -u XDG_RUNTIME_DIR -u XDG_STATE_HOME TMPDIR="$scratch/trap" HOME="$scratch/home")
readonly_view
launch_ro_first "with the private folder's name taken"
second_refused "with the private folder's name taken" "DISPLAY=:$d2"
log=$(iconv -f CP932 -t UTF-8 "$scratch/ro/Log.txt" | tr -d '\r')
grep -q "右記のフォルダーにはロックファイルを置けません（$why）：$trap_dir\$" <<<"$log" ||
  fail "the copy does not log the private folder it passed over"
grep -q "二重起動は代わりのロックファイルで防ぎます：$scratch/home/.local/state/quillorn/locks/" <<<"$log" ||
  fail "the copy does not log its lock in the home"
end "$ro_first"
writable_view
wrap=()
echo "PASS"
