// L3D_RENDERER_VERTEX: the one vertex of the 3D layer (models, effects, depth-sorted elements, the
// first-generation sprite batcher), handed to the device as 56 bytes in flexible vertex format 0x815E:
//   0 position 3 x f32 | 12 weights 4 x f32 | 28 bone indices 4 x u8 (bone 0 first; the device reads
//   the word as a D3DCOLOR) | 32 normal 3 x f32 | 44 diffuse u32 (A, R, G, B from the top byte down)
//   | 48 tex 2 x f32
// The device gets bytes written field by field, little-endian; the host struct is never cast.
#pragma once

#include <cstdint>

#include "base/DArray.h"
#include "base/DBuffer.h"

struct L3D_RENDERER_VERTEX {
  float position[3];
  float weights[4];
  uint8_t indices[4];
  float normal[3];
  uint32_t diffuse;
  float tex[2];
};

constexpr uint32_t kL3dRendererVertexSize = 56;
constexpr uint32_t kL3dRendererVertexFvf = 0x815E;

// One field of the stored layout.
struct L3D_VERTEX_FIELD {
  uint32_t offset;
  uint32_t count;  // elements
  uint32_t size;   // bytes per element
};
// position, weights, indices, normal, diffuse, tex.
extern const L3D_VERTEX_FIELD kL3dRendererVertexFields[6];

// Writes n vertices as n * 56 bytes.
void l3dStoreVertices(uint8_t* out, const L3D_RENDERER_VERTEX* vertices, uint32_t n);
// Reads n vertices from n * 56 bytes.
void l3dLoadVertices(L3D_RENDERER_VERTEX* out, const uint8_t* bytes, uint32_t n);
