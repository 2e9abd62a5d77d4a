talverin_add_fuzzer(velimage SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/velimage.cpp LIBS framework platform)
