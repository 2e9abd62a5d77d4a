/*
 * Tests a window layer with desktop-style names: classes, windows, a message queue, keyboard
 * hooks, execution state and message boxes, driven by injection helpers instead of real input.
 * recordingProc stores every message it receives in g_seen. The fixture resets the layer, clears
 * g_seen and registers a class named for the process before each test, and pump dispatches
 * whatever is queued without waiting. Tests across processes fork children that find the parent's
 * window by class name or reach its published abstract socket name, and report back through exit
 * status or pipes.
 */
#include "platform/MessageBox.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace platform;

// A window procedure is a plain function with no context, so its record is global; SetUp clears
// it.
std::vector<MSG> g_seen;

// Class names are published to every process: tests that run side by side must not share one.
std::u16string testClass() {
  // The name is all upper case, so the lower-case copies made below differ from it only in case.
  std::string s = "TEST_CLASS_" + std::to_string(getpid());
  return std::u16string(s.begin(), s.end());
}

LRESULT recordingProc(HWND w, uint32_t msg, WPARAM wp, LPARAM lp) {
  g_seen.push_back(MSG{w, msg, wp, lp});
  if (msg == WM_CLOSE) return 0;  // keeps the window: only records the request
  return defWindowProc(w, msg, wp, lp);
}

struct Windows : ::testing::Test {
  void SetUp() override {
    // Reset comes before registration so no class left by an earlier test makes registerClass
    // fail.
    windowResetForTests();
    g_seen.clear();
    ASSERT_TRUE(registerClass(testClass().c_str(), recordingProc));
  }
  void TearDown() override { windowResetForTests(); }
  HWND make(const char16_t* cls = nullptr) {
    std::u16string name = cls != nullptr ? std::u16string(cls) : testClass();
    return createWindow(0, name.c_str(), u"title", WS_CAPTION, 10, 20, 300, 200, nullptr, nullptr);
  }
  // Pumps like a frame loop: dispatch whatever is queued, never wait.
  void pump() {
    MSG m;
    while (peekMessage(&m, nullptr, 0, 0, PM_NOREMOVE)) {
      // The peek only tests for a message; getMessage removes it. A quit message makes getMessage
      // return 0 and is dropped here, not dispatched.
      if (getMessage(&m, nullptr, 0, 0) != 0) dispatchMessage(&m);
    }
  }
};

TEST_F(Windows, CreationSendsNcCreateThenCreate) {
  HWND w = make();
  ASSERT_NE(w, nullptr);
  ASSERT_GE(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].message, WM_NCCREATE);
  EXPECT_EQ(g_seen[1].message, WM_CREATE);
  RECT r;
  ASSERT_TRUE(getWindowRect(w, &r));
  EXPECT_EQ(r.left, 10);
  // bottom is y + height: 20 + 200 = 220.
  EXPECT_EQ(r.bottom, 220);
  // A class that was never registered gives no window.
  EXPECT_EQ(make(u"UNKNOWN"), nullptr);
  std::u16string lower = testClass();
  // ASCII lower case by adding 32, e.g. 'T' (84) becomes 't' (116).
  for (char16_t& c : lower) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  EXPECT_FALSE(registerClass(lower.c_str(), recordingProc));  // names ignore case
}

TEST_F(Windows, CloseRequestGoesThroughTheQueueToTheProcedure) {
  HWND w = make();
  g_seen.clear();
  ASSERT_TRUE(windowInjectClose(w));
  EXPECT_TRUE(g_seen.empty());  // nothing happens until the pump runs
  pump();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, WM_CLOSE);
  EXPECT_TRUE(isWindow(w));
  MSG m;
  EXPECT_EQ(getMessage(&m, nullptr, 0, 0), -1);  // an empty queue never blocks
  postQuitMessage(3);
  EXPECT_EQ(getMessage(&m, nullptr, 0, 0), 0);
  // postQuitMessage's code comes back in wParam.
  EXPECT_EQ(m.wParam, 3u);
}

TEST_F(Windows, DefaultProcedureDestroysOnClose) {
  HWND w = make();
  // Called directly, the default procedure destroys the window; the last message recorded is
  // WM_NCDESTROY.
  defWindowProc(w, WM_CLOSE, 0, 0);
  EXPECT_FALSE(isWindow(w));
  EXPECT_EQ(g_seen.back().message, WM_NCDESTROY);
}

LRESULT swallowLeftWin(int code, WPARAM wp, LPARAM lp) {
  auto* k = reinterpret_cast<KBDLLHOOKSTRUCT*>(lp);
  // Returning 1 swallows a VK_LWIN key-down; everything else goes on down the hook chain.
  if (code == HC_ACTION && wp == WM_KEYDOWN && k->vkCode == VK_LWIN) return 1;
  return callNextHookEx(nullptr, code, wp, lp);
}

TEST_F(Windows, KeysPassTheHooksThenReachTheForegroundWindow) {
  HWND w = make();
  ASSERT_TRUE(windowInjectFocus(w, true));
  pump();
  EXPECT_EQ(g_seen.back().message, WM_ACTIVATEAPP);
  EXPECT_EQ(g_seen.back().wParam, 1u);
  EXPECT_EQ(getForegroundWindow(), w);
  HHOOK h = setWindowsHookEx(WH_KEYBOARD_LL, swallowLeftWin, nullptr, 0);
  ASSERT_NE(h, nullptr);
  g_seen.clear();
  // The injection returns false when a hook swallowed the key and queues nothing, so only the 'A'
  // key-down reaches the window.
  EXPECT_FALSE(windowInjectKey(VK_LWIN, true));
  EXPECT_TRUE(windowInjectKey('A', true));
  pump();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, WM_KEYDOWN);
  EXPECT_EQ(g_seen[0].wParam, static_cast<WPARAM>('A'));
  EXPECT_TRUE(unhookWindowsHookEx(h));
  // Once unhooked, the same key passes.
  EXPECT_TRUE(windowInjectKey(VK_LWIN, true));
  ASSERT_TRUE(windowInjectFocus(w, false));
  EXPECT_EQ(getForegroundWindow(), nullptr);
}

TEST_F(Windows, ExecutionStateFailureIsInjectable) {
  uint32_t continuous = ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED;
  EXPECT_NE(setThreadExecutionState(continuous), 0u);
  windowSetExecutionStateFailure(ES_CONTINUOUS);
  // Injecting a failure for ES_CONTINUOUS makes calls with that flag return 0 while calls without
  // it still succeed, and all three calls are recorded.
  EXPECT_EQ(setThreadExecutionState(continuous), 0u);
  EXPECT_NE(setThreadExecutionState(ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED), 0u);
  EXPECT_EQ(windowExecutionStateCalls().size(), 3u);
}

TEST_F(Windows, SecondProcessFindsTheFirstAndBringsItToFront) {
  HWND w = make();
  ASSERT_NE(w, nullptr);
  std::u16string lower = testClass();
  for (char16_t& c : lower) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child is a fresh instance: none of the parent's windows are its own.
    windowResetForTests();
    HWND other = findWindow(lower.c_str(), nullptr);
    // Each exit code from 2 to 5 names the step that failed.
    if (other == nullptr) _exit(2);
    uint32_t pid = 0;
    // The found window must report the parent's pid, showing it belongs to the parent and not to
    // the child.
    if (getWindowThreadProcessId(other, &pid) != 0 || pid != static_cast<uint32_t>(getppid())) _exit(3);
    // The child's request reaches the parent only when the parent pumps, which then shows one
    // front request, foreground and a WM_ACTIVATEAPP.
    if (!setForegroundWindow(other)) _exit(4);
    if (findWindow(u"NO_SUCH_CLASS", nullptr) != nullptr) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  g_seen.clear();
  pump();
  WindowInfo info;
  ASSERT_TRUE(windowGetInfo(w, &info));
  EXPECT_EQ(info.frontRequests, 1u);
  EXPECT_EQ(getForegroundWindow(), w);
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back().message, WM_ACTIVATEAPP);
  destroyWindow(w);
  // After destruction the class lookup finds nothing.
  EXPECT_EQ(findWindow(testClass().c_str(), nullptr), nullptr);
}

// Another user's program on the same machine is no second instance of ours, whatever its class.
TEST_F(Windows, AnotherUsersWindowIsNotFound) {
  if (geteuid() != 0) GTEST_SKIP() << "running a process as another user needs root";
  const std::u16string cls = testClass() + u"_OTHER_USER";
  // The child writes 'r' after creating its window as user 65534, then blocks until the parent
  // writes, so the window exists while the parent looks.
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    windowResetForTests();
    char report = 'x';
    if (setgid(65534) == 0 && setuid(65534) == 0 && registerClass(cls.c_str(), recordingProc) &&
        createWindow(0, cls.c_str(), u"title", WS_CAPTION, 0, 0, 10, 10, nullptr, nullptr) != nullptr) {
      report = 'r';
    }
    if (write(ready[1], &report, 1) != 1) _exit(2);
    char c = 0;
    if (read(done[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  char report = 0;
  ASSERT_EQ(read(ready[0], &report, 1), 1);
  HWND found = report == 'r' ? findWindow(cls.c_str(), nullptr) : nullptr;
  const char c = 'd';
  EXPECT_EQ(write(done[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  // The skip comes only after the child has exited and all pipe ends are closed.
  if (report != 'r') GTEST_SKIP() << "could not run a process as another user";
  EXPECT_EQ(found, nullptr);
}

// The abstract name of a window of ours, as the system lists it, or "" when none is listed.
std::string publishedName(const std::u16string& cls) {
  // The search uses the lower-case form of the class name.
  std::string lower(cls.begin(), cls.end());
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  std::ifstream in("/proc/net/unix");
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find('@');
    // In /proc/net/unix an abstract name is shown after '@'; the text after it is returned.
    if (at != std::string::npos && line.find(lower, at) != std::string::npos) return line.substr(at + 1);
  }
  return "";
}

// Another user's program can reach the name (abstract names have no owner) but is not heard.
TEST_F(Windows, AnotherUsersFrontRequestIsIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "running a process as another user needs root";
  HWND w = make();
  ASSERT_NE(w, nullptr);
  const std::string name = publishedName(testClass());
  if (name.empty()) GTEST_SKIP() << "the system does not list its abstract sockets";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An abstract address starts with a NUL byte and has no terminator, so the name goes after the
    // NUL, is capped to fit, and the length counts exactly its bytes.
    const size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
    std::memcpy(addr.sun_path + 1, name.data(), n);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) _exit(3);
    const char request = 'F';
    if (write(fd, &request, 1) != 1) _exit(4);
    close(fd);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "could not run a process as another user";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The request arrives only when the parent pumps, and it leaves frontRequests at 0.
  pump();
  WindowInfo info;
  ASSERT_TRUE(windowGetInfo(w, &info));
  EXPECT_EQ(info.frontRequests, 0u);
}

TEST(MessageBoxes, AnswerWithTheDefaultOrTheQueuedAnswer) {
  messageBoxSetEcho(false);
  messageBoxClearRecords();
  // With no queued answer the box returns its default button: OK, Yes, or No when MB_DEFBUTTON2 is
  // set. A queued answer is used by the next box.
  EXPECT_EQ(messageBox(nullptr, u"text", u"[Err] ", MB_OK), IDOK);
  EXPECT_EQ(messageBox(nullptr, u"q", u"c", MB_YESNO), IDYES);
  EXPECT_EQ(messageBox(nullptr, u"q", u"c", MB_YESNO | MB_DEFBUTTON2), IDNO);
  messageBoxQueueAnswer(IDNO);
  EXPECT_EQ(messageBox(nullptr, u"q", u"c", MB_YESNO), IDNO);
  auto recs = messageBoxRecords();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].text, u"text");
  EXPECT_EQ(recs[0].caption, u"[Err] ");
  EXPECT_EQ(recs[3].answer, IDNO);
  messageBoxClearRecords();
  // Echo is turned back on and the records cleared so later tests start from the default state.
  messageBoxSetEcho(true);
}

// Every warning of a long-running program shows a box: the record keeps only the newest.
TEST(MessageBoxes, RecordKeepsTheNewestBoxesOnly) {
  messageBoxSetEcho(false);
  messageBoxClearRecords();
  for (int i = 0; i < 1500; ++i) {
    const std::string text = std::to_string(i);
    messageBox(nullptr, std::u16string(text.begin(), text.end()).c_str(), u"[Warn] ", MB_OK);
  }
  auto recs = messageBoxRecords();
  // The record holds at most 1024 boxes, so of 1500 the first 476 are dropped and the oldest kept
  // is "476".
  ASSERT_EQ(recs.size(), 1024u);
  EXPECT_EQ(recs.front().text, u"476");
  EXPECT_EQ(recs.back().text, u"1499");
  messageBoxClearRecords();
  messageBoxSetEcho(true);
}

}  // namespace
