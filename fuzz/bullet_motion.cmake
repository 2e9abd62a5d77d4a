talverin_add_fuzzer(bullet_motion SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bullet_motion.cpp LIBS map battle script model3d_writer)
