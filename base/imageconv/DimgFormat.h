// Per-format pixel access for the conversion family: every format expands to 8-bit R, G, B, A and
// packs back from them. Narrow fields widen with zero low bits and narrow by truncation; 565 keeps
// five significant green bits both ways; formats without alpha read as alpha 255.
// Everything here is a template over fixed formats, so no pixel loop tests a format.
#pragma once

#include "base/DImagePixel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kosm::dimg {

struct Rgba {
  uint32_t r, g, b, a;
};

// 16-bit pixels are little-endian words and 32-bit pixels are read as little-endian words too;
// on a little-endian host these are plain (unaligned) word moves, which the vectoriser handles.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint32_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void Store16(uint8_t* p, uint32_t v) {
  const uint16_t w = uint16_t(v);
  std::memcpy(p, &w, 2);
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
#else
inline uint32_t Load16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

inline void Store16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
#endif

template <uint32_t F>
struct Fmt;

// Bytes R, G, B, A.
template <>
struct Fmt<DIMG_RGBA32> {
  static constexpr uint32_t kBytes = 4;
  static constexpr bool kAlpha = true;
  static Rgba Expand(const uint8_t* p) {
    const uint32_t w = Load32(p);
    return {w & 255, (w >> 8) & 255, (w >> 16) & 255, w >> 24};
  }
  static uint32_t Green(const uint8_t* p) { return p[1]; }
  static void Pack(uint8_t* p, Rgba c) { Store32(p, c.r | (c.g << 8) | (c.b << 16) | (c.a << 24)); }
  static void PackColor(uint8_t* p, Rgba c) {
    p[0] = uint8_t(c.r);
    p[1] = uint8_t(c.g);
    p[2] = uint8_t(c.b);
  }
  static void PackAlpha(uint8_t* p, uint32_t a) { p[3] = uint8_t(a); }
};

// Bytes R, G, B.
template <>
struct Fmt<DIMG_RGB24> {
  static constexpr uint32_t kBytes = 3;
  static constexpr bool kAlpha = false;
  static Rgba Expand(const uint8_t* p) { return {p[0], p[1], p[2], 255}; }
  static uint32_t Green(const uint8_t* p) { return p[1]; }
  static void Pack(uint8_t* p, Rgba c) {
    p[0] = uint8_t(c.r);
    p[1] = uint8_t(c.g);
    p[2] = uint8_t(c.b);
  }
};

// Bytes B, G, R, A.
template <>
struct Fmt<DIMG_BGRA32> {
  static constexpr uint32_t kBytes = 4;
  static constexpr bool kAlpha = true;
  static Rgba Expand(const uint8_t* p) {
    const uint32_t w = Load32(p);
    return {(w >> 16) & 255, (w >> 8) & 255, w & 255, w >> 24};
  }
  static uint32_t Green(const uint8_t* p) { return p[1]; }
  static void Pack(uint8_t* p, Rgba c) { Store32(p, c.b | (c.g << 8) | (c.r << 16) | (c.a << 24)); }
  static void PackColor(uint8_t* p, Rgba c) {
    p[0] = uint8_t(c.b);
    p[1] = uint8_t(c.g);
    p[2] = uint8_t(c.r);
  }
  static void PackAlpha(uint8_t* p, uint32_t a) { p[3] = uint8_t(a); }
};

// Bytes B, G, R.
template <>
struct Fmt<DIMG_BGR24> {
  static constexpr uint32_t kBytes = 3;
  static constexpr bool kAlpha = false;
  static Rgba Expand(const uint8_t* p) { return {p[2], p[1], p[0], 255}; }
  static uint32_t Green(const uint8_t* p) { return p[1]; }
  static void Pack(uint8_t* p, Rgba c) {
    p[0] = uint8_t(c.b);
    p[1] = uint8_t(c.g);
    p[2] = uint8_t(c.r);
  }
};

// Word: A bit 15, R bits 10-14, G bits 5-9, B bits 0-4.
template <>
struct Fmt<DIMG_ARGB1555> {
  static constexpr uint32_t kBytes = 2;
  static constexpr bool kAlpha = true;
  static Rgba Expand(const uint8_t* p) {
    const uint32_t w = Load16(p);
    return {((w >> 10) & 31) << 3, ((w >> 5) & 31) << 3, (w & 31) << 3, (w >> 15) * 255u};
  }
  static uint32_t Green(const uint8_t* p) { return ((Load16(p) >> 5) & 31) << 3; }
  static uint32_t ColorBits(Rgba c) { return ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3); }
  static void Pack(uint8_t* p, Rgba c) { Store16(p, ((c.a >> 7) << 15) | ColorBits(c)); }
  static void PackColor(uint8_t* p, Rgba c) { Store16(p, (Load16(p) & 0x8000) | ColorBits(c)); }
  static void PackAlpha(uint8_t* p, uint32_t a) { Store16(p, (Load16(p) & 0x7FFF) | ((a >> 7) << 15)); }
};

// Word: A bits 12-15, R bits 8-11, G bits 4-7, B bits 0-3.
template <>
struct Fmt<DIMG_ARGB4444> {
  static constexpr uint32_t kBytes = 2;
  static constexpr bool kAlpha = true;
  static Rgba Expand(const uint8_t* p) {
    const uint32_t w = Load16(p);
    return {((w >> 8) & 15) << 4, ((w >> 4) & 15) << 4, (w & 15) << 4, (w >> 12) << 4};
  }
  static uint32_t Green(const uint8_t* p) { return ((Load16(p) >> 4) & 15) << 4; }
  static uint32_t ColorBits(Rgba c) { return ((c.r >> 4) << 8) | ((c.g >> 4) << 4) | (c.b >> 4); }
  static void Pack(uint8_t* p, Rgba c) { Store16(p, ((c.a >> 4) << 12) | ColorBits(c)); }
  static void PackColor(uint8_t* p, Rgba c) { Store16(p, (Load16(p) & 0xF000) | ColorBits(c)); }
  static void PackAlpha(uint8_t* p, uint32_t a) { Store16(p, (Load16(p) & 0x0FFF) | ((a >> 4) << 12)); }
};

// Word: R bits 11-15, G bits 5-10, B bits 0-4. Green carries five significant bits: bit 5 is
// ignored on reading and written as 0.
template <>
struct Fmt<DIMG_RGB565> {
  static constexpr uint32_t kBytes = 2;
  static constexpr bool kAlpha = false;
  static Rgba Expand(const uint8_t* p) {
    const uint32_t w = Load16(p);
    return {((w >> 11) & 31) << 3, ((w >> 6) & 31) << 3, (w & 31) << 3, 255};
  }
  static uint32_t Green(const uint8_t* p) { return ((Load16(p) >> 6) & 31) << 3; }
  static void Pack(uint8_t* p, Rgba c) { Store16(p, ((c.r >> 3) << 11) | ((c.g >> 3) << 6) | (c.b >> 3)); }
};

// Bytes Y, Cr, Cb through the start-up tables.
template <>
struct Fmt<DIMG_YCRCB24> {
  static constexpr uint32_t kBytes = 3;
  static constexpr bool kAlpha = false;
  static Rgba Expand(const uint8_t* p) {
    return {DimgYCrToR(p), DimgYCrCbToG(p[0], p[1], p[2]), DimgYCbToB(p), 255};
  }
  static uint32_t Green(const uint8_t* p) { return DimgYCrCbToG(p[0], p[1], p[2]); }
  static void Pack(uint8_t* p, Rgba c) {
    p[0] = DimgRGBToY(c.r, c.g, c.b);
    p[1] = DimgRGBToCr(c.r, c.g, c.b);
    p[2] = DimgRGBToCb(c.r, c.g, c.b);
  }
};

// Formats 0 to 3 hold one byte per channel; 0 and 1 start with red, 2 and 3 with blue.
template <uint32_t F>
constexpr bool kByteFormat = F <= DIMG_BGR24;
template <uint32_t F>
constexpr bool kRedFirst = F == DIMG_RGBA32 || F == DIMG_RGB24;

// Exchanges bytes 0 and 2 of a pixel word.
inline uint32_t SwapRedBlue(uint32_t v) {
  return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}

// ---- Per-pixel operations. Each has Pixel(d, s, option) and Row(d, s, count, option). ----

// The plain conversion: pack the expansion, with the two exceptions of the blit.
template <uint32_t D, uint32_t S>
struct BltOp {
  static constexpr bool kWrites = true;
  static void Pixel(uint8_t* d, const uint8_t* s, uint8_t) { Fmt<D>::Pack(d, Fmt<S>::Expand(s)); }
  static void Row(uint8_t* __restrict d, const uint8_t* __restrict s, uint32_t n, uint8_t option) {
    // Expansion and packing are inverse for formats 0 to 5, and 565 is copied word for word
    // (bit 5 kept), so same-format rows other than Y, Cr, Cb are plain byte moves.
    if constexpr (D == S && D != DIMG_YCRCB24) {
      std::memcpy(d, s, size_t(n) * Fmt<D>::kBytes);
    } else if constexpr (kByteFormat<D> && kByteFormat<S> && Fmt<D>::kBytes == 4 && Fmt<S>::kBytes == 3) {
      // Four 3-byte pixels are three words: rebuild four 32-bit pixels with shifts.
      size_t x = 0;
      for (; x + 4 <= n; x += 4) {
        const uint32_t w0 = Load32(s + 3 * x), w1 = Load32(s + 3 * x + 4), w2 = Load32(s + 3 * x + 8);
        uint32_t p0 = w0 & 0xFFFFFF;
        uint32_t p1 = (w0 >> 24) | ((w1 & 0xFFFF) << 8);
        uint32_t p2 = (w1 >> 16) | ((w2 & 0xFF) << 16);
        uint32_t p3 = w2 >> 8;
        if constexpr (kRedFirst<D> != kRedFirst<S>) {
          p0 = SwapRedBlue(p0), p1 = SwapRedBlue(p1), p2 = SwapRedBlue(p2), p3 = SwapRedBlue(p3);
        }
        Store32(d + 4 * x, p0 | 0xFF000000u);
        Store32(d + 4 * x + 4, p1 | 0xFF000000u);
        Store32(d + 4 * x + 8, p2 | 0xFF000000u);
        Store32(d + 4 * x + 12, p3 | 0xFF000000u);
      }
      for (; x < n; ++x) Pixel(d + 4 * x, s + 3 * x, option);
    } else if constexpr (kByteFormat<D> && kByteFormat<S> && (Fmt<D>::kBytes == 3 || Fmt<S>::kBytes == 3)) {
      // Among the byte formats only bytes move: red and blue swap places when the orders
      // differ, a missing alpha becomes 255.
      constexpr size_t db = Fmt<D>::kBytes, sb = Fmt<S>::kBytes;
      constexpr size_t r = kRedFirst<D> == kRedFirst<S> ? 0 : 2;
      for (size_t x = 0; x < n; ++x) {
        d[db * x + 0] = s[sb * x + r];
        d[db * x + 1] = s[sb * x + 1];
        d[db * x + 2] = s[sb * x + 2 - r];
        if constexpr (db == 4) d[db * x + 3] = sb == 4 ? s[sb * x + 3] : uint8_t(255);
      }
    } else if constexpr (D == DIMG_ARGB4444 && S == DIMG_ARGB1555) {
      for (size_t x = 0; x < n; ++x) Store16(d + 2 * x, Dimg1555To4444(uint16_t(Load16(s + 2 * x))));
    } else {
      for (size_t x = 0; x < n; ++x) Pixel(d + x * Fmt<D>::kBytes, s + x * Fmt<S>::kBytes, option);
    }
  }
};

template <>
inline void BltOp<DIMG_ARGB4444, DIMG_ARGB1555>::Pixel(uint8_t* d, const uint8_t* s, uint8_t) {
  Store16(d, Dimg1555To4444(uint16_t(Load16(s))));
}

template <>
inline void BltOp<DIMG_RGB565, DIMG_RGB565>::Pixel(uint8_t* d, const uint8_t* s, uint8_t) {
  d[0] = s[0];
  d[1] = s[1];
}

// Copies the colour fields; a destination alpha field keeps its value.
template <uint32_t D, uint32_t S>
struct CopyColorOp {
  static constexpr bool kWrites = true;
  static void Pixel(uint8_t* d, const uint8_t* s, uint8_t option) {
    if constexpr (Fmt<D>::kAlpha)
      Fmt<D>::PackColor(d, Fmt<S>::Expand(s));
    else
      BltOp<D, S>::Pixel(d, s, option);
  }
  static void Row(uint8_t* __restrict d, const uint8_t* __restrict s, uint32_t n, uint8_t option) {
    if constexpr (!Fmt<D>::kAlpha) {
      BltOp<D, S>::Row(d, s, n, option);
    } else {
      for (size_t x = 0; x < n; ++x) Pixel(d + x * Fmt<D>::kBytes, s + x * Fmt<S>::kBytes, option);
    }
  }
};

// Writes only the destination alpha, from the source's expanded green; nothing without alpha.
template <uint32_t D, uint32_t S>
struct AlphaFromGreenOp {
  static constexpr bool kWrites = Fmt<D>::kAlpha;
  static void Pixel(uint8_t* d, const uint8_t* s, uint8_t) {
    if constexpr (Fmt<D>::kAlpha) Fmt<D>::PackAlpha(d, Fmt<S>::Green(s));
  }
  static void Row(uint8_t* __restrict d, const uint8_t* __restrict s, uint32_t n, uint8_t option) {
    if constexpr (Fmt<D>::kAlpha) {
      for (size_t x = 0; x < n; ++x) Pixel(d + x * Fmt<D>::kBytes, s + x * Fmt<S>::kBytes, option);
    }
  }
};

// Copies the colour fields and sets the alpha field to the option byte.
template <uint32_t D, uint32_t S>
struct ConstAlphaOp {
  static constexpr bool kWrites = true;
  static void Pixel(uint8_t* d, const uint8_t* s, uint8_t option) {
    if constexpr (Fmt<D>::kAlpha) {
      Rgba c = Fmt<S>::Expand(s);
      c.a = option;
      Fmt<D>::Pack(d, c);
    } else {
      BltOp<D, S>::Pixel(d, s, option);
    }
  }
  static void Row(uint8_t* __restrict d, const uint8_t* __restrict s, uint32_t n, uint8_t option) {
    if constexpr (!Fmt<D>::kAlpha) {
      BltOp<D, S>::Row(d, s, n, option);
    } else {
      for (size_t x = 0; x < n; ++x) Pixel(d + x * Fmt<D>::kBytes, s + x * Fmt<S>::kBytes, option);
    }
  }
};

}  // namespace kosm::dimg
