#include "platform/Gdi.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "base/DBytes.h"

namespace platform {

struct HDC__ {
  HBITMAP selected = nullptr;
};

struct HBITMAP__ {
  BitmapInfoHeader header;
  uint32_t stride = 0;
  uint32_t rows = 0;
  uint32_t masks[3] = {};
  uint8_t palette[256][4] = {};  // B, G, R, reserved
  std::vector<uint8_t> pixels;
};

namespace {

std::atomic<size_t> liveObjects{0};

// Scales a masked field to 8 bits.
uint8_t maskedChannel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  uint32_t fieldMask = mask >> shift;
  uint32_t value = (pixel & mask) >> shift;
  int bits = 0;
  while (bits < 32 && ((fieldMask >> bits) & 1) != 0) ++bits;
  if (bits >= 8) return uint8_t(value >> (bits - 8));
  return uint8_t((value * 255 + fieldMask / 2) / fieldMask);
}

// B, G, R of pixel (x, row) of a bitmap, where row counts in memory order.
void readPixel(const HBITMAP__& b, uint32_t x, const uint8_t* row, uint8_t* bgr) {
  const uint16_t bits = b.header.bitCount;
  if (bits <= 8) {
    uint32_t bitOffset = x * bits;
    uint32_t byte = row[bitOffset / 8];
    uint32_t index = (byte >> (8 - bits - bitOffset % 8)) & ((1u << bits) - 1);
    std::memcpy(bgr, b.palette[index], 3);
    return;
  }
  if (bits == 24) {
    std::memcpy(bgr, row + 3 * x, 3);
    return;
  }
  uint32_t pixel = bits == 16 ? kosm::DLoadU16LE(row + 2 * x) : kosm::DLoadU32LE(row + 4 * x);
  bgr[0] = maskedChannel(pixel, b.masks[2]);
  bgr[1] = maskedChannel(pixel, b.masks[1]);
  bgr[2] = maskedChannel(pixel, b.masks[0]);
}

}  // namespace

bool readBitmapInfoHeader(const void* bytes, size_t size, BitmapInfoHeader* h) {
  if (bytes == nullptr || size < kBitmapInfoHeaderSize || h == nullptr) return false;
  kosm::DByteReader in(bytes, kBitmapInfoHeaderSize);
  h->size = in.U32();
  h->width = in.I32();
  h->height = in.I32();
  h->planes = in.U16();
  h->bitCount = in.U16();
  h->compression = in.U32();
  h->sizeImage = in.U32();
  h->xPelsPerMeter = in.I32();
  h->yPelsPerMeter = in.I32();
  h->clrUsed = in.U32();
  h->clrImportant = in.U32();
  return in.Ok();
}

void writeBitmapInfoHeader(const BitmapInfoHeader& h, void* bytes) {
  kosm::DByteWriter out(bytes, kBitmapInfoHeaderSize);
  out.U32(h.size);
  out.I32(h.width);
  out.I32(h.height);
  out.U16(h.planes);
  out.U16(h.bitCount);
  out.U32(h.compression);
  out.U32(h.sizeImage);
  out.I32(h.xPelsPerMeter);
  out.I32(h.yPelsPerMeter);
  out.U32(h.clrUsed);
  out.U32(h.clrImportant);
}

uint32_t dibStride(int32_t width, uint16_t bitCount) {
  if (width <= 0 || bitCount == 0) return 0;
  uint64_t stride = (uint64_t(bitCount) * uint64_t(width) + 31) / 32 * 4;
  return stride > 0xFFFFFFFFu ? 0 : uint32_t(stride);
}

HDC createCompatibleDC(HDC) {
  HDC dc = new (std::nothrow) HDC__;
  if (dc != nullptr) ++liveObjects;
  return dc;
}

bool deleteDC(HDC dc) {
  if (dc == nullptr) return false;
  delete dc;
  --liveObjects;
  return true;
}

HBITMAP selectObject(HDC dc, HBITMAP bitmap) {
  if (dc == nullptr) return nullptr;
  HBITMAP previous = dc->selected;
  dc->selected = bitmap;
  return previous;
}

HBITMAP createDIBSection(HDC, const void* bitmapInfo, size_t infoSize, void** bits) {
  if (bits != nullptr) *bits = nullptr;
  BitmapInfoHeader h;
  if (!readBitmapInfoHeader(bitmapInfo, infoSize, &h) || h.size < kBitmapInfoHeaderSize || h.size > infoSize)
    return nullptr;
  const uint16_t depth = h.bitCount;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return nullptr;
  if (h.compression != BI_RGB && !(h.compression == BI_BITFIELDS && (depth == 16 || depth == 32)))
    return nullptr;
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return nullptr;
  const uint32_t rows = uint32_t(h.height < 0 ? -h.height : h.height);
  const uint32_t stride = dibStride(h.width, depth);
  if (stride == 0 || uint64_t(stride) * rows > 0x7FFFFFFFu) return nullptr;

  HBITMAP b = new (std::nothrow) HBITMAP__;
  if (b == nullptr) return nullptr;
  b->header = h;
  b->stride = stride;
  b->rows = rows;
  const uint8_t* table = static_cast<const uint8_t*>(bitmapInfo) + h.size;
  const size_t tableBytes = infoSize - h.size;
  if (depth <= 8) {
    uint32_t entries = h.clrUsed == 0 || h.clrUsed > (1u << depth) ? (1u << depth) : h.clrUsed;
    if (tableBytes / 4 < entries) {
      delete b;
      return nullptr;
    }
    std::memcpy(b->palette, table, 4 * size_t(entries));
  } else if (h.compression == BI_BITFIELDS) {
    // Masks follow a 40-byte header; larger headers carry them at the same offset.
    const uint8_t* m = static_cast<const uint8_t*>(bitmapInfo) + kBitmapInfoHeaderSize;
    if (infoSize < kBitmapInfoHeaderSize + 12) {
      delete b;
      return nullptr;
    }
    kosm::DByteReader masks(m, 12);
    for (uint32_t& mask : b->masks) mask = masks.U32();
  } else if (depth == 16) {
    b->masks[0] = 0x7C00;
    b->masks[1] = 0x03E0;
    b->masks[2] = 0x001F;
  } else if (depth == 32) {
    b->masks[0] = 0xFF0000;
    b->masks[1] = 0x00FF00;
    b->masks[2] = 0x0000FF;
  }
  try {
    b->pixels.assign(size_t(stride) * rows, 0);
  } catch (const std::bad_alloc&) {
    delete b;
    return nullptr;
  }
  ++liveObjects;
  if (bits != nullptr) *bits = b->pixels.data();
  return b;
}

bool bitBlt(HDC destination, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
            int32_t sourceY, uint32_t operation) {
  if (destination == nullptr || source == nullptr || operation != SRCCOPY) return false;
  HBITMAP d = destination->selected;
  HBITMAP s = source->selected;
  if (d == nullptr || s == nullptr || d->header.bitCount != 24 || width < 0 || height < 0) return false;
  for (int32_t j = 0; j < height; ++j) {
    const int64_t dy = int64_t(y) + j, sy = int64_t(sourceY) + j;
    if (dy < 0 || sy < 0 || dy >= d->rows || sy >= s->rows) continue;
    // Rows count from the top; a bottom-up bitmap keeps its top row last in memory.
    const uint32_t dRow = d->header.height < 0 ? uint32_t(dy) : d->rows - 1 - uint32_t(dy);
    const uint32_t sRow = s->header.height < 0 ? uint32_t(sy) : s->rows - 1 - uint32_t(sy);
    uint8_t* out = d->pixels.data() + size_t(dRow) * d->stride;
    const uint8_t* in = s->pixels.data() + size_t(sRow) * s->stride;
    for (int32_t i = 0; i < width; ++i) {
      const int64_t dx = int64_t(x) + i, sx = int64_t(sourceX) + i;
      if (dx < 0 || sx < 0 || dx >= d->header.width || sx >= s->header.width) continue;
      readPixel(*s, uint32_t(sx), in, out + 3 * dx);
    }
  }
  return true;
}

bool deleteObject(HBITMAP bitmap) {
  if (bitmap == nullptr) return false;
  delete bitmap;
  --liveObjects;
  return true;
}

size_t gdiLiveObjects() { return liveObjects.load(); }

}  // namespace platform
