talverin_add_fuzzer(texturepack SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/texturepack.cpp LIBS render3ddevice)
