talverin_add_fuzzer(spriteops SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/spriteops.cpp LIBS sprite_testdevice velsprite)
