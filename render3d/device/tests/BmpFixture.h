// 32-bit bottom-up BMP files built in memory, for tests that load pictures through the texture loaders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace testbmp {

inline void putLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
}

// pixel(x, y) gives 0xAARRGGBB, y counted from the top.
inline std::string bmp32(uint32_t w, uint32_t h, const std::function<uint32_t(uint32_t, uint32_t)>& pixel) {
  std::string s = "BM";
  putLe(s, 54 + w * h * 4, 4);
  putLe(s, 0, 4);
  putLe(s, 54, 4);
  putLe(s, 40, 4);
  putLe(s, w, 4);
  putLe(s, h, 4);
  putLe(s, 1, 2);   // planes
  putLe(s, 32, 2);  // bits
  putLe(s, 0, 4);
  putLe(s, w * h * 4, 4);
  putLe(s, 2835, 4);
  putLe(s, 2835, 4);
  putLe(s, 0, 4);
  putLe(s, 0, 4);
  for (uint32_t row = h; row-- > 0;)
    for (uint32_t x = 0; x < w; ++x) putLe(s, pixel(x, row), 4);
  return s;
}

inline std::string solidBmp(uint32_t w, uint32_t h, uint32_t colour = 0xFF204060u) {
  return bmp32(w, h, [colour](uint32_t, uint32_t) { return colour; });
}

}  // namespace testbmp
