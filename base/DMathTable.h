// The lookup tables that per-frame code reads instead of computing: a sine table over one turn of
// 4096 steps plus a quarter turn (so a cosine is the sine 1024 steps on), and the mantissa table of
// the fast square root. Filled once by the entry point, read-only afterwards.
#pragma once

#include <cstdint>
#include <cstring>

namespace kosm {

constexpr uint32_t kSinTableSize = 5120;
constexpr uint32_t kSqrtTableSize = 65536;

// Entry i = sin(i x 2pi / 4096), computed in extended precision and rounded to float.
extern float DSinTable[kSinTableSize];
// Entries 0-32767: the 23 mantissa bits of the square root of the float with exponent field 128 and
// top mantissa bits i (values 2 to 4); entries 32768-65535: the same for exponent field 127 (1 to 2).
extern uint32_t DSqrtTable[kSqrtTableSize];

void DInitSinTable();
void DInitSqrtTable();

// Angles in steps of 2pi/4096.
inline float DSin(uint32_t angle) { return DSinTable[angle & 4095]; }
inline float DCos(uint32_t angle) { return DSinTable[1024 + (angle & 4095)]; }

// Square root of a positive float through the table; 0 stays 0.
inline float DSqrtFast(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  if (b == 0) return 0.0f;
  const uint32_t mantissa = DSqrtTable[(b >> 8) & 0xFFFF];
  const uint32_t exponent = ((((b - 0x3F800000u) >> 1) + 0x3F800000u) & 0x7F800000u);
  const uint32_t r = exponent | mantissa;
  float result;
  std::memcpy(&result, &r, sizeof result);
  return result;
}

}  // namespace kosm
