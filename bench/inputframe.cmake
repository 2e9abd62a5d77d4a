talverin_add_bench(inputframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/inputframe.cpp LIBS framework platform)
