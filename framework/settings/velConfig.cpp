/*
 * Builds and runs the modal settings dialog: a window with a tab control whose first tab shows a
 * text report and whose other tabs each belong to a plug-in page from the dialog's list.
 * velMswConfigShow prepares every page and creates the window, whose messages classProcedure
 * routes to dialogCallback. onCreate then builds the tabs, buttons and report edit and initialises
 * the pages. OK marks the profile section as configured and logs the report, and WM_CLOSE frees
 * the pages, saving them only after OK, before the batched profile write is committed. Layout
 * helpers place page controls at the page's cursor in multiples of g_config.unit, and a sub-dialog
 * temporarily points a page's layout fields at its own window. Small helpers also format, parse
 * and compare four-word identifiers.
 */
#include "framework/settings/velConfig.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "framework/window/velMsw.h"
#include "platform/CodePage.h"
#include "platform/Path.h"
#include "platform/Profile.h"
#include "platform/SystemInfo.h"

using namespace platform;

// Per-call state of velMswConfigShow, living on its stack; dialogCallback reaches it through the
// CreateRecord user pointer, so it must outlive the window.
struct VelConfigState {
  // Starts as VEL_IO_ERROR and becomes VEL_OK only on the OK button, so Cancel and the caption's
  // close keep the failure value.
  int32_t result;
  void* instance;
  VelConfigDialog* dialog;
  std::u16string profilePath;
  bool show;
  bool warn;
  HWND window;
  HCONTROL tab;
  HCONTROL ok;
  HCONTROL cancel;
  // Tab index of the report tab; onCreate sets it to 0 and numbers the pages from 1, so no page
  // can match it.
  int32_t infoTab;
  HCONTROL reportEdit;
};

namespace {

constexpr const char16_t* kClassName = u"VELUM_MSW_CONFIG_CLASS";
// Shared by every page control and the report edit; pages tell their controls apart by handle, not
// by id.
constexpr uint32_t kControlId = 1000;
// dialogCallback matches OK and Cancel by the control handle in lParam, so the automatic
// acceptance in onCreate must pass s->ok there, not just this id.
constexpr uint32_t kOkId = 1;
constexpr uint32_t kCancelId = 2;
constexpr uint32_t kTabId = 1001;

struct ConfigModule {
  // Layout unit in pixels; 16 until velMswConfigClassSetUp replaces it with the GUI font's line
  // height. Every size derives from it: with u = 16 the margin is 8 and the main client area is
  // 480 by 480.
  int32_t unit = 16;
  // Lets velMswConfigClassRelease unregister only after a set-up actually registered the class.
  bool classRegistered = false;
};
ConfigModule g_config;

// The creation record of a dialog-class window: its callback receives every message from WM_CREATE on.
struct CreateRecord {
  HWND window;
  VelConfigSubDialogCallback callback;
  void* user;
};

// Messages that arrive before WM_CREATE, or on a window with no record, go to defWindowProc. On
// WM_CREATE the record pointer passed to createWindow is kept in GWLP_USERDATA, so the record must
// stay alive until the window is destroyed.
LRESULT classProcedure(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* record = reinterpret_cast<CreateRecord*>(getWindowLongPtr(window, GWLP_USERDATA));
  if (message == WM_CREATE && !record) {
    record = reinterpret_cast<CreateRecord*>(lParam);
    if (record) {
      setWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LPARAM>(record));
      // Replaces the caller's null placeholder with the real handle.
      record->window = window;
    }
  }
  if (!record) return defWindowProc(window, message, wParam, lParam);
  return record->callback(record->user, window, message, wParam, lParam);
}

int32_t u() { return g_config.unit; }
// Half a unit: 8 when u is 16.
int32_t margin() { return 4 * u() / 8; }

VelConfigPlugin* firstPage(VelConfigDialog* d) {
  return static_cast<VelConfigPlugin*>(velListGetFirst(&d->pages));
}
VelConfigPlugin* nextPage(VelConfigDialog* d, VelConfigPlugin* p) {
  return static_cast<VelConfigPlugin*>(velListGetNext(&d->pages, p));
}

// Resets the per-show layout fields so that a page never keeps handles from an earlier show;
// onCreate fills them again.
void clearLayout(VelConfigPlugin* page) {
  page->instance = nullptr;
  page->window = nullptr;
  page->tab = nullptr;
  page->parentWindow = nullptr;
  page->parentControl = nullptr;
  page->areaX = page->areaY = page->areaWidth = page->areaHeight = 0;
  page->indent = 0;
  page->cursor = 0;
}

// Creates the control in the page's current parent: the dialog inside the tab control, or a
// sub-dialog window with no control parent. Controls start visible; selectTab relies on pluginHide
// and pluginShow to switch them.
HCONTROL addControl(VelConfigPlugin* page, const char16_t* cls, const char16_t* text, uint32_t style,
                    uint32_t ex, int32_t x, int32_t y, int32_t w, int32_t h) {
  return createControl(page->parentWindow, page->parentControl, cls, text, WS_CHILD | WS_VISIBLE | style, ex,
                       x, y, w, h, kControlId);
}

// Centres a window of the client size on the screen (halves rounded toward zero).
void outerRect(int32_t clientW, int32_t clientH, RECT* r) {
  *r = RECT{0, 0, clientW, clientH};
  // Grows the rectangle by caption and borders, so the requested size becomes the client area
  // rather than the outer window.
  adjustWindowRect(r, WS_CAPTION | WS_SYSMENU, false);
  const int32_t w = r->right - r->left;
  const int32_t h = r->bottom - r->top;
  // Example: an outer width of 500 on a full-screen width of 1920 gives left = 710.
  r->left = (getSystemMetrics(SM_CXFULLSCREEN) - w) / 2;
  r->top = (getSystemMetrics(SM_CYFULLSCREEN) - h) / 2;
  r->right = r->left + w;
  r->bottom = r->top + h;
}

// Each page is unlinked before pluginFree runs, so the plug-in may release its own record; the
// loop ends when the list is empty, which makes a second call harmless.
void freePages(VelConfigDialog* dialog, bool save) {
  while (VelConfigPlugin* page = firstPage(dialog)) {
    velListUnlink(&dialog->pages, page);
    page->pluginFree(page, save);
  }
}

// Hides the report and every page first, so only the selected tab's contents remain visible.
void selectTab(VelConfigState* s) {
  showControl(s->reportEdit, false);
  for (VelConfigPlugin* p = firstPage(s->dialog); p; p = nextPage(s->dialog, p)) p->pluginHide(p);
  const int32_t selected = getSelection(s->tab);
  if (selected == s->infoTab) {
    showControl(s->reportEdit, true);
    // The report is rebuilt on every visit to this tab, without a prefix and without logging.
    velMswConfigReport(s, nullptr, false, s->reportEdit);
    return;
  }
  // More than one page matching the selection would all be shown; onCreate gives each page a
  // distinct index.
  for (VelConfigPlugin* p = firstPage(s->dialog); p; p = nextPage(s->dialog, p))
    if (static_cast<int32_t>(p->tabIndex) == selected) p->pluginShow(p);
}

// The order is required: tabs must exist before tabDisplayRect gives the page area, pages need
// that area before pluginOnInit, and the initial selection is applied last, after everything
// exists.
void onCreate(VelConfigState* s) {
  HWND window = s->window;
  const int32_t m = margin();
  const int32_t clientW = 30 * u();
  const int32_t clientH = 30 * u();
  // 1. Tabs: the information tab, then one per page.
  s->tab = createControl(window, nullptr, u"SysTabControl32", u"", WS_CHILD | WS_VISIBLE, 0, m, m,
                         clientW - 2 * m, clientH - 3 * m - 2 * u(), kTabId);
  // The report tab always comes first, at index 0.
  insertItem(s->tab, 0, u"情報");
  s->infoTab = 0;
  int32_t index = 1;
  for (VelConfigPlugin* p = firstPage(s->dialog); p; p = nextPage(s->dialog, p)) {
    insertItem(s->tab, index, p->name);
    // Pages keep the list order as tab order: the first page gets 1, the second 2.
    p->tabIndex = static_cast<uint32_t>(index++);
  }
  // 2. OK and Cancel.
  const int32_t bw = 54 * u() / 8;
  // With u = 16: bw = 108, OK spans x 248..356 and Cancel 364..472, both at y = 440, leaving an
  // 8-pixel gap between them and at the right edge.
  s->ok = createControl(window, nullptr, u"BUTTON", u"OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0,
                        clientW - 2 * bw - 2 * m, clientH - m - 2 * u(), bw, 2 * u(), kOkId);
  s->cancel = createControl(window, nullptr, u"BUTTON", u"キャンセル", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                            0, clientW - bw - m, clientH - m - 2 * u(), bw, 2 * u(), kCancelId);
  // 3. The page area.
  const RECT area = tabDisplayRect(s->tab);
  // 4. First start.
  const bool defaults = getPrivateProfileInt(s->dialog->section, u"default", 0, s->profilePath.c_str()) == 0;
  // defaults is true when the section has no "default" key or it is 0; OK writes "1", so this
  // holds until the first accepted dialog. With warn set, such a start logs a warning and forces
  // the window visible.
  if (s->warn && defaults) {
    velLogPrintf(VEL_LOG_WARNING,
                 u"初めての起動なのでデフォルトの設定を使用します。\r\n設定を確認してください。");
    s->show = true;
  }
  // 5. The report edit.
  s->reportEdit = createControl(window, s->tab, u"EDIT", u"",
                                WS_CHILD | WS_VSCROLL | ES_READONLY | ES_MULTILINE | ES_AUTOVSCROLL,
                                WS_EX_CLIENTEDGE, area.left + m, area.top + m, area.right - area.left - 2 * m,
                                area.bottom - area.top - 2 * m, kControlId);
  // 6. Pages.
  for (VelConfigPlugin* p = firstPage(s->dialog); p; p = nextPage(s->dialog, p)) {
    // Every page shares the tab control as its parent and gets the tab's display area shrunk by
    // the margin on each side.
    p->instance = s->instance;
    p->window = window;
    p->tab = s->tab;
    p->parentWindow = window;
    p->parentControl = s->tab;
    p->areaX = area.left + m;
    p->areaY = area.top + m;
    p->areaWidth = area.right - area.left - 2 * m;
    p->areaHeight = area.bottom - area.top - 2 * m;
    p->indent = 0;
    p->cursor = 0;
    // A page whose initialisation returns false forces the window visible, but only when warn is
    // set.
    if (!p->pluginOnInit(p, defaults, s->warn) && s->warn) s->show = true;
  }
  // 7. Nothing to show: accept at once.
  if (!s->show)
    postMessage(window, WM_COMMAND, makeCommandWParam(kOkId, BN_CLICKED), reinterpret_cast<LPARAM>(s->ok));
  // 8. The information tab.
  setSelection(s->tab, s->infoTab);
  // The selection change is sent by hand so that selectTab runs once and hides every page's
  // controls but the report.
  NMHDR header{s->tab, kTabId, TCN_SELCHANGE};
  sendMessage(window, WM_NOTIFY, kTabId, reinterpret_cast<LPARAM>(&header));
  // When show stays false the window never appears, and the OK command posted above accepts the
  // dialog once the modal loop runs.
  if (s->show) {
    showWindow(window, SW_SHOW);
    updateWindow(window);
  }
}

LRESULT dialogCallback(void* user, HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* s = static_cast<VelConfigState*>(user);
  switch (message) {
    case WM_CREATE:
      s->window = window;
      // The same icon serves as both the large and the small one; a failed load leaves the default
      // icon.
      if (HICON icon = loadIcon(s->dialog->icon)) {
        sendMessage(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        sendMessage(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
      }
      onCreate(s);
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // Only selection changes of this dialog's own tab control switch pages.
      if (header && header->from == s->tab && header->code == TCN_SELCHANGE) selectTab(s);
      return 0;
    }
    case WM_COMMAND: {
      auto control = reinterpret_cast<HCONTROL>(lParam);
      // Accepting marks the section as configured, logs the full report with a heading, and
      // closes; pages are saved in WM_CLOSE because result is VEL_OK by then.
      if (control && control == s->ok) {
        writePrivateProfileString(s->dialog->section, u"default", u"1", s->profilePath.c_str());
        velMswConfigReport(s, u"Configuration Lists.\r\n", true, nullptr);
        s->result = VEL_OK;
        postMessage(window, WM_CLOSE, 0, 0);
        return 0;
      }
      if (control && control == s->cancel) {
        postMessage(window, WM_CLOSE, 0, 0);
        return 0;
      }
      // Page controls live in the tab control, whose notifications go to every page.
      for (VelConfigPlugin* p = firstPage(s->dialog); p; p = nextPage(s->dialog, p))
        p->pluginOnCommand(p, commandCode(wParam), control);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      auto control = reinterpret_cast<HCONTROL>(lParam);
      // Only controls a page claims get the transparent brush; all others get the default
      // colouring.
      for (VelConfigPlugin* p = firstPage(s->dialog); p; p = nextPage(s->dialog, p))
        if (p->pluginIsOwnControl(p, control)) return getStockObject(NULL_BRUSH);  // themes are absent
      return defWindowProc(window, message, wParam, lParam);
    }
    // Hiding comes first, then postQuitMessage ends runModalLoop; the pages are freed here, so the
    // freePages calls in velMswConfigShow then find an empty list.
    case WM_CLOSE:
      showWindow(window, SW_HIDE);
      postQuitMessage(0);
      freePages(s->dialog, s->result == VEL_OK);
      return 0;
    default:
      return defWindowProc(window, message, wParam, lParam);
  }
}

void appendText(std::u16string& out, const char16_t* text) {
  if (text) out += text;
}

// Returns either buffer, filled from a table entry with the CSD text appended, or a static
// literal; the caller copies the result at once. Example: NT 6.1 with CSD "Service Pack 1" gives
// "Windows7 Service Pack 1".
const char16_t* osName(const OsVersionInfo& v, char16_t* buffer, uint32_t capacity) {
  const char16_t* sp = v.csdVersion.c_str();
  // 0 stands for an empty CSD text, which the 9x branches test for.
  const char16_t first = v.csdVersion.empty() ? 0 : v.csdVersion[0];
  if (v.platformId == VER_PLATFORM_WIN32_NT) {
    static const struct {
      uint32_t major, minor;
      const char16_t* format;
    } nt[] = {{4, 0, u"WindowsNT4.0 %ls"},   {5, 0, u"Windows2000 %ls"},  {5, 1, u"WindowsXP %ls"},
              {5, 2, u"WindowsXP(x64) %ls"}, {6, 0, u"WindowsVista %ls"}, {6, 1, u"Windows7 %ls"},
              {6, 2, u"Windows8 %ls"}};
    for (const auto& e : nt) {
      if (e.major == v.majorVersion && e.minor == v.minorVersion) {
        velTextFormat(buffer, capacity, e.format, sp);
        return buffer;
      }
    }
  } else if (v.platformId == VER_PLATFORM_WIN32_WINDOWS && v.majorVersion == 4) {
    if (v.minorVersion == 0) {
      if (first == 0) return u"Windows95";
      if (first == u'A' || first == u'a') return u"Windows95 OSR1";
      if (first == u'B') return (v.buildNumber & 0xFFFF) == 1111 ? u"Windows95 OSR2" : u"Windows95 OSR2.1";
      if (first == u'C') return u"Windows95 OSR2.5";
    } else if (v.minorVersion == 10) {
      if (first == 0) return u"Windows98";
      if (first == u'A') return u"Windows98 SE";
    } else if (v.minorVersion == 90) {
      return u"WindowsME";
    }
  }
  // Any platform, version or CSD letter not matched above ends here.
  return u"unknown";
}

}  // namespace

void velConfigDialogInit(VelConfigDialog* dialog) {
  // Pages are linked through their embedded link field, so adding one allocates nothing.
  velListInit(&dialog->pages, offsetof(VelConfigPlugin, link), nullptr, nullptr);
}

void velConfigDialogAddPage(VelConfigDialog* dialog, VelConfigPlugin* page) {
  velListAppend(&dialog->pages, page);
}

// Only hands the set-up and release functions to the window module; the class is registered when
// that module runs the set-up.
void velMswConfigInstallClass() { velMswSetDialogHooks(velMswConfigClassSetUp, velMswConfigClassRelease); }

void velMswConfigClassSetUp() {
  // The unit must be set before any dialog is shown, since every size is computed from it.
  g_config.unit = guiFontLineHeight();
  registerClass(kClassName, classProcedure);
  g_config.classRegistered = true;
}

void velMswConfigClassRelease() {
  if (!g_config.classRegistered) return;
  unregisterClass(kClassName);
  g_config.classRegistered = false;
}

int32_t velMswConfigGetUnit() { return g_config.unit; }

namespace {
// Starts true so that a query before any dialog reports success; each show resets it.
bool g_settingsWritten = true;
}  // namespace

bool velMswConfigSettingsWritten() { return g_settingsWritten; }

int32_t velMswConfigShow(VelConfigDialog* dialog, bool show, bool warn) {
  g_settingsWritten = true;
  VelConfigState s{};
  s.result = VEL_IO_ERROR;
  s.dialog = dialog;
  s.show = show;
  s.warn = warn;
  // The default section is written back into the caller's description.
  if (!dialog->section || !dialog->section[0]) dialog->section = u"Config";
  s.profilePath = velMswGetProfilePath();
  // Every page's keys go to the profile in one write, after the dialog ended.
  ProfileBatch batch(s.profilePath.c_str());
  // profilePath points into s.profilePath, so it stays valid only while this call runs.
  for (VelConfigPlugin* p = firstPage(dialog); p; p = nextPage(dialog, p)) {
    p->dialog = dialog;
    // 0 until onCreate numbers the tabs.
    p->tabIndex = 0;
    p->profilePath = s.profilePath.c_str();
    p->section = dialog->section;
    clearLayout(p);
  }
  RECT r;
  outerRect(30 * u(), 30 * u(), &r);
  // The window field is filled on WM_CREATE; the user pointer gives dialogCallback this call's
  // state.
  CreateRecord record{nullptr, dialogCallback, &s};
  HWND window = createWindow(0, kClassName, dialog->title, WS_CAPTION | WS_SYSMENU, r.left, r.top,
                             r.right - r.left, r.bottom - r.top, nullptr, &record);
  // On failure no page was shown or saved, and the result is VEL_CREATE_FAILED rather than the
  // error in s.result.
  if (!window) {
    // No page was initialised; release them unsaved so that nothing leaks.
    freePages(dialog, false);
    return VEL_CREATE_FAILED;
  }
  // Returns after WM_CLOSE posts the quit message.
  runModalLoop(window);
  destroyWindow(window);
  destroyControls(window);
  // Normally the list is already empty; this releases pages unsaved if the loop ended without
  // WM_CLOSE.
  freePages(dialog, false);
  // Committed after the pages were freed, so any keys they write in pluginFree are part of the
  // single write.
  if (!batch.commit()) {
    g_settingsWritten = false;
    // The path is converted for the log message only.
    const std::u16string file = utf8ToUtf16(toLinuxPath(std::u16string_view(s.profilePath)));
    velLogPrintf(VEL_LOG_WARNING,
                 u"Warning: [%s] the settings could not be written to \"%ls\" (disk full or not writable); "
                 u"the file was left as it was.",
                 "velMswConfigShow", file.c_str());
  }
  return s.result;
}

// Points the page's layout fields at a new window for the duration of its modal loop, so layout
// helpers called from the callback place controls there, and then restores them.
HWND velMswConfigRunSubDialog(VelConfigPlugin* page, const char16_t* title, int32_t width, int32_t height,
                              VelConfigSubDialogCallback callback, void* user) {
  // From the main dialog the owner is the dialog window; from inside another sub-dialog, where
  // parentControl is null, it is that sub-dialog, so nesting works.
  const HWND owner = page->parentControl ? page->window : page->parentWindow;
  const HWND savedWindow = page->parentWindow;
  const HCONTROL savedControl = page->parentControl;
  const int32_t saved[6] = {page->areaX,      page->areaY,  page->areaWidth,
                            page->areaHeight, page->indent, page->cursor};
  const int32_t m = margin();
  // Sizes are in eighths of u: width 200 with u = 16 gives a client width of 400 and an area width
  // of 384.
  const int32_t clientW = width * u() / 8;
  const int32_t clientH = height * u() / 8;
  page->areaX = m;
  page->areaY = m;
  page->areaWidth = clientW - 2 * m;
  page->areaHeight = clientH - 2 * m;
  page->indent = 0;
  page->cursor = 0;
  // Stays null until the WM_CREATE hook below sets it, so controls must be created from WM_CREATE
  // on.
  page->parentWindow = nullptr;
  page->parentControl = nullptr;

  // The page's controls go into the new window from WM_CREATE on.
  struct SubRecord {
    CreateRecord record;
    VelConfigPlugin* page;
    VelConfigSubDialogCallback callback;
    void* user;
  } sub{{nullptr, nullptr, nullptr}, page, callback, user};
  sub.record.user = &sub;
  // A lambda without captures converts to the plain function-pointer type the record needs.
  sub.record.callback = [](void* u, HWND w, uint32_t msg, WPARAM wp, LPARAM lp) -> LRESULT {
    auto* r = static_cast<SubRecord*>(u);
    // The parent is set before the caller's callback sees WM_CREATE, so its layout calls already
    // have a parent.
    if (msg == WM_CREATE) r->page->parentWindow = w;
    return r->callback(r->user, w, msg, wp, lp);
  };
  RECT r;
  outerRect(clientW, clientH, &r);
  HWND window = createWindow(0, kClassName, title, WS_CAPTION | WS_SYSMENU, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, owner, &sub.record);
  if (window) {
    // Disabling the owner makes the sub-dialog modal; it is enabled again before the sub-dialog is
    // hidden, so activation can return to it.
    enableWindow(owner, false);
    showWindow(window, SW_SHOW);
    updateWindow(window);
    velMswWindowBringToFront(window);
    runModalLoop(window);
    enableWindow(owner, true);
    showWindow(window, SW_HIDE);
    destroyWindow(window);
    destroyControls(window);
    setActiveWindow(owner);
    velMswWindowBringToFront(owner);
  }
  // Restored whether or not the window was created.
  page->parentWindow = savedWindow;
  page->parentControl = savedControl;
  page->areaX = saved[0];
  page->areaY = saved[1];
  page->areaWidth = saved[2];
  page->areaHeight = saved[3];
  page->indent = saved[4];
  page->cursor = saved[5];
  // The handle is already destroyed and serves only for comparison.
  return window;
}

void velMswConfigPlatformText(char16_t* buffer, uint32_t capacity) {
  const OsVersionInfo v = getVersionInfo();
  char16_t nameBuffer[128];
  // Copied at once because osName may return the local buffer.
  std::u16string os = osName(v, nameBuffer, 128);
  switch (getNativeProcessorArchitecture()) {
    case PROCESSOR_ARCHITECTURE_INTEL:
      os += u", 32bit";
      break;
    case PROCESSOR_ARCHITECTURE_IA64:
      os += u", IA64";
      break;
    case PROCESSOR_ARCHITECTURE_AMD64:
      os += u", 64bit";
      break;
    default:
      os += u", unknown-arch";
      break;
  }
  uint64_t available = 0, total = 0;
  getMemoryStatus(&available, &total);
  uint32_t a0, vendor[3], leaf1[4];
  // Leaf 0: the vendor bytes come in EBX, EDX, ECX order, so the pointers are swapped to store
  // them in that order.
  cpuid(0, &a0, &vendor[0], &vendor[2], &vendor[1]);  // EBX, ECX, EDX: the vendor is EBX, EDX, ECX
  // Feature words are all zero when cpuid fails or leaf 1 is not supported.
  if (!cpuid(1, &leaf1[0], &leaf1[1], &leaf1[3], &leaf1[2]) || a0 < 1)
    leaf1[0] = leaf1[1] = leaf1[2] = leaf1[3] = 0;
  char16_t processor[160];
  // Extracts one vendor byte, lowest byte of each word first.
  auto ch = [&](int word, int byte) { return static_cast<int>((vendor[word] >> (8 * byte)) & 0xFF); };
  velTextFormat(processor, 160, u"Vendor(%c%c%c%c%c%c%c%c%c%c%c%c) Features(%x/%x/%x/%x)", ch(0, 0), ch(0, 1),
                ch(0, 2), ch(0, 3), ch(1, 0), ch(1, 1), ch(1, 2), ch(1, 3), ch(2, 0), ch(2, 1), ch(2, 2),
                ch(2, 3), leaf1[0], leaf1[1], leaf1[2], leaf1[3]);
  velTextFormat(buffer, capacity,
                u"-----\r\nPlatform\r\n  OS: %ls\r\n  RawVer: %lu/%lu/%lu/%lu/[%ls]/%u/%u/%x/%u\r\n"
                u"  Memory: Free %llu, Total %llu\r\n  Processor: %ls\r\n  Processor Count: %u\r\n"
                u"  Processor Features: %ls\r\n\r\n",
                os.c_str(), v.majorVersion, v.minorVersion, v.buildNumber, v.platformId, v.csdVersion.c_str(),
                static_cast<uint32_t>(v.servicePackMajor), static_cast<uint32_t>(v.servicePackMinor),
                static_cast<uint32_t>(v.suiteMask), static_cast<uint32_t>(v.productType),
                static_cast<unsigned long long>(available), static_cast<unsigned long long>(total), processor,
                velCoreGetProcessorCount(), (velCoreGetSse2Flag() & 1) ? u"SSE2" : u"");
}

// Builds the report from the prefix, the extra text, the platform text and each page's report in
// list order.
void velMswConfigReport(VelConfigState* state, const char16_t* prefix, bool log, HCONTROL edit) {
  std::u16string text;
  text.reserve(1024);
  appendText(text, prefix);
  appendText(text, state->dialog->report);
  // Reused for each page after the platform text has been appended.
  char16_t piece[2048];
  velMswConfigPlatformText(piece, 2048);
  text += piece;
  for (VelConfigPlugin* p = firstPage(state->dialog); p; p = nextPage(state->dialog, p)) {
    piece[0] = 0;
    p->pluginGetReport(piece, 1024, p);
    // Pages get only half the buffer, and the terminator at its end cuts off any text that did not
    // fit.
    piece[1023] = 0;
    text += piece;
  }
  if (log) velLogPuts(VEL_LOG_INFORMATION, text.c_str());
  if (edit) setControlText(edit, text.c_str());
}

// ---- Layout ----

HCONTROL velMswConfigAddLabel(VelConfigPlugin* page, int32_t lines, const char16_t* text) {
  // A label is lines units tall; the cursor moves down by the same amount.
  HCONTROL c = addControl(page, u"STATIC", text, 0, 0, page->areaX + page->indent, page->areaY + page->cursor,
                          page->areaWidth - page->indent, lines * u());
  page->cursor += lines * u();
  return c;
}

HCONTROL velMswConfigAddText(VelConfigPlugin* page) {
  HCONTROL c = addControl(page, u"EDIT", u"", ES_READONLY, WS_EX_CLIENTEDGE, page->areaX + page->indent,
                          page->areaY + page->cursor, page->areaWidth - page->indent, 14 * u() / 8);
  // 14u/8 is 28 pixels when u is 16.
  page->cursor += 14 * u() / 8;
  return c;
}

HCONTROL velMswConfigAddList(VelConfigPlugin* page) {
  // The height includes the drop-down list, but the cursor advances only by the 2u of the closed
  // box.
  HCONTROL c =
      addControl(page, u"COMBOBOX", u"", CBS_DROPDOWNLIST | WS_VSCROLL, 0, page->areaX + page->indent,
                 page->areaY + page->cursor, page->areaWidth - page->indent, 98 * u() / 8);
  page->cursor += 2 * u();
  return c;
}

HCONTROL velMswConfigAddCheck(VelConfigPlugin* page, const char16_t* text) {
  HCONTROL c = addControl(page, u"BUTTON", text, BS_CHECKBOX, 0, page->areaX + page->indent,
                          page->areaY + page->cursor, page->areaWidth - page->indent, u());
  page->cursor += u();
  return c;
}

void velMswConfigAddTextButton(VelConfigPlugin* page, HCONTROL* button, HCONTROL* text) {
  const int32_t x = page->areaX + page->indent;
  const int32_t y = page->areaY + page->cursor;
  const int32_t buttonW = 38 * u() / 8;
  // The edit fills the row up to a gap of 2u/8 before the right-aligned button.
  const int32_t editW = page->areaWidth - page->indent - 2 * u() / 8 - buttonW;
  const int32_t editH = 14 * u() / 8;
  // With u = 16: editH = 28 and rowH = 32, so the edit starts 4 pixels below the button's top.
  const int32_t rowH = std::max(2 * u(), editH);
  // Bottoms level: both end at the row's bottom.
  *text = addControl(page, u"EDIT", u"", ES_READONLY, WS_EX_CLIENTEDGE, x, y + rowH - editH, editW, editH);
  *button = addControl(page, u"BUTTON", u"", BS_PUSHBUTTON, 0, page->areaX + page->areaWidth - buttonW,
                       y + rowH - 2 * u(), buttonW, 2 * u());
  page->cursor += rowH;
}

void velMswConfigAddButtonPairs(VelConfigPlugin* page, HCONTROL* button1, HCONTROL* text1, HCONTROL* button2,
                                HCONTROL* text2) {
  const int32_t y = page->areaY + page->cursor;
  const int32_t buttonW = 54 * u() / 8;
  const int32_t gap = 2 * u() / 8;
  const int32_t editH = 14 * u() / 8;
  // Two equal edits share what remains after two buttons, two gaps and a 4u/8 gap between the
  // pairs: area width 400 with u = 16 gives (400 - 8 - 224) / 2 = 84.
  const int32_t editW = (page->areaWidth - 4 * u() / 8 - 2 * (gap + buttonW) - page->indent) / 2;
  const int32_t rowH = std::max(2 * u(), editH);
  // Centres each edit vertically on the buttons: y + 2 when u is 16.
  const int32_t editY = y + (2 * u() - editH) / 2;
  int32_t x = page->areaX + page->indent;
  *button1 = addControl(page, u"BUTTON", u"", BS_PUSHBUTTON, 0, x, y, buttonW, 2 * u());
  x += buttonW + gap;
  *text1 = addControl(page, u"EDIT", u"", ES_READONLY, WS_EX_CLIENTEDGE, x, editY, editW, editH);
  x += editW + 4 * u() / 8;
  *button2 = addControl(page, u"BUTTON", u"", BS_PUSHBUTTON, 0, x, y, buttonW, 2 * u());
  x += buttonW + gap;
  *text2 = addControl(page, u"EDIT", u"", ES_READONLY, WS_EX_CLIENTEDGE, x, editY, editW, editH);
  page->cursor += rowH;
}

HCONTROL velMswConfigAddButton(VelConfigPlugin* page, const char16_t* text) {
  // Right-aligned, 172 pixels wide when u is 16.
  const int32_t w = 86 * u() / 8;
  HCONTROL c = addControl(page, u"BUTTON", text, BS_PUSHBUTTON, 0, page->areaX + page->areaWidth - w,
                          page->areaY + page->cursor, w, 2 * u());
  page->cursor += 2 * u();
  return c;
}

void velMswConfigAddOkCancel(VelConfigPlugin* page, HCONTROL* ok, HCONTROL* cancel) {
  const int32_t w = 54 * u() / 8;
  // Placed at the bottom of the area regardless of the cursor, which stays where it was.
  const int32_t y = page->areaY + page->areaHeight - 2 * u();
  const int32_t right = page->areaX + page->areaWidth;
  *ok = addControl(page, u"BUTTON", u"OK", BS_DEFPUSHBUTTON, 0, right - 2 * w - 4 * u() / 8, y, w, 2 * u());
  *cancel = addControl(page, u"BUTTON", u"キャンセル", BS_PUSHBUTTON, 0, right - w, y, w, 2 * u());
}

void velMswConfigListAdd(const char16_t* text, HCONTROL list, intptr_t data) {
  // The data goes to the index addItem returned, so it matches even when the list sorts its items.
  const int index = addItem(list, text);
  setItemData(list, index, data);
}

intptr_t velMswConfigListGetData(HCONTROL list) { return getItemData(list, getSelection(list)); }

void velMswConfigListSelectData(HCONTROL list, intptr_t data) {
  // Selects the first item with matching data; without a match the selection stays as it was.
  for (int i = 0; i < getItemCount(list); ++i) {
    if (getItemData(list, i) == data) {
      setSelection(list, i);
      return;
    }
  }
}

void velMswConfigSetFont(HWND window) { sendMessage(window, WM_SETFONT, kDefaultGuiFont, 1); }

// ---- Identifiers ----

void velConfigGuidToText(const uint32_t words[4], char16_t* text, uint32_t capacity) {
  // Lower case and unpadded, which velConfigGuidFromText reads back.
  velTextFormat(text, capacity, u"%x_%x_%x_%x", words[0], words[1], words[2], words[3]);
}

// Each word is a run of hex digits ended by '_'; the first run without digits or the first other
// character ends parsing, and unread words stay 0. Example: "a_1f" gives {0xa, 0x1f, 0, 0}; null
// text gives all zeros.
void velConfigGuidFromText(const char16_t* text, uint32_t words[4]) {
  for (int i = 0; i < 4; ++i) words[i] = 0;
  const char16_t* p = text;
  for (int i = 0; i < 4 && p && *p; ++i) {
    uint32_t value = 0;
    bool any = false;
    for (;; ++p) {
      const char16_t c = *p;
      uint32_t digit;
      if (c >= u'0' && c <= u'9')
        digit = c - u'0';
      else if (c >= u'a' && c <= u'f')
        digit = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F')
        digit = c - u'A' + 10;
      else
        break;
      // With more than eight digits the earlier ones shift out, leaving the last eight.
      value = (value << 4) | digit;
      any = true;
    }
    if (!any) break;
    words[i] = value;
    if (*p != u'_') break;
    ++p;
  }
}

bool velConfigGuidIsEqual(const uint32_t a[4], const uint32_t b[4]) {
  // Equal only when all four words match.
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}
