talverin_add_fuzzer(lfmmasked SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lfmmasked.cpp LIBS render3dcore base platform)
