talverin_add_fuzzer(sqloader SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sqloader.cpp LIBS squirrel)
