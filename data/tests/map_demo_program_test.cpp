// The demo map walked by the program itself: `talverin` on the built demo data, headless on GL and
// on the virtual clock, from a scratch per-user folder (a fresh start), its keyboard driven by the
// platform's input script map_demo_program_walk.input (keys by the program's frame). Right during the
// menu's music asks for the demo map; there the script walks the player through the turret's fire,
// through the door at the foot of the ramp, up the ramp and onto the lift, and holds it there while
// the lift rises and comes down. The scripts' log shows it: the player was hit, the door opened, the
// player stood 4 high on the plateau, then 5, 6 and 7 high while the lift rose from 4 (only the lift's
// floor at the top of its rise is 7 high), and 4 high again after the lift came down from 7. The
// map's dumps ("map-<n>.bmp", every 60th map frame) are all written, and four chosen ones match the
// golden frames in data/checks/map-walk-golden/ (TALVERIN_UPDATE_GOLDEN=1 rewrites them and their
// MESA_VERSION). A second run logs the same lines and dumps the same bytes. The program's window
// name and the dumps' folder are fixed: the test runs under the demo's lock.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/tests/map_dumps.h"
#include "platform/d3d9/GlContext.h"
#include "render3d/device/tests/GoldenFrame.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDemo = fs::path(TALVERIN_BINARY_DIR) / "demo";
const fs::path kScript = fs::path(TALVERIN_SOURCE_DIR) / "data" / "tests" / "map_demo_program_walk.input";
const fs::path kGolden = fs::path(TALVERIN_SOURCE_DIR) / "data" / "checks" / "map-walk-golden";
constexpr int kDumps = 12;     // map frames 1, 61, ..., 661 of 720
constexpr int kReduce = 4;     // 1024 x 768 to 256 x 192
constexpr int kTolerance = 6;  // per channel, after the reduction
// The dumps held against the golden frames (reduced as map_demo's are, within its tolerance):
// map-1 (frame 61): the player walking on the floor under the turret's fire, shots in the air, the
//   door rising behind;
// map-2 (frame 121): the player on the ramp, the door standing open at its foot, a shot overhead;
// map-7 (frame 421): the lift risen above the plateau with the player on it, its shaft open, shots
//   in the air;
// map-8 (frame 481): the player on the lift's floor at the top of its rise.
constexpr int kChosen[] = {1, 2, 7, 8};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ProgramRun {
  int status = -1;
  std::string err;
  std::vector<std::string> dumps;  // "map-<n>.bmp", empty when not written
};

// One run of the program from an empty scratch home, the input script playing its keyboard.
ProgramRun runOnce(const fs::path& home) {
  fs::remove_all(home);
  for (const char* sub : {"data", "config", "tmp"}) fs::create_directories(home / sub);
  for (int i = 0; i < 16; ++i) fs::remove(kDemo / ("map-" + std::to_string(i) + ".bmp"));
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
  for (int i = 0; i < 16; ++i) {
    const fs::path dump = kDemo / ("map-" + std::to_string(i) + ".bmp");
    if (i < kDumps) run.dumps.push_back(fs::exists(dump) ? readFile(dump) : std::string());
    fs::remove(dump);
  }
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
  // The GL version that the golden frames are tied to: read from a context of this process.
  std::string why;
  std::unique_ptr<platform::GlContext> gl = platform::glCreateHeadlessContext(&why);
  ASSERT_NE(gl, nullptr) << why;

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

  // Every 60th map frame dumped; the chosen ones as the golden frames show them.
  for (int i = 0; i < kDumps; ++i)
    EXPECT_FALSE(first.dumps[size_t(i)].empty()) << "map-" << i << ".bmp not written";
  for (const int i : kChosen) {
    SCOPED_TRACE("map-" + std::to_string(i) + ".bmp");
    ASSERT_FALSE(first.dumps[size_t(i)].empty());
    const goldenframe::Image image = mapdumps::reduced(first.dumps[size_t(i)], kReduce, &why);
    ASSERT_FALSE(image.pixels.empty()) << why;
    EXPECT_TRUE(goldenframe::matchesGolden(image, kGolden.string(), "map-" + std::to_string(i), kTolerance));
  }

  // The same keys, data and clock: the same story and the same dumps, byte for byte.
  const ProgramRun second = runOnce(home);
  ASSERT_EQ(second.status, 0) << tail(second.err);
  EXPECT_EQ(mapLines(second.err), mapLines(first.err));
  for (int i = 0; i < kDumps; ++i)
    EXPECT_TRUE(first.dumps[size_t(i)] == second.dumps[size_t(i)])
        << "map-" << i << ".bmp differs between runs";
  fs::remove_all(home);
}

}  // namespace
