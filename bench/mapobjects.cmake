talverin_add_bench(mapobjects SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mapobjects.cpp LIBS map render3d model3d_writer)
