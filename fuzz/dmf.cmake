talverin_add_fuzzer(dmf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dmf.cpp LIBS base platform)
