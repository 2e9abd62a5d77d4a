// L3DObjectInstance: one placed, animated copy of a loaded model. Everything that changes while a
// model is shown lives here: one part instance per part, the part-group hierarchy, the collision
// groups with their spheres in world space, a cache of animation instances, the event sets, the
// world transform and seven bounding spheres (one per collision type).
//
// Made by the renderer's factory, which runs Create and lists the instance; the engines write the
// transform, choose animations, call ForwardAnimFrame once per frame, and read spheres, bounding
// spheres and the material flags. Main thread only.
#pragma once

#include <cstdint>

#include "base/DList.h"
#include "base/rcptr.h"
#include "model3d/L3DAnimInstance.h"
#include "model3d/L3DGroupData.h"
#include "model3d/L3DInstanceHost.h"
#include "model3d/L3DObjectData.h"
#include "model3d/L3DObjectInstanceEvent.h"
#include "model3d/L3DPartInstance.h"

struct L3D_OBJINST_PARAM {
  uint32_t userWord = 0;
  L3DTextureLoader textureLoader = nullptr;
  uint32_t resourceId = 0;
};

struct L3D_COLLINST_SPHERE {
  kosm::rcptr<L3D_COLLDATA_SPHERE> data;
  uint32_t flags = 0;  // bit 0: the previous centre is valid
  float centre[3] = {0, 0, 0};
  float prevCentre[3] = {0, 0, 0};
  float radius = 0;
};

class L3DCollGroupInstance {
 public:
  void Create(L3DObjectInstance* owner, const kosm::rcptr<L3DCollGroupData>& data);
  kosm::rcptr<L3D_COLLINST_SPHERE> GetSpheres() const { return spheres; }

  L3DObjectInstance* owner = nullptr;  // not counted
  kosm::rcptr<L3DCollGroupData> data;
  uint32_t flags = 0;  // bit 0 enabled
  uint32_t sphereCount = 0;
  kosm::rcptr<L3D_COLLINST_SPHERE> spheres;
};

struct L3D_PARTGROUPINST_ENTRY {
  kosm::rcptr<L3DPartInstance> part;
  kosm::rcptr<L3DPartInstance> parentPart;
  kosm::rcptr<L3D_PARTINST_BONE> parentBone;
};

struct L3D_PARTGROUPINST_DATASET {
  uint32_t count = 0;
  kosm::rcptr<L3D_PARTGROUPINST_ENTRY> entries;
};

class L3DPartGroupInstance {
 public:
  void Create(L3DObjectInstance* owner, const kosm::rcptr<L3DPartGroupData>& data);
  // Builds the level under `parent` (the roots when null) and the levels beneath it.
  void _BuildDataSet(const L3D_PARTGROUPINST_DATASET* parent);

  L3DObjectInstance* owner = nullptr;  // not counted
  kosm::rcptr<L3DPartGroupData> data;
  kosm::DList<L3D_PARTGROUPINST_DATASET> levels;
};

struct L3D_BSPHERE {
  float centre[3] = {0, 0, 0};
  float radius = 0;
};

class L3DObjectInstance {
 public:
  static constexpr uint32_t kCollisionTypes = 7;
  // Flag bits.
  static constexpr uint32_t kMuted = 0x1;

  L3DObjectInstance() = default;
  ~L3DObjectInstance() { Release(); }
  L3DObjectInstance(const L3DObjectInstance&) = delete;
  L3DObjectInstance& operator=(const L3DObjectInstance&) = delete;

  void Create(L3DInstanceHost* host, const kosm::rcptr<L3DObjectData>& model, const L3D_OBJINST_PARAM& param);
  void Release();
  kosm::rcptr<L3DObjectData> GetObjectData() const { return objectData; }
  // Replaces the sound-effect group table, taking a reference to each non-null group.
  void SetSeGroups(uint32_t count, L3DSeGroup* const* groups);
  // The first part instance of the part; fatal when none.
  kosm::rcptr<L3DPartInstance> GetPartInstance(const L3DPartData* part);
  // The pose node of the named part, or of its named bone; null when either is missing.
  L3D_PARTINST_NODE* GetPartMatrix(const char* partName, const char* boneName);
  // The named material of the named part; null when the model has no such part.
  L3D_PARTINST_MAT* GetPartMat(const char* partName, const char* materialName);
  kosm::rcptr<L3DAnimInstance> CreateAnim(const char* name);
  kosm::rcptr<L3DAnimInstance> CreateAnimFromData(const kosm::rcptr<L3DAnimData>& anim);
  void SetAnim(const kosm::rcptr<L3DAnimInstance>& anim, uint8_t restart);
  void Reset();
  void ForwardAnimFrame();
  void _ResetCollision();
  // Fires one event; true only for a go-to-frame event, after storing its target.
  bool _workEvent(const L3D_OBJINST_EVENT& event, int32_t& target, int32_t delay);

  L3DInstanceHost* GetHost() const { return host; }

  L3DInstanceHost* host = nullptr;  // the renderer; not kept alive
  kosm::rcptr<L3DObjectData> objectData;
  L3D_OBJINST_PARAM param;
  L3D_TRANSFORM transform;
  L3D_EFFECT_DATA* commonEffectData = nullptr;
  L3D_EFFECT_DATA* ownEffectData = nullptr;
  uint32_t seGroupCount = 0;
  kosm::rcptr<L3DSeGroup*> seGroups;
  L3D_OBJINST_EVENTSET ownEvents;
  kosm::DList<L3DPartInstance> partInstances;
  kosm::DList<L3DPartGroupInstance> partGroupInstances;
  kosm::DList<L3DCollGroupInstance> collGroupInstances;
  kosm::DList<L3DAnimInstance> animInstances;
  uint32_t flags = 0;
  kosm::rcptr<L3DPartGroupInstance> currentPartGroup;
  uint32_t sphereCount = 0;
  kosm::rcptr<L3D_COLLINST_SPHERE*> sphereTable;
  L3D_BSPHERE bspheres[kCollisionTypes];
  L3D_BSPHERE prevBspheres[kCollisionTypes];
  uint8_t prevValid[kCollisionTypes] = {};
  kosm::DList<L3D_OBJINST_EVENTSET> activeEventSets;  // entries borrowed
  kosm::DList<L3D_OBJINST_TSR> residentEvents;
  uint32_t materialFlags = 0;  // bit 0: a current material blends
  uint32_t stepCount = 0;      // frame steps run, which stamps fired go-to-frame events

 private:
  void _AdvanceEventSet(L3D_OBJINST_EVENTSET& set);
  void _StartTexAnim(const L3D_OBJINST_EVENT& event);
  void _RunTexAnim(L3D_OBJINST_TSR& tsr);
  void _UpdateBoundingSpheres();
  void _PosePart(L3DPartInstance& part, const LMat& world, const L3D_TRANSFORM& transform);
};
