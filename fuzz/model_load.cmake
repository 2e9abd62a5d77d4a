talverin_add_fuzzer(model_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/model_load.cpp LIBS model3d)
