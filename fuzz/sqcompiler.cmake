talverin_add_fuzzer(sqcompiler SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sqcompiler.cpp LIBS squirrel)
