/*
 * Tests the image readers and the bitmap writer against files built in memory. BMP bytes are
 * assembled field by field, while PNG and JPEG files are written with libpng and libjpeg; each
 * file is fed through a DData opened over a MemoryFile override. Results are compared pixel by
 * pixel through GetPixelAddress, and JPEG results are compared with the same library's own decode.
 * DebugCapture redirects the debug output while it lives, so tests can assert exact error lines.
 * Streams opened with OpenSub and SetThrow check that a reader's stream errors come back as false
 * instead of escaping.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "base/DExcept.h"
#include "base/DImage.h"
#include "base/DimgFile.h"
#include "base/imageconv/DimgConvert.h"
#include "platform/DebugOutput.h"

using kosm::DData;
using kosm::DImage;
using kosm::rcptr;

namespace {

using Bytes = std::vector<uint8_t>;

// A stream over memory; writes can be made to fail.
class MemoryFile : public kosm::DDataOverride {
 public:
  // The whole file. A write past its end grows it, and Seek may move `position` beyond the end.
  Bytes data;
  size_t position = 0;
  bool failWrites = false;

  int32_t Write(const void* buffer, uint32_t count) override {
    if (failWrites) return -1;
    // Resizing zero-fills, so a write after a seek past the end leaves zeros in the gap.
    if (data.size() < position + count) data.resize(position + count);
    std::memcpy(data.data() + position, buffer, count);
    position += count;
    return int32_t(count);
  }
  int32_t Read(void* buffer, uint32_t count) override {
    // At or past the end this reads 0 bytes, which a reader sees as end of data. The position
    // advances only by what was copied.
    size_t n = position < data.size() ? std::min<size_t>(count, data.size() - position) : 0;
    if (n != 0) std::memcpy(buffer, data.data() + position, n);
    position += n;
    return int32_t(n);
  }
  bool Seek(int32_t p, int32_t kind) override {
    // Only kSeekEnd is relative. Every other kind is taken as an absolute position, and a negative
    // target is refused without moving.
    int64_t target = kind == DData::kSeekEnd ? int64_t(data.size()) + p : p;
    if (target < 0) return false;
    position = size_t(target);
    return true;
  }
  int32_t Tell() override { return int32_t(position); }
  int32_t GetSize() override { return int32_t(data.size()); }
  bool SetEnd() override { return true; }
  // Flush fails along with writes, so a writer that flushes at the end sees the failure there too.
  bool Flush() override { return !failWrites; }
};

// A stream named `name` over the bytes; `file` gives access to the memory afterwards.
struct Stream {
  DData data;
  MemoryFile* file = nullptr;
  // `name` is what error messages quote, for example "shot.bmp" in the writer tests.
  explicit Stream(const Bytes& bytes, const char* name = "mem") {
    rcptr<MemoryFile> f;
    f.New();
    f->data = bytes;
    // The raw pointer is taken before the rcptr is handed to `data`. Tests use it to read what was
    // written or to make writes fail.
    file = f.Get();
    data.OpenOverride(rcptr<kosm::DDataOverride>(f), name);
  }
};

// Collects the debug output while alive.
struct DebugCapture {
  std::string text;
  platform::DebugOutputSink previous;
  DebugCapture() {
    // Every piece of output is appended to `text`. The previous sink is kept so the destructor can
    // restore it, which means captures must end in reverse order of creation.
    previous = platform::setDebugOutputSink([this](std::string_view s) { text.append(s); });
  }
  ~DebugCapture() { platform::setDebugOutputSink(previous); }
};

// Little-endian writers: put32(b, 54) appends 36 00 00 00.
void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Fields of a BMP file header and a 40-byte info header. The defaults describe a 2 x 2
// uncompressed 24-bit picture with no rows yet.
struct BmpFields {
  int32_t width = 2, height = 2;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
  uint32_t headerSize = 40;  // a larger header's further fields go in `extra`
  uint32_t dataOffset = 0;   // 0: right after the headers (and what follows them)
  Bytes extra;               // palette or masks between the headers and the rows
  Bytes rows;                // the rows as stored, padding included
  char type[2] = {'B', 'M'};
};

// Writes 14 bytes of file header and 40 bytes of info header (54 in all), then `extra`, then zeros
// up to the data offset, then the rows.
Bytes makeBmp(const BmpFields& s) {
  Bytes b = {uint8_t(s.type[0]), uint8_t(s.type[1])};
  // With 12 bytes of extra and no dataOffset the pixels start at 66. A dataOffset of 70 instead
  // leaves a zero gap that the reader can cross only by honouring the offset.
  const uint32_t offset = s.dataOffset != 0 ? s.dataOffset : uint32_t(54 + s.extra.size());
  put32(b, uint32_t(54 + s.extra.size() + s.rows.size()));
  put32(b, 0);
  put32(b, offset);
  // Only the size field changes with headerSize; 40 header bytes are always written, so the rest
  // of a larger header must come from `extra`.
  put32(b, s.headerSize);
  put32(b, uint32_t(s.width));
  put32(b, uint32_t(s.height));
  put16(b, 1);
  put16(b, s.bits);
  put32(b, s.compression);
  // Image size and the two resolutions are zero; the field after coloursUsed is also zero.
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  put32(b, s.coloursUsed);
  put32(b, 0);
  b.insert(b.end(), s.extra.begin(), s.extra.end());
  b.resize(std::max<size_t>(b.size(), offset), 0);
  b.insert(b.end(), s.rows.begin(), s.rows.end());
  return b;
}

// Copies one pixel's bytes: four for format 0 and three for format 1, as the expectations below
// show.
Bytes pixel(const DImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.GetPixelAddress(x, y);
  return Bytes(p, p + image.GetBytesPerPixel());
}

// ---- PNG fixtures, written with libpng ----

struct PngPicture {
  uint32_t width = 0, height = 0;
  int colourType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlace = false;
  std::vector<Bytes> rows;  // libpng's row layout (16-bit samples big-endian)
  std::vector<png_color> palette;
  Bytes transparency;
  bool keyed = false;  // a transparency chunk with one transparent grey or RGB value
  png_color_16 key{};
};

// libpng hands its output here in pieces, and they are appended to the Bytes given as the io
// pointer. The flush callback has nothing to do for memory.
void pngWrite(png_structp png, png_bytep data, size_t n) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void pngFlush(png_structp) {}

Bytes makePng(const PngPicture& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp back to this point; the test is then marked failed and an
  // empty file is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "PNG writer failed";
    return {};
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.colourType,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
  // Per-entry alpha for the palette. Entries beyond the vector's length stay opaque.
  if (!s.transparency.empty())
    png_set_tRNS(png, info, s.transparency.data(), int(s.transparency.size()), nullptr);
  if (s.keyed) png_set_tRNS(png, info, nullptr, 0, &s.key);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  // libpng wants non-const row pointers but only reads them while writing.
  for (const Bytes& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Puts a chunk in front of the first IDAT; a wrong CRC when asked.
Bytes insertChunk(const Bytes& png, const char* type, const Bytes& body, bool badCrc) {
  // Walks chunks from just after the 8-byte signature. Each chunk is length, type, body and CRC,
  // so a chunk of length n occupies 12 + n bytes.
  size_t at = 8;
  while (at + 8 <= png.size() && std::memcmp(&png[at + 4], "IDAT", 4) != 0) {
    uint32_t length =
        uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    at += 12 + length;
  }
  Bytes chunk = {uint8_t(body.size() >> 24), uint8_t(body.size() >> 16), uint8_t(body.size() >> 8),
                 uint8_t(body.size())};
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), body.begin(), body.end());
  // The CRC covers type and body but not the 4-byte length.
  uint32_t crc = uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4)));
  // Flipping the lowest bit is enough to make the CRC wrong.
  if (badCrc) crc ^= 1;
  for (int i = 3; i >= 0; --i) chunk.push_back(uint8_t(crc >> (8 * i)));
  // Splices the new chunk in right before IDAT, keeping everything else byte for byte.
  Bytes out(png.begin(), png.begin() + long(at));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + long(at), png.end());
  return out;
}

// Every sample depends on column, row and channel. For example, pixel (1, 2) channel 3 is 1*37 +
// 2*101 + 3*59 = 416, stored as 160, so swapped rows, columns or channels change the pixels.
PngPicture rgbaPicture(uint32_t w, uint32_t h, bool interlace) {
  PngPicture s;
  s.width = w;
  s.height = h;
  s.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  s.interlace = interlace;
  for (uint32_t y = 0; y < h; ++y) {
    Bytes r;
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < 4; ++c) r.push_back(uint8_t(x * 37 + y * 101 + c * 59));
    s.rows.push_back(r);
  }
  return s;
}

// ---- JPEG fixtures, written with libjpeg ----

// `comment` > 0 adds an application marker of that many bytes, which the reader skips.
Bytes makeJpeg(uint32_t w, uint32_t h, int components, J_COLOR_SPACE space, uint32_t comment = 0) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates the output buffer and sets `size`. The buffer is copied out and then
  // released with free.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  // The marker goes in after start_compress and before the first scanline. JPEG_APP0 + 1 makes it
  // an APP1 marker.
  if (comment != 0) {
    Bytes marker(comment);
    for (uint32_t i = 0; i < comment; ++i) marker[i] = uint8_t(i * 7);
    jpeg_write_marker(&c, JPEG_APP0 + 1, marker.data(), comment);
  }
  Bytes row(size_t(w) * components);
  while (c.next_scanline < h) {
    // Rows vary by column and scanline, so decode errors show as wrong pixels rather than a flat
    // picture.
    for (uint32_t x = 0; x < row.size(); ++x) row[x] = uint8_t(x * 13 + c.next_scanline * 29);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  free(buffer);
  return out;
}

// The same library's own decoding, with the reader's settings.
Bytes decodeJpeg(const Bytes& file, uint32_t& w, uint32_t& h) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  // Asking for RGB output makes grey files decode to 3 bytes per pixel too, matching format 1.
  d.out_color_space = JCS_RGB;
  d.dct_method = JDCT_FLOAT;
  jpeg_start_decompress(&d);
  w = d.output_width;
  h = d.output_height;
  Bytes out(size_t(w) * h * 3);
  while (d.output_scanline < h) {
    JSAMPROW p = out.data() + size_t(d.output_scanline) * w * 3;
    jpeg_read_scanlines(&d, &p, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// ---- BMP ----

TEST(DimgLoadBitmap, RowOrderFollowsTheHeightSign) {
  // Stored rows: (B,G,R) pairs, each row 6 bytes padded to 8.
  const Bytes rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  // A positive height means the first stored row is the bottom one, and a negative height means it
  // is the top one. Both give a 2-row image.
  for (int32_t height : {2, -2}) {
    SCOPED_TRACE(height);
    BmpFields s;
    s.height = height;
    s.rows = rows;
    Stream st(makeBmp(s));
    DImage image;
    ASSERT_TRUE(kosm::DimgLoadBitmap(st.data, image));
    EXPECT_EQ(image.GetFormat(), 0u);
    EXPECT_EQ(image.GetWidth(), 2u);
    EXPECT_EQ(image.GetHeight(), 2u);
    const uint32_t first = height > 0 ? 1 : 0;  // image row of the first stored row
    // Stored B,G,R becomes R,G,B plus an opaque 255: stored 1,2,3 reads as 3,2,1,255.
    EXPECT_EQ(pixel(image, 0, first), (Bytes{3, 2, 1, 255}));
    EXPECT_EQ(pixel(image, 1, first), (Bytes{6, 5, 4, 255}));
    EXPECT_EQ(pixel(image, 0, 1 - first), (Bytes{9, 8, 7, 255}));
    EXPECT_EQ(pixel(image, 1, 1 - first), (Bytes{12, 11, 10, 255}));
  }
}

TEST(DimgLoadBitmap, PaletteSizes) {
  struct Case {
    uint32_t coloursUsed;
    uint32_t stored;  // palette entries in the file
    uint8_t index;
    Bytes expected;
  } cases[] = {
      {0, 256, 200, {0x30, 0x20, 0x10, 255}},
      {300, 256, 255, {0x30, 0x20, 0x10, 255}},
      {2, 2, 1, {0x30, 0x20, 0x10, 255}},
      {2, 2, 5, {0, 0, 0, 255}},  // entries past the stored ones are black
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coloursUsed);
    BmpFields s;
    s.width = 1;
    s.height = 1;
    s.bits = 8;
    s.coloursUsed = c.coloursUsed;
    // Entries are B,G,R,reserved: blue 0x10, green 0x20, red 0x30, read back as 0x30,0x20,0x10.
    s.extra.assign(4 * c.stored, 0);
    for (uint32_t i = 0; i < c.stored; ++i) {
      s.extra[4 * i] = 0x10;
      s.extra[4 * i + 1] = 0x20;
      s.extra[4 * i + 2] = 0x30;
    }
    // The single index byte padded to a 4-byte row.
    s.rows = {c.index, 0, 0, 0};
    Stream st(makeBmp(s));
    DImage image;
    ASSERT_TRUE(kosm::DimgLoadBitmap(st.data, image));
    EXPECT_EQ(pixel(image, 0, 0), c.expected);
  }
}

// The same two pixels must read alike in four layouts. The first has bitfield masks after a
// 40-byte header. The second is plain 32 bits with no masks. The third is plain with a gap before
// the pixels. The fourth has a 124-byte header holding the masks in its own body.
TEST(DimgLoadBitmap, ThirtyTwoBitsWithAndWithoutMasks) {
  const Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8};  // one row of two B,G,R,A pixels
  BmpFields fields;
  fields.height = 1;
  fields.bits = 32;
  fields.compression = 3;
  // Three little-endian masks: red 0x00FF0000, green 0x0000FF00 and blue 0x000000FF.
  fields.extra = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
  fields.rows = rows;
  BmpFields plain = fields;
  plain.compression = 0;
  plain.extra.clear();
  BmpFields gap = plain;  // pixels at the file's data offset, after unused bytes
  gap.dataOffset = 70;
  BmpFields large = fields;  // a 124-byte header holds its masks itself: none follow it
  large.headerSize = 124;
  // These 84 bytes complete the 124-byte header. Its masks start at header offset 40, which is
  // offset 0 of `extra`.
  large.extra.assign(84, 0);
  large.extra[2] = 0xFF;   // red mask 0x00FF0000
  large.extra[5] = 0xFF;   // green mask 0x0000FF00
  large.extra[8] = 0xFF;   // blue mask 0x000000FF
  large.extra[15] = 0xFF;  // alpha mask 0xFF000000
  for (const BmpFields* s : {&fields, &plain, &gap, &large}) {
    Stream st(makeBmp(*s));
    DImage image;
    ASSERT_TRUE(kosm::DimgLoadBitmap(st.data, image));
    // Alpha comes from the fourth byte in every layout, so stored 1,2,3,4 reads as 3,2,1,4.
    EXPECT_EQ(pixel(image, 0, 0), (Bytes{3, 2, 1, 4}));
    EXPECT_EQ(pixel(image, 1, 0), (Bytes{7, 6, 5, 8}));
  }
}

// Each copy of a good 2 x 2 file breaks one field. The loader must fail every time and leave the
// image without bits.
TEST(DimgLoadBitmap, RefusedFiles) {
  BmpFields good;
  good.rows.assign(16, 0);
  std::vector<BmpFields> bad(10, good);
  bad[0].bits = 16;
  bad[1].compression = 1;
  bad[2].type[1] = 'X';
  bad[3].width = 0;
  bad[4].width = -2;
  bad[5].rows.resize(15);      // last row short
  // 0x7FFFFFFF rows of 8 bytes would need vastly more than the 16 bytes stored.
  bad[6].height = 0x7FFFFFFF;  // far more rows than the file holds
  bad[7].height = INT32_MIN;
  bad[8].height = 0;
  // 0x3C000002 pixels at 3 bytes is 0xB4000006 bytes, about 3 GB, for a single row.
  bad[9].width = 0x3C000002;  // one row far longer than the file
  bad[9].height = 1;
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    Stream st(makeBmp(bad[i]));
    DImage image;
    EXPECT_FALSE(kosm::DimgLoadBitmap(st.data, image));
    EXPECT_EQ(image.GetBits(), nullptr);  // nothing left behind
  }
  const Bytes whole = makeBmp(good);
  // 40 bytes end partway through the info header.
  Stream shortHeader(Bytes(whole.begin(), whole.begin() + 40));
  DImage image;
  EXPECT_FALSE(kosm::DimgLoadBitmap(shortHeader.data, image));
}

// ---- PNG ----

TEST(DimgLoadPng, AlphaIsInvertedAndOpaqueFilesAreRgb) {
  PngPicture withAlpha;
  withAlpha.width = 2;
  withAlpha.height = 1;
  withAlpha.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  // PNG alpha 255 reads back as 0 and 0 as 255, because format 0 holds the inverse of PNG alpha.
  withAlpha.rows = {{10, 20, 30, 255, 40, 50, 60, 0}};
  Stream a(makePng(withAlpha));
  DImage image;
  ASSERT_TRUE(kosm::DimgLoadPng(a.data, image));
  EXPECT_EQ(image.GetFormat(), 0u);
  EXPECT_EQ(pixel(image, 0, 0), (Bytes{10, 20, 30, 0}));
  EXPECT_EQ(pixel(image, 1, 0), (Bytes{40, 50, 60, 255}));

  PngPicture opaque = withAlpha;
  // Without an alpha channel the result is format 1, three bytes per pixel.
  opaque.colourType = PNG_COLOR_TYPE_RGB;
  opaque.rows = {{10, 20, 30, 40, 50, 60}};
  Stream b(makePng(opaque));
  DImage rgb;
  ASSERT_TRUE(kosm::DimgLoadPng(b.data, rgb));
  EXPECT_EQ(rgb.GetFormat(), 1u);
  EXPECT_EQ(pixel(rgb, 1, 0), (Bytes{40, 50, 60}));
}

TEST(DimgLoadPng, PaletteGreyAndLowDepths) {
  PngPicture palette;
  palette.width = 3;
  palette.height = 1;
  palette.colourType = PNG_COLOR_TYPE_PALETTE;
  palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  palette.transparency = {0, 128};  // entry 2 has no entry here: opaque
  palette.rows = {{0, 1, 2}};
  Stream p(makePng(palette));
  DImage image;
  ASSERT_TRUE(kosm::DimgLoadPng(p.data, image));
  EXPECT_EQ(image.GetFormat(), 0u);
  EXPECT_EQ(pixel(image, 0, 0), (Bytes{255, 0, 0, 255}));
  // The palette alpha 128 becomes 255 - 128 = 127.
  EXPECT_EQ(pixel(image, 1, 0), (Bytes{0, 255, 0, 127}));
  EXPECT_EQ(pixel(image, 2, 0), (Bytes{0, 0, 255, 0}));

  PngPicture grey16;
  grey16.width = 2;
  grey16.height = 1;
  grey16.colourType = PNG_COLOR_TYPE_GRAY;
  grey16.depth = 16;
  // Only the high byte of a 16-bit sample is kept, so 0x1234 reads as 0x12 in every channel.
  grey16.rows = {{0x12, 0x34, 0xAB, 0xCD}};
  Stream g(makePng(grey16));
  DImage grey;
  ASSERT_TRUE(kosm::DimgLoadPng(g.data, grey));
  EXPECT_EQ(grey.GetFormat(), 1u);
  EXPECT_EQ(pixel(grey, 0, 0), (Bytes{0x12, 0x12, 0x12}));
  EXPECT_EQ(pixel(grey, 1, 0), (Bytes{0xAB, 0xAB, 0xAB}));

  // A transparent grey or RGB value, and grey with its own alpha: format 0, alpha inverted.
  PngPicture keyedGrey;
  keyedGrey.width = 2;
  keyedGrey.height = 1;
  keyedGrey.colourType = PNG_COLOR_TYPE_GRAY;
  keyedGrey.rows = {{50, 60}};
  keyedGrey.keyed = true;
  keyedGrey.key.gray = 50;
  PngPicture keyedRgb = keyedGrey;
  keyedRgb.colourType = PNG_COLOR_TYPE_RGB;
  keyedRgb.rows = {{50, 50, 50, 60, 60, 60}};
  keyedRgb.key = {0, 50, 50, 50, 0};
  PngPicture greyAlpha = keyedGrey;
  greyAlpha.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
  greyAlpha.keyed = false;
  greyAlpha.rows = {{50, 255, 60, 0}};
  // With a key, the pixel matching it gets alpha 255 after inversion and the other pixel gets 0.
  // Grey-alpha inverts its own 255 and 0 the same way.
  for (const PngPicture* spec : {&keyedGrey, &keyedRgb, &greyAlpha}) {
    SCOPED_TRACE(spec->colourType);
    Stream k(makePng(*spec));
    DImage keyed;
    ASSERT_TRUE(kosm::DimgLoadPng(k.data, keyed));
    EXPECT_EQ(keyed.GetFormat(), 0u);
    EXPECT_EQ(pixel(keyed, 0, 0), (Bytes{50, 50, 50, uint8_t(spec->keyed ? 255 : 0)}));
    EXPECT_EQ(pixel(keyed, 1, 0), (Bytes{60, 60, 60, uint8_t(spec->keyed ? 0 : 255)}));
  }

  PngPicture packed = palette;  // 4-bit palette: the first pixel is the high nibble
  packed.depth = 4;
  packed.transparency.clear();
  // 0x21 gives indexes 2 and 1, and the high nibble of 0x00 gives index 0. With no transparency
  // the result is format 1.
  packed.rows = {{0x21, 0x00}};
  Stream pk(makePng(packed));
  DImage nibbles;
  ASSERT_TRUE(kosm::DimgLoadPng(pk.data, nibbles));
  EXPECT_EQ(nibbles.GetFormat(), 1u);
  EXPECT_EQ(pixel(nibbles, 0, 0), (Bytes{0, 0, 255}));
  EXPECT_EQ(pixel(nibbles, 1, 0), (Bytes{0, 255, 0}));
  EXPECT_EQ(pixel(nibbles, 2, 0), (Bytes{255, 0, 0}));

  PngPicture bits;  // 1-bit grey: 0 and 1 become 0 and 255
  bits.width = 3;
  bits.height = 1;
  bits.colourType = PNG_COLOR_TYPE_GRAY;
  bits.depth = 1;
  bits.rows = {{0xA0}};  // 1, 0, 1
  Stream b(makePng(bits));
  DImage mono;
  ASSERT_TRUE(kosm::DimgLoadPng(b.data, mono));
  EXPECT_EQ(pixel(mono, 0, 0), (Bytes{255, 255, 255}));
  EXPECT_EQ(pixel(mono, 1, 0), (Bytes{0, 0, 0}));
  EXPECT_EQ(pixel(mono, 2, 0), (Bytes{255, 255, 255}));
}

// Every pixel of two images, row by row.
Bytes allPixels(const DImage& image) {
  // Concatenates pixels in row order, so two images compare with a single equality.
  Bytes out;
  for (uint32_t y = 0; y < image.GetHeight(); ++y)
    for (uint32_t x = 0; x < image.GetWidth(); ++x) {
      Bytes p = pixel(image, x, y);
      out.insert(out.end(), p.begin(), p.end());
    }
  return out;
}

TEST(DimgLoadPng, InterlacedAndDciFormsGiveTheSamePixels) {
  // The non-interlaced load is the reference that every other form must match.
  const Bytes plain = makePng(rgbaPicture(13, 9, false));
  DImage reference;
  Stream r(plain);
  ASSERT_TRUE(kosm::DimgLoadPng(r.data, reference));
  const Bytes expected = allPixels(reference);

  Stream i(makePng(rgbaPicture(13, 9, true)));
  DImage interlaced;
  ASSERT_TRUE(kosm::DimgLoadPng(i.data, interlaced));
  EXPECT_EQ(allPixels(interlaced), expected);
  // Pictures so small that some of the seven passes hold no pixels.
  for (uint32_t size : {1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(size);
    Stream sp(makePng(rgbaPicture(size, size + 1, false)));
    Stream si(makePng(rgbaPicture(size, size + 1, true)));
    DImage progressive, straight;
    ASSERT_TRUE(kosm::DimgLoadPng(sp.data, straight));
    ASSERT_TRUE(kosm::DimgLoadPng(si.data, progressive));
    EXPECT_EQ(allPixels(progressive), allPixels(straight));
  }

  // A DCI header stands in for the 8-byte PNG signature, followed by the rest of the PNG
  // unchanged.
  Bytes dci = {'D', 'C', 'I', 0x88, 0x99, 0xAA, 0xBB, 0xCC};
  dci.insert(dci.end(), plain.begin() + 8, plain.end());
  Stream d(dci);
  DImage fromDci;
  ASSERT_TRUE(kosm::DimgLoadPng(d.data, fromDci));
  EXPECT_EQ(allPixels(fromDci), expected);

  Bytes scrambled = {'D', 'C', 'I', 0xCC, 0xBB, 0xAA, 0x99, 0x88};
  // After this DCI header every byte is XORed with the low byte of its position; for example, byte
  // 300 is XORed with 44.
  for (size_t p = 8; p < plain.size(); ++p) scrambled.push_back(uint8_t(plain[p] ^ (p & 0xFF)));
  Stream s(scrambled);
  DImage fromScrambled;
  ASSERT_TRUE(kosm::DimgLoadPng(s.data, fromScrambled));
  EXPECT_EQ(allPixels(fromScrambled), expected);

  // Inside a larger file the positions count from the view's first byte.
  Bytes outer(37, 0xEE);
  outer.insert(outer.end(), scrambled.begin(), scrambled.end());
  Stream o(outer);
  DData view;
  // The view starts 37 bytes in. If positions were counted from the outer file, the XOR key would
  // be off by 37 and the pixels would differ.
  ASSERT_TRUE(view.OpenSub(o.data, 37, uint32_t(scrambled.size())));
  DImage fromView;
  ASSERT_TRUE(kosm::DimgLoadPng(view, fromView));
  EXPECT_EQ(allPixels(fromView), expected);

  Bytes wrong = dci;
  // Changing one byte of the DCI header makes the load fail.
  wrong[7] = 0xCD;
  Stream w(wrong);
  DImage none;
  EXPECT_FALSE(kosm::DimgLoadPng(w.data, none));
}

TEST(DimgLoadPng, WarningsFailTheLoadButProfilesAreIgnored) {
  const Bytes plain = makePng(rgbaPicture(4, 4, false));
  {
    DebugCapture capture;
    // A bad CRC on an ancillary text chunk must fail the load and print exactly this one line.
    Stream st(insertChunk(plain, "tEXt", {'k', 0, 'v'}, true));
    DImage image;
    EXPECT_FALSE(kosm::DimgLoadPng(st.data, image));
    EXPECT_EQ(capture.text, "[Error] tEXt: CRC error\n");
  }
  {
    // A profile no colour-management check would accept, and an sRGB chunk beside it.
    DebugCapture capture;
    // An invalid colour profile beside an sRGB chunk must load without a single line of output.
    Stream st(insertChunk(insertChunk(plain, "iCCP", {'x', 0, 0, 1, 2, 3}, false), "sRGB", {9}, false));
    DImage image;
    EXPECT_TRUE(kosm::DimgLoadPng(st.data, image));
    EXPECT_EQ(capture.text, "");
  }
}

TEST(DimgLoadPng, TruncatedAndDamagedStreams) {
  const Bytes plain = makePng(rgbaPicture(8, 8, false));
  // The cuts fall inside the signature, at its end, in the header and in the image data. Beyond
  // the signature, the failure must also print an error line.
  for (size_t cut : {size_t(3), size_t(8), size_t(20), plain.size() / 2, plain.size() - 5}) {
    SCOPED_TRACE(cut);
    DebugCapture capture;
    Stream st(Bytes(plain.begin(), plain.begin() + long(cut)));
    DImage image;
    EXPECT_FALSE(kosm::DimgLoadPng(st.data, image));
    if (cut > 8) {
      EXPECT_NE(capture.text.find("[Error] "), std::string::npos);
    }
  }
  // A stream that throws on errors gives false as well, never the exception.
  Stream st(Bytes(plain.begin(), plain.begin() + 40));
  DData bounded;
  ASSERT_TRUE(bounded.OpenSub(st.data, 0, 40));
  bounded.SetThrow(true);
  DImage image;
  EXPECT_FALSE(kosm::DimgLoadPng(bounded, image));
}

// ---- JPEG ----

TEST(DimgLoadJpeg, DecodesAsTheLibraryDoes) {
  for (int grey : {0, 1}) {
    SCOPED_TRACE(grey);
    const Bytes file = grey ? makeJpeg(19, 11, 1, JCS_GRAYSCALE) : makeJpeg(19, 11, 3, JCS_RGB);
    uint32_t w = 0, h = 0;
    // The expected pixels come from libjpeg itself, so the reader must match it exactly for grey
    // and colour files, both as format 1.
    const Bytes expected = decodeJpeg(file, w, h);
    Stream st(file);
    DImage image;
    ASSERT_TRUE(kosm::DimgLoadJpeg(st.data, image));
    EXPECT_EQ(image.GetFormat(), 1u);
    ASSERT_EQ(image.GetWidth(), w);
    ASSERT_EQ(image.GetHeight(), h);
    EXPECT_EQ(allPixels(image), expected);
  }
}

TEST(DimgLoadJpeg, MarkersLongerThanTheBufferAreSkippedInTheStream) {
  // Skips within the 4096-byte buffer and past it (the rest by a seek of the stream).
  for (uint32_t length : {100u, 4000u, 5000u, 20000u}) {
    SCOPED_TRACE(length);
    const Bytes file = makeJpeg(17, 9, 3, JCS_RGB, length);
    uint32_t w = 0, h = 0;
    const Bytes expected = decodeJpeg(file, w, h);
    Stream st(file);
    DImage image;
    ASSERT_TRUE(kosm::DimgLoadJpeg(st.data, image));
    ASSERT_EQ(image.GetWidth(), w);
    EXPECT_EQ(allPixels(image), expected);
  }
  // Cut inside a long marker: the skip runs past the end, the image never starts.
  const Bytes file = makeJpeg(17, 9, 3, JCS_RGB, 20000);
  // 10000 bytes end inside the 20000-byte marker.
  Stream cut(Bytes(file.begin(), file.begin() + 10000));
  DImage image;
  EXPECT_FALSE(kosm::DimgLoadJpeg(cut.data, image));
}

TEST(DimgLoadJpeg, TruncatedFileStillLoadsEmptyAndCmykDoNot) {
  const Bytes file = makeJpeg(64, 64, 3, JCS_RGB);
  // Half of the file still loads at full size; only the dimensions are checked, not the missing
  // rows.
  Stream cut(Bytes(file.begin(), file.begin() + long(file.size() / 2)));
  DImage image;
  EXPECT_TRUE(kosm::DimgLoadJpeg(cut.data, image));
  EXPECT_EQ(image.GetWidth(), 64u);
  EXPECT_EQ(image.GetHeight(), 64u);

  Stream empty(Bytes{});
  DImage none;
  EXPECT_FALSE(kosm::DimgLoadJpeg(empty.data, none));

  // Four-component CMYK is refused.
  Stream cmyk(makeJpeg(8, 8, 4, JCS_CMYK));
  DImage noCmyk;
  EXPECT_FALSE(kosm::DimgLoadJpeg(cmyk.data, noCmyk));

  // Two bytes hold a start marker but no header.
  Stream headerOnly(Bytes(file.begin(), file.begin() + 2));
  DImage noHeader;
  EXPECT_FALSE(kosm::DimgLoadJpeg(headerOnly.data, noHeader));
}

// ---- DimgLoad ----

TEST(DimgLoad, TriesEachReaderAndReportsTheFailureOnce) {
  // BMP, PNG and JPEG files each load through the single entry point with no output. An empty
  // stream fails every reader and prints exactly one line naming the stream.
  BmpFields bmp;
  bmp.rows.assign(16, 7);
  struct Case {
    Bytes file;
    uint32_t format;
  } cases[] = {
      {makeBmp(bmp), 0},
      {makePng(rgbaPicture(3, 3, false)), 0},
      {makeJpeg(5, 5, 3, JCS_RGB), 1},
  };
  for (const Case& c : cases) {
    DebugCapture capture;
    Stream st(c.file);
    DImage image;
    EXPECT_TRUE(kosm::DimgLoad(st.data, image));
    EXPECT_EQ(image.GetFormat(), c.format);
    EXPECT_EQ(capture.text, "");
  }
  DebugCapture capture;
  Stream empty(Bytes{}, "textures/none.png");
  DImage image;
  EXPECT_FALSE(kosm::DimgLoad(empty.data, image));
  EXPECT_EQ(capture.text, "[DimgLoad] \"textures/none.png\": Load Error\n");
}

TEST(DimgLoad, AStreamThatThrowsGivesFalseForFilesNoReaderTakes) {
  // Short and unknown files end every reader's first reads early; none of that reaches the caller.
  const Bytes png = makePng(rgbaPicture(4, 4, false));
  const Bytes jpeg = makeJpeg(8, 8, 3, JCS_RGB);
  const Bytes cases[] = {
      Bytes{},
      Bytes{'B', 'M', 1},
      Bytes(200, 0x42),
      Bytes(png.begin(), png.begin() + 30),
      Bytes(jpeg.begin(), jpeg.begin() + 3),
  };
  for (const Bytes& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    DebugCapture capture;
    Stream st(bytes, "odd.dat");
    DData bounded;  // reading at its end is an error, which the flag turns into an exception
    ASSERT_TRUE(bounded.OpenSub(st.data, 0, uint32_t(bytes.size())));
    bounded.SetThrow(true);
    DImage image;
    bool result = true;
    // The same line must appear even when the failure came through an exception inside a reader.
    EXPECT_NO_THROW(result = kosm::DimgLoad(bounded, image));
    EXPECT_FALSE(result);
    EXPECT_NE(capture.text.find("[DimgLoad] \"odd.dat\": Load Error\n"), std::string::npos);
  }
}

// ---- DimgWriteBitmap ----

TEST(DimgWriteBitmap, ExactBytesOfASmallImage) {
  // The same picture held top-down and bottom-up in memory writes the same file.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    kosm::DImageReverse reverseImage;
    DImage plainImage;
    DImage& image = reversed ? reverseImage : plainImage;
    // Format 0 is written here as R,G,B and a fourth byte in memory.
    ASSERT_TRUE(image.Create(3, 2, 0));
    uint8_t* p = image.Lock();
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 3; ++x) {
        uint8_t* q = image.GetPixelAddress(x, y);
        q[0] = uint8_t(10 * y + x);        // R
        q[1] = uint8_t(100 + 10 * y + x);  // G
        q[2] = uint8_t(200 + 10 * y + x);  // B
        q[3] = 77;
      }
    (void)p;
    image.Unlock();
    Stream st(Bytes{});
    ASSERT_TRUE(kosm::DimgWriteBitmap(st.data, image));
    // File size 78 = 54 header bytes + 2 rows of 12, where each row is 9 pixel bytes padded to a
    // multiple of 4.
    Bytes expected = {'B', 'M'};
    put32(expected, 78);
    put32(expected, 0);
    put32(expected, 54);
    put32(expected, 40);
    put32(expected, 3);
    put32(expected, 2);
    put16(expected, 1);
    put16(expected, 24);
    // Compression, image size, both resolutions and both colour counts are all zero.
    for (int i = 0; i < 6; ++i) put32(expected, 0);
    for (int y : {1, 0}) {  // bottom row first
      for (int x = 0; x < 3; ++x) {
        expected.push_back(uint8_t(200 + 10 * y + x));
        expected.push_back(uint8_t(100 + 10 * y + x));
        expected.push_back(uint8_t(10 * y + x));
      }
      expected.insert(expected.end(), 3, 0);
    }
    EXPECT_EQ(st.file->data, expected);
    // The writer leaves the stream's throw flag as it found it.
    EXPECT_FALSE(st.data.GetThrow());

    // And it reads back.
    Stream back(st.file->data);
    DImage copy;
    ASSERT_TRUE(kosm::DimgLoad(back.data, copy));
    // Read back, alpha is 255 instead of 77 because 24-bit rows hold none; pixel (2, 1) is 12,
    // 112, 212.
    EXPECT_EQ(pixel(copy, 2, 1), (Bytes{12, 112, 212, 255}));
  }
}

TEST(DimgWriteBitmap, FailedWritesAndTheThrowFlag) {
  DImage image;
  // A 2 x 2 format 1 image.
  ASSERT_TRUE(image.Create(2, 2, 1));
  {
    DebugCapture capture;
    Stream st(Bytes{}, "shot.bmp");
    st.file->failWrites = true;
    // Without the throw flag, a failed write returns false and logs the stream's name.
    EXPECT_FALSE(kosm::DimgWriteBitmap(st.data, image));
    EXPECT_FALSE(st.data.GetThrow());
    EXPECT_EQ(capture.text, "[DimgWriteBitmap] \"shot.bmp\": Write Error\n");
  }
  {
    DebugCapture capture;
    Stream st(Bytes{}, "shot.bmp");
    st.file->failWrites = true;
    // With the flag set, the writer throws DExceptFile instead, logs nothing and keeps the flag
    // on.
    st.data.SetThrow(true);
    EXPECT_THROW(kosm::DimgWriteBitmap(st.data, image), kosm::DExceptFile);
    EXPECT_TRUE(st.data.GetThrow());
    EXPECT_EQ(capture.text, "");
  }
  {
    // An empty image cannot be converted: the same failure.
    DebugCapture capture;
    Stream st(Bytes{}, "empty.bmp");
    DImage empty;
    EXPECT_FALSE(kosm::DimgWriteBitmap(st.data, empty));
    EXPECT_EQ(capture.text, "[DimgWriteBitmap] \"empty.bmp\": Write Error\n");
  }
}

}  // namespace
