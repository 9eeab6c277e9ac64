#!/usr/bin/env bash
# The game's peak memory on its default start beside the forced software path's
# (QUILLORN_SOFTWARE_RENDERING=1), for one build or two side by side, on an X server of its own.
#
#   bench/startup_memory.sh GAME [BASELINE_GAME] [rounds] [seconds]
#
# Each round starts every game in every mode in turn, lets it draw its title for `seconds`, reads
# the game process's own peak resident set (VmHWM) and ends it as a window manager would
# (SIGTERM). Beside that: the peak that wait4 reports (the game's and its reaped children's, so
# the short-lived child that learns the GL's renderer counts there) and the run's CPU, every thread
# and child. Medians over the rounds, with the machine's load at the start and end. Without a GPU
# (Mesa's llvmpipe) the default start takes the software path, as the forced one does.
set -euo pipefail
cd "$(dirname "$0")/.."
game=$(realpath "$1")
baseline=${2:+$(realpath "$2")}
rounds=${3:-5}
seconds=${4:-3}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillorn_startup_memory.XXXXXX")
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do grep -q '^[0-9]' "$scratch/display" 2>/dev/null && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$scratch/display")" SDL_AUDIODRIVER=dummy
unset QUILLORN_SOFTWARE_RENDERING QUILLORN_DEVICE_ON_SOFTWARE_GL

# A game folder per binary: its own data linked in, no progress files.
folder_for() {
  local dir
  dir="$scratch/$(echo "$1" | md5sum | cut -c1-8)"
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir/data"
    for f in "$(dirname "$1")"/data/*; do
      case "$(basename "$f")" in state*|quillorn.lock) ;; *) ln -s "$f" "$dir/data/" ;; esac
    done
  fi
  echo "$dir"
}

# One start: prints "own_peak_kb wait4_peak_kb cpu_ms path" (path from the log: device or software).
start_once() {
  local bin=$1 mode=$2 dir pid game hwm=0
  dir=$(folder_for "$bin")
  rm -f "$dir/Log.txt"
  (
    cd "$dir"
    if [ "$mode" = software ]; then export QUILLORN_SOFTWARE_RENDERING=1; fi
    exec /usr/bin/time -f '%M %e %U %S' -o "$scratch/time.txt" "$bin" >/dev/null 2>&1
  ) &
  pid=$!
  game=
  for _ in $(seq 100); do
    game=$(pgrep -P "$pid" || true)
    [ -n "$game" ] && break
    sleep 0.02
  done
  sleep "$seconds"
  if [ -n "$game" ]; then
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$game/status" 2>/dev/null || echo 0)
    kill -TERM "$game" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  local path=software
  if iconv -f CP932 -t UTF-8 "$dir/Log.txt" 2>/dev/null | grep -q '頂点演算を使用します'; then path=device; fi
  read -r peak _ user sys < <(tail -1 "$scratch/time.txt")
  echo "$hwm $peak $(echo "$user $sys" | awk '{printf "%d", ($1 + $2) * 1000}') $path"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "load at start: $(uptime | sed 's/.*load average: //')"
declare -A own peak cpu path
binaries=("$game")
[ -n "$baseline" ] && binaries+=("$baseline")
for _ in $(seq "$rounds"); do
  for bin in "${binaries[@]}"; do
    for mode in default software; do
      read -r h p c t < <(start_once "$bin" "$mode")
      own[$bin,$mode]+=" $h"
      peak[$bin,$mode]+=" $p"
      cpu[$bin,$mode]+=" $c"
      path[$bin,$mode]=$t
    done
  done
done
echo "load at end: $(uptime | sed 's/.*load average: //')"
printf '%-10s %-9s %-9s %14s %16s %12s\n' build mode path own_peak_MB wait4_peak_MB cpu_ms
for bin in "${binaries[@]}"; do
  label=new
  [ "$bin" = "$baseline" ] && label=baseline
  for mode in default software; do
    printf '%-10s %-9s %-9s %14.1f %16.1f %12d\n' "$label" "$mode" "${path[$bin,$mode]}" \
      "$(echo "${own[$bin,$mode]}" | median | awk '{print $1 / 1024}')" \
      "$(echo "${peak[$bin,$mode]}" | median | awk '{print $1 / 1024}')" \
      "$(echo "${cpu[$bin,$mode]}" | median)"
  done
  d=$(echo "${own[$bin,default]}" | median)
  s=$(echo "${own[$bin,software]}" | median)
  echo "  $label: default's own peak over the forced software path's: $(echo "$d $s" | awk '{printf "%.2f", $1 / $2}')"
done
