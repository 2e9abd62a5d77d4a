# Map pieces from untrusted files merged by the map runtime: placed twice side by side, joined along
# their open borders, and a decal flooded over the result.
talverin_add_fuzzer(map_merge SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/map_merge.cpp
    LIBS map render3dcore script framework platform base)
