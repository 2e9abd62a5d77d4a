#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, builds a release tree and runs every test there too,
# then runs each fuzz target for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
talverin_install_packages

# Every C and C++ source follows .clang-format; an unformatted file fails the run before the build.
unformatted=$(cd "$root" && git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$unformatted" != "0" ]; then
  (cd "$root" && git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | cut -d: -f1 | sort -u)
  echo "format: the files above are not formatted (run clang-format -i on them)"
  exit 1
fi

# Only platform/ talks to the operating system: no source above it includes a POSIX, Linux, iconv or
# GL header (developer tools, tests, benchmarks and fuzz targets may). The C and C++ standard headers
# are fine anywhere.
system_headers='(unistd|fcntl|pthread|dirent|dlfcn|poll|sched|semaphore|termios|pwd|grp|netdb|spawn|syslog|iconv|ifaddrs|(sys|netinet|arpa|linux|asm|EGL|GL|GLES[0-9]*)/[A-Za-z0-9_/]+)\.h'
above_platform=$(cd "$root" && git ls-files '*.cpp' '*.h' '*.c' | grep -vE '^(platform|tools|bench|fuzz)/|/tests/' || true)
system_includes=$(cd "$root" && echo "$above_platform" | xargs -r grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<$system_headers>" || true)
if [ -n "$system_includes" ]; then
  echo "$system_includes"
  echo "platform seam: the files above include system headers; route those calls through platform/"
  exit 1
fi

# The layer list in README.md matches the libraries' CMake dependencies.
python3 "$root/scripts/check-layers.py"

jobs=$(nproc)
# Line tables only (-g1): the sanitizers' stack traces still name file and line, and the tree takes a
# fraction of the disk that full debug information would (every test program links the libraries).
build="$root/build/asan"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
  -DTALVERIN_SANITIZE=ON -DTALVERIN_WERROR=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/cmake/lsan.supp:print_suppressions=0"  # system libraries' own leaks
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 900)

# The same tests again in a release tree: a test that holds only at -O1 is a fault. Warnings are
# gated by the sanitizer tree above: at -O3, g++ 12 reports false -Wrestrict and -Warray-bounds inside
# libstdc++'s inlined string and vector copies, so this tree does not turn them into errors.
release="$root/build/release"
# demo.sh shares this tree without tests or benchmarks: turn them back on.
cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVERIN_WERROR=OFF \
  -DTALVERIN_TESTS=ON -DTALVERIN_BENCH=ON
cmake --build "$release" -j "$jobs"
(cd "$release" && ctest --output-on-failure -j "$jobs" --timeout 900)

# The network and socket test programs, whose threads share data, under ThreadSanitizer: only the
# programs labelled tsan are built (the tree holds nothing else), and their waits hold on a loaded
# machine.
tsan="$root/build/tsan"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DTALVERIN_TSAN=ON -DTALVERIN_BENCH=OFF -DTALVERIN_WERROR=ON
mapfile -t tsantargets < <(cd "$tsan" && ctest -N -L tsan 2>/dev/null | sed -n 's/.*Test *#[0-9]*: \(.*\)_tsan$/\1/p')
[ ${#tsantargets[@]} -gt 0 ] || { echo "tsan: no test programs labelled tsan"; exit 1; }
cmake --build "$tsan" -j "$jobs" --target "${tsantargets[@]}"
(cd "$tsan" && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  ctest --output-on-failure -j "$jobs" -L tsan --timeout 900)

# Fuzz targets: a separate clang build, each target run for a bounded time on its seed corpus.
fuzzbuild="$root/build/fuzz"
if [ -n "$(ls "$root"/fuzz/*.cmake 2>/dev/null)" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$fuzzbuild" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
    -DTALVERIN_FUZZ=ON -DTALVERIN_WERROR=ON
  cmake --build "$fuzzbuild" -j "$jobs"
  seconds=${TALVERIN_FUZZ_SECONDS:-20}
  # Every target under build/fuzz/fuzzers runs, side by side, up to one per processor; each keeps
  # its log, and a failing target's tail is shown once all have ended.
  parallel=${TALVERIN_FUZZ_JOBS:-$jobs}
  fuzzlogs=$(mktemp -d)
  for target in "$fuzzbuild"/fuzzers/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target"); name=${name#fuzz_}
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
fi
echo "all tests and fuzz runs passed"
