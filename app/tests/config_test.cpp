// The command-line reading of Config and the engines' random range.
#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "app/Config.h"
#include "app/SimpleEngine.h"
#include "framework/log/velRandom.h"

namespace {

// One row per command line: the mode and the two handle values expected from it.
struct CommandLineCase {
  const char16_t* line;
  int32_t mode;
  uint32_t readPipe;
  uint32_t writePipe;
};

TEST(ConfigCommandLine, OptionsAndHandles) {
  // Each line starts with a program token that never counts as an option, as the quoted path in
  // the first row shows.
  const CommandLineCase cases[] = {
      {u"\"/game/talverin\"", Config::kModeNormal, 0, 0},
      {u"talverin --lounge 0x1A 0", Config::kModeLounge, 0x1A, 0},
      {u"talverin --lounge 12 34", Config::kModeLounge, 12, 34},
      {u"talverin --adjuster 12 34", Config::kModeAdjuster, 12, 34},
      {u"talverin --config", Config::kModeConfig, 0, 0},
      {u"talverin --netconfigcheck", Config::kModeNetConfigCheck, 0, 0},
      // The equals sign and the token after it are dropped.
      {u"talverin --lounge = 5 6 7", Config::kModeLounge, 6, 7},
      {u"talverin --lounge \uFF1D 5 6 7", Config::kModeLounge, 6, 7},
      // C rules for the base.
      {u"talverin --lounge 010 0x10", Config::kModeLounge, 8, 16},
      // Handles are read only after --adjuster and --lounge; a later option wins.
      {u"talverin --netconfig 1 2", Config::kModeNetConfig, 0, 0},
      {u"talverin --config --lounge 1 2", Config::kModeLounge, 1, 2},
      {u"talverin --lounge 1 2 --config", Config::kModeConfig, 1, 2},
      // Exact, case-sensitive comparison; quotes are honoured.
      {u"talverin --CONFIG", Config::kModeNormal, 0, 0},
      {u"talverin \"--config\"", Config::kModeConfig, 0, 0},
      {u"talverin --lounge 7", Config::kModeLounge, 7, 0},
  };
  for (const CommandLineCase& c : cases) {
    // Each row is parsed afresh; handles the line does not give come back as 0.
    ConfigCommandLine result = configParseCommandLine(c.line);
    // The row's index is its offset from the array start, shown with any failure.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(result.mode, c.mode);
    EXPECT_EQ(result.readPipe, c.readPipe);
    EXPECT_EQ(result.writePipe, c.writePipe);
  }
}

// Bounds given high first still yield every value from 1 to 5 inclusive; seen is indexed by the
// value itself, so with size 6 index 0 stays unused.
TEST(EngineRandomRange, BoundsIncludedInEitherOrder) {
  VelRandom* random = velRandomCreate(1234);
  bool seen[6] = {};
  for (int i = 0; i < 2000; ++i) {
    int32_t value = appRandomRange(5, 1, random);
    ASSERT_GE(value, 1);
    ASSERT_LE(value, 5);
    seen[value] = true;
  }
  for (int v = 1; v <= 5; ++v) EXPECT_TRUE(seen[v]) << v;
  // Equal bounds leave a single possible result.
  EXPECT_EQ(appRandomRange(-7, -7, random), -7);
  std::free(random);
}

// The range from INT32_MIN to INT32_MAX holds 2^32 values, one more than a uint32_t can count;
// results must fall on both sides of zero, and INT32_MIN is not counted, so a result stuck at the
// lower bound fails.
TEST(EngineRandomRange, FullIntegerRangeDoesNotCollapseToTheLowerBound) {
  VelRandom* random = velRandomCreate(99);
  bool aboveZero = false;
  bool belowZero = false;
  for (int i = 0; i < 64; ++i) {
    int32_t value = appRandomRange(INT32_MIN, INT32_MAX, random);
    aboveZero |= value > 0;
    belowZero |= value < 0 && value != INT32_MIN;
  }
  EXPECT_TRUE(aboveZero);
  EXPECT_TRUE(belowZero);
  std::free(random);
}

// Two generators with the same seed must agree call for call.
TEST(EngineRandomRange, EqualSeedsGiveEqualSequences) {
  VelRandom* a = velRandomCreate(42);
  VelRandom* b = velRandomCreate(42);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(appRandomRange(0, 1000, a), appRandomRange(0, 1000, b));
  std::free(a);
  std::free(b);
}

}  // namespace
