// The fixed-point, angle, look-at and random helpers the two engines share.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

#include "framework/log/velRandom.h"
#include "render3d/core/TvMath.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(TvFixed, ToFixedRoundsHalfAwayFromZeroInSinglePrecision) {
  struct Case {
    float in;
    int32_t out;
  };
  const Case cases[] = {
      {1.0f, 1024},
      {0.015f, 15},         // 15.36 + 0.5 truncated
      {0.00048828125f, 1},  // half a unit
      {-0.00048828125f, -1},
      {-1.5f, -1536},
      {0.0f, 0},
      {-0.0f, 0},
      {2.5f / 1024.0f, 3},
      {-2.5f / 1024.0f, -3},
      {0.00146484375f, 2},  // 1.5 units away from zero, a hair under 2: 1.5 + 0.5 = 2
      {-0.0009765625f, -1},
      // 0.5 - 2^-25 units: plus 0.5 is 1 - 2^-25, which single precision rounds to 1.
      {(0.5f - 0x1p-25f) / 1024.0f, 1},
      {(-0.5f + 0x1p-25f) / 1024.0f, -1},
      {2097151.0f, 2147482624},
      {-2097151.0f, -2147482624},
      // x 1024 no longer fits 32 bits: the truncating conversion's own answer, not undefined behaviour.
      {2097152.0f, INT32_MIN},
      {-2097152.0f, INT32_MIN},
      {1e30f, INT32_MIN},
      {-kInf, INT32_MIN},
      {kNaN, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(tv::toFixed(c.in), c.out) << c.in;

  // Four at a time: each lane as toFixed gives it, wherever the value sits among the four.
  const size_t n = std::size(cases);
  for (size_t i = 0; i < n; ++i) {
    int32_t four[4];
    tv::toFixed4(cases[i].in, cases[(i + 1) % n].in, cases[(i + 2) % n].in, cases[(i + 3) % n].in, four);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(four[k], cases[(i + k) % n].out) << cases[(i + k) % n].in;
  }

  tv::FixedVec3 v3;
  v3.set(1.0f, -1.5f, 0.015f);
  EXPECT_EQ(v3, (tv::FixedVec3{1024, -1536, 15}));
  tv::FixedVec2 v2;
  v2.set(-0.00048828125f, 2.0f);
  EXPECT_EQ(v2, (tv::FixedVec2{-1, 2048}));
}

// toFixed4 against toFixed over bit patterns spread across every float: both signs, zeros,
// subnormals, the rounding edges, the ends of the range, infinities and NaNs.
TEST(TvFixed, ToFixed4IsToFixedInEveryLane) {
  uint32_t bits = 0;
  for (int i = 0; i < (1 << 20); ++i) {
    float v[4];
    for (float& f : v) {
      bits += 4093u;  // odd: the walk passes through every class of pattern
      std::memcpy(&f, &bits, sizeof f);
    }
    int32_t four[4];
    tv::toFixed4(v[0], v[1], v[2], v[3], four);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(four[k], tv::toFixed(v[k])) << v[k];
  }
}

// The one colour-byte rule of every engine: saturating at both ends, half rounded up, and every
// value a script or a file may give (NaN, infinities, -0, denormals) a defined byte.
TEST(TvColor, ColorByteSaturatesRoundsHalfUpAndCountsNaNAsZero) {
  const float denormMin = std::numeric_limits<float>::denorm_min();
  const float largestDenormal = std::numeric_limits<float>::min() - denormMin;
  const struct {
    float value;
    uint8_t byte;
  } cases[] = {{-0.5f, 0},
               {0.0f, 0},
               {0.001f, 0},
               {0.002f, 1},
               {0.5f, 128},
               {0.25f, 64},
               {0.999f, 255},
               {1.0f, 255},
               {7.0f, 255},
               {kNaN, 0},
               {-kNaN, 0},
               {kInf, 255},
               {-kInf, 0},
               {1e30f, 255},
               {-1e30f, 0},
               {-0.0f, 0},
               {denormMin, 0},
               {-denormMin, 0},
               {largestDenormal, 0},
               {std::numeric_limits<float>::max(), 255},
               {std::numeric_limits<float>::lowest(), 0}};
  for (const auto& c : cases) EXPECT_EQ(tv::colorByte(c.value), c.byte) << c.value;
}

// The wrap as stated: whole turns taken away, then added, one at a time.
int32_t wrapBySteps(int32_t n) {
  while (n > 6434) n -= 6434;
  while (n < 0) n += 6434;
  return n;
}

TEST(TvFixed, WrapAngleKeepsAFullTurnAndMatchesTheSteppedWrap) {
  const int32_t cases[][2] = {{6434, 6434}, {6435, 1},    {12869, 1},    {-1, 6433},    {-6434, 0},
                              {0, 0},       {6433, 6433}, {12868, 6434}, {-6435, 6433}, {-12868, 0}};
  for (const auto& c : cases) EXPECT_EQ(tv::wrapAngle(c[0]), c[1]) << c[0];

  for (int32_t n : {INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MAX - 6434, 1000000007, -1000000007})
    EXPECT_EQ(tv::wrapAngle(n), wrapBySteps(n)) << n;
  for (int32_t n = -3 * 6434 - 5; n <= 3 * 6434 + 5; ++n) ASSERT_EQ(tv::wrapAngle(n), wrapBySteps(n)) << n;
}

TEST(TvVector, NormalizeToIsBitIdenticalToNormalize) {
  const float vectors[][3] = {{3, 4, 0},
                              {0, 0, 0},
                              {-0.0f, 0, -0.0f},
                              {1e-30f, 2e-30f, -3e-30f},  // squares underflow: a zero length, so zero
                              {1e30f, 1e30f, 1e30f},      // squares overflow: 1 / inf scales to zero
                              {0.1f, -0.7f, 123.456f},
                              {kNaN, 1, 2},
                              {1, kInf, 0}};
  for (const auto& v : vectors) {
    float a[3], b[3], inPlace[3] = {v[0], v[1], v[2]};
    EXPECT_EQ(tv::vec3Normalize(v, a), a);
    EXPECT_EQ(tv::vec3NormalizeTo(b, v), b);
    tv::vec3NormalizeTo(inPlace, inPlace);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << v[0] << " " << v[1] << " " << v[2];
    EXPECT_EQ(std::memcmp(a, inPlace, sizeof a), 0);
  }
  float out[3] = {9, 9, 9};
  const float zero[3] = {0, 0, 0};
  tv::vec3NormalizeTo(out, zero);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  const float v345[3] = {3, 4, 0};
  tv::vec3NormalizeTo(out, v345);
  EXPECT_FLOAT_EQ(out[0], 0.6f);
  EXPECT_FLOAT_EQ(out[1], 0.8f);
}

// The bullets of both engines build frames in place (t = t x f), so the cross product must read
// both inputs whole before it writes.
TEST(TvVector, CrossIsRightHandedAndMayWriteOverEitherInput) {
  const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  float z[3];
  tv::vec3Cross(x, y, z);
  EXPECT_EQ(z[0], 0.0f);
  EXPECT_EQ(z[1], 0.0f);
  EXPECT_EQ(z[2], 1.0f);
  EXPECT_EQ(tv::vec3Dot(x, z), 0.0f);

  const float a[3] = {0.3f, -1.5f, 2.25f}, b[3] = {-4.0f, 0.125f, 7.5f};
  float apart[3], overA[3] = {a[0], a[1], a[2]}, overB[3] = {b[0], b[1], b[2]};
  tv::vec3Cross(a, b, apart);
  tv::vec3Cross(overA, b, overA);
  tv::vec3Cross(a, overB, overB);
  EXPECT_EQ(std::memcmp(apart, overA, sizeof apart), 0);
  EXPECT_EQ(std::memcmp(apart, overB, sizeof apart), 0);
  EXPECT_NEAR(tv::vec3Dot(apart, a), 0.0f, 1e-5f);
}

// A half turn about y: the half-angle form, (0, sin 90, 0, cos 90); the identity is (0, 0, 0, 1).
TEST(TvQuat, AxisAngleTakesTheHalfAngleAndMayWriteOverTheAxis) {
  float q[4] = {0, 1, 0, 0};
  tv::quatAxisAngle(q, 3.14159265f, q);
  EXPECT_FLOAT_EQ(q[0], 0.0f);
  EXPECT_FLOAT_EQ(q[1], 1.0f);
  EXPECT_NEAR(q[3], 0.0f, 1e-7f);
  tv::quatSetIdentity(q);
  const float identity[4] = {0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(q, identity, sizeof q), 0);
}

TEST(TvLookAt, RightHandedViewWorkedByHand) {
  struct Case {
    float eye[3], target[3], up[3];
    float expected[4][4];
  };
  const Case cases[] = {
      // Looking down -z from (0, 0, 5): no rotation, the eye moved to the origin.
      {{0, 0, 5}, {0, 0, 0}, {0, 1, 0}, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -5, 1}}},
      // z = (-0.6, -0.8, 0), x = up x z = (0.8, -0.6, 0), y = z x x = (0, 0, 1);
      // translation -(x.eye, y.eye, z.eye) = (0.4, -3, 2.2). The up is given unnormalised.
      {{1, 2, 3},
       {4, 6, 3},
       {0, 0, 7},
       {{0.8f, 0, -0.6f, 0}, {-0.6f, 0, -0.8f, 0}, {0, 1, 0, 0}, {0.4f, -3, 2.2f, 1}}},
      // Looking along +x with y up: the view's x axis is world +z.
      {{0, 0, 0}, {10, 0, 0}, {0, 1, 0}, {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}},
  };
  for (const Case& c : cases) {
    const LMat m = tv::buildLookAtMatrix(c.eye, c.target, c.up);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(m(r, k), c.expected[r][k], 1e-6f) << r << "," << k;
    // The target lands straight ahead on -z at its distance.
    float seen[3];
    tv::vec3TransformCoord(m, c.target, seen);
    const float d = std::sqrt((c.eye[0] - c.target[0]) * (c.eye[0] - c.target[0]) +
                              (c.eye[1] - c.target[1]) * (c.eye[1] - c.target[1]) +
                              (c.eye[2] - c.target[2]) * (c.eye[2] - c.target[2]));
    EXPECT_NEAR(seen[0], 0.0f, 1e-5f);
    EXPECT_NEAR(seen[1], 0.0f, 1e-5f);
    EXPECT_NEAR(seen[2], -d, 1e-5f);
  }
}

TEST(TvLookAt, DegenerateInputGivesZeroColumnsWithoutNaN) {
  const float eye[3] = {1, 2, 3}, up[3] = {0, 1, 0}, zero[3] = {0, 0, 0}, along[3] = {0, 0, 4};
  const float target[3] = {1, 2, -1};
  struct Case {
    const float *eye, *target, *up;
    bool zColumnZero, xyColumnsZero;
  };
  const Case cases[] = {
      {eye, eye, up, true, true},         // eye on target: no view direction, so no x and no y
      {eye, target, zero, false, true},   // no up
      {eye, target, along, false, true},  // up along the view
  };
  for (const Case& c : cases) {
    const LMat m = tv::buildLookAtMatrix(c.eye, c.target, c.up);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_FALSE(std::isnan(m(r, k))) << r << "," << k;
    for (int r = 0; r < 3; ++r) {
      if (c.zColumnZero) {
        EXPECT_EQ(m(r, 2), 0.0f) << r;
      }
      if (c.xyColumnsZero) {
        EXPECT_EQ(m(r, 0), 0.0f) << r;
        EXPECT_EQ(m(r, 1), 0.0f) << r;
      }
    }
    EXPECT_EQ(m(3, 3), 1.0f);
  }
}

// A generator whose next value is chosen by the test.
struct Generator {
  VelRandom* random = velRandomCreate(12345);
  ~Generator() { std::free(random); }
  Generator& next(uint32_t raw) {
    random->state[random->read] = raw;
    return *this;
  }
};

TEST(TvRandom, ValueIsTheRawDrawOver2To32) {
  struct Case {
    uint32_t raw;
    double exact;
    float rounded;
    float asFloat;  // what the scripts get: never 1
  };
  const Case cases[] = {
      {0, 0.0, 0.0f, 0.0f},
      {1, 0x1p-32, 0x1p-32f, 0x1p-32f},
      {0x80000000u, 0.5, 0.5f, 0.5f},
      {0xFFFFFF7Fu, 1.0 - 129 * 0x1p-32, 1.0f - 0x1p-24f, 1.0f - 0x1p-24f},  // just below the rounding step
      {0xFFFFFF80u, 1.0 - 128 * 0x1p-32, 1.0f, 1.0f - 0x1p-24f},  // 2^32 - 128: a float rounds it up to 1
      {0xFFFFFFFFu, 1.0 - 0x1p-32, 1.0f, 1.0f - 0x1p-24f},
  };
  Generator g;
  for (const Case& c : cases) {
    const uint32_t before = g.random->read;
    const double v = tv::getRandomValue(g.next(c.raw).random);
    EXPECT_EQ(v, c.exact) << c.raw;
    EXPECT_LT(v, 1.0);
    EXPECT_EQ(static_cast<float>(v), c.rounded) << c.raw;
    EXPECT_EQ(g.random->read, (before + 1) % 521);
    const float f = tv::getRandomFloat(g.next(c.raw).random);
    EXPECT_EQ(f, c.asFloat) << c.raw;
    EXPECT_LT(f, 1.0f);
    EXPECT_EQ(g.random->read, (before + 2) % 521);
  }
}

// The range as a 64-bit product written out: lo + ((r * (n + 1)) >> 32).
int64_t rangeReference(int64_t a, int64_t b, uint32_t r) {
  const int64_t lo = a < b ? a : b, hi = a < b ? b : a;
  const unsigned __int128 product =
      static_cast<unsigned __int128>(r) * static_cast<unsigned __int128>(hi - lo + 1);
  return lo + static_cast<int64_t>(product >> 32);
}

TEST(TvRandom, RangeTakesOneDrawAndScalesItIntoTheInclusiveSpan) {
  struct Case {
    int32_t a, b;
    uint32_t raw;
    int32_t out;
  };
  const Case cases[] = {
      {5, 5, 0xFFFFFFFFu, 5},
      {5, 5, 0, 5},
      {3, 1, 0, 1},
      {3, 1, 0x55555556u, 2},  // 3 x 0x55555556 is just over 2^32
      {3, 1, 0xFFFFFFFFu, 3},
      {1, 3, 0xAAAAAAAAu, 2},  // 3 x 0xAAAAAAAA is just under 2^33
      {1, 3, 0xAAAAAAABu, 3},
      {-10, -3, 0x80000000u, -6},
      {0, 99, 0x80000000u, 50},
      {0, 99, 0xFFFFFFFFu, 99},
      {INT32_MIN, INT32_MAX, 0, INT32_MIN},
      {INT32_MAX, INT32_MIN, 0x80000000u, 0},
      {INT32_MIN, INT32_MAX, 0xFFFFFFFFu, INT32_MAX},
      {INT32_MAX, INT32_MAX - 1, 0xFFFFFFFFu, INT32_MAX},
  };
  Generator g;
  for (const Case& c : cases) {
    VelRandom drawnOnce = *g.next(c.raw).random;
    (void)velRandomGet(&drawnOnce);
    EXPECT_EQ(tv::getRandomRange(c.a, c.b, g.random), c.out) << c.a << ".." << c.b << " r=" << c.raw;
    EXPECT_EQ(std::memcmp(g.random, &drawnOnce, sizeof drawnOnce), 0) << "exactly one draw";
  }

  // The generator's own sequence against the formula, over spans small and large.
  const int32_t spans[][2] = {{0, 1},          {-7, 7},       {100, 0}, {-1000000, 1000000},
                              {0, 0x7FFFFFFE}, {INT32_MIN, 0}};
  for (const auto& s : spans) {
    for (int i = 0; i < 200; ++i) {
      VelRandom copy = *g.random;
      const uint32_t r = velRandomGet(&copy);
      const int32_t v = tv::getRandomRange(s[0], s[1], g.random);
      ASSERT_EQ(v, rangeReference(s[0], s[1], r)) << s[0] << ".." << s[1];
    }
  }
}

}  // namespace
