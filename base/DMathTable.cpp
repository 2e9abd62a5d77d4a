#include "base/DMathTable.h"

#include <cmath>

namespace kosm {

float DSinTable[kSinTableSize];
uint32_t DSqrtTable[kSqrtTableSize];

void DInitSinTable() {
  // The step is the double nearest 2pi/4096; each product and sine is taken in extended precision.
  const double step = 0.0015339807878856412;
  for (uint32_t i = 0; i < kSinTableSize; ++i)
    DSinTable[i] = static_cast<float>(sinl(static_cast<long double>(i) * static_cast<long double>(step)));
}

void DInitSqrtTable() {
  for (uint32_t i = 0; i < kSqrtTableSize; ++i) {
    const uint32_t exponent = i < 32768 ? 128u : 127u;
    const uint32_t bits = exponent << 23 | (i & 0x7FFF) << 8;
    float x;
    std::memcpy(&x, &bits, sizeof x);
    const float root = static_cast<float>(sqrtl(static_cast<long double>(x)));
    uint32_t r;
    std::memcpy(&r, &root, sizeof r);
    DSqrtTable[i] = r & 0x007FFFFF;
  }
}

}  // namespace kosm
