#!/usr/bin/env bash
# Builds every fuzz target (g++ code under test with sanitizers and comparison tracing, linked
# into clang's libFuzzer driver) and runs each one.
#   scripts/fuzz.sh [--short] [--time SECONDS] [target...]
# --short (CI): about 40 seconds of fuzzing shared by all targets, at least 2 per target.
# Targets are fuzz/<name>.cpp names; default: all. FUZZ_JOBS sets the build's parallelism.
# Corpora live in build/fuzz/corpus/<name>; seeds from fuzz/seeds/<name>/ when present.
# Dictionaries per format live in fuzz/dicts/; each target gets those of the formats it reads.
# Leak reports inside libvorbisfile itself are suppressed (fuzz/lsan.supp).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
short=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=1 ;;
    --time) seconds=$2; shift ;;
    *) targets+=("$1") ;;
  esac
  shift
done
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do
    [ -e "$f" ] || continue
    targets+=("$(basename "$f" .cpp)")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

if [ $short -eq 1 ]; then
  seconds=$(( 40 / ${#targets[@]} ))
  [ $seconds -ge 2 ] || seconds=2
fi

dir=$PWD/build/fuzz
jobs=${FUZZ_JOBS:-$(nproc)}
# FUZZ_CMAKE_ARGS: extra configure arguments (the test script passes its compiler cache).
# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja ${FUZZ_CMAKE_ARGS:-} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORN_FUZZ=ON \
  -DQUILLORN_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# intercept_tls_get_addr=0: see scripts/test.sh.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
status=0
for t in "${targets[@]}"; do
  corpus="$dir/corpus/$t"
  mkdir -p "$corpus" "$dir/crashes/$t"
  seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds=("$PWD/fuzz/seeds/$t")
  # Longest input per target: room to grow past the seeds (real media files of a few pages or
  # frames), small enough to stay fast. The media targets take inputs of any length up to theirs at
  # once: libFuzzer's length control would hold them near their largest seed for hours, and what
  # goes wrong with long files (sizes, counts and offsets read from headers) would go untried.
  case "$t" in
    lz_unpack) limit=(-max_len=1024) ;;
    archive_reader | archive_files | network_framing) limit=(-max_len=4096) ;;
    window_text | text_codec) limit=(-max_len=8192) ;;
    sound_converter | stream_sound_file | theora_reader | directshow_open | directshow_file | picture_file | \
      png_glue | jpeg_glue) limit=(-max_len=262144 -len_control=0) ;;
    *) limit=(-max_len=65536) ;;
  esac
  case "$t" in
    png_glue) formats=(png) ;;
    jpeg_glue) formats=(jpeg) ;;
    bmp_decoder | tga_decoder | dds_decoder | bgra_decoder) formats=(bitmap) ;;
    picture_file) formats=(png jpeg bitmap ogg riff mpeg) ;;
    wave_parser | adpcm_decode) formats=(riff) ;;
    mpeg_frame_parser) formats=(mpeg) ;;
    sound_converter | stream_sound_file | directshow_open | directshow_file) formats=(riff mpeg ogg) ;;
    theora_reader) formats=(ogg) ;;
    text_codec | window_text) formats=(text) ;;
    archive_reader | archive_files | lz_unpack | shader_pack) formats=(archive) ;;
    *) formats=() ;;
  esac
  dict=()
  if [ ${#formats[@]} -gt 0 ]; then
    mkdir -p "$dir/dicts"
    for f in "${formats[@]}"; do cat "fuzz/dicts/$f.dict"; done >"$dir/dicts/$t.dict"
    dict=(-dict="$dir/dicts/$t.dict")
  fi
  # The targets that read Ogg go through libvorbis, which keeps no frame pointers: a leak's stack as
  # the fast unwinder records it ends there, short of libvorbisfile, and its suppression would not
  # match. Those unwind fully at each allocation.
  unwind=
  case " ${formats[*]} " in *" ogg "*) unwind=:fast_unwind_on_malloc=0 ;; esac
  echo "fuzz: $t for ${seconds}s"
  if ! ASAN_OPTIONS="$ASAN_OPTIONS$unwind" "$dir/fuzz_$t" -use_value_profile=1 -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      "${limit[@]}" "${dict[@]}" -print_final_stats=0 -artifact_prefix="$dir/crashes/$t/" "$corpus" "${seeds[@]}" \
      >"$dir/fuzz_$t.log" 2>&1; then
    echo "fuzz: $t FAILED (log: $dir/fuzz_$t.log, inputs: $dir/crashes/$t/)"
    tail -n 40 "$dir/fuzz_$t.log"
    status=1
  else
    grep -E "^#[0-9]+.*(DONE|pulse)" "$dir/fuzz_$t.log" | tail -n 1 || true
    largest=$(find "$corpus" -type f -printf '%s\n' | sort -n | tail -n 1)
    echo "fuzz: $t corpus $(find "$corpus" -type f | wc -l) inputs, largest ${largest:-0} bytes"
  fi
done
exit $status
