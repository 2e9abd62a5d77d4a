talverin_add_bench(basecore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/basecore.cpp LIBS base)
if(TALVERIN_BENCH AND NOT TALVERIN_FUZZ)
  # The stream benchmarks' 4 MB file must be gone once the program has ended.
  add_test(NAME bench_basecore_cleans_up
           COMMAND ${CMAKE_COMMAND} -DBENCH=$<TARGET_FILE:bench_basecore>
                   -DWORK=${CMAKE_BINARY_DIR}/bench-basecore-tmp -P ${CMAKE_CURRENT_LIST_DIR}/checks/basecore_cleanup.cmake)
  set_tests_properties(bench_basecore_cleans_up PROPERTIES LABELS bench)
endif()
