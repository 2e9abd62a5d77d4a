// The start-up version check against HTTP servers written here, on loopback TCP.
#include "net/updater/Updater.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/log/tests/LogCapture.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "platform/Socket.h"
#include "platform/Window.h"

namespace {

// Accepts connections on a free loopback port, reads each request up to its blank line and answers
// with the next scripted reply (the last one again once they run out). A silent server keeps the
// connection open and says nothing.
class HttpTestServer {
 public:
  // Binding port 0 lets the system choose a free loopback port, which getsockname reads back. A
  // setup failure is recorded as a test failure but does not stop the test.
  explicit HttpTestServer(std::vector<std::string> replies, bool silent = false)
      : replies_(std::move(replies)), silent_(silent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no test server";
    }
    port = ntohs(address.sin_port);
    // The serving thread starts only after port is set, so a test can read port as soon as
    // construction returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpTestServer() {
    // serve polls with 10 ms timeouts, so it notices stop_ within about that time and the join
    // returns.
    stop_ = true;
    thread_.join();
    // Connections held by a silent server are closed only here, after the check has already given
    // up.
    for (int fd : held_) ::close(fd);
    ::close(fd_);
  }

  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  int32_t port = 0;

 private:
  void serve() {
    size_t next = 0;
    while (!stop_) {
      pollfd entry{fd_, POLLIN, 0};
      // A short poll keeps the loop re-checking stop_ instead of blocking in accept.
      if (::poll(&entry, 1, 10) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char c;
      // The updater ends its request lines with LF only, so "\n\n" marks the blank line that ends
      // a request.
      while (request.find("\n\n") == std::string::npos && !stop_) {
        pollfd in{client, POLLIN, 0};
        if (::poll(&in, 1, 10) <= 0) continue;
        // A closed or failed connection ends reading with whatever has arrived.
        if (::recv(client, &c, 1, 0) != 1) break;
        request += c;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      if (silent_) {
        held_.push_back(client);
        continue;
      }
      // Once the list runs out the last reply repeats, so one scripted reply serves several checks
      // against the same server.
      const std::string& reply = replies_[std::min(next++, replies_.size() - 1)];
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_ = -1;
  std::vector<std::string> replies_;
  bool silent_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
};

// A loopback port on which nothing listens.
int32_t closedPort() {
  // Binds to port 0 to learn a free port, then closes the socket, so connecting to that port is
  // refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class UpdaterTest : public VelFrameworkTest {
 protected:
  void SetUp() override {
    VelFrameworkTest::SetUp();
    // The fake platform layers are reset before and after each test, so queued dialog actions,
    // registry values and recorded addresses do not carry over between tests.
    platform::windowResetForTests();
    platform::dialogResetForTests();
    platform::registryResetForTests();
    platform::shellResetForTests();
    // Recording lets the link test read back which address was opened.
    platform::shellSetRecording(true);
  }
  void TearDown() override {
    // Switched off in TearDown as well, so a failing silent-server test cannot leave the virtual
    // clock running for later tests.
    platform::clockSetVirtual(false);
    platform::shellResetForTests();
    platform::registryResetForTests();
    platform::dialogResetForTests();
    platform::windowResetForTests();
    VelFrameworkTest::TearDown();
  }

  // Runs one check with directory "game", version 5 and caption "Game", the values the expected
  // request lines and dialog title are built from. It then releases the record as a caller would.
  bool check(int32_t port, const char16_t* server = u"127.0.0.1") {
    UpdaterRecord record;
    const bool goOn = Updater::run(&record, server, port, u"game", 5, u"Game");
    EXPECT_NE(record.dialog, nullptr);  // the progress dialog stays for the caller to release
    updaterRelease(&record);
    EXPECT_EQ(record.socket, nullptr);
    return goOn;
  }
  // Looks only at Message-level lines and needs an exact whole-line match.
  static bool logged(const std::u16string& text) {
    for (const auto& [level, line] : VelFrameworkTest::logged()) {
      if (level == VEL_LOG_MESSAGE && line == text) return true;
    }
    return false;
  }
  static size_t messageCount() {
    const auto& all = VelFrameworkTest::logged();
    return std::count_if(all.begin(), all.end(),
                         [](const auto& entry) { return entry.first == VEL_LOG_MESSAGE; });
  }
};

TEST_F(UpdaterTest, TheLatestVersionGoesOn) {
  HttpTestServer server({"HTTP/1.0 404 Not Found\r\n\r\n"});
  EXPECT_TRUE(check(server.port));
  // The direct form: a path-only request line plus a Host line, both ending in LF only.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /game/ver5.txt HTTP/1.0\nHost: 127.0.0.1\n\n"});
  EXPECT_TRUE(logged(u"Message: [Updater::run] connected"));
  EXPECT_TRUE(logged(u"Message: [Updater::run] this game is latest version"));
  EXPECT_EQ(platform::dialogDefaultEnds(), 0u);  // no result dialog
}

TEST_F(UpdaterTest, ANewerVersionShowsTheDialogAndTheLinkEndsTheProgram) {
  // The body after the status line is never read; only the 200 matters.
  HttpTestServer server({"HTTP/1.0 200 OK\r\n\r\n1\r\n"});
  // Closed with OK: the program goes on. The dialog is what a person would read.
  std::u16string title;
  std::vector<std::u16string> texts;
  platform::ControlLook linkLook;
  platform::ControlLook okLook;
  // The first queued action only reads the dialog's title, texts and looks; the second one ends
  // the dialog with OK.
  platform::dialogQueueAction(platform::dialogCall([&](platform::HWND window) {
    platform::WindowInfo info;
    platform::windowGetInfo(window, &info);
    title = info.title;
    for (platform::HCONTROL c : platform::windowControls(window))
      texts.push_back(platform::getControlText(c));
    linkLook = platform::getControlLook(platform::findControl(window, u"QUENTALOのホームページを開く"));
    okLook = platform::getControlLook(platform::findControl(window, u"OK"));
  }));
  platform::dialogQueueAction(platform::dialogClickButton(u"OK"));
  EXPECT_TRUE(check(server.port));
  EXPECT_TRUE(logged(u"Message: [Updater::run] newer version is here!"));
  EXPECT_EQ(title, u"Game");
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"QUENTALOのホームページを開く"), texts.end());
  // Clicking OK opens no address.
  EXPECT_TRUE(platform::shellOpenedUrls().empty());
  // The link looks like one: blue and underlined on the button face, with the hand cursor.
  EXPECT_EQ(linkLook.textColor, 0x00FF0000u);
  EXPECT_TRUE(linkLook.underline);
  EXPECT_EQ(linkLook.background, platform::getSysColorBrush(platform::COLOR_BTNFACE));
  EXPECT_EQ(linkLook.cursor, platform::IDC_HAND);
  EXPECT_FALSE(okLook.underline);
  EXPECT_EQ(okLook.cursor, platform::IDC_ARROW);

  // Closed by its close box: goes on as well.
  platform::dialogQueueAction(platform::dialogClose());
  EXPECT_TRUE(check(server.port));

  // The link opens the home page and ends the program.
  platform::dialogQueueAction(platform::dialogClickControl(
      [](platform::HWND window) { return platform::findControl(window, u"QUENTALOのホームページを開く"); }));
  // The link click makes run return false.
  EXPECT_FALSE(check(server.port));
  EXPECT_EQ(platform::shellOpenedUrls(), std::vector<std::u16string>{kUpdaterHomePage});
}

TEST_F(UpdaterTest, A301IsFollowedToItsHostPortAndPath) {
  HttpTestServer target({"HTTP/1.0 404 Not Found\r\n\r\n"});
  const std::string location =
      "Location: http://127.0.0.1:" + std::to_string(target.port) + "/moved/ver5.txt\r\n";
  // The Server header before the Location line is skipped while the headers are read.
  HttpTestServer first({"HTTP/1.0 301 Moved Permanently\r\nServer: x\r\n" + location + "\r\n"});
  EXPECT_TRUE(check(first.port));
  // The redirected request goes to the target's port and carries only the path from the Location
  // line.
  EXPECT_EQ(target.requests(), std::vector<std::string>{"GET /moved/ver5.txt HTTP/1.0\nHost: 127.0.0.1\n\n"});
  EXPECT_TRUE(logged(u"Message: [Updater::run] 301 Moved Permanently"));
  EXPECT_TRUE(logged(u"Message: [Updater::run] this game is latest version"));
}

TEST_F(UpdaterTest, BadRepliesLetTheProgramStart) {
  struct Case {
    std::string reply;
    std::u16string line;
  } cases[] = {
      {"", u"Message: [`anonymous-namespace'::recvLine] can't recv"},
      {"HTTP/1.0 200 OK", u"Message: [`anonymous-namespace'::recvLine] can't recv"},  // no line end
      {"HTTP/1.0 500 Oops\r\n\r\n", u"Message: [Updater::run] unknown return code: [HTTP/1.0 500 Oops]"},
      {"garbage\n", u"Message: [Updater::run] unknown return code: [garbage]"},
      {"HTTP/1.0 301 Moved\r\n\r\n", u"Message: [`anonymous-namespace'::recvLine] can't recv"},
      {"HTTP/1.0 301 Moved\r\nLocation: /elsewhere\r\n",
       u"Message: [Updater::run] illigal format[Location: /elsewhere]"},
      {"HTTP/1.0 301 Moved\r\nLocation: http://h/a\x01\r\n",
       u"Message: [Updater::run] illigal format[Location: http://h/a\x01]"},
      // A status line longer than 1024 bytes is cut there.
      {"HTTP/1.0 404 " + std::string(5000, '7') + "\n",
       u"Message: [Updater::run] this game is latest version"},
  };
  // Each case gets a fresh server and a cleared log, so the expected line has to come from that
  // case's check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40));
    VelFrameworkTest::logged().clear();
    HttpTestServer server({c.reply});
    EXPECT_TRUE(check(server.port));
    EXPECT_TRUE(logged(c.line));
    EXPECT_FALSE(logged(u"Message: [Updater::run] newer version is here!"));
  }
}

TEST_F(UpdaterTest, NoServerGoesOnAfterOneLine) {
  EXPECT_TRUE(check(closedPort()));
  EXPECT_TRUE(logged(u"Message: [Updater::run] can't connect"));
  // A refused connection without a proxy produces exactly one Message line.
  EXPECT_EQ(messageCount(), 1u);
  EXPECT_TRUE(check(80, u""));  // nothing to connect to
  // A name that does not resolve (asked of a resolver of our own: the tests never ask the network).
  platform::setHostResolver([](const char*, uint32_t*) { return false; });
  EXPECT_TRUE(check(closedPort(), u"host.invalid"));
  // Restores the default resolver so later tests are unaffected.
  platform::setHostResolver(nullptr);
}

TEST_F(UpdaterTest, TheProxyCarriesTheRequestAndARefusingProxyIsBypassed) {
  HttpTestServer proxy({"HTTP/1.0 404 Not Found\r\n\r\n"});
  const std::u16string setting = u"127.0.0.1:" + std::u16string(u"");
  std::string port = std::to_string(proxy.port);
  // The proxy setting points at the first test server. The requested server and port 8080 then
  // appear only inside the absolute URL of the request line.
  platform::registrySetUserString(platform::kInternetSettingsKey, u"ProxyServer",
                                  (u"127.0.0.1:" + std::u16string(port.begin(), port.end())).c_str());
  EXPECT_TRUE(check(8080, u"version.example"));
  EXPECT_EQ(proxy.requests(),
            std::vector<std::string>{"GET http://version.example:8080/game/ver5.txt HTTP/1.0\n\n"});
  EXPECT_TRUE(logged(u"Message: [Updater::run] using proxy[127.0.0.1:" +
                     std::u16string(port.begin(), port.end()) + u"]"));

  // A proxy that refuses: the same check goes directly to the server.
  VelFrameworkTest::logged().clear();
  HttpTestServer server({"HTTP/1.0 404 Not Found\r\n\r\n"});
  const std::string closed = std::to_string(closedPort());
  platform::registrySetUserString(platform::kInternetSettingsKey, u"ProxyServer",
                                  (u"127.0.0.1:" + std::u16string(closed.begin(), closed.end())).c_str());
  // The setting now names a closed port, so the check falls back to connecting directly, and the
  // real server sees exactly one request.
  EXPECT_TRUE(check(server.port));
  EXPECT_TRUE(logged(u"Message: [Updater::run] can't connect, try to connect directly"));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(logged(u"Message: [Updater::run] this game is latest version"));
}

// A server that never answers: the check gives up five seconds after it began (on the virtual clock,
// where time passes only while the check sleeps) and the program starts without a dialog.
TEST_F(UpdaterTest, ASilentServerIsGivenFiveSecondsInAll) {
  // No replies, and silent: the connection is accepted and held open without an answer, so the
  // check waits in its receive loop until time runs out.
  HttpTestServer server({}, true);
  platform::clockSetVirtual(true);
  const uint32_t start = platform::timeGetTime();
  EXPECT_TRUE(check(server.port));
  const uint32_t elapsed = platform::timeGetTime() - start;
  // Each give-up check follows a 50 ms sleep, so 100 sleeps reach 5000, the first reading above
  // 4999; 5100 leaves slack.
  EXPECT_GE(elapsed, 5000u);
  EXPECT_LE(elapsed, 5100u);
  EXPECT_FALSE(logged(u"Message: [Updater::run] newer version is here!"));
  EXPECT_EQ(platform::dialogDefaultEnds(), 0u);
}

TEST_F(UpdaterTest, AQuitMessageGivesUp) {
  HttpTestServer server({"HTTP/1.0 200 OK\r\n\r\n"});
  platform::postQuitMessage(0);  // what the progress dialog's cancel button posts
  EXPECT_TRUE(check(server.port));
  // The first pump sees the quit before any connection is tried, so "connected" is never logged.
  EXPECT_FALSE(logged(u"Message: [Updater::run] connected"));
}

}  // namespace
