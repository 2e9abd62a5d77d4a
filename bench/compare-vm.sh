#!/usr/bin/env bash
# Times the script VM of an older commit against the working tree's, side by side in one run.
#
#   bench/compare-vm.sh OLD_COMMIT [RUNS]
#
# Builds tools/sqrun of OLD_COMMIT (exported into a temporary folder) and of the working tree, both Release;
# compiles every bench/squirrel/*.nut once with the working tree's sqc, so both VMs run the very same
# compiled files; checks that both print the same output; then runs each program RUNS times (default
# 7) on each VM, alternating (old, new, old, new, ...), pinned to one CPU, and prints the median wall
# times and their ratio (old / new: above 1 means the working tree is faster). A time is the wall time of
# one sqrun process minus the median of the same VM on an empty script, so that process start-up does
# not hide the interpreter's own time. Then the peak resident memory of each VM on each program, and,
# where valgrind is installed, the instructions each executes (callgrind, less the empty script's), the
# steady measure on a busy machine.
# Environment: BUILD_DIR (the working tree's Release build, default build/rel), JOBS (compile jobs,
# default 4), CPU (the CPU the timed runs are pinned to, default the last one), CALLGRIND (0 skips the
# instruction counts).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: bench/compare-vm.sh OLD_COMMIT [RUNS]" >&2
  exit 2
fi
old_commit=$1
runs=${2:-7}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/rel}
jobs=${JOBS:-4}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

configure() {  # source folder, build folder
  if [ ! -f "$2/build.ninja" ]; then
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVERIN_BENCH=OFF "${launcher[@]}" >/dev/null
  fi
}

echo "building the working tree's sqrun and sqc ($build)"
configure "$root" "$build"
ninja -C "$build" -j "$jobs" sqrun sqc >/dev/null

echo "building sqrun of $old_commit"
mkdir "$work/old"
git -C "$root" archive "$old_commit" | tar -x -C "$work/old"
configure "$work/old" "$work/old/build"
ninja -C "$work/old/build" -j "$jobs" sqrun >/dev/null

new_run=$build/tools/sqrun/sqrun
old_run=$work/old/build/tools/sqrun/sqrun

cpu=${CPU:-$(($(nproc) - 1))}
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi

# Milliseconds of wall time of one pinned run, output discarded.
time_ms() {
  local t0 t1
  t0=$EPOCHREALTIME
  "${pin[@]}" "$1" "$2" >/dev/null
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }'
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# Start-up cost of each VM: the median of an empty script.
printf '\n' >"$work/empty.nut"
"$build/tools/sqc/sqc" "$work/empty.nut" "$work/empty.cnut"
: >"$work/old.times"
: >"$work/new.times"
for ((i = 0; i < runs; i++)); do
  { time_ms "$old_run" "$work/empty.cnut"; echo; } >>"$work/old.times"
  { time_ms "$new_run" "$work/empty.cnut"; echo; } >>"$work/new.times"
done
old_base=$(median <"$work/old.times")
new_base=$(median <"$work/new.times")
echo "start-up (empty script): old ${old_base} ms, new ${new_base} ms (subtracted below)"

status=0
printf '%-12s %10s %10s %8s\n' program old_ms new_ms ratio
for src in "$root"/bench/squirrel/*.nut; do
  name=$(basename "$src" .nut)
  cnut=$work/$name.cnut
  "$build/tools/sqc/sqc" "$src" "$cnut"
  if ! cmp -s <("$old_run" "$cnut" 2>&1) <("$new_run" "$cnut" 2>&1); then
    echo "$name: the two VMs print different output" >&2
    status=1
    continue
  fi
  : >"$work/old.times"
  : >"$work/new.times"
  for ((i = 0; i < runs; i++)); do
    { time_ms "$old_run" "$cnut"; echo; } >>"$work/old.times"
    { time_ms "$new_run" "$cnut"; echo; } >>"$work/new.times"
  done
  o=$(median <"$work/old.times" | awk -v b="$old_base" '{ print $1 - b }')
  n=$(median <"$work/new.times" | awk -v b="$new_base" '{ print $1 - b }')
  printf '%-12s %10.1f %10.1f %8.2f\n' "$name" "$o" "$n" "$(echo "$o $n" | awk '{ printf "%.2f", $1 / $2 }')"
done

# Peak resident memory (KiB) of one run of each VM.
if [ -x /usr/bin/time ]; then
  printf '\n%-12s %10s %10s\n' program old_kib new_kib
  for cnut in "$work"/*.cnut; do
    name=$(basename "$cnut" .cnut)
    [ "$name" = empty ] && continue
    o=$(/usr/bin/time -f %M "$old_run" "$cnut" 2>&1 >/dev/null | tail -1)
    n=$(/usr/bin/time -f %M "$new_run" "$cnut" 2>&1 >/dev/null | tail -1)
    printf '%-12s %10s %10s\n' "$name" "$o" "$n"
  done
fi

# Instructions executed, old and new (callgrind: the same on a loaded machine as on an idle one), each
# less the same VM's instructions on the empty script, so that process start-up (the dynamic linker's
# work for the libraries a build links) does not hide the interpreter's own work.
if [ "${CALLGRIND:-1}" != 0 ] && command -v valgrind >/dev/null; then
  for cnut in "$work"/*.cnut; do
    name=$(basename "$cnut" .cnut)
    for vm in old new; do
      run=$old_run
      [ $vm = new ] && run=$new_run
      valgrind --tool=callgrind --callgrind-out-file="$work/$name.$vm.cg" "$run" "$cnut" >/dev/null 2>"$work/$name.$vm.log" &
    done
  done
  wait
  instr() { sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$1.$2.log"; }
  old_empty=$(instr empty old)
  new_empty=$(instr empty new)
  printf '\nstart-up (empty script): old %s, new %s instructions (subtracted below)\n' "$old_empty" "$new_empty"
  printf '%-12s %14s %14s %8s\n' program old_instr new_instr ratio
  for cnut in "$work"/*.cnut; do
    name=$(basename "$cnut" .cnut)
    [ "$name" = empty ] && continue
    o=$(($(instr "$name" old) - old_empty))
    n=$(($(instr "$name" new) - new_empty))
    printf '%-12s %14s %14s %8s\n' "$name" "$o" "$n" "$(echo "$o $n" | awk '{ printf "%.2f", $1 / $2 }')"
  done
fi
exit $status
