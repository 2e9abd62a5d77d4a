/*
 * Tests the image loader end to end on files written into a temporary folder. The inputs are PNGs
 * built in memory with libpng, info files placed beside them, per-channel layer files, and
 * container files built word by word in big-endian order. The Image fixture opens a file with
 * velFileOpen and reads its header with velImageLoadInfo. load() then decodes the file into an
 * exactly sized buffer for one destination format, whose bytes are compared as little-endian
 * words. Log messages go to g_log through a sink installed for each test, so failures can be
 * checked by their text. Each open() first closes the previous file and frees its format table,
 * and TearDown does the same.
 */
#include "framework/image/velImage.h"

#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"

namespace {

std::string g_dir;

struct ImageEnvironment : ::testing::Environment {
  void SetUp() override {
    // mkdtemp fills the XXXXXX in place and returns that buffer, which g_dir copies. The core and
    // image layers are initialised once for all tests.
    char name[] = "/tmp/talverin-image-XXXXXX";
    g_dir = mkdtemp(name);
    velCoreInit();
    velImageInit();
  }
  void TearDown() override {
    // Removes the folder through the shell with its name quoted; a failure only prints a message.
    std::string cmd = "rm -rf '" + g_dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", g_dir.c_str());
  }
};
// Registered during static initialisation, so gtest runs SetUp before the first test; gtest takes
// ownership of the environment.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ImageEnvironment);

struct Rgba {
  uint8_t r, g, b, a;
};

// Encodes a PNG in memory with libpng's writer. colorType is a PNG colour type; pixels are given as
// RGBA and reduced to what the colour type stores.
std::vector<uint8_t> makePng(uint32_t w, uint32_t h, const std::vector<Rgba>& pixels,
                             int colorType = PNG_COLOR_TYPE_RGBA, bool interlace = false) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The write callback appends to the vector reached through png_get_io_ptr; a memory target needs
  // no flush callback, so null is passed.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, colorType, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  png_byte trans[256];
  // Palette images use pixel i as palette entry i, which limits them to 256 pixels; the default
  // case in the row loop writes that index.
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    // One palette entry per pixel, its alpha through a transparency chunk.
    for (size_t i = 0; i < pixels.size(); ++i) {
      palette[i] = png_color{pixels[i].r, pixels[i].g, pixels[i].b};
      trans[i] = pixels[i].a;
    }
    png_set_PLTE(png, info, palette, static_cast<int>(pixels.size()));
    png_set_tRNS(png, info, trans, static_cast<int>(pixels.size()), nullptr);
  }
  png_write_info(png, info);
  // Bytes per pixel at 8 bits per channel; a palette image stores one index byte.
  int channels = colorType == PNG_COLOR_TYPE_RGBA         ? 4
                 : colorType == PNG_COLOR_TYPE_RGB        ? 3
                 : colorType == PNG_COLOR_TYPE_GRAY       ? 1
                 : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                          : 1;
  // Pixels are laid out row after row, so pixel i starts at byte i * channels.
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h * channels);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const Rgba& p = pixels[i];
    uint8_t* d = &rows[i * channels];
    // Grey types store the red value as grey, which is why the grey cases below expect red
    // repeated in all three colour bytes.
    switch (colorType) {
      case PNG_COLOR_TYPE_RGBA:
        d[0] = p.r;
        d[1] = p.g;
        d[2] = p.b;
        d[3] = p.a;
        break;
      case PNG_COLOR_TYPE_RGB:
        d[0] = p.r;
        d[1] = p.g;
        d[2] = p.b;
        break;
      case PNG_COLOR_TYPE_GRAY:
        d[0] = p.r;
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        d[0] = p.r;
        d[1] = p.a;
        break;
      default:
        d[0] = static_cast<uint8_t>(i);
        break;
    }
  }
  // png_write_image takes one pointer per row and also writes the Adam7 passes when interlacing is
  // set.
  std::vector<png_bytep> pointers(h);
  for (uint32_t y = 0; y < h; ++y) pointers[y] = &rows[static_cast<size_t>(y) * w * channels];
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<Rgba> fill(uint32_t w, uint32_t h, Rgba p) {
  return std::vector<Rgba>(static_cast<size_t>(w) * h, p);
}

// Big-endian writers used to build the info and container files; beF32 stores the float's bit
// pattern.
void be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
void beF32(std::vector<uint8_t>& v, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  be32(v, bits);
}

// Eight big-endian words, 32 bytes in all: magic, a zero word, flags, two values that read back as
// value0 and value1 (7 and -3), gamma mode, gamma as a float, and alpha mode.
std::vector<uint8_t> makeAib(uint32_t gammaMode, float gamma, uint32_t alphaMode, uint32_t flags = 0,
                             uint32_t magic = 0x41414942) {
  std::vector<uint8_t> v;
  be32(v, magic);
  be32(v, 0);
  be32(v, flags);
  be32(v, 7);
  be32(v, static_cast<uint32_t>(-3));
  be32(v, gammaMode);
  beF32(v, gamma);
  be32(v, alphaMode);
  return v;
}

// Writes into the test folder and returns the narrow path, for open() or for messages.
std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = g_dir + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Widens byte by byte, which is enough for the ASCII paths this test builds.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<std::u16string> g_log;
// Keeps each message's text and ignores its level.
void captureSink(int32_t, const char16_t* text) { g_log.emplace_back(text); }

struct Image : ::testing::Test {
  VelFile* file = nullptr;
  VelImageInfo info{};
  void SetUp() override {
    g_log.clear();
    velLogSetSink(captureSink);
  }
  void TearDown() override {
    close();
    velLogSetSink(nullptr);
  }
  void close() {
    if (file != nullptr) velFileClose(file);
    file = nullptr;
    std::free(info.formatTable);
    info = VelImageInfo{};
  }
  // A null file gives VEL_NOT_FOUND as well as a failed expectation, so a test can assert open()
  // like a load.
  int32_t open(const std::string& path) {
    close();
    file = velFileOpen(0, wide(path).c_str(), 0);
    EXPECT_NE(file, nullptr) << path;
    return file == nullptr ? VEL_NOT_FOUND : velImageLoadInfo(&info, file);
  }
  // Loads the whole image in a format into a buffer of the exact size.
  std::vector<uint8_t> load(uint32_t format, int32_t* result = nullptr) {
    // Formats 0 and 1 take 4 bytes per pixel and the others 2. The buffer is filled with 0xEE so
    // that unwritten bytes stand out. Passing result lets a test expect a failure instead of
    // VEL_OK.
    uint32_t bpp = format <= 1 ? 4 : 2;
    uint32_t pitch = info.width * bpp;
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * info.height, 0xEE);
    int32_t r = velImageLoadData(&info, file, pitch, format, out.data(), info.height);
    if (result != nullptr) {
      *result = r;
    } else {
      EXPECT_EQ(r, VEL_OK);
    }
    return out;
  }
};

// Little-endian readers for loaded buffers: in format 1 the pixel 0x12, 0x34, 0x56, 0x78 reads
// back as 0x78123456, with alpha in the top byte.
uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
  return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}
uint32_t le16(const std::vector<uint8_t>& v, size_t at) { return v[at] | (v[at + 1] << 8); }

// With no info file the defaults are gamma mode 3, gamma 2.2, alpha mode 3 and value0 -1. Each
// expected flags value has bit 0. Bits 0x2 and 0x4 appear exactly where the width and the height
// are powers of two, and 0x8 where the sides are equal.
TEST_F(Image, InfoFlagsAndDefaults) {
  struct Case {
    uint32_t w, h, flags;
  } cases[] = {{256, 128, 0x7}, {100, 100, 0x9}, {1, 1, 0xF}, {3, 64, 0x5}};
  for (const Case& c : cases) {
    std::string path = put("flags" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png",
                           makePng(c.w, c.h, fill(c.w, c.h, {1, 2, 3, 4})));
    ASSERT_EQ(open(path), VEL_OK);
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    EXPECT_EQ(info.flags, c.flags) << c.w << "x" << c.h;
    EXPECT_EQ(info.sourceType, VEL_IMAGE_SOURCE_PNG);
    EXPECT_EQ(info.gammaMode, 3u);
    EXPECT_FLOAT_EQ(info.gamma, 2.2f);
    EXPECT_EQ(info.alphaMode, 3u);
    EXPECT_EQ(info.value0, -1);
  }
  // Four bytes that are not a PNG make the open return VEL_NOT_FOUND.
  put("notimage.png", {'n', 'o', 'p', 'e'});
  EXPECT_EQ(open(g_dir + "/notimage.png"), VEL_NOT_FOUND);
}

TEST_F(Image, OnePixelThroughEveryFormat) {
  ASSERT_EQ(open(put("pixel.png", makePng(1, 1, {{0x12, 0x34, 0x56, 0x78}}))), VEL_OK);
  // Pixel R 0x12, G 0x34, B 0x56, A 0x78 traced per format. 0x7135 keeps the top four bits of A,
  // R, G and B. 0x08CA has alpha bit 0 (the top bit of 0x78 is clear), then R, G and B cut to five
  // bits (2, 6, 10). 0x11AA packs R 2, G 0x34 >> 2 = 13 and B 10 into 5, 6 and 5 bits.
  EXPECT_EQ(load(0), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(le32(load(1), 0), 0x78123456u);
  EXPECT_EQ(le16(load(2), 0), 0x7135u);
  EXPECT_EQ(le16(load(3), 0), 0x08CAu);
  EXPECT_EQ(le16(load(4), 0), 0x11AAu);
  int32_t r = 0;
  load(5, &r);
  EXPECT_EQ(r, VEL_NOT_FOUND);  // block formats only come from containers
}

TEST_F(Image, SourceColourTypesBecomeRgba) {
  // The four pixels cover alpha 0, 128, 255 and 7. Types without alpha expect 0xFF in the top
  // byte, grey types repeat red across the colour bytes, and the palette and interlaced cases must
  // match plain RGBA: {10, 20, 30, 0} becomes 0x000A141E.
  std::vector<Rgba> px = {{10, 20, 30, 0}, {40, 50, 60, 128}, {200, 210, 220, 255}, {0, 0, 0, 7}};
  struct Case {
    int type;
    bool interlace;
    std::vector<uint32_t> words;  // format 1
  } cases[] = {
      {PNG_COLOR_TYPE_RGB, false, {0xFF0A141E, 0xFF28323C, 0xFFC8D2DC, 0xFF000000}},
      {PNG_COLOR_TYPE_GRAY, false, {0xFF0A0A0A, 0xFF282828, 0xFFC8C8C8, 0xFF000000}},
      {PNG_COLOR_TYPE_GRAY_ALPHA, false, {0x000A0A0A, 0x80282828, 0xFFC8C8C8, 0x07000000}},
      {PNG_COLOR_TYPE_PALETTE, false, {0x000A141E, 0x8028323C, 0xFFC8D2DC, 0x07000000}},
      {PNG_COLOR_TYPE_RGBA, true, {0x000A141E, 0x8028323C, 0xFFC8D2DC, 0x07000000}},
  };
  int i = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(open(put("types" + std::to_string(i++) + ".png", makePng(2, 2, px, c.type, c.interlace))),
              VEL_OK);
    std::vector<uint8_t> out = load(1);
    for (size_t k = 0; k < 4; ++k)
      EXPECT_EQ(le32(out, k * 4), c.words[k]) << "type " << c.type << " pixel " << k;
  }
}

TEST_F(Image, InterlacedImagesDecodeLikePlainOnes) {
  // A 13x11 image is not a multiple of 8 on either side, so the interlaced file has partial
  // passes; formats 0 and 3 are compared with the plain file byte for byte.
  std::vector<Rgba> px;
  for (uint32_t i = 0; i < 13 * 11; ++i)
    px.push_back({uint8_t(i), uint8_t(i * 7), uint8_t(i * 13), uint8_t(255 - i)});
  ASSERT_EQ(open(put("plain.png", makePng(13, 11, px))), VEL_OK);
  std::vector<uint8_t> plain0 = load(0), plain3 = load(3);
  ASSERT_EQ(open(put("adam7.png", makePng(13, 11, px, PNG_COLOR_TYPE_RGBA, true))), VEL_OK);
  EXPECT_EQ(load(0), plain0);
  EXPECT_EQ(load(3), plain3);
}

TEST_F(Image, InfoFileGammaAndAlphaModes) {
  std::vector<Rgba> px = {{128, 255, 0, 127}, {64, 2, 1, 128}};
  // Opening the .png also reads the .aib with the same stem. Here it sets bit 16 in the flags and
  // alpha mode 1, and the loaded info reports gamma 1.0.
  put("gamma1.png", makePng(2, 1, px));
  put("gamma1.aib", makeAib(2, 0.0f, 1, 0x10001));
  ASSERT_EQ(open(g_dir + "/gamma1.png"), VEL_OK);
  EXPECT_EQ(info.gammaMode, 3u);
  EXPECT_FLOAT_EQ(info.gamma, 1.0f);
  EXPECT_EQ(info.alphaMode, 1u);
  EXPECT_EQ(info.flags, 0x10007u);  // bit 16 from the info file; 2 and 1 are powers of two
  EXPECT_EQ(info.value0, 7);
  EXPECT_EQ(info.value1, -3);
  std::vector<uint8_t> f0 = load(0);
  EXPECT_EQ(f0[0], 186);  // 255 * (128/255)^0.4545, rounded
  EXPECT_EQ(f0[1], 255);
  EXPECT_EQ(f0[2], 0);
  EXPECT_EQ(f0[3], 127);  // no alpha mode in format 0
  EXPECT_EQ(f0[7], 128);
  std::vector<uint8_t> f1 = load(1);
  EXPECT_EQ(le32(f1, 0) >> 24, 0u);    // 127 -> 0
  EXPECT_EQ(le32(f1, 4) >> 24, 255u);  // 128 -> 255
  EXPECT_EQ(le16(load(2), 0) >> 12, 0u);
  // Alpha mode 1 holds in formats 2 and 3 too: 127 becomes a 0 nibble in format 2, and 128 sets
  // the top bit of the second pixel in format 3.
  EXPECT_EQ(le16(load(3), 2) >> 15, 1u);

  put("gamma22.png", makePng(2, 1, px));
  // Gamma mode 3 with 2.2 and alpha mode 0: colours pass through unchanged, and every alpha
  // becomes 255.
  put("gamma22.aib", makeAib(3, 2.2f, 0));
  ASSERT_EQ(open(g_dir + "/gamma22.png"), VEL_OK);
  EXPECT_EQ(info.gammaMode, 3u);
  EXPECT_FLOAT_EQ(info.gamma, 2.2f);
  f1 = load(1);
  EXPECT_EQ(le32(f1, 0), 0xFF80FF00u);  // unchanged colours, alpha mode 0 makes 255
  EXPECT_EQ(le32(f1, 4), 0xFF400201u);

  put("badmagic.png", makePng(2, 1, px));
  // A wrong magic, or a file cut to 20 bytes (before the gamma mode word), makes the whole open
  // fail, not just the info file.
  put("badmagic.aib", makeAib(1, 2.2f, 3, 0, 0x41414943));
  EXPECT_EQ(open(g_dir + "/badmagic.png"), VEL_NOT_FOUND);
  put("short.png", makePng(2, 1, px));
  std::vector<uint8_t> aib = makeAib(1, 2.2f, 3);
  aib.resize(20);
  put("short.aib", aib);
  EXPECT_EQ(open(g_dir + "/short.png"), VEL_NOT_FOUND);
}

// 2.2 returns false and the table maps 77 to 77. 1.0 returns true and maps 128 to 186, since 255 *
// (128 / 255)^(1 / 2.2) is about 186.4.
TEST_F(Image, GammaTable) {
  uint8_t table[256];
  EXPECT_FALSE(velImageBuildGammaTable(2.2f, table));
  EXPECT_EQ(table[77], 77);
  EXPECT_TRUE(velImageBuildGammaTable(1.0f, table));
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[128], 186);
  EXPECT_EQ(table[255], 255);
  // Info files are untrusted: any gamma gives a usable table.
  EXPECT_TRUE(velImageBuildGammaTable(std::nanf(""), table));
  EXPECT_EQ(table[200], 0);
  EXPECT_TRUE(velImageBuildGammaTable(-3.0f, table));
  EXPECT_EQ(table[0], 255);
  EXPECT_TRUE(velImageBuildGammaTable(1e30f, table));
  EXPECT_EQ(table[254], 0);
}

TEST_F(Image, ChannelLayersReplaceChannels) {
  // Layer files share the base stem plus a channel suffix. The expected first pixel is 200, 20,
  // 0x9F, 0x90: red from _r, blue 0x9F from _b, alpha 0x90 from _a, and green 20 from the base
  // because no _g exists.
  std::vector<Rgba> base = fill(2, 2, {10, 20, 30, 40});
  put("layered.png", makePng(2, 2, base));
  put("layered_r.png", makePng(2, 2, fill(2, 2, {200, 1, 2, 3})));
  // no "_g": skipped silently
  put("layered_b.png", makePng(2, 2, fill(2, 2, {0x9F, 1, 2, 3})));
  put("layered_a.png", makePng(2, 2, fill(2, 2, {1, 0x90, 2, 3})));
  ASSERT_EQ(open(g_dir + "/layered.png"), VEL_OK);
  std::vector<uint8_t> f0 = load(0);
  EXPECT_EQ(std::vector<uint8_t>(f0.begin(), f0.begin() + 4), (std::vector<uint8_t>{200, 20, 0x9F, 0x90}));
  EXPECT_EQ(le32(load(1), 12), 0x90C8149Fu);
  // Cut to the channel width: B 0x9F -> 0x13 in 5 bits, alpha 0x90 -> top bit set.
  EXPECT_EQ(le16(load(3), 0), (1u << 15) | ((200u >> 3) << 10) | ((20u >> 3) << 5) | (0x9Fu >> 3));
  // Format 2 keeps the top nibbles: 0x90, 0xC8, 0x14 and 0x9F give 9, C, 1 and 9.
  EXPECT_EQ(le16(load(2), 0), (0x9u << 12) | (0xCu << 8) | (0x1u << 4) | 0x9u);
  // A missing layer writes no log message.
  EXPECT_TRUE(g_log.empty());
}

TEST_F(Image, LayerFailuresEndTheLoadWithAMessage) {
  // A 2x2 alpha layer under a 4x4 image fails the load with one message giving both sizes.
  put("badalpha.png", makePng(4, 4, fill(4, 4, {10, 20, 30, 40})));
  put("badalpha_a.png", makePng(2, 2, fill(2, 2, {1, 2, 3, 4})));
  ASSERT_EQ(open(g_dir + "/badalpha.png"), VEL_OK);
  int32_t r = 0;
  load(1, &r);
  EXPECT_EQ(r, VEL_NOT_FOUND);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find(u"Information: [_velImageRawLoadData] invalid size \""), std::u16string::npos);
  EXPECT_NE(g_log[0].find(u"badalpha_a\" (image 4x4) (alpha 2x2)"), std::u16string::npos);
  // Format 4 has no alpha: the alpha layer is not even looked at.
  g_log.clear();
  load(4, &r);
  EXPECT_EQ(r, VEL_OK);
  EXPECT_TRUE(g_log.empty());

  put("brokenlayer.png", makePng(2, 2, fill(2, 2, {10, 20, 30, 40})));
  // Only the PNG signature is written: a layer that exists but cannot be read also ends the load,
  // with a different message.
  put("brokenlayer_g.png", {0x89, 'P', 'N', 'G'});
  ASSERT_EQ(open(g_dir + "/brokenlayer.png"), VEL_OK);
  load(0, &r);
  EXPECT_EQ(r, VEL_NOT_FOUND);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find(u"can't load a layer info"), std::u16string::npos);
}

TEST_F(Image, PngDestinationChecks) {
  // In format 0 the 4x3 image needs pitch 16 and 3 rows, and in the 2-byte format 2 it needs pitch
  // 8; anything smaller is refused. An info that was never loaded is refused too.
  ASSERT_EQ(open(put("dest.png", makePng(4, 3, fill(4, 3, {1, 2, 3, 4})))), VEL_OK);
  std::vector<uint8_t> buffer(64 * 8);
  EXPECT_EQ(velImageLoadData(&info, file, 15, 0, buffer.data(), 3), VEL_NOT_FOUND);  // pitch below 16
  EXPECT_EQ(velImageLoadData(&info, file, 16, 0, buffer.data(), 2), VEL_NOT_FOUND);  // too few rows
  EXPECT_EQ(velImageLoadData(&info, file, 7, 2, buffer.data(), 3), VEL_NOT_FOUND);
  EXPECT_EQ(velImageLoadData(&info, file, 8, 2, buffer.data(), 3), VEL_OK);
  VelImageInfo empty{};
  EXPECT_EQ(velImageLoadData(&empty, file, 16, 0, buffer.data(), 3), VEL_NOT_FOUND);

  std::vector<uint8_t> png = makePng(4, 3, fill(4, 3, {1, 2, 3, 4}));
  // The open still succeeds because the header chunk is intact; only the data load fails.
  png.resize(png.size() - 20);  // cut inside the image data
  ASSERT_EQ(open(put("cut.png", png)), VEL_OK);
  EXPECT_EQ(velImageLoadData(&info, file, 16, 0, buffer.data(), 3), VEL_NOT_FOUND);
}

// A container with the PNG stream and, unless pngOnly, one DXT1 level 0 of the 4x4 image.
std::vector<uint8_t> makeContainer(uint32_t flags, uint32_t levels, const std::vector<uint8_t>& png,
                                   const std::vector<uint8_t>& dxt) {
  // Ten header words, 40 bytes: magic, zero, width 4, height 4, flags, level count, 5 and 6, gamma
  // 1.5, and 1. An offset table of levels + 1 words per stored format follows.
  std::vector<uint8_t> v;
  be32(v, 0x43414942);
  be32(v, 0);
  be32(v, 4);
  be32(v, 4);
  be32(v, flags);
  be32(v, levels);
  be32(v, 5);
  be32(v, 6);
  beF32(v, 1.5f);
  be32(v, 1);
  // Bit 16 leaves one format; otherwise bit 17 adds a second. For flags 1 << 17 and 2 levels: 2
  // formats with 3 offsets each, so data starts at 40 + 24 = 64. The first format's offsets point
  // at the PNG stream, the second's just past it at the block data.
  uint32_t formats = (flags & 0x10000) ? 1 : 1 + ((flags >> 17) & 1);
  uint32_t dataStart = 40 + formats * (levels + 1) * 4;
  for (uint32_t l = 0; l <= levels; ++l) be32(v, dataStart);
  if (formats == 2) {
    for (uint32_t l = 0; l <= levels; ++l) be32(v, dataStart + static_cast<uint32_t>(png.size()));
  }
  v.insert(v.end(), png.begin(), png.end());
  v.insert(v.end(), dxt.begin(), dxt.end());
  return v;
}

TEST_F(Image, ContainersDeliverStoredFormats) {
  std::vector<uint8_t> png = makePng(4, 4, fill(4, 4, {0x12, 0x34, 0x56, 0x78}));
  std::vector<uint8_t> dxt = {1, 2, 3, 4, 5, 6, 7, 8};
  // The table lists format 5 second, with one offset for each of levels 0 to 2.
  ASSERT_EQ(open(put("both.caib", makeContainer(1u << 17, 2, png, dxt))), VEL_OK);
  EXPECT_EQ(info.sourceType, VEL_IMAGE_SOURCE_CONTAINER);
  EXPECT_EQ(info.levelCount, 2u);
  EXPECT_EQ(info.gammaMode, 3u);
  EXPECT_FLOAT_EQ(info.gamma, 1.5f);
  EXPECT_EQ(info.value0, 5);
  ASSERT_NE(info.formatTable, nullptr);
  ASSERT_EQ(info.formatTable->count, 2u);
  EXPECT_EQ(info.formatTable->formats[1].format, 5u);
  EXPECT_EQ(info.formatTable->formats[1].offsetCount, 3u);

  std::vector<uint8_t> block(8, 0);
  // Format 5 needs pitch 8 and one row for the 4x4 block. Anything smaller gives
  // VEL_CREATE_FAILED, unlike the VEL_NOT_FOUND for a format the container does not hold.
  EXPECT_EQ(velImageLoadData(&info, file, 8, 5, block.data(), 1), VEL_OK);
  EXPECT_EQ(block, dxt);
  EXPECT_EQ(velImageLoadData(&info, file, 7, 5, block.data(), 1), VEL_CREATE_FAILED);
  EXPECT_EQ(velImageLoadData(&info, file, 8, 5, block.data(), 0), VEL_CREATE_FAILED);
  EXPECT_EQ(velImageLoadData(&info, file, 16, 6, block.data(), 1), VEL_NOT_FOUND);  // DXT2 not stored
  // The PNG stream, without gamma or alpha mode (alpha mode 1 would make 0x78 into 0).
  std::vector<uint8_t> words(16 * 4);
  EXPECT_EQ(velImageLoadData(&info, file, 16, 1, words.data(), 4), VEL_OK);
  EXPECT_EQ(le32(words, 60), 0x78123456u);
  // A 12-byte pitch cannot hold four 4-byte pixels.
  EXPECT_EQ(velImageLoadData(&info, file, 12, 1, words.data(), 4), VEL_CREATE_FAILED);

  // With bit 16 only the PNG stream is listed, so format 5 is missing.
  ASSERT_EQ(open(put("pngonly.caib", makeContainer((1u << 16) | (1u << 17), 0, png, {}))), VEL_OK);
  EXPECT_EQ(info.formatTable->count, 1u);
  EXPECT_EQ(velImageLoadData(&info, file, 8, 5, block.data(), 1), VEL_NOT_FOUND);
  EXPECT_EQ(velImageLoadData(&info, file, 16, 1, words.data(), 4), VEL_OK);
}

TEST_F(Image, MalformedContainersAreRefused) {
  std::vector<uint8_t> png = makePng(4, 4, fill(4, 4, {1, 2, 3, 4}));
  // good has two formats and only level 0, so its table takes bytes 40 to 47 and the data starts
  // at 48; the cases below patch it in place.
  std::vector<uint8_t> good = makeContainer(1u << 17, 0, png, {1, 2, 3, 4, 5, 6, 7, 8});

  std::vector<uint8_t> hugeLevels = good;
  // The refused open leaves formatTable null, so nothing is left for the fixture to free.
  hugeLevels[20] = hugeLevels[21] = hugeLevels[22] = hugeLevels[23] = 0xFF;  // level count 2^32 - 1
  EXPECT_EQ(open(put("huge.caib", hugeLevels)), VEL_NOT_FOUND);
  EXPECT_EQ(info.formatTable, nullptr);

  std::vector<uint8_t> cutTable(good.begin(), good.begin() + 44);
  // 44 bytes hold the header and only the first offset.
  EXPECT_EQ(open(put("cuttable.caib", cutTable)), VEL_NOT_FOUND);

  std::vector<uint8_t> zeroWidth = good;
  // Byte 11 is the low byte of the width word, which makes the width 0.
  zeroWidth[11] = 0;
  EXPECT_EQ(open(put("zero.caib", zeroWidth)), VEL_NOT_FOUND);

  std::vector<uint8_t> farOffset = good;
  // Byte 44 is the top byte of the block data offset: the info still loads, but reading format 5
  // fails.
  farOffset[44] = 0x7F;  // the DXT1 level lies far beyond the end
  ASSERT_EQ(open(put("far.caib", farOffset)), VEL_OK);
  std::vector<uint8_t> block(8);
  EXPECT_EQ(velImageLoadData(&info, file, 8, 5, block.data(), 1), VEL_NOT_FOUND);

  // Three bytes are missing from the 8-byte block, and the read fails instead of returning part of
  // a block.
  std::vector<uint8_t> shortData(good.begin(), good.end() - 3);
  ASSERT_EQ(open(put("shortdata.caib", shortData)), VEL_OK);
  EXPECT_EQ(velImageLoadData(&info, file, 8, 5, block.data(), 1), VEL_NOT_FOUND);

  std::vector<uint8_t> badPng = good;
  badPng[48 + 20] ^= 0xFF;  // inside the stream's header chunk: its CRC fails
  // The container header still loads; the damaged stream fails only when it is decoded.
  ASSERT_EQ(open(put("badpng.caib", badPng)), VEL_OK);
  std::vector<uint8_t> words(64);
  EXPECT_EQ(velImageLoadData(&info, file, 16, 1, words.data(), 4), VEL_NOT_FOUND);
}

}  // namespace
