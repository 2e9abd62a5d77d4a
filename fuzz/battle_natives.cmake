talverin_add_fuzzer(battle_natives SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/battle_natives.cpp LIBS battle script model3d_writer)
