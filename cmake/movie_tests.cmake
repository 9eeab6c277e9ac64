# The movie tests and the Theora fuzz target make their media at run time through the encoders.
pkg_check_modules(XIPH_ENC IMPORTED_TARGET theoraenc vorbisenc)
if(TARGET test_movie AND XIPH_ENC_FOUND)
  target_link_libraries(test_movie PRIVATE PkgConfig::XIPH_ENC PkgConfig::XIPH)
endif()
if(TARGET fuzz_theora_reader AND XIPH_ENC_FOUND)
  target_link_libraries(fuzz_theora_reader PRIVATE PkgConfig::XIPH_ENC PkgConfig::XIPH)
endif()
