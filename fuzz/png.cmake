talverin_add_fuzzer(png SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/png.cpp LIBS base platform)
