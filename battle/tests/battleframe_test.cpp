// The battle engine set up whole and run frame by frame: the order of its set-up, the views, the
// quiescence, the stage bounds and the push-apart of the players, the two-view draw and the replay
// written when the battle ends. The 3D service is the real one on the recording device; the scripts
// are compiled from tests/scripts/order*: each main body takes its turn in the engine's system
// parameters, each work function counts its frames.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/Controller.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "app/tests/ServiceDoubles.h"
#include "battle/BattleEngine.h"
#include "battle/BattleFrame.h"
#include "battle/Brain.h"
#include "battle/Camera.h"
#include "battle/Parameter.h"
#include "battle/Player.h"
#include "battle/Stage.h"
#include "battle/tests/BattleBench.h"
#include "framework/log/tests/LogCapture.h"
#include "framework/timer/velTimer.h"
#include "model3d/L3DEffectManager.h"
#include "model3d/tests/EffectWriter.h"
#include "render3d/core/lfm.h"
#include "render3d/device/tests/BmpFixture.h"

namespace {

namespace fs = std::filesystem;
using tv::FixedBox;
using tv::FixedVec3;
using tv::FrameBody;

// ---- The arithmetic, on values ----

TEST(BattleFrameMath, PushApart) {
  struct Case {
    const char* name;
    FrameBody a, b;
    bool hit;
    FixedVec3 moveA, moveB;  // afterwards
  };
  // Radius, top and bottom: a body of half a unit around its position, one unit tall.
  const auto body = [](FixedVec3 p, FixedVec3 m, int32_t r = 512) { return FrameBody{p, m, r, 1024, 0}; };
  const Case cases[] = {
      // Same point: 15 units along z each, player 0 toward -z.
      {"same point", body({0, 0, 0}, {0, 0, 0}), body({0, 0, 0}, {0, 0, 0}), true, {0, 0, -15}, {0, 0, 15}},
      // Already overlapping: back at the start in x-z, 15 apart, then half of the other's motion
      // (-3 >> 1 is -2); y keeps its move.
      {"overlap at the start",
       body({0, 0, 0}, {100, 7, 40}),
       body({512, 0, 0}, {-3, 0, 0}),
       true,
       {-15 - 2, 7, 0},
       {15 + 50, 0, 20}},
      // Vertical spans that only touch.
      {"touching spans",
       body({0, 0, 0}, {0, 0, 0}),
       body({0, 1024, 0}, {0, 0, 0}),
       false,
       {0, 0, 0},
       {0, 0, 0}},
      // Approaching from 4 units with reach 1: contact exactly at t = 1 is a hit ...
      {"contact at t = 1",
       body({0, 0, 0}, {3072, 0, 0}),
       body({4096, 0, 0}, {0, 0, 0}),
       true,
       {3072 - 15, 0, 0},
       {15, 0, 0}},
      // ... at t = 1.024 it is not.
      {"contact past 1",
       body({0, 0, 0}, {3000, 0, 0}),
       body({4096, 0, 0}, {0, 0, 0}),
       false,
       {3000, 0, 0},
       {0, 0, 0}},
      // Tiny bodies just apart and separating: the contact lies in the past, at t = -5/1024, which
      // still counts (down to -0.01).
      {"contact at t = -0.0049",
       body({0, 0, 0}, {0, 0, 0}, 1),
       body({3, 0, 0}, {1024, 0, 0}, 1),
       true,
       {15 + ((1027 - -2) >> 1), 0, 0},
       {-2 - 15 - 3, 0, 0}},
      // At t = -0.0125 it does not.
      {"contact at t = -0.0125",
       body({0, 0, 0}, {0, 0, 0}, 1),
       body({3, 0, 0}, {400, 0, 0}, 1),
       false,
       {0, 0, 0},
       {400, 0, 0}},
      // Parallel motion: no relative motion, no hit.
      {"parallel",
       body({0, 0, 0}, {50, 0, 0}),
       body({4096, 0, 0}, {50, 0, 0}),
       false,
       {50, 0, 0},
       {50, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameBody a = c.a;
    FrameBody b = c.b;
    EXPECT_EQ(tv::pushApart(a, b), c.hit);
    EXPECT_EQ(a.move, c.moveA);
    EXPECT_EQ(b.move, c.moveB);
  }
}

TEST(BattleFrameMath, StageBoundsCutEachAxisAlone) {
  const FixedBox box{{-5000, 0, -5000}, {5000, 4000, 5000}};
  struct Case {
    const char* name;
    FixedVec3 position, move, expected;
  };
  // Radius 500, top 1500, bottom -100.
  const Case cases[] = {
      {"inside", {0, 1000, 0}, {300, -200, -300}, {300, -200, -300}},
      {"x past max", {4000, 1000, 0}, {800, 0, 0}, {500, 0, 0}},
      {"x past min", {-4000, 1000, 0}, {-800, 0, 0}, {-500, 0, 0}},
      {"y past max by the top", {0, 2000, 0}, {0, 700, 0}, {0, 500, 0}},
      {"y past min by the bottom", {0, 300, 0}, {0, -300, 0}, {0, -200, 0}},
      {"z past max, already outside", {0, 1000, 4600}, {0, 0, 10}, {0, 0, -100}},
      {"outside, moving out further", {6000, 1000, 0}, {10, 0, 0}, {-1500, 0, 0}},
      {"outside, moving in", {6000, 1000, 0}, {-10, 0, 0}, {-10, 0, 0}},
      {"outside, not moving", {6000, 1000, 0}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameBody b{c.position, c.move, 500, 1500, -100};
    tv::clampMoveToBox(b, box);
    EXPECT_EQ(b.move, c.expected);
  }
}

// A model's body sphere of NaN, infinite or huge radius gives the fixed radius INT32_MIN; its
// negation wraps to itself, as the processor's does, and the cut stays defined.
TEST(BattleFrameMath, ABodyRadiusOfInt32MinWrapsWhenNegated) {
  const FixedBox box{{-5000, 0, -5000}, {5000, 4000, 5000}};
  FrameBody b{{4000, 1000, 0}, {800, 0, -800}, INT32_MIN, 1500, -100};
  tv::clampMoveToBox(b, box);
  // x: the edge 4000 + INT32_MIN plus 800 stays below 5000; z: the edge INT32_MIN is below -5000,
  // so the move becomes -5000 - INT32_MIN, wrapped.
  EXPECT_EQ(b.move, (FixedVec3{800, 0, 2147478648}));
}

// ---- The engine, set up whole ----

class CountingSprite : public servicedouble::QuietSprite {
 public:
  void updateEngine(AppSpriteEngine*) override { ++updates; }
  Sprite1Engine* create1(System*) override { return reinterpret_cast<Sprite1Engine*>(++created); }
  void draw1(Sprite1Engine* engine) override { drawn.push_back(reinterpret_cast<intptr_t>(engine)); }

  intptr_t created = 0;
  int updates = 0;
  std::vector<intptr_t> drawn;
};

std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BattleFrameTest : public VelFrameworkTest {
 protected:
  void SetUp() override {
    VelFrameworkTest::SetUp();
    velTimerInit();
    appBinaryPoolInit();
    appServices().sprite = &sprite;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = fs::path(TALVERIN_BINARY_DIR) / "battle-frame-test" / info->name();
    effectwriter::Data effects;
    effects.roots.resize(1);
    bench.start(folder,
                {{"scripts/orderstage/main.dgo", battlebench::stageModel()},
                 {"scripts/nanstage/main.dgo", battlebench::stageModel()},
                 {"scripts/nanstage/shadow.bmp", testbmp::solidBmp(4, 4)},
                 {"scripts/ordersys/effect/effdata.dat", effects.masked()}},
                u"BattleFrameTest");
    config.gameVersion = 7;
    system = new System();
    system->config = &config;
    system->scriptHost = new ScriptHost();
    params.systemDirectory = u"scripts/ordersys";
    params.seDirectory = u"se";
    params.stageDirectory = u"scripts/orderstage";
    params.players[0] = u"scripts/orderp0";
    params.players[1] = u"scripts/orderp1";
    saveFile = (folder / ("replay_" + std::to_string(getpid()) + ".rep")).string();
  }
  void TearDown() override {
    delete engine;
    delete system;
    bench.stop();
    appServices().sprite = nullptr;
    VelFrameworkTest::TearDown();
  }

  void start() {
    engine = new tv::Engine();
    engine->prepare(system, params);
    engine->setupResources();
  }
  void restart() {
    delete engine;
    engine = nullptr;
    start();
  }
  // The turn the script of that parameter took at set-up.
  int32_t turn(int32_t index) const { return engine->systemParameter(index)->value; }
  static int32_t frames(ScriptThread* thread) {
    return thread->vm.getRootTable().get(u"frames").getHandle()._unVal.nInteger;
  }
  int32_t stageFrames() const { return frames(engine->stage->script); }
  int32_t playerFrames(int32_t id) const { return frames(engine->players[id]->script); }
  // Black clears of the render target since the recorder was last cleared.
  size_t blackClears() {
    size_t n = 0;
    for (const platform::D3D9Call& call : bench.calls("Clear")) {
      if (call.args[1] == platform::D3DCLEAR_TARGET && call.args[2] == 0xFF000000u) ++n;
    }
    return n;
  }
  void frame() {
    engine->update();
    engine->draw();
  }

  battlebench::Bench bench;
  CountingSprite sprite;
  fs::path folder;
  Config config;
  System* system = nullptr;
  tv::EngineParams params;
  tv::Engine* engine = nullptr;
  std::string saveFile;
};

TEST_F(BattleFrameTest, SetupRunsTheStageFirstThePlayersThenTheBrainsCamerasAndGuidesLast) {
  params.controllers[1].brain = u"scripts/orderbrain";
  params.controllers[1].brainLevel = 3;
  params.drawTargets[0] = params.drawTargets[1] = true;
  start();
  // Turns: stage, player 0, player 1, the brain, the two cameras, the two player guides (parameter 6
  // keeps the second's), the system guide.
  EXPECT_EQ(turn(1), 1);
  EXPECT_EQ(turn(2), 2);
  EXPECT_EQ(turn(3), 3);
  EXPECT_EQ(turn(4), 4);
  EXPECT_EQ(turn(5), 6);
  EXPECT_EQ(turn(7), 7);
  EXPECT_EQ(turn(6), 9);
  // The players stand where the stage's defaults put them, facing as they say.
  EXPECT_EQ(engine->players[0]->position, engine->stage->startPositions[0]);
  EXPECT_EQ(engine->players[1]->position, (FixedVec3{0, 0, -1024}));
  EXPECT_EQ(engine->players[0]->rot, 3217);
  EXPECT_EQ(engine->players[0]->controller->getKind(), 0);
  EXPECT_EQ(engine->players[1]->controller->getKind(), 3);
  EXPECT_EQ(static_cast<tv::ControllerBrain*>(engine->players[1]->controller)->level, 3);
  for (int k = 0; k < 2; ++k) EXPECT_NE(dynamic_cast<tv::CameraPlayer*>(engine->cameras[k]), nullptr) << k;
  EXPECT_EQ(engine->drawType, 2);

  // Without draw targets the cameras are the fixed ones and only the system guide runs.
  params.drawTargets[0] = params.drawTargets[1] = false;
  restart();
  for (int k = 0; k < 2; ++k) {
    EXPECT_NE(engine->cameras[k], nullptr);
    EXPECT_EQ(dynamic_cast<tv::CameraPlayer*>(engine->cameras[k]), nullptr) << k;
  }
  EXPECT_EQ(turn(5), 0);
  EXPECT_EQ(turn(7), 5);
}

TEST_F(BattleFrameTest, AOnePlayerBattleRunsAndATargetWithoutAPlayerIsNoView) {
  params.players[1].clear();
  struct Case {
    bool targets[2];
    int32_t ids[2];
    int32_t drawType;
  };
  for (const Case& c : {Case{{true, true}, {0, 2}, 1}, Case{{false, true}, {2, 2}, 0}}) {
    SCOPED_TRACE(std::to_string(c.targets[0]) + std::to_string(c.targets[1]));
    params.drawTargets[0] = c.targets[0];
    params.drawTargets[1] = c.targets[1];
    restart();
    EXPECT_EQ(engine->players[1], nullptr);
    EXPECT_EQ(engine->cameras[1], nullptr);
    EXPECT_EQ(engine->drawTargetIds[0], c.ids[0]);
    EXPECT_EQ(engine->drawTargetIds[1], c.ids[1]);
    EXPECT_EQ(engine->drawType, c.drawType);
    EXPECT_EQ(engine->guides[0] != nullptr, c.ids[0] != 2);
    EXPECT_EQ(engine->guides[1], nullptr);
    EXPECT_NE(engine->systemGuide, nullptr);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(playerFrames(0), 3);
    EXPECT_EQ(stageFrames(), 3);
  }
}

TEST_F(BattleFrameTest, QuiescenceOfNFramesDrawsNMinusOneInItsLook) {
  params.drawTargets[0] = true;
  start();
  struct Case {
    int32_t count;
    std::vector<bool> quiet;  // per update: a quiescence frame
    size_t blackFrames;
  };
  for (const Case& c :
       {Case{0, {false, false}, 0}, Case{1, {true, false}, 0}, Case{3, {true, true, true, false}, 2}}) {
    SCOPED_TRACE(c.count);
    engine->quiescenceRequestOwner = 1;
    engine->quiescenceRequestCount = c.count;
    bench.recorder().clear();
    for (bool quiet : c.quiet) {
      const int32_t stage = stageFrames();
      const int32_t owner = playerFrames(1);
      const int32_t other = playerFrames(0);
      frame();
      // A quiescence frame steps its owner only and never the stage; a normal frame steps all.
      EXPECT_EQ(stageFrames(), quiet ? stage : stage + 1);
      EXPECT_EQ(playerFrames(1), owner + 1);
      EXPECT_EQ(playerFrames(0), quiet ? other : other + 1);
      EXPECT_EQ(engine->quiescenceRequestOwner, 2);
    }
    EXPECT_EQ(engine->quiescenceOwner, 2);
    EXPECT_EQ(blackClears(), c.blackFrames);
  }
}

TEST_F(BattleFrameTest, QuiescenceHoldsPlayingEffectsAndLosesRequestsMadeDuringIt) {
  start();
  L3DEffectManager& effects = *bench.renderer().effectManager;
  L3D_EFFECT_DATA* data = effects.GetFirstData();
  ASSERT_NE(data, nullptr);
  const float zero[3] = {0, 0, 0};
  const float identity[4] = {0, 0, 0, 1};
  const float one[3] = {1, 1, 1};
  effects.Play(data, 0, 0, -1, zero, identity, one, nullptr, nullptr, nullptr, nullptr);
  L3D_EFFECT_WORKROOT* effect = effects.GetFirstInstance();
  ASSERT_NE(effect, nullptr);

  engine->quiescenceRequestOwner = 0;
  engine->quiescenceRequestCount = 4;
  engine->update();
  EXPECT_EQ(effect->holdFlags, 3u);
  EXPECT_EQ(effect->holdCount, 4u);
  EXPECT_EQ(engine->quiescenceOwner, 0);
  EXPECT_EQ(engine->quiescenceCount, 3);
  // Player 1 asks during it: lost, the running quiescence goes on unchanged.
  engine->quiescenceRequestOwner = 1;
  engine->quiescenceRequestCount = 9;
  engine->update();
  EXPECT_EQ(engine->quiescenceOwner, 0);
  EXPECT_EQ(engine->quiescenceCount, 2);
  EXPECT_EQ(engine->quiescenceRequestOwner, 2);
  EXPECT_EQ(engine->quiescenceRequestCount, 0);
}

TEST_F(BattleFrameTest, PausedFramesRefreshTheControllersOnly) {
  start();
  engine->quiescenceRequestOwner = 0;
  engine->quiescenceRequestCount = 2;
  engine->taskEnabled = false;
  for (int i = 0; i < 3; ++i) engine->update();
  EXPECT_EQ(stageFrames(), 0);
  EXPECT_EQ(playerFrames(0), 0);
  EXPECT_EQ(engine->quiescenceRequestOwner, 0) << "the request waits";
  // The second-generation sprites still step, and the system script ran every frame.
  EXPECT_EQ(sprite.updates, 3);
  EXPECT_EQ(frames(engine->systemScript), 3);
}

TEST_F(BattleFrameTest, PlayersStayOnStageAndArePushedApart) {
  start();
  tv::Player& a = *engine->players[0];
  tv::Player& b = *engine->players[1];
  for (tv::Player* p : {&a, &b}) {
    p->bodyBounds.radius = 512;
    p->bodyBounds.top = 1024;
    p->bodyBounds.bottom = 0;
    p->moveFlags = tv::kMoveWorldAxes;
  }
  // Both on one point: apart along z.
  a.position = b.position = FixedVec3{0, 0, 0};
  engine->update();
  EXPECT_EQ(a.position, (FixedVec3{0, 0, -15}));
  EXPECT_EQ(b.position, (FixedVec3{0, 0, 15}));
  // Player 0 runs into the edge of the default box (5 units): it stops with its body at the edge.
  a.position = FixedVec3{4000, 0, 3000};
  b.position = FixedVec3{-4000, 0, -3000};
  a.setMove(1000, 0, 0);
  engine->update();
  EXPECT_EQ(a.position, (FixedVec3{5120 - 512, 0, 3000}));
  EXPECT_EQ(b.position, (FixedVec3{-4000, 0, -3000}));
}

// A stage script that sets its start values, boxes, light, fog and shadow from NaN, infinities and
// 1e30: each becomes a defined value, and battle frames on it update and draw.
TEST_F(BattleFrameTest, AStageOfNaNAndInfinitiesGivesDefinedValuesAndTheBattleRuns) {
  params.stageDirectory = u"scripts/nanstage";
  params.drawTargets[0] = params.drawTargets[1] = true;
  start();
  const tv::Stage& stage = *engine->stage;
  EXPECT_EQ(stage.startPositions[0], (FixedVec3{INT32_MIN, INT32_MIN, INT32_MIN}));
  EXPECT_EQ(stage.startRotations[0], INT32_MIN);
  EXPECT_EQ(stage.moveBox.min, (FixedVec3{INT32_MIN, INT32_MIN, INT32_MIN}));
  ASSERT_TRUE(stage.shadowTexture);
  for (const auto& corner : stage.shadowQuad) EXPECT_EQ(corner.diffuse, 0x8000FF00u);  // a, r, g, b
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_EQ(stageFrames(), 4);
  EXPECT_EQ(playerFrames(0), 4);
  EXPECT_EQ(playerFrames(1), 4);
}

TEST_F(BattleFrameTest, TwoViewsHalveAnOddWidthAndRestoreTheViewport) {
  params.drawTargets[0] = params.drawTargets[1] = true;
  start();
  platform::Direct3DDevice9* device = bench.renderer().device->GetDevice();
  platform::D3DVIEWPORT9 whole{0, 0, 65, 48, 0.0f, 1.0f};
  ASSERT_EQ(device->SetViewport(&whole), platform::D3D_OK);
  bench.recorder().clear();
  sprite.drawn.clear();
  engine->draw();
  std::vector<std::vector<uint32_t>> viewports;
  for (const platform::D3D9Call& call : bench.calls("SetViewport"))
    viewports.push_back({call.args[0], call.args[1], call.args[2], call.args[3]});
  EXPECT_EQ(viewports, (std::vector<std::vector<uint32_t>>{{0, 0, 32, 48}, {32, 0, 32, 48}, {0, 0, 65, 48}}));
  // Guide 0, guide 1, then the system guide and the engine's own sprites.
  EXPECT_EQ(sprite.drawn, (std::vector<intptr_t>{reinterpret_cast<intptr_t>(engine->guides[0]->sprites1),
                                                 reinterpret_cast<intptr_t>(engine->guides[1]->sprites1),
                                                 reinterpret_cast<intptr_t>(engine->systemGuide->sprites1),
                                                 reinterpret_cast<intptr_t>(engine->sprites1)}));
  // With drawTypeNormal one view covers the whole screen.
  engine->drawTypeNormal = true;
  bench.recorder().clear();
  engine->draw();
  EXPECT_TRUE(bench.calls("SetViewport").empty());
}

TEST_F(BattleFrameTest, TheReplayIsPutInPlaceWhenTheBattleEnds) {
  // An earlier replay of that name.
  std::ofstream(saveFile, std::ios::binary) << "earlier";
  // A script names its replay below the program folder, in a name of its own size; the folders above
  // are the machine's, as deep as the build folder happens to be.
  const fs::path programFolder = fs::read_symlink("/proc/self/exe").parent_path();
  params.inputHistorySave = platform::utf8ToUtf16(fs::relative(saveFile, programFolder).string());
  ASSERT_LT(params.inputHistorySave.size(), 128u);
  params.inputHistoryReplay = u"no such file";  // ignored: the save wins
  start();
  engine->update();
  // A battle closed before its end leaves the earlier replay as it was.
  delete engine;
  engine = nullptr;
  EXPECT_EQ(readBytes(saveFile), (std::vector<uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));

  start();
  engine->systemScript->vm.getRootTable().setInt(u"exitAt", 3);
  for (int i = 0; i < 3; ++i) engine->update();
  EXPECT_TRUE(engine->exitRequested);
  EXPECT_EQ(engine->replaySave, nullptr);
  const std::vector<uint8_t> bytes = readBytes(saveFile);
  // Version 7, the seed, then per player a record of kind 1: one entry of three idle frames.
  ASSERT_EQ(bytes.size(), 8u + 2 * (8 + 12));
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<uint8_t>{0, 0, 0, 7}));
  EXPECT_EQ(bytes[4], static_cast<uint8_t>(engine->randomSeed >> 24));
  EXPECT_EQ(bytes[7], static_cast<uint8_t>(engine->randomSeed));

  // Played back: the seed of the file, replay controllers, the file closed after set-up.
  delete engine;
  engine = nullptr;
  params.inputHistoryReplay = params.inputHistorySave;
  params.inputHistorySave.clear();
  const uint32_t recordedSeed = static_cast<uint32_t>(bytes[4]) << 24 |
                                static_cast<uint32_t>(bytes[5]) << 16 | static_cast<uint32_t>(bytes[6]) << 8 |
                                bytes[7];
  start();
  EXPECT_EQ(engine->randomSeed, recordedSeed);
  EXPECT_EQ(engine->replayRead, nullptr);
  EXPECT_EQ(engine->players[0]->controller->getKind(), 1);
  for (int i = 0; i < 3; ++i) engine->update();
  EXPECT_EQ(playerFrames(1), 3);
}

TEST_F(BattleFrameTest, SystemScriptsReadPlayerParametersAndButtonEventsInsideTheTables) {
  start();
  engine->players[0]->parameters[0].set(33);
  engine->players[1]->controller->event[15] = 1;
  const auto call = [&](const char16_t* name, int32_t a, int32_t b) {
    ScriptCall c = engine->systemScript->vm.prepareCall(engine->systemScript->vm.getRootTable().get(name));
    c.pushInteger(a);
    c.pushInteger(b);
    return c.run().getHandle()._unVal.nInteger;
  };
  struct Case {
    const char16_t* native;
    int32_t a, b, expected;
  };
  for (const Case& c :
       {Case{u"parameterOf", 0, 0, 33}, Case{u"parameterOf", 1, 0, 10}, Case{u"parameterOf", 2, 0, 0},
        Case{u"parameterOf", -1, 0, 0}, Case{u"parameterOf", 0, 1, 0}, Case{u"parameterOf", 0, -1, 0},
        Case{u"eventOf", 1, 15, 1}, Case{u"eventOf", 0, 15, 0}, Case{u"eventOf", 1, 16, 0},
        Case{u"eventOf", 1, -1, 0}, Case{u"eventOf", 7, 15, 0}}) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    EXPECT_EQ(call(c.native, c.a, c.b), c.expected);
  }
}

}  // namespace
