// L3DRenderer: the hub of 3D drawing for one engine's run. It owns the vertex and pixel shaders of the
// eleven shader kinds (loaded from the masked archive "sys/renderer.csa"), the camera, light and fog,
// the matrix palette of the part being drawn, the depth-sorted list of translucent geometry, the
// registry of resource names (NNIDs), the effect manager, the sound-effect manager and the random
// generator that effects draw from.
//
// A renderer is made empty (constructor), filled once by Create and emptied by Release (also run by
// the destructor). Every failure is fatal through l3dError (LExceptGame). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/DsndManager.h"
#include "audio/LSeManager.h"
#include "base/DBuffer.h"
#include "base/DData.h"
#include "base/DObject.h"
#include "base/DList.h"
#include "base/rcptr.h"
#include "model3d/L3DEffectHost.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/L3DInstanceHost.h"
#include "render3d/core/L3DRendererVertex.h"
#include "render3d/core/L3DShaderOpt.h"
#include "render3d/core/LMat.h"
#include "render3d/device/L3DDevice.h"
#include "render3d/device/L3DTexture.h"

class L3DEffectManager;
class L3DObjectData;
class L3DObjectInstance;
class L3DPartInstance;
class L3DRenderer;
struct L3D_OBJINST_PARAM;
struct L3D_PARTINST_MAT;

// ---- Depth sort ----
// Called with the vertices and indices copied at registration (merged with those of following
// elements of the same callback and user value); the result is ignored.
using L3D_ZSORT_CALLBACK = bool (*)(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices,
                                    uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                                    void* user);

struct L3D_ZSORT_ELEMENTDESC {
  const L3D_ZSORT_ELEMENTDESC* next = nullptr;
  uint32_t vertexCount = 0;
  const L3D_RENDERER_VERTEX* vertices = nullptr;
  const L3D_RENDERER_VERTEX* sortPositions = nullptr;  // view space, numbered as `vertices`
  uint32_t indexCount = 0;
  const uint16_t* indices = nullptr;  // a triangle list
  L3D_ZSORT_CALLBACK callback = nullptr;
  void* user = nullptr;  // pointer-sized: callers hand their own records through it
  uint32_t flags = 0;    // bit 1: keep the index order
};

struct L3D_ZSORT_GROUPDESC {
  float position[3] = {};  // key position, view space
  const L3D_ZSORT_ELEMENTDESC* first = nullptr;
};

struct _L3D_RENDERER_ZSD_REGISTELEMENT {
  _L3D_RENDERER_ZSD_REGISTELEMENT* next = nullptr;
  L3D_ZSORT_CALLBACK callback = nullptr;
  void* user = nullptr;
  uint32_t vertexCount = 0;
  kosm::DBuffer<L3D_RENDERER_VERTEX, 256> vertices;
  uint32_t indexCount = 0;
  kosm::DBuffer<uint16_t, 768> indices;
};

struct _L3D_RENDERER_ZSD_REGISTGROUP {
  _L3D_RENDERER_ZSD_REGISTGROUP* next = nullptr;
  float key = 0.0f;  // squared distance of the key position from the eye
  uint32_t fogEnable = 0;
  uint32_t fogColor = 0;
  float fogScale = 0.0f;
  float fogOffset = 0.0f;
  _L3D_RENDERER_ZSD_REGISTELEMENT* first = nullptr;
};

// ---- Name registry ----
struct L3D_RENDERER_NNID {
  char name[264] = {};  // lower-cased, NUL-terminated
  uint32_t length = 0;
  uint32_t hash = 0;  // low 8 bits of the byte sum
  L3D_RENDERER_NNID* prev = nullptr;
  L3D_RENDERER_NNID* next = nullptr;
  uint32_t id = 0;  // its NNID, so a lookup answers without searching the blocks
};

// The registry's operations under the name its reports carry. An NNID is the record's place + 1.
struct LResManager {
  static uint32_t AddNnid(L3DRenderer* renderer, const char* name);
  static uint32_t GetNnid(L3DRenderer* renderer, const char* name);
  static const char* GetNnidName(L3DRenderer* renderer, uint32_t nnid);
};

// ---- Shader passes ----
// What one pass reads of the material being drawn. The drawing code fills it from the part instance
// and its material; textures are the device textures to bind (null for none).
struct L3D_SHADERPASS_MATERIAL {
  const LMat* world = nullptr;  // the part's own world matrix (first of its matrices)
  uint32_t flags = 0;           // bit 4: wrap the textures; bit 5: three texture-coordinate sets
  uint32_t blendCount = 0;      // 0 to 4
  const L3D_RENDERER_SHADEROPT* option = nullptr;     // of the current material
  platform::Direct3DTexture9* texture = nullptr;      // the current (main) texture
  platform::Direct3DTexture9* texture1 = nullptr;     // texture 1 of the current material
  platform::Direct3DTexture9* texture2 = nullptr;     // texture 2 of the current material
  platform::Direct3DTexture9* ownTexture1 = nullptr;  // texture 1 of the material's own record
  uint32_t matIndexCount = 0;                         // the batch's matrix-index list
  const uint32_t* matIndices = nullptr;
};

// One translucent part material waiting for the depth-sorted draw. Records come in blocks of 128
// and are reused every frame once DrawZSortList has run.
struct _L3D_RENDERER_ALPHASHADER {
  L3DPartInstance* part = nullptr;  // not counted: the engine draws the list before releasing it
  L3D_PARTINST_MAT* material = nullptr;
  uint32_t flags = 0;
};
struct _L3D_RENDERER_ALPHASHADER_ALLOC {
  _L3D_RENDERER_ALPHASHADER records[128];
};

// The renderer is also the host of the instances it makes and of its effect manager: both ask it for
// the device, the generator, textures, sounds and the depth sort.
// DrawIndexedPrimitive of the bound stream and indices from vertex 0 and index 0.
void l3dDrawIndexed(L3DDevice& device, uint32_t type, uint32_t vertexCount, uint32_t primitiveCount);

class L3DRenderer : public kosm::DObject, public L3DInstanceHost, public L3DEffectHost {
 public:
  static constexpr uint32_t kKindCount = 11, kVariantCount = 5, kRegistersPerMatrix = 3;
  enum Kind : uint32_t {
    kNormal = 0,
    kHighlight,
    kFurlight,
    kTexlight,
    kTexhighlight,
    kTexfurlight,
    kEdge,
    kLine,
    kLinecolor,
    kNolight,
    kMap3
  };
  struct KindInfo {
    const char* name;
    const char* pixelShader;  // null: none
    int32_t paletteBase;
  };
  static const KindInfo kKinds[kKindCount];

  // Draw flags.
  static constexpr uint32_t kDrawOwnTexture = 0x1, kDrawInPlace = 0x2;
  // Derived flags.
  static constexpr uint32_t kInverseViewProjection = 0x1, kInverseProjection = 0x2, kAspect = 0x4;

  L3DRenderer();
  ~L3DRenderer() override;
  L3DRenderer(const L3DRenderer&) = delete;
  L3DRenderer& operator=(const L3DRenderer&) = delete;

  void Create(const kosm::rcptr<L3DDevice>& device, const kosm::rcptr<kosm::DsndManager>& sound,
              kosm::DData& archive);
  void Release();
  uint32_t StopAll();

  void SetViewProjection(const LMat& view, const LMat& projection);
  void SetLightDirection(const float direction[3]);
  void SetFogColor(float red, float green, float blue);
  void SetTransform(const LMat& a, const LMat& b, const LMat& c) override;
  // The device texture of a file of a pack, loaded once per device under the name "<pack>/<file>".
  void LoadTexture(kosm::rcptr<L3DTexture>& result, uint32_t pack, const char* name, bool mipmap);

  static void _InitRandom(uint32_t seed, L3D_RANDOM& state);
  // One step of the generator: the new last word.
  uint32_t _NextRandom();

  // ---- Object instances ----
  // A new instance of the model, listed here until it is released (Release releases every listed
  // instance, whoever still holds it).
  void CreateObjectInstance(kosm::rcptr<L3DObjectInstance>& result, const kosm::rcptr<L3DObjectData>& model,
                            const L3D_OBJINST_PARAM& param);
  // Drops the instance's entry; an instance not listed changes nothing.
  void _RemoveObjectInstance(L3DObjectInstance* instance);

  // ---- Drawing ----
  // Every part instance with the shader pass of each material's option, outlines, and translucent
  // materials registered for the depth sort (drawn in place with kDrawInPlace). colorA and colorB
  // colour the materials without a model option.
  void DrawObjectInstance(L3DObjectInstance& instance, const float colorA[4], const float colorB[4],
                          uint32_t flags);
  void _DrawAnimMotionInstance(L3DPartInstance& part, uint32_t flags);
  // Skins the vertex set by the matrices named by the matrix-index list (entry 0: matrices[0]) and
  // then T into skinnedPositions (positions only).
  void ProcessVertexPoses(const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount, uint32_t blendCount,
                          const uint32_t* matIndices, uint32_t matIndexCount, const LMat* matrices,
                          uint32_t matrixCount, const LMat& t);
  static bool _DrawAlphaElement(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices,
                                uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                                void* record);

  // ---- L3DInstanceHost and L3DEffectHost ----
  uint32_t GetDeviceFlags() override;
  L3DDevice* GetDevice() override { return device.Get(); }
  L3D_RENDERER_SHADEROPT* GetDefaultOption() override { return &defaultOption; }
  L3D_RANDOM& GetRandom() override { return random; }
  bool HasSeManager() override { return seManager != nullptr; }
  void SeAddGroupRef(L3DSeGroup* group) override;
  void SeUnloadGroup(L3DSeGroup* group) override;
  void SeUnloadGroups(L3DSeGroup* const* groups, uint32_t count) override;
  void SePlay(L3DSeGroup* group, uint32_t sound, const void* key) override;
  void SeStopKey(const void* key) override;
  L3D_EFFECT_DATA* GetFirstEffectData() override;
  L3D_EFFECT_DATA* FindEffectData(uint32_t id) override;
  void PlayEffect(L3D_EFFECT_DATA* data, uint32_t effect, int32_t delay, int32_t lifetime,
                  const float offset[3], const float rotation[4], const float scale[3], const void* key,
                  const L3D_TRANSFORM* owner, const L3D_TRANSFORM* edgeA,
                  const L3D_TRANSFORM* edgeB) override;
  void DetachEffectKey(const void* key) override;
  const char* GetResourceName(uint32_t id) override;
  void AddObjectInstance(L3DObjectInstance* instance) override;
  void RemoveObjectInstance(L3DObjectInstance* instance) override { _RemoveObjectInstance(instance); }
  platform::Direct3DTexture9* LoadTexture(kosm::rcptr<L3DTexture>& out, uint32_t pack, const char* name,
                                          uint32_t mipmaps) override;
  const LMat& GetView() override { return view; }
  const LMat& GetProjection() override { return projection; }
  void RegistZSortGroup(const float position[3], const _L3D_EFFECT_ZSDPART* first) override;

  // Derived camera values, computed on first use after SetViewProjection.
  const LMat& _GetInverseViewProjection();
  const LMat& _GetInverseProjection();
  const float* _GetAspectFactors();
  // The inverse of a part's world matrix for a shader pass. A part drawn in both views of a split
  // screen, or with several materials, is inverted once: entries are found by the matrix's address
  // and used only while their stored matrix equals it bit for bit, so a moved part (or another
  // matrix at a reused address) is inverted afresh and every result is the one inverting gives.
  const LMat& _GetInverseWorld(const LMat& world);

  // Shader passes: true when the pass was set up (only pass 0 exists).
  bool _SetShaderPass(uint32_t pass, const L3D_SHADERPASS_MATERIAL& material, uint32_t flags);
  // Sets the device up for the outline of a material whose option has an edge width: culling
  // reversed, the edge kind's shader, width and colour; the caller draws the material's geometry.
  void _SetOutlinePass(const L3D_SHADERPASS_MATERIAL& material);
  // Selects the kind's vertex shader for the blend count; `paletteMatrices` is the count of matrices
  // the pass sends (0 for rigid parts).
  void _SetVertexShader(uint32_t kind, uint32_t blendCount, uint32_t paletteMatrices);
  // Sends the palette from register `base`: entry 0, then the entries the matrix-index list names.
  void _SetPalette(uint32_t base, const L3D_SHADERPASS_MATERIAL& material);

  // Depth sort.
  void RegistZSortGroup(const L3D_ZSORT_GROUPDESC& group);
  void RegistZSortElement(const float position[3], uint32_t vertexCount, const L3D_RENDERER_VERTEX* vertices,
                          const L3D_RENDERER_VERTEX* sortPositions, const uint16_t* indices,
                          uint32_t indexCount, L3D_ZSORT_CALLBACK callback, void* user, uint32_t flags);
  void DrawZSortList();
  // Result in sortedIndices / sortedIndexCount; `vertexCount` bounds the indices read.
  void _SortTriangles(const L3D_RENDERER_VERTEX* sortPositions, uint32_t vertexCount, const uint16_t* indices,
                      uint32_t count, uint32_t flags);

  // Name registry.
  static void _ToLowerName(const char* source, char* destination);
  L3D_RENDERER_NNID* _CalcHash(const char* name);

  // ---- State (fields of the renderer; the drawing code and the engines read and write them) ----
  kosm::rcptr<L3DDevice> device;
  int32_t frameRate = 0;  // set to 60 by Create; nothing reads it
  kosm::rcptr<kosm::DsndManager> soundManager;
  std::unique_ptr<L3DEffectManager> effectManager;
  std::unique_ptr<LSeManager> seManager;
  L3D_RANDOM random;
  kosm::rcptr<L3DVShader> vertexShaders[kKindCount * kVariantCount];
  int32_t paletteBase[kKindCount] = {};
  int32_t registersPerMatrix[kKindCount] = {};
  kosm::rcptr<L3DPShader> pixelShaders[kKindCount];
  uint32_t derivedFlags = 0;
  LMat view{}, projection{}, viewProjection{}, viewProjectionT{};
  LMat inverseViewProjection{}, inverseProjection{};
  struct InverseWorld {
    const LMat* world = nullptr;
    LMat matrix{};   // the world matrix when inverted
    LMat inverse{};  // its inverse
  };
  static constexpr size_t kInverseWorlds = 512;  // a power of two
  std::unique_ptr<InverseWorld[]> inverseWorlds;
  float aspect[2] = {};
  LMatBuffer matrixPalette;  // transposed matrices of the part being drawn
  uint32_t matrixPaletteCount = 0;
  kosm::DBuffer<float, 12 * 32> paletteRegisters;  // the palette as sent, three registers a matrix
  float lightDirection[3] = {};
  uint32_t fogEnable = 0;
  uint32_t fogColor = 0;
  float fogScale = 0.0f;
  float fogOffset = 0.0f;
  uint32_t alphaShaderCount = 0, alphaShaderUsed = 0;  // translucent-draw records made and in use
  kosm::DBuffer<_L3D_RENDERER_ALPHASHADER*, 128> alphaShaders;
  std::vector<std::unique_ptr<_L3D_RENDERER_ALPHASHADER_ALLOC>> alphaShaderBlocks;
  L3D_RENDERER_SHADEROPT_NORMAL defaultOption;
  LMatBuffer skinPalette;
  kosm::DBuffer<L3D_RENDERER_VERTEX, 256> skinnedPositions;
  kosm::DBuffer<uint16_t, 768> batchIndices;          // a batch's stored little-endian indices as numbers
  std::vector<L3D_ZSORT_ELEMENTDESC> effectElements;  // an effect group's elements as the sort takes them

  // Depth-sort state.
  _L3D_RENDERER_ZSD_REGISTGROUP* zsortHead = nullptr;
  uint32_t zsortCount = 0;
  std::vector<std::unique_ptr<_L3D_RENDERER_ZSD_REGISTGROUP[]>> zsortGroupBlocks;
  std::vector<std::unique_ptr<_L3D_RENDERER_ZSD_REGISTELEMENT[]>> zsortElementBlocks;
  kosm::DBuffer<_L3D_RENDERER_ZSD_REGISTGROUP*, 256> zsortFreeGroups;
  uint32_t zsortFreeGroupCount = 0;
  kosm::DBuffer<_L3D_RENDERER_ZSD_REGISTELEMENT*, 512> zsortFreeElements;
  uint32_t zsortFreeElementCount = 0;
  kosm::DBuffer<_L3D_RENDERER_ZSD_REGISTGROUP*, 256> zsortGroups;
  kosm::DBuffer<float, 256> zsortKeys;
  kosm::DBuffer<float, 256> triangleKeys;
  kosm::DBuffer<uint16_t, 768> sortedIndices;
  uint32_t sortedIndexCount = 0;
  kosm::DBuffer<L3D_RENDERER_VERTEX, 768> mergeVertices;
  kosm::DBuffer<uint16_t, 2304> mergeIndices;

  // Name registry: records in blocks of 32 that never move.
  static constexpr uint32_t kNnidBlock = 32;
  uint32_t nnidCount = 0;
  std::vector<std::unique_ptr<L3D_RENDERER_NNID[]>> nnidBlocks;
  L3D_RENDERER_NNID* nnidBuckets[256] = {};
  uint32_t systemNnid = 0;

  // Non-owning entries: an instance removes its own when it is released.
  kosm::DList<L3DObjectInstance> objectInstances;

 private:
  void SetShaderPassNormal(const L3D_SHADERPASS_MATERIAL& material, uint32_t flags, const float colorA[4],
                           const float colorB[4]);
  void SetShaderPassTexLight(const L3D_SHADERPASS_MATERIAL& material, uint32_t flags, float param);
  void ResetPassStates(const L3D_SHADERPASS_MATERIAL& material, uint32_t flags, uint32_t keptStages);
  void BindMainTexture(const L3D_SHADERPASS_MATERIAL& material, uint32_t flags, uint32_t wrapMode);
  void FreeZSort();
  // The device set-up of one material for its shader pass.
  void _FillPassMaterial(L3D_SHADERPASS_MATERIAL& out, const L3DPartInstance& part,
                         const L3D_PARTINST_MAT& mat);
  void _FillPalette(const L3DPartInstance& part);
  void _DrawMaterialGeometry(const L3D_PARTINST_MAT& mat);
  // The batch's indices as 16-bit numbers in batchIndices; fatal when the primitives need more.
  const uint16_t* _BatchIndices(const L3D_PARTINST_MAT& mat, uint32_t& indexCount);
};
