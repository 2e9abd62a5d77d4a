/*
 * Sets up the program's per-user folders and log output, and manages the game window. velMswInit
 * creates the per-user folders and makes velMswLogWriter the log sink. It reads the level and file
 * switches from the [debug] section of a profile named after the program file, and registers
 * velMswTerm to run at exit. velMswTerm removes the sink, closes the log file and takes down the
 * keyboard hook. Windows share one class whose name is fixed once the first window registers it.
 * The owner calls velMswWindowUpdate each frame to pump messages, move a dragged window and renew
 * the keep-awake request. All module state sits in one global.
 */
#include "framework/window/velMsw.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/ModuleFile.h"
#include "platform/Path.h"
#include "platform/Profile.h"

// Entries above this level are left out of the log file only; debugger output and boxes ignore it.
// The levels run from 0 (error) to 4 (debug).
int32_t velMswLogLevel = 2;
// Owner of the boxes raised for errors and warnings; cleared by velMswTerm.
platform::HWND velMswLogOwner = nullptr;

namespace {

// 64 units hold a class name of at most 63 characters plus terminator. Log lines up to 300 units,
// counting prefix, CR LF and terminator, are built on the stack.
constexpr uint32_t kClassNameUnits = 64;
constexpr uint32_t kFixedLineUnits = 300;

struct MswState {
  bool initialized = false;
  bool classRegistered = false;
  char16_t className[kClassNameUnits] = {};
  VelSpinLock lock;
  // Set only while createWindow runs, so that WM_NCCREATE can attach the new window's record to
  // its handle.
  VelWindow* creating = nullptr;
  bool appActive = true;  // until the first WM_ACTIVATEAPP says otherwise
  // One low-level keyboard hook per process, installed by the first window that asks for it and
  // removed only by velMswTerm.
  platform::HHOOK hook = nullptr;
  VelFile* logFile = nullptr;
  bool flush = false;
  void (*dialogSetUp)() = nullptr;
  void (*dialogRelease)() = nullptr;
};

MswState g_msw;

// Indexed by levels 0 to 4; any other level gets no prefix.
const char16_t* const kPrefixes[] = {u"[Err] ", u"[Warn] ", u"[Mes] ", u"[Info] ", u"[Debug] "};

void mswAtExit() { velMswTerm(); }

// While the application is active, returning 1 swallows both Windows keys on press and release.
// Only WM_KEYDOWN and WM_KEYUP are checked, and everything else goes to the next hook.
platform::LRESULT keyboardHook(int code, platform::WPARAM wParam, platform::LPARAM lParam) {
  if (code == platform::HC_ACTION && (wParam == platform::WM_KEYDOWN || wParam == platform::WM_KEYUP) &&
      g_msw.appActive) {
    auto* key = reinterpret_cast<const platform::KBDLLHOOKSTRUCT*>(lParam);
    if (key->vkCode == platform::VK_LWIN || key->vkCode == platform::VK_RWIN) return 1;
  }
  return platform::callNextHookEx(g_msw.hook, code, wParam, lParam);
}

platform::LRESULT windowProc(platform::HWND hwnd, uint32_t message, platform::WPARAM wParam,
                             platform::LPARAM lParam) {
  using namespace platform;
  if (hwnd == nullptr) return defWindowProc(hwnd, message, wParam, lParam);
  // The window's record lives in its user data. Until it is set, messages go to the default
  // procedure.
  auto* window = reinterpret_cast<VelWindow*>(getWindowLongPtr(hwnd, GWLP_USERDATA));
  if (window == nullptr) {
    // WM_NCCREATE arrives inside createWindow, so the record gets its hwnd before createWindow
    // returns.
    if (message == WM_NCCREATE && g_msw.creating != nullptr) {
      g_msw.creating->hwnd = hwnd;
      setWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LPARAM>(g_msw.creating));
    }
    return defWindowProc(hwnd, message, wParam, lParam);
  }
  switch (message) {
    case WM_PAINT:
      // Validating the client area stops repeated WM_PAINT messages without drawing anything.
      validateRect(hwnd, nullptr);
      return 0;
    case WM_CLOSE:
      // The window is not destroyed; the owner reads closeRequested and decides.
      window->closeRequested = 1;
      return 0;
    case WM_ACTIVATEAPP:
      // wParam 1 means this application is becoming active; keyboardHook reads the flag.
      g_msw.appActive = wParam == 1;
      return defWindowProc(hwnd, message, wParam, lParam);
    case WM_CANCELMODE:
    // Either message ends a caption drag and releases the mouse capture.
    case WM_LBUTTONUP:
      if (window->dragging) {
        window->dragging = 0;
        releaseCapture();
      }
      return 0;
    case WM_COPYDATA: {
      auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (data != nullptr && data->dwData == VEL_MSW_COPYDATA_TAG && window->copyData != nullptr) {
        window->copyData(data->lpData, data->cbData, window->copyDataUser);
      }
      return defWindowProc(hwnd, message, wParam, lParam);
    }
    case WM_SYSCOMMAND:
      // The system uses the low four bits of a command, so they are masked before comparing.
      switch (wParam & 0xFFF0) {
        // Replaces the system's move loop: velMswWindowUpdate carries out the drag from the cursor
        // position recorded here.
        case SC_MOVE: {
          window->dragging = 1;
          setCapture(hwnd);
          POINT p;
          getCursorPos(&p);
          window->dragX = p.x;
          window->dragY = p.y;
          return 0;
        }
        case SC_CLOSE:
        case SC_RESTORE:
          return defWindowProc(hwnd, message, wParam, lParam);
        // The default command is turned into a close request, which sets closeRequested on the
        // next pump.
        case SC_DEFAULT:
          postMessage(hwnd, WM_CLOSE, 0, 0);
          return 0;
        default:
          return 0;  // minimise, maximise, size, key menu, screen saver, monitor power, ...
      }
    case WM_POWERBROADCAST:
      // Denying these queries keeps the machine from suspending or going to standby while the
      // window exists.
      if (wParam == PBT_APMQUERYSUSPEND || wParam == PBT_APMQUERYSTANDBY) return BROADCAST_QUERY_DENY;
      return defWindowProc(hwnd, message, wParam, lParam);
    default:
      return defWindowProc(hwnd, message, wParam, lParam);
  }
}

// The program file's name, as the system reports the running program.
std::u16string programFileName() {
  std::u16string buffer(VEL_PATH_UNITS, u'\0');
  // The call's result is taken as the path length; without any slash or backslash, the whole path
  // is the name.
  const std::u16string path(buffer.data(), platform::moduleFileNameW(buffer.data(), VEL_PATH_UNITS));
  size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The hooks take effect from the next velMswInit and velMswTerm.
void velMswSetDialogHooks(void (*setUp)(), void (*release)()) {
  g_msw.dialogSetUp = setUp;
  g_msw.dialogRelease = release;
}

void velMswInit() {
  // A second init does nothing until velMswTerm clears the flag.
  if (g_msw.initialized) return;
  g_msw.initialized = true;
  for (const char16_t* folder : {u"//<localappdata>/", u"//<userappdata>/"}) {
    if (velPathCreateFolders(folder) < 0) {
      std::string disk = platform::toLinuxPath(std::u16string_view(velPathSystemPathOf(folder)));
      // The error names the folder's disk path with any trailing slash dropped.
      if (disk.size() > 1 && disk.back() == '/') disk.pop_back();
      velLogPrintf(
          VEL_LOG_ERROR,
          u"Error: Can't initialized. The folder \"%ls\" is missing and can't be created (not writable).",
          platform::utf8ToUtf16(disk).c_str());
      return;
    }
  }
  // From here, entries go through velMswLogWriter.
  velLogSetSink(velMswLogWriter);

  const std::u16string profile = velMswGetProfilePath();
  char16_t level[32];
  platform::getPrivateProfileString(u"debug", u"level", u"", level, 32, profile.c_str());
  const char16_t* const names[] = {u"error", u"warning", u"message", u"information", u"debug"};
  // The level becomes the index of the first name that matches the whole value without regard to
  // case; with no match the current level stays.
  for (int32_t i = 0; i < 5; ++i) {
    if (velTextIsEqualNoCase(level, names[i], 0xFFFFFFFFu)) {
      velMswLogLevel = i;
      break;
    }
  }
  // The file switch defaults to on and fileFlush to off. Both values are stored under the log
  // module's lock, which velMswTerm also takes to clear them.
  if (platform::getPrivateProfileInt(u"debug", u"file", 1, profile.c_str()) != 0) {
    const std::u16string logPath = velMswGetAppDataPath(u"log");
    VelFile* file = velFileOpen(3, logPath.c_str(), VEL_FILE_CREATE | VEL_FILE_TEXT);
    bool flush = platform::getPrivateProfileInt(u"debug", u"fileFlush", 0, profile.c_str()) != 0;
    VelSpinLockGuard guard(velLogGetLock());
    g_msw.logFile = file;
    g_msw.flush = flush;
  }

  platform::timeBeginPeriod(1);  // held for the life of the process
  // Called on every successful init, after the log file is set up.
  if (g_msw.dialogSetUp != nullptr) g_msw.dialogSetUp();

  // Resetting on each init drops a suffix set before an earlier term, and lets the class be
  // registered again.
  velSpinLockClear(&g_msw.lock);
  g_msw.classRegistered = false;
  velTextCopy(u"VELUM_MSW_WINDOW_CLASS", g_msw.className, kClassNameUnits);
  // Desktop composition has no switch here: option bit 0 has no effect, as without dwmapi.dll.

  static bool registered = false;
  // Registered once per process, since init can run again after term.
  if (!registered) {
    if (std::atexit(mswAtExit) != 0) {
      velLogPuts(VEL_LOG_ERROR, u"Error: Can't initialized.");
      return;
    }
    registered = true;
  }
}

void velMswTerm() {
  if (!g_msw.initialized) return;
  g_msw.initialized = false;
  // The sink goes first, so that no entry reaches the file while it is being closed.
  velLogSetSink(nullptr);
  VelFile* file = nullptr;
  {
    VelSpinLockGuard guard(velLogGetLock());
    file = g_msw.logFile;
    g_msw.logFile = nullptr;
    g_msw.flush = false;
  }
  if (file != nullptr) velFileClose(file);
  velMswLogOwner = nullptr;
  // The hook survives window destruction and is removed only here.
  if (g_msw.hook != nullptr) {
    platform::unhookWindowsHookEx(g_msw.hook);
    g_msw.hook = nullptr;
  }
  if (g_msw.dialogRelease != nullptr) g_msw.dialogRelease();
}

// No fewer than the bytes velFileWriteText writes for the units (UTF-8, line ends as CR LF). It
// writes each unit on its own: every unit from 0x800 up, either half of a surrogate pair too, takes 3.
static uint32_t logEntryBytesAtMost(const char16_t* units, uint32_t count) {
  // For example, "[Mes] ", one unit of 0x3042, then CR LF gives 6 + 3 + 2 + 2 = 13.
  uint32_t bytes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const char16_t u = units[i];
    bytes += u < 0x80 ? (u == u'\r' || u == u'\n' ? 2 : 1) : u < 0x800 ? 2 : 3;
  }
  return bytes;
}

void velMswLogWriter(int32_t level, const char16_t* text) {
  if (text == nullptr) text = u"";
  const char16_t* prefix = (level >= 0 && level <= 4) ? kPrefixes[level] : u"";
  uint32_t prefixLength = velTextLength(prefix);
  uint32_t textLength = velTextLength(text);
  // 3 more units hold CR, LF and the terminator; "[Warn] " with 21 text units needs 7 + 21 + 3 =
  // 31, which fits the stack buffer.
  uint32_t n = prefixLength + textLength + 3;
  char16_t fixed[kFixedLineUnits];
  std::unique_ptr<char16_t, decltype(&std::free)> heap(nullptr, &std::free);
  char16_t* line = fixed;
  // A longer line is built on the heap and freed when heap goes out of scope.
  if (n > kFixedLineUnits) {
    heap.reset(
        static_cast<char16_t*>(velMemoryCheck(std::malloc(static_cast<size_t>(n) * sizeof(char16_t)))));
    line = heap.get();
  }
  std::char_traits<char16_t>::copy(line, prefix, prefixLength);
  std::char_traits<char16_t>::copy(line + prefixLength, text, textLength);
  line[n - 3] = u'\r';
  line[n - 2] = u'\n';
  line[n - 1] = u'\0';
  if (g_msw.logFile != nullptr && level <= velMswLogLevel) {
    uint32_t written = 0;
    // The earlier entries go out first, so that this one starts in an empty buffer and reaches the
    // file in one piece: a run stopped from outside never leaves half a line behind.
    velFileFlush(g_msw.logFile);
    velFileWriteText(g_msw.logFile, &written, line, n - 1);
    // An entry that may not fit in the buffer has gone out in part: the rest follows now rather than
    // with the next entry.
    const bool partly = logEntryBytesAtMost(line, n - 1) + 3 >= VEL_FILE_BUFFER_SIZE;  // 3: signature
    if (g_msw.flush || partly) velFileFlush(g_msw.logFile);
  }
  // Every entry, whatever the file's level, also goes to the debugger: the script host's error
  // reports and print output are debug entries, which the log file leaves out.
  platform::debugOutput(std::u16string_view(line, n - 1));
  // The box is captioned with the prefix and shows the text without it, whether or not a file is
  // open and whatever the level.
  if (level <= 1) platform::messageBox(velMswLogOwner, text, prefix, platform::MB_OK);
}

std::u16string velMswGetAppDataPath(const char16_t* extension) {
  const std::u16string name = programFileName();
  // The first call sizes the name, the second fills a buffer one unit larger, and the string is
  // cut to the returned length; the path below is built the same way.
  std::u16string changed(velPathChangeExtension(name.c_str(), nullptr, 0, extension) + 1, u'\0');
  changed.resize(
      velPathChangeExtension(name.c_str(), changed.data(), static_cast<uint32_t>(changed.size()), extension));
  std::u16string path(velPathCompose(0, nullptr, u"//<localappdata>/", changed.c_str(), nullptr) + 1, u'\0');
  path.resize(velPathCompose(static_cast<uint32_t>(path.size()), path.data(), u"//<localappdata>/",
                             changed.c_str(), nullptr));
  return path;
}

// The symbolic per-user path of the program's .ini file, resolved to the system path the profile
// calls need.
std::u16string velMswGetProfilePath() { return velPathSystemPathOf(velMswGetAppDataPath(u"ini").c_str()); }

void velMswWindowSetClassName(const char16_t* suffix) {
  // Once the class is registered, a new name would no longer match it, so the request is refused
  // and the old name kept.
  if (g_msw.classRegistered) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] can't set class name after window creation",
                 "velMswWindowSetClassName");
    return;
  }
  // Rebuilt from the base each time, so a later call replaces the previous suffix; a long suffix
  // is cut to fit 64 units.
  velTextCopy(u"VELUM_MSW_WINDOW_CLASS", g_msw.className, kClassNameUnits);
  velTextAppend(g_msw.className, kClassNameUnits, u"_");
  velTextAppend(g_msw.className, kClassNameUnits, suffix != nullptr ? suffix : u"");
}

const char16_t* velMswWindowGetClassName() { return g_msw.className; }

VelWindow* velMswWindowCreate(const VelWindowDesc* desc) {
  using namespace platform;
  // Zeroed, so dragging, closeRequested and the other flags start at 0.
  auto* window = static_cast<VelWindow*>(velMemoryCheck(std::calloc(1, sizeof(VelWindow))));
  window->copyData = desc->copyData;
  window->copyDataUser = desc->copyDataUser;
  if (!g_msw.classRegistered) {
    // Registration happens with the first window only.
    registerClass(g_msw.className, windowProc);  // an existing class from an earlier init serves as well
    g_msw.classRegistered = true;
  }
  int32_t width = desc->width != 0 ? desc->width : 320;
  int32_t height = desc->height != 0 ? desc->height : 240;
  uint32_t style = desc->fullScreen ? WS_POPUP : (WS_CAPTION | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  window->windowed = desc->fullScreen ? 0 : 1;
  RECT rect{0, 0, width, height};
  adjustWindowRect(&rect, style, false);
  int32_t outerWidth = rect.right - rect.left;
  int32_t outerHeight = rect.bottom - rect.top;
  // The outer rectangle is centred on the screen, with either coordinate clamped to 0 when the
  // window is larger than the screen.
  int32_t x = (getSystemMetrics(SM_CXFULLSCREEN) - outerWidth) / 2;
  int32_t y = (getSystemMetrics(SM_CYFULLSCREEN) - outerHeight) / 2;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  HWND hwnd = nullptr;
  {
    // The lock keeps g_msw.creating pointing at this window alone while createWindow sends
    // WM_NCCREATE.
    VelSpinLockGuard guard(&g_msw.lock);
    g_msw.creating = window;
    hwnd =
        createWindow(0, g_msw.className, desc->title, style, x, y, outerWidth, outerHeight, nullptr, nullptr);
    g_msw.creating = nullptr;
  }
  if (hwnd == nullptr) {
    velLogPrintf(VEL_LOG_INFORMATION, u"ウインドウの作成に失敗しました。");
    std::free(window);
    return nullptr;
  }
  if (desc->iconId != 0) {
    HICON icon = loadIcon(desc->iconId);
    sendMessage(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    sendMessage(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  if (window->windowed) {
    showWindow(hwnd, SW_SHOWDEFAULT);
    updateWindow(hwnd);
  } else {
    // A full-screen window is shown topmost at its created position and size.
    setWindowPos(hwnd, hwndTopmost(), 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
  }
  window->keepAwakeFallback = 0;
  // If the continuous request fails, a one-time request is made now and renewed by every
  // velMswWindowUpdate.
  if (setThreadExecutionState(ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_DISPLAY_REQUIRED |
                              ES_SYSTEM_REQUIRED) == 0) {
    window->keepAwakeFallback = 1;
    setThreadExecutionState(ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
  }
  // Installed once; later windows share the same hook.
  if ((desc->options & VEL_MSW_KEYBOARD_HOOK) && g_msw.hook == nullptr) {
    g_msw.hook = setWindowsHookEx(WH_KEYBOARD_LL, keyboardHook, nullptr, 0);
  }
  return window;
}

void velMswWindowDestroy(VelWindow* window) {
  if (window == nullptr) return;
  platform::showWindow(window->hwnd, platform::SW_HIDE);
  platform::destroyWindow(window->hwnd);
  std::free(window);
}

void velMswWindowUpdate(VelWindow* window) {
  using namespace platform;
  MSG msg;
  // Drains every message queued for the thread before the frame continues.
  while (peekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    // The stand-in reports -1 for an empty queue; only a real message is dispatched.
    if (getMessage(&msg, nullptr, 0, 0) > 0) dispatchMessage(&msg);
  }
  POINT cursor;
  getCursorPos(&cursor);
  if (window->dragging) {
    RECT rect;
    getWindowRect(window->hwnd, &rect);
    // Moves by the cursor's change since the last frame: from 100,100 to 130,90 moves the window
    // by 30,-10.
    int32_t x = rect.left + (cursor.x - window->dragX);
    int32_t y = rect.top + (cursor.y - window->dragY);
    window->dragX = cursor.x;
    window->dragY = cursor.y;
    setWindowPos(window->hwnd, nullptr, x, y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  }
  if (window->keepAwakeFallback) setThreadExecutionState(ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
}

void velMswWindowBringToFront(platform::HWND hwnd) {
  using namespace platform;
  HWND foreground = getForegroundWindow();
  uint32_t windowThread = getWindowThreadProcessId(hwnd, nullptr);
  uint32_t foregroundThread = getWindowThreadProcessId(foreground, nullptr);
  // Within one thread the window can be brought forward directly.
  if (windowThread == foregroundThread) {
    setForegroundWindow(hwnd);
    setActiveWindow(hwnd);
    bringWindowToTop(hwnd);
    return;
  }
  // The two threads' input is attached only for the calls that bring the window forward, then
  // detached again.
  attachThreadInput(windowThread, foregroundThread, true);
  setForegroundWindow(hwnd);
  setActiveWindow(hwnd);
  bringWindowToTop(hwnd);
  attachThreadInput(windowThread, foregroundThread, false);
}
