/*
 * Converts between host L3D_RENDERER_VERTEX structs and the device's 56-byte little-endian layout,
 * one field at a time at the offsets in kL3dRendererVertexFields. Store and load are inverses;
 * both walk n vertices and advance 56 bytes per vertex, and only the table's offsets are read
 * here.
 */
#include "render3d/core/L3DRendererVertex.h"

#include <bit>
#include <cstring>

// Each offset is the previous one plus count x size: 12 + 4 x 4 = 28, and 48 + 2 x 4 = 56, the
// vertex size.
const L3D_VERTEX_FIELD kL3dRendererVertexFields[6] = {
    {0, 3, 4}, {12, 4, 4}, {28, 4, 1}, {32, 3, 4}, {44, 1, 4}, {48, 2, 4},
};

namespace {

// Little-endian words; on a little-endian host one store or load each (vertices are written every
// frame for memory draws).
void put32(uint8_t* p, uint32_t v) {
  // if constexpr drops the byte-by-byte path at compile time on little-endian hosts.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
    return;
  }
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint32_t get32(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putFloats(uint8_t* p, const float* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], 4);
    put32(p + 4 * i, bits);
  }
}

void getFloats(float* v, const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t bits = get32(p + 4 * i);
    std::memcpy(&v[i], &bits, 4);
  }
}

}  // namespace

// out must hold n x 56 bytes; n = 0 writes nothing.
void l3dStoreVertices(uint8_t* out, const L3D_RENDERER_VERTEX* vertices, uint32_t n) {
  const L3D_VERTEX_FIELD* f = kL3dRendererVertexFields;
  for (uint32_t i = 0; i < n; ++i, out += kL3dRendererVertexSize) {
    const L3D_RENDERER_VERTEX& v = vertices[i];
    putFloats(out + f[0].offset, v.position, 3);
    putFloats(out + f[1].offset, v.weights, 4);
    // Bone indices are copied as raw bytes, so indices[0] lands at byte 28 on any host.
    std::memcpy(out + f[2].offset, v.indices, 4);
    putFloats(out + f[3].offset, v.normal, 3);
    // Through put32, a diffuse of 0xFF102030 becomes the bytes 30 20 10 FF at offset 44.
    put32(out + f[4].offset, v.diffuse);
    putFloats(out + f[5].offset, v.tex, 2);
  }
}

void l3dLoadVertices(L3D_RENDERER_VERTEX* out, const uint8_t* bytes, uint32_t n) {
  const L3D_VERTEX_FIELD* f = kL3dRendererVertexFields;
  for (uint32_t i = 0; i < n; ++i, bytes += kL3dRendererVertexSize) {
    L3D_RENDERER_VERTEX& v = out[i];
    getFloats(v.position, bytes + f[0].offset, 3);
    getFloats(v.weights, bytes + f[1].offset, 4);
    std::memcpy(v.indices, bytes + f[2].offset, 4);
    getFloats(v.normal, bytes + f[3].offset, 3);
    v.diffuse = get32(bytes + f[4].offset);
    getFloats(v.tex, bytes + f[5].offset, 2);
  }
}
