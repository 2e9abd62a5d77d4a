// A bullet manager on a small world for the map bullet tests: a script VM, the engine's generator
// with a fixed seed, a spatial index, a collision world whose faces the shot queries meet, and
// stand-in map objects that count their references and collect the damage delivered to them.
#pragma once

#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bulletmotion/tests/BulletTestSupport.h"
#include "map/bullet/BulletManager.h"
#include "map/collision/tests/CollTestWorld.h"
#include "map/spatial/SpatialIndex.h"

namespace bullettest {

struct FakeObject {
  tv::FixedVec3 position;
  int32_t heading = 0;
  int32_t trackHeading = 0;
  tv::FixedVec3 centre[2];
  int32_t refs = 0;
  bool exited = false;
  std::vector<ScriptObject> notifies[2];
  std::set<qm::AttackRecord*> seen[2];
};

inline qm::Object* asObject(FakeObject& f) { return reinterpret_cast<qm::Object*>(&f); }
inline FakeObject& fake(const qm::Object& o) {
  return *reinterpret_cast<FakeObject*>(const_cast<qm::Object*>(&o));
}

class FakeObjects : public qm::AttackObjects {
 public:
  qm::Object* objectOf(qm::ScriptContext*) override { return nullptr; }
  void addRef(qm::Object& o) override { ++fake(o).refs; }
  void releaseRef(qm::Object& o) override { --fake(o).refs; }
  bool hasExited(const qm::Object& o) override { return fake(o).exited; }
  tv::FixedVec3 position(const qm::Object& o) override { return fake(o).position; }
  int32_t heading(const qm::Object& o) override { return fake(o).heading; }
  int32_t trackHeading(const qm::Object& o) override { return fake(o).trackHeading; }
  tv::FixedVec3 slotCentre(const qm::Object& o, int32_t slot) override { return fake(o).centre[slot & 1]; }
  bool registerHit(qm::Object& o, int32_t slot, qm::AttackRecord& attack) override {
    return fake(o).seen[slot & 1].insert(&attack).second;
  }
  void deliverDamage(qm::Object& o, int32_t slot, const ScriptObject& table) override {
    fake(o).notifies[slot & 1].push_back(table);
  }
};

class BulletWorldTest : public BulletScriptTest {
 protected:
  void SetUp() override {
    BulletScriptTest::SetUp();
    world = std::make_unique<colltest::World>();
    random = velRandomCreate(1234);
    spatial.setupSpatialIndex(colltest::fx(-64, -64, -64), colltest::fx(64, 64, 64), qm::kSpatialQuadtree, 6);
    qm::BulletManager::Services s;
    s.vm = host().vm.vm;
    s.random = &random;
    s.spatial = &spatial;
    s.frameFlags = &frameFlags;
    manager.setup(s);
    manager.setShotMap({&world->boundsMin, &world->boundsMax, &world->index, &world->jitter});
    manager.setObjects(&objects);
  }
  void TearDown() override {
    manager.teardown();
    things.clear();
    spatial.destroySpatialIndex();
    std::free(random);
    world.reset();
    BulletScriptTest::TearDown();
  }

  qm::BulletType* type(int32_t count) {
    qm::BulletTypeTable table;
    table.count = count;
    return manager.defineType(table, u"");
  }
  // A motion of the type from the rest of its table ("events = [...]" and so on).
  qm::BulletMotion* motion(const qm::BulletType* t, const std::u16string& rest = u"") {
    const std::u16string table = u"{type = " + std::u16string(toU16(t != nullptr ? t->handle : 0)) +
                                 (rest.empty() ? u"" : u", ") + rest + u"}";
    const int32_t handle = manager.defineMotion(eval(table));
    EXPECT_NE(handle, 0);
    return manager.findMotion(handle);
  }
  static std::u16string toU16(int32_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  }
  bool add(qm::BulletMotion* m, const qm::BulletLaunch& launch = qm::BulletLaunch()) {
    return manager.addRequest(*m, launch);
  }
  std::vector<qm::Bullet*> live() const {
    std::vector<qm::Bullet*> out;
    for (qm::Bullet* b = manager.live().first; b != nullptr; b = static_cast<qm::Bullet*>(b->next))
      out.push_back(b);
    return out;
  }
  // The live bullets' types as indices into `types`.
  std::vector<int> liveTypes(const std::vector<qm::BulletType*>& types) const {
    std::vector<int> out;
    for (qm::Bullet* b : live()) {
      int index = -1;
      for (size_t i = 0; i < types.size(); ++i)
        if (types[i] == b->type) index = static_cast<int>(i);
      out.push_back(index);
    }
    return out;
  }

  // A stand-in object that outlives the manager's references to it.
  FakeObject& object() { return things.emplace_back(); }

  std::deque<FakeObject> things;
  std::unique_ptr<colltest::World> world;
  VelRandom* random = nullptr;
  qm::SpatialIndex spatial;
  uint32_t frameFlags = 0;
  FakeObjects objects;
  qm::BulletManager manager;
};

}  // namespace bullettest
