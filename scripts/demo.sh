#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, builds a release build and runs the program on the
# demo data, headless or in a window as the machine allows, on the virtual clock (frames run as fast
# as the machine can) unless sound is heard (below).
#
# Without arguments it runs the settings dialog ("--config", answered with OK when headless), then the
# demo twice: the first run records a battle into a replay file, the second plays it back. With
# arguments it runs the program once with them. Every file the program writes stays under
# build/release: the per-user folders in build/release/demo-home, the replay and the frame dumps
# beside the program in build/release/demo. The script's own output (print) and error reports go to
# standard error through the debugger output. Exits with the first failing run's exit code.
#
# Sound is mixed silently unless TALVERIN_AUDIO=sdl2 is set: then it goes to the sound output, and the
# frames follow the real clock so that the menu's music plays at its own pace.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
talverin_install_packages

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVERIN_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target talverin demo_data

home="$build/demo-home"
mkdir -p "$home/data" "$home/config" "$home/tmp"
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" TMPDIR="$home/tmp"
export TALVERIN_DEBUG_OUTPUT=stderr
if [ "${TALVERIN_AUDIO:-}" != sdl2 ]; then export TALVERIN_VIRTUAL_CLOCK=1; fi

status=0
run() {
  echo "== talverin $*"
  set +e
  (cd "$build/demo" && ./talverin "$@") 2>"$home/stderr.txt"
  local code=$?
  set -e
  # What the scripts printed, and any error.
  grep -aE '^\[Debug\] \[\]|^\[Err\]|Error' "$home/stderr.txt" || true
  echo "== exit code $code"
  if [ "$code" -ne 0 ] && [ "$status" -eq 0 ]; then status=$code; fi
}

if [ $# -gt 0 ]; then
  run "$@"
else
  run --config
  run
  run
fi

# The newest log: a run whose data never named its folder writes one directly in the data folder.
log=$(find "$home" -name 'talverin.log' -printf '%T@ %p\n' | sort -rn | head -n 1 | cut -d' ' -f2-)
echo
echo "Files written: the per-user folder $(dirname "${log:-$home/data/x}"), and in $build/demo:"
(cd "$build/demo" && ls -1 demo.rpl frame-*.bmp 2>/dev/null | sed 's/^/  /') || true
if [ -n "$log" ]; then
  echo "The log of the last run is $log; its last lines:"
  tail -n 12 "$log"
fi
exit "$status"
