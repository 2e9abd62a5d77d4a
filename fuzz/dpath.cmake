talverin_add_fuzzer(dpath SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dpath.cpp LIBS base)
