// The floats a script or a data file may hand a native that a fuzzer rarely makes from raw bits: NaN,
// the infinities, values far beyond any integer's range, negative zero, the denormals and the edges
// of the 32-bit integers and of the colour range. Targets that pass floats on draw from this table
// now and then, so the sanitizers see every undefined float-to-integer conversion by themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace fuzzfloats {

inline constexpr float kSpecial[] = {
    0.0f,
    -0.0f,
    1.0f,
    -1.0f,
    0.5f,
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    1e30f,
    -1e30f,
    std::numeric_limits<float>::max(),
    std::numeric_limits<float>::lowest(),
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<float>::min() - std::numeric_limits<float>::denorm_min(),  // largest denormal
    2147483648.0f,                                                                 // 2^31
    -2147483904.0f,                                                                // the float below -2^31
    4294967296.0f,                                                                 // 2^32
    65536.0f,
    255.5f,
    -90.0f,
    360.0f,
};
inline constexpr size_t kSpecialCount = sizeof(kSpecial) / sizeof(kSpecial[0]);

// An entry of the table by a byte of input.
inline float special(uint8_t k) { return kSpecial[k % kSpecialCount]; }

// A float from four bytes of input: the bits as they are, except that a top byte of 0xFF (a
// negative NaN or a value below -1.7e38, kinds the table holds anyway) picks the table entry of the
// low byte. Targets that read raw floats keep their input layout, and their seeds keep their meaning.
inline float fromBits(uint32_t bits) {
  if ((bits >> 24) == 0xFFu) return special(static_cast<uint8_t>(bits));
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A shorter table, for targets that spend one byte per float: NaN, the infinities, values far beyond
// any map and any fixed-point range, minus zero and the denormals (smallest and largest).
inline constexpr float kLargestDenormal =
    std::numeric_limits<float>::min() - std::numeric_limits<float>::denorm_min();
inline constexpr float kEdgeFloats[] = {
    std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    1e30f,
    -1e30f,
    -0.0f,
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    kLargestDenormal,
    -kLargestDenormal,
};
inline constexpr uint32_t kEdgeFloatCount = sizeof kEdgeFloats / sizeof kEdgeFloats[0];

// A script's float drawn by one byte: the top kEdgeFloatCount byte values give the edge floats, every
// other byte the ordinary value the target makes of it.
inline float scriptFloat(uint8_t b, float ordinary) {
  return b >= 256 - kEdgeFloatCount ? kEdgeFloats[b - (256 - kEdgeFloatCount)] : ordinary;
}

}  // namespace fuzzfloats
