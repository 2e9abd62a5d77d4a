talverin_add_fuzzer(se_group SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/se_group.cpp LIBS audio)
