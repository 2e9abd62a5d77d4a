// The bad link of TALVERIN_NET_IMPAIR: its syntax, and what thousands of datagrams meet with a fixed
// seed, counted on an in-memory network (no timing anywhere: delays are counted in socket calls).
#include "platform/SocketImpair.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace platform {
namespace {

// Sockets bound to ports on one in-memory host; a datagram goes to the socket bound to its port.
class MemoryNetwork final : public DatagramTransport {
 public:
  // Handles count up from 3 and are never reused, even after close.
  SocketHandle open() override { return next_++; }
  // bind always succeeds and returns the requested port; datagrams are queued per port, not per
  // socket.
  uint16_t bind(SocketHandle socket, uint16_t port) override {
    ports_[socket] = port;
    return port;
  }
  void close(SocketHandle socket) override { ports_.erase(socket); }
  SocketStatus receiveFrom(SocketHandle socket, uint8_t* buffer, size_t capacity, size_t& size,
                           SocketAddress& from) override {
    // The datagram is popped before the size check, so one too long for the buffer is consumed and
    // reported as tooLong, and the next call sees the following datagram.
    auto& queue = queues_[ports_[socket]];
    if (queue.empty()) return SocketStatus::wouldBlock;
    const Datagram datagram = queue.front();
    queue.pop_front();
    from = {0x7F000001, datagram.fromPort};
    if (datagram.bytes.size() > capacity) return SocketStatus::tooLong;
    std::memcpy(buffer, datagram.bytes.data(), datagram.bytes.size());
    size = datagram.bytes.size();
    return SocketStatus::ok;
  }
  SocketStatus sendTo(SocketHandle socket, const uint8_t* data, size_t size,
                      const SocketAddress& to) override {
    // sendTo never fails or blocks; the datagram is queued at the destination port whether or not
    // any socket is bound there.
    queues_[to.port].push_back({std::vector<uint8_t>(data, data + size), ports_[socket]});
    return SocketStatus::ok;
  }
  // Lets tests see how many datagrams the impaired layer has actually handed to the network for a
  // port.
  size_t waiting(uint16_t port) { return queues_[port].size(); }

 private:
  struct Datagram {
    std::vector<uint8_t> bytes;
    uint16_t fromPort;
  };
  SocketHandle next_ = 3;
  std::map<SocketHandle, uint16_t> ports_;
  std::map<uint16_t, std::deque<Datagram>> queues_;
};

constexpr uint16_t kSender = 5000;
constexpr uint16_t kReceiver = 6000;

// Little-endian: 258 becomes {2, 1, 0, 0}, and decode reverses it.
void encode(uint32_t n, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
}
uint32_t decode(const uint8_t in[4]) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// What arrived: the numbers in order of arrival.
struct Arrivals {
  std::vector<uint32_t> order;
  // Counts distinct numbers, so a duplicate cannot hide a loss; this relies on every arrival being
  // in 1..sent.
  size_t missing(uint32_t sent) const {
    std::set<uint32_t> seen(order.begin(), order.end());
    return sent - seen.size();
  }
  // Each extra copy counts once: arrivals 1, 2, 2, 2 give 2.
  size_t repeated() const { return order.size() - std::set<uint32_t>(order.begin(), order.end()).size(); }
  // Arrivals that came after a higher number.
  size_t late() const {
    // highest starts at 0, so the first arrival is never late. Example: 2, 1, 3, 1 counts the 1
    // after 2 and the 1 after 3, giving 2.
    size_t count = 0;
    uint32_t highest = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i > 0 && order[i] < highest) ++count;
      if (order[i] > highest) highest = order[i];
    }
    return count;
  }
};

// Makes exactly calls receive attempts and keeps only the ok ones; wouldBlock and tooLong just use
// up a call. Each attempt is one socket call, which is what moves held datagrams toward release.
Arrivals drain(DatagramTransport& transport, SocketHandle socket, int calls) {
  Arrivals arrivals;
  for (int i = 0; i < calls; ++i) {
    uint8_t buffer[16];
    size_t size = 0;
    SocketAddress from;
    if (transport.receiveFrom(socket, buffer, sizeof buffer, size, from) == SocketStatus::ok) {
      // Every datagram these tests send through sendThrough carries 4 bytes.
      EXPECT_EQ(size, 4u);
      arrivals.order.push_back(decode(buffer));
    }
  }
  return arrivals;
}

// Sends 1..count through the impaired side of sender, each followed by a receive call on the
// receiver; then the receiver is drained.
Arrivals sendThrough(DatagramTransport& sending, DatagramTransport& receiving, uint32_t count) {
  const SocketHandle a = sending.open();
  sending.bind(a, kSender);
  const SocketHandle b = receiving.open();
  receiving.bind(b, kReceiver);
  Arrivals arrivals;
  for (uint32_t n = 1; n <= count; ++n) {
    uint8_t bytes[4];
    encode(n, bytes);
    EXPECT_EQ(sending.sendTo(a, bytes, sizeof bytes, {0x7F000001, kReceiver}), SocketStatus::ok);
    // One receive after each send, so receive-side impairment sees calls spread through the
    // traffic rather than all at the end.
    Arrivals some = drain(receiving, b, 1);
    arrivals.order.insert(arrivals.order.end(), some.order.begin(), some.order.end());
  }
  // The sender's held datagrams leave on its later calls; the receiver's on its later calls.
  for (uint64_t i = 0; i < ImpairedDatagramTransport::kHoldOperations; ++i) drain(sending, a, 1);
  // The receiver gets far more calls than it has datagrams so every held one reaches its release:
  // with 20000 datagrams that is 80064 calls.
  Arrivals rest = drain(receiving, b, 4 * int(count) + 64);
  arrivals.order.insert(arrivals.order.end(), rest.order.begin(), rest.order.end());
  return arrivals;
}

// Each case starts from a NetImpairment filled with 7s so a refusal can be seen to leave it
// unchanged. Accepted cases show that keys left out read as 0 and the seed as 1.
TEST(NetImpairmentSetting, ReadsTheDocumentedSyntaxAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    bool accepted;
    NetImpairment expected;
    const char* reason;  // a piece of the refusal's text
  };
  // Fields are loss, duplicate, reorder, delay and seed. 4294967295 is accepted as a seed and
  // 4294967296 is not, so the seed is 32 bits. The four shares are summed, and 60+30+20 = 110 is
  // refused with that sum in its text.
  const Case cases[] = {
      {"loss=20", true, {20, 0, 0, 0, 1}, ""},
      {"loss=20,dup=5,reorder=5,delay=10", true, {20, 5, 5, 10, 1}, ""},
      {"seed=4294967295,delay=100", true, {0, 0, 0, 100, 4294967295u}, ""},
      {"loss=0,dup=0", true, {0, 0, 0, 0, 1}, ""},
      {"", false, {}, "empty"},
      {"loss", false, {}, "KEY=VALUE"},
      {"loss=20,", false, {}, "KEY=VALUE"},
      {"jitter=5", false, {}, "unknown key"},
      {"Loss=5", false, {}, "unknown key"},
      {"loss=5,loss=6", false, {}, "twice"},
      {"loss=101", false, {}, "0 to 100"},
      {"loss=-1", false, {}, "whole number"},
      {"loss=2.5", false, {}, "whole number"},
      {"loss=", false, {}, "whole number"},
      {"loss= 5", false, {}, "whole number"},
      {"seed=4294967296", false, {}, "whole number"},
      {"loss=99999999999999999999", false, {}, "whole number"},
      {"loss=60,dup=30,delay=20", false, {}, "add up to 110"},
  };
  for (const Case& c : cases) {
    // 7 in every field marks a setting the parse has not touched.
    NetImpairment out{7, 7, 7, 7, 7};
    std::string error;
    EXPECT_EQ(parseNetImpairment(c.text, &out, &error), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(out.loss, c.expected.loss) << c.text;
      EXPECT_EQ(out.duplicate, c.expected.duplicate) << c.text;
      EXPECT_EQ(out.reorder, c.expected.reorder) << c.text;
      EXPECT_EQ(out.delay, c.expected.delay) << c.text;
      EXPECT_EQ(out.seed, c.expected.seed) << c.text;
    } else {
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
      EXPECT_EQ(out.loss, 7u) << c.text << ": a refused setting leaves the old one";
    }
  }
}

// Enough datagrams for the percentage checks: 20% loss expects 4000 lost, and a 1.5-point
// tolerance allows ±300.
constexpr uint32_t kDatagrams = 20000;

// Share of count in percent.
double percent(size_t part, uint32_t count) { return 100.0 * double(part) / double(count); }

TEST(ImpairedDatagramTransport, LosesDuplicatesAndReordersItsShareOfTheSentDatagrams) {
  MemoryNetwork network;
  ImpairedDatagramTransport impaired(network, {20, 5, 5, 10, 42});
  const Arrivals arrivals = sendThrough(impaired, network, kDatagrams);
  const auto counts = impaired.counts();
  // The five counts split the sent datagrams, one fate per datagram, so they add up to exactly
  // what was sent.
  EXPECT_EQ(counts.passed + counts.lost + counts.duplicated + counts.reordered + counts.delayed, kDatagrams);
  // What arrived is what the counts say, and near the percentages.
  EXPECT_EQ(arrivals.missing(kDatagrams), counts.lost);
  EXPECT_EQ(arrivals.repeated(), counts.duplicated);
  EXPECT_NEAR(percent(counts.lost, kDatagrams), 20.0, 1.5);
  EXPECT_NEAR(percent(counts.duplicated, kDatagrams), 5.0, 1.0);
  EXPECT_NEAR(percent(counts.reordered, kDatagrams), 5.0, 1.0);
  EXPECT_NEAR(percent(counts.delayed, kDatagrams), 10.0, 1.0);
  // Every held datagram came after a later one.
  EXPECT_GE(arrivals.late(), counts.reordered + counts.delayed - 20);
  // Every datagram the impaired sender released was read by the receiver's drain.
  EXPECT_EQ(network.waiting(kReceiver), 0u);
}

TEST(ImpairedDatagramTransport, ImpairsWhatItReceivesAsWhatItSends) {
  MemoryNetwork network;
  ImpairedDatagramTransport impaired(network, {20, 5, 5, 10, 42});
  // Here the plain network sends and the impaired transport receives. Reorder and delay are
  // checked together as 5 + 10 = 15 percent.
  const Arrivals arrivals = sendThrough(network, impaired, kDatagrams);
  const auto counts = impaired.counts();
  EXPECT_EQ(counts.passed + counts.lost + counts.duplicated + counts.reordered + counts.delayed, kDatagrams);
  EXPECT_EQ(arrivals.missing(kDatagrams), counts.lost);
  EXPECT_EQ(arrivals.repeated(), counts.duplicated);
  EXPECT_NEAR(percent(counts.lost, kDatagrams), 20.0, 1.5);
  EXPECT_NEAR(percent(counts.duplicated, kDatagrams), 5.0, 1.0);
  EXPECT_NEAR(percent(counts.reordered + counts.delayed, kDatagrams), 15.0, 1.5);
  EXPECT_GE(arrivals.late(), counts.reordered + counts.delayed - 20);
}

TEST(ImpairedDatagramTransport, TheSameSeedGivesTheSameLinkAndAnotherSeedAnother) {
  auto run = [](uint32_t seed) {
    MemoryNetwork network;
    ImpairedDatagramTransport impaired(network, {20, 5, 5, 10, seed});
    // Only the order of arrivals is compared; 2000 datagrams are enough for seeds 9 and 10 to
    // differ.
    return sendThrough(impaired, network, 2000).order;
  };
  EXPECT_EQ(run(9), run(9));
  EXPECT_NE(run(9), run(10));
}

TEST(ImpairedDatagramTransport, AHeldDatagramLeavesAfterSixteenCallsOnItsSocketWithoutFurtherTraffic) {
  MemoryNetwork network;
  // delay=100 holds every datagram. The send is followed by kHoldOperations - 1 receive calls that
  // leave the network queue empty; the next call releases the datagram.
  ImpairedDatagramTransport delaying(network, {0, 0, 0, 100, 1});
  const SocketHandle a = delaying.open();
  delaying.bind(a, kSender);
  const uint8_t bytes[4] = {1, 0, 0, 0};
  ASSERT_EQ(delaying.sendTo(a, bytes, sizeof bytes, {0x7F000001, kReceiver}), SocketStatus::ok);
  for (uint64_t call = 1; call < ImpairedDatagramTransport::kHoldOperations; ++call) {
    EXPECT_TRUE(drain(delaying, a, 1).order.empty());  // nothing comes to the sender itself
    ASSERT_EQ(network.waiting(kReceiver), 0u) << "sent after " << call << " calls";
  }
  drain(delaying, a, 1);
  EXPECT_EQ(network.waiting(kReceiver), 1u);

  // Received: held as long, however often the socket is asked.
  ImpairedDatagramTransport receiving(network, {0, 0, 0, 100, 1});
  const SocketHandle b = receiving.open();
  receiving.bind(b, kReceiver);
  EXPECT_TRUE(drain(receiving, b, int(ImpairedDatagramTransport::kHoldOperations)).order.empty());
  EXPECT_EQ(drain(receiving, b, 1).order, std::vector<uint32_t>{1});
  EXPECT_TRUE(drain(receiving, b, 32).order.empty());
}

TEST(ImpairedDatagramTransport, ReorderingAloneLosesNothingAndAHeldDatagramTooLongForTheBufferIsReported) {
  MemoryNetwork network;
  // With only reorder set at 50%, all 4000 arrive exactly once, and more than a quarter arrive
  // after a higher number.
  ImpairedDatagramTransport impaired(network, {0, 0, 50, 0, 3});
  const Arrivals arrivals = sendThrough(impaired, network, 4000);
  EXPECT_EQ(arrivals.missing(4000), 0u);
  EXPECT_EQ(arrivals.repeated(), 0u);
  EXPECT_GT(arrivals.late(), 1000u);

  // A duplicated datagram's copy waits for the next call; a buffer too small for it is told so.
  ImpairedDatagramTransport duplicating(network, {0, 100, 0, 0, 1});
  const SocketHandle b = duplicating.open();
  duplicating.bind(b, kReceiver);
  const SocketHandle a = network.open();
  network.bind(a, kSender);
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  network.sendTo(a, eight, sizeof eight, {0x7F000001, kReceiver});
  uint8_t buffer[8];
  size_t size = 0;
  SocketAddress from;
  // The first receive delivers the original and keeps its copy back for the next call.
  ASSERT_EQ(duplicating.receiveFrom(b, buffer, sizeof buffer, size, from), SocketStatus::ok);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(from.port, kSender);
  // The copy is 8 bytes for a 4-byte buffer: tooLong, and the copy is used up, so the next call
  // gets wouldBlock.
  EXPECT_EQ(duplicating.receiveFrom(b, buffer, 4, size, from), SocketStatus::tooLong);
  EXPECT_EQ(duplicating.receiveFrom(b, buffer, sizeof buffer, size, from), SocketStatus::wouldBlock);
  EXPECT_EQ(duplicating.counts().duplicated, 1u);
}

// The setting is read once per process: each case runs in a child of its own, which answers through
// its exit status (1 the real transport, 2 the impaired one) and its standard error.
TEST(NetImpairmentSetting, TheDefaultTransportFollowsTheEnvironmentAndABadValueOnlyLogs) {
  struct Case {
    const char* value;
    int transport;
    const char* line;
  };
  // 3 would mean neither transport. A value of loss=0 keeps the real transport but still logs its
  // line; an unset variable must write nothing at all.
  const Case cases[] = {
      {nullptr, 1, ""},
      {"loss=20,seed=3", 2, "every datagram sent or received meets loss 20%, duplication 0%"},
      {"loss=0", 1, "meets loss 0%"},
      {"loss=120", 1, "TALVERIN_NET_IMPAIR=\"loss=120\" is refused: \"loss\" is a percentage"},
      {"drop=5", 1, "is refused: unknown key"},
  };
  // The log name uses the parent's pid, and each child truncates it with "w", so every case reads
  // only its own child's output.
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("socketimpair-" + std::to_string(getpid()) + ".txt");
  for (const Case& c : cases) {
    const pid_t child = fork();
    if (child == 0) {
      // Exit 9 when standard error cannot be redirected, which then fails the status check.
      if (std::freopen(log.c_str(), "w", stderr) == nullptr) _exit(9);
      if (c.value != nullptr) {
        setenv("TALVERIN_NET_IMPAIR", c.value, 1);
      } else {
        unsetenv("TALVERIN_NET_IMPAIR");
      }
      DatagramTransport& chosen = datagramTransport();
      // The real transport is recognised by address and the impaired one by dynamic_cast.
      const int answer = &chosen == &systemDatagramTransport()                          ? 1
                         : dynamic_cast<ImpairedDatagramTransport*>(&chosen) != nullptr ? 2
                                                                                        : 3;
      // _exit skips stdio's flushing, so standard error is flushed by hand before the answer is
      // returned.
      std::fflush(stderr);
      _exit(answer);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << (c.value ? c.value : "unset");
    EXPECT_EQ(WEXITSTATUS(status), c.transport) << (c.value ? c.value : "unset");
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(c.line), std::string::npos)
        << (c.value ? c.value : "unset") << ": " << text.str();
    if (c.value == nullptr) {
      EXPECT_EQ(text.str(), "");
    }
  }
  std::filesystem::remove(log);
}

// The match port setting: a decimal port from 1 to 65535, or the standard port stays.
TEST(NetMatchPortSetting, ReadsADecimalPortAndRefusesEverythingElse) {
  const struct {
    const char* text;
    int port;  // 0: refused
  } cases[] = {{"14142", 14142}, {"1", 1},  {"65535", 65535}, {"0", 0},   {"65536", 0},
               {"", 0},          {"-5", 0}, {"80x", 0},       {" 80", 0}, {"99999999999", 0}};
  for (const auto& c : cases) {
    // port starts at 7 so a refusal can be seen to leave it unchanged. The cases refuse 0 and
    // 65536, an empty string, a sign, trailing letters, a leading space and an overflowing number.
    uint16_t port = 7;
    EXPECT_EQ(parseMatchPort(c.text, &port), c.port != 0) << c.text;
    EXPECT_EQ(port, c.port != 0 ? c.port : 7) << c.text;
  }
  // With both the text and the output null, the parse returns false.
  EXPECT_FALSE(parseMatchPort(nullptr, nullptr));
}

}  // namespace
}  // namespace platform
