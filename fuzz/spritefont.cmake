talverin_add_fuzzer(spritefont SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/spritefont.cpp LIBS sprite)
