// The demo program on a machine whose folders are all long: the program folder, the working folder, the
// home folder and the per-user folders lie at least 240 characters deep, whatever the depth of the build
// folder. The settings dialog writes its file, a battle is recorded and played back, the run count is
// saved and read back run after run, and the third run visits the demo map; every file keeps its full
// name. Per-user folders so long that the program's files could not be named there end the start with
// one message naming the path and the limit, before anything is written.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Folders of names below the file system's 255-byte limit, down to at least `length` characters.
fs::path deepFolder(const fs::path& under, size_t length) {
  fs::path path = under;
  for (int i = 0; path.string().size() < length; ++i)
    path /= "a-rather-long-folder-name-" + std::to_string(i);
  return path;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LongPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(TALVERIN_BINARY_DIR) / "long-paths";
    fs::remove_all(root);
    // Each folder at least 240 characters long even in a build folder of one character.
    program = deepFolder(root / "program", root.string().size() + 240);
    work = deepFolder(root / "work", root.string().size() + 240);
    home = deepFolder(root / "home", root.string().size() + 240);
    data = deepFolder(home / "data", home.string().size() + 16);
    config = deepFolder(home / "config", home.string().size() + 16);
    tmp = deepFolder(home / "tmp", home.string().size() + 16);
    for (const fs::path& folder : {program / "frames", work, data, config, tmp})
      fs::create_directories(folder);
    const fs::path demo = fs::path(TALVERIN_BINARY_DIR) / "demo";
    for (const char* file : {"system.dat", "ver"}) fs::copy_file(demo / file, program / file);
    std::error_code linked;
    fs::create_hard_link(demo / "talverin", program / "talverin", linked);
    if (linked) fs::copy_file(demo / "talverin", program / "talverin");
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root);
  }

  // Runs the program from the working folder; returns its exit code and keeps its standard error.
  int run(const std::vector<std::string>& arguments = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(work.c_str()) != 0) _exit(127);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_DATA_HOME", data.c_str(), 1);
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      setenv("TMPDIR", tmp.c_str(), 1);
      setenv("TALVERIN_VIRTUAL_CLOCK", "1", 1);
      setenv("TALVERIN_VIDEO", "headless", 1);
      setenv("LP_NUM_THREADS", "0", 1);
      setenv("TALVERIN_DEBUG_OUTPUT", "stderr", 1);
      unsetenv("TALVERIN_AUDIO");
      unsetenv("TALVERIN_AUDIO_CAPTURE");
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      const int err = open((root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      const std::string exe = (program / "talverin").string();
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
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

  // The names of the files in a folder and below it, relative to it.
  static std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root, program, work, home, data, config, tmp;
  std::string errors;
};

TEST_F(LongPaths, TheDemoRecordsPlaysBackKeepsItsSettingsAndVisitsTheMap) {
  const fs::path user = data / "talverin-demo";

  ASSERT_EQ(run({"--config"}), 0) << errors;
  ASSERT_TRUE(fs::is_regular_file(user / "talverin.ini")) << errors;
  const std::string settings = readText(user / "talverin.ini");
  EXPECT_NE(settings.find("[Config]"), std::string::npos) << settings;

  ASSERT_EQ(run(), 0) << errors;
  EXPECT_NE(errors.find("start: run 1"), std::string::npos) << errors;
  ASSERT_NE(errors.find("recording a battle into demo.rpl"), std::string::npos) << errors;
  ASSERT_TRUE(fs::is_regular_file(program / "demo.rpl")) << errors;
  EXPECT_FALSE(fs::exists(program / "demo.rpl.new"));
  EXPECT_TRUE(fs::is_regular_file(program / "frames" / "0.bmp"));
  const std::string replay = readText(program / "demo.rpl");

  // The run count and the string parameter come back from the parameter file.
  ASSERT_EQ(run(), 0) << errors;
  EXPECT_NE(errors.find("menu: from start, run 2"), std::string::npos) << errors;
  EXPECT_NE(errors.find("playing demo.rpl back"), std::string::npos) << errors;
  EXPECT_EQ(readText(program / "demo.rpl"), replay);

  ASSERT_EQ(run(), 0) << errors;
  EXPECT_NE(errors.find("menu: from start, run 3"), std::string::npos) << errors;
  EXPECT_NE(errors.find("menu: opening the demo map"), std::string::npos) << errors;
  EXPECT_TRUE(fs::is_regular_file(program / "map-0.bmp")) << errors;

  // The settings the dialog wrote are still there, and every per-user file has its own name.
  EXPECT_EQ(readText(user / "talverin.ini"), settings);
  EXPECT_EQ(filesIn(user),
            (std::vector<std::string>{"talverin.ini", "talverin.lock", "talverin.log", "talverin.prm"}));
  // Nothing was written into the working folder.
  EXPECT_TRUE(filesIn(work).empty());
}

TEST_F(LongPaths, PerUserFoldersTooLongForTheFilesAreRefusedBeforeAnythingIsWritten) {
  // Creatable, but too long for "<folder>/talverin-demo/talverin.prm.new".
  data = deepFolder(data, 4000);
  data /= std::string(4080 - data.string().size() - 1, 'x');
  fs::create_directories(data);
  ASSERT_EQ(data.string().size(), 4080u);
  EXPECT_NE(run(), 0) << errors;
  const std::string refusal = "is longer than the system's path limit of 4096 bytes";
  const size_t at = errors.find(refusal);
  ASSERT_NE(at, std::string::npos) << errors;
  // The only error (the debug output echoes each entry on standard error as well).
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Error") != std::string::npos) {
      EXPECT_NE(line.find(refusal), std::string::npos) << line;
    }
  }
  EXPECT_NE(errors.find(data.string() + "/talverin-demo/talverin."), std::string::npos) << errors;
  EXPECT_TRUE(filesIn(data).empty());
  EXPECT_TRUE(fs::is_empty(data));
  EXPECT_FALSE(fs::exists(program / "demo.rpl"));
}

}  // namespace
