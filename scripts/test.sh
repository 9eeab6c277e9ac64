#!/usr/bin/env bash
# Installs what is missing, builds everything twice (plain and with address and
# undefined-behaviour sanitizers) and runs every test, then a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
./scripts/check-layers.sh
jobs=$(nproc)
# Compiler cache: a run after an earlier one (another clone included) rebuilds only what changed.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

run_suite build/test -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
# Leaks fail the run too, except the system libraries' own allocations listed in tests/lsan.supp
# (export the same LSAN_OPTIONS to run ctest by hand in build/asan).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  run_suite build/asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DQUILLORN_SANITIZE=ON

if [ -x scripts/fuzz.sh ]; then
  FUZZ_CMAKE_ARGS="${launcher[*]}" ./scripts/fuzz.sh --short
fi
echo "All tests passed."
