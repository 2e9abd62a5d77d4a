talverin_add_bench(basecore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/basecore.cpp LIBS base)
