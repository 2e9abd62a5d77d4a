// L3DAnimInstance: one animation of a model bound to one object instance. Made once, the first time
// the instance asks for the animation, and kept: one track per animated part and bone with the keys
// turned into ready-to-evaluate segments (Hermite coefficients for positions and scales, spline
// control quaternions for rotations), the materials the animation puts on each part, the part's morph
// sequences, and the animation's own event set. Nothing here runs per frame.
#pragma once

#include <cstdint>

#include "base/DBuffer.h"
#include "base/DList.h"
#include "base/rcptr.h"
#include "model3d/L3DAnimData.h"
#include "model3d/L3DAnimInstMat.h"
#include "model3d/L3DObjectInstanceEvent.h"
#include "model3d/L3DPartInstance.h"

class L3DObjectInstance;
class L3DAnimInstance;

// One segment, from one key to the next.
struct L3D_ANIMINST_KEY {
  uint32_t duration = 1;
  uint32_t flags = 0;  // bit 1 spline, bit 0 hidden
  // Spline: A, B, C, D per component x, y, z. Linear: start x, y, z, change x, y, z.
  float position[12] = {};
  float q0[4] = {0, 0, 0, 1};
  float q1[4] = {0, 0, 0, 1};
  float q2[4] = {0, 0, 0, 1};
  float q3[4] = {0, 0, 0, 1};
  float scale[12] = {};
};

struct L3D_ANIMINST_MATSLOT {
  L3D_PARTINST_MAT* partMaterial = nullptr;
  L3D_ANIMINST_MAT material;
  L3D_ANIMINST_MAT* current = nullptr;  // what SetAnim installs
};

struct L3D_ANIMINST_MORPHKEY {
  kosm::rcptr<L3D_PARTINST_MMAP> target;  // null: no move
  uint32_t duration = 0;                  // the move takes duration + 1 frames
};

struct L3D_ANIMINST_MORPH {
  kosm::rcptr<L3D_ANIMDATA_MORPHGROUP> group;
  uint32_t keyCount = 0;
  kosm::rcptr<L3D_ANIMINST_MORPHKEY> keys;
  uint32_t loopKey = 0;
  uint32_t currentKey = 0;  // keyCount once the sequence has ended
  uint32_t framesRemaining = 0;
};

struct L3D_ANIMINST_TRACK {
  L3DAnimInstance* animation = nullptr;
  kosm::rcptr<L3D_ANIMDATA_MOT> motion;
  kosm::rcptr<L3DPartInstance> part;
  kosm::rcptr<L3D_PARTINST_BONE> bone;  // null for the part's own track
  float origin[3] = {0, 0, 0};          // the point the keys are relative to
  LMat pivotMatrix = LMat::Identity();  // translation by −origin
  uint32_t materialCount = 0;
  kosm::rcptr<L3D_ANIMINST_MATSLOT> materials;
  uint32_t keyCount = 0;
  kosm::rcptr<L3D_ANIMINST_KEY> keys;
  uint32_t loopKey = 0;
  uint32_t morphCount = 0;
  kosm::rcptr<L3D_ANIMINST_MORPH> morphs;
  uint32_t morphedMaterialCount = 0;
  kosm::DBuffer<L3D_PARTINST_MAT*, 4> morphedMaterials;
};

class L3DAnimInstance {
 public:
  L3DAnimInstance() = default;
  ~L3DAnimInstance() { Release(); }
  L3DAnimInstance(const L3DAnimInstance&) = delete;
  L3DAnimInstance& operator=(const L3DAnimInstance&) = delete;

  // Prepares `instance` for the owner's animation `data`.
  static void _Create(const kosm::rcptr<L3DAnimData>& data, L3DObjectInstance* owner,
                      L3DAnimInstance& instance);
  void Release();
  kosm::rcptr<L3DAnimData> GetAnimData() const { return data; }
  kosm::rcptr<L3D_ANIMINST_TRACK> GetTracks() const { return tracks; }

  // Rebuilds an event set from data events; `areas` are the animation's texture areas, or null for
  // the model's own events.
  static void __CreateEvents(L3DObjectInstance* instance, L3D_OBJINST_EVENTSET& set,
                             kosm::DList<L3D_OBJDATA_EVENT>& events, kosm::DList<L3D_OBJDATA_TEXAREA>* areas);
  // The first area whose unquoted name equals `name` (same length, ASCII case ignored), or null.
  static kosm::rcptr<L3D_OBJDATA_TEXAREA> _FindTexArea(kosm::DList<L3D_OBJDATA_TEXAREA>& areas,
                                                       const char* name);

  L3DObjectInstance* owner = nullptr;  // not counted
  kosm::rcptr<L3DAnimData> data;
  uint32_t trackCount = 0;
  kosm::rcptr<L3D_ANIMINST_TRACK> tracks;
  L3D_OBJINST_EVENTSET eventSet;

 private:
  bool _BindTrack(L3D_ANIMINST_TRACK& track, const L3DPartInfoData* entry);
  bool _PrepareMaterials(L3D_ANIMINST_TRACK& track, const L3DPartInfoData* entry);
  bool _PrepareKeys(L3D_ANIMINST_TRACK& track);
  bool _PrepareMorphs(L3D_ANIMINST_TRACK& track);
};
