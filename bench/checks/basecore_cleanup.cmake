# Runs the stream benchmarks once with the temporary folder set to an empty scratch folder, which must
# be empty again afterwards. Run with -DBENCH=... -DWORK=<scratch folder>.
if(NOT WORK OR NOT BENCH)
  message(FATAL_ERROR "run with -DBENCH=... -DWORK=...")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{TMPDIR} "${WORK}")
execute_process(COMMAND "${BENCH}" --benchmark_filter=SmallReads --benchmark_min_time=0.0001
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(GLOB left "${WORK}/*")
if(NOT rc STREQUAL "0" OR left)
  message(FATAL_ERROR "status ${rc}, left behind: [${left}] ${err}")
endif()
