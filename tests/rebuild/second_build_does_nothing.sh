#!/usr/bin/env bash
# Configures and builds the game twice in a scratch folder, the way scripts/run.sh does, and fails
# when the second build has anything to do: starting the game again must not recompile or relink.
# Compiler, archiver and linker are stand-ins that only write their outputs, so the check costs a
# few seconds; what it watches is the build graph and the files configuring writes.
# Usage: second_build_does_nothing.sh <source folder> [cmake option...]
set -euo pipefail
src=$1
shift
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillorn_rebuild_XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One stand-in for every tool: writes the file after -o (or the archive after "qc") and the
# dependency file after -MF; linked programs are empty scripts, so build steps that run them pass.
tool=$scratch/tool.sh
cat >"$tool" <<'TOOL'
#!/bin/sh
out= dep= prev= first=$1
for a in "$@"; do
  case "$prev" in -o) out=$a ;; -MF) dep=$a ;; esac
  prev=$a
done
case "$first" in qc) out=$2 ;; esac
[ -n "$out" ] || exit 0
mkdir -p "$(dirname "$out")"
: >"$out"
chmod +x "$out"
[ -z "$dep" ] || echo "$out:" >"$dep"
TOOL
chmod +x "$tool"

build=$scratch/build
configure() {
  cmake -S "$src" -B "$build" -G Ninja "$@" \
    -DCMAKE_C_COMPILER_LAUNCHER="$tool" -DCMAKE_CXX_COMPILER_LAUNCHER="$tool" \
    -DCMAKE_C_LINKER_LAUNCHER="$tool" -DCMAKE_CXX_LINKER_LAUNCHER="$tool" \
    -DCMAKE_AR="$tool" -DCMAKE_RANLIB="$tool" >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log"; exit 1; }
}

configure "$@"
cmake --build "$build" >"$scratch/first.log" 2>&1 || { tail -n 30 "$scratch/first.log"; exit 1; }
configure "$@"
cmake --build "$build" -- -d explain >"$scratch/second.log" 2>&1 || { cat "$scratch/second.log"; exit 1; }
if ! grep -q "no work to do" "$scratch/second.log"; then
  echo "FAIL: the second build of an unchanged tree did work:"
  cat "$scratch/second.log"
  exit 1
fi
echo "ok: the second build had nothing to do"
