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
// MESA_VERSION). The golden frames are too small to show decals that the land shows through, so
// the full-size dumps are measured too: the ring stain on the ramp whole from each camera that sees it
// (no stripes of land across it, its ring and dot all there), and the crate's shadow on both sides of
// its foot, one of them on a floor tile. A second run logs the same lines and dumps the same bytes.
// The program's window name and the dumps' folder are fixed: the test runs under the demo's lock.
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

// Regions of the full-size dumps (1024 x 768; x from the left, y from the top; ends excluded).
struct Box {
  int x0, y0, x1, y1;
};

// The stain seen from each camera that shows it: a box round it and how many of its pixels the
// fixed demo shows in the ring's and the dot's colour (measured on llvmpipe). A camera may show up to
// a tenth less ring and a fifth less dot (a pixel's rounding along their edges) and no more than a
// few gaps; before the decals were lifted off the land, the land striped the stain (130 to 2100 gaps
// a view) and, from the camera looking down the ramp (map-6), hid the ring's upper half and the dot.
struct StainView {
  int dump;
  Box box;
  int ring, dot;
};
constexpr StainView kStainViews[] = {
    {0, {442, 359, 582, 442}, 2197, 224},  {2, {441, 362, 587, 440}, 2401, 241},
    {3, {435, 329, 593, 474}, 7589, 870},  {4, {430, 323, 592, 481}, 9499, 980},
    {5, {432, 348, 589, 453}, 5259, 532},  {6, {435, 364, 590, 435}, 3824, 384},
    {7, {436, 334, 594, 462}, 7167, 733},  {8, {435, 307, 592, 480}, 10627, 1091},
    {9, {433, 311, 587, 473}, 9491, 974},  {10, {436, 331, 585, 457}, 6891, 699},
    {11, {441, 333, 585, 453}, 6389, 647},
};
constexpr int kStainGaps = 24;

// The crate's shadow beside its foot, as the fixed demo shows it (shadow pixels in the box); at least
// half of them must show. Before, the land hid the left side in map-0 and both in map-1.
struct ShadowSide {
  int dump;
  const char* side;
  Box box;
  int pixels;
};
constexpr ShadowSide kCrateShadow[] = {
    {0, "left, on a floor tile", {770, 430, 800, 450}, 71},
    {0, "right, on the floor", {805, 438, 835, 450}, 40},
    {1, "left", {538, 335, 553, 349}, 23},
    {1, "right", {553, 345, 585, 350}, 34},
};

struct Rgb {
  int r, g, b;
};
Rgb pixel(const mapdumps::FullDump& dump, int x, int y) {
  return {dump.channel(uint32_t(x), uint32_t(y), 0), dump.channel(uint32_t(x), uint32_t(y), 1),
          dump.channel(uint32_t(x), uint32_t(y), 2)};
}
// The stain is drawn unlit (the glow may brighten it): an orange ring (255, 128, 32) round a yellow
// dot (255, 224, 64). The ramp under it is far darker (about 131, 74, 33).
bool ringColour(Rgb p) { return p.r >= 220 && p.g >= 100 && p.g <= 170 && p.b <= 90; }
bool dotColour(Rgb p) { return p.r >= 220 && p.g >= 190 && p.b <= 130; }
// The shadow's grey (24, 24, 32) over the floor (43, 87, 23) or a tile (22, 49, 13) pulls green down
// to blue; the crate's own dark sides (24, 11, 5) have too little blue.
bool shadowColour(Rgb p) { return p.b >= 16 && p.g - p.b <= 20 && p.g <= 60; }

struct StainCount {
  int ring = 0, dot = 0, gaps = 0;
};
// Gaps: pixels as dark as the land (red at most 170) with stain within 3 pixels on both sides along
// their row or their column: the stripes and crosshatch where the land showed through the stain.
StainCount countStain(const mapdumps::FullDump& image, Box box) {
  auto stain = [&](int x, int y) {
    if (x < box.x0 || x >= box.x1 || y < box.y0 || y >= box.y1) return false;
    const Rgb p = pixel(image, x, y);
    return ringColour(p) || dotColour(p);
  };
  StainCount count;
  for (int y = box.y0; y < box.y1; ++y)
    for (int x = box.x0; x < box.x1; ++x) {
      const Rgb p = pixel(image, x, y);
      count.ring += ringColour(p);
      count.dot += dotColour(p);
      if (ringColour(p) || dotColour(p) || p.r > 170) continue;
      bool left = false, right = false, up = false, down = false;
      for (int k = 1; k <= 3; ++k) {
        left = left || stain(x - k, y);
        right = right || stain(x + k, y);
        up = up || stain(x, y - k);
        down = down || stain(x, y + k);
      }
      count.gaps += (left && right) || (up && down);
    }
  return count;
}

int countShadow(const mapdumps::FullDump& image, Box box) {
  int n = 0;
  for (int y = box.y0; y < box.y1; ++y)
    for (int x = box.x0; x < box.x1; ++x) n += shadowColour(pixel(image, x, y));
  return n;
}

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
    ASSERT_FALSE(first.dumps[size_t(i)].empty()) << "map-" << i << ".bmp not written";

  // At full size: the stain whole from every camera, the crate's shadow on both sides.
  std::vector<mapdumps::FullDump> full;
  for (int i = 0; i < kDumps; ++i) {
    full.push_back(mapdumps::full(first.dumps[size_t(i)], &why));
    ASSERT_EQ(full.back().width, 1024u) << "map-" << i << ".bmp: " << why;
    ASSERT_EQ(full.back().height, 768u) << "map-" << i << ".bmp";
  }
  for (const StainView& view : kStainViews) {
    const StainCount count = countStain(full[size_t(view.dump)], view.box);
    SCOPED_TRACE("the stain in map-" + std::to_string(view.dump) + ".bmp");
    EXPECT_GE(count.ring * 10, view.ring * 9) << count.ring << " ring pixels of " << view.ring;
    EXPECT_GE(count.dot * 5, view.dot * 4) << count.dot << " dot pixels of " << view.dot;
    EXPECT_LE(count.gaps, kStainGaps) << "the land shows through the stain";
  }
  for (const ShadowSide& side : kCrateShadow) {
    const int n = countShadow(full[size_t(side.dump)], side.box);
    EXPECT_GE(n * 2, side.pixels) << "the crate's shadow in map-" << side.dump << ".bmp, " << side.side
                                  << ": " << n << " pixels of " << side.pixels;
  }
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
