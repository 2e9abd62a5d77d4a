// A network match of the demo played end to end by separate processes over loopback: this test is
// the lounge. It starts a host and a guest "talverin --lounge READ WRITE", each in a folder of its
// own, hands them the match set-up through their pipes, and starts a third as a spectator, which the
// host parks until the lounge grants it once the host's battle runs; from then on it watches the match
// from the relay's stream, from its first seed. Host and guest each press their own keys from the
// platform's input script (net_battle_host.input, net_battle_guest.input): their fighters walk and
// shoot as those keys say, so the battle ends otherwise than the same match played without them,
// which the test plays too. Every process goes through a bad link
// (TALVERIN_NET_IMPAIR, 20% loss in both directions, a seed of its own) and plays on a port that the
// test found free (TALVERIN_NET_MATCH_PORT). The three must end the battle with the same line and the
// same state hash on every frame, write byte-identical replays and report the status records of
// their roles in order. The processes run on the real clock (the session paces them); nothing here
// waits on time except the bounds that end a hang.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kLoopback = 0x7F000001u;  // 127.0.0.1, first octet most significant
constexpr uint32_t kGuestToken = 0x6A61696E;
constexpr uint32_t kSpectatorToken = 0x77617463;
constexpr uint32_t kHostUser = 1001;
constexpr uint32_t kGuestUser = 2002;
constexpr uint32_t kSpectatorUser = 3003;
constexpr const char* kImpairment = "loss=20";

// One 276-byte lounge record: 69 little-endian words, the kind first; a player's name as UTF-8 from
// byte 20.
struct Record {
  uint8_t bytes[276] = {};
  explicit Record(uint32_t kind, std::initializer_list<uint32_t> words = {}) {
    put(0, kind);
    uint32_t index = 1;
    for (const uint32_t word : words) put(index++, word);
  }
  void put(uint32_t index, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[index * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  Record& name(const char* utf8) {
    std::memcpy(bytes + 20, utf8, std::strlen(utf8) + 1);
    return *this;
  }
};

// The hand-off's common head: no keep-alive endpoint, two players.
std::vector<Record> matchHead() {
  return {Record(0, {0, kNone, kNone}), Record(1, {2}), Record(2, {kHostUser}).name("ホスト"),
          Record(2, {kGuestUser}).name("guest")};
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<char> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A UDP port that nothing uses now: the match is played on it (TALVERIN_NET_MATCH_PORT), so that
// this test meets no other program on the machine. It is taken below the system's range of
// ephemeral ports, so that no socket another program opens meanwhile without a port of its own gets
// it before the host binds it.
int freeUdpPort() {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  int port = -1;
  uint32_t draw = static_cast<uint32_t>(getpid()) * 2654435761u;
  for (int attempt = 0; attempt < 200 && port < 0; ++attempt) {
    draw = draw * 1664525u + 1013904223u;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(20000 + (draw >> 8) % 12000));
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      port = ntohs(address.sin_port);
  }
  close(socket);
  return port;
}

// The battle's per-frame state hashes, "[tv::Engine::update] frame N state HASH", by frame.
std::map<uint32_t, std::string> stateHashes(const std::string& text) {
  std::map<uint32_t, std::string> hashes;
  static const std::string head = "[tv::Engine::update] frame ";
  for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    std::istringstream line(text.substr(at + head.size(), text.find('\n', at) - at - head.size()));
    uint32_t frame = 0;
    std::string word;
    std::string hash;
    if (line >> frame >> word >> hash && word == "state") hashes[frame] = hash;
  }
  return hashes;
}

// Empty when every frame of `other` has the hash of the same frame in `reference` (and, when
// complete, both have the same frames); otherwise the first frame that differs.
std::string firstDifference(const std::map<uint32_t, std::string>& reference,
                            const std::map<uint32_t, std::string>& other, bool complete) {
  for (const auto& [frame, hash] : other) {
    const auto found = reference.find(frame);
    if (found == reference.end()) return "frame " + std::to_string(frame) + " is missing in the reference";
    if (found->second != hash)
      return "frame " + std::to_string(frame) + ": " + found->second + " against " + hash;
  }
  if (complete) {
    for (const auto& [frame, hash] : reference) {
      if (other.find(frame) == other.end()) return "frame " + std::to_string(frame) + " is missing";
    }
  }
  return {};
}

// A talverin process started by the lounge, in a folder of its own.
struct Process {
  std::string role;
  fs::path folder;
  pid_t pid = -1;
  int toProgram = -1;    // the lounge's end of the program's read pipe
  int fromProgram = -1;  // the lounge's end of the program's write pipe
  std::vector<uint32_t> statuses;
  std::vector<double> statusSeconds;  // when each status record arrived, after the start
  std::vector<uint8_t> partial;
  int exitCode = -1;
  Clock::time_point started;
  Clock::time_point ended;
  Clock::time_point over;  // when its log first showed the battle's end (the epoch while not yet)

  bool running() const { return pid > 0 && exitCode < 0; }

  void send(const Record& record) const {
    ASSERT_EQ(write(toProgram, record.bytes, sizeof record.bytes), ssize_t(sizeof record.bytes)) << role;
  }

  // Takes the status records written so far (the kind word of each).
  void readStatuses() {
    if (fromProgram < 0) return;
    for (;;) {
      pollfd entry{fromProgram, POLLIN, 0};
      if (::poll(&entry, 1, 0) <= 0) return;
      uint8_t buffer[4096];
      const ssize_t got = read(fromProgram, buffer, sizeof buffer);
      if (got <= 0) {
        close(fromProgram);
        fromProgram = -1;
        return;
      }
      partial.insert(partial.end(), buffer, buffer + got);
      while (partial.size() >= 276) {
        statuses.push_back(uint32_t(partial[0]) | uint32_t(partial[1]) << 8 | uint32_t(partial[2]) << 16 |
                           uint32_t(partial[3]) << 24);
        statusSeconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
        partial.erase(partial.begin(), partial.begin() + 276);
      }
    }
  }

  // Notices the end of the process without waiting for it.
  void update() {
    readStatuses();
    if (!running()) return;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ended = Clock::now();
      readStatuses();
    }
  }

  void kill() {
    if (!running()) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    exitCode = 128 + SIGKILL;
  }

  void closePipes() {
    if (toProgram >= 0) close(toProgram);
    if (fromProgram >= 0) close(fromProgram);
    toProgram = fromProgram = -1;
  }

  std::string errors() const { return readText(folder / "stderr.txt"); }

  // The battle system script's last line: the frame it ended on, the lives and the scores.
  std::string battleOutcome() const {
    const std::string text = errors();
    const size_t at = text.find("battle: over after ");
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
  }
};

class NetBattle : public ::testing::Test {
 protected:
  void SetUp() override {
    demo = fs::path(TALVERIN_BINARY_DIR) / "demo";
    root = fs::path(TALVERIN_BINARY_DIR) / std::string("net-battle-").append(std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const int port = freeUdpPort();
    ASSERT_GT(port, 0);
    matchPort = std::to_string(port);
  }
  void TearDown() override {
    for (Process& p : processes) {
      p.kill();
      p.closePipes();
    }
    if (!HasFailure()) fs::remove_all(root);
  }

  // A folder with the demo data and the program (hard-linked where the disk allows: a sanitizer build
  // is large) and empty per-user folders.
  fs::path makeFolder(const std::string& role) {
    const fs::path folder = root / role;
    for (const char* sub : {"data", "config", "tmp"}) fs::create_directories(folder / "home" / sub);
    for (const char* file : {"system.dat", "ver"}) fs::copy_file(demo / file, folder / file);
    std::error_code linked;
    fs::create_hard_link(demo / "talverin", folder / "talverin", linked);
    if (linked) fs::copy_file(demo / "talverin", folder / "talverin");
    return folder;
  }

  // Starts the program as the lounge does and hands it the records.
  // An input script, when named, presses the process's keys.
  Process& start(const std::string& role, uint32_t impairSeed, const std::vector<Record>& records,
                 const std::string& inputScript = {}) {
    const std::string script =
        inputScript.empty() ? std::string() : std::string(TALVERIN_TESTS_DIR "/") + inputScript;
    Process& p = processes.emplace_back();
    p.role = role;
    p.folder = makeFolder(role);
    int toProgram[2];
    int fromProgram[2];
    EXPECT_EQ(pipe2(toProgram, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(fromProgram, O_CLOEXEC), 0);
    const std::string impairment = std::string(kImpairment) + ",seed=" + std::to_string(impairSeed);
    const pid_t pid = fork();
    if (pid == 0) {
      // The program's two pipe ends are inherited; everything else of the lounge's is closed on exec.
      fcntl(toProgram[0], F_SETFD, 0);
      fcntl(fromProgram[1], F_SETFD, 0);
      if (chdir(p.folder.c_str()) != 0) _exit(127);
      setenv("XDG_DATA_HOME", (p.folder / "home/data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (p.folder / "home/config").c_str(), 1);
      setenv("TMPDIR", (p.folder / "home/tmp").c_str(), 1);
      setenv("TALVERIN_NET_IMPAIR", impairment.c_str(), 1);
      setenv("TALVERIN_NET_MATCH_PORT", matchPort.c_str(), 1);
      setenv("TALVERIN_VIDEO", "none", 1);  // the simulation is what is compared; nothing is drawn
      setenv("TALVERIN_DEBUG_OUTPUT", "stderr", 1);
      unsetenv("TALVERIN_VIRTUAL_CLOCK");  // the processes meet on the real clock
      unsetenv("TALVERIN_AUDIO");
      unsetenv("TALVERIN_AUDIO_CAPTURE");
      if (script.empty()) {
        unsetenv("TALVERIN_INPUT_SCRIPT");
      } else {
        setenv("TALVERIN_INPUT_SCRIPT", script.c_str(), 1);
      }
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      const int err = open((p.folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      const std::string exe = (p.folder / "talverin").string();
      const std::string readHandle = std::to_string(toProgram[0]);
      const std::string writeHandle = std::to_string(fromProgram[1]);
      char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--lounge"),
                      const_cast<char*>(readHandle.c_str()), const_cast<char*>(writeHandle.c_str()), nullptr};
      execv(exe.c_str(), argv);
      _exit(127);
    }
    close(toProgram[0]);
    close(fromProgram[1]);
    p.pid = pid;
    p.started = Clock::now();
    p.toProgram = toProgram[1];
    p.fromProgram = fromProgram[0];
    for (const Record& record : records) p.send(record);
    return p;
  }

  // Polls every process until done() holds or every process has ended; false after the bound.
  template <typename Done>
  bool waitFor(Done done, std::chrono::seconds bound) {
    const auto end = Clock::now() + bound;
    for (;;) {
      bool anyRunning = false;
      for (Process& p : processes) {
        p.update();
        anyRunning = anyRunning || p.running();
      }
      if (done() || !anyRunning) return done();
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string report() const {
    std::string text;
    for (const Process& p : processes) {
      // Appended piece by piece: GCC's -Wrestrict misreads a literal + std::string at -O3.
      text.append("---- ")
          .append(p.role)
          .append(" (exit ")
          .append(std::to_string(p.exitCode))
          .append(", statuses");
      for (size_t i = 0; i < p.statuses.size(); ++i) {
        char when[32];
        std::snprintf(when, sizeof when, " (%.1f s)", p.statusSeconds[i]);
        text.append(" ").append(std::to_string(p.statuses[i])).append(when);
      }
      const std::string errors = p.errors();
      char ran[48];
      std::snprintf(
          ran, sizeof ran, ", %.1f s since its start",
          std::chrono::duration<double>((p.running() ? Clock::now() : p.ended) - p.started).count());
      text.append(ran)
          .append("), last of its standard error:\n")
          .append(errors.substr(errors.size() > 3000 ? errors.size() - 3000 : 0));
    }
    return text;
  }

  fs::path demo;
  fs::path root;
  std::string matchPort;
  std::deque<Process> processes;
};

TEST_F(NetBattle, HostGuestAndALateSpectatorPlayTheSameBattleOverALossyLink) {
  std::vector<Record> host = matchHead();
  host.push_back(Record(5, {1}));
  host.push_back(Record(6, {kGuestToken, 0, kNone}));  // no address: the guest knocks on the main port
  Process& hostProcess = start("host", 11, host, "net_battle_host.input");

  std::vector<Record> guest = matchHead();
  guest.push_back(Record(7, {kGuestToken, kGuestUser, kLoopback, kNone}));
  Process& guestProcess = start("guest", 12, guest, "net_battle_guest.input");

  // The spectator knocks from the start; the host parks it until the lounge grants it.
  std::vector<Record> spectator = matchHead();
  spectator.push_back(Record(8, {kSpectatorToken, kSpectatorUser, kLoopback, kNone}));
  Process& spectatorProcess = start("spectator", 13, spectator);

  // Mid-match, once the battle runs on the host, the lounge grants it: the relay admits it then and
  // serves it the match from its first seed.
  ASSERT_TRUE(waitFor([&] { return hostProcess.errors().find("battle: red ") != std::string::npos; },
                      std::chrono::seconds(120)))
      << "the battle never started\n"
      << report();
  EXPECT_EQ(spectatorProcess.errors().find("start: run 1"), std::string::npos)
      << "the spectator played early";
  hostProcess.send(Record(11, {kSpectatorToken, kSpectatorUser, 0, kNone}));

  const auto allEnded = [&] {
    bool ended = true;
    for (Process& p : processes) {
      if (p.over == Clock::time_point{} && !p.battleOutcome().empty()) p.over = Clock::now();
      ended = ended && !p.running();
    }
    return ended;
  };
  ASSERT_TRUE(waitFor(allEnded, std::chrono::seconds(240))) << "a process hung\n" << report();
  const std::string details = report();
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  for (const Process& p : processes) {
    std::printf("%s ended after %.1f s\n", p.role.c_str(), seconds(p.ended - hostProcess.started));
  }
  if (spectatorProcess.over != Clock::time_point{} && hostProcess.over != Clock::time_point{})
    std::printf("the spectator saw the battle end %.1f s after the host\n",
                seconds(spectatorProcess.over - hostProcess.over));
  for (const Process* p : {&hostProcess, &guestProcess, &spectatorProcess}) {
    EXPECT_EQ(p->exitCode, 0) << p->role << "\n" << details;
    EXPECT_NE(p->errors().find("every datagram sent or received meets loss 20%"), std::string::npos)
        << p->role << " ran on a good link\n"
        << details;
  }

  // Each role's status records: set-up, running, and closed at the end.
  const std::vector<uint32_t> hostStatuses{0, 3, 3, 4, 5};
  const std::vector<uint32_t> guestStatuses{1, 2, 3, 3, 4, 5};
  const std::vector<uint32_t> spectatorStatuses{1, 2, 3, 4, 5};
  EXPECT_EQ(hostProcess.statuses, hostStatuses) << details;
  EXPECT_EQ(guestProcess.statuses, guestStatuses) << details;
  EXPECT_EQ(spectatorProcess.statuses, spectatorStatuses) << details;

  // One battle: the same end, frame, lives and scores, everywhere.
  const std::string outcome = hostProcess.battleOutcome();
  ASSERT_FALSE(outcome.empty()) << details;
  EXPECT_GT(std::stoi(outcome.substr(std::string("battle: over after ").size())), 60) << outcome;
  EXPECT_EQ(guestProcess.battleOutcome(), outcome) << details;
  EXPECT_EQ(spectatorProcess.battleOutcome(), outcome) << details;

  // The same battle frame by frame: the players' state hashes agree on every frame, the spectator's
  // on every frame it played.
  const auto hostHashes = stateHashes(hostProcess.errors());
  const auto guestHashes = stateHashes(guestProcess.errors());
  const auto spectatorHashes = stateHashes(spectatorProcess.errors());
  ASSERT_FALSE(hostHashes.empty()) << details;
  EXPECT_EQ(firstDifference(hostHashes, guestHashes, true), "") << "the guest's battle differs\n" << details;
  EXPECT_FALSE(spectatorHashes.empty()) << details;
  EXPECT_EQ(firstDifference(hostHashes, spectatorHashes, false), "") << "the spectator's battle differs\n"
                                                                     << details;

  // The replays: the same seed and the same buttons frame by frame.
  const std::vector<char> hostReplay = readAll(hostProcess.folder / "net-player0.rpl");
  ASSERT_GT(hostReplay.size(), 8u + 60u) << details;
  EXPECT_TRUE(readAll(guestProcess.folder / "net-player1.rpl") == hostReplay) << "the guest's replay differs";
  EXPECT_TRUE(readAll(spectatorProcess.folder / "net-spectator.rpl") == hostReplay)
      << "the spectator's replay differs";

  // The same match with nobody pressing a key: the buttons that crossed the network decided the
  // battle above, so this one ends otherwise.
  Process& stillHost = start("host-still", 21, host);
  Process& stillGuest = start("guest-still", 22, guest);
  ASSERT_TRUE(waitFor(allEnded, std::chrono::seconds(240))) << "a process hung\n" << report();
  EXPECT_EQ(stillHost.exitCode, 0) << report();
  EXPECT_EQ(stillGuest.exitCode, 0) << report();
  const std::string stillOutcome = stillHost.battleOutcome();
  ASSERT_FALSE(stillOutcome.empty()) << report();
  EXPECT_EQ(stillGuest.battleOutcome(), stillOutcome) << report();
  std::printf("with the keys: %s\nwithout them: %s\n", outcome.c_str(), stillOutcome.c_str());
  EXPECT_NE(stillOutcome, outcome);
  EXPECT_FALSE(readAll(stillHost.folder / "net-player0.rpl") == hostReplay);
}

}  // namespace
