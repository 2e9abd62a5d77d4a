// DimgLoad, the BMP reader and the BMP writer.
#include <cstring>
#include <vector>

#include "platform/DBytes.h"
#include "base/DExcept.h"
#include "base/DimgFile.h"
#include "base/imageconv/DimgConvert.h"
#include "platform/Gdi.h"

namespace kosm {

namespace {

// Sizes of the BMP file header and the 40-byte info header; both are read and written as one
// 54-byte block.
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;

struct BitmapHeader {
  uint32_t headerSize;
  uint32_t dataOffset;
  int32_t width;
  int32_t height;
  uint16_t bits;
  uint32_t compression;
  uint32_t coloursUsed;
};

// Reads both headers and the stream size; any stream error here is a plain false.
bool readBitmapHeader(DData& stream, BitmapHeader& h, uint64_t& streamSize) {
  try {
    stream.Seek(0, DData::kSeekBegin);
    uint8_t b[kFileHeaderSize + kInfoHeaderSize];
    if (stream.Read(b, kFileHeaderSize) != int32_t(kFileHeaderSize)) return false;
    if (stream.Read(b + kFileHeaderSize, kInfoHeaderSize) != int32_t(kInfoHeaderSize)) return false;
    DByteReader file(b, kFileHeaderSize);
    const uint16_t type = file.U16();
    file.Skip(8);  // file size and two reserved words
    h.dataOffset = file.U32();
    platform::BitmapInfoHeader info;
    if (type != ('B' | 'M' << 8) || !file.Ok() ||
        !platform::readBitmapInfoHeader(b + kFileHeaderSize, kInfoHeaderSize, &info))
      return false;
    h.headerSize = info.size;
    h.width = info.width;
    h.height = info.height;
    h.bits = info.bitCount;
    h.compression = info.compression;
    h.coloursUsed = info.clrUsed;
    // Only uncompressed (0) and bit-field (3) pixels are accepted. A non-positive width is
    // refused, while the sign of the height is kept for the row order.
    if (h.compression != 0 && h.compression != 3) return false;
    if (h.width <= 0) return false;
    const int32_t size = stream.GetSize();
    if (size < 0) return false;
    streamSize = uint64_t(size);
    // Leaves the stream just after the file header; the loader seeks again to where the palette,
    // masks or pixels begin.
    return stream.Seek(int32_t(kFileHeaderSize), DData::kSeekBegin);  // re-placed below
  } catch (const DExceptFile&) {
    return false;
  }
}

}  // namespace

bool DimgLoadBitmap(DData& stream, DImage& image) {
  BitmapHeader h;
  uint64_t streamSize = 0;
  if (!readBitmapHeader(stream, h, streamSize)) return false;

  // A negative height means top-down rows; its magnitude is the row count either way.
  const uint64_t rows = h.height < 0 ? uint64_t(-int64_t(h.height)) : uint64_t(h.height);
  const uint64_t width = uint64_t(h.width);
  uint64_t start = uint64_t(kFileHeaderSize) + h.headerSize;
  uint64_t paletteEntries = 0;
  uint64_t rowSize;
  uint64_t prefix = 0;  // bytes read between the headers and the first row
  switch (h.bits) {
    case 8:
      // A count of 0, or more than 256 colours, means a full 256-entry palette of 4 bytes per
      // entry.
      paletteEntries = (h.coloursUsed == 0 || h.coloursUsed > 256) ? 256 : h.coloursUsed;
      prefix = 4 * paletteEntries;
      // Rows are padded to 4 bytes. Width 5 gives 8 bytes here and 16 bytes (15 rounded up) at 24
      // bits; 32-bit rows need no padding.
      rowSize = (width + 3) & ~uint64_t(3);
      break;
    case 24:
      rowSize = (3 * width + 3) & ~uint64_t(3);
      break;
    case 32:
      // The three colour masks follow a 40-byte header only in the bit-field form; otherwise the
      // pixels start at the file's data offset.
      if (h.compression == 3 && h.headerSize == kInfoHeaderSize)
        prefix = 12;
      else if (h.dataOffset >= start)
        start = h.dataOffset;
      rowSize = 4 * width;
      break;
    default:
      return false;
  }
  // Everything the headers promise must really be in the stream before anything is made.
  if (rows == 0 || start > streamSize) return false;
  const uint64_t room = streamSize - start;
  // Each test subtracts instead of multiplying, so no product can overflow. Example: a 1000-byte
  // stream with start 54 has room 946, so a 256-entry palette (prefix 1024) is refused.
  if (prefix > room || rowSize > room - prefix || rows > (room - prefix) / rowSize) return false;
  if (!stream.Seek(int32_t(start), DData::kSeekBegin)) return false;

  uint8_t palette[256][4] = {};
  // The 12 spare bytes let the 12-byte mask read use this buffer even when a row is shorter, as a
  // 1-pixel 32-bit row is (4 bytes).
  std::vector<uint8_t> row(size_t(rowSize) + 12);
  if (h.bits == 32) {
    // The masks are only read past; the pixels are taken in the fixed blue, green, red, alpha byte
    // order.
    if (prefix != 0 && stream.Read(row.data(), 12) != 12) return false;
  }
  if (!image.Create(uint32_t(width), uint32_t(rows), 0)) return false;
  // The image stays locked while rows are written. Both exits below unlock it, and any failure
  // destroys it, so a false or thrown result leaves no half-filled image.
  image.Lock();
  try {
    bool ok = true;
    if (h.bits == 8) ok = stream.Read(palette, uint32_t(4 * paletteEntries)) == int32_t(4 * paletteEntries);
    for (uint64_t i = 0; ok && i < rows; ++i) {
      if (stream.Read(row.data(), uint32_t(rowSize)) != int32_t(rowSize)) {
        ok = false;
        break;
      }
      // Bottom-up files store the last row first: with 3 rows, i = 0 fills y = 2.
      const uint32_t y = uint32_t(h.height < 0 ? i : rows - 1 - i);
      uint8_t* out = image.GetPixelAddress(0, y);
      const uint8_t* in = row.data();
      for (uint64_t x = 0; x < width; ++x, out += 4) {
        switch (h.bits) {
          case 8: {
            // Palette entries are stored as blue, green, red, reserved; the output byte order is
            // red, green, blue, alpha.
            const uint8_t* entry = palette[in[x]];
            out[0] = entry[2];
            out[1] = entry[1];
            out[2] = entry[0];
            out[3] = 255;
            break;
          }
          case 24:
            out[0] = in[3 * x + 2];
            out[1] = in[3 * x + 1];
            out[2] = in[3 * x];
            out[3] = 255;
            break;
          default:
            out[0] = in[4 * x + 2];
            out[1] = in[4 * x + 1];
            out[2] = in[4 * x];
            out[3] = in[4 * x + 3];
            break;
        }
      }
    }
    image.Unlock();
    if (!ok) image.Destroy();
    return ok;
  } catch (...) {
    image.Unlock();
    image.Destroy();
    throw;
  }
}

bool DimgLoad(DData& stream, DImage& image) {
  if (DimgLoadBitmap(stream, image) || DimgLoadPng(stream, image) || DimgLoadJpeg(stream, image) ||
      DimgLoadSusie(stream, image))
    return true;
  DDebugPrint3("[DimgLoad] \"", stream.GetName(), "\": Load Error\n");
  return false;
}

namespace {

void writeAll(DData& stream, const void* data, uint32_t n) {
  // A closed stream fails without throwing: make every failure the stream's exception.
  if (n != 0 && stream.Write(data, n) != int32_t(n)) throw DExceptFile();
}

void writeHeaders(DData& stream, uint32_t fileSize, uint32_t dataOffset, uint32_t width, uint32_t height) {
  uint8_t b[kFileHeaderSize + kInfoHeaderSize] = {};
  DByteWriter file(b, kFileHeaderSize);
  file.Bytes("BM", 2);
  file.U32(fileSize);
  file.Zeros(4);  // two reserved words
  file.U32(dataOffset);
  platform::BitmapInfoHeader info;
  info.width = int32_t(width);
  info.height = int32_t(height);
  info.bitCount = 24;
  platform::writeBitmapInfoHeader(info, b + kFileHeaderSize);
  writeAll(stream, b, sizeof b);
}

}  // namespace

bool DimgWriteBitmap(DData& stream, const DImage& image) {
  // With the throw flag set, every stream failure becomes a DExceptFile, which the one handler
  // below catches.
  const bool previous = stream.SetThrow(true);
  DImageReverse temporary;
  try {
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    if (!stream.Seek(0, DData::kSeekBegin)) throw DExceptFile();
    // Placeholder headers with size and data offset 0 reserve the 54 bytes; they are rewritten
    // once both values are known.
    writeHeaders(stream, 0, 0, width, height);
    if (!temporary.Create(width, height, 3)) throw DExceptFile();
    // Draws the image into the temporary, whose rows hold 3 bytes per pixel and are written out in
    // memory order.
    DimgBlt(temporary, image, width, height, width, height, 0, 0);
    const int32_t dataOffset = stream.Tell();
    if (dataOffset < 0) throw DExceptFile();
    const uint32_t pitch = temporary.GetPitch();
    const uint32_t rowBytes = 3 * width;
    const uint8_t zeros[4] = {};
    const uint8_t* row = temporary.LockBuffer();
    for (uint32_t y = 0; y < height; ++y, row += pitch) {
      writeAll(stream, row, rowBytes);
      // Each row is padded with pitch - rowBytes zero bytes taken from the 4-byte zeros array.
      writeAll(stream, zeros, pitch - rowBytes);
    }
    temporary.Unlock();
    const int32_t size = stream.GetSize();
    if (size < 0 || !stream.Seek(0, DData::kSeekBegin)) throw DExceptFile();
    writeHeaders(stream, uint32_t(size), uint32_t(dataOffset), width, height);
    stream.SetThrow(previous);
    return true;
  } catch (const DExceptFile&) {
    stream.SetThrow(previous);
    // A caller that had set the throw flag gets the exception; any other caller gets the debug
    // message and false.
    if (previous) throw;
    DDebugPrint3("[DimgWriteBitmap] \"", stream.GetName(), "\": Write Error\n");
    return false;
  }
}

}  // namespace kosm
