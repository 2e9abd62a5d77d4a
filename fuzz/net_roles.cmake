# The network roles' worker steps (host with its spectator relay, guest, spectator) fed with a
# peer's datagrams from untrusted bytes, over an in-process network on the virtual clock.
talverin_add_fuzzer(net_roles SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/net_roles.cpp LIBS net)
