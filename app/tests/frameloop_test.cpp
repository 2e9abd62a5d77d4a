// The frame loop with a test engine on a System built by hand: frame dumps, a failed presentation,
// and a window close request. The 3D device is a recording fake behind the services table.
#include <algorithm>
#include <string>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/Controller.h"
#include "app/Engine.h"
#include "app/EngineParams.h"
#include "app/EngineReplay.h"
#include "app/InputDevices.h"
#include "app/LExceptGame.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "app/tests/EngineSuite.h"
#include "app/tests/ServiceDoubles.h"
#include "framework/core/velCore.h"
#include "framework/input/velButtonState.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Window.h"
#include "renderer/tests/SoundTestSupport.h"
#include "script/ScriptHost.h"

namespace {

int gFrame = 0;

class FakeRender3d : public servicedouble::QuietRender3d {
 public:
  bool createDevice(const AppDeviceDesc& desc) override {
    device = desc;
    return true;
  }
  bool presentsOnVBlank() override { return onVBlank; }
  void resetCurrent() override { resetsKeepingMode.push_back(gFrame); }
  bool present() override {
    presented.push_back(gFrame);
    presentTimes.push_back(velTimerGetTime());
    return gFrame != failPresentAt;
  }
  void waitVBlank() override { vblankWaits.push_back(gFrame); }
  bool writeScreenShot(const char16_t* path) override {
    dumps.push_back(platform::utf16ToUtf8(path));
    dumpFrames.push_back(gFrame);
    return true;
  }

  int failPresentAt = -1;
  bool onVBlank = false;
  AppDeviceDesc device{};
  std::vector<int> presented;
  std::vector<uint64_t> presentTimes;
  std::vector<int> resetsKeepingMode;
  std::vector<int> vblankWaits;
  std::vector<std::string> dumps;
  std::vector<int> dumpFrames;
};

class FakeSprite : public servicedouble::QuietSprite {
 public:
  AppSpriteEngine* createEngine(System*) override { return &engine; }
  void destroyEngine(AppSpriteEngine*) override {}

  AppSpriteEngine engine;
};

class TestEngine : public Engine {
 public:
  void update() override {
    ++gFrame;
    if (onFrame) onFrame(gFrame);
    if (gFrame == limit) exitRequested = true;
    Engine::update();
  }
  void draw() override { drawn.push_back(gFrame); }

  int limit = 0;
  std::function<void(int)> onFrame;
  std::vector<int> drawn;
};

class FrameLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { enginesuite::start(); }
  static void TearDownTestSuite() { enginesuite::stop(); }

  void SetUp() override {
    render3d = new FakeRender3d();
    appServices().render3d = render3d;
    appServices().sprite = &sprite;
    config.settings.video.mode.colorMode = 2;
    config.settings.video.mode.width = 320;
    config.settings.video.mode.height = 240;
    system = new System();
    system->config = &config;
    system->scriptHost = new ScriptHost();
    VelWindowDesc desc{};
    desc.title = u"frame loop";
    system->window = velMswWindowCreate(&desc);
    ASSERT_NE(system->window, nullptr);
    system->input = new InputDevices();
    system->input->open(system, system->scriptHost, nullptr, system->window->hwnd, false);
    gFrame = 0;
  }

  void TearDown() override {
    delete system;
    appServices().render3d = nullptr;
    appServices().sprite = nullptr;
    delete render3d;
  }

  TestEngine* newEngine(int limit) {
    auto* engine = new TestEngine();
    engine->prepare(system);
    engine->limit = limit;
    return engine;
  }

  FakeRender3d* render3d = nullptr;
  FakeSprite sprite;
  Config config;
  System* system = nullptr;
};

TEST_F(FrameLoop, DumpsEveryFrameWithSpanZero) {
  TestEngine* engine = newEngine(4);
  engine->setFrameDump(u"shots/f", 0);
  Engine::run(engine);
  EXPECT_EQ(render3d->dumps,
            (std::vector<std::string>{"shots/f0.bmp", "shots/f1.bmp", "shots/f2.bmp", "shots/f3.bmp"}));
  EXPECT_EQ(engine->drawn, (std::vector<int>{1, 2, 3, 4}));
  delete engine;
}

TEST_F(FrameLoop, DumpsEveryThirdFrameWithSpanTwo) {
  TestEngine* engine = newEngine(10);
  engine->setFrameDump(u"d/", 2);
  Engine::run(engine);
  EXPECT_EQ(render3d->dumps, (std::vector<std::string>{"d/0.bmp", "d/1.bmp", "d/2.bmp"}));
  EXPECT_EQ(render3d->dumpFrames, (std::vector<int>{3, 6, 9}));
  delete engine;
}

TEST_F(FrameLoop, ExitDuringSetupRunsNoFrame) {
  struct ExitAtSetup : TestEngine {
    void setup() override {
      Engine::setup();
      exitRequested = true;
    }
  };
  auto* engine = new ExitAtSetup();
  engine->prepare(system);
  Engine::run(engine);
  EXPECT_EQ(gFrame, 0);
  EXPECT_TRUE(render3d->presented.empty());
  delete engine;
}

TEST_F(FrameLoop, FailedPresentationRestartsTimingAfterAVerticalBlank) {
  render3d->failPresentAt = 5;
  TestEngine* engine = newEngine(7);
  Engine::run(engine);
  // Frame 1 restarts the timing (waits for a blank); the first frame's end restarts it again for
  // frame 2; the failed presentation of frame 5 makes frame 6 wait for a blank and be drawn.
  EXPECT_EQ(render3d->vblankWaits, (std::vector<int>{1, 2, 6}));
  EXPECT_EQ(engine->drawn, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  delete engine;
}

TEST_F(FrameLoop, LateFramesAreUpdatedButNotDrawn) {
  TestEngine* engine = newEngine(20);
  // Frame 5 stalls for 100 ms: the frames after it are still updated, some are not drawn.
  engine->onFrame = [](int frame) {
    if (frame == 5) platform::clockAdvanceNs(100'000'000);
  };
  Engine::run(engine);
  EXPECT_EQ(gFrame, 20);
  ASSERT_GE(engine->drawn.size(), 5u);
  EXPECT_EQ(std::vector<int>(engine->drawn.begin(), engine->drawn.begin() + 5),
            (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_LT(engine->drawn.size(), 20u);
  EXPECT_EQ(std::count(engine->drawn.begin(), engine->drawn.end(), 6), 0)
      << "the frame after the stall is late";
  EXPECT_EQ(engine->frameController.latenessAllowance, 0u)
      << "only the vertical-blank pacing allows lateness";
  delete engine;
}

TEST_F(FrameLoop, TimingResetDrawsALateFrame) {
  TestEngine* engine = newEngine(20);
  engine->onFrame = [engine](int frame) {
    if (frame == 5) platform::clockAdvanceNs(100'000'000);
    if (frame == 7) engine->timingReset = true;
  };
  Engine::run(engine);
  EXPECT_NE(std::count(engine->drawn.begin(), engine->drawn.end(), 7), 0);
  delete engine;
}

TEST_F(FrameLoop, WindowCloseEndsTheRunThroughTheFatalPathAsANormalEnd) {
  TestEngine* engine = newEngine(100);
  platform::HWND hwnd = system->window->hwnd;
  engine->onFrame = [hwnd](int frame) {
    if (frame == 3) platform::windowInjectClose(hwnd);
  };
  EXPECT_EQ(appExitCodeAfterThrow(system), 1) << "a fatal error before any close";
  EXPECT_THROW(Engine::run(engine), LExceptGame);
  EXPECT_EQ(gFrame, 3);
  EXPECT_TRUE(system->flags & System::kQuitRequested);
  EXPECT_EQ(appExitCodeAfterThrow(system), 0) << "closing the window is a normal end";
  delete engine;
}

// ---- Engine switches: the tables of the engine-switch natives reach the engines' factories ----

// What the factories received, and the engine they return.
struct Prepared {
  std::vector<tv::EngineParams> tv;
  std::vector<const char16_t*> directories;  // interned by the System's script host
  std::vector<ScriptObject> args;
};
Prepared gPrepared;

// What one battle run saw: per frame both controllers' event and status bytes, and a random draw.
struct BattleRun {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint32_t> draws;
  uint32_t seed = 0;
};
std::vector<BattleRun> gRuns;
std::function<void(int)> gOnBattleFrame;

// A battle stand-in: two players whose controllers come from the parameters through EngineReplay,
// for a fixed number of frames.
class ReplayHarness : public Engine {
 public:
  static constexpr int kFrames = 40;
  explicit ReplayHarness(const tv::EngineParams& p) : params(p), run(gRuns.size()) { gRuns.emplace_back(); }
  ~ReplayHarness() override {
    replay.finish(controllers, 2);
    for (Controller* c : controllers) delete c;
  }
  void setup() override {
    Engine::setup();
    replay.setup(*this, params, system->config->gameVersion);
    for (uint32_t i = 0; i < 2; ++i) controllers[i] = replay.createController(i, params, *system);
    gRuns[run].seed = randomSeed;
    gFrame = 0;
  }
  void update() override {
    ++gFrame;
    if (gOnBattleFrame) gOnBattleFrame(gFrame);
    std::vector<uint8_t> states;
    for (Controller* c : controllers) {
      c->refresh();
      states.insert(states.end(), c->event, c->event + 16);
      states.insert(states.end(), c->status, c->status + 16);
    }
    gRuns[run].frames.push_back(states);
    gRuns[run].draws.push_back(velRandomGet(random));
    if (gFrame == kFrames) exitRequested = true;
  }

  tv::EngineParams params;
  size_t run;
  EngineReplay replay;
  Controller* controllers[2] = {};
};

Engine* tvFactory(System* system, Engine*, const tv::EngineParams& params) {
  gPrepared.tv.push_back(params);
  auto* engine = new ReplayHarness(params);
  engine->prepare(system);
  return engine;
}
Engine* otherFactory(System*, Engine*, const AppEngineArgs& args) {
  gPrepared.directories.push_back(args.directory);
  gPrepared.args.push_back(args.args);
  return nullptr;  // not available: the caller ends its run
}

// A source over 16 values that the test sets per frame.
struct TestSource {
  float values[16] = {};
  InputButtonSource source() {
    return InputButtonSource{
        this, [](void*) {}, [](void*) -> uint32_t { return 16; },
        [](void*, uint32_t) -> int32_t { return 0; },
        [](void* user, uint32_t b) { return static_cast<TestSource*>(user)->values[b]; }};
  }
};

class EngineSwitch : public FrameLoop {
 protected:
  void SetUp() override {
    FrameLoop::SetUp();
    config.gameVersion = 0x0102;
    VelButtonStateDesc desc{pad.source(), 20, 10};
    system->buttons[0] = velInputButtonStateCreate(&desc);
    appServices().tvEngine = tvFactory;
    appServices().basicEngine = otherFactory;
    appServices().qmEngine = otherFactory;
    gPrepared = Prepared{};
    caller = newEngine(1);
    environment = system->scriptHost->createEnvironment(nullptr);
    registerGlobalNatives(environment);
    thread = new ScriptThread(system->scriptHost, environment);
    thread->load(u"scripts/engines/switch", caller, caller, false);
    ASSERT_TRUE(thread->existed());
  }
  void TearDown() override {
    gPrepared = Prepared{};
    delete thread;
    environment = ScriptObject();
    delete caller;
    appServices().tvEngine = nullptr;
    appServices().basicEngine = nullptr;
    appServices().qmEngine = nullptr;
    FrameLoop::TearDown();  // the System deletes a prepared next engine
    gRuns.clear();
    gOnBattleFrame = nullptr;
  }
  // Calls a function of the switch script with string arguments.
  void call(const char16_t* function, std::initializer_list<const char16_t*> arguments = {}) {
    ScriptCall c = thread->vm.prepareCall(thread->vm.getRootTable().get(function));
    for (const char16_t* a : arguments) c.pushString(a);
    c.run();
  }

  TestSource pad;
  TestEngine* caller = nullptr;
  ScriptObject environment;
  ScriptThread* thread = nullptr;
};

TEST_F(EngineSwitch, BattleTablesAreReadIntoTheEngineParameters) {
  call(u"prepareTv", {u"save.rpl", u""});
  ASSERT_EQ(gPrepared.tv.size(), 1u);
  const tv::EngineParams& p = gPrepared.tv[0];
  EXPECT_EQ(p.systemDirectory, u"Sys");
  EXPECT_EQ(p.seDirectory, u"se");
  EXPECT_EQ(p.stageDirectory, u"stage");
  EXPECT_EQ(p.players[0], u"p0");
  EXPECT_EQ(p.players[1], u"p1");  // the third player is beyond the engine's two
  // Player slot 0 has a tracker, slot 1 none: "device" reads a tracker only where one exists.
  EXPECT_EQ(p.controllers[0].source, 0);
  EXPECT_EQ(p.controllers[0].brain, u"ai");
  EXPECT_EQ(p.controllers[0].brainLevel, 3);
  EXPECT_EQ(p.controllers[1].source, tv::EngineParams::kNoSource);
  EXPECT_EQ(p.controllers[1].brain, u"");
  EXPECT_TRUE(p.drawTargets[0]);
  EXPECT_FALSE(p.drawTargets[1]);
  EXPECT_EQ(p.inputHistorySave, u"save.rpl");
  EXPECT_EQ(p.inputHistoryReplay, u"");
  EXPECT_EQ(p.drawSave, u"shots/");
  EXPECT_EQ(p.drawSaveSpan, 2u);
  EXPECT_NE(dynamic_cast<ReplayHarness*>(system->nextEngine), nullptr);
  EXPECT_FALSE(caller->exitRequested);
}

TEST_F(EngineSwitch, BadlyTypedBattleTablesReadAsEmpty) {
  call(u"prepareOddTv");
  call(u"prepareTvWithoutTable");
  ASSERT_EQ(gPrepared.tv.size(), 2u);
  for (const tv::EngineParams& p : gPrepared.tv) EXPECT_EQ(p, tv::EngineParams{});
}

TEST_F(EngineSwitch, BasicAndMapTablesGiveTheDirectoryAndTheSameArgs) {
  ScriptCall c = thread->vm.prepareCall(thread->vm.getRootTable().get(u"prepareBasic"));
  ScriptObject args = ScriptObject::newTable(thread->vm.vm);
  c.pushObject(args);
  c.run();
  call(u"prepareQm");
  ASSERT_EQ(gPrepared.directories.size(), 2u);
  EXPECT_EQ(gPrepared.directories[0], system->scriptHost->internDir(u"basic"));
  EXPECT_EQ(std::u16string(gPrepared.directories[0]), u"basic/");
  EXPECT_EQ(std::u16string(gPrepared.directories[1]), u"map/");
  ASSERT_EQ(gPrepared.args[0].getType(), OT_TABLE);
  EXPECT_EQ(gPrepared.args[0].getHandle()._unVal.pTable, args.getHandle()._unVal.pTable);
  EXPECT_TRUE(gPrepared.args[1].isNull());
  // Neither engine is available: the calling engine ends with no next engine.
  EXPECT_TRUE(caller->exitRequested);
  EXPECT_EQ(system->nextEngine, nullptr);
}

TEST_F(EngineSwitch, BattleRecordedAndReplayedPlaysTheSameFramesWithTheSameSeed) {
  // Run 1 records: button 3 held on frames 5-9 and 20-22, button 7 pressed on frame 30.
  call(u"prepareTv", {u"switch_test.rpl", u""});
  gOnBattleFrame = [this](int frame) {
    pad.values[3] = (frame >= 5 && frame <= 9) || (frame >= 20 && frame <= 22) ? 1.0f : 0.0f;
    pad.values[7] = frame == 30 ? 1.0f : 0.0f;
  };
  system->run();
  // Run 2 plays the file back while the pad stays untouched; its seed comes from the file.
  gOnBattleFrame = [this](int) { pad.values[3] = pad.values[7] = 0.0f; };
  call(u"prepareTv", {u"", u"switch_test.rpl"});
  system->run();
  // Run 3 plays it back with another seed written into the file.
  {
    std::fstream file("switch_test.rpl", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4);
    file.write("\x12\x34\x56\x78", 4);
  }
  call(u"prepareTv", {u"", u"switch_test.rpl"});
  system->run();

  ASSERT_EQ(gPrepared.tv.size(), 3u);
  tv::EngineParams recorded = gPrepared.tv[0];
  recorded.inputHistorySave.clear();
  recorded.inputHistoryReplay = u"switch_test.rpl";
  EXPECT_EQ(gPrepared.tv[1], recorded) << "both preparations reach the factory with the same parameters";
  ASSERT_EQ(gRuns.size(), 3u);
  EXPECT_EQ(gRuns[1].seed, gRuns[0].seed);
  EXPECT_EQ(gRuns[2].seed, 0x12345678u);
  EXPECT_EQ(gRuns[2].frames, gRuns[0].frames);
  ASSERT_EQ(gRuns[0].frames.size(), static_cast<size_t>(ReplayHarness::kFrames));
  EXPECT_EQ(gRuns[0].frames[4][3], 1) << "frame 5: player 0's button 3 pressed";
  EXPECT_EQ(gRuns[0].frames[29][7], 1) << "frame 30: button 7 pressed";
  for (size_t f = 0; f < gRuns[0].frames.size(); ++f) {
    EXPECT_EQ(gRuns[1].frames[f], gRuns[0].frames[f]) << "frame " << f + 1;
  }
  EXPECT_EQ(gRuns[1].draws, gRuns[0].draws) << "the replay seeds the engine with the recorded seed";
  std::remove("switch_test.rpl");
}

// ---- Network play and vertical-blank pacing ----

// A network session whose synchronisation the test scripts: what the frame loop asked of it, and when.
class FakeNet : public Net {
 public:
  void setLocalInput(const InputButtonSource& source) override {
    calls.push_back("local");
    local = source;
  }
  int32_t getCount() override { return 2; }
  int32_t getId() override { return 1; }
  int32_t getConnect(int32_t) override { return 1; }
  void waitReady() override { calls.push_back("waitReady"); }
  void finish() override { calls.push_back("finish@" + std::to_string(gFrame)); }
  uint32_t getRandomSeed() override { return 1234; }
  void start() override { calls.push_back("start@" + std::to_string(gFrame)); }
  bool isReady() override { return syncs >= readyAfterSyncs; }
  bool sync() override {
    ++syncs;
    syncFrames.push_back(gFrame);
    return std::find(lateFrames.begin(), lateFrames.end(), gFrame) != lateFrames.end();
  }
  bool getInputSource(int32_t slot, InputButtonSource* source) override {
    if (slot >= sources) return false;
    *source = local;
    return true;
  }
  void close() override {}
  uint32_t getUserId(int32_t) override { return 0; }
  const char16_t* getUserName(int32_t) override { return nullptr; }
  uint32_t getLatency(int32_t) override { return 0; }
  uint32_t getDelay() override { return 0; }

  std::vector<std::string> calls;
  std::vector<int> syncFrames;
  std::vector<int> lateFrames;  // frames whose sync says: do not draw the next one
  int syncs = 0;
  int readyAfterSyncs = 0;
  int sources = 2;
  InputButtonSource local{};
};

TEST_F(FrameLoop, NetworkPlaySyncsEveryFrameStartsAfterTheFirstAndFinishesWhenReady) {
  auto* net = new FakeNet();
  system->net = net;  // the System deletes it
  net->lateFrames = {4};
  net->readyAfterSyncs = 3;
  TestEngine* engine = newEngine(6);
  Engine::run(engine);
  EXPECT_EQ(engine->randomSeed, 1234u) << "the session's shared seed";
  // After the first frame the loop syncs until the first input is in; then one sync per frame, and
  // frame 5 follows a late sync and is not drawn.
  EXPECT_EQ(net->syncFrames, (std::vector<int>{1, 1, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(engine->drawn, (std::vector<int>{1, 2, 3, 4, 6}));
  EXPECT_EQ(net->calls, (std::vector<std::string>{"waitReady", "start@1", "finish@6"}));
  EXPECT_TRUE(render3d->vblankWaits.empty()) << "the network keeps the time";
  delete engine;
}

// Peers in one match take their first input after different numbers of syncs (a host or a guest
// waits for the go, a spectator has it before its first frame). Each must still run exactly one
// update before it: the n-th update of every peer runs on the same input.
TEST_F(FrameLoop, NetworkPlayRunsOneUpdateBeforeTheFirstInputHoweverLongItTakes) {
  for (const int readyAfter : {1, 2, 7}) {
    gFrame = 0;
    auto* net = new FakeNet();
    delete system->net;
    system->net = net;
    net->readyAfterSyncs = readyAfter;
    std::vector<bool> readyAtUpdate;
    TestEngine* engine = newEngine(4);
    engine->onFrame = [&](int) { readyAtUpdate.push_back(net->isReady()); };
    Engine::run(engine);
    EXPECT_EQ(readyAtUpdate, (std::vector<bool>{readyAfter <= 0, true, true, true})) << readyAfter;
    std::vector<int> expected(static_cast<size_t>(readyAfter), 1);
    for (int frame = 2; frame <= 4; ++frame) expected.push_back(frame);
    EXPECT_EQ(net->syncFrames, expected) << readyAfter;
    delete engine;
  }
  // An engine that ends in its first frame waits for the input after its loop, as before.
  gFrame = 0;
  auto* net = new FakeNet();
  delete system->net;
  system->net = net;
  net->readyAfterSyncs = 3;
  TestEngine* engine = newEngine(1);
  Engine::run(engine);
  EXPECT_EQ(net->syncFrames, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(net->calls, (std::vector<std::string>{"waitReady", "start@1", "finish@1"}));
  delete engine;
}

TEST_F(FrameLoop, NetworkPlayEndingDuringSetupStillStartsAndFinishesTheSession) {
  auto* net = new FakeNet();
  system->net = net;
  net->readyAfterSyncs = 2;
  struct ExitAtSetup : TestEngine {
    void setup() override {
      Engine::setup();
      exitRequested = true;
    }
  };
  auto* engine = new ExitAtSetup();
  engine->prepare(system);
  Engine::run(engine);
  EXPECT_EQ(gFrame, 0);
  EXPECT_EQ(net->syncs, 2);
  EXPECT_EQ(net->calls, (std::vector<std::string>{"waitReady", "start@0", "finish@0"}));
  delete engine;
}

TEST_F(FrameLoop, VerticalBlankPacingPresentsSixMillisecondsBeforeEachSlot) {
  render3d->onVBlank = true;
  render3d->failPresentAt = 8;
  TestEngine* engine = newEngine(12);
  Engine::run(engine);
  EXPECT_TRUE(render3d->vblankWaits.empty()) << "the presentation itself waits for the blank";
  EXPECT_EQ(engine->drawn.size(), 12u);
  // After a timing restart (frames 2 and 9) the next frame presents at once; from then on each frame
  // sleeps until 6 ms before its slot: the first such frame comes one period less 6 ms after it, the
  // following ones one period (60 per second) apart.
  const double tick = 1.0 / static_cast<double>(velTimerGetFrequency());
  auto gap = [&](int frame) {
    return static_cast<double>(render3d->presentTimes[frame - 1] - render3d->presentTimes[frame - 2]) * tick;
  };
  for (int frame : {4, 11}) EXPECT_NEAR(gap(frame), 1.0 / 60.0 - 0.006, 0.0002) << "frame " << frame;
  for (int frame : {5, 6, 7, 8, 12}) EXPECT_NEAR(gap(frame), 1.0 / 60.0, 0.0002) << "frame " << frame;
  // The failed presentation of frame 8 resets the device keeping its mode; frame 9 restarts the
  // timing and presents at once.
  EXPECT_EQ(render3d->resetsKeepingMode, (std::vector<int>{8}));
  EXPECT_EQ(render3d->presentTimes[8], render3d->presentTimes[7]) << "frame 9 does not sleep";
  delete engine;
}

TEST_F(FrameLoop, VerticalBlankPacingToleratesSixMillisecondsOfLateness) {
  render3d->onVBlank = true;
  TestEngine* engine = newEngine(8);
  // Frame 4 presents 6 ms ahead of the schedule; frame 5 then works two periods and 11 ms, so its
  // update comes 5 ms after its slot.
  engine->onFrame = [](int frame) {
    if (frame == 5) platform::clockAdvanceNs(1'000'000'000 / 30 + 11'000'000);
  };
  Engine::run(engine);
  EXPECT_EQ(engine->frameController.latenessAllowance,
            static_cast<uint64_t>(6 * velTimerGetFrequency() / 1000));
  EXPECT_EQ(engine->drawn, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8})) << "frame 6 is drawn";
  delete engine;
}

// System::init in network play: the session gives the local input its row and supplies the players'
// sources; the device presents without waiting for the blank.
// An audio service with no sound manager: network play's start-up asks nothing more of it.
class FakeAudio : public soundtest::LendingAudio {
 public:
  FakeAudio() : LendingAudio(nullptr) {}
};

class FakeNetwork : public AppNetwork {
 public:
  Net* createNet(System*) override {
    created = new FakeNet();
    created->sources = 3;
    return created;
  }
  bool runUpdater(const char16_t*, int32_t, const char16_t*, uint32_t, const char16_t*) override {
    return true;
  }
  void registerRelayNatives(ScriptObject&) override {}
  void relayUpdate() override {}
  void relayClearObjects() override {}
  void relayDestroy() override {}
  FakeNet* created = nullptr;
};

TEST_F(FrameLoop, SystemInitInNetworkPlayTakesThePlayersSourcesFromTheSession) {
  FakeAudio audio;
  FakeNetwork network;
  appServices().audio = &audio;
  appServices().network = &network;
  Config netConfig;
  netConfig.settings.video.mode.colorMode = 2;
  netConfig.settings.video.mode.width = 320;
  netConfig.settings.video.mode.height = 240;
  Config* previous = gConfig;
  gConfig = &netConfig;
  auto* netSystem = new System();
  netSystem->init();
  gConfig = previous;
  ASSERT_NE(network.created, nullptr);
  EXPECT_EQ(netSystem->net, network.created);
  EXPECT_EQ(network.created->calls, (std::vector<std::string>{"local"}));
  // The local source is row 0 of the input table as last published.
  netSystem->input->buttons[0][5] = 0.75f;
  EXPECT_EQ(network.created->local.value(network.created->local.user, 5), 0.0f);
  netSystem->input->publish();
  EXPECT_EQ(network.created->local.count(network.created->local.user), 16u);
  EXPECT_EQ(network.created->local.value(network.created->local.user, 5), 0.75f);
  for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(netSystem->buttons[slot] != nullptr, slot < 3) << slot;
  EXPECT_EQ(render3d->device.flags, 1u | 2u | 4u | 8u) << "windowed, and presenting without the blank";
  netSystem->flags &= ~System::kParametersLoaded;  // nothing to save from a test
  delete netSystem;
  appServices().audio = nullptr;
  appServices().network = nullptr;
}

}  // namespace
