# A network match of the demo played by a host, a guest and a late spectator, three processes over
# loopback under 20% datagram loss, host and guest pressing keys from input scripts
# (tests/net_battle_*.input); the test is their lounge. The match is played on a UDP port the
# test finds free (TALVERIN_NET_MATCH_PORT), and the demo's window name is fixed as for the other demo
# runs, so it takes their lock.
if(TARGET talverin AND TALVERIN_TESTS)
  add_executable(data_net_battle "${CMAKE_CURRENT_SOURCE_DIR}/tests/net_battle_test.cpp")
  target_link_libraries(data_net_battle PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_definitions(data_net_battle PRIVATE TALVERIN_BINARY_DIR="${CMAKE_BINARY_DIR}"
      TALVERIN_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
  add_dependencies(data_net_battle talverin demo_data)
  add_test(NAME net_battle COMMAND data_net_battle)
  set_tests_properties(net_battle PROPERTIES LABELS "net;battle;app" TIMEOUT 400 RESOURCE_LOCK demo_window COST 1000)
endif()
