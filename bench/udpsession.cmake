# The datagram session on its own (updates per message and per round trip) and against ENet
# (Debian's libenet-dev), the anchor of its throughput goal.
if(TALVERIN_BENCH)
  find_library(TALVERIN_ENET_LIBRARY enet REQUIRED)
  find_path(TALVERIN_ENET_INCLUDE enet/enet.h REQUIRED)
endif()
talverin_add_bench(udpsession
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/udpsession.cpp ${CMAKE_CURRENT_SOURCE_DIR}/udpsession_enet.cpp
    LIBS framework platform ${TALVERIN_ENET_LIBRARY})
if(TALVERIN_BENCH)
  target_include_directories(bench_udpsession PRIVATE ${TALVERIN_ENET_INCLUDE})
endif()
