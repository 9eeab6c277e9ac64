# The sound suite and benchmark make MP3 files with LAME's encoder in-process and decodes them with libmpg123
# directly to compare.
if(QUILLORN_BUILD_TESTS AND TARGET test_sound)
  find_library(QUILLORN_MP3LAME mp3lame REQUIRED)
  target_link_libraries(test_sound PRIVATE ${QUILLORN_MP3LAME} PkgConfig::MPG123)
endif()
if(QUILLORN_BUILD_TESTS AND TARGET bench_sound)
  find_library(QUILLORN_MP3LAME mp3lame REQUIRED)
  target_link_libraries(bench_sound PRIVATE ${QUILLORN_MP3LAME} PkgConfig::MPG123)
endif()
