talverin_add_bench(render3dcore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/render3dcore.cpp LIBS render3dcore base platform)
