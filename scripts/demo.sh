#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, builds a release build and runs the program on the
# demo data (headless); exits with the program's exit code. The demo's per-user files (log,
# parameter file) go to build/release/demo-home.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
talverin_install_packages

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVERIN_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target talverin demo_data

home="$build/demo-home"
mkdir -p "$home"
set +e
(cd "$build/demo" && XDG_DATA_HOME="$home" ./talverin "$@")
code=$?
set -e
log=$(find "$home" -name 'talverin.log' | head -n 1)
[ -n "$log" ] && cat "$log"
echo "talverin exited with code $code"
exit "$code"
