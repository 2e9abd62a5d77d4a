/*
 * Drives the Susie plug-in path with plug-ins registered in-process through the platform's test
 * hooks. The fake plug-in stores the name, header and data it receives in globals and recognises
 * data starting with "PIC". It then builds a 3 x 2 bottom-up bitmap in local memory handles, at
 * the depth given in byte 3. The fixture sets a module file name, and the expected messages show
 * plug-ins sought in that file's directory. It resets the registry before each test and, after
 * _DSusieTerm, checks that no modules, local handles or GDI objects remain.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/DData.h"
#include "base/DImage.h"
#include "base/DimgFile.h"
#include "platform/DebugOutput.h"
#include "platform/Gdi.h"
#include "platform/ModuleFile.h"
#include "platform/Susie.h"

using kosm::DData;
using kosm::DImage;
using kosm::rcptr;

namespace {

using Bytes = std::vector<uint8_t>;

// Read-only stream: every write fails.
class MemoryFile : public kosm::DDataOverride {
 public:
  Bytes data;
  size_t position = 0;
  int32_t Write(const void*, uint32_t) override { return -1; }
  int32_t Read(void* buffer, uint32_t count) override {
    size_t n = position < data.size() ? std::min<size_t>(count, data.size() - position) : 0;
    if (n != 0) std::memcpy(buffer, data.data() + position, n);
    position += n;
    return int32_t(n);
  }
  bool Seek(int32_t p, int32_t kind) override {
    int64_t target = kind == DData::kSeekEnd ? int64_t(data.size()) + p : p;
    if (target < 0) return false;
    position = size_t(target);
    return true;
  }
  int32_t Tell() override { return int32_t(position); }
  int32_t GetSize() override { return int32_t(data.size()); }
  bool SetEnd() override { return true; }
  bool Flush() override { return true; }
};

struct Stream {
  DData data;
  // The default name is what the plug-in is shown as the file name.
  explicit Stream(const Bytes& bytes, const char* name = "pic.xyz") {
    rcptr<MemoryFile> f;
    f.New();
    f->data = bytes;
    data.OpenOverride(rcptr<kosm::DDataOverride>(f), name);
  }
};

struct DebugCapture {
  std::string text;
  platform::DebugOutputSink previous;
  DebugCapture() {
    previous = platform::setDebugOutputSink([this](std::string_view s) { text.append(s); });
  }
  ~DebugCapture() { platform::setDebugOutputSink(previous); }
};

// ---- An in-process plug-in ----
// It accepts data starting with "PIC" and decodes it: byte 3 is the bit depth (4, 8, 16, 24 or 32), a
// 3 x 2 picture, stored bottom-up.

std::string lastName;
std::vector<uint8_t> lastHeaderTail;  // the bytes at 4090..4095 of the header block it was shown
Bytes lastPictureData;
// When non-zero, getPicture fails and returns this value.
int32_t failPicture = 0;

// Answers only index 0 with a buffer of at least 5 bytes, room for "00IN" and its terminator, and
// returns 0 otherwise.
int32_t pluginInfo(int32_t n, char* buffer, int32_t length) {
  if (n != 0 || length < 5) return 0;
  std::strcpy(buffer, "00IN");
  return 4;
}
// Lower case "00in" still loads, while "00AM" is rejected as a version error.
int32_t pluginInfoLower(int32_t, char* buffer, int32_t) {
  std::strcpy(buffer, "00in");
  return 4;
}
int32_t pluginInfoOld(int32_t, char* buffer, int32_t) {
  std::strcpy(buffer, "00AM");
  return 4;
}
int32_t isPic(const char* name, const void* header) {
  lastName = name;
  const uint8_t* h = static_cast<const uint8_t*>(header);
  // Reading bytes 4090..4095 needs a header block of at least 4096 bytes.
  lastHeaderTail.assign(h + 4090, h + 4096);
  return std::memcmp(h, "PIC", 3) == 0;
}
int32_t isNever(const char*, const void*) { return 0; }
// Present only to fill the export table; the loader rejects a plug-in that lacks it.
int32_t pictureInfo(const char*, int32_t, uint32_t, void*) { return 0; }

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Accepts flag 1 and at least 4 bytes, and otherwise returns failPicture or 2. On success it
// returns two local handles that must be freed afterwards, or TearDown's live-handle check fails.
int32_t getPicture(const char* data, int32_t length, uint32_t flag, platform::HLOCAL* info,
                   platform::HLOCAL* bits, platform::SusieProgressProc, int32_t) {
  lastPictureData.assign(data, data + length);
  if (failPicture != 0 || flag != 1 || length < 4) return failPicture != 0 ? failPicture : 2;
  const uint16_t depth = uint8_t(data[3]);
  platform::BitmapInfoHeader h;
  h.width = 3;
  h.height = 2;  // bottom-up
  h.bitCount = depth;
  h.compression = depth == 16 ? platform::BI_BITFIELDS : platform::BI_RGB;
  const bool indexed = depth == 4 || depth == 8;
  // Four B,G,R,x palette entries at 4 and 8 bits, three 32-bit masks at 16 bits, and nothing at 24
  // or 32.
  const size_t table = indexed ? 4 * 4 : depth == 16 ? 12 : 0;
  h.clrUsed = indexed ? 4 : 0;
  *info = platform::localAlloc(40 + table);
  uint8_t* i = static_cast<uint8_t*>(platform::localLock(*info));
  platform::writeBitmapInfoHeader(h, i);
  if (indexed) {
    const uint8_t palette[16] = {0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0};  // B, G, R, x
    std::memcpy(i + 40, palette, 16);
  } else if (depth == 16) {
    // 5-6-5 masks for red, green and blue.
    put32(i + 40, 0xF800);
    put32(i + 44, 0x07E0);
    put32(i + 48, 0x001F);
  }
  platform::localUnlock(*info);
  const uint32_t stride = platform::dibStride(3, depth);
  *bits = platform::localAlloc(stride * 2);
  uint8_t* b = static_cast<uint8_t*>(platform::localLock(*bits));
  // Stored bottom row first: the bottom row is all colour 1 (blue), the top row colours 1, 2, 3.
  const uint32_t rows[2][3] = {{1, 1, 1}, {1, 2, 3}};
  const uint32_t bgr[4] = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};  // as 0xRRGGBB
  const uint16_t rgb565[4] = {0, 0x001F, 0x07E0, 0xF800};
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = b + r * stride;
      const uint32_t c = rows[r][x];
      if (depth == 4)
        p[x / 2] = uint8_t(p[x / 2] | c << (x % 2 == 0 ? 4 : 0));  // high nibble first
      else if (depth == 8)
        p[x] = uint8_t(c);
      else if (depth == 16) {
        // Low byte first: 0x07E0 is stored as E0 07.
        p[2 * x] = uint8_t(rgb565[c]);
        p[2 * x + 1] = uint8_t(rgb565[c] >> 8);
      } else if (depth == 32) {
        p[4 * x] = uint8_t(bgr[c]);
        p[4 * x + 1] = uint8_t(bgr[c] >> 8);
        p[4 * x + 2] = uint8_t(bgr[c] >> 16);
        p[4 * x + 3] = 0x5A;  // unused byte
      } else {
        p[3 * x] = uint8_t(bgr[c]);
        p[3 * x + 1] = uint8_t(bgr[c] >> 8);
        p[3 * x + 2] = uint8_t(bgr[c] >> 16);
      }
    }
  platform::localUnlock(*bits);
  return 0;
}

class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setModuleFileNameForTests("C:/game/talverin.exe");
    platform::susieResetForTests();
    failPicture = 0;
  }
  void TearDown() override {
    kosm::_DSusieTerm();
    platform::susieResetForTests();
    platform::setModuleFileNameForTests("");
    // Each of these counts must be back at zero after every test.
    EXPECT_EQ(platform::susieLoadedModules(), 0u);
    EXPECT_EQ(platform::localLiveHandles(), 0u);
    EXPECT_EQ(platform::gdiLiveObjects(), 0u);
  }
};

TEST_F(Plugins, NoneAreFoundByDefault) {
  DebugCapture capture;
  kosm::_DSusieInit();
  EXPECT_EQ(kosm::DSusieCount(), 0u);
  EXPECT_EQ(capture.text, "");
  Stream st(Bytes{'P', 'I', 'C', 24});
  DImage image;
  EXPECT_FALSE(kosm::DimgLoadSusie(st.data, image));
}

TEST_F(Plugins, LoaderChecksEveryPlugin) {
  // Each plug-in trips one check: a missing GetPluginInfo, a wrong version, a missing export, or
  // none at all. Only lower.spi and good.spi stay loaded, and nodll.spi, registered with false,
  // prints nothing.
  platform::SusieExports full{pluginInfo, isPic, pictureInfo, getPicture};
  platform::susieRegister("nodll.spi", full, false);
  platform::susieRegister("noinfo.spi", {nullptr, isPic, pictureInfo, getPicture});
  platform::susieRegister("old.spi", {pluginInfoOld, isPic, pictureInfo, getPicture});
  platform::susieRegister("partial.spi", {pluginInfo, isPic, nullptr, getPicture});
  platform::susieRegister("lower.spi", {pluginInfoLower, isNever, pictureInfo, getPicture});
  platform::susieRegister("good.spi", full);
  DebugCapture capture;
  kosm::_DSusieInit();
  EXPECT_EQ(capture.text,
            "[_DSusieInit] can't get \"GetPluginInfo\" in \"C:/game/noinfo.spi\"\n"
            "[_DSusieInit] \"C:/game/old.spi\": version error.\n"
            "[_DSusieInit] \"C:/game/partial.spi\": can't find functions.\n"
            "[_DSusieInit] \"C:/game/lower.spi\": loaded.\n"
            "[_DSusieInit] \"C:/game/good.spi\": loaded.\n");
  EXPECT_EQ(kosm::DSusieCount(), 2u);
  EXPECT_EQ(platform::susieLoadedModules(), 2u);  // the rejected ones were freed
  kosm::_DSusieTerm();
  EXPECT_EQ(kosm::DSusieCount(), 0u);
  EXPECT_EQ(platform::susieLoadedModules(), 0u);
}

TEST_F(Plugins, PicturesOfEveryDepthBecomeBgrRows) {
  platform::susieRegister("good.spi", {pluginInfo, isPic, pictureInfo, getPicture});
  kosm::_DSusieInit();
  // Every depth must give format 3 with a 12-byte pitch, 9 bytes of B,G,R pixels padded to 12. The
  // top row must come out first even though the plug-in stores bottom-up: blue, green and red read
  // as B,G,R bytes.
  for (uint8_t depth : {4, 8, 16, 24, 32}) {
    SCOPED_TRACE(int(depth));
    Stream st(Bytes{'P', 'I', 'C', depth}, "pic.xyz");
    DImage image;
    ASSERT_TRUE(kosm::DimgLoadSusie(st.data, image));
    EXPECT_EQ(lastName, "pic.xyz");
    EXPECT_EQ(lastHeaderTail, Bytes(6, 0));  // a short file is shown zero-padded to 4096 bytes
    EXPECT_EQ(image.GetFormat(), 3u);
    EXPECT_EQ(image.GetPitch(), 12u);
    ASSERT_EQ(image.GetWidth(), 3u);
    ASSERT_EQ(image.GetHeight(), 2u);
    const uint8_t* top = image.GetPixelAddress(0, 0);
    const uint8_t* bottom = image.GetPixelAddress(0, 1);
    EXPECT_EQ(Bytes(top, top + 9), (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255}));
    EXPECT_EQ(Bytes(bottom, bottom + 9), (Bytes{255, 0, 0, 255, 0, 0, 255, 0, 0}));
  }
}

TEST_F(Plugins, HeaderAt128AndFailures) {
  platform::susieRegister("good.spi", {pluginInfo, isPic, pictureInfo, getPicture});
  kosm::_DSusieInit();
  // A 128-byte prefix: the plug-in accepts from byte 128 and decodes the data without it.
  Bytes prefixed(128, 'x');
  prefixed.insert(prefixed.end(), {'P', 'I', 'C', 24});
  Stream st(prefixed);
  DImage image;
  ASSERT_TRUE(kosm::DimgLoadSusie(st.data, image));
  // The plug-in receives the data from byte 128 onwards, without the prefix.
  EXPECT_EQ(lastPictureData, (Bytes{'P', 'I', 'C', 24}));

  Stream other(Bytes{'N', 'O', 'P', 'E'});
  DImage none;
  EXPECT_FALSE(kosm::DimgLoadSusie(other.data, none));

  // A failure code from GetPicture fails the load.
  failPicture = 1;
  Stream failing(Bytes{'P', 'I', 'C', 24});
  DImage failed;
  EXPECT_FALSE(kosm::DimgLoadSusie(failing.data, failed));

  // A file a little over one header block: the block at 128 is still 4096 readable bytes, its
  // part past the end of the file zero.
  failPicture = 0;
  Bytes longer(4100, 'y');
  std::memcpy(longer.data() + 128, "PIC\x18", 4);
  longer[4099] = 'z';
  Stream st2(longer);
  DImage image2;
  ASSERT_TRUE(kosm::DimgLoadSusie(st2.data, image2));
  // The block from 128 spans 4096 bytes, but the file ends at 4100, so its last six bytes are
  // zero.
  EXPECT_EQ(lastHeaderTail, Bytes(6, 0));
  // The picture data still runs to the real end of the file, ending in 'z'.
  EXPECT_EQ(lastPictureData.size(), 4100u - 128u);
  EXPECT_EQ(lastPictureData.back(), 'z');

  // DimgLoad reaches the plug-ins last.
  Stream viaLoad(Bytes{'P', 'I', 'C', 8});
  DImage loaded;
  EXPECT_TRUE(kosm::DimgLoad(viaLoad.data, loaded));
  EXPECT_EQ(loaded.GetFormat(), 3u);
}

}  // namespace
