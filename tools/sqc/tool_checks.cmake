# Checks of the sqc command line: byte-order mark, -n and the default source name, -d, the error
# report and exit status, usage errors. Run with -DSQC=... -DSQRUN=... -DWORK=<scratch folder>.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(expect_output cnut expected)
  execute_process(COMMAND "${SQRUN}" "${cnut}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0" OR NOT out STREQUAL "${expected}")
    message(FATAL_ERROR "running ${cnut}: status ${rc}, output [${out}] ${err}, expected [${expected}]")
  endif()
endfunction()

# A source with a byte-order mark and non-ASCII text; -n sets the stored source name.
string(ASCII 239 187 191 bom)
file(WRITE "${WORK}/bom.nut" "${bom}local f = function() { return getstackinfos(1).src; };\nprint(\"ä \" + f());\n")
execute_process(COMMAND "${SQC}" -n named.nut "${WORK}/bom.nut" "${WORK}/bom.cnut" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "sqc failed on a source with a byte-order mark: ${err}")
endif()
expect_output("${WORK}/bom.cnut" "ä named.nut")

# Without -n the input path as given is stored; -d compiles too.
execute_process(COMMAND "${SQC}" -d "${WORK}/bom.nut" "${WORK}/plain.cnut" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "sqc -d failed: ${err}")
endif()
expect_output("${WORK}/plain.cnut" "ä ${WORK}/bom.nut")

# A compile error: status 1, "name:line:column: error: message", no output file.
file(WRITE "${WORK}/bad.nut" "local a = 1\nlocal b = ;\n")
execute_process(COMMAND "${SQC}" -n bad.nut "${WORK}/bad.nut" "${WORK}/bad.cnut" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc STREQUAL "1" OR NOT err MATCHES "bad.nut:2:12: error: expression expected" OR EXISTS "${WORK}/bad.cnut")
  message(FATAL_ERROR "compile error not reported as expected: status ${rc}, [${err}]")
endif()

# sqrun --source reports a compile error the same way.
execute_process(COMMAND "${SQRUN}" --source "${WORK}/bad.nut" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc STREQUAL "2" OR NOT err MATCHES "^bad.nut:2:12: error: expression expected\n$")
  message(FATAL_ERROR "sqrun --source did not report the compile error as sqc does: status ${rc}, [${err}]")
endif()

# Usage errors and a missing input.
execute_process(COMMAND "${SQC}" "${WORK}/bom.nut" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc STREQUAL "2" OR NOT err MATCHES "usage")
  message(FATAL_ERROR "missing output argument not rejected: ${rc} ${err}")
endif()
execute_process(COMMAND "${SQC}" "${WORK}/none.nut" "${WORK}/none.cnut" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc STREQUAL "1" OR NOT err MATCHES "cannot open")
  message(FATAL_ERROR "missing input not reported: ${rc} ${err}")
endif()
