// Bullets with a model on a running engine with the real renderer (over the recording device): a type
// defined by a script takes its model from the cache with the three state animations and, with an
// attack collision group, gives its bullets attack volumes built from their instances; a bullet plays
// "normal" while it flies, "fadeout" after its timeout and "hit" after a noted hit, each state
// animation once; the hit reaches the object's slot with the bullet's serial and direction.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "map/bullet/BulletManager.h"
#include "map/bullet/tests/BulletWorld.h"
#include "map/tests/MapEngineFixture.h"
#include "map/tests/RendererMapFixture.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"

namespace maptest {
namespace {

namespace fs = std::filesystem;

class BulletModelsTest : public RendererMapTest {
 protected:
  BulletModelsTest() : RendererMapTest(u"BulletModelsTest", "map-bulletmodels-test") {}

  void afterEngine() override { things.clear(); }

  // A shot: the writer's model with an attack collision group and the three state animations.
  static std::string shot() {
    modelwriter::Model m = modelwriter::simpleModel();
    m.collGroups.at(0).type = 4;
    modelwriter::Anim normal = m.anims.at(0);
    normal.name = "normal";
    modelwriter::Anim fadeout = normal;
    fadeout.name = "fadeout";
    fadeout.lastFrame = 2;
    modelwriter::Anim hit = normal;
    hit.name = "hit";
    hit.lastFrame = 1;
    m.anims = {normal, fadeout, hit};
    return m.masked();
  }

  bullettest::FakeObject& object() { return things.emplace_back(); }

  std::deque<bullettest::FakeObject> things;
  bullettest::FakeObjects objects;
};

TEST_F(BulletModelsTest, StateAnimationsPlayOnceAndAttackVolumesFollowTheInstance) {
  startRenderer({{u"sys/shot.dgo", shot()}});
  start();
  engine->bullets = new qm::BulletManager();
  qm::BulletManager& bullets = *engine->bullets;
  bullets.setup(engine);
  bullets.setObjects(&objects);

  qm::BulletTypeTable table;
  table.geometryName = u"shot";
  table.count = 2;
  qm::BulletType* type = bullets.defineType(table, engine->mainContext.dir);
  ASSERT_NE(type->model, nullptr);
  EXPECT_EQ(std::u16string(type->model->name), u"scripts/game/sys/shot");
  for (const auto& animation : type->animations) EXPECT_TRUE(animation);
  EXPECT_EQ(type->flags, qm::BulletType::kAttackVolumes);
  ASSERT_EQ(type->freeBullets.count, 2);
  EXPECT_NE(type->freeBullets.first->bulletFlags & qm::Bullet::kHasVolumes, 0u);
  EXPECT_EQ(type->model->refCount, 1u);

  // Timeout 3: three frames of flight, then "fadeout" (last frame 2) plays three frames.
  const int32_t motion = bullets.defineMotion([&] {
    ScriptObject t = ScriptObject::newTable(vm());
    ScriptObject v = ScriptObject::null(vm());
    v.assignInteger(type->handle);
    t.set(u"type", v);
    v.assignInteger(3);
    t.set(u"timeout", v);
    return t;
  }());
  qm::BulletLaunch launch;
  launch.attackMask = 1;
  launch.position[2] = 2.0f;
  ASSERT_TRUE(bullets.addRequest(*bullets.findMotion(motion), launch));
  std::vector<int32_t> states;
  for (int i = 0; i < 8; ++i) {
    bullets.update();
    if (bullets.live().count == 0) break;
    const qm::Bullet& b = *bullets.live().first;
    states.push_back(b.state);
    if (b.state == qm::Bullet::kNormal) {
      // The volume is built from the instance's attack group at the bullet's place.
      EXPECT_EQ(b.volume.count, 1u);
      EXPECT_EQ(b.model.instance->transform.position[2], 2.0f);
    }
  }
  EXPECT_EQ(states, (std::vector<int32_t>{0, 0, 0, 1, 1, 1}));
  // Drawn only while live; the frame flags are 0, so the instances draw in mode 2.
  float light[3] = {0, 1, 1}, colour[4] = {1, 1, 1, 1}, ambient[4] = {1, 1, 1, 1};
  bullets.draw(light, colour, ambient);

  // A noted hit: the object gets one notify; the bullet plays "hit" (last frame 1) for two frames.
  ASSERT_TRUE(bullets.addRequest(*bullets.findMotion(motion), launch));
  bullets.update();
  ASSERT_EQ(bullets.live().count, 1);
  qm::Bullet& b = *bullets.live().first;
  bullettest::FakeObject& victim = object();
  victim.position = tv::FixedVec3{0, 0, 4096};
  b.noteTarget(0, *bullettest::asObject(victim), 1.0f);
  bullets.deliverNoted();
  ASSERT_EQ(victim.notifies[0].size(), 1u);
  EXPECT_EQ(victim.notifies[0][0].getInt(u"marker"), b.serial);
  states.clear();
  for (int i = 0; i < 5; ++i) {
    bullets.update();
    if (bullets.live().count == 0) break;
    states.push_back(bullets.live().first->state);
  }
  EXPECT_EQ(states, (std::vector<int32_t>{2, 2}));

  // Released with the runtime: the model goes back to the cache.
  engine->releaseRuntime();
  EXPECT_EQ(engine->bullets, nullptr);
}

}  // namespace
}  // namespace maptest
