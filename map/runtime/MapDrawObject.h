// The visible map: draw objects, each a model of the map folder ("<name>.dgo") with up to four layer
// models ("<name>_layer0" ...), and a water surface drawn through the screen post effect
// ("<name>_water") or an ordinary clear-water model ("<name>_waterC"). The map runtime owns them in
// its pool; an object is on the list of all draw objects until the map is cleared and on the update
// and draw lists as the map script chooses, each at most once.
#pragma once

#include <cstdint>
#include <memory>

#include "base/rcptr.h"
#include "framework/memory/velMemory.h"
#include "model3d/L3DAnimInstance.h"
#include "renderer/posteffect/PostEffect.h"
#include "renderer/Dv3dObject.h"

namespace qm {

struct ModelEntry;

// One shown model: a counted entry of the engine's model cache, the slot's own instance of it (data
// shared) and the instance's current animation.
struct MapModelSlot {
  ModelEntry* model = nullptr;
  Dv3dObject object;
  kosm::rcptr<L3DAnimInstance> animation;

  bool loaded() const { return model != nullptr && object.instance; }
};

struct MapDrawObject {
  static constexpr uint32_t kMaxLayers = 4;
  // List bits of the map natives.
  static constexpr uint32_t kDrawList = 1u, kUpdateList = 2u;

  MapModelSlot main;
  uint32_t layerCount = 0;
  MapModelSlot layers[kMaxLayers];
  std::unique_ptr<PostEffectWaterMesh> water;
  MapModelSlot clearWater;
  VelListLink allLink{};
  VelListLink updateLink{};
  VelListLink drawLink{};
  // Which of the update and draw lists hold the object (kDrawList, kUpdateList bits).
  uint32_t inLists = 0;
};

}  // namespace qm
