talverin_add_fuzzer(renderercsa SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/renderercsa.cpp LIBS renderer)
