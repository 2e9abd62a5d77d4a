talverin_add_bench(bullets SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bullets.cpp LIBS battle model3d_writer)
