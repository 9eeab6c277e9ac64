# The start-up benchmark starts the real game with a small probe preloaded that reports the
# game's first present (bench/present_probe/).
if(QUILLORN_BUILD_TESTS AND TARGET bench_startup)
  add_library(present_probe MODULE ${CMAKE_SOURCE_DIR}/bench/present_probe/present_probe.cpp)
  target_link_libraries(present_probe PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(bench_startup present_probe quillorn)
  target_compile_definitions(bench_startup PRIVATE QUILLORN_PRESENT_PROBE="$<TARGET_FILE:present_probe>"
                                                   QUILLORN_GAME_BINARY="$<TARGET_FILE:quillorn>")
endif()
