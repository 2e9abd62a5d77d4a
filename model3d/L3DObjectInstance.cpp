/*
 * Builds and drives one live object from a loaded L3DObjectData. Create binds the host and makes
 * collision group instances with their spheres. It reconciles part instances with the model's
 * parts, builds each part group's levels, gathers the spheres of untyped groups into one table,
 * sets up the model's own events, then runs a muted reset and a first frame step. Part groups look
 * up part instances, and the sphere table points into the collision instances, so Create builds
 * parts and collision groups before them. SetAnim switches the active animation: it points the
 * active event sets at the own events and the animation's, rebinds materials and node tracks, and
 * recomputes materialFlags.
 */
#include "model3d/L3DObjectInstance.h"

#include <cstring>

#include "base/DString.h"
#include "render3d/core/l3dReport.h"

namespace {

// Part-group levels deeper than the group's entries need a cycle; past this many entries in all a
// group is refused as well, so a repeated parent cannot multiply entries without end.
constexpr uint64_t kMaxPartGroupEntries = 65536;

// Blend types 1, 3, 4, 5, 6, 10 and 11 count as blending; SetAnim sets bit 0 of materialFlags when
// any current material uses one.
bool blends(uint32_t type) {
  switch (type) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 10:
    case 11:
      return true;
    default:
      return false;
  }
}

// Makes the list hold `first`, then `second` when it is given, borrowed. The nodes already in the
// list are reused, so that an animation started again (a bullet entering its next state, a fighter
// changing moves) allocates nothing once the list has had that many entries.
void useEventSets(kosm::DList<L3D_OBJINST_EVENTSET>& list, L3D_OBJINST_EVENTSET* first,
                  L3D_OBJINST_EVENTSET* second) {
  // Existing nodes are overwritten in order, surplus nodes are erased and missing ones are
  // appended. A list of three with no second set keeps one node and erases two; an empty list with
  // both sets gets two new nodes.
  L3D_OBJINST_EVENTSET* const wanted[2] = {first, second};
  const uint32_t count = second != nullptr ? 2 : 1;
  uint32_t i = 0;
  auto it = list.Begin();
  for (; i < count && it != list.End(); ++i, it = list.Next(it))
    it->data = kosm::rcptr<L3D_OBJINST_EVENTSET>::Borrow(wanted[i]);
  while (it != list.End()) it = list.Erase(it);
  for (; i < count; ++i) list.AddTail(kosm::rcptr<L3D_OBJINST_EVENTSET>::Borrow(wanted[i]));
}

}  // namespace

// ---- Collision and part groups ----

void L3DCollGroupInstance::Create(L3DObjectInstance* ownerInstance,
                                  const kosm::rcptr<L3DCollGroupData>& group) {
  owner = ownerInstance;
  data = group;
  flags = 0;
  sphereCount = 0;
  // The sphere array is sized from the group's list and filled in list order. Each sphere starts
  // with its previous centre equal to its centre.
  spheres.Alloc(group->spheres.GetCount());
  for (auto it = group->spheres.Begin(); it != group->spheres.End(); it = group->spheres.Next(it)) {
    L3D_COLLINST_SPHERE& s = spheres[sphereCount++];
    s.data = group->spheres.GetData(it);
    const float centre[3] = {s.data->centre.x, s.data->centre.y, s.data->centre.z};
    for (int k = 0; k < 3; ++k) s.centre[k] = s.prevCentre[k] = centre[k];
    s.radius = s.data->radius;
    s.flags = 0;
  }
  // Only bit 0 of the group data's flags is copied into the instance.
  flags = group->flags & 1;
  for (uint32_t i = 0; i < sphereCount; ++i) spheres[i].flags &= ~1u;
}

void L3DPartGroupInstance::Create(L3DObjectInstance* ownerInstance,
                                  const kosm::rcptr<L3DPartGroupData>& group) {
  owner = ownerInstance;
  data = group;
  levels._EraseAll();
  _BuildDataSet(nullptr);
}

// Each level is built in two passes: one counts the matching entries, the other fills an array of
// exactly that size. Children are gathered parent by parent, so a level keeps the order of the
// level above it.
void L3DPartGroupInstance::_BuildDataSet(const L3D_PARTGROUPINST_DATASET* parent) {
  kosm::DList<L3DPartInfoData>& entries = data->entries;
  const uint32_t entryCount = entries.GetCount();
  uint64_t total = 0;
  uint32_t depth = 0;
  // Level by level (a loop, not a recursion): roots, then their children, then grandchildren.
  while (true) {
    uint64_t count = 0;
    if (parent == nullptr) {
      for (auto it = entries.Begin(); it != entries.End(); it = entries.Next(it))
        count += entries.GetData(it)->parentPart ? 0 : 1;
    } else {
      for (uint32_t p = 0; p < parent->count; ++p)
        for (auto it = entries.Begin(); it != entries.End(); it = entries.Next(it))
          count += entries.GetData(it)->parentPart.Get() == parent->entries[p].part->data.Get() ? 1 : 0;
    }
    if (count == 0) return;
    // An acyclic chain of n entries has at most n levels. With three entries A → B → C the depths
    // are 0, 1 and 2, so a fourth level needs a cycle.
    if (depth >= entryCount || total + count > kMaxPartGroupEntries) {
      // Only a cycle in the parent links goes deeper than the entries, or grows this large.
      l3dWarning(u8"[L3DPartGroupInstance::_BuildDataSet] パーツグループの親子関係が異常(%s)",
                 data->name.Get());
      // The levels already built are kept; only the deeper ones are dropped.
      return;
    }
    kosm::rcptr<L3D_PARTGROUPINST_DATASET> level;
    level.New();
    level->count = uint32_t(count);
    level->entries.Alloc(level->count);
    uint32_t next = 0;
    if (parent == nullptr) {
      for (auto it = entries.Begin(); it != entries.End(); it = entries.Next(it)) {
        kosm::rcptr<L3DPartInfoData> info = entries.GetData(it);
        if (info->parentPart) continue;
        // GetPartInstance is fatal for a part that has no instance, which is why Create makes the
        // part instances before the part groups.
        level->entries[next++].part = owner->GetPartInstance(info->part.Get());
      }
    } else {
      for (uint32_t p = 0; p < parent->count; ++p) {
        const kosm::rcptr<L3DPartInstance>& parentPart = parent->entries[p].part;
        for (auto it = entries.Begin(); it != entries.End(); it = entries.Next(it)) {
          kosm::rcptr<L3DPartInfoData> info = entries.GetData(it);
          if (info->parentPart.Get() != parentPart->data.Get()) continue;
          L3D_PARTGROUPINST_ENTRY& e = level->entries[next++];
          e.part = owner->GetPartInstance(info->part.Get());
          e.parentPart = parentPart;
          // The parent bone is resolved only when the entry names one; otherwise it is left as
          // allocated.
          if (info->parentBone) e.parentBone = parentPart->GetBone(info->parentBone.Get());
        }
      }
    }
    levels.AddTail(level);
    total += count;
    ++depth;
    parent = level.Get();
  }
}

// ---- Object instance ----

void L3DObjectInstance::Create(L3DInstanceHost* hostIn, const kosm::rcptr<L3DObjectData>& model,
                               const L3D_OBJINST_PARAM& paramIn) {
  host = hostIn;
  objectData = model;
  param = paramIn;
  transform = L3D_TRANSFORM{};
  // Without a host, both effect data pointers are null.
  commonEffectData = host != nullptr ? host->GetFirstEffectData() : nullptr;
  ownEffectData = host != nullptr ? host->FindEffectData(param.resourceId) : nullptr;
  flags = 0;
  materialFlags = 0;

  // Runs before parts are reconciled. It clears the resident events, collision state, animation
  // bindings and materials that part instances may still hold from an earlier Create.
  SetAnim({}, 1);

  // Collision group instances are rebuilt from scratch on each Create, unlike part instances,
  // which are kept where the model still has their part.
  collGroupInstances._EraseAll();
  for (auto it = model->collGroups.Begin(); it != model->collGroups.End(); it = model->collGroups.Next(it)) {
    kosm::rcptr<L3DCollGroupInstance> group;
    group.New();
    group->Create(this, model->collGroups.GetData(it));
    collGroupInstances.AddTail(group);
  }

  // Part instances of parts the model no longer has go; the others are rebound; missing ones made.
  for (auto it = partInstances.Begin(); it != partInstances.End();) {
    const L3DPartData* part = partInstances.GetData(it)->data.Get();
    bool present = false;
    for (auto p = model->parts.Begin(); p != model->parts.End() && !present; p = model->parts.Next(p))
      present = model->parts.GetData(p).Get() == part;
    // Kept instances keep their state and only rebind materials. Because new instances are
    // appended, the list order can differ from the model's part order.
    it = present ? partInstances.Next(it) : partInstances.Erase(it);
  }
  for (auto it = partInstances.Begin(); it != partInstances.End(); it = partInstances.Next(it))
    partInstances.GetData(it)->_BindMaterials();
  for (auto p = model->parts.Begin(); p != model->parts.End(); p = model->parts.Next(p)) {
    kosm::rcptr<L3DPartData> part = model->parts.GetData(p);
    bool made = false;
    for (auto it = partInstances.Begin(); it != partInstances.End() && !made; it = partInstances.Next(it))
      made = partInstances.GetData(it)->data.Get() == part.Get();
    if (made) continue;
    kosm::rcptr<L3DPartInstance> instance;
    instance.New();
    // The owner is set and the instance listed before its Create runs.
    instance->owner = this;
    partInstances.AddTail(instance);
    instance->Create(part);
  }

  partGroupInstances._EraseAll();
  for (auto it = model->partGroups.Begin(); it != model->partGroups.End(); it = model->partGroups.Next(it)) {
    kosm::rcptr<L3DPartGroupInstance> group;
    group.New();
    group->Create(this, model->partGroups.GetData(it));
    partGroupInstances.AddTail(group);
  }

  // The spheres of kinds 0 to 2 follow the instance; the table spares the frame step a list walk.
  sphereCount = 0;
  for (auto it = collGroupInstances.Begin(); it != collGroupInstances.End();
       it = collGroupInstances.Next(it)) {
    L3DCollGroupInstance& g = *collGroupInstances.GetData(it);
    if ((g.data->flags & L3DCollGroupData::kTypeFlag) == 0) sphereCount += g.sphereCount;
  }
  // Counted first, then filled, so the table holds exactly the spheres of groups without
  // kTypeFlag. It points into each group's sphere array and stays valid only while
  // collGroupInstances is unchanged.
  sphereTable.Alloc(sphereCount);
  uint32_t next = 0;
  for (auto it = collGroupInstances.Begin(); it != collGroupInstances.End();
       it = collGroupInstances.Next(it)) {
    L3DCollGroupInstance& g = *collGroupInstances.GetData(it);
    if ((g.data->flags & L3DCollGroupData::kTypeFlag) != 0) continue;
    for (uint32_t s = 0; s < g.sphereCount; ++s) sphereTable[next++] = &g.spheres[s];
  }

  for (uint8_t& v : prevValid) v = 0;
  L3DAnimInstance::__CreateEvents(this, ownEvents, model->events, nullptr);
  // Runs again now that ownEvents is built, so the own events are the only active set.
  SetAnim({}, 1);

  // Reset and the first frame step run with kMuted set; it is cleared right after, so only this
  // first step is muted.
  flags |= kMuted;
  Reset();
  ForwardAnimFrame();
  flags &= ~kMuted;
}

void L3DObjectInstance::Release() {
  animInstances._EraseAll();
  partInstances._EraseAll();
  partGroupInstances._EraseAll();
  collGroupInstances._EraseAll();
  residentEvents._EraseAll();
  activeEventSets._EraseAll();
  sphereTable.Reset();
  sphereCount = 0;
  currentPartGroup.Reset();
  ownEvents.events.Reset();
  ownEvents.count = 0;
  // SE groups are unloaded through the host before the array goes. The host forgets the instance
  // last and host is nulled, so a second Release makes no host calls.
  if (host != nullptr)
    for (uint32_t i = 0; i < seGroupCount; ++i) host->SeUnloadGroup(seGroups[i]);
  seGroups.Reset();
  seGroupCount = 0;
  objectData.Reset();
  if (host != nullptr) {
    host->RemoveObjectInstance(this);
    host = nullptr;
  }
}

void L3DObjectInstance::SetSeGroups(uint32_t count, L3DSeGroup* const* groups) {
  // The old groups are unloaded before being replaced. A reference is added only for non-null new
  // groups and only with a host.
  if (host != nullptr)
    for (uint32_t i = 0; i < seGroupCount; ++i) host->SeUnloadGroup(seGroups[i]);
  seGroups.Alloc(count);
  seGroupCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    seGroups[i] = groups[i];
    if (groups[i] != nullptr && host != nullptr) host->SeAddGroupRef(groups[i]);
  }
}

kosm::rcptr<L3DPartInstance> L3DObjectInstance::GetPartInstance(const L3DPartData* part) {
  for (auto it = partInstances.Begin(); it != partInstances.End(); it = partInstances.Next(it))
    if (partInstances.GetData(it)->data.Get() == part) return partInstances.GetData(it);
  l3dError(u8"[L3DObjectInstance::GetPartInstance] 指定されたパーツのインスタンスは存在しません");
}

L3D_PARTINST_NODE* L3DObjectInstance::GetPartMatrix(const char* partName, const char* boneName) {
  kosm::rcptr<L3DPartData> part = objectData->GetPartData(partName);
  if (!part) return nullptr;
  kosm::rcptr<L3DPartInstance> instance = GetPartInstance(part.Get());
  // A null or empty bone name gives the part's root node; a missing part gives null.
  if (boneName == nullptr || boneName[0] == '\0') return &instance->rootNode;
  // A bone the part lacks gives null, as for a missing part: effect events fall back on it.
  kosm::rcptr<L3D_PARTDATA_BONE> bone = part->GetBoneFromName(boneName);
  if (!bone) return nullptr;
  return &instance->GetBone(bone.Get())->node;
}

L3D_PARTINST_MAT* L3DObjectInstance::GetPartMat(const char* partName, const char* materialName) {
  kosm::rcptr<L3DPartData> part = objectData->GetPartData(partName);
  if (!part) return nullptr;
  // A missing part gives null; the material lookup is left to the part instance's GetMat.
  return GetPartInstance(part.Get())->GetMat(materialName).Get();
}

kosm::rcptr<L3DAnimInstance> L3DObjectInstance::CreateAnim(const char* name) {
  // Names match as in L3DObjectData::GetPartData: same length, then equal without case. No match
  // is fatal.
  const uint32_t length = uint32_t(std::strlen(name));
  for (auto it = objectData->anims.Begin(); it != objectData->anims.End(); it = objectData->anims.Next(it)) {
    kosm::rcptr<L3DAnimData> anim = objectData->anims.GetData(it);
    if (anim->name.GetLength() == length &&
        kosm::DString::_CompareNoCaseN(anim->name.Get(), name, length) == 0)
      return CreateAnimFromData(anim);
  }
  l3dError(u8"[L3DObjectInstance::CreateAnim] 指定されたアニメーション\"%s\"が見つかりません", name);
}

kosm::rcptr<L3DAnimInstance> L3DObjectInstance::CreateAnimFromData(const kosm::rcptr<L3DAnimData>& anim) {
  // Each animation data gets at most one instance per object; asking again returns the existing
  // one.
  for (auto it = animInstances.Begin(); it != animInstances.End(); it = animInstances.Next(it))
    if (animInstances.GetData(it)->data.Get() == anim.Get()) return animInstances.GetData(it);
  kosm::rcptr<L3DAnimInstance> instance;
  instance.New();
  L3DAnimInstance::_Create(anim, this, *instance);
  animInstances.AddTail(instance);
  return instance;
}

void L3DObjectInstance::SetAnim(const kosm::rcptr<L3DAnimInstance>& anim, uint8_t restart) {
  // The own events run first, then the animation's when it has any.
  useEventSets(activeEventSets, &ownEvents, anim && anim->eventSet.count != 0 ? &anim->eventSet : nullptr);
  // A restart or a null animation clears the resident events and collision state, rewinds the own
  // events, and with a host stops its sound and effect keys.
  if (restart != 0 || !anim) {
    residentEvents._EraseAll();
    _ResetCollision();
    ownEvents.Rewind();
    if (host != nullptr) {
      if (host->HasSeManager()) host->SeStopKey(this);
      host->DetachEffectKey(this);
    }
  }

  if (anim) {
    if (restart != 0)
      for (auto it = partInstances.Begin(); it != partInstances.End(); it = partInstances.Next(it)) {
        L3DPartInstance& part = *partInstances.GetData(it);
        part.rootNode.flags |= L3D_PARTINST_NODE::kResetPending;
        part.rootNode.track = nullptr;
        part._DetachTracks();
      }
    currentPartGroup.Reset();
    // The animation's part group becomes current; it stays null when the animation names none.
    for (auto it = partGroupInstances.Begin(); it != partGroupInstances.End();
         it = partGroupInstances.Next(it))
      if (anim->data->partGroup &&
          partGroupInstances.GetData(it)->data.Get() == anim->data->partGroup.Get()) {
        currentPartGroup = partGroupInstances.GetData(it);
        break;
      }
    for (uint32_t t = 0; t < anim->trackCount; ++t) {
      L3D_ANIMINST_TRACK& track = anim->tracks[t];
      for (uint32_t m = 0; m < track.materialCount; ++m) {
        L3D_ANIMINST_MATSLOT& slot = track.materials[m];
        L3D_PARTINST_MAT& material = *slot.partMaterial;
        // A texture a texture-set event put on the material stays.
        if (material.currentTexture == material.currentMaterial->texture)
          material.currentTexture = slot.current->texture;
        material.currentMaterial = slot.current;
      }
      // Tracks with neither keys nor morphs still swap materials above but claim no node.
      if (track.keyCount == 0 && track.morphCount == 0) continue;
      L3D_PARTINST_NODE& node = track.bone ? track.bone->node : track.part->rootNode;
      // A node is marked for reset only when its track changes. Switching without restart leaves
      // nodes already on this track untouched.
      if (node.track != &track) {
        node.track = &track;
        node.flags |= L3D_PARTINST_NODE::kResetPending;
      }
    }
    if (anim->eventSet.count != 0) anim->eventSet.Rewind();
  } else {
    // With no animation, every part gets back its own materials, textures and UVs.
    currentPartGroup.Reset();
    for (auto it = partInstances.Begin(); it != partInstances.End(); it = partInstances.Next(it)) {
      L3DPartInstance& part = *partInstances.GetData(it);
      part.rootNode.flags |= L3D_PARTINST_NODE::kResetPending;
      part.rootNode.track = nullptr;
      part._DetachTracks();
      for (uint32_t m = 0; m < part.materialCount; ++m) {
        part.materials[m].currentMaterial = &part.materials[m].ownMaterial;
        part.materials[m].currentTexture = part.materials[m].ownMaterial.texture;
      }
      part._RestoreUVs();
    }
  }

  // Recomputed from scratch each call from the current material of every part.
  materialFlags = 0;
  for (auto it = partInstances.Begin(); it != partInstances.End(); it = partInstances.Next(it)) {
    L3DPartInstance& part = *partInstances.GetData(it);
    if (part.rootNode.flags & L3D_PARTINST_NODE::kResetPending) {
      part._ResetForAnim();
      for (int k = 0; k < 3; ++k)
        part.rootNode.pivot[k] = part.rootNode.track ? part.rootNode.track->origin[k] : 0.0f;
    }
    part._ApplyPendingReset(true);
    for (uint32_t m = 0; m < part.materialCount; ++m) {
      const L3D_ANIMINST_MAT* current = part.materials[m].currentMaterial;
      if (current != nullptr && current->option && blends(current->option->blendType)) materialFlags |= 1;
    }
  }
}

// Every part restarts, every active event set rewinds and resident events are dropped.
void L3DObjectInstance::Reset() {
  for (auto it = partInstances.Begin(); it != partInstances.End(); it = partInstances.Next(it)) {
    L3DPartInstance& part = *partInstances.GetData(it);
    part._ResetForAnim();
    part._RestartAll();
  }
  for (auto it = activeEventSets.Begin(); it != activeEventSets.End(); it = activeEventSets.Next(it))
    activeEventSets.GetData(it)->Rewind();
  residentEvents._EraseAll();
}

void L3DObjectInstance::_ResetCollision() {
  for (auto it = collGroupInstances.Begin(); it != collGroupInstances.End();
       it = collGroupInstances.Next(it)) {
    L3DCollGroupInstance& g = *collGroupInstances.GetData(it);
    // Each group's bit 0 returns to the value in its data. Each sphere's bit 0 is cleared, and the
    // prevValid bytes are zeroed.
    g.flags = (g.flags & ~1u) | (g.data->flags & 1);
    for (uint32_t s = 0; s < g.sphereCount; ++s) g.spheres[s].flags &= ~1u;
  }
  for (uint8_t& v : prevValid) v = 0;
}
