/*
 * Tests the window module through the platform layer's test controls. The areas covered are paths
 * derived from the program file name, the log level read from the profile, the log file writer
 * with its message boxes, window class naming, creation and placement, the per-frame message pump,
 * close requests, caption dragging, the Windows-key hook, copy-data and power messages, the
 * keep-awake fallback, and bringing another process's window to the front. A global environment
 * points the per-user folders at a private temporary folder and initialises the core once. Each
 * test then clears message box records and window state and removes the profile and log, so no
 * test sees another's output.
 */
#include "framework/window/velMsw.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "platform/MessageBox.h"
#include "platform/ModuleFile.h"
#include "platform/Profile.h"
#include "platform/Window.h"

namespace {

using namespace platform;

// Root of the temporary folder made by HomeEnvironment; dataPath and writeProfile build on it, so
// it is set before any test runs.
std::string g_home;

// The per-user folders live in a private temporary folder for the whole test program.
struct HomeEnvironment : ::testing::Environment {
  void SetUp() override {
    // mkdtemp rewrites the trailing X characters in place, which is why the template is a writable
    // array rather than a literal.
    char name[] = "/tmp/talverin-msw-XXXXXX";
    g_home = mkdtemp(name);
    // Set before velCoreInit, so the per-user folders resolve below the temporary root; the data
    // folder receives the profile and log files.
    setenv("XDG_DATA_HOME", (g_home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_home + "/config").c_str(), 1);
    velCoreInit();
  }
  void TearDown() override {
    // velMswTerm closes the log file, so it runs before the folder holding that file is removed.
    velMswTerm();
    std::string cmd = "rm -rf '" + g_home + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", g_home.c_str());
  }
};
// The namespace-scope initialiser registers the environment before gtest runs any test; gtest
// takes ownership of the object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

// The module names its ini and log files after the program file, so expected paths are built from
// the last component of /proc/self/exe.
std::string programName() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(path.rfind('/') + 1);
}

// For example, with home /tmp/talverin-msw-abc123 and binary window_test, dataPath("log") gives
// /tmp/talverin-msw-abc123/data/window_test.log.
std::string dataPath(const char* extension) { return g_home + "/data/" + programName() + "." + extension; }

// Reads the whole file as raw bytes, so the test can compare the exact signature, CR LF line ends
// and UTF-8 text.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream b;
  b << in.rdbuf();
  return b.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// captureSink takes the module writer's place when a test needs the exact text of each entry;
// quietHook is a hook that does nothing.
std::vector<std::u16string> g_captured;
void captureSink(int32_t, const char16_t* text) { g_captured.emplace_back(text); }
void quietHook(int32_t) {}

struct Msw : ::testing::Test {
  void SetUp() override {
    // Boxes are recorded rather than echoed, and the previous test's records are cleared so box
    // counts start at zero.
    messageBoxSetEcho(false);
    messageBoxClearRecords();
    windowResetForTests();
    velLogSetHook(quietHook);
    // With no profile, velMswInit uses its defaults, and a fresh log holds only this test's
    // entries.
    std::remove(dataPath("ini").c_str());
    std::remove(dataPath("log").c_str());
    // Reset because velMswInit keeps the current level when the profile names none.
    velMswLogLevel = 2;
  }
  void TearDown() override {
    // velMswTerm returns at once when the module is not initialised, so tests that already
    // terminated are unaffected.
    velMswTerm();
    velLogSetSink(nullptr);
    velLogSetHook(nullptr);
    windowResetForTests();
    messageBoxSetEcho(true);
  }
  void writeProfile(const std::string& text) {
    // The data folder may not exist before the first velMswInit. Writing in binary keeps the CR LF
    // line ends byte for byte.
    mkdir((g_home + "/data").c_str(), 0700);
    std::ofstream(dataPath("ini"), std::ios::binary) << text;
  }
};

TEST_F(Msw, FileNamesFollowTheProgramFile) {
  std::string name = programName();
  // The returned path stays symbolic, rooted at //<localappdata>/, while velMswGetProfilePath
  // resolves it to a system path.
  EXPECT_EQ(velMswGetAppDataPath(u"log"),
            u"//<localappdata>/" + std::u16string(name.begin(), name.end()) + u".log");
  const std::u16string path = velMswGetProfilePath();
  // The profile calls read this path: a key written there is what the file holds.
  writeProfile("[debug]\r\nlevel=debug\r\n");
  char16_t value[32];
  getPrivateProfileString(u"debug", u"level", u"", value, 32, path.c_str());
  EXPECT_EQ(std::u16string(value), u"debug");
}

TEST_F(Msw, FileNamesFollowThePlatformsProgramPath) {
  // Backslashes separate folders too: the name after the last one has its .exe extension replaced.
  platform::setModuleFileNameForTests("C:\\Games\\Mein Spiel.exe");
  const std::u16string path = velMswGetAppDataPath(u"prm");
  platform::setModuleFileNameForTests("");
  EXPECT_EQ(path, u"//<localappdata>/Mein Spiel.prm");
}

TEST_F(Msw, FileNamesFollowAProgramPathOfAnyLength) {
  std::string folder = "/home";
  while (folder.size() < 3000) folder += "/a-folder-of-a-machine-with-deep-folders";
  platform::setModuleFileNameForTests(folder + "/Mein Spiel");
  const std::u16string path = velMswGetAppDataPath(u"prm.new");
  const std::u16string profile = velMswGetProfilePath();
  platform::setModuleFileNameForTests("");
  EXPECT_EQ(path, u"//<localappdata>/Mein Spiel.prm.new");
  // Only the tail is compared because the resolved path begins with the temporary root; 14 is the
  // length of "Mein Spiel.ini".
  EXPECT_EQ(profile.substr(profile.size() - 14), u"Mein Spiel.ini");
}

TEST_F(Msw, ProfileLevelSelectsTheLogLevel) {
  struct Case {
    const char* value;
    int32_t level;
  } cases[] = {{"Warning", 1}, {"WARNING", 1}, {"error", 0}, {"Information", 3}, {"debug", 4},
               {"message", 2}, {"warn", 2},    {"", 2},      {nullptr, 2}};
  for (const Case& c : cases) {
    writeProfile(c.value == nullptr ? "[other]\r\nlevel=debug\r\n"
                                    : std::string("[debug]\r\nlevel=") + c.value + "\r\n");
    velMswLogLevel = 2;
    velMswInit();
    EXPECT_EQ(velMswLogLevel, c.level) << (c.value ? c.value : "(missing)");
    // Terminated every round, because velMswInit returns at once while already initialised and
    // would not read the new profile.
    velMswTerm();
  }
}

TEST_F(Msw, WriterFiltersByLevelAndBoxesErrorsAndWarnings) {
  writeProfile("[debug]\r\nlevel=information\r\nfileFlush=1\r\n");
  velMswInit();
  ASSERT_EQ(velMswLogLevel, 3);
  // Debug is level 4, above the configured 3, so it is neither written nor boxed; the level-1
  // warning is both.
  velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] hidden", "test");
  velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] shown", "test");
  // Flushed after every entry: the line is on disk while the file is still open.
  EXPECT_EQ(readFile(dataPath("log")), "\xEF\xBB\xBF[Warn] Warning: [test] shown\r\n");
  std::u16string longText(400, u'x');
  // At 400 units plus prefix, the line exceeds the writer's 300-unit stack buffer and is built on
  // the heap.
  velLogPuts(VEL_LOG_INFORMATION, longText.c_str());
  velLogPuts(VEL_LOG_ERROR, u"Error: \u65E5\u672C");
  velLogPuts(7, u"odd level");  // no prefix, above the configured level: not written
  velMswTerm();
  // The file signature appears once at the start; non-ASCII text is written as UTF-8.
  EXPECT_EQ(readFile(dataPath("log")), "\xEF\xBB\xBF[Warn] Warning: [test] shown\r\n[Info] " +
                                           std::string(400, 'x') +
                                           "\r\n[Err] Error: \xE6\x97\xA5\xE6\x9C\xAC\r\n");
  auto boxes = messageBoxRecords();
  ASSERT_EQ(boxes.size(), 2u);
  // Only levels 0 and 1 raise a box, captioned with the prefix and showing the text without prefix
  // or line end.
  EXPECT_EQ(boxes[0].caption, u"[Warn] ");
  EXPECT_EQ(boxes[0].text, u"Warning: [test] shown");
  EXPECT_EQ(boxes[0].flags, MB_OK);
  EXPECT_EQ(boxes[1].caption, u"[Err] ");
}

TEST_F(Msw, FlushSettingAndFileSwitch) {
  writeProfile("[debug]\r\nfileFlush=0\r\n");
  velMswInit();
  velLogPuts(VEL_LOG_MESSAGE, u"buffered");
  // With fileFlush=0 a short entry stays in the file's buffer until termination closes the file.
  EXPECT_EQ(readFile(dataPath("log")).find("buffered"), std::string::npos);
  velMswTerm();
  EXPECT_EQ(readFile(dataPath("log")), "\xEF\xBB\xBF[Mes] buffered\r\n");

  // Unflushed entries still reach the file whole: never half a line, whatever the buffer holds.
  std::remove(dataPath("log").c_str());
  velMswInit();
  const std::string a(700, 'a');
  const std::string b(700, 'b');
  velLogPuts(VEL_LOG_MESSAGE, std::u16string(a.begin(), a.end()).c_str());
  velLogPuts(VEL_LOG_MESSAGE, std::u16string(b.begin(), b.end()).c_str());
  // The writer flushes earlier entries before each new one, so after two 700-character entries
  // only the first is on disk.
  EXPECT_EQ(readFile(dataPath("log")), "\xEF\xBB\xBF[Mes] " + a + "\r\n");
  velMswTerm();
  EXPECT_EQ(readFile(dataPath("log")), "\xEF\xBB\xBF[Mes] " + a + "\r\n[Mes] " + b + "\r\n");

  // An entry longer than the file's buffer reaches the disk in part while it is written: the rest
  // follows at once instead of waiting for the next entry. Three-byte characters count in bytes.
  std::remove(dataPath("log").c_str());
  velMswInit();
  const std::u16string wide(400, u'\u3042');  // 1,200 bytes of UTF-8
  std::string wideUtf8;
  for (size_t i = 0; i < wide.size(); ++i) wideUtf8 += "\xE3\x81\x82";
  // The estimate for the 700-character entry, 6 + 700 + 4 + 3 = 713, stays below the buffer size,
  // but the wide entry's 6 + 1200 + 4 + 3 = 1213 reaches it, so the wide entry is flushed at once.
  velLogPuts(VEL_LOG_MESSAGE, std::u16string(a.begin(), a.end()).c_str());
  velLogPuts(VEL_LOG_MESSAGE, wide.c_str());
  EXPECT_EQ(readFile(dataPath("log")), "\xEF\xBB\xBF[Mes] " + a + "\r\n[Mes] " + wideUtf8 + "\r\n");
  velMswTerm();

  // Each unit of a surrogate pair is written as three bytes: 170 pairs fill more than the buffer.
  std::remove(dataPath("log").c_str());
  velMswInit();
  std::u16string pairs;
  std::string pairsUtf8;
  for (int i = 0; i < 170; ++i) {
    pairs += u"\U0001F600";
    // The 170 pairs are 340 units, estimated at 6 + 1020 + 4 + 3 = 1033 bytes, enough to force the
    // immediate flush.
    pairsUtf8 += "\xED\xA0\xBD\xED\xB8\x80";
  }
  velLogPuts(VEL_LOG_MESSAGE, pairs.c_str());
  EXPECT_EQ(readFile(dataPath("log")), "\xEF\xBB\xBF[Mes] " + pairsUtf8 + "\r\n");
  velMswTerm();

  std::remove(dataPath("log").c_str());
  // file=0 skips opening the log file, but the writer still runs as the sink and raises boxes.
  writeProfile("[debug]\r\nfile=0\r\nfileFlush=1\r\n");
  velMswInit();
  velLogPuts(VEL_LOG_WARNING, u"boxed only");
  velMswTerm();
  EXPECT_FALSE(exists(dataPath("log")));
  ASSERT_EQ(messageBoxRecords().size(), 1u);  // boxes appear without a log file
  EXPECT_EQ(messageBoxRecords()[0].text, u"boxed only");
}

TEST_F(Msw, FilesLiveInTheApplicationSubFolder) {
  // Relative to the data root; velMswInit creates the sub-folder.
  velPathSetAppDir(u"mygame");
  velMswInit();  // creates the sub-folder below the root
  velLogPuts(VEL_LOG_MESSAGE, u"in the sub-folder");
  velMswTerm();
  // Cleared so later tests write at the data root again.
  velPathSetAppDir(nullptr);
  std::string log = g_home + "/data/mygame/" + programName() + ".log";
  EXPECT_EQ(readFile(log), "\xEF\xBB\xBF[Mes] in the sub-folder\r\n");
}

TEST_F(Msw, TermRestoresTheDefaultSink) {
  velMswInit();
  velMswTerm();
  velLogSetSink(captureSink);  // would be replaced again by a second init only
  g_captured.clear();
  velLogPuts(VEL_LOG_WARNING, u"after");
  // After term the module's writer is no longer the sink, so the warning reaches captureSink only
  // and raises no box.
  EXPECT_TRUE(messageBoxRecords().empty());
  EXPECT_EQ(g_captured.size(), 1u);
}

// Window tests start initialised on a 1920 by 1080 screen, so centred positions are predictable.
struct MswWindow : Msw {
  void SetUp() override {
    Msw::SetUp();
    velMswInit();
    windowSetScreen(1920, 1080);
  }
  // A zero width or height takes velMswWindowCreate's 320 by 240 default; the keyboard hook option
  // is on unless a test clears it.
  static VelWindowDesc desc(int32_t w = 0, int32_t h = 0) {
    VelWindowDesc d{};
    d.title = u"talverin";
    d.width = w;
    d.height = h;
    d.options = VEL_MSW_KEYBOARD_HOOK;
    return d;
  }
};

TEST_F(MswWindow, ClassNameTakesTheSuffixUntilTheFirstWindow) {
  // The suffix follows the fixed prefix and an underscore.
  velMswWindowSetClassName(u"TALVERIN_ENGINE_abc");
  EXPECT_EQ(std::u16string(velMswWindowGetClassName()), u"VELUM_MSW_WINDOW_CLASS_TALVERIN_ENGINE_abc");
  velMswWindowSetClassName(std::u16string(100, u'z').c_str());
  EXPECT_EQ(std::u16string(velMswWindowGetClassName()).size(), 63u);  // cut to the 64-unit buffer
  velMswWindowSetClassName(u"ONE");
  VelWindowDesc d = desc();
  VelWindow* w = velMswWindowCreate(&d);
  ASSERT_NE(w, nullptr);
  WindowInfo info;
  ASSERT_TRUE(windowGetInfo(w->hwnd, &info));
  EXPECT_EQ(info.className, u"VELUM_MSW_WINDOW_CLASS_ONE");
  // Capturing starts after creation, so the refusal is the only entry.
  velLogSetSink(captureSink);
  g_captured.clear();
  velMswWindowSetClassName(u"TWO");
  ASSERT_EQ(g_captured.size(), 1u);
  EXPECT_EQ(g_captured[0],
            u"Information: [velMswWindowSetClassName] can't set class name after window creation");
  EXPECT_EQ(std::u16string(velMswWindowGetClassName()), u"VELUM_MSW_WINDOW_CLASS_ONE");
  velMswWindowDestroy(w);
}

TEST_F(MswWindow, PlacementSizesAndStyles) {
  VelWindowDesc d = desc();
  VelWindow* w = velMswWindowCreate(&d);
  ASSERT_NE(w, nullptr);
  WindowInfo info;
  ASSERT_TRUE(windowGetInfo(w->hwnd, &info));
  // The expected outer size is derived from the 320 by 240 default client area with the window's
  // own style.
  RECT client{0, 0, 320, 240};
  adjustWindowRect(&client, info.style, false);
  int32_t ow = client.right - client.left, oh = client.bottom - client.top;
  EXPECT_EQ(info.rect.right - info.rect.left, ow);
  EXPECT_EQ(info.rect.bottom - info.rect.top, oh);
  EXPECT_EQ(info.rect.left, (getSystemMetrics(SM_CXFULLSCREEN) - ow) / 2);
  EXPECT_EQ(info.rect.top, (getSystemMetrics(SM_CYFULLSCREEN) - oh) / 2);
  EXPECT_EQ(info.style, WS_CAPTION | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  EXPECT_TRUE(info.visible);
  EXPECT_EQ(w->windowed, 1);
  velMswWindowDestroy(w);

  // At 4000 by 3000 the centred origin is (1920 - 4000) / 2 = -1040 across, clamped to 0, and
  // likewise 0 down.
  d = desc(4000, 3000);
  d.fullScreen = 1;
  // Any non-zero icon id loads one icon and sets it as both the big and the small icon.
  d.iconId = 107;
  w = velMswWindowCreate(&d);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(windowGetInfo(w->hwnd, &info));
  EXPECT_EQ(info.rect.left, 0);
  EXPECT_EQ(info.rect.top, 0);
  EXPECT_EQ(info.rect.right, 4000);
  EXPECT_EQ(info.style, WS_POPUP);
  EXPECT_TRUE(info.topmost);
  EXPECT_TRUE(info.visible);
  EXPECT_NE(info.bigIcon, nullptr);
  EXPECT_EQ(info.bigIcon, info.smallIcon);
  EXPECT_EQ(w->windowed, 0);
  velMswWindowDestroy(w);
  EXPECT_EQ(windowCount(), 0u);
}

TEST_F(MswWindow, CloseRequestEndsTheLoopButKeepsTheWindow) {
  VelWindowDesc d = desc();
  VelWindow* w = velMswWindowCreate(&d);
  ASSERT_NE(w, nullptr);
  int frames = 0;
  // The close is injected on frame 5 and handled during that frame's update. The loop therefore
  // stops after exactly 5 frames, and WM_CLOSE only sets the flag.
  while (!w->closeRequested && frames < 100) {
    if (++frames == 5) windowInjectClose(w->hwnd);
    velMswWindowUpdate(w);
  }
  EXPECT_EQ(frames, 5);
  EXPECT_TRUE(isWindow(w->hwnd));
  // The flag is never cleared by the module; the owner resets it.
  w->closeRequested = 0;
  postMessage(w->hwnd, WM_SYSCOMMAND, SC_DEFAULT, 0);  // the default command asks to close too
  velMswWindowUpdate(w);
  EXPECT_EQ(w->closeRequested, 1);
  velMswWindowDestroy(w);
}

TEST_F(MswWindow, WindowsKeyIsSwallowedOnlyWhileActiveWithTheHookOption) {
  VelWindowDesc d = desc();
  d.options = 0;
  VelWindow* plain = velMswWindowCreate(&d);
  // Focus changes take effect through WM_ACTIVATEAPP, so an update has to pump it before the hook
  // sees the new state.
  windowInjectFocus(plain->hwnd, true);
  velMswWindowUpdate(plain);
  EXPECT_TRUE(windowInjectKey(VK_LWIN, true));  // no hook option: passes
  velMswWindowDestroy(plain);

  d.options = VEL_MSW_KEYBOARD_HOOK;
  VelWindow* w = velMswWindowCreate(&d);
  // The hook is installed with the first window that asks for it and shared afterwards.
  EXPECT_EQ(windowHookCount(), 1u);
  windowInjectFocus(w->hwnd, false);
  velMswWindowUpdate(w);
  EXPECT_TRUE(windowInjectKey(VK_LWIN, true));  // inactive: passes
  windowInjectFocus(w->hwnd, true);
  velMswWindowUpdate(w);
  EXPECT_FALSE(windowInjectKey(VK_LWIN, true));
  EXPECT_FALSE(windowInjectKey(VK_RWIN, false));
  // Only the two Windows keys are swallowed; other keys pass.
  EXPECT_TRUE(windowInjectKey('A', true));
  velMswWindowDestroy(w);
  EXPECT_EQ(windowHookCount(), 1u);  // the hook stays until the module's teardown
  velMswTerm();
  EXPECT_EQ(windowHookCount(), 0u);
}

struct CopyCapture {
  int calls = 0;
  std::string data;
};
// Counts calls and keeps a copy of the last payload.
void onCopyData(const void* data, uint32_t size, void* user) {
  auto* c = static_cast<CopyCapture*>(user);
  ++c->calls;
  c->data.assign(static_cast<const char*>(data), size);
}

TEST_F(MswWindow, CopyDataPowerQueriesAndSystemCommands) {
  CopyCapture capture;
  VelWindowDesc d = desc();
  d.copyData = onCopyData;
  d.copyDataUser = &capture;
  VelWindow* w = velMswWindowCreate(&d);
  char bytes[] = "hello";
  // Only data tagged VEL_MSW_COPYDATA_TAG reaches the window's callback.
  COPYDATASTRUCT cds{VEL_MSW_COPYDATA_TAG, 5, bytes};
  sendMessage(w->hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  EXPECT_EQ(capture.calls, 1);
  EXPECT_EQ(capture.data, "hello");
  // An unknown tag is ignored, so the count stays at 1.
  COPYDATASTRUCT other{0x12345678, 5, bytes};
  sendMessage(w->hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&other));
  EXPECT_EQ(capture.calls, 1);

  EXPECT_EQ(sendMessage(w->hwnd, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), BROADCAST_QUERY_DENY);
  EXPECT_EQ(sendMessage(w->hwnd, WM_POWERBROADCAST, PBT_APMQUERYSTANDBY, 0), BROADCAST_QUERY_DENY);
  // Power events other than the two queries go to the default procedure; the test expects 0.
  EXPECT_EQ(sendMessage(w->hwnd, WM_POWERBROADCAST, 4, 0), 0);

  // Minimise and the screen saver are swallowed; SC_CLOSE goes through the default procedure,
  // whose close only sets the flag.
  EXPECT_EQ(sendMessage(w->hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0), 0);
  EXPECT_EQ(sendMessage(w->hwnd, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
  EXPECT_EQ(sendMessage(w->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0), 0);  // through the default: a close request
  EXPECT_EQ(w->closeRequested, 1);
  EXPECT_TRUE(isWindow(w->hwnd));

  VelWindowDesc none = desc();
  VelWindow* w2 = velMswWindowCreate(&none);
  sendMessage(w2->hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));  // no callback: nothing
  EXPECT_EQ(capture.calls, 1);
  velMswWindowDestroy(w2);
  velMswWindowDestroy(w);
}

TEST_F(MswWindow, CaptionDragFollowsTheCursorInTheFrameLoop) {
  VelWindowDesc d = desc();
  VelWindow* w = velMswWindowCreate(&d);
  RECT before;
  getWindowRect(w->hwnd, &before);
  setCursorPos(100, 100);
  // The low four bits are masked off, so SC_MOVE | 2 still starts a drag, anchored at the cursor's
  // 100,100.
  postMessage(w->hwnd, WM_SYSCOMMAND, SC_MOVE | 2, 0);
  velMswWindowUpdate(w);
  EXPECT_EQ(w->dragging, 1);
  EXPECT_EQ(getCapture(), w->hwnd);
  // Each update moves by the cursor's change since the last one: +30,-10 then +10,+5 add up to
  // +40,-5.
  setCursorPos(130, 90);
  velMswWindowUpdate(w);
  setCursorPos(140, 95);
  velMswWindowUpdate(w);
  RECT after;
  getWindowRect(w->hwnd, &after);
  EXPECT_EQ(after.left - before.left, 40);
  EXPECT_EQ(after.top - before.top, -5);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  postMessage(w->hwnd, WM_LBUTTONUP, 0, 0);
  velMswWindowUpdate(w);
  EXPECT_EQ(w->dragging, 0);
  EXPECT_EQ(getCapture(), nullptr);
  // After button up, cursor moves no longer move the window.
  setCursorPos(500, 500);
  velMswWindowUpdate(w);
  getWindowRect(w->hwnd, &before);
  EXPECT_EQ(before.left, after.left);
  velMswWindowDestroy(w);
}

TEST_F(MswWindow, KeepAwakeFallsBackToAPerFrameRequest) {
  VelWindowDesc d = desc();
  VelWindow* w = velMswWindowCreate(&d);
  EXPECT_EQ(w->keepAwakeFallback, 0);
  velMswWindowDestroy(w);
  // Making the continuous request fail switches a new window to the per-frame request.
  windowSetExecutionStateFailure(ES_CONTINUOUS);
  size_t calls = windowExecutionStateCalls().size();
  w = velMswWindowCreate(&d);
  EXPECT_EQ(w->keepAwakeFallback, 1);
  velMswWindowUpdate(w);
  velMswWindowUpdate(w);
  auto all = windowExecutionStateCalls();
  // Four calls: the failed continuous request, the fallback made at once at creation, and one per
  // update.
  ASSERT_EQ(all.size(), calls + 4);
  EXPECT_EQ(all[calls], ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
  for (size_t i = calls + 1; i < all.size(); ++i) EXPECT_EQ(all[i], ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
  velMswWindowDestroy(w);
}

TEST_F(MswWindow, CreationFailureIsLoggedAndGivesNull) {
  VelWindowDesc d = desc();
  VelWindow* w = velMswWindowCreate(&d);  // registers the class
  velMswWindowDestroy(w);
  // Unregistering the class while the module still counts it as registered makes the next
  // createWindow fail.
  unregisterClass(velMswWindowGetClassName());
  velLogSetSink(captureSink);
  g_captured.clear();
  // The failure is logged at information level, the record is freed, and null is returned.
  EXPECT_EQ(velMswWindowCreate(&d), nullptr);
  ASSERT_EQ(g_captured.size(), 1u);
  EXPECT_EQ(g_captured[0], u"ウインドウの作成に失敗しました。");
}

TEST_F(MswWindow, SecondInstanceFindsTheFirstAndBringsItToFront) {
  // Unique per process: class names are visible to every test program running beside this one.
  std::string suffix = "TALVERIN_ENGINE_test" + std::to_string(getpid());
  velMswWindowSetClassName(std::u16string(suffix.begin(), suffix.end()).c_str());
  VelWindowDesc d = desc();
  VelWindow* w = velMswWindowCreate(&d);
  ASSERT_NE(w, nullptr);
  std::u16string cls = velMswWindowGetClassName();
  // The child process only looks for the window by class name and asks it to the front.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    windowResetForTests();  // a fresh process owns no windows
    HWND first = findWindow(cls.c_str(), nullptr);
    // Exit code 2 means the window was not found; the parent accepts only 0.
    if (first == nullptr) _exit(2);
    velMswWindowBringToFront(first);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The request is checked after one update pumps the parent's queue.
  velMswWindowUpdate(w);
  WindowInfo info;
  ASSERT_TRUE(windowGetInfo(w->hwnd, &info));
  EXPECT_EQ(info.frontRequests, 1u);
  EXPECT_EQ(getForegroundWindow(), w->hwnd);
  velMswWindowDestroy(w);
}

}  // namespace
