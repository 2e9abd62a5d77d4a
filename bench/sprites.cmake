# Drawing 2,000 sprites of one image against a memcpy of the vertex bytes they produce.
talverin_add_bench(sprites SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sprites.cpp LIBS velsprite framework)
