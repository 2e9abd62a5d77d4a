// The frame loop with a test engine on a System built by hand: frame dumps, a failed presentation,
// and a window close request. The 3D device is a recording fake behind the services table.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/Engine.h"
#include "app/InputDevices.h"
#include "app/LExceptGame.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Window.h"
#include "script/ScriptHost.h"

namespace {

int gFrame = 0;

class FakeRender3d : public AppRender3d {
 public:
  void init() override {}
  void showPendingMessages() override {}
  void term() override {}
  bool findAdapter(uint32_t) override { return true; }
  bool createDevice(const AppDeviceDesc&) override { return true; }
  void releaseDevice() override {}
  bool hasDevice() override { return true; }
  bool isLost() override { return false; }
  bool presentsOnVBlank() override { return false; }
  void reset() override {}
  void resetViewport() override {}
  void resetCurrent() override {}
  bool present() override {
    presented.push_back(gFrame);
    return gFrame != failPresentAt;
  }
  void waitVBlank() override { vblankWaits.push_back(gFrame); }
  void clearDepth() override {}
  void beginScene() override {}
  void endScene() override {}
  bool writeScreenShot(const char16_t* path) override {
    dumps.push_back(platform::utf16ToUtf8(path));
    dumpFrames.push_back(gFrame);
    return true;
  }
  void resetRenderer(System*) override {}
  void releaseRenderer() override {}
  void stopAll() override {}
  bool hasSeManager() override { return false; }
  uint32_t seTypeCount() override { return 0; }
  void seSetTypeVolume(uint32_t, float) override {}
  void seUpdate() override {}
  void sePlay(void*, int32_t) override {}
  void* seLoadGroup(const char16_t*, const char16_t*) override { return nullptr; }
  void seUnloadGroup(void*) override {}
  bool effectTask() override { return false; }
  void* postEffectCreate(System*) override { return nullptr; }
  void postEffectDestroy(void*) override {}
  void postEffectUpdate(void*) override {}
  void postEffectBeginScene(void*) override {}
  void postEffectRender(void*) override {}

  int failPresentAt = -1;
  std::vector<int> presented;
  std::vector<int> vblankWaits;
  std::vector<std::string> dumps;
  std::vector<int> dumpFrames;
};

class FakeSprite : public AppSprite {
 public:
  void init() override {}
  void init2() override {}
  void term2() override {}
  void* createEngine(System*) override { return this; }
  void destroyEngine(void*) override {}
  void updateEngine(void*) override {}
  void drawEngine(void*) override {}
  void* create1(System*) override { return this; }
  void destroy1(void*) override {}
  void draw1(void*) override {}
  void registerNatives(void*) override {}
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
  static void SetUpTestSuite() {
    platform::clockSetVirtual(true);
    velCoreInit();
    velLogSetHook(appErrorHook);
    velMswInit();
    velTimerInit();
    appBinaryPoolInit();
  }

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

TEST_F(FrameLoop, WindowCloseEndsTheRunThroughTheFatalPath) {
  TestEngine* engine = newEngine(100);
  platform::HWND hwnd = system->window->hwnd;
  engine->onFrame = [hwnd](int frame) {
    if (frame == 3) platform::windowInjectClose(hwnd);
  };
  EXPECT_THROW(Engine::run(engine), LExceptGame);
  EXPECT_EQ(gFrame, 3);
  EXPECT_TRUE(system->flags & System::kQuitRequested);
  delete engine;
}

}  // namespace
