# "sys/font.ttf" of the demo and the tests: a Japanese Gothic found through fontconfig, which must
# cover U+78BA (the probe character of text sizing). No font file is committed.
include_guard(GLOBAL)
if(NOT TALVERIN_FONT_FILE)
  execute_process(COMMAND fc-match -f "%{file}" "IPAGothic:lang=ja:spacing=mono"
                  OUTPUT_VARIABLE font_file RESULT_VARIABLE font_result)
  execute_process(COMMAND fc-list ":charset=78ba" file OUTPUT_VARIABLE covering)
  string(FIND "${covering}" "${font_file}:" covered)
  if(NOT font_result EQUAL 0 OR font_file STREQUAL "" OR covered EQUAL -1)
    message(FATAL_ERROR "No Japanese Gothic font covering U+78BA was found (install fonts-ipafont-gothic)")
  endif()
  set(TALVERIN_FONT_FILE "${font_file}" CACHE INTERNAL "The font packed as sys/font.ttf")
endif()

