talverin_add_fuzzer(effect_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/effect_load.cpp LIBS model3d model3d_writer)
