# Helpers shared by every folder's CMakeLists.txt.

# talverin_add_tests(<target> LABEL <label> SOURCES <files...> [LIBS <libs...>] [MERGED])
# A GoogleTest program whose tests carry the CTest label of their subsystem. MERGED marks a program
# made of several test files by talverin_test_programs(), which picks the ThreadSanitizer programs
# itself.
function(talverin_add_tests target)
  cmake_parse_arguments(T "MERGED" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(TALVERIN_FUZZ)
    return()
  endif()
  if(NOT T_LABEL)
    message(FATAL_ERROR "talverin_add_tests(${target}): LABEL is required")
  endif()
  if(NOT TALVERIN_TESTS)
    add_executable(${target} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  add_executable(${target} ${T_SOURCES})
  _talverin_test_program_setup(${target} ${T_LIBS})
  # clang parses the test framework's headers once per merged program instead of once per file (about
  # 3 s of CPU a file); g++'s precompiled headers are slower to load than to parse, so only clang's.
  if(T_MERGED AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${target} PRIVATE
        "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
  endif()
  _talverin_add_suites(${target} ${T_LABEL})
  # Programs whose threads share data (a folder sets TALVERIN_TSAN_TESTS to a regular expression of
  # their names) run whole, once more, under the label "tsan" in a ThreadSanitizer tree.
  if(NOT T_MERGED AND TALVERIN_TSAN AND DEFINED TALVERIN_TSAN_TESTS AND target MATCHES "${TALVERIN_TSAN_TESTS}")
    _talverin_add_tsan_test(${target})
  endif()
endfunction()

# One CTest test per GoogleTest suite of the program, "<program>:<suite>", listed when the program is
# linked: a suite's tests run in one process, one after the other, in the order of their file. A process
# of its own for every test cost more than the tests themselves (a sanitizer build's start and leak check
# take about a quarter of a second), while a suite's tests share one fixture and its set-up.
set(_TALVERIN_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TalverinSuites.cmake")
function(_talverin_add_suites target label)
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
      BYPRODUCTS "${tests_file}"
      COMMAND "${CMAKE_COMMAND}"
          -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
          -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
          -D "TEST_PROGRAM=${target}"
          -D "TEST_LABEL=${label}"
          -D "CTEST_FILE=${tests_file}"
          -P "${_TALVERIN_SUITES_SCRIPT}"
      VERBATIM)
  file(WRITE "${include_file}"
      "if(EXISTS \"${tests_file}\")\n"
      "  include(\"${tests_file}\")\n"
      "else()\n"
      "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
      "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

function(_talverin_test_program_setup target)
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
      TALVERIN_SHARED_DIR="${TALVERIN_SHARED_DIR}"
      TALVERIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      TALVERIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_compile_options(${target} PRIVATE ${TALVERIN_TEST_CODE_FLAGS})
endfunction()

function(_talverin_add_tsan_test target)
  add_test(NAME ${target}_tsan COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${target}_tsan PROPERTIES LABELS tsan TIMEOUT 900)
endfunction()

# talverin_test_programs(<prefix> LABEL <label> SOURCES <*_test.cpp...> [LIBS <libs...>])
# The test files of one library as few programs as links go: every file goes into one program
# "<prefix>_tests", except a file that registers a global test environment (its set-up would run
# around every test of the shared program) or replaces the global operator new (its counting would
# reach every other file's tests), which keeps its own program "<prefix>_<file stem>".
# Each suite runs in a process of its own, under the name "<program>:<suite>".
# In a ThreadSanitizer tree, every file whose "<prefix>_<file stem>" matches TALVERIN_TSAN_TESTS is
# also built alone and run whole under the label "tsan", as a program of its own.
# Sets <prefix>_TEST_PROGRAMS in the caller to every program made, for dependencies and definitions
# that the folder adds.
function(talverin_test_programs prefix)
  cmake_parse_arguments(P "" "LABEL" "SOURCES;LIBS" ${ARGN})
  set(programs)
  set(shared)
  foreach(test IN LISTS P_SOURCES)
    get_filename_component(stem "${test}" NAME_WE)
    file(STRINGS "${test}" environment REGEX "AddGlobalTestEnvironment|operator new")
    if(environment)
      talverin_add_tests(${prefix}_${stem} LABEL ${P_LABEL} SOURCES "${test}" LIBS ${P_LIBS})
      list(APPEND programs ${prefix}_${stem})
    else()
      list(APPEND shared "${test}")
      if(TALVERIN_TSAN AND TALVERIN_TESTS AND NOT TALVERIN_FUZZ AND DEFINED TALVERIN_TSAN_TESTS
         AND "${prefix}_${stem}" MATCHES "${TALVERIN_TSAN_TESTS}")
        add_executable(${prefix}_${stem} EXCLUDE_FROM_ALL "${test}")
        _talverin_test_program_setup(${prefix}_${stem} ${P_LIBS})
        _talverin_add_tsan_test(${prefix}_${stem})
        list(APPEND programs ${prefix}_${stem})
      endif()
    endif()
  endforeach()
  if(shared AND NOT TALVERIN_FUZZ)
    talverin_add_tests(${prefix}_tests LABEL ${P_LABEL} SOURCES ${shared} LIBS ${P_LIBS} MERGED)
    list(APPEND programs ${prefix}_tests)
  endif()
  set(${prefix}_TEST_PROGRAMS ${programs} PARENT_SCOPE)
endfunction()

# talverin_add_fuzzer(<name> SOURCES <files...> [LIBS <libs...>])
# A libFuzzer target (in a tree where TALVERIN_FUZZERS is on); its seed corpus lives in
# fuzz/corpus/<name>/.
function(talverin_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TALVERIN_FUZZERS)
    return()
  endif()
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  target_compile_options(fuzz_${name} PRIVATE ${TALVERIN_FUZZ_FLAGS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  # A few sources each, some of them another folder's: nothing to gain from batching them.
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers"
      UNITY_BUILD OFF)
endfunction()

# talverin_add_bench(<name> SOURCES <files...> [LIBS <libs...>])
# A Google Benchmark program. It is built with everything else; a CTest entry (label "bench") runs
# each benchmark once for a moment so that a broken benchmark fails the build's tests; nothing is timed.
function(talverin_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TALVERIN_BENCH)
    return()
  endif()
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(bench_${name} PRIVATE
      TALVERIN_SHARED_DIR="${TALVERIN_SHARED_DIR}"
      TALVERIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_compile_options(bench_${name} PRIVATE ${TALVERIN_TEST_CODE_FLAGS})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
      UNITY_BUILD OFF)
  if(NOT TALVERIN_FUZZ)
    add_test(NAME bench_${name}_runs COMMAND bench_${name} --benchmark_min_time=0.0001)
    set_tests_properties(bench_${name}_runs PROPERTIES LABELS bench TIMEOUT 600)
  endif()
endfunction()

# talverin_add_library(<name> SOURCES <files...> [DEPS <libs...>])
# One static library per subsystem; the project root is the include root ("base/DObject.h").
function(talverin_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT L_SOURCES)
    # A subsystem whose folder holds only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${L_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  target_compile_options(${name} PRIVATE ${TALVERIN_FUZZ_FLAGS})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# talverin_subsystem(<library> LABEL <label> DIRS <folders...> [DEPS <libs...>] [TEST_LIBS <libs...>])
# The usual shape of a subsystem folder: every *.cpp/*.c directly inside each of DIRS (relative to the
# calling CMakeLists.txt) goes into one static library; the tests/*_test.cpp inside each of DIRS become
# GoogleTest programs labelled <label>, linked with the library (talverin_test_programs(): mostly one
# program "<library>_tests"). Sets <library>_TEST_PROGRAMS in the caller.
function(talverin_subsystem name)
  cmake_parse_arguments(S "" "LABEL" "DIRS;DEPS;TEST_LIBS" ${ARGN})
  set(sources)
  set(tests)
  foreach(dir IN LISTS S_DIRS)
    file(GLOB found CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c")
    list(APPEND sources ${found})
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/tests/*_test.cpp")
    list(APPEND tests ${found})
  endforeach()
  talverin_add_library(${name} SOURCES ${sources} DEPS ${S_DEPS})
  if(tests)
    talverin_test_programs(${name} LABEL ${S_LABEL} SOURCES ${tests} LIBS ${name} ${S_TEST_LIBS})
  endif()
  set(${name}_TEST_PROGRAMS ${${name}_TEST_PROGRAMS} PARENT_SCOPE)
endfunction()

# talverin_compile_scripts(<target> OUTPUT_DIR <dir> SOURCES <.nut files...> [BASE_DIR <dir>] [DEBUG])
# Compiles Squirrel sources with tools/sqc at build time into <dir>, keeping each source's path relative
# to BASE_DIR (default: the calling folder) and replacing ".nut" by ".cnut"; the stored source name is
# that relative path. <target> is a custom target that is up to date when every compiled file is.
# Works from any folder: the sqc target is resolved when the build is generated.
function(talverin_compile_scripts target)
  cmake_parse_arguments(C "DEBUG" "OUTPUT_DIR;BASE_DIR" "SOURCES" ${ARGN})
  if(NOT C_BASE_DIR)
    set(C_BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(flags)
  if(C_DEBUG)
    set(flags -d)
  endif()
  set(outputs)
  foreach(source IN LISTS C_SOURCES)
    get_filename_component(source "${source}" ABSOLUTE)
    file(RELATIVE_PATH rel "${C_BASE_DIR}" "${source}")
    string(REGEX REPLACE "\\.nut$" ".cnut" out_rel "${rel}")
    set(out "${C_OUTPUT_DIR}/${out_rel}")
    get_filename_component(out_dir "${out}" DIRECTORY)
    add_custom_command(OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
        COMMAND sqc ${flags} -n "${rel}" "${source}" "${out}"
        DEPENDS "${source}" sqc
        COMMENT "Compiling script ${rel}"
        VERBATIM)
    list(APPEND outputs "${out}")
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
