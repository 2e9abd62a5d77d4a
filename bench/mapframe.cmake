talverin_add_bench(mapframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mapframe.cpp LIBS map renderer model3d_writer service_doubles)
