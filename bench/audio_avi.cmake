talverin_add_bench(audio_avi SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_avi.cpp LIBS audio)
