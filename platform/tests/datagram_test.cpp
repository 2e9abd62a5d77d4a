// Batched datagram receipt: the real transport's one-call batches over loopback UDP, and the
// default that replaceable transports inherit.
#include <gtest/gtest.h>
#include <poll.h>

#include <deque>
#include <map>
#include <vector>

#include "platform/Socket.h"

namespace platform {
namespace {

// Each slot in the receive buffer is this many bytes, and slots lie back to back, so datagram i of
// a batch starts at i * kCapacity.
constexpr size_t kCapacity = 8;

// Waits until the socket has something to read (or a generous while has passed).
void awaitReadable(SocketHandle socket) {
  // poll returns after 10 s even if nothing arrives, so the receive loop's call limit is what
  // bounds the test.
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  ::poll(&p, 1, 10000);
}

TEST(ReceiveMany, TheRealTransportTakesEachDatagramOnceWithItsLengthSenderAndTruncation) {
  DatagramTransport& udp = systemDatagramTransport();
  const SocketHandle from = udp.open();
  const SocketHandle to = udp.open();
  ASSERT_NE(from, kInvalidSocket);
  ASSERT_NE(to, kInvalidSocket);
  // Binding to port 0 takes any free port, and the port actually bound is returned, so 0 means the
  // bind failed.
  const uint16_t fromPort = udp.bind(from, 0);
  const uint16_t toPort = udp.bind(to, 0);
  ASSERT_NE(fromPort, 0);
  ASSERT_NE(toPort, 0);

  // Nothing waiting: no datagram, and the queue's answer.
  uint8_t buffer[4 * kCapacity];
  ReceivedDatagram got[4];
  SocketStatus end = SocketStatus::ok;
  // With an empty queue no slot is filled, and end carries the queue's status.
  EXPECT_EQ(udp.receiveMany(to, buffer, kCapacity, got, 4, end), 0u);
  EXPECT_EQ(end, SocketStatus::wouldBlock);

  // Five datagrams: three of 1 to 3 bytes, an empty one and one longer than a slot.
  const std::vector<std::vector<uint8_t>> sent = {{1}, {2, 2}, {}, {3, 3, 3}, std::vector<uint8_t>(20, 9)};
  for (const auto& d : sent)
    ASSERT_EQ(udp.sendTo(from, d.data(), d.size(), {0x7F000001, toPort}), SocketStatus::ok);

  // The five datagrams have distinct lengths (1, 2, 0, 3 and 20), so keying by length checks
  // contents whatever order they arrive in.
  std::map<size_t, std::vector<uint8_t>> bySize;  // what arrived, by length
  size_t tooLong = 0;
  // Asking for two at a time forces several batches, and the loop ends when every datagram is
  // accounted for or after 100 calls.
  for (int calls = 0; bySize.size() + tooLong < sent.size() && calls < 100; ++calls) {
    awaitReadable(to);
    const size_t n = udp.receiveMany(to, buffer, kCapacity, got, 2, end);
    ASSERT_LE(n, 2u);
    // A batch that fills both slots ends with ok; a shorter one means the queue ran dry, so end
    // must be wouldBlock.
    EXPECT_EQ(end, n == 2 ? SocketStatus::ok : SocketStatus::wouldBlock);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(got[i].from.address, 0x7F000001u);
      EXPECT_EQ(got[i].from.port, fromPort);
      // The 20-byte datagram overflows its 8-byte slot; it still takes a slot and reports its
      // sender, but its bytes are not checked.
      if (got[i].status == SocketStatus::tooLong) {
        ++tooLong;
        continue;
      }
      ASSERT_EQ(got[i].status, SocketStatus::ok);
      ASSERT_LE(got[i].size, kCapacity);
      bySize[got[i].size].assign(buffer + i * kCapacity, buffer + i * kCapacity + got[i].size);
    }
  }
  EXPECT_EQ(tooLong, 1u);
  // The four datagrams that fit have lengths 0, 1, 2 and 3.
  ASSERT_EQ(bySize.size(), 4u);
  for (const auto& d : sent) {
    if (d.size() <= kCapacity) {
      EXPECT_EQ(bySize[d.size()], d);
    }
  }
  // Every datagram was taken exactly once, so nothing remains to receive.
  EXPECT_EQ(udp.receiveMany(to, buffer, kCapacity, got, 4, end), 0u);
  EXPECT_EQ(end, SocketStatus::wouldBlock);
  udp.close(from);
  udp.close(to);
}

// A transport with scripted answers to receiveFrom, and no receiveMany of its own.
class Scripted final : public DatagramTransport {
 public:
  // Each receiveFrom pops one (status, bytes) pair from the front of this queue.
  std::deque<std::pair<SocketStatus, std::vector<uint8_t>>> answers;
  int calls = 0;
  SocketHandle open() override { return 3; }
  uint16_t bind(SocketHandle, uint16_t port) override { return port; }
  void close(SocketHandle) override {}
  SocketStatus receiveFrom(SocketHandle, uint8_t* buffer, size_t capacity, size_t& size,
                           SocketAddress& from) override {
    ++calls;
    // Once the script is used up, every further call answers wouldBlock.
    if (answers.empty()) return SocketStatus::wouldBlock;
    auto [status, bytes] = answers.front();
    answers.pop_front();
    // The sender is filled in whatever the scripted status is.
    from = {0x0A000001, 77};
    if (status == SocketStatus::ok) {
      // An ok answer longer than the slot is reported as tooLong; nothing is copied and size is
      // left as it was.
      if (bytes.size() > capacity) return SocketStatus::tooLong;
      std::copy(bytes.begin(), bytes.end(), buffer);
      size = bytes.size();
    }
    return status;
  }
  SocketStatus sendTo(SocketHandle, const uint8_t*, size_t, const SocketAddress&) override {
    return SocketStatus::ok;
  }
};

TEST(ReceiveMany, TheDefaultStopsAtTheCountOrAtTheFirstAnswerThatIsNoDatagram) {
  uint8_t buffer[3 * kCapacity];
  ReceivedDatagram got[3];
  SocketStatus end = SocketStatus::ok;

  Scripted full;
  full.answers = {{SocketStatus::ok, {5}},
                  {SocketStatus::ok, std::vector<uint8_t>(9, 1)},
                  {SocketStatus::ok, {6, 6}},
                  {SocketStatus::ok, {7}}};
  // The inherited receiveMany takes three answers for a count of 3. The 9-byte second answer
  // becomes tooLong but still uses a slot and does not stop the batch.
  EXPECT_EQ(full.receiveMany(3, buffer, kCapacity, got, 3, end), 3u);
  EXPECT_EQ(end, SocketStatus::ok);
  EXPECT_EQ(full.calls, 3);  // the fourth waits for the next call
  EXPECT_EQ(got[0].status, SocketStatus::ok);
  EXPECT_EQ(got[0].size, 1u);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(got[1].status, SocketStatus::tooLong);
  EXPECT_EQ(got[2].size, 2u);
  // The third datagram sits in slot 2, which starts at byte 16, so its second byte is at 17.
  EXPECT_EQ(buffer[2 * kCapacity + 1], 6);
  EXPECT_EQ(got[2].from, (SocketAddress{0x0A000001, 77}));

  // Each of these statuses ends a batch early. The one datagram before it is returned and end
  // holds the stopping status. Only the answer after it is left queued, so the stopping answer was
  // consumed.
  for (SocketStatus stop : {SocketStatus::wouldBlock, SocketStatus::failed, SocketStatus::noBuffers}) {
    Scripted cut;
    cut.answers = {{SocketStatus::ok, {1}}, {stop, {}}, {SocketStatus::ok, {2}}};
    EXPECT_EQ(cut.receiveMany(3, buffer, kCapacity, got, 3, end), 1u);
    EXPECT_EQ(end, stop);
    EXPECT_EQ(cut.answers.size(), 1u);
  }
}

}  // namespace
}  // namespace platform
