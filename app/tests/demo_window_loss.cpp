// The demo in a window on a virtual X display (an Xvfb of the test's own), whose window goes away in
// the middle of the battle, four ways: closed as a window manager closes it (WM_DELETE_WINDOW), its X
// window destroyed by another program (XDestroyWindow, what "xdotool windowclose" does), the
// program's connection to the display killed (XKillClient, "xdotool windowkill"), and the X server
// itself gone (killed). The first is the ordinary close; the others must end the program the same
// way: exit status 0, no crash or hang, the run counted in the parameter file, the settings kept, the
// same files left behind as the close leaves, and a line in the log that says what happened.
//
// Nothing here waits on time. The program's standard error is a small pipe that this test reads: once
// the battle's frame lines appear, the test stops reading, so the program stalls within a pipe-ful of
// frames, still in the battle, while the window is taken away; then the test reads on to the end.
//
// Then the same destruction under a window manager (openbox), with the program running freely: the
// test reads its standard error all along and destroys the window as the menu, the battle or the map
// says it is up, many times over, since what the program meets then depends on where its frame is.
// The program must end within a bound that only a hang reaches; a hang is reported with the threads'
// stacks (gdb) and the program killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// After the test framework: Xlib defines None, Bool, Status and more as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

// Generous bounds for a loaded machine; only a hang reaches them.
constexpr int kStartSeconds = 120;
constexpr int kRunSeconds = 600;
// From the window's loss to the program's end: a teardown takes seconds.
constexpr int kEndSeconds = 120;

std::string findInPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads what is there from a descriptor, waiting at most `seconds` for something; false at the end
// of the stream or when the wait ran out (`ended` tells which).
bool readSome(int fd, std::string& into, int seconds, bool* ended) {
  pollfd p{fd, POLLIN, 0};
  *ended = false;
  if (poll(&p, 1, seconds * 1000) <= 0) return false;
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) {
    *ended = true;
    return false;
  }
  into.append(buffer, size_t(got));
  return true;
}

// An Xvfb of this test's own, on a display number it picks itself.
class VirtualDisplay {
 public:
  bool start(std::string* why) {
    const std::string xvfb = findInPath("Xvfb");
    if (xvfb.empty()) {
      *why = "Xvfb is not installed (Debian package xvfb)";
      return false;
    }
    int ready[2];
    if (pipe(ready) != 0) {
      *why = "no pipe";
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(ready[1]);
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    bool ended = false;
    while (number.find('\n') == std::string::npos && readSome(ready[0], number, kStartSeconds, &ended)) {
    }
    close(ready[0]);
    if (number.find('\n') == std::string::npos) {
      *why = "Xvfb did not start";
      return false;
    }
    name_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  ~VirtualDisplay() { stop(SIGTERM); }
  // The server gone at once, as when it crashes: every client's connection breaks.
  void stop(int signal) {
    if (pid_ > 0) {
      kill(pid_, signal);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The window that the process with this id put on the display (_NET_WM_PID), or 0: a child of the root,
// or deeper in the frame a window manager put around it.
Window windowOf(Display* display, pid_t pid, Window under = 0) {
  const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", True);
  if (netWmPid == None) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, under != 0 ? under : DefaultRootWindow(display), &root, &parent, &children,
                  &count))
    return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
        found = children[i];
      XFree(data);
    }
  }
  for (unsigned i = 0; i < count && found == 0; ++i) found = windowOf(display, pid, children[i]);
  if (children != nullptr) XFree(children);
  return found;
}

// Every thread's stack of a process that does not end (gdb attached for a moment), or why there is none.
std::string stacksOf(pid_t pid) {
  const std::string gdb = findInPath("gdb");
  if (gdb.empty()) return "(no stacks: gdb is not installed)";
  int out[2];
  if (pipe(out) != 0) return "(no stacks: no pipe)";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    const std::string target = std::to_string(pid);
    execl(gdb.c_str(), "gdb", "-batch", "-nx", "-p", target.c_str(), "-ex", "thread apply all bt",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string stacks;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEndSeconds);
  while (!ended && std::chrono::steady_clock::now() < deadline) readSome(out[0], stacks, kEndSeconds, &ended);
  close(out[0]);
  if (!ended) kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return stacks;
}

// A window manager on the virtual display: openbox, with folders of its own for its settings.
class WindowManager {
 public:
  bool start(const std::string& displayName, const fs::path& home, std::string* why) {
    const std::string openbox = findInPath("openbox");
    Display* x = XOpenDisplay(displayName.c_str());
    if (x == nullptr) {
      *why = "the display " + displayName + " does not open";
      return false;
    }
    // The manager is there once it names itself on the root window; its change is watched for from
    // before the manager starts.
    const Window root = DefaultRootWindow(x);
    XSelectInput(x, root, PropertyChangeMask);
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    for (const char* folder : {"config", "cache", "data"}) fs::create_directories(home / folder);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      setenv("DISPLAY", displayName.c_str(), 1);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      unsetenv("SESSION_MANAGER");
      execl(openbox.c_str(), "openbox", static_cast<char*>(nullptr));
      _exit(127);
    }
    bool up = false;
    while (!(up = named(x, root, check))) {
      if (XPending(x) == 0) {
        pollfd p{ConnectionNumber(x), POLLIN, 0};
        if (poll(&p, 1, kStartSeconds * 1000) <= 0) break;
      }
      XEvent e;
      XNextEvent(x, &e);
    }
    XCloseDisplay(x);
    if (!up) *why = "openbox did not start";
    return up;
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  // The manager's check window is on the root.
  static bool named(Display* x, Window root, Atom check) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool is = false;
    if (XGetWindowProperty(x, root, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
      is = items == 1;
      XFree(data);
    }
    return is;
  }

  pid_t pid_ = -1;
};

enum class Loss { kClosed, kDestroyed, kKilled, kServerGone };

// How a run goes: the line of standard error at which the window is taken away, and whether the
// program stalls on its standard error meanwhile (a small pipe this test stops reading) or runs freely
// (frames as fast as the machine allows, read all along).
struct Play {
  const char* moment = "[tv::Engine::update] frame 5 ";
  bool stalled = true;
  const char* keys = nullptr;  // an input script, or none
};

struct Outcome {
  bool reached = false;  // the moment came
  bool hung = false;     // not ended within the bound once the window was gone
  std::string stacks;    // then: its threads' stacks
  int status = -1;
  std::string errors;               // the program's standard error
  std::string log;                  // its log file
  std::set<std::string> files;      // what it left in its folders
  std::vector<char> parameterFile;  // "talverin.prm"
};

class DemoWindowLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!display.start(&why)) GTEST_SKIP() << "no virtual display: " << why;
    base = fs::path(TALVERIN_BINARY_DIR) / "demo-window-loss";
    fs::remove_all(base);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(base);
  }

  // Runs the demo in a folder of its own until its window goes away (or it ends on its own).
  Outcome run(const std::string& name, Loss loss, const Play& play = Play()) {
    const fs::path demo = fs::path(TALVERIN_BINARY_DIR) / "demo";
    const fs::path root = base / name;
    for (const char* folder : {"data", "config", "tmp"}) fs::create_directories(root / "home" / folder);
    for (const char* file : {"system.dat", "ver"}) fs::copy_file(demo / file, root / file);
    fs::create_directories(root / "frames");
    std::error_code linked;
    fs::create_hard_link(demo / "talverin", root / "talverin", linked);
    if (linked) fs::copy_file(demo / "talverin", root / "talverin");
    if (play.keys != nullptr) std::ofstream(root / "keys.input") << play.keys;

    const std::string leakOptions = leakSuppressions(root);
    Outcome out;
    int errors[2];
    if (pipe(errors) != 0) return out;
    // A small pipe: the program cannot run far ahead of what this test has read. A free run's pipe
    // stays as large as it is: the test reads it all along.
    if (play.stalled) fcntl(errors[0], F_SETPIPE_SZ, 4096);
    const pid_t pid = fork();
    if (pid == 0) {
      close(errors[0]);
      if (chdir(root.c_str()) != 0) _exit(127);
      setenv("XDG_DATA_HOME", (root / "home/data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (root / "home/config").c_str(), 1);
      setenv("TMPDIR", (root / "home/tmp").c_str(), 1);
      setenv("DISPLAY", display.name().c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      setenv("TALVERIN_VIDEO", "window", 1);
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("TALVERIN_DEBUG_OUTPUT", "stderr", 1);
      if (play.stalled) {
        setenv("LP_NUM_THREADS", "0", 1);
        unsetenv("TALVERIN_VIRTUAL_CLOCK");
      } else {
        // The driver's drawing threads, as a person's run has them, whose teardown is part of the
        // run's end; frames as fast as the machine allows.
        setenv("LP_NUM_THREADS", "2", 1);
        setenv("TALVERIN_VIRTUAL_CLOCK", "1", 1);
      }
      if (play.keys != nullptr) {
        setenv("TALVERIN_INPUT_SCRIPT", (root / "keys.input").c_str(), 1);
      } else {
        unsetenv("TALVERIN_INPUT_SCRIPT");
      }
      unsetenv("TALVERIN_AUDIO");
      unsetenv("TALVERIN_AUDIO_CAPTURE");
      setenv("LSAN_OPTIONS", leakOptions.c_str(), 1);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(errors[1], 2);
      const std::string exe = (root / "talverin").string();
      char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
      execv(exe.c_str(), argv);
      _exit(127);
    }
    close(errors[1]);

    // Read until the moment's line; a stalled program then waits on this pipe.
    bool ended = false;
    while (out.errors.find(play.moment) == std::string::npos &&
           readSome(errors[0], out.errors, kRunSeconds, &ended)) {
    }
    out.reached = out.errors.find(play.moment) != std::string::npos;
    EXPECT_TRUE(out.reached) << name << ": the program never said \"" << play.moment << "\"";
    if (out.reached) takeWindowAway(pid, loss, name.c_str());

    // Then to the end, which a teardown reaches in seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEndSeconds);
    while (!ended && std::chrono::steady_clock::now() < deadline)
      readSome(errors[0], out.errors, kEndSeconds, &ended);
    close(errors[0]);
    int status = 0;
    if (!ended) {
      out.hung = true;
      out.stacks = stacksOf(pid);
      kill(pid, SIGKILL);
    }
    waitpid(pid, &status, 0);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    const fs::path user = root / "home/data/talverin-demo";
    out.log = readText(user / "talverin.log");
    const std::string prm = readText(user / "talverin.prm");
    out.parameterFile.assign(prm.begin(), prm.end());
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const fs::path relative = fs::relative(entry.path(), root);
      // The log's contents differ by design; frame dumps by how far the battle got.
      if (relative.parent_path() == "frames") continue;
      out.files.insert(relative.string());
    }
    return out;
  }

  // The leak checker's options for a windowed run (a sanitizer build): SDL's video sets up D-Bus,
  // whose library keeps global memory until dbus_shutdown, which SDL never calls (another user of
  // D-Bus in the process may still need it). That one library's leak is suppressed, beside whatever
  // suppressions the run already has. The checker takes one suppression file (a later key overrides
  // an earlier one), so the run's file is copied into the test's own and its key replaced; keys are
  // matched whole ("print_suppressions=0" is no suppression file).
  static std::string leakSuppressions(const fs::path& root) {
    const char* given = std::getenv("LSAN_OPTIONS");
    std::string options;
    std::string lines;
    std::stringstream keys(given ? given : "");
    for (std::string option; std::getline(keys, option, ':');) {
      if (option.empty()) continue;
      if (option.rfind("suppressions=", 0) == 0) {
        lines = readText(option.substr(13));
        if (!lines.empty() && lines.back() != '\n') lines += '\n';
        continue;
      }
      options += option + ":";
    }
    lines += "leak:libdbus-1.so\n";
    const fs::path file = root / "leaks.supp";
    std::ofstream(file) << lines;
    return options + "suppressions=" + file.string();
  }

  void takeWindowAway(pid_t pid, Loss loss, const char* name) {
    Display* x = XOpenDisplay(display.name().c_str());
    ASSERT_NE(x, nullptr) << name;
    const Window window = windowOf(x, pid);
    EXPECT_NE(window, 0u) << name << ": the program has no window on " << display.name();
    if (window != 0) {
      switch (loss) {
        case Loss::kClosed: {
          XEvent close{};
          close.xclient.type = ClientMessage;
          close.xclient.window = window;
          close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
          close.xclient.format = 32;
          close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
          close.xclient.data.l[1] = CurrentTime;
          XSendEvent(x, window, False, NoEventMask, &close);
          break;
        }
        case Loss::kDestroyed:
          XDestroyWindow(x, window);
          break;
        case Loss::kKilled:
          XKillClient(x, window);
          break;
        case Loss::kServerGone:
          break;  // below, once this test's own connection is closed
      }
      // Done on the server before the program takes its next step.
      XSync(x, False);
    }
    XCloseDisplay(x);
    if (loss == Loss::kServerGone) display.stop(SIGKILL);
  }

  VirtualDisplay display;
  fs::path base;
};

// The end of a long text, for a message.
std::string tail(const std::string& text) {
  return text.size() > 4000 ? "..." + text.substr(text.size() - 4000) : text;
}

// The parameter file of a first run that got as far as the battle: one integer parameter, the run
// count 1, and one string parameter, "run 1" (big-endian counts and UTF-16 units).
std::vector<char> firstRunParameters() {
  std::vector<char> bytes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 5};
  for (char c : std::string("run 1")) {
    bytes.push_back(0);
    bytes.push_back(c);
  }
  return bytes;
}

TEST_F(DemoWindowLoss, AWindowDestroyedOrADisplayLostEndsThePlayAsTheCloseButtonDoes) {
  const Outcome closed = run("closed", Loss::kClosed);
  ASSERT_FALSE(closed.hung) << closed.stacks;
  ASSERT_EQ(closed.status, 0) << closed.errors;
  EXPECT_EQ(closed.parameterFile, firstRunParameters());
  EXPECT_TRUE(closed.files.count("home/data/talverin-demo/talverin.ini")) << "settings not saved";
  EXPECT_FALSE(closed.files.count("home/data/talverin-demo/talverin.prm.new"));
  EXPECT_EQ(closed.log.find("System::update"), std::string::npos) << closed.log;

  struct Case {
    const char* name;
    Loss loss;
    const char* logged;  // the log's line
  };
  const Case cases[] = {
      {"destroyed", Loss::kDestroyed,
       "Warning: [System::update] the window was destroyed by another program (X error "},
      {"killed", Loss::kKilled, "Warning: [System::update] the connection to the X display \""},
      // The last: the display is gone for good.
      {"server-gone", Loss::kServerGone, "Warning: [System::update] the connection to the X display \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome lost = run(c.name, c.loss);
    EXPECT_FALSE(lost.hung) << lost.stacks;
    EXPECT_EQ(lost.status, 0) << lost.errors;
    EXPECT_EQ(lost.errors.find("Sanitizer"), std::string::npos) << lost.errors;
    EXPECT_NE(lost.log.find(c.logged), std::string::npos) << lost.log;
    EXPECT_EQ(lost.parameterFile, firstRunParameters());
    EXPECT_EQ(lost.files, closed.files);
  }
}

// The window destroyed by another program under a window manager while the program runs freely, at
// moments its own output names: the menu up, the battle a few frames in, the demo map up (Right during
// the menu's music asks for the map). Each moment is tried several times, since where the program is
// in its frame when the window goes differs from run to run; every run ends as a close ends it.
TEST_F(DemoWindowLoss, AWindowDestroyedUnderAWindowManagerEndsTheRunningPlayEveryTime) {
  if (findInPath("openbox").empty()) GTEST_SKIP() << "no window manager: openbox is not installed";
  WindowManager manager;
  std::string why;
  ASSERT_TRUE(manager.start(display.name(), base / "window-manager", &why)) << why;

  struct Moment {
    const char* name;
    Play play;
    int tries;
  };
  const Moment moments[] = {
      {"menu", {"] menu: from start", false, nullptr}, 4},
      {"battle", {"[tv::Engine::update] frame 5 ", false, nullptr}, 3},
      {"map", {"] map: from menu", false, "100 key Right down\n105 key Right up\n"}, 3},
  };
  for (const Moment& m : moments) {
    for (int i = 1; i <= m.tries; ++i) {
      const std::string name = std::string("managed-") + m.name + "-" + std::to_string(i);
      SCOPED_TRACE(name);
      const Outcome lost = run(name, Loss::kDestroyed, m.play);
      if (!lost.reached) return;
      // One hang tells: every further try would wait out the bound as well.
      ASSERT_FALSE(lost.hung) << "the program did not end within " << kEndSeconds
                              << " s of its window's destruction; its threads:\n"
                              << lost.stacks << "\nthe end of its standard error:\n"
                              << tail(lost.errors);
      EXPECT_EQ(lost.status, 0) << tail(lost.errors);
      EXPECT_EQ(lost.errors.find("Sanitizer"), std::string::npos) << tail(lost.errors);
      EXPECT_NE(
          lost.log.find("Warning: [System::update] the window was destroyed by another program (X error "),
          std::string::npos)
          << lost.log;
      EXPECT_EQ(lost.parameterFile, firstRunParameters());
      EXPECT_TRUE(lost.files.count("home/data/talverin-demo/talverin.ini")) << "settings not saved";
      EXPECT_FALSE(lost.files.count("home/data/talverin-demo/talverin.prm.new"));
    }
  }
}

}  // namespace
