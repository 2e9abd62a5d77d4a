// The golden-frame helper on images made in memory: a match within the tolerance, a mismatch that
// names the worst difference and the first bad pixels and leaves the actual and diff images behind, a
// missing golden, the update mode writing the golden and the version file, and alpha kept for RGBA.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "render3d/device/tests/GoldenFrame.h"

namespace fs = std::filesystem;

namespace {

using goldenframe::Image;

// Builds an 8x6 image whose channels never wrap: red is 30x (0 to 210), green 40y (0 to 200), blue
// 128 and, with four channels, alpha 200-10x (200 to 130), so no two pixels are alike and an edit
// to one channel is easy to place.
Image gradient(uint32_t channels) {
  Image image{8, 6, channels, {}};
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      image.pixels.push_back(uint8_t(30 * x));
      image.pixels.push_back(uint8_t(40 * y));
      image.pixels.push_back(128);
      if (channels == 4) image.pixels.push_back(uint8_t(200 - 10 * x));
    }
  return image;
}

// Each test gets its own golden folder and name prefix, and starts without update mode and without
// the golden-out files it later looks for, so a leftover from an earlier run cannot make a check
// pass.
class GoldenFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder and one name prefix per test: ctest runs the cases as parallel processes.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Removed first so a golden left by an earlier run cannot turn the missing-golden case into a
    // comparison.
    dir = fs::path(TALVERIN_BINARY_DIR) / "goldenframe-test" / test;
    fs::remove_all(dir);
    prefix = test + ".";
    std::error_code ignored;
    // These are the outputs the tests check for under golden-out, a folder all cases share, hence
    // the prefix.
    for (const char* leftover : {"grad.actual.png", "grad.diff.png", "none.actual.png"})
      fs::remove(fs::current_path() / "golden-out" / (prefix + leftover), ignored);
    // With the variable set to 1 from outside, every matchesGolden call would rewrite its golden
    // and succeed.
    unsetenv("TALVERIN_UPDATE_GOLDEN");
  }
  void TearDown() override {
    unsetenv("TALVERIN_UPDATE_GOLDEN");
    fs::remove_all(dir);
  }
  // Writes `image` as the golden `name` through the update mode.
  void makeGolden(const Image& image, const std::string& name) {
    // Update mode writes the PNG and MESA_VERSION and succeeds whatever the tolerance; a failing
    // ASSERT_TRUE here ends only this helper, not the calling test.
    setenv("TALVERIN_UPDATE_GOLDEN", "1", 1);
    ASSERT_TRUE(goldenframe::matchesGolden(image, dir.string(), name, 0));
    // Cleared at once so the caller's next matchesGolden compares instead of rewriting.
    unsetenv("TALVERIN_UPDATE_GOLDEN");
  }
  fs::path dir;
  std::string prefix;
};

TEST_F(GoldenFrame, UpdateWritesGoldenAndVersionThenMatchesWithinTolerance) {
  const Image image = gradient(3);
  makeGolden(image, prefix + "grad");
  EXPECT_TRUE(fs::is_regular_file(dir / (prefix + "grad.png")));
  EXPECT_TRUE(fs::is_regular_file(dir / "MESA_VERSION"));
  EXPECT_TRUE(goldenframe::matchesGolden(image, dir.string(), prefix + "grad", 0));

  Image near = image;
  // Index 5 is channel 2 of pixel 1: blue 128 becomes 130, a difference of 2, which passes at
  // tolerance 2 and fails at 1, because only a difference above the tolerance counts.
  near.pixels[5] += 2;  // pixel (1, 0), blue
  EXPECT_TRUE(goldenframe::matchesGolden(near, dir.string(), prefix + "grad", 2));
  EXPECT_FALSE(goldenframe::matchesGolden(near, dir.string(), prefix + "grad", 1));
}

TEST_F(GoldenFrame, MismatchReportsWorstAndFirstPixelsAndWritesImages) {
  const Image image = gradient(3);
  makeGolden(image, prefix + "grad");
  Image off = image;
  // (2*8+3)*3+1 = 58 is green of (3,2): 80 becomes 89, a difference of 9; the next line takes red
  // of (7,4) from 210 to 205, a difference of 5.
  off.pixels[(2 * 8 + 3) * 3 + 1] += 9;  // (3, 2) green
  off.pixels[(4 * 8 + 7) * 3 + 0] -= 5;  // (7, 4) red
  const ::testing::AssertionResult result = goldenframe::matchesGolden(off, dir.string(), prefix + "grad", 3);
  ASSERT_FALSE(result);
  const std::string message = result.message();
  // Both differences exceed 3, so 2 of the 8*6 = 48 pixels are counted, and 9 is the worst.
  EXPECT_NE(message.find("2 of 48 pixels differ by more than 3"), std::string::npos) << message;
  EXPECT_NE(message.find("worst channel difference 9"), std::string::npos) << message;
  EXPECT_NE(message.find("(3,2) actual 90 89 128 golden 90 80 128"), std::string::npos) << message;
  // Pixels are scanned row by row, so (3,2) on row 2 is listed before (7,4) on row 4.
  EXPECT_LT(message.find("(3,2)"), message.find("(7,4)")) << message;

  Image written, diff;
  std::string why;
  const fs::path out = fs::current_path() / "golden-out";
  ASSERT_TRUE(goldenframe::readPng(out / (prefix + "grad.actual.png"), 3, &written, &why)) << why;
  // The actual image is written exactly as it was passed.
  EXPECT_EQ(written.pixels, off.pixels);
  ASSERT_TRUE(goldenframe::readPng(out / (prefix + "grad.diff.png"), 3, &diff, &why)) << why;
  const uint8_t* bad = &diff.pixels[(2 * 8 + 3) * 3];
  EXPECT_EQ(bad[0], 255);
  EXPECT_EQ(bad[1], 0);
  EXPECT_EQ(bad[2], 255);
  // A pixel within the tolerance is a dimmed grey: (0,0) has channels 0, 0, 128, giving 128/12 =
  // 10, not magenta.
  EXPECT_NE(diff.pixels[0], 255);  // (0, 0) within the tolerance
}

TEST_F(GoldenFrame, MissingGoldenAndOtherSizeFail) {
  const Image image = gradient(3);
  // Even the widest tolerance fails when the golden file is absent, and the actual image is still
  // written.
  const ::testing::AssertionResult missing =
      goldenframe::matchesGolden(image, dir.string(), prefix + "none", 255);
  ASSERT_FALSE(missing);
  EXPECT_NE(std::string(missing.message()).find("TALVERIN_UPDATE_GOLDEN=1"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(fs::current_path() / "golden-out" / (prefix + "none.actual.png")));

  makeGolden(image, prefix + "grad");
  // Sizes are checked before pixels, so a 4x6 image fails against the 8x6 golden even at tolerance
  // 255.
  Image smaller{4, 6, 3, std::vector<uint8_t>(4 * 6 * 3, 0)};
  const ::testing::AssertionResult sized =
      goldenframe::matchesGolden(smaller, dir.string(), prefix + "grad", 255);
  ASSERT_FALSE(sized);
  EXPECT_NE(std::string(sized.message()).find("golden is 8x6, actual 4x6"), std::string::npos);
}

TEST_F(GoldenFrame, OtherVersionStillComparesAndSaysSo) {
  const Image image = gradient(3);
  makeGolden(image, prefix + "grad");
  { std::ofstream(dir / "MESA_VERSION") << "4.5 (Compatibility Profile) Mesa 0.0.1 / llvmpipe (old)\n"; }
  Image off = image;
  // Red of (0,0) goes from 0 to 128, far beyond tolerance 2.
  off.pixels[0] ^= 0x80;
  const ::testing::AssertionResult result = goldenframe::matchesGolden(off, dir.string(), prefix + "grad", 2);
  ASSERT_FALSE(result);
  EXPECT_NE(
      std::string(result.message()).find("goldens were made on \"4.5 (Compatibility Profile) Mesa 0.0.1"),
      std::string::npos)
      << result.message();
  // The untouched image still matches: a version mismatch neither skips nor fails the comparison.
  EXPECT_TRUE(goldenframe::matchesGolden(image, dir.string(), prefix + "grad", 0));
}

TEST_F(GoldenFrame, AlphaIsComparedForRgbaImages) {
  const Image image = gradient(4);
  makeGolden(image, prefix + "alpha");
  Image off = image;
  // Alpha of (0,0) falls from 200 to 0; only a four-channel comparison can see it.
  off.pixels[3] = 0;  // alpha of (0, 0)
  EXPECT_FALSE(goldenframe::matchesGolden(off, dir.string(), prefix + "alpha", 10));
  Image read;
  std::string why;
  // Reading the golden back as RGBA gives the original bytes, so update mode kept the alpha.
  ASSERT_TRUE(goldenframe::readPng(dir / (prefix + "alpha.png"), 4, &read, &why)) << why;
  EXPECT_EQ(read.pixels, image.pixels);
}

}  // namespace
