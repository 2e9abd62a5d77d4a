// The network state a player guide's script reads: whether a session runs, the own player's
// connection and the session's input delay; offline play answers false, 0 and 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "app/AppServices.h"
#include "app/System.h"
#include "battle/Guide.h"
#include "battle/SystemNatives.h"
#include "battle/tests/BattleScriptTest.h"

namespace {

// A session with a fixed player table; it records which players' connections were asked for.
class FakeNet : public Net {
 public:
  void setLocalInput(const InputButtonSource&) override {}
  int32_t getCount() override { return 2; }
  int32_t getId() override { return id; }
  int32_t getConnect(int32_t player) override {
    connectAsked.push_back(player);
    return player >= 0 && player < 4 ? connect[player] : 0;
  }
  void waitReady() override {}
  void finish() override {}
  uint32_t getRandomSeed() override { return 0; }
  void start() override {}
  bool isReady() override { return true; }
  bool sync() override { return false; }
  bool getInputSource(int32_t, InputButtonSource*) override { return false; }
  void close() override {}
  uint32_t getUserId(int32_t) override { return 0; }
  const char16_t* getUserName(int32_t) override { return nullptr; }
  uint32_t getLatency(int32_t) override { return 0; }
  uint32_t getDelay() override { return delay; }

  int32_t id = 0;
  int32_t connect[4] = {};
  uint32_t delay = 0;
  std::vector<int32_t> connectAsked;
};

class NetStateTest : public BattleScriptTest {
 protected:
  void SetUp() override {
    BattleScriptTest::SetUp();
    engine->envGuide = host().createEnvironment(nullptr);
    tv::registerGuideNatives(engine->envGuide);
    thread = new ScriptThread(&host(), engine->envGuide);
    thread->loadIn(engine->systemDirectory, u"guidePlayer", engine.get(), &guide);
  }
  void TearDown() override {
    delete thread;
    system.net = nullptr;  // the test owns its session
    engine->system = nullptr;
    BattleScriptTest::TearDown();
  }

  struct State {
    bool isNetSync;
    int32_t connect;
    int32_t delay;
  };
  State read() {
    const ScriptObject state = call(thread, u"netSync");
    return {state.getIndexBool(0), state.getIndexInt(1, -1), state.getIndexInt(2, -1)};
  }

  System system;
  tv::Guide guide{nullptr, 0};
  ScriptThread* thread = nullptr;
};

TEST_F(NetStateTest, OfflinePlayAnswersNoSessionNoConnectionNoDelay) {
  // Without a System at all, and with one that has no session.
  for (System* owner : {static_cast<System*>(nullptr), &system}) {
    engine->system = owner;
    const State state = read();
    EXPECT_FALSE(state.isNetSync);
    EXPECT_EQ(state.connect, 0);
    EXPECT_EQ(state.delay, 0);
  }
}

TEST_F(NetStateTest, ASessionAnswersTheOwnPlayersConnectionAndTheSessionDelay) {
  struct Case {
    int32_t id;
    int32_t connect[4];
    uint32_t delay;
  };
  const Case cases[] = {
      {0, {3, 7, 0, 0}, 4},
      {1, {3, 7, 0, 0}, 4},
      {1, {1, 0, 0, 0}, 0},  // the own player's connection, not the first one
      {0, {2, 2, 0, 0}, 300},
  };
  FakeNet net;
  system.net = &net;
  engine->system = &system;
  for (const Case& c : cases) {
    net.id = c.id;
    std::copy(std::begin(c.connect), std::end(c.connect), std::begin(net.connect));
    net.delay = c.delay;
    net.connectAsked.clear();
    const State state = read();
    EXPECT_TRUE(state.isNetSync) << c.id;
    EXPECT_EQ(state.connect, c.connect[c.id]) << c.id;
    EXPECT_EQ(state.delay, static_cast<int32_t>(c.delay)) << c.id;
    EXPECT_EQ(net.connectAsked, std::vector<int32_t>{c.id}) << "asked for the own id only";
  }
}

}  // namespace
