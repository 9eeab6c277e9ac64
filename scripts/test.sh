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

# Each test program of a build run whole, once, side by side, as a developer runs ./test_game, its
# tests in an order shuffled by one fixed seed (the same every run, so a failure comes back when the
# line printed is run again): a test that leans on what an earlier test of its program left behind
# fails here, where ctest's one test per process cannot see it.
run_whole_programs() {
  local dir=$1 seed=$2 logs=$PWD/$1/whole_runs failed=0
  rm -rf "$logs" && mkdir -p "$logs"
  echo "Each test program run whole: ./test_* --gtest_shuffle --gtest_random_seed=$seed"
  local program name
  while read -r program; do
    name=$(basename "$program")
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    (cd "$dir" && timeout 1200 "./$name" --gtest_brief=1 --gtest_shuffle --gtest_random_seed="$seed" \
      >"$logs/$name.log" 2>&1; echo $? >"$logs/$name.rc") &
  done < <(find "$dir" -maxdepth 1 -type f -perm -u+x -name 'test_*' | sort)
  wait
  for rc in "$logs"/*.rc; do
    name=$(basename "$rc" .rc)
    if [ "$(cat "$rc")" != 0 ]; then
      echo "Run whole, $name failed (cd $dir && ./$name --gtest_shuffle --gtest_random_seed=$seed):"
      cat "$logs/$name.log"
      failed=1
    fi
  done
  [ "$failed" = 0 ] && echo "Every test program passed run whole, shuffled with seed $seed."
  return "$failed"
}

run_suite build/test -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
run_whole_programs build/test 1
# Leaks fail the run too, except the system libraries' own allocations listed in tests/lsan.supp
# (export the same ASAN_OPTIONS and LSAN_OPTIONS to run ctest by hand in build/asan).
# intercept_tls_get_addr=0: this compiler's sanitizer runtime takes a thread-local block that
# happens to start 16 bytes into a page (the GL driver's blocks do, now and then) for an old
# glibc's block with a header and reads words before it, so the leak check's thread stopper
# crashed at exit ("Tracer caught signal 11") after a test had passed. The blocks are still
# scanned through glibc's own table of them.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  run_suite build/asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DQUILLORN_SANITIZE=ON

if [ -x scripts/fuzz.sh ]; then
  FUZZ_CMAKE_ARGS="${launcher[*]}" ./scripts/fuzz.sh --short
fi
echo "All tests passed."
