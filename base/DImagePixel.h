// Pixel functions shared by the image conversion family: the Y, Cr, Cb format (7) to and from
// R, G, B through thirteen start-up tables, and the direct converters between the 16-bit formats.
// The tables must be filled once (DimgInitYCrCbTables) before any format 7 pixel is converted.
#pragma once

#include <cstdint>

namespace kosm {

// The eight pixel formats; the channel order is the byte order in memory, 16-bit formats are one
// little-endian word per pixel.
enum : uint32_t {
  DIMG_RGBA32 = 0,
  DIMG_RGB24 = 1,
  DIMG_BGRA32 = 2,
  DIMG_BGR24 = 3,
  DIMG_ARGB1555 = 4,
  DIMG_ARGB4444 = 5,
  DIMG_RGB565 = 6,
  DIMG_YCRCB24 = 7,
};

constexpr uint32_t DimgFormatCount = 8;

constexpr uint32_t DimgBitsPerPixel(uint32_t format) {
  switch (format) {
    case DIMG_RGBA32:
    case DIMG_BGRA32:
      return 32;
    case DIMG_ARGB1555:
    case DIMG_ARGB4444:
    case DIMG_RGB565:
      return 16;
    default:
      return 24;
  }
}

constexpr uint32_t DimgBytesPerPixel(uint32_t format) { return (DimgBitsPerPixel(format) + 7) / 8; }

// The colour-conversion tables of format 7: 128 times the full-range coefficients (RCr and BCb
// unscaled), each entry rounded from a single-precision product, halves to even.
struct DimgYCrCbTables {
  int32_t yr[256], yg[256], yb[256];
  int32_t crr[256], crg[256], crb[256];
  int32_t cbr[256], cbg[256], cbb[256];
  int32_t rcr[256];
  int32_t gcr[256], gcb[256];
  int32_t bcb[256];
};

extern DimgYCrCbTables DimgYCrCb;

// Fills the tables; the program's entry point calls it once before any image is converted.
void DimgInitYCrCbTables();

inline uint8_t DimgClampByte(int32_t v) { return v < 0 ? uint8_t(0) : v > 255 ? uint8_t(255) : uint8_t(v); }

// >> on a negative int is an arithmetic shift (rounds toward minus infinity), as the tables need.
inline uint8_t DimgRGBToY(uint32_t r, uint32_t g, uint32_t b) {
  const DimgYCrCbTables& t = DimgYCrCb;
  return DimgClampByte((t.yr[r & 255] + t.yg[g & 255] + t.yb[b & 255]) >> 7);
}

inline uint8_t DimgRGBToCr(uint32_t r, uint32_t g, uint32_t b) {
  const DimgYCrCbTables& t = DimgYCrCb;
  return DimgClampByte(((t.crr[r & 255] + t.crg[g & 255] + t.crb[b & 255]) >> 7) + 128);
}

inline uint8_t DimgRGBToCb(uint32_t r, uint32_t g, uint32_t b) {
  const DimgYCrCbTables& t = DimgYCrCb;
  return DimgClampByte(((t.cbr[r & 255] + t.cbg[g & 255] + t.cbb[b & 255]) >> 7) + 128);
}

// pixel: the three bytes Y, Cr, Cb of a format 7 pixel.
inline uint8_t DimgYCrToR(const uint8_t* pixel) {
  return DimgClampByte(int32_t(pixel[0]) + DimgYCrCb.rcr[pixel[1]]);
}

inline uint8_t DimgYCrCbToG(uint32_t y, uint32_t cr, uint32_t cb) {
  const DimgYCrCbTables& t = DimgYCrCb;
  return DimgClampByte(int32_t(y & 255) + ((t.gcr[cr & 255] + t.gcb[cb & 255]) >> 7));
}

inline uint8_t DimgYCbToB(const uint8_t* pixel) {
  return DimgClampByte(int32_t(pixel[0]) + DimgYCrCb.bcb[pixel[2]]);
}

// Direct 16-bit converters. No bit is replicated: a wider field gets zero low bits, a narrower
// one keeps the top bits.
constexpr uint16_t Dimg4444To1555(uint16_t p) {
  return uint16_t(((p & 0x8000u)) | ((p & 0x0F00u) << 3) | ((p & 0x00F0u) << 2) | ((p & 0x000Fu) << 1));
}

constexpr uint16_t Dimg565To1555(uint16_t p) {
  return uint16_t(0x8000u | ((p >> 1) & 0x7C00u) | ((p >> 1) & 0x03E0u) | (p & 0x001Fu));
}

constexpr uint16_t Dimg1555To4444(uint16_t p) {
  return uint16_t(((p & 0x8000u) ? 0x8000u : 0u) | ((p >> 3) & 0x0F00u) | ((p >> 2) & 0x00F0u) |
                  ((p >> 1) & 0x000Fu));
}

constexpr uint16_t Dimg565To4444(uint16_t p) {
  return uint16_t(0xF000u | ((p >> 4) & 0x0F00u) | ((p >> 3) & 0x00F0u) | ((p >> 1) & 0x000Fu));
}

constexpr uint16_t Dimg4444To565(uint16_t p) {
  return uint16_t(((p & 0x0F00u) << 4) | ((p & 0x00F0u) << 3) | ((p & 0x000Fu) << 1));
}

}  // namespace kosm
