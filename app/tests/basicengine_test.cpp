// The basic engine on a System built by hand: set-up (four controllers, the natives of both sprite
// generations' service, the script), the args value handed over, the controller natives with only a
// keyboard, and the per-track music natives as they reach the audio service.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/BasicEngine.h"
#include "app/Config.h"
#include "app/Controller.h"
#include "app/EngineParams.h"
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
#include "script/ScriptHost.h"

namespace {

// The sound-effect groups the engine loads by name.
class QuietRender3d : public servicedouble::QuietRender3d {
 public:
  // Records each load as directory and name joined by "|", in call order, and hands the engine a
  // null group; the last two arguments are ignored.
  void* seLoadGroup(const char16_t* directory, const char16_t* name, const char16_t*, uint32_t) override {
    seLoads.push_back(std::u16string(directory) + u"|" + name);
    return nullptr;
  }

  std::vector<std::u16string> seLoads;
};

// Counts engine lifetimes, per-frame updates and which native registration ran; createEngine
// allocates a real AppSpriteEngine so that destroyEngine's delete has a matching object.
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
  void registerNatives(ScriptObject&) override { ++firstGeneration; }
  void registerNatives2(ScriptObject&) override { ++secondGeneration; }

  // Each test gets a freshly constructed fixture, so every counter starts at zero.
  int created = 0, destroyed = 0, updates = 0, firstGeneration = 0, secondGeneration = 0;
};

// Every music call as text.
class RecordingAudio : public AppAudio {
 public:
  // Manager and non-recording calls succeed or do nothing; only calls that change a track's
  // playback are written to calls.
  bool createManager(VelWindow*) override { return true; }
  void releaseManager() override {}
  void bgmCreate(System*) override {}
  void bgmDestroy() override {}
  void bgmUpdate() override {}
  void bgmClear() override {}
  // Formats as "play track directory [intro] [body] loop|once fadeIn duckRatio duckSpeed"; a null
  // name would show as [(null)] and an empty one as [].
  void bgmPlay(int32_t track, const char16_t* directory, const char16_t* intro, const char16_t* body,
               bool loop, float fadeIn, float duckRatio, float duckSpeed) override {
    add("play " + std::to_string(track) + " " + ascii(directory) + " [" + ascii(intro) + "] [" + ascii(body) +
        "] " + (loop ? "loop" : "once") + " " + number(fadeIn) + " " + number(duckRatio) + " " +
        number(duckSpeed));
  }
  void bgmPlaySound(int32_t type, const char16_t* directory, const char16_t* name, uint32_t flags) override {
    add("sound " + std::to_string(type) + " " + ascii(directory) + " " + ascii(name) + " " +
        std::to_string(flags));
  }
  void bgmStop(int32_t track) override { add("stop " + std::to_string(track)); }
  void bgmSetVolume(int32_t track, float volume) override {
    add("volume " + std::to_string(track) + " " + number(volume));
  }
  // Every track reports full volume 1.0, whatever was set before.
  float bgmGetVolume(int32_t) override { return 1.0f; }
  void bgmFadeOut(int32_t track, float speed) override {
    add("fadeout " + std::to_string(track) + " " + number(speed));
  }
  void bgmReplay(int32_t track, bool rewind, float fadeIn, float duckRatio, float duckSpeed) override {
    add("replay " + std::to_string(track) + " " + (rewind ? "rewind" : "keep") + " " + number(fadeIn) + " " +
        number(duckRatio) + " " + number(duckSpeed));
  }
  void bgmRampVolume(int32_t track, float volume, float rate) override {
    add("ramp " + std::to_string(track) + " " + number(volume) + " " + number(rate));
  }
  void bgmFadeOutAll(float factor) override { add("fadeoutall " + number(factor)); }

  // Narrows each UTF-16 unit to a char, which reproduces ASCII text only; a null pointer becomes
  // "(null)" so it stays visible in the expected list.
  static std::string ascii(const char16_t* text) {
    return text != nullptr ? std::string(text, text + std::char_traits<char16_t>::length(text)) : "(null)";
  }
  // %g writes the shortest form, e.g. 1.0f as "1", 0.25f as "0.25" and 0.0f as "0", which the
  // expected strings rely on.
  static std::string number(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    return buffer;
  }
  void add(std::string call) { calls.push_back(std::move(call)); }
  // Every recorded call in the order it arrived.
  std::vector<std::string> calls;
};

// The suite's start and stop run once around all tests; SetUp and TearDown run around each test on
// a new fixture.
class BasicEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { enginesuite::start(); }
  static void TearDownTestSuite() { enginesuite::stop(); }

  void SetUp() override {
    // The doubles go into the global services before the System and engine exist, so every service
    // call made during set-up lands on them.
    appServices().render3d = &render3d;
    appServices().sprite = &sprite;
    appServices().audio = &audio;
    config.settings.video.mode.width = 320;
    config.settings.video.mode.height = 240;
    system = new System();
    system->config = &config;
    // The System gets its own script host; start interns the directory in it and the tests build
    // their tables in its VM.
    system->scriptHost = new ScriptHost();
    // Only the keyboard: a tracker in slot 0.
    InputButtonSource keyboard{nullptr, [](void*) {}, [](void*) { return 16u; },
                               [](void*, uint32_t) { return 0; }, [](void*, uint32_t) { return 0.0f; }};
    VelButtonStateDesc desc{keyboard, 20, 10};
    // Only slot 0 gets a tracker; the set-up test expects the other three slots to get controllers
    // without input.
    system->buttons[0] = velInputButtonStateCreate(&desc);
  }
  void TearDown() override {
    // The engine goes before the system it was created with; tests that delete the engine
    // themselves null the pointer, so this delete then does nothing.
    delete engine;
    delete system;
    // Clearing the services leaves the global holding no pointers to this fixture's members.
    appServices().render3d = nullptr;
    appServices().sprite = nullptr;
    appServices().audio = nullptr;
  }

  // A basic engine of the test program, prepared with args (null: none) and set up.
  void start(const ScriptObject& args) {
    AppEngineArgs a;
    // This directory reaches the services as "scripts/basic/", as the expected sound-effect and
    // music calls show.
    a.directory = system->scriptHost->internDir(u"scripts/basic");
    a.args = args;
    // dynamic_cast gives null if the factory returns another engine type, which the assertion
    // reports.
    engine = dynamic_cast<basic::Engine*>(basicEngineCreate(system, nullptr, a));
    ASSERT_NE(engine, nullptr);
    // The script globals the tests read (registered, initArgs and the called functions) are looked
    // up only after this set-up.
    engine->setup();
  }
  template <typename... T>
  ScriptObject call(const char16_t* function, T... args) {
    ScriptThread* thread = engine->script;
    ScriptCall c = thread->vm.prepareCall(thread->vm.getRootTable().get(function));
    (push(c, args), ...);
    return c.run();
  }
  // Chosen by argument type: the tests' plain integer literals push integers, f-suffixed literals
  // floats and u"" literals strings.
  static void push(ScriptCall& c, int32_t v) { c.pushInteger(v); }
  static void push(ScriptCall& c, float v) { c.pushFloat(v); }
  static void push(ScriptCall& c, const char16_t* v) { c.pushString(v); }
  // Records a failure unless the result is a script bool, then reads its value from the handle's
  // integer field, non-zero meaning true.
  bool truth(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_BOOL);
    return o.getHandle()._unVal.nInteger != 0;
  }

  QuietRender3d render3d;
  CountingSprite sprite;
  RecordingAudio audio;
  Config config;
  System* system = nullptr;
  basic::Engine* engine = nullptr;
};

TEST_F(BasicEngineTest, SetupRegistersTheSecondGenerationAndRunsMain) {
  start(ScriptObject());
  EXPECT_EQ(sprite.secondGeneration, 1);
  EXPECT_EQ(sprite.firstGeneration, 0);
  // The base set-up makes the subresources, the unload step drops them and they are made again.
  EXPECT_EQ(sprite.created, 2);
  EXPECT_EQ(sprite.destroyed, 1);
  // Exactly one group is loaded: seList from the script's directory.
  EXPECT_EQ(render3d.seLoads, (std::vector<std::u16string>{u"scripts/basic/|seList"}));
  // Every player slot has a controller: the keyboard's, and three without input.
  for (Controller* c : engine->controllers) ASSERT_NE(c, nullptr);
  // Slot 0 wraps the keyboard tracker; the other slots report kind 0.
  EXPECT_NE(dynamic_cast<ControllerInput*>(engine->controllers[0]), nullptr);
  for (int slot = 1; slot < 4; ++slot) EXPECT_EQ(engine->controllers[slot]->getKind(), 0);
  // The natives of every group reached the script.
  {
    ScriptObject registered = engine->script->vm.getRootTable().get(u"registered");
    // The script gathers six natives in its registered array, and each must be a native closure.
    ASSERT_EQ(registered.getSize(), 6);
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(registered.getIndex(i).getType(), OT_NATIVECLOSURE) << i;
  }
  // One engine update passes through to exactly one sprite-engine update.
  engine->update();
  EXPECT_EQ(sprite.updates, 1);
  // Deleting the engine destroys the remade sprite engine, so destroyed reaches 2 and matches
  // created; the null stops TearDown deleting it again.
  delete engine;
  engine = nullptr;
  EXPECT_EQ(sprite.destroyed, 2);
}

TEST_F(BasicEngineTest, ArgsVarIsTheVeryTableGiven) {
  ScriptObject args = ScriptObject::newTable(system->scriptHost->vm.vm);
  start(args);
  // After set-up the engine keeps no prepared args of its own.
  EXPECT_TRUE(engine->preparedArgs.isNull());
  {
    ScriptObject seen = call(u"args");
    ASSERT_EQ(seen.getType(), OT_TABLE);
    // A pointer comparison: the script sees the very table object, not a copy with equal contents,
    // both when called now and as stored at init.
    EXPECT_EQ(seen.getHandle()._unVal.pTable, args.getHandle()._unVal.pTable);
    ScriptObject atInit = engine->script->vm.getRootTable().get(u"initArgs");
    EXPECT_EQ(atInit.getHandle()._unVal.pTable, args.getHandle()._unVal.pTable);
  }
  // The inner block has already ended the other handles, so the test's own reference is dropped
  // last.
  args.release();
}

TEST_F(BasicEngineTest, ArgsVarIsNullWithoutArgs) {
  start(ScriptObject());
  // With a null args value the script's args function returns null too.
  EXPECT_TRUE(call(u"args").isNull());
}

TEST_F(BasicEngineTest, KeyboardOnlyControllers) {
  start(ScriptObject());
  struct Case {
    int32_t slot;
    bool exists;
  };
  // A negative slot counts as 0; slots past the four read as absent.
  for (Case c : {Case{0, true}, Case{1, false}, Case{2, false}, Case{3, false}, Case{-5, true},
                 Case{4, false}, Case{1000, false}}) {
    EXPECT_EQ(truth(call(u"exists", c.slot)), c.exists) << c.slot;
  }
  // Slot 3 has no input and slot 9 lies past the four, so both read not held; on slot 0 the
  // out-of-range button 99 reads no event.
  EXPECT_FALSE(truth(call(u"status", 3, 0)));
  EXPECT_FALSE(truth(call(u"status", 9, 0)));
  EXPECT_FALSE(truth(call(u"event", 0, 99)));
}

TEST_F(BasicEngineTest, MusicNativesReachTheAudioServicePerTrack) {
  start(ScriptObject());
  call(u"playLoopInteger", 1);
  call(u"playLoop", 2);
  call(u"playNull", 3);
  // A replay of track 0 comes out rewinding, with the same default fade values 0, 1, 0 as a plain
  // play.
  call(u"replay", 0);
  call(u"stop", 1, 0.5f);
  // A zero speed still goes through fadeOut with 0 instead of bgmStop; no stop call is expected
  // anywhere.
  call(u"stop", 1, 0.0f);
  // stopAll fades every track with the one factor given.
  call(u"stopAll", 0.25f);
  // Setting a volume with a rate becomes a ramp, never bgmSetVolume.
  call(u"volume", 2, 0.5f, 0.1f);
  call(u"sound", 1, u"jingle", 1);
  // Tracks outside 0-3 change nothing.
  call(u"playLoop", 4);
  call(u"stop", -1, 1.0f);
  call(u"volume", 7, 1.0f, 0.0f);
  // The three out-of-range calls must add nothing, so the list holds exactly nine entries in call
  // order.
  EXPECT_EQ(audio.calls, (std::vector<std::string>{
                             "play 1 scripts/basic/ [] [tune] once 0 1 0",  // integer 1 does not loop
                             "play 2 scripts/basic/ [intro] [tune] loop 2 0.5 0.25",
                             "play 3 scripts/basic/ [] [] once 0 1 0",
                             "replay 0 rewind 0 1 0",
                             "fadeout 1 0.5",  // volume 1.0 at 0.5 per second: two seconds
                             "fadeout 1 0",
                             "fadeoutall 0.25",
                             "ramp 2 0.5 0.1",
                             "sound 1 scripts/basic/ jingle 1",
                         }));
}

TEST_F(BasicEngineTest, GlobalPrepareNextBasicEngineFillsTheSlot) {
  // The global native builds the next engine through this factory in the services, so it is
  // installed before the call and cleared at the end.
  appServices().basicEngine = basicEngineCreate;
  start(ScriptObject());
  // A separate environment receives the global natives; the function is taken from there, not from
  // the engine's own script.
  ScriptObject environment = system->scriptHost->createEnvironment(nullptr);
  registerGlobalNatives(environment);
  ScriptObject fn = environment.get(u"globalPrepareNextBasicEngine");
  ScriptObject table = ScriptObject::newTable(system->scriptHost->vm.vm);
  table.set(u"dir", ScriptObject::fromString(system->scriptHost->vm.vm, u"Menu"));
  // Called on the engine's own thread, as its script would.
  ScriptThread* thread = engine->script;
  ScriptCall c = thread->vm.prepareCall(fn);
  c.pushObject(table);
  c.run();
  auto* next = dynamic_cast<basic::Engine*>(system->nextEngine);
  ASSERT_NE(next, nullptr);
  // The given "Menu" is stored lowercased with a trailing slash.
  EXPECT_EQ(std::u16string(next->scriptDirectory), u"menu/");
  // Preparing the next engine leaves the current one running.
  EXPECT_FALSE(engine->exitRequested);
  appServices().basicEngine = nullptr;
}

}  // namespace
