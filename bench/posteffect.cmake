talverin_add_bench(posteffect SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/posteffect.cpp LIBS render3d)
