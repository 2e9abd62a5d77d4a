#include "platform/Window.h"

#include "platform/CodePage.h"
#include "platform/SdlWindows.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

// The window record behind an HWND.
struct HWND__ {
  // Kept as given; lookups compare the folded form.
  std::u16string className;
  std::u16string title;
  WNDPROC procedure = nullptr;
  uint32_t style = 0;
  // Screen rectangle including the frame; getClientRect subtracts the frame again.
  RECT rect;
  bool visible = false;
  bool topmost = false;
  bool minimized = false;
  LPARAM userData = 0;
  // Creator's small id from getCurrentThreadId; postMessage picks the queue by it.
  uint32_t thread = 0;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  // Counts validateRect calls, reported through windowGetInfo.
  uint32_t paints = 0;
  uint32_t frontRequests = 0;
  int listenFd = -1;  // publishes the class name to other processes
  // Window of another process, found through its published class name.
  bool remote = false;
  uint32_t remotePid = 0;
};

// Only hooks whose id is WH_KEYBOARD_LL are called, by windowInjectKey.
struct HHOOK__ {
  int id = 0;
  HOOKPROC procedure = nullptr;
};

namespace {

// Border sizes of the fake screen's captioned windows.
constexpr int kBorder = 3;
// Used for the frame in adjustWindowRect and again for the full-screen height.
constexpr int kCaption = 23;
constexpr int kTaskbar = 40;

// Handles are raw pointers to records owned by windows or remotes, so a handle is valid exactly
// while its record is in one of them.
struct WindowState {
  std::recursive_mutex lock;
  std::map<std::u16string, WNDPROC> classes;
  std::vector<std::unique_ptr<HWND__>> windows;
  std::vector<std::unique_ptr<HWND__>> remotes;
  // Keyed by the small thread ids of getCurrentThreadId, not system thread ids.
  std::map<uint32_t, std::deque<MSG>> queues;
  std::vector<std::unique_ptr<HHOOK__>> hooks;
  // destroyWindow clears any of these three that name the window it removes.
  HWND capture = nullptr;
  HWND foreground = nullptr;
  HWND active = nullptr;
  POINT cursor;
  int screenWidth = 1920;
  int screenHeight = 1080;
  uint32_t executionState = 0;
  uint32_t failingExecutionFlags = 0;
  std::vector<uint32_t> executionCalls;
  uint32_t nextThreadId = 1;
};

WindowState& state() {
  // Allocated once and never deleted, so it stays usable while other static objects are destroyed
  // at exit.
  static WindowState* s = new WindowState;
  return *s;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// Folds only ASCII A-Z; other characters compare exactly.
char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Class names compare without regard to ASCII case, as the platform's do; the published socket
// name uses the folded form so that both processes agree on it.
std::u16string folded(const std::u16string& s) {
  std::u16string out = s;
  for (char16_t& c : out) c = fold(c);
  return out;
}

// The length counts the family, the leading NUL and the name with no terminator, because abstract
// names are matched by length; both processes compute it the same way.
sockaddr_un classAddress(const std::u16string& className, socklen_t* length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract names are shared by every user of the machine, while a class name is looked up within
  // one user's session: the user id keeps two users' programs from finding each other.
  std::string name = "talverin-window/" + std::to_string(getuid()) + "/" + utf16ToUtf8(folded(className));
  size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);  // leading NUL: abstract name
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

int publish(const std::u16string& className) {
  // Non-blocking so that windowPollRemote's accept4 returns at once when nobody is waiting.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  socklen_t len = 0;
  sockaddr_un addr = classAddress(className, &len);
  // On failure the window is still created, only unpublished (listenFd stays -1).
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 8) != 0) {
    close(fd);  // another window of this class (perhaps in another process) already holds the name
    return -1;
  }
  return fd;
}

// Connects to the process that published the class; -1 when none did.
int connectTo(const std::u16string& className) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  socklen_t len = 0;
  sockaddr_un addr = classAddress(className, &len);
  // Fails at once when no socket is bound and listening under the name.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Compares pointers, so the handle of a destroyed window is simply not found.
HWND__* find(HWND window) {
  WindowState& s = state();
  for (auto& w : s.windows) {
    if (w.get() == window) return w.get();
  }
  for (auto& w : s.remotes) {
    if (w.get() == window) return w.get();
  }
  return nullptr;
}

HWND__* findLocal(HWND window) {
  HWND__* w = find(window);
  return (w != nullptr && !w->remote) ? w : nullptr;
}

uint32_t& threadSlot() {
  // Zero means no id given yet.
  thread_local uint32_t id = 0;
  return id;
}

}  // namespace

// Ids start at 1 and grow by one per thread; the lock is taken only on a thread's first call.
uint32_t getCurrentThreadId() {
  uint32_t& id = threadSlot();
  if (id == 0) {
    WindowState& s = state();
    Guard g(s.lock);
    id = s.nextThreadId++;
  }
  return id;
}

bool registerClass(const char16_t* className, WNDPROC procedure) {
  if (className == nullptr || procedure == nullptr) return false;
  WindowState& s = state();
  Guard g(s.lock);
  // emplace never overwrites, so a name differing only in ASCII case from a registered one returns
  // false.
  return s.classes.emplace(folded(className), procedure).second;
}

bool unregisterClass(const char16_t* className) {
  if (className == nullptr) return false;
  WindowState& s = state();
  Guard g(s.lock);
  return s.classes.erase(folded(className)) != 0;
}

bool isClassRegistered(const char16_t* className) {
  if (className == nullptr) return false;
  WindowState& s = state();
  Guard g(s.lock);
  return s.classes.count(folded(className)) != 0;
}

// exStyle and parent are ignored.
HWND createWindow(uint32_t, const char16_t* className, const char16_t* title, uint32_t style, int x, int y,
                  int width, int height, HWND, void* param) {
  if (className == nullptr) return nullptr;
  uint32_t thread = getCurrentThreadId();
  WindowState& s = state();
  HWND window = nullptr;
  {
    Guard g(s.lock);
    auto cls = s.classes.find(folded(className));
    if (cls == s.classes.end()) return nullptr;
    auto rec = std::make_unique<HWND__>();
    rec->className = className;
    rec->title = title != nullptr ? title : u"";
    rec->procedure = cls->second;
    rec->style = style;
    rec->rect = RECT{x, y, x + width, y + height};
    rec->visible = (style & WS_VISIBLE) != 0;
    rec->thread = thread;
    window = rec.get();
    // Stored before the creation messages so the procedure can already use the handle, for example
    // with setWindowLongPtr.
    s.windows.push_back(std::move(rec));
  }
  // The default procedure returns 1 for WM_NCCREATE, so a procedure that passes it on lets
  // creation go ahead.
  if (sendMessage(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(param)) == 0 ||
      sendMessage(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    destroyWindow(window);
    return nullptr;
  }
  Guard g(s.lock);
  // Looked up again because the procedure may have destroyed the window during WM_CREATE.
  HWND__* w = findLocal(window);
  if (w == nullptr) return nullptr;
  // Published only after creation succeeded; if another window of this class in any process holds
  // the name, this one gets -1.
  w->listenFd = publish(w->className);
  return window;
}

bool destroyWindow(HWND window) {
  WindowState& s = state();
  {
    Guard g(s.lock);
    // Proxy records of other processes are refused here.
    if (findLocal(window) == nullptr) return false;
  }
  sendMessage(window, WM_DESTROY, 0, 0);
  sendMessage(window, WM_NCDESTROY, 0, 0);
  Guard g(s.lock);
  // Searched again since a procedure may have destroyed the window during WM_DESTROY; false then.
  for (auto it = s.windows.begin(); it != s.windows.end(); ++it) {
    if (it->get() != window) continue;
    if ((*it)->listenFd >= 0) close((*it)->listenFd);
    // Drops the window's messages from every thread's queue, not only the owner's.
    for (auto& q : s.queues) {
      auto& dq = q.second;
      dq.erase(std::remove_if(dq.begin(), dq.end(), [&](const MSG& m) { return m.hwnd == window; }),
               dq.end());
    }
    if (s.capture == window) s.capture = nullptr;
    if (s.foreground == window) s.foreground = nullptr;
    if (s.active == window) s.active = nullptr;
    s.windows.erase(it);
    return true;
  }
  return false;
}

bool isWindow(HWND window) {
  WindowState& s = state();
  Guard g(s.lock);
  return find(window) != nullptr;
}

bool showWindow(HWND window, int command) {
  WindowState& s = state();
  Guard g(s.lock);
  HWND__* w = findLocal(window);
  if (w == nullptr) return false;
  bool was = w->visible;
  // Any command except SW_HIDE shows the window; the previous visibility is returned.
  w->visible = command != SW_HIDE;
  return was;
}

bool updateWindow(HWND window) {
  if (!isWindow(window)) return false;
  // Sent at once on the calling thread, not queued.
  sendMessage(window, WM_PAINT, 0, 0);
  return true;
}

// Example: rect {10,10,110,60}, SWP_NOSIZE, x=50, y=20 gives {50,20,150,70}. No call here clears
// topmost.
bool setWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, uint32_t flags) {
  WindowState& s = state();
  Guard g(s.lock);
  HWND__* w = findLocal(window);
  if (w == nullptr) return false;
  int32_t curW = w->rect.right - w->rect.left;
  int32_t curH = w->rect.bottom - w->rect.top;
  if (!(flags & SWP_NOMOVE)) {
    w->rect.left = x;
    w->rect.top = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    curW = width;
    curH = height;
  }
  w->rect.right = w->rect.left + curW;
  w->rect.bottom = w->rect.top + curH;
  if (!(flags & SWP_NOZORDER) && insertAfter == hwndTopmost()) w->topmost = true;
  if (flags & SWP_SHOWWINDOW) w->visible = true;
  if (flags & SWP_HIDEWINDOW) w->visible = false;
  return true;
}

bool getWindowRect(HWND window, RECT* rect) {
  WindowState& s = state();
  Guard g(s.lock);
  HWND__* w = findLocal(window);
  if (w == nullptr || rect == nullptr) return false;
  *rect = w->rect;
  return true;
}

bool getClientRect(HWND window, RECT* rect) {
  WindowState& s = state();
  Guard g(s.lock);
  HWND__* w = findLocal(window);
  if (w == nullptr || rect == nullptr) return false;
  RECT frame{0, 0, 0, 0};
  adjustWindowRect(&frame, w->style, false);
  // Example: a captioned window 646 by 509 minus the 6 by 29 frame gives {0,0,640,480}; negative
  // results are clamped to 0.
  const int width = (w->rect.right - w->rect.left) - (frame.right - frame.left);
  const int height = (w->rect.bottom - w->rect.top) - (frame.bottom - frame.top);
  *rect = RECT{0, 0, width > 0 ? width : 0, height > 0 ? height : 0};
  return true;
}

bool adjustWindowRect(RECT* rect, uint32_t style, bool menu) {
  if (rect == nullptr) return false;
  // WS_CAPTION is two bits; both must be set for a frame.
  if ((style & WS_CAPTION) == WS_CAPTION) {
    rect->left -= kBorder;
    rect->right += kBorder;
    rect->bottom += kBorder;
    rect->top -= kBorder + kCaption;
  }
  // A menu adds 20 to the top, with or without a caption.
  if (menu) rect->top -= 20;
  return true;
}

int getSystemMetrics(int index) {
  WindowState& s = state();
  Guard g(s.lock);
  switch (index) {
    case SM_CXSCREEN:
      return s.screenWidth;
    case SM_CYSCREEN:
      return s.screenHeight;
    case SM_CXFULLSCREEN:
      return s.screenWidth;
    case SM_CYFULLSCREEN:
      // With the default screen: 1080 - 40 - 23 = 1017.
      return s.screenHeight - kTaskbar - kCaption;
    default:
      return 0;
  }
}

LPARAM setWindowLongPtr(HWND window, int index, LPARAM value) {
  WindowState& s = state();
  Guard g(s.lock);
  HWND__* w = findLocal(window);
  // Only GWLP_USERDATA is stored; other indexes return 0 and change nothing, as does a previous
  // value of 0.
  if (w == nullptr || index != GWLP_USERDATA) return 0;
  LPARAM old = w->userData;
  w->userData = value;
  return old;
}

LPARAM getWindowLongPtr(HWND window, int index) {
  WindowState& s = state();
  Guard g(s.lock);
  HWND__* w = findLocal(window);
  if (w == nullptr || index != GWLP_USERDATA) return 0;
  return w->userData;
}

// The rectangle is ignored; the call only counts a validation.
bool validateRect(HWND window, const RECT*) {
  WindowState& s = state();
  Guard g(s.lock);
  HWND__* w = findLocal(window);
  if (w == nullptr) return false;
  ++w->paints;
  return true;
}

HICON loadIcon(uint16_t resourceId) {
  if (resourceId == 0) return nullptr;
  // Icons have no pixels here; the handle only has to be distinct and non-null.
  return reinterpret_cast<HICON>(static_cast<uintptr_t>(0x10000u + resourceId));
}

bool postMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  WindowState& s = state();
  Guard g(s.lock);
  uint32_t thread;
  // A null window posts to the calling thread's queue, as postQuitMessage does.
  if (window == nullptr) {
    thread = getCurrentThreadId();
  } else {
    HWND__* w = findLocal(window);
    if (w == nullptr) return false;
    // Goes to the owner's queue, whichever thread posts.
    thread = w->thread;
  }
  s.queues[thread].push_back(MSG{window, message, wParam, lParam});
  return true;
}

LRESULT sendMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    WindowState& s = state();
    Guard g(s.lock);
    HWND__* w = findLocal(window);
    if (w == nullptr) return 0;
    proc = w->procedure;
    // Any wParam other than ICON_BIG sets the small icon; the icon is recorded before the
    // procedure runs.
    if (message == WM_SETICON)
      (wParam == ICON_BIG ? w->bigIcon : w->smallIcon) = reinterpret_cast<HICON>(lParam);
  }
  // Runs on the calling thread without the lock, even when another thread owns the window.
  return proc(window, message, wParam, lParam);
}

void postQuitMessage(int exitCode) { postMessage(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0); }

namespace {

bool matches(const MSG& m, HWND filter, uint32_t first, uint32_t last) {
  if (filter != nullptr && m.hwnd != filter) return false;
  // A 0,0 range accepts every message; otherwise the range is inclusive.
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

bool takeMessage(MSG* msg, HWND filter, uint32_t first, uint32_t last, bool remove) {
  // Pumps cross-process requests and SDL events first, so what they queue is found in this same
  // call.
  windowPollRemote();
  sdlPumpEvents();
  WindowState& s = state();
  Guard g(s.lock);
  auto& q = s.queues[getCurrentThreadId()];
  // Takes the first match in arrival order; earlier non-matching messages stay queued.
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (!matches(*it, filter, first, last)) continue;
    if (msg != nullptr) *msg = *it;
    if (remove) q.erase(it);
    return true;
  }
  return false;
}

}  // namespace

bool peekMessage(MSG* msg, HWND filter, uint32_t first, uint32_t last, uint32_t remove) {
  return takeMessage(msg, filter, first, last, (remove & PM_REMOVE) != 0);
}

int getMessage(MSG* msg, HWND filter, uint32_t first, uint32_t last) {
  MSG m;
  // Returns -1 at once when nothing matches; it never waits.
  if (!takeMessage(&m, filter, first, last, true)) return -1;
  if (msg != nullptr) *msg = m;
  return m.message == WM_QUIT ? 0 : 1;
}

LRESULT dispatchMessage(const MSG* msg) {
  // Thread messages such as WM_QUIT have no window and are not dispatched.
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  return sendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// The brush value is the stock object index itself.
LRESULT getStockObject(int object) { return static_cast<LRESULT>(object); }

LRESULT getSysColorBrush(int colorIndex) { return static_cast<LRESULT>(0x10000 + colorIndex); }

LRESULT defWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM) {
  // WM_CTLCOLORMSGBOX to WM_CTLCOLORSTATIC: the dialog background behind every control.
  if (message >= 0x0132 && message <= 0x0138) return getSysColorBrush(COLOR_BTNFACE);
  switch (message) {
    case WM_NCCREATE:
      return 1;
    case WM_CLOSE:
      destroyWindow(window);
      return 0;
    case WM_PAINT:
      validateRect(window, nullptr);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before comparing.
      if ((wParam & 0xFFF0) == SC_CLOSE) sendMessage(window, WM_CLOSE, 0, 0);
      if ((wParam & 0xFFF0) == SC_RESTORE) showWindow(window, SW_SHOWNORMAL);
      return 0;
    default:
      return 0;
  }
}

HWND setCapture(HWND window) {
  WindowState& s = state();
  Guard g(s.lock);
  HWND old = s.capture;
  // The previous capture is returned even when the new handle is refused and nothing changes.
  if (findLocal(window) != nullptr) s.capture = window;
  return old;
}

bool releaseCapture() {
  WindowState& s = state();
  Guard g(s.lock);
  s.capture = nullptr;
  return true;
}

HWND getCapture() {
  WindowState& s = state();
  Guard g(s.lock);
  return s.capture;
}

bool getCursorPos(POINT* point) {
  if (point == nullptr) return false;
  WindowState& s = state();
  Guard g(s.lock);
  *point = s.cursor;
  return true;
}

bool setCursorPos(int x, int y) {
  WindowState& s = state();
  Guard g(s.lock);
  s.cursor = POINT{x, y};
  return true;
}

// A local window becomes foreground only, not active; true for a proxy means the byte was sent,
// not that the other process applied it.
bool setForegroundWindow(HWND window) {
  WindowState& s = state();
  std::u16string remoteClass;
  {
    Guard g(s.lock);
    HWND__* w = find(window);
    if (w == nullptr) return false;
    if (!w->remote) {
      s.foreground = window;
      return true;
    }
    remoteClass = w->className;
  }
  // Hand the request to the process that owns the window.
  int fd = connectTo(remoteClass);
  if (fd < 0) return false;
  char request = 'F';
  bool ok = send(fd, &request, 1, MSG_NOSIGNAL) == 1;
  close(fd);
  return ok;
}

HWND getForegroundWindow() {
  WindowState& s = state();
  Guard g(s.lock);
  return s.foreground;
}

HWND setActiveWindow(HWND window) {
  WindowState& s = state();
  Guard g(s.lock);
  HWND old = s.active;
  if (findLocal(window) != nullptr) s.active = window;
  return old;
}

HWND getActiveWindow() {
  WindowState& s = state();
  Guard g(s.lock);
  return s.active;
}

bool bringWindowToTop(HWND window) { return isWindow(window); }

uint32_t getWindowThreadProcessId(HWND window, uint32_t* processId) {
  WindowState& s = state();
  Guard g(s.lock);
  HWND__* w = find(window);
  if (w == nullptr) return 0;
  // A proxy reports its recorded process id and thread 0.
  if (processId != nullptr) *processId = w->remote ? w->remotePid : static_cast<uint32_t>(getpid());
  return w->remote ? 0 : w->thread;
}

// Input attachment is not modelled; always succeeds.
bool attachThreadInput(uint32_t, uint32_t, bool) { return true; }

HWND findWindow(const char16_t* className, const char16_t* title) {
  if (className == nullptr) return nullptr;
  std::u16string cls = folded(className);
  WindowState& s = state();
  {
    Guard g(s.lock);
    // The title is compared only in this local search; the cross-process lookup matches the class
    // alone.
    for (auto& w : s.windows) {
      if (folded(w->className) == cls && (title == nullptr || w->title == title)) return w.get();
    }
  }
  int fd = connectTo(className);
  if (fd < 0) return nullptr;
  ucred cred{};
  socklen_t len = sizeof(cred);
  uint32_t pid = 0;
  // On Linux SO_PEERCRED on the connecting side gives the process that called listen on the name.
  const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
  if (known) pid = static_cast<uint32_t>(cred.pid);
  close(fd);
  // Any user may bind any abstract name: a name held by another user's process is no window of ours.
  if (!known || cred.uid != getuid()) return nullptr;
  if (pid == static_cast<uint32_t>(getpid())) return nullptr;  // our own window was destroyed meanwhile
  Guard g(s.lock);
  // Proxies are reused per class and process, so repeated lookups return the same handle; only
  // windowResetForTests removes them.
  for (auto& w : s.remotes) {
    if (folded(w->className) == cls && w->remotePid == pid) return w.get();
  }
  auto rec = std::make_unique<HWND__>();
  rec->className = className;
  rec->remote = true;
  rec->remotePid = pid;
  s.remotes.push_back(std::move(rec));
  return s.remotes.back().get();
}

// Accepts every pending connection on each published window; the listening socket is non-blocking,
// so accept4 fails once none are left.
void windowPollRemote() {
  WindowState& s = state();
  std::vector<HWND> fronted;
  {
    Guard g(s.lock);
    for (auto& w : s.windows) {
      if (w->listenFd < 0) continue;
      for (;;) {
        int fd = accept4(w->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        // Any user may connect to an abstract name; only our own user's programs are heard.
        ucred peer{};
        socklen_t peerLength = sizeof(peer);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.uid != getuid()) {
          close(fd);
          continue;
        }
        // The peer writes its request before closing; a probe from findWindow writes nothing.
        char request = 0;
        // Accepted sockets block; the 100 ms timeout bounds a silent peer, while findWindow's
        // probe closes at once and recv returns 0.
        timeval tv{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        if (recv(fd, &request, 1, 0) == 1 && request == 'F') {
          // Each request counts and fronts the window, so two requests queue two WM_ACTIVATEAPP
          // messages.
          ++w->frontRequests;
          s.foreground = w.get();
          s.active = w.get();
          fronted.push_back(w.get());
        }
        close(fd);
      }
    }
    for (HWND w : fronted) {
      HWND__* rec = findLocal(w);
      // Queued after all sockets are drained, with wParam 1, on the owning thread's queue.
      if (rec != nullptr) s.queues[rec->thread].push_back(MSG{w, WM_ACTIVATEAPP, 1, 0});
    }
  }
}

// instance and threadId are ignored; each call adds a new hook, even for a procedure already
// hooked.
HHOOK setWindowsHookEx(int id, HOOKPROC procedure, void*, uint32_t) {
  if (procedure == nullptr) return nullptr;
  WindowState& s = state();
  Guard g(s.lock);
  auto hook = std::make_unique<HHOOK__>();
  hook->id = id;
  hook->procedure = procedure;
  s.hooks.push_back(std::move(hook));
  return s.hooks.back().get();
}

bool unhookWindowsHookEx(HHOOK hook) {
  WindowState& s = state();
  Guard g(s.lock);
  for (auto it = s.hooks.begin(); it != s.hooks.end(); ++it) {
    if (it->get() == hook) {
      s.hooks.erase(it);
      return true;
    }
  }
  return false;
}

// Does not call later hooks; windowInjectKey itself calls each hook in turn.
LRESULT callNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

uint32_t setThreadExecutionState(uint32_t flags) {
  WindowState& s = state();
  Guard g(s.lock);
  s.executionCalls.push_back(flags);
  // The request is recorded even when it fails. Example: failing 0x2, flags 0x80000002 returns 0
  // and changes nothing.
  if (s.failingExecutionFlags != 0 && (flags & s.failingExecutionFlags) == s.failingExecutionFlags) return 0;
  // Example: state 0, flags ES_CONTINUOUS|ES_SYSTEM_REQUIRED returns 0x80000000 and stores 0x1;
  // the next call returns 0x80000001. Without ES_CONTINUOUS the stored state stays.
  uint32_t old = s.executionState | ES_CONTINUOUS;
  if (flags & ES_CONTINUOUS) s.executionState = flags & ~ES_CONTINUOUS;
  return old;
}

bool windowInjectClose(HWND window) { return postMessage(window, WM_CLOSE, 0, 0); }

namespace {

// Window messages carry the side-less code of a modifier; the low-level hook sees the side.
uint32_t messageVirtualKey(uint32_t virtualKey) {
  // Other codes pass unchanged; hooks still see the side-specific code.
  switch (virtualKey) {
    case 0xA0:
    case 0xA1:
      return 0x10;  // VK_SHIFT
    case 0xA2:
    case 0xA3:
      return 0x11;  // VK_CONTROL
    case 0xA4:
    case 0xA5:
      return 0x12;  // VK_MENU
    default:
      return virtualKey;
  }
}

}  // namespace

bool windowInjectKey(uint32_t virtualKey, bool down, uint32_t scanCode, bool wasDown) {
  std::vector<HOOKPROC> procs;
  HWND target = nullptr;
  {
    WindowState& s = state();
    Guard g(s.lock);
    // Newest hook first; the procedures and the target are copied under the lock, and the hooks
    // run without it.
    for (auto it = s.hooks.rbegin(); it != s.hooks.rend(); ++it) {
      if ((*it)->id == WH_KEYBOARD_LL) procs.push_back((*it)->procedure);
    }
    // Only a foreground window of this process receives the key; a proxy or none means hooks only.
    target = findLocal(s.foreground) != nullptr ? s.foreground : nullptr;
  }
  const bool extended = (scanCode & 0x80) != 0;
  KBDLLHOOKSTRUCT info;
  info.vkCode = virtualKey;
  info.scanCode = scanCode & 0x7F;
  info.flags = (extended ? LLKHF_EXTENDED : 0) | (down ? 0 : LLKHF_UP);
  for (HOOKPROC proc : procs) {
    // The first hook returning non-zero stops the rest and nothing is posted.
    if (proc(HC_ACTION, down ? WM_KEYDOWN : WM_KEYUP, reinterpret_cast<LPARAM>(&info)) != 0) return false;
  }
  if (target != nullptr) {
    // lParam: repeat count 1, the scan code, the extended flag, the previous state (bit 30: down
    // before, so a release or a repeat) and the transition (bit 31: a release).
    LPARAM lParam = 0;
    // Without a scan code lParam stays 0. Example: scan 0x9C pressed fresh gives 0x011C0001;
    // released gives 0xC11C0001.
    if (scanCode != 0)
      lParam = static_cast<LPARAM>(1u | ((scanCode & 0x7Fu) << 16) | (extended ? 1u << 24 : 0u) |
                                   (down ? (wasDown ? 0x40000000u : 0u) : 0xC0000000u));
    postMessage(target, down ? WM_KEYDOWN : WM_KEYUP, messageVirtualKey(virtualKey), lParam);
  }
  return true;
}

bool windowInjectFocus(HWND window, bool active) {
  WindowState& s = state();
  {
    Guard g(s.lock);
    if (findLocal(window) == nullptr) return false;
    if (active) {
      s.foreground = window;
      s.active = window;
    } else if (s.foreground == window) {
      s.foreground = nullptr;
      s.active = nullptr;
    }
  }
  return postMessage(window, WM_ACTIVATEAPP, active ? 1 : 0, 0);
}

bool windowSetMinimized(HWND window, bool minimized) {
  RECT client;
  {
    WindowState& s = state();
    Guard g(s.lock);
    HWND__* w = findLocal(window);
    if (w == nullptr) return false;
    // No change means nothing posted and true.
    if (w->minimized == minimized) return true;
    w->minimized = minimized;
  }
  // The rectangle itself is not changed by minimising; the client size comes from it.
  getClientRect(window, &client);
  const LPARAM size =
      minimized ? 0 : static_cast<LPARAM>((client.right & 0xFFFF) | ((client.bottom & 0xFFFF) << 16));
  return postMessage(window, WM_SIZE, minimized ? SIZE_MINIMIZED : SIZE_RESTORED, size);
}

bool isIconic(HWND window) {
  WindowState& s = state();
  Guard g(s.lock);
  HWND__* w = findLocal(window);
  return w != nullptr && w->minimized;
}

void windowSetScreen(int width, int height) {
  WindowState& s = state();
  Guard g(s.lock);
  // Not checked; getSystemMetrics returns these as given.
  s.screenWidth = width;
  s.screenHeight = height;
}

void windowSetExecutionStateFailure(uint32_t failingFlags) {
  WindowState& s = state();
  Guard g(s.lock);
  // Zero turns failures off; see setThreadExecutionState.
  s.failingExecutionFlags = failingFlags;
}

std::vector<uint32_t> windowExecutionStateCalls() {
  WindowState& s = state();
  Guard g(s.lock);
  return s.executionCalls;
}

bool windowGetInfo(HWND window, WindowInfo* info) {
  WindowState& s = state();
  Guard g(s.lock);
  // Proxy records are refused.
  HWND__* w = findLocal(window);
  if (w == nullptr || info == nullptr) return false;
  info->className = w->className;
  info->title = w->title;
  info->style = w->style;
  info->rect = w->rect;
  info->visible = w->visible;
  info->topmost = w->topmost;
  info->minimized = w->minimized;
  info->bigIcon = w->bigIcon;
  info->smallIcon = w->smallIcon;
  info->paints = w->paints;
  info->frontRequests = w->frontRequests;
  return true;
}

size_t windowCount() {
  WindowState& s = state();
  Guard g(s.lock);
  // Counts this process's windows only, not proxies.
  return s.windows.size();
}

size_t windowHookCount() {
  WindowState& s = state();
  Guard g(s.lock);
  return s.hooks.size();
}

void windowResetForTests() {
  WindowState& s = state();
  Guard g(s.lock);
  for (auto& w : s.windows) {
    // Closing the sockets frees the names for the next test; no WM_DESTROY is sent and old handles
    // are no longer found.
    if (w->listenFd >= 0) close(w->listenFd);
  }
  s.windows.clear();
  s.remotes.clear();
  s.classes.clear();
  s.queues.clear();
  s.hooks.clear();
  s.capture = s.foreground = s.active = nullptr;
  s.cursor = POINT{};
  s.screenWidth = 1920;
  s.screenHeight = 1080;
  s.executionState = 0;
  s.failingExecutionFlags = 0;
  // Thread ids and the id counter are not reset, so threads keep their ids across tests.
  s.executionCalls.clear();
}

}  // namespace platform
