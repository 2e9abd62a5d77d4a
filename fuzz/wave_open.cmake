talverin_add_fuzzer(wave_open SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wave_open.cpp LIBS audio)
