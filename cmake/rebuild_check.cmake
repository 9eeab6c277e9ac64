# Starting the game again with nothing changed must not rebuild anything: configure and build the
# play command's configuration twice in a scratch folder (with stand-in tools) and check the second
# build has nothing to do.
if(QUILLORN_BUILD_TESTS)
  add_test(NAME build.second_play_build_does_nothing
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/rebuild/second_build_does_nothing.sh ${CMAKE_SOURCE_DIR}
      -DCMAKE_BUILD_TYPE=Release -DQUILLORN_BUILD_TESTS=OFF)
  set_tests_properties(build.second_play_build_does_nothing PROPERTIES TIMEOUT 300 COST 500)
endif()
