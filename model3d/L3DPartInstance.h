// L3DPartInstance: one part of one object instance: working copies of the part's vertices (one
// material record per packed batch, with device buffers when the device runs vertex shaders), the
// bone tree, the morph-map instances, the matrix palette the renderer skins with, and a pose node
// for the part itself. Pose nodes are where animation happens: each evaluates its track into a local
// matrix, multiplies it with its parent's world matrix, keeps its world placement (which effects can
// follow), moves the collision spheres attached to it and writes its palette entry.
//
// The bone tree is also kept as one pre-order list of nodes with their parents, fixed at creation:
// posing, resets and look-ups walk that list, so a deep tree needs no deep recursion and a frame
// step allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "base/DBuffer.h"
#include "base/rcptr.h"
#include "model3d/L3DAnimInstMat.h"
#include "model3d/L3DPartData.h"
#include "model3d/L3DTransform.h"
#include "render3d/core/L3DRendererVertex.h"
#include "render3d/core/LMat.h"

class L3DObjectInstance;
class L3DIBuffer;
class L3DVBuffer;
struct L3D_ANIMINST_TRACK;
struct L3D_COLLINST_SPHERE;

struct L3D_PARTINST_MAT {
  // Flag bits.
  static constexpr uint32_t kDrawnFromMemory = 0x1, kChanged = 0x2, kMorphed = 0x4, kUvChanged = 0x8,
                            kTexAnim = 0x10, kExtended = 0x20;

  uint32_t flags = 0;
  kosm::rcptr<L3D_PARTDATA_PACK> batch;
  kosm::rcptr<L3D_RENDERER_VERTEX> vertices;  // working copy
  uint32_t vertexCount = 0;
  uint32_t blendCount = 0;
  kosm::rcptr<L3DVBuffer> vertexBuffer;
  kosm::rcptr<L3DIBuffer> indexBuffer;
  L3D_ANIMINST_MAT ownMaterial;
  L3D_ANIMINST_MAT* currentMaterial = nullptr;
  kosm::rcptr<L3DTexture> currentTexture;
};

struct L3D_PARTINST_BONE;

struct L3D_PARTINST_NODE {
  // Flag bits.
  static constexpr uint32_t kFirstUpdate = 0x1, kResetPending = 0x2;

  uint32_t flags = 3;
  LMat* paletteSlot = nullptr;
  L3D_TRANSFORM transform;
  uint32_t sphereCount = 0;
  kosm::rcptr<L3D_COLLINST_SPHERE*> spheres;
  float pivot[3] = {0, 0, 0};
  L3D_ANIMINST_TRACK* track = nullptr;
  uint32_t currentSegment = 0;
  uint32_t framesRemaining = 0;
  uint32_t keyFlags = 0;  // bit 0 (part hidden) only on a root node
  float position[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};
  float scale[3] = {1, 1, 1};
  LMat localMatrix = LMat::Identity();
  LMat worldMatrix = LMat::Identity();
};

struct L3D_PARTINST_BONE {
  L3D_PARTINST_BONE() = default;
  L3D_PARTINST_BONE(const L3D_PARTINST_BONE&) = delete;
  L3D_PARTINST_BONE& operator=(const L3D_PARTINST_BONE&) = delete;
  // Children are released without recursion.
  ~L3D_PARTINST_BONE();

  kosm::rcptr<L3D_PARTDATA_BONE> data;
  float origin[3] = {0, 0, 0};
  uint32_t matrixNumber = 0;  // 1-based position in the part's bone list
  L3D_PARTINST_NODE node;
  uint32_t childCount = 0;
  kosm::rcptr<L3D_PARTINST_BONE> children;
};

struct L3D_PARTINST_MMAPENTRY {
  const L3D_PARTDATA_MMAPENTRY* target = nullptr;  // material, vertex, target position and normal
  L3D_RENDERER_VERTEX* vertex = nullptr;
  float positionStep[3] = {0, 0, 0};
  float normalStep[3] = {0, 0, 0};
};

struct L3D_PARTINST_MMAP {
  kosm::rcptr<L3D_PARTDATA_MMAP> data;
  uint32_t entryCount = 0;
  kosm::rcptr<L3D_PARTINST_MMAPENTRY> entries;
};

class L3DPartInstance {
 public:
  L3DPartInstance() = default;
  ~L3DPartInstance() { Release(); }
  L3DPartInstance(const L3DPartInstance&) = delete;
  L3DPartInstance& operator=(const L3DPartInstance&) = delete;

  // Builds the instance of `part` (one of the owner's model); `owner` must be set first.
  void Create(const kosm::rcptr<L3DPartData>& part);
  void Release();
  // Fills `count` bones from the data bones, with their subtrees.
  void _CreateBone(kosm::rcptr<L3D_PARTINST_BONE>& bones, uint32_t& count,
                   const kosm::rcptr<L3D_PARTDATA_BONE>& dataBones, uint32_t dataCount);
  // (Re)builds every material's own material, makes it current, and initialises the pose nodes.
  void _BindMaterials();

  // The material whose source material has this name (same length, ASCII case ignored); fatal
  // when none.
  kosm::rcptr<L3D_PARTINST_MAT> GetMat(const char* name);
  // The instance of a data bone, depth first; fatal when none.
  kosm::rcptr<L3D_PARTINST_BONE> GetBone(const L3D_PARTDATA_BONE* bone);
  // The instance of a morph map of the part; fatal when none.
  kosm::rcptr<L3D_PARTINST_MMAP> GetMMap(const L3D_PARTDATA_MMAP* map);
  kosm::rcptr<LMat> GetMatrices() const { return matrices; }

  // One frame step of the part under the given parent placement.
  void Pose(const LMat& parentWorld, const L3D_TRANSFORM& parentTransform);
  // Updates one node by `frames` (steps 1 to 7 of a node's update; Pose walks the children).
  void _UpdateNode(L3D_PARTINST_NODE& node, uint32_t frames, const LMat& parentWorld,
                   const L3D_TRANSFORM& parentTransform, bool isBone);
  // Evaluates the node's track at a segment and fraction into its pose and local matrix.
  static void _calcInterpolatedKey(uint32_t segment, L3D_PARTINST_NODE& node, float s);

  // Restores morphed vertices, resets the owner's collision and, for animations that ask for it,
  // the texture coordinates.
  void _ResetForAnim();
  // Texture coordinates of every material whose UVs changed back to the source.
  void _RestoreUVs();
  // Applies and clears the reset-pending flag of the root node (when `root`) and of every bone node.
  void _ApplyPendingReset(bool root);
  static void _ApplyPendingReset(L3D_PARTINST_NODE& node);
  static void _RestartNode(L3D_PARTINST_NODE& node);
  // Every bone node reset-pending without a track.
  void _DetachTracks();
  // Restarts the root node and every bone node.
  void _RestartAll();
  // Uploads changed working vertices of materials not drawn from memory this frame.
  void _UploadVertices();

  // Every bone instance in pre-order with its parent node (the root node for the root bones).
  struct BoneEntry {
    L3D_PARTINST_BONE* bone;
    L3D_PARTINST_NODE* parent;
  };
  const std::vector<BoneEntry>& GetBoneOrder() const { return boneOrder; }
  // The bone instance handle of a pre-order index.
  kosm::rcptr<L3D_PARTINST_BONE> _BoneHandle(uint32_t index) const { return boneHandles[index]; }

  L3DObjectInstance* owner = nullptr;  // not counted
  kosm::rcptr<L3DPartData> data;
  uint32_t materialCount = 0;
  kosm::rcptr<L3D_PARTINST_MAT> materials;
  uint32_t boneCount = 0;  // root bones
  kosm::rcptr<L3D_PARTINST_BONE> bones;
  uint32_t mmapCount = 0;
  kosm::rcptr<L3D_PARTINST_MMAP> mmaps;
  uint32_t matrixCount = 0;
  kosm::rcptr<LMat> matrices;
  L3D_PARTINST_NODE rootNode;

 private:
  void _InitNode(L3D_PARTINST_NODE& node, uint32_t slot, const L3D_PARTINST_BONE* bone);
  static void _StepMorphs(L3D_PARTINST_NODE& node, uint32_t frames);

  std::vector<BoneEntry> boneOrder;
  std::vector<kosm::rcptr<L3D_PARTINST_BONE>> boneHandles;
  // Room to write the largest working vertex array for an upload, sized at creation.
  std::vector<uint8_t> uploadBytes;
};
