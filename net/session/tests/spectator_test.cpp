// The spectator client: against a relay played by the test (the relay's own code on a thread of the
// test, fed with chosen stream bytes) for the stream rules, and against the real host with a real
// guest for a whole match. Waits are bounded and generous; nothing asserts on time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/System.h"
#include "framework/core/velCore.h"
#include "framework/socket/velSocket.h"
#include "framework/socket/velUdpSession.h"
#include "framework/timer/velTimer.h"
#include "net/session/NetGuest.h"
#include "net/session/NetHost.h"
#include "net/session/NetSpectator.h"
#include "net/session/tests/NetTestSupport.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Socket.h"
#include "render3d/core/l3dReport.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes seedRecord(uint32_t seed) {
  Bytes b(kSeedSize);
  netEncodeSeed(b.data(), seed);
  return b;
}
Bytes frameRecord(uint32_t mask0, uint32_t mask1) {
  Bytes b(kStreamFrameSize, 0);
  b[0] = kTagInputFrame;
  for (uint32_t i = 0; i < 4; ++i) {
    b[1 + i] = static_cast<uint8_t>(mask0 >> (8 * i));
    b[5 + i] = static_cast<uint8_t>(mask1 >> (8 * i));
  }
  return b;
}

uint32_t sourceMask(const InputButtonSource& source) {
  uint32_t mask = 0;
  for (uint32_t b = 0; b < source.count(source.user); ++b) {
    if (source.value(source.user, b) != 0.0f) mask |= 1u << b;
  }
  return mask;
}

TEST(StreamRecordTest, SizesAndTags) {
  struct Case {
    Bytes bytes;
    NetStreamRecord kind;
    uint32_t size;
  };
  const std::vector<Case> cases = {
      {{}, NetStreamRecord::kIncomplete, 0},
      {{kTagRelayKeepAlive}, NetStreamRecord::kComplete, 1},
      {{kTagEndOfStream}, NetStreamRecord::kComplete, 1},
      {{kTagGo, 9}, NetStreamRecord::kComplete, 1},
      {{kTagEnd}, NetStreamRecord::kComplete, 1},
      {{kTagSeed, 1, 2, 3}, NetStreamRecord::kIncomplete, 5},
      {{kTagSeed, 1, 2, 3, 4}, NetStreamRecord::kComplete, 5},
      {Bytes(16, kTagInputFrame), NetStreamRecord::kIncomplete, 17},
      {Bytes(17, kTagInputFrame), NetStreamRecord::kComplete, 17},
      {{0}, NetStreamRecord::kUnknownTag, 0},
      {{kTagHostKeepAlive + 1}, NetStreamRecord::kUnknownTag, 0},
  };
  for (const Case& c : cases) {
    uint32_t size = 0;
    EXPECT_EQ(netStreamRecordSize(c.bytes.data(), c.bytes.size(), &size), c.kind);
    if (c.kind != NetStreamRecord::kUnknownTag) {
      EXPECT_EQ(size, c.size);
    }
  }
}

class SpectatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool timer = false;
    if (!timer) {
      velCoreInit();
      velTimerInit();
      timer = true;
    }
    velLogSetHook(netTestErrorHook);
    platform::setDatagramTransport(nullptr);
    velSocketInit();
    platform::messageBoxClearRecords();
    l3dReportFlags = 1;
    system.config = &lounge.config;
    table.count = 2;
    table.players[0].userId = 10;
    table.players[1].userId = 20;
  }
  void TearDown() override {
    delete spectator;
    stopRelay();
    velLogSetHook(nullptr);
  }

  // The relay on a thread of the test, granting the spectator (token 31, user 4242). Its rounds run
  // far faster than a host's 120 a second while the spectator's set-up updates once a second, so
  // the listener never gives up on a quiet peer: which side the scheduler holds back cannot end
  // the set-up.
  void startRelay() {
    const VelUdpParams patient = netPatientParams();
    ASSERT_EQ(velUdpListen(&listener, 0, &patient), VEL_OK);
    relay = new NetSpectatorRelay(&lounge.config, table);
    relay->grant(31, 4242, 0, kLoungePortNone);
    relayThread = std::thread([this] {
      while (!stop) {
        {
          std::lock_guard<std::mutex> hold(mutex);
          velUdpUpdateRecv(listener);
          relay->update(listener, nullptr);
          velUdpUpdateSend(listener);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void stopRelay() {
    stop = true;
    if (relayThread.joinable()) relayThread.join();
    delete relay;
    relay = nullptr;
    if (listener != nullptr) velUdpClose(listener);
    listener = nullptr;
  }
  void append(const Bytes& bytes) {
    std::lock_guard<std::mutex> hold(mutex);
    relay->append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  void setUpSpectator() {
    NetClientSetupArgs args;
    args.host = u"127.0.0.1";
    args.system = &system;
    args.table = table;
    args.token = 31;
    args.userId = 4242;
    args.hostPort = listener->remote.port;
    args.streamAllocator = streamAllocator;
    spectator = spectatorSetup(args);
    ASSERT_NE(spectator, nullptr) << ::testing::PrintToString(lounge.statuses());
    EXPECT_EQ(spectator->getId(), -2);
    EXPECT_EQ(lounge.statuses(), (std::vector<uint32_t>{kStatusClientStarted, kStatusConnected,
                                                        kStatusHandshake, kStatusRunning}));
  }

  // Runs the call until it ends the program; the lounge statuses written meanwhile.
  bool endsTheProgram(const std::function<void()>& call) {
    try {
      call();
    } catch (const LExceptGame&) {
      return true;
    }
    return false;
  }

  TestLounge lounge;
  System system;
  NetPlayerTable table;
  VelUdpSession* listener = nullptr;
  NetSpectatorRelay* relay = nullptr;
  std::thread relayThread;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  NetSpectatorClient* spectator = nullptr;
  VelAllocator* streamAllocator = nullptr;
};

TEST_F(SpectatorTest, PlaysTheStreamWithKeepAlivesBetweenFrames) {
  startRelay();
  append(seedRecord(0xABCD1234));
  append(Bytes{kTagGo});
  for (uint32_t f = 0; f < 130; ++f) {
    append(frameRecord(f, 1000 + f));
    if (f % 7 == 0) append(Bytes{kTagRelayKeepAlive});
  }
  append(Bytes{kTagEnd});
  ASSERT_NO_FATAL_FAILURE(setUpSpectator());
  spectator->waitReady();
  EXPECT_EQ(spectator->getRandomSeed(), 0xABCD1234u);
  EXPECT_FALSE(spectator->isReady());
  for (uint32_t f = 0; f < 130; ++f) {
    spectator->sync();
    InputButtonSource a;
    InputButtonSource b;
    ASSERT_TRUE(spectator->getInputSource(0, &a));
    ASSERT_TRUE(spectator->getInputSource(1, &b));
    EXPECT_EQ(sourceMask(a), f & 0xFFFF);
    EXPECT_EQ(sourceMask(b), (1000 + f) & 0xFFFF);
  }
  EXPECT_TRUE(spectator->isReady());
  EXPECT_FALSE(spectator->getInputSource(2, nullptr));
  spectator->finish();
  EXPECT_FALSE(spectator->isReady());
}

TEST_F(SpectatorTest, StreamsThatBreakTheRulesEndWithStatus6) {
  struct Case {
    const char* name;
    std::vector<Bytes> stream;
    bool inWaitReady;
  };
  const std::vector<Case> cases = {
      {"frame without go", {seedRecord(1), frameRecord(1, 2), Bytes{kTagEndOfStream}}, true},
      {"go before seed", {Bytes{kTagGo}, seedRecord(1), Bytes{kTagEndOfStream}}, true},
      {"unknown tag", {seedRecord(1), Bytes{kTagGo}, Bytes{200}}, true},
      {"end of stream with nothing held", {seedRecord(1), Bytes{kTagGo}, Bytes{kTagEndOfStream}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stop = false;
    startRelay();
    for (const Bytes& b : c.stream) append(b);
    ASSERT_NO_FATAL_FAILURE(setUpSpectator());
    bool ended = endsTheProgram([&] { spectator->waitReady(); });
    if (!c.inWaitReady) {
      EXPECT_FALSE(ended);
      ended = endsTheProgram([&] { spectator->sync(); });
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(lounge.statuses(), std::vector<uint32_t>{kStatusFailed});
    delete spectator;
    spectator = nullptr;
    lounge.statuses();
    stopRelay();
  }
}

// A spectator that joins long after the start holds far more than its two seconds: it plays the
// frames beyond them at once, without drawing (sync answers true without waiting for its pace), and
// only then keeps the pace.
TEST_F(SpectatorTest, ASpectatorFarBehindPlaysAtOnceUntilItIsTwoSecondsBehind) {
  constexpr uint32_t kFrames = 600;
  startRelay();
  append(seedRecord(5));
  append(Bytes{kTagGo});
  for (uint32_t f = 0; f < kFrames; ++f) append(frameRecord(f, 7 * f));
  append(Bytes{kTagEnd});
  ASSERT_NO_FATAL_FAILURE(setUpSpectator());
  ASSERT_TRUE(netEventually([&] { return spectator->framesHeld() == kFrames; }));
  spectator->waitReady();
  uint32_t unpaced = 0;
  for (uint32_t f = 0; f < kFrames; ++f) {
    const bool skipDrawing = spectator->sync();
    // Frame f is played while kFrames - f - 1 more wait: beyond 150 of them, it is played at once.
    if (kFrames - f - 1 > 150) {
      EXPECT_TRUE(skipDrawing) << f;
    }
    unpaced += skipDrawing ? 1 : 0;
    InputButtonSource b;
    ASSERT_TRUE(spectator->getInputSource(1, &b));
    ASSERT_EQ(sourceMask(b), (7 * f) & 0xFFFF) << f;
  }
  EXPECT_GE(unpaced, kFrames - 151);
  EXPECT_EQ(spectator->framesHeld(), 0u);
  spectator->finish();
}

// The host goes away without ending the stream (its datagrams lost, or the process gone): the
// spectator plays what it received, then ends with status 6 instead of buffering for ever.
TEST_F(SpectatorTest, AConnectionLostMidStreamPlaysOutAndEndsWithStatus6) {
  startRelay();
  append(seedRecord(9));
  append(Bytes{kTagGo});
  for (uint32_t f = 0; f < 130; ++f) append(frameRecord(f, f));
  ASSERT_NO_FATAL_FAILURE(setUpSpectator());
  ASSERT_TRUE(netEventually([&] { return spectator->framesHeld() == 130; }));
  stopRelay();  // closes the spectator's connection
  spectator->waitReady();
  for (uint32_t f = 0; f < 130; ++f) {
    spectator->sync();
    InputButtonSource a;
    ASSERT_TRUE(spectator->getInputSource(0, &a));
    ASSERT_EQ(sourceMask(a), f & 0xFFFF) << f;
  }
  EXPECT_TRUE(endsTheProgram([&] { spectator->sync(); }));
  EXPECT_EQ(lounge.statuses(), std::vector<uint32_t>{kStatusFailed});
}

// Memory for the stream ring: the first block (the ring's initial storage) only; every growth is
// refused and counted.
std::atomic<uint32_t> gRefusedGrowths{0};
std::atomic<uint32_t> gAllocations{0};
void* firstBlockOnly(void*, size_t size) {
  if (gAllocations.fetch_add(1) == 0) return std::malloc(size);
  ++gRefusedGrowths;
  return nullptr;
}
void freeBlock(void*, void* pointer) { std::free(pointer); }
VelAllocator gFirstBlockOnly{firstBlockOnly, freeBlock, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A stream larger than the ring can hold while the ring cannot grow: the session fails at once, so
// the game's next read ends it with status 6 rather than playing on across bytes that were lost.
TEST_F(SpectatorTest, StreamRingThatCannotGrowFailsTheSession) {
  streamAllocator = &gFirstBlockOnly;  // outlives the spectator, which the fixture deletes
  constexpr uint32_t kFrames = 700;    // 11905 bytes, more than the 8092 of the first block
  startRelay();
  append(seedRecord(7));
  append(Bytes{kTagGo});
  for (uint32_t f = 0; f < kFrames; ++f) append(frameRecord(f, 3 * f));
  append(Bytes{kTagEnd});
  ASSERT_NO_FATAL_FAILURE(setUpSpectator());
  // The receive thread fills the ring before the game reads anything.
  netEventually([] { return gRefusedGrowths != 0; });
  ASSERT_GT(gRefusedGrowths.load(), 0u);
  uint32_t played = 0;
  const bool ended = endsTheProgram([&] {
    spectator->waitReady();
    for (; played < kFrames; ++played) {
      spectator->sync();
      InputButtonSource a;
      InputButtonSource b;
      ASSERT_TRUE(spectator->getInputSource(0, &a));
      ASSERT_TRUE(spectator->getInputSource(1, &b));
      ASSERT_EQ(sourceMask(a), played & 0xFFFF) << played;
      ASSERT_EQ(sourceMask(b), (3 * played) & 0xFFFF) << played;
    }
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(played, 0u) << "the game read past a failed growth";
  EXPECT_EQ(lounge.statuses(), std::vector<uint32_t>{kStatusFailed});
}

TEST_F(SpectatorTest, LoungeCancelEndsWithStatus5AndNoMessage) {
  startRelay();
  append(seedRecord(7));
  append(Bytes{kTagGo});
  for (uint32_t f = 0; f < 125; ++f) append(frameRecord(f, f));
  ASSERT_NO_FATAL_FAILURE(setUpSpectator());
  spectator->waitReady();
  lounge.send(kLoungeCancel);
  // Frames already held may still be played; the cancel ends the program at a later read.
  EXPECT_TRUE(endsTheProgram([&] {
    for (int i = 0; i < 200; ++i) spectator->sync();
  }));
  EXPECT_EQ(lounge.statuses(), std::vector<uint32_t>{kStatusClosed});
  EXPECT_TRUE(platform::messageBoxRecords().empty());
}

// A host that goes away unheard (its closing datagram lost, or it never answered): the set-up's
// waits are a second long, but its session is updated all through them and gives up after 600
// updates of silence, a minute, not ten. On the virtual clock: only sleeps advance time.
TEST_F(SpectatorTest, ASilentHostEndsTheSetUpWithinAMinute) {
  platform::DatagramTransport& transport = platform::systemDatagramTransport();
  const platform::SocketHandle silent = transport.open();
  ASSERT_NE(silent, platform::kInvalidSocket);
  const uint16_t port = transport.bind(silent, 0);
  ASSERT_NE(port, 0);
  platform::clockSetVirtual(true);
  NetClientSetupArgs args;
  args.host = u"127.0.0.1";
  args.system = &system;
  args.table = table;
  args.token = 31;
  args.userId = 4242;
  args.hostPort = port;
  const uint32_t started = platform::timeGetTime();
  spectator = spectatorSetup(args);
  const uint32_t waited = platform::timeGetTime() - started;
  platform::clockSetVirtual(false);
  transport.close(silent);
  EXPECT_EQ(spectator, nullptr);
  EXPECT_EQ(lounge.statuses(), (std::vector<uint32_t>{kStatusClientStarted, kStatusFailed}));
  EXPECT_GE(waited, 59000u);
  EXPECT_LE(waited, 62000u);
}

}  // namespace
