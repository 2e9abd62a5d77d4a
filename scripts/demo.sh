#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and run the program (not the test tools),
# builds a release build and runs the program on the demo data, headless or in a window as the machine
# allows, on the virtual clock (frames run as fast as the machine can) unless sound is heard (below).
#
# Without arguments it starts from empty per-user folders and runs the settings dialog ("--config",
# answered with OK when headless), then the demo twice: the first run records a battle into a replay
# file, the second plays it back, every time. Both runs dump every 30th battle frame; the recording's
# dumps are kept in build/release/demo/recorded and the playback's must equal them byte for byte. With arguments it runs the program once with them, on the
# per-user folders as they are. Every file the program writes stays under build/release: the per-user
# folders in build/release/demo-home, the replay and the frame dumps beside the program in
# build/release/demo. What the scripts print and the reasons of a failure (the program's warnings and
# errors) are shown after each run. Exits with the first failing run's exit code.
#
# Sound is mixed silently unless TALVERIN_AUDIO=sdl2 is set: then it goes to the sound output, and the
# frames follow the real clock so that the menu's music plays at its own pace.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
talverin_install_packages run

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVERIN_BENCH=OFF -DTALVERIN_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target talverin demo_data

home="$build/demo-home"
if [ $# -eq 0 ]; then
  # A fresh start: the demo counts its runs in its parameter file, and records on the first.
  rm -rf "$home"
  rm -rf "$build/demo/recorded"
  rm -f "$build/demo/demo.rpl" "$build/demo"/frames/*.bmp
fi
mkdir -p "$home/data" "$home/config" "$home/tmp"
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" TMPDIR="$home/tmp"
export TALVERIN_DEBUG_OUTPUT=stderr
if [ "${TALVERIN_AUDIO:-}" != sdl2 ]; then export TALVERIN_VIRTUAL_CLOCK=1; fi

# Files written after this point are this run's.
started="$home/tmp/.started"
touch "$started"

status=0
run() {
  echo "== talverin $*"
  set +e
  (cd "$build/demo" && ./talverin "$@") 2>"$home/stderr.txt"
  local code=$?
  set -e
  # What the scripts printed, and the warnings and errors, the platform's fall-backs among them.
  grep -aE '^\[Debug\] \[\]|^\[(Err|Warn)\]|Error|\[D3D9\] (pixel|CreateDevice)|not available|cannot start|unavailable|mixing headless|another instance' \
    "$home/stderr.txt" || true
  echo "== exit code $code"
  if [ "$code" -ne 0 ]; then
    echo "== the run's last lines on standard error:"
    tail -n 25 "$home/stderr.txt"
    if [ "$status" -eq 0 ]; then status=$code; fi
  fi
}

if [ $# -gt 0 ]; then
  run "$@"
else
  run --config
  run
  # The recording's frame dumps (every picture the run wrote beside the program, in folders or not),
  # set aside for the playback's to be compared with.
  dumps() { (cd "$build/demo" && find . -path ./recorded -prune -o -name '*.bmp' -newer "$1" -print | sort); }
  recording="$home/tmp/.recorded"
  touch "$recording"
  rm -rf "$build/demo/recorded"
  for dump in $(dumps "$started"); do
    mkdir -p "$build/demo/recorded/$(dirname "$dump")"
    mv "$build/demo/$dump" "$build/demo/recorded/$dump"
  done
  run
  recorded=$(cd "$build/demo/recorded" 2>/dev/null && find . -name '*.bmp' | sort)
  played=$(dumps "$recording")
  if [ -z "$played" ]; then
    echo "== the battle dumped no frames"
  elif [ "$recorded" != "$played" ]; then
    echo "== the playback dumped other frames than the recording:" $played
    [ "$status" -ne 0 ] || status=1
  elif (cd "$build/demo" && for dump in $played; do cmp -s "$dump" "recorded/$dump" || exit 1; done); then
    echo "== the playback's $(echo "$played" | wc -l) frame dumps equal the recording's byte for byte"
  else
    echo "== the playback's frame dumps differ from the recording's (kept in build/release/demo/recorded)"
    [ "$status" -ne 0 ] || status=1
  fi
fi

# The demo map: a fresh start's third run opens it from the menu; the camera flies over it and every
# 60th frame is dumped as map-<n>.bmp beside the program.
if [ $# -eq 0 ]; then
  rm -f "$build/demo"/map-*.bmp
  run
fi

echo
echo "Files this run wrote:"
find "$home/data" "$home/config" "$build/demo" -type f -newer "$started" \
  ! -name '*.cnut' ! -name system.dat ! -name ver ! -name talverin -printf '  %p\n' | sort
# The newest log: a run whose data never named its folder writes one directly in the data folder.
log=$(find "$home" -name 'talverin.log' -newer "$started" -printf '%T@ %p\n' | sort -rn | head -n 1 | cut -d' ' -f2-)
if [ -n "$log" ]; then
  echo "The log of the last run is $log; its last lines:"
  tail -n 12 "$log"
fi
exit "$status"
