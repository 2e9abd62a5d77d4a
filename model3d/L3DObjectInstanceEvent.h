// Frame events of an object instance: the model's own events and each animation's, resolved once
// against the instance (materials, textures, collision groups, attachment nodes, effect data) and
// fired in frame order by the frame step; and the state of a running texture animation.
#pragma once

#include <cstdint>

#include "base/rcptr.h"
#include "model3d/L3DModelEvent.h"
#include "model3d/L3DPartInstance.h"

class L3DCollGroupInstance;
class L3DTexture;
struct L3D_EFFECT_DATA;

struct L3D_OBJINST_EVENT {
  int32_t frame = 0;
  const L3D_OBJDATA_EVENT* data = nullptr;  // kept by the model
  uint32_t kind = 0;
  // The frame step that last fired this event (a go-to-frame event fires at most once a step).
  uint32_t firedStep = 0;

  // 0 texture set and 6 texture animation
  L3D_PARTINST_MAT* material = nullptr;
  // 0 texture set: the texture and the remap u' = (u − au)·bu + cu, v' = (v − av)·bv + cv
  kosm::rcptr<L3DTexture> texture;
  float remap[6] = {};  // au, bu, cu, av, bv, cv
  // 1 sound
  int32_t group = 0;
  uint32_t sound = 0;
  uint32_t choiceCount = 0;
  const unsigned int* choices = nullptr;
  // 2, 3 effect
  L3D_EFFECT_DATA* effectData = nullptr;
  uint32_t effectNumber = 0;
  const L3D_TRANSFORM* attach[3] = {};
  // 4 collision switch
  L3DCollGroupInstance* collGroup = nullptr;
  uint32_t switchFlags = 0;
  // 5 go to frame
  int32_t target = 0;
  // 6 texture animation
  uint8_t waveFlag = 0;
  float waveAmplitude[2] = {};
  uint8_t waveCentred = 0;
  float waveCentre[2] = {};
  uint32_t wavePeriod[2] = {};
  uint8_t scrollFlag = 0;
  float scrollStep[2] = {};
  float scrollEnd[2] = {};
};

struct L3D_OBJINST_EVENTSET {
  uint32_t count = 0;
  kosm::rcptr<L3D_OBJINST_EVENT> events;  // sorted by frame
  int32_t frame = -1;
  uint32_t next = 0;

  void Rewind() {
    frame = -1;
    next = 0;
  }
};

// A running texture animation.
struct L3D_OBJINST_TSR {
  const L3D_OBJINST_EVENT* event = nullptr;
  uint32_t waveCounter[2] = {};
  uint32_t scrollCounter[2] = {};
  uint32_t scrollLimit[2] = {};
};
