// Fixed-point conversion used by the bullet definitions until the shared helpers arrive.
#pragma once

#include <cmath>
#include <cstdint>

namespace tv {

struct FixedVec3 {
  int32_t x;
  int32_t y;
  int32_t z;
};

inline int32_t toFixed(float v) {
  const float f = v * 1024.0f;
  if (!(std::fabs(f) < 2147483648.0f)) return INT32_MIN;
  return f >= 0.0f ? static_cast<int32_t>(f + 0.5f) : static_cast<int32_t>(f - 0.5f);
}

}  // namespace tv
