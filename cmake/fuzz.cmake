# Fuzz targets: every fuzz/<name>.cpp defines LLVMFuzzerTestOneInput and becomes fuzz_<name>.
# g++ cannot link libFuzzer, so in a build configured with -DQUILLORN_FUZZ=ON all our code is
# compiled by g++ with the sanitizers and coverage hooks (trace-pc for edges, trace-cmp for
# comparisons), and executables are linked by clang with its libFuzzer driver; the hooks that
# libFuzzer lacks come from fuzz/support/coverage_hooks.cpp. Run the targets with
# -use_value_profile=1 (scripts/fuzz.sh does).
option(QUILLORN_FUZZ "Build the fuzz targets (g++ objects, clang libFuzzer link)" OFF)

if(QUILLORN_FUZZ)
  find_program(QUILLORN_FUZZ_LINKER NAMES clang++ clang++-14 REQUIRED)
  target_compile_options(quillorn_flags INTERFACE
    -fsanitize=address,undefined -fsanitize-coverage=trace-pc,trace-cmp -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  # Every executable of this build is linked by clang (build only the fuzz_ targets here).
  set(CMAKE_CXX_LINK_EXECUTABLE
    "${QUILLORN_FUZZ_LINKER} <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
  # The hooks themselves are compiled without instrumentation.
  add_library(quillorn_fuzz_hooks OBJECT ${CMAKE_SOURCE_DIR}/fuzz/support/coverage_hooks.cpp)
  file(GLOB QUILLORN_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  set(QUILLORN_FUZZ_TARGETS)
  foreach(src ${QUILLORN_FUZZ_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(fuzz_${name} EXCLUDE_FROM_ALL ${src} $<TARGET_OBJECTS:quillorn_fuzz_hooks>)
    target_link_libraries(fuzz_${name} PRIVATE quillorn_game)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined
      -Wl,--wrap=__sanitizer_cov_trace_pc)
    list(APPEND QUILLORN_FUZZ_TARGETS fuzz_${name})
  endforeach()
  add_custom_target(fuzz_all DEPENDS ${QUILLORN_FUZZ_TARGETS})
endif()
