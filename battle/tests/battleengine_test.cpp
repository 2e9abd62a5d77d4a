// The battle engine driven directly on a System built by hand: set-up with its system script and
// guides (compiled from tests/scripts/sys), the views, the replay header, the packed group lists and
// the common and system natives called from the compiled scripts. The 3D, sprite and audio services
// are recording fakes.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/Controller.h"
#include "app/LExceptGame.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "app/tests/EngineSuite.h"
#include "battle/BattleEngine.h"
#include "battle/tests/BattleBench.h"
#include "battle/bullet/BulletManager.h"
#include "battle/Parameter.h"
#include "battle/Player.h"
#include "battle/Scoretips.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "platform/Clock.h"
#include "render3d/core/TvMath.h"
#include "script/ScriptHost.h"

namespace {

// Sprite service double that creates no first-layer sprite engine: create1 only counts its calls
// and hands back null, and registerNatives counts how often the natives were registered, so the
// set-up tests can check how many sprite engines were asked for.
class RecordingSprite : public AppSprite {
 public:
  void init() override {}
  void init2() override {}
  void term2() override {}
  AppSpriteEngine* createEngine(System*) override { return new AppSpriteEngine(); }
  void destroyEngine(AppSpriteEngine* engine) override { delete engine; }
  void updateEngine(AppSpriteEngine*) override {}
  void drawEngine(AppSpriteEngine*) override {}
  // Returning null here is what makes the image native hand back a null pointer in the
  // system-natives test.
  Sprite1Engine* create1(System*) override {
    ++created1;
    return nullptr;
  }
  void destroy1(Sprite1Engine*) override {}
  void draw1(Sprite1Engine*) override {}
  void registerNatives(ScriptObject&) override { ++registered; }
  void registerNatives2(ScriptObject&) override {}

  int created1 = 0;
  int registered = 0;
};

// Audio service double whose only effect is to record each stop and fade-out as a line of text, in
// call order; every other call is dropped, and the volume always reads 0.5.
class RecordingAudio : public AppAudio {
 public:
  bool createManager(VelWindow*) override { return true; }
  void releaseManager() override {}
  void bgmCreate(System*) override {}
  void bgmDestroy() override {}
  void bgmUpdate() override {}
  void bgmClear() override {}
  void bgmPlay(int32_t, const char16_t*, const char16_t*, const char16_t*, bool, float, float,
               float) override {}
  void bgmPlaySound(int32_t, const char16_t*, const char16_t*, uint32_t) override {}
  void bgmStop(int32_t track) override { calls.push_back("stop " + std::to_string(track)); }
  void bgmSetVolume(int32_t, float) override {}
  float bgmGetVolume(int32_t) override { return 0.5f; }
  // The speed is printed with %g, so 1.0 is written as "1" and 0.0 as "0", the spellings the
  // natives test expects.
  void bgmFadeOut(int32_t track, float speed) override {
    char text[64];
    std::snprintf(text, sizeof text, "fadeout %d %g", track, static_cast<double>(speed));
    calls.emplace_back(text);
  }
  std::vector<std::string> calls;
};

// Log lines caught by the sink that SetUp installs; the vector outlives each test, so SetUp clears
// it before the engine runs.
std::vector<std::u16string>& logged() {
  static std::vector<std::u16string> entries;
  return entries;
}

// True when any logged line holds the text anywhere, so a test can match a message without its
// prefix.
bool loggedContains(const std::u16string& text) {
  for (const std::u16string& entry : logged()) {
    if (entry.find(text) != std::u16string::npos) return true;
  }
  return false;
}

// Reads the whole file as bytes; a missing file yields an empty vector.
std::vector<uint8_t> readBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so a shorter header fully replaces a longer one left by an earlier case.
void writeBytes(const char* path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Written big-endian at the head of a save, so the file starts with the bytes 01 02 03 04.
constexpr uint32_t kVersion = 0x01020304u;
// The tests run side by side, each in its own process: the replay files carry the process id.
const std::string kSaveFile = "battle_engine_save_" + std::to_string(getpid()) + ".rep";
const std::string kReplayFile = "battle_engine_replay_" + std::to_string(getpid()) + ".rep";
// The same names widened unit by unit for the engine parameters; this holds because the names are
// plain ASCII.
const std::u16string kSaveName(kSaveFile.begin(), kSaveFile.end());
const std::u16string kReplayName(kReplayFile.begin(), kReplayFile.end());

// Each test builds a System by hand on the battle bench, then either prepares an engine
// (parameters only) or also sets up its resources, which runs the system script from scripts/sys.
class BattleEngineTest : public ::testing::Test {
 protected:
  // The engine suite is started once for all the tests of the suite, not per test.
  static void SetUpTestSuite() { enginesuite::start(); }
  static void TearDownTestSuite() { enginesuite::stop(); }

  void SetUp() override {
    logged().clear();
    // Every logged line goes into logged(), and the error hook stays the application's, so fatal
    // errors still reach the log.
    velLogSetSink([](int32_t, const char16_t* text) { logged().emplace_back(text); });
    velLogSetHook(appErrorHook);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A pack folder per test name, so the tests never share a pack; the pack holds the forest
    // stage model under stage/forest, the stage directory the parameters name below.
    bench.start(std::filesystem::path(TALVERIN_BINARY_DIR) / "battle-engine-test" / info->name(),
                {{"stage/forest/main.dgo", battlebench::stageModel()}}, u"BattleEngineTest");
    // The doubles replace the sprite and audio services only after the bench has installed the
    // recording 3D service.
    appServices().sprite = &sprite;
    appServices().audio = &audio;
    config.gameVersion = kVersion;
    system = new System();
    system->config = &config;
    system->scriptHost = new ScriptHost();
    params.systemDirectory = u"scripts/sys";
    params.seDirectory = u"se";
    params.stageDirectory = u"stage/forest";
    // A save or replay left behind by an earlier run would be read as a replay, so the files are
    // removed before every test as well as after it.
    std::remove(kSaveFile.c_str());
    std::remove((kSaveFile + ".new").c_str());
    std::remove(kReplayFile.c_str());
  }
  // Teardown runs in reverse: the engine, then the System it was prepared on, then the bench's
  // service and window, and only then are the service slots cleared.
  void TearDown() override {
    delete engine;
    delete system;
    bench.stop();
    appServices().sprite = nullptr;
    appServices().audio = nullptr;
    velLogSetSink(nullptr);
    velLogSetHook(nullptr);
    std::remove(kSaveFile.c_str());
    std::remove((kSaveFile + ".new").c_str());
    std::remove(kReplayFile.c_str());
  }

  // Only interns the parameters; nothing is loaded yet, which lets a test check the failures that
  // setupResources throws.
  void prepare() {
    engine = new tv::Engine();
    engine->prepare(system, params);
  }
  // Prepares, then sets up the resources: the system script, guides, sound-effect groups and any
  // replay files.
  void start() {
    prepare();
    engine->setupResources();
  }

  // Calls a root-table function of the thread with the arguments pushed in order through the push
  // overloads, and hands back what the function returns.
  template <typename... T>
  ScriptObject callIn(ScriptThread* thread, const char16_t* function, T... args) {
    ScriptCall c = thread->vm.prepareCall(thread->vm.getRootTable().get(function));
    (push(c, args), ...);
    return c.run();
  }
  template <typename... T>
  ScriptObject call(const char16_t* function, T... args) {
    return callIn(engine->systemScript, function, args...);
  }
  // The overload picks the script type from the C++ type: an int literal goes in as an integer,
  // true or false as a bool.
  static void push(ScriptCall& c, int32_t v) { c.pushInteger(v); }
  static void push(ScriptCall& c, bool v) { c.pushBool(v); }
  static void push(ScriptCall& c, const char16_t* v) { c.pushString(v); }
  // Checks the type, but reads the integer field even when the check fails, so a wrong type gives
  // a failure plus some value.
  static int32_t integer(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_INTEGER);
    return o.getHandle()._unVal.nInteger;
  }
  static bool truth(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_BOOL);
    return o.getHandle()._unVal.nInteger != 0;
  }
  // Collects the array's elements as strings, in index order.
  std::vector<std::u16string> strings(const ScriptObject& array) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < array.getSize(); ++i) out.emplace_back(array.getIndexString(i));
    return out;
  }

  battlebench::Bench bench;
  // Bound to the bench's member, which is built first because bench is declared above.
  battlebench::RecordingRender3d& render3d = bench.render3d;
  RecordingSprite sprite;
  RecordingAudio audio;
  Config config;
  System* system = nullptr;
  tv::EngineParams params;
  tv::Engine* engine = nullptr;
};

// The expected names go through the same interning, so the checks hold whatever case and slash
// rules interning applies; empty entries stay empty.
TEST_F(BattleEngineTest, PrepareKeepsInternedNames) {
  params.players[0] = u"Players/Hero";
  params.controllers[1].brain = u"brain/Simple/";
  params.inputHistoryReplay = u"replay.rep";
  params.drawSaveSpan = 4;  // no folder: the span is not kept
  prepare();
  ScriptHost& host = *system->scriptHost;
  EXPECT_EQ(engine->params.systemDirectory, host.internDir(u"scripts/sys"));
  EXPECT_EQ(engine->params.players[0], host.internDir(u"players/hero"));
  EXPECT_TRUE(engine->params.players[1].empty());
  EXPECT_EQ(engine->params.controllers[1].brain, host.internDir(u"brain/simple"));
  EXPECT_TRUE(engine->params.controllers[0].brain.empty());
  EXPECT_EQ(engine->params.inputHistoryReplay, host.internString(u"replay.rep"));
  EXPECT_TRUE(engine->params.inputHistorySave.empty());
  EXPECT_EQ(engine->params.drawSaveSpan, 0u);
}

// The directories come back with a trailing slash, and the trace shows the main body ran before
// init.
TEST_F(BattleEngineTest, SetupRunsTheSystemScriptOnFreshTables) {
  start();
  EXPECT_EQ(std::u16string(engine->systemDirectory), u"scripts/sys/");
  EXPECT_EQ(std::u16string(engine->seDirectory), u"se/");
  ASSERT_NE(engine->systemScript, nullptr);
  EXPECT_TRUE(engine->systemScript->existed());
  EXPECT_EQ(strings(engine->systemScript->vm.getRootTable().get(u"trace")),
            (std::vector<std::u16string>{u"main", u"init"}));
  // The main body's definitions: 150 clamped into 0 ... 100.
  ASSERT_EQ(engine->systemParameterCount, 2u);
  EXPECT_EQ(engine->systemParameters[0].value, 100);
  EXPECT_EQ(engine->systemParameters[0].flag, 7);
  ASSERT_EQ(engine->playerParameterDefineCount, 1u);
  const tv::ParameterDefine& def = engine->playerParameterDefines[0];
  EXPECT_EQ((std::vector<int32_t>{def.initial, def.min, def.max, def.flag}),
            (std::vector<int32_t>{10, 0, 50, 3}));
  // Setting up loads exactly one sound-effect group, the system's common one, and keeps the handle
  // the double gave out.
  EXPECT_EQ(render3d.loads, (std::vector<std::u16string>{u"se/|systemCommon"}));
  EXPECT_EQ(engine->seSystemCommon, &render3d.group);
  ASSERT_NE(engine->scoretips, nullptr);
  EXPECT_EQ(engine->replaySave, nullptr);
  EXPECT_EQ(engine->replayRead, nullptr);
  // The engine's sprite engine, then the system guide's.
  EXPECT_EQ(sprite.created1, 2);
  EXPECT_EQ(sprite.registered, 1);
  // Each environment delegates to the common one; the system environment is not the common one.
  EXPECT_FALSE(engine->commonEnvironment().isNull());
  EXPECT_NE(engine->systemEnvironment().getHandle()._unVal.pTable,
            engine->commonEnvironment().getHandle()._unVal.pTable);
}

// Restarting the system throws away every change since setup: script values, the draw flag, the
// scoretips and the loaded group, which is unloaded and then loaded again.
TEST_F(BattleEngineTest, StartSystemAgainRebuildsTheSystemLayer) {
  start();
  call(u"setValue", 0, 40);
  call(u"setScoretipCount", 3);
  engine->drawTypeNormal = true;
  // A mark in the old script's globals (the new script may well take the old one's address).
  engine->systemScript->vm.getRootTable().setInt(u"markOfTheOldScript", 1);
  engine->startSystem();
  ASSERT_NE(engine->systemScript, nullptr);
  EXPECT_TRUE(engine->systemScript->vm.getRootTable().get(u"markOfTheOldScript").isNull());
  EXPECT_EQ(engine->systemParameters[0].value, 100);
  EXPECT_EQ(engine->systemParameterCount, 2u);
  EXPECT_FALSE(engine->drawTypeNormal);
  EXPECT_EQ(engine->scoretips->defineCount, 0u);
  EXPECT_EQ(render3d.unloads, (std::vector<void*>{&render3d.group}));
  EXPECT_EQ(render3d.loads.size(), 2u);
}

// Shown players fill the views from the front and id 2 marks an empty view. With only the second
// target drawn, view 0 shows player 1 and view 1 is empty, and drawType counts the views: 0, 1, 1,
// 2.
TEST_F(BattleEngineTest, ViewsAndGuidesFollowTheDrawTargets) {
  struct Case {
    bool targets[2];
    int32_t ids[2];
    int32_t drawType;
  };
  params.players[0] = params.players[1] = u"scripts/player";
  for (const Case& c : {Case{{false, false}, {2, 2}, 0}, Case{{false, true}, {1, 2}, 1},
                        Case{{true, false}, {0, 2}, 1}, Case{{true, true}, {0, 1}, 2}}) {
    SCOPED_TRACE(std::to_string(c.targets[0]) + std::to_string(c.targets[1]));
    params.drawTargets[0] = c.targets[0];
    params.drawTargets[1] = c.targets[1];
    start();
    EXPECT_EQ(engine->drawTargetIds[0], c.ids[0]);
    EXPECT_EQ(engine->drawTargetIds[1], c.ids[1]);
    EXPECT_EQ(engine->drawType, c.drawType);
    // The system guide exists in every case.
    ASSERT_NE(engine->systemGuide, nullptr);
    EXPECT_EQ(engine->systemGuide->target, 2);
    EXPECT_EQ(std::u16string(engine->systemGuide->script->vm.getRootTable().getString(u"kind")), u"system");
    for (int view = 0; view < 2; ++view) {
      tv::Guide* guide = engine->guides[view];
      if (c.ids[view] == 2) {
        EXPECT_EQ(guide, nullptr);
        continue;
      }
      ASSERT_NE(guide, nullptr);
      EXPECT_EQ(guide->target, c.ids[view]);
      EXPECT_EQ(guide->engine, engine);
      EXPECT_EQ(std::u16string(guide->script->vm.getRootTable().getString(u"kind")), u"player");
    }
    delete engine;
    engine = nullptr;
  }
}

// The save file is opened at setup and written when the battle ends.
TEST_F(BattleEngineTest, SaveWritesVersionThenSeedBigEndian) {
  params.inputHistorySave = kSaveName.c_str();
  params.inputHistoryReplay = kReplayName.c_str();  // absent: only the save file is used
  start();
  ASSERT_NE(engine->replaySave, nullptr);
  EXPECT_EQ(engine->replayRead, nullptr);
  const uint32_t seed = engine->randomSeed;
  // The battle ends: without players the replay is the header alone.
  engine->exitRequested = true;
  engine->update();
  EXPECT_EQ(engine->replaySave, nullptr);
  // Eight bytes: kVersion, then the seed from its top byte down, with seed >> 24 first.
  EXPECT_EQ(readBytes(kSaveFile.c_str()),
            (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, static_cast<uint8_t>(seed >> 24),
                                  static_cast<uint8_t>(seed >> 16), static_cast<uint8_t>(seed >> 8),
                                  static_cast<uint8_t>(seed)}));
}

// The header bytes CA FE BA BE, read big-endian, give the seed 0xCAFEBABE, and the file is closed
// once setup has read it.
TEST_F(BattleEngineTest, ReplayTakesTheStoredSeedAndIsClosedAfterSetup) {
  writeBytes(kReplayFile.c_str(), {0x01, 0x02, 0x03, 0x04, 0xCA, 0xFE, 0xBA, 0xBE});
  params.inputHistoryReplay = kReplayName.c_str();
  start();
  EXPECT_EQ(engine->randomSeed, 0xCAFEBABEu);
  EXPECT_EQ(engine->replayRead, nullptr);
  // The generator is the stored seed's: the script's first draw is its first value.
  VelRandom* expected = velRandomCreate(0xCAFEBABEu);
  const ScriptObject value = call(u"randomValue");
  ASSERT_EQ(value.getType(), OT_FLOAT);
  EXPECT_EQ(value.getHandle()._unVal.fFloat, static_cast<float>(tv::getRandomValue(expected)));
  std::free(expected);
  // The largest draws stay below 1 as the float a script gets.
  engine->random->state[engine->random->read] = 0xFFFFFFFFu;
  EXPECT_EQ(call(u"randomValue").getHandle()._unVal.fFloat, 1.0f - 0x1p-24f);
}

// Three bad replays: a version that differs only in its last byte, a header cut to two bytes, and
// no file at all. Each throws LExceptGame out of setupResources and logs its own message.
TEST_F(BattleEngineTest, ReplayFailuresAreFatal) {
  struct Case {
    std::vector<uint8_t> bytes;  // empty: no file
    std::u16string message;
  };
  for (const Case& c :
       {Case{{0x01, 0x02, 0x03, 0x05, 0, 0, 0, 1}, u"リプレイデータのバージョンが異なります"},
        Case{{0x01, 0x02}, u"ファイル操作でエラーが発生しました。"}, Case{{}, u"を開けません。"}}) {
    SCOPED_TRACE(std::to_string(c.bytes.size()));
    std::remove(kReplayFile.c_str());
    if (!c.bytes.empty()) writeBytes(kReplayFile.c_str(), c.bytes);
    logged().clear();
    params.inputHistoryReplay = kReplayName.c_str();
    prepare();
    EXPECT_THROW(engine->setupResources(), LExceptGame);
    EXPECT_TRUE(loggedContains(c.message));
    delete engine;
    engine = nullptr;
  }
  // Only the missing-file case can have logged the file layer's create error.
  EXPECT_TRUE(loggedContains(u"[File::create]"));
}

// A version that differs in its first byte; the logged error is prefixed with the name of the
// failing function.
TEST_F(BattleEngineTest, VersionMismatchNamesTheSetup) {
  writeBytes(kReplayFile.c_str(), {0xFF, 0x02, 0x03, 0x04, 0, 0, 0, 1});
  params.inputHistoryReplay = kReplayName.c_str();
  prepare();
  EXPECT_THROW(engine->setupResources(), LExceptGame);
  EXPECT_TRUE(loggedContains(u"Error: [tv::Engine::setupResources] リプレイデータのバージョンが異なります"));
}

// The entries of a packed list up to its empty name: name and type word.
std::vector<std::pair<std::u16string, int>> entriesOf(const char16_t* list) {
  std::vector<std::pair<std::u16string, int>> out;
  while (*list != 0) {
    std::u16string name(list);
    list += name.size() + 1;
    out.emplace_back(name, static_cast<int>(*list++));
  }
  return out;
}

TEST_F(BattleEngineTest, GroupListEntriesPerArguments) {
  prepare();
  engine->seDirectory = u"se/";
  using Entries = std::vector<std::pair<std::u16string, int>>;
  struct Case {
    const char16_t* stage;
    const char16_t* player;
    bool withStage;
    Entries expected;
  };
  // Only the last folder of the stage and of the player is used, so "a/b/c/" gives "c" and
  // "players/hero/" gives "hero". The player adds Common, stage and Voice groups, with Voice typed
  // 2; withStage puts the stage group last, and an empty stage leaves "se/system".
  const Case cases[] = {
      {u"stage/forest/", nullptr, false, {{u"se/systemCommon", 1}, {u"se/systemforest", 1}}},
      {u"plain", nullptr, true, {{u"se/systemCommon", 1}, {u"se/systemplain", 1}, {u"se/stageplain", 1}}},
      {u"a/b/c/",
       u"players/hero/",
       true,
       {{u"se/systemCommon", 1},
        {u"se/systemc", 1},
        {u"se/playerheroCommon", 1},
        {u"se/playerheroc", 1},
        {u"se/playerheroVoice", 2},
        {u"se/stagec", 1}}},
      {u"",
       u"hero",
       false,
       {{u"se/systemCommon", 1},
        {u"se/system", 1},
        {u"se/playerheroCommon", 1},
        {u"se/playerhero", 1},
        {u"se/playerheroVoice", 2}}},
  };
  for (const Case& c : cases) {
    char16_t list[256];
    engine->buildSeGroupList(256, list, c.stage, c.player, c.withStage);
    EXPECT_EQ(entriesOf(list), c.expected);
  }
}

// Each capacity must be kept within, with the cut list still terminated.
TEST_F(BattleEngineTest, GroupListNeverPassesItsCapacity) {
  prepare();
  engine->seDirectory = u"se/";
  // The first entry as built: 15 name units, NUL and type 1, 17 units in all. A capacity of 18
  // holds it plus the end mark.
  const std::u16string full = std::u16string(u"se/systemCommon") + u'\0' + u'\1';
  for (uint32_t capacity : {0u, 1u, 2u, 8u, 18u}) {
    SCOPED_TRACE(capacity);
    char16_t list[32];
    for (char16_t& unit : list) unit = u'#';
    engine->buildSeGroupList(capacity, list, u"forest", nullptr, false);
    // Units past the capacity keep the '#' fill, so nothing is written beyond it.
    for (uint32_t i = capacity; i < 32; ++i) EXPECT_EQ(list[i], u'#') << i;
    if (capacity == 0) continue;
    // Units while more than one remains, then the terminator in the last.
    for (uint32_t i = 0; i + 1 < capacity; ++i) EXPECT_EQ(list[i], full[i]) << i;
    EXPECT_EQ(list[capacity - 1], 0);
  }
  // A stage name longer than 127 units is cut to 127 before its last folder is taken.
  std::u16string longStage(200, u'x');
  char16_t list[512];
  engine->buildSeGroupList(512, list, longStage.c_str(), nullptr, false);
  // Entry 1 is the stage's system group; the 200-unit name is cut to 127 units, and a name with no
  // slash is its own last folder.
  EXPECT_EQ(entriesOf(list)[1].first, u"se/system" + std::u16string(127, u'x'));
}

TEST_F(BattleEngineTest, ParameterNativesStayInsideTheTables) {
  start();
  struct Case {
    int32_t index;
    int32_t set;
    int32_t expected;
  };
  // Index 0 is 0 ... 100; index 1 has no bounds; the others are outside the table.
  for (const Case& c : {Case{0, -3, 0}, Case{0, 250, 100}, Case{0, 42, 42}, Case{1, -3, -3}, Case{2, 9, 0},
                        Case{-1, 9, 0}, Case{1 << 30, 9, 0}}) {
    SCOPED_TRACE(c.index);
    call(u"setValue", c.index, c.set);
    EXPECT_EQ(integer(call(u"getValue", c.index)), c.expected);
  }
  // Definitions with an index outside the tables change nothing, and the counts stay.
  call(u"define", 5, 0, 10, 0);
  call(u"define", -1, 0, 10, 0);
  call(u"definePlayer", 1, 1, 2, 3, 4);
  call(u"definePlayer", -7, 1, 2, 3, 4);
  EXPECT_EQ(engine->systemParameterCount, 2u);
  EXPECT_EQ(engine->playerParameterDefineCount, 1u);

  // The tables only grow, and keep what they held.
  engine->systemParameters[0].setConditionCount(2, 5);
  tv::ParameterCondition* conditions = engine->systemParameters[0].conditions;
  // Counts of 1 and -4 are below the current 2 and leave the table as it is.
  call(u"setCount", 1);
  call(u"setCount", -4);
  EXPECT_EQ(engine->systemParameterCount, 2u);
  call(u"setCount", 4);
  ASSERT_EQ(engine->systemParameterCount, 4u);
  EXPECT_EQ(engine->systemParameters[0].value, 42);
  EXPECT_EQ(engine->systemParameters[0].max, 100);
  EXPECT_EQ(engine->systemParameters[0].conditions, conditions);
  EXPECT_EQ(engine->systemParameters[0].conditionCount, 2u);
  EXPECT_EQ(engine->systemParameters[0].conditionLimit, 5);
  // The new records start at zero with no conditions.
  EXPECT_EQ(engine->systemParameters[3].value, 0);
  EXPECT_EQ(engine->systemParameters[3].conditions, nullptr);
  call(u"setPlayerCount", 3);
  ASSERT_EQ(engine->playerParameterDefineCount, 3u);
  EXPECT_EQ(engine->playerParameterDefines[0].max, 50);
  EXPECT_EQ(engine->playerParameterDefines[2].max, 0);
  // A count no game needs is refused, not allocated.
  call(u"setCount", 0x7FFFFFFF);
  EXPECT_EQ(engine->systemParameterCount, 4u);
}

// The guide reads the player parameter definition: index 0 has the range 0 ... 50, and any other
// index gives 0 ... 0.
TEST_F(BattleEngineTest, GuideReadsDefinitionRangesAndCommonNatives) {
  params.players[0] = u"scripts/player";
  params.drawTargets[0] = true;
  start();
  ScriptThread* guide = engine->guides[0]->script;
  const ScriptObject known = callIn(guide, u"range", 0);
  EXPECT_EQ(known.getInt(u"min"), 0);
  EXPECT_EQ(known.getInt(u"max"), 50);
  for (int32_t index : {1, -1, 1 << 20}) {
    const ScriptObject unknown = callIn(guide, u"range", index);
    EXPECT_EQ(unknown.getInt(u"min"), 0);
    EXPECT_EQ(unknown.getInt(u"max"), 0);
  }
  EXPECT_EQ(integer(callIn(guide, u"systemValue", 0)), 100);
}

TEST_F(BattleEngineTest, SystemNativesActOnTheEngine) {
  start();
  // Reload reports true; this setup counts one net player.
  EXPECT_TRUE(truth(call(u"reload")));
  EXPECT_EQ(integer(call(u"netCount")), 1);

  // setTask returns the state it has just set, false and then true here, and sets the engine flag.
  EXPECT_FALSE(truth(call(u"setTask", false)));
  EXPECT_FALSE(engine->taskEnabled);
  EXPECT_TRUE(truth(call(u"setTask", true)));
  call(u"setDrawTypeNormal", true);
  EXPECT_TRUE(engine->drawTypeNormal);
  engine->timingReset = false;
  call(u"resetFrames");
  EXPECT_TRUE(engine->timingReset);
  EXPECT_FALSE(engine->exitRequested);
  call(u"requestExit");
  EXPECT_TRUE(engine->exitRequested);

  // A fade of 500 reaches the audio as speed 1 and a fade of 0 as speed 0, both on track 0, and
  // stop stops track 0.
  call(u"fade", 500);
  call(u"fade", 0);
  call(u"stop");
  EXPECT_EQ(audio.calls, (std::vector<std::string>{"fadeout 0 1", "fadeout 0 0", "stop 0"}));
  // Without the engine's sprite engine nothing is created.
  EXPECT_TRUE(call(u"image", u"title").getUserPointer() == nullptr);
}

TEST_F(BattleEngineTest, SystemSePlaysOnlyValidRowsOfALoadedGroup) {
  start();
  // Row -1 is dropped while row 3 plays, on the group the system loaded.
  call(u"playSe", -1);
  call(u"playSe", 3);
  EXPECT_EQ(render3d.plays, (std::vector<std::pair<void*, int32_t>>{{&render3d.group, 3}}));
  // After a restart whose group load fails, no group is held and playSe does nothing.
  render3d.groupExists = false;
  engine->startSystem();
  call(u"playSe", 0);
  EXPECT_EQ(render3d.plays.size(), 1u);
}

TEST_F(BattleEngineTest, RandomNativesDrawOneValueEach) {
  start();
  // A second generator built from the same seed mirrors the engine's, draw for draw.
  VelRandom* expected = velRandomCreate(engine->randomSeed);
  EXPECT_EQ(integer(call(u"range", 5, 5)), 5);
  // Even with equal bounds the native draws once, so the mirror skips a value to stay in step.
  tv::getRandomValue(expected);
  for (int i = 0; i < 20; ++i) {
    // Reversed bounds give the same value as getRandomRange(1, 3), and it stays within 1 ... 3.
    const int32_t value = integer(call(u"range", 3, 1));
    EXPECT_EQ(value, tv::getRandomRange(1, 3, expected));
    EXPECT_GE(value, 1);
    EXPECT_LE(value, 3);
  }
  std::free(expected);
}

TEST_F(BattleEngineTest, ScoretipNativesDefineFromTheTable) {
  start();
  call(u"setScoretipCount", 2);
  ASSERT_EQ(engine->scoretips->defineCount, 2u);
  // Five elements: two pairs, the odd last one ignored.
  call(u"defineSample", 1);
  call(u"defineSample", 2);  // outside the table: ignored
  call(u"defineSample", -1);
  const tv::ScoretipDefine& d = engine->scoretips->defines[1];
  EXPECT_EQ((std::vector<int32_t>(d.notify, d.notify + 5)), (std::vector<int32_t>{1, 5, 2, -3, -1}));
  EXPECT_EQ(d.step0Span, 4);
  EXPECT_EQ(d.yMin, 1.0f);
  EXPECT_EQ(d.yRange, 2.0f);
  EXPECT_EQ(d.count, 0u);
  EXPECT_EQ(engine->scoretips->defines[0].notify, nullptr);
  // Clearing the runtime resources keeps the scoretip definitions.
  call(u"clearRuntime");
  EXPECT_EQ(engine->scoretips->defineCount, 2u);
}

// A type of two bullets: the first request is served by the update and the second is still
// pending. Clearing must return the live bullet to the free list and drop the pending request.
TEST_F(BattleEngineTest, ClearingRuntimeResourcesBringsEveryBulletBack) {
  start();
  ASSERT_NE(engine->bulletManager, nullptr);
  tv::BulletManager& bullets = *engine->bulletManager;
  auto type = std::make_unique<tv::BulletType>();
  type->count = 2;
  const int32_t t = bullets.addType(std::move(type));
  auto m = std::make_unique<tv::BulletMotion>();
  m->type = bullets.findType(t);
  tv::BulletMotion* motion = bullets.findMotion(bullets.addMotion(std::move(m)));
  const float identity[4] = {0, 0, 0, 1};
  ASSERT_TRUE(bullets.request(motion, 0, {}, identity, nullptr, {}, 1.0f));
  bullets.update();
  ASSERT_TRUE(bullets.request(motion, 0, {}, identity, nullptr, {}, 1.0f));
  EXPECT_EQ(bullets.live(0).count, 1);
  call(u"clearRuntime");
  EXPECT_EQ(bullets.live(0).count, 0);
  EXPECT_EQ(bullets.freeCount(*motion->type), 2);
  EXPECT_EQ(bullets.firstRequest(), nullptr);
  // The definitions stay.
  EXPECT_EQ(bullets.findType(t), motion->type);
}

TEST_F(BattleEngineTest, PlayerSetupLinksLoadsItsScriptAndMakesItsParameters) {
  start();
  auto player = std::make_unique<tv::Player>();
  // The player is set up with its own controller, placed at (10, 20, 30).
  player->setup(-1, engine, 1, u"scripts/player", new ControllerNone(0), tv::FixedVec3{10, 20, 30});
  EXPECT_EQ(player->id, 1);
  EXPECT_EQ(player->flags, tv::kObjectLinked | tv::kObjectAnnounceRelease);
  EXPECT_EQ(player->self, player.get());
  EXPECT_EQ(player->rot, 6433);
  EXPECT_EQ(player->rotTrack, 6433);
  // rotation[1] holds the sine of half the facing, taken as rot / 2048.
  EXPECT_FLOAT_EQ(player->rotation[1], std::sin(6433.0f / 2048.0f));
  EXPECT_EQ(player->position, (tv::FixedVec3{10, 20, 30}));
  EXPECT_EQ(player->bodyCentre, player->position);
  EXPECT_EQ(std::u16string(player->directory), u"scripts/player/");
  // The system script defined one player parameter: initial 10 in [0, 50], flag 3.
  ASSERT_EQ(player->parameterCount, 1);
  EXPECT_EQ(player->parameters[0].value, 10);
  EXPECT_EQ(player->parameters[0].max, 50);
  EXPECT_EQ(player->parameters[0].flag, 3);
  EXPECT_EQ(player->parameters[0].conditionLimit, 1);
  ASSERT_NE(player->script, nullptr);
  const auto global = [&](const char16_t* name) { return player->script->vm.getRootTable().get(name); };
  EXPECT_EQ(strings(global(u"trace")), (std::vector<std::u16string>{u"main", u"init"}));

  // Each step advances the script's frame count by one.
  player->step();
  player->step();
  EXPECT_EQ(integer(global(u"frames")), 2);

  // A reload starts afresh but keeps the place, the facing and the controller.
  const int32_t handle = player->addAttackDefine(tv::NotifyDefine{});
  ASSERT_TRUE(player->setAttackDefine(handle));
  player->parameters[0].set(40);
  player->damaged = true;
  Controller* controller = player->controller;
  player->position = {1, 2, 3};
  player->loadScript();
  EXPECT_EQ(player->currentAttack, nullptr);
  EXPECT_TRUE(player->attackDefines.empty());
  EXPECT_EQ(player->parameters[0].value, 10);
  EXPECT_FALSE(player->damaged);
  EXPECT_EQ(player->controller, controller);
  EXPECT_EQ(player->position, (tv::FixedVec3{1, 2, 3}));
  EXPECT_EQ(player->rot, 6433);
  EXPECT_EQ(integer(global(u"frames")), 0);

  // Destroying unlinks the player from the engine and frees its script, controller and parameters,
  // leaving the counts at zero.
  player->destroy();
  EXPECT_EQ(player->engine, nullptr);
  EXPECT_EQ(player->self, nullptr);
  EXPECT_EQ(player->flags, 0u);
  EXPECT_EQ(player->script, nullptr);
  EXPECT_EQ(player->controller, nullptr);
  EXPECT_EQ(player->parameterCount, 0);
}

TEST_F(BattleEngineTest, EngineDeletesItsPlayers) {
  start();
  for (int32_t id = 0; id < 2; ++id) {
    // Players handed to the engine with their controllers; deleting the engine must free them.
    engine->players[id] = new tv::Player();
    engine->players[id]->setup(0, engine, id, u"scripts/player", new ControllerNone(0), tv::FixedVec3{});
  }
  EXPECT_EQ(engine->player(1), engine->players[1]);
  delete engine;  // the leak check sees anything left of the players, scripts and controllers
  engine = nullptr;
}

}  // namespace
