#!/usr/bin/env bash
# Shows how far each fuzz target reaches into the code it tests: builds the targets with source-based
# coverage under clang 14, runs each from its seed corpus for a bounded time, and prints, per source
# file of the project linked into the target, the lines and branches (edges) its runs covered. A file
# the harness names but never enters shows 0.
#
#   fuzz/coverage.sh [target...]        every target under fuzz/ when none is named
#
#   TALVERIN_COVERAGE_SECONDS  seconds of fuzzing per target (default 20; 0 runs the seed corpus only)
#   TALVERIN_COVERAGE_JOBS     compile jobs (default: half the processors)
#   TALVERIN_COVERAGE_FUNCTIONS  a regular expression: also list per function the files it matches
#   TALVERIN_COVERAGE_CORPUS   a folder of grown corpora (one <target>/ folder each, as a longer fuzz run
#                              leaves them): each target also starts from its folder there, so that with
#                              TALVERIN_COVERAGE_SECONDS=0 the report shows what that run reached
#
# The build lives in build/coverage; reports and profiles in build/coverage/report/<target>/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/coverage"
seconds=${TALVERIN_COVERAGE_SECONDS:-20}
jobs=${TALVERIN_COVERAGE_JOBS:-$(($(nproc) / 2 > 0 ? $(nproc) / 2 : 1))}
functions=${TALVERIN_COVERAGE_FUNCTIONS:-}
grown=${TALVERIN_COVERAGE_CORPUS:-}
if [ -n "$grown" ] && [ ! -d "$grown" ]; then
  echo "coverage: TALVERIN_COVERAGE_CORPUS=$grown is not a folder" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for list in "$root"/fuzz/*.cmake; do targets+=("$(basename "$list" .cmake)"); done
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DTALVERIN_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# Only the project's own sources count: not the harnesses, the build tree or system headers.
ignore='(^/usr/|/fuzz/[^/]+$)'
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=0"
status=0
for name in "${targets[@]}"; do
  binary="$build/fuzzers/fuzz_$name"
  out="$build/report/$name"
  rm -rf "$out"
  mkdir -p "$out/corpus" "$out/profiles"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  [ -n "$grown" ] && [ -d "$grown/$name" ] && seeds+=("$grown/$name")
  runs=()
  [ "$seconds" = 0 ] && runs=(-runs=0)
  # Each process writes its own profile (%p), and libFuzzer may start helpers; all are merged.
  LLVM_PROFILE_FILE="$out/profiles/%p.profraw" "$binary" -max_total_time="$seconds" "${runs[@]}" \
    -rss_limit_mb=2048 -timeout=10 "$out/corpus" "${seeds[@]}" >"$out/fuzz.log" 2>&1 || {
    echo "coverage: $name stopped with a failure (see $out/fuzz.log); its profile still counts"
    status=1
  }
  llvm-profdata-14 merge -sparse "$out"/profiles/*.profraw -o "$out/merged.profdata"
  llvm-cov-14 report "$binary" -instr-profile="$out/merged.profdata" -ignore-filename-regex="$ignore" \
    >"$out/report.txt"
  echo
  echo "== $name ($(grep -c '' <(ls "$out/corpus")) inputs in the run's corpus${grown:+, started from $(find "${seeds[@]}" -type f 2>/dev/null | grep -c '') seeds and grown inputs})"
  # llvm-cov's columns: file, regions (3), functions (3), lines (3), branches (3).
  awk -v root="$root/" '
    /^Filename/ || /^-+$/ { next }
    NF >= 13 {
      file = $1; sub(root, "", file)
      lines = $8 - $9; branches = $11 - $12
      printf "  %-48s lines %6d/%-6d branches %6d/%-6d\n", file, lines, $8, branches, $11
    }' "$out/report.txt"
  if [ -n "$functions" ]; then
    # Per function of the files the expression matches: regions (code blocks) entered of all.
    llvm-cov-14 export "$binary" -instr-profile="$out/merged.profdata" -ignore-filename-regex="$ignore" |
      python3 -c '
import json, re, sys
pattern = re.compile(sys.argv[1])
for f in json.load(sys.stdin)["data"][0]["functions"]:
    if not any(pattern.search(n) for n in f["filenames"]):
        continue
    # A region is [line, col, end line, end col, count, file, expanded file, kind]; kind 0 is code.
    code = [r for r in f["regions"] if r[7] == 0]
    print("%s\t%d/%d" % (f["name"], sum(1 for r in code if r[4] > 0), len(code)))
' "$functions" | c++filt | awk -F'\t' '{ printf "    %-72s regions %s\n", substr($1, 1, 72), $2 }'
  fi
done
exit $status
