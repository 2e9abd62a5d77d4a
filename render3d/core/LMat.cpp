/*
 * Out-of-line LMat operations; those whose output may alias an input build the result in a
 * temporary first.
 */
#include "render3d/core/LMat.h"

#include <cmath>

LMat LMat::Identity() {
  LMat r;
  Scaling(r, 1.0f, 1.0f, 1.0f);
  return r;
}

LMat LMat::operator*(const LMat& b) const {
  LMat result;
  Multiply(result, *this, b);
  return result;
}

LMat& LMat::operator*=(const LMat& b) {
  Multiply(*this, *this, b);
  return *this;
}

void LMat::Transpose(LMat& out, const LMat& m) {
  LMat t;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t.m[i][j] = m.m[j][i];
  out = t;
}

void LMat::Scaling(LMat& out, float sx, float sy, float sz) {
  for (auto& row : out.m)
    for (float& v : row) v = 0.0f;
  out.m[0][0] = sx;
  out.m[1][1] = sy;
  out.m[2][2] = sz;
  out.m[3][3] = 1.0f;
}

void LMat::Inverse(LMat& out, const LMat& m) {
  LMat t;
  // D3DXMatrixInverse returns null for a singular matrix, and the identity is used instead.
  if (!platform::D3DXMatrixInverse(&t, nullptr, &m)) t = Identity();
  out = t;
}

void LMat::NormalMatrix(LMat& out, const LMat& m) {
  LMat t = m;
  // Clears column 3 as well as the translation row, so the result is affine.
  t.m[0][3] = t.m[1][3] = t.m[2][3] = 0.0f;
  t.m[3][0] = t.m[3][1] = t.m[3][2] = 0.0f;
  t.m[3][3] = 1.0f;
  LMat scale;
  float inverse[3];
  for (int r = 0; r < 3; ++r) {
    const float length = std::sqrt(t.m[r][0] * t.m[r][0] + t.m[r][1] * t.m[r][1] + t.m[r][2] * t.m[r][2]);
    inverse[r] = length > 0.0f ? 1.0f / length : 0.0f;
  }
  Scaling(scale, inverse[0], inverse[1], inverse[2]);
  // With scale on the left, row r of t is multiplied by inverse[r]: a row (2, 0, 0) becomes (1, 0,
  // 0).
  Multiply(out, scale, t);
}
