// End-to-end runs of the program: each test builds a data folder (the program, "ver", a pack with
// compiled scripts), runs the program headless on the virtual clock with its own per-user folder,
// and checks the exit code, the log and the parameter file.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/log/velRandom.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/Window.h"

namespace fs = std::filesystem;

namespace {

const char* kBaseScript = "setAppDir(\"e2e\");\n";

struct RunResult {
  int exitCode = -1;
  std::string log;
};

class DataFolder {
 public:
  explicit DataFolder(const std::string& name) {
    root = fs::path(TALVERIN_BINARY_DIR) / "app-e2e" / name;
    fs::remove_all(root);
    fs::create_directories(root / "src");
    fs::create_directories(root / "home");
    // The program finds its data beside the path it was started by, so a hard link serves as a copy;
    // a sanitizer build is 150 MB and two dozen copies of it would fill a small disk.
    std::error_code linked;
    fs::create_hard_link(TALVERIN_EXE, root / "talverin", linked);
    if (linked) fs::copy_file(TALVERIN_EXE, root / "talverin");
    writeVersion(0x0102);
    script("sys/base", kBaseScript);
    // Start-up reads the text font; the disk copy beside the program serves every run.
    fs::create_directories(root / "sys");
    fs::create_symlink(TALVERIN_FONT, root / "sys" / "font.ttf");
    // So does the renderer's shader archive, without which the program does not start.
    const std::string csa =
        std::string(TALVERIN_MKRENDERERCSA) + " " + (root / "sys" / "renderer.csa").string();
    EXPECT_EQ(std::system(csa.c_str()), 0) << csa;
    // A class name of its own: tests run in parallel and a shared one would look like a second instance.
    script("sys/config", "confSetWindowClassName(\"" + name + "\");\nconfSetGameTitle(\"e2e\");\n");
  }

  void writeVersion(uint32_t version) {
    std::ofstream out(root / "ver", std::ios::binary);
    const char bytes[4] = {static_cast<char>(version >> 24), static_cast<char>(version >> 16),
                           static_cast<char>(version >> 8), static_cast<char>(version)};
    out.write(bytes, 4);
  }

  // Compiles a script source to "<name>.cnut" below the staging folder.
  void script(const std::string& name, const std::string& source) {
    fs::path nut = root / "src" / (name + ".nut");
    fs::path cnut = root / "stage" / (name + ".cnut");
    fs::create_directories(nut.parent_path());
    fs::create_directories(cnut.parent_path());
    std::ofstream(nut) << source;
    std::string command =
        std::string(TALVERIN_SQC) + " -n " + name + ".nut " + nut.string() + " " + cnut.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // A script written again replaces its earlier text; the pack names it once.
    if (std::find(compiled.begin(), compiled.end(), cnut) == compiled.end()) compiled.push_back(cnut);
  }

  // Puts a data file (bytes) into the pack under its name.
  void file(const std::string& name, const std::string& bytes) {
    fs::path path = root / "stage" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (std::find(compiled.begin(), compiled.end(), path) == compiled.end()) compiled.push_back(path);
  }

  void pack() {
    std::string command =
        std::string(TALVERIN_MKPACK) + " " + (root / "system.dat").string() + " " + (root / "stage").string();
    for (const fs::path& file : compiled) {
      command += ' ';
      command += file.string();
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Standard error goes to the file errorFile beside the program.
  pid_t start(const std::vector<std::string>& args, const std::string& errorFile = "stderr.txt") {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(root.c_str()) != 0) _exit(127);
      setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
      setenv("TALVERIN_VIRTUAL_CLOCK", "1", 1);
      setenv("TALVERIN_VIDEO", "headless", 1);  // never a window, display or not
      setenv("LP_NUM_THREADS", "0", 1);         // llvmpipe on the calling thread: the same pixels
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      if (fileSizeLimit != 0) {
        // Writes past the limit fail as on a full disk (EFBIG instead of a signal).
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      int err = open((root / errorFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      std::vector<char*> argv;
      std::string exe = (root / "talverin").string();
      argv.push_back(exe.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }

  // A run that has not ended after the deadline is killed: a hang fails its test instead of the suite.
  static int wait(pid_t pid, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  RunResult run(const std::vector<std::string>& args = {}) {
    RunResult result;
    result.exitCode = wait(start(args));
    result.log = log();
    return result;
  }

  // Without "sys/base" (no setAppDir) the files sit directly in the per-user folder.
  std::string log() const {
    fs::path path = root / "home" / "e2e" / "talverin.log";
    if (!fs::exists(path)) path = root / "home" / "talverin.log";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<uint8_t> parameters() const {
    std::ifstream in(root / "home" / "e2e" / "talverin.prm", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string errors(const std::string& errorFile = "stderr.txt") const {
    std::ifstream in(root / errorFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root;
  std::vector<fs::path> compiled;
  std::vector<std::pair<std::string, std::string>> environment;  // set in the program's environment
  rlim_t fileSizeLimit = 0;  // the largest file the program may write; 0: no limit
};

uint32_t u32At(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The start engine counts its runs in integer parameter 0, runs some frames and switches to "menu",
// which records that it ran in string parameter 0 and ends the program.
const char* kStartScript = R"(
function init() {
    globalSetIntegerParameterCount(1);
    globalSetIntegerParameterValue(0, globalGetIntegerParameterValue(0) + 1);
    globalSetScriptParameter("kept");
}
function work() {
    local frame = 0;
    while (true) {
        frame++;
        if (frame == 10) {
            globalPrepareNextSimpleEngine({ dir = "menu" });
            engineRequestExit();
        }
        suspend();
    }
}
)";

const char* kMenuScript = R"(
function init() {
    globalSetStringParameterCount(1);
    globalSetStringParameterValue(0, "menu " + globalGetScriptParameter() + " v" + globalGetGameVersion());
}
function work() {
    local frame = 0;
    while (true) {
        if (++frame == 5) engineRequestExit();
        suspend();
    }
}
)";

TEST(AppEndToEnd, FramesRunEnginesSwitchAndParametersPersist) {
  DataFolder data("normal");
  data.script("start/main", kStartScript);
  data.script("menu/main", kMenuScript);
  data.pack();

  RunResult first = data.run();
  EXPECT_EQ(first.exitCode, 0) << first.log;
  EXPECT_NE(first.log.find("game version is \"258\""), std::string::npos) << first.log;
  EXPECT_NE(first.log.find("isn't exist"), std::string::npos);

  RunResult second = data.run();
  EXPECT_EQ(second.exitCode, 0) << second.log;
  EXPECT_NE(second.log.find("load paramete file"), std::string::npos);

  // Two runs: integer 0 counts 2; the menu engine saw the script parameter of the start engine.
  std::vector<uint8_t> prm = data.parameters();
  const std::string text = "menu kept v258";
  ASSERT_EQ(prm.size(), 4 + 4 + 4 + 4 + 2 * text.size());
  EXPECT_EQ(u32At(prm, 0), 1u);
  EXPECT_EQ(u32At(prm, 4), 2u);
  EXPECT_EQ(u32At(prm, 8), 1u);
  EXPECT_EQ(u32At(prm, 12), text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(prm[16 + 2 * i], 0);
    EXPECT_EQ(prm[17 + 2 * i], static_cast<uint8_t>(text[i]));
  }
}

TEST(AppEndToEnd, NoScriptsWritesEmptyParameterFileAfterEndingOnAMapSwitch) {
  // The start engine switches to the map engine, whose own system script ends the run at once.
  DataFolder data("battle");
  data.script("start/main",
              "function init() { globalPrepareNextQmEngine({ dir = \"s\" }); engineRequestExit(); }\n");
  data.script("s/sys/main", "function init() { systemRequestExit(); }\n");
  data.pack();
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_EQ(run.log.find("map engine is not available"), std::string::npos) << run.log;
  std::vector<uint8_t> prm = data.parameters();
  EXPECT_EQ(prm, std::vector<uint8_t>(8, 0));
}

TEST(AppEndToEnd, ScriptErrorEndsWithExitCodeOneAndStillSavesParameters) {
  DataFolder data("error");
  data.script("start/main",
              "function init() { globalSetIntegerParameterCount(2); globalSetIntegerParameterValue(1, 7); }\n"
              "function work() { globalSetIntegerParameterValue(\"x\", 1); }\n");
  data.pack();
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.log.find("[Err] [] Script Error: get integer from stack(2)"), std::string::npos) << run.log;
  std::vector<uint8_t> prm = data.parameters();
  ASSERT_EQ(prm.size(), 16u);
  EXPECT_EQ(u32At(prm, 0), 2u);
  EXPECT_EQ(u32At(prm, 8), 7u);
}

TEST(AppEndToEnd, ScriptErrorsAndPrintReachStandardErrorThroughTheDebuggerOutput) {
  DataFolder data("scripterr");
  data.script("start/main",
              "function init() { print(\"hello from init\"); }\n"
              "function fail(depth) {\n"
              "  local answer = 42;\n"
              "  return undefinedThing + depth;\n"
              "}\n"
              "function work() { fail(3); }\n");
  data.pack();
  data.environment.push_back({"TALVERIN_DEBUG_OUTPUT", "stderr"});
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 1) << run.log;
  const std::string errors = data.errors();
  for (const char* expected :
       {"[Debug] [] hello from init", "Script Runtime Error: the index 'undefinedThing' does not exist",
        "[CALLSTACK]", "*FUNCTION [fail()] start/main.nut line [4]",
        "*FUNCTION [work()] start/main.nut line [6]", "[LOCAL VAR]", "[answer] 42", "[depth] 3",
        "[Err] [] Script Error: can't run script"}) {
    EXPECT_NE(errors.find(expected), std::string::npos) << expected << "\n" << errors;
  }
  // The log file leaves the debug entries out: its error entry alone says what failed, and where.
  EXPECT_NE(run.log.find("[Err] [] Script Error: can't run script: the index 'undefinedThing' does not "
                         "exist (start/main.nut line [4])"),
            std::string::npos)
      << run.log;
}

// A battle's stage ("bstage", its model with the animation "start"), its empty sound-effect groups
// ("bse") and its system script ("bsys"),
// which ends the battle after 120 frames; with recordDraw, its "init" keeps the battle's first draw
// of the engine's generator in the integer parameter numbered by integer parameter 0.
void battleData(DataFolder& data, bool recordDraw) {
  modelwriter::Model stage = modelwriter::simpleModel();
  stage.anims.at(0).name = "start";
  data.file("bstage/main.dgo", stage.masked());
  // The sound-effect groups of the system and the stage, empty.
  for (const char* group : {"systemCommon", "systembstage", "stagebstage"})
    data.file(std::string("bse/") + group + ".prp", "@prop count = 0\n");
  std::string system =
      "frame <- 0;\n"
      "function work() {\n"
      "  while (true) {\n"
      "    if (++frame == 120) systemRequestExit();\n"
      "    suspend();\n"
      "  }\n"
      "}\n";
  if (recordDraw) {
    system +=
        "function init() {\n"
        "  globalSetIntegerParameterValue(globalGetIntegerParameterValue(0), commonGetRandomRange(0, "
        "1000000000));\n"
        "}\n";
  }
  data.script("bsys/main", system);
}

// The log's last error entry, and whether only information and message entries (the teardown's) follow
// it.
std::string lastErrorEntry(const std::string& log, bool* onlyInformationAfter) {
  std::istringstream in(log);
  std::string last;
  *onlyInformationAfter = true;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("[Err] ", 0) == 0) {
      last = line;
      *onlyInformationAfter = true;
    } else if (!last.empty() && line.rfind("[Info] ", 0) != 0 && line.rfind("[Mes] ", 0) != 0) {
      *onlyInformationAfter = false;
    }
  }
  return last;
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppEndToEnd, DamagedPackEntriesAreNamedByTheirPathInTheLastErrorEntry) {
  // Each case puts a damaged file into the pack (packs come before the disk) and starts a battle on
  // the stage "bstage"; the run ends at the damaged file, whose pack path the log's last error entry
  // names; only the teardown's information and message entries follow it.
  struct Case {
    const char* name;
    const char* entry;  // the pack entry that is damaged
    std::string (*damage)(const std::string& bytes);
    const char* expected;  // in the log's last entry
  };
  const auto flipped = [](const std::string& bytes) {
    std::string out = bytes;
    for (size_t i = 16; i < out.size(); i += 7) out[i] = static_cast<char>(out[i] ^ 0x5A);
    return out;
  };
  const auto halved = [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); };
  const Case cases[] = {
      {"model with flipped bytes", "bstage/main.dgo", flipped,
       "モデルファイル \"bstage/main.dgo\" 内でエラー発生"},
      {"truncated model", "bstage/main.dgo", halved, "モデルファイル \"bstage/main.dgo\" 内でエラー発生"},
      {"truncated shader archive", "sys/renderer.csa", halved, "(sys/renderer.csa)"},
      {"shader archive with flipped bytes", "sys/renderer.csa", flipped, "sys/renderer.csa"},
      {"truncated font", "sys/font.ttf", halved, "フォントの読み込みに失敗しました(sys/font.ttf)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder data("damaged");
    battleData(data, false);
    data.script("start/main",
                "function init() {\n"
                "  globalPrepareNextTvEngine({ system = \"bsys\", se = \"bse\", stage = \"bstage\",\n"
                "    players = [\"fighter\", \"fighter\"], controllers = [{ device = true }, {}] });\n"
                "  engineRequestExit();\n"
                "}\n");
    const fs::path entry = data.root / "stage" / c.entry;
    std::string bytes = readBytes(entry);
    if (bytes.empty()) bytes = readBytes(data.root / c.entry);  // a file beside the program
    ASSERT_FALSE(bytes.empty()) << c.entry;
    data.file(c.entry, c.damage(bytes));
    data.pack();
    RunResult run = data.run();
    EXPECT_EQ(run.exitCode, 1) << run.log;
    EXPECT_EQ(run.log.find("(override)"), std::string::npos) << run.log;
    bool onlyInformationAfter = false;
    const std::string last = lastErrorEntry(run.log, &onlyInformationAfter);
    EXPECT_NE(last.find(c.expected), std::string::npos) << last << "\n" << run.log;
    EXPECT_TRUE(onlyInformationAfter) << run.log;
  }
}

// The first draw of a generator with that seed in 0 ... 1000000000, as the battle's range does it.
uint32_t firstDraw(uint32_t seed) {
  VelRandom* random = velRandomCreate(seed);
  const uint64_t r = velRandomGet(random);
  std::free(random);
  return static_cast<uint32_t>((r * 1000000001ull) >> 32);
}

TEST(AppEndToEnd, ABattleRecordedIsPlayedBackWithItsSeed) {
  // The start script records a battle on its first run and plays it back on the second.
  DataFolder data("replay");
  battleData(data, true);
  data.script(
      "start/main",
      "function init() {\n"
      "  globalSetIntegerParameterCount(3);\n"
      "  local run = globalGetIntegerParameterValue(0);\n"
      "  globalSetIntegerParameterValue(0, run + 1);\n"
      "  local t = { system = \"bsys\", se = \"bse\", stage = \"bstage\", players = [\"fighter\", "
      "\"fighter\"],\n"
      "              controllers = [{ device = true }, {}] };\n"
      "  if (run == 0) t.inputHistorySave <- \"battle.rpl\"; else t.inputHistoryReplay <- \"battle.rpl\";\n"
      "  globalPrepareNextTvEngine(t);\n"
      "  engineRequestExit();\n"
      "}\n");
  data.pack();
  RunResult first = data.run();
  EXPECT_EQ(first.exitCode, 0) << first.log;
  std::ifstream in(data.root / "battle.rpl", std::ios::binary);
  std::vector<uint8_t> replay((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Version, seed, then two records of kind 1 with one entry of 120 idle frames each.
  ASSERT_EQ(replay.size(), 8u + 2 * (8 + 12)) << first.log;
  EXPECT_EQ(u32At(replay, 0), 0x0102u);
  EXPECT_EQ(u32At(replay, 8), 1u);
  EXPECT_EQ(u32At(replay, 12), 1u);
  EXPECT_EQ(u32At(replay, 16), 119u);
  EXPECT_FALSE(fs::exists(data.root / "battle.rpl.new"));
  std::vector<uint8_t> prm = data.parameters();
  ASSERT_GE(prm.size(), 16u) << first.log;
  EXPECT_EQ(u32At(prm, 8), firstDraw(u32At(replay, 4)));

  // The playback takes its seed from the file, whatever the clock says.
  replay[4] = 0x12;
  replay[5] = 0x34;
  replay[6] = 0x56;
  replay[7] = 0x78;
  std::ofstream(data.root / "battle.rpl", std::ios::binary)
      .write(reinterpret_cast<const char*>(replay.data()), static_cast<std::streamsize>(replay.size()));
  RunResult second = data.run();
  EXPECT_EQ(second.exitCode, 0) << second.log;
  prm = data.parameters();
  ASSERT_EQ(prm.size(), 4u + 3 * 4 + 4) << second.log;
  EXPECT_EQ(u32At(prm, 4), 2u);
  EXPECT_EQ(u32At(prm, 12), firstDraw(0x12345678u));
}

TEST(AppEndToEnd, ABattleWhoseReplayCannotBeWrittenEndsAsAFatalErrorAndStillSavesParameters) {
  // The records are written when the battle ends; on a full disk that is a fatal error like any
  // other, with the rest of the shutdown, never an abort. An earlier replay of the name stays.
  DataFolder data("replayfull");
  battleData(data, false);
  data.script("start/main",
              "function init() {\n"
              "  globalSetIntegerParameterCount(1);\n"
              "  globalSetIntegerParameterValue(0, 5);\n"
              "  local t = { system = \"bsys\", se = \"bse\", stage = \"bstage\", players = [\"fighter\", "
              "\"fighter\"],\n"
              "              inputHistorySave = \"battle.rpl\", controllers = [{ device = true }, {}] };\n"
              "  globalPrepareNextTvEngine(t);\n"
              "  engineRequestExit();\n"
              "}\n");
  data.pack();
  std::ofstream(data.root / "battle.rpl", std::ios::binary) << "an earlier replay";
  // The header (8 bytes) and the parameter file (12 bytes) fit, the two records (40 bytes) do not.
  data.fileSizeLimit = 30;
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(fs::file_size(data.root / "battle.rpl.new"), 30u);
  std::ifstream earlier(data.root / "battle.rpl", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(earlier)), std::istreambuf_iterator<char>()),
            "an earlier replay");
  const std::vector<uint8_t> prm = data.parameters();
  ASSERT_EQ(prm.size(), 12u);
  EXPECT_EQ(u32At(prm, 4), 5u);
}

TEST(AppEndToEnd, MissingVersionFileIsFatal) {
  DataFolder data("nover");
  data.pack();
  fs::remove(data.root / "ver");
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 1);
}

TEST(AppEndToEnd, DataWithoutAStartScriptEndsWithAnErrorNamingIt) {
  // The first engine can only end through its script: without one the run must not go on forever.
  struct Case {
    const char* name;
    void (*arrange)(DataFolder& data);
  };
  const Case cases[] = {
      {"no system.dat", [](DataFolder&) {}},
      {"system.dat is a folder", [](DataFolder& data) { fs::create_directories(data.root / "system.dat"); }},
      {"system.dat without start/main", [](DataFolder& data) { data.pack(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder data("nostart");
    c.arrange(data);
    RunResult run;
    run.exitCode = DataFolder::wait(data.start({}), std::chrono::seconds(20));
    run.log = data.log();
    EXPECT_EQ(run.exitCode, 1) << run.log;
    EXPECT_NE(
        run.log.find("[Err] Error: [simple::Engine::loadScripts] script \"start/main.cnut\" is not exist."),
        std::string::npos)
        << run.log;
  }
}

TEST(AppEndToEnd, MistakesInDataAndScriptsNameTheFileAndTheReason) {
  struct Case {
    const char* name;
    const char* script;  // start/main
    void (*arrange)(DataFolder& data);
    std::vector<std::string> expected;  // in the log or on standard error, with the root for "$"
  };
  const Case cases[] = {
      {"version file of two bytes",
       "function init() { engineRequestExit(); }\n",
       [](DataFolder& data) {
         data.pack();
         fs::resize_file(data.root / "ver", 2);
       },
       {"[File::readU32]", "/ver\": the version file is shorter than 4 bytes."}},
      {"truncated compiled script",
       "function init() { engineRequestExit(); }\n",
       [](DataFolder& data) {
         fs::resize_file(data.root / "stage" / "start" / "main.cnut", 40);
         data.pack();
       },
       {"can't read a closure from \"start/main.cnut\" (the file ends early)"}},
      {"damaged compiled script",
       "function init() { engineRequestExit(); }\n",
       [](DataFolder& data) {
         std::fstream file(data.root / "stage" / "start" / "main.cnut",
                           std::ios::in | std::ios::out | std::ios::binary);
         file.write("\x01\x02\x03\x04", 4);
         file.close();
         data.pack();
       },
       {"can't read a closure from \"start/main.cnut\" ("}},
      {"empty data folder",
       "function init() { engineRequestExit(); }\n",
       [](DataFolder& data) {
         for (const char* name : {"ver", "sys", "src", "stage"}) fs::remove_all(data.root / name);
       },
       {"no game data: \"$/system.dat\" is missing."}},
      {"configuration folder that cannot be made",
       "function init() { engineRequestExit(); }\n",
       [](DataFolder& data) {
         data.pack();
         // A folder no one may write in, whoever runs the test.
         data.environment.emplace_back("XDG_CONFIG_HOME", "/proc/1");
       },
       {"Can't initialized. The folder \"/proc/1/e2e\" is missing and can't be created"}},
      {"native given a wrong argument type",
       "function init() {\n  globalSetIntegerParameterCount(1);\n  globalSetIntegerParameterValue(0, "
       "\"x\");\n}\n",
       [](DataFolder& data) { data.pack(); },
       {"[Err] [] Script Error: get integer from stack(3) in the native globalSetIntegerParameterValue() "
        "called from start/main.nut line [3]",
        "[CALLSTACK]", "*FUNCTION [globalSetIntegerParameterValue()] NATIVE",
        "*FUNCTION [init()] start/main.nut line [3]"}},
      {"parameter table too large",
       "function init() { globalSetIntegerParameterCount(2000000000); }\n",
       [](DataFolder& data) { data.pack(); },
       {"[Err] [] Script Error: parameter count 2000000000 is above 65536 in the native "
        "globalSetIntegerParameterCount() called from start/main.nut line [1]"}},
      {"3D device that cannot be made",
       "function init() { engineRequestExit(); }\n",
       [](DataFolder& data) {
         data.pack();
         data.environment.emplace_back("TALVERIN_VIDEO", "bogus");  // no such pixel back end
       },
       {"[D3D9] CreateDevice: pixel back end \"bogus\" is not available\n",
        "[Err] Error: [System::init] the 3D device could not be created"}},
      {"empty replay",
       "function init() {\n"
       "  globalPrepareNextTvEngine({ inputHistoryReplay = \"empty.rpl\", controllers = [{ device = true }, "
       "{}] });\n"
       "  engineRequestExit();\n"
       "}\n",
       [](DataFolder& data) {
         data.pack();
         std::ofstream(data.root / "empty.rpl");
       },
       {"[File::readU32]", "empty.rpl\": the replay file ends early."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder data("named");
    data.script("start/main", c.script);
    data.environment.emplace_back("TALVERIN_DEBUG_OUTPUT", "stderr");
    c.arrange(data);
    RunResult run = data.run();
    EXPECT_EQ(run.exitCode, 1);
    const std::string said = run.log + data.errors();
    for (std::string expected : c.expected) {
      if (const size_t root = expected.find('$'); root != std::string::npos) {
        expected.replace(root, 1, data.root.string());
      }
      EXPECT_NE(said.find(expected), std::string::npos) << expected << "\n" << said;
    }
    // Every diagnostic on the debugger output is a line of its own.
    const std::string errors = data.errors();
    for (size_t at = errors.find("[D3D9]"); at != std::string::npos; at = errors.find("[D3D9]", at + 1)) {
      EXPECT_TRUE(at == 0 || errors[at - 1] == '\n') << errors.substr(at > 80 ? at - 80 : 0, 160);
    }
    // Never a parameter file of the size a script asked for.
    if (fs::exists(data.root / "home" / "e2e" / "talverin.prm")) {
      EXPECT_LT(fs::file_size(data.root / "home" / "e2e" / "talverin.prm"), 1024u);
    }
  }
}

TEST(AppEndToEnd, SettingsThatCannotBeWrittenLeaveTheOldFileAndNameIt) {
  DataFolder data("inifull");
  data.script("start/main", "function init() { engineRequestExit(); }\n");
  data.pack();
  const fs::path folder = data.root / "home" / "e2e";
  fs::create_directories(folder);
  const std::string settings = "[Config]\r\nvideoWidth=1024\r\n[debug]\r\nlevel=debug\r\n";
  std::ofstream(folder / "talverin.ini", std::ios::binary) << settings;
  // The settings go out through "talverin.ini.tmp": here every write to it fails as on a full disk.
  ASSERT_EQ(symlink("/dev/full", (folder / "talverin.ini.tmp").c_str()), 0);
  RunResult run = data.run({"--config"});
  EXPECT_EQ(run.exitCode, 1) << run.log;
  std::ifstream in(folder / "talverin.ini", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), settings);
  EXPECT_NE(data.errors().find("the settings could not be written to \"" +
                               (folder / "talverin.ini").string() + "\""),
            std::string::npos)
      << data.errors();

  // With room on the disk the dialog's keys reach the file, in one write.
  fs::remove(folder / "talverin.ini.tmp");
  EXPECT_EQ(data.run({"--config"}).exitCode, 0);
  std::ifstream again(folder / "talverin.ini", std::ios::binary);
  const std::string written(std::istreambuf_iterator<char>(again), {});
  EXPECT_NE(written.find("default=1"), std::string::npos) << written;
  EXPECT_NE(written.find("level=debug"), std::string::npos) << written;
  EXPECT_FALSE(fs::exists(folder / "talverin.ini.tmp"));
}

void writeParameters(DataFolder& data, const std::vector<uint8_t>& bytes) {
  fs::create_directories(data.root / "home" / "e2e");
  std::ofstream out(data.root / "home" / "e2e" / "talverin.prm", std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(AppEndToEnd, DamagedParameterFilesAreFatalWithoutHugeAllocations) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* read;
  };
  const Case cases[] = {
      // 0x40000000 integers in an 8-byte file.
      {{0x40, 0, 0, 0, 0, 0, 0, 1}, "File::readU32"},
      // One integer, then a string count larger than what is left.
      {{0, 0, 0, 1, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF}, "File::readU32"},
      // One string whose length runs past the end of the file.
      {{0, 0, 0, 0, 0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0x41}, "File::readU32"},
      // No string count at all.
      {{0, 0, 0, 0}, "File::readU32"},
  };
  DataFolder data("badprm");
  data.script("start/main", "function init() { engineRequestExit(); }\n");
  data.pack();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    writeParameters(data, c.bytes);
    RunResult run = data.run();
    EXPECT_EQ(run.exitCode, 1) << run.log << data.errors();
    // The message names the file, so that a player learns which one is damaged.
    EXPECT_NE(run.log.find(std::string("[") + c.read + "] ファイル操作でエラーが発生しました。(" +
                           (data.root / "home" / "e2e" / "talverin.prm").string() + ")"),
              std::string::npos)
        << run.log << data.errors();
  }
}

TEST(AppEndToEnd, ParametersThatCannotBeSavedEndWithExitCodeOne) {
  // A folder in the parameter file's place: the save fails after a run that itself ended well.
  DataFolder data("prmfail");
  data.script("start/main", "function init() { globalSetIntegerParameterCount(1); engineRequestExit(); }\n");
  data.pack();
  fs::create_directories(data.root / "home" / "e2e" / "talverin.prm" / "inside");
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 1) << run.log;
  EXPECT_NE(run.log.find("[Err] Error: [File::rename] ファイル操作でエラーが発生しました。"),
            std::string::npos)
      << run.log;
  // The shutdown went on after the failure: the log was closed properly, and the unfinished copy is gone.
  EXPECT_TRUE(fs::is_directory(data.root / "home" / "e2e" / "talverin.prm" / "inside"));
  EXPECT_FALSE(fs::exists(data.root / "home" / "e2e" / "talverin.prm.new"));
}

TEST(AppEndToEnd, ParameterFileIsReplacedWholeWithNothingLeftBeside) {
  DataFolder data("prmreplace");
  data.script("start/main", "function init() { globalSetIntegerParameterCount(2); engineRequestExit(); }\n");
  data.pack();
  writeParameters(data, {0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0});
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_EQ(data.parameters(), (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data.root / "home" / "e2e"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The lock file stays: removing it would let a start that opened it before the removal run beside one
  // that made a new one.
  EXPECT_EQ(names,
            (std::vector<std::string>{"talverin.ini", "talverin.lock", "talverin.log", "talverin.prm"}));
}

TEST(AppEndToEnd, ParameterFileIsWrittenBackByteForByte) {
  DataFolder data("prmsame");
  data.script("start/main", "function init() { engineRequestExit(); }\n");
  data.pack();
  // Three integers (-1, 2, 0x01020304) and one empty string.
  const std::vector<uint8_t> prm = {0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2,
                                    1, 2, 3, 4, 0,    0,    0,    1,    0, 0, 0, 0};
  writeParameters(data, prm);
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_EQ(data.parameters(), prm);
}

TEST(AppEndToEnd, ParameterTablesGrowAndNeverShrink) {
  DataFolder data("prmgrow");
  data.script("start/main",
              "function init() {\n"
              "  globalSetIntegerParameterCount(10);\n"
              "  globalSetIntegerParameterCount(2);\n"
              "  globalSetIntegerParameterCount(-3);\n"
              "  globalSetIntegerParameterFlag(9, 6);\n"
              "  globalUnsetIntegerParameterFlag(9, 2);\n"
              "  globalSetIntegerParameterValue(10, 5);\n"
              "  engineRequestExit();\n"
              "}\n");
  data.pack();
  writeParameters(data, {0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0});
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 0) << run.log;
  std::vector<uint8_t> prm = data.parameters();
  ASSERT_EQ(prm.size(), 4u + 10 * 4 + 4);
  EXPECT_EQ(u32At(prm, 0), 10u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(u32At(prm, 4 + 4 * i), i + 1);
  for (uint32_t i = 4; i < 9; ++i) EXPECT_EQ(u32At(prm, 4 + 4 * i), 0u);
  EXPECT_EQ(u32At(prm, 4 + 4 * 9), 4u);
  EXPECT_EQ(u32At(prm, 44), 0u);
}

TEST(AppEndToEnd, ControllersExistForTheSlotsWithTrackers) {
  // No pads: slot 0 (the keyboard's row) has a controller, the others none; nothing is pressed.
  DataFolder data("ctrl");
  data.script("start/main",
              "function init() {\n"
              "  globalSetIntegerParameterCount(1);\n"
              "  local bits = 0;\n"
              "  if (ctrlIsExist(0)) bits = bits | 1;\n"
              "  if (ctrlIsExist(-1)) bits = bits | 2;\n"
              "  if (ctrlIsExist(1)) bits = bits | 4;\n"
              "  if (ctrlGetStatus(1, 0) || ctrlGetEvent(0, 3) || ctrlGetStatus(0, 99)) bits = bits | 8;\n"
              "  globalSetIntegerParameterValue(0, bits);\n"
              "  engineRequestExit();\n"
              "}\n");
  data.pack();
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 0) << run.log;
  std::vector<uint8_t> prm = data.parameters();
  ASSERT_EQ(prm.size(), 12u);
  EXPECT_EQ(u32At(prm, 4), 3u);
}

TEST(AppEndToEnd, NativeIndicesOutsideTheirTablesAreIgnored) {
  // Device types, buttons per type and sound types are fixed tables: far indices must not be stored.
  DataFolder data("indices");
  data.script("sys/config",
              "confSetWindowClassName(\"indices\");\n"
              "confSetInputType(1000000, \"far\");\n"
              "confSetInputType(-1000000, \"far\");\n"
              "confSetInputType(0, \"pad\");\n"
              "for (local i = 0; i < 40; i++) confAddInputButton(0, \"b\", i, i);\n"
              "confAddInputButton(1000000, \"far\", 1, 2);\n"
              "confAddInputButton(-1000000, \"far\", 1, 2);\n");
  data.script("start/main",
              "function init() {\n"
              "  engineSetAudioVolume(1000000, 0.5);\n"
              "  engineSetAudioVolume(-1000000, 0.5);\n"
              "  engineSetAudioVolume(2, 0.5);\n"
              "  globalSetIntegerParameterCount(1);\n"
              "  globalSetIntegerParameterValue(0, 5);\n"
              "  engineRequestExit();\n"
              "}\n");
  data.pack();
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 0) << run.log;
  std::vector<uint8_t> prm = data.parameters();
  ASSERT_EQ(prm.size(), 12u);
  EXPECT_EQ(u32At(prm, 4), 5u);
}

TEST(AppEndToEnd, NumberedArchivesStopAtTheFirstGap) {
  DataFolder data("archives");
  data.script("start/main", "function init() { engineRequestExit(); }\n");
  data.pack();
  for (const char* name : {"res.dat", "res0.dat", "res2.dat"})
    fs::copy_file(data.root / "system.dat", data.root / name);
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("load resource \"res.dat\""), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("load resource \"res0.dat\""), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("res2.dat"), std::string::npos) << run.log;
  // The default settings (valid, 1024 wide) ask for the large set; without its first archive that is
  // a message, not an error, and the small set is not tried.
  EXPECT_NE(run.log.find("resource \"resL.dat\" is not exist."), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("resS"), std::string::npos) << run.log;
}

TEST(AppEndToEnd, NativesOnAThreadAScriptMadeFindNoEngineAndGiveNull) {
  // Such a thread has no owner: the engine's and the configuration's natives do nothing there.
  DataFolder data("ownerless");
  data.script("sys/config",
              "confSetWindowClassName(\"ownerless\");\n"
              "newthread(function() { confSetGameTitle(\"x\"); confSetInputType(0, \"x\"); }).call();\n");
  data.script("start/main",
              "function init() {\n"
              "  globalSetIntegerParameterCount(1);\n"
              "  local t = newthread(function() {\n"
              "    globalSetIntegerParameterCount(5);\n"
              "    globalSetIntegerParameterValue(0, 9);\n"
              "    engineSetAudioVolume(0, 0.5);\n"
              "    globalPrepareNextSimpleEngine({ dir = \"menu\" });\n"
              "    return globalGetIntegerParameterCount() == null && ctrlIsExist(0) == null;\n"
              "  });\n"
              "  globalSetIntegerParameterValue(0, t.call() ? 1 : 2);\n"
              "  engineRequestExit();\n"
              "}\n");
  data.pack();
  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 0) << run.log;
  std::vector<uint8_t> prm = data.parameters();
  ASSERT_EQ(prm.size(), 12u);
  EXPECT_EQ(u32At(prm, 4), 1u);
}

TEST(AppEndToEnd, NativesCalledFromAScriptOfAnotherOwnerEndWithTheOwnerError) {
  // Globals live in the host's one root table: an engine script can hand its natives to the
  // input-mapping script (owned by System) or to the configuration script, which must not run them
  // on an owner of the wrong type.
  struct Case {
    const char* name;
    const char* native;
  };
  const Case cases[] = {
      {"global native", "globalGetIntegerParameterCount"},
      {"engine native", "engineRequestExit"},
      {"binary native", "binaryLoad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder data("owners");
    data.script("start/main", std::string("function init() {\n  mathSin = ") + c.native +
                                  ";\n  inputCustomize(\"input/map\");\n}\n");
    data.script("input/map", "function init() { mathSin(\"x\"); }\n");
    data.pack();
    RunResult run = data.run();
    EXPECT_EQ(run.exitCode, 1) << run.log;
    EXPECT_NE(run.log.find(c.native == std::string("binaryLoad")
                               ? "[Err] [] Script Error: no binary manager for this script"
                               : "[Err] [] Script Error: get owner of native(1)"),
              std::string::npos)
        << run.log;
  }
}

TEST(AppEndToEnd, CommandLineHandlesMustMatchTheMode) {
  DataFolder data("handles");
  data.script("start/main", "function init() { engineRequestExit(); }\n");
  data.pack();
  // "--lounge" with a zero handle and "--adjuster" without handles end at once, before the version
  // file, saying what they lack; "--config" with handles runs.
  EXPECT_EQ(data.run({"--lounge", "0x1A", "0"}).exitCode, 1);
  EXPECT_NE(data.errors().find("\"--lounge\" needs the two pipe handles"), std::string::npos)
      << data.errors();
  EXPECT_EQ(data.run({"--adjuster"}).exitCode, 1);
  EXPECT_NE(data.errors().find("\"--adjuster\" needs the two pipe handles"), std::string::npos)
      << data.errors();
  EXPECT_EQ(data.run({"--config", "1", "2"}).exitCode, 0) << "handles after --config are not read";
  EXPECT_EQ(data.run({"1", "2", "--netconfig"}).exitCode, 0);
}

TEST(AppEndToEnd, ConfigShowsTheDialogAndEndsWithoutRunning) {
  DataFolder data("config");
  // The start script would leave a parameter behind if it ran.
  data.script("start/main", "function init() { globalSetIntegerParameterCount(1); engineRequestExit(); }\n");
  data.pack();
  RunResult run = data.run({"--config"});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  // The dialog ended with OK: its report is logged and the profile marks the settings as chosen.
  EXPECT_NE(run.log.find("Configuration Lists."), std::string::npos) << run.log;
  std::ifstream profile(data.root / "home" / "e2e" / "talverin.ini");
  std::stringstream text;
  text << profile.rdbuf();
  EXPECT_NE(text.str().find("default=1"), std::string::npos) << text.str();
  EXPECT_FALSE(fs::exists(data.root / "home" / "e2e" / "talverin.prm"));
}

TEST(AppEndToEnd, SecondInstanceEndsWithExitCodeOne) {
  DataFolder data("single");
  // The first instance runs until it is stopped.
  data.script("start/main", "function work() { while (true) suspend(); }\n");
  data.pack();
  // Log entries reach the file at once, so the test sees when the first instance is up.
  fs::create_directories(data.root / "home" / "e2e");
  std::ofstream(data.root / "home" / "e2e" / "talverin.ini") << "[debug]\nfileFlush=1\n";
  pid_t first = data.start({});
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGKILL);
      DataFolder::wait(pid);
    }
  } stop{first};
  // Wait until the first instance has its window (System logs the parameter file after it).
  bool up = false;
  for (int i = 0; i < 2000 && !up; ++i) {
    up = data.log().find("parameter file") != std::string::npos;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(up);
  int second = DataFolder::wait(data.start({}));
  EXPECT_EQ(second, 1);
}

TEST(AppEndToEnd, OfTwoInstancesStartedTogetherOneRunsAndTheOtherSaysSo) {
  DataFolder data("together");
  // The one that runs goes on until it is stopped.
  data.script("start/main", "function work() { while (true) suspend(); }\n");
  data.pack();
  fs::create_directories(data.root / "home" / "e2e");
  std::ofstream(data.root / "home" / "e2e" / "talverin.ini") << "[debug]\nfileFlush=1\n";
  const pid_t pids[2] = {data.start({}, "stderr-a.txt"), data.start({}, "stderr-b.txt")};
  struct Stop {
    const pid_t* pids;
    ~Stop() {
      for (int i = 0; i < 2; ++i) {
        kill(pids[i], SIGKILL);
        DataFolder::wait(pids[i]);
      }
    }
  } stop{pids};
  // Exactly one ends, whichever it is, and says why.
  int ended = -1;
  int status = 0;
  for (int i = 0; i < 6000 && ended < 0; ++i) {
    for (int k = 0; k < 2 && ended < 0; ++k) {
      if (waitpid(pids[k], &status, WNOHANG) == pids[k]) ended = k;
    }
    if (ended < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(ended, 0) << "neither instance ended";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string said = data.errors(ended == 0 ? "stderr-a.txt" : "stderr-b.txt");
  EXPECT_NE(said.find("another instance is running on"), std::string::npos) << said;
  // The other one runs on, and its log is its own from the first byte.
  const pid_t running = pids[1 - ended];
  bool up = false;
  for (int i = 0; i < 6000 && !up; ++i) {
    up = data.log().find("parameter file") != std::string::npos;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(up) << data.log();
  EXPECT_EQ(waitpid(running, &status, WNOHANG), 0) << "the instance that ran has ended";
  const std::string log = data.log();
  EXPECT_EQ(log.find('\0'), std::string::npos);
  EXPECT_EQ(log.rfind("\xEF\xBB\xBF", 0), 0u) << "the log does not start at its signature";
  EXPECT_NE(log.find("This is logger of netsync"), std::string::npos) << log;
  EXPECT_EQ(log.find("another instance"), std::string::npos) << log;
}

TEST(AppEndToEnd, InstancesOnSeparatePerUserFoldersRunSideBySide) {
  DataFolder data("apart");
  // Each run keeps a parameter; the first one runs until it is stopped.
  data.script("start/main",
              "function init() { globalSetIntegerParameterCount(1); }\n"
              "function work() {\n"
              "  while (globalGetIntegerParameterValue(0) == 0) suspend();\n"
              "  engineRequestExit();\n"
              "  while (true) suspend();\n"
              "}\n");
  data.pack();
  fs::create_directories(data.root / "home" / "e2e");
  std::ofstream(data.root / "home" / "e2e" / "talverin.ini") << "[debug]\nfileFlush=1\n";
  pid_t first = data.start({});
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGKILL);
      DataFolder::wait(pid);
    }
  } stop{first};
  bool up = false;
  for (int i = 0; i < 6000 && !up; ++i) {
    up = data.log().find("parameter file") != std::string::npos;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(up);
  // The same program, data and window class name on another per-user folder is no second instance.
  fs::create_directories(data.root / "other" / "e2e");
  std::ofstream(data.root / "other" / "e2e" / "talverin.prm", std::ios::binary)
      .write("\0\0\0\1\0\0\0\1\0\0\0\0", 12);
  data.environment.emplace_back("XDG_DATA_HOME", (data.root / "other").string());
  int second = DataFolder::wait(data.start({}, "stderr-other.txt"));
  EXPECT_EQ(second, 0) << data.errors("stderr-other.txt");
}

TEST(AppEndToEnd, SecondInstanceBringsTheFirstToTheFrontAndEndsWithoutRunning) {
  DataFolder data("front");
  // The start script would leave a parameter file behind if the second instance ran.
  data.script("start/main", "function init() { globalSetIntegerParameterCount(1); engineRequestExit(); }\n");
  data.pack();
  // This process plays the first instance: a window of the class the program's configuration names.
  const char16_t* className = u"VELUM_MSW_WINDOW_CLASS_TALVERIN_ENGINE_front";
  static std::vector<std::pair<uint32_t, platform::WPARAM>> messages;
  messages.clear();
  ASSERT_TRUE(platform::registerClass(
      className,
      [](platform::HWND hwnd, uint32_t message, platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
        messages.emplace_back(message, w);
        return platform::defWindowProc(hwnd, message, w, l);
      }));
  platform::HWND first = platform::createWindow(0, className, u"first", 0, 0, 0, 320, 240, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  platform::windowInjectFocus(first, false);
  // It holds the per-user folder's lock and names itself and its window class there, as a program does.
  fs::create_directories(data.root / "home" / "e2e");
  int lock = open((data.root / "home" / "e2e" / "talverin.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  const std::string owner = std::to_string(getpid()) + "\nVELUM_MSW_WINDOW_CLASS_TALVERIN_ENGINE_front\n";
  ASSERT_EQ(write(lock, owner.data(), owner.size()), static_cast<ssize_t>(owner.size()));
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{lock};

  RunResult run = data.run();
  EXPECT_EQ(run.exitCode, 1) << run.log;
  EXPECT_FALSE(fs::exists(data.root / "home" / "e2e" / "talverin.prm")) << "the second instance ran";
  EXPECT_FALSE(fs::exists(data.root / "home" / "e2e" / "talverin.log"))
      << "the running one's log was touched";
  EXPECT_NE(data.errors().find("another instance is running on \"" + (data.root / "home" / "e2e").string() +
                               "\"; it was asked to come to the front."),
            std::string::npos)
      << data.errors();

  // The request reaches this process at its next message pump.
  platform::MSG msg;
  while (platform::peekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) platform::dispatchMessage(&msg);
  platform::WindowInfo info;
  ASSERT_TRUE(platform::windowGetInfo(first, &info));
  EXPECT_EQ(info.frontRequests, 1u);
  EXPECT_EQ(platform::getForegroundWindow(), first);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      std::make_pair(platform::WM_ACTIVATEAPP, platform::WPARAM{1})),
            messages.end());
  platform::destroyWindow(first);
  platform::unregisterClass(className);
}

}  // namespace
