talverin_add_fuzzer(binnatives SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/binnatives.cpp LIBS script)
