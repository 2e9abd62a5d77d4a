// The host's spectator relay over an in-process datagram network, driven round by round on the test's thread: the
// spectator's set-up (hello, welcome, confirm, grant), the stream from its first byte for a late
// spectator, the end of stream after the relay closes, grants and revokes, and spectators that lie
// (another game, a duplicate hello, malformed payloads); the pacing of sixteen spectators' datagrams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "app/Config.h"
#include "framework/core/velCore.h"
#include "framework/socket/tests/LossyNetwork.h"
#include "framework/socket/velUdpSession.h"
#include "net/session/NetProtocol.h"
#include "net/session/NetSession.h"
#include "net/session/NetSpectatorRelay.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A spectator as the test plays it: a client session, what it received, and the set-up answers.
struct TestSpectator {
  VelUdpSession* session = nullptr;
  std::vector<Bytes> reliable;
  ~TestSpectator() {
    if (session != nullptr) velUdpClose(session);
  }
  void sendHello(int32_t kind, uint32_t token, uint32_t userId) {
    uint8_t hello[kHelloSize];
    netEncodeHello(hello, kind, token, userId);
    velUdpSend(session, nullptr, 0, hello, sizeof hello);
  }
  void sendUnreliable(const Bytes& bytes) {
    velUdpSend(session, nullptr, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  void sendReliable(const Bytes& bytes) {
    velUdpSend(session, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0);
  }
  void step() {
    velUdpUpdate(session);
    uint8_t buffer[VEL_UDP_MAX_MESSAGE];
    uint32_t size = 0;
    while (velUdpRecv(session, &size, buffer, sizeof buffer) == VEL_OK && size != 0)
      reliable.emplace_back(buffer, buffer + size);
  }
  // The stream bytes received after the set-up messages (hello accepted, welcome), keep-alives and
  // the end of stream left out; end is set when 64 arrived.
  Bytes stream(bool* end = nullptr) const {
    Bytes bytes;
    if (end != nullptr) *end = false;
    for (size_t i = 2; i < reliable.size(); ++i) {
      const Bytes& m = reliable[i];
      if (m.size() == 1 && m[0] == kTagRelayKeepAlive) continue;
      if (m.size() == 1 && m[0] == kTagEndOfStream) {
        if (end != nullptr) *end = true;
        continue;
      }
      bytes.insert(bytes.end(), m.begin(), m.end());
    }
    return bytes;
  }
};

class SpectatorRelayTest : public ::testing::Test {
 protected:
  // Every datagram goes through an in-process network that delivers at the start of the next round,
  // and time stands still (a spectator left pending while a test sets up others never reaches the
  // relay's pending timeout): each run takes the same steps, however loaded the machine is.
  void SetUp() override {
    platform::clockSetVirtual(true);
    platform::setDatagramTransport(transport());
    config.gameId = 77;
    config.gameVersion = 5;
    table.count = 3;
    ASSERT_EQ(velUdpListen(&listener, 0, &kNetSessionParams), VEL_OK);
    relay = std::make_unique<NetSpectatorRelay>(&config, table);
  }
  void TearDown() override {
    relay.reset();
    if (listener != nullptr) velUdpClose(listener);
    platform::setDatagramTransport(nullptr);
    platform::clockSetVirtual(false);
  }
  virtual platform::DatagramTransport* transport() { return &network; }

  std::unique_ptr<TestSpectator> connect() {
    auto spectator = std::make_unique<TestSpectator>();
    EXPECT_EQ(velUdpConnect(&spectator->session, u"127.0.0.1", listener->remote.port, &kNetSessionParams),
              VEL_OK);
    return spectator;
  }

  // One round of the host's worker: listener updates, then the relay.
  void round(std::initializer_list<TestSpectator*> spectators) {
    network.tick();
    for (TestSpectator* s : spectators) s->step();
    velUdpUpdateRecv(listener);
    relay->update(listener, nullptr);
    velUdpUpdateSend(listener);
  }

  // Rounds until the condition holds; false after 2000 rounds. A condition that holds at all holds
  // within a few rounds; the bound only ends a broken run.
  template <typename Condition>
  bool until(std::initializer_list<TestSpectator*> spectators, Condition condition) {
    for (int i = 0; i < 2000; ++i) {
      if (condition()) return true;
      round(spectators);
    }
    return condition();
  }

  // Connects, says hello until accepted and confirms with the given game id and version.
  void setUpSpectator(TestSpectator* s, uint32_t token, uint32_t userId, uint32_t gameId = 77,
                      uint32_t version = 5) {
    ASSERT_TRUE(until({s}, [&] {
      if (velUdpPollConnect(s->session) == VEL_OK && s->reliable.empty())
        s->sendHello(kSpectatorHello, token, userId);
      return s->reliable.size() >= 2;
    }));
    uint32_t accepted = 0;
    ASSERT_TRUE(netDecodeWord(s->reliable[0].data(), s->reliable[0].size(), &accepted));
    EXPECT_EQ(static_cast<int32_t>(accepted), kHelloAccepted);
    NetWelcome welcome;
    ASSERT_TRUE(netDecodeWelcome(s->reliable[1].data(), s->reliable[1].size(), &welcome));
    EXPECT_EQ(welcome.gameId, 77u);
    EXPECT_EQ(welcome.gameVersion, 5u);
    EXPECT_EQ(welcome.playerCount, 3u);
    EXPECT_EQ(welcome.playerIndex, 0u);
    uint8_t confirm[kConfirmSize];
    netEncodeConfirm(confirm, gameId, version);
    s->sendReliable(Bytes(confirm, confirm + sizeof confirm));
  }

  bool pendingWith(const VelUdpSession* session) {
    for (const auto& entry : relay->pending())
      if (entry.session == session) return true;
    return false;
  }
  bool pendingIn(uint32_t state) {
    for (const auto& entry : relay->pending())
      if (entry.state == state) return true;
    return false;
  }

  // A match of n frames as the host records it.
  Bytes appendMatch(uint32_t frames, uint32_t firstMask) {
    Bytes all;
    auto add = [&](const Bytes& b) {
      relay->append(b.data(), static_cast<uint32_t>(b.size()));
      all.insert(all.end(), b.begin(), b.end());
    };
    uint8_t seed[kSeedSize];
    netEncodeSeed(seed, 0xC0FFEEu);
    add(Bytes(seed, seed + sizeof seed));
    add(Bytes{kTagGo});
    for (uint32_t f = 0; f < frames; ++f) {
      Bytes record(kStreamFrameSize, 0);
      record[0] = kTagInputFrame;
      const uint32_t mask = firstMask + f;
      for (uint32_t i = 0; i < 4; ++i) record[1 + i] = static_cast<uint8_t>(mask >> (8 * i));
      add(record);
    }
    add(Bytes{kTagEnd});
    return all;
  }

  sockettest::LossyNetwork network;
  Config config;
  NetPlayerTable table;
  VelUdpSession* listener = nullptr;
  std::unique_ptr<NetSpectatorRelay> relay;
};

TEST_F(SpectatorRelayTest, LateSpectatorGetsTheWholeStreamThenTheEnd) {
  // More than one 8092-byte block recorded before the spectator knocks.
  Bytes expected = appendMatch(1000, 0x100);
  ASSERT_GT(relay->streamSize(), 2u * NetSpectatorRelay::kBlockData);

  auto s = connect();
  setUpSpectator(s.get(), 41, 1001);
  ASSERT_TRUE(until({s.get()}, [&] { return pendingIn(NetSpectatorRelay::kConfirmed); }));
  // Confirmed, but not admitted without the lounge's grant.
  for (int i = 0; i < 50; ++i) round({s.get()});
  EXPECT_TRUE(relay->spectators().empty());
  EXPECT_EQ(s->stream().size(), 0u);

  relay->grant(41, 1001, 0, kLoungePortNone);
  ASSERT_TRUE(until({s.get()}, [&] { return !relay->spectators().empty(); }));
  EXPECT_TRUE(relay->grants().empty());
  EXPECT_TRUE(relay->pending().empty());
  ASSERT_TRUE(until({s.get()}, [&] { return s->stream().size() >= expected.size(); }));
  EXPECT_EQ(s->stream(), expected);

  // A second match appended while it watches, then the host's session ends.
  Bytes more = appendMatch(20, 0x9000);
  expected.insert(expected.end(), more.begin(), more.end());
  relay->close();
  relay->append("x", 1);  // nothing more once closed
  bool end = false;
  ASSERT_TRUE(until({s.get()}, [&] {
    s->stream(&end);
    return end && relay->spectators().empty();
  }));
  EXPECT_EQ(s->stream(), expected);
  EXPECT_EQ(s->reliable.back(), Bytes{kTagEndOfStream});
}

TEST_F(SpectatorRelayTest, GrantBeforeConnectAndRevokeRemovesEverywhere) {
  relay->grant(7, 2001, 0, kLoungePortNone);
  relay->grant(8, 2001, 0, kLoungePortNone);  // same user: ignored
  relay->grant(9, 2002, 0, kLoungePortNone);
  ASSERT_EQ(relay->grants().size(), 2u);

  auto a = connect();
  setUpSpectator(a.get(), 7, 2001);
  ASSERT_TRUE(until({a.get()}, [&] { return relay->spectators().size() == 1; }));
  EXPECT_EQ(relay->grants().size(), 1u);

  auto b = connect();
  setUpSpectator(b.get(), 9, 2003);  // another user than the grant names: waits
  ASSERT_TRUE(until({a.get(), b.get()}, [&] { return pendingIn(NetSpectatorRelay::kConfirmed); }));

  relay->revoke(2001);
  relay->revoke(2003);
  relay->revoke(2002);
  EXPECT_TRUE(relay->spectators().empty());
  EXPECT_TRUE(relay->pending().empty());
  EXPECT_TRUE(relay->grants().empty());
}

// A confirmed spectator whose connection ends while it waits for its grant leaves at once: it
// takes no grant, and the same spectator coming back on a new connection is served.
TEST_F(SpectatorRelayTest, AWaitingSpectatorWhoseConnectionEndsLeavesItsPlaceAndTheGrant) {
  const Bytes expected = appendMatch(30, 0x10);
  auto gone = connect();
  setUpSpectator(gone.get(), 41, 1001);
  ASSERT_TRUE(until({gone.get()}, [&] { return pendingIn(NetSpectatorRelay::kConfirmed); }));
  velUdpClose(gone->session);  // its closing datagram reaches the host
  gone->session = nullptr;
  ASSERT_TRUE(until({}, [&] { return relay->pending().empty(); }));
  relay->grant(41, 1001, 0, kLoungePortNone);
  for (int i = 0; i < 5; ++i) round({});
  EXPECT_EQ(relay->grants().size(), 1u);

  auto back = connect();
  setUpSpectator(back.get(), 41, 1001);
  ASSERT_TRUE(until({back.get()}, [&] { return back->stream().size() >= expected.size(); }));
  EXPECT_EQ(back->stream(), expected);
  EXPECT_TRUE(relay->grants().empty());
}

TEST_F(SpectatorRelayTest, GrantListIsBounded) {
  for (uint32_t i = 0; i < 100; ++i) relay->grant(i, 5000 + i, 0, kLoungePortNone);
  EXPECT_EQ(relay->grants().size(), NetSpectatorRelay::kMaxGrants);
}

TEST_F(SpectatorRelayTest, LiarsAreDroppedWithoutHarm) {
  // Another version in the confirm: dropped.
  auto wrong = connect();
  setUpSpectator(wrong.get(), 1, 3001, 77, 6);
  ASSERT_TRUE(until({wrong.get()}, [&] { return relay->pending().empty(); }));
  wrong.reset();

  auto first = connect();
  setUpSpectator(first.get(), 2, 3002);
  ASSERT_TRUE(until({first.get()}, [&] { return pendingIn(NetSpectatorRelay::kConfirmed); }));

  // A duplicate hello (the user id of an identified entry) drops the new connection only.
  auto copy = connect();
  ASSERT_TRUE(until({first.get(), copy.get()}, [&] {
    return relay->pending().size() == 2 && velUdpPollConnect(copy->session) == VEL_OK;
  }));
  VelUdpSession* copyPeer = relay->pending()[1].session;
  copy->sendHello(kSpectatorHello, 2, 3002);
  ASSERT_TRUE(until({first.get(), copy.get()}, [&] { return !pendingWith(copyPeer); }));
  EXPECT_TRUE(copy->reliable.empty());
  copy.reset();
  ASSERT_EQ(relay->pending().size(), 1u);
  EXPECT_EQ(relay->pending()[0].state, static_cast<uint32_t>(NetSpectatorRelay::kConfirmed));

  // Malformed payloads leave a new entry new; a path release removes it.
  auto odd = connect();
  ASSERT_TRUE(until({first.get(), odd.get()}, [&] {
    return relay->pending().size() == 2 && velUdpPollConnect(odd->session) == VEL_OK;
  }));
  VelUdpSession* oddPeer = relay->pending()[1].session;
  for (const Bytes& payload : {Bytes{0xFE, 0xFF, 0xFF}, Bytes(11, 0xFE), Bytes(13, 0xFE),
                               Bytes{0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 2, 0, 0, 0, 9}, Bytes(12, 0)}) {
    odd->sendUnreliable(payload);
    for (int i = 0; i < 20; ++i) round({first.get(), odd.get()});
    ASSERT_TRUE(pendingWith(oddPeer));
    EXPECT_EQ(relay->pending()[1].state, static_cast<uint32_t>(NetSpectatorRelay::kNew));
    EXPECT_TRUE(odd->reliable.empty());
  }
  odd->sendHello(kPathRelease, 0, 0);
  ASSERT_TRUE(until({first.get(), odd.get()}, [&] { return !pendingWith(oddPeer); }));
  odd.reset();

  // A reliable message longer than a confirm from a welcomed entry drops it.
  auto loud = connect();
  ASSERT_TRUE(until({first.get(), loud.get()}, [&] {
    if (velUdpPollConnect(loud->session) == VEL_OK && loud->reliable.empty())
      loud->sendHello(kSpectatorHello, 4, 3004);
    return loud->reliable.size() >= 2;
  }));
  VelUdpSession* loudPeer = relay->pending()[1].session;
  loud->sendReliable(Bytes(200, 0xAB));
  ASSERT_TRUE(until({first.get(), loud.get()}, [&] { return !pendingWith(loudPeer); }));
}

TEST_F(SpectatorRelayTest, SeventeenthSpectatorIsRefusedAndItsGrantConsumed) {
  std::vector<std::unique_ptr<TestSpectator>> all;
  for (uint32_t i = 0; i <= NetSpectatorRelay::kMaxSpectators; ++i) {
    all.push_back(connect());
    relay->grant(100 + i, 4000 + i, 0, kLoungePortNone);
    setUpSpectator(all.back().get(), 100 + i, 4000 + i);
    ASSERT_TRUE(until({all.back().get()}, [&] { return relay->pending().empty(); }));
  }
  EXPECT_EQ(relay->spectators().size(), NetSpectatorRelay::kMaxSpectators);
  EXPECT_TRUE(relay->grants().empty());
  // Each spectator sends in a phase of its own.
  std::vector<uint32_t> phases;
  for (const auto& s : relay->spectators()) phases.push_back(s.countdown);
  std::sort(phases.begin(), phases.end());
  EXPECT_EQ(std::unique(phases.begin(), phases.end()), phases.end());
}

// The test's network, noting in which round each datagram to a port left.
class CountingTransport final : public platform::DatagramTransport {
 public:
  explicit CountingTransport(platform::DatagramTransport* inner) : inner_(inner) {}
  uint32_t round = 0;
  std::map<uint16_t, std::vector<uint32_t>> roundsTo;
  platform::SocketHandle open() override { return inner_->open(); }
  uint16_t bind(platform::SocketHandle socket, uint16_t port) override { return inner_->bind(socket, port); }
  void close(platform::SocketHandle socket) override { inner_->close(socket); }
  platform::SocketStatus receiveFrom(platform::SocketHandle socket, uint8_t* buffer, size_t capacity,
                                     size_t& size, platform::SocketAddress& from) override {
    return inner_->receiveFrom(socket, buffer, capacity, size, from);
  }
  platform::SocketStatus sendTo(platform::SocketHandle socket, const uint8_t* data, size_t size,
                                const platform::SocketAddress& to) override {
    roundsTo[to.port].push_back(round);
    return inner_->sendTo(socket, data, size, to);
  }

 private:
  platform::DatagramTransport* inner_;
};

class RelayPacingTest : public SpectatorRelayTest {
 protected:
  platform::DatagramTransport* transport() override { return &counting; }
  CountingTransport counting{&network};
};

// Sixteen spectators watching a match: over n rounds of 17 each gets exactly n datagrams, every one
// in the same round of the 17, and no two spectators share that round.
TEST_F(RelayPacingTest, EachSpectatorGetsOneDatagramInSeventeenRoundsInAPhaseOfItsOwn) {
  std::vector<std::unique_ptr<TestSpectator>> all;
  for (uint32_t i = 0; i < NetSpectatorRelay::kMaxSpectators; ++i) {
    all.push_back(connect());
    relay->grant(100 + i, 4000 + i, 0, kLoungePortNone);
    setUpSpectator(all.back().get(), 100 + i, 4000 + i);
    ASSERT_TRUE(until({all.back().get()}, [&] { return relay->pending().empty(); }));
  }
  ASSERT_EQ(relay->spectators().size(), NetSpectatorRelay::kMaxSpectators);
  appendMatch(600, 1);

  constexpr uint32_t kCycles = 12;
  counting.roundsTo.clear();
  for (uint32_t r = 0; r < kCycles * NetSpectatorRelay::kSendRounds; ++r) {
    counting.round = r;
    network.tick();
    for (auto& s : all) s->step();
    velUdpUpdateRecv(listener);
    relay->update(listener, nullptr);
    velUdpUpdateSend(listener);
  }
  ASSERT_EQ(relay->spectators().size(), NetSpectatorRelay::kMaxSpectators);
  std::set<uint32_t> phases;
  for (const auto& spectator : relay->spectators()) {
    const std::vector<uint32_t>& rounds = counting.roundsTo[spectator.session->remote.port];
    ASSERT_EQ(rounds.size(), kCycles) << "spectator " << spectator.userId;
    for (uint32_t r : rounds)
      EXPECT_EQ(r % NetSpectatorRelay::kSendRounds, rounds[0] % NetSpectatorRelay::kSendRounds);
    phases.insert(rounds[0] % NetSpectatorRelay::kSendRounds);
  }
  EXPECT_EQ(phases.size(), NetSpectatorRelay::kMaxSpectators);
  // Paced, the stream still flows: the first spectator has received part of it.
  EXPECT_FALSE(all.front()->stream().empty());
}

}  // namespace
