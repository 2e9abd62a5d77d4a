// The 3D layer's matrix, its D3DX helpers and the stored vertex layout.
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d9/D3DX9Math.h"
#include "render3d/core/L3DRendererVertex.h"
#include "render3d/core/LMat.h"
#include "render3d/core/TvMath.h"

namespace {

LMat fromRows(std::initializer_list<float> values) {
  LMat r;
  int i = 0;
  for (float v : values) {
    r.m[i / 4][i % 4] = v;
    ++i;
  }
  return r;
}

void expectNear(const LMat& a, const LMat& b, float tolerance = 1e-5f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), tolerance) << r << "," << c;
}

void expectEqual(const LMat& a, const LMat& b) { EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0); }

// Rotation about z by the angle, then scale, then translation.
LMat transform(float angle, float scale, float tx, float ty, float tz) {
  const float c = std::cos(angle), s = std::sin(angle);
  return fromRows({c * scale, s * scale, 0, 0, -s * scale, c * scale, 0, 0, 0, 0, scale, 0, tx, ty, tz, 1});
}

TEST(LMat, MultiplyIsRowVectorOrderAndSafeAgainstAliasing) {
  const LMat a = transform(0.3f, 2.0f, 1, 2, 3);
  const LMat b = fromRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  LMat separate;
  LMat::Multiply(separate, a, b);
  LMat outIsA = a;
  LMat::Multiply(outIsA, outIsA, b);
  LMat outIsB = b;
  LMat::Multiply(outIsB, a, outIsB);
  expectEqual(outIsA, separate);
  expectEqual(outIsB, separate);
  expectEqual(a * b, separate);
  LMat compound = a;
  compound *= b;
  expectEqual(compound, separate);
  // A translation applied after a scale moves the scaled point: p * S * T.
  LMat scale, move = LMat::Identity();
  LMat::Scaling(scale, 2, 2, 2);
  move(3, 0) = 10;
  const LMat st = scale * move;
  EXPECT_EQ(st(3, 0), 10.0f);
  EXPECT_EQ(st(0, 0), 2.0f);
}

TEST(LMat, FourProductsAreSummedLeftToRight) {
  const LMat a = fromRows({1e8f, 1, -1e8f, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  const LMat ones = fromRows({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1});
  // (1e8 + 1) - 1e8 is 0 in single precision; any other order gives 1.
  EXPECT_EQ((a * ones)(0, 0), 0.0f);
}

// The element-wise forms the row-at-a-time code must match bit for bit.
LMat referenceMultiply(const LMat& a, const LMat& b) {
  LMat t;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float s = a.m[i][0] * b.m[0][j];
      s = s + a.m[i][1] * b.m[1][j];
      s = s + a.m[i][2] * b.m[2][j];
      s = s + a.m[i][3] * b.m[3][j];
      t.m[i][j] = s;
    }
  }
  return t;
}

// Equal bit for bit, except that any NaN matches any NaN: which operand's NaN an operation passes on,
// and so its sign and payload, is the compiler's choice of operand order (it differs between -O1 and
// -O3), while every other result, signed zeros and infinities included, must not differ.
::testing::AssertionResult sameFloats(const float* actual, const float* expected, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const bool same = std::isnan(expected[i]) ? std::isnan(actual[i])
                                              : std::memcmp(&actual[i], &expected[i], sizeof(float)) == 0;
    if (!same)
      return ::testing::AssertionFailure()
             << "element " << i << ": " << actual[i] << " (signbit " << std::signbit(actual[i])
             << ") against " << expected[i] << " (signbit " << std::signbit(expected[i]) << ")";
  }
  return ::testing::AssertionSuccess();
}

void referenceTransformCoord(const LMat& m, const float p[3], float out[3]) {
  const float x = p[0], y = p[1], z = p[2];
  const float w = x * m.m[0][3] + y * m.m[1][3] + z * m.m[2][3] + m.m[3][3];
  const float r = 1.0f / w;
  for (int c = 0; c < 3; ++c) out[c] = (x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c]) * r;
}

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(LMat, RowFormsMatchTheElementWiseSumsBitForBit) {
  const LMat affine = transform(0.3f, 2.0f, 1, 2, 3);
  LMat projection;
  platform::D3DXMatrixPerspectiveFovRH(&projection, 0.8f, 1.5f, 0.5f, 100.0f);
  LMat negativeZero;  // every element -0: products and sums keep or lose the sign by IEEE rules
  for (auto& row : negativeZero.m)
    for (float& v : row) v = -0.0f;
  LMat withInf = affine, withNaN = affine, cancelling = affine;
  withInf.m[1][0] = kInf;
  withNaN.m[2][2] = kNaN;
  cancelling.m[0][0] = 1e8f;
  cancelling.m[2][0] = -1e8f;
  LMat zeroW = affine;  // w of the origin is 0
  zeroW.m[3][3] = 0.0f;
  LMat negativeZeroW = affine;
  negativeZeroW.m[3][3] = -0.0f;
  const LMat matrices[] = {affine,  projection, negativeZero, withInf,
                           withNaN, cancelling, zeroW,        negativeZeroW};

  const float points[][3] = {{0, 0, 0},    {-0.0f, -0.0f, -0.0f}, {1.5f, -2.25f, 7},     {kInf, 1, 2},
                             {1, kNaN, 2}, {-kInf, kInf, 0},      {1e30f, 1e30f, 1e30f}, {3, 4, -5}};
  for (size_t i = 0; i < std::size(matrices); ++i) {
    for (size_t j = 0; j < std::size(matrices); ++j) {
      LMat product;
      LMat::Multiply(product, matrices[i], matrices[j]);
      const LMat expected = referenceMultiply(matrices[i], matrices[j]);
      EXPECT_TRUE(sameFloats(&product.m[0][0], &expected.m[0][0], 16)) << i << " x " << j;
      LMat inRegisters;
      lmat::StoreRows(inRegisters.m,
                      lmat::Multiply(lmat::LoadRows(matrices[i].m), lmat::LoadRows(matrices[j].m)));
      EXPECT_TRUE(sameFloats(&inRegisters.m[0][0], &expected.m[0][0], 16)) << i << " x " << j;
    }
    for (size_t k = 0; k < std::size(points); ++k) {
      float out[3], expected[3];
      tv::vec3TransformCoord(matrices[i], points[k], out);
      referenceTransformCoord(matrices[i], points[k], expected);
      EXPECT_TRUE(sameFloats(out, expected, 3)) << "matrix " << i << ", point " << k;
    }
  }
  // The cases the table is about do occur: w other than 1, a signed zero kept, a division by 0.
  float out[3];
  EXPECT_EQ(projection.m[2][3], -1.0f);  // w = -z: the point (1.5, -2.25, 7) is divided by -7
  tv::vec3TransformCoord(projection, points[2], out);
  EXPECT_FLOAT_EQ(out[0], 1.5f * projection.m[0][0] / -7.0f);
  const float negative[3] = {-0.0f, -0.0f, -0.0f};
  tv::vec3TransformCoord(negativeZero, negative, out);
  EXPECT_TRUE(std::isnan(out[0]));  // w is +0 + -0 ... = 0, so 0 / 0
  tv::vec3TransformCoord(zeroW, points[0], out);
  EXPECT_TRUE(std::isinf(out[0]));
  LMat scaleOnly;
  LMat::Scaling(scaleOnly, 2, 2, 2);
  scaleOnly.m[3][0] = -0.0f;  // -0 + -0 stays -0 where w is exactly 1
  tv::vec3TransformCoord(scaleOnly, negative, out);
  EXPECT_TRUE(std::signbit(out[0]) && out[0] == 0.0f);
}

// The rotation matrix of a quaternion, element by element as the formula writes it.
LMat referenceQuatToMatrix(const float q[4]) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  return fromRows({1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y + 2.0f * z * w,
                   2.0f * x * z - 2.0f * y * w, 0, 2.0f * x * y - 2.0f * z * w,
                   1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * y * z + 2.0f * x * w, 0,
                   2.0f * x * z + 2.0f * y * w, 2.0f * y * z - 2.0f * x * w,
                   1.0f - 2.0f * x * x - 2.0f * y * y, 0, 0, 0, 0, 1});
}

TEST(TvMath, QuaternionMatrixMatchesTheScalarFormulaBitForBit) {
  const float quaternions[][4] = {{0, 0, 0, 1},
                                  {-0.0f, -0.0f, -0.0f, -1},
                                  {0.1f, -0.7f, 0.3f, 0.64f},
                                  {1e20f, 1e20f, -1e20f, 1},  // products overflow to inf, inf - inf is NaN
                                  {kInf, 0, 0, 1},
                                  {0, kNaN, 0, 1},
                                  {1e-30f, -1e-30f, 1e-30f, 1e-30f},  // products underflow to signed zeros
                                  {2, 3, 5, 7}};
  for (size_t i = 0; i < std::size(quaternions); ++i) {
    LMat out;
    tv::quatToMatrix(quaternions[i], out);
    const LMat expected = referenceQuatToMatrix(quaternions[i]);
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << "quaternion " << i;
  }
}

TEST(LMat, TransposeInPlace) {
  LMat m = fromRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  LMat::Transpose(m, m);
  expectEqual(m, fromRows({1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}));
}

TEST(LMat, InverseAndItsSingularCase) {
  const LMat m = transform(0.7f, 3.0f, 5, -2, 8);
  LMat inverse;
  LMat::Inverse(inverse, m);
  expectNear(m * inverse, LMat::Identity());
  LMat zero;
  LMat::Scaling(zero, 0, 0, 0);
  zero(3, 3) = 0;
  LMat out = m;
  LMat::Inverse(out, zero);
  expectEqual(out, LMat::Identity());
  // The platform call itself reports the singular matrix and leaves out untouched.
  float det = 1;
  EXPECT_EQ(platform::D3DXMatrixInverse(&out, &det, &zero), nullptr);
  EXPECT_EQ(det, 0.0f);
}

TEST(LMat, NormalMatrixKeepsOnlyTheRotation) {
  LMat n;
  LMat::NormalMatrix(n, transform(0.5f, 2.0f, 10, 20, 30));
  expectNear(n, transform(0.5f, 1.0f, 0, 0, 0));
  // A row of zero length stays zero instead of becoming NaN.
  LMat flat = transform(0.5f, 2.0f, 1, 1, 1);
  flat(2, 2) = 0;
  LMat::NormalMatrix(n, flat);
  EXPECT_EQ(n(2, 0), 0.0f);
  EXPECT_EQ(n(2, 1), 0.0f);
  EXPECT_EQ(n(2, 2), 0.0f);
  EXPECT_NEAR(n(0, 0), std::cos(0.5f), 1e-6f);
}

TEST(D3DX, Projections) {
  platform::D3DXMATRIX o;
  platform::D3DXMatrixOrthoOffCenterRH(&o, 0, 640, 480, 0, -1, 1);
  const LMat expected = fromRows({2.0f / 640, 0, 0, 0, 0, -2.0f / 480, 0, 0, 0, 0, -0.5f, 0, -1, 1, 0.5f, 1});
  LMat ortho;
  static_cast<platform::D3DXMATRIX&>(ortho) = o;
  expectNear(ortho, expected, 0);
  platform::D3DXMatrixOrthoRH(&o, 4, 2, 1, 5);
  EXPECT_EQ(o.m[0][0], 0.5f);
  EXPECT_EQ(o.m[1][1], 1.0f);
  EXPECT_EQ(o.m[2][2], -0.25f);
  EXPECT_EQ(o.m[3][2], -0.25f);
  EXPECT_EQ(o.m[3][3], 1.0f);
  platform::D3DXMatrixPerspectiveFovRH(&o, std::numbers::pi_v<float> / 2, 2.0f, 1.0f, 3.0f);
  EXPECT_NEAR(o.m[0][0], 0.5f, 1e-6f);
  EXPECT_NEAR(o.m[1][1], 1.0f, 1e-6f);
  EXPECT_EQ(o.m[2][2], -1.5f);
  EXPECT_EQ(o.m[2][3], -1.0f);
  EXPECT_EQ(o.m[3][2], -1.5f);
  EXPECT_EQ(o.m[3][3], 0.0f);
  // The near plane maps to depth 0 and the far plane to 1 (points looked at down -z), with the
  // points inside 56-byte vertex records.
  std::vector<L3D_RENDERER_VERTEX> v(2);
  v[0] = {{0.5f, 0.25f, -1.0f}, {}, {}, {}, 0, {}};
  v[1] = {{0, 0, -3.0f}, {}, {}, {}, 0, {}};
  auto* points = reinterpret_cast<platform::D3DXVECTOR3*>(v[0].position);
  platform::D3DXVec3TransformCoordArray(points, sizeof(L3D_RENDERER_VERTEX), points,
                                        sizeof(L3D_RENDERER_VERTEX), &o, 2);
  EXPECT_NEAR(v[0].position[0], 0.25f, 1e-6f);
  EXPECT_NEAR(v[0].position[1], 0.25f, 1e-6f);
  EXPECT_NEAR(v[0].position[2], 0.0f, 1e-6f);
  EXPECT_NEAR(v[1].position[2], 1.0f, 1e-6f);
  EXPECT_EQ(v[0].weights[0], 0.0f);  // the rest of each record is untouched
}

TEST(RendererVertex, FieldsCoverFiftySixBytesAndRoundTrip) {
  uint32_t next = 0;
  for (const L3D_VERTEX_FIELD& f : kL3dRendererVertexFields) {
    EXPECT_EQ(f.offset, next);
    next += f.count * f.size;
  }
  EXPECT_EQ(next, kL3dRendererVertexSize);

  L3D_RENDERER_VERTEX v[2] = {
      {{1, 2, 3}, {0.25f, 0.75f, 0, 0}, {1, 2, 0, 0}, {0, 1, 0}, 0x80FF4020u, {0.5f, -1}},
      {{-1, -2, -3}, {1, 0, 0, 0}, {7, 0, 0, 0}, {1, 0, 0}, 0xFFFFFFFFu, {0, 0}},
  };
  uint8_t bytes[2 * kL3dRendererVertexSize + 1];
  bytes[2 * kL3dRendererVertexSize] = 0xCD;
  l3dStoreVertices(bytes, v, 2);
  EXPECT_EQ(bytes[2 * kL3dRendererVertexSize], 0xCD);
  // Bone 0's index in byte 28, read by the device as the D3DCOLOR 0x00000201.
  EXPECT_EQ(bytes[28], 1);
  EXPECT_EQ(bytes[29], 2);
  // Diffuse little-endian: B, G, R, A.
  EXPECT_EQ(bytes[44], 0x20);
  EXPECT_EQ(bytes[47], 0x80);
  // 1.0f at byte 0 of the first record, -1.0f at the second's.
  EXPECT_EQ(bytes[3], 0x3F);
  EXPECT_EQ(bytes[kL3dRendererVertexSize + 3], 0xBF);
  L3D_RENDERER_VERTEX back[2];
  l3dLoadVertices(back, bytes, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(std::memcmp(back[i].position, v[i].position, 12), 0);
    EXPECT_EQ(std::memcmp(back[i].weights, v[i].weights, 16), 0);
    EXPECT_EQ(std::memcmp(back[i].indices, v[i].indices, 4), 0);
    EXPECT_EQ(std::memcmp(back[i].normal, v[i].normal, 12), 0);
    EXPECT_EQ(back[i].diffuse, v[i].diffuse);
    EXPECT_EQ(std::memcmp(back[i].tex, v[i].tex, 8), 0);
  }
}

}  // namespace
