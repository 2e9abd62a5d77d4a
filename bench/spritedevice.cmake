# The sprite device set: drawing 2,000 quads into the recording Direct3D 9 core against a memcpy of
# what it sends, and a line of cached glyphs against FreeType's own rendering of the same characters.
include(TalverinFont)
talverin_add_bench(spritedevice SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/spritedevice.cpp LIBS sprite render3ddevice)
if(TARGET bench_spritedevice)
  target_compile_definitions(bench_spritedevice PRIVATE TALVERIN_FONT="${TALVERIN_FONT_FILE}")
endif()
