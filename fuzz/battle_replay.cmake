# Replays played on the demo battle: the battle data (the demo's scripts compiled by sqc, the models
# and effects written by mkbattle, the sound-effect groups and sounds written by mkaudio), the text font and
# the renderer's shader archive packed into battle_replay/system.dat in the build tree when the fuzz build
# runs, as data/battle.cmake packs them for the demo; nothing binary is committed.
talverin_add_fuzzer(battle_replay SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/battle_replay.cpp
                    LIBS battle renderer sprite app)

if(TALVERIN_FUZZERS)
  set(_br_src "${CMAKE_SOURCE_DIR}/data/demo/battle")
  set(_br_dir "${CMAKE_CURRENT_BINARY_DIR}/battle_replay")
  set(_br_stage "${_br_dir}/stage")
  set(_br_out "${_br_stage}/battle")
  set(_br_files)

  file(GLOB_RECURSE _br_sources CONFIGURE_DEPENDS "${_br_src}/*.nut")
  talverin_compile_scripts(fuzz_battle_replay_scripts OUTPUT_DIR "${_br_stage}"
                           BASE_DIR "${CMAKE_SOURCE_DIR}/data/demo" SOURCES ${_br_sources})
  foreach(source IN LISTS _br_sources)
    file(RELATIVE_PATH rel "${_br_src}" "${source}")
    string(REGEX REPLACE "\\.nut$" ".cnut" rel "${rel}")
    list(APPEND _br_files "${_br_out}/${rel}")
  endforeach()

  file(GLOB _br_groups CONFIGURE_DEPENDS "${_br_src}/se/*.prp")
  foreach(group IN LISTS _br_groups)
    get_filename_component(name "${group}" NAME)
    configure_file("${group}" "${_br_out}/se/${name}" COPYONLY)
    list(APPEND _br_files "${_br_out}/se/${name}")
  endforeach()

  set(_br_made)
  foreach(file IN ITEMS system/effect/effdef.dat system/effect/effdef0.bmp system/effect/effdef0_a.bmp
                        system/effect/effdata.dat system/tips/coin.dgo
                        stage/arena/main.dgo stage/arena/shadow.bmp stage/arena/shadow_a.bmp)
    list(APPEND _br_made "${_br_out}/${file}")
  endforeach()
  foreach(fighter IN ITEMS red blue)
    foreach(file IN ITEMS body.dgo shot.dgo effdata.dat)
      list(APPEND _br_made "${_br_out}/players/${fighter}/${file}")
    endforeach()
  endforeach()
  add_custom_command(
    OUTPUT ${_br_made}
    COMMAND mkbattle "${_br_out}"
    DEPENDS mkbattle
    COMMENT "Writing the battle_replay models and effects"
    VERBATIM)
  list(APPEND _br_files ${_br_made})

  set(_br_sounds "${_br_out}/se/hit.wav" "${_br_out}/se/step.wav" "${_br_out}/se/coin.wav"
                 "${_br_out}/stage/arena/tune.ogg")
  add_custom_command(
    OUTPUT ${_br_sounds}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_br_dir}/audio/menu" "${_br_dir}/audio/se" "${_br_out}/se"
            "${_br_out}/stage/arena"
    COMMAND mkaudio "${_br_dir}/audio/menu" "${_br_dir}/audio/se"
    COMMAND ${CMAKE_COMMAND} -E copy "${_br_dir}/audio/se/hit.wav" "${_br_dir}/audio/se/step.wav"
            "${_br_dir}/audio/se/coin.wav" "${_br_out}/se"
    COMMAND ${CMAKE_COMMAND} -E copy "${_br_dir}/audio/menu/tune.ogg" "${_br_out}/stage/arena/tune.ogg"
    DEPENDS mkaudio
    COMMENT "Writing the battle_replay sounds"
    VERBATIM)
  list(APPEND _br_files ${_br_sounds})

  # The renderer's shader archive (its writer is a test tool of the renderer, not built in this tree).
  add_executable(fuzz_battle_replay_csa "${CMAKE_SOURCE_DIR}/renderer/tests/mkrenderercsa.cpp")
  target_link_libraries(fuzz_battle_replay_csa PRIVATE platform)
  add_custom_command(
    OUTPUT "${_br_stage}/sys/renderer.csa"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_br_stage}/sys"
    COMMAND fuzz_battle_replay_csa "${_br_stage}/sys/renderer.csa"
    DEPENDS fuzz_battle_replay_csa
    COMMENT "Writing the battle_replay shader archive"
    VERBATIM)
  list(APPEND _br_files "${_br_stage}/sys/renderer.csa")

  # The text font the sprite layer opens at start-up, packed as "sys/font.ttf".
  include(TalverinFont)
  configure_file("${TALVERIN_FONT_FILE}" "${_br_stage}/sys/font.ttf" COPYONLY)
  list(APPEND _br_files "${_br_stage}/sys/font.ttf")

  add_custom_command(
    OUTPUT "${_br_dir}/system.dat"
    COMMAND mkpack "${_br_dir}/system.dat" "${_br_stage}" ${_br_files}
    DEPENDS fuzz_battle_replay_scripts mkpack ${_br_files}
    COMMENT "Packing the battle_replay data"
    VERBATIM)
  add_custom_target(fuzz_battle_replay_data DEPENDS "${_br_dir}/system.dat")
  add_dependencies(fuzz_battle_replay fuzz_battle_replay_data)
  target_compile_definitions(fuzz_battle_replay PRIVATE TALVERIN_BATTLE_PACK="${_br_dir}/system.dat")
endif()
