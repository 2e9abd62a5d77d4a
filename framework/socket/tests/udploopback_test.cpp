// Two sessions over real UDP sockets on 127.0.0.1: handshake, reliable and unreliable traffic in
// both directions, and close. Loops are bounded; nothing is sent to any other address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/socket/velSocket.h"
#include "framework/socket/velUdpSession.h"
#include "platform/Socket.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Datagrams of 1023 bytes, 64 units each of receive and send queue, and a time-out of 600 updates;
// the fifth field sizes the unreliable queue.
constexpr VelUdpParams kParams{1023, 64, 64, 600, 11776};

bool resolveLoopbackOnly(const char* name, uint32_t* address) {
  if (std::string(name) != "match-host") return false;
  *address = 0x7F000001;
  return true;
}

// Length is 1 + (index * 37 + salt) % 256, so 1 to 256 bytes, which always fits the 256-byte
// receive buffers; for index 2 and salt 3 that is 1 + 77 = 78 bytes, byte i being 2 + 3i truncated
// to 8 bits.
Bytes message(uint32_t index, uint8_t salt) {
  Bytes out(1 + (index * 37 + salt) % 256);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(index + i * salt);
  return out;
}

class UdpLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears any in-process transport another suite installed, so these sessions use real sockets.
    platform::setDatagramTransport(nullptr);
    platform::setHostResolver(&resolveLoopbackOnly);
    velCoreInit();  // resolver threads are framework threads
    velSocketInit();
    // Port 0 lets the system pick a free port, read back from the listener's remote address.
    ASSERT_EQ(velUdpListen(&listener, 0, &kParams), VEL_OK);
    port = listener->remote.port;
    ASSERT_NE(port, 0);
  }
  // The accepted peer is not closed here; it belongs to the listener.
  void TearDown() override {
    velUdpClose(client);
    velUdpClose(listener);
    platform::setHostResolver(nullptr);
  }

  void connect(const char16_t* host) {
    ASSERT_EQ(velUdpConnect(&client, host, port, &kParams), VEL_OK);
    // Both conditions are needed: the client can report connected before the listener has handed
    // out the peer. Yielding every 64 rounds lets a resolver thread run when the host is a name.
    for (int i = 0; i < 20000 && (velUdpPollConnect(client) != VEL_OK || peer == nullptr); ++i) {
      velUdpUpdate(client);
      velUdpUpdate(listener);
      if (peer == nullptr) velUdpAccept(listener, &peer);
      if (i % 64 == 63) std::this_thread::yield();
    }
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(velUdpPollConnect(client), VEL_OK);
  }

  VelUdpSession* listener = nullptr;
  VelUdpSession* client = nullptr;
  VelUdpSession* peer = nullptr;
  uint16_t port = 0;
};

// b is the listener's accepted peer, so it is advanced by the listener's update rather than its
// own.
void exchange(VelUdpSession* a, VelUdpSession* b, VelUdpSession* listener, uint32_t count) {
  uint32_t sentA = 0, sentB = 0, gotA = 0, gotB = 0;
  Bytes buffer(256);
  for (int i = 0; i < 200000 && (gotA < count || gotB < count); ++i) {
    // A refused send means the window is full; the same index is retried next round, which keeps
    // the order the receiver checks.
    while (sentA < count) {
      const Bytes m = message(sentA, 3);
      if (velUdpSend(a, m.data(), static_cast<uint32_t>(m.size()), "ua", 2) != VEL_OK) break;
      ++sentA;
    }
    while (sentB < count) {
      const Bytes m = message(sentB, 5);
      if (velUdpSend(b, m.data(), static_cast<uint32_t>(m.size()), "ub", 2) != VEL_OK) break;
      ++sentB;
    }
    velUdpUpdate(a);
    velUdpUpdate(listener);
    uint32_t size = 0;
    // VEL_OK with size 0 means the receive queue is empty.
    while (velUdpRecv(b, &size, buffer.data(), 256) == VEL_OK && size != 0) {
      ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + size), message(gotA, 3)) << gotA;
      ++gotA;
    }
    while (velUdpRecv(a, &size, buffer.data(), 256) == VEL_OK && size != 0) {
      ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + size), message(gotB, 5)) << gotB;
      ++gotB;
    }
    // Checked every round so a time-out or a failed parse stops the loop at once instead of
    // running to the bound.
    ASSERT_EQ(a->socket->state, VEL_SOCKET_CONNECTED);
    ASSERT_EQ(b->socket->state, VEL_SOCKET_CONNECTED);
  }
  EXPECT_EQ(gotA, count);
  EXPECT_EQ(gotB, count);
  char u[8];
  uint32_t size = 0;
  // Every send carried the same unreliable payload, so the newest one must be "ua" (and "ub" the
  // other way).
  EXPECT_EQ(velUdpRecvUnreliableLatest(b, &size, u, sizeof u), VEL_OK);
  EXPECT_EQ(std::string(u, size), "ua");
  EXPECT_EQ(velUdpRecvUnreliableLatest(a, &size, u, sizeof u), VEL_OK);
  EXPECT_EQ(std::string(u, size), "ub");
}

TEST_F(UdpLoopbackTest, SessionsExchangeTrafficAndClose) {
  ASSERT_NO_FATAL_FAILURE(connect(u"127.0.0.1"));
  exchange(client, peer, listener, 500);
  velUdpClose(client);
  client = nullptr;
  // The disconnect byte reaches the peer only through the listener's update.
  for (int i = 0; i < 1000 && peer->socket->state != VEL_SOCKET_CLOSED; ++i) velUdpUpdate(listener);
  EXPECT_EQ(peer->socket->state, VEL_SOCKET_CLOSED);
}

TEST_F(UdpLoopbackTest, EmptyAndOversizedDatagramsAreDropped) {
  ASSERT_NO_FATAL_FAILURE(connect(u"127.0.0.1"));
  const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(raw, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::vector<uint8_t> big(1500, 0);
  for (int i = 0; i < 3; ++i) {
    // A zero-length datagram is still sent and reported as 0 bytes; 1500 bytes exceeds the
    // 1023-byte datagram size.
    ASSERT_EQ(::sendto(raw, big.data(), 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::sendto(raw, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1500);
  }
  ::close(raw);
  // The listener reads past them and still sends this update.
  EXPECT_TRUE(velUdpUpdateRecv(listener));
  // None of these is a 10-byte request, so no pending slot or second peer appears.
  EXPECT_EQ(listener->pending, 0u);
  EXPECT_EQ(peer->nextPeer, nullptr);
  exchange(client, peer, listener, 20);
}

TEST_F(UdpLoopbackTest, HostNameIsResolvedBeforeTheHandshake) {
  ASSERT_EQ(velUdpConnect(&client, u"match-host", port, &kParams), VEL_OK);
  // A name makes the connect return before the lookup ends; closing it while resolving must be
  // allowed.
  EXPECT_EQ(client->socket->state, VEL_SOCKET_RESOLVING);
  velUdpClose(client);
  client = nullptr;
  ASSERT_NO_FATAL_FAILURE(connect(u"match-host"));
  exchange(client, peer, listener, 50);

  VelUdpSession* lost = nullptr;
  ASSERT_EQ(velUdpConnect(&lost, u"unknown-host", port, &kParams), VEL_OK);
  int32_t result = VEL_RETRY;
  // No update is needed here: polling alone reports the failed lookup.
  for (int i = 0; i < 20000 && result == VEL_RETRY; ++i) {
    result = velUdpPollConnect(lost);
    if (result == VEL_RETRY) std::this_thread::yield();
  }
  EXPECT_EQ(result, VEL_IO_ERROR);
  EXPECT_EQ(lost->socket->state, VEL_SOCKET_CLOSED);
  velUdpClose(lost);
}

TEST_F(UdpLoopbackTest, EachSideOnItsOwnThread) {
  ASSERT_NO_FATAL_FAILURE(connect(u"127.0.0.1"));
  constexpr uint32_t kCount = 300;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> clientGot{0};
  // The listener's thread serves its peer: it echoes every message back.
  // Update counts decide time-outs; the two threads run at their own pace here.
  client->timeoutLimit = peer->timeoutLimit = 0x7FFFFFFF;
  // Only this thread touches the listener and its peer, and only the main thread touches the
  // client, until the join.
  std::thread server([&] {
    Bytes buffer(256);
    std::deque<Bytes> echo;
    for (int i = 0; !stop; ++i) {
      velUdpUpdate(listener);
      uint32_t size = 0;
      while (velUdpRecv(peer, &size, buffer.data(), 256) == VEL_OK && size != 0) {
        echo.emplace_back(buffer.begin(), buffer.begin() + size);
      }
      // Echoes wait in the deque when the window is full, so they go back in arrival order.
      while (!echo.empty() && velUdpSend(peer, echo.front().data(),
                                         static_cast<uint32_t>(echo.front().size()), nullptr, 0) == VEL_OK) {
        echo.pop_front();
      }
      if (i % 16 == 15) std::this_thread::yield();
    }
  });
  Bytes buffer(256);
  uint32_t sent = 0;
  bool intact = true;
  // However the scheduler shares the machine between the two threads; only a hung run takes near
  // the bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int i = 0; clientGot < kCount && std::chrono::steady_clock::now() < deadline; ++i) {
    while (sent < kCount) {
      const Bytes m = message(sent, 9);
      if (velUdpSend(client, m.data(), static_cast<uint32_t>(m.size()), nullptr, 0) != VEL_OK) break;
      ++sent;
    }
    velUdpUpdate(client);
    uint32_t size = 0;
    while (velUdpRecv(client, &size, buffer.data(), 256) == VEL_OK && size != 0) {
      // Mismatches are collected rather than asserted: a fatal assertion would return while the
      // server thread is still running and unjoined.
      intact = intact && Bytes(buffer.begin(), buffer.begin() + size) == message(clientGot, 9);
      ++clientGot;
    }
    if (i % 16 == 15) std::this_thread::yield();
  }
  // Stopped and joined before any check reads shared sessions.
  stop = true;
  server.join();
  EXPECT_EQ(clientGot, kCount);
  EXPECT_TRUE(intact);
  EXPECT_EQ(client->socket->state, VEL_SOCKET_CONNECTED);
}

}  // namespace
