// Best-of-rounds timing for benchmarks whose goal is a ratio against a baseline measured in the same
// run: the fastest round is the one least disturbed by the rest of the machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace bench {

// Nanoseconds of one call of f: the best of `rounds` rounds of `repeats` calls each.
template <typename F>
double bestNanoseconds(int rounds, int repeats, F&& f) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) f();
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(end - start).count() / repeats);
  }
  return best;
}

// The baseline of copying `bytes` with memcpy, timed the same way.
inline double memcpyNanoseconds(size_t bytes) {
  std::vector<char> from(bytes, 1), to(bytes);
  return bestNanoseconds(50, 100, [&] {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  });
}

}  // namespace bench
