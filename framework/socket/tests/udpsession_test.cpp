// Reliable-datagram sessions over the in-process lossy network: wire bytes, the parser's rules,
// the handshake and the listener's pending slots, time-out and close, hostile datagrams, and the
// integrity of reliable and unreliable traffic under loss, duplication and reordering.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/socket/tests/LossyNetwork.h"
#include "framework/socket/velSocket.h"
#include "framework/socket/velUdpSession.h"

namespace {

using sockettest::kLoopback;
using sockettest::LossyNetwork;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kListenPort = 5000;
constexpr VelUdpParams kMatchParams{1023, 256, 256, 600, 11776};

class UdpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velCoreInit();  // resolver threads are framework threads
    velSocketInit();
    platform::setDatagramTransport(&net);
    records = velSocketGetRecordCount();
    sessions = velSocketGetSessionCount();
  }

  void TearDown() override {
    velUdpClose(client);
    velUdpClose(listener);
    platform::setDatagramTransport(nullptr);
    EXPECT_EQ(velSocketGetRecordCount(), records);
    EXPECT_EQ(velSocketGetSessionCount(), sessions);
    EXPECT_EQ(net.openSockets(), 0u);
  }

  void listen(const VelUdpParams& params = kMatchParams) {
    ASSERT_EQ(velUdpListen(&listener, kListenPort, &params), VEL_OK);
  }

  VelUdpSession* connectClient(const VelUdpParams& params = kMatchParams) {
    VelUdpSession* session = nullptr;
    EXPECT_EQ(velUdpConnect(&session, u"127.0.0.1", kListenPort, &params), VEL_OK);
    return session;
  }

  // One tick: the client's update, the listener's update, then the network delivers what is due.
  void tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      if (client != nullptr) velUdpUpdate(client);
      if (listener != nullptr) velUdpUpdate(listener);
      net.tick();
    }
  }

  // Listener, client and accepted peer, connected.
  void connectPair(const VelUdpParams& params = kMatchParams, int maxTicks = 5000) {
    listen(params);
    client = connectClient(params);
    ASSERT_NE(client, nullptr);
    for (int i = 0; i < maxTicks && (peer == nullptr || velUdpPollConnect(client) != VEL_OK); ++i) {
      tick();
      if (peer == nullptr) velUdpAccept(listener, &peer);
    }
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(velUdpPollConnect(client), VEL_OK);
    ASSERT_EQ(client->socket->state, VEL_SOCKET_CONNECTED);
  }

  static Bytes take(VelUdpSession* session) {
    Bytes out(256);
    uint32_t size = 0;
    EXPECT_EQ(velUdpRecv(session, &size, out.data(), 256), VEL_OK);
    out.resize(size);
    return out;
  }

  static Bytes takeUnreliable(VelUdpSession* session) {
    Bytes out(2048);
    uint32_t size = 0;
    EXPECT_EQ(velUdpRecvUnreliable(session, &size, out.data(), 2048), VEL_OK);
    out.resize(size);
    return out;
  }

  static Bytes build(VelUdpSession* session) {
    Bytes out(session->params.datagramSize);
    out.resize(velUdpBuildPacket(session, out.data(), out.size()));
    return out;
  }

  static bool parse(VelUdpSession* session, const Bytes& bytes) {
    return velUdpParsePacket(session, bytes.data(), bytes.size());
  }

  // Datagrams sent to a port since keepSent was switched on.
  std::vector<Bytes> sentTo(uint16_t port) const {
    std::vector<Bytes> out;
    for (const auto& d : net.sent) {
      if (d.to.port == port) out.push_back(d.bytes);
    }
    return out;
  }

  LossyNetwork net{7};
  VelUdpSession* listener = nullptr;
  VelUdpSession* client = nullptr;
  VelUdpSession* peer = nullptr;
  uint32_t records = 0;
  uint32_t sessions = 0;
};

Bytes packet(uint32_t ack, uint32_t first, std::vector<Bytes> chunks, Bytes unreliable = {}) {
  Bytes out;
  auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(ack);
  put32(first);
  if (first != 0) {
    out.push_back(static_cast<uint8_t>(chunks.size() - 1));
    for (const auto& chunk : chunks) {
      out.push_back(static_cast<uint8_t>(chunk.size() - 1));
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
  }
  out.push_back(static_cast<uint8_t>(unreliable.size()));
  out.push_back(static_cast<uint8_t>(unreliable.size() >> 8));
  out.insert(out.end(), unreliable.begin(), unreliable.end());
  return out;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// ---- Wire bytes ---------------------------------------------------------------------------------

TEST_F(UdpSessionTest, HandshakeAndDataPacketsHaveTheirExactBytes) {
  net.keepSent = true;
  connectPair();
  const Bytes empty(10, 0);
  const std::vector<Bytes> toListener = sentTo(kListenPort);
  ASSERT_GE(toListener.size(), 2u);
  EXPECT_EQ(toListener[0], empty);  // the connect request
  EXPECT_EQ(toListener[1], empty);  // an empty packet, itself a valid request
  const std::vector<Bytes> toClient = sentTo(peer->remote.port);
  ASSERT_FALSE(toClient.empty());
  EXPECT_EQ(toClient[0], empty);  // the listener's packet to a pending peer completes the handshake

  net.sent.clear();
  ASSERT_EQ(velUdpSend(client, "ab", 2, nullptr, 0), VEL_OK);
  ASSERT_EQ(velUdpSend(client, "xyz", 3, "UV", 2), VEL_OK);
  tick();                                  // the client sends; the listener reads it on the next tick
  const Bytes expected = {0, 0,   0,   0,  // acknowledgement: nothing received
                          1, 0,   0,   0,  // first sequence
                          1,               // two chunks
                          1, 'a', 'b',     // length - 1, bytes
                          2, 'x', 'y', 'z', 2, 0, 'U', 'V'};  // unreliable length and payload
  const std::vector<Bytes> data = sentTo(kListenPort);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0], expected);
  tick();
  EXPECT_EQ(take(peer), text("ab"));
  EXPECT_EQ(take(peer), text("xyz"));
  EXPECT_EQ(takeUnreliable(peer), text("UV"));

  // The peer's packets acknowledge both; once the client has read that, its packets carry no chunks.
  net.sent.clear();
  tick();
  const std::vector<Bytes> acked = sentTo(peer->remote.port);
  ASSERT_FALSE(acked.empty());
  EXPECT_EQ(acked[0], (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(client->unacknowledged, 0u);
  EXPECT_EQ(sentTo(kListenPort).back(), empty);
}

// The skip-next-send flag holds back exactly one send update of its session (a listener: of that
// peer, or of every peer when the listener's own flag is set) and is cleared by it.
TEST_F(UdpSessionTest, SkipNextSendHoldsBackOneUpdate) {
  connectPair();
  VelUdpSession* second = connectClient();
  ASSERT_NE(second, nullptr);
  VelUdpSession* secondPeer = nullptr;
  for (int i = 0; i < 100 && (secondPeer == nullptr || velUdpPollConnect(second) != VEL_OK); ++i) {
    tick();
    velUdpUpdate(second);
    if (secondPeer == nullptr) velUdpAccept(listener, &secondPeer);
  }
  ASSERT_NE(secondPeer, nullptr);
  const uint16_t clientPort = peer->remote.port;
  const uint16_t secondPort = secondPeer->remote.port;
  net.keepSent = true;

  struct Case {
    const char* what;
    VelUdpSession* flagged;
    size_t toListener;  // datagrams of the client
    size_t toClient;    // of the listener to the client's peer
    size_t toSecond;    // of the listener to the second peer
  };
  const Case cases[] = {
      {"nothing flagged", nullptr, 1, 1, 1},
      {"the client", client, 0, 1, 1},
      {"the client's peer", peer, 1, 0, 1},
      {"the listener", listener, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.flagged != nullptr) c.flagged->skipNextSend = true;
    net.sent.clear();
    velUdpUpdate(client);
    velUdpUpdate(listener);
    EXPECT_EQ(sentTo(kListenPort).size(), c.toListener);
    EXPECT_EQ(sentTo(clientPort).size(), c.toClient);
    EXPECT_EQ(sentTo(secondPort).size(), c.toSecond);
    if (c.flagged != nullptr) {
      EXPECT_FALSE(c.flagged->skipNextSend);
    }
    // Only once: the next update sends to everybody again.
    net.sent.clear();
    velUdpUpdate(client);
    velUdpUpdate(listener);
    EXPECT_EQ(sentTo(kListenPort).size(), 1u);
    EXPECT_EQ(sentTo(clientPort).size(), 1u);
    EXPECT_EQ(sentTo(secondPort).size(), 1u);
    net.tick();
    velUdpUpdate(second);
  }
  velUdpClose(second);
}

TEST_F(UdpSessionTest, FullPacketCarriesAtMostTheChunkBudget) {
  connectPair();
  const Bytes message(252, 0x5A);  // 4 chunks of 253 bytes make exactly 1012
  for (int i = 0; i < 5; ++i) ASSERT_EQ(velUdpSend(client, message.data(), 252, nullptr, 0), VEL_OK);
  const Bytes built = build(client);
  ASSERT_EQ(built.size(), 1023u);
  EXPECT_EQ(built[8], 3);  // four chunks
  EXPECT_EQ(built[1021], 0);
  EXPECT_EQ(built[1022], 0);

  // With a payload in the slot, room is kept for it and fewer chunks go.
  ASSERT_EQ(velUdpSend(client, nullptr, 0, Bytes(100, 1).data(), 100), VEL_OK);
  const Bytes withPayload = build(client);
  EXPECT_EQ(withPayload[8], 2);
  EXPECT_EQ(withPayload.size(), 9u + 3 * 253 + 2 + 100);
  // Nothing leaves the send queue until it is acknowledged.
  EXPECT_EQ(client->unacknowledged, 5u);
}

TEST_F(UdpSessionTest, SequenceOneFollowsTheWrap) {
  connectPair();
  client->lastAcknowledged = 0xFFFFFFFEu;
  peer->lastReceived = 0xFFFFFFFEu;
  for (const char* m : {"a", "b", "c"}) ASSERT_EQ(velUdpSend(client, m, 1, nullptr, 0), VEL_OK);
  const Bytes built = build(client);
  EXPECT_EQ(built, packet(0, 0xFFFFFFFFu, {text("a"), text("b"), text("c")}));
  ASSERT_TRUE(parse(peer, built));
  EXPECT_EQ(peer->lastReceived, 2u);  // 0xFFFFFFFF, then 1, then 2
  // Acknowledging 1 across the wrap removes two messages, not all of them.
  ASSERT_TRUE(parse(client, packet(1, 0, {})));
  EXPECT_EQ(client->lastAcknowledged, 1u);
  EXPECT_EQ(client->unacknowledged, 1u);
  EXPECT_EQ(build(client), packet(0, 2, {text("c")}));
  // A stale acknowledgement from before the wrap changes nothing.
  ASSERT_TRUE(parse(client, packet(0xFFFFFFF0u, 0, {})));
  EXPECT_EQ(client->unacknowledged, 1u);
  EXPECT_EQ(client->socket->state, VEL_SOCKET_CONNECTED);
}

// ---- Parser rules -------------------------------------------------------------------------------

TEST_F(UdpSessionTest, AcknowledgementRemovesWhatItCoversAndRejectsTheUnsent) {
  connectPair();
  client->lastAcknowledged = 3;
  for (const char* m : {"4", "5", "6"}) ASSERT_EQ(velUdpSend(client, m, 1, nullptr, 0), VEL_OK);
  client->timeoutCounter = 9;
  ASSERT_TRUE(parse(client, packet(5, 0, {})));
  EXPECT_EQ(client->lastAcknowledged, 5u);
  EXPECT_EQ(client->timeoutCounter, 0u);
  EXPECT_EQ(build(client), packet(0, 6, {text("6")}));
  ASSERT_TRUE(parse(client, packet(4, 0, {})));  // below the next sequence: nothing happens
  EXPECT_EQ(client->unacknowledged, 1u);
  EXPECT_FALSE(parse(client, packet(7, 0, {})));  // 7 was never sent
  EXPECT_EQ(client->socket->state, VEL_SOCKET_CLOSED);
  // 6, covered before the failure, has left the queue.
  EXPECT_EQ(client->lastAcknowledged, 6u);
  EXPECT_EQ(client->unacknowledged, 0u);
  EXPECT_EQ(velRingGetCount(&client->sendQueue), 0u);
}

TEST_F(UdpSessionTest, ChunkAfterAGapIsDroppedButThePacketCounts) {
  connectPair();
  peer->lastReceived = 7;
  ASSERT_TRUE(parse(peer, packet(0, 9, {text("nine")}, text("fresh"))));
  uint32_t size = 99;
  char buffer[16];
  EXPECT_EQ(velUdpRecv(peer, &size, buffer, sizeof buffer), VEL_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(peer->lastReceived, 7u);
  EXPECT_EQ(takeUnreliable(peer), text("fresh"));
  // A duplicate of 7 and the next one in order: only 8 is taken.
  ASSERT_TRUE(parse(peer, packet(0, 7, {text("seven"), text("eight")})));
  EXPECT_EQ(take(peer), text("eight"));
  EXPECT_EQ(peer->lastReceived, 8u);
}

TEST_F(UdpSessionTest, ChunksTakenBeforeAFaultOrAFullQueueStayInOrder) {
  // A chunk cut short closes the session; the chunks before it were taken and stay readable.
  connectPair();
  Bytes cut = packet(0, 1, {text("a"), text("b"), text("ccc")});
  cut.resize(cut.size() - 4);  // the unreliable length and two bytes of "ccc"
  EXPECT_FALSE(parse(peer, cut));
  EXPECT_EQ(peer->lastReceived, 2u);
  EXPECT_EQ(take(peer), text("a"));
  EXPECT_EQ(take(peer), text("b"));
  uint32_t size = 1;
  EXPECT_EQ(velUdpRecv(peer, &size, nullptr, 0), VEL_IO_ERROR);  // closed and empty
  EXPECT_EQ(size, 0u);
}

TEST_F(UdpSessionTest, FullReceiveQueueTakesTheChunksThatFitAndTheRestComeAgain) {
  connectPair({1023, 1, 256, 600, 11776});  // 256 bytes: two 101-byte entries, not three
  const Bytes one(100, '1'), two(100, '2'), three(100, '3'), four(20, '4');
  // After a duplicate, 5 and 6 fit, 7 does not; 8 would fit but follows the gap.
  peer->lastReceived = 4;
  const Bytes sent = packet(0, 4, {text("dup"), one, two, three, four});
  ASSERT_TRUE(parse(peer, sent));
  EXPECT_EQ(peer->lastReceived, 6u);
  EXPECT_EQ(take(peer), one);
  ASSERT_TRUE(parse(peer, sent));  // the same packet again: 7 and 8 now fit
  EXPECT_EQ(peer->lastReceived, 8u);
  EXPECT_EQ(take(peer), two);
  EXPECT_EQ(take(peer), three);
  EXPECT_EQ(take(peer), four);
  EXPECT_EQ(take(peer), Bytes{});
}

TEST_F(UdpSessionTest, EmptyPacketWithTheCurrentAcknowledgementOnlyRefreshesTheTimeOut) {
  connectPair();
  client->timeoutCounter = 17;
  ASSERT_TRUE(parse(client, Bytes(10, 0)));
  EXPECT_EQ(client->timeoutCounter, 0u);
  EXPECT_EQ(client->lastAcknowledged, 0u);
  EXPECT_EQ(client->lastReceived, 0u);
  EXPECT_EQ(client->socket->state, VEL_SOCKET_CONNECTED);
}

TEST_F(UdpSessionTest, MalformedPacketsCloseTheSession) {
  const Bytes good = packet(0, 1, {text("abc")}, text("xy"));
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"disconnect byte", {0}},
      {"two bytes", {0, 0}},
      {"seven bytes", Bytes(7, 0)},
      {"no first sequence", {0, 0, 0, 0, 0, 0}},
      {"no unreliable length", Bytes(8, 0)},
      {"no count byte", {0, 0, 0, 0, 1, 0, 0, 0}},
      {"no length byte", {0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"chunk cut short", Bytes(good.begin(), good.begin() + 11)},
      {"second chunk missing", {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 'a'}},
      {"unreliable longer than the rest", Bytes(good.begin(), good.end() - 1)},
      {"unreliable length cut", {0, 0, 0, 0, 0, 0, 0, 0, 5}},
  };
  connectPair();
  ASSERT_TRUE(parse(peer, good));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    peer->socket->state = VEL_SOCKET_CONNECTED;
    EXPECT_FALSE(parse(peer, c.bytes));
    EXPECT_EQ(peer->socket->state, VEL_SOCKET_CLOSED);
  }
  // Trailing bytes after the payload are ignored.
  peer->socket->state = VEL_SOCKET_CONNECTED;
  Bytes trailing = packet(0, 0, {}, text("q"));
  trailing.push_back(0xEE);
  EXPECT_TRUE(parse(peer, trailing));
}

TEST_F(UdpSessionTest, ReceivedDataSurvivesTheClose) {
  connectPair();
  ASSERT_TRUE(parse(peer, packet(0, 1, {text("kept")})));
  ASSERT_FALSE(parse(peer, {0}));  // the disconnect datagram
  EXPECT_EQ(take(peer), text("kept"));
  uint32_t size = 1;
  char buffer[8];
  EXPECT_EQ(velUdpRecv(peer, &size, buffer, sizeof buffer), VEL_IO_ERROR);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(velUdpSend(peer, "x", 1, nullptr, 0), VEL_IO_ERROR);
}

// ---- Queues -------------------------------------------------------------------------------------

TEST_F(UdpSessionTest, RecvLeavesAMessageThatDoesNotFitQueued) {
  connectPair();
  const Bytes twenty(20, 0x33);
  ASSERT_TRUE(parse(peer, packet(0, 1, {twenty})));
  char small[10];
  uint32_t size = 0;
  EXPECT_EQ(velUdpRecv(peer, &size, small, sizeof small), VEL_NO_ROOM);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(take(peer), twenty);
}

// Storage for a byte ring of the largest size a session takes: address space only, with the first
// and the last 64 KiB usable; touching anything in between faults.
struct SparseRingStorage {
  static constexpr size_t kWindow = 65536;
  size_t size = 0;
  VelAllocator allocator{&allocate, &release, nullptr, nullptr, nullptr, nullptr, nullptr, this};

  static void* allocate(void* user, size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    static_cast<SparseRingStorage*>(user)->size = size;
    auto* bytes = static_cast<uint8_t*>(p);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t tail = (size - kWindow) / page * page;
    if (mprotect(bytes, kWindow, PROT_READ | PROT_WRITE) != 0 ||
        mprotect(bytes + tail, size - tail, PROT_READ | PROT_WRITE) != 0) {
      munmap(p, size);
      return nullptr;
    }
    return p;
  }
  static void release(void* user, void* p) { munmap(p, static_cast<SparseRingStorage*>(user)->size); }
};

TEST_F(UdpSessionTest, MessagesCrossTheEndOfTheQueuesStorage) {
  // Each case starts the client's send queue and the peer's receive queue `before` bytes short of
  // the end of their storage. The messages' length bytes lie 0, 6, 257 and 318 bytes after the
  // start, so a length byte or a message's bytes fall on the last or the first byte of the storage.
  // The largest send queue a session takes (0xFFFFFF01 bytes) also puts offsets past 2^32.
  connectPair({1023, 2, 2, 600, 11776});
  const std::vector<Bytes> messages = {Bytes(5, 'a'), Bytes(250, 'b'), Bytes(60, 'c'), Bytes(10, 'd')};
  struct Case {
    uint32_t before;
    bool largest;
  };
  const Case cases[] = {{1, false},   {3, false},   {6, false}, {7, false}, {257, false}, {258, false},
                        {318, false}, {319, false}, {1, true},  {2, true},  {6, true},    {257, true}};
  static SparseRingStorage sparse;  // outlives the session should a case stop early
  VelRing& queue = client->sendQueue;
  VelRing& received = peer->receiveQueue;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before
                                    << (c.largest ? " bytes before the end of the largest queue" : ""));
    if (c.largest) {
      velRingTerm(&queue);
      velRingInitEx(&queue, 1, 0xFFFFFF01u, 0, &sparse.allocator);
      ASSERT_NE(queue.storage, nullptr);
    }
    queue.read = queue.write = queue.capacity - c.before;
    received.read = received.write = received.capacity - c.before;
    const uint32_t first = client->lastAcknowledged + 1;
    for (const Bytes& m : messages) {
      ASSERT_EQ(velUdpSend(client, m.data(), static_cast<uint32_t>(m.size()), nullptr, 0), VEL_OK);
    }
    const Bytes built = build(client);
    EXPECT_EQ(built, packet(0, first, messages));
    ASSERT_TRUE(parse(peer, built));
    for (const Bytes& m : messages) EXPECT_EQ(take(peer), m);
    // Acknowledging three leaves the fourth alone in the queue; acknowledging it empties the queue.
    ASSERT_TRUE(parse(client, packet(first + 2, 0, {})));
    EXPECT_EQ(build(client), packet(0, first + 3, {messages[3]}));
    ASSERT_TRUE(parse(client, packet(first + 3, 0, {})));
    EXPECT_EQ(client->unacknowledged, 0u);
    EXPECT_EQ(velRingGetCount(&queue), 0u);
    if (c.largest) {
      velRingTerm(&queue);
      velRingInit(&queue, 512);
    }
  }
}

TEST_F(UdpSessionTest, SendRefusesWhatCannotGoOnTheWireOrIntoTheQueue) {
  const VelUdpParams small{1023, 256, 1, 600, 11776};  // a send queue of 256 bytes
  connectPair(small);
  const Bytes message(200, 1);
  EXPECT_EQ(velUdpSend(client, Bytes(257, 1).data(), 257, nullptr, 0), VEL_BAD_ARGUMENT);
  ASSERT_EQ(velUdpSend(client, message.data(), 200, nullptr, 0), VEL_OK);
  // Full: nothing is queued, not even the unreliable part.
  EXPECT_EQ(velUdpSend(client, message.data(), 200, "u", 1), VEL_NO_ROOM);
  EXPECT_EQ(client->unacknowledged, 1u);
  EXPECT_EQ(velRingGetCount(&client->unreliableSend), 0u);
  // An unreliable payload larger than the slot is dropped without error.
  EXPECT_EQ(velUdpSend(client, nullptr, 0, Bytes(1022, 1).data(), 1022), VEL_OK);
  EXPECT_EQ(velRingGetCount(&client->unreliableSend), 0u);
  tick(3);
  EXPECT_EQ(client->unacknowledged, 0u);
  EXPECT_EQ(velUdpSend(client, message.data(), 200, nullptr, 0), VEL_OK);
}

TEST_F(UdpSessionTest, UnreliablePayloadIsReplacedAndSentOnce) {
  connectPair();
  ASSERT_EQ(velUdpSend(client, nullptr, 0, "first", 5), VEL_OK);
  ASSERT_EQ(velUdpSend(client, nullptr, 0, "second", 6), VEL_OK);
  net.keepSent = true;
  tick(4);
  const std::vector<Bytes> wire = sentTo(kListenPort);
  ASSERT_EQ(wire.size(), 4u);
  EXPECT_EQ(wire[0], (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 's', 'e', 'c', 'o', 'n', 'd'}));
  for (size_t i = 1; i < wire.size(); ++i) EXPECT_EQ(wire[i], Bytes(10, 0));
  EXPECT_EQ(takeUnreliable(peer), text("second"));
  uint32_t size = 9;
  char buffer[16];
  EXPECT_EQ(velUdpRecvUnreliable(peer, &size, buffer, sizeof buffer), VEL_OK);
  EXPECT_EQ(size, 0u);
}

TEST_F(UdpSessionTest, UnreliableQueueKeepsTheNewestAndEvictsTheOldest) {
  const VelUdpParams params{1023, 256, 256, 600, 20};  // room for two 8-byte entries
  connectPair(params);
  for (const char* m : {"p1p1p1", "p2p2p2", "p3p3p3"}) ASSERT_TRUE(parse(peer, packet(0, 0, {}, text(m))));
  EXPECT_EQ(takeUnreliable(peer), text("p2p2p2"));
  EXPECT_EQ(takeUnreliable(peer), text("p3p3p3"));
  for (const char* m : {"a", "bb", "ccc"}) ASSERT_TRUE(parse(peer, packet(0, 0, {}, text(m))));
  char buffer[8];
  uint32_t size = 0;
  EXPECT_EQ(velUdpRecvUnreliableLatest(peer, &size, buffer, 2), VEL_NO_ROOM);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(velUdpRecvUnreliableLatest(peer, &size, buffer, sizeof buffer), VEL_OK);
  EXPECT_EQ(Bytes(buffer, buffer + size), text("ccc"));
  // A payload that could never fit is dropped; the packet still counts.
  EXPECT_TRUE(parse(peer, packet(0, 0, {}, Bytes(19, 7))));
  EXPECT_EQ(velUdpRecvUnreliable(peer, &size, buffer, sizeof buffer), VEL_OK);
  EXPECT_EQ(size, 0u);
}

// ---- Listener: pending slots --------------------------------------------------------------------

TEST_F(UdpSessionTest, TwentyFourthPendingPeerWaitsForAFreeSlot) {
  listen();
  for (uint16_t i = 0; i < 24; ++i)
    net.inject(kListenPort, {kLoopback, static_cast<uint16_t>(30000 + i)}, Bytes(10, 0));
  tick();
  EXPECT_EQ(listener->pending, 23u);
  VelUdpSession* accepted = nullptr;
  ASSERT_EQ(velUdpAccept(listener, &accepted), VEL_OK);
  EXPECT_EQ(accepted->remote.port, 30000);
  EXPECT_EQ(listener->pending, 22u);
  // Only a request of exactly 10 zero bytes from a stranger opens a slot.
  net.inject(kListenPort, {kLoopback, 30023}, Bytes(11, 0));
  net.inject(kListenPort, {kLoopback, 30023}, packet(0, 1, {text("x")}));
  tick();
  EXPECT_EQ(listener->pending, 22u);
  net.inject(kListenPort, {kLoopback, 30023}, Bytes(10, 0));
  tick();
  EXPECT_EQ(listener->pending, 23u);
  // Each stranger got packets while pending; a peer is created once however often it asks.
  net.inject(kListenPort, {kLoopback, 30023}, Bytes(10, 0));
  tick();
  EXPECT_EQ(listener->pending, 23u);
}

TEST_F(UdpSessionTest, AbortedConnectsGiveTheirPendingSlotsBack) {
  listen();
  for (int i = 0; i < 40; ++i) {
    VelUdpSession* quitter = connectClient();
    velUdpUpdate(quitter);  // sends the connect request
    net.tick();
    velUdpUpdate(listener);  // the request makes a pending peer
    velUdpClose(quitter);    // the disconnect byte fails the pending peer's parse
    net.tick();
    velUdpUpdate(listener);
    net.tick();
  }
  EXPECT_EQ(listener->pending, 0u);
  EXPECT_EQ(listener->firstPeer, nullptr);
  client = connectClient();
  tick(3);
  EXPECT_EQ(velUdpAccept(listener, &peer), VEL_OK);
  EXPECT_EQ(velUdpPollConnect(client), VEL_OK);
}

TEST_F(UdpSessionTest, PendingPeerThatTimesOutIsFreed) {
  const VelUdpParams params{1023, 4, 4, 5, 512};
  listen(params);
  net.inject(kListenPort, {kLoopback, 31000}, Bytes(10, 0));
  tick();
  ASSERT_EQ(listener->pending, 1u);
  tick(5);
  EXPECT_EQ(listener->pending, 1u);
  tick();
  EXPECT_EQ(listener->pending, 0u);
  EXPECT_EQ(listener->firstPeer, nullptr);
}

// ---- Time-out and close -------------------------------------------------------------------------

TEST_F(UdpSessionTest, CutLinkTimesBothSidesOutAfterTheLimit) {
  const VelUdpParams params{1023, 16, 16, 10, 512};
  connectPair(params);
  ASSERT_TRUE(parse(client, packet(0, 1, {text("late")})));
  ASSERT_EQ(velUdpSend(client, "q", 1, nullptr, 0), VEL_OK);
  net.impairment.cut = true;
  tick();  // the last packets in flight are lost too
  const uint32_t clientCount = client->timeoutCounter;
  int updates = 0;
  while (client->socket->state == VEL_SOCKET_CONNECTED && updates < 100) {
    tick();
    ++updates;
  }
  EXPECT_EQ(static_cast<uint32_t>(updates), params.timeout - clientCount + 1);
  EXPECT_EQ(client->socket->state, VEL_SOCKET_CLOSED);
  tick();
  EXPECT_EQ(peer->socket->state, VEL_SOCKET_CLOSED);
  EXPECT_EQ(take(client), text("late"));
  EXPECT_EQ(velUdpSend(client, "x", 1, nullptr, 0), VEL_IO_ERROR);
  // A timed-out accepted peer stays in the list for its user to close.
  EXPECT_EQ(listener->firstPeer, peer);
  velUdpClose(peer);
  peer = nullptr;
  EXPECT_EQ(listener->firstPeer, nullptr);
}

TEST_F(UdpSessionTest, UnansweredHandshakeTimesOutFromTheFirstUpdateAfterTheRequest) {
  const VelUdpParams params{1023, 4, 4, 5, 512};
  client = connectClient(params);  // nobody listens on the port
  for (int update = 1; update <= 6; ++update) {
    tick();
    ASSERT_EQ(velUdpPollConnect(client), VEL_RETRY) << "update " << update;
  }
  tick();
  EXPECT_EQ(client->socket->state, VEL_SOCKET_CLOSED);
  EXPECT_EQ(velUdpPollConnect(client), VEL_IO_ERROR);
}

TEST_F(UdpSessionTest, CloseMakesTheRemoteSideClose) {
  connectPair();
  velUdpClose(client);
  client = nullptr;
  tick(2);  // the disconnect byte arrives at the end of the first tick
  EXPECT_EQ(peer->socket->state, VEL_SOCKET_CLOSED);

  // And from the listener's side: closing the listener closes its peers, whose clients follow.
  client = connectClient();
  VelUdpSession* second = nullptr;
  for (int i = 0; i < 10 && (second == nullptr || velUdpPollConnect(client) != VEL_OK); ++i) {
    tick();
    if (second == nullptr) velUdpAccept(listener, &second);
  }
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(velUdpPollConnect(client), VEL_OK);
  velUdpClose(listener);
  listener = nullptr;
  peer = nullptr;
  tick(2);
  EXPECT_EQ(client->socket->state, VEL_SOCKET_CLOSED);
  EXPECT_EQ(velUdpPollConnect(client), VEL_IO_ERROR);
}

TEST_F(UdpSessionTest, WrongStatesAndArguments) {
  VelUdpSession* session = reinterpret_cast<VelUdpSession*>(1);
  EXPECT_EQ(velUdpConnect(&session, u"", 1, &kMatchParams), VEL_BAD_ARGUMENT);
  EXPECT_EQ(session, nullptr);
  const VelUdpParams tiny{9, 1, 1, 1, 1};
  EXPECT_EQ(velUdpConnect(&session, u"127.0.0.1", 1, &tiny), VEL_BAD_ARGUMENT);
  EXPECT_EQ(velUdpConnect(&session, u"127.0.0.1", 70000, &kMatchParams), VEL_BAD_ARGUMENT);
  EXPECT_EQ(velUdpListen(&session, 5001, &tiny), VEL_BAD_ARGUMENT);

  listen();
  VelUdpSession* second = nullptr;
  EXPECT_EQ(velUdpListen(&second, kListenPort, &kMatchParams), VEL_CREATE_FAILED);  // port taken
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(velUdpConnectFrom(&kMatchParams, kListenPort, &second, u"127.0.0.1", kListenPort),
            VEL_CREATE_FAILED);
  EXPECT_EQ(velUdpAccept(listener, &second), VEL_RETRY);
  EXPECT_EQ(velUdpPollConnect(listener), VEL_IO_ERROR);
  char buffer[4];
  uint32_t size = 0;
  EXPECT_EQ(velUdpRecv(listener, &size, buffer, sizeof buffer), VEL_IO_ERROR);
  EXPECT_EQ(velUdpSend(listener, "x", 1, nullptr, 0), VEL_IO_ERROR);

  client = connectClient();
  EXPECT_EQ(velUdpPollConnect(client), VEL_RETRY);
  EXPECT_EQ(velUdpSend(client, "x", 1, nullptr, 0), VEL_IO_ERROR);
  EXPECT_EQ(velUdpRecv(client, &size, buffer, sizeof buffer), VEL_IO_ERROR);

  // A client bound to a chosen local port sends from it.
  VelUdpSession* bound = nullptr;
  ASSERT_EQ(velUdpConnectFrom(&kMatchParams, kListenPort, &bound, u"127.0.0.1", 6100), VEL_OK);
  net.keepSent = true;
  velUdpUpdate(bound);
  ASSERT_FALSE(net.sent.empty());
  EXPECT_EQ(net.sent.back().from.port, 6100);
  velUdpClose(bound);
}

TEST_F(UdpSessionTest, ConnectRequestAndByteGoToAnyAddress) {
  listen();
  net.keepSent = true;
  EXPECT_EQ(velUdpSendConnectRequest(kLoopback, listener, 7000), VEL_OK);
  const uint8_t byte = 0x42;
  EXPECT_EQ(velUdpSendByte(kLoopback, listener, 7001, &byte), VEL_OK);
  ASSERT_EQ(net.sent.size(), 2u);
  EXPECT_EQ(net.sent[0].bytes, Bytes(10, 0));
  EXPECT_EQ(net.sent[0].to.port, 7000);
  EXPECT_EQ(net.sent[1].bytes, Bytes{0x42});
  EXPECT_EQ(net.sent[1].from.port, kListenPort);
}

// ---- Hostile datagrams --------------------------------------------------------------------------

TEST_F(UdpSessionTest, StrangersCannotDisturbASession) {
  connectPair();
  const uint16_t clientPort = peer->remote.port;
  const platform::SocketAddress stranger{kLoopback, 31337};
  const platform::SocketAddress otherHost{0x7F000002, kListenPort};
  net.keepSent = true;
  for (int round = 0; round < 20; ++round) {
    Bytes noise(net.below(64));
    for (auto& b : noise) b = static_cast<uint8_t>(net.random());
    for (const Bytes& bytes : {Bytes{}, Bytes{0}, Bytes(3, 0), noise, Bytes(2000, 1)}) {
      net.inject(clientPort, stranger, bytes);
      net.inject(clientPort, otherHost, bytes);
      net.inject(kListenPort, {kLoopback, static_cast<uint16_t>(32000 + round)}, bytes);
    }
    // Zero-length and oversized datagrams from the real remote side are dropped as well.
    net.inject(clientPort, {kLoopback, kListenPort}, Bytes{});
    net.inject(kListenPort, {kLoopback, clientPort}, Bytes(5000, 0));
    net.sent.clear();
    ASSERT_EQ(velUdpSend(client, "c", 1, nullptr, 0), VEL_OK);
    ASSERT_EQ(velUdpSend(peer, "p", 1, nullptr, 0), VEL_OK);
    tick();
    ASSERT_EQ(client->socket->state, VEL_SOCKET_CONNECTED);
    ASSERT_EQ(peer->socket->state, VEL_SOCKET_CONNECTED);
    EXPECT_FALSE(sentTo(clientPort).empty()) << "the listener skipped its sends";
  }
  tick(2);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(take(peer), text("c"));
    EXPECT_EQ(take(client), text("p"));
  }
  EXPECT_EQ(listener->pending, 0u);
  EXPECT_EQ(listener->firstPeer, peer);
  EXPECT_EQ(peer->nextPeer, nullptr);
}

// ---- Traffic under impairment -------------------------------------------------------------------

// Message i is 1 to 256 bytes whose content follows from i alone, so the receiver can check it.
Bytes messageFor(uint32_t index, uint32_t salt, uint32_t maxLength = 256) {
  uint32_t x = index * 2654435761u ^ salt;
  const size_t length = 4 + (x % (maxLength - 3));
  Bytes out(length);
  out[0] = static_cast<uint8_t>(index);
  out[1] = static_cast<uint8_t>(index >> 8);
  out[2] = static_cast<uint8_t>(index >> 16);
  out[3] = static_cast<uint8_t>(index >> 24);
  for (size_t i = 4; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

struct Flow {
  Flow(uint32_t salt_, uint32_t maxReliable_, uint32_t maxUnreliable_)
      : salt(salt_), maxReliable(maxReliable_), maxUnreliable(maxUnreliable_) {}
  uint32_t salt;
  uint32_t maxReliable;
  uint32_t maxUnreliable;
  uint32_t sent = 0;
  uint32_t received = 0;
  uint32_t unreliableSent = 0;
  std::map<uint32_t, int> unreliableSeen;

  // Queues as many messages as the window takes, plus one unreliable payload tagged with its id.
  void push(VelUdpSession* session, uint32_t total) {
    while (sent < total) {
      const Bytes m = messageFor(sent, salt, maxReliable);
      const int32_t result = velUdpSend(session, m.data(), static_cast<uint32_t>(m.size()), nullptr, 0);
      if (result == VEL_NO_ROOM) break;
      ASSERT_EQ(result, VEL_OK);
      ++sent;
    }
    const Bytes u = messageFor(unreliableSent | 0x80000000u, salt ^ 0xABCDu, maxUnreliable);
    ASSERT_EQ(velUdpSend(session, nullptr, 0, u.data(), static_cast<uint32_t>(u.size())), VEL_OK);
    ++unreliableSent;
  }

  // Takes up to `limit` messages; each must be the next index with its exact bytes.
  void pull(VelUdpSession* session, uint32_t limit) {
    Bytes buffer(256);
    for (uint32_t taken = 0; taken < limit; ++taken) {
      uint32_t size = 0;
      ASSERT_EQ(velUdpRecv(session, &size, buffer.data(), 256), VEL_OK);
      if (size == 0) break;
      ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + size), messageFor(received, salt, maxReliable))
          << "message " << received;
      ++received;
    }
    Bytes u(2048);
    for (;;) {
      uint32_t size = 0;
      ASSERT_EQ(velUdpRecvUnreliable(session, &size, u.data(), 2048), VEL_OK);
      if (size == 0) break;
      ASSERT_GE(size, 4u);
      const uint32_t id = (u[0] | u[1] << 8 | u[2] << 16 | uint32_t{u[3]} << 24) & 0x7FFFFFFFu;
      ASSERT_LT(id, unreliableSent);
      ASSERT_EQ(Bytes(u.begin(), u.begin() + size),
                messageFor(id | 0x80000000u, salt ^ 0xABCDu, maxUnreliable));
      ++unreliableSeen[id];
    }
  }
};

struct LossCase {
  const char* name;
  LossyNetwork::Impairment impairment;
  VelUdpParams params;
  uint32_t messages;
  uint32_t readPerTick;  // a slow reader takes only this many messages per tick
  uint32_t startSequence = 0;
  uint32_t maxReliable = 256;
  uint32_t maxUnreliable = 64;
};

// Test listings and failures show the case's name, not its bytes.
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class UdpSessionLossTest : public UdpSessionTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(UdpSessionLossTest, EveryReliableMessageArrivesOnceInOrder) {
  const LossCase& c = GetParam();
  connectPair(c.params);
  if (c.startSequence != 0) {
    client->lastAcknowledged = client->lastReceived = c.startSequence;
    peer->lastAcknowledged = peer->lastReceived = c.startSequence;
  }
  net.impairment = c.impairment;
  Flow up{0x1111, c.maxReliable, c.maxUnreliable}, down{0x2222, c.maxReliable, c.maxUnreliable};
  int ticks = 0;
  bool sawFull = false;
  while ((up.received < c.messages || down.received < c.messages) && ticks < 40000) {
    up.push(client, c.messages);
    down.push(peer, c.messages);
    sawFull = sawFull || up.sent < c.messages;
    tick();
    up.pull(peer, c.readPerTick);
    down.pull(client, c.readPerTick);
    ASSERT_EQ(client->socket->state, VEL_SOCKET_CONNECTED) << "after " << ticks << " ticks";
    ASSERT_EQ(peer->socket->state, VEL_SOCKET_CONNECTED) << "after " << ticks << " ticks";
    ++ticks;
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(up.received, c.messages);
  EXPECT_EQ(down.received, c.messages);
  EXPECT_TRUE(sawFull) << "the send window never filled";
  EXPECT_LE(net.largestSent, c.params.datagramSize);
  // Unreliable payloads arrive at most once each, unless the network itself duplicates them.
  for (const Flow* flow : {&up, &down}) {
    EXPECT_FALSE(flow->unreliableSeen.empty());
    for (const auto& [id, times] : flow->unreliableSeen) {
      if (c.impairment.duplicate == 0) {
        EXPECT_EQ(times, 1) << "payload " << id;
      }
      EXPECT_LE(times, 2);
    }
  }
  if (c.startSequence != 0) {
    // The sequences passed the wrap, skipping 0.
    const uint32_t last =
        c.startSequence + c.messages + (c.startSequence + c.messages < c.startSequence ? 1 : 0);
    EXPECT_EQ(peer->lastReceived, last);
    EXPECT_EQ(client->lastAcknowledged, last);
  }
}

constexpr VelUdpParams kSmallWindow{1023, 16, 16, 600, 11776};

INSTANTIATE_TEST_SUITE_P(
    Impairments, UdpSessionLossTest,
    ::testing::Values(LossCase{"clean", {}, kSmallWindow, 2000, 1000},
                      LossCase{"drop10", {0.10}, kSmallWindow, 2000, 1000},
                      LossCase{"drop30", {0.30}, kSmallWindow, 1500, 1000},
                      LossCase{"drop50", {0.50}, kSmallWindow, 800, 1000},
                      LossCase{"duplicate10_reorder5", {0.05, 0.10, 0, 0, 5}, kSmallWindow, 2000, 1000},
                      // A received message takes 1 + length bytes of the receive queue: two units
                      // are the least that holds a 256-byte message.
                      LossCase{"slowReaderSmallQueue", {0.05, 0, 0, 0, 2}, {1023, 2, 4, 600, 1024}, 400, 1},
                      // Small datagrams carry only short messages: the protocol does not fragment.
                      LossCase{
                          "smallDatagrams", {0.10, 0.05, 0, 0, 3}, {64, 4, 4, 600, 512}, 500, 1000, 0, 40, 8},
                      LossCase{"acrossTheWrap", {0.20, 0, 0, 0, 3}, kSmallWindow, 100, 1000, 0xFFFFFFF0u}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

TEST_F(UdpSessionTest, HandshakeCompletesUnderHeavyLossAndAcceptsOnce) {
  const VelUdpParams params{1023, 16, 16, 600, 11776};
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    net = LossyNetwork(seed);
    net.impairment = {0.6, 0.2, 0, 0, 4};
    listen(params);
    client = connectClient(params);
    int accepted = 0;
    for (int i = 0; i < 2000 && velUdpPollConnect(client) != VEL_OK; ++i) {
      tick();
      VelUdpSession* any = nullptr;
      while (velUdpAccept(listener, &any) == VEL_OK) {
        peer = any;
        ++accepted;
      }
    }
    tick(50);
    VelUdpSession* any = nullptr;
    while (velUdpAccept(listener, &any) == VEL_OK) ++accepted;
    EXPECT_EQ(velUdpPollConnect(client), VEL_OK);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(listener->pending, 0u);
    velUdpClose(client);
    velUdpClose(listener);
    client = listener = peer = nullptr;
  }
}

TEST_F(UdpSessionTest, CorruptedTrafficNeverBreaksMemoryOrOrder) {
  // There is no checksum on the wire: corruption may close a session or alter bytes, but each
  // side's state stays consistent and every update returns.
  const VelUdpParams params{256, 4, 4, 50, 512};
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    net = LossyNetwork(seed);
    connectPair(params);
    net.impairment = {0.1, 0.1, 0.2, 0.1, 3};
    Bytes buffer(256);
    for (int i = 0; i < 400; ++i) {
      const Bytes m = messageFor(static_cast<uint32_t>(i), 5);
      velUdpSend(client, m.data(), static_cast<uint32_t>(m.size()), m.data(), 4);
      velUdpSend(peer, m.data(), static_cast<uint32_t>(m.size()), nullptr, 0);
      tick();
      uint32_t size = 0;
      while (velUdpRecv(peer, &size, buffer.data(), 256) == VEL_OK && size != 0) {
      }
      while (velUdpRecv(client, &size, buffer.data(), 256) == VEL_OK && size != 0) {
      }
      ASSERT_LE(client->unacknowledged * 2u, velRingGetCount(&client->sendQueue));
      ASSERT_LE(velRingGetCount(&peer->receiveQueue), 4u * 256u);
    }
    velUdpClose(client);
    velUdpClose(listener);
    client = listener = peer = nullptr;
  }
}

}  // namespace
