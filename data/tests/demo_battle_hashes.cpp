// The demo battle run in process for 600 frames, brain against brain on a fixed seed (red's "chase"
// at level 2 against blue's "circle" at level 1, both views), on the recording Direct3D 9 device
// at the counts-only level (no pixels): the frame as the program runs it (update, the effect step,
// draw). The battle must push the fighters apart and run a quiescence; a second run gives the
// same state hash on every frame; the hash list equals the one kept in
// data/checks/demo_battle_hashes.txt, so that the sanitizer build and the release build are seen to
// compute the same battle (TALVERIN_UPDATE_GOLDEN=1 rewrites the list). The engine hands each
// frame's hash to the debug output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/Engine.h"
#include "app/LExceptGame.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "base/DMathTable.h"
#include "battle/BattleEngine.h"
#include "battle/bullet/BulletManager.h"
#include "battle/tests/DemoBattle.h"
#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "platform/CodePage.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "renderer/Render3dService.h"
#include "script/ScriptHost.h"
#include "sprite/SpriteServices.h"

namespace {

constexpr int kFrames = 600;
constexpr uint32_t kSeed = 0x5EED1234u;
constexpr uint32_t kOtherSeed = 0x5EED1235u;

// Offline play, but for the generator's seed: the battle takes it from the session.
class SeedOnlyNet : public Net {
 public:
  void setLocalInput(const InputButtonSource&) override {}
  int32_t getCount() override { return 1; }
  int32_t getId() override { return -1; }
  int32_t getConnect(int32_t) override { return 0; }
  void waitReady() override {}
  void finish() override {}
  uint32_t getRandomSeed() override { return seed; }
  void start() override {}
  bool isReady() override { return true; }
  bool sync() override { return false; }
  bool getInputSource(int32_t, InputButtonSource*) override { return false; }
  void close() override {}
  uint32_t getUserId(int32_t) override { return 0; }
  const char16_t* getUserName(int32_t) override { return nullptr; }
  uint32_t getLatency(int32_t) override { return 0; }
  uint32_t getDelay() override { return 0; }

  uint32_t seed = kSeed;
};

// Kept to the end of the process: the framework logs from its exit handlers too.
std::vector<std::u16string>& logged() {
  static auto* entries = new std::vector<std::u16string>;
  return *entries;
}

std::string& debugText() {
  static std::string text;
  return text;
}

struct Battle {
  std::vector<uint64_t> hashes;
  std::vector<std::string> hashEntries;  // what the debug output received, line by line
  std::vector<std::u16string> errors;
  uint32_t pushApart = 0;
  uint32_t quiescenceFrames = 0;
  uint32_t bulletsSeen = 0;
};

class DemoBattleHashes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    velCoreInit();
    const std::string pack = std::string(TALVERIN_BINARY_DIR) + "/demo/system.dat";
    ASSERT_EQ(demobattle::startServices(window, u"DemoBattleHashes", u"test", 128, 96, pack),
              demobattle::StartUp::kReady)
        << "no demo pack at " << pack << " or no recording device";
    config.gameVersion = 1;
    // One System for the process (its destruction would release the device); each battle gets a
    // script host of its own.
    system = new System();
    system->config = &config;
    system->net = new SeedOnlyNet();
    velLogSetSink([](int32_t, const char16_t* text) { logged().emplace_back(text); });
    // As in the program: an error-level entry ends the battle.
    velLogSetHook([](int32_t level) {
      if (level == VEL_LOG_ERROR) throw LExceptGame();
    });
  }

  static void TearDownTestSuite() {
    // The last battle's script host goes with it: nothing of it is left when the process ends.
    delete system->scriptHost;
    system->scriptHost = nullptr;
    velLogSetSink(nullptr);
    velLogSetHook(nullptr);
  }

  // One battle of kFrames frames, as the program's frame loop runs it (without the present).
  static Battle battle(uint32_t seed = kSeed) {
    Battle run;
    static_cast<SeedOnlyNet*>(system->net)->seed = seed;
    AppRender3d* r3d = appServices().render3d;
    delete system->scriptHost;
    system->scriptHost = new ScriptHost();
    auto* engine = new tv::Engine();
    logged().clear();
    debugText().clear();
    platform::setDebugOutputSink([](std::string_view text) { debugText() += text; });
    try {
      r3d->resetRenderer(system);
      const tv::EngineParams params = demobattle::params();
      appSetFloatControl();
      engine->prepare(system, params);
      engine->setupResources();
      for (int frame = 0; frame < kFrames && !engine->exitRequested; ++frame) {
        appSetFloatControl();
        demobattle::frame(*engine, *r3d);
        run.hashes.push_back(engine->stateHash);
        if (engine->bulletManager != nullptr)
          run.bulletsSeen += static_cast<uint32_t>(engine->bulletManager->live(0).count +
                                                   engine->bulletManager->live(1).count);
      }
    } catch (const LExceptGame&) {
    }
    run.pushApart = engine->pushApartCount;
    run.quiescenceFrames = engine->quiescenceFrameCount;
    delete engine;
    r3d->releaseRenderer();
    platform::setDebugOutputSink({});
    std::istringstream lines(debugText());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("[tv::Engine::update] frame ") != std::string::npos) run.hashEntries.push_back(line);
    }
    for (const std::u16string& entry : logged()) {
      if (entry.rfind(u"Error", 0) == 0) run.errors.push_back(entry);
    }
    return run;
  }

  static VelWindow window;
  static Config config;
  static System* system;
};

VelWindow DemoBattleHashes::window{};
Config DemoBattleHashes::config;
System* DemoBattleHashes::system = nullptr;

std::string hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

std::string joined(const std::vector<std::u16string>& entries) {
  std::string out;
  for (const std::u16string& entry : entries) out += platform::utf16ToUtf8(entry) + "\n";
  return out;
}

// The kept list: one "frame hash" line per frame; lines starting with '#' are comments.
std::vector<std::string> readGolden(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

TEST_F(DemoBattleHashes, SixHundredBrainFramesPushApartQuiesceAndRepeatBitForBit) {
  const Battle first = battle();
  ASSERT_TRUE(first.errors.empty()) << joined(first.errors);
  ASSERT_EQ(first.hashes.size(), size_t(kFrames));
  // The battle is one worth comparing: the fighters met, one of them took the stage alone, and
  // bullets flew.
  std::printf("push-aparts %u, quiescence frames %u, live bullets summed over the frames %u\n",
              first.pushApart, first.quiescenceFrames, first.bulletsSeen);
  EXPECT_GT(first.pushApart, 0u);
  EXPECT_GT(first.quiescenceFrames, 0u);
  EXPECT_GT(first.bulletsSeen, 0u);
  // Every frame goes to the debug output with the hash the engine keeps.
  ASSERT_EQ(first.hashEntries.size(), size_t(kFrames));
  for (size_t i = 0; i < first.hashes.size(); ++i) {
    ASSERT_EQ(first.hashEntries[i],
              "[tv::Engine::update] frame " + std::to_string(i) + " state " + hex(first.hashes[i]) + "\r");
  }

  const Battle second = battle();
  ASSERT_TRUE(second.errors.empty()) << joined(second.errors);
  ASSERT_EQ(second.hashes.size(), first.hashes.size());
  for (size_t i = 0; i < first.hashes.size(); ++i)
    ASSERT_EQ(hex(second.hashes[i]), hex(first.hashes[i])) << "the second run parts at frame " << i;
  EXPECT_EQ(second.pushApart, first.pushApart);
  EXPECT_EQ(second.quiescenceFrames, first.quiescenceFrames);
  // The hash follows the generator: blue's shards spread at random, so another seed is another
  // battle.
  const Battle other = battle(kOtherSeed);
  ASSERT_TRUE(other.errors.empty()) << joined(other.errors);
  EXPECT_NE(other.hashes, first.hashes);

  std::vector<std::string> lines;
  for (size_t i = 0; i < first.hashes.size(); ++i)
    lines.push_back(std::to_string(i) + " " + hex(first.hashes[i]));
  const std::filesystem::path golden =
      std::filesystem::path(TALVERIN_SOURCE_DIR) / "data/checks/demo_battle_hashes.txt";
  const char* update = std::getenv("TALVERIN_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream out(golden, std::ios::trunc);
    out << "# The demo battle's state hash per frame (data/tests/demo_battle_hashes.cpp): red's chase\n"
           "# brain at level 2 against blue's circle brain at level 1, seed 0x5eed1234.\n"
           "# Rewritten by TALVERIN_UPDATE_GOLDEN=1 when the battle changes on purpose.\n";
    for (const std::string& line : lines) out << line << "\n";
    GTEST_SKIP() << "rewrote " << golden;
  }
  const std::vector<std::string> kept = readGolden(golden);
  ASSERT_EQ(kept.size(), lines.size()) << golden << " (TALVERIN_UPDATE_GOLDEN=1 rewrites it)";
  for (size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(lines[i], kept[i]) << "this build parts from the kept hash list at frame " << i;
}

}  // namespace
