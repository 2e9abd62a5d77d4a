// The effect unit's helpers and the shared vector and quaternion routines, checked against closed
// forms and against references computed another way (Rodrigues rotation in double precision).
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model3d/L3DEffectUtil.h"
#include "model3d/tests/EffectTestHost.h"
#include "render3d/core/TvMath.h"

using namespace effecttest;

namespace {

// Rodrigues: p turned about the unit axis by angle (right-handed).
std::vector<double> rodrigues(const double p[3], const double k[3], double angle) {
  // Takes k(k·p)(1 − cos) as the axial term, so k must be unit length or the result is scaled;
  // double precision keeps it a reference for the float routines to within 1e-5.
  const double c = std::cos(angle), s = std::sin(angle);
  const double cross[3] = {k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2], k[0] * p[1] - k[1] * p[0]};
  const double dot = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
  std::vector<double> out(3);
  for (int i = 0; i < 3; ++i) out[i] = p[i] * c + cross[i] * s + k[i] * dot * (1 - c);
  return out;
}

// Multiplies p as a row vector by the upper-left 3×3 of m, out[c] = Σ p[r]·m[r][c]; row 3 and
// column 3 are ignored, so only the rotation part is compared.
std::vector<float> row(const LMat& m, const float p[3]) {
  std::vector<float> out(3);
  for (int c = 0; c < 3; ++c) out[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c];
  return out;
}

TEST(TvMath, QuaternionProductAndMatrixAgreeWithRotations) {
  const float h = std::sqrt(0.5f);
  // Components are x, y, z, w with w last: {0, 0, sin 45°, cos 45°} is a quarter turn about z, and
  // its square is {0, 0, 1, 0}.
  const float rz90[4] = {0, 0, h, h};
  float q[4];
  tv::quatMultiply(q, rz90, rz90);  // rz(180)
  EXPECT_NEAR(q[2], 1.0f, 1e-6);
  EXPECT_NEAR(q[3], 0.0f, 1e-6);
  const float i[4] = {1, 0, 0, 0}, j[4] = {0, 1, 0, 0};
  // i·j = k and j·i = −k fix the product's operand order and sign convention.
  tv::quatMultiply(q, i, j);
  EXPECT_EQ(std::vector<float>(q, q + 4), std::vector<float>({0, 0, 1, 0}));  // i j = k
  tv::quatMultiply(q, j, i);
  EXPECT_EQ(std::vector<float>(q, q + 4), std::vector<float>({0, 0, -1, 0}));
  float same[4] = {0, 0, h, h};
  // Passes only if quatMultiply reads every input component before it writes out.
  tv::quatMultiply(same, same, same);  // out, a and b all one quaternion
  EXPECT_NEAR(same[2], 1.0f, 1e-6);

  // An arbitrary rotation as a matrix for row vectors equals Rodrigues.
  const double axis[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
  const double angle = 0.7;
  // Half-angle form (axis·sin(θ/2), cos(θ/2)); the axis (1, 2, 3)/√14 is unit length.
  const float rq[4] = {float(axis[0] * std::sin(angle / 2)), float(axis[1] * std::sin(angle / 2)),
                       float(axis[2] * std::sin(angle / 2)), float(std::cos(angle / 2))};
  LMat m;
  tv::quatToMatrix(rq, m);
  const float p[3] = {0.3f, -1.2f, 2.0f};
  const double pd[3] = {0.3, -1.2, 2.0};
  const std::vector<double> want = rodrigues(pd, axis, angle);
  const std::vector<float> got = row(m, p);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-5) << c;
  // quatToMatrix is expected to fill the whole 4×4, with an identity last row and column.
  EXPECT_EQ(m.m[3][3], 1.0f);
  EXPECT_EQ(m.m[0][3], 0.0f);
}

TEST(TvMath, NormaliseAndTransformCoord) {
  float v[3] = {3, 4, 0};
  tv::vec3Normalize(v, v);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[1], 0.8f);
  const float zero[3] = {0, 0, 0};
  float out[3] = {9, 9, 9};
  // A zero vector gives zero rather than NaN, and the 9s show the output is really written.
  tv::vec3Normalize(zero, out);
  EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>({0, 0, 0}));

  LMat m = LMat::Identity();
  m.m[3][0] = 1;
  // For p = (2, 4, 1, 1): x = 2 + 1 = 3 and w = 1 + 1 = 2, so the divide by w gives (1.5, 2, 0.5).
  m.m[2][3] = 1;  // w = z + 1
  const float p[3] = {2, 4, 1};
  tv::vec3TransformCoord(m, p, out);
  EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>({1.5f, 2, 0.5f}));
}

TEST(EffectUtil, RandomNumbersFollowTheGenerator) {
  // ref replays the same generator, so each draw is checked value for value.
  L3D_RANDOM r = kSeed, ref = kSeed;
  for (int i = 0; i < 1000; ++i) {
    const float f = l3dRandFloat(r);
    EXPECT_EQ(f, refFloat(ref));
    EXPECT_LT(f, 1.0f);
  }
  // x = 0 and w = 0xFFFFE000 make the next word all ones: the largest values, still in range.
  L3D_RANDOM top{0, 0, 0, 0xFFFFE000u};
  EXPECT_EQ(l3dRandFloat(top), 1.0f - 1.0f / 8388608.0f);
  EXPECT_EQ(top.w, 0xFFFFFFFFu);
  top = {0, 0, 0, 0xFFFFE000u};
  EXPECT_EQ(l3dRandRange(0, 9, top), 9);
  top = {0, 0, 0, 0xFFFFE000u};
  // Span 2^32 times 1 − 2^-22 is 2^32 − 1024, and INT_MIN plus that is INT_MAX − 1023.
  EXPECT_EQ(l3dRandRange(INT_MIN, INT_MAX, top), INT_MAX - 1023);
  struct Range {
    int32_t a, b;
  };
  // Reversed, equal, mixed-sign and full-width bounds; lo and hi are taken as min and max.
  const std::vector<Range> ranges = {{5, 2}, {2, 5}, {3, 3}, {-4, 4}, {INT_MIN, INT_MAX}};
  for (const Range& range : ranges) {
    SCOPED_TRACE(std::to_string(range.a) + " " + std::to_string(range.b));
    L3D_RANDOM g = kSeed, gr = kSeed;
    // int64 keeps hi − lo + 1 from overflowing when the range is the full int32 width.
    const int64_t lo = std::min(range.a, range.b), hi = std::max(range.a, range.b);
    for (int i = 0; i < 200; ++i) {
      const int32_t v = l3dRandRange(range.a, range.b, g);
      const uint32_t w = refNext(gr);
      const float rr = float(double((w >> 9) & 0x7FFFFE) / 8388608.0);
      // The generators stay in step only if l3dRandRange consumes one word per call and rounds the
      // span as a float, as here.
      const int64_t want = lo + int64_t(float(double(hi - lo + 1)) * rr);
      EXPECT_EQ(v, want);
      EXPECT_GE(v, lo);
      EXPECT_LE(v, hi);
    }
  }
}

TEST(EffectUtil, RotationAxisAndTranslation) {
  LMat m;
  const float z[3] = {0, 0, 1};
  // Under the row-vector convention a right-handed quarter turn about z sends x to y.
  l3dMatRotationAxis(m, z, float(M_PI / 2));
  const float x[3] = {1, 0, 0};
  const std::vector<float> turned = row(m, x);
  EXPECT_NEAR(turned[0], 0.0f, 1e-6);
  EXPECT_NEAR(turned[1], 1.0f, 1e-6);

  // (2, −1, 2)/3 has unit length; the negative angle checks the sign of the turn.
  const double k[3] = {2 / 3.0, -1 / 3.0, 2 / 3.0};
  const float kf[3] = {float(k[0]), float(k[1]), float(k[2])};
  l3dMatRotationAxis(m, kf, -1.1f);
  const float p[3] = {1.5f, 0.25f, -3};
  const double pd[3] = {1.5, 0.25, -3};
  const std::vector<double> want = rodrigues(pd, k, -1.1);
  const std::vector<float> got = row(m, p);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-5) << c;

  const float t[3] = {1, 2, 3};
  // The expected (2, 3, 4) holds only if the translation replaces the rotation left in m entirely.
  l3dMatTranslation(m, t);
  const float o[3] = {1, 1, 1};
  float out[3];
  tv::vec3TransformCoord(m, o, out);
  EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>({2, 3, 4}));
}

}  // namespace
