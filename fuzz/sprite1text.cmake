talverin_add_fuzzer(sprite1text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sprite1text.cpp LIBS sprite renderer)
