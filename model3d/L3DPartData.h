// L3DPartData: one part of a model: per-material vertex blocks, the shared colours and texture
// coordinates, weight and morph maps, the bone tree, shader options and the packed batches the
// renderer draws. Parts of files without packed batches are compiled once by CompileRuntime.
#pragma once

#include <cstdint>
#include <vector>

#include "base/DData.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DString.h"
#include "base/rcptr.h"
#include "render3d/core/L3DRendererVertex.h"
#include "render3d/core/L3DShaderOpt.h"

struct L3D_VEC3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct L3D_UV {
  float u = 0.0f, v = 0.0f;
};

// Indices of one vertex of a material into the part's shared arrays.
struct L3D_PARTDATA_VREF {
  uint32_t position = 0;
  uint32_t normal = 0;
  uint32_t color = 0;
  uint32_t uv = 0;
};

// Texture-coordinate indices of a vertex's second and third sets.
struct L3D_PARTDATA_VREF2 {
  uint32_t uv2 = 0;
  uint32_t uv3 = 0;
};

constexpr uint32_t kL3dNameSize = 264;

struct L3D_PARTDATA_MAT {
  char name[kL3dNameSize] = {};
  uint32_t flags = 0;
  char name2[kL3dNameSize] = {};
  uint32_t primitiveType = 0;
  uint32_t primitiveCount = 0;
  uint32_t indexCount = 0;
  kosm::rcptr<unsigned int> indices;
  uint32_t vrefCount = 0;
  kosm::rcptr<L3D_PARTDATA_VREF> vrefs;
  kosm::rcptr<L3D_PARTDATA_VREF2> extraRefs;  // null, or vrefCount records
  uint32_t positionCount = 0;
  kosm::rcptr<L3D_VEC3> positions;
  uint32_t normalCount = 0;
  kosm::rcptr<L3D_VEC3> normals;
  L3D_VEC3 pivot;
};

// One entry of a weight or morph map: a vertex of a material and six values (a weight map reads the
// first as the bone's weight).
struct L3D_PARTDATA_MMAPENTRY {
  uint32_t material = 0;
  uint32_t vertex = 0;
  float value[6] = {};
};

struct L3D_PARTDATA_MMAP {
  char name[kL3dNameSize] = {};
  uint32_t count = 0;
  kosm::rcptr<L3D_PARTDATA_MMAPENTRY> entries;
};

struct L3D_PARTDATA_BONE {
  L3D_PARTDATA_BONE() = default;
  L3D_PARTDATA_BONE(const L3D_PARTDATA_BONE&) = delete;
  L3D_PARTDATA_BONE& operator=(const L3D_PARTDATA_BONE&) = delete;
  // Children are released without recursion, so a deep tree cannot exhaust the stack.
  ~L3D_PARTDATA_BONE();

  char name[kL3dNameSize] = {};
  char weightMapName[kL3dNameSize] = {};
  L3D_VEC3 positionA;
  L3D_VEC3 positionB;
  uint32_t flags = 0;  // bit 0 selects position B
  uint32_t childCount = 0;
  kosm::rcptr<L3D_PARTDATA_BONE> children;
};

// A counted list of u32 matrix numbers (1-based positions in the part's bone list).
struct L3D_MATINDEX {
  uint32_t count = 0;
  kosm::rcptr<unsigned int> array;
};

// The part's bones in pre-order; a bone's matrix number is its 1-based position. (Addresses are
// pointer-sized here, where the stored layout packed them into 32-bit words.)
struct L3D_BONELIST {
  uint32_t count = 0;
  kosm::rcptr<L3D_PARTDATA_BONE*> array;
};

// A renderer vertex followed by the second and third texture-coordinate pairs: 72 stored bytes.
struct L3D_RENDERER_VERTEX_EX {
  L3D_RENDERER_VERTEX vertex;
  float uv2[2] = {};
  float uv3[2] = {};
};
constexpr uint32_t kL3dRendererVertexExSize = 72;
// Writes n extended vertices as n * 72 bytes, field by field.
void l3dStoreVerticesEx(uint8_t* out, const L3D_RENDERER_VERTEX_EX* vertices, uint32_t n);

struct L3D_PARTDATA_PACK {
  const L3D_PARTDATA_MAT* material = nullptr;  // owned by the part
  kosm::rcptr<L3D_RENDERER_VERTEX> vertices;
  uint32_t vertexCount = 0;
  uint32_t blendCount = 0;
  kosm::rcptr<L3D_RENDERER_VERTEX_EX> extraVertices;
  kosm::rcptr<char> indexBytes;  // 16-bit little-endian indices
  uint32_t indexByteCount = 0;
  uint32_t primitiveType = 0;
  uint32_t primitiveCount = 0;
  L3D_MATINDEX matrices;
};

class L3DPartData {
 public:
  L3DPartData() = default;
  ~L3DPartData() { Release(); }
  L3DPartData(const L3DPartData&) = delete;
  L3DPartData& operator=(const L3DPartData&) = delete;

  static constexpr uint32_t kMaxVersion = 16;

  // Reads one part record of a file of `version`.
  void _Load(kosm::DData& stream, uint32_t version);
  // Reads one level of a bone tree with all its subtrees into `bones`.
  static void _LoadBone(kosm::rcptr<L3D_PARTDATA_BONE>& bones, uint32_t& count, kosm::DData& stream,
                        uint32_t version);
  // Centre of the box of all of the material's positions (files before version 8).
  static L3D_VEC3 CalcMatPivot(const L3D_PARTDATA_MAT& material);
  // Builds the bone list and one packed batch per material.
  void CompileRuntime();

  kosm::rcptr<L3D_PARTDATA_MMAP> GetMmapDataFromNumber(uint32_t number);
  kosm::rcptr<L3D_PARTDATA_BONE> GetBoneFromName(const char* name);
  kosm::rcptr<L3D_PARTDATA_MMAP> GetWeightMapFromName(const char* name);

  kosm::rcptr<unsigned int> GetColors() const { return colors; }
  kosm::rcptr<L3D_PARTDATA_MAT> GetMatArray() const { return materials; }
  kosm::rcptr<L3D_PARTDATA_MMAP> GetMorphMaps() const { return morphMaps; }
  kosm::rcptr<L3D_PARTDATA_BONE> GetBones() const { return bones; }
  kosm::rcptr<L3D_PARTDATA_BONE*> GetBoneList() const { return boneList.array; }
  kosm::rcptr<L3D_PARTDATA_PACK> GetPacks() const { return packs; }

  void Release();

  kosm::DString name;
  kosm::DString namePool;
  uint32_t colorCount = 0;
  kosm::rcptr<unsigned int> colors;
  uint32_t uvCount = 0;
  kosm::rcptr<L3D_UV> uvs;
  uint32_t materialCount = 0;
  kosm::rcptr<L3D_PARTDATA_MAT> materials;
  uint32_t weightMapCount = 0;
  kosm::rcptr<L3D_PARTDATA_MMAP> weightMaps;
  uint32_t morphMapCount = 0;
  kosm::rcptr<L3D_PARTDATA_MMAP> morphMaps;
  uint32_t boneCount = 0;  // root bones
  kosm::rcptr<L3D_PARTDATA_BONE> bones;
  kosm::DList<L3D_RENDERER_SHADEROPT> shaderOptions;
  L3D_BONELIST boneList;
  uint32_t packCount = 0;
  kosm::rcptr<L3D_PARTDATA_PACK> packs;

  // The bone with this 1-based pre-order number; null beyond the tree.
  kosm::rcptr<L3D_PARTDATA_BONE> _GetBoneFromNumber(uint32_t number) const;

 private:
  void _BuildBoneList();
  void _IndexBones();
  void _CheckMaterial(kosm::DData& stream, const L3D_PARTDATA_MAT& material) const;
  void _CheckMap(kosm::DData& stream, const L3D_PARTDATA_MMAP& map) const;
  void _CheckPack(kosm::DData& stream, const L3D_PARTDATA_PACK& pack) const;

  // Element handles of every bone in pre-order: numbers and names resolve without a walk.
  std::vector<kosm::rcptr<L3D_PARTDATA_BONE>> preorder;
};
