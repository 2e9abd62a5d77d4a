// The fuzz targets' reading of their input as a stream of choices, and the texts they make from it for
// the parsers of number and word strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzztext {

// The input bytes read front to back; reads past the end give 0.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool empty() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  float f32() {
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
};

// What number and word readers trip over: digits, signs, points, exponents, hex and key marks, white
// space and line ends, quotes, a backslash, full-width digits and signs, the ideographic space.
inline constexpr char16_t kUnits[] = u"0123456789 .-+eExX=\n\t\"\\rzy,１＝\u3000";
inline constexpr size_t kUnitCount = sizeof(kUnits) / sizeof(kUnits[0]) - 1;

// A text of n pieces, each chosen by one byte: below unitsBelow a unit of kUnits, else a word of the
// list followed by wordEnd.
inline std::u16string mixedText(Input& in, int n, uint8_t unitsBelow, const char16_t* const* words,
                                size_t wordCount, const char16_t* wordEnd) {
  std::u16string out;
  for (int i = 0; i < n; ++i) {
    const uint8_t b = in.byte();
    if (b < unitsBelow) {
      out += kUnits[b % kUnitCount];
    } else {
      out += words[b % wordCount];
      out += wordEnd;
    }
  }
  return out;
}

}  // namespace fuzztext
