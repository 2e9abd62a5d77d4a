// The map engine's set-up order, frame update order, task flag, damage notifies, base-id table and
// context switching, sound-effect group choice and the rebuild of a running engine.
#include <climits>

#include "app/Controller.h"
#include "map/tests/MapEngineFixture.h"

namespace maptest {
namespace {

using qm::ScriptContext;

TEST_F(MapEngineTest, SetupBuildsTheContextsTheirDirectoriesAndTheArgs) {
  ScriptObject args = ScriptObject::newTable(vm());
  start(args);
  EXPECT_EQ(std::u16string(engine->baseDir), u"scripts/game/");
  EXPECT_EQ(std::u16string(engine->seDir), u"scripts/game/se/");
  EXPECT_EQ(engine->mainContext.kind, ScriptContext::kMain);
  EXPECT_EQ(std::u16string(engine->mainContext.dir), u"scripts/game/sys/");
  ASSERT_TRUE(engine->camera);
  EXPECT_EQ(engine->camera->context.kind, ScriptContext::kCamera);
  EXPECT_EQ(std::u16string(engine->camera->context.dir), u"scripts/game/camera/");
  ASSERT_TRUE(engine->main2Context);
  EXPECT_EQ(engine->main2Context->kind, ScriptContext::kMain2);
  EXPECT_EQ(engine->main2Context->dir, engine->mainContext.dir);
  // The three scripts loaded and ran their "init".
  EXPECT_NE(engine->mainContext.thread, nullptr);
  EXPECT_NE(engine->camera->context.thread, nullptr);
  EXPECT_NE(engine->main2Context->thread, nullptr);
  EXPECT_EQ(engine->currentContext, nullptr);

  // The args moved into the main context; "main" and "main2" both see them through id 0.
  EXPECT_TRUE(engine->args.isNull());
  const SQTable* table = args.getHandle()._unVal.pTable;
  EXPECT_EQ(engine->mainContext.args.getHandle()._unVal.pTable, table);
  EXPECT_EQ(global(engine->mainContext, u"initArgs").getHandle()._unVal.pTable, table);
  EXPECT_EQ(global(*engine->main2Context, u"main2Args").getHandle()._unVal.pTable, table);
  // "main2" wrote the share value of "main", after "main" itself did; its own stays empty.
  EXPECT_EQ(stringOf(engine->mainContext.share), u"from main2");
  EXPECT_TRUE(engine->main2Context->share.isNull());

  // Groups from the main directory with their sounds under the engine's "se/" and the voices of
  // kind 2, controllers without input, the sprite natives in globalEnv.
  EXPECT_EQ(engine->seDir, std::u16string(u"scripts/game/se/"));
  EXPECT_EQ(render3d.loads, (std::vector<std::u16string>{u"scripts/game/sys/se|scripts/game/se/|1",
                                                         u"scripts/game/sys/voice|scripts/game/se/|2"}));
  EXPECT_EQ(engine->seGroup, &render3d.seMarker);
  EXPECT_EQ(engine->voiceGroup, &render3d.voiceMarker);
  for (Controller* c : engine->controllers) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getKind(), 0);
  }
  EXPECT_EQ(sprite.registered, 1);
  args.release();
}

TEST_F(MapEngineTest, BaseIdsNameLiveContextsOnly) {
  start();
  const int32_t mainId = engine->mainContext.baseId;
  const int32_t cameraId = engine->camera->context.baseId;
  const int32_t main2Id = engine->main2Context->baseId;
  EXPECT_GT(mainId, 0);
  EXPECT_NE(mainId, cameraId);
  EXPECT_NE(main2Id, cameraId);
  EXPECT_EQ(intOf(global(engine->mainContext, u"initBaseId")), mainId);
  EXPECT_EQ(engine->findContext(mainId), &engine->mainContext);
  EXPECT_EQ(engine->findContext(cameraId), &engine->camera->context);
  for (int32_t id : {-1, INT_MIN, INT_MAX, 12345}) EXPECT_EQ(engine->findContext(id), nullptr) << id;
  // Id 0 is the current context; main2 acts as main.
  EXPECT_EQ(engine->findContext(0), nullptr);
  ScriptContext* previous = engine->enterContext(engine->main2Context.get());
  EXPECT_EQ(engine->findContext(0), &engine->mainContext);
  engine->enterContext(&engine->camera->context);
  EXPECT_EQ(engine->findContext(0), &engine->camera->context);
  engine->leaveContext(previous);

  // A map context registers as the map; once reset, its id finds nothing.
  {
    ScriptContext mapContext;
    mapContext.attach(engine, ScriptContext::kMap, engine->baseDir);
    EXPECT_EQ(engine->mapContext, &mapContext);
    const int32_t mapId = mapContext.baseId;
    EXPECT_EQ(engine->findContext(mapId), &mapContext);
    mapContext.reset();
    EXPECT_EQ(engine->findContext(mapId), nullptr);
    EXPECT_EQ(engine->mapContext, nullptr);
  }
  // Restarting the scripts replaces the camera and main2 contexts: their old ids are gone.
  engine->startScripts();
  EXPECT_EQ(engine->findContext(main2Id), nullptr);
  EXPECT_EQ(engine->findContext(cameraId), nullptr);
  EXPECT_EQ(engine->findContext(engine->camera->context.baseId), &engine->camera->context);
}

TEST_F(MapEngineTest, UpdateStepsTheScriptsAndTheTaskFlagHoldsTheWorld) {
  start();
  auto frames = [&](ScriptContext& c) { return intOf(global(c, u"frames")); };
  engine->update();
  EXPECT_EQ(frames(engine->mainContext), 1);
  EXPECT_EQ(frames(engine->camera->context), 1);
  EXPECT_EQ(frames(*engine->main2Context), 1);
  EXPECT_EQ(sprite.updates, 1);

  engine->taskEnabled = false;
  engine->update();
  engine->update();
  EXPECT_EQ(frames(engine->mainContext), 3);
  EXPECT_EQ(frames(engine->camera->context), 1);
  EXPECT_EQ(frames(*engine->main2Context), 1);
  EXPECT_EQ(sprite.updates, 3);

  engine->taskEnabled = true;
  engine->update();
  EXPECT_EQ(frames(engine->camera->context), 2);
  EXPECT_EQ(frames(*engine->main2Context), 2);
  EXPECT_EQ(engine->currentContext, nullptr);
}

TEST_F(MapEngineTest, MainSeesTheNotifiesOfThePreviousFrame) {
  start();
  engine->addDamageNotify(ScriptObject::fromString(vm(), u"hit"));
  engine->addDamageNotify(ScriptObject::fromString(vm(), u"hit again"));
  ASSERT_EQ(engine->damageNotifies.getType(), OT_ARRAY);
  EXPECT_EQ(engine->damageNotifies.getSize(), 2);
  engine->update();
  ScriptObject seen = global(engine->mainContext, u"lastNotifies");
  ASSERT_EQ(seen.getType(), OT_ARRAY);
  EXPECT_EQ(seen.getSize(), 2);
  EXPECT_EQ(stringOf(seen.getIndex(1)), u"hit again");
  // The task section cleared the list; a frame without damage leaves it null.
  EXPECT_TRUE(engine->damageNotifies.isNull());
  engine->update();
  EXPECT_TRUE(global(engine->mainContext, u"lastNotifies").isNull());

  // With the task flag off nothing clears them.
  engine->addDamageNotify(ScriptObject::fromString(vm(), u"late"));
  engine->taskEnabled = false;
  engine->update();
  EXPECT_EQ(engine->damageNotifies.getSize(), 1);
}

// A context that answers for its own groups, as the map and the objects do.
class GroupContext : public ScriptContext {
 public:
  void* seGroupOf(bool voice) override { return voice ? &voiceGroup : &seGroupValue; }
  int voiceGroup = 0, seGroupValue = 0;
};

TEST_F(MapEngineTest, ContextSoundsPlayFromTheGroupOfTheContextKind) {
  start();
  GroupContext object;
  object.attach(engine, ScriptContext::kObject, engine->baseDir);
  GroupContext camera;  // not a map or object: the engine's groups, whatever it says
  camera.attach(engine, ScriptContext::kCamera, engine->baseDir);
  struct Case {
    ScriptContext* context;
    int32_t voice, number;
    void* group;  // null: nothing plays
  };
  const Case cases[] = {
      {&engine->mainContext, 0, 3, &render3d.seMarker},
      {&engine->mainContext, 1, 4, &render3d.voiceMarker},
      {&engine->mainContext, 2, 5, &render3d.seMarker},
      {&engine->mainContext, 1, -1, nullptr},
      {&object, 1, 6, &object.voiceGroup},
      {&object, 0, 7, &object.seGroupValue},
      {&camera, 1, 8, &render3d.voiceMarker},
      {nullptr, 0, 9, nullptr},
  };
  for (const Case& c : cases) {
    render3d.plays.clear();
    engine->playContextSe(c.voice, c.context, c.number);
    if (c.group == nullptr) {
      EXPECT_TRUE(render3d.plays.empty()) << c.number;
    } else {
      EXPECT_EQ(render3d.plays, (std::vector<QuietRender3d::Play>{{c.group, c.number}})) << c.number;
    }
  }
  // A missing group plays nothing.
  engine->voiceGroup = nullptr;
  render3d.plays.clear();
  engine->playContextSe(1, &engine->mainContext, 2);
  EXPECT_TRUE(render3d.plays.empty());
  engine->voiceGroup = &render3d.voiceMarker;
}

TEST_F(MapEngineTest, ControllerDevicesOutsideTheSlotsChangeNothing) {
  start();
  Controller* before[4];
  for (int i = 0; i < 4; ++i) before[i] = engine->controllers[i];
  // No input source in any device slot here, and slot or device 4 and beyond are outside.
  for (uint32_t slot : {0u, 3u, 4u, 0xffffffffu}) {
    for (uint32_t device : {0u, 3u, 4u, 0xffffffffu}) engine->setControllerInputDevice(slot, device);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(engine->controllers[i], before[i]);
}

TEST_F(MapEngineTest, StartScriptsRebuildsARunningEngine) {
  start();
  engine->update();
  engine->update();
  render3d.unloads.clear();
  const int createdBefore = sprite.created;
  engine->startScripts();
  // The groups went back voice first, and were loaded again; the subresources were made again.
  EXPECT_EQ(render3d.unloads, (std::vector<void*>{&render3d.voiceMarker, &render3d.seMarker}));
  EXPECT_EQ(render3d.loads.size(), 4u);
  EXPECT_EQ(sprite.created, createdBefore + 1);
  for (Controller* c : engine->controllers) EXPECT_EQ(c->getKind(), 0);
  EXPECT_EQ(intOf(global(engine->mainContext, u"frames")), 0);
  EXPECT_EQ(intOf(global(engine->camera->context, u"frames")), 0);
  engine->update();
  EXPECT_EQ(intOf(global(*engine->main2Context, u"frames")), 1);
}

}  // namespace
}  // namespace maptest

namespace maptest {
namespace {

// Which draw steps run under which camera: everything under the normal camera in one pass; in map
// mode the back colour, the map, the first object group, the decals and the water under the map
// camera, the second group, the bullets and the effects under the normal one, each pass ending with
// the depth-sorted list.
TEST(MapEngineDraw, MapModeSplitsTheStepsBetweenTheTwoCameras) {
  using E = qm::Engine;
  struct Row {
    E::DrawStep step;
    std::vector<E::DrawView> onePass;
    std::vector<E::DrawView> mapMode;
  };
  const std::vector<Row> rows = {
      {E::kBackClear, {E::kNormalView}, {E::kMapView}},
      {E::kDrawObjects, {E::kNormalView}, {E::kMapView}},
      {E::kFirstObjectGroup, {E::kNormalView}, {E::kMapView}},
      {E::kDecals, {E::kNormalView}, {E::kMapView}},
      {E::kWater, {E::kNormalView}, {E::kMapView}},
      {E::kSecondObjectGroup, {E::kNormalView}, {E::kNormalView}},
      {E::kBullets, {E::kNormalView}, {E::kNormalView}},
      {E::kEffects, {E::kNormalView}, {E::kNormalView}},
      {E::kSortedList, {E::kNormalView}, {E::kMapView, E::kNormalView}},
      {E::kFlagsToMap, {}, {E::kNoView}},
      {E::kFlagsToNormal, {}, {E::kNoView}},
  };
  for (bool mapMode : {false, true}) {
    uint32_t count = 0;
    const E::DrawEntry* plan = E::drawPlan(mapMode, count);
    for (const Row& row : rows) {
      std::vector<E::DrawView> views;
      for (uint32_t i = 0; i < count; ++i) {
        if (plan[i].step == row.step) views.push_back(plan[i].view);
      }
      EXPECT_EQ(views, mapMode ? row.mapMode : row.onePass)
          << "step " << int(row.step) << " map mode " << mapMode;
    }
  }
  // The order within each pass.
  uint32_t count = 0;
  const E::DrawEntry* one = E::drawPlan(false, count);
  std::vector<E::DrawStep> steps;
  for (uint32_t i = 0; i < count; ++i) steps.push_back(one[i].step);
  EXPECT_EQ(steps, (std::vector<E::DrawStep>{E::kBackClear, E::kDrawObjects, E::kFirstObjectGroup, E::kDecals,
                                             E::kSecondObjectGroup, E::kBullets, E::kEffects, E::kWater,
                                             E::kSortedList}));
  const E::DrawEntry* two = E::drawPlan(true, count);
  steps.clear();
  for (uint32_t i = 0; i < count; ++i) steps.push_back(two[i].step);
  EXPECT_EQ(steps,
            (std::vector<E::DrawStep>{E::kFlagsToMap, E::kBackClear, E::kDrawObjects, E::kFirstObjectGroup,
                                      E::kDecals, E::kWater, E::kSortedList, E::kFlagsToNormal,
                                      E::kSecondObjectGroup, E::kBullets, E::kEffects, E::kSortedList}));
}

}  // namespace
}  // namespace maptest
