talverin_add_fuzzer(configprofile SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/configprofile.cpp LIBS framework platform)
