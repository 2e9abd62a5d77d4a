/*
 * Seeds and steps a lagged XOR generator over 521 words, with no locking. Creation expands the
 * seed (0 takes the current time) into 521 words with a linear congruential sequence and shift-XOR
 * recurrences, copies them into state 16 recurrence steps apart, sets the taps and discards one
 * draw. Each velRandomGet hands out one word and overwrites it in place.
 */
#include "framework/log/velRandom.h"

#include <cstdlib>
#include <ctime>

#include "framework/core/velCore.h"

namespace {
constexpr uint32_t kWords = 521;
constexpr uint32_t kTap = 489;
}  // namespace

VelRandom* velRandomCreate(uint32_t seed) {
  auto* random = velMemoryCheckT(static_cast<VelRandom*>(std::malloc(sizeof(VelRandom))));
  uint32_t x = seed != 0 ? seed : static_cast<uint32_t>(std::time(nullptr));
  uint32_t w[kWords];
  for (int k = 0; k <= 16; ++k) {
    x = x * 214013u + 2531011u;
    x = x * 214013u + 2531011u;
    const uint32_t x2 = x;
    x = x * 214013u + 2531011u;
    const uint32_t x3 = x;
    w[k] = (((x2 >> 20) & 0x7FFu) << 10) | ((x3 >> 21) & 0x3FFu);
  }
  w[16] = ((w[0] >> 9) ^ w[15]) | (w[16] << 23);
  for (uint32_t k = 17; k < kWords; ++k) {
    w[k] = ((w[k - 17] << 23) | (w[k - 16] >> 9)) ^ w[k - 1];
  }
  uint32_t c = 0;
  for (uint32_t i = 0; i < kWords; ++i) {
    random->state[i] = w[c];
    for (int j = 0; j < 16; ++j) {
      w[c] = w[(c + kTap) % kWords] ^ w[c];
      c = (c + 1) % kWords;
    }
  }
  random->read = 0;
  random->firstTap = kTap;
  random->secondTap = 0;
  (void)velRandomGet(random);
  return random;
}

uint32_t velRandomGet(VelRandom* random) {
  const uint32_t v = random->state[random->read];
  // secondTap always equals read, so this stores x(n-521) XOR the word 489 slots ahead, which was
  // written 32 draws ago.
  random->state[random->read] = random->state[random->firstTap] ^ random->state[random->secondTap];
  random->read = random->read == kWords - 1 ? 0 : random->read + 1;
  random->firstTap = random->firstTap == kWords - 1 ? 0 : random->firstTap + 1;
  random->secondTap = random->secondTap == kWords - 1 ? 0 : random->secondTap + 1;
  return v;
}
