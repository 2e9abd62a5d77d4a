#include "render3d/core/TvMath.h"

#include <cmath>

namespace tv {

float* vec3Normalize(const float v[3], float out[3]) {
  const float x = v[0], y = v[1], z = v[2];
  const float length = std::sqrt(x * x + y * y + z * z);
  const float s = length > 0.0f ? 1.0f / length : 0.0f;
  out[0] = x * s;
  out[1] = y * s;
  out[2] = z * s;
  return out;
}

}  // namespace tv
