// The model file's texture areas and frame events, shared by the model and its animations. Events
// are listed through base-class handles; each subclass adds the fields of its type.
#pragma once

#include <cstdint>

#include "base/DObject.h"
#include "base/rcptr.h"
#include "render3d/core/L3DShaderOpt.h"

// A named rectangle of a material's texture space.
struct L3D_OBJDATA_TEXAREA {
  L3D_NAMEREF areaName;
  L3D_NAMEREF partName;
  L3D_NAMEREF materialName;
  L3D_NAMEREF textureName;
  float u = 0.0f;
  float v = 0.0f;
  float uExtent = 0.0f;
  float vExtent = 0.0f;
};

struct L3D_OBJDATA_EVENT : public kosm::DObject {
  enum Type : uint32_t {
    kTexSet = 0,
    kSe = 1,
    kEffect = 2,
    kEffect2 = 3,
    kSetColl = 4,
    kGoFrame = 5,
    kTexAnim = 6
  };
  uint32_t frame = 0;
  uint32_t type = 0;
};

struct L3D_OBJDATA_EVENT_TEXSET : public L3D_OBJDATA_EVENT {
  L3D_NAMEREF sourceArea;
  L3D_NAMEREF targetArea;
};

struct L3D_OBJDATA_EVENT_SE : public L3D_OBJDATA_EVENT {
  int32_t group = 0;
  uint32_t sound = 0;
  uint32_t choiceCount = 0;
  kosm::rcptr<unsigned int> choices;
  L3D_NAMEREF name1;
  L3D_NAMEREF name2;
};

struct L3D_OBJDATA_EVENT_EFFECT : public L3D_OBJDATA_EVENT {
  uint32_t number = 0;
  int32_t value = -1;
  L3D_NAMEREF attachPart;
  L3D_NAMEREF attachBone;
  float offset[3] = {};
  float rotation[4] = {};  // x, y, z, w
  float scale[3] = {};
  L3D_NAMEREF keyName;
  L3D_NAMEREF attachPart2;
  L3D_NAMEREF attachBone2;
  L3D_NAMEREF attachPart3;
  L3D_NAMEREF attachBone3;
};

struct L3D_OBJDATA_EVENT_SETCOLL : public L3D_OBJDATA_EVENT {
  L3D_NAMEREF groupName;
  uint32_t switchFlags = 0;  // 1 enables, 2 disables
};

struct L3D_OBJDATA_EVENT_GOFRAME : public L3D_OBJDATA_EVENT {
  uint32_t target = 0;
};

struct L3D_OBJDATA_EVENT_TEXANIM : public L3D_OBJDATA_EVENT {
  L3D_NAMEREF partName;
  L3D_NAMEREF materialName;
  uint8_t waveFlag = 0;
  float waveAmplitudeU = 0.0f;
  float waveAmplitudeV = 0.0f;
  uint8_t waveCentred = 0;
  float waveCentreU = 0.0f;
  float waveCentreV = 0.0f;
  uint32_t wavePeriodU = 0;
  uint32_t wavePeriodV = 0;
  uint8_t scrollFlag = 0;
  float scrollStepU = 0.0f;
  float scrollStepV = 0.0f;
  float scrollEndU = 0.0f;
  float scrollEndV = 0.0f;
};
