# Map files as the map runtime loads them. The reader is compiled in directly so that the target
# needs the script host beneath it and nothing of the map engine.
talverin_add_fuzzer(map_file
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/map_file.cpp
            ${CMAKE_SOURCE_DIR}/map/file/QmMap.cpp
    LIBS script framework platform base)
