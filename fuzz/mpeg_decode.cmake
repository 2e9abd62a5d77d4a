talverin_add_fuzzer(mpeg_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mpeg_decode.cpp LIBS audio)
