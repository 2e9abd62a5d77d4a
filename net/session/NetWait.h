// The small pieces every network loop and set-up wait shares: the match's session parameters, the
// lounge's keep-alive record, the helpers over a datagram session's queues, the paced tick of a
// loop, the message pump and the set-up wait step, and the modeless wait dialog.
#pragma once

#include <cstdint>

#include "framework/socket/velUdpSession.h"
#include "framework/timer/velTimer.h"
#include "net/session/LoungeRecord.h"
#include "platform/Window.h"

class Config;

// Session parameters of every match session: {1023, 256, 256, 600, 11776}.
extern const VelUdpParams kNetSessionParams;

// The lounge's session parameters (record kind 0).
struct NetSessionParams {
  uint32_t keepAliveAddress = 0;  // 0: none
  uint32_t keepAlivePort = kLoungePortNone;
  uint32_t localPort = kLoungePortNone;

  bool complete() const {
    return keepAliveAddress != 0 && keepAlivePort != kLoungePortNone && localPort != kLoungePortNone;
  }
};

// Keeps the lounge's NAT mapping open: a single byte 0 every 8000 ms from the session's socket.
struct NetKeepAlive {
  uint32_t address = 0;
  uint16_t port = 0;
  uint32_t localPort = kLoungePortNone;
  VelUdpSession* session = nullptr;  // not owned
  uint32_t lastTime = 0;             // milliseconds

  void init(const NetSessionParams& params);
  // Starts the record on a session: the first datagram leaves at the next step.
  void start(VelUdpSession* on);
  // Sends when due, then runs the session's receive update; true when the session is alive (the
  // caller then runs its send update). False without a session.
  bool step();
};

// Helpers over a datagram session's queues.
bool netSessionConnected(const VelUdpSession* session);
bool netSendQueueEmpty(const VelUdpSession* session);
uint32_t netUnreliableRoom(const VelUdpSession* session);
void netDiscardUnreliable(VelUdpSession* session);

// The modeless wait dialog (a static text, control 1006), owned by the main window and captioned
// with the game title. Its cancel command posts a quit message with code 0.
class NetWaitDialog {
 public:
  static constexpr uint32_t kTextControl = 1006;
  NetWaitDialog() = default;
  ~NetWaitDialog() { destroy(); }
  NetWaitDialog(const NetWaitDialog&) = delete;
  NetWaitDialog& operator=(const NetWaitDialog&) = delete;

  void create(platform::HWND owner, const char16_t* caption, const char16_t* text);
  void destroy();
  bool shown() const { return window_ != nullptr; }
  platform::HWND window() const { return window_; }

 private:
  platform::HWND window_ = nullptr;
};

inline constexpr char16_t kNetPauseText[] = u"対戦相手の通信状況が不安定なので待機しています";
inline constexpr char16_t kNetFlushText[] = u"未送信のデータを配信しています";
// One tick of a loop paced at its frame controller's rate (the workers' and the latency loops'
// 120 a second, the relay client's 4): the controller's update, then a sleep to the tick's time
// (never a spin: these threads run at a high priority beside the game's). A loop that fell more
// than maxBacklogTicks behind (a thread the system did not run for a while) starts its schedule
// afresh instead of running the missed ticks back to back: a datagram session counts its time-out
// in updates, and a burst of them, with no time for the peer's datagrams to arrive, would end a
// session whose peer is alive. The allowance must stay well below the loop's session time-out.
inline constexpr uint32_t kNetMaxBacklogTicks = 30;
void netPaceTick(VelFrameController* controller, uint32_t maxBacklogTicks = kNetMaxBacklogTicks);

// Dispatches every waiting message of the thread (false at a quit message), then sleeps.
bool netPumpMessages(uint32_t sleepMilliseconds);

// The set-up wait step: pump (a quit fails the step), sleep, then read one lounge record when one
// waits; kinds 9 and 10 fail the step, others are consumed and ignored.
bool netSetupWaitStep(Config* config, uint32_t milliseconds);
