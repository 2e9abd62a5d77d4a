// LMat: the 3D layer's 4 x 4 matrix. Sixteen floats, row-major (element (r, c) is float r * 4 + c),
// points as row vectors multiplied from the left (p' = p * M), translation in row 3, composition
// left to right (world * view * projection). Everything else of vector math comes from the
// platform's D3DX functions, which take the same layout.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/DBuffer.h"
#include "platform/d3d9/D3DX9Math.h"

class LMat : public platform::D3DXMATRIX {
 public:
  float& operator()(int row, int column) { return m[row][column]; }
  float operator()(int row, int column) const { return m[row][column]; }

  static LMat Identity();

  // out = a * b, four products summed left to right per element; out may be a or b. Inline: model
  // poses and effects form thousands of products a frame.
  static void Multiply(LMat& out, const LMat& a, const LMat& b);
  LMat operator*(const LMat& b) const;
  LMat& operator*=(const LMat& b);
  // out may be m.
  static void Transpose(LMat& out, const LMat& m);
  static void Scaling(LMat& out, float sx, float sy, float sz);
  // The identity when m is singular.
  static void Inverse(LMat& out, const LMat& m);
  // Translation dropped, each of the three axis rows scaled to unit length (a row of zero length
  // stays zero): carries normals through a bone.
  static void NormalMatrix(LMat& out, const LMat& m);
};

using LMatBuffer = kosm::DBuffer<LMat, 32>;

namespace lmat {

// Four floats in one SSE register, for work on whole matrix rows. Each lane does the products and
// sums of one element in the element-wise order, so results are bit for bit those of scalar code
// (the build never contracts or reassociates floating point).
typedef float Row __attribute__((vector_size(16)));

inline Row LoadRow(const float* p) {
  Row r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

inline void StoreRow(float* p, Row r) { std::memcpy(p, &r, sizeof r); }

// A matrix held in registers: loops that transform many points load it once rather than after
// every store that might alias it.
struct Rows {
  Row r0, r1, r2, r3;
};

inline Rows LoadRows(const float (&m)[4][4]) {
  return {LoadRow(m[0]), LoadRow(m[1]), LoadRow(m[2]), LoadRow(m[3])};
}

}  // namespace lmat

namespace lmat {

inline void StoreRows(float (&m)[4][4], const Rows& r) {
  StoreRow(m[0], r.r0);
  StoreRow(m[1], r.r1);
  StoreRow(m[2], r.r2);
  StoreRow(m[3], r.r3);
}

// Row i of a * b: ((a(i,0) b(0,j) + a(i,1) b(1,j)) + a(i,2) b(2,j)) + a(i,3) b(3,j), all j at once.
inline Row MultiplyRow(Row a, const Rows& b) {
  Row s = a[0] * b.r0;
  s = s + a[1] * b.r1;
  s = s + a[2] * b.r2;
  return s + a[3] * b.r3;
}

// a * b on matrices held in registers: callers that build a matrix and multiply it at once skip the
// round trip through memory (a row written as four floats and read back as one vector waits for
// the stores to drain).
inline Rows Multiply(const Rows& a, const Rows& b) {
  return {MultiplyRow(a.r0, b), MultiplyRow(a.r1, b), MultiplyRow(a.r2, b), MultiplyRow(a.r3, b)};
}

}  // namespace lmat

inline void LMat::Multiply(LMat& out, const LMat& a, const LMat& b) {
  using lmat::Row;
  // Every row of b is read before out is written, and row i of a just before row i of out: out
  // may alias either operand. The elements of a are taken one by one (a row just written element
  // by element is read back without waiting for the stores to drain).
  const Row b0 = lmat::LoadRow(b.m[0]), b1 = lmat::LoadRow(b.m[1]), b2 = lmat::LoadRow(b.m[2]),
            b3 = lmat::LoadRow(b.m[3]);
  for (int i = 0; i < 4; ++i) {
    const Row ai = lmat::LoadRow(a.m[i]);
    // out(i, j) = ((a(i,0) b(0,j) + a(i,1) b(1,j)) + a(i,2) b(2,j)) + a(i,3) b(3,j), all j at once.
    Row s = ai[0] * b0;
    s = s + ai[1] * b1;
    s = s + ai[2] * b2;
    s = s + ai[3] * b3;
    lmat::StoreRow(out.m[i], s);
  }
}
