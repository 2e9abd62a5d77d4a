# Runs the README's commands that open the demo again, as written: each `cd build/release/demo && ...`
# command of README.md runs in a scratch copy of that layout (the program, its pack and version file
# linked into <scratch>/build/release/demo), with HOME pointing into the scratch folder too. The
# command must reach the demo map (an input script presses Right during the music) with its per-user
# folders below build/release/demo-home, never in the home folder, and no variable may be ignored.
# Run with -DSOURCE=<source folder> -DDEMO=<demo folder> -DWORK=<scratch>.
if(NOT SOURCE OR NOT DEMO OR NOT WORK)
  message(FATAL_ERROR "run with -DSOURCE=... -DDEMO=... -DWORK=...")
endif()
file(READ "${SOURCE}/README.md" readme)
# Code spans wrap across lines in the text: a line end inside one is a space.
string(REGEX MATCHALL "`cd build/release/demo &&[^`]*`" commands "${readme}")
if(NOT commands)
  message(FATAL_ERROR "README.md has no `cd build/release/demo && ...` command")
endif()

set(ENV{TALVERIN_VIRTUAL_CLOCK} 1)
set(ENV{TALVERIN_DEBUG_OUTPUT} stderr)
set(ENV{TALVERIN_VIDEO} none)
set(ENV{LP_NUM_THREADS} 0)
unset(ENV{XDG_DATA_HOME})
unset(ENV{XDG_CONFIG_HOME})
set(ENV{TALVERIN_INPUT_SCRIPT} "${WORK}/right.input")

foreach(command IN LISTS commands)
  string(REGEX REPLACE "^`|`$" "" command "${command}")
  string(REGEX REPLACE "[ \n]+" " " command "${command}")
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}/build/release/demo/frames" "${WORK}/home")
  foreach(name IN ITEMS talverin system.dat ver)
    file(CREATE_LINK "${DEMO}/${name}" "${WORK}/build/release/demo/${name}" COPY_ON_ERROR)
  endforeach()
  # Right for a moment during the menu's music: player 1 asks for the demo map.
  file(WRITE "${WORK}/right.input" "100 key Right down\n105 key Right up\n")
  set(ENV{HOME} "${WORK}/home")
  execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_QUIET
                  ERROR_VARIABLE err TIMEOUT 600)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "${command}: status ${rc}\n${err}")
  endif()
  if(err MATCHES "is ignored")
    message(FATAL_ERROR "${command}: a variable was ignored:\n${err}")
  endif()
  if(NOT err MATCHES "menu: opening the demo map")
    message(FATAL_ERROR "${command}: the demo map did not open:\n${err}")
  endif()
  if(NOT EXISTS "${WORK}/build/release/demo-home/data/talverin-demo/talverin.log")
    message(FATAL_ERROR "${command}: no log below build/release/demo-home/data")
  endif()
  file(GLOB_RECURSE stray "${WORK}/home/*")
  if(stray)
    message(FATAL_ERROR "${command}: files written in the home folder: ${stray}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
