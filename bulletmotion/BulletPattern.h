// The spawn patterns of "genPat": five tables of directions, walked in table order, each turned once
// (when a bullet manager starts) into the quaternions that rotate +z onto its directions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tv {

inline constexpr int32_t kBulletPatternCount = 5;
// Directions per pattern ("r1" to "r5").
inline constexpr int32_t kBulletPatternSizes[kBulletPatternCount] = {4, 6, 8, 20, 12};

using BulletQuat = std::array<float, 4>;  // x, y, z, w

// Direction i of a pattern (0-4), as listed; i below the pattern's size.
const float* bulletPatternDirection(int32_t pattern, int32_t i);

// The battle engine's pattern rotations: per pattern, one quaternion per direction.
std::array<std::vector<BulletQuat>, kBulletPatternCount> bulletPatternRotations();

}  // namespace tv
