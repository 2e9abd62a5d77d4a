talverin_add_fuzzer(d3d9shader SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/d3d9shader.cpp LIBS platform)
