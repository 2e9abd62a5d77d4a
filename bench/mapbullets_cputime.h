// Thread-time timing for the map bullet benchmarks: best of short rounds on the calling thread's own
// CPU clock. On a machine shared with other work the wall clock mostly measures the others; the
// thread's clock counts only the time the measured code ran.
#pragma once

#include <time.h>

#include <algorithm>

namespace mapbench {

inline double threadNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Nanoseconds of thread time of one call of f: the best of `rounds` rounds of `repeats` calls each.
template <typename F>
double bestThreadNanoseconds(int rounds, int repeats, F&& f) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const double start = threadNanoseconds();
    for (int i = 0; i < repeats; ++i) f();
    best = std::min(best, (threadNanoseconds() - start) / repeats);
  }
  return best;
}

}  // namespace mapbench
