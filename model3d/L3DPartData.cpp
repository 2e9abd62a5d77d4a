/*
 * Reads one model part from a masked stream: the part-wide colours and UVs, the materials with
 * their indices, vertex references, positions and normals, the weight and morph maps, the bone
 * tree, the shader options and, from version 2, packed render batches. References inside
 * materials, maps and packs are checked as each block is read, and a failed check goes to
 * readFailure. CompileRuntime instead builds the packs from the materials and weight maps. The
 * bone tree is read, indexed and freed with explicit stacks and a queue rather than recursion.
 * Name lookups ignore case, and number lookups start at 1.
 */
#include "model3d/L3DPartData.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/DBytes.h"
#include "model3d/L3DModelRead.h"
#include "model3d/L3DObjectData.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

using namespace l3dmodel;

namespace {

// Record sizes handed to readCount for each list.
constexpr uint32_t kMinMaterial = 36;
constexpr uint32_t kMinMap = 8;
constexpr uint32_t kMapEntryBytes = 32;
constexpr uint32_t kMinBone = 36;
constexpr uint32_t kMinPack = 28;
// The only primitive type CalcMatPivot accepts.
constexpr uint32_t kTriangleList = 4;
// CompileRuntime ignores weight-map entries at or below this value.
constexpr float kWeightThreshold = 0.001f;

// Releasing a bone array releases its bones' children; the arrays a release frees are queued and
// freed one after another here, so a tree of any depth needs no deeper stack than one level.
thread_local std::vector<kosm::rcptr<L3D_PARTDATA_BONE>>* gPendingBones = nullptr;

// The outermost call on a thread owns the queue and drains it. Calls made while it drains, from
// bone destructors, only queue their handle. Example: freeing a root array whose two bones have
// children queues both child arrays, and the loop then frees them in turn.
void releaseBones(kosm::rcptr<L3D_PARTDATA_BONE>& handle) {
  if (!handle) return;
  if (gPendingBones != nullptr) {
    gPendingBones->push_back(std::move(handle));
    return;
  }
  std::vector<kosm::rcptr<L3D_PARTDATA_BONE>> pending;
  pending.push_back(std::move(handle));
  gPendingBones = &pending;
  while (!pending.empty()) {
    kosm::rcptr<L3D_PARTDATA_BONE> next = std::move(pending.back());
    pending.pop_back();
    next.Reset();
  }
  gPendingBones = nullptr;
}

// Lengths are compared first, so a prefix never matches. "Arm" matches "arm" but not "Arm2".
bool sameName(const char* a, const char* b) {
  const size_t length = std::strlen(b);
  return std::strlen(a) == length && kosm::DString::_CompareNoCaseN(a, b, uint32_t(length)) == 0;
}

// Each 32-byte entry holds a little-endian material index, a vertex index and six floats.
void readMap(kosm::DData& stream, L3D_PARTDATA_MMAP& map) {
  readName(stream, map.name);
  map.count = readCount(stream, kMapEntryBytes);
  map.entries.Alloc(map.count);
  std::vector<uint8_t> bytes(size_t(map.count) * kMapEntryBytes);
  lfmReadMasked(bytes.data(), uint32_t(bytes.size()), stream);
  for (uint32_t i = 0; i < map.count; ++i) {
    const uint8_t* p = bytes.data() + size_t(i) * kMapEntryBytes;
    L3D_PARTDATA_MMAPENTRY& e = map.entries[i];
    e.material = kosm::DLoadU32LE(p);
    e.vertex = kosm::DLoadU32LE(p + 4);
    for (int k = 0; k < 6; ++k) e.value[k] = lef32(p + 8 + 4 * k);
  }
}

// Each 12-byte record is one little-endian x, y, z triple.
void readVec3Array(kosm::DData& stream, uint32_t& count, kosm::rcptr<L3D_VEC3>& out) {
  count = readCount(stream, 12);
  out.Alloc(count);
  std::vector<uint8_t> bytes(size_t(count) * 12);
  lfmReadMasked(bytes.data(), uint32_t(bytes.size()), stream);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes.data() + size_t(i) * 12;
    out[i] = {lef32(p), lef32(p + 4), lef32(p + 8)};
  }
}

}  // namespace

L3D_PARTDATA_BONE::~L3D_PARTDATA_BONE() { releaseBones(children); }

// Bones are read in stored order: a bone's fields, its whole child tree, then its next sibling.
// Example: root A with child B and sibling C reads A, B, C. Each level keeps its own handle to the
// array it fills.
void L3DPartData::_LoadBone(kosm::rcptr<L3D_PARTDATA_BONE>& bonesOut, uint32_t& countOut, kosm::DData& stream,
                            uint32_t version) {
  if (version > kMaxVersion) l3dError(u8"[L3DPartData::_LoadBone] サポートしていないバージョン(%d)", version);
  // Depth first as stored: a bone's fields, then its children's tree, then its next sibling. The
  // levels being filled are kept on an explicit stack.
  struct Level {
    kosm::rcptr<L3D_PARTDATA_BONE> array;
    uint32_t count;
    uint32_t next;
  };
  countOut = readCount(stream, kMinBone);
  bonesOut.Alloc(countOut);
  std::vector<Level> stack{{bonesOut, countOut, 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next >= level.count) {
      stack.pop_back();
      continue;
    }
    L3D_PARTDATA_BONE& bone = level.array[level.next++];
    readName(stream, bone.name);
    readName(stream, bone.weightMapName);
    bone.positionA = readVec3(stream);
    bone.positionB = readVec3(stream);
    // Files older than version 15 carry no bone flags.
    bone.flags = version >= 15 ? lfmReadMaskedU32(stream) : 0;
    bone.childCount = readCount(stream, kMinBone);
    bone.children.Alloc(bone.childCount);
    // The reference level is not touched after this push, which may reallocate the stack.
    if (bone.childCount != 0) stack.push_back({bone.children, bone.childCount, 0});
  }
}

// Lists handles to every bone in the same depth-first order as the file. Bone number k + 1 is
// preorder[k], and both the number lookup and boneList depend on this order.
void L3DPartData::_IndexBones() {
  preorder.clear();
  struct Level {
    kosm::rcptr<L3D_PARTDATA_BONE> array;
    uint32_t count;
    uint32_t next;
  };
  std::vector<Level> stack{{bones, boneCount, 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next >= level.count) {
      stack.pop_back();
      continue;
    }
    const uint32_t i = level.next++;
    preorder.push_back(level.array.Offset(i));
    L3D_PARTDATA_BONE& bone = level.array[i];
    if (bone.childCount != 0) stack.push_back({bone.children, bone.childCount, 0});
  }
}

// Must follow _IndexBones; it stores raw pointers in preorder order.
void L3DPartData::_BuildBoneList() {
  boneList.count = 0;
  boneList.array.Alloc(uint32_t(preorder.size()));
  for (const auto& bone : preorder) boneList.array[boneList.count++] = bone.Get();
}

kosm::rcptr<L3D_PARTDATA_BONE> L3DPartData::_GetBoneFromNumber(uint32_t number) const {
  // Number 0 and numbers past the last bone give null.
  if (number == 0 || number > preorder.size()) return {};
  return preorder[number - 1];
}

// Indices must fall below the vertex reference count. Positions and normals are checked against
// the material, while colours, UVs and the extra UV references are checked against the part-wide
// tables, which _Load reads before the materials.
void L3DPartData::_CheckMaterial(kosm::DData& stream, const L3D_PARTDATA_MAT& m) const {
  for (uint32_t i = 0; i < m.indexCount; ++i)
    if (m.indices[i] >= m.vrefCount) readFailure(stream);
  for (uint32_t i = 0; i < m.vrefCount; ++i) {
    const L3D_PARTDATA_VREF& r = m.vrefs[i];
    if (r.position >= m.positionCount || r.normal >= m.normalCount || r.color >= colorCount ||
        r.uv >= uvCount)
      readFailure(stream);
    if (m.extraRefs && (m.extraRefs[i].uv2 >= uvCount || m.extraRefs[i].uv3 >= uvCount)) readFailure(stream);
  }
}

void L3DPartData::_CheckMap(kosm::DData& stream, const L3D_PARTDATA_MMAP& map) const {
  for (uint32_t i = 0; i < map.count; ++i) {
    const L3D_PARTDATA_MMAPENTRY& e = map.entries[i];
    // Needs the materials already loaded: the entry's vertex must lie within its own material's
    // references.
    if (e.material >= materialCount || e.vertex >= materials[e.material].vrefCount) readFailure(stream);
  }
}

void L3DPartData::_CheckPack(kosm::DData& stream, const L3D_PARTDATA_PACK& pack) const {
  // The renderer indexes its palette and the vertices with these: all must lie inside.
  for (uint32_t i = 0; i < pack.matrices.count; ++i)
    if (pack.matrices.array[i] == 0 || pack.matrices.array[i] > boneList.count) readFailure(stream);
  for (uint32_t v = 0; v < pack.vertexCount; ++v) {
    for (int k = 0; k < 4; ++k) {
      if (pack.vertices[v].indices[k] > pack.matrices.count) readFailure(stream);
      if (pack.extraVertices && pack.extraVertices[v].vertex.indices[k] > pack.matrices.count)
        readFailure(stream);
    }
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(pack.indexBytes.Get());
  // Index bytes are read as little-endian 16-bit pairs, and an odd trailing byte is ignored.
  for (uint32_t i = 0; i + 1 < pack.indexByteCount; i += 2)
    if ((uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8) >= pack.vertexCount) readFailure(stream);
}

// The read order is fixed by the checks: colours and UVs before the materials, materials before
// the maps, and the bone list before the packs.
void L3DPartData::_Load(kosm::DData& stream, uint32_t version) {
  if (version > kMaxVersion) l3dError(u8"[L3DPartData::_Load] サポートしていないバージョン(%d)", version);
  readString(stream, name);
  readString(stream, namePool);

  colorCount = readCount(stream, 4);
  colors.Alloc(colorCount);
  {
    std::vector<uint8_t> bytes(size_t(colorCount) * 4);
    lfmReadMasked(bytes.data(), uint32_t(bytes.size()), stream);
    for (uint32_t i = 0; i < colorCount; ++i) colors[i] = kosm::DLoadU32LE(bytes.data() + 4 * size_t(i));
  }
  uvCount = readCount(stream, 8);
  uvs.Alloc(uvCount);
  {
    std::vector<uint8_t> bytes(size_t(uvCount) * 8);
    lfmReadMasked(bytes.data(), uint32_t(bytes.size()), stream);
    for (uint32_t i = 0; i < uvCount; ++i)
      uvs[i] = {lef32(bytes.data() + 8 * size_t(i)), lef32(bytes.data() + 8 * size_t(i) + 4)};
  }

  materialCount = readCount(stream, kMinMaterial);
  materials.Alloc(materialCount);
  for (uint32_t mi = 0; mi < materialCount; ++mi) {
    L3D_PARTDATA_MAT& m = materials[mi];
    readName(stream, m.name);
    m.flags = lfmReadMaskedU32(stream);
    readName(stream, m.name2);
    m.primitiveType = lfmReadMaskedU32(stream);
    m.primitiveCount = lfmReadMaskedU32(stream);
    m.indexCount = readCount(stream, 4);
    m.indices.Alloc(m.indexCount);
    {
      std::vector<uint8_t> bytes(size_t(m.indexCount) * 4);
      lfmReadMasked(bytes.data(), uint32_t(bytes.size()), stream);
      for (uint32_t i = 0; i < m.indexCount; ++i)
        m.indices[i] = kosm::DLoadU32LE(bytes.data() + 4 * size_t(i));
    }
    m.vrefCount = readCount(stream, 16);
    m.vrefs.Alloc(m.vrefCount);
    {
      std::vector<uint8_t> bytes(size_t(m.vrefCount) * 16);
      lfmReadMasked(bytes.data(), uint32_t(bytes.size()), stream);
      for (uint32_t i = 0; i < m.vrefCount; ++i) {
        const uint8_t* p = bytes.data() + 16 * size_t(i);
        m.vrefs[i] = {kosm::DLoadU32LE(p), kosm::DLoadU32LE(p + 4), kosm::DLoadU32LE(p + 8),
                      kosm::DLoadU32LE(p + 12)};
      }
    }
    if (version >= 16) {
      // Zero means the material has no extra references; any other count must match its vertex
      // references.
      const uint32_t extra = lfmReadMaskedU32(stream);
      if (extra != 0) {
        if (extra != m.vrefCount)
          l3dError(u8"[L3DPartData::_Load] 頂点の追加情報の数がおかしい(%u/%u)", extra, m.vrefCount);
        requireBytes(stream, extra, 8);
        m.extraRefs.Alloc(extra);
        std::vector<uint8_t> bytes(size_t(extra) * 8);
        lfmReadMasked(bytes.data(), uint32_t(bytes.size()), stream);
        for (uint32_t i = 0; i < extra; ++i)
          m.extraRefs[i] = {kosm::DLoadU32LE(bytes.data() + 8 * size_t(i)),
                            kosm::DLoadU32LE(bytes.data() + 8 * size_t(i) + 4)};
      }
    }
    readVec3Array(stream, m.positionCount, m.positions);
    readVec3Array(stream, m.normalCount, m.normals);
    // Before version 8 the pivot is computed from the positions and the material gets flag 2.
    if (version >= 8) {
      m.pivot = readVec3(stream);
    } else {
      m.flags |= 2;
      m.pivot = CalcMatPivot(m);
    }
    _CheckMaterial(stream, m);
  }

  weightMapCount = readCount(stream, kMinMap);
  weightMaps.Alloc(weightMapCount);
  for (uint32_t i = 0; i < weightMapCount; ++i) {
    readMap(stream, weightMaps[i]);
    _CheckMap(stream, weightMaps[i]);
  }
  morphMapCount = readCount(stream, kMinMap);
  morphMaps.Alloc(morphMapCount);
  for (uint32_t i = 0; i < morphMapCount; ++i) {
    readMap(stream, morphMaps[i]);
    _CheckMap(stream, morphMaps[i]);
  }

  _LoadBone(bones, boneCount, stream, version);
  _IndexBones();
  L3DObjectData::_LoadShader(shaderOptions, stream, namePool, version);
  // Files below version 2 end here: no packs are read and the bone list is not built.
  if (version < 2) return;

  // _CheckPack needs the bone list's count.
  _BuildBoneList();
  packCount = readCount(stream, kMinPack);
  packs.Alloc(packCount);
  for (uint32_t pi = 0; pi < packCount; ++pi) {
    L3D_PARTDATA_PACK& pack = packs[pi];
    const uint32_t material = lfmReadMaskedU32(stream);
    if (material >= materialCount) readFailure(stream);
    pack.material = &materials[material];
    pack.vertexCount = readCount(stream, kL3dRendererVertexSize);
    pack.vertices.Alloc(pack.vertexCount);
    {
      std::vector<uint8_t> bytes(size_t(pack.vertexCount) * kL3dRendererVertexSize);
      lfmReadMasked(bytes.data(), uint32_t(bytes.size()), stream);
      l3dLoadVertices(pack.vertices.Get(), bytes.data(), pack.vertexCount);
    }
    // The blend count is taken as stored.
    pack.blendCount = lfmReadMaskedU32(stream);
    if (version >= 16) {
      const uint32_t extra = lfmReadMaskedU32(stream);
      if (extra != 0) {
        if (extra != pack.vertexCount)
          l3dError(u8"[L3DPartData::_Load] パックされた頂点の追加情報の数がおかしい(%u/%u)", extra,
                   pack.vertexCount);
        requireBytes(stream, extra, kL3dRendererVertexExSize);
        pack.extraVertices.Alloc(extra);
        std::vector<uint8_t> bytes(size_t(extra) * kL3dRendererVertexExSize);
        lfmReadMasked(bytes.data(), uint32_t(bytes.size()), stream);
        for (uint32_t i = 0; i < extra; ++i) {
          const uint8_t* p = bytes.data() + size_t(i) * kL3dRendererVertexExSize;
          L3D_RENDERER_VERTEX_EX& x = pack.extraVertices[i];
          // Each extended record holds a renderer vertex followed by uv2 and uv3 at the fixed
          // offsets below.
          l3dLoadVertices(&x.vertex, p, 1);
          x.uv2[0] = lef32(p + 56);
          x.uv2[1] = lef32(p + 60);
          x.uv3[0] = lef32(p + 64);
          x.uv3[1] = lef32(p + 68);
        }
      }
    }
    // Index bytes are kept raw, one byte per unit.
    pack.indexByteCount = readCount(stream, 1);
    pack.indexBytes.Alloc(pack.indexByteCount);
    lfmReadMasked(pack.indexBytes.Get(), pack.indexByteCount, stream);
    pack.primitiveType = lfmReadMaskedU32(stream);
    pack.primitiveCount = lfmReadMaskedU32(stream);
    pack.matrices.count = readCount(stream, 4);
    pack.matrices.array.Alloc(pack.matrices.count);
    {
      std::vector<uint8_t> bytes(size_t(pack.matrices.count) * 4);
      lfmReadMasked(bytes.data(), uint32_t(bytes.size()), stream);
      for (uint32_t i = 0; i < pack.matrices.count; ++i)
        pack.matrices.array[i] = kosm::DLoadU32LE(bytes.data() + 4 * size_t(i));
    }
    _CheckPack(stream, pack);
  }
}

// Returns the middle of the position box. Example: (0, 0, 0) and (2, 4, −2) give (1, 2, −1). A
// material with no positions gives a zero vector.
L3D_VEC3 L3DPartData::CalcMatPivot(const L3D_PARTDATA_MAT& material) {
  if (material.primitiveType != kTriangleList)
    l3dError(u8"[L3DPartData::CalcMatPivot] この形式に対応していない");
  if (material.positionCount == 0) return {};
  L3D_VEC3 lo = material.positions[0];
  L3D_VEC3 hi = lo;
  for (uint32_t i = 1; i < material.positionCount; ++i) {
    const L3D_VEC3& p = material.positions[i];
    if (p.x < lo.x) lo.x = p.x;
    if (p.y < lo.y) lo.y = p.y;
    if (p.z < lo.z) lo.z = p.z;
    if (p.x > hi.x) hi.x = p.x;
    if (p.y > hi.y) hi.y = p.y;
    if (p.z > hi.z) hi.z = p.z;
  }
  return {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
}

// Replaces any loaded packs with one pack per material. Every bone whose weight-map name resolves
// sends weights to the vertices that map lists for the current material. Each entry gives a weight
// slot, up to four per vertex. A bone joins the pack's palette as its 1-based number on first use,
// and vertices store palette slot + 1. Weights are then normalised.
void L3DPartData::CompileRuntime() {
  _IndexBones();
  _BuildBoneList();
  // Each bone's weight map (an index into the weight maps), found once.
  constexpr uint32_t kNoMap = UINT32_MAX;
  std::vector<uint32_t> boneMap(boneList.count, kNoMap);
  std::vector<uint32_t> usedMaps;
  for (uint32_t k = 0; k < boneList.count; ++k) {
    kosm::rcptr<L3D_PARTDATA_MMAP> map = GetWeightMapFromName(boneList.array[k]->weightMapName);
    if (!map) continue;
    // The map index is found by pointer difference within weightMaps.
    boneMap[k] = uint32_t(map.Get() - weightMaps.Get());
    bool listed = false;
    // Each map appears once in usedMaps, so it is filtered once per material.
    for (uint32_t u : usedMaps) listed = listed || u == boneMap[k];
    if (!listed) usedMaps.push_back(boneMap[k]);
  }

  packCount = materialCount;
  packs.Alloc(packCount);
  bool blendExceeded = false;
  bool boneExceeded = false;
  uint32_t maxBlend = 0;
  uint32_t maxBone = 0;
  // Per weight map, the entries of the current material that count, ordered by vertex and then by
  // their order in the map; with a cursor per map each vertex visits only its own entries, which
  // gives the result of scanning every entry of the map.
  struct Hit {
    uint32_t vertex;
    uint32_t entry;
  };
  std::vector<std::vector<Hit>> hits(weightMapCount);
  std::vector<uint32_t> begin(weightMapCount, 0);
  std::vector<uint32_t> end(weightMapCount, 0);
  for (uint32_t mi = 0; mi < materialCount; ++mi) {
    const L3D_PARTDATA_MAT& m = materials[mi];
    L3D_PARTDATA_PACK& pack = packs[mi];
    pack.matrices.count = 0;
    pack.matrices.array.Alloc(boneList.count);
    pack.material = &m;
    pack.vertexCount = m.vrefCount;
    pack.vertices.Alloc(m.vrefCount);
    pack.blendCount = 0;

    for (uint32_t u : usedMaps) {
      const L3D_PARTDATA_MMAP& map = weightMaps[u];
      std::vector<Hit>& list = hits[u];
      list.clear();
      for (uint32_t e = 0; e < map.count; ++e) {
        const L3D_PARTDATA_MMAPENTRY& entry = map.entries[e];
        if (entry.material == mi && entry.value[0] > kWeightThreshold) list.push_back({entry.vertex, e});
      }
      // The stable sort keeps map order among entries for the same vertex.
      std::stable_sort(list.begin(), list.end(),
                       [](const Hit& a, const Hit& b) { return a.vertex < b.vertex; });
      begin[u] = end[u] = 0;
    }

    // Vertices rise one by one, so each cursor resumes at its previous end. Entries for earlier
    // vertices are skipped, and the run equal to this vertex becomes [begin, end). Entries naming
    // vertices past the last reference are never visited, and duplicate entries each count.
    for (uint32_t vi = 0; vi < m.vrefCount; ++vi) {
      for (uint32_t u : usedMaps) {
        const std::vector<Hit>& list = hits[u];
        uint32_t c = end[u];
        while (c < list.size() && list[c].vertex < vi) ++c;
        begin[u] = c;
        while (c < list.size() && list[c].vertex == vi) ++c;
        end[u] = c;
      }
      const L3D_PARTDATA_VREF& r = m.vrefs[vi];
      L3D_RENDERER_VERTEX& out = pack.vertices[vi];
      out = {};
      const L3D_VEC3& p = m.positions[r.position];
      const L3D_VEC3& n = m.normals[r.normal];
      out.position[0] = p.x;
      out.position[1] = p.y;
      out.position[2] = p.z;
      out.normal[0] = n.x;
      out.normal[1] = n.y;
      out.normal[2] = n.z;
      out.diffuse = colors[r.color];
      out.tex[0] = uvs[r.uv].u;
      out.tex[1] = uvs[r.uv].v;
      uint32_t j = 0;
      for (uint32_t k = 0; k < boneList.count; ++k) {
        const uint32_t u = boneMap[k];
        if (u == kNoMap) continue;
        const L3D_PARTDATA_MMAP& map = weightMaps[u];
        bool found = false;
        uint32_t slot = 0;
        for (uint32_t x = begin[u]; x < end[u]; ++x) {
          const L3D_PARTDATA_MMAPENTRY& entry = map.entries[hits[u][x].entry];
          // From the fifth slot on, j stays at 4, so later weights overwrite the last slot and a
          // warning is raised.
          if (++j > 4) {
            j = 4;
            blendExceeded = true;
          }
          // The palette is searched once per bone per vertex. The palette was sized for every
          // bone, so it cannot overrun.
          if (!found) {
            found = true;
            uint32_t at = 0;
            while (at < pack.matrices.count && pack.matrices.array[at] != k + 1) ++at;
            if (at == pack.matrices.count) pack.matrices.array[pack.matrices.count++] = k + 1;
            slot = at;
          }
          out.weights[j - 1] = entry.value[0];
          out.indices[j - 1] = uint8_t(slot + 1);
        }
      }
      if (j > pack.blendCount) pack.blendCount = j;
      // Only leading used slots are summed. Example: weights 0.2 and 0.6 become 0.25 and 0.75. A
      // vertex with no weight keeps index 0 with weight 1.
      if (out.indices[0] != 0) {
        float sum = 0.0f;
        int used = 0;
        while (used < 4 && out.indices[used] != 0) sum += out.weights[used++];
        for (int k = 0; k < used; ++k) out.weights[k] /= sum;
      } else {
        out.weights[0] = 1.0f;
      }
    }
    // Vertex indices hold slot + 1 in 8 bits, so a palette of 256 or more is flagged.
    if (pack.matrices.count + 1 > 256) boneExceeded = true;

    // Each extended vertex copies the finished vertex and adds uv2 and uv3 from the part's UV
    // table.
    if (m.extraRefs && m.vrefCount != 0) {
      pack.extraVertices.Alloc(m.vrefCount);
      for (uint32_t vi = 0; vi < m.vrefCount; ++vi) {
        L3D_RENDERER_VERTEX_EX& x = pack.extraVertices[vi];
        x.vertex = pack.vertices[vi];
        x.uv2[0] = uvs[m.extraRefs[vi].uv2].u;
        x.uv2[1] = uvs[m.extraRefs[vi].uv2].v;
        x.uv3[0] = uvs[m.extraRefs[vi].uv3].u;
        x.uv3[1] = uvs[m.extraRefs[vi].uv3].v;
      }
    }
    pack.primitiveType = m.primitiveType;
    pack.primitiveCount = m.primitiveCount;
    // Indices are cut to 16-bit little-endian pairs. Index 0x1234 gives bytes 0x34, 0x12, the form
    // _CheckPack reads.
    pack.indexByteCount = m.indexCount * 2;
    pack.indexBytes.Alloc(pack.indexByteCount);
    for (uint32_t i = 0; i < m.indexCount; ++i) {
      pack.indexBytes[2 * i] = char(m.indices[i] & 0xFF);
      pack.indexBytes[2 * i + 1] = char(m.indices[i] >> 8 & 0xFF);
    }
    if (pack.blendCount > maxBlend) maxBlend = pack.blendCount;
    if (pack.matrices.count > maxBone) maxBone = pack.matrices.count;
  }
  // Warnings are raised once, after every material has been packed.
  if (blendExceeded) l3dWarning(u8"[L3DPartData::CompileRuntime] 最大頂点ブレンド数が多すぎます");
  if (boneExceeded) l3dWarning(u8"[L3DPartData::CompileRuntime] 最大ボーン数が多すぎます");
  l3dLog(2, "[L3DPartData::CompileRuntime] Part \"%s\": MaxBlend(%d), MaxBone(%d)", name.Get(), maxBlend,
         maxBone);
}

// Number 0 gives null, and a number past the last morph map is fatal.
kosm::rcptr<L3D_PARTDATA_MMAP> L3DPartData::GetMmapDataFromNumber(uint32_t number) {
  if (number == 0) return {};
  if (number > morphMapCount)
    l3dError(u8"[L3DPartData::GetMmapDataFromNumber] 指定された番号のモーフマップが見つからない");
  return morphMaps.Offset(number - 1);
}

// Returns the first bone in preorder whose name matches. A null or empty name gives null.
kosm::rcptr<L3D_PARTDATA_BONE> L3DPartData::GetBoneFromName(const char* wanted) {
  if (wanted == nullptr || wanted[0] == '\0') return {};
  for (const auto& bone : preorder)
    if (sameName(bone->name, wanted)) return bone;
  return {};
}

// Returns the first weight map whose name matches. A null or empty name gives null.
kosm::rcptr<L3D_PARTDATA_MMAP> L3DPartData::GetWeightMapFromName(const char* wanted) {
  if (wanted == nullptr || wanted[0] == '\0') return {};
  for (uint32_t i = 0; i < weightMapCount; ++i)
    if (sameName(weightMaps[i].name, wanted)) return weightMaps.Offset(i);
  return {};
}

void L3DPartData::Release() {
  materialCount = colorCount = uvCount = weightMapCount = morphMapCount = boneCount = packCount = 0;
  name.Assign("");
  namePool.Assign("");
  colors.Reset();
  uvs.Reset();
  materials.Reset();
  weightMaps.Reset();
  morphMaps.Reset();
  // preorder holds handles into the bone arrays, so it is cleared before the tree is freed through
  // the queue.
  preorder.clear();
  releaseBones(bones);
  shaderOptions._EraseAll();
  boneList.count = 0;
  boneList.array.Reset();
  packs.Reset();
}
