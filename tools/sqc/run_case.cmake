# One compile-and-run conformance case: sqc compiles SOURCE under NAME into OUTPUT, then sqrun runs
# it and compares what it prints with EXPECTED byte for byte.
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
set(flags)
if(DEBUG)
  set(flags -d)
endif()
execute_process(COMMAND "${SQC}" ${flags} -n "${NAME}" "${SOURCE}" "${OUTPUT}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "sqc failed (${rc}): ${err}")
endif()
execute_process(COMMAND "${SQRUN}" --expect "${EXPECTED}" "${OUTPUT}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "sqrun (${rc}): ${out}${err}")
endif()
