// The frame step allocates nothing: allocations are counted through the sanitizer's hooks while an
// animated instance (spline keys, bones, morphs, events) runs for a while. Starting its animations
// again, with and without a restart, allocates nothing either once each has run.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "base/DMathTable.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/tests/ModelWriter.h"
#include "model3d/tests/NullInstanceHost.h"
#include "render3d/core/l3dReport.h"

// The sanitizers' allocation hooks see every malloc and operator new of the process. Builds without
// a sanitizer lack them, and the test is skipped there.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace {
bool counting = false;
size_t allocations = 0;
void countAllocation(const volatile void*, size_t) {
  if (counting) ++allocations;
}
void ignoreFree(const volatile void*) {}
}  // namespace

namespace mw = modelwriter;

namespace {

class QuietHost : public NullInstanceHost {
 public:
  QuietHost() : NullInstanceHost(true) {}
  void SePlay(L3DSeGroup*, uint32_t, const void*) override { ++sounds; }

  int sounds = 0;
};

// A model whose animation "anim" has spline keys on three bones, morphs, a sound event and a
// go-to-frame event; "still" is a copy of it.
mw::Model animatedModel() {
  mw::Model m = mw::simpleModel();
  mw::Bone tip;
  tip.name = "tip";
  m.parts[0].bones[0].children.push_back(tip);
  mw::Map map;
  map.name = "m";
  mw::MapEntry e;
  e.values[2] = 2;
  map.entries.push_back(e);
  m.parts[0].morphMaps.push_back(map);
  mw::Anim& a = m.anims[0];
  a.lastFrame = 30;
  a.motions.clear();
  for (uint32_t b = 0; b <= 2; ++b) {
    mw::Motion motion;
    motion.bone = b;
    for (uint32_t f = 0; f <= 30; f += 10) {
      mw::Key k;
      k.frame = f;
      k.flags = 2;
      k.position[0] = float(f);
      k.rotation[2] = 0.01f * float(f);
      k.rotation[3] = 1;
      motion.keys.push_back(k);
    }
    if (b == 0) {
      mw::MorphGroup g;
      g.morphs = {{5, 1}, {20, 1}};
      motion.morphGroups.push_back(g);
    }
    a.motions.push_back(motion);
  }
  mw::Event se;
  se.type = 1;
  se.frame = 3;
  se.choices = {1, 2, 3};
  mw::Event jump;
  jump.type = 5;
  jump.frame = 12;
  jump.number = 1;
  a.events = {se, jump};
  mw::Anim still = a;
  still.name = "still";
  m.anims.push_back(still);
  return m;
}

bool installHooks() {
  static bool installed = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree) != 0;
  return installed;
}

TEST(InstanceAllocations, TheFrameStepAllocatesNothing) {
  if (__sanitizer_install_malloc_and_free_hooks == nullptr)
    GTEST_SKIP() << "no allocation hooks in this build";
  l3dReportFlags = 0;
  kosm::DInitSinTable();
  const mw::Model m = animatedModel();

  kosm::DData stream;
  mw::openMemory(stream, m.masked(), "model.dgo");
  kosm::rcptr<L3DObjectData> model;
  model.New();
  model->Load(stream);
  QuietHost host;
  kosm::rcptr<L3DObjectInstance> instance;
  instance.New();
  instance->Create(&host, model, L3D_OBJINST_PARAM{});
  instance->SetAnim(instance->CreateAnim("anim"), 1);

  ASSERT_TRUE(installHooks());
  // The hooks do count: one block here.
  allocations = 0;
  counting = true;
  {
    std::string probe(100, 'x');
    volatile char* keep = probe.data();
    (void)keep;
  }
  counting = false;
  ASSERT_EQ(allocations, 1u);

  allocations = 0;
  counting = true;
  for (int i = 0; i < 100; ++i) instance->ForwardAnimFrame();
  counting = false;
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(host.sounds, 5);  // the events did fire
}

// Bullets and fighters start their animations over and over: once the instance has held an
// animation with events, starting one again (restarting it or not) reuses what it holds.
TEST(InstanceAllocations, StartingAnimationsAgainAllocatesNothing) {
  if (__sanitizer_install_malloc_and_free_hooks == nullptr)
    GTEST_SKIP() << "no allocation hooks in this build";
  l3dReportFlags = 0;
  kosm::DInitSinTable();
  kosm::DData stream;
  mw::openMemory(stream, animatedModel().masked(), "model.dgo");
  kosm::rcptr<L3DObjectData> model;
  model.New();
  model->Load(stream);
  QuietHost host;
  kosm::rcptr<L3DObjectInstance> instance;
  instance.New();
  instance->Create(&host, model, L3D_OBJINST_PARAM{});
  const kosm::rcptr<L3DAnimInstance> anim = instance->CreateAnim("anim"),
                                     still = instance->CreateAnim("still");
  ASSERT_TRUE(anim);
  ASSERT_TRUE(still);
  instance->SetAnim(anim, 1);
  instance->ForwardAnimFrame();
  instance->SetAnim(still, 1);
  instance->ForwardAnimFrame();
  ASSERT_TRUE(installHooks());

  allocations = 0;
  counting = true;
  for (int round = 0; round < 3; ++round) {
    instance->SetAnim(anim, 1);
    for (int i = 0; i < 5; ++i) instance->ForwardAnimFrame();
    instance->SetAnim(still, 0);
    for (int i = 0; i < 5; ++i) instance->ForwardAnimFrame();
  }
  counting = false;
  EXPECT_EQ(allocations, 0u);
  // The own events and the animation's are both stepped.
  EXPECT_EQ(instance->activeEventSets.GetCount(), 2u);
  EXPECT_GT(host.sounds, 0);
}

}  // namespace
