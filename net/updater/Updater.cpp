/*
 * Runs the start-up version check on the main thread. A modeless progress dialog is created first.
 * A Check object then pumps the dialog's messages while a non-blocking socket connects, sends an
 * HTTP/1.0 GET for the version file and reads the reply line by line. The start time set by
 * Check::begin bounds every wait, so a quit message or more than 4999 ms in all ends the check
 * with true. A 200 reply shows the modal result dialog over the progress dialog, and a 301 loops
 * back to connect again using the host, port and path from its Location line. The socket and the
 * progress dialog stay in the record for updaterRelease.
 */
#include "net/updater/Updater.h"

#include <string>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/socket/velSocket.h"
#include "framework/text/velText.h"
#include "framework/window/velMsw.h"
#include "net/updater/UpdaterReply.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Dialog.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "platform/Socket.h"

using namespace platform;

namespace {

constexpr const char kReporter[] = "Updater::run";
// Compared with '>' against the elapsed time, so the check gives up at the first reading of 5000
// ms or more.
constexpr uint32_t kLimitMs = 4999;
constexpr uint32_t kSleepMs = 50;
// The longest line recvLine keeps: it returns once this many bytes are gathered, and any bytes
// after that are left for the next call.
constexpr uint32_t kLineBytes = 1024;
constexpr uint32_t kHostCapacity = 1024;
constexpr uint32_t kPathCapacity = 1024;

constexpr const char16_t* kClassName = u"TALVERIN_UPDATER_DIALOG";
constexpr uint32_t kIdOk = 1, kIdCancel = 2, kIdText = 1006, kIdIcon = 1008, kIdLink = 1009;
constexpr uint32_t kStaticIcon = 0x3, kStaticNotify = 0x100, kStaticCenter = 0x1;
constexpr uint32_t kLinkBlue = 0x00FF0000;  // 0x00BBGGRR

// ---- dialogs ------------------------------------------------------------------------------------

// What a dialog's procedure acts on, kept in the window's user data.
struct DialogState {
  bool result;          // the result dialog: true while it is not ended by the link
  int32_t endCode = 0;  // -1 link, 0 OK or close
};

// One procedure serves both dialogs, told apart by the DialogState pointer stored in the window's
// user data. Every way of ending posts WM_QUIT. For the progress dialog, that quit is what makes
// Check::pump give up the whole check. Messages that arrive before createDialog stores the pointer
// see a null state and change nothing.
LRESULT dialogProcedure(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<DialogState*>(getWindowLongPtr(window, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND: {
      // The control id is the low 16 bits of wParam.
      const uint32_t id = static_cast<uint32_t>(wParam & 0xFFFF);
      if (state == nullptr) return 0;
      // The progress dialog reacts only to its cancel button; its other commands are ignored.
      if (!state->result) {
        if (id == kIdCancel) postQuitMessage(0);
        return 0;
      }
      if (id == kIdLink) {
        shellOpenUrl(kUpdaterHomePage);
        // -1 makes run return false, so the program quits after the page is opened.
        state->endCode = -1;
        postQuitMessage(0);
      } else if (id == kIdOk) {
        state->endCode = 0;
        postQuitMessage(0);
      }
      return 0;
    }
    case WM_CLOSE:
      // The close box ends a dialog as its cancel button does.
      if (state != nullptr && state->result) state->endCode = 0;
      postQuitMessage(0);
      return 0;
    case WM_CTLCOLORSTATIC:
      // Static text is painted on the button-face brush.
      return getSysColorBrush(COLOR_BTNFACE);
    default:
      return defWindowProc(window, message, wParam, lParam);
  }
}

// Global because the modeless progress dialog keeps this pointer in its user data after
// createProgressDialog returns.
DialogState g_progressState{false};

HCONTROL addControl(HWND window, const char16_t* className, const char16_t* text, uint32_t style, int x,
                    int y, int width, int height, uint32_t id) {
  return createControl(window, nullptr, className, text, style, 0, x, y, width, height, id);
}

HWND createDialog(const char16_t* caption, HWND owner, DialogState* state, int width, int height) {
  registerClass(kClassName, dialogProcedure);
  HWND window =
      createWindow(0, kClassName, caption, WS_CAPTION | WS_SYSMENU, 0, 0, width, height, owner, nullptr);
  // The state is attached only after creation, so messages sent during createWindow find a null
  // state.
  if (window != nullptr) setWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LPARAM>(state));
  return window;
}

// Resource 102: the modeless progress dialog.
HWND createProgressDialog() {
  HWND window = createDialog(u"最新バージョンの確認中", nullptr, &g_progressState, 320, 120);
  if (window == nullptr) return nullptr;
  addControl(window, u"STATIC", u"ゲームが最新バージョンかどうか確認中です", WS_CHILD | WS_VISIBLE, 10, 10,
             300, 20, kIdText);
  addControl(window, u"BUTTON", u"キャンセル", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 120, 50,
             80, 24, kIdCancel);
  showWindow(window, SW_SHOW);
  velMswWindowBringToFront(window);
  return window;
}

// Resource 106, modal over the progress dialog: -1 when the link was clicked, 0 for OK or close.
int32_t showResultDialog(HWND owner, const char16_t* caption) {
  // This state lives on the stack, which is safe here only because the window is destroyed before
  // the function returns: runModalLoop does not return until the dialog ends, so the stored
  // pointer stays valid for every message.
  DialogState state{true};
  HWND window = createDialog(caption, owner, &state, 400, 200);
  // Without a window the result counts as OK, so the program goes on.
  if (window == nullptr) return 0;
  addControl(window, u"STATIC", u"", WS_CHILD | WS_VISIBLE | kStaticIcon, 10, 10, 32, 32, kIdIcon);
  addControl(window, u"STATIC",
             u"現在インストールされているバージョンより新しいバージョンの\nゲームが公開されています。\n"
             u"QUENTALOのホームページを御覧ください。",
             WS_CHILD | WS_VISIBLE, 50, 10, 340, 60, 0xFFFF);
  HCONTROL link = addControl(window, u"STATIC", u"QUENTALOのホームページを開く",
                             WS_CHILD | WS_VISIBLE | kStaticNotify | kStaticCenter, 10, 80, 380, 20, kIdLink);
  // Drawn as a link: the control's font underlined, blue on the button face, the hand cursor.
  ControlLook look;
  look.textColor = kLinkBlue;
  look.background = getSysColorBrush(COLOR_BTNFACE);
  look.underline = true;
  look.cursor = IDC_HAND;
  setControlLook(link, look);
  addControl(window, u"BUTTON", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 160, 120, 80,
             24, kIdOk);
  // The owner is disabled while the modal loop runs, so only this dialog takes input. It is
  // re-enabled afterwards only if it was enabled before.
  const bool ownerWasEnabled = owner != nullptr && isWindowEnabled(owner);
  if (owner != nullptr) enableWindow(owner, false);
  showWindow(window, SW_SHOW);
  runModalLoop(window);
  if (ownerWasEnabled) enableWindow(owner, true);
  destroyControls(window);
  destroyWindow(window);
  return state.endCode;
}

// ---- the check ----------------------------------------------------------------------------------

class Check {
 public:
  explicit Check(UpdaterRecord* record) : record_(record) {}

  // Dispatches the waiting window messages; false (give up) on a quit message or once the check has
  // run for more than 4999 ms; sleeps 50 ms when asked.
  bool pump(bool sleep) {
    MSG msg;
    while (peekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return false;
      dispatchMessage(&msg);
    }
    // Unsigned subtraction keeps the elapsed time right even when the millisecond counter wraps
    // around.
    if (timeGetTime() - start_ > kLimitMs) return false;
    if (sleep) sleepMs(kSleepMs);
    return true;
  }

  void begin() { start_ = timeGetTime(); }

  enum class Line { ok, failed, gaveUp };
  // One line of the reply without its CR and LF, at most 1024 bytes.
  Line recvLine(std::u16string* line) {
    std::string bytes;
    // With no LF within 1024 bytes the line is cut here; for example, a 5000-digit status line
    // still reads as its first 1024 bytes.
    while (bytes.size() < kLineBytes) {
      uint8_t byte = 0;
      size_t received = 0;
      // Reading one byte per call means nothing past the LF is ever taken from the socket, so the
      // next call starts exactly at the next line.
      const SocketStatus status = tcpReceive(record_->socket->handle, &byte, 1, received);
      if (status == SocketStatus::wouldBlock) {
        if (!pump(true)) return Line::gaveUp;
        continue;
      }
      // A status of ok with 0 bytes means the peer closed. A reply whose last line has no LF
      // therefore fails here instead of returning the partial line.
      if (status != SocketStatus::ok || received == 0) {
        velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] can't recv", "`anonymous-namespace'::recvLine");
        return Line::failed;
      }
      if (byte == '\n') break;
      // CR is dropped wherever it appears, so CRLF and bare LF endings give the same line.
      if (byte != '\r') bytes.push_back(static_cast<char>(byte));
    }
    *line = multiByteToUtf16(bytes);
    return Line::ok;
  }

  // Sends the whole request as the socket takes it; false (after the log line, or on giving up)
  // when it could not.
  bool send(const std::string& request) {
    size_t done = 0;
    while (done < request.size()) {
      size_t sent = 0;
      const SocketStatus status =
          tcpSend(record_->socket->handle, request.data() + done, request.size() - done, sent);
      // Only an outright failure is logged. A partial send moves done forward, and the pump
      // between chunks keeps the time limit and a quit in force.
      if (status == SocketStatus::failed) {
        velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] can't send", kReporter);
        return false;
      }
      done += sent;
      if (done < request.size() && !pump(true)) return false;
    }
    return true;
  }

  // Called before each connection attempt, so a proxy retry or a redirect never leaves the
  // previous socket open.
  void closeSocket() {
    if (record_->socket != nullptr) velTcpClose(record_->socket);
    record_->socket = nullptr;
  }

 private:
  UpdaterRecord* record_;
  uint32_t start_ = 0;
};

}  // namespace

bool Updater::run(UpdaterRecord* record, const char16_t* server, int32_t port, const char16_t* directory,
                  uint32_t gameVersion, const char16_t* caption) {
  Check check(record);
  // 1. The progress dialog.
  record->dialog = createProgressDialog();
  // Without a progress dialog no check is made and the program starts.
  if (record->dialog == nullptr) return true;
  check.begin();
  // This first pump shows the dialog and honours any quit already queued before a connection is
  // tried.
  if (!check.pump(false)) return true;

  // 2. Server and request path.
  char16_t host[kHostCapacity];
  // A null server or directory becomes an empty string; an empty host then fails to connect, logs
  // "can't connect" and goes on.
  velTextCopy(server != nullptr ? server : u"", host, kHostCapacity);
  char16_t path[kPathCapacity];
  velTextFormat(path, kPathCapacity, u"/%ls/ver%u.txt", directory != nullptr ? directory : u"", gameVersion);

  // 3. The user's proxy.
  char16_t proxyHost[kHostCapacity] = {};
  int32_t proxyPort = 0;
  char16_t setting[1024] = {};
  bool proxy = registryReadUserString(kInternetSettingsKey, u"ProxyServer", setting, sizeof setting) &&
               updaterParseProxy(setting, proxyHost, kHostCapacity, &proxyPort);
  if (proxy)
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] using proxy[%ls:%d]", kReporter, proxyHost, proxyPort);

  // Each pass is one connection. A refusing proxy switches proxy off and loops once more, and a
  // 301 loops with the new host, port and path; every other outcome returns.
  for (;;) {
    // 4. Connect, through the proxy while it works, else directly.
    if (!check.pump(false)) return true;
    check.closeSocket();
    int32_t result = velTcpConnect(&record->socket, proxy ? proxyHost : host, proxy ? proxyPort : port);
    if (result == VEL_OK) {
      // The connect is non-blocking, so it is polled with a 50 ms sleep between tries until it
      // settles or the time limit passes.
      while ((result = velTcpPollConnect(record->socket)) == VEL_RETRY) {
        if (!check.pump(true)) return true;
      }
    } else {
      // Cleared so that closeSocket and updaterRelease have nothing to close after a failed
      // connect.
      record->socket = nullptr;
    }
    if (result != VEL_OK) {
      // Only the proxy gets a second chance; the direct attempt that follows uses the original
      // server and port.
      if (proxy) {
        velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] can't connect, try to connect directly", kReporter);
        proxy = false;
        continue;
      }
      velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] can't connect", kReporter);
      return true;
    }
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] connected", kReporter);

    // 5. The request.
    char16_t request[kHostCapacity + kPathCapacity + 64];
    if (proxy) {
      velTextFormat(request, sizeof request / sizeof *request, u"GET http://%ls:%d%ls HTTP/1.0\n\n", host,
                    port, path);
    } else {
      velTextFormat(request, sizeof request / sizeof *request, u"GET %ls HTTP/1.0\nHost: %ls\n\n", path,
                    host);
    }
    if (!check.send(utf16ToMultiByte(request))) return true;

    // 6-7. The status line.
    std::u16string line;
    // recvLine has already logged a read failure, and giving up logs nothing; either way the
    // program starts.
    if (check.recvLine(&line) != Check::Line::ok) return true;
    // The number after the first item: "HTTP/1.0 404 Not Found" gives 404. A line with no number,
    // such as "garbage", gives 0 and falls through to the unknown-code branch.
    const int32_t status = updaterStatusCode(line.c_str());
    if (status == 200) {
      velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] newer version is here!", kReporter);
      // Only a link click (-1) yields false. OK, the close box or a dialog that could not be
      // created all go on.
      return showResultDialog(record->dialog, caption != nullptr ? caption : u"") != -1;
    }
    if (status == 404) {
      velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] this game is latest version", kReporter);
      return true;
    }
    if (status != 301) {
      velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] unknown return code: [%ls]", kReporter, line.c_str());
      return true;
    }
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] 301 Moved Permanently", kReporter);
    // Header lines are read until a Location line appears; a reply that ends first fails in
    // recvLine, and the program starts.
    do {
      if (check.recvLine(&line) != Check::Line::ok) return true;
    } while (!updaterIsLocationLine(line.c_str()));
    if (!updaterParseLocation(line.c_str(), host, kHostCapacity, &port, path, kPathCapacity)) {
      velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] illigal format[%ls]", kReporter, line.c_str());
      return true;
    }
  }
}

// Null fields are skipped and both fields are cleared, so calling this a second time does nothing.
void updaterRelease(UpdaterRecord* record) {
  if (record->socket != nullptr) velTcpClose(record->socket);
  record->socket = nullptr;
  if (record->dialog != nullptr) {
    destroyControls(record->dialog);
    destroyWindow(record->dialog);
  }
  record->dialog = nullptr;
}
