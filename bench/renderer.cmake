talverin_add_bench(renderer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/renderer.cpp LIBS renderer model3d_writer)
