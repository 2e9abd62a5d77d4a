// Live effects: the frame task's order, lifetimes, delays and holds, the key table, detaching, and
// the part step with its events, random draws, parent matrices and trails.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model3d/tests/EffectTestHost.h"

using namespace effecttest;

namespace {

class EffectTask : public EffectTest {
 protected:
  // One effect whose root part has these events; parts as given.
  L3D_EFFECT_DATA* effect(std::vector<ew::Event> rootEvents, std::vector<ew::Part> partList = {},
                          uint32_t rootFlags = 0, uint32_t images = 1) {
    ew::Definition def = ew::simpleDefinition();
    def.images.resize(images);
    setDefinition(def);
    ew::Data d;
    ew::Root root;
    root.flags = rootFlags;
    root.rootPart.events = std::move(rootEvents);
    root.parts = std::move(partList);
    d.roots.push_back(root);
    return loadData(d);
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) manager.Task();
  }
  L3D_EFFECT_WORKROOT* first() { return manager.GetFirstInstance(); }
  static ew::Event image(int32_t frame, int32_t model = -1, int32_t order = 0) {
    return ew::ev(frame, EV_IMAGE).u(0).i(model).i(order);
  }
};

TEST_F(EffectTask, EventsFireInTheStepOfTheirFrameAndTheLastEndsThePart) {
  L3D_EFFECT_DATA* data = effect({ew::ev(0, EV_POS).f(1).f(0).f(0), ew::ev(0, EV_SCALE).f(2).f(2).f(2),
                                  ew::ev(5, EV_POS).f(5).f(0).f(0)});
  play(data);
  steps(1);
  ASSERT_EQ(liveCount(), 1u);
  EXPECT_EQ(first()->rootPart.position[0], 1.0f);
  EXPECT_EQ(first()->rootPart.scale[0], 2.0f);
  steps(4);
  EXPECT_EQ(liveCount(), 1u);
  EXPECT_EQ(first()->rootPart.frame, 4);
  steps(1);  // frame 5: its event fires and, being the last, ends the part and the instance
  EXPECT_EQ(liveCount(), 0u);
}

TEST_F(EffectTask, GotoLoopsAndRefiresTheTargetFrame) {
  L3D_EFFECT_DATA* data = effect({ew::ev(0, EV_POS).f(0).f(0).f(0), ew::ev(0, EV_POS_VEL).f(1).f(0).f(0),
                                  ew::ev(10, EV_GOTO).u(0).i(-1)});
  play(data);
  steps(10);
  EXPECT_EQ(first()->rootPart.position[0], 10.0f);
  steps(1);  // frame 10 jumps to 0: the frame-0 events fire again in this step
  EXPECT_EQ(first()->rootPart.frame, 0);
  EXPECT_EQ(first()->rootPart.position[0], 1.0f);
  steps(100);
  EXPECT_EQ(liveCount(), 1u);
}

TEST_F(EffectTask, AJumpOntoItsOwnFrameFiresOncePerStep) {
  // Without the once-per-step rule this step would never end.
  L3D_EFFECT_DATA* data = effect({ew::ev(0, EV_POS_VEL).f(1).f(0).f(0), ew::ev(3, EV_GOTO).u(3).i(-1),
                                  ew::ev(3, EV_POS_VEL).f(0).f(2).f(0), ew::ev(4, EV_END)});
  play(data);
  steps(4);
  ASSERT_EQ(liveCount(), 1u);
  EXPECT_EQ(first()->rootPart.frame, 3);
  EXPECT_EQ(first()->rootPart.posVel[1], 2.0f);
  steps(1);
  EXPECT_EQ(liveCount(), 0u);
}

TEST_F(EffectTask, GotoTargetsTheRootPartAndPartsByNumber) {
  ew::Part looping{0, {ew::ev(0, EV_POS).f(0).f(0).f(0), ew::ev(100, EV_END)}};
  L3D_EFFECT_DATA* data =
      effect({ew::ev(0, EV_SPAWN).u(0), ew::ev(4, EV_GOTO).u(50).u(0), ew::ev(4, EV_GOTO).u(20).i(-2),
              ew::ev(21, EV_POS).f(9).f(0).f(0), ew::ev(100, EV_END)},
             {looping});
  play(data);
  steps(5);  // frame 4: the root part's jump waits; the part steps after it and jumps at once
  EXPECT_EQ(first()->rootPart.pendingJump, 20);
  ASSERT_EQ(parts(first()).size(), 1u);
  EXPECT_EQ(parts(first())[0]->frame, 50);
  steps(1);
  EXPECT_EQ(first()->rootPart.frame, 20);
  EXPECT_EQ(parts(first())[0]->frame, 51);
  steps(1);
  EXPECT_EQ(first()->rootPart.position[0], 9.0f);

  L3D_EFFECT_DATA* bad = effect({ew::ev(0, EV_GOTO).u(0).u(1)}, {looping});
  play(bad);
  EXPECT_EQ(fatal([&] { steps(1); }), "[L3DEffectManager::_TaskPart] パーツ番号が範囲外(1/1)");
  L3D_EFFECT_DATA* badSpawn = effect({ew::ev(0, EV_SPAWN).i(-1)}, {looping});
  manager.StopAll();
  play(badSpawn);
  EXPECT_EQ(fatal([&] { steps(1); }), "[L3DEffectManager::_TaskPart] パーツ番号が範囲外(-1/1)");
}

TEST_F(EffectTask, LifetimeDelayAndHold) {
  L3D_EFFECT_DATA* data =
      effect({ew::ev(0, EV_SOUND).u(0).u(3), ew::ev(0, EV_POS_VEL).f(1).f(0).f(0), ew::ev(100, EV_END)});
  auto plays = [&] {
    int n = 0;
    for (const SeCall& c : host.se) n += c.op == "play";
    return n;
  };
  // Lifetime 0: stopped at the first step, before any part step.
  play(data, 0, nullptr, nullptr, nullptr, nullptr, 0, 0);
  steps(1);
  EXPECT_EQ(liveCount(), 0u);
  EXPECT_EQ(plays(), 0);
  // Lifetime 3, delay 5: stopped at the start of the fourth step, no part ever stepped.
  play(data, 0, nullptr, nullptr, nullptr, nullptr, 5, 3);
  steps(3);
  EXPECT_EQ(liveCount(), 1u);
  steps(1);
  EXPECT_EQ(liveCount(), 0u);
  EXPECT_EQ(plays(), 0);
  // Delay 2: the first part step is the third Task.
  play(data, 0, nullptr, nullptr, nullptr, nullptr, 2, -1);
  steps(2);
  EXPECT_EQ(first()->rootPart.frame, -1);
  steps(1);
  EXPECT_EQ(first()->rootPart.frame, 0);
  EXPECT_EQ(plays(), 1);
  // Hold 3 for 2 frames: skipped twice, stepping again in the third; hold 2 alone keeps stepping.
  first()->holdFlags = 3;
  first()->holdCount = 2;
  steps(2);
  EXPECT_EQ(first()->rootPart.frame, 0);
  steps(1);
  EXPECT_EQ(first()->rootPart.frame, 1);
  EXPECT_EQ(first()->holdFlags, 0u);
  first()->holdFlags = 2;
  first()->holdCount = 2;
  steps(2);
  EXPECT_EQ(first()->rootPart.frame, 3);
  EXPECT_EQ(first()->holdFlags, 2u);
  steps(1);
  EXPECT_EQ(first()->holdFlags, 0u);
}

TEST_F(EffectTask, NewestInstanceStepsFirstAndAnEmptyRootPartFinishesAtOnce) {
  L3D_EFFECT_DATA* empty = effect({});
  play(empty);
  EXPECT_EQ(liveCount(), 1u);
  steps(1);
  EXPECT_EQ(liveCount(), 0u);

  // Two instances drawing from the generator: the newer one draws first.
  L3D_EFFECT_DATA* data = effect({ew::ev(0, EV_POS_RANDOM).f(0).f(1).f(0).f(0).f(0).f(0), ew::ev(9, EV_END)});
  play(data);
  L3D_EFFECT_WORKROOT* older = first();
  play(data);
  L3D_EFFECT_WORKROOT* newer = first();
  steps(1);
  L3D_RANDOM ref = kSeed;
  EXPECT_EQ(newer->rootPart.position[0], refFloat(ref));
  refFloat(ref);
  refFloat(ref);
  EXPECT_EQ(older->rootPart.position[0], refFloat(ref));
}

TEST_F(EffectTask, KeysAreSharedRenumberedAndEmptied) {
  L3D_EFFECT_DATA* data = effect({image(0), ew::ev(100, EV_END)});
  const float edge[3] = {0, 0, 0};
  int a = 0, b = 0, c = 0;
  // A key without owner, edges or keyed flag is not registered.
  play(data, 0, &a);
  EXPECT_EQ(manager.keyCount, 0u);
  EXPECT_EQ(first()->keyIndex, -1);
  manager.DetachKey(&a);

  manager.StopAll();
  play(data, 0, &a, nullptr, edge, nullptr);
  L3D_EFFECT_WORKROOT* a1 = first();
  play(data, 0, &b, nullptr, edge, nullptr);
  L3D_EFFECT_WORKROOT* b1 = first();
  play(data, 0, &c, nullptr, edge, nullptr);
  L3D_EFFECT_WORKROOT* c1 = first();
  play(data, 0, &a, nullptr, edge, nullptr);
  L3D_EFFECT_WORKROOT* a2 = first();
  ASSERT_EQ(manager.keyCount, 3u);
  EXPECT_EQ(a1->keyIndex, 0);
  EXPECT_EQ(a2->keyIndex, 0);
  EXPECT_EQ(manager.keys[0].first, a2);
  manager.Stop(a1);
  EXPECT_EQ(manager.keyCount, 3u);
  EXPECT_EQ(manager.keys[0].first, a2);
  // Emptying entry 0 moves the last entry (c) into its place.
  manager.Stop(a2);
  ASSERT_EQ(manager.keyCount, 2u);
  EXPECT_EQ(manager.keys[0].key, &c);
  EXPECT_EQ(c1->keyIndex, 0);
  EXPECT_EQ(b1->keyIndex, 1);
  manager.StopAll();
  EXPECT_EQ(manager.keyCount, 0u);
  EXPECT_EQ(liveCount(), 0u);
}

TEST_F(EffectTask, DetachStopsOrFreesDetachableParts) {
  ew::Part stays{0, {ew::ev(0, EV_POS).f(0).f(0).f(0), ew::ev(100, EV_END)}};
  ew::Part goes{2, {ew::ev(0, EV_POS).f(0).f(0).f(0), ew::ev(100, EV_END)}};
  L3D_TRANSFORM owner;
  owner.position[0] = 4;
  int key = 0;
  L3D_EFFECT_DATA* data = effect({ew::ev(0, EV_SPAWN).u(0), ew::ev(0, EV_SPAWN).u(1), ew::ev(100, EV_END)},
                                 {stays, goes}, L3D_EFFECT_ROOTDATA::kFollow);
  play(data, 0, &key, &owner);
  steps(1);
  ASSERT_EQ(parts(first()).size(), 2u);
  owner.position[0] = 6;
  manager.DetachKey(&key);
  ASSERT_EQ(liveCount(), 1u);
  ASSERT_EQ(parts(first()).size(), 1u);
  EXPECT_EQ(parts(first())[0]->data, &data->roots[0].parts[0]);
  EXPECT_EQ(first()->owner, nullptr);
  steps(1);
  EXPECT_EQ(first()->position[0], 4.0f);  // where the owner was at the last step

  L3D_EFFECT_DATA* stopping =
      effect({ew::ev(0, EV_SPAWN).u(0), ew::ev(100, EV_END)}, {stays}, L3D_EFFECT_ROOTDATA::kStopOnDetach);
  play(stopping, 0, &key);
  manager.DetachKey(&key);
  EXPECT_EQ(liveCount(), 0u);
  EXPECT_EQ(manager.keyCount, 0u);
}

TEST_F(EffectTask, PartsTakeTheirPlacementOnceOrFollowTheRootPart) {
  ew::Part loose{0, {ew::ev(0, EV_POS).f(0).f(0).f(0), ew::ev(100, EV_END)}};
  ew::Part attached{1, {ew::ev(0, EV_POS).f(0).f(0).f(0), ew::ev(100, EV_END)}};
  L3D_TRANSFORM owner;
  L3D_EFFECT_DATA* data = effect({ew::ev(30, EV_SPAWN).u(0), ew::ev(30, EV_SPAWN).u(1), ew::ev(100, EV_END)},
                                 {loose, attached}, L3D_EFFECT_ROOTDATA::kFollow);
  int key = 0;
  play(data, 0, &key, &owner);
  for (int step = 0; step < 30; ++step) {
    owner.position[0] = float(step);
    steps(1);
  }
  owner.position[0] = 30;
  steps(1);  // frame 30: both spawn and step in this frame
  std::vector<L3D_EFFECT_WORKPART*> ps = parts(first());
  ASSERT_EQ(ps.size(), 2u);
  L3D_EFFECT_WORKPART* attachedPart = ps[0];
  L3D_EFFECT_WORKPART* loosePart = ps[1];
  EXPECT_EQ(loosePart->world.m[3][0], 30.0f);
  EXPECT_EQ(attachedPart->world.m[3][0], 30.0f);
  owner.position[0] = 50;
  steps(1);
  EXPECT_EQ(first()->rootPart.world.m[3][0], 50.0f);
  EXPECT_EQ(loosePart->world.m[3][0], 30.0f);
  EXPECT_EQ(attachedPart->world.m[3][0], 50.0f);
  manager.DetachKey(&key);
}

TEST_F(EffectTask, APartTakesItsPlacementAtItsFirstStepWhateverTheFrame) {
  // The first step jumps past frame 0: the placement is still taken, never left unset.
  L3D_TRANSFORM owner;
  owner.position[1] = 3;
  L3D_EFFECT_DATA* data = effect({ew::ev(0, EV_GOTO).u(5).i(-1), ew::ev(100, EV_END)});
  const float offset[3] = {1, 0, 0}, rotation[4] = {0, 0, 0, 1}, scale[3] = {2, 2, 2};
  manager.Play(data, 0, 0, -1, offset, rotation, scale, nullptr, &owner, nullptr, nullptr);
  steps(1);
  EXPECT_EQ(first()->rootPart.frame, 5);
  const LMat& w = first()->rootPart.world;
  EXPECT_EQ(w.m[0][0], 2.0f);
  EXPECT_EQ(w.m[3][0], 1.0f);
  EXPECT_EQ(w.m[3][1], 3.0f);
}

TEST_F(EffectTask, ImageAnimationShufflesAndColours) {
  L3D_EFFECT_DATA* anim =
      effect({ew::ev(0, EV_IMAGE_ANIM).u(4).u(7).u(2).i(-1).u(0), ew::ev(100, EV_END)}, {}, 0, 8);
  play(anim);
  std::vector<int32_t> shown;
  for (int i = 0; i < 10; ++i) {
    steps(1);
    shown.push_back(first()->rootPart.image);
  }
  EXPECT_EQ(shown, (std::vector<int32_t>{4, 4, 5, 5, 6, 6, 7, 7, 7, 7}));
  EXPECT_EQ(first()->rootPart.showMode, 1u);

  manager.StopAll();
  L3D_EFFECT_DATA* early = effect({ew::ev(0, EV_COLOR).f(1).f(1).f(1).f(1), image(1), ew::ev(9, EV_END)});
  play(early);
  EXPECT_EQ(fatal([&] { steps(1); }), "[L3DEffectManager::_TaskPart] img番号が不正(-1/1)");

  manager.StopAll();
  ew::Definition def = ew::simpleDefinition();
  def.images[0].color[0] = 0.5f;
  setDefinition(def);
  ew::Data d;
  ew::Root r;
  r.rootPart.events = {image(0), ew::ev(0, EV_COLOR).f(0.8f).f(1).f(1).f(1),
                       ew::ev(0, EV_COLOR_VEL).f(0.5f).f(0).f(0).f(-0.1f), ew::ev(100, EV_END)};
  d.roots.push_back(r);
  play(loadData(d));
  steps(1);
  L3D_EFFECT_WORKPART& p = first()->rootPart;
  EXPECT_EQ(p.color[0], 1.0f);  // 0.8 + 0.5 stops at 1
  EXPECT_FLOAT_EQ(p.color[3], 0.9f);
  EXPECT_EQ(p.shownColor[0], 0.5f);  // image colour x colour
  steps(20);
  EXPECT_EQ(p.color[3], 0.0f);
}

TEST_F(EffectTask, RandomDrawsComeInTheirOrder) {
  L3D_EFFECT_DATA* data = effect({ew::ev(0, EV_POS_RANDOM).f(1).f(2).f(3).f(4).f(5).f(6),
                                  ew::ev(0, EV_SCALE2_RANDOM).f(1).f(1).f(2).f(2),
                                  ew::ev(0, EV_ROTATE_RANDOM).f(0).f(0).f(1).f(0).f(0).f(0).f(90).f(0),
                                  ew::ev(0, EV_ROT_VEL).f(0).f(0).f(0).f(45), ew::ev(9, EV_END)});
  play(data);
  steps(1);
  L3D_RANDOM ref = kSeed;
  const L3D_EFFECT_WORKPART& p = first()->rootPart;
  const float x = 1 + refFloat(ref) * 2, y = 3 + refFloat(ref) * 4, z = 5 + refFloat(ref) * 6;
  EXPECT_EQ(p.position[0], x);
  EXPECT_EQ(p.position[1], y);
  EXPECT_EQ(p.position[2], z);
  // Pairs in the file: xy (1, 1), z (2, 2).
  const float sx = 1 + refFloat(ref) * 1;
  const float sz = 2 + refFloat(ref) * 2;
  EXPECT_EQ(p.scale[0], sx);
  EXPECT_EQ(p.scale[1], sx);
  EXPECT_EQ(p.scale[2], sz);
  // The angle is drawn first, then the axis: 90 degrees about y (ranges 0 still take draws).
  for (int i = 0; i < 4; ++i) refFloat(ref);
  EXPECT_NEAR(p.rotation[1], std::sin(float(M_PI) / 4), 1e-6);
  EXPECT_NEAR(p.rotation[3], std::cos(float(M_PI) / 4), 1e-6);
  // Axis 0: the identity per step, the rotation stays.
  EXPECT_EQ(std::vector<float>(p.rotStep, p.rotStep + 4), std::vector<float>({0, 0, 0, 1}));
  EXPECT_EQ(host.random.w, ref.w);
}

TEST_F(EffectTask, LocalVelocityFollowsThePartsRotation) {
  L3D_EFFECT_DATA* data =
      effect({ew::ev(0, EV_ROTATE).f(0).f(0).f(1).f(90), ew::ev(0, EV_POS_VEL_LOCAL).f(1).f(0).f(0),
              ew::ev(1, EV_POS_LOCAL).f(0).f(2).f(0), ew::ev(9, EV_END)});
  play(data);
  steps(1);
  const L3D_EFFECT_WORKPART& p = first()->rootPart;
  // Row vectors: x turned 90 degrees about z is y.
  EXPECT_NEAR(p.position[0], 0.0f, 1e-6);
  EXPECT_NEAR(p.position[1], 1.0f, 1e-6);
  steps(1);  // (0, 2, 0) local is (-2, 0, 0), and the position is held from then on
  EXPECT_NEAR(p.position[0], -2.0f, 1e-6);
  EXPECT_NEAR(p.position[1], 0.0f, 1e-6);
  EXPECT_EQ(p.posMode, 0u);
}

TEST_F(EffectTask, SoundsPlayWithThePartAsKeyAndStopWithIt) {
  L3D_EFFECT_DATA* data =
      effect({ew::ev(0, EV_SOUND).u(1).u(7), ew::ev(0, EV_SOUND).u(5).u(2), ew::ev(2, EV_END)});
  auto* g = reinterpret_cast<L3DSeGroup*>(0x1000);
  L3DSeGroup* groups[2] = {nullptr, g};
  manager.SetSeGroups(data, 2, groups);
  host.se.clear();
  play(data);
  steps(1);
  const void* part = &first()->rootPart;
  ASSERT_EQ(host.se.size(), 2u);
  EXPECT_EQ(host.se[0].group, g);
  EXPECT_EQ(host.se[0].sound, 7u);
  EXPECT_EQ(host.se[0].key, part);
  EXPECT_EQ(host.se[1].group, nullptr);  // group 5 does not exist
  steps(2);
  ASSERT_EQ(host.se.size(), 3u);
  EXPECT_EQ(host.se[2].op, "stop");
  EXPECT_EQ(host.se[2].key, part);

  host.seManager = false;
  host.se.clear();
  play(data);
  steps(3);
  EXPECT_TRUE(host.se.empty());
}

TEST_F(EffectTask, SpawnCyclesAreFatal) {
  // Part 0 spawns part 0 at once: only a cycle nests deeper than there are parts.
  ew::Part cyclic{0, {ew::ev(0, EV_SPAWN).u(0), ew::ev(9, EV_END)}};
  L3D_EFFECT_DATA* data = effect({ew::ev(0, EV_SPAWN).u(0), ew::ev(9, EV_END)}, {cyclic});
  play(data);
  EXPECT_EQ(fatal([&] { steps(1); }), "[L3DEffectManager::_TaskPart] パーツの生成が循環している(0/1)");
  manager.StopAll();

  // A chain as deep as the part count is fine, and its parts step in the frame they are made.
  ew::Part p0{0, {ew::ev(0, EV_SPAWN).u(1), ew::ev(9, EV_END)}};
  ew::Part p1{0, {ew::ev(0, EV_SPAWN).u(2), ew::ev(9, EV_END)}};
  ew::Part p2{0, {ew::ev(0, EV_POS).f(1).f(0).f(0), ew::ev(9, EV_END)}};
  play(effect({ew::ev(0, EV_SPAWN).u(0), ew::ev(20, EV_END)}, {p0, p1, p2}));
  steps(1);
  std::vector<L3D_EFFECT_WORKPART*> ps = parts(first());
  ASSERT_EQ(ps.size(), 3u);
  for (L3D_EFFECT_WORKPART* p : ps) EXPECT_EQ(p->frame, 0);
  steps(10);
  EXPECT_TRUE(parts(first()).empty());
}

TEST_F(EffectTask, APartSpawnedByAPartStepsBeforeItsSpawnersLaterEvents) {
  // 0 spawns 1 and 2; 1 spawns 3. Each draws its position after its spawns, so the draws show the
  // order of the steps: 3 inside 1's spawn, 1 inside 0's first spawn, then 2, then 0 itself.
  auto drawing = [](std::vector<ew::Event> spawns) {
    spawns.push_back(ew::ev(0, EV_POS_RANDOM).f(0).f(1).f(0).f(1).f(0).f(1));
    spawns.push_back(ew::ev(9, EV_END));
    return ew::Part{0, std::move(spawns)};
  };
  play(effect({ew::ev(0, EV_SPAWN).u(0), ew::ev(20, EV_END)},
              {drawing({ew::ev(0, EV_SPAWN).u(1), ew::ev(0, EV_SPAWN).u(2)}),
               drawing({ew::ev(0, EV_SPAWN).u(3)}), drawing({}), drawing({})}));
  steps(1);
  const L3D_EFFECT_PARTDATA* data0 = &first()->rootData->parts[0];
  std::vector<int> numbers;
  for (L3D_EFFECT_WORKPART* p : parts(first())) numbers.push_back(int(p->data - data0));
  EXPECT_EQ(numbers, (std::vector<int>{2, 3, 1, 0}));  // newest first

  L3D_RANDOM ref = kSeed;
  for (int number : {3, 1, 2, 0}) {
    SCOPED_TRACE(number);
    const L3D_EFFECT_WORKPART* p =
        parts(first())[size_t(std::find(numbers.begin(), numbers.end(), number) - numbers.begin())];
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p->position[i], refFloat(ref));
    EXPECT_EQ(p->frame, 0);
  }
  EXPECT_EQ(host.random.w, ref.w);
}

TEST_F(EffectTask, AChainOfAHundredThousandSpawnsStepsInOneFrame) {
  // Each part spawns the next at frame 0: every part steps in the frame it is made, however long the
  // chain (the nesting must not live on the native stack).
  constexpr uint32_t kParts = 100000;
  std::vector<ew::Part> chain(kParts);
  for (uint32_t i = 0; i + 1 < kParts; ++i)
    chain[i].events = {ew::ev(0, EV_SPAWN).u(i + 1), ew::ev(9, EV_END)};
  chain.back().events = {ew::ev(0, EV_POS).f(7).f(0).f(0), ew::ev(9, EV_END)};
  play(effect({ew::ev(0, EV_SPAWN).u(0), ew::ev(20, EV_END)}, std::move(chain)));
  steps(1);
  const std::vector<L3D_EFFECT_WORKPART*> live = parts(first());
  ASSERT_EQ(live.size(), kParts);
  EXPECT_EQ(live.front()->data, &first()->rootData->parts[kParts - 1]);
  EXPECT_EQ(live.front()->position[0], 7.0f);
  EXPECT_TRUE(std::all_of(live.begin(), live.end(), [](L3D_EFFECT_WORKPART* p) { return p->frame == 0; }));
  steps(9);
  EXPECT_TRUE(parts(first()).empty());
}

TEST_F(EffectTask, DrawListKeepsOrderKeys) {
  ew::Part a{0, {image(0, -1, 5), ew::ev(9, EV_END)}};
  ew::Part b{0, {image(0, -1, -1), ew::ev(9, EV_END)}};
  ew::Part c{0, {image(0, -1, 5), ew::ev(1, EV_IMAGE).u(0).i(-1).i(0), ew::ev(9, EV_END)}};
  play(effect({image(0, -1, 2), ew::ev(0, EV_SPAWN).u(0), ew::ev(0, EV_SPAWN).u(1), ew::ev(0, EV_SPAWN).u(2),
               ew::ev(20, EV_END)},
              {a, b, c}));
  steps(1);
  auto keys = [&] {
    std::vector<int32_t> out;
    for (L3D_EFFECT_WORKPART* p = first()->drawList; p; p = p->drawNext) out.push_back(p->orderKey);
    return out;
  };
  // Spawned parts take the root's order key (2) as their base.
  EXPECT_EQ(keys(), (std::vector<int32_t>{1, 2, 7, 7}));
  steps(1);
  EXPECT_EQ(keys(), (std::vector<int32_t>{1, 2, 2, 7}));
  steps(9);  // the parts end and leave the list
  EXPECT_EQ(keys(), (std::vector<int32_t>{2}));
}

class EffectTrail : public EffectTask {
 protected:
  L3D_EFFECT_DATA* trail(uint32_t life, uint32_t interval, float spacing) {
    return effect({image(0, -5), ew::ev(0, EV_TRAIL).u(life).u(interval).f(spacing), ew::ev(1000, EV_END)});
  }
  const L3D_EFFECT_TRACKER& tracker() { return *first()->rootPart.tracker; }
  float a[3] = {0, 0, 0};
  float b[3] = {0, 1, 0};
  int key = 0;
};

TEST_F(EffectTrail, IntervalCommitsEveryThirdStepWithAProvisionalPointBetween) {
  play(trail(100, 3, 0), 0, &key, nullptr, a, b);
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  for (int i = 0; i < 7; ++i) {
    a[0] = b[0] = float(i);
    steps(1);
    seen.push_back({tracker().count, tracker().provisional});
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{
                      {1, 0}, {1, 1}, {1, 1}, {2, 0}, {2, 1}, {2, 1}, {3, 0}}));
  EXPECT_EQ(tracker().Point(2).a[0], 6.0f);
  EXPECT_EQ(tracker().Point(0).life, 100.0f - 6.0f);
}

TEST_F(EffectTrail, AJumpIsSubdividedIntoAtMostEightSteps) {
  play(trail(100, 1, 0.5f), 0, &key, nullptr, a, b);
  steps(1);
  ASSERT_EQ(tracker().count, 1u);
  // Both ends move 10 x spacing straight along x: 7 intermediate points, then the new one.
  a[0] = b[0] = 5;
  steps(1);
  ASSERT_EQ(tracker().count, 9u);
  // Equal moves: the ends swing on arcs about the pivot C = ((a - (b - a)) + (A - (B - A))) / 2.
  const double c[3] = {2.5, -1, 0};
  for (int end = 0; end < 2; ++end) {
    const L3D_EFFECT_TRACKPOINT oldest = tracker().Point(0);
    const float* last = end == 0 ? oldest.a : oldest.b;
    const double radius = std::hypot(last[0] - c[0], last[1] - c[1]);
    double previousX = -1;
    for (uint32_t i = 1; i < 9; ++i) {
      const L3D_EFFECT_TRACKPOINT point = tracker().Point(i);
      const float* p = end == 0 ? point.a : point.b;
      EXPECT_NEAR(std::hypot(p[0] - c[0], p[1] - c[1]), radius, 1e-4) << end << " " << i;
      EXPECT_GT(p[0], previousX) << end << " " << i;
      EXPECT_EQ(p[2], 0.0f);
      previousX = p[0];
    }
    const L3D_EFFECT_TRACKPOINT halfway = tracker().Point(4);
    const float* middle = end == 0 ? halfway.a : halfway.b;
    EXPECT_NEAR(middle[0], 2.5, 1e-4);
    EXPECT_NEAR(middle[1], c[1] + radius, 1e-4);
  }
  EXPECT_EQ(tracker().Point(8).a[0], 5.0f);
  EXPECT_FLOAT_EQ(tracker().Point(4).life, 99.0f + 4.0f * (100.0f - 99.0f) / 8.0f);
  // A huge jump is bounded before its integer conversion.
  a[0] = b[0] = 3e38f;
  steps(1);
  EXPECT_EQ(tracker().count, 17u);
}

TEST_F(EffectTrail, SixtyFourPointsAtMostAndDetachedTrailsFade) {
  play(trail(70, 1, 0), 0, &key, nullptr, a, b);
  for (int i = 0; i < 66; ++i) {
    a[0] = float(i);
    steps(1);
  }
  EXPECT_EQ(tracker().count, 64u);
  EXPECT_EQ(tracker().Point(0).a[0], 2.0f);
  EXPECT_EQ(tracker().Point(63).a[0], 65.0f);
  manager.DetachKey(&key);
  // The oldest point was committed at step 3 with life 70 and has 7 left.
  steps(7);
  EXPECT_EQ(tracker().count, 64u);
  steps(1);
  EXPECT_EQ(tracker().count, 63u);
  steps(70);
  EXPECT_EQ(tracker().count, 0u);
}

TEST_F(EffectTrail, LongTrailsKeepTheirPointsInOrder) {
  // Points die at the front and join at the back for far more steps than the tracker has room for;
  // every step the trail is the last eleven positions (life 10: a point is aged 11 times before it
  // falls below 0), oldest first, with lives counting up to the newest.
  play(trail(10, 1, 0), 0, &key, nullptr, a, b);
  for (int i = 0; i < 400; ++i) {
    a[0] = b[0] = float(i);
    steps(1);
    const uint32_t n = tracker().count;
    ASSERT_EQ(n, uint32_t(std::min(i + 1, 11))) << i;
    for (uint32_t k = 0; k < n; ++k) {
      const L3D_EFFECT_TRACKPOINT p = tracker().Point(k);
      ASSERT_EQ(p.a[0], float(i - int(n) + 1 + int(k))) << i << " " << k;
      ASSERT_EQ(p.b[0], p.a[0]);
      ASSERT_EQ(p.life, float(10 - int(n) + 1 + int(k))) << i << " " << k;
    }
  }
}

}  // namespace
