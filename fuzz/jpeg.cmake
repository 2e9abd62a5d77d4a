talverin_add_fuzzer(jpeg SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jpeg.cpp LIBS base platform)
