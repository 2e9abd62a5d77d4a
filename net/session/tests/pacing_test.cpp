// The pacing of the network loops after a stall: a thread that the system did not run for seconds
// must not then run the missed ticks back to back, because each tick updates the match sessions and a
// session counts its time-out in updates. Runs on the virtual clock: time passes only when the test
// or a wait says so.
#include <gtest/gtest.h>

#include <cstdint>

#include "framework/core/velCore.h"
#include "framework/socket/velUdpSession.h"
#include "framework/timer/velTimer.h"
#include "net/session/NetSession.h"
#include "net/session/tests/NetTestSupport.h"
#include "platform/Clock.h"

namespace {

class PacingTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::clockSetVirtual(true); }
  void TearDown() override { platform::clockSetVirtual(false); }

  static uint64_t nowMs() { return velTimerGetTime() * 1000 / static_cast<uint64_t>(velTimerGetFrequency()); }
};

// After a ten-second stall the loop runs at most the allowed backlog without waiting, then keeps its
// rate again.
TEST_F(PacingTest, AStalledLoopDropsTheTicksItMissed) {
  VelFrameController ticks;
  velFrameControllerInit(120, &ticks);
  for (int i = 0; i < 10; ++i) netPaceTick(&ticks);
  platform::clockAdvanceNs(10'000'000'000ull);

  const uint64_t before = velTimerGetTime();
  uint32_t unpaced = 0;
  while (velTimerGetTime() - before < static_cast<uint64_t>(velTimerGetFrequency()) / 1000 &&
         unpaced < 2000) {
    netPaceTick(&ticks);
    ++unpaced;
  }
  EXPECT_LE(unpaced, kNetMaxBacklogTicks + 2u);

  const uint64_t start = nowMs();
  for (int i = 0; i < 120; ++i) netPaceTick(&ticks);
  const uint64_t took = nowMs() - start;
  EXPECT_GE(took, 990u);
  EXPECT_LE(took, 1010u);
}

// The loop sleeps out each tick and never spins through its end: three such threads (a host's, a
// guest's and a spectator's) at their high priority would otherwise take a third of a processor
// each from the game's threads.
TEST_F(PacingTest, ALoopSleepsOutItsTicksWithoutSpinning) {
  VelFrameController ticks;
  velFrameControllerInit(120, &ticks);
  platform::clockResetSleepRecord();
  const uint64_t start = nowMs();
  for (int i = 0; i < 120; ++i) netPaceTick(&ticks);
  const uint64_t took = nowMs() - start;
  EXPECT_GE(took, 990u);
  EXPECT_LE(took, 1010u);
  const platform::ClockSleepRecord record = platform::clockSleepRecord();
  EXPECT_EQ(record.yields, 0u);
  EXPECT_GE(record.sleeps, 110u);
}

// A guest's session paced like the latency loop, against a host that answers ten times a second of
// clock time: a stall longer than the session's 600 updates of time-out leaves the session alive.
TEST_F(PacingTest, ASessionOutlivesAStallOfItsThread) {
  const VelUdpParams patient = netPatientParams();
  VelUdpSession* listener = nullptr;
  VelUdpSession* client = nullptr;
  ASSERT_EQ(velUdpListen(&listener, 0, &patient), VEL_OK);
  ASSERT_EQ(velUdpConnect(&client, u"127.0.0.1", listener->remote.port, &kNetSessionParams), VEL_OK);
  VelUdpSession* peer = nullptr;
  for (int i = 0; i < 20000 && (velUdpPollConnect(client) != VEL_OK || peer == nullptr); ++i) {
    velUdpUpdate(client);
    velUdpUpdate(listener);
    if (peer == nullptr && velUdpAccept(listener, &peer) != VEL_OK) peer = nullptr;
  }
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(velUdpPollConnect(client), VEL_OK);

  VelFrameController ticks;
  velFrameControllerInit(120, &ticks);
  uint64_t hostDue = nowMs();
  // The host's turn: its updates run every 100 ms of clock time, as in the host's set-up waits.
  auto hostTurn = [&] {
    if (nowMs() < hostDue) return;
    hostDue = nowMs() + 100;
    velUdpUpdate(listener);
  };
  for (int i = 0; i < 240; ++i) {
    hostTurn();
    velUdpUpdate(client);
    netPaceTick(&ticks);
  }
  ASSERT_TRUE(netSessionConnected(client));

  platform::clockAdvanceNs(8'000'000'000ull);  // the thread was not run for eight seconds
  for (int i = 0; i < 2000; ++i) {
    hostTurn();
    velUdpUpdate(client);
    netPaceTick(&ticks);
  }
  EXPECT_TRUE(netSessionConnected(client)) << "the session timed out in a burst of updates";
  velUdpClose(client);
  velUdpClose(listener);
}

}  // namespace
