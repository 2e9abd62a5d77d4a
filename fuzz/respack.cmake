talverin_add_fuzzer(respack SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/respack.cpp LIBS framework)
