# Match messages, set-up records and the lounge hand-off from untrusted bytes.
talverin_add_fuzzer(net_packet SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/net_packet.cpp LIBS net)
