talverin_add_bench(mapbullets SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mapbullets.cpp LIBS map script)
