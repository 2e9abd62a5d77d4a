talverin_add_bench(udpsession SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/udpsession.cpp LIBS framework platform)
