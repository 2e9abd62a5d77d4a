// The map engine's frame dumps as the demo map's tests read them: a 24-bit bottom-up bitmap reduced
// by averaging `reduce` x `reduce` blocks into a golden-frame image (top row first, RGB), so that
// what the golden frames hold is small and a pixel's rounding differences even out; or read in place
// at full size, where a test measures regions that the reduction would blur.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "render3d/device/tests/GoldenFrame.h"

namespace mapdumps {

// A little-endian field of the bitmap's header.
inline uint32_t le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

// A dump read in place at full size (no copy): pixel (x, y), y from the top row, as R, G, B.
struct FullDump {
  const std::string* bmp = nullptr;
  uint32_t offset = 0, width = 0, height = 0;
  size_t pitch = 0;
  uint8_t channel(uint32_t x, uint32_t y, int k) const {  // k: 0 red, 1 green, 2 blue
    return uint8_t((*bmp)[offset + (height - 1 - y) * pitch + 3 * size_t(x) + size_t(2 - k)]);
  }
};

// The dump as a FullDump; width 0 (with the reason in *why) when it is not a 24-bit bitmap.
inline FullDump full(const std::string& bmp, std::string* why) {
  FullDump out;
  if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0 || le(bmp, 28, 2) != 24) {
    *why = "not a 24-bit bitmap";
    return out;
  }
  const uint32_t offset = le(bmp, 10, 4), width = le(bmp, 18, 4), height = le(bmp, 22, 4);
  const size_t pitch = (size_t(width) * 3 + 3) & ~size_t(3);
  if (size_t(offset) + pitch * height > bmp.size()) {
    *why = "a bitmap shorter than its header says";
    return out;
  }
  out.bmp = &bmp;
  out.offset = offset;
  out.width = width;
  out.height = height;
  out.pitch = pitch;
  return out;
}

// The dump reduced; empty (with the reason in *why) when it is not such a bitmap.
inline goldenframe::Image reduced(const std::string& bmp, uint32_t reduce, std::string* why) {
  goldenframe::Image out;
  if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0 || le(bmp, 28, 2) != 24) {
    *why = "not a 24-bit bitmap";
    return out;
  }
  const uint32_t offset = le(bmp, 10, 4), width = le(bmp, 18, 4), height = le(bmp, 22, 4);
  const size_t pitch = (size_t(width) * 3 + 3) & ~size_t(3);
  if (reduce == 0 || width % reduce != 0 || height % reduce != 0 || offset + pitch * height > bmp.size()) {
    *why =
        "a bitmap of " + std::to_string(width) + " x " + std::to_string(height) + " that cannot be reduced";
    return out;
  }
  out.width = width / reduce;
  out.height = height / reduce;
  out.channels = 3;
  out.pixels.resize(size_t(out.width) * out.height * 3);
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x)
      for (int k = 0; k < 3; ++k) {
        uint32_t sum = 0;
        for (uint32_t dy = 0; dy < reduce; ++dy)
          for (uint32_t dx = 0; dx < reduce; ++dx) {
            const size_t row = height - 1 - (y * reduce + dy);
            const size_t at = offset + row * pitch + 3 * (size_t(x) * reduce + dx);
            sum += uint8_t(bmp[at + size_t(2 - k)]);  // stored B, G, R
          }
        out.pixels[(size_t(y) * out.width + x) * 3 + size_t(k)] =
            uint8_t((sum + reduce * reduce / 2) / (reduce * reduce));
      }
  return out;
}

}  // namespace mapdumps
