talverin_add_bench(squirrel SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/squirrel.cpp LIBS squirrel)
