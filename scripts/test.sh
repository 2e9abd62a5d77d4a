#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, builds a release tree and runs every test there too,
# runs the threaded programs under ThreadSanitizer, then runs each fuzz target for a bounded time.
#
# Stages, in this order: format layers asan release tsan fuzz. Without arguments every stage runs;
# arguments name the stages to run (scripts/test.sh asan, scripts/test.sh release tsan).
# TALVERIN_TEST_JOBS sets the number of tests run at once (default: the processors this process may
# use); TALVERIN_FUZZ_SECONDS and TALVERIN_FUZZ_JOBS are described at the fuzz stage.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
all_stages=(format layers asan release tsan fuzz)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  case " ${all_stages[*]} " in
    *" $stage "*) ;;
    *) echo "test.sh: unknown stage '$stage' (stages: ${all_stages[*]})"; exit 2 ;;
  esac
done
want() { case " ${stages[*]} " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
started=$(date +%s)
stage_done() { echo "test.sh: $1 passed ($(( $(date +%s) - started )) s since the start)"; }

source "$root/scripts/packages.sh"
talverin_install_packages

# nproc counts the processors this process may use (a container's or taskset's CPU set), not the
# machine's.
jobs=$(nproc)
test_jobs=${TALVERIN_TEST_JOBS:-$jobs}

# A sanitizer report fails the test or fuzz run that made it.
# The leak checker of clang 14 follows the dynamic thread-local blocks of libraries loaded at run time
# through its hook on __tls_get_addr; with the GL driver's libraries loaded, it meets a block address it
# cannot read on this C library now and then and ends the test with "Tracer caught signal 11" (a
# sanitizer runtime fault, no leak). Without the hook those blocks are not scanned as roots: that can
# only report more, never hide a leak of the program's own.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:intercept_tls_get_addr=0"
# fontconfig leaks a few blocks of its own inside FcInit when HOME is long: suppressed by library name
export LSAN_OPTIONS="suppressions=$root/cmake/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Every C and C++ source follows .clang-format; an unformatted file fails the run before the build.
if want format; then
  unformatted=$(cd "$root" && git ls-files '*.cpp' '*.h' '*.c' | xargs -P "$jobs" -n 40 clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
  if [ "$unformatted" != "0" ]; then
    (cd "$root" && git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | cut -d: -f1 | sort -u)
    echo "format: the files above are not formatted (run clang-format -i on them)"
    exit 1
  fi
  stage_done format
fi

# Only platform/ talks to the operating system: no source above it includes a POSIX, Linux, iconv or
# GL header (developer tools, tests, benchmarks and fuzz targets may). The C and C++ standard headers
# are fine anywhere. The layer list in README.md matches the libraries' CMake dependencies.
if want layers; then
  system_headers='(unistd|fcntl|pthread|dirent|dlfcn|poll|sched|semaphore|termios|pwd|grp|netdb|spawn|syslog|iconv|ifaddrs|(sys|netinet|arpa|linux|asm|EGL|GL|GLES[0-9]*)/[A-Za-z0-9_/]+)\.h'
  above_platform=$(cd "$root" && git ls-files '*.cpp' '*.h' '*.c' | grep -vE '^(platform|tools|bench|fuzz)/|/tests/' || true)
  system_includes=$(cd "$root" && echo "$above_platform" | xargs -r grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<$system_headers>" || true)
  if [ -n "$system_includes" ]; then
    echo "$system_includes"
    echo "platform seam: the files above include system headers; route those calls through platform/"
    exit 1
  fi
  python3 "$root/scripts/check-layers.py"
  stage_done layers
fi

# The sanitizer tree is built with clang, which also builds the fuzz targets in it (the fuzz stage
# runs them from this tree: no third build), and compiles the test files faster than g++ does; g++
# builds the release and ThreadSanitizer trees, so both compilers' warnings stay errors.
# Line tables only (-g1): the sanitizers' stack traces still name file and line, and the tree takes a
# fraction of the disk that full debug information would (every test program links the libraries).
build="$root/build/asan"
configure_asan() {
  # A tree made by another compiler is started anew: CMake's own switch of compilers drops the
  # other settings on its first run.
  if [ -f "$build/CMakeCache.txt" ] && ! grep -qE '^CMAKE_CXX_COMPILER:[A-Z]+=(/usr/bin/)?clang\+\+-14$' "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
    -DTALVERIN_SANITIZE=ON -DTALVERIN_WERROR=ON -DTALVERIN_TEST_CODE_FLAGS=-O0
}

# The release tree: see its stage below.
release="$root/build/release"
configure_release() {
  local gcc_flow_warnings=""
  for warning in restrict array-bounds stringop-overflow stringop-overread stringop-truncation \
    maybe-uninitialized uninitialized free-nonheap-object dangling-pointer use-after-free nonnull \
    format-truncation format-overflow aggressive-loop-optimizations; do
    gcc_flow_warnings+=" -Wno-error=$warning"
  done
  # demo.sh shares this tree without tests or benchmarks: turn them back on.
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVERIN_WERROR=ON \
    -DCMAKE_CXX_FLAGS="$gcc_flow_warnings -Wno-error=mismatched-new-delete" \
    -DCMAKE_C_FLAGS="$gcc_flow_warnings" \
    -DTALVERIN_TESTS=ON -DTALVERIN_BENCH=ON
}

# The ThreadSanitizer tree: see its stage below.
tsan="$root/build/tsan"
tsantargets=()
configure_tsan() {
  cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
    -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DTALVERIN_TSAN=ON -DTALVERIN_BENCH=OFF -DTALVERIN_WERROR=ON -DTALVERIN_TEST_CODE_FLAGS=-O0 \
    -DTALVERIN_UNITY=OFF
  mapfile -t tsantargets < <(cd "$tsan" && ctest -N -L tsan 2>/dev/null | sed -n 's/.*Test *#[0-9]*: \(.*\)_tsan$/\1/p')
  [ ${#tsantargets[@]} -gt 0 ] || { echo "tsan: no test programs labelled tsan"; exit 1; }
}

# A tree's tests leave processors idle: the program runs of the demo tests take turns (one window
# name), and waits for peers and timers use no processor. Meanwhile the next stage's tree is built
# in the background at the lowest priority, on what the tests leave; that stage waits for it and then
# builds in the foreground whatever is left (a compile error shows there). The log of the background
# build is build/<tree>/background-build.log.
# A failing stage ends the script: the background build (a session of its own) ends with it.
background=""
build_in_background() {
  local tree=$1
  shift
  mkdir -p "$tree"
  setsid nice -n 19 cmake --build "$tree" -j "$jobs" "$@" >"$tree/background-build.log" 2>&1 &
  background=$!
}
wait_for_background() {
  if [ -n "$background" ]; then
    wait "$background" || true
    background=""
  fi
}
stop_background() {
  if [ -n "$background" ]; then
    kill -- -"$background" 2>/dev/null || true
    wait "$background" 2>/dev/null || true
  fi
}
trap stop_background EXIT

if want asan; then
  configure_asan
  cmake --build "$build" -j "$jobs"
  if want release; then
    configure_release
    build_in_background "$release"
  elif want tsan; then
    configure_tsan
    build_in_background "$tsan" --target "${tsantargets[@]}"
  fi
  (cd "$build" && ctest --output-on-failure -j "$test_jobs" --timeout 900)
  stage_done asan
fi

# The same tests again in a release tree (-O3): a test that holds only at -O1 is a fault. This tree
# holds g++'s warnings as errors, except the flow-based ones, which g++ 12 reports falsely once
# libstdc++'s string and vector copies are inlined and optimised (-Wrestrict, -Warray-bounds and their
# kin): they stay warnings. clang holds every warning as an error in the sanitizer tree.
if want release; then
  wait_for_background
  configure_release
  cmake --build "$release" -j "$jobs"
  if want tsan; then
    configure_tsan
    build_in_background "$tsan" --target "${tsantargets[@]}"
  fi
  (cd "$release" && ctest --output-on-failure -j "$test_jobs" --timeout 900)
  stage_done release
fi

# The network and socket test programs, whose threads share data, under ThreadSanitizer: only the
# programs labelled tsan are built (the tree holds nothing else), and their waits hold on a loaded
# machine. File by file: a batch of the image library would link its kernels' target_clones resolvers
# into every network test, and those run under the loader before ThreadSanitizer's runtime is up.
if want tsan; then
  wait_for_background
  configure_tsan
  cmake --build "$tsan" -j "$jobs" --target "${tsantargets[@]}"
  (cd "$tsan" && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    ctest --output-on-failure -j "$test_jobs" -L tsan --timeout 900)
  stage_done tsan
fi

# Fuzz targets: built in the sanitizer tree (already built when the asan stage ran), each target run
# for a bounded time on its seed corpus. Every target runs, side by side, TALVERIN_FUZZ_JOBS at once (default:
# one per processor). Each runs TALVERIN_FUZZ_SECONDS (default: the processors' share of a budget of
# TALVERIN_FUZZ_BUDGET = 180 s of the stage's running time, from 5 to 20 s each): 20 s on eight
# processors, 8 s on two. Each keeps its log, and a failing target's tail is shown once all have ended.
fuzzbuild="$build"
if want fuzz && [ -n "$(ls "$root"/fuzz/*.cmake 2>/dev/null)" ]; then
  configure_asan
  mapfile -t fuzztargets < <(cd "$fuzzbuild" && ninja -t targets all | sed -n 's|^fuzzers/\(fuzz_[^:]*\): .*|\1|p')
  [ ${#fuzztargets[@]} -gt 0 ] || { echo "fuzz: no fuzz targets"; exit 1; }
  cmake --build "$fuzzbuild" -j "$jobs" --target "${fuzztargets[@]}"
  parallel=${TALVERIN_FUZZ_JOBS:-$jobs}
  budget=${TALVERIN_FUZZ_BUDGET:-180}
  seconds=$(( budget * parallel / ${#fuzztargets[@]} ))
  [ "$seconds" -ge 5 ] || seconds=5
  [ "$seconds" -le 20 ] || seconds=20
  seconds=${TALVERIN_FUZZ_SECONDS:-$seconds}
  fuzzlogs=$(mktemp -d)
  for name in "${fuzztargets[@]}"; do
    target="$fuzzbuild/fuzzers/$name"
    name=${name#fuzz_}
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    (
      work="$fuzzlogs/$name"
      mkdir -p "$work/corpus"
      seeds=()
      [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
      rc=0
      "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1 || rc=$?
      echo "$rc" >"$work/rc"
    ) &
    echo "fuzz: $name for ${seconds}s"
  done
  wait
  failed=()
  for work in "$fuzzlogs"/*/; do
    name=$(basename "$work")
    if [ "$(cat "$work/rc" 2>/dev/null || echo 1)" != 0 ]; then
      tail -n 60 "$work/log"
      echo "fuzz: $name FAILED (artifacts in $work)"
      failed+=("$name")
    else
      echo "fuzz: $name $(grep -E 'stat::number_of_executed_units' "$work/log" || true)"
    fi
  done
  [ ${#failed[@]} -eq 0 ] || { echo "fuzz: failed: ${failed[*]}"; exit 1; }
  rm -rf "$fuzzlogs"
  stage_done fuzz
fi
echo "test.sh: passed: ${stages[*]} in $(( $(date +%s) - started )) s"
