// Test helpers for the image conversion family: an independent per-pixel reference written from
// the format rules (not from the library's templates), image fill and compare helpers, and a spy
// image that records the calls the operations make.
#pragma once

#include "base/DImage.h"
#include "base/imageconv/DimgConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dimgtest {

using kosm::DImage;

inline uint32_t Bpp(uint32_t format) {
  return format == 0 || format == 2 ? 4 : format == 4 || format == 5 || format == 6 ? 2 : 3;
}

inline bool HasAlpha(uint32_t format) { return format == 0 || format == 2 || format == 4 || format == 5; }

// ---- Y, Cr, Cb written straight from the coefficient table ----

inline int32_t Entry(int i, float factor) { return int32_t(std::nearbyint(float(i) * factor)); }

inline int32_t FloorDiv128(int32_t v) { return v >= 0 ? v / 128 : -((-v + 127) / 128); }

inline int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

inline int RefY(int r, int g, int b) {
  return Clamp(FloorDiv128(Entry(r, 38.272f) + Entry(g, 75.136f) + Entry(b, 14.592f)));
}
inline int RefCr(int r, int g, int b) {
  return Clamp(FloorDiv128(Entry(r, 64.0f) + Entry(g, -53.59232f) + Entry(b, -10.40768f)) + 128);
}
inline int RefCb(int r, int g, int b) {
  return Clamp(FloorDiv128(Entry(r, -21.59872f) + Entry(g, -42.40128f) + Entry(b, 64.0f)) + 128);
}
inline int RefR(int y, int cr, int) { return Clamp(y + Entry(cr - 128, 1.402f)); }
inline int RefG(int y, int cr, int cb) {
  return Clamp(y + FloorDiv128(Entry(cr - 128, -91.40992f) + Entry(cb - 128, -44.04992f)));
}
inline int RefB(int y, int, int cb) { return Clamp(y + Entry(cb - 128, 1.772f)); }

struct Px {
  int r, g, b, a;
};

inline uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

inline void SetWord(uint8_t* p, uint32_t w) {
  p[0] = uint8_t(w & 0xFF);
  p[1] = uint8_t(w >> 8);
}

// Expansion to 8-bit R, G, B, A: no bit replication, 565 green from its upper five bits.
inline Px RefExpand(uint32_t format, const uint8_t* p) {
  const uint32_t w = Word(p);
  switch (format) {
    case 0:
      return {p[0], p[1], p[2], p[3]};
    case 1:
      return {p[0], p[1], p[2], 255};
    case 2:
      return {p[2], p[1], p[0], p[3]};
    case 3:
      return {p[2], p[1], p[0], 255};
    case 4:
      return {int((w >> 10) & 31) * 8, int((w >> 5) & 31) * 8, int(w & 31) * 8, (w & 0x8000) ? 255 : 0};
    case 5:
      return {int((w >> 8) & 15) * 16, int((w >> 4) & 15) * 16, int(w & 15) * 16, int(w >> 12) * 16};
    case 6:
      return {int(w >> 11) * 8, int(((w >> 5) & 63) / 2) * 8, int(w & 31) * 8, 255};
    default:
      return {RefR(p[0], p[1], p[2]), RefG(p[0], p[1], p[2]), RefB(p[0], p[1], p[2]), 255};
  }
}

// Packing with truncation. Only the bytes of the format are written.
inline void RefPack(uint32_t format, uint8_t* p, Px c) {
  switch (format) {
    case 0:
      p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = uint8_t(c.a);
      break;
    case 1:
      p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
      break;
    case 2:
      p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = uint8_t(c.a);
      break;
    case 3:
      p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
      break;
    case 4:
      SetWord(p, uint32_t((c.a >= 128 ? 0x8000 : 0) | ((c.r / 8) << 10) | ((c.g / 8) << 5) | (c.b / 8)));
      break;
    case 5:
      SetWord(p, uint32_t(((c.a / 16) << 12) | ((c.r / 16) << 8) | ((c.g / 16) << 4) | (c.b / 16)));
      break;
    case 6:
      SetWord(p, uint32_t(((c.r / 8) << 11) | (((c.g / 8) * 2) << 5) | (c.b / 8)));
      break;
    default:
      p[0] = uint8_t(RefY(c.r, c.g, c.b)), p[1] = uint8_t(RefCr(c.r, c.g, c.b)),
      p[2] = uint8_t(RefCb(c.r, c.g, c.b));
      break;
  }
}

// The blit of one pixel, with its two exceptions (1555 to 4444 gives alpha nibble 8; 565 to 565
// copies the word).
inline void RefBlt(uint32_t df, uint8_t* d, uint32_t sf, const uint8_t* s) {
  if (df == 6 && sf == 6) {
    d[0] = s[0], d[1] = s[1];
    return;
  }
  if (df == 5 && sf == 4) {
    const uint32_t w = Word(s);
    const uint32_t r = (w >> 11) & 15, g = (w >> 6) & 15, b = (w >> 1) & 15;
    SetWord(d, ((w & 0x8000) ? 0x8000u : 0u) | (r << 8) | (g << 4) | b);
    return;
  }
  RefPack(df, d, RefExpand(sf, s));
}

enum class Op { Blt, CopyColor, AlphaFromGreen, ConstAlpha };

// The alpha field of a destination pixel set from an 8-bit value.
inline void RefSetAlpha(uint32_t df, uint8_t* d, int a) {
  if (df == 0 || df == 2)
    d[3] = uint8_t(a);
  else if (df == 4)
    SetWord(d, (Word(d) & 0x7FFF) | (a >= 128 ? 0x8000u : 0u));
  else if (df == 5)
    SetWord(d, (Word(d) & 0x0FFF) | (uint32_t(a / 16) << 12));
}

inline int RefAlphaOf(uint32_t df, const uint8_t* d) {
  if (df == 0 || df == 2) return d[3];
  if (df == 4) return Word(d) >> 15;
  if (df == 5) return int(Word(d) >> 12);
  return -1;
}

inline void RefOp(Op op, uint32_t df, uint8_t* d, uint32_t sf, const uint8_t* s, uint8_t option) {
  const bool alpha = HasAlpha(df);
  switch (op) {
    case Op::Blt:
      RefBlt(df, d, sf, s);
      return;
    case Op::CopyColor:
      if (!alpha) {
        RefBlt(df, d, sf, s);
      } else {
        uint8_t old[4] = {d[0], d[1], 0, 0};
        if (Bpp(df) == 4) old[2] = d[2], old[3] = d[3];
        const int keep = RefAlphaOf(df, old);
        RefPack(df, d, RefExpand(sf, s));
        // Put the old alpha field back, bit for bit.
        if (df == 0 || df == 2)
          d[3] = uint8_t(keep);
        else if (df == 4)
          SetWord(d, (Word(d) & 0x7FFF) | (uint32_t(keep) << 15));
        else
          SetWord(d, (Word(d) & 0x0FFF) | (uint32_t(keep) << 12));
      }
      return;
    case Op::AlphaFromGreen:
      if (alpha) RefSetAlpha(df, d, RefExpand(sf, s).g);
      return;
    case Op::ConstAlpha:
      if (!alpha) {
        RefBlt(df, d, sf, s);
      } else {
        RefPack(df, d, RefExpand(sf, s));
        RefSetAlpha(df, d, option);
      }
      return;
  }
}

inline void RunOp(Op op, DImage& d, const DImage& s, uint32_t dw, uint32_t dh, uint32_t sw, uint32_t sh,
                  uint8_t option, uint8_t spare = 0) {
  switch (op) {
    case Op::Blt:
      kosm::DimgBlt(d, s, dw, dh, sw, sh, option, spare);
      break;
    case Op::CopyColor:
      kosm::DimgCopyColor(d, s, dw, dh, sw, sh, option, spare);
      break;
    case Op::AlphaFromGreen:
      kosm::DimgCopyAlphaFromGreen(d, s, dw, dh, sw, sh, option, spare);
      break;
    case Op::ConstAlpha:
      kosm::DimgCopyConstAlpha(d, s, dw, dh, sw, sh, option, spare);
      break;
  }
}

// Nearest-neighbour stepping in closed form: min(floor((2nk + c - 1) / 2c), n - 1).
inline uint32_t NearestIndex(uint32_t n, uint32_t c, uint32_t k) {
  const uint64_t i = (2ull * n * k + c - 1) / (2ull * c);
  return uint32_t(i < n - 1 ? i : n - 1);
}

// Deterministic byte source.
class Bytes {
 public:
  explicit Bytes(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint8_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return uint8_t(state_ >> 24);
  }

 private:
  uint32_t state_;
};

// Fills every byte of the pixel memory, padding included, so untouched bytes can be checked.
inline void FillRandom(DImage& image, uint32_t seed) {
  Bytes bytes(seed);
  uint8_t* base = image.LockBuffer();
  const size_t total = size_t(image.GetPitch()) * image.GetHeight();
  for (size_t i = 0; i < total; ++i) base[i] = bytes.Next();
}

// Copy of the whole pixel memory (lowest address upward).
inline std::vector<uint8_t> Snapshot(DImage& image) {
  const uint8_t* base = image.LockBuffer();
  return std::vector<uint8_t>(base, base + size_t(image.GetPitch()) * image.GetHeight());
}

inline std::unique_ptr<DImage> MakeImage(bool reverse, uint32_t w, uint32_t h, uint32_t format,
                                         uint32_t pitch = 0) {
  std::unique_ptr<DImage> image =
      reverse ? std::make_unique<kosm::DImageReverse>() : std::make_unique<DImage>();
  EXPECT_TRUE(image->Create(w, h, pitch, format));
  return image;
}

inline std::string Hex(const uint8_t* p, uint32_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (uint32_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// An image that records the calls the operations make on it.
class SpyImage : public DImage {
 public:
  SpyImage(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}

  uint32_t GetFormat() const override {
    log_.push_back(name_ + " GetFormat");
    return DImage::GetFormat();
  }
  uint8_t* Lock() override {
    log_.push_back(name_ + " Lock");
    return DImage::Lock();
  }
  const uint8_t* Lock() const override {
    log_.push_back(name_ + " Lock");
    return DImage::Lock();
  }
  void Unlock() const override { log_.push_back(name_ + " Unlock"); }
  // Forces a format value (beyond 7 too) without touching the pixels.
  void SetFormatField(uint32_t format) { format_ = format; }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

}  // namespace dimgtest

// The tables are filled once per test program, before any test runs, as the entry point does.
#define DIMG_TEST_TABLES()                                          \
  namespace {                                                       \
  const bool dimgTablesReady = (kosm::DimgInitYCrCbTables(), true); \
  }
