talverin_add_bench(mapdemo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mapdemo.cpp LIBS map renderer model3d_writer service_doubles)
