// The guest's side of a lockstep session against a host played by the test over loopback UDP: the
// seed, start and go, input frames in order, the guest's own input, the end of a match, and the ways
// a session fails (a silent host, the lounge's cancel, malformed messages). Waits are bounded and
// generous; nothing asserts on time.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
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
#include "net/session/tests/NetTestSupport.h"
#include "platform/Dialog.h"
#include "platform/MessageBox.h"
#include "platform/Socket.h"
#include "render3d/core/l3dReport.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool eventually(const std::function<bool()>& condition) { return netEventually(condition); }

// The host's side: a listener and the accepted guest, updated on a thread of the test.
class TestHost {
 public:
  ~TestHost() { stop(); }

  bool open(VelUdpSession** client) {
    const VelUdpParams patient = netPatientParams();
    if (velUdpListen(&listener_, 0, &patient) != VEL_OK) return false;
    if (velUdpConnect(client, u"127.0.0.1", listener_->remote.port, &kNetSessionParams) != VEL_OK)
      return false;
    for (int i = 0; i < 20000 && (velUdpPollConnect(*client) != VEL_OK || peer_ == nullptr); ++i) {
      velUdpUpdate(*client);
      velUdpUpdate(listener_);
      if (peer_ == nullptr && velUdpAccept(listener_, &peer_) != VEL_OK) peer_ = nullptr;
      if (i % 64 == 63) std::this_thread::yield();
    }
    return peer_ != nullptr && velUdpPollConnect(*client) == VEL_OK;
  }

  void run() {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (!silent_) step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ != nullptr) velUdpClose(listener_);
    listener_ = nullptr;
    peer_ = nullptr;
  }

  void send(const Bytes& message) {
    std::lock_guard<std::mutex> hold(mutex_);
    outbox_.push_back(message);
  }
  void sendFrame(const NetInputFrame& frame) {
    Bytes bytes(kInputFrameSize);
    netEncodeInputFrame(bytes.data(), frame);
    send(bytes);
  }
  std::vector<Bytes> reliable() {
    std::lock_guard<std::mutex> hold(mutex_);
    return reliable_;
  }
  std::vector<NetGuestInput> inputs() {
    std::lock_guard<std::mutex> hold(mutex_);
    return inputs_;
  }
  bool received(uint8_t tag) { return count(tag) != 0; }
  size_t count(uint8_t tag) {
    size_t n = 0;
    for (const Bytes& m : reliable()) n += m.size() == 1 && m[0] == tag;
    return n;
  }
  void goSilent() { silent_ = true; }
  void forgetReceived() {
    std::lock_guard<std::mutex> hold(mutex_);
    reliable_.clear();
  }
  // Answers the guest's end request with the end of the match.
  std::atomic<bool> answerEnd{true};

 private:
  void step() {
    velUdpUpdate(listener_);
    std::lock_guard<std::mutex> hold(mutex_);
    for (size_t i = 0; i < outbox_.size();) {
      if (velUdpSend(peer_, outbox_[i].data(), static_cast<uint32_t>(outbox_[i].size()), nullptr, 0) !=
          VEL_OK)
        break;
      outbox_.erase(outbox_.begin() + static_cast<long>(i));
    }
    uint8_t buffer[VEL_UDP_MAX_MESSAGE];
    uint32_t size = 0;
    while (velUdpRecv(peer_, &size, buffer, sizeof buffer) == VEL_OK && size != 0) {
      if (size == 1 && buffer[0] == kTagGuestKeepAlive) continue;
      reliable_.emplace_back(buffer, buffer + size);
      if (size == 1 && buffer[0] == kTagEndRequest && answerEnd) outbox_.push_back(Bytes{kTagEnd});
    }
    while (velUdpRecvUnreliable(peer_, &size, buffer, sizeof buffer) == VEL_OK && size != 0) {
      NetGuestInput input;
      if (netDecodeGuestInput(buffer, size, &input)) inputs_.push_back(input);
    }
  }

  VelUdpSession* listener_ = nullptr;
  VelUdpSession* peer_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::mutex mutex_;
  std::vector<Bytes> outbox_;
  std::vector<Bytes> reliable_;
  std::vector<NetGuestInput> inputs_;
};

// A local pad: button 0 fully pressed, button 1 at 0.4 (not pressed), button 2 at 0.5 (pressed).
uint32_t padCount(void*) { return 3; }
float padValue(void*, uint32_t button) {
  const float values[] = {1.0f, 0.4f, 0.5f};
  return button < 3 ? values[button] : 0.0f;
}
void padPoll(void*) {}

uint32_t sourceMask(const InputButtonSource& source) {
  uint32_t mask = 0;
  for (uint32_t b = 0; b < source.count(source.user); ++b) {
    if (source.value(source.user, b) != 0.0f) mask |= 1u << b;
  }
  return mask;
}

Bytes seedMessage(uint32_t seed) {
  Bytes bytes(kSeedSize);
  netEncodeSeed(bytes.data(), seed);
  return bytes;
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

class SessionTest : public ::testing::Test {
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
    l3dReportFlags = 1;  // an error report shows its box at once, where the test can read it
    table.count = 2;
    table.players[0].userId = 10;
    table.players[1].userId = 20;
    ASSERT_TRUE(host.open(&client));
  }
  void TearDown() override {
    delete net;  // the teardown flush still finds the host answering
    host.stop();
    velLogSetHook(nullptr);
  }

  void startGuest(bool linked) {
    system.config = linked ? &lounge.config : &offline;
    net = new NetDeliverClient(&system);
    ASSERT_TRUE(net->init(&system, client, client, nullptr, nullptr, table, 1));
    host.run();
  }

  void startMatch(uint32_t seed) {
    host.forgetReceived();
    host.send(seedMessage(seed));
    net->waitReady();
    net->start();
    ASSERT_TRUE(eventually([&] { return host.received(kTagStart); }));
    host.send(Bytes{kTagGo});
    ASSERT_TRUE(eventually([&] {
      platform::CriticalSectionLock hold(net->data()->lock);
      return (net->data()->flags & DataCommon::kRunning) != 0;
    }));
  }

  uint32_t waitingFrames() {
    platform::CriticalSectionLock hold(net->data()->lock);
    return net->data()->frameCount();
  }

  // Calls sync until it ends the program; false when it never did.
  bool syncUntilFatal() {
    for (int i = 0; i < 300; ++i) {
      try {
        net->sync();
      } catch (const LExceptGame&) {
        return true;
      }
    }
    return false;
  }

  bool boxShown(const char16_t* text) {
    for (const auto& box : platform::messageBoxRecords()) {
      if (box.text == text) return true;
    }
    return false;
  }

  TestLounge lounge;
  Config offline;
  System system;
  NetPlayerTable table;
  TestHost host;
  VelUdpSession* client = nullptr;
  NetDeliverClient* net = nullptr;
};

TEST_F(SessionTest, LockstepMatchFromSeedToEnd) {
  startGuest(true);
  EXPECT_EQ(lounge.statuses(), std::vector<uint32_t>{kStatusRunning});
  EXPECT_EQ(net->getCount(), 2);
  EXPECT_EQ(net->getId(), 1);
  InputButtonSource source;
  EXPECT_FALSE(net->getInputSource(2, &source));
  EXPECT_FALSE(net->getInputSource(3, &source));
  EXPECT_FALSE(net->getInputSource(-1, &source));
  EXPECT_FALSE(net->sync());  // no seed yet: waits and does not skip drawing
  EXPECT_FALSE(net->isReady());

  net->setLocalInput(InputButtonSource{nullptr, padPoll, padCount, nullptr, padValue});
  startMatch(0xBADC0FFE);
  EXPECT_EQ(net->getRandomSeed(), 0xBADC0FFEu);

  // The guest sends its buttons (1.0 and 0.5 count, 0.4 does not) with a growing counter.
  ASSERT_TRUE(eventually([&] { return host.inputs().size() >= 3; }));
  const std::vector<NetGuestInput> inputs = host.inputs();
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(inputs[i].mask, 0x5u);
    if (i > 0) {
      EXPECT_GT(inputs[i].counter, inputs[i - 1].counter);
    }
  }

  // Frames reach the button sources in the order they were sent; an unknown tag is passed over.
  host.send(Bytes{200, 1, 2, 3});
  for (uint32_t i = 0; i < 6; ++i) {
    NetInputFrame frame;
    frame.mask[0] = i * 3;
    frame.mask[1] = 1u << i;
    frame.counter[1] = i;
    host.sendFrame(frame);
  }
  ASSERT_TRUE(eventually([&] { return waitingFrames() == 6; }));
  InputButtonSource p0, p1;
  ASSERT_TRUE(net->getInputSource(0, &p0));
  ASSERT_TRUE(net->getInputSource(1, &p1));
  EXPECT_EQ(p0.count(p0.user), 16u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(net->sync()) << i;  // the frame was already waiting: drawing is skipped
    EXPECT_EQ(sourceMask(p0), i * 3) << i;
    EXPECT_EQ(sourceMask(p1), 1u << i) << i;
  }
  EXPECT_TRUE(net->isReady());

  // The acknowledged counter makes the guest's lag: frames sent minus the host's last counter.
  const size_t seen = host.inputs().size();
  ASSERT_TRUE(eventually([&] { return host.inputs().size() > seen + 2; }));
  const NetGuestInput last = host.inputs().back();
  EXPECT_EQ(last.lag, last.counter - 5);

  // The end of the match: the guest asks, the host answers, and the next match can begin.
  net->finish();
  EXPECT_TRUE(host.received(kTagEndRequest));
  {
    platform::CriticalSectionLock hold(net->data()->lock);
    EXPECT_EQ(net->data()->flags & (DataCommon::kRunning | DataCommon::kSeedReceived | DataCommon::kFlushed),
              0u);
  }
  EXPECT_EQ(sourceMask(p0), 0u);
  startMatch(7);
  EXPECT_EQ(net->getRandomSeed(), 7u);
}

TEST_F(SessionTest, GuestInputIsHeldBackByTheDelayLine) {
  // Delay 5 with an own latency of 3: 2 x (5 - 3) = 4 ticks of zero masks go out first.
  table.players[0].latency = 5;
  table.players[1].latency = 3;
  startGuest(true);
  net->setLocalInput(InputButtonSource{nullptr, padPoll, padCount, nullptr, padValue});
  EXPECT_EQ(net->getDelay(), 5u);
  EXPECT_EQ(net->getLatency(1), 3u);
  velLogSetSink(captureLog);
  startMatch(1);
  velLogSetSink(nullptr);
  EXPECT_TRUE(logged(u"Information: [workReady] Set Input Latency: 2frame"));
  ASSERT_TRUE(eventually([&] { return !host.inputs().empty() && host.inputs().back().counter >= 6; }));
  // An unreliable payload may be replaced before it leaves, so judge each by its counter.
  for (const NetGuestInput& input : host.inputs()) {
    EXPECT_EQ(input.mask, input.counter < 4 ? 0u : 0x5u) << input.counter;
  }
}

TEST_F(SessionTest, PauseOverflowAndDrain) {
  startGuest(true);
  startMatch(3);
  // More than 60 frames waiting: the guest reports the overflow once and holds its input.
  for (uint32_t i = 0; i < 61; ++i) host.sendFrame(NetInputFrame{});
  ASSERT_TRUE(eventually([&] { return host.received(kTagOverflow); }));
  for (uint32_t i = 0; i < 5; ++i) host.sendFrame(NetInputFrame{});
  ASSERT_TRUE(eventually([&] { return waitingFrames() == 66; }));

  // The host pauses: sync shows the wait dialog while it hands out what is waiting.
  host.send(Bytes{kTagPause});
  ASSERT_TRUE(eventually([&] {
    platform::CriticalSectionLock hold(net->data()->lock);
    return (net->data()->flags & DataCommon::kPause) != 0;
  }));
  EXPECT_TRUE(net->sync());
  ASSERT_TRUE(net->data()->pauseDialog.shown());
  const std::vector<platform::HCONTROL> texts = platform::windowControls(net->data()->pauseDialog.window());
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(platform::getControlText(texts[0]), kNetPauseText);

  // Drain: the guest confirms once its ring is empty, not before.
  host.send(Bytes{kTagDrain});
  ASSERT_TRUE(eventually([&] {
    platform::CriticalSectionLock hold(net->data()->lock);
    return (net->data()->flags & DataCommon::kDrain) != 0;
  }));
  EXPECT_FALSE(host.received(kTagDrained));
  for (int i = 0; i < 65; ++i) EXPECT_TRUE(net->sync()) << i;
  ASSERT_TRUE(eventually([&] { return host.received(kTagDrained); }));
  EXPECT_EQ(host.count(kTagOverflow), 1u);

  // Resume: the dialog goes at the next sync and input flows again.
  host.send(Bytes{kTagResume});
  ASSERT_TRUE(eventually([&] {
    platform::CriticalSectionLock hold(net->data()->lock);
    return (net->data()->flags & (DataCommon::kPause | DataCommon::kOverflowSent)) == 0;
  }));
  const uint32_t before = host.inputs().empty() ? 0 : host.inputs().back().counter;
  host.sendFrame(NetInputFrame{});
  net->sync();  // waits for the frame; whether it skips drawing does not matter here
  EXPECT_FALSE(net->data()->pauseDialog.shown());
  ASSERT_TRUE(
      eventually([&] { return !host.inputs().empty() && host.inputs().back().counter > before + 2; }));
}

// A wait dialog takes its text along when it goes: a later window that happens to get the same
// handle starts without controls.
TEST(NetWaitDialogTest, DestroyRemovesTheTextControl) {
  NetWaitDialog dialog;
  dialog.create(nullptr, u"title", kNetFlushText);
  ASSERT_TRUE(dialog.shown());
  const platform::HWND window = dialog.window();
  ASSERT_EQ(platform::windowControls(window).size(), 1u);
  dialog.destroy();
  EXPECT_TRUE(platform::windowControls(window).empty());
}

TEST_F(SessionTest, SilentHostEndsTheSessionAsDisconnected) {
  startGuest(false);  // no lounge link: the error's text is reported
  startMatch(3);
  host.goSilent();
  ASSERT_TRUE(syncUntilFatal());
  EXPECT_EQ(net->data()->error, static_cast<uint32_t>(kNetDisconnected));
  EXPECT_TRUE(boxShown(u"ネットワークが切断されました"));
}

TEST_F(SessionTest, LoungeCancelEndsWithoutAMessage) {
  startGuest(true);
  startMatch(3);
  lounge.send(kLoungeCancel);
  ASSERT_TRUE(syncUntilFatal());
  EXPECT_EQ(net->data()->error, static_cast<uint32_t>(kNetCancelled));
  EXPECT_EQ(lounge.statuses(), (std::vector<uint32_t>{kStatusRunning, kStatusFailed}));
  EXPECT_TRUE(platform::messageBoxRecords().empty());
}

TEST_F(SessionTest, OtherLoungeRecordsDuringTheMatch) {
  startGuest(true);
  startMatch(3);
  lounge.send(kLoungeAbort);  // ignored by a running guest
  lounge.send(kLoungeSpectatorGrant, {1, 2, 3, 4});
  host.sendFrame(NetInputFrame{});
  ASSERT_TRUE(eventually([&] { return waitingFrames() == 1; }));
  EXPECT_NO_THROW(net->sync());
  lounge.send(kLoungePlayer);  // not a record of this phase
  ASSERT_TRUE(syncUntilFatal());
  EXPECT_EQ(net->data()->error, static_cast<uint32_t>(kNetDisconnected));
}

TEST_F(SessionTest, BrokenLoungeLinkFailsTheSessionWithoutCrashing) {
  startGuest(true);
  startMatch(3);
  lounge.breakLink();  // the worker's next lounge poll fails
  ASSERT_TRUE(syncUntilFatal());
  EXPECT_EQ(net->data()->error, static_cast<uint32_t>(kNetFailed));
  delete net;  // the teardown's status write fails too, and the teardown still completes
  net = nullptr;
}

struct MalformedCase {
  const char* name;
  bool running;  // sent after go, else before the seed
  Bytes message;
  uint32_t error;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedMessageTest : public SessionTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedMessageTest, EndsTheSessionWithItsError) {
  const MalformedCase& c = GetParam();
  startGuest(true);
  if (c.running) startMatch(3);
  host.send(c.message);
  ASSERT_TRUE(syncUntilFatal());
  EXPECT_EQ(net->data()->error, c.error);
  const std::vector<uint32_t> statuses = lounge.statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), kStatusFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MalformedMessageTest,
    ::testing::Values(MalformedCase{"ShortFrame", true, Bytes(48, kTagInputFrame), kNetProtocol},
                      MalformedCase{"LongFrame", true, Bytes(50, kTagInputFrame), kNetProtocol},
                      MalformedCase{"LongEnd", true, Bytes{kTagEnd, 0}, kNetProtocol},
                      MalformedCase{"GoBeforeSeed", false, Bytes{kTagGo}, kNetProtocol},
                      MalformedCase{"ShortSeed", false, Bytes{kTagSeed, 1, 2, 3}, kNetProtocol},
                      MalformedCase{"SeedTooLong", false, Bytes{kTagSeed, 1, 2, 3, 4, 5}, kNetDisconnected}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

}  // namespace
