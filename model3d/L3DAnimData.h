// L3DAnimData: one animation of a model: per part and bone a motion of keyframes and morph groups,
// plus the animation's own shader options, texture areas and frame events, its frame range and the
// part group it poses.
#pragma once

#include <cstdint>

#include "base/DData.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DString.h"
#include "base/rcptr.h"
#include "model3d/L3DGroupData.h"
#include "model3d/L3DModelEvent.h"
#include "model3d/L3DPartData.h"
#include "render3d/core/L3DShaderOpt.h"

class L3DObjectData;

// 48 stored bytes.
struct L3D_ANIMDATA_KEY {
  uint32_t frame;
  uint32_t flags;  // bit 1 spline segment, bit 0 hidden
  float position[3];
  float rotation[4];  // x, y, z, w
  float scale[3];
};
constexpr uint32_t kL3dAnimKeySize = 48;

struct L3D_ANIMDATA_MORPH {
  uint32_t frame = 0;
  kosm::rcptr<L3D_PARTDATA_MMAP> morphMap;
};

struct L3D_ANIMDATA_MORPHGROUP {
  kosm::DString name;
  kosm::DList<L3D_ANIMDATA_MORPH> morphs;
};

struct L3D_ANIMDATA_MOT {
  kosm::rcptr<L3DPartData> part;
  kosm::rcptr<L3D_PARTDATA_BONE> bone;
  kosm::DList<L3D_ANIMDATA_KEY> keys;
  kosm::DList<L3D_ANIMDATA_MORPHGROUP> morphGroups;

  ~L3D_ANIMDATA_MOT();
};

class L3DAnimData {
 public:
  L3DAnimData() = default;
  ~L3DAnimData() { Release(); }
  L3DAnimData(const L3DAnimData&) = delete;
  L3DAnimData& operator=(const L3DAnimData&) = delete;

  void _Load(L3DObjectData* owner, kosm::DData& stream, uint32_t version);
  // First motion of this part and bone (by address; a null bone finds a motion without one).
  kosm::rcptr<L3D_ANIMDATA_MOT> GetMotion(const kosm::rcptr<L3DPartData>& part,
                                          const kosm::rcptr<L3D_PARTDATA_BONE>& bone);
  void Release();

  kosm::rcptr<L3DObjectData> owner;
  kosm::DString name;
  kosm::DString namePool;
  uint32_t flags = 0;
  uint32_t lastFrame = 0;
  uint32_t loopFrame = 0;
  kosm::rcptr<L3DPartGroupData> partGroup;
  kosm::DList<L3D_ANIMDATA_MOT> motions;
  kosm::DList<L3D_RENDERER_SHADEROPT> shaderOptions;
  kosm::DList<L3D_OBJDATA_TEXAREA> texAreas;
  kosm::DList<L3D_OBJDATA_EVENT> events;
};
