talverin_add_fuzzer(map_bullets SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/map_bullets.cpp LIBS map script renderer service_doubles model3d_writer)
