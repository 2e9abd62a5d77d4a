// A two-player bullet bench without a renderer: a battle engine record (not set up) with a stage,
// score tips, two players standing at known places with hurt spheres, and a bullet manager whose
// types get their models from written model files, instanced on a host without a device. Tests,
// the fuzz target and the benchmark share it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/DMathTable.h"
#include "battle/BattleEngine.h"
#include "battle/NotifyDefine.h"
#include "battle/Parameter.h"
#include "battle/Player.h"
#include "battle/Scoretips.h"
#include "battle/Stage.h"
#include "battle/bullet/Bullet.h"
#include "battle/bullet/BulletManager.h"
#include "framework/log/velRandom.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/tests/ModelWriter.h"
#include "model3d/tests/NullInstanceHost.h"

namespace bulletbench {

// A bullet model: one still part, one attack sphere (collision type 4) of the radius at the origin of
// its root bone, so that the sphere sits on the bullet's position, and the animations given as
// (name, last frame). A radius of 0 writes no sphere at all.
inline std::string bulletModel(float radius, const std::vector<std::pair<std::string, uint32_t>>& anims) {
  namespace mw = modelwriter;
  mw::Model m = mw::simpleModel();
  m.collGroups.clear();
  if (radius > 0.0f) {
    mw::CollGroup c;
    c.type = 4;
    mw::Sphere s;
    s.bone = 1;
    s.radius = radius;
    c.spheres.push_back(s);
    m.collGroups.push_back(c);
  }
  mw::Anim still = m.anims.at(0);
  for (mw::Motion& motion : still.motions) motion.keys.resize(1);
  m.anims.clear();
  for (const auto& [name, last] : anims) {
    mw::Anim a = still;
    a.name = name;
    a.lastFrame = last;
    a.loopFrame = 0;
    m.anims.push_back(a);
  }
  return m.masked();
}

// The usual bullet: radius 0.5, "normal" (long), "fadeout" 3, "hit" 2, "erase" 1 frames.
inline std::string standardBullet(float radius = 0.5f) {
  return bulletModel(radius, {{"normal", 600}, {"fadeout", 3}, {"hit", 2}, {"erase", 1}});
}

// Models by name, loaded from memory and instanced on a host without a device.
class ModelSource : public tv::BulletGeometrySource {
 public:
  tv::Geometry* load(tv::Bullet& bullet, const char16_t* name) override {
    ++loads;
    const auto it = files.find(name);
    if (it == files.end()) return nullptr;
    kosm::DData stream;
    modelwriter::openMemory(stream, it->second, "bullet.dgo");
    auto g = std::make_unique<tv::Geometry>();
    g->data.New();
    g->data->Load(stream);
    g->instance.New();
    g->instance->Create(&host, g->data, {});
    return bullet.addGeometry(std::move(g));
  }
  tv::Geometry* duplicate(tv::Bullet& bullet, const tv::Geometry& first) override {
    ++duplicates;
    auto g = std::make_unique<tv::Geometry>();
    g->data = first.data;
    g->instance.New();
    g->instance->Create(&host, g->data, {});
    return bullet.addGeometry(std::move(g));
  }

  std::map<std::u16string, std::string> files;
  NullInstanceHost host{false};
  int loads = 0;
  int duplicates = 0;
};

// Players 0 and 1 at (0, 0, -10) facing +z and (0, 0, 10) facing -z (world units), each with a hurt
// sphere of radius 1 around its body centre 1 unit above its position, and 4 parameters.
class Bench {
 public:
  explicit Bench(uint32_t seed = 12345) {
    kosm::DInitSinTable();
    engine.setRandomSeed(seed);
    engine.stage = &stage;
    stage.bulletBox = tv::FixedBox{{-20 * 1024, -4 * 1024, -20 * 1024}, {20 * 1024, 20 * 1024, 20 * 1024}};
    engine.scoretips = new tv::Scoretips(&engine);
    manager = new tv::BulletManager();
    engine.bulletManager = manager;
    manager->init(&engine);
    manager->setGeometrySource(&models);
    models.files[u"shot"] = standardBullet();
    for (int32_t i = 0; i < 2; ++i) {
      tv::Player& p = players[i];
      const float half = i == 0 ? 0.0f : 1.5707963f;  // a half turn for player 1
      const float rot[4] = {0.0f, i == 0 ? 0.0f : 1.0f * std::sin(half), 0.0f, std::cos(half)};
      p.init(&engine, i == 0 ? u"p0/" : u"p1/", 0, tv::FixedVec3{0, 0, i == 0 ? -10240 : 10240}, rot);
      p.flags |= tv::kObjectLinked;
      p.self = &p;
      p.id = i;
      p.rot = p.rotTrack = i == 0 ? 0 : 3217;
      p.parameters = new tv::Parameter[4];
      p.parameterCount = 4;
      for (int32_t k = 0; k < 4; ++k) p.parameters[k].define(-1000000, 1000000, 0);
      placeHurt(p);
      engine.players[i] = &p;
    }
  }
  ~Bench() {
    engine.bulletManager = nullptr;
    delete manager;
    for (tv::Player*& p : engine.players) p = nullptr;
    engine.stage = nullptr;
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // The player's body centre 1 unit above its position, its hurt sphere of radius 1 there.
  static void placeHurt(tv::Player& p) {
    p.bodyCentre = tv::FixedVec3{p.position.x, p.position.y + 1024, p.position.z};
    p.hurtSpheres.clear(p.bodyCentre);
    p.hurtSpheres.append(tv::FixedSphere{p.bodyCentre.x, p.bodyCentre.y, p.bodyCentre.z, 1024});
    p.hurtSpheres.radius = 1024;
  }

  // A type of player owner with count bullets of the model of that name ("" for none).
  int32_t type(int32_t owner, int32_t count, const std::u16string& model = u"shot",
               const tv::NotifyDefine& notification = {}) {
    tv::BulletTypeTable table;
    table.geometryName = model;
    table.count = count;
    tv::NotifyDefine::copy(table.notification, notification, false);
    return manager->defineType(owner, owner == 0 ? u"p0/" : u"p1/", table);
  }
  // A motion of the type with these commands; the notification's levels and costs are its own when
  // given (-1: the type's).
  int32_t motion(int32_t typeHandle, std::vector<tv::BulletCommand> commands, uint32_t flags = 0,
                 uint32_t timeout = 0) {
    auto m = std::make_unique<tv::BulletMotion>();
    m->type = manager->findType(typeHandle);
    if (m->type == nullptr) return 0;
    m->flags = flags;
    m->timeout = timeout;
    tv::NotifyDefine::copy(m->notification, m->type->notification, true);
    m->victimGroup = m->type->victimGroup;
    m->erosionGroup = m->type->erosionGroup;
    if ((m->type->flags & tv::kBulletTypeNoCollision) != 0) m->flags |= tv::kBulletMotionNoCollision;
    m->commands = std::move(commands);
    return manager->addMotion(std::move(m));
  }
  // Queues a bullet of the motion.
  bool fire(int32_t motionHandle, int32_t mode, tv::FixedVec3 at, const float rotation[4] = nullptr,
            tv::Object* target = nullptr, tv::FixedVec3 targetOffset = {}, float bias = 1.0f) {
    static const float identity[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    return manager->request(manager->findMotion(motionHandle), mode, at,
                            rotation != nullptr ? rotation : identity, target, targetOffset, bias);
  }
  // One bullet frame as the battle frame runs it.
  void frame() {
    manager->update();
    manager->checkStageBox(stage.bulletBox);
    manager->hitPlayer(players[0]);
    manager->hitPlayer(players[1]);
    manager->erode();
  }

  tv::Engine engine;
  tv::Stage stage{nullptr, u"s/"};
  ModelSource models;
  tv::Player players[2];
  tv::BulletManager* manager = nullptr;
};

// Commands of a motion.
inline tv::BulletCommand move(uint32_t frame, int32_t speed, int32_t target, int32_t accel) {
  tv::BulletCommand c;
  c.frame = frame;
  c.kind = tv::kBulletCommandMove;
  c.speed = speed;
  c.targetSpeed = target;
  c.acceleration = accel;
  return c;
}
inline tv::BulletCommand generator(uint32_t frame, int32_t kind, int32_t interval, int32_t count,
                                   std::vector<tv::BulletBind> binds, int32_t pattern = 0) {
  tv::BulletCommand c;
  c.frame = frame;
  c.kind = kind;
  c.interval = interval;
  c.count = count;
  c.pattern = pattern;
  c.binds = std::move(binds);
  return c;
}
inline tv::BulletBind bind(int32_t motion, tv::FixedVec3 offset = {}) {
  tv::BulletBind b;
  b.motion = motion;
  b.offset = offset;
  return b;
}

inline tv::BulletCommand rot(uint32_t frame, int32_t kind, float ax, float ay, float az, float angle,
                             float spread) {
  tv::BulletCommand c;
  c.frame = frame;
  c.kind = kind;
  c.rotation.axisBase[0] = ax;
  c.rotation.axisBase[1] = ay;
  c.rotation.axisBase[2] = az;
  c.rotation.angleBase = angle;
  c.rotation.angleSpread = spread;
  return c;
}
inline tv::BulletCommand lockon(uint32_t frame, float limit, float finalLimit, float step,
                                uint32_t options = 0) {
  tv::BulletCommand c;
  c.frame = frame;
  c.kind = tv::kBulletCommandLockon;
  c.turnLimit = limit;
  c.finalLimit = finalLimit;
  c.limitStep = step;
  c.options = options;
  return c;
}

// Both players fire at each other: player 0 bound shots, player 1 relative ones, each turning at
// random ("rot" once, "drot" every frame), locking on to the other player and scattering children
// ("genRand") that erode the other side's shots. fire() queues what a frame's scripts would.
struct Volley {
  explicit Volley(Bench& b, int32_t shots = 60, int32_t children = 60) : bench(b) {
    constexpr float kDeg = 0.017453292f;
    for (int32_t owner = 0; owner < 2; ++owner) {
      tv::NotifyDefine child;
      child.victimLevel = 1;
      child.victimCost = 1;
      child.erosionLevel = 2;
      child.erosionCost = 3;
      child.notifyPlayers = std::vector<tv::NotifyEntry>{{0, -1}, {-1, 0}};
      child.eraseScoretips = std::vector<tv::NotifyEntry>{{0, 1}, {-1, 0}};
      const int32_t childType = bench.type(owner, children, u"shot", child);
      childMotion[owner] = bench.motion(
          childType, {move(0, 300, 600, 20), rot(0, tv::kBulletCommandRot, 0, 1, 0, -0.5f, 1.0f)}, 0, 90);
      tv::NotifyDefine shot;
      shot.victimLevel = 1;
      shot.victimCost = 2;
      shot.notifyPlayers = std::vector<tv::NotifyEntry>{{1, -5}, {-1, 0}};
      const int32_t shotType = bench.type(owner, shots, u"shot", shot);
      std::vector<tv::BulletBind> binds = {bind(childMotion[owner], {0, 512, 0}),
                                           bind(childMotion[owner], {512, 0, 0})};
      binds[1].rotation[1] = std::sin(0.3f);
      binds[1].rotation[3] = std::cos(0.3f);
      shotMotion[owner] = bench.motion(
          shotType,
          {move(0, 200, 400, 10), rot(0, tv::kBulletCommandDrot, 0, 1, 0, 2 * kDeg, 0.0f),
           lockon(5, 1 * kDeg, 4 * kDeg, 0.5f * kDeg), generator(10, tv::kBulletCommandGenRand, 6, 4, binds),
           rot(30, tv::kBulletCommandRot, 1, 0, 0, -0.2f, 0.4f)},
          0, 240);
    }
    tv::Scoretips& tips = *bench.engine.scoretips;
    tips.setDefineCount(1);
    tv::ScoretipValues values;
    values.count = 16;
    values.step0Span = 5;
    values.step0Speed = 0.1f;
    values.yMax = 1.0f;
    values.step1Span = 5;
    values.step2Speed = 0.5f;
    values.notify = {2, 1};
    tips.defineItems(0, values);
  }
  // The requests of frame n: each player fires at the other every few frames.
  void fire(uint32_t n) {
    const float ahead[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (n % 5 == 0) {
      bench.fire(shotMotion[0], tv::kBulletRequestBound, {0, 1024, 1024}, ahead, &bench.players[1]);
    }
    if (n % 7 == 3) {
      bench.fire(shotMotion[1], tv::kBulletRequestRelative, {512, 1024, 1024}, ahead, &bench.players[0],
                 {0, 256, 0}, 1.5f);
    }
  }
  // The players drift sideways and back, so that bound shots follow them.
  void movePlayers(uint32_t n) {
    for (int32_t i = 0; i < 2; ++i) {
      tv::Player& p = bench.players[i];
      p.position.x =
          static_cast<int32_t>((n % 200) < 100 ? (n % 100) * 40 : (100 - n % 100) * 40) * (i == 0 ? 1 : -1);
      Bench::placeHurt(p);
    }
  }
  void step(uint32_t n) {
    movePlayers(n);
    fire(n);
    bench.frame();
    tv::ScoretipTarget targets[2];
    for (int32_t i = 0; i < 2; ++i) {
      const tv::Player& p = bench.players[i];
      targets[i].present = true;
      targets[i].centre[0] = static_cast<float>(p.bodyCentre.x) / 1024.0f;
      targets[i].centre[1] = static_cast<float>(p.bodyCentre.y) / 1024.0f;
      targets[i].centre[2] = static_cast<float>(p.bodyCentre.z) / 1024.0f;
      targets[i].parameters = p.parameters;
      targets[i].parameterCount = static_cast<uint32_t>(p.parameterCount);
    }
    bench.engine.scoretips->update(targets);
  }

  Bench& bench;
  int32_t childMotion[2] = {};
  int32_t shotMotion[2] = {};
};

// The bullet state the simulation reads, in list order, folded into one 64-bit value (FNV-1a):
// per player its position; the generator's next draw; per live bullet its type and motion handles,
// position, base rotation bits, state, frame, events, durability, command cursor, lock-on and
// generator fields; the score tips in flight.
class StateHash {
 public:
  void add(uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h_ ^= (v >> (8 * i)) & 0xFF;
      h_ *= 0x100000001B3ull;
    }
  }
  void addFloat(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    add(bits);
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xCBF29CE484222325ull;
};

inline uint64_t hashState(Bench& bench) {
  StateHash h;
  for (const tv::Player& p : bench.players) {
    h.add(static_cast<uint32_t>(p.position.x));
    h.add(static_cast<uint32_t>(p.position.z));
    for (int32_t k = 0; k < p.parameterCount; ++k) h.add(static_cast<uint32_t>(p.parameters[k].value));
  }
  VelRandom copy = *bench.engine.random;
  h.add(velRandomGet(&copy));
  for (int32_t owner = 0; owner < 2; ++owner) {
    for (const tv::Bullet* b = bench.manager->live(owner).first; b != nullptr; b = b->link.next) {
      h.add(static_cast<uint32_t>(bench.manager->typeHandle(*b->type)));
      h.add(static_cast<uint32_t>(bench.manager->motionHandle(*b->motion)));
      h.add(static_cast<uint32_t>(b->position.x));
      h.add(static_cast<uint32_t>(b->position.y));
      h.add(static_cast<uint32_t>(b->position.z));
      for (float q : b->program.baseRotation) h.addFloat(q);
      h.add(static_cast<uint32_t>(b->state));
      h.add(b->program.frame);
      h.add(b->events);
      h.add(static_cast<uint32_t>(b->durability));
      h.add(static_cast<uint32_t>(b->program.cursor));
      h.add(b->program.lockonFlags);
      h.addFloat(b->program.turnLimit);
      h.add(static_cast<uint32_t>(b->program.generator));
      h.add(static_cast<uint32_t>(b->program.remaining));
      h.add(static_cast<uint32_t>(b->program.countdown));
    }
  }
  const tv::Scoretips& tips = *bench.engine.scoretips;
  for (uint32_t d = 0; d < tips.defineCount; ++d) {
    for (uint32_t set = 0; set < 2; ++set) {
      h.add(tips.defines[d].active[set]);
      for (uint32_t i = 0; i < tips.defines[d].active[set]; ++i) {
        for (float f : tips.defines[d].items[set][i].position) h.addFloat(f);
      }
    }
  }
  return h.value();
}

}  // namespace bulletbench
