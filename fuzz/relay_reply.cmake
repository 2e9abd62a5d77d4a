# The relay server's replies (login reply, client list, group data and objects, text fragments) and
# the version check's reply lines. The two decoders are compiled in directly, so the target needs
# nothing above the framework.
talverin_add_fuzzer(relay_reply
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/relay_reply.cpp
            ${CMAKE_SOURCE_DIR}/net/relay/RelayWire.cpp
            ${CMAKE_SOURCE_DIR}/net/updater/UpdaterReply.cpp
    LIBS framework platform base)
