talverin_add_fuzzer(watermesh SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/watermesh.cpp LIBS renderer)
