# The first-generation sprite layer: drawing 2,000 rects through the renderer into the recording
# Direct3D 9 core against a memcpy of what it sends, and a line of text drawn into an image against
# FreeType's own rendering of the same characters.
talverin_add_bench(sprite1 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sprite1.cpp LIBS sprite renderer)
