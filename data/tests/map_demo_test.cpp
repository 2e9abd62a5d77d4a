// The demo map end to end: the program itself on the built demo data, headless on GL (llvmpipe, on
// the calling thread) and on the virtual clock, from a scratch per-user folder whose parameter file
// says two runs were made, so that "start" counts the third and the menu prepares the map engine
// with its args. The map engine's "main" resets the demo map and places the player, a prop, a
// turret, a door and a lift; the turret's shots home in on the player and the prop (their hits are
// logged by the objects' scripts from their damage notifies) and once on the door, which opens when
// struck and closes again; the lift rises from the plateau's shaft and comes back down, each leg
// logged with the height of its floor; the camera flies over it all for 240 frames and every 60th
// frame is dumped ("map-<n>.bmp" beside the program). The dumps, reduced 4:1
// (to 256 x 192 from the default 1024 x 768), match the golden frames in data/checks/map-golden/
// within a per-channel tolerance (TALVERIN_UPDATE_GOLDEN=1 rewrites them and their MESA_VERSION),
// and a second run dumps the same bytes. The program's window name is fixed: the test runs under
// the demo's resource lock.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d9/GlContext.h"
#include "data/tests/map_dumps.h"
#include "render3d/device/tests/GoldenFrame.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDemo = fs::path(TALVERIN_BINARY_DIR) / "demo";
const fs::path kGolden = fs::path(TALVERIN_SOURCE_DIR) / "data" / "checks" / "map-golden";
constexpr int kDumps = 4;      // frames 1, 61, 121 and 181 of the map engine's 240
constexpr int kReduce = 4;     // 1024 x 768 to 256 x 192
constexpr int kTolerance = 6;  // per channel, after the reduction

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parameter file as the demo keeps it: one integer (the runs so far) and one string.
void writeParameters(const fs::path& file, int32_t runs) {
  std::string b;
  auto u32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b += char(v >> s);
  };
  u32(1);
  u32(uint32_t(runs));
  const std::u16string text = u"run " + std::u16string(1, char16_t(u'0' + runs));
  u32(1);
  u32(uint32_t(text.size()));
  for (char16_t c : text) b += char(c >> 8), b += char(c & 0xFF);
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << b;
}

struct ProgramRun {
  int status = -1;
  std::string err;
  std::vector<std::string> dumps;
};

// One run of the program from a scratch home whose parameter file holds two runs.
ProgramRun runOnce(const fs::path& home) {
  fs::remove_all(home);
  for (const char* sub : {"data", "config", "tmp"}) fs::create_directories(home / sub);
  writeParameters(home / "data" / "talverin-demo" / "talverin.prm", 2);
  for (int i = 0; i < 16; ++i) fs::remove(kDemo / ("map-" + std::to_string(i) + ".bmp"));
  const fs::path err = home / "stderr.txt";
  const std::string command =
      "cd '" + kDemo.string() + "' && env XDG_DATA_HOME='" + (home / "data").string() +
      "' XDG_CONFIG_HOME='" + (home / "config").string() + "' TMPDIR='" + (home / "tmp").string() +
      "' TALVERIN_VIRTUAL_CLOCK=1 TALVERIN_DEBUG_OUTPUT=stderr TALVERIN_VIDEO=headless "
      "TALVERIN_AUDIO=headless LP_NUM_THREADS=0 ./talverin >/dev/null 2>'" +
      err.string() + "'";
  ProgramRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.err = readFile(err);
  for (int i = 0; i < kDumps; ++i) {
    const fs::path dump = kDemo / ("map-" + std::to_string(i) + ".bmp");
    run.dumps.push_back(fs::exists(dump) ? readFile(dump) : std::string());
    fs::remove(dump);
  }
  return run;
}

TEST(MapDemo,
     TheMenuOpensTheMapWhoseTurretHitsThePlayerWhoseDoorOpensAndWhoseLiftRisesAsTheGoldenFramesShow) {
  // The GL version that the golden frames are tied to: read from a context of this process.
  std::string why;
  std::unique_ptr<platform::GlContext> gl = platform::glCreateHeadlessContext(&why);
  ASSERT_NE(gl, nullptr) << why;

  const fs::path home = fs::path(TALVERIN_BINARY_DIR) / ("map-check-" + std::to_string(getpid()));
  const ProgramRun first = runOnce(home);
  ASSERT_EQ(first.status, 0) << first.err.substr(first.err.size() > 4000 ? first.err.size() - 4000 : 0);
  for (const char* line : {"start: run 3",
                           "menu: opening the demo map",
                           "map: from menu, 240 frames",
                           "map: demo map reset, base id given",
                           "map: water set, glow set",
                           "map: player placed, prop placed, turret placed",
                           "turret: fires at the player",
                           "turret: fires at the prop",
                           "turret: fires ahead",
                           "player: hit by the turret's shot (marker ",
                           "prop: took the turret's shot, damage 1",
                           "map: door placed, lift placed",
                           "turret: fires at the door",
                           "door: opening, struck by the turret's shot",
                           "door: open, its foot 350 hundredths up",
                           "door: closing",
                           "door: closed, its foot 0 hundredths up",
                           "lift: rising from 4.00",
                           "lift: coming down from 7.00",
                           "lift: down at 4.00",
                           "map: 240 frames flown, leaving"}) {
    EXPECT_NE(first.err.find(line), std::string::npos) << "missing \"" << line << "\"";
  }
  for (const char* bad : {"[Err]", "Script Runtime Error", "not available"}) {
    EXPECT_EQ(first.err.find(bad), std::string::npos) << "found \"" << bad << "\" in\n" << first.err;
  }

  for (int i = 0; i < kDumps; ++i) {
    SCOPED_TRACE("map-" + std::to_string(i) + ".bmp");
    ASSERT_FALSE(first.dumps[size_t(i)].empty()) << "not written";
    const goldenframe::Image image = mapdumps::reduced(first.dumps[size_t(i)], kReduce, &why);
    ASSERT_FALSE(image.pixels.empty()) << why;
    EXPECT_TRUE(goldenframe::matchesGolden(image, kGolden.string(), "map-" + std::to_string(i), kTolerance));
  }

  // The same data, clock and camera path: the same bytes.
  const ProgramRun second = runOnce(home);
  ASSERT_EQ(second.status, 0) << second.err;
  for (int i = 0; i < kDumps; ++i)
    EXPECT_TRUE(first.dumps[size_t(i)] == second.dumps[size_t(i)])
        << "map-" << i << ".bmp differs between runs";
  fs::remove_all(home);
}

}  // namespace
