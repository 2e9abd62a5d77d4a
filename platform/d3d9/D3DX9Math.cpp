/*
 * Builds the projection matrices, the inverse and the point transform the 3D layer calls, each
 * writing into a struct the caller owns and returning that same pointer. The projections start
 * from an all-zero matrix and set only the entries their formula needs. The inverse and the
 * transform read all their input before writing, so input and output may be the same memory.
 */
#include "platform/d3d9/D3DX9Math.h"

#include <cmath>
#include <cstring>

namespace platform {

namespace {

// Zero is the base of every projection: entries a formula leaves unset, such as m[3][3] of the
// perspective matrix, must stay 0.
D3DXMATRIX zero() {
  D3DXMATRIX r;
  std::memset(&r, 0, sizeof r);
  return r;
}

}  // namespace

D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, float fovY, float aspect, float zNear, float zFar) {
  D3DXMATRIX r = zero();
  // fovY is in radians: pi/2 gives a half-angle tangent of 1, so yScale is 1 and an aspect of 2
  // makes m[0][0] 0.5.
  const float yScale = 1.0f / std::tan(fovY * 0.5f);
  r.m[0][0] = yScale / aspect;
  r.m[1][1] = yScale;
  // View z of -zNear maps to 0 and -zFar to 1 after the divide by w = -z: with zNear 1 and zFar
  // 10, m[2][2] and m[3][2] are both -10/9, so z of -10 gives 100/9 - 10/9 = 10, and 10 over w 10
  // is 1.
  r.m[2][2] = zFar / (zNear - zFar);
  r.m[2][3] = -1.0f;
  r.m[3][2] = zNear * zFar / (zNear - zFar);
  *out = r;
  return out;
}

D3DXMATRIX* D3DXMatrixOrthoRH(D3DXMATRIX* out, float width, float height, float zNear, float zFar) {
  D3DXMATRIX r = zero();
  r.m[0][0] = 2.0f / width;
  r.m[1][1] = 2.0f / height;
  // Same 0..1 depth with w left at 1: with zNear 1 and zFar 11, z of -11 gives 1.1 - 0.1 = 1 and z
  // of -1 gives 0.
  r.m[2][2] = 1.0f / (zNear - zFar);
  r.m[3][2] = zNear / (zNear - zFar);
  r.m[3][3] = 1.0f;
  *out = r;
  return out;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, float left, float right, float bottom, float top,
                                       float zNear, float zFar) {
  D3DXMATRIX r = zero();
  r.m[0][0] = 2.0f / (right - left);
  r.m[1][1] = 2.0f / (top - bottom);
  r.m[2][2] = 1.0f / (zNear - zFar);
  // This moves the box's centre to 0: with left 0 and right 800, m[0][0] is 0.0025 and m[3][0] is
  // -1, so x 0 lands on -1 and x 800 on 1.
  r.m[3][0] = (left + right) / (left - right);
  r.m[3][1] = (top + bottom) / (bottom - top);
  r.m[3][2] = zNear / (zNear - zFar);
  r.m[3][3] = 1.0f;
  *out = r;
  return out;
}

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* matrix) {
  float a[16];
  // Copying first lets out and matrix be the same struct, since out is written only after every
  // cofactor has been computed.
  for (int i = 0; i < 16; ++i) a[i] = matrix->m[i / 4][i % 4];
  // Cofactors of the transpose (the adjugate), then one division by the determinant.
  float inv[16];
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
           a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
           a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
           a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
            a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
           a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
           a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
           a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
            a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
           a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
           a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
            a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
            a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
           a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
           a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
            a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
            a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  // The expansion along row 0 reuses the cofactors already in inv[0], inv[4], inv[8] and inv[12].
  const float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  if (determinant) *determinant = det;
  // Only an exact zero, NaN or infinite determinant is refused, and out then stays untouched; a
  // tiny non-zero determinant still yields a result.
  if (det == 0.0f || !std::isfinite(det)) return nullptr;
  const float scale = 1.0f / det;
  for (int i = 0; i < 16; ++i) out->m[i / 4][i % 4] = inv[i] * scale;
  return out;
}

D3DXVECTOR3* D3DXVec3TransformCoordArray(D3DXVECTOR3* out, uint32_t outStride, const D3DXVECTOR3* in,
                                         uint32_t inStride, const D3DXMATRIX* matrix, uint32_t n) {
  const auto& m = matrix->m;
  auto* dst = reinterpret_cast<unsigned char*>(out);
  const auto* src = reinterpret_cast<const unsigned char*>(in);
  for (uint32_t i = 0; i < n; ++i) {
    float p[3];
    // memcpy reads each point at its byte offset whatever the record's alignment, and size_t keeps
    // i times the stride from wrapping in 32 bits.
    std::memcpy(p, src + size_t(i) * inStride, sizeof p);
    const float x = p[0] * m[0][0] + p[1] * m[1][0] + p[2] * m[2][0] + m[3][0];
    const float y = p[0] * m[0][1] + p[1] * m[1][1] + p[2] * m[2][1] + m[3][1];
    const float z = p[0] * m[0][2] + p[1] * m[1][2] + p[2] * m[2][2] + m[3][2];
    const float w = p[0] * m[0][3] + p[1] * m[1][3] + p[2] * m[2][3] + m[3][3];
    const float r[3] = {x / w, y / w, z / w};
    std::memcpy(dst + size_t(i) * outStride, r, sizeof r);
  }
  return out;
}

}  // namespace platform
