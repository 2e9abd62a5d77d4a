talverin_add_fuzzer(model_instance SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/model_instance.cpp LIBS model3d)
