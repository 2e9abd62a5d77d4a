// The relay-server client against a server written here, on an in-process network. Most tests drive
// the worker's rounds themselves, one client round then one server update, so every exchange happens
// in a fixed order; one test runs the real worker thread, whose every send steps the server.
#include "net/relay/Relay.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "framework/timer/velTimer.h"
#include "net/relay/tests/RelayTestServer.h"
#include "platform/Clock.h"
#include "script/BinManager.h"
#include "script/tests/ScriptTestSupport.h"

namespace {

class RelayTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    server_ = std::make_unique<RelayTestServer>();
  }
  void TearDown() override {
    relay_.reset();
    server_.reset();
    ScriptTest::TearDown();
  }

  void startRelay(uint32_t userId = 7, const char16_t* name = u"seven", bool worker = false) {
    RelayServer where{u"127.0.0.1", server_->port, worker ? 40u : 4u};
    relay_ = std::make_unique<Relay>(where);
    relay_->start(host().vm.vm, userId, name, worker);
  }
  // One client round, then one server update; false once the worker has ended.
  bool round() {
    const bool going = relay_->workerRound();
    server_->update();
    return going;
  }
  template <typename Predicate>
  bool roundsUntil(Predicate done, int limit = 60) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      if (!round()) break;
    }
    return done();
  }
  // Connects, logs in and receives the client list; the client ends up running.
  void toRunning(const Bytes& list = clientList({{7, "seven"}, {9, "nine"}})) {
    ASSERT_TRUE(roundsUntil([&] { return !server_->reliable.empty(); }));
    server_->reliable.clear();
    server_->send(u32le(0));
    ASSERT_TRUE(roundsUntil([&] { return relay_->getStatus() == Relay::kStatusWaitingList; }));
    server_->send(list);
    ASSERT_TRUE(roundsUntil([&] { return relay_->getStatus() == Relay::kStatusRunning; }));
  }
  // Publishes (as System::update does) and reads the receive table.
  ScriptObject publish() {
    platform::CriticalSectionLock lock(relay_->section);
    relay_->update();
    return relay_->receiveTable();
  }
  // Group data from the client that is more than the lone 0 byte.
  std::vector<Bytes> dataSent() const {
    std::vector<Bytes> out;
    for (const Bytes& m : server_->reliable) {
      if (m != Bytes{0}) out.push_back(m);
    }
    return out;
  }
  bool logged(const std::u16string& text) {
    const auto lines = at(VEL_LOG_INFORMATION);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  static std::vector<uint8_t> dataOf(const ScriptObject& objectTable) {
    auto* bin = static_cast<BinObject*>(objectTable.getUserPointerByName(u"data"));
    return bin != nullptr ? std::vector<uint8_t>(bin->data, bin->data + bin->size) : std::vector<uint8_t>{};
  }
  ScriptObject objectsTable(int32_t count, const std::vector<std::pair<int32_t, int32_t>>& idCmd,
                            BinObject* data) {
    HSQUIRRELVM vm = host().vm.vm;
    ScriptObject table = ScriptObject::newTable(vm);
    table.setInt(u"objectCount", count);
    ScriptObject list = ScriptObject::newArray(vm, 0);
    for (const auto& [id, cmd] : idCmd) {
      ScriptObject entry = ScriptObject::newTable(vm);
      entry.setInt(u"id", id);
      entry.setInt(u"cmd", cmd);
      entry.set(u"data", ScriptObject::fromUserPointer(vm, data));
      list.append(entry);
    }
    table.set(u"objects", list);
    return table;
  }

  RelayTestNetwork network_;  // first in, last out: every session lives on it
  std::unique_ptr<RelayTestServer> server_;
  std::unique_ptr<Relay> relay_;
};

TEST_F(RelayTest, LogsInJoinsTheGroupAndPublishesEachStatus) {
  EXPECT_EQ(Relay(RelayServer{}).getStatus(), Relay::kStatusStopped);
  startRelay(7, u"seven");
  ScriptObject table = relay_->receiveTable();
  EXPECT_EQ(table.getInt(u"status"), 0);
  EXPECT_EQ(table.getInt(u"clientId"), -1);
  EXPECT_EQ(table.get(u"clients").getIndex(3).getInt(u"id"), -1);
  EXPECT_EQ(table.get(u"objectRels").getSize(), 64);

  ASSERT_TRUE(roundsUntil([&] { return !server_->reliable.empty(); }));
  EXPECT_EQ(server_->reliable[0], Bytes(12, 0) + u32le(7) + nameField("seven"));
  server_->reliable.clear();
  server_->send(u32le(0));
  ASSERT_TRUE(roundsUntil([&] { return relay_->getStatus() == 1; }));
  EXPECT_EQ(publish().getInt(u"status"), 1);
  EXPECT_EQ(publish().getInt(u"flag"), 0);

  server_->send(clientList({{9, "nine"}, {7, "seven"}, {11, "\xE3\x81\x82"}}));
  ASSERT_TRUE(roundsUntil([&] { return relay_->getStatus() == 2; }));
  table = publish();
  EXPECT_EQ(table.getInt(u"status"), 2);
  EXPECT_EQ(table.getInt(u"clientId"), 1);
  EXPECT_EQ(table.getInt(u"clientCount"), 3);
  ScriptObject clients = table.get(u"clients");
  EXPECT_EQ(clients.getIndex(0).getInt(u"id"), 9);
  EXPECT_EQ(std::u16string(clients.getIndex(2).getString(u"name")), u"あ");
  EXPECT_TRUE(clients.getIndex(2).getBool(u"connect"));
  EXPECT_FALSE(clients.getIndex(3).getBool(u"connect"));
  for (const char16_t* line :
       {u"Information: [Relay::workerConnect] connected server.", u"Information: [Relay::workerLogin] login.",
        u"Information: [Relay::workerReady] client count 3.",
        u"Information: [Relay::workerReady] client id[2] userId[11] userName[あ].",
        u"Information: [Relay::workerReady] my client id 1."}) {
    EXPECT_TRUE(logged(line)) << u8(line);
  }
  // Every running round sends: the flag's bit 1 tells the scripts.
  round();
  EXPECT_EQ(publish().getInt(u"flag"), 2);
}

TEST_F(RelayTest, TextTravelsInPartsAndIsPublishedAfterTheClosingZero) {
  startRelay();
  toRunning();
  server_->reliable.clear();
  // 60 bytes: 16 characters (48 bytes) in the first part, 4 in the second, then the lone 0 byte.
  relay_->sendMsg(std::u16string(20, u'あ').c_str());
  for (int i = 0; i < 6; ++i) round();
  const std::vector<Bytes> sent = dataSent();
  ASSERT_EQ(sent.size(), 2u);
  Bytes first;
  for (int i = 0; i < 16; ++i) first = first + bytesOf("\xE3\x81\x82");
  EXPECT_EQ(sent[0], first + Bytes{0});
  EXPECT_EQ(sent[1], bytesOf("\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82") + Bytes{0});
  const auto firstPart = std::find(server_->reliable.begin(), server_->reliable.end(), sent[1]);
  ASSERT_NE(firstPart + 1, server_->reliable.end());
  EXPECT_EQ(*(firstPart + 1), Bytes{0});

  // Incoming: two fragments, published only after the lone 0 byte.
  server_->send(bytesOf("hel") + Bytes{0});
  server_->send(bytesOf("lo") + Bytes{0});
  for (int i = 0; i < 3; ++i) round();
  publish();
  EXPECT_EQ(publish().get(u"msg").getType(), OT_NULL);
  server_->send(Bytes{0});
  for (int i = 0; i < 3; ++i) round();
  EXPECT_EQ(std::u16string(publish().getString(u"msg")), u"hello");
  EXPECT_TRUE(logged(u"Information: [Relay::workerRunRecvRel] user msg \"hello\"."));
  EXPECT_EQ(publish().get(u"msg").getType(), OT_NULL);  // published once

  // The outgoing queue holds 64 messages; the 65th is dropped.
  for (int i = 0; i < 65; ++i) relay_->sendMsg(u"x");
  EXPECT_TRUE(logged(u"Information: [Relay::sendMsg] empty queue(x)"));
}

TEST_F(RelayTest, ObjectsBothWays) {
  startRelay();
  toRunning();
  // Reliable: a record, client 1 leaving, and a server command the client ignores.
  server_->send(Bytes{0} + recordBytes(3, 11, 0xAA) + recordBytes(1, 0x8000, 0) + recordBytes(2, 0x8001, 0) +
                recordBytes(9, 0x8000, 0));
  server_->sendUnreliable(u16le(0x4000) + recordBytes(4, 5, 0x55) + recordBytes(6, 7, 0x66));
  server_->update();
  round();
  ScriptObject table = publish();
  EXPECT_EQ(table.getInt(u"objectRelCount"), 1);
  ScriptObject rel = table.get(u"objectRels").getIndex(0);
  EXPECT_EQ(rel.getInt(u"id"), 3);
  EXPECT_EQ(rel.getInt(u"cmd"), 11);
  EXPECT_EQ(dataOf(rel), Bytes(16, 0xAA));
  EXPECT_FALSE(table.get(u"clients").getIndex(1).getBool(u"connect"));
  EXPECT_TRUE(logged(u"Information: [Relay::workerRunRecvRel] client 1 disconnected"));
  EXPECT_TRUE(logged(u"Information: [Relay::workerRunRecvRel] client 9 disconnected"));  // nobody
  EXPECT_EQ(table.getInt(u"objectUnrelCount"), 2);
  EXPECT_EQ(table.get(u"objectUnrels").getIndex(1).getInt(u"cmd"), 7);
  EXPECT_EQ(dataOf(table.get(u"objectUnrels").getIndex(1)), Bytes(16, 0x66));
  // A frame without news clears the counts.
  EXPECT_EQ(publish().getInt(u"objectRelCount"), 0);

  // Outgoing, with the bytes of the client's own object data.
  BinObject* data = relay_->createObjectData();
  ASSERT_NE(data, nullptr);
  std::fill(data->data, data->data + 16, 0x5A);
  server_->reliable.clear();
  relay_->sendObjectRel(objectsTable(2, {{0x10001, 2}, {3, 4}, {5, 6}}, data));
  relay_->sendObjectUnrel(objectsTable(5, {{8, 9}}, data));  // more announced than present
  round();
  round();
  ASSERT_EQ(dataSent().size(), 1u);
  EXPECT_EQ(dataSent()[0], Bytes{0} + recordBytes(1, 2, 0x5A) + recordBytes(3, 4, 0x5A));
  // Each round's payload is the stamp and what was queued since; the queue is emptied every round.
  std::vector<Bytes> withRecords;
  for (const Bytes& payload : server_->unreliable) {
    if (payload.size() > 2) withRecords.emplace_back(payload.begin() + 2, payload.end());
  }
  EXPECT_EQ(withRecords, std::vector<Bytes>{recordBytes(8, 9, 0x5A)});
  EXPECT_EQ(relay_->getStatus(), Relay::kStatusRunning);
}

TEST_F(RelayTest, StaleUnreliableStampsAreDropped) {
  startRelay();
  toRunning();
  const auto deliver = [&](uint16_t stamp) {
    server_->sendUnreliable(u16le(stamp) + recordBytes(1, 1, 1));
    server_->update();
    round();
    return publish().getInt(u"objectUnrelCount");
  };
  EXPECT_EQ(deliver(10000), 1);
  EXPECT_EQ(deliver(10000), 0);  // the same stamp again
  EXPECT_EQ(deliver(2001), 0);   // 7999 below the last
  EXPECT_EQ(deliver(2000), 1);   // 8000 below: taken as newer (the clock wrapped)
  EXPECT_EQ(deliver(2001), 1);
}

TEST_F(RelayTest, FailuresEndTheWorkerWithTheirStatus) {
  enum Stage { login, list, running };
  struct Case {
    const char* what;
    Stage stage;
    Bytes message;
    int32_t status;
    const char16_t* line;
  } cases[] = {
      {"refused", login, u32le(1), 130, u"Information: [Relay::workerLogin] relay error(130)."},
      {"short login reply", login, Bytes{0, 0, 0}, 130, u"Information: [Relay::workerLogin] login failure."},
      {"five clients", list, u32le(5) + Bytes(100, 0), 128,
       u"Information: [Relay::workerReady] client count invalid."},
      {"alone", list, clientList({{7, "seven"}}), 131,
       u"Information: [Relay::workerReady] client count is short."},
      {"not listed", list, clientList({{8, "a"}, {9, "b"}}), 128,
       u"Information: [Relay::workerReady] my client id is unknown."},
      {"short list", list, Bytes{2, 0, 0}, 128, u"Information: [Relay::workerReady] relay error(128)."},
      {"cut list", list, u32le(2) + u32le(7) + nameField("x"), 128,
       u"Information: [Relay::workerReady] relay error(128)."},
      {"dropped", running, Bytes{0} + recordBytes(0, 0x8000, 0), 131,
       u"Information: [Relay::workerRunRecvRel] relay error(131)."},
      {"text without end", running, bytesOf("abc"), 128,
       u"Information: [Relay::workerRunRecvRel] relay error(128)."},
      {"cut record", running, Bytes{0} + Bytes(7, 1), 128,
       u"Information: [Relay::workerRunRecvRel] relay error(128)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    entries().clear();
    relay_.reset();
    server_ = std::make_unique<RelayTestServer>();
    startRelay();
    if (c.stage == running) {
      toRunning();
    } else {
      ASSERT_TRUE(roundsUntil([&] { return !server_->reliable.empty(); }));
      if (c.stage == list) {
        server_->send(u32le(0));
        ASSERT_TRUE(roundsUntil([&] { return relay_->getStatus() == 1; }));
      }
    }
    server_->send(c.message);
    EXPECT_TRUE(roundsUntil([&] { return relay_->getStatus() >= 128; }));
    EXPECT_EQ(relay_->getStatus(), c.status);
    EXPECT_TRUE(logged(c.line));
    EXPECT_FALSE(relay_->workerRound());
    ScriptObject table = publish();
    EXPECT_EQ(table.getInt(u"status"), c.status);
    EXPECT_EQ(table.getInt(u"flag") & 1, 1);
    EXPECT_TRUE(at(VEL_LOG_ERROR).empty());
  }
}

TEST_F(RelayTest, NoServerIsStatus129) {
  server_->close();  // nothing answers on that port any more
  startRelay();
  int rounds = 0;
  while (relay_->workerRound()) ++rounds;
  EXPECT_EQ(relay_->getStatus(), Relay::kStatusNoConnection);
  EXPECT_LE(rounds, 25);  // the session gives up after 21 updates without an answer
  EXPECT_TRUE(logged(u"Information: [Relay::workerConnect] relay error(129)."));

  relay_ = std::make_unique<Relay>(RelayServer{});  // no host configured
  relay_->start(host().vm.vm, 1, u"a", false);
  EXPECT_FALSE(relay_->workerRound());
  EXPECT_EQ(relay_->getStatus(), Relay::kStatusNoConnection);
}

TEST_F(RelayTest, AFullObjectQueueIsStatus133) {
  startRelay();
  toRunning();
  relay_->sendObjectRel(objectsTable(0, {{1, 1}}, nullptr));
  EXPECT_EQ(relay_->getStatus(), Relay::kStatusRunning);
  std::vector<std::pair<int32_t, int32_t>> many(200, {1, 1});
  relay_->sendObjectRel(objectsTable(200, many, nullptr));
  EXPECT_EQ(relay_->getStatus(), Relay::kStatusQueueFull);
  EXPECT_TRUE(logged(u"Information: [Relay::sendObjectRel] object reliable buffer is empty"));
  EXPECT_FALSE(relay_->workerRound());
  EXPECT_EQ(publish().getInt(u"status"), 133);
}

TEST_F(RelayTest, ObjectDataRunsOutAfter64AndComesBackWhenCleared) {
  startRelay();
  for (int i = 0; i < 64; ++i) ASSERT_NE(relay_->createObjectData(), nullptr);
  EXPECT_EQ(relay_->createObjectData(), nullptr);
  relay_->clearObjectData();
  EXPECT_NE(relay_->createObjectData(), nullptr);
}

TEST_F(RelayTest, TheWorkerThreadRunsTheRoundsAndStopsWithTheClient) {
  velTimerInit();
  // The server answers inside the worker's own sends: the login once it has arrived, the client
  // list at the next step.
  bool answeredLogin = false, sentList = false;
  network_.stepServerOnSend(static_cast<uint16_t>(server_->port), [&] {
    server_->update();
    if (answeredLogin && !sentList) {
      server_->send(clientList({{7, "seven"}, {9, "nine"}}));
      sentList = true;
    }
    if (!answeredLogin && !server_->reliable.empty()) {
      server_->send(u32le(0));
      answeredLogin = true;
    }
  });
  struct Unhook {
    std::unique_ptr<Relay>& relay;
    RelayTestNetwork& network;
    ~Unhook() {
      relay.reset();  // stops the worker and waits for it: no more sends to step the server
      network.stepServerOnSend(0, nullptr);
      velTimerTerm();
    }
  } unhook{relay_, network_};
  startRelay(7, u"seven", true);
  // Only a hung worker takes anywhere near this long.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (relay_->getStatus() < Relay::kStatusRunning && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(relay_->getStatus(), Relay::kStatusRunning);
  EXPECT_TRUE(network_.withServer([&] { return sentList; }));
  EXPECT_NE(relay_->getFlags() & Relay::kFlagWorker, 0u);
}

// The worker's pacing after a stall, on the virtual clock (time passes only when the test or a wait
// says so): the server answers ten times a second of clock time, as a live server would, and the
// worker's thread then is not run for a while. Running the missed rounds back to back, with no time
// for an answer, would use up the session's 21 updates of time-out at once: a seven-second stall
// is 28 rounds, a minute 240.
TEST_F(RelayTest, ASessionOutlivesAStallOfTheWorker) {
  for (const uint64_t stallMs : {900u, 7'000u, 60'000u}) {
    SCOPED_TRACE(stallMs);
    platform::clockSetVirtual(true);
    velTimerInit();
    struct Restore {
      ~Restore() {
        velTimerTerm();
        platform::clockSetVirtual(false);
      }
    } restore;
    server_ = std::make_unique<RelayTestServer>();
    startRelay();
    toRunning();
    const auto nowMs = [] {
      return velTimerGetTime() * 1000 / static_cast<uint64_t>(velTimerGetFrequency());
    };
    uint64_t serverDue = nowMs();
    // One worker step, and the server's update when its turn has come.
    const auto step = [&] {
      const bool going = relay_->workerStep();
      if (nowMs() >= serverDue) {
        serverDue = nowMs() + 100;
        server_->update();
      }
      return going;
    };
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(step());
    ASSERT_EQ(relay_->getStatus(), Relay::kStatusRunning);

    const uint64_t before = nowMs();
    platform::clockAdvanceNs(stallMs * 1'000'000u);  // the worker's thread was not run
    int rounds = 0;
    while (rounds < 80 && step()) ++rounds;
    EXPECT_EQ(rounds, 80) << "the session timed out in a burst of rounds";
    EXPECT_EQ(relay_->getStatus(), Relay::kStatusRunning);
    // The rounds keep their rate after the stall: eighty of them take twenty seconds more, less the
    // few a short stall made up for.
    EXPECT_GE(nowMs() - before, stallMs + 19'000u);
    relay_.reset();
  }
}

}  // namespace
