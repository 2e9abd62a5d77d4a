// The X error and I/O error handlers of the SDL window back end (see X11Display.h).
#include "platform/X11Display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {

// The X windows of the SDL windows being watched; a slot is free while its id is 0.
struct WatchedWindow {
  std::atomic<unsigned long> xid{0};
  std::atomic<bool> gone{false};
};

struct LossState {
  std::array<WatchedWindow, 8> windows;
  std::atomic<bool> connectionLost{false};
  std::atomic<bool> anyLoss{false};
  // The first loss, described; the handlers write it, x11TakeLoss reads it once.
  std::mutex lock;
  std::string what;
  bool taken = false;
};

// Never destroyed: the handlers may run while the process's statics are being torn down.
LossState& state() {
  static LossState* instance = new LossState;
  return *instance;
}

void noteLoss(const std::string& what) {
  LossState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.what.empty()) s.what = what;
  s.anyLoss = true;
}

WatchedWindow* watchedWindow(unsigned long xid) {
  if (xid == 0) return nullptr;
  for (WatchedWindow& w : state().windows)
    if (w.xid.load() == xid) return &w;
  return nullptr;
}

// "BadDrawable (invalid Pixmap or Window parameter), request X_ShmPutImage"-like text; names come
// from Xlib's local error database only (a handler must not send requests).
std::string describe(Display* display, const XErrorEvent& e) {
  char text[160] = "";
  XGetErrorText(display, e.error_code, text, sizeof text);
  char number[16];
  std::snprintf(number, sizeof number, "%u", unsigned(e.request_code));
  char request[96] = "";
  XGetErrorDatabaseText(display, "XRequest", number, "", request, sizeof request);
  char line[320];
  if (request[0] != '\0') {
    std::snprintf(line, sizeof line, "X error %s, request %s", text, request);
  } else {
    std::snprintf(line, sizeof line, "X error %s, request %u.%u", text, unsigned(e.request_code),
                  unsigned(e.minor_code));
  }
  return line;
}

int onError(Display* display, XErrorEvent* e) {
  LossState& s = state();
  if (WatchedWindow* w = watchedWindow(e->resourceid)) {
    if (!w->gone.exchange(true))
      noteLoss("the window was destroyed by another program (" + describe(display, *e) + ")");
    return 0;
  }
  // Requests that still name what belonged to a lost window (its GL drawable, a graphics context)
  // fail as well; the loss is already noted.
  if (s.anyLoss) return 0;
  // Anything else would have ended the process in Xlib's default handler. The display refused
  // something the program cannot do without: it ends as when its windows close.
  noteLoss("the X display refused a request (" + describe(display, *e) + ")");
  for (WatchedWindow& w : s.windows)
    if (w.xid.load() != 0) w.gone = true;
  return 0;
}

int onIoError(Display* display) {
  LossState& s = state();
  if (!s.connectionLost.exchange(true)) {
    const char* name = XDisplayString(display);
    noteLoss(std::string("the connection to the X display \"") + (name ? name : "") + "\" was lost");
  }
  for (WatchedWindow& w : s.windows) w.gone = true;
  return 0;
}

Bool isUnmapOf(Display*, XEvent* e, XPointer window) {
  return e->type == UnmapNotify && e->xunmap.window == *reinterpret_cast<const Window*>(window);
}

// Called by Xlib after the I/O error handler, in place of its default, which exits. Returning leaves
// the connection marked dead: Xlib's later calls on it return at once.
void onIoErrorExit(Display*, void*) {}

}  // namespace

uint64_t x11Watch(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  // SDL's video start put its own handler in, which exits through Xlib's default: ours go over it,
  // once. SDL's short-lived handlers around its own requests still come first and put ours back.
  static std::once_flag installed;
  std::call_once(installed, [] {
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onIoError);
  });
  XSetIOErrorExitHandler(info.info.x11.display, onIoErrorExit, nullptr);
  const unsigned long xid = info.info.x11.window;
  if (watchedWindow(xid) == nullptr) {
    for (WatchedWindow& w : state().windows) {
      unsigned long expected = 0;
      if (w.xid.compare_exchange_strong(expected, xid)) {
        w.gone = state().connectionLost.load();
        break;
      }
    }
  }
  return xid;
}

void x11Unwatch(uint64_t watch) {
  WatchedWindow* w = watchedWindow(static_cast<unsigned long>(watch));
  if (w != nullptr && !w->gone) w->xid = 0;
}

void x11DestroyWindow(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    SDL_DestroyWindow(window);
    return;
  }
  // The window may be gone whatever this process knows of it yet (another program can destroy it at
  // any moment), and the unmap is of no use to a window about to be destroyed: an UnmapNotify of the
  // process's own, first in the queue, ends SDL's wait at once. Whatever of it and of the server's
  // own SDL left in the queue goes with the window.
  Display* display = info.info.x11.display;
  Window xid = info.info.x11.window;
  XEvent unmap{};
  unmap.xunmap.type = UnmapNotify;
  unmap.xunmap.send_event = True;
  unmap.xunmap.display = display;
  unmap.xunmap.event = xid;
  unmap.xunmap.window = xid;
  XPutBackEvent(display, &unmap);
  SDL_DestroyWindow(window);
  if (state().connectionLost) return;
  XEvent left;
  while (XCheckIfEvent(display, &left, isUnmapOf, reinterpret_cast<XPointer>(&xid))) {
  }
}

bool x11ConnectionLost() { return state().connectionLost.load(); }

bool x11WindowLost(uint64_t watch) {
  if (watch == 0) return false;
  if (state().connectionLost) return true;
  WatchedWindow* w = watchedWindow(static_cast<unsigned long>(watch));
  return w != nullptr && w->gone;
}

bool x11TakeLoss(std::string* what) {
  LossState& s = state();
  if (!s.anyLoss) return false;
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.taken) return false;
  s.taken = true;
  if (what != nullptr) *what = s.what;
  return true;
}

}  // namespace platform
