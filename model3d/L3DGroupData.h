// Part groups (which parts make up a pose, where each hangs, which shader options apply) and
// collision groups (named sets of spheres fixed to parts and bones, of one of seven kinds).
#pragma once

#include <cstdint>

#include "base/DData.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DString.h"
#include "base/rcptr.h"
#include "model3d/L3DPartData.h"
#include "render3d/core/L3DShaderOpt.h"

class L3DObjectData;

struct L3DPartInfoData {
  kosm::rcptr<L3DPartData> part;
  kosm::DString namePool;
  kosm::rcptr<L3DPartData> parentPart;
  kosm::rcptr<L3D_PARTDATA_BONE> parentBone;
  L3D_VEC3 offset;
  kosm::DList<L3D_RENDERER_SHADEROPT> shaderOptions;

  ~L3DPartInfoData();
};

class L3DPartGroupData {
 public:
  L3DPartGroupData() = default;
  ~L3DPartGroupData() { Release(); }
  L3DPartGroupData(const L3DPartGroupData&) = delete;
  L3DPartGroupData& operator=(const L3DPartGroupData&) = delete;

  // `owner` is kept without a reference.
  void _Load(L3DObjectData* owner, kosm::DData& stream, uint32_t version);
  // The entry of this part (same address); fatal when the group has none.
  kosm::rcptr<L3DPartInfoData> GetInfo(const kosm::rcptr<L3DPartData>& part);
  void Release();

  kosm::rcptr<L3DObjectData> owner;
  kosm::DString name;
  kosm::DList<L3DPartInfoData> entries;
};

struct L3D_COLLDATA_SPHERE {
  kosm::rcptr<L3DPartData> part;
  kosm::rcptr<L3D_PARTDATA_BONE> bone;
  L3D_VEC3 centre;
  float radius = 0.0f;
};

class L3DCollGroupData {
 public:
  static constexpr uint32_t kTypeFlag = 0x10000;  // kinds 3 to 6

  L3DCollGroupData() = default;
  ~L3DCollGroupData() { Release(); }
  L3DCollGroupData(const L3DCollGroupData&) = delete;
  L3DCollGroupData& operator=(const L3DCollGroupData&) = delete;

  void _Load(L3DObjectData* owner, kosm::DData& stream, uint32_t version);
  void _SetFlagsFromType();
  void Release();

  kosm::rcptr<L3DObjectData> owner;
  kosm::DString name;
  kosm::DString name2;
  uint32_t type = 0;
  uint32_t flags = 0;  // bit 0: enabled in a new instance
  kosm::DList<L3D_COLLDATA_SPHERE> spheres;
};
