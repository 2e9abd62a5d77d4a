talverin_add_bench(effects SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/effects.cpp LIBS model3d model3d_writer)
