/*
 * Bridges SDL events to the program's windows. sdlAttachWindow ties an SDL window id to a program
 * HWND and an X11 watch. sdlPumpEvents, run on the thread that owns those windows, drains SDL's
 * queue: window events become injected close, focus and minimize calls, and key events become
 * injected key messages plus a shared 256-byte key state in DirectInput scan-code order, which
 * sdlKeyboardState ORs into callers' buffers. The table's mutex guards ties and key state and is
 * released before calling into the window layer. Windows whose X window or display was lost are
 * closed once through the same close path.
 */
#include "platform/SdlWindows.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/X11Display.h"

namespace platform {

namespace {

struct SdlWindowTie {
  HWND window = nullptr;
  uint64_t watch = 0;          // its X window's watch (0 off X11)
  bool closedForLoss = false;  // WM_CLOSE already sent because the window went away
};

// owners maps SDL window ids to their ties; an HWND may appear under several ids.
struct SdlWindowTable {
  std::mutex lock;
  std::map<uint32_t, SdlWindowTie> owners;
  uint8_t keys[256] = {};  // live key state by DirectInput scan code
};

// Never destroyed: a device that static destruction still tears down unties its window here.
SdlWindowTable& table() {
  static SdlWindowTable* instance = new SdlWindowTable;
  return *instance;
}

struct KeyCode {
  SDL_Scancode scancode;
  uint8_t dik;  // the key's scan code as DirectInput numbers it (extended keys have bit 7 set)
  uint8_t vk;   // the virtual-key code the low-level hook sees
};

// SDL numbers keys by their USB usage, DirectInput by the PC keyboard's scan codes; both name the
// position of a key, not its character, so the table holds for every layout.
constexpr KeyCode kKeyCodes[] = {
    {SDL_SCANCODE_A, 0x1E, 'A'},
    {SDL_SCANCODE_B, 0x30, 'B'},
    {SDL_SCANCODE_C, 0x2E, 'C'},
    {SDL_SCANCODE_D, 0x20, 'D'},
    {SDL_SCANCODE_E, 0x12, 'E'},
    {SDL_SCANCODE_F, 0x21, 'F'},
    {SDL_SCANCODE_G, 0x22, 'G'},
    {SDL_SCANCODE_H, 0x23, 'H'},
    {SDL_SCANCODE_I, 0x17, 'I'},
    {SDL_SCANCODE_J, 0x24, 'J'},
    {SDL_SCANCODE_K, 0x25, 'K'},
    {SDL_SCANCODE_L, 0x26, 'L'},
    {SDL_SCANCODE_M, 0x32, 'M'},
    {SDL_SCANCODE_N, 0x31, 'N'},
    {SDL_SCANCODE_O, 0x18, 'O'},
    {SDL_SCANCODE_P, 0x19, 'P'},
    {SDL_SCANCODE_Q, 0x10, 'Q'},
    {SDL_SCANCODE_R, 0x13, 'R'},
    {SDL_SCANCODE_S, 0x1F, 'S'},
    {SDL_SCANCODE_T, 0x14, 'T'},
    {SDL_SCANCODE_U, 0x16, 'U'},
    {SDL_SCANCODE_V, 0x2F, 'V'},
    {SDL_SCANCODE_W, 0x11, 'W'},
    {SDL_SCANCODE_X, 0x2D, 'X'},
    {SDL_SCANCODE_Y, 0x15, 'Y'},
    {SDL_SCANCODE_Z, 0x2C, 'Z'},
    {SDL_SCANCODE_1, 0x02, '1'},
    {SDL_SCANCODE_2, 0x03, '2'},
    {SDL_SCANCODE_3, 0x04, '3'},
    {SDL_SCANCODE_4, 0x05, '4'},
    {SDL_SCANCODE_5, 0x06, '5'},
    {SDL_SCANCODE_6, 0x07, '6'},
    {SDL_SCANCODE_7, 0x08, '7'},
    {SDL_SCANCODE_8, 0x09, '8'},
    {SDL_SCANCODE_9, 0x0A, '9'},
    {SDL_SCANCODE_0, 0x0B, '0'},
    {SDL_SCANCODE_RETURN, 0x1C, 0x0D},
    {SDL_SCANCODE_ESCAPE, 0x01, 0x1B},
    {SDL_SCANCODE_BACKSPACE, 0x0E, 0x08},
    {SDL_SCANCODE_TAB, 0x0F, 0x09},
    {SDL_SCANCODE_SPACE, 0x39, 0x20},
    {SDL_SCANCODE_MINUS, 0x0C, 0xBD},
    {SDL_SCANCODE_EQUALS, 0x0D, 0xBB},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, 0xDB},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, 0xDD},
    {SDL_SCANCODE_BACKSLASH, 0x2B, 0xDC},
    {SDL_SCANCODE_NONUSHASH, 0x2B, 0xDC},
    {SDL_SCANCODE_SEMICOLON, 0x27, 0xBA},
    {SDL_SCANCODE_APOSTROPHE, 0x28, 0xDE},
    {SDL_SCANCODE_GRAVE, 0x29, 0xC0},
    {SDL_SCANCODE_COMMA, 0x33, 0xBC},
    {SDL_SCANCODE_PERIOD, 0x34, 0xBE},
    {SDL_SCANCODE_SLASH, 0x35, 0xBF},
    {SDL_SCANCODE_CAPSLOCK, 0x3A, 0x14},
    {SDL_SCANCODE_F1, 0x3B, 0x70},
    {SDL_SCANCODE_F2, 0x3C, 0x71},
    {SDL_SCANCODE_F3, 0x3D, 0x72},
    {SDL_SCANCODE_F4, 0x3E, 0x73},
    {SDL_SCANCODE_F5, 0x3F, 0x74},
    {SDL_SCANCODE_F6, 0x40, 0x75},
    {SDL_SCANCODE_F7, 0x41, 0x76},
    {SDL_SCANCODE_F8, 0x42, 0x77},
    {SDL_SCANCODE_F9, 0x43, 0x78},
    {SDL_SCANCODE_F10, 0x44, 0x79},
    {SDL_SCANCODE_F11, 0x57, 0x7A},
    {SDL_SCANCODE_F12, 0x58, 0x7B},
    {SDL_SCANCODE_F13, 0x64, 0x7C},
    {SDL_SCANCODE_F14, 0x65, 0x7D},
    {SDL_SCANCODE_F15, 0x66, 0x7E},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7, 0x2C},
    {SDL_SCANCODE_SCROLLLOCK, 0x46, 0x91},
    {SDL_SCANCODE_PAUSE, 0xC5, 0x13},
    {SDL_SCANCODE_INSERT, 0xD2, 0x2D},
    {SDL_SCANCODE_HOME, 0xC7, 0x24},
    {SDL_SCANCODE_PAGEUP, 0xC9, 0x21},
    {SDL_SCANCODE_DELETE, 0xD3, 0x2E},
    {SDL_SCANCODE_END, 0xCF, 0x23},
    {SDL_SCANCODE_PAGEDOWN, 0xD1, 0x22},
    {SDL_SCANCODE_RIGHT, 0xCD, 0x27},
    {SDL_SCANCODE_LEFT, 0xCB, 0x25},
    {SDL_SCANCODE_DOWN, 0xD0, 0x28},
    {SDL_SCANCODE_UP, 0xC8, 0x26},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, 0x90},
    {SDL_SCANCODE_KP_DIVIDE, 0xB5, 0x6F},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, 0x6A},
    {SDL_SCANCODE_KP_MINUS, 0x4A, 0x6D},
    {SDL_SCANCODE_KP_PLUS, 0x4E, 0x6B},
    {SDL_SCANCODE_KP_ENTER, 0x9C, 0x0D},
    {SDL_SCANCODE_KP_1, 0x4F, 0x61},
    {SDL_SCANCODE_KP_2, 0x50, 0x62},
    {SDL_SCANCODE_KP_3, 0x51, 0x63},
    {SDL_SCANCODE_KP_4, 0x4B, 0x64},
    {SDL_SCANCODE_KP_5, 0x4C, 0x65},
    {SDL_SCANCODE_KP_6, 0x4D, 0x66},
    {SDL_SCANCODE_KP_7, 0x47, 0x67},
    {SDL_SCANCODE_KP_8, 0x48, 0x68},
    {SDL_SCANCODE_KP_9, 0x49, 0x69},
    {SDL_SCANCODE_KP_0, 0x52, 0x60},
    {SDL_SCANCODE_KP_PERIOD, 0x53, 0x6E},
    {SDL_SCANCODE_KP_EQUALS, 0x8D, 0x92},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, 0xE2},
    {SDL_SCANCODE_APPLICATION, 0xDD, 0x5D},
    // The keys of the Japanese keyboard: ro, kana, yen, henkan, muhenkan.
    {SDL_SCANCODE_INTERNATIONAL1, 0x73, 0xE2},
    {SDL_SCANCODE_INTERNATIONAL2, 0x70, 0x15},
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D, 0xDC},
    {SDL_SCANCODE_INTERNATIONAL4, 0x79, 0x1C},
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B, 0x1D},
    {SDL_SCANCODE_LCTRL, 0x1D, 0xA2},
    {SDL_SCANCODE_LSHIFT, 0x2A, 0xA0},
    {SDL_SCANCODE_LALT, 0x38, 0xA4},
    {SDL_SCANCODE_LGUI, 0xDB, 0x5B},
    {SDL_SCANCODE_RCTRL, 0x9D, 0xA3},
    {SDL_SCANCODE_RSHIFT, 0x36, 0xA1},
    {SDL_SCANCODE_RALT, 0xB8, 0xA5},
    {SDL_SCANCODE_RGUI, 0xDC, 0x5C},
};

const KeyCode* keyCodeOf(int32_t scancode) {
  // Built once, on first use. Scancodes missing from kKeyCodes stay null. The table gives
  // SDL_SCANCODE_BACKSLASH and SDL_SCANCODE_NONUSHASH the same codes, so both press the same
  // DirectInput key.
  static const std::array<const KeyCode*, SDL_NUM_SCANCODES> byScancode = [] {
    std::array<const KeyCode*, SDL_NUM_SCANCODES> a{};
    for (const KeyCode& k : kKeyCodes) a[k.scancode] = &k;
    return a;
  }();
  // Out-of-range scancodes are rejected before indexing the array.
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return nullptr;
  return byScancode[static_cast<size_t>(scancode)];
}

struct TiedWindow {
  uint32_t sdlWindowId;
  SdlWindowTie tie;
};

// The tied windows that belong to the calling thread (the only ones its pump may speak for).
std::vector<TiedWindow> tiesOfThisThread() {
  std::vector<TiedWindow> tied;
  {
    // Ties are copied under the lock, so getWindowThreadProcessId below runs without holding the
    // table lock.
    std::lock_guard<std::mutex> guard(table().lock);
    for (const auto& [id, tie] : table().owners) tied.push_back({id, tie});
  }
  const uint32_t thread = getCurrentThreadId();
  std::vector<TiedWindow> mine;
  for (const TiedWindow& t : tied)
    if (getWindowThreadProcessId(t.tie.window, nullptr) == thread) mine.push_back(t);
  return mine;
}

std::vector<HWND> windowsOf(const std::vector<TiedWindow>& ties) {
  std::vector<HWND> windows;
  for (const TiedWindow& t : ties)
    if (std::find(windows.begin(), windows.end(), t.tie.window) == windows.end())
      windows.push_back(t.tie.window);
  return windows;
}

void setKey(uint8_t dik, bool down) {
  std::lock_guard<std::mutex> guard(table().lock);
  // 0x80 is the pressed bit of a DirectInput key-state byte; sdlKeyboardState ORs it into the
  // caller's state.
  table().keys[dik] = down ? 0x80 : 0;
}

void handleKey(const SDL_KeyboardEvent& key) {
  const KeyCode* code = keyCodeOf(key.keysym.scancode);
  // Keys with no mapping are dropped entirely and leave no state.
  if (code == nullptr) return;
  const bool down = key.type == SDL_KEYDOWN;
  // A key a hook swallows never reaches the program; a release always counts, so that nothing stays
  // held when the hook's verdict changed between press and release.
  bool wasDown = key.repeat != 0;
  {
    std::lock_guard<std::mutex> guard(table().lock);
    // wasDown is passed to windowInjectKey as the key's earlier state. It is true for SDL
    // auto-repeat or when the table already holds the key pressed.
    wasDown = wasDown || table().keys[code->dik] != 0;
  }
  const bool delivered = windowInjectKey(code->vk, down, code->dik, wasDown);
  // A press the window layer did not deliver leaves the state up, while any release clears it.
  if (delivered || !down) setKey(code->dik, down);
}

void handleWindowEvent(const SDL_WindowEvent& event, std::vector<HWND>& closed) {
  HWND window = sdlWindowOwner(event.windowID);
  // Events for untied windows, or for windows already destroyed, are ignored.
  if (window == nullptr || !isWindow(window)) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
      // closed records the windows whose close was injected, so SDL_QUIT and the loss check in the
      // same pump do not ask them again.
      if (windowInjectClose(window)) closed.push_back(window);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      windowInjectFocus(window, true);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      // Every held key is cleared before focus-out is injected, so no key stays down in the state
      // once focus moves away.
      sdlReleaseKeys();
      windowInjectFocus(window, false);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      windowSetMinimized(window, true);
      break;
    case SDL_WINDOWEVENT_RESTORED:
    // A restored or maximized window both count as not minimized.
    case SDL_WINDOWEVENT_MAXIMIZED:
      windowSetMinimized(window, false);
      break;
    default:
      break;
  }
}

}  // namespace

void sdlAttachWindow(uint32_t sdlWindowId, HWND window) {
  // The watch is computed before the lock is taken.
  const uint64_t watch = x11Watch(SDL_GetWindowFromID(sdlWindowId));
  std::lock_guard<std::mutex> guard(table().lock);
  // operator[] creates the tie or updates window and watch in place. A re-attached id keeps its
  // closedForLoss flag.
  SdlWindowTie& tie = table().owners[sdlWindowId];
  tie.window = window;
  tie.watch = watch;
}

void sdlDetachWindow(uint32_t sdlWindowId) {
  std::lock_guard<std::mutex> guard(table().lock);
  // Erasing an unknown id does nothing.
  table().owners.erase(sdlWindowId);
}

HWND sdlWindowOwner(uint32_t sdlWindowId) {
  std::lock_guard<std::mutex> guard(table().lock);
  auto it = table().owners.find(sdlWindowId);
  return it == table().owners.end() ? nullptr : it->second.window;
}

// Input counts as live only while SDL's video subsystem is initialised; otherwise pumping and
// state reads do nothing.
bool sdlInputLive() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

void sdlPumpEvents() {
  // The thread_local flag stops re-entry: if a handler called from this pump pumps again on the
  // same thread, the inner call returns at once. Other threads pump independently.
  thread_local bool pumping = false;
  if (pumping || !sdlInputLive()) return;
  const std::vector<TiedWindow> ties = tiesOfThisThread();
  const std::vector<HWND> mine = windowsOf(ties);
  // A thread with no tied windows does not poll, so it cannot consume events meant for another
  // thread's windows.
  if (mine.empty()) return;
  pumping = true;
  std::vector<HWND> closed;
  SDL_Event event;
  // A connection the server dropped has no events left to give.
  while (!x11ConnectionLost() && SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_WINDOWEVENT:
        handleWindowEvent(event.window, closed);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        handleKey(event.key);
        break;
      case SDL_QUIT:
        // Closing the last window also sends SDL_QUIT: a window already asked to close is not asked again.
        for (HWND w : mine) {
          if (std::find(closed.begin(), closed.end(), w) == closed.end() && windowInjectClose(w))
            closed.push_back(w);
        }
        break;
      default:
        break;  // pads are read through their state, not their events
    }
  }
  // A window destroyed under the program, or its display gone, closes as its close button would
  // close it, once.
  for (const TiedWindow& t : ties) {
    // closedForLoss is read from the snapshot taken at the start; the table copy is set below, so
    // the next pump skips this tie.
    if (t.tie.closedForLoss || !x11WindowLost(t.tie.watch)) continue;
    {
      std::lock_guard<std::mutex> guard(table().lock);
      auto it = table().owners.find(t.sdlWindowId);
      // The tie may have been detached since the snapshot was taken; then there is nothing to
      // mark.
      if (it != table().owners.end()) it->second.closedForLoss = true;
    }
    // The close is injected only if it was not already sent in this pump and the handle is still a
    // window.
    if (std::find(closed.begin(), closed.end(), t.tie.window) == closed.end() && isWindow(t.tie.window) &&
        windowInjectClose(t.tie.window))
      closed.push_back(t.tie.window);
  }
  // There is no return between setting and clearing the flag, so the guard is always released.
  pumping = false;
}

bool sdlTakeWindowLoss(std::string* what) { return x11TakeLoss(what); }

void sdlKeyboardState(uint8_t* state256) {
  // A null buffer, or SDL video not running, leaves the caller's buffer untouched.
  if (state256 == nullptr || !sdlInputLive()) return;
  std::lock_guard<std::mutex> guard(table().lock);
  // OR keeps whatever bits the caller's buffer already holds from other sources.
  for (size_t i = 0; i < 256; ++i) state256[i] |= table().keys[i];
}

void sdlReleaseKeys() {
  std::lock_guard<std::mutex> guard(table().lock);
  // Clears all 256 entries, including keys that were never mapped.
  std::memset(table().keys, 0, sizeof(table().keys));
}

uint32_t sdlScancodeToDik(int32_t scancode) {
  const KeyCode* code = keyCodeOf(scancode);
  // Unmapped or out-of-range scancodes give 0.
  return code != nullptr ? code->dik : 0;
}

uint32_t sdlScancodeToVirtualKey(int32_t scancode) {
  const KeyCode* code = keyCodeOf(scancode);
  return code != nullptr ? code->vk : 0;
}

}  // namespace platform
