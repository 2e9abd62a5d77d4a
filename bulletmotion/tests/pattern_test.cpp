// The spawn pattern rotations: each turns +z onto its direction of the "genPat" tables.
#include <cmath>

#include "bulletmotion/BulletPattern.h"
#include "bulletmotion/tests/BulletTestSupport.h"

namespace {

using namespace tv;

TEST(BulletPatternTest, RotationsTurnForwardOntoEachDirection) {
  const auto rotations = bulletPatternRotations();
  for (int32_t p = 0; p < kBulletPatternCount; ++p) {
    ASSERT_EQ(static_cast<int32_t>(rotations[p].size()), kBulletPatternSizes[p]);
    for (int32_t i = 0; i < kBulletPatternSizes[p]; ++i) {
      SCOPED_TRACE(testing::Message() << "pattern " << p << " direction " << i);
      const float* d = bulletPatternDirection(p, i);
      const double length = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
      double forward[3];
      testForward(rotations[p][i].data(), forward);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(forward[k], d[k] / length, 2e-5);
    }
  }
  // Straight ahead is the identity, straight back the half turn about y, and the short fourth "r1"
  // direction is straight up.
  EXPECT_EQ(rotations[1][5], (BulletQuat{0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_FLOAT_EQ(rotations[1][4][1], 1.0f);
  EXPECT_EQ(rotations[0][3], rotations[1][2]);
}

}  // namespace
