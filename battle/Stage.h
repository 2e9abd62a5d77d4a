// The arena of a battle: its model and "start" animation, its script ("main" of the stage folder),
// the players' start positions and rotations, the box that keeps the players in and the one that
// keeps the bullets in, the light, the fog and the players' shadow. The engine sets it up before
// the players exist, so the script's main body sets the start values; the frame steps its script
// and animation, and the draw takes its light, fog and shadow. The stage is the extra context of
// its script's natives.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "render3d/core/L3DRendererVertex.h"
#include "render3d/core/TvMath.h"
#include "render3d/device/L3DTexture.h"
#include "renderer/Dv3dObject.h"
#include "script/ScriptHost.h"

class L3DAnimInstance;
class L3DRenderer;

namespace tv {

class Engine;

// An axis-aligned box in fixed point.
struct FixedBox {
  FixedVec3 min;
  FixedVec3 max;
  bool operator==(const FixedBox&) const = default;
};

class Stage : public ScriptOwner {
 public:
  Stage(Engine* owner, const char16_t* directory);
  ~Stage() override;
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // (Re)creates the stage: releases what it holds, takes the defaults, loads the model "main" of the
  // stage folder with its sound-effect groups and starts its animation "start", then loads the
  // stage script (main body, then "init").
  void setup();
  // Releases the shadow texture, the animation, the model and the script; the stage is then
  // unbound from its engine.
  void release();
  // Every field to its default value; nothing is released.
  void setDefaults();

  // Turns the renderer's linear fog on (with the stage's range and colour) or off.
  void applyFog(L3DRenderer& renderer) const;
  // The model with the stage's normalised light direction, light and ambient colours.
  void draw(L3DRenderer& renderer) const;
  // Registers the shadow quad under a player at a fixed-point position for the depth-sorted pass;
  // nothing without a shadow texture.
  void drawShadow(L3DRenderer& renderer, const FixedVec3& position);
  // The four shadow corners for a player at that position (what drawShadow registers).
  void shadowCorners(const FixedVec3& position, float corners[4][3]) const;

  // "texName" (loaded from the stage folder), the texture rectangle, the colour, the offset and the
  // scales of the shadow, as stageSetShadow gives them.
  void setShadow(const ScriptObject& table);

  Engine* engine;
  const char16_t* directory;
  ScriptThread* script = nullptr;
  FixedVec3 startPositions[2];
  int32_t startRotations[2] = {};
  FixedBox moveBox;
  FixedBox bulletBox;
  Dv3dObject model;
  kosm::rcptr<L3DAnimInstance> animation;
  float lightDirection[3] = {};
  float lightColor[4] = {};
  float ambientColor[4] = {};
  bool fogEnabled = false;
  float fogStart = 0.0f;
  float fogEnd = 0.0f;
  float fogColor[4] = {};
  kosm::rcptr<L3DTexture> shadowTexture;
  L3D_RENDERER_VERTEX shadowQuad[4] = {};
  float shadowOffset = 0.0f;
  float shadowScaleBase = 1.0f;
  float shadowScaleRate = 0.0f;
  float shadowScaleCut = 1.0f;
};

// The stage environment's natives: the start values, the boxes, light, fog and shadow, the music
// of track 0 from the stage folder, and playerGetName.
void registerStageNatives(ScriptObject& environment);
// Their names, in the order registerStageNatives binds them.
std::vector<const char16_t*> stageNativeNames();

}  // namespace tv
