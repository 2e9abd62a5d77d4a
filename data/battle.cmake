# The demo battle, packed under "battle/" with the rest of the demo data (included by data/CMakeLists.txt
# before the pack is made; it appends to script_targets, compiled and data_files):
#   battle/system             the rules ("main"), the views' camera and the head-up guides, the system
#                             effects (effect/effdef with its texture effdef0, effect/effdata) and the
#                             score-tip model (tips/coin)
#   battle/se                 the sound-effect groups every battle model loads ("systemCommon" plays
#                             the demo's hit, step and coin effects; the fighters' and the stage's
#                             groups are empty but must exist)
#   battle/stage/arena        the stage: script, model, shadow picture and music
#   battle/players/<fighter>  red and blue: script, body and bullet models, effects
#   battle/brains/<brain>     chase and circle
# Models, effects and pictures are written by mkbattle at build time; nothing binary is kept here.
set(battle_src "${CMAKE_CURRENT_SOURCE_DIR}/demo/battle")
set(battle_out "${stage}/battle")

file(GLOB_RECURSE battle_sources CONFIGURE_DEPENDS "${battle_src}/*.nut")
# Compiled under their paths in the pack ("battle/system/main.nut"), the names their errors show.
talverin_compile_scripts(demo_scripts_battle OUTPUT_DIR "${stage}" BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/demo"
                         SOURCES ${battle_sources})
list(APPEND script_targets demo_scripts_battle)
foreach(source IN LISTS battle_sources)
  file(RELATIVE_PATH rel "${battle_src}" "${source}")
  string(REGEX REPLACE "\\.nut$" ".cnut" rel "${rel}")
  list(APPEND compiled "${battle_out}/${rel}")
endforeach()

file(GLOB battle_groups CONFIGURE_DEPENDS "${battle_src}/se/*.prp")
foreach(group IN LISTS battle_groups)
  get_filename_component(name "${group}" NAME)
  configure_file("${group}" "${battle_out}/se/${name}" COPYONLY)
  list(APPEND compiled "${battle_out}/se/${name}")
  list(APPEND data_files "${group}")
endforeach()

set(battle_made)
foreach(file IN ITEMS system/effect/effdef.dat system/effect/effdef0.bmp system/effect/effdef0_a.bmp
                      system/effect/effdata.dat system/tips/coin.dgo
                      stage/arena/main.dgo stage/arena/shadow.bmp stage/arena/shadow_a.bmp)
  list(APPEND battle_made "${battle_out}/${file}")
endforeach()
foreach(fighter IN ITEMS red blue)
  foreach(file IN ITEMS body.dgo shot.dgo effdata.dat)
    list(APPEND battle_made "${battle_out}/players/${fighter}/${file}")
  endforeach()
endforeach()
add_custom_command(
  OUTPUT ${battle_made}
  COMMAND mkbattle "${battle_out}"
  DEPENDS mkbattle
  COMMENT "Writing the demo battle's models and effects"
  VERBATIM)
list(APPEND compiled ${battle_made})

# The demo's sound effects and the menu's tune, shared with the battle's groups and stage.
set(battle_sounds "${battle_out}/se/hit.wav" "${battle_out}/se/step.wav" "${battle_out}/se/coin.wav"
                  "${battle_out}/stage/arena/tune.ogg")
add_custom_command(
  OUTPUT ${battle_sounds}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${battle_out}/se" "${battle_out}/stage/arena"
  COMMAND ${CMAKE_COMMAND} -E copy "${stage}/se/hit.wav" "${stage}/se/step.wav" "${stage}/se/coin.wav"
          "${battle_out}/se"
  COMMAND ${CMAKE_COMMAND} -E copy "${stage}/menu/tune.ogg" "${battle_out}/stage/arena/tune.ogg"
  DEPENDS ${sounds}
  COMMENT "Copying the demo battle's sounds"
  VERBATIM)
list(APPEND compiled ${battle_sounds})

# The pack holds what the battle engine looks up for the demo battle.
if(TARGET talverin)
  talverin_add_tests(data_battle_pack LABEL app SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/tests/battle_pack_test.cpp"
                     LIBS battle framework)
  if(TARGET data_battle_pack)
    add_dependencies(data_battle_pack demo_data)
  endif()
endif()

# The demo battle in process, brain against brain on a fixed seed for 600 frames: it pushes the
# fighters apart and runs a quiescence, a second run repeats every frame's state hash, and the hash
# list equals data/checks/demo_battle_hashes.txt in every build.
if(TARGET talverin)
  talverin_add_tests(data_demo_battle_hashes LABEL battle
                     SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/tests/demo_battle_hashes.cpp"
                     LIBS battle renderer sprite app)
  if(TARGET data_demo_battle_hashes)
    add_dependencies(data_demo_battle_hashes demo_data)
  endif()
endif()

# The demo battle recorded, then played back twice: the same outcome and the same frame dumps byte for
# byte (headless GL on the virtual clock, in a folder of its own).
if(TARGET talverin AND TALVERIN_TESTS)
  add_executable(data_demo_battle_replay "${CMAKE_CURRENT_SOURCE_DIR}/tests/demo_battle_replay.cpp")
  target_link_libraries(data_demo_battle_replay PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_definitions(data_demo_battle_replay PRIVATE TALVERIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(data_demo_battle_replay talverin demo_data)
  add_test(NAME demo_battle_replay COMMAND data_demo_battle_replay)
  set_tests_properties(demo_battle_replay PROPERTIES LABELS "battle;app" TIMEOUT 1500
                                                     RESOURCE_LOCK demo_window COST 1000)
endif()
