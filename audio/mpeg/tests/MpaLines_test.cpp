// The filter bank's search for a subband's non-zero lines: the SSE2 form and the scalar form give
// the same mask for every kind of value, in every position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

namespace {

// The interleaving of two channels' PCM: the SSE2 form (eight pairs at a time, the scalar form for
// the rest) and the scalar form give the same pairs, for counts on and off the eight-sample step.
TEST(MpaInterleave, BothFormsPairTheChannelsSampleBySample) {
  int16_t left[45], right[45];
  for (int i = 0; i < 45; ++i) {
    left[i] = int16_t(i * 731 - 32768);
    right[i] = int16_t(32767 - i * 977);
  }
  for (int count : {0, 1, 7, 8, 9, 16, 45}) {
    int16_t fast[92], scalar[92];
    for (int16_t* out : {fast, scalar})
      for (int i = 0; i < 92; ++i) out[i] = 0x5A5A;  // the two past `count` pairs stay untouched
    kosm::mpaInterleave(left, right, count, fast);
    kosm::mpaInterleaveScalar(left, right, count, scalar);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(fast[2 * i], left[i]) << count << " at " << i;
      EXPECT_EQ(fast[2 * i + 1], right[i]) << count << " at " << i;
    }
    for (int i = 2 * count; i < 92; ++i) EXPECT_EQ(fast[i], 0x5A5A) << count << " at " << i;
    EXPECT_EQ(std::memcmp(fast, scalar, sizeof fast), 0) << count;
  }
}

}  // namespace
