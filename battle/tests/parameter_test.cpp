// Parameter records: clamping, definitions, conditions and rates.
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "battle/Parameter.h"

namespace {

// A range exists only when min < max: 150 and -3 clamp to 100 and 0, and 0 in [-10, -5] becomes
// -5. With equal bounds, even INT_MIN passes through unchanged.
TEST(Parameter, SetClampsOnlyWithARange) {
  struct Case {
    int32_t min, max, set, expected;
  };
  for (const Case& c : {Case{0, 100, 150, 100}, Case{0, 100, -3, 0}, Case{0, 100, 42, 42},
                        Case{-10, -5, 0, -5}, Case{5, 5, 150, 150}, Case{5, 5, -3, -3},
                        Case{0, 0, INT_MIN, INT_MIN}, Case{INT_MIN, INT_MAX, INT_MIN, INT_MIN}}) {
    SCOPED_TRACE(c.set);
    tv::Parameter p;
    // The flag argument does not affect clamping here, so it is always 0.
    p.define(c.min, c.max, 0);
    p.set(c.set);
    EXPECT_EQ(p.value, c.expected);
  }
}

TEST(Parameter, DefineClampsTheCurrentValueUnlessTheBoundsAreEqual) {
  tv::Parameter p;
  p.set(150);
  // Defining clamps the earlier 150 down to 100. The range is max - min as a float, and the flag
  // is stored as given.
  p.define(0, 100, 3);
  EXPECT_EQ(p.value, 100);
  EXPECT_EQ(p.range, 100.0f);
  EXPECT_EQ(p.flag, 3);

  tv::Parameter q;
  q.set(150);
  q.define(5, 5, 1);
  EXPECT_EQ(q.value, 150);
  // Equal bounds give a range of 0 and turn clamping off for later sets as well.
  EXPECT_EQ(q.range, 0.0f);
  q.set(-3);
  EXPECT_EQ(q.value, -3);

  // Bounds far apart: the range is their difference without a 32-bit overflow.
  tv::Parameter wide;
  wide.define(INT_MIN, INT_MAX, 0);
  // INT_MAX - INT_MIN is 4294967295, which does not fit in int32. As a float literal this rounds
  // to 2^32, and the test checks only that float value.
  EXPECT_EQ(wide.range, 4294967295.0f);
}

TEST(Parameter, InitFromDefineTakesBoundsThenTheInitialValueThenTheFlag) {
  struct Case {
    tv::ParameterDefine def;
    int32_t expected;
  };
  // The define's fields are initial, min, max, flag. So 20 clamps to 10, -4 clamps to 0, 7 is
  // kept, and 300 with bounds 5..5 is kept unclamped. The earlier value of 1000 is replaced in
  // every case.
  for (const Case& c : {Case{{20, 0, 10, 9}, 10}, Case{{-4, 0, 10, 9}, 0}, Case{{7, 0, 10, 9}, 7},
                        Case{{300, 5, 5, 9}, 300}}) {
    SCOPED_TRACE(c.def.initial);
    tv::Parameter p;
    p.set(1000);
    p.initFromDefine(c.def);
    EXPECT_EQ(p.value, c.expected);
    EXPECT_EQ(p.min, c.def.min);
    EXPECT_EQ(p.max, c.def.max);
    EXPECT_EQ(p.flag, 9);
  }
}

TEST(Parameter, ConditionCountRenewsOnlyOnChange) {
  tv::Parameter p;
  p.setConditionCount(2, 5);
  ASSERT_EQ(p.conditionCount, 2u);
  ASSERT_NE(p.conditions, nullptr);
  EXPECT_EQ(p.conditionLimit, 5);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(p.conditions[i].index, -1);
    EXPECT_EQ(p.conditions[i].factor, 1.0f);
  }
  p.conditions[0].index = 4;
  tv::ParameterCondition* kept = p.conditions;
  // The same count keeps the array and its entries and updates only the limit.
  p.setConditionCount(2, 7);
  EXPECT_EQ(p.conditions, kept);
  EXPECT_EQ(p.conditions[0].index, 4);
  EXPECT_EQ(p.conditionLimit, 7);

  // A different count allocates a new array, resets every entry to index -1 and factor 1, and
  // stores the new limit.
  p.setConditionCount(3, 2);
  ASSERT_EQ(p.conditionCount, 3u);
  EXPECT_EQ(p.conditions[0].index, -1);
  EXPECT_EQ(p.conditionLimit, 2);

  // Zero or negative counts free the array and force the limit to 1, whatever limit is passed.
  for (int32_t none : {0, -6}) {
    p.setConditionCount(none, 9);
    EXPECT_EQ(p.conditionCount, 0u);
    EXPECT_EQ(p.conditions, nullptr);
    EXPECT_EQ(p.conditionLimit, 1);
  }
}

TEST(Parameter, RateIsTheShareOfTheRange) {
  struct Case {
    int32_t min, max, value;
    float expected;
  };
  // The rate is (value - min) / range: 25 in [0, 100] gives 0.25, and 0 in [-50, 50] gives 0.5. A
  // zero range yields 0 instead of a division, and the full int32 span still reaches exactly 0 and
  // 1.
  for (const Case& c : {Case{0, 100, 25, 0.25f}, Case{5, 5, 5, 0.0f}, Case{-50, 50, 0, 0.5f},
                        Case{INT_MIN, INT_MAX, INT_MAX, 1.0f}, Case{INT_MIN, INT_MAX, INT_MIN, 0.0f}}) {
    SCOPED_TRACE(c.value);
    tv::Parameter p;
    p.define(c.min, c.max, 0);
    p.set(c.value);
    EXPECT_EQ(p.rate(), c.expected);
  }
}

TEST(Parameter, MovingTakesTheConditions) {
  std::vector<tv::Parameter> table(1);
  table[0].define(0, 10, 2);
  table[0].set(6);
  table[0].setConditionCount(3, 4);
  tv::ParameterCondition* conditions = table[0].conditions;
  // The move hands the condition array pointer to the new record, and the source keeps no array
  // and a count of 0.
  tv::Parameter moved = std::move(table[0]);
  EXPECT_EQ(moved.value, 6);
  EXPECT_EQ(moved.range, 10.0f);
  EXPECT_EQ(moved.flag, 2);
  EXPECT_EQ(moved.conditions, conditions);
  EXPECT_EQ(moved.conditionLimit, 4);
  EXPECT_EQ(table[0].conditions, nullptr);
  EXPECT_EQ(table[0].conditionCount, 0u);
}

}  // namespace
