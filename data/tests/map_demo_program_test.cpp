// The demo map walked by the program itself: `talverin` on the built demo data, headless on GL and
// on the virtual clock, from a scratch per-user folder (a fresh start), its keyboard driven by the
// platform's input script map_demo_program_walk.input (keys by the program's frame). Right during the
// menu's music asks for the demo map; there the script walks the player through the turret's fire,
// through the door at the foot of the ramp, up the ramp and onto the lift, and holds it there while
// the lift rises and comes down. The scripts' log shows it: the player was hit, the door opened, the
// player stood 4 high on the plateau, then 5, 6 and 7 high while the lift rose from 4 (only the lift's
// floor at the top of its rise is 7 high), and 4 high again after the lift came down from 7. A second
// run logs the same lines. The program's window name is fixed: the test runs under the demo's lock.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const fs::path kDemo = fs::path(TALVERIN_BINARY_DIR) / "demo";
const fs::path kScript = fs::path(TALVERIN_SOURCE_DIR) / "data" / "tests" / "map_demo_program_walk.input";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ProgramRun {
  int status = -1;
  std::string err;
};

// One run of the program from an empty scratch home, the input script playing its keyboard.
ProgramRun runOnce(const fs::path& home) {
  fs::remove_all(home);
  for (const char* sub : {"data", "config", "tmp"}) fs::create_directories(home / sub);
  const fs::path err = home / "stderr.txt";
  const std::string command =
      "cd '" + kDemo.string() + "' && env XDG_DATA_HOME='" + (home / "data").string() +
      "' XDG_CONFIG_HOME='" + (home / "config").string() + "' TMPDIR='" + (home / "tmp").string() +
      "' TALVERIN_INPUT_SCRIPT='" + kScript.string() +
      "' TALVERIN_VIRTUAL_CLOCK=1 TALVERIN_DEBUG_OUTPUT=stderr TALVERIN_VIDEO=headless "
      "TALVERIN_AUDIO=headless LP_NUM_THREADS=0 ./talverin >/dev/null 2>'" +
      err.string() + "'";
  ProgramRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.err = readFile(err);
  // The map's dumps ("map-<n>.bmp", every 60th of its frames) are not looked at here.
  for (int i = 0; i < 16; ++i) fs::remove(kDemo / ("map-" + std::to_string(i) + ".bmp"));
  return run;
}

// The lines the demo's scripts printed about the map, in order.
std::vector<std::string> mapLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    for (const char* who : {"map: ", "player: ", "door: ", "lift: ", "turret: ", "prop: "})
      if (line.find(who) != std::string::npos) {
        lines.push_back(line);
        break;
      }
  return lines;
}

std::string tail(const std::string& text) { return text.substr(text.size() > 4000 ? text.size() - 4000 : 0); }

TEST(MapDemoProgram, ScriptedKeysWalkThePlayerThroughTheTurretsFireAndTheDoorUpTheRampOntoTheRisingLift) {
  const fs::path home = fs::path(TALVERIN_BINARY_DIR) / ("map-program-" + std::to_string(getpid()));
  const ProgramRun first = runOnce(home);
  ASSERT_EQ(first.status, 0) << tail(first.err);
  const std::string& log = first.err;
  for (const char* line : {"[DirectInput] input script \"", "start: run 1", "menu: opening the demo map",
                           "map: from menu, 720 frames", "map: player placed, prop placed, turret placed",
                           "player: hit by the turret's shot (marker ", "door: opening, ",
                           "door: open, its foot 350 hundredths up", "player: standing 4 high",
                           "map: 720 frames flown, leaving"}) {
    EXPECT_NE(log.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << tail(log);
  }
  for (const char* bad : {"[Err]", "Script Runtime Error", "not available", ", skipped"}) {
    EXPECT_EQ(log.find(bad), std::string::npos) << "found \"" << bad << "\" in\n" << log;
  }

  // Up the ramp first, then on the lift: after the lift started rising from 4 the player stood 5,
  // 6 and 7 high before the lift came down from 7, and 4 high again once it was down.
  const size_t plateau = log.find("player: standing 4 high");
  ASSERT_NE(plateau, std::string::npos);
  size_t at = plateau;
  for (const char* step : {"lift: rising from 4.00", "player: standing 5 high", "player: standing 6 high",
                           "player: standing 7 high", "lift: coming down from 7.00",
                           "player: standing 4 high", "lift: down at 4.00"}) {
    at = log.find(step, at);
    ASSERT_NE(at, std::string::npos) << "no \"" << step << "\" in order in\n" << tail(log);
  }
  // The same keys, data and clock: the same story.
  const ProgramRun second = runOnce(home);
  ASSERT_EQ(second.status, 0) << tail(second.err);
  EXPECT_EQ(mapLines(second.err), mapLines(first.err));
  fs::remove_all(home);
}

}  // namespace
