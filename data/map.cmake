# The demo map: the map engine's scripts (demo/map/: "main" and "main2" in sys/, the camera's "main",
# the map's own script in map/demo/) compiled with sqc, its sound groups, and the pieces, draw-object
# models, effects and decal picture that mkmap writes, all staged below "map/" of the pack.
# Included by data/CMakeLists.txt before the pack is made: adds to script_targets and compiled.
set(map_source "${CMAKE_CURRENT_SOURCE_DIR}/demo/map")
set(map_stage "${stage}/map")
file(GLOB_RECURSE map_sources CONFIGURE_DEPENDS "${map_source}/*.nut")
# Compiled under their paths in the pack ("map/sys/main.nut"), the names their errors show.
talverin_compile_scripts(demo_scripts_map OUTPUT_DIR "${stage}" BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/demo"
                         SOURCES ${map_sources})
list(APPEND script_targets demo_scripts_map)
foreach(source IN LISTS map_sources)
  file(RELATIVE_PATH rel "${map_source}" "${source}")
  string(REGEX REPLACE "\\.nut$" ".cnut" rel "${rel}")
  list(APPEND compiled "${map_stage}/${rel}")
endforeach()

# The engine's "se" group beside "main" and the map's "demo_se" group beside its script; their sounds,
# two of mkaudio's effects, in the engine's sound folder "se/".
foreach(group IN ITEMS sys/se map/demo/demo_se)
  configure_file("${map_source}/${group}.prp" "${map_stage}/${group}.prp" COPYONLY)
  list(APPEND compiled "${map_stage}/${group}.prp")
  list(APPEND data_files "${map_source}/${group}.prp")
endforeach()
add_custom_command(
  OUTPUT "${map_stage}/se/coin.wav" "${map_stage}/se/step.wav"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${map_stage}/se"
  COMMAND ${CMAKE_COMMAND} -E copy "${stage}/se/coin.wav" "${map_stage}/se/coin.wav"
  COMMAND ${CMAKE_COMMAND} -E copy "${stage}/se/step.wav" "${map_stage}/se/step.wav"
  DEPENDS "${stage}/se/coin.wav" "${stage}/se/step.wav"
  COMMENT "Copying the demo map's sounds"
  VERBATIM)
list(APPEND compiled "${map_stage}/se/coin.wav" "${map_stage}/se/step.wav")

set(map_written
    "${map_stage}/map/demo/lower.caym" "${map_stage}/map/demo/upper.caym" "${map_stage}/map/demo/demo.dgo"
    "${map_stage}/map/demo/demo_layer0.dgo" "${map_stage}/map/demo/demo_waterC.dgo"
    "${map_stage}/map/demo/pond.dgo" "${map_stage}/map/demo/pond_water.dgo"
    "${map_stage}/effect/effdef.dat" "${map_stage}/effect/effdata.dat" "${map_stage}/sys/stain.bmp"
    "${map_stage}/sys/stain_a.bmp" "${map_stage}/object/player/player.dgo" "${map_stage}/object/prop/prop.dgo"
    "${map_stage}/object/turret/turret.dgo" "${map_stage}/object/turret/shot.dgo"
    "${map_stage}/object/lift/lift.dgo" "${map_stage}/object/lift/lift_coll.dgo"
    "${map_stage}/object/door/door.dgo" "${map_stage}/object/door/door_coll.dgo")
list(APPEND map_written "${map_stage}/sys/shadow.bmp" "${map_stage}/sys/shadow_a.bmp")
add_custom_command(
  OUTPUT ${map_written}
  COMMAND mkmap "${map_stage}"
  DEPENDS mkmap
  COMMENT "Writing the demo map"
  VERBATIM)
list(APPEND compiled ${map_written})

# The demo map end to end: the program opens it from the menu headless on GL; its dumps against the
# golden frames in checks/map-golden/, twice, byte for byte. One ctest test under the demo's lock.
if(TARGET talverin AND TALVERIN_TESTS)
  add_executable(map_demo_test "${CMAKE_CURRENT_SOURCE_DIR}/tests/map_demo_test.cpp")
  find_package(PNG REQUIRED)
  target_link_libraries(map_demo_test PRIVATE platform PNG::PNG GTest::gtest GTest::gtest_main)
  target_compile_definitions(map_demo_test PRIVATE TALVERIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                   TALVERIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(map_demo_test talverin demo_data)
  add_test(NAME map_demo COMMAND map_demo_test)
  set_tests_properties(map_demo PROPERTIES LABELS map TIMEOUT 900 RESOURCE_LOCK demo_window COST 1000)
endif()

# The demo map walked by the program itself: the platform's input script presses the keys (asks for
# the map in the menu, walks the player onto the lift); the scripts' log read back and chosen dumps
# against the golden frames in checks/map-walk-golden/; a second run logs and dumps the same.
if(TARGET talverin AND TALVERIN_TESTS)
  add_executable(map_demo_program_test "${CMAKE_CURRENT_SOURCE_DIR}/tests/map_demo_program_test.cpp")
  target_link_libraries(map_demo_program_test PRIVATE platform PNG::PNG GTest::gtest GTest::gtest_main)
  target_compile_definitions(map_demo_program_test PRIVATE TALVERIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                           TALVERIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(map_demo_program_test talverin demo_data)
  add_test(NAME map_demo_program COMMAND map_demo_program_test)
  set_tests_properties(map_demo_program PROPERTIES LABELS map TIMEOUT 900 RESOURCE_LOCK demo_window COST 1000)
endif()

# The demo map's pieces merged and joined by the map runtime.
talverin_add_tests(map_demo_pieces LABEL map SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/tests/map_demo_pieces_test.cpp"
                   LIBS map model3d_writer)

# The demo map walked end to end in-process: the map engine on the staged folder, controller 0 held
# frame by frame, the log read back. It reads the staged files only (no program, no lock).
talverin_add_tests(map_demo_walk LABEL map SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/tests/map_demo_walk_test.cpp"
                   LIBS map model3d_writer service_doubles)
if(TARGET map_demo_walk)
  add_dependencies(map_demo_walk demo_data)
endif()
