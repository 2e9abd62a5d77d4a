// Lagged XOR random generator over 521 words: x(n) = x(n-521) XOR x(n-32). Replays store the seed,
// so the seeding and the sequence are fixed bit for bit. A generator has no lock.
#pragma once

#include <cstdint>

struct VelRandom {
  uint32_t state[521];
  uint32_t read;       // next word handed out
  uint32_t firstTap;   // read + 489 (mod 521)
  uint32_t secondTap;  // equals read
};

// A new generator on the C heap (release with free). Seed 0 means the current time.
VelRandom* velRandomCreate(uint32_t seed);
// The next value over the full 32-bit range.
uint32_t velRandomGet(VelRandom* random);
