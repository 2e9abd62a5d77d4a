// Window-system stand-in: headless top-level windows with procedures and per-thread message queues.
//
// Nothing is drawn and nothing blocks. Windows keep the state the callers set (title, style, rectangle,
// visibility, user data, icons), messages are queued per owning thread and dispatched to the window's
// procedure, and a fake screen gives the system metrics. Tests drive the windows through the
// injection calls below: close requests, keys (which pass the low-level keyboard hooks first) and focus
// changes.
//
// A window's class name is published to other processes through an abstract UNIX socket named after
// the class, so findWindow in a second process finds the first one's window; bringing that window to
// the front is delivered to its process, which applies it at its next message pump (the window becomes
// the foreground window and receives WM_ACTIVATEAPP with 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct HWND__;
using HWND = HWND__*;
struct HHOOK__;
using HHOOK = HHOOK__*;
using HICON = void*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = LRESULT (*)(HWND, uint32_t, WPARAM, LPARAM);
using HOOKPROC = LRESULT (*)(int, WPARAM, LPARAM);

struct MSG {
  HWND hwnd = nullptr;
  uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};
struct RECT {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct POINT {
  int32_t x = 0, y = 0;
};
struct COPYDATASTRUCT {
  uintptr_t dwData = 0;
  uint32_t cbData = 0;
  void* lpData = nullptr;
};
constexpr uint32_t LLKHF_EXTENDED = 0x01, LLKHF_UP = 0x80;
struct KBDLLHOOKSTRUCT {
  uint32_t vkCode = 0, scanCode = 0, flags = 0, time = 0;
  uintptr_t dwExtraInfo = 0;
};

// Messages.
constexpr uint32_t WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
                   WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008,
                   WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_SHOWWINDOW = 0x0018,
                   WM_ACTIVATEAPP = 0x001C, WM_CANCELMODE = 0x001F, WM_COPYDATA = 0x004A, WM_SETICON = 0x0080,
                   WM_NCCREATE = 0x0081, WM_NCDESTROY = 0x0082, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101,
                   WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105, WM_SYSCOMMAND = 0x0112,
                   WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202, WM_POWERBROADCAST = 0x0218,
                   WM_USER = 0x0400;
// WM_SIZE kinds.
constexpr WPARAM SIZE_RESTORED = 0, SIZE_MINIMIZED = 1;
// System commands (wParam of WM_SYSCOMMAND, low four bits masked off).
constexpr uint32_t SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030,
                   SC_CLOSE = 0xF060, SC_KEYMENU = 0xF100, SC_RESTORE = 0xF120, SC_SCREENSAVE = 0xF140,
                   SC_DEFAULT = 0xF160, SC_MONITORPOWER = 0xF170;
// Styles.
constexpr uint32_t WS_POPUP = 0x80000000u, WS_VISIBLE = 0x10000000u, WS_CLIPSIBLINGS = 0x04000000u,
                   WS_CLIPCHILDREN = 0x02000000u, WS_CAPTION = 0x00C00000u, WS_SYSMENU = 0x00080000u,
                   WS_THICKFRAME = 0x00040000u;
// Show commands and position flags.
constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5, SW_SHOWDEFAULT = 10;
constexpr uint32_t SWP_NOSIZE = 0x1, SWP_NOMOVE = 0x2, SWP_NOZORDER = 0x4, SWP_NOACTIVATE = 0x10,
                   SWP_SHOWWINDOW = 0x40, SWP_HIDEWINDOW = 0x80, SWP_NOCOPYBITS = 0x100;
inline HWND hwndTopmost() { return reinterpret_cast<HWND>(static_cast<intptr_t>(-1)); }
// System metrics.
constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXFULLSCREEN = 16, SM_CYFULLSCREEN = 17;
// Window data.
constexpr int GWLP_USERDATA = -21;
// Message removal.
constexpr uint32_t PM_NOREMOVE = 0, PM_REMOVE = 1;
// Hooks and keys.
constexpr int WH_KEYBOARD_LL = 13, HC_ACTION = 0;
constexpr uint32_t VK_LWIN = 0x5B, VK_RWIN = 0x5C;
// Power.
constexpr WPARAM PBT_APMQUERYSUSPEND = 0, PBT_APMQUERYSTANDBY = 1;
constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;
constexpr uint32_t ES_SYSTEM_REQUIRED = 0x1, ES_DISPLAY_REQUIRED = 0x2, ES_AWAYMODE_REQUIRED = 0x40,
                   ES_CONTINUOUS = 0x80000000u;
// Icons.
constexpr WPARAM ICON_SMALL = 0, ICON_BIG = 1;

// ---- Classes and windows ----

// RegisterClassExW reduced to what the callers use: false when the class exists.
bool registerClass(const char16_t* className, WNDPROC procedure);
bool unregisterClass(const char16_t* className);
bool isClassRegistered(const char16_t* className);
// CreateWindowExW for top-level windows: WM_NCCREATE (a zero result fails the creation), then
// WM_CREATE (-1 fails it). The window belongs to the calling thread.
HWND createWindow(uint32_t exStyle, const char16_t* className, const char16_t* title, uint32_t style, int x,
                  int y, int width, int height, HWND parent, void* param);
// DestroyWindow: WM_DESTROY and WM_NCDESTROY, then the window is gone and its queued messages dropped.
bool destroyWindow(HWND window);
bool isWindow(HWND window);
bool showWindow(HWND window, int command);
bool updateWindow(HWND window);  // sends WM_PAINT
bool setWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, uint32_t flags);
bool getWindowRect(HWND window, RECT* rect);
// GetClientRect: (0, 0) to the window's size without the frame its style gives it.
bool getClientRect(HWND window, RECT* rect);
bool adjustWindowRect(RECT* rect, uint32_t style, bool menu);
int getSystemMetrics(int index);
LPARAM setWindowLongPtr(HWND window, int index, LPARAM value);
LPARAM getWindowLongPtr(HWND window, int index);
bool validateRect(HWND window, const RECT* rect);
HICON loadIcon(uint16_t resourceId);

// ---- Messages ----
bool postMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);  // null: the calling thread
LRESULT sendMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
void postQuitMessage(int exitCode);
// PeekMessageW on the calling thread's queue.
bool peekMessage(MSG* msg, HWND filter, uint32_t first, uint32_t last, uint32_t remove);
// GetMessageW: 0 for WM_QUIT, 1 for another message, -1 when the queue is empty (the stand-in never
// waits for messages).
int getMessage(MSG* msg, HWND filter, uint32_t first, uint32_t last);
LRESULT dispatchMessage(const MSG* msg);
// DefWindowProcW: WM_CLOSE destroys the window, SC_CLOSE sends WM_CLOSE, SC_RESTORE shows the window,
// WM_NCCREATE returns 1, WM_PAINT validates, the control-colour messages (WM_CTLCOLORMSGBOX to
// WM_CTLCOLORSTATIC) give the button-face brush; everything else returns 0.
LRESULT defWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

// Brushes, as a control-colour message returns them. The stand-in paints nothing, so a brush is a
// fixed value that says which one was chosen: GetStockObject's and GetSysColorBrush's.
constexpr int NULL_BRUSH = 5;
constexpr int COLOR_BTNFACE = 15;
LRESULT getStockObject(int object);
LRESULT getSysColorBrush(int colorIndex);

// ---- Input, focus and foreground ----
HWND setCapture(HWND window);
bool releaseCapture();
HWND getCapture();
bool getCursorPos(POINT* point);
bool setCursorPos(int x, int y);
bool setForegroundWindow(HWND window);
HWND getForegroundWindow();
HWND setActiveWindow(HWND window);
HWND getActiveWindow();
bool bringWindowToTop(HWND window);
// Thread ids are small numbers given to threads as they first ask; a window of another process
// reports thread 0 and that process's id.
uint32_t getCurrentThreadId();
uint32_t getWindowThreadProcessId(HWND window, uint32_t* processId);
bool attachThreadInput(uint32_t from, uint32_t to, bool attach);
// FindWindowW by class name (the title is not compared when null): this process first, then other
// processes.
HWND findWindow(const char16_t* className, const char16_t* title);

// ---- Hooks and power ----
HHOOK setWindowsHookEx(int id, HOOKPROC procedure, void* instance, uint32_t threadId);
bool unhookWindowsHookEx(HHOOK hook);
LRESULT callNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
// SetThreadExecutionState: the previous state, or 0 when a test made requests fail.
uint32_t setThreadExecutionState(uint32_t flags);

// IsIconic: true while the window is minimised.
bool isIconic(HWND window);

// ---- Injection: how tests drive the windows, and how SDL's events reach them (SdlWindows.h) ----
// Posts WM_CLOSE to the window.
bool windowInjectClose(HWND window);
// Passes a key through the low-level keyboard hooks; unless a hook swallows it, posts WM_KEYDOWN or
// WM_KEYUP to the foreground window when it belongs to this process. Returns false when swallowed.
// The scan code (DirectInput numbering: bit 7 marks an extended key), when known, fills the hook
// record and the message's lParam as the keyboard's would; wasDown marks an auto-repeated press.
bool windowInjectKey(uint32_t virtualKey, bool down, uint32_t scanCode = 0, bool wasDown = false);
// Makes the window the foreground window (or not) and posts WM_ACTIVATEAPP with 1 (or 0).
bool windowInjectFocus(HWND window, bool active);
// Minimises (or restores) the window: its minimised state and WM_SIZE with SIZE_MINIMIZED (or
// SIZE_RESTORED and the client size). Nothing is posted when the state does not change.
bool windowSetMinimized(HWND window, bool minimized);

// ---- Test controls ----
void windowSetScreen(int width, int height);
// Requests that include the flags given fail (return 0); 0 makes every request succeed.
void windowSetExecutionStateFailure(uint32_t failingFlags);
std::vector<uint32_t> windowExecutionStateCalls();
struct WindowInfo {
  std::u16string className;
  std::u16string title;
  uint32_t style = 0;
  RECT rect;
  bool visible = false;
  bool topmost = false;
  bool minimized = false;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  uint32_t paints = 0;         // WM_PAINT validations
  uint32_t frontRequests = 0;  // bring-to-front requests received from other processes
};
bool windowGetInfo(HWND window, WindowInfo* info);
size_t windowCount();
size_t windowHookCount();
// Runs the cross-process receiver once (the message pumps do this too).
void windowPollRemote();
// Resets the stand-in between tests: destroys nothing, but clears hooks, capture, foreground, queues,
// classes, the execution-state record and the screen; windows still alive are forgotten.
void windowResetForTests();

}  // namespace platform
