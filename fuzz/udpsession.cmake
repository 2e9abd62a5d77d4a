talverin_add_fuzzer(udpsession SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/udpsession.cpp LIBS framework platform)
