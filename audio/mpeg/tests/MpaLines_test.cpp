// The filter bank's search for a subband's non-zero lines: the SSE2 form and the scalar form give
// the same mask for every kind of value, in every position.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/mpeg/MpaDecoder.h"

namespace {

TEST(MpaNonZeroLines, BothFormsMarkExactlyTheNonZeroLinesWhereverTheyStand) {
  const float kinds[] = {0.0f,
                         -0.0f,
                         1.0f,
                         -3.5e-41f /* subnormal */,
                         1e-45f,
                         -1e30f,
                         std::numeric_limits<float>::infinity(),
                         std::nanf("")};
  for (float value : kinds)
    for (int at = 0; at < 18; ++at) {
      float x[18] = {};
      x[at] = value;
      x[(at + 7) % 18] = -0.0f;
      const uint32_t expected = value != 0.0f ? 1u << at : 0u;
      EXPECT_EQ(kosm::mpaNonZeroLinesScalar(x), expected) << value << " at " << at;
      EXPECT_EQ(kosm::mpaNonZeroLines(x), expected) << value << " at " << at;
    }
  float all[18];
  for (int k = 0; k < 18; ++k) all[k] = float(k + 1) * (k % 2 ? -1.0f : 1.0f);
  EXPECT_EQ(kosm::mpaNonZeroLines(all), 0x3FFFFu);
  EXPECT_EQ(kosm::mpaNonZeroLinesScalar(all), 0x3FFFFu);
}

}  // namespace
