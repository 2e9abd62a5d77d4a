talverin_add_bench(render3ddevice SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/render3ddevice.cpp LIBS render3ddevice)
