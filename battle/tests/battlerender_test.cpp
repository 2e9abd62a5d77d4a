// What the battle engine loads into the renderer: the scoretips' models (one loaded, the rest
// duplicates, each playing "normal") and the system effects of the set-up. The 3D service runs on the
// recording device with a fixture shader archive; game data comes from a resource pack.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "app/tests/ServiceDoubles.h"
#include "battle/BattleEngine.h"
#include "battle/Parameter.h"
#include "battle/Scoretips.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "model3d/L3DEffectManager.h"
#include "model3d/tests/EffectWriter.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/CodePage.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "renderer/Dv3dObject.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"
#include "script/ScriptHost.h"

namespace {

namespace fs = std::filesystem;

// Builds the scoretip model from the simple model with its first animation renamed "normal", and
// returns it in masked form ready to be added to the pack.
std::string tipModel() {
  modelwriter::Model model = modelwriter::simpleModel();
  model.anims.at(0).name = "normal";
  return model.masked();
}

// The stage's model "main" with its animation "start".
std::string stageModel() {
  modelwriter::Model model = modelwriter::simpleModel();
  model.anims.at(0).name = "start";
  return model.masked();
}

// Builds effect data with the given number of root entries; the set-up test packs three and checks
// that the loaded data reports a rootCount of 3.
std::string effectData(size_t roots) {
  effectwriter::Data data;
  data.roots.resize(roots);
  return data.masked();
}

// SetUp prepares the platform doubles: one qualifying adapter, the "none" backend, silent message
// boxes and a 64 by 48 popup window. It also registers the 3D services and installs the quiet
// sprite double. Each test must call start() before it touches renderer() or engine.
class BattleRenderTest : public VelFrameworkTest {
 protected:
  void SetUp() override {
    VelFrameworkTest::SetUp();
    using namespace platform;
    velTimerInit();
    appBinaryPoolInit();
    d3d9ResetForTests();
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    d3d9SetBackendChoice("none");
    messageBoxSetEcho(false);
    messageBoxClearRecords();
    registerClass(u"BattleRenderTest", defWindowProc);
    window.hwnd = createWindow(0, u"BattleRenderTest", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    window.windowed = 1;
    render3dRegisterServices(appServices());
    appServices().sprite = &sprite;
  }
  void TearDown() override {
    // The engine and system made in start() are deleted first, while the renderer still exists;
    // only then are the renderer and the common 3D state shut down.
    delete engine;
    engine = nullptr;
    delete system;
    system = nullptr;
    // started is set only after init(), so a test whose pack registration failed skips releasing a
    // renderer that was never created.
    if (started) {
      appServices().render3d->releaseRenderer();
      appServices().render3d->term();
    }
    l3dTermCommon();
    // Resets every service pointer, including render3d and sprite, so the next test's SetUp
    // registers them afresh.
    appServices() = AppServices{};
    platform::destroyWindow(window.hwnd);
    platform::unregisterClass(u"BattleRenderTest");
    platform::d3d9ResetForTests();
    platform::messageBoxSetEcho(true);
    // The error_code overload keeps remove_all from throwing when the folder is missing or cannot
    // be removed.
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    VelFrameworkTest::TearDown();
  }

  // Each test gets its own folder under the binary directory, named after the running test, so the
  // pack files of different tests never collide.
  fs::path folder() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return fs::path(TALVERIN_BINARY_DIR) / "battle-render-test" / info->name();
  }

  // The pack with the shader archive and these files; the service started with one renderer.
  void start(const std::map<std::string, std::string>& files) {
    // Steps in order: write the pack with the shader archive and the given files, and register it.
    // Then init the service, find adapter 0 and create the device on the test window. Finally
    // create the renderer and build the system and engine that load from the pack.
    fs::create_directories(folder());
    PackWriter pack;
    pack.add(u"sys/renderer.csa", rendererfixture::rendererArchive());
    for (const auto& [name, bytes] : files) pack.add(platform::utf8ToUtf16(name), bytes);
    const std::string path = (folder() / "data.dat").string();
    pack.write(path);
    ASSERT_EQ(velFileRegistPack(platform::utf8ToUtf16(path).c_str()), VEL_OK);
    AppRender3d* r3d = appServices().render3d;
    r3d->init();
    started = true;
    l3dReportFlags = 1;
    ASSERT_TRUE(r3d->findAdapter(0));
    AppDeviceDesc desc{};
    desc.window = &window;
    desc.flags = 7;
    ASSERT_TRUE(r3d->createDevice(desc));
    // Creating the renderer here is what makes render3dRenderer() non-null; every later renderer()
    // call relies on it.
    r3d->resetRenderer(nullptr);
    ASSERT_NE(render3dRenderer(), nullptr);
    config.gameVersion = 1;
    system = new System();
    system->config = &config;
    system->scriptHost = new ScriptHost();
    engine = new tv::Engine();
  }

  L3DRenderer& renderer() { return *render3dRenderer(); }

  servicedouble::QuietSprite sprite;
  VelWindow window{};
  bool started = false;
  Config config;
  System* system = nullptr;
  tv::Engine* engine = nullptr;
};

TEST_F(BattleRenderTest, ScoretipItemsShareOneModelWithInstancesOfTheirOwn) {
  start({{"sys/tips/coin.dgo", tipModel()}});
  engine->systemDirectory = u"sys/";
  engine->setRandomSeed(1);
  tv::Scoretips tips(engine);
  // One define whose count of 2 gives two item sets of two items each, all loaded from "tips/coin"
  // in the system directory.
  tips.setDefineCount(1);
  tv::ScoretipValues values;
  values.geometryName = u"tips/coin";
  values.count = 2;
  values.step2Speed = 0.25f;
  tips.define(0, values);
  const tv::ScoretipDefine& d = tips.defines[0];
  ASSERT_EQ(d.count, 2u);
  // Every item must point at this one object data, loaded once; each item still has an instance of
  // its own.
  const L3DObjectData* data = d.items[0][0].model.data.Get();
  ASSERT_NE(data, nullptr);
  std::set<const L3DObjectInstance*> instances;
  for (uint32_t set = 0; set < 2; ++set) {
    for (uint32_t i = 0; i < 2; ++i) {
      const Dv3dObject& model = d.items[set][i].model;
      ASSERT_TRUE(model.instance);
      EXPECT_EQ(model.instance->GetObjectData().Get(), data);
      instances.insert(model.instance.Get());
    }
  }
  // Four distinct instances for the 2 by 2 items: none is shared.
  EXPECT_EQ(instances.size(), 4u);

  // A moving item carries its instance with it; the instance's movement is the step.
  tips.spawn(0, 0, tv::FixedVec3{});
  // Two spawns fill slots 0 and 1 of set 0; their states and positions are then forced so that
  // item 0 sits on the target at the origin and item 1 stands 3 units along x.
  tips.spawn(0, 0, tv::FixedVec3{});
  tv::ScoretipItem* items = tips.defines[0].items[0];
  for (uint32_t i = 0; i < 2; ++i) {
    items[i].state = 2;
    items[i].position[0] = items[i].position[1] = items[i].position[2] = 0.0f;
  }
  items[1].position[0] = 3.0f;
  const L3DObjectInstance* second = items[1].model.instance.Get();
  tv::Parameter parameters[1];
  tv::ScoretipTarget targets[2];
  targets[0].present = true;
  targets[0].parameters = parameters;
  targets[0].parameterCount = 1;
  // With target 0 present, item 0 at the origin arrives and the active count drops from 2 to 1.
  // Item 1 moves into slot 0 along with its own instance and steps 0.25 toward the origin: 3.0 -
  // 0.25 = 2.75, with prevPosition 0 and movement 2.75.
  tips.update(targets);
  // Item 0 arrived; item 1 moved into its slot, with its own instance, and stepped.
  ASSERT_EQ(tips.defines[0].active[0], 1u);
  EXPECT_EQ(items[0].model.instance.Get(), second);
  const L3D_TRANSFORM& t = items[0].model.instance->transform;
  EXPECT_EQ(t.position[0], 2.75f);
  EXPECT_EQ(t.prevPosition[0], 0.0f);
  EXPECT_EQ(t.movement[0], 2.75f);
  float light[3] = {0, -1, 0};
  float colour[4] = {1, 1, 1, 1};
  // Drawing forwards the light direction to the renderer, where its y of -1 is checked.
  tips.draw(light, colour, colour);
  EXPECT_EQ(renderer().lightDirection[1], -1.0f);
}

TEST_F(BattleRenderTest, SetupLoadsTheSystemEffects) {
  start({{"scripts/sys/effect/effdata.dat", effectData(3)}, {"stage/forest/main.dgo", stageModel()}});
  tv::EngineParams params;
  params.systemDirectory = u"scripts/sys";
  params.seDirectory = u"se";
  params.stageDirectory = u"stage/forest";
  engine->prepare(system, params);
  engine->setupResources();
  // The effect data is looked up by the id of its pack path without the ".dat" extension, under
  // the system directory "scripts/sys".
  const uint32_t id = LResManager::GetNnid(&renderer(), "scripts/sys/effect/effdata");
  L3D_EFFECT_DATA* effects = renderer().effectManager->FindData(id);
  ASSERT_NE(effects, nullptr);
  EXPECT_EQ(effects->rootCount, 3u);
}

// With no effect file in the pack, setupResources still completes: no effect entry is hashed under
// the system path, and the system script is still created.
TEST_F(BattleRenderTest, MissingSystemEffectsAreNoError) {
  start({{"stage/forest/main.dgo", stageModel()}});
  tv::EngineParams params;
  params.systemDirectory = u"scripts/sys";
  params.stageDirectory = u"stage/forest";
  engine->prepare(system, params);
  engine->setupResources();
  // No effect data was made for the system's effects (the stage's model has its own, empty).
  EXPECT_EQ(renderer()._CalcHash("scripts/sys/effect/effdata"), nullptr);
  EXPECT_NE(engine->systemScript, nullptr);
}

}  // namespace
