talverin_add_fuzzer(spriteanim SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/spriteanim.cpp LIBS sprite_testdevice velsprite)
