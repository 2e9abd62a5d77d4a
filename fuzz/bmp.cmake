talverin_add_fuzzer(bmp SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bmp.cpp LIBS base platform)
