talverin_add_bench(imageconv SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imageconv.cpp LIBS base)
