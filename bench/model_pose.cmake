talverin_add_bench(model_pose SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/model_pose.cpp LIBS model3d model3d_writer)
