/*
 * Builds and animates one instance of a model part. Create copies each packed batch of the shared
 * part data into per-instance vertex arrays, optionally uploads them to device vertex and index
 * buffers, mirrors the bone tree, points morph-map entries at the copied vertices, and binds
 * materials and nodes. Bones are kept flat in pre-order: boneOrder holds each bone with its parent
 * node, and boneHandles holds its element handle. Pose, the reset helpers and Release walk these
 * lists instead of recursing. Each frame Pose moves the root and every bone node, writes the
 * matrix palette, moves attached collision spheres and steps morphs, and _UploadVertices then
 * pushes changed vertex copies to device buffers.
 */
#include "model3d/L3DPartInstance.h"

#include <cstring>
#include <unordered_map>

#include "base/DString.h"
#include "model3d/L3DAnimInstance.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/L3DQuat.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DBuffers.h"
#include "render3d/device/L3DDevice.h"
#include "render3d/core/TvMath.h"

// The 72-byte extended vertex: the 56-byte vertex, then the second and third texture coordinates.
void l3dStoreVerticesEx(uint8_t* out, const L3D_RENDERER_VERTEX_EX* vertices, uint32_t n) {
  // Vertex i starts at byte i * 72. The 56-byte base vertex comes first, then uv2 and uv3 as four
  // floats at offsets 56 to 71. For example, vertex 2 starts at 144 and its uv3[1] fills bytes 212
  // to 215.
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* p = out + size_t(i) * kL3dRendererVertexExSize;
    l3dStoreVertices(p, &vertices[i].vertex, 1);
    const float uv[4] = {vertices[i].uv2[0], vertices[i].uv2[1], vertices[i].uv3[0], vertices[i].uv3[1]};
    for (int k = 0; k < 4; ++k) {
      uint32_t bits;
      std::memcpy(&bits, &uv[k], 4);
      // Bytes are taken from the low end of the bit pattern, so the stored floats are
      // little-endian on any host.
      for (int b = 0; b < 4; ++b) p[kL3dRendererVertexSize + 4 * k + b] = uint8_t(bits >> (8 * b));
    }
  }
}

namespace {

// Format code given to CreateVBuffer for extended batches, in place of kL3dRendererVertexFvf.
constexpr uint32_t kExtendedFvf = 0x835E;

// Replaces m with a pure translation held in row 3, the row _calcInterpolatedKey uses as its last
// factor.
void setTranslation(LMat& m, float x, float y, float z) {
  m = LMat::Identity();
  m(3, 0) = x;
  m(3, 1) = y;
  m(3, 2) = z;
}

// Neutral pose for a node whose track has no keys: zero position, identity quaternion with w at
// index 3, unit scale and an identity local matrix.
void restPose(L3D_PARTINST_NODE& node) {
  for (int i = 0; i < 3; ++i) node.position[i] = 0.0f;
  node.rotation[0] = node.rotation[1] = node.rotation[2] = 0.0f;
  node.rotation[3] = 1.0f;
  for (int i = 0; i < 3; ++i) node.scale[i] = 1.0f;
  node.localMatrix = LMat::Identity();
}

}  // namespace

L3D_PARTINST_BONE::~L3D_PARTINST_BONE() = default;

void L3DPartInstance::Create(const kosm::rcptr<L3DPartData>& part) {
  // data holds whatever the owner's object data returns as the valid part for this pointer, which
  // need not be the pointer passed in.
  data = owner->objectData->GetValidPartData(part.Get());
  // Parts loaded without packed batches are compiled here. A part with no materials keeps zero
  // packs and so gets zero instance materials.
  if (data->materialCount != 0 && data->packCount == 0) data->CompileRuntime();

  // Matrix numbers are 1-based positions in the bone list, so slot 0 is left for the root node.
  // Three listed bones give four matrices, with bones in slots 1 to 3.
  matrixCount = data->boneList.count + 1;
  matrices.Alloc(matrixCount);
  for (uint32_t i = 0; i < matrixCount; ++i) matrices[i] = LMat::Identity();

  L3DInstanceHost* host = owner->GetHost();
  // Buffers are made only when a host exists, reports vertex-shader support and has a device;
  // otherwise materials keep no vertexBuffer and _UploadVertices skips them.
  const bool deviceBuffers = host != nullptr && (host->GetDeviceFlags() & L3DDevice::kVertexShader) != 0 &&
                             host->GetDevice() != nullptr;
  materialCount = data->packCount;
  materials.Alloc(materialCount);
  for (uint32_t i = 0; i < materialCount; ++i) {
    L3D_PARTINST_MAT& m = materials[i];
    m.flags = 0;
    // The instance gets one material per packed batch. The vertices are copied so that morphs and
    // UV changes touch only this instance, while batch->vertices stays the rest copy that
    // _ResetForAnim and _RestoreUVs restore from.
    m.batch = data->packs.Offset(i);
    m.vertexCount = m.batch->vertexCount;
    m.blendCount = m.batch->blendCount;
    if (m.batch->vertexCount != 0) {
      m.vertices.Alloc(m.vertexCount);
      for (uint32_t v = 0; v < m.vertexCount; ++v) m.vertices[v] = m.batch->vertices[v];
    }
    if (m.batch->extraVertices) m.flags |= L3D_PARTINST_MAT::kExtended;
    if (deviceBuffers) {
      L3DDevice* device = host->GetDevice();
      std::vector<uint8_t> bytes;
      // Extended batches upload extraVertices at 72 bytes each, not the instance copy, and do not
      // grow uploadBytes; _UploadVertices never rewrites their buffer.
      if (m.flags & L3D_PARTINST_MAT::kExtended) {
        bytes.resize(size_t(m.vertexCount) * kL3dRendererVertexExSize);
        l3dStoreVerticesEx(bytes.data(), m.batch->extraVertices.Get(), m.vertexCount);
        m.vertexBuffer = device->CreateVBuffer(bytes.data(), uint32_t(bytes.size()), kExtendedFvf);
      } else {
        bytes.resize(size_t(m.vertexCount) * kL3dRendererVertexSize);
        if (m.vertexCount != 0) l3dStoreVertices(bytes.data(), m.vertices.Get(), m.vertexCount);
        m.vertexBuffer = device->CreateVBuffer(bytes.data(), uint32_t(bytes.size()), kL3dRendererVertexFvf);
        // uploadBytes grows to the largest plain batch, so _UploadVertices can reuse it without
        // allocating.
        if (uploadBytes.size() < bytes.size()) uploadBytes.resize(bytes.size());
      }
      // The index buffer takes the batch's 16-bit index bytes as stored.
      m.indexBuffer = device->CreateIBuffer(m.batch->indexBytes.Get(), m.batch->indexByteCount);
    }
  }

  // Runs after the compile step above because _CreateBone looks every bone up in data->boneList.
  _CreateBone(bones, boneCount, data->bones, data->boneCount);

  mmapCount = data->morphMapCount;
  mmaps.Alloc(mmapCount);
  for (uint32_t i = 0; i < mmapCount; ++i) {
    L3D_PARTINST_MMAP& map = mmaps[i];
    // Only morph maps are mirrored; weight maps stay in the part data.
    map.data = data->morphMaps.Offset(i);
    map.entryCount = map.data->count;
    map.entries.Alloc(map.entryCount);
    for (uint32_t e = 0; e < map.entryCount; ++e) {
      const L3D_PARTDATA_MMAPENTRY& target = map.data->entries[e];
      // The file numbers the part's materials, the instance has one material per packed batch:
      // only an entry inside both may move a vertex.
      if (target.material >= materialCount || target.vertex >= materials[target.material].vertexCount)
        l3dError(u8"[L3DPartInstance::Create] モーフマップの頂点が範囲外(%u/%u)", target.material,
                 target.vertex);
      // Each entry keeps the data entry, whose six values are the target position and normal, and
      // the instance vertex it moves. For example, material 1 vertex 5 points at
      // materials[1].vertices[5].
      map.entries[e].target = &target;
      map.entries[e].vertex = &materials[target.material].vertices[target.vertex];
    }
  }

  // Comes last because node set-up walks boneOrder, which _CreateBone has just filled.
  _BindMaterials();
}

void L3DPartInstance::Release() {
  // The root node's sphere list is dropped here; bone nodes lose theirs with their arrays.
  rootNode.spheres.Reset();
  rootNode.sphereCount = 0;
  matrices.Reset();
  matrixCount = 0;
  mmaps.Reset();
  mmapCount = 0;
  // Children arrays are freed deepest first, so a deep tree is released without recursion.
  boneHandles.clear();
  for (size_t i = boneOrder.size(); i-- > 0;) boneOrder[i].bone->children.Reset();
  boneOrder.clear();
  bones.Reset();
  boneCount = 0;
  materials.Reset();
  materialCount = 0;
  uploadBytes.clear();
  // owner is cleared too, so Create needs an owner set again before the instance is reused.
  data.Reset();
  owner = nullptr;
}

void L3DPartInstance::_CreateBone(kosm::rcptr<L3D_PARTINST_BONE>& out, uint32_t& count,
                                  const kosm::rcptr<L3D_PARTDATA_BONE>& dataBones, uint32_t dataCount) {
  // Maps each data bone to its 1-based matrix number; a list {A, B, C} gives A=1, B=2, C=3.
  std::unordered_map<const L3D_PARTDATA_BONE*, uint32_t> numbers;
  for (uint32_t k = 0; k < data->boneList.count; ++k) numbers.emplace(data->boneList.array[k], k + 1);

  // Depth first in data order: a bone, its subtree, then its next sibling.
  struct Level {
    kosm::rcptr<L3D_PARTINST_BONE> array;
    kosm::rcptr<L3D_PARTDATA_BONE> dataArray;
    uint32_t count;
    uint32_t next;
    L3D_PARTINST_NODE* parent;
  };
  boneOrder.clear();
  boneHandles.clear();
  count = dataCount;
  out.Alloc(count);
  // An explicit stack of levels replaces recursion. The top level is the root bones, whose parent
  // is rootNode.
  std::vector<Level> stack{{out, dataBones, count, 0, &rootNode}};
  while (!stack.empty()) {
    // This is a reference into the vector, and the push_back below may reallocate it, so level is
    // not touched after a push; the loop re-reads back().
    Level& level = stack.back();
    if (level.next >= level.count) {
      stack.pop_back();
      continue;
    }
    // next is advanced before any child level is pushed, so when that level pops, this one resumes
    // at the following sibling.
    const uint32_t i = level.next++;
    L3D_PARTINST_BONE& bone = level.array[i];
    L3D_PARTINST_NODE* parent = level.parent;
    bone.data = level.dataArray.Offset(i);
    // Bit 0 of the data flags picks positionB as the origin, which later becomes the node's pivot.
    const L3D_VEC3& origin = (bone.data->flags & 1) ? bone.data->positionB : bone.data->positionA;
    bone.origin[0] = origin.x;
    bone.origin[1] = origin.y;
    bone.origin[2] = origin.z;
    // Pre-order with parent node pointers is what lets Pose pose each parent before its children.
    boneOrder.push_back({&bone, parent});
    boneHandles.push_back(level.array.Offset(i));
    auto found = numbers.find(bone.data.Get());
    if (found == numbers.end())
      l3dError(u8"[L3DPartInstance::_CreateBone] ボーンに対応する行列番号が見つからない");
    bone.matrixNumber = found->second;
    bone.childCount = bone.data->childCount;
    // Leaves allocate a zero-length children array and push no level.
    bone.children.Alloc(bone.childCount);
    if (bone.childCount != 0)
      stack.push_back({bone.children, bone.data->children, bone.childCount, 0, &bone.node});
  }
}

void L3DPartInstance::_BindMaterials() {
  L3DInstanceHost* host = owner->GetHost();
  const char* partName = data->name.Get();
  for (uint32_t i = 0; i < materialCount; ++i) {
    L3D_PARTINST_MAT& m = materials[i];
    const L3D_PARTDATA_MAT* source = m.batch->material;
    const char* materialName = source != nullptr ? source->name : "";
    // Shader options are tried from the part first, then from the object. If neither builds the
    // material, defaults are used and the texture loader, if one is set, is given name2, or an
    // empty name for a batch without a material.
    if (!m.ownMaterial.Create(data->shaderOptions, owner, m, partName, materialName) &&
        !m.ownMaterial.Create(owner->objectData->shaderOptions, owner, m, partName, materialName)) {
      m.ownMaterial.SetDefault(host);
      if (owner->param.textureLoader != nullptr)
        owner->param.textureLoader(m.ownMaterial.texture, owner, source != nullptr ? source->name2 : "", 1);
    }
    m.currentMaterial = &m.ownMaterial;
    m.currentTexture = m.ownMaterial.texture;
  }
  // The root takes palette slot 0 and each bone takes its matrix number.
  _InitNode(rootNode, 0, nullptr);
  for (const BoneEntry& entry : boneOrder) _InitNode(entry.bone->node, entry.bone->matrixNumber, entry.bone);
}

void L3DPartInstance::_InitNode(L3D_PARTINST_NODE& node, uint32_t slot, const L3D_PARTINST_BONE* bone) {
  // The node is cleared whole, dropping any track and sphere list it had.
  node = L3D_PARTINST_NODE{};
  // kFirstUpdate makes the next _UpdateNode seed previous values equal to current ones;
  // kResetPending lets _ApplyPendingReset apply the rest pose or key 0 once.
  node.flags = L3D_PARTINST_NODE::kFirstUpdate | L3D_PARTINST_NODE::kResetPending;
  // A slot outside the palette leaves paletteSlot null, so _UpdateNode writes no matrix for this
  // node.
  node.paletteSlot = slot < matrixCount ? &matrices[slot] : nullptr;
  if (bone != nullptr)
    for (int k = 0; k < 3; ++k) node.pivot[k] = bone->origin[k];
  // For the root, dataBone is null, so it collects spheres of this part that name no bone.
  const L3D_PARTDATA_BONE* dataBone = bone != nullptr ? bone->data.Get() : nullptr;
  // Spheres of collision groups of kinds 3 to 6 that name this part and this bone follow the node.
  auto attached = [&](L3D_COLLINST_SPHERE& sphere) {
    return sphere.data->part.Get() == data.Get() && sphere.data->bone.Get() == dataBone;
  };
  kosm::DList<L3DCollGroupInstance>& groups = owner->collGroupInstances;
  // The first pass counts and the second fills, with the same group filter, so the array is
  // exactly full.
  uint32_t count = 0;
  for (auto it = groups.Begin(); it != groups.End(); it = groups.Next(it)) {
    L3DCollGroupInstance& g = *groups.GetData(it);
    if ((g.data->flags & L3DCollGroupData::kTypeFlag) == 0) continue;
    for (uint32_t s = 0; s < g.sphereCount; ++s) count += attached(g.spheres[s]) ? 1 : 0;
  }
  node.sphereCount = count;
  node.spheres.Alloc(count);
  uint32_t next = 0;
  for (auto it = groups.Begin(); it != groups.End(); it = groups.Next(it)) {
    L3DCollGroupInstance& g = *groups.GetData(it);
    if ((g.data->flags & L3DCollGroupData::kTypeFlag) == 0) continue;
    for (uint32_t s = 0; s < g.sphereCount; ++s)
      if (attached(g.spheres[s])) node.spheres[next++] = &g.spheres[s];
  }
}

// Matches the whole name without regard to case, and the first match wins: "Body" finds "BODY" but
// not "Body2". A batch without a material matches only an empty name.
kosm::rcptr<L3D_PARTINST_MAT> L3DPartInstance::GetMat(const char* name) {
  const uint32_t length = uint32_t(std::strlen(name));
  for (uint32_t i = 0; i < materialCount; ++i) {
    const L3D_PARTDATA_MAT* source = materials[i].batch->material;
    const char* sourceName = source != nullptr ? source->name : "";
    if (std::strlen(sourceName) == length && kosm::DString::_CompareNoCaseN(sourceName, name, length) == 0)
      return materials.Offset(i);
  }
  l3dError(u8"[L3DPartInstance::GetMat] 指定されたマテリアルは見つかりません(%s)", name);
}

// Linear search; boneHandles shares boneOrder's indices, so index i yields the handle of the same
// bone.
kosm::rcptr<L3D_PARTINST_BONE> L3DPartInstance::GetBone(const L3D_PARTDATA_BONE* bone) {
  for (size_t i = 0; i < boneOrder.size(); ++i)
    if (boneOrder[i].bone->data.Get() == bone) return boneHandles[i];
  l3dError(u8"[L3DPartInstance::GetBone] 指定されたボーンは見つかりません");
}

kosm::rcptr<L3D_PARTINST_MMAP> L3DPartInstance::GetMMap(const L3D_PARTDATA_MMAP* map) {
  for (uint32_t i = 0; i < mmapCount; ++i)
    if (mmaps[i].data.Get() == map) return mmaps.Offset(i);
  l3dError(u8"[L3DPartInstance::GetMMap] 指定されたモーフマップがない");
}

void L3DPartInstance::Pose(const LMat& parentWorld, const L3D_TRANSFORM& parentTransform) {
  // These flags are cleared every frame; _StepMorphs sets kDrawnFromMemory again while any morph
  // of a track is running.
  for (uint32_t i = 0; i < materialCount; ++i)
    materials[i].flags &= ~(L3D_PARTINST_MAT::kDrawnFromMemory | L3D_PARTINST_MAT::kTexAnim);
  // Poses always advance one frame, and the root passes isBone false so it keeps key flag bit 0.
  _UpdateNode(rootNode, 1, parentWorld, parentTransform, false);
  // Pre-order: every parent is posed before its children.
  for (const BoneEntry& entry : boneOrder)
    _UpdateNode(entry.bone->node, 1, entry.parent->worldMatrix, entry.parent->transform, true);
}

void L3DPartInstance::_UpdateNode(L3D_PARTINST_NODE& node, uint32_t frames, const LMat& parentWorld,
                                  const L3D_TRANSFORM& parentTransform, bool isBone) {
  L3D_ANIMINST_TRACK* track = node.track;
  // Tracks with fewer than two keys are not stepped, so localMatrix stays as the reset left it.
  if (track != nullptr && track->keyCount >= 2) {
    uint32_t advance = frames;
    // Frames past the current segment carry into the next one, wrapping to loopKey after the last.
    // With 0 frames remaining and a next segment of 4, one frame leaves 3 and s = 1 - 4/4 = 0;
    // later frames give 0.25, 0.5 and 0.75.
    while (node.framesRemaining < advance) {
      advance -= node.framesRemaining;
      if (++node.currentSegment >= track->keyCount) node.currentSegment = track->loopKey;
      node.framesRemaining = track->keys[node.currentSegment].duration;
    }
    node.framesRemaining -= advance;
    const uint32_t duration = track->keys[node.currentSegment].duration;
    // The widening keeps framesRemaining + 1 from wrapping when it holds the largest u32.
    const float s = 1.0f - float(uint64_t(node.framesRemaining) + 1) / float(duration);
    _calcInterpolatedKey(node.currentSegment, node, s);
  }

  // The world matrix is rebuilt from the local one and the parent's world matrix before the pivot
  // and spheres are transformed by it.
  LMat::Multiply(node.worldMatrix, node.localMatrix, parentWorld);

  float position[3];
  // The transform's position is the pivot carried into world space, and its rotation is the
  // parent's rotation composed with the node's own.
  tv::vec3TransformCoord(node.worldMatrix, node.pivot, position);
  float rotation[4];
  tv::quatMultiply(rotation, parentTransform.rotation, node.rotation);
  L3D_TRANSFORM& t = node.transform;
  // On the first update, previous values equal current ones and movement is zero, so a reset never
  // shows a jump.
  if (node.flags & L3D_PARTINST_NODE::kFirstUpdate) {
    node.flags &= ~L3D_PARTINST_NODE::kFirstUpdate;
    for (int k = 0; k < 3; ++k) {
      t.position[k] = t.prevPosition[k] = position[k];
      t.movement[k] = 0.0f;
      t.scale[k] = t.prevScale[k] = 1.0f;
    }
    for (int k = 0; k < 4; ++k) t.rotation[k] = t.prevRotation[k] = rotation[k];
  } else {
    // Later updates shift current into previous, so movement is the position change since the last
    // pose; transform scale stays 1.
    for (int k = 0; k < 3; ++k) {
      t.prevPosition[k] = t.position[k];
      t.position[k] = position[k];
      t.movement[k] = t.position[k] - t.prevPosition[k];
      t.prevScale[k] = t.scale[k];
      t.scale[k] = 1.0f;
    }
    for (int k = 0; k < 4; ++k) {
      t.prevRotation[k] = t.rotation[k];
      t.rotation[k] = rotation[k];
    }
  }

  node.keyFlags = 0;
  if (track != nullptr && track->keyCount != 0) {
    node.keyFlags = track->keys[node.currentSegment].flags;
    // Bones drop bit 0 of the key flags; the root keeps it.
    if (isBone) node.keyFlags &= ~1u;
  }

  if (track != nullptr && track->morphCount != 0) _StepMorphs(node, frames);

  for (uint32_t i = 0; i < node.sphereCount; ++i) {
    L3D_COLLINST_SPHERE& sphere = *node.spheres[i];
    for (int k = 0; k < 3; ++k) sphere.prevCentre[k] = sphere.centre[k];
    const float centre[3] = {sphere.data->centre.x, sphere.data->centre.y, sphere.data->centre.z};
    tv::vec3TransformCoord(node.worldMatrix, centre, sphere.centre);
    // A sphere placed for the first time, with flag bit 0 clear, gets prevCentre equal to its new
    // centre, so it does not sweep from its old place.
    if ((sphere.flags & 1) == 0) {
      for (int k = 0; k < 3; ++k) sphere.prevCentre[k] = sphere.centre[k];
      sphere.flags |= 1;
    }
  }

  // The palette slot receives the node's world matrix.
  if (node.paletteSlot != nullptr) *node.paletteSlot = node.worldMatrix;
}

void L3DPartInstance::_StepMorphs(L3D_PARTINST_NODE& node, uint32_t frames) {
  L3D_ANIMINST_TRACK& track = *node.track;
  bool running = false;
  for (uint32_t i = 0; i < track.morphCount; ++i) {
    L3D_ANIMINST_MORPH& m = track.morphs[i];
    // currentKey == keyCount marks an ended morph, which is skipped.
    if (m.currentKey >= m.keyCount) continue;
    running = true;
    uint32_t budget = frames;
    while (budget != 0) {
      // At a key boundary, vertices snap to the current key's target, the next key is chosen
      // (looping or ending), and a per-frame step is set. For a duration of 3 with position 0 and
      // target 4, the step is 4/4 = 1; the vertex goes 0, 1, 2, 3 and then snaps to 4.
      if (m.framesRemaining == 0) {
        if (L3D_PARTINST_MMAP* map = m.keys[m.currentKey].target.Get())
          for (uint32_t e = 0; e < map->entryCount; ++e) {
            L3D_PARTINST_MMAPENTRY& entry = map->entries[e];
            for (int k = 0; k < 3; ++k) {
              entry.vertex->position[k] = entry.target->value[k];
              entry.vertex->normal[k] = entry.target->value[3 + k];
            }
          }
        if (++m.currentKey >= m.keyCount) {
          m.currentKey = m.loopKey;
          if (m.currentKey >= m.keyCount) {
            m.currentKey = m.keyCount;  // ended
            break;
          }
        }
        const L3D_ANIMINST_MORPHKEY& key = m.keys[m.currentKey];
        m.framesRemaining = key.duration;
        if (L3D_PARTINST_MMAP* map = key.target.Get()) {
          const float frames1 = float(uint64_t(key.duration) + 1);
          for (uint32_t e = 0; e < map->entryCount; ++e) {
            L3D_PARTINST_MMAPENTRY& entry = map->entries[e];
            for (int k = 0; k < 3; ++k) {
              entry.positionStep[k] = (entry.target->value[k] - entry.vertex->position[k]) / frames1;
              entry.normalStep[k] = (entry.target->value[3 + k] - entry.vertex->normal[k]) / frames1;
            }
          }
        }
        --budget;
      } else if (m.framesRemaining < budget) {
        budget -= m.framesRemaining;
        m.framesRemaining = 0;
      } else {
        if (L3D_PARTINST_MMAP* map = m.keys[m.currentKey].target.Get()) {
          const float n = float(budget);
          for (uint32_t e = 0; e < map->entryCount; ++e) {
            L3D_PARTINST_MMAPENTRY& entry = map->entries[e];
            for (int k = 0; k < 3; ++k) {
              entry.vertex->position[k] += n * entry.positionStep[k];
              entry.vertex->normal[k] += n * entry.normalStep[k];
            }
          }
        }
        m.framesRemaining -= budget;
        budget = 0;
      }
    }
  }
  // running is set if any morph had not ended when this call began; its materials are then drawn
  // from memory and re-uploaded.
  if (running)
    for (uint32_t i = 0; i < track.morphedMaterialCount; ++i)
      track.morphedMaterials[i]->flags |=
          L3D_PARTINST_MAT::kDrawnFromMemory | L3D_PARTINST_MAT::kChanged | L3D_PARTINST_MAT::kMorphed;
}

void L3DPartInstance::_calcInterpolatedKey(uint32_t segment, L3D_PARTINST_NODE& node, float s) {
  const L3D_ANIMINST_TRACK* track = node.track;
  if (track == nullptr) l3dError(u8"[L3DPartInstance::_calcInterpolatedKey] モーションがない");
  if (segment >= track->keyCount)
    l3dError(u8"[L3DPartInstance::_calcInterpolatedKey] モーションキーが異常(%u/%u)", segment,
             track->keyCount);
  const L3D_ANIMINST_KEY& key = track->keys[segment];
  float position[3], rotation[4], scale[3];
  // Key flag bit 2 selects cubics: a, b, c and d packed as four vec3s give a*s^3 + b*s^2 + c*s +
  // d, and rotation uses squad. Otherwise values are start + delta * s, and rotation is slerped
  // from q0 to q1.
  if (key.flags & 2) {
    const float s2 = s * s, s3 = s * s * s;
    for (int k = 0; k < 3; ++k) {
      position[k] =
          key.position[k] * s3 + key.position[3 + k] * s2 + key.position[6 + k] * s + key.position[9 + k];
      scale[k] = key.scale[k] * s3 + key.scale[3 + k] * s2 + key.scale[6 + k] * s + key.scale[9 + k];
    }
    l3dQuatSquad(rotation, key.q3, key.q2, key.q0, key.q1, s);
  } else {
    for (int k = 0; k < 3; ++k) {
      position[k] = key.position[k] + key.position[3 + k] * s;
      scale[k] = key.scale[k] + key.scale[3 + k] * s;
    }
    l3dQuatSlerp(rotation, key.q0, key.q1, s);
  }
  LMat scaling, rotating, translation;
  LMat::Scaling(scaling, scale[0], scale[1], scale[2]);
  tv::quatToMatrix(rotation, rotating);
  setTranslation(translation, position[0], position[1], position[2]);
  // localMatrix is the product of pivotMatrix, scaling, rotating and translation, taken in that
  // order.
  LMat::Multiply(node.localMatrix, track->pivotMatrix, scaling);
  LMat::Multiply(node.localMatrix, node.localMatrix, rotating);
  LMat::Multiply(node.localMatrix, node.localMatrix, translation);
  for (int k = 0; k < 3; ++k) {
    // node.position is kept relative to the pivot; scale and rotation are stored as interpolated.
    node.position[k] = position[k] - node.pivot[k];
    node.scale[k] = scale[k];
  }
  for (int k = 0; k < 4; ++k) node.rotation[k] = rotation[k];
}

void L3DPartInstance::_ResetForAnim() {
  for (uint32_t i = 0; i < materialCount; ++i) {
    L3D_PARTINST_MAT& m = materials[i];
    if ((m.flags & L3D_PARTINST_MAT::kMorphed) == 0) continue;
    // Morphed materials get positions and normals back from the batch's rest copy and are marked
    // kChanged for upload.
    for (uint32_t v = 0; v < m.vertexCount; ++v)
      for (int k = 0; k < 3; ++k) {
        m.vertices[v].position[k] = m.batch->vertices[v].position[k];
        m.vertices[v].normal[k] = m.batch->vertices[v].normal[k];
      }
    m.flags = (m.flags & ~L3D_PARTINST_MAT::kMorphed) | L3D_PARTINST_MAT::kChanged;
  }
  owner->_ResetCollision();
  // UVs are restored only when the root track's animation data has flag bit 0 set.
  if (rootNode.track != nullptr && (rootNode.track->animation->data->flags & 1) != 0) _RestoreUVs();
}

void L3DPartInstance::_RestoreUVs() {
  for (uint32_t i = 0; i < materialCount; ++i) {
    L3D_PARTINST_MAT& m = materials[i];
    // Only texture coordinates are restored here; positions and normals are left alone.
    if ((m.flags & L3D_PARTINST_MAT::kUvChanged) == 0) continue;
    for (uint32_t v = 0; v < m.vertexCount; ++v)
      for (int k = 0; k < 2; ++k) m.vertices[v].tex[k] = m.batch->vertices[v].tex[k];
    m.flags = (m.flags & ~L3D_PARTINST_MAT::kUvChanged) | L3D_PARTINST_MAT::kChanged;
  }
}

void L3DPartInstance::_ApplyPendingReset(L3D_PARTINST_NODE& node) {
  // Runs once per pending flag. A track with no keys gets the rest pose, and one key is evaluated
  // at s = 0, since _UpdateNode never steps single-key tracks. Two or more keys are left for
  // _UpdateNode.
  if ((node.flags & L3D_PARTINST_NODE::kResetPending) == 0) return;
  node.flags &= ~L3D_PARTINST_NODE::kResetPending;
  const uint32_t segments = node.track != nullptr ? node.track->keyCount : 0;
  if (segments == 0)
    restPose(node);
  else if (segments == 1)
    _calcInterpolatedKey(0, node, 0.0f);
  _RestartNode(node);
}

void L3DPartInstance::_ApplyPendingReset(bool root) {
  // The root is optional; every bone node is always checked.
  if (root) _ApplyPendingReset(rootNode);
  for (const BoneEntry& entry : boneOrder) _ApplyPendingReset(entry.bone->node);
}

void L3DPartInstance::_RestartNode(L3D_PARTINST_NODE& node) {
  node.flags |= L3D_PARTINST_NODE::kFirstUpdate;
  node.currentSegment = 0;
  node.framesRemaining = 0;
  node.keyFlags = 0;
  L3D_ANIMINST_TRACK* track = node.track;
  if (track == nullptr) return;
  // The node restarts in segment 0 with its full duration, so with duration 4 the first Pose
  // leaves 3 and s = 0. Every morph also returns to key 0.
  if (track->keyCount != 0) node.framesRemaining = track->keys[0].duration;
  for (uint32_t i = 0; i < track->morphCount; ++i) {
    L3D_ANIMINST_MORPH& m = track->morphs[i];
    m.currentKey = 0;
    m.framesRemaining = m.keyCount != 0 ? m.keys[0].duration : 0;
  }
}

// Only bones lose their tracks; the root keeps its own. The pending flag sends each bone to the
// rest pose at the next _ApplyPendingReset.
void L3DPartInstance::_DetachTracks() {
  for (const BoneEntry& entry : boneOrder) {
    entry.bone->node.flags |= L3D_PARTINST_NODE::kResetPending;
    entry.bone->node.track = nullptr;
  }
}

void L3DPartInstance::_RestartAll() {
  _RestartNode(rootNode);
  for (const BoneEntry& entry : boneOrder) _RestartNode(entry.bone->node);
}

void L3DPartInstance::_UploadVertices() {
  for (uint32_t i = 0; i < materialCount; ++i) {
    L3D_PARTINST_MAT& m = materials[i];
    // Materials drawn from memory this frame, or unchanged ones, are skipped.
    if ((m.flags & L3D_PARTINST_MAT::kDrawnFromMemory) != 0 || (m.flags & L3D_PARTINST_MAT::kChanged) == 0)
      continue;
    if (m.vertexBuffer && (m.flags & L3D_PARTINST_MAT::kExtended) == 0) {
      const size_t bytes = size_t(m.vertexCount) * kL3dRendererVertexSize;
      // Only plain batches with a buffer and a size no larger than uploadBytes are written;
      // kChanged is cleared whether or not an upload happened.
      if (bytes != 0 && bytes <= uploadBytes.size()) {
        l3dStoreVertices(uploadBytes.data(), m.vertices.Get(), m.vertexCount);
        m.vertexBuffer->SetData(uploadBytes.data(), uint32_t(bytes));
      }
    }
    m.flags &= ~L3D_PARTINST_MAT::kChanged;
  }
}
