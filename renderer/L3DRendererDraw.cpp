// Drawing object instances: every material of every part instance with the shader pass of its
// option, an outline pass where the option has an edge width, and translucent materials skinned on
// the CPU into view space and handed to the depth sort, which draws them farthest first after the
// opaque geometry. Effects register their sorted parts through the same list.
#include <cstring>

#include "model3d/L3DEffectManager.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/L3DPartInstance.h"
#include "render3d/core/TvMath.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DBuffers.h"
#include "renderer/L3DRenderer.h"

using namespace platform;

namespace {

// The vertex format set for materials flagged kExtended, which are drawn with
// kL3dRendererVertexExSize strides; _DrawAnimMotionInstance refuses such materials for the depth
// sort.
constexpr uint32_t kExtendedFvf = 0x835E;

// Blend types drawn with the opaque geometry; the others wait for the depth sort.
bool drawnInPlace(uint32_t blendType) {
  // Tested against the current option's blendType. A material without an option counts as not in
  // place here, and with kDrawInPlace every material is drawn with the opaque geometry whatever
  // this returns.
  return blendType == 0 || blendType == 7 || blendType == 8 || blendType == 12;
}

// Blend types whose triangles keep their stored order inside an element.
bool sortsTriangles(uint32_t blendType) {
  // This only chooses the element flags at registration: these blend types register with flags 0,
  // and every other translucent type registers with 2 (bit 1, keep the index order). So the listed
  // types are the ones whose triangles the depth sort reorders.
  return blendType == 1 || blendType == 3 || blendType == 4 || blendType == 5 || blendType == 6 ||
         blendType == 10 || blendType == 11;
}

// The indices a primitive list of `count` primitives reads.
uint64_t indicesNeeded(uint32_t type, uint32_t count) {
  // Counts are widened to 64 bits so count * 3 cannot wrap. For example, 4 primitives in a
  // triangle list need 12 indices, 4 in a strip need 6, and an empty strip needs 0 rather than 2.
  switch (type) {
    case D3DPT_POINTLIST:
      return count;
    case D3DPT_LINELIST:
      return uint64_t(count) * 2;
    case D3DPT_LINESTRIP:
      return count == 0 ? 0 : uint64_t(count) + 1;
    case D3DPT_TRIANGLELIST:
      return uint64_t(count) * 3;
    default:  // strips and fans
      return count == 0 ? 0 : uint64_t(count) + 2;
  }
}

// True when the last column is exactly (0, 0, 0, 1). The comparisons are exact, so a column off by
// rounding takes the general tv::vec3TransformCoord path.
bool isAffine(const LMat& m) {
  return m.m[0][3] == 0.0f && m.m[1][3] == 0.0f && m.m[2][3] == 0.0f && m.m[3][3] == 1.0f;
}

// (p, 1) x m for an affine m: the sums of tv::vec3TransformCoord in the same order, whose w is 1.
void transformAffine(const LMat& m, const float p[3], float out[3]) {
  const float x = p[0], y = p[1], z = p[2];
  for (int c = 0; c < 3; ++c) out[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c];
}

// Writes positions only and leaves the other fields of out untouched. The affine test is made once
// for the whole run of n vertices.
void transformCoords(const LMat& m, const L3D_RENDERER_VERTEX* in, L3D_RENDERER_VERTEX* out, uint32_t n) {
  if (isAffine(m)) {
    for (uint32_t v = 0; v < n; ++v) transformAffine(m, in[v].position, out[v].position);
  } else {
    for (uint32_t v = 0; v < n; ++v) tv::vec3TransformCoord(m, in[v].position, out[v].position);
  }
}

// Returns the animated material when one is set, and otherwise the part material's own record.
// Each draw loop reads the option and the texture slots through this.
const L3D_ANIMINST_MAT& currentOf(const L3D_PARTINST_MAT& mat) {
  return mat.currentMaterial != nullptr ? *mat.currentMaterial : mat.ownMaterial;
}

// The effect unit draws each sorted element through its one draw callback, keyed by texture slot.
bool drawEffectElement(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                       const uint16_t* indices, uint32_t indexCount, void* slot) {
  // Adapts the depth sort's callback signature to the effect manager's: the untyped user value set
  // in RegistZSortGroup is turned back into the texture slot.
  L3DEffectManager::_DrawCallback(*renderer, vertices, vertexCount, indices, indexCount,
                                  static_cast<const L3D_EFFECT_TEXSLOT*>(slot));
  return false;
}

}  // namespace

void l3dDrawIndexed(L3DDevice& device, uint32_t type, uint32_t vertexCount, uint32_t primitiveCount) {
  // The vertex range starts at vertex 0 and covers vertexCount, so the bound stream must hold the
  // batch's vertices from its start.
  device.GetDevice()->DrawIndexedPrimitive(type, 0, 0, vertexCount, 0, primitiveCount);
}

void L3DRenderer::DrawObjectInstance(L3DObjectInstance& instance, const float colorA[4],
                                     const float colorB[4], uint32_t flags) {
  // The colours go into the default option, the record GetDefaultOption hands to the hosts, so
  // materials using that option see them for the parts drawn by this call.
  std::memcpy(defaultOption.colorA, colorA, sizeof defaultOption.colorA);
  std::memcpy(defaultOption.colorB, colorB, sizeof defaultOption.colorB);
  // Parts are drawn in list order; each part skips itself when it is hidden.
  for (auto it = instance.partInstances.Begin(); it != instance.partInstances.End();
       it = instance.partInstances.Next(it))
    _DrawAnimMotionInstance(*instance.partInstances.GetData(it), flags);
}

void L3DRenderer::_FillPalette(const L3DPartInstance& part) {
  // The palette is rebuilt for every part, because the passes and the sort callback read it as the
  // part being drawn.
  matrixPalette.Resize(part.matrixCount);
  for (uint32_t i = 0; i < part.matrixCount; ++i) LMat::Transpose(matrixPalette[i], part.matrices[i]);
  matrixPaletteCount = part.matrixCount;
}

void L3DRenderer::_FillPassMaterial(L3D_SHADERPASS_MATERIAL& out, const L3DPartInstance& part,
                                    const L3D_PARTINST_MAT& mat) {
  const L3D_ANIMINST_MAT& current = currentOf(mat);
  // The world is always the part's first matrix, whatever matrices the batch blends.
  out.world = &part.matrices[0];
  out.flags = mat.flags;
  out.blendCount = mat.blendCount;
  out.option = current.option.Get();
  // A null pointer means no texture at that slot. texture1 and texture2 come from the current
  // material, which may be animated, while ownTexture1 comes from the own record, so it can differ
  // from texture1 while an animated material is set.
  out.texture = mat.currentTexture ? mat.currentTexture->texture : nullptr;
  out.texture1 = current.texture1 ? current.texture1->texture : nullptr;
  out.texture2 = current.texture2 ? current.texture2->texture : nullptr;
  out.ownTexture1 = mat.ownMaterial.texture1 ? mat.ownMaterial.texture1->texture : nullptr;
  out.matIndexCount = mat.batch->matrices.count;
  out.matIndices = mat.batch->matrices.array.Get();
}

const uint16_t* L3DRenderer::_BatchIndices(const L3D_PARTINST_MAT& mat, uint32_t& indexCount) {
  const L3D_PARTDATA_PACK& batch = *mat.batch;
  // For example, a triangle list of 10 primitives needs 30 indices; an indexByteCount of 56 stores
  // only 28, so the call is fatal.
  const uint64_t needed = indicesNeeded(batch.primitiveType, batch.primitiveCount);
  const uint32_t stored = batch.indexByteCount / 2;
  // A primitive count larger than the stored indices would read past them.
  if (needed > stored)
    l3dError(u8"[L3DRenderer::_DrawAnimMotionInstance] インデックス数が足りない(%llu/%u)",
             static_cast<unsigned long long>(needed), stored);
  // Every stored index is converted, not only the needed ones. The bytes are read as little-endian
  // pairs, so the result depends neither on the host's byte order nor on the alignment of the
  // data.
  batchIndices.Resize(stored);
  const auto* bytes = reinterpret_cast<const uint8_t*>(batch.indexBytes.Get());
  uint16_t* out = batchIndices.Get();
  for (uint32_t i = 0; i < stored; ++i) out[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  // The count returned is the needed one, which can be smaller than the stored count. batchIndices
  // is overwritten by the next call, so callers must use or copy the indices first.
  indexCount = static_cast<uint32_t>(needed);
  return out;
}

void L3DRenderer::_DrawMaterialGeometry(const L3D_PARTINST_MAT& mat) {
  const L3D_PARTDATA_PACK& batch = *mat.batch;
  // Draws from memory with DrawIndexedPrimitiveUP when the device processes vertices in software
  // or when either device buffer is missing.
  const bool software = device->IsSoftwareProcessing() || !mat.vertexBuffer || !mat.indexBuffer;
  uint32_t indexCount = 0;
  if (mat.flags & L3D_PARTINST_MAT::kExtended) {
    // The extended vertex format is set before the flush, so it goes to the device together with
    // the pass's states.
    device->SetFVF(kExtendedFvf);
    device->FlushStates();
    if (software) {
      const uint16_t* indices = _BatchIndices(mat, indexCount);
      // The vertices are packed into drawBytes in the extended layout; with no vertices nothing is
      // stored.
      drawBytes.Resize(mat.vertexCount * kL3dRendererVertexExSize);
      if (mat.vertexCount != 0)
        l3dStoreVerticesEx(drawBytes.Get(), batch.extraVertices.Get(), mat.vertexCount);
      device->DrawIndexedPrimitiveUP(batch.primitiveType, mat.vertexCount, batch.primitiveCount, indices,
                                     drawBytes.Get(), kL3dRendererVertexExSize);
    } else {
      device->SetStreamSource(mat.vertexBuffer->buffer, kL3dRendererVertexExSize);
      device->SetIndices(mat.indexBuffer->buffer);
      l3dDrawIndexed(*device, batch.primitiveType, mat.vertexCount, batch.primitiveCount);
    }
    // The pixel shader is cleared after an extended draw, and only when one is bound.
    if (device->GetPixelShader() != nullptr) device->SetPixelShader(nullptr);
    return;
  }
  device->FlushStates();
  // kDrawnFromMemory forces the memory path even when both device buffers exist.
  if ((mat.flags & L3D_PARTINST_MAT::kDrawnFromMemory) || software) {
    const uint16_t* indices = _BatchIndices(mat, indexCount);
    drawBytes.Resize(mat.vertexCount * kL3dRendererVertexSize);
    if (mat.vertexCount != 0) l3dStoreVertices(drawBytes.Get(), mat.vertices.Get(), mat.vertexCount);
    device->DrawIndexedPrimitiveUP(batch.primitiveType, mat.vertexCount, batch.primitiveCount, indices,
                                   drawBytes.Get(), kL3dRendererVertexSize);
  } else {
    device->SetStreamSource(mat.vertexBuffer->buffer, kL3dRendererVertexSize);
    device->SetIndices(mat.indexBuffer->buffer);
    l3dDrawIndexed(*device, batch.primitiveType, mat.vertexCount, batch.primitiveCount);
  }
}

void L3DRenderer::_DrawAnimMotionInstance(L3DPartInstance& part, uint32_t flags) {
  // A hidden part draws nothing at all: no palette, no outline and no sort registration.
  if (part.rootNode.keyFlags & 1) return;  // hidden
  _FillPalette(part);
  L3D_SHADERPASS_MATERIAL pass;

  for (uint32_t i = 0; i < part.materialCount; ++i) {
    const L3D_PARTINST_MAT& mat = part.materials[i];
    const L3D_RENDERER_SHADEROPT* option = currentOf(mat).option.Get();
    // Without kDrawInPlace only materials whose option has an in-place blend type are drawn here;
    // with it every material is drawn, including those without an option. The pass loop runs until
    // _SetShaderPass returns false.
    if (!(flags & kDrawInPlace) && !(option != nullptr && drawnInPlace(option->blendType))) continue;
    _FillPassMaterial(pass, part, mat);
    for (uint32_t p = 0; _SetShaderPass(p, pass, flags); ++p) _DrawMaterialGeometry(mat);
  }

  for (uint32_t i = 0; i < part.materialCount; ++i) {
    const L3D_PARTINST_MAT& mat = part.materials[i];
    const L3D_RENDERER_SHADEROPT* option = currentOf(mat).option.Get();
    // Outlines follow all the opaque passes of the part, one for each material whose option has a
    // non-zero edge width, whatever its blend type.
    if (option == nullptr || option->edgeWidth == 0.0f) continue;
    _FillPassMaterial(pass, part, mat);
    _SetOutlinePass(pass);
    _DrawMaterialGeometry(mat);
  }

  // With kDrawInPlace the translucent materials were already drawn in the first loop, so they are
  // not registered.
  if (flags & kDrawInPlace) return;
  for (uint32_t i = 0; i < part.materialCount; ++i) {
    L3D_PARTINST_MAT& mat = part.materials[i];
    const L3D_RENDERER_SHADEROPT* option = currentOf(mat).option.Get();
    if (option == nullptr || drawnInPlace(option->blendType)) continue;
    const L3D_PARTDATA_PACK& batch = *mat.batch;
    // _DrawAlphaElement draws only triangle lists of the standard vertex size, so other primitive
    // types and extended materials are fatal here.
    if (batch.primitiveType != D3DPT_TRIANGLELIST)
      l3dError(u8"[L3DRenderer::_DrawAnimMotionInstance] alphaはこの形式に対応していない");
    if (mat.flags & L3D_PARTINST_MAT::kExtended)
      l3dError(u8"[L3DRenderer::_DrawAnimMotionInstance] UVが3つあるパーツ形式には対応していない");

    // Records grow in blocks of 128, each block its own allocation, so record addresses held by
    // registered elements never move. Example: with 128 records made and 128 in use, the next
    // material adds a block and takes record 128.
    if (alphaShaderUsed == alphaShaderCount) {
      alphaShaderBlocks.push_back(std::make_unique<_L3D_RENDERER_ALPHASHADER_ALLOC>());
      alphaShaders.Resize(alphaShaderCount + 128);
      for (auto& record : alphaShaderBlocks.back()->records) alphaShaders[alphaShaderCount++] = &record;
    }
    _L3D_RENDERER_ALPHASHADER* record = alphaShaders[alphaShaderUsed++];

    // Each vertex is skinned by the part's matrices and then by the view, so skinnedPositions
    // holds view-space positions for ordering the triangles.
    ProcessVertexPoses(mat.vertices.Get(), mat.vertexCount, mat.blendCount, batch.matrices.array.Get(),
                       batch.matrices.count, part.matrices.Get(), part.matrixCount, view);
    record->part = &part;
    record->material = &mat;
    record->flags = flags;

    // The group key is the batch material's pivot carried into view space, the same space as the
    // sort positions.
    const float pivot[3] = {batch.material->pivot.x, batch.material->pivot.y, batch.material->pivot.z};
    float key[3];
    tv::vec3TransformCoord(view, pivot, key);
    uint32_t indexCount = 0;
    const uint16_t* indices = _BatchIndices(mat, indexCount);
    // Vertices and indices are copied at registration, so the next material may overwrite
    // batchIndices. The record travels as the user value to _DrawAlphaElement.
    RegistZSortElement(key, mat.vertexCount, mat.vertices.Get(), skinnedPositions.Get(), indices, indexCount,
                       &L3DRenderer::_DrawAlphaElement, record, sortsTriangles(option->blendType) ? 0 : 2);
  }
}

bool L3DRenderer::_DrawAlphaElement(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices,
                                    uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                                    void* user) {
  auto* record = static_cast<_L3D_RENDERER_ALPHASHADER*>(user);
  // The palette and the pass material are rebuilt from the record because other parts have been
  // drawn since registration. record->flags repeats the flags of the DrawObjectInstance call that
  // registered it.
  renderer->_FillPalette(*record->part);
  L3D_SHADERPASS_MATERIAL pass;
  renderer->_FillPassMaterial(pass, *record->part, *record->material);
  L3DDevice& device = *renderer->device;
  for (uint32_t p = 0; renderer->_SetShaderPass(p, pass, record->flags); ++p) {
    device.FlushStates();
    // The vertices are the copies made at registration, possibly merged with later elements of the
    // same record. They are packed for each pass and drawn as indexCount / 3 triangles.
    renderer->drawBytes.Resize(vertexCount * kL3dRendererVertexSize);
    l3dStoreVertices(renderer->drawBytes.Get(), vertices, vertexCount);
    device.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, vertexCount, indexCount / 3, indices,
                                  renderer->drawBytes.Get(), kL3dRendererVertexSize);
  }
  return false;
}

void L3DRenderer::ProcessVertexPoses(const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                                     uint32_t blendCount, const uint32_t* matIndices, uint32_t matIndexCount,
                                     const LMat* matrices, uint32_t matrixCount, const LMat& t) {
  // Both checks are fatal: entry 0 always reads matrices[0], and more than four bones are refused.
  if (matrixCount == 0) l3dError(u8"[L3DRenderer::ProcessVertexPoses] matcountが0");
  if (blendCount > 4)
    l3dError(u8"[L3DRenderer::ProcessVertexPoses] サポートしていないボーン数(%d)", blendCount);

  // Entry 2k holds a skinning matrix, entry 2k + 1 its normal matrix.
  skinPalette.Resize(2 * (matIndexCount + 1));
  // For example, a list of 3 matrix indices gives 8 entries: entries 0 and 1 come from
  // matrices[0], and list entry k fills entries 2k + 2 and 2k + 3.
  LMat::Multiply(skinPalette[0], matrices[0], t);
  LMat::NormalMatrix(skinPalette[1], skinPalette[0]);
  for (uint32_t k = 0; k < matIndexCount; ++k) {
    // The model data names these; one past the part's matrices would read outside them.
    if (matIndices[k] >= matrixCount)
      l3dError(u8"[L3DRenderer::ProcessVertexPoses] 行列番号 %u が行列数 %u を超えている", matIndices[k],
               matrixCount);
    LMat::Multiply(skinPalette[2 * k + 2], matrices[matIndices[k]], t);
    LMat::NormalMatrix(skinPalette[2 * k + 3], skinPalette[2 * k + 2]);
  }

  skinnedPositions.Resize(vertexCount);
  L3D_RENDERER_VERTEX* out = skinnedPositions.Get();
  if (blendCount == 0) {
    // Rigid vertices take only entry 0 and ignore their stored indices and weights.
    transformCoords(skinPalette[0], vertices, out, vertexCount);
    return;
  }
  // With every matrix affine, w is exactly 1 and the division changes nothing: skip it.
  bool affine = true;
  // The affine test covers every skinning entry, so the vertex loop below uses one path for all
  // bones.
  for (uint32_t e = 0; e <= matIndexCount && affine; ++e) affine = isAffine(skinPalette[2 * e]);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const L3D_RENDERER_VERTEX& in = vertices[v];
    float sum[3] = {0, 0, 0};
    for (uint32_t j = 0; j < blendCount; ++j) {
      // Vertex index 0 names matrices[0] and index k + 1 names list entry k, so an index may equal
      // matIndexCount but must not exceed it.
      const uint32_t index = in.indices[j];
      if (index > matIndexCount)
        l3dError(u8"[L3DRenderer::ProcessVertexPoses] 頂点の行列番号 %u が行列数 %u を超えている", index,
                 matIndexCount + 1);
      float p[3];
      if (affine)
        transformAffine(skinPalette[2 * index], in.position, p);
      else
        tv::vec3TransformCoord(skinPalette[2 * index], in.position, p);
      // A single bone takes the whole position (times 1, exactly); its stored weight plays no part.
      const float w = blendCount == 1 ? 1.0f : in.weights[j];
      if (j == 0) {
        for (int c = 0; c < 3; ++c) sum[c] = w * p[c];
      } else {
        for (int c = 0; c < 3; ++c) sum[c] = sum[c] + w * p[c];
      }
    }
    for (int c = 0; c < 3; ++c) out[v].position[c] = sum[c];
  }
}

void L3DRenderer::RegistZSortGroup(const float position[3], const _L3D_EFFECT_ZSDPART* first) {
  uint32_t count = 0;
  for (const _L3D_EFFECT_ZSDPART* e = first; e; e = e->next) ++count;
  // An effect group with no elements registers nothing.
  if (count == 0) return;
  // effectElements only grows and is rewritten by each effect group, so the sort must take what it
  // needs from these descriptors during the call below.
  effectElements.resize(count > effectElements.size() ? count : effectElements.size());
  uint32_t n = 0;
  for (const _L3D_EFFECT_ZSDPART* e = first; e; e = e->next, ++n) {
    // Only the effect manager's draw callback is accepted, because drawEffectElement forwards
    // every element to that callback.
    if (e->callback != &L3DEffectManager::_DrawCallback)
      l3dError(u8"[L3DRenderer::RegistZSortGroup] 対応していない描画関数");
    L3D_ZSORT_ELEMENTDESC& d = effectElements[n];
    // The descriptors are chained in list order inside the vector, and the last one ends the
    // chain.
    d.next = n + 1 < count ? &effectElements[n + 1] : nullptr;
    d.vertexCount = e->vertexCount;
    d.vertices = e->vertices;
    d.sortPositions = e->sortVertices;
    d.indexCount = e->indexCount;
    d.indices = e->indices;
    d.callback = &drawEffectElement;
    d.user = const_cast<L3D_EFFECT_TEXSLOT*>(e->textureKey);  // only handed back to the callback
    d.flags = e->flags;
  }
  L3D_ZSORT_GROUPDESC group;
  std::memcpy(group.position, position, sizeof group.position);
  group.first = &effectElements[0];
  RegistZSortGroup(group);
}
