talverin_add_fuzzer(spritefont SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/spritefont.cpp LIBS sprite)

# Its seeds are a few glyphs of the machine's Japanese font, cut out at build time by
# spritefont_seed.py (fontTools, Debian package python3-fonttools) into corpus/spritefont/, where
# the fuzz runs and fuzz/coverage.sh take their seeds; the font files themselves are not committed.
if(TALVERIN_FUZZERS)
  include(TalverinFont)
  set(_spritefont_python "")
  foreach(candidate IN ITEMS /usr/bin/python3 python3)
    execute_process(COMMAND ${candidate} -c "import fontTools.subset" RESULT_VARIABLE _missing
                    OUTPUT_QUIET ERROR_QUIET)
    if(_missing EQUAL 0)
      set(_spritefont_python ${candidate})
      break()
    endif()
  endforeach()
  if(_spritefont_python)
    set(_spritefont_seeds "${CMAKE_CURRENT_SOURCE_DIR}/corpus/spritefont/ipagothic-hinted"
                          "${CMAKE_CURRENT_SOURCE_DIR}/corpus/spritefont/ipagothic-plain")
    add_custom_command(
      OUTPUT ${_spritefont_seeds}
      COMMAND ${_spritefont_python} "${CMAKE_CURRENT_SOURCE_DIR}/spritefont_seed.py" "${TALVERIN_FONT_FILE}"
              "${CMAKE_CURRENT_SOURCE_DIR}/corpus/spritefont"
      DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/spritefont_seed.py" "${TALVERIN_FONT_FILE}"
      COMMENT "Cutting the spritefont seeds out of ${TALVERIN_FONT_FILE}")
    add_custom_target(fuzz_spritefont_seeds DEPENDS ${_spritefont_seeds})
    add_dependencies(fuzz_spritefont fuzz_spritefont_seeds)
  else()
    message(WARNING "fontTools not found (install python3-fonttools): fuzz_spritefont runs without its font seeds")
  endif()
endif()
