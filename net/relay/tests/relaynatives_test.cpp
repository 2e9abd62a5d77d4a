// The relay natives, called from a compiled script, with the one client they share.
#include "net/relay/RelayNatives.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "framework/timer/velTimer.h"
#include "net/relay/tests/RelayTestServer.h"
#include "script/BinManager.h"
#include "script/tests/ScriptTestSupport.h"

namespace {

class RelayNativesTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    velTimerInit();
    thread_ = newThread();
    registerBinaryNatives(environment());
    registerRelayNatives(environment());
    thread_->load(u"scripts/relay", nullptr, nullptr, true);
    ASSERT_TRUE(thread_->existed());
  }
  void TearDown() override {
    relayDestroyCurrent();  // its worker logs: stopped before the log is read
    for (const auto& e : at(VEL_LOG_ERROR)) ADD_FAILURE() << u8(e);
    delete thread_;
    velTimerTerm();
    ScriptTest::TearDown();
  }
  // Waits (on the real worker) until the condition holds. Only a hung worker takes anywhere near
  // the bound.
  template <typename Condition>
  static bool waitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return condition();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  static bool waitForStatus(int32_t status) {
    return waitUntil([&] { return relayCurrent()->getStatus() == status; });
  }

  RelayTestNetwork network_;  // the worker's server is stepped by the worker's own sends
  ScriptThread* thread_ = nullptr;
};

TEST_F(RelayNativesTest, WithoutAClientNothingIsTouched) {
  EXPECT_FALSE(call(thread_, u"exists").getHandle()._unVal.nInteger);
  EXPECT_EQ(call(thread_, u"recv").getType(), OT_NULL);
  EXPECT_EQ(call(thread_, u"newData").getUserPointer(), nullptr);
  call(thread_, u"say", u"hello");
  call(thread_, u"sendRel", 1, static_cast<void*>(nullptr));
  call(thread_, u"sendUnrel", 1, static_cast<void*>(nullptr));
  EXPECT_EQ(relayCurrent(), nullptr);
  EXPECT_TRUE(at(VEL_LOG_ERROR).empty());
}

TEST_F(RelayNativesTest, TheReceiveTableIsOneTableUpdatedEachFrame) {
  relaySetServer(RelayServer{u"", 14144, 40});  // no server: the client fails at once
  call(thread_, u"start", 7, u"seven");
  EXPECT_EQ(call(thread_, u"exists").getType(), OT_BOOL);
  EXPECT_TRUE(call(thread_, u"exists").getHandle()._unVal.nInteger);
  ScriptObject first = call(thread_, u"recv");
  ASSERT_EQ(first.getType(), OT_TABLE);
  EXPECT_EQ(first.getInt(u"status"), 0);
  ASSERT_TRUE(waitForStatus(Relay::kStatusNoConnection));
  relayUpdateCurrent();  // the frame in between
  ScriptObject second = call(thread_, u"recv");
  EXPECT_EQ(second.getHandle()._unVal.pTable, first.getHandle()._unVal.pTable);
  EXPECT_EQ(first.getInt(u"status"), 129);
  EXPECT_EQ(first.getInt(u"flag"), 1);

  // objectCount 0 queues nothing and leaves the status alone; a table without "objects" is the
  // script error of a missing object.
  call(thread_, u"sendRel", 0, static_cast<void*>(nullptr));
  EXPECT_EQ(relayCurrent()->getStatus(), 129);
  EXPECT_THROW(call(thread_, u"sendWithoutObjects"), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't find object(objects)");
  entries().clear();

  // Starting again replaces the stopped client: a new one, with a receive table of its own (the old
  // table is still held here, so the two cannot share an address).
  call(thread_, u"start", 8, u"eight");
  ScriptObject third = call(thread_, u"recv");
  ASSERT_EQ(third.getType(), OT_TABLE);
  EXPECT_NE(third.getHandle()._unVal.pTable, first.getHandle()._unVal.pTable);
}

TEST_F(RelayNativesTest, ScriptsSendAndReceiveThroughTheClient) {
  RelayTestServer server;
  // Log in and join a group of two: the server answers inside the worker's own sends, the login
  // once it has arrived, the client list at the next step.
  bool answeredLogin = false, sentList = false;
  network_.stepServerOnSend(static_cast<uint16_t>(server.port), [&] {
    server.update();
    if (answeredLogin && !sentList) {
      server.send(clientList({{7, "seven"}, {9, "nine"}}));
      sentList = true;
    }
    if (!answeredLogin && !server.reliable.empty()) {
      server.send(u32le(0));
      answeredLogin = true;
    }
  });
  struct Unhook {
    RelayTestNetwork& network;
    ~Unhook() {
      relayDestroyCurrent();  // no more sends to a server that is about to go
      network.stepServerOnSend(0, nullptr);
    }
  } unhook{network_};
  relaySetServer(RelayServer{u"127.0.0.1", server.port, 40});
  call(thread_, u"start", 7, u"seven");
  ASSERT_TRUE(waitForStatus(2));

  ScriptObject data = call(thread_, u"newData");
  ASSERT_NE(data.getUserPointer(), nullptr);
  call(thread_, u"writeData", data.getUserPointer(), 0x01020304);
  network_.withServer([&] { server.reliable.clear(); });
  {
    // Both queued before the worker's next round, which sends the text's part and the record in
    // one message; a round between the two calls would send them apart.
    platform::CriticalSectionLock hold(relayCurrent()->section);
    call(thread_, u"say", u"hi");
    call(thread_, u"sendRel", 1, data.getUserPointer());
  }
  Bytes expected = bytesOf("hi") + Bytes{0} + recordBytes(3, 4, 0);
  expected[expected.size() - 4] = 1;  // the script wrote 0x01020304 at byte 12, big-endian
  expected[expected.size() - 3] = 2;
  expected[expected.size() - 2] = 3;
  expected[expected.size() - 1] = 4;
  EXPECT_TRUE(waitUntil([&] {
    return network_.withServer([&] {
      return std::find(server.reliable.begin(), server.reliable.end(), expected) != server.reliable.end();
    });
  }));

  // The objects createObjectData gave out are freed when an engine ends; 64 are available again.
  relayClearCurrentObjects();
  for (int i = 0; i < 64; ++i) ASSERT_NE(call(thread_, u"newData").getUserPointer(), nullptr);
  EXPECT_EQ(call(thread_, u"newData").getUserPointer(), nullptr);
}

}  // namespace
