# End-to-end run of the real game binary on a virtual X server.
find_program(QUILLORN_XVFB_RUN xvfb-run)
find_program(QUILLORN_XDOTOOL xdotool)
find_package(X11)
if(QUILLORN_BUILD_TESTS AND QUILLORN_XVFB_RUN AND QUILLORN_XDOTOOL AND X11_FOUND AND TARGET quillorn_data)
  add_executable(game_e2e_close_window ${CMAKE_SOURCE_DIR}/tests/game_e2e/close_window.c)
  target_link_libraries(game_e2e_close_window PRIVATE ${X11_LIBRARIES})
  target_include_directories(game_e2e_close_window PRIVATE ${X11_INCLUDE_DIR})
  # The software path on a 24-bit screen, the device path on 24-bit and 16-bit screens.
  foreach(run software:24 device:24 device:16)
    string(REPLACE ":" ";" run "${run}")
    list(GET run 0 path)
    list(GET run 1 depth)
    add_test(NAME game_e2e.${path}_${depth}bit
      # Display numbers start at a per-run place, so parallel runs of other builds rarely race for one.
      COMMAND sh -c "exec \"$0\" -a -n $((200 + $$ % 500)) -s '-screen 0 800x600x${depth}' \"$@\""
        ${QUILLORN_XVFB_RUN}
        ${CMAKE_SOURCE_DIR}/tests/game_e2e/run_game_e2e.sh $<TARGET_FILE:quillorn> ${CMAKE_BINARY_DIR}/data
        $<TARGET_FILE:game_e2e_close_window> $<TARGET_FILE:test_game>)
    # The whole-game runs are the longest tests: started first, beside the short ones, each with
    # two processors to itself (the game and the X server).
    set_tests_properties(game_e2e.${path}_${depth}bit PROPERTIES TIMEOUT 600 COST 1000 PROCESSORS 2
      ENVIRONMENT "QUILLORN_E2E_PATH=${path}")
  endforeach()
  # A Japanese input method on the desktop (IBus with Anthy); skipped where it cannot start.
  add_test(NAME game_e2e.input_method
    COMMAND sh -c "exec \"$0\" -a -n $((200 + $$ % 500)) -s '-screen 0 800x600x24' \"$@\""
      ${QUILLORN_XVFB_RUN}
      ${CMAKE_SOURCE_DIR}/tests/game_e2e/run_ime_e2e.sh $<TARGET_FILE:quillorn> ${CMAKE_BINARY_DIR}/data
      $<TARGET_FILE:test_game>)
  set_tests_properties(game_e2e.input_method PROPERTIES TIMEOUT 600 COST 1000 PROCESSORS 2
    SKIP_RETURN_CODE 77)
endif()

# Two real copies of the game on one data folder, on one display spelt two ways and on two X servers.
find_program(QUILLORN_XVFB Xvfb)
if(QUILLORN_BUILD_TESTS AND QUILLORN_XVFB AND QUILLORN_XDOTOOL AND TARGET quillorn_data)
  add_test(NAME game_e2e.second_copy
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/game_e2e/second_copy_e2e.sh $<TARGET_FILE:quillorn>
      ${CMAKE_BINARY_DIR}/data)
  set_tests_properties(game_e2e.second_copy PROPERTIES TIMEOUT 180)
endif()

# The real game on a display that no X server answers: it ends at once and says why.
if(QUILLORN_BUILD_TESTS)
  add_test(NAME game_e2e.no_display
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/game_e2e/no_display_e2e.sh $<TARGET_FILE:quillorn>)
  set_tests_properties(game_e2e.no_display PROPERTIES TIMEOUT 120)
endif()

# The in-process game runs read the data folder too; test programs are defined after this fragment.
function(quillorn_game_test_data)
  if(TARGET test_game AND TARGET quillorn_data)
    add_dependencies(test_game quillorn_data)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quillorn_game_test_data)
