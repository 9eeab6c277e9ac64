# End-to-end graphics run under a virtual X server: the demo draws and photographs its own window.
if(TARGET test_graphics_e2e)
  add_test(NAME graphics_e2e.x11_demo
    COMMAND xvfb-run -a -s "-screen 0 800x600x24"
      env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUILLORN_E2E_X11=1
      LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp
      $<TARGET_FILE:test_graphics_e2e> --gtest_filter=GraphicsDemo.*
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(graphics_e2e.x11_demo PROPERTIES TIMEOUT 120)
endif()
# Full screen on both paths: an X server whose one mode is 640 x 480, SDL's X11 driver, the device
# asked for over the server's software GL.
if(TARGET test_graphics_e2e)
  add_test(NAME graphics_e2e.x11_full_screen
    COMMAND xvfb-run -a -s "-screen 0 640x480x24"
      env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUILLORN_E2E_X11=1 QUILLORN_DEVICE_ON_SOFTWARE_GL=1
      LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp
      $<TARGET_FILE:test_graphics_e2e> --gtest_filter=FullScreen.*
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(graphics_e2e.x11_full_screen PROPERTIES TIMEOUT 180)
endif()
