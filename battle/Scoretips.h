// Scoretips: small models that burst out of a point of the battle, fly outward, hover, then home in
// on one player; one that reaches its player applies its kind's parameter changes to that player.
// Every kind has two sets of pre-made items, set 0 flying to player 0 and set 1 to player 1. The
// system script defines the kinds; erased bullets spawn them.
//
// Indices and set numbers come from scripts: one outside the tables is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render3d/core/TvMath.h"
#include "renderer/Dv3dObject.h"

namespace tv {

class Engine;
struct Parameter;

struct ScoretipItem {
  Dv3dObject model;
  float position[3] = {};  // world units
  float velocity[3] = {};
  int32_t state = 0;  // 0 outward, 1 hover, 2 homing
  int32_t counter = 0;
};

// What systemDefineScoretip reads from its table.
struct ScoretipValues {
  std::u16string geometryName;  // model name inside the system directory
  int32_t count = 0;
  std::vector<int32_t> notify;  // flat (parameter index, delta) pairs
  int32_t step0Span = 0;
  float step0Speed = 0.0f;
  float yMin = 0.0f;
  float yMax = 0.0f;
  int32_t step1Span = 0;
  float step2Speed = 0.0f;
};

struct ScoretipDefine {
  uint32_t count = 0;
  uint32_t active[2] = {};
  ScoretipItem* items[2] = {};
  int32_t* notify = nullptr;  // pairs ended by an index of -1
  int32_t step0Span = 0;
  float step0Speed = 0.0f;
  float yMin = 0.0f;
  float yRange = 0.0f;
  int32_t step1Span = 0;
  float step2Speed = 0.0f;
};

// Where set k flies: player k's body centre and the parameters an arrival changes. A set whose
// player is missing does not step.
struct ScoretipTarget {
  bool present = false;
  float centre[3] = {};
  Parameter* parameters = nullptr;
  uint32_t parameterCount = 0;
};

class Scoretips {
 public:
  explicit Scoretips(Engine* engine) : engine(engine) {}
  ~Scoretips();
  Scoretips(const Scoretips&) = delete;
  Scoretips& operator=(const Scoretips&) = delete;

  // Stops what is in flight, frees every definition and makes n empty ones (n < 0 counts as 0).
  void setDefineCount(int32_t n);
  // Rebuilds definition index: defineItems, then the items' models when there are items.
  void define(int32_t index, const ScoretipValues& values);
  // The first half of define: empties the definition, stores the notify list, the steps, the count
  // and the items, without models.
  void defineItems(int32_t index, const ScoretipValues& values);
  // The second half: item 0 of set 0 loads the model (the name resolved against the system
  // directory), every other item duplicates it; each plays its animation "normal".
  void loadModels(int32_t index, const std::u16string& geometryName);
  // Starts the next idle item of the set at a fixed-point position; draws three random values.
  void spawn(int32_t index, int32_t set, const FixedVec3& position);
  // One frame of every item in flight; arrivals change their target's parameters.
  void update(const ScoretipTarget targets[2]);
  // Draws the items in flight with the stage's light.
  void draw(const float lightDirection[3], const float lightColor[4], const float ambientColor[4]);
  // Detaches the effects of every item in flight and lands them all; the definitions stay.
  void clear();

  Engine* engine;
  uint32_t defineCount = 0;
  ScoretipDefine* defines = nullptr;

 private:
  ScoretipDefine* defineAt(int32_t index) const;
  void freeDefine(ScoretipDefine& define);
  void freeAll();
};

}  // namespace tv
