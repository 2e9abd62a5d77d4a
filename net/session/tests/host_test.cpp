// The host against the built guest over loopback UDP: set-up with seed agreement, inputs in lockstep
// (both sides deliver the same frames), the end of a match and the lounge statuses; a spectator that
// joins mid-match and receives the stream from the first seed; a guest that goes away, the lounge's
// cancel, hellos that lie during the set-up, and a guest whose acknowledgements stop arriving (the
// host pauses, drains once the link is back and resumes). Waits are bounded and generous; nothing asserts on
// time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "platform/MessageBox.h"
#include "platform/Socket.h"
#include "render3d/core/l3dReport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Masks = std::vector<std::vector<uint32_t>>;

bool eventually(const std::function<bool()>& condition) { return netEventually(condition); }

// Pads: the host holds buttons 0 and 2, the guest button 1.
uint32_t padCount(void*) { return 3; }
float hostValue(void*, uint32_t button) { return button == 1 ? 0.0f : 1.0f; }
float guestValue(void*, uint32_t button) { return button == 1 ? 1.0f : 0.0f; }
void padPoll(void*) {}

uint32_t sourceMask(const InputButtonSource& source) {
  uint32_t mask = 0;
  for (uint32_t b = 0; b < source.count(source.user); ++b) {
    if (source.value(source.user, b) != 0.0f) mask |= 1u << b;
  }
  return mask;
}

// Plays one match of n frames on a role: the masks of every player per frame taken.
Masks playMatch(Net* net, uint32_t frames) {
  Masks seen;
  net->start();
  net->waitReady();
  while (seen.size() < frames) {
    net->sync();
    if (!net->isReady()) continue;  // no frame of the match yet
    std::vector<uint32_t> row;
    for (int32_t p = 0; p < net->getCount(); ++p) {
      InputButtonSource source;
      row.push_back(net->getInputSource(p, &source) ? sourceMask(source) : 0xDEAD);
    }
    seen.push_back(row);
  }
  return seen;
}

std::mutex gLogMutex;
std::vector<std::u16string> gLog;
void captureLog(int32_t, const char16_t* text) {
  std::lock_guard<std::mutex> hold(gLogMutex);
  gLog.emplace_back(text);
}
bool logged(const std::u16string& text) {
  std::lock_guard<std::mutex> hold(gLogMutex);
  for (const std::u16string& line : gLog) {
    if (line == text) return true;
  }
  return false;
}

// A free UDP port for the host's main listener, away from the fixed one.
int32_t freePort() {
  VelUdpSession* probe = nullptr;
  if (velUdpListen(&probe, 0, &kNetSessionParams) != VEL_OK) return 0;
  const int32_t port = probe->remote.port;
  velUdpClose(probe);
  return port;
}

// The real UDP transport, except that datagrams to one port can be cut off.
class CuttableTransport final : public platform::DatagramTransport {
 public:
  std::atomic<uint16_t> cutPort{0};         // 0: nothing is cut
  std::atomic<uint32_t> sentPastTheCut{0};  // datagrams to other ports while one is cut
  platform::SocketHandle open() override { return real().open(); }
  uint16_t bind(platform::SocketHandle socket, uint16_t port) override { return real().bind(socket, port); }
  void close(platform::SocketHandle socket) override { real().close(socket); }
  platform::SocketStatus receiveFrom(platform::SocketHandle socket, uint8_t* buffer, size_t capacity,
                                     size_t& size, platform::SocketAddress& from) override {
    return real().receiveFrom(socket, buffer, capacity, size, from);
  }
  platform::SocketStatus sendTo(platform::SocketHandle socket, const uint8_t* data, size_t size,
                                const platform::SocketAddress& to) override {
    const uint16_t cut = cutPort.load();
    if (to.port != 0 && to.port == cut) return platform::SocketStatus::ok;  // lost
    if (cut != 0) ++sentPastTheCut;
    return real().sendTo(socket, data, size, to);
  }

 private:
  static platform::DatagramTransport& real() { return platform::systemDatagramTransport(); }
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool timer = false;
    if (!timer) {
      velCoreInit();
      velTimerInit();
      timer = true;
    }
    velLogSetHook(netTestErrorHook);
    velLogSetSink(captureLog);
    platform::setDatagramTransport(nullptr);
    velSocketInit();
    platform::messageBoxClearRecords();
    l3dReportFlags = 1;
    hostSystem.config = &hostLounge.config;
    guestSystem.config = &guestLounge.config;
    table.count = 2;
    table.players[0].userId = 10;
    table.players[1].userId = 20;
    port = freePort();
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    if (guestThread.joinable()) guestThread.join();
    delete guest;
    delete host;
    platform::setDatagramTransport(nullptr);
    velLogSetHook(nullptr);
    velLogSetSink(nullptr);
  }

  // The guest's set-up on a thread of its own, then the body on that thread.
  void runGuest(std::function<void(NetDeliverClient*)> body = nullptr) {
    guestThread = std::thread([this, body] {
      NetClientSetupArgs args;
      args.host = u"127.0.0.1";
      args.system = &guestSystem;
      args.table = table;
      args.token = 555;
      args.userId = 20;
      args.hostPort = port;
      try {
        NetDeliverClient* role = clientSetup(args);
        guestReady = true;
        if (role != nullptr && body) body(role);
        guest = role;
      } catch (const LExceptGame&) {
        guestFailed = true;
      }
    });
  }

  NetDeliverServer* setUpHost() {
    NetServerSetupArgs args;
    args.system = &hostSystem;
    args.table = table;
    args.guestTokens[0] = 555;
    args.port = port;
    return serverSetup(args);
  }

  // Sync on the host until it ends the program; false when it never did.
  bool syncUntilFatal() {
    for (int i = 0; i < 3000; ++i) {
      try {
        host->sync();
      } catch (const LExceptGame&) {
        return true;
      }
    }
    return false;
  }

  uint32_t hostFlags() {
    platform::CriticalSectionLock hold(host->data()->lock);
    return host->data()->flags;
  }

  // One side leaves right after the end of a match (below).
  void leaveRightAfterTheEnd(bool hostLeaves);

  uint32_t hostError() {
    platform::CriticalSectionLock hold(host->data()->lock);
    return host->data()->error;
  }

  TestLounge hostLounge;
  TestLounge guestLounge;
  System hostSystem;
  System guestSystem;
  NetPlayerTable table;
  int32_t port = 0;
  std::thread guestThread;
  std::atomic<bool> guestReady{false};
  std::atomic<bool> guestFailed{false};
  NetDeliverServer* host = nullptr;
  NetDeliverClient* guest = nullptr;
  CuttableTransport transport;
};

InputButtonSource pad(float (*value)(void*, uint32_t)) {
  InputButtonSource source{};
  source.count = padCount;
  source.value = value;
  source.update = padPoll;
  return source;
}

TEST_F(HostTest, LockstepMatchWithTheGuest) {
  constexpr uint32_t kFrames = 90;
  uint32_t guestSeed = 0;
  Masks guestSeen;
  runGuest([&](NetDeliverClient* role) {
    role->setLocalInput(pad(guestValue));
    guestSeen = playMatch(role, kFrames);
    guestSeed = role->getRandomSeed();
    role->finish();
  });
  host = setUpHost();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->getId(), 0);
  EXPECT_EQ(host->getCount(), 2);
  EXPECT_EQ(hostLounge.statuses(),
            (std::vector<uint32_t>{kStatusHostStarted, kStatusHandshake, kStatusHandshake, kStatusRunning}));
  host->setLocalInput(pad(hostValue));
  const Masks hostSeen = playMatch(host, kFrames);
  const uint32_t hostSeed = host->getRandomSeed();
  host->finish();
  guestThread.join();
  ASSERT_NE(guest, nullptr);

  EXPECT_EQ(guestSeed, hostSeed);
  ASSERT_EQ(hostSeen.size(), kFrames);
  EXPECT_EQ(guestSeen, hostSeen);
  // Both players' buttons reach the frames once the delay lines have run out.
  EXPECT_EQ(hostSeen.back(), (std::vector<uint32_t>{5u, 2u}));
  EXPECT_EQ(hostSeen.front(), (std::vector<uint32_t>{0u, 0u}));

  delete guest;
  guest = nullptr;
  delete host;
  host = nullptr;
  EXPECT_EQ(hostLounge.statuses(), std::vector<uint32_t>{kStatusClosed});
}

TEST_F(HostTest, SpectatorJoinsMidMatchAndGetsEveryFrameFromTheFirst) {
  std::atomic<bool> stop{false};
  runGuest([&](NetDeliverClient* role) {
    role->start();
    role->waitReady();
    while (!stop) role->sync();
    role->finish();
  });
  host = setUpHost();
  ASSERT_NE(host, nullptr);
  host->start();
  host->waitReady();
  for (int i = 0; i < 60; ++i) host->sync();

  // The spectator: hello, confirm, then the lounge's grant.
  VelUdpSession* spectator = nullptr;
  const VelUdpParams patient = netPatientParams();  // the relay sends to it once in 17 rounds
  ASSERT_EQ(velUdpConnect(&spectator, u"127.0.0.1", port, &patient), VEL_OK);
  std::vector<Bytes> received;
  auto step = [&] {
    velUdpUpdate(spectator);
    uint8_t buffer[VEL_UDP_MAX_MESSAGE];
    uint32_t size = 0;
    while (velUdpRecv(spectator, &size, buffer, sizeof buffer) == VEL_OK && size != 0)
      received.emplace_back(buffer, buffer + size);
    host->sync();
  };
  ASSERT_TRUE(eventually([&] {
    step();
    if (velUdpPollConnect(spectator) == VEL_OK && received.empty()) {
      uint8_t hello[kHelloSize];
      netEncodeHello(hello, kSpectatorHello, 31, 4242);
      velUdpSend(spectator, nullptr, 0, hello, sizeof hello);
    }
    return received.size() >= 2;
  }));
  uint8_t confirm[kConfirmSize];
  netEncodeConfirm(confirm, 77, 5);
  velUdpSend(spectator, confirm, sizeof confirm, nullptr, 0);
  hostLounge.send(kLoungeSpectatorGrant, {31, 4242, 0, kLoungePortNone});

  // The stream: seed, go, then one 17-byte frame record per frame, in order.
  auto stream = [&] {
    Bytes bytes;
    for (size_t i = 2; i < received.size(); ++i) {
      if (received[i] == Bytes{kTagRelayKeepAlive}) continue;
      bytes.insert(bytes.end(), received[i].begin(), received[i].end());
    }
    return bytes;
  };
  ASSERT_TRUE(eventually([&] {
    step();
    return stream().size() >= kSeedSize + 1 + 200 * kStreamFrameSize;
  }));
  const Bytes bytes = stream();
  uint32_t seed = 0;
  ASSERT_TRUE(netDecodeSeed(bytes.data(), kSeedSize, &seed));
  EXPECT_EQ(seed, host->getRandomSeed());
  EXPECT_EQ(bytes[kSeedSize], kTagGo);
  for (size_t at = kSeedSize + 1; at + kStreamFrameSize <= bytes.size(); at += kStreamFrameSize) {
    ASSERT_EQ(bytes[at], kTagInputFrame) << at;
    for (size_t i = 9; i < kStreamFrameSize; ++i) EXPECT_EQ(bytes[at + i], 0) << "players 2 and 3 are empty";
  }
  velUdpClose(spectator);
  stop = true;
  host->finish();
}

// The match is over and the guest has left (its session closed, error 5 on the host): the host's
// teardown still serves its spectator the rest of the stream and the end of stream.
TEST_F(HostTest, AGuestLeavingAfterTheMatchDoesNotCutTheSpectatorsStream) {
  runGuest([&](NetDeliverClient* role) {
    role->start();
    role->waitReady();
    for (int i = 0; i < 30; ++i) role->sync();
    role->finish();
  });
  host = setUpHost();
  ASSERT_NE(host, nullptr);
  host->start();
  host->waitReady();

  VelUdpSession* spectator = nullptr;
  const VelUdpParams patient = netPatientParams();
  ASSERT_EQ(velUdpConnect(&spectator, u"127.0.0.1", port, &patient), VEL_OK);
  Bytes streamed;
  uint32_t messages = 0;
  auto step = [&] {
    velUdpUpdate(spectator);
    uint8_t buffer[VEL_UDP_MAX_MESSAGE];
    uint32_t size = 0;
    while (velUdpRecv(spectator, &size, buffer, sizeof buffer) == VEL_OK && size != 0) {
      if (++messages > 2) streamed.insert(streamed.end(), buffer, buffer + size);  // after hello, welcome
    }
  };
  ASSERT_TRUE(eventually([&] {
    step();
    host->sync();
    if (velUdpPollConnect(spectator) == VEL_OK && messages == 0) {
      uint8_t hello[kHelloSize];
      netEncodeHello(hello, kSpectatorHello, 31, 4242);
      velUdpSend(spectator, nullptr, 0, hello, sizeof hello);
    }
    return messages >= 2;
  }));
  uint8_t confirm[kConfirmSize];
  netEncodeConfirm(confirm, 77, 5);
  velUdpSend(spectator, confirm, sizeof confirm, nullptr, 0);
  hostLounge.send(kLoungeSpectatorGrant, {31, 4242, 0, kLoungePortNone});
  for (int i = 0; i < 30; ++i) {
    step();
    host->sync();
  }
  host->finish();
  guestThread.join();
  ASSERT_NE(guest, nullptr);
  delete guest;  // the guest leaves: its closing datagram makes a guest error on the host
  guest = nullptr;
  ASSERT_TRUE(eventually([&] {
    step();
    return hostError() == static_cast<uint32_t>(kNetDisconnected);
  }));

  // The host's teardown waits for its spectator; the test keeps the spectator going meanwhile.
  std::atomic<bool> tornDown{false};
  std::thread teardown([&] {
    delete host;
    tornDown = true;
  });
  const bool ended = eventually([&] {
    step();
    return tornDown.load();
  });
  teardown.join();
  host = nullptr;
  ASSERT_TRUE(ended);
  step();
  // The stream's records in order: the match's end (135) and, last of all, the end of stream (64).
  std::vector<uint8_t> tags;
  for (size_t at = 0; at < streamed.size();) {
    uint32_t size = 0;
    ASSERT_EQ(netStreamRecordSize(streamed.data() + at, streamed.size() - at, &size),
              NetStreamRecord::kComplete)
        << at;
    tags.push_back(streamed[at]);
    at += size;
  }
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.back(), kTagEndOfStream);
  EXPECT_NE(std::find(tags.begin(), tags.end(), kTagEnd), tags.end());
  velUdpClose(spectator);
}

// Nothing the guest sends reaches the host any more: the frames the host sends pile up
// unacknowledged, so the host pauses long before its session to the guest times out. It stays in
// the first pause phase while anything is in flight, drains once the link is back and the queue has
// emptied, and resumes; the match then goes on.
TEST_F(HostTest, GuestThatStopsAcknowledgingPausesTheMatchUntilItCatchesUp) {
  platform::setDatagramTransport(&transport);
  std::atomic<bool> stop{false};
  runGuest([&](NetDeliverClient* role) {
    role->setLocalInput(pad(guestValue));
    role->start();
    role->waitReady();
    while (!stop) role->sync();
    role->finish();
  });
  host = setUpHost();
  ASSERT_NE(host, nullptr);
  std::atomic<uint32_t> hostFrames{0};
  std::thread hostLoop([&] {
    try {
      host->setLocalInput(pad(hostValue));
      host->start();
      host->waitReady();
      while (!stop) {
        host->sync();
        if (host->isReady()) ++hostFrames;
      }
      host->finish();
    } catch (const LExceptGame&) {
      stop = true;  // the session failed; the checks below say how
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& thread;
    CuttableTransport& link;
    ~Join() {
      link.cutPort = 0;  // a failed check must not leave the host paused for good
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } joinHost{stop, hostLoop, transport};
  auto settle = [&](const std::function<bool(uint32_t)>& condition) {
    return eventually([&] { return hostError() != 0 || condition(hostFlags()); });
  };
  ASSERT_TRUE(eventually([&] { return hostFrames >= 60; }));
  EXPECT_EQ(hostFlags() & DataCommon::kPause, 0u);

  transport.cutPort = static_cast<uint16_t>(port);
  ASSERT_TRUE(settle([](uint32_t f) { return (f & DataCommon::kPause) != 0; }));
  EXPECT_EQ(hostError(), 0u);
  ASSERT_NE(hostFlags() & DataCommon::kPause, 0u);
  // While the frames stay unacknowledged the host waits in the first phase, however many rounds it
  // sends (60 here, far fewer than its session's timeout).
  const uint32_t pausedAt = transport.sentPastTheCut;
  ASSERT_TRUE(eventually([&] { return hostError() != 0 || transport.sentPastTheCut >= pausedAt + 60; }));
  EXPECT_EQ(hostFlags() & (DataCommon::kPause | DataCommon::kDrain), DataCommon::kPause);

  transport.cutPort = 0;
  ASSERT_TRUE(settle([](uint32_t f) { return (f & DataCommon::kDrain) != 0 || !(f & DataCommon::kPause); }));
  ASSERT_TRUE(settle([](uint32_t f) { return !(f & DataCommon::kPause); }));
  EXPECT_EQ(hostError(), 0u);
  EXPECT_EQ(hostFlags() & (DataCommon::kPause | DataCommon::kDrain), 0u);
  const uint32_t resumedAt = hostFrames;
  EXPECT_TRUE(eventually([&] { return hostError() != 0 || hostFrames >= resumedAt + 60; }));
  EXPECT_EQ(hostError(), 0u);

  stop = true;
  hostLoop.join();
  guestThread.join();
}

// The end of a match has been exchanged and one side leaves at once (its program ends: teardown,
// closing datagram), before the frame loop of the side that stays has come back to look. The test
// drives both workers itself and holds the staying side's lock from its end request until the
// leaver is gone, so the stayer's Net::finish sees the end and the leave together. The match ended
// well: the stayer's finish returns and writes no failure; the leave counts only for a next match.
void HostTest::leaveRightAfterTheEnd(bool hostLeaves) {
  netSetCallerDrivenWorkers(true);
  struct Restore {
    ~Restore() { netSetCallerDrivenWorkers(false); }
  } restore;
  runGuest();
  host = setUpHost();
  ASSERT_NE(host, nullptr);
  guestThread.join();
  ASSERT_NE(guest, nullptr);
  hostLounge.statuses();
  guestLounge.statuses();
  Net* const stayer = hostLeaves ? static_cast<Net*>(guest) : host;
  Net* const leaver = hostLeaves ? static_cast<Net*>(host) : guest;
  DataCommon* const stayerData = hostLeaves ? guest->data() : host->data();
  DataCommon* const leaverData = hostLeaves ? host->data() : guest->data();
  TestLounge& stayerLounge = hostLeaves ? guestLounge : hostLounge;
  TestLounge& leaverLounge = hostLeaves ? hostLounge : guestLounge;

  std::atomic<bool> leaverMayFinish{false};
  std::atomic<bool> leaverFinished{false};
  std::atomic<bool> leaverMayLeave{false};
  std::atomic<bool> leaverGone{false};
  std::atomic<int> stayerEnd{0};  // 1: finish returned, 2: it took the fatal path
  std::thread leaverThread([&] {
    try {
      playMatch(leaver, 20);
      while (!leaverMayFinish) leaver->sync();
      leaver->finish();
      leaverFinished = true;
      while (!leaverMayLeave) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      delete leaver;  // the program ends: teardown, then the closing datagram
    } catch (const LExceptGame&) {
      leaverFinished = true;
    }
    leaverGone = true;
  });
  std::thread stayerThread([&] {
    try {
      playMatch(stayer, 20);
      stayer->finish();
      stayerEnd = 1;
    } catch (const LExceptGame&) {
      stayerEnd = 2;
    }
  });
  auto flagsOf = [](DataCommon* data) {
    platform::CriticalSectionLock hold(data->lock);
    return data->flags;
  };
  // Both play; the stayer asks for the end first. From then on its frame loop is shut out until the
  // leaver has finished its match and left.
  bool holding = false;
  const bool left = eventually([&] {
    if (!leaverFinished) {
      leaverData->workerTick();
    } else {
      leaverMayLeave = true;
    }
    if (!holding && (flagsOf(stayerData) & (DataCommon::kEndRequest | DataCommon::kEndRequestSent))) {
      stayerData->lock.enter();
      holding = true;
      leaverMayFinish = true;
    }
    stayerData->workerTick();
    return leaverGone && stayerData->error != 0;
  });
  const uint32_t stayerError = stayerData->error;
  const bool ended = (stayerData->flags & DataCommon::kFlushed) != 0;
  if (holding) stayerData->lock.leave();
  leaverMayFinish = true;
  leaverMayLeave = true;
  // The stayer's finish may wait for a worker tick (when the test failed early).
  eventually([&] {
    stayerData->workerTick();
    return stayerEnd != 0;
  });
  leaverThread.join();
  stayerThread.join();
  if (hostLeaves) {
    host = nullptr;
  } else {
    guest = nullptr;
  }
  ASSERT_TRUE(left);
  EXPECT_TRUE(ended) << "the end of the match was exchanged before the leave";
  EXPECT_EQ(stayerError, static_cast<uint32_t>(kNetDisconnected));
  EXPECT_EQ(leaverLounge.statuses(), std::vector<uint32_t>{kStatusClosed});
  EXPECT_EQ(stayerEnd.load(), 1) << "the stayer ended a finished match as failed";
  EXPECT_EQ(stayerLounge.statuses(), std::vector<uint32_t>{});
  // A next match cannot start without the one who left: the stayer's next call ends the program.
  bool next = false;
  try {
    stayer->waitReady();
  } catch (const LExceptGame&) {
    next = true;
  }
  EXPECT_TRUE(next);
  EXPECT_EQ(stayerLounge.statuses(), std::vector<uint32_t>{kStatusFailed});
  EXPECT_TRUE(platform::messageBoxRecords().empty());
}

TEST_F(HostTest, GuestLeavingRightAfterTheEndIsANormalEndForTheHost) { leaveRightAfterTheEnd(false); }

TEST_F(HostTest, HostLeavingRightAfterTheEndIsANormalEndForTheGuest) { leaveRightAfterTheEnd(true); }

TEST_F(HostTest, LostGuestEndsTheHostWithError5) {
  runGuest();
  host = setUpHost();
  ASSERT_NE(host, nullptr);
  guestThread.join();
  ASSERT_NE(guest, nullptr);
  delete guest;  // closes its session: the host's peer sees the disconnect
  guest = nullptr;
  ASSERT_TRUE(eventually([&] { return hostError() != 0; }));
  EXPECT_EQ(hostError(), static_cast<uint32_t>(kNetDisconnected));
  EXPECT_TRUE(syncUntilFatal());
  EXPECT_TRUE(
      logged(std::u16string(u"Message: [`anonymous-namespace'::Data::clientError] クライアント1エラー: \"") +
             netErrorText(kNetDisconnected) + u"\""));
  EXPECT_TRUE(platform::messageBoxRecords().empty());  // the lounge shows it
}

TEST_F(HostTest, LoungeCancelEndsWithoutAMessage) {
  runGuest();
  host = setUpHost();
  ASSERT_NE(host, nullptr);
  hostLounge.statuses();
  hostLounge.send(kLoungeCancel);
  ASSERT_TRUE(eventually([&] { return hostError() != 0; }));
  EXPECT_EQ(hostError(), static_cast<uint32_t>(kNetCancelled));
  EXPECT_TRUE(syncUntilFatal());
  EXPECT_TRUE(platform::messageBoxRecords().empty());
  EXPECT_EQ(hostLounge.statuses(), std::vector<uint32_t>{kStatusFailed});
}

TEST_F(HostTest, LyingHellosAreRefusedAndTheRealGuestStillJoins) {
  table.count = 3;
  table.players[2].userId = 30;
  std::atomic<bool> done{false};
  std::atomic<bool> hostDone{false};
  std::atomic<int> refused{0};
  // Before the real guest: hellos with a wrong token, another guest's user id with this token, a
  // wrong length; each connection must be closed or ignored, never accepted.
  std::thread liar([&] {
    struct Case {
      Bytes payload;
      bool closed;
    };
    auto hello = [](int32_t kind, uint32_t token, uint32_t userId) {
      Bytes b(kHelloSize);
      netEncodeHello(b.data(), kind, token, userId);
      return b;
    };
    const std::vector<Case> cases = {
        {hello(kGuestHello, 999, 20), true},  // wrong token
        {hello(kGuestHello, 555, 30), true},  // token of guest 1, user id of guest 2
        {hello(kGuestHello, 556, 99), true},  // nobody
        {Bytes(11, 0xFF), false},             // not a hello: ignored
        {hello(kPathRelease, 0, 0), true},    // release: closed
    };
    const VelUdpParams patient = netPatientParams();
    for (const Case& c : cases) {
      VelUdpSession* s = nullptr;
      if (velUdpConnect(&s, u"127.0.0.1", port, &patient) != VEL_OK) continue;
      bool accepted = false;
      bool connected = false;
      // Until connected (however long the host's set-up takes to answer), then 200 rounds more for
      // the host to take the hello, wrongly or rightly; a session the host has closed ends early.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      for (int after = 0; after < 200 && std::chrono::steady_clock::now() < deadline;) {
        velUdpUpdate(s);
        if (s->socket->state == VEL_SOCKET_CLOSED) break;
        if (velUdpPollConnect(s) == VEL_OK) {
          connected = true;
          ++after;
          velUdpSend(s, nullptr, 0, c.payload.data(), static_cast<uint32_t>(c.payload.size()));
          uint8_t reply[4];
          uint32_t size = 0;
          if (velUdpRecv(s, &size, reply, sizeof reply) == VEL_OK && size != 0) accepted = true;
        }
        // The host closes its peer; the client sees a disconnect or no more packets, or its next
        // packet opens a fresh pending slot. Either way it is never accepted.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (connected && !accepted) ++refused;
      velUdpClose(s);
    }
    done = true;
  });
  // The real guests come after the liars have had their go.
  std::thread second([&] {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    NetClientSetupArgs args;
    args.host = u"127.0.0.1";
    TestLounge lounge;
    System system;
    system.config = &lounge.config;
    args.system = &system;
    args.table = table;
    args.token = 777;
    args.userId = 30;
    args.hostPort = port;
    NetDeliverClient* role = clientSetup(args);
    EXPECT_NE(role, nullptr);
    EXPECT_EQ(role != nullptr ? role->getId() : -1, 2);
    while (!hostDone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    delete role;
  });
  std::thread first([&] {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runGuest();
  });
  NetServerSetupArgs args;
  args.system = &hostSystem;
  args.table = table;
  args.guestTokens[0] = 555;
  args.guestTokens[1] = 777;
  args.port = port;
  host = serverSetup(args);
  hostDone = true;
  liar.join();
  first.join();
  second.join();
  EXPECT_EQ(refused.load(), 5);
  ASSERT_NE(host, nullptr);
  if (guestThread.joinable()) guestThread.join();
  EXPECT_EQ(guest != nullptr ? guest->getId() : -1, 1);
}

}  // namespace
