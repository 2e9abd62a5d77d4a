// The demo map crowded: its land as one piece, its draw object, and on it the turret, the door and
// the lift (both land and walls of their own) and walkers with the player's model and damage slot,
// all made without scripts on a map engine that is already running. The turret keeps a number of
// shots in the air, each homing in on a walker; the walkers turn as they walk, the lift rises and
// comes down, the door opens and closes. Used by the map frame's benchmark and its allocation test.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "map/MapEngine.h"
#include "map/bullet/BulletManager.h"
#include "map/object/MapObject.h"
#include "map/runtime/MapRuntime.h"
#include "render3d/core/TvMath.h"
#include "script/ScriptHost.h"
#include "tools/mkmap/DemoMap.h"
#include "tools/mkmap/DemoObjects.h"

namespace democrowd {

// The files the crowd needs below the game folder: the map "demo" (its one piece and draw object)
// and the objects' models.
inline std::map<std::u16string, std::string> files() {
  return {{u"map/demo/demo.caym", demomap::wholePiece().bytes()},
          {u"map/demo/demo.dgo", demomap::mainModel()},
          {u"map/demo/demo_layer0.dgo", demomap::layerModel()},
          {u"map/demo/demo_waterC.dgo", demomap::waterModel()},
          {u"object/crowd/player.dgo", demomap::playerModel()},
          {u"object/crowd/turret.dgo", demomap::turretModel()},
          {u"object/crowd/shot.dgo", demomap::shotModel()},
          {u"object/crowd/lift.dgo", demomap::liftModel(false)},
          {u"object/crowd/lift_coll.dgo", demomap::liftModel(true)},
          {u"object/crowd/door.dgo", demomap::doorModel(false)},
          {u"object/crowd/door_coll.dgo", demomap::doorModel(true)}};
}

// The value of a script expression (null when it does not compile or run).
inline ScriptObject evaluate(HSQUIRRELVM vm, const std::u16string& expression) {
  const std::u16string source = u"return (" + expression + u");";
  const SQInteger top = sq_gettop(vm);
  ScriptObject result;
  if (SQ_SUCCEEDED(
          sq_compilebuffer(vm, source.data(), static_cast<SQInteger>(source.size()), u"crowd", SQTrue))) {
    sq_pushroottable(vm);
    if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue))) result = ScriptObject::fromStackTop(vm);
  }
  sq_settop(vm, top);
  return result;
}

class Crowd {
 public:
  static constexpr int32_t kLegFrames = 48;  // the lift's and the door's legs

  // Objects in all (the turret, the door, the lift and walkers) and shots kept in the air, on the
  // engine whose map is "demo" (reset already). The shots attack class 1; slotMask is the classes the
  // walkers' and the door's damage slots take (1: they are hit, 2: the shots pass through them). Fails
  // (false from ok()) when something is missing.
  Crowd(qm::Engine& engine, int32_t objects, int32_t shots, uint32_t slotMask = 1)
      : engine_(engine), shots_(shots) {
    qm::ObjectManager& manager = *engine.objects;
    turret_ = make(3, 4.0f, 0.0f, 6.8f, 180.0f, u"turret");
    door_ = make(1, 7.0f, 0.0f, 4.0f, 0.0f, u"door");
    lift_ = make(1, 20.0f, 3.0f, 3.0f, 0.0f, u"lift");
    if (turret_ == nullptr || door_ == nullptr || lift_ == nullptr) return;
    door_->loadCollMap(u"door_coll");
    door_->setCollMapEnable(true);
    lift_->loadCollMap(u"lift_coll");
    lift_->setCollMapEnable(true);
    door_->slots[0].mask = slotMask;
    // Walkers on the floor (x 0.5..6.5 before the door) and on the plateau beside the shaft, in rows
    // half a unit apart, the rest on the ramp.
    std::vector<std::array<float, 3>> places;
    for (float z = 0.5f; z < 7.8f; z += 0.6f)
      for (float x = 0.5f; x < 6.6f; x += 0.6f) places.push_back({x, 0.0f, z});
    for (float z = 0.5f; z < 7.8f; z += 0.6f) {
      if (z > 2.6f && z < 5.4f) continue;
      for (float x = 16.5f; x < 23.6f; x += 0.6f) places.push_back({x, 4.0f, z});
    }
    for (float z = 0.5f; z < 7.8f; z += 0.6f)
      for (float x = 8.5f; x < 15.6f; x += 0.6f) places.push_back({x, (x - 8.0f) / 2.0f, z});
    const size_t walkers = static_cast<size_t>(objects > 3 ? objects - 3 : 0);
    if (places.size() < walkers) return;
    for (size_t i = 0; i < walkers; ++i) {
      qm::Object* o =
          make(3, places[i][0], places[i][1], places[i][2], 37.0f * static_cast<float>(i), u"player");
      if (o == nullptr) return;
      o->slots[0].mask = slotMask;
      walkers_.push_back(o);
    }
    // The shots: the turret's, homing in from its muzzle, as its script makes them.
    qm::BulletTypeTable type;
    type.geometryName = u"shot";
    type.count = 2 * shots;  // room for the shots that end, which wait an update before they fly again
    const qm::BulletType* t = engine.bullets->defineType(type, turret_->dir);
    if (t == nullptr) return;
    const std::string h = std::to_string(t->handle);
    motion_ = engine.bullets->findMotion(engine.bullets->defineMotion(evaluate(
        engine.scriptHost->vm.vm, u"{type = " + std::u16string(h.begin(), h.end()) +
                                      u", flag = 1, timeout = 90, notifies = \"shot\","
                                      u" events = [{move = \"0.12\", lockon = \"0.1 continue\"}]}")));
    ok_ = motion_ != nullptr && manager.live.count == static_cast<uint32_t>(objects);
  }

  bool ok() const { return ok_; }
  const std::vector<qm::Object*>& walkers() const { return walkers_; }
  qm::Object* lift() const { return lift_; }
  qm::Object* door() const { return door_; }

  // Before a frame of the engine: the walkers turn a little, the lift and the door change legs
  // every 48 frames, and the turret tops its shots up (each aimed at the next walker).
  void step() {
    for (size_t i = 0; i < walkers_.size(); ++i) {
      qm::Object* o = walkers_[i];
      o->moveLand(0.03f, static_cast<float>((frame_ * 3 + static_cast<int32_t>(i) * 37) % 360));
    }
    if (frame_ % kLegFrames == 0) {
      const int32_t leg = frame_ / kLegFrames % 4;  // up, stay, down, stay
      const float vertical = leg == 0 ? 0.0625f : leg == 2 ? -0.0625f : 0.0f;
      lift_->moveMap(vertical, 0.0f, 0.0f, 1);
      door_->moveMap(vertical, 0.0f, 0.0f, 0);
    }
    qm::BulletManager& bullets = *engine_.bullets;
    const int32_t live = bullets.live().count + bullets.pendingCount();
    // At most a fifth of them a frame, so that they do not all end together.
    const int32_t upTo = std::min(shots_, live + std::max(shots_ / 5, 1));
    for (int32_t i = live; i < upTo && !walkers_.empty(); ++i) {
      qm::BulletLaunch launch;
      launch.owner = turret_;
      launch.position[1] = 1.05f;
      launch.position[2] = 0.3f;
      launch.attackMask = 1;
      launch.target = walkers_[static_cast<size_t>(next_++) % walkers_.size()];
      if (!bullets.addRequest(*motion_, launch)) break;
    }
    ++frame_;
  }

 private:
  // An object of the crowd's group without a script, with its model current.
  qm::Object* make(uint32_t bits, float x, float y, float z, float degrees, const char16_t* model) {
    qm::ObjectCreateOptions options;
    options.bits = bits;
    options.position = {tv::toFixed(x), tv::toFixed(y), tv::toFixed(z)};
    options.heading = qm::Object::angleOf(degrees);
    qm::Object* o = engine_.objects->create(u"crowd", u"none", options, ScriptObject());
    if (o == nullptr) return nullptr;
    qm::ObjectGeometry* g = o->loadGeometry(model);
    if (g == nullptr || g->defaultAnimation == nullptr) return nullptr;
    o->setCurrentAnimation(*g->defaultAnimation);
    return o;
  }

  qm::Engine& engine_;
  int32_t shots_;
  qm::Object* turret_ = nullptr;
  qm::Object* door_ = nullptr;
  qm::Object* lift_ = nullptr;
  std::vector<qm::Object*> walkers_;
  qm::BulletMotion* motion_ = nullptr;
  int32_t frame_ = 0;
  int32_t next_ = 0;
  bool ok_ = false;
};

}  // namespace democrowd
