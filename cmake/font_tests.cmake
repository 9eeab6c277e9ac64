# The font tests compare drawn glyphs with FreeType's own rendering.
if(TARGET test_font)
  target_link_libraries(test_font PRIVATE Freetype::Freetype)
endif()
