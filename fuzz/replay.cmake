# Replay files: the header and the controller records, played back. The replay code is compiled in
# directly so that the target needs nothing else of the application library.
talverin_add_fuzzer(replay
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/replay.cpp
            ${CMAKE_SOURCE_DIR}/app/Replay.cpp
            ${CMAKE_SOURCE_DIR}/app/InputHistory.cpp
            ${CMAKE_SOURCE_DIR}/app/Controller.cpp
    LIBS framework platform base)
