// LMat: the 3D layer's 4 x 4 matrix. Sixteen floats, row-major (element (r, c) is float r * 4 + c),
// points as row vectors multiplied from the left (p' = p * M), translation in row 3, composition
// left to right (world * view * projection). Everything else of vector math comes from the
// platform's D3DX functions, which take the same layout.
#pragma once

#include <cstdint>

#include "base/DBuffer.h"
#include "platform/D3DX9Math.h"

class LMat : public platform::D3DXMATRIX {
 public:
  float& operator()(int row, int column) { return m[row][column]; }
  float operator()(int row, int column) const { return m[row][column]; }

  static LMat Identity();

  // out = a * b, four products summed left to right per element; out may be a or b.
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
