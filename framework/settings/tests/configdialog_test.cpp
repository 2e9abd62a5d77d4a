/*
 * Drives the settings dialog through velMswConfigShow with one fake page whose callbacks log their
 * calls into the fixture's vector, so each test can check which of init, show, command and free
 * ran, and with which flags. Dialog actions queued before the call run inside the modal loop; when
 * none is left the dialog ends by its default button, counted by dialogDefaultEnds. Results are
 * read back from the profile, the message-box records and the captured log. Further tests cover
 * the platform report text, layout arithmetic, sub-dialogs, class registration and the GUID text
 * form.
 */
#include "framework/settings/velConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/settings/tests/settings_fixture.h"
#include "framework/text/velText.h"

namespace {

using namespace platform;
using namespace settings_test;

// Registered during static initialisation; gtest owns the environment and runs it once around all
// the tests.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

// A page that records what the shell asks of it.
struct FakePage : VelConfigPlugin {
  // What fakeInit returns; false makes the page's initialisation fail.
  bool initResult = true;
  std::vector<std::string>* calls = nullptr;
  HCONTROL label = nullptr;
  // Both are created in fakeInit; fakeOwn and fakeCommand compare incoming controls against them.
  HCONTROL check = nullptr;
  // Counts report calls, so a rebuilt report can be told apart from the first by its number.
  int reports = 0;
};

bool fakeInit(VelConfigPlugin* p, bool defaults, bool warn) {
  auto* f = static_cast<FakePage*>(p);
  // The flags appear as digits: defaults false and warn true give "init 01".
  f->calls->push_back(std::string("init ") + (defaults ? "1" : "0") + (warn ? "1" : "0"));
  f->label = velMswConfigAddLabel(p, 1, u"label");
  f->check = velMswConfigAddCheck(p, u"check");
  return f->initResult;
}
void fakeFree(VelConfigPlugin* p, bool save) {
  auto* f = static_cast<FakePage*>(p);
  f->calls->push_back(std::string("free ") + (save ? "1" : "0"));
  // The profile write makes a saving free visible to the tests. The page then deletes itself, so a
  // page can be shown only once and must be added again.
  if (save) platform::writePrivateProfileString(p->section, u"fake", u"saved", p->profilePath);
  delete f;
}
void fakeShow(VelConfigPlugin* p) { static_cast<FakePage*>(p)->calls->push_back("show"); }
void fakeHide(VelConfigPlugin*) {}
// Only the label counts as the page's own control, which the background-brush check relies on.
bool fakeOwn(VelConfigPlugin* p, HCONTROL c) { return c == static_cast<FakePage*>(p)->label; }
void fakeCommand(VelConfigPlugin* p, uint32_t code, HCONTROL c) {
  auto* f = static_cast<FakePage*>(p);
  // Only commands from the check box are recorded, together with their code.
  if (c == f->check) f->calls->push_back("command " + std::to_string(code));
}
void fakeReport(char16_t* buffer, uint32_t capacity, VelConfigPlugin* p) {
  auto* f = static_cast<FakePage*>(p);
  ++f->reports;
  velTextFormat(buffer, capacity, u"-----\r\nFake %d\r\n\r\n", f->reports);
}

struct ConfigDialog : SettingsTest {
  void SetUp() override {
    SettingsTest::SetUp();
    dialog = VelConfigDialog{107, u"Settings", nullptr, u"Extra\r\n", {}};
    velConfigDialogInit(&dialog);
    addPage();
  }
  void addPage() {
    page = new FakePage;
    page->name = u"Fake";
    page->pluginOnInit = fakeInit;
    page->pluginFree = fakeFree;
    page->pluginShow = fakeShow;
    page->pluginHide = fakeHide;
    page->pluginIsOwnControl = fakeOwn;
    page->pluginOnCommand = fakeCommand;
    page->pluginGetReport = fakeReport;
    page->calls = &calls;
    velConfigDialogAddPage(&dialog, page);
  }
  VelConfigDialog dialog;
  FakePage* page;
  std::vector<std::string> calls;
};

TEST_F(ConfigDialog, ConfirmedSettingsAcceptWithoutShowing) {
  // A stored default of 1 marks the settings as confirmed, so the dialog should not appear.
  profileWrite(u"Config", u"default", u"1");
  dialogQueueAction(dialogClose());  // must stay unused
  EXPECT_EQ(velMswConfigShow(&dialog, false, true), VEL_OK);
  // The close action is still queued because no window consumed it.
  EXPECT_EQ(dialogPendingActions(), 1u);
  dialogClearActions();
  EXPECT_EQ(dialogDefaultEnds(), 0u);
  // Initialised without defaults but with warning, then freed with saving.
  EXPECT_EQ(calls, (std::vector<std::string>{"init 01", "free 1"}));
  EXPECT_EQ(profileString(u"Config", u"fake"), u"saved");
  EXPECT_TRUE(messageBoxRecords().empty());
  // The report went to the log with its prefix and the page's part.
  bool found = false;
  // The page's text in the logged report carries the report counter's value at that point, 2.
  for (const auto& e : logged())
    if (e.first == VEL_LOG_INFORMATION &&
        e.second.rfind(u"Configuration Lists.\r\nExtra\r\n-----\r\nPlatform\r\n", 0) == 0 &&
        e.second.find(u"-----\r\nFake 2\r\n\r\n") != std::u16string::npos)
      found = true;
  EXPECT_TRUE(found);
  // The show releases its pages, leaving the list empty.
  EXPECT_EQ(velListGetFirst(&dialog.pages), nullptr);
}

TEST_F(ConfigDialog, FirstStartWithWarningShowsTheDialog) {
  bool visible = false;
  // Runs inside the modal loop while the dialog window exists.
  dialogQueueAction(dialogCall([&](HWND w) {
    WindowInfo info;
    windowGetInfo(w, &info);
    visible = info.visible;
    EXPECT_EQ(info.title, u"Settings");
  }));
  EXPECT_EQ(velMswConfigShow(&dialog, false, true), VEL_OK);  // ended by its default button, OK
  EXPECT_TRUE(visible);
  EXPECT_EQ(dialogDefaultEnds(), 1u);
  // With no stored default the page is initialised with both defaults and warning set.
  EXPECT_EQ(calls.front(), "init 11");
  auto boxes = messageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"初めての起動なのでデフォルトの設定を使用します。\r\n設定を確認してください。");
  // Accepting writes the default marker, so the next start counts as confirmed.
  EXPECT_EQ(profileString(u"Config", u"default"), u"1");
}

TEST_F(ConfigDialog, FirstStartWithoutWarningAcceptsDefaults) {
  // The marker and the page's key go to this section, and Config stays untouched.
  dialog.section = u"NetConfig";
  EXPECT_EQ(velMswConfigShow(&dialog, false, false), VEL_OK);
  EXPECT_EQ(dialogDefaultEnds(), 0u);
  // Without warning the defaults are accepted silently and saved.
  EXPECT_EQ(calls, (std::vector<std::string>{"init 10", "free 1"}));
  EXPECT_TRUE(messageBoxRecords().empty());
  EXPECT_EQ(profileString(u"NetConfig", u"default"), u"1");
  EXPECT_EQ(profileString(u"NetConfig", u"fake"), u"saved");
  EXPECT_EQ(profileString(u"Config", u"default"), u"<none>");
}

TEST_F(ConfigDialog, FailingPageShowsTheDialogOnlyWithWarning) {
  profileWrite(u"Config", u"default", u"1");
  page->initResult = false;
  // With warning a failing page brings the dialog up even for confirmed settings; the consumed
  // click proves it was shown.
  dialogQueueAction(dialogClickButton(u"キャンセル"));
  EXPECT_EQ(velMswConfigShow(&dialog, false, true), VEL_IO_ERROR);
  EXPECT_EQ(dialogPendingActions(), 0u);
}

TEST_F(ConfigDialog, CancelAndCloseBoxSaveNothing) {
  // One round per way out. Each show frees the page, so the second round adds a new one.
  for (bool closeBox : {false, true}) {
    removeProfile();
    calls.clear();
    if (closeBox) addPage();
    dialogQueueAction(closeBox ? dialogClose() : dialogClickButton(u"キャンセル"));
    // Both ways out return VEL_IO_ERROR and free the page without saving.
    EXPECT_EQ(velMswConfigShow(&dialog, true, true), VEL_IO_ERROR);
    EXPECT_EQ(calls.back(), "free 0");
    EXPECT_EQ(profileString(u"Config", u"default"), u"<none>");
    EXPECT_EQ(profileString(u"Config", u"fake"), u"<none>");
  }
}

TEST_F(ConfigDialog, TabsCommandsAndReport) {
  HCONTROL edit = nullptr;
  std::u16string firstReport;
  dialogQueueAction(dialogCall([&](HWND w) {
    // One tab control with the information tab first, so the page's tab has index 1.
    auto tabs = windowControls(w, u"SysTabControl32");
    ASSERT_EQ(tabs.size(), 1u);
    auto items = getItems(tabs[0]);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, u"情報");
    EXPECT_EQ(items[1].text, u"Fake");
    EXPECT_EQ(page->tabIndex, 1u);
    // The multi-line edit holds the report text.
    for (HCONTROL c : windowControls(w, u"EDIT"))
      if (getControlStyle(c) & ES_MULTILINE) edit = c;
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(isControlVisible(edit));
    firstReport = getControlText(edit);
    // A transparent background only for the page's own controls; the others keep the default one.
    EXPECT_EQ(sendMessage(w, WM_CTLCOLORSTATIC, 0, reinterpret_cast<LPARAM>(page->label)),
              getStockObject(NULL_BRUSH));
    EXPECT_EQ(sendMessage(w, WM_CTLCOLORSTATIC, 0, reinterpret_cast<LPARAM>(page->check)),
              getSysColorBrush(COLOR_BTNFACE));
  }));
  // Selecting the page's tab hides the report and calls fakeShow.
  dialogQueueAction(dialogSelectTab(1));
  dialogQueueAction(dialogCall([&](HWND) { EXPECT_FALSE(isControlVisible(edit)); }));
  // Clicking the check box reaches fakeCommand with code 0.
  dialogQueueAction(dialogClickButton(u"check"));
  // Back on the information tab the report is rebuilt, now numbered 2.
  dialogQueueAction(dialogSelectTab(0));
  dialogQueueAction(dialogCall([&](HWND) {
    EXPECT_TRUE(isControlVisible(edit));
    EXPECT_NE(firstReport.find(u"Fake 1"), std::u16string::npos);
    EXPECT_NE(getControlText(edit).find(u"Fake 2"), std::u16string::npos);  // rebuilt
  }));
  dialogQueueAction(dialogClickButton(u"OK"));
  EXPECT_EQ(velMswConfigShow(&dialog, true, false), VEL_OK);
  // show appears once, from selecting the page's tab, and the OK click saves.
  EXPECT_EQ(calls, (std::vector<std::string>{"init 10", "show", "command 0", "free 1"}));
  // The report opens with the dialog's extra text, then the platform part.
  EXPECT_EQ(firstReport.rfind(u"Extra\r\n-----\r\nPlatform\r\n  OS: ", 0), 0u);
}

TEST_F(ConfigDialog, WindowCreationFailure) {
  // Without the window class the dialog window cannot be created.
  velMswConfigClassRelease();
  EXPECT_EQ(velMswConfigShow(&dialog, true, true), VEL_CREATE_FAILED);
  EXPECT_EQ(calls, (std::vector<std::string>{"free 0"}));  // never initialised, released unsaved
  EXPECT_EQ(profileString(u"Config", u"default"), u"<none>");
}

TEST(ConfigPlatformText, OsNamesAndArchitecture) {
  struct Case {
    uint32_t platformId, major, minor, build;
    const char16_t* sp;
    uint16_t arch;
    const char16_t* os;
  } cases[] = {
      {2, 6, 1, 7601, u"Service Pack 1", PROCESSOR_ARCHITECTURE_AMD64, u"Windows7 Service Pack 1, 64bit"},
      {2, 5, 1, 2600, u"", PROCESSOR_ARCHITECTURE_INTEL, u"WindowsXP , 32bit"},
      {2, 6, 3, 9600, u"", PROCESSOR_ARCHITECTURE_IA64, u"unknown, IA64"},
      {1, 4, 0, 950, u"", 42, u"Windows95, unknown-arch"},
      {1, 4, 0, 1111, u"B", PROCESSOR_ARCHITECTURE_INTEL, u"Windows95 OSR2, 32bit"},
      {1, 4, 0, 0x10001112, u"B", PROCESSOR_ARCHITECTURE_INTEL, u"Windows95 OSR2.1, 32bit"},
      {1, 4, 10, 2222, u"A", PROCESSOR_ARCHITECTURE_INTEL, u"Windows98 SE, 32bit"},
      {1, 4, 90, 3000, u"", PROCESSOR_ARCHITECTURE_INTEL, u"WindowsME, 32bit"},
  };
  for (const Case& c : cases) {
    OsVersionInfo v;
    v.platformId = c.platformId;
    v.majorVersion = c.major;
    v.minorVersion = c.minor;
    v.buildNumber = c.build;
    v.csdVersion = c.sp;
    v.suiteMask = 0x100;
    systemInfoSetVersion(v);
    systemInfoSetArchitecture(c.arch);
    char16_t text[2048];
    velMswConfigPlatformText(text, 2048);
    std::u16string s(text);
    // Only the OS line is compared: the text up to the RawVer line.
    EXPECT_EQ(s.substr(0, s.find(u"\r\n  RawVer")), std::u16string(u"-----\r\nPlatform\r\n  OS: ") + c.os);
    EXPECT_NE(s.find(u"/100/0\r\n"), std::u16string::npos);
    EXPECT_NE(s.find(u"  Memory: Free "), std::u16string::npos);
  }
  // Clears the version and architecture set above for later tests.
  systemInfoResetForTests();
}

TEST_F(ConfigDialog, LayoutArithmeticAtUnit16) {
  ASSERT_EQ(velMswConfigGetUnit(), 16);
  dialogQueueAction(dialogCall([&](HWND w) {
    VelConfigPlugin p{};
    p.parentWindow = w;
    p.areaX = 10;
    p.areaY = 20;
    p.areaWidth = 400;
    p.areaHeight = 300;
    struct Expect {
      int32_t x, y, w, h;
    };
    auto check = [](HCONTROL c, Expect e) {
      RECT r = getControlRect(c);
      EXPECT_EQ(r.left, e.x);
      EXPECT_EQ(r.top, e.y);
      EXPECT_EQ(r.right - r.left, e.w);
      EXPECT_EQ(r.bottom - r.top, e.h);
    };
    // Two label lines at unit 16 are 32 high and move the cursor 32; y is always areaY plus the
    // cursor.
    check(velMswConfigAddLabel(&p, 2, u"l"), {10, 20, 400, 32});
    EXPECT_EQ(p.cursor, 32);
    p.indent = 8;
    // The indent shifts x by 8 and narrows the width by 8: x 18, width 392, y 20 + 32 = 52; the
    // edit then moves the cursor 28.
    check(velMswConfigAddText(&p), {18, 52, 392, 28});
    check(velMswConfigAddList(&p), {18, 80, 392, 196});
    // The list is 196 high but moves the cursor only 32, from 60 to 92.
    EXPECT_EQ(p.cursor, 92);
    // A check box is 16 high and moves the cursor 20, to 112.
    check(velMswConfigAddCheck(&p, u"c"), {18, 112, 392, 16});
    HCONTROL b, t, b2, t2;
    velMswConfigAddTextButton(&p, &b, &t);
    // Edit and button share a row: the edit gets 392 less a gap of 4 and the 76-wide button, 312;
    // the button sits 4 higher, flush with the right edge at 410.
    check(t, {18, 132, 400 - 8 - 4 - 76, 28});
    check(b, {410 - 76, 128, 76, 32});
    EXPECT_EQ(p.cursor, 140);
    velMswConfigAddButtonPairs(&p, &b, &t, &b2, &t2);
    // Two 108-wide buttons, each followed by a gap of 4, plus 8 between the halves: (400 - 8 - 224
    // - 8) / 2 = 80 per edit.
    const int32_t editW = (400 - 8 - 2 * (4 + 108) - 8) / 2;
    check(b, {18, 160, 108, 32});
    check(t, {18 + 108 + 4, 162, editW, 28});
    check(b2, {18 + 108 + 4 + editW + 8, 160, 108, 32});
    check(t2, {18 + 2 * (108 + 4) + editW + 8, 162, editW, 28});
    EXPECT_EQ(p.cursor, 172);
    // A lone button is right-aligned on the cursor row, 20 + 172 = 192.
    check(velMswConfigAddButton(&p, u"b"), {410 - 172, 192, 172, 32});
    velMswConfigAddOkCancel(&p, &b, &b2);
    // OK and cancel sit on the area's bottom row, 20 + 300 - 32 = 288, and leave the cursor where
    // the lone button put it, 204.
    check(b, {410 - 216 - 8, 288, 108, 32});
    check(b2, {410 - 108, 288, 108, 32});
    EXPECT_EQ(p.cursor, 204);
    HCONTROL list = velMswConfigAddList(&p);
    velMswConfigListSelectData(list, 5);  // empty: nothing
    EXPECT_EQ(getSelection(list), -1);
    velMswConfigListAdd(u"a", list, 3);
    velMswConfigListAdd(u"b", list, 5);
    velMswConfigListAdd(u"c", list, 5);
    // Selecting by data picks the first item carrying it, index 1 rather than 2.
    velMswConfigListSelectData(list, 5);
    EXPECT_EQ(getSelection(list), 1);
    EXPECT_EQ(velMswConfigListGetData(list), 5);
    // An absent value leaves the selection as it was.
    velMswConfigListSelectData(list, 9);
    EXPECT_EQ(getSelection(list), 1);
  }));
  dialogQueueAction(dialogClickButton(u"キャンセル"));
  EXPECT_EQ(velMswConfigShow(&dialog, true, false), VEL_IO_ERROR);
}

LRESULT subDialogProc(void* user, HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* page = static_cast<VelConfigPlugin*>(user);
  if (message == WM_CREATE) {
    // The page's layout now targets the sub-dialog: area inside its margin, cursor at the top.
    EXPECT_EQ(page->parentWindow, window);
    EXPECT_EQ(page->parentControl, nullptr);
    EXPECT_EQ(page->areaX, 8);
    // 80 scaled by unit / 8 gives 160, less the margin of 8 on each side: 144.
    EXPECT_EQ(page->areaWidth, 80 * 16 / 8 - 16);
    EXPECT_EQ(page->cursor, 0);
    HCONTROL ok, cancel;
    velMswConfigAddLabel(page, 1, u"inside");
    velMswConfigAddOkCancel(page, &ok, &cancel);
    return 0;
  }
  // Any command or close ends the sub-dialog's loop.
  if (message == WM_COMMAND || message == WM_CLOSE) {
    postQuitMessage(0);
    return 0;
  }
  return defWindowProc(window, message, wParam, lParam);
}

TEST_F(ConfigDialog, SubDialogBorrowsAndRestoresTheLayout) {
  HWND sub = nullptr;
  dialogQueueAction(dialogCall([&](HWND w) {
    const int32_t cursor = page->cursor;
    const int32_t areaX = page->areaX;
    // Nothing drives the sub-dialog: it ends by its default button.
    sub = velMswConfigRunSubDialog(page, u"Sub", 80, 64, subDialogProc, page);
    EXPECT_NE(sub, nullptr);
    EXPECT_FALSE(isWindow(sub));
    // Afterwards the layout targets the tab again with cursor and area as before, and the outer
    // window is enabled again.
    EXPECT_EQ(page->parentWindow, w);
    EXPECT_EQ(page->parentControl, page->tab);
    EXPECT_EQ(page->cursor, cursor);
    EXPECT_EQ(page->areaX, areaX);
    EXPECT_TRUE(isWindowEnabled(w));
    EXPECT_TRUE(windowControls(sub).empty());
    // Actions always go to the innermost modal window: queue the dialog's own only now.
    dialogQueueAction(dialogClickButton(u"キャンセル"));
  }));
  EXPECT_EQ(velMswConfigShow(&dialog, true, false), VEL_IO_ERROR);
  // The one default-button ending is the sub-dialog's.
  EXPECT_EQ(dialogDefaultEnds(), 1u);
  // With the class gone the sub-dialog cannot be created and the layout is still restored.
  VelConfigPlugin p{};
  p.cursor = 7;
  // Class released: creation fails, yet the page's cursor is still put back.
  velMswConfigClassRelease();
  EXPECT_EQ(velMswConfigRunSubDialog(&p, u"Sub", 80, 64, subDialogProc, &p), nullptr);
  EXPECT_EQ(p.cursor, 7);
}

TEST_F(ConfigDialog, WindowModuleSetsUpTheClass) {
  velMswConfigClassRelease();
  // The class comes back through installation plus velMswInit, and velMswTerm removes it again.
  velMswConfigInstallClass();
  velMswInit();
  EXPECT_TRUE(isClassRegistered(u"VELUM_MSW_CONFIG_CLASS"));
  profileWrite(u"Config", u"default", u"1");
  EXPECT_EQ(velMswConfigShow(&dialog, false, false), VEL_OK);
  velMswTerm();
  EXPECT_FALSE(isClassRegistered(u"VELUM_MSW_CONFIG_CLASS"));
  // Clears the dialog hooks afterwards.
  velMswSetDialogHooks(nullptr, nullptr);
}

TEST(ConfigGuid, TextRoundTrip) {
  // Each word prints as lowercase hex without leading zeros, joined by underscores: 0 gives "0",
  // 0xA gives "a".
  const uint32_t words[4] = {0xD7B71E3Eu, 0x0, 0xAu, 0x35C2D0A1u};
  char16_t text[64];
  velConfigGuidToText(words, text, 64);
  EXPECT_EQ(std::u16string(text), u"d7b71e3e_0_a_35c2d0a1");
  uint32_t back[4];
  velConfigGuidFromText(text, back);
  EXPECT_TRUE(velConfigGuidIsEqual(words, back));
  // Words missing from the text read as 0, and an empty text gives a first word of 0.
  velConfigGuidFromText(u"1f_2", back);
  EXPECT_EQ(back[0], 0x1Fu);
  EXPECT_EQ(back[1], 2u);
  EXPECT_EQ(back[2], 0u);
  EXPECT_EQ(back[3], 0u);
  velConfigGuidFromText(u"", back);
  EXPECT_EQ(back[0], 0u);
}

}  // namespace
