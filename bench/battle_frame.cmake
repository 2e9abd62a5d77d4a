# One battle frame of the demo's battle with 200 bullets and 20 effects on the recording device, against
# the same instances and effects forwarded, stepped and drawn without battle code.
talverin_add_bench(battle_frame SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/battle_frame.cpp LIBS battle sprite renderer)
if(TARGET bench_battle_frame)
  target_compile_definitions(bench_battle_frame PRIVATE TALVERIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT TALVERIN_FUZZ)
    add_dependencies(bench_battle_frame demo_data)
  endif()
endif()
