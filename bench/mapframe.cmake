talverin_add_bench(mapframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mapframe.cpp LIBS map render3d model3d_writer)
