talverin_add_fuzzer(shadertranslate SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shadertranslate.cpp LIBS platform)
