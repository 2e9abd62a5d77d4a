#include "net/session/NetWait.h"

#include <mutex>

#include "app/Config.h"
#include "framework/core/velCore.h"
#include "framework/window/velMsw.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"

const VelUdpParams kNetSessionParams{1023, 256, 256, 600, 11776};

namespace {

constexpr uint32_t kKeepAliveInterval = 8000;
constexpr char16_t kWaitDialogClass[] = u"TalverinNetWait";
constexpr uint32_t kCancelCommand = 2;

platform::LRESULT waitDialogProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) {
  if (message == platform::WM_COMMAND && (wParam & 0xFFFF) == kCancelCommand) {
    platform::postQuitMessage(0);
    return 0;
  }
  return platform::defWindowProc(window, message, wParam, lParam);
}

}  // namespace

// ---- Keep-alive record and session helpers -------------------------------------------------------

void NetKeepAlive::init(const NetSessionParams& params) {
  address = params.keepAliveAddress;
  port = static_cast<uint16_t>(params.keepAlivePort);
  localPort = params.localPort;
  session = nullptr;
  lastTime = 0;
}

void NetKeepAlive::start(VelUdpSession* on) {
  session = on;
  lastTime = platform::timeGetTime() - kKeepAliveInterval;
}

bool NetKeepAlive::step() {
  if (session == nullptr) return false;
  if (platform::timeGetTime() - lastTime >= kKeepAliveInterval) {
    lastTime += kKeepAliveInterval;
    const uint8_t zero = 0;
    velUdpSendByte(address, session, port, &zero);
  }
  return velUdpUpdateRecv(session);
}

bool netSessionConnected(const VelUdpSession* session) {
  return session != nullptr && session->socket != nullptr && session->socket->state == VEL_SOCKET_CONNECTED;
}

bool netSendQueueEmpty(const VelUdpSession* session) { return session->unacknowledged == 0; }

uint32_t netUnreliableRoom(const VelUdpSession* session) {
  return velRingGetSpace(&session->unreliableSend) - 1;
}

void netDiscardUnreliable(VelUdpSession* session) {
  velRingSkip(&session->unreliableReceive, velRingGetCount(&session->unreliableReceive));
}

void netPaceTick(VelFrameController* controller, uint32_t maxBacklogTicks) {
  velFrameControllerUpdate(controller);
  const uint64_t elapsed = velTimerGetTime() - controller->startTime;
  const uint64_t tick = static_cast<uint64_t>(velTimerGetFrequency()) / controller->framesPerSecond;
  if (elapsed > controller->scheduled + maxBacklogTicks * tick) {
    velFrameControllerReset(controller);
  } else if (controller->skip == 0 && elapsed < controller->scheduled) {
    // The rest of the tick is slept out whole. The frame controller's own wait spins through its
    // last 3 ms with yields: at 120 ticks a second that is a third of a processor for each network
    // thread, at their time-critical priority, taken from the game's own threads; on a busy machine
    // those then fall so far behind that a peer's set-up outlasts its session's time-out.
    const uint64_t frequency = static_cast<uint64_t>(velTimerGetFrequency());
    const uint64_t left = controller->scheduled - elapsed;
    platform::sleepMs(static_cast<uint32_t>((left * 1000 + frequency - 1) / frequency));
  }
}

// ---- Wait dialog and message pumps --------------------------------------------------------------

namespace {
// The dialog stand-in keeps its controls in one list for the process and expects one thread to use
// it. Each role shows its dialogs on its own main thread, and two roles can share a process (a host
// and a guest in one test program): their dialogs take turns.
std::mutex& waitDialogLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void NetWaitDialog::create(platform::HWND owner, const char16_t* caption, const char16_t* text) {
  destroy();
  std::lock_guard<std::mutex> hold(waitDialogLock());
  if (!platform::isClassRegistered(kWaitDialogClass))
    platform::registerClass(kWaitDialogClass, waitDialogProc);
  window_ = platform::createWindow(0, kWaitDialogClass, caption, 0, 0, 0, 320, 80, owner, nullptr);
  if (window_ == nullptr) return;
  platform::createControl(window_, nullptr, u"STATIC", text, platform::WS_CHILD, 0, 8, 8, 304, 64,
                          kTextControl);
  platform::showWindow(window_, 5);
  velMswWindowBringToFront(window_);
}

void NetWaitDialog::destroy() {
  if (window_ != nullptr) {
    std::lock_guard<std::mutex> hold(waitDialogLock());
    // The text control goes with its window: left behind, it would turn up in the next window that
    // happens to get the same handle.
    platform::destroyControls(window_);
    platform::destroyWindow(window_);
  }
  window_ = nullptr;
}

bool netPumpMessages(uint32_t sleepMilliseconds) {
  platform::MSG message;
  while (platform::peekMessage(&message, nullptr, 0, 0, platform::PM_REMOVE)) {
    if (message.message == platform::WM_QUIT) return false;
    platform::dispatchMessage(&message);
  }
  platform::sleepMs(sleepMilliseconds);
  return true;
}

bool netSetupWaitStep(Config* config, uint32_t milliseconds) {
  if (!netPumpMessages(milliseconds)) return false;
  uint8_t bytes[kLoungeRecordSize];
  if (config == nullptr || !config->readLoungeData(bytes)) return true;
  LoungeRecord record;
  record.decode(bytes, sizeof bytes);
  return record.kind() != kLoungeAbort && record.kind() != kLoungeCancel;
}
