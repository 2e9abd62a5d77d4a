talverin_add_fuzzer(vorbis_read SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vorbis_read.cpp LIBS audio)
