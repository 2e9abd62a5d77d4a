# Input-history recording: a frame like the last one, and a frame that changes state (block growth).
talverin_add_bench(inputhistory
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/inputhistory.cpp
            ${CMAKE_SOURCE_DIR}/app/InputHistory.cpp
            ${CMAKE_SOURCE_DIR}/app/Controller.cpp
            ${CMAKE_SOURCE_DIR}/app/Replay.cpp
    LIBS framework platform base)
