// A map engine on a System built by hand: quiet 3D and sprite services that count what the engine
// asks of them, the test game under scripts/game/ (sys/main, sys/main2, camera/main), and calls into
// a context's script with that context current, as a frame step has it.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/EngineParams.h"
#include "app/LExceptGame.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "app/tests/EngineSuite.h"
#include "app/tests/ServiceDoubles.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "map/MapCamera.h"
#include "map/MapEngine.h"
#include "platform/Clock.h"
#include "script/ScriptHost.h"

namespace maptest {

// The sound effects the engine asks for: two groups, se and voice, and what is played from them.
class QuietRender3d : public servicedouble::QuietRender3d {
 public:
  bool hasSeManager() override { return true; }
  uint32_t seTypeCount() override { return 2; }
  void sePlay(void* group, int32_t row) override { plays.push_back({group, row}); }
  // Groups are the addresses of two markers: se and voice. Each load is listed as
  // "<directory><name>|<sound directory>|<kind>".
  void* seLoadGroup(const char16_t* directory, const char16_t* name, const char16_t* soundDirectory,
                    uint32_t kind) override {
    loads.push_back(std::u16string(directory) + name + u"|" + (soundDirectory ? soundDirectory : u"(none)") +
                    u"|" + char16_t(u'0' + kind));
    std::u16string n = name;
    return n == u"se"      ? static_cast<void*>(&seMarker)
           : n == u"voice" ? static_cast<void*>(&voiceMarker)
                           : nullptr;
  }
  void seUnloadGroup(void* group) override { unloads.push_back(group); }

  struct Play {
    void* group;
    int32_t row;
    bool operator==(const Play&) const = default;
  };
  int seMarker = 0, voiceMarker = 0;
  std::vector<std::u16string> loads;
  std::vector<void*> unloads;
  std::vector<Play> plays;
};

class CountingSprite : public servicedouble::QuietSprite {
 public:
  AppSpriteEngine* createEngine(System*) override {
    ++created;
    return new AppSpriteEngine();
  }
  void destroyEngine(AppSpriteEngine* engine) override {
    ++destroyed;
    delete engine;
  }
  void updateEngine(AppSpriteEngine*) override { ++updates; }
  void registerNatives2(ScriptObject&) override { ++registered; }

  int created = 0, destroyed = 0, updates = 0, registered = 0;
};

class MapEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { enginesuite::start(); }
  static void TearDownTestSuite() { enginesuite::stop(); }

  void SetUp() override {
    appServices().render3d = &render3d;
    appServices().sprite = &sprite;
    system = new System();
    system->config = &config;
    system->scriptHost = new ScriptHost();
  }
  void TearDown() override {
    delete engine;
    delete system;
    appServices().render3d = nullptr;
    appServices().sprite = nullptr;
  }

  HSQUIRRELVM vm() const { return system->scriptHost->vm.vm; }

  // The engine prepared on a game folder of the pack (the test game by default) with args (null:
  // none) and set up.
  void start(const ScriptObject& args = ScriptObject(), const char16_t* directory = u"scripts/game") {
    AppEngineArgs a;
    a.directory = directory;
    a.args = args;
    engine = new qm::Engine();
    engine->prepare(system, a);
    engine->setup();
  }

  // Calls a function of the context's script with the context current.
  template <typename... T>
  ScriptObject call(qm::ScriptContext& context, const char16_t* function, T... args) {
    ScriptThread* thread = context.thread;
    EXPECT_NE(thread, nullptr);
    qm::ScriptContext* previous = engine->enterContext(&context);
    ScriptCall c = thread->vm.prepareCall(thread->vm.getRootTable().get(function));
    (push(c, args), ...);
    ScriptObject result = c.run();
    engine->leaveContext(previous);
    return result;
  }
  // A global of the context's script.
  static ScriptObject global(qm::ScriptContext& context, const char16_t* name) {
    return context.thread->vm.getRootTable().get(name);
  }
  static int32_t intOf(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_INTEGER);
    return o.getHandle()._unVal.nInteger;
  }
  static float floatOf(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_FLOAT);
    return o.getHandle()._unVal.fFloat;
  }
  static std::u16string stringOf(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_STRING);
    return o.getType() == OT_STRING ? std::u16string(o.toString()) : std::u16string();
  }
  static std::vector<float> floats(const ScriptObject& array) {
    std::vector<float> out;
    for (int32_t i = 0; i < array.getSize(); ++i) out.push_back(array.getIndexFloat(i, -999.0f));
    return out;
  }
  static void push(ScriptCall& c, int32_t v) { c.pushInteger(v); }
  static void push(ScriptCall& c, float v) { c.pushFloat(v); }
  static void push(ScriptCall& c, bool v) { c.pushBool(v); }
  static void push(ScriptCall& c, const char16_t* v) { c.pushString(v); }
  static void push(ScriptCall& c, const ScriptObject& v) { c.pushObject(v); }

  QuietRender3d render3d;
  CountingSprite sprite;
  Config config;
  System* system = nullptr;
  qm::Engine* engine = nullptr;
};

}  // namespace maptest
