/*
 * Pools of scoretip items, two sets per definition, one for each player. setDefineCount allocates
 * empty definitions; define fills one with its notify pairs, step settings, items and models.
 * spawn starts the next idle item, update moves every active item through its outward, hover and
 * homing states, and draw renders them. In each set the active items always sit at indices 0 ...
 * active - 1: arrivals are removed by moving the last active item into the freed slot. clear lands
 * every item and keeps the definitions.
 */
#include "battle/Scoretips.h"

#include <utility>

#include "battle/BattleEngine.h"
#include "battle/Parameter.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "model3d/L3DEffectManager.h"
#include "renderer/Render3dService.h"
#include "renderer/L3DRenderer.h"

namespace tv {

namespace {

// Scripts size these tables; larger counts are refused (logged) rather than allocated.
constexpr int32_t kMaxDefineCount = 65536;
// Cap on the items in each set of one definition.
constexpr int32_t kMaxItemCount = 4096;

// Counts up to and including the limit pass. A refused count is logged with the caller's name, and
// the caller then leaves the table empty.
bool countAllowed(int32_t n, int32_t limit, const char* who) {
  if (n <= limit) return true;
  velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] count %d exceeds %d", who, n, limit);
  return false;
}

// The instance pointer is the effect manager's key. An item without a model, or a missing renderer
// or effect manager, makes this do nothing.
void detachEffects(const ScoretipItem& item) {
  if (item.model.instance.Get() == nullptr) return;
  L3DRenderer* renderer = render3dRenderer();
  if (renderer != nullptr && renderer->effectManager)
    renderer->effectManager->DetachKey(item.model.instance.Get());
}

// Starts the animation named "normal" on the model. Callers only use it after a load or duplicate
// has filled the instance.
void playNormal(Dv3dObject& model) {
  L3DObjectInstance& instance = *model.instance;
  instance.SetAnim(instance.CreateAnim("normal"), 1);
}

// The previous position and the movement are kept alongside the new position for the animation
// step. For example, moving from x 1.0 to 1.25 stores movement 0.25. An item without a model is
// skipped.
void moveModel(ScoretipItem& item) {
  L3DObjectInstance* instance = item.model.instance.Get();
  if (instance == nullptr) return;
  L3D_TRANSFORM& t = instance->transform;
  for (int axis = 0; axis < 3; ++axis) {
    t.prevPosition[axis] = t.position[axis];
    t.position[axis] = item.position[axis];
    t.movement[axis] = t.position[axis] - t.prevPosition[axis];
  }
  instance->ForwardAnimFrame();
}

// value + delta with 32-bit wrap-around, as the game rules' integers behave.
int32_t addWrapping(int32_t value, int32_t delta) {
  // The addition is done in unsigned arithmetic to avoid signed overflow, so 2147483647 + 1 gives
  // -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

}  // namespace

// Frees every definition and its items; it does not detach effects first.
Scoretips::~Scoretips() { freeAll(); }

// Null for a negative index or one at or beyond defineCount.
ScoretipDefine* Scoretips::defineAt(int32_t index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= defineCount) return nullptr;
  return &defines[index];
}

// Leaves the definition with no items, no notify list and nothing active, so it can be refilled or
// freed again.
void Scoretips::freeDefine(ScoretipDefine& define) {
  for (ScoretipItem*& items : define.items) {
    delete[] items;
    items = nullptr;
  }
  delete[] define.notify;
  define.notify = nullptr;
  define.count = 0;
  define.active[0] = define.active[1] = 0;
}

// Frees each definition's arrays before the definitions array itself.
void Scoretips::freeAll() {
  for (uint32_t i = 0; i < defineCount; ++i) freeDefine(defines[i]);
  delete[] defines;
  defines = nullptr;
  defineCount = 0;
}

// clear runs before freeAll so effects of items in flight are detached while their models still
// exist. A refused or non-positive n leaves zero definitions.
void Scoretips::setDefineCount(int32_t n) {
  clear();
  freeAll();
  if (n <= 0 || !countAllowed(n, kMaxDefineCount, "tv::Scoretips::setDefineCount")) return;
  defines = new ScoretipDefine[static_cast<uint32_t>(n)];
  defineCount = static_cast<uint32_t>(n);
}

// The model step relies on defineItems having set the count and allocated both sets.
void Scoretips::define(int32_t index, const ScoretipValues& values) {
  defineItems(index, values);
  loadModels(index, values.geometryName);
}

void Scoretips::defineItems(int32_t index, const ScoretipValues& values) {
  ScoretipDefine* define = defineAt(index);
  if (define == nullptr) return;
  // Redefining an index throws away its old items and notify list, including any items in flight.
  freeDefine(*define);
  // Pairs only: an odd last element has no delta.
  const size_t pairs = values.notify.size() / 2;
  // One extra slot holds the -1 terminator. For example, 5 values make 2 pairs, a 5-slot array,
  // and -1 in slot 4.
  define->notify = new int32_t[pairs * 2 + 1];
  for (size_t i = 0; i < pairs * 2; ++i) define->notify[i] = values.notify[i];
  define->notify[pairs * 2] = -1;
  define->step0Span = values.step0Span;
  define->step0Speed = values.step0Speed;
  define->yMin = values.yMin;
  // yMin and yRange are stored in place of yMax so spawn can scale a random value directly.
  define->yRange = values.yMax - values.yMin;
  define->step1Span = values.step1Span;
  define->step2Speed = values.step2Speed;
  // With a non-positive or refused count the definition keeps count 0 and no items. The notify
  // list and steps stay stored, but loadModels and spawn then do nothing.
  if (values.count <= 0 || !countAllowed(values.count, kMaxItemCount, "tv::Scoretips::define")) return;
  const auto count = static_cast<uint32_t>(values.count);
  define->items[0] = new ScoretipItem[count];
  define->items[1] = new ScoretipItem[count];
  define->count = count;
}

void Scoretips::loadModels(int32_t index, const std::u16string& geometryName) {
  ScoretipDefine* define = defineAt(index);
  // A definition without items loads nothing.
  if (define == nullptr || define->count == 0) return;
  char16_t path[kDv3dPathSize];
  // A null system directory resolves the name against the empty string.
  velPathResolve(path, engine->systemDirectory != nullptr ? engine->systemDirectory : u"", kDv3dPathSize,
                 geometryName.c_str());
  ScoretipItem* first = define->items[0];
  Dv3dObject::load(path, first[0].model, engine->system, Dv3dSeGroupTable{});
  playNormal(first[0].model);
  for (uint32_t set = 0; set < 2; ++set) {
    // Set 0 starts at 1 because its item 0 holds the loaded original. Every other item of both
    // sets is a duplicate of it.
    for (uint32_t i = set == 0 ? 1 : 0; i < define->count; ++i) {
      Dv3dObject::duplicate(first[0].model, define->items[set][i].model);
      playNormal(define->items[set][i].model);
    }
  }
}

// Only sets 0 and 1 exist. When every item of the set is already active, the spawn is dropped.
void Scoretips::spawn(int32_t index, int32_t set, const FixedVec3& position) {
  ScoretipDefine* define = defineAt(index);
  if (define == nullptr || set < 0 || set > 1) return;
  uint32_t& active = define->active[set];
  if (active >= define->count) return;
  ScoretipItem& item = define->items[set][active];
  // The item is claimed by raising the active count before it is set up, which keeps it within the
  // active range.
  ++active;
  if (item.model.instance.Get() != nullptr) item.model.instance->Reset();
  constexpr float kUnit = 1.0f / 1024.0f;
  item.position[0] = static_cast<float>(position.x) * kUnit;
  item.position[1] = static_cast<float>(position.y) * kUnit;
  item.position[2] = static_cast<float>(position.z) * kUnit;
  // Exactly three random values are drawn per spawn, even when later steps do not use them.
  const auto u1 = static_cast<float>(getRandomValue(engine->random));
  const auto u2 = static_cast<float>(getRandomValue(engine->random));
  const auto u3 = static_cast<float>(getRandomValue(engine->random));
  // With random values u1 ... u3, x and z are u - 0.5 and y is (u2 * yRange + yMin) * 0.5.
  // Normalised and multiplied by step0Speed, this becomes the per-frame velocity. For example, u2
  // = 0 gives y = yMin * 0.5 before normalising.
  const float direction[3] = {u1 - 0.5f, (u2 * define->yRange + define->yMin) * 0.5f, u3 - 0.5f};
  float normal[3];
  vec3NormalizeTo(normal, direction);
  for (int axis = 0; axis < 3; ++axis) item.velocity[axis] = normal[axis] * define->step0Speed;
  item.state = 0;
  item.counter = 0;
}

// A set whose target is absent neither moves nor lands; its items wait in place.
void Scoretips::update(const ScoretipTarget targets[2]) {
  for (uint32_t d = 0; d < defineCount; ++d) {
    ScoretipDefine& define = defines[d];
    for (uint32_t set = 0; set < 2; ++set) {
      const ScoretipTarget& target = targets[set];
      if (!target.present) continue;
      ScoretipItem* items = define.items[set];
      uint32_t j = 0;
      // The active count can shrink inside the loop, so the bound is read on every pass.
      while (j < define.active[set]) {
        ScoretipItem& item = items[j];
        bool arrived = false;
        if (item.state == 0) {
          for (int axis = 0; axis < 3; ++axis) item.position[axis] += item.velocity[axis];
          // The item moves on every outward frame, including the one that switches state. A span
          // of 3 gives three moves; a span of 1 or less gives one.
          if (item.counter + 1 >= define.step0Span) {
            item.state = 1;
            item.counter = 0;
          } else {
            ++item.counter;
          }
        } else if (item.state == 1) {
          // The hover holds still for step1Span frames under the same counting, then homing
          // starts.
          if (item.counter + 1 >= define.step1Span) {
            item.state = 2;
            item.counter = 0;
          } else {
            ++item.counter;
          }
        } else {
          const float delta[3] = {target.centre[0] - item.position[0], target.centre[1] - item.position[1],
                                  target.centre[2] - item.position[2]};
          const float squared = delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2];
          // The item arrives once the squared distance to the target centre is at most step2Speed.
          // Otherwise it moves step2Speed along the direction to the centre.
          if (define.step2Speed >= squared) {
            arrived = true;
          } else {
            float normal[3];
            vec3NormalizeTo(normal, delta);
            for (int axis = 0; axis < 3; ++axis) item.position[axis] += normal[axis] * define.step2Speed;
            ++item.counter;
          }
        }
        // Only items that have not arrived update their model, which advances their transform and
        // animation one frame.
        if (!arrived) {
          moveModel(item);
          ++j;
          continue;
        }
        detachEffects(item);
        // Each (index, delta) pair adds its delta to the target's parameter at that index through
        // Parameter::set. An index outside the target's table is skipped, and an index of -1 ends
        // the list.
        for (const int32_t* pair = define.notify; pair != nullptr && pair[0] != -1; pair += 2) {
          const int32_t index = pair[0];
          if (index < 0 || static_cast<uint32_t>(index) >= target.parameterCount) continue;
          Parameter& parameter = target.parameters[index];
          parameter.set(addWrapping(parameter.value, pair[1]));
        }
        const uint32_t last = define.active[set] - 1;
        // The last active item is copied into this slot. Its model is swapped rather than copied,
        // so the arrived item's model moves to the now idle slot and no model is lost from the
        // pool. j is not advanced, so the moved item is stepped in this same frame.
        if (j != last) {
          ScoretipItem& moved = items[last];
          std::swap(item.model.data, moved.model.data);
          std::swap(item.model.instance, moved.model.instance);
          for (int axis = 0; axis < 3; ++axis) {
            item.position[axis] = moved.position[axis];
            item.velocity[axis] = moved.velocity[axis];
          }
          item.state = moved.state;
          item.counter = moved.counter;
        }
        --define.active[set];
      }
    }
  }
}

// The light direction is normalised once for the whole pass. Items are drawn by definition, then
// set, then active index, and items without a model are skipped.
void Scoretips::draw(const float lightDirection[3], const float lightColor[4], const float ambientColor[4]) {
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr) return;
  float direction[3];
  vec3NormalizeTo(direction, lightDirection);
  renderer->SetLightDirection(direction);
  for (uint32_t d = 0; d < defineCount; ++d) {
    for (uint32_t set = 0; set < 2; ++set) {
      for (uint32_t j = 0; j < defines[d].active[set]; ++j) {
        L3DObjectInstance* instance = defines[d].items[set][j].model.instance.Get();
        if (instance != nullptr) renderer->DrawObjectInstance(*instance, lightColor, ambientColor, 0);
      }
    }
  }
}

// Active counts drop to 0 but the item arrays and models stay, ready for the next spawn.
void Scoretips::clear() {
  for (uint32_t d = 0; d < defineCount; ++d) {
    for (uint32_t set = 0; set < 2; ++set) {
      for (uint32_t j = 0; j < defines[d].active[set]; ++j) detachEffects(defines[d].items[set][j]);
      defines[d].active[set] = 0;
    }
  }
}

}  // namespace tv
