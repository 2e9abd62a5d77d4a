// The demo battle recorded and played back end to end: runs the demo program headless on the virtual
// clock in a folder of its own. Its first run records the battle (two brains, two views) into
// "demo.rpl" with every 30th frame dumped into "frames/"; its second run plays that replay back with
// the same dumps. The playback must end the battle on the same frame with the same lives and scores
// and draw the same frames byte for byte; a second playback (the per-user folder put back as the
// recording left it, so that the menu plays back again) must give the same bytes once more. Every
// run hands each battle frame's state hash to the debug output (standard error here): the
// playbacks' hash lists equal the recording's, frame for frame.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using Dumps = std::map<std::string, std::vector<char>>;

std::vector<char> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DemoBattleReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path demo = fs::path(TALVERIN_BINARY_DIR) / "demo";
    root = fs::path(TALVERIN_BINARY_DIR) / "demo-battle-replay";
    fs::remove_all(root);
    for (const char* folder : {"data", "config", "tmp"}) fs::create_directories(root / "home" / folder);
    for (const char* file : {"system.dat", "ver"}) fs::copy_file(demo / file, root / file);
    fs::create_directories(root / "frames");
    // A hard link where the disk allows it: the program is large in a sanitizer build.
    std::error_code linked;
    fs::create_hard_link(demo / "talverin", root / "talverin", linked);
    if (linked) fs::copy_file(demo / "talverin", root / "talverin");
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root);
  }

  // Runs the demo once; returns its exit code (a hang is killed) and keeps its standard error.
  int runDemo() {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(root.c_str()) != 0) _exit(127);
      setenv("XDG_DATA_HOME", (root / "home/data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (root / "home/config").c_str(), 1);
      setenv("TMPDIR", (root / "home/tmp").c_str(), 1);
      setenv("TALVERIN_VIRTUAL_CLOCK", "1", 1);
      setenv("TALVERIN_VIDEO", "headless", 1);  // never a window, display or not
      setenv("LP_NUM_THREADS", "0", 1);         // llvmpipe on the calling thread: the same pixels
      setenv("TALVERIN_DEBUG_OUTPUT", "stderr", 1);
      unsetenv("TALVERIN_AUDIO");
      unsetenv("TALVERIN_AUDIO_CAPTURE");
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      const int err = open((root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      const std::string exe = (root / "talverin").string();
      char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
      execv(exe.c_str(), argv);
      _exit(127);
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(400);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    errors = readText(root / "stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  static std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The run's frame dumps, taken out of the folder so that the next run starts with it empty.
  Dumps takeDumps() {
    Dumps out;
    for (const auto& entry : fs::directory_iterator(root / "frames")) {
      out[entry.path().filename().string()] = readAll(entry.path());
      fs::remove(entry.path());
    }
    return out;
  }

  // The battle's state hash of every frame, from what the engine hands the debug output ("frame N
  // state HASH"), in order.
  std::vector<std::string> stateHashes() const {
    static const std::string kTag = "[tv::Engine::update] frame ";
    std::vector<std::string> out;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(kTag);
      if (at == std::string::npos) continue;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line.substr(at + kTag.size()));
    }
    return out;
  }

  // The system script's last line: the frame the battle ended on, the lives and the scores.
  std::string battleOutcome() const {
    const size_t at = errors.find("battle: over after ");
    if (at == std::string::npos) return {};
    return errors.substr(at, errors.find('\n', at) - at);
  }

  fs::path root;
  std::string errors;
};

void expectSameHashes(const std::vector<std::string>& recorded, const std::vector<std::string>& played,
                      const char* run) {
  ASSERT_EQ(played.size(), recorded.size()) << run;
  for (size_t i = 0; i < recorded.size(); ++i)
    ASSERT_EQ(played[i], recorded[i]) << run << ": the battle parts from the recording at its frame " << i;
}

void expectSameDumps(const Dumps& recorded, const Dumps& played, const char* run) {
  std::set<std::string> names, playedNames;
  for (const auto& [name, bytes] : recorded) names.insert(name);
  for (const auto& [name, bytes] : played) playedNames.insert(name);
  ASSERT_EQ(playedNames, names) << run;
  for (const auto& [name, bytes] : recorded)
    EXPECT_TRUE(played.at(name) == bytes) << run << ": frames/" << name << " differs from the recording's";
}

TEST_F(DemoBattleReplay, PlaybackDrawsTheRecordedBattleByteForByte) {
  // Run 1: the battle is recorded.
  ASSERT_EQ(runDemo(), 0) << errors;
  ASSERT_NE(errors.find("start: run 1"), std::string::npos) << errors;
  ASSERT_NE(errors.find("recording a battle into demo.rpl"), std::string::npos) << errors;
  const std::string outcome = battleOutcome();
  ASSERT_FALSE(outcome.empty()) << "the battle never ended:\n" << errors;
  // It ran for real: at least the system script's second of grace after the end.
  const int frames = std::stoi(outcome.substr(std::string("battle: over after ").size()));
  EXPECT_GT(frames, 60) << outcome;
  ASSERT_TRUE(fs::exists(root / "demo.rpl"));
  EXPECT_FALSE(fs::exists(root / "demo.rpl.new"));
  // More than the 8-byte header: the fighters' buttons, frame by frame.
  EXPECT_GT(fs::file_size(root / "demo.rpl"), 8u + uintmax_t(frames));
  const std::vector<char> replay = readAll(root / "demo.rpl");
  // One hash per frame the battle ran, numbered from 0.
  const std::vector<std::string> hashes = stateHashes();
  ASSERT_GE(hashes.size(), size_t(frames)) << errors;
  EXPECT_EQ(hashes.front().rfind("0 state ", 0), 0u) << hashes.front();
  EXPECT_EQ(hashes.back().rfind(std::to_string(hashes.size() - 1) + " state ", 0), 0u) << hashes.back();
  const Dumps recorded = takeDumps();
  // Every 30th frame of the battle (the first is frame 0).
  ASSERT_GE(recorded.size(), size_t(frames / 30)) << errors;
  ASSERT_TRUE(recorded.count("0.bmp"));
  // The fighters move: the dumps are not all one picture.
  std::set<std::vector<char>> distinct;
  for (const auto& [name, bytes] : recorded) distinct.insert(bytes);
  EXPECT_GT(distinct.size(), recorded.size() / 2);
  // The next run counts as the second and plays back; the third would open the map instead.
  const fs::path afterRecording = root / "home-after-recording";
  fs::copy(root / "home/data", afterRecording, fs::copy_options::recursive);

  // Run 2: played back.
  ASSERT_EQ(runDemo(), 0) << errors;
  ASSERT_NE(errors.find("start: run 2"), std::string::npos) << errors;
  ASSERT_NE(errors.find("playing demo.rpl back"), std::string::npos) << errors;
  EXPECT_EQ(battleOutcome(), outcome) << errors;
  expectSameHashes(hashes, stateHashes(), "first playback");
  expectSameDumps(recorded, takeDumps(), "first playback");
  // Playback leaves the replay as it was.
  EXPECT_TRUE(readAll(root / "demo.rpl") == replay);

  // Run 2 once more, from the per-user folder the recording left.
  fs::remove_all(root / "home/data");
  fs::copy(afterRecording, root / "home/data", fs::copy_options::recursive);
  ASSERT_EQ(runDemo(), 0) << errors;
  ASSERT_NE(errors.find("start: run 2"), std::string::npos) << errors;
  ASSERT_NE(errors.find("playing demo.rpl back"), std::string::npos) << errors;
  EXPECT_EQ(battleOutcome(), outcome) << errors;
  expectSameHashes(hashes, stateHashes(), "second playback");
  expectSameDumps(recorded, takeDumps(), "second playback");
}

}  // namespace
