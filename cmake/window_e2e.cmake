# End-to-end window test: a small program that starts the engine, driven under Xvfb with xdotool.
add_executable(window_probe EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/window_e2e/window_probe.cpp)
target_link_libraries(window_probe PRIVATE quillorn_engine)

find_program(QUILLORN_XVFB_RUN xvfb-run)
find_program(QUILLORN_XDOTOOL xdotool)
if(QUILLORN_BUILD_TESTS AND QUILLORN_XVFB_RUN AND QUILLORN_XDOTOOL)
  set_target_properties(window_probe PROPERTIES EXCLUDE_FROM_ALL OFF)
  add_test(NAME window.e2e
    COMMAND ${QUILLORN_XVFB_RUN} -a -s "-screen 0 800x600x24"
            bash ${CMAKE_SOURCE_DIR}/tests/window_e2e/window_e2e.sh $<TARGET_FILE:window_probe>)
  set_tests_properties(window.e2e PROPERTIES TIMEOUT 90 RUN_SERIAL TRUE
    ENVIRONMENT "SDL_AUDIODRIVER=dummy;SDL_VIDEODRIVER=x11")
endif()
