# The data maker and the game's data folder (pictures, effects, tunes) in the build tree.
file(GLOB MAKE_DATA_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_data/*.cpp)
add_executable(quillorn_make_data ${MAKE_DATA_SOURCES})
target_link_libraries(quillorn_make_data PRIVATE quillorn_flags Freetype::Freetype Fontconfig::Fontconfig PkgConfig::XIPH)

set(QUILLORN_DATA_STAMP ${CMAKE_BINARY_DIR}/data/.made)
add_custom_command(OUTPUT ${QUILLORN_DATA_STAMP}
  # In a sanitizer build the maker runs with the project's leak suppressions.
  COMMAND ${CMAKE_COMMAND} -E env LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp
    $<TARGET_FILE:quillorn_make_data> ${CMAKE_BINARY_DIR}/data
  COMMAND ${CMAKE_COMMAND} -E touch ${QUILLORN_DATA_STAMP}
  DEPENDS quillorn_make_data
  COMMENT "Making the game's pictures, effects and tunes")
add_custom_target(quillorn_data ALL DEPENDS ${QUILLORN_DATA_STAMP})

if(TARGET test_data)
  target_link_libraries(test_data PRIVATE PkgConfig::XIPH)
  add_dependencies(test_data quillorn_data)
endif()
# The sound tests load the game's effects and tunes too.
if(TARGET test_sound)
  add_dependencies(test_sound quillorn_data)
endif()
