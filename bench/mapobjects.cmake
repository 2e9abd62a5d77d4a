talverin_add_bench(mapobjects SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mapobjects.cpp LIBS map renderer model3d_writer service_doubles)
