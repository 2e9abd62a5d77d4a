// GDI stand-in for memory bitmaps: memory device contexts, DIB sections described by BITMAPINFO
// bytes, and BitBlt with a plain source copy. Enough to turn a plug-in's picture of any bit depth
// (1, 4 and 8 bits with a colour table; 16 and 32 bits plain or with colour masks; 24 bits) into
// 24-bit B, G, R rows. Nothing is drawn on a screen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct HDC__;
using HDC = HDC__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;

constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3;
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t kBitmapInfoHeaderSize = 40;

// BITMAPINFOHEADER, read and written field by field (little-endian, 40 bytes).
struct BitmapInfoHeader {
  uint32_t size = kBitmapInfoHeaderSize;
  int32_t width = 0;
  int32_t height = 0;  // negative: rows top-down
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = BI_RGB;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};
bool readBitmapInfoHeader(const void* bytes, size_t size, BitmapInfoHeader* header);
void writeBitmapInfoHeader(const BitmapInfoHeader& header, void* bytes);
// Bytes per row of a DIB: ((bits per pixel x width + 31) / 32) x 4; 0 when that does not fit 32 bits.
uint32_t dibStride(int32_t width, uint16_t bitCount);

HDC createCompatibleDC(HDC dc);
bool deleteDC(HDC dc);
// Selects the bitmap into the context; returns the one selected before (null at first).
HBITMAP selectObject(HDC dc, HBITMAP bitmap);
// A DIB section from BITMAPINFO bytes (header, then the colour masks or table); its zero-filled
// pixels come back through `bits`. Null for a malformed or unsupported description.
HBITMAP createDIBSection(HDC dc, const void* bitmapInfo, size_t infoSize, void** bits);
// Copies a rectangle between the bitmaps selected into two contexts (only SRCCOPY into a 24-bit
// destination), converting the pixel format; rows are matched top to bottom whatever the row order.
bool bitBlt(HDC destination, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
            int32_t sourceY, uint32_t operation);
bool deleteObject(HBITMAP bitmap);
// Live device contexts and bitmaps (tests check that nothing is left).
size_t gdiLiveObjects();

}  // namespace platform
