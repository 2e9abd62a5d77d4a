talverin_add_bench(model_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/model_load.cpp LIBS model3d model3d_writer)
