// D3DX 9 matrix helpers stand-in: the five functions the 3D layer calls, with the platform's
// conventions (row vectors multiplied from the left, translation in row 3, right-handed projections
// mapping depth to 0..1). Standard formulas in single precision; no fused or reordered arithmetic is
// relied on.
#pragma once

#include <cstdint>

namespace platform {

struct D3DXMATRIX {
  float m[4][4];  // m[row][column]
};

struct D3DXVECTOR3 {
  float x, y, z;
};

D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, float fovY, float aspect, float zNear, float zFar);
D3DXMATRIX* D3DXMatrixOrthoRH(D3DXMATRIX* out, float width, float height, float zNear, float zFar);
D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, float left, float right, float bottom, float top,
                                       float zNear, float zFar);
// Null (out untouched) when the matrix is singular; the determinant goes to `determinant` when given.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);
// Transforms n points (x, y, z, 1) and divides by w. Strides are in bytes, so the points may sit
// inside larger records; out and in may be the same array.
D3DXVECTOR3* D3DXVec3TransformCoordArray(D3DXVECTOR3* out, uint32_t outStride, const D3DXVECTOR3* in,
                                         uint32_t inStride, const D3DXMATRIX* m, uint32_t n);

}  // namespace platform
