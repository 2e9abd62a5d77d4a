# A map piece and its draw object's model from untrusted bytes, on the map engine over the recording
# device: a reset onto them, eight decals and 30 frames of update and draw. Its seeds are written by
# the fixture writers (mapframe_seed) into corpus/mapframe/ when the fuzz build runs; they are not
# committed.
talverin_add_fuzzer(mapframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mapframe.cpp LIBS map renderer service_doubles)

if(TALVERIN_FUZZERS)
  add_executable(fuzz_mapframe_seed ${CMAKE_CURRENT_SOURCE_DIR}/mapframe_seed.cpp)
  target_link_libraries(fuzz_mapframe_seed PRIVATE model3d_writer)
  set(_mapframe_seeds "${CMAKE_CURRENT_SOURCE_DIR}/corpus/mapframe/square"
                      "${CMAKE_CURRENT_SOURCE_DIR}/corpus/mapframe/square-layer-water"
                      "${CMAKE_CURRENT_SOURCE_DIR}/corpus/mapframe/square-map-mode"
                      "${CMAKE_CURRENT_SOURCE_DIR}/corpus/mapframe/square-script-floats")
  add_custom_command(
    OUTPUT ${_mapframe_seeds}
    COMMAND fuzz_mapframe_seed "${CMAKE_CURRENT_SOURCE_DIR}/corpus/mapframe"
    DEPENDS fuzz_mapframe_seed
    COMMENT "Writing the mapframe seeds")
  add_custom_target(fuzz_mapframe_seeds DEPENDS ${_mapframe_seeds})
  add_dependencies(fuzz_mapframe fuzz_mapframe_seeds)
endif()
