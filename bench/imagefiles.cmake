talverin_add_bench(imagefiles SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imagefiles.cpp LIBS base platform)
