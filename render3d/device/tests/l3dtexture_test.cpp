// Textures of the device over the recording stand-in: sizes the hardware takes, names, locks, images
// resampled and reduced into levels, DXT levels read from streams, texture containers with and without
// compression, render-target textures across resets, and what a release leaves behind.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "app/LExceptGame.h"
#include "base/DData.h"
#include "base/DImage.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "render3d/device/L3DDevice.h"
#include "render3d/device/tests/BmpFixture.h"

namespace fs = std::filesystem;

namespace {

using testbmp::bmp32;

using namespace platform;

// Serves the pack layer's lookups from a folder on disk. A name exists only if it is a regular
// file under `folder`; a directory of the same name counts as missing. Opening passes the joined
// path and the caller's flags straight to DData::Open.
class FolderOverride : public LFmOverride {
 public:
  bool IsDataExist(const char* name) override { return fs::is_regular_file(folder / name); }
  bool OpenData(kosm::DData& stream, const char* name, uint32_t flags) override {
    return stream.Open((folder / name).string().c_str(), flags);
  }
  // Set once in SetUp to kFolder. Both methods join it with the requested name, so every name the
  // tests pass is relative to that folder.
  fs::path folder;
};

// Every file writeFile makes lives under this build-tree folder. Expected messages that quote a
// file path are built from it as well.
const fs::path kFolder = fs::path(TALVERIN_BINARY_DIR) / "l3dtexture-test";

// Appends v little-endian, low byte first: 0x01020304 gives the bytes 04 03 02 01.
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}
// Builds a "DMF " archive: the magic, the entry count, then per entry its name length, name,
// absolute data offset and data size. All entry data follows the index in the order given.
std::string archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string index = "DMF ";
  put32(index, static_cast<uint32_t>(entries.size()));
  // The index size must be known before any offset is written, because offsets are absolute. It is
  // 8 header bytes plus 12 bytes of fields and the name per entry; a lone "spec" entry gives 8 +
  // 12 + 4 = 24, so its data starts at byte 24.
  size_t indexSize = index.size();
  for (const auto& e : entries) indexSize += 12 + e.first.size();
  std::string data;
  for (const auto& e : entries) {
    put32(index, static_cast<uint32_t>(e.first.size()));
    index += e.first;
    // Each offset is the whole index plus the data already appended, so every entry points past
    // the index to its own bytes.
    put32(index, static_cast<uint32_t>(indexSize + data.size()));
    put32(index, static_cast<uint32_t>(e.second.size()));
    data += e.second;
  }
  return index + data;
}

// Makes a container's "spec" entry: exactly four bytes of kind tag, then a little-endian 32-bit
// size. The kind must have at least four characters.
std::string spec(const char* kind, uint32_t size) {
  std::string s(kind, 4);
  put32(s, size);
  return s;
}

// A grey PNG of one bit per pixel, all black.
std::string greyPng(uint32_t w, uint32_t h) {
  // PNG stores its integers big-endian, so the most significant byte comes first here, unlike
  // put32.
  auto be32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
  };
  // The length field covers only the data. The zlib CRC covers the type and the data, and is
  // appended after them.
  auto chunk = [&](const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data, out;
    be32(out, static_cast<uint32_t>(data.size()));
    be32(body,
         static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return out + body;
  };
  std::string header;
  be32(header, w);
  be32(header, h);
  // After width and height come bit depth 1, colour type 0 (greyscale), then compression, filter
  // and interlace methods 0.
  header += std::string("\x01\x00\x00\x00\x00", 5);
  // Each scanline is one filter byte (0, none) plus ceil(w / 8) bytes of pixel bits. A width of 9
  // gives 1 + 2 = 3 bytes a row. All zeros means every pixel is black, so even huge pictures
  // compress to a few hundred bytes.
  const std::string rows(static_cast<size_t>((w + 7) / 8 + 1) * h, '\0');
  // compressBound gives room for the worst case; the buffer is then cut to the size compress
  // reports.
  std::string packed(compressBound(uLong(rows.size())), '\0');
  uLongf packedSize = uLongf(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
           uLong(rows.size()));
  packed.resize(packedSize);
  // The PNG signature, then the header, the image data and an empty end chunk.
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

// Bytes 0, 1, 2, ... of the given length (DXT level data that tells where every byte went).
std::string counting(size_t length, uint8_t start = 0) {
  std::string s(length, '\0');
  // Values wrap at 256, so long runs repeat. counting(16, 0x80) gives 0x80 through 0x8F.
  for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>(start + i);
  return s;
}

// Creates the parent folders so nested names such as "tex/alpha.dgt" work. An existing file is
// overwritten.
void writeFile(const std::string& name, const std::string& bytes) {
  fs::create_directories((kFolder / name).parent_path());
  std::ofstream(kFolder / name, std::ios::binary) << bytes;
}

// Converts the UTF-8 expected text through l3dCodePage, so it can be compared with the multibyte
// text fatal() returns.
std::string cp(const char8_t* text) { return l3dCodePage(text); }

class L3dTextureTest : public ::testing::Test {
 protected:
  // Order matters here. The D3D9 layer is reset with no backend and call logging, and message
  // boxes are recorded instead of shown. The pack layer is initialised before the folder override
  // is registered, and the window exists before any device is created.
  void SetUp() override {
    d3d9ResetForTests();
    d3d9SetBackendChoice("none");
    d3d9SetLogLevel(D3D9LogLevel::kCalls);
    messageBoxSetEcho(false);
    messageBoxClearRecords();
    l3dReportFlags = 1;
    l3dLogLevel = 0;
    lfmInit();
    // The default pack is registered with an empty name. The override then makes files under
    // kFolder visible through it.
    lfmDefaultPack = lfmRegistPack("");
    kosm::rcptr<FolderOverride> files;
    files.New();
    files->folder = kFolder;
    lfmRegistOverride(kosm::rcptr<LFmOverride>(files));
    registerClass(u"L3dTextureTest", defWindowProc);
    // The 64 x 48 client size is the back-buffer size that later checks rely on, for example the
    // copied corner and the target width after a reset.
    window = createWindow(0, u"L3dTextureTest", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
  }
  // Windowed, with compression and mipmaps unless the flags say otherwise.
  void create(const AdapterDesc& adapter = d3d9QualifyingAdapter(), uint32_t flags = 7) {
    d3d9SetAdapters({adapter});
    l3dInit(nullptr);
    device.Create(0, window, 32, 640, 480, 0, flags);
  }
  // Undoes SetUp in reverse order. The device goes before l3dTerm, and the pack layer before the
  // window, and message-box echo is turned back on last.
  void TearDown() override {
    device.Release();
    l3dTerm();
    lfmTerm();
    destroyWindow(window);
    unregisterClass(u"L3dTextureTest");
    d3d9ResetForTests();
    l3dTermCommon();
    messageBoxSetEcho(true);
  }
  // Returns the single recorded message as multibyte text and clears the records. Any other count
  // comes back as "(n)", for example "(0)" when nothing was reported, so a missing or extra
  // message fails the comparison.
  std::string fatal() {
    const auto records = messageBoxRecords();
    messageBoxClearRecords();
    return records.size() == 1 ? utf16ToMultiByte(records[0].text)
                               : "(" + std::to_string(records.size()) + ")";
  }
  // The bytes of one whole level.
  static std::vector<uint8_t> level(Direct3DTexture9* texture, uint32_t index) {
    D3DSURFACE_DESC desc;
    EXPECT_EQ(texture->GetLevelDesc(index, &desc), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(index, &locked, nullptr, 0), D3D_OK);
    const bool blocks = desc.Format == D3DFMT_DXT1 || desc.Format == D3DFMT_DXT3;
    // For DXT1 and DXT3 one pitch covers a row of 4 x 4 blocks, so the rows are blocks, not
    // pixels: a height of 8 gives 2 rows, a height of 1 gives 1.
    const size_t rows = blocks ? (desc.Height + 3) / 4 : desc.Height;
    const auto* bits = static_cast<const uint8_t*>(locked.pBits);
    std::vector<uint8_t> out(bits, bits + rows * static_cast<size_t>(locked.Pitch));
    texture->UnlockRect(index);
    return out;
  }
  // The pixels of a render-target texture's level 0, read back through system memory.
  std::vector<uint8_t> target(Direct3DTexture9* texture) {
    Direct3DSurface9* level = nullptr;
    Direct3DSurface9* copy = nullptr;
    std::vector<uint8_t> out;
    const D3DSURFACE_DESC d = desc(texture);
    D3DLOCKED_RECT locked;
    if (texture->GetSurfaceLevel(0, &level) == D3D_OK &&
        device.GetDevice()->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                        nullptr) == D3D_OK &&
        device.GetDevice()->GetRenderTargetData(level, copy) == D3D_OK &&
        copy->LockRect(&locked, nullptr, 0) == D3D_OK) {
      const auto* bits = static_cast<const uint8_t*>(locked.pBits);
      out.assign(bits, bits + static_cast<size_t>(locked.Pitch) * d.Height);
      copy->UnlockRect();
    }
    if (copy) copy->Release();
    if (level) level->Release();
    return out;
  }
  D3DSURFACE_DESC desc(Direct3DTexture9* texture, uint32_t index = 0) {
    D3DSURFACE_DESC d;
    EXPECT_EQ(texture->GetLevelDesc(index, &d), D3D_OK);
    return d;
  }

  // Each test gets a fresh device; create() builds it and TearDown releases it.
  L3DDevice device;
  HWND window = nullptr;
};

TEST_F(L3dTextureTest, SizesFollowTheTextureCaps) {
  struct Case {
    uint32_t caps, maxW, maxH, w, h, wantW, wantH;
  };
  // Each row gives caps, limits, the requested size and the size expected. With POW2, 100 x 60
  // rises to 128 x 64. SQUAREONLY makes 256 x 64 into 256 x 256, and with limits 2048 x 1024 it
  // makes 4000 x 16 into 1024 x 1024. Without SQUAREONLY each side is capped on its own, giving
  // 2048 x 1024. Caps of 0 keep 100 x 60.
  const Case cases[] = {
      {D3DPTEXTURECAPS_POW2, 4096, 4096, 100, 60, 128, 64},
      {D3DPTEXTURECAPS_NONPOW2CONDITIONAL, 4096, 4096, 1, 3, 1, 4},
      {0, 4096, 4096, 100, 60, 100, 60},
      {D3DPTEXTURECAPS_SQUAREONLY | D3DPTEXTURECAPS_POW2, 4096, 4096, 256, 64, 256, 256},
      {D3DPTEXTURECAPS_SQUAREONLY | D3DPTEXTURECAPS_POW2, 2048, 1024, 4000, 16, 1024, 1024},
      {D3DPTEXTURECAPS_POW2, 2048, 1024, 3000, 3000, 2048, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.caps << " " << c.w << "x" << c.h);
    AdapterDesc a = d3d9QualifyingAdapter();
    // Only the case's bits decide the size rules; the other texture caps of the qualifying adapter
    // are kept.
    a.caps.TextureCaps = (a.caps.TextureCaps & ~0x122u) | c.caps;
    a.caps.MaxTextureWidth = c.maxW;
    a.caps.MaxTextureHeight = c.maxH;
    create(a);
    kosm::rcptr<L3DTexture> t = device.CreateTexture("t", c.w, c.h, false, false);
    EXPECT_EQ(t->width, c.wantW);
    EXPECT_EQ(t->height, c.wantH);
    EXPECT_EQ(desc(t->texture).Width, c.wantW);
    EXPECT_EQ(desc(t->texture).Height, c.wantH);
    // The handle is dropped before the device is released, and l3dTerm lets the next create()
    // start from l3dInit again.
    t.Reset();
    device.Release();
    l3dTerm();
  }
}

TEST_F(L3dTextureTest, NamesAreFoundWithoutCaseAndTheListHoldsNoReference) {
  create();
  kosm::rcptr<L3DTexture> a = device.CreateTexture("Sys/Font", 16, 16, true, false);
  // A count of 1 shows the device's list keeps no reference of its own.
  EXPECT_EQ(a.UseCount(), 1);
  EXPECT_EQ(device.FindTexture("sys/FONT").Get(), a.Get());
  // The handle FindTexture returned was a temporary, destroyed at the end of the comparison above.
  EXPECT_EQ(a.UseCount(), 1);  // the found handle is gone again
  EXPECT_FALSE(device.FindTexture("sys/font2"));
  // The empty name and null both find nothing rather than failing.
  EXPECT_FALSE(device.FindTexture(""));
  EXPECT_FALSE(device.FindTexture(nullptr));

  // Unnamed textures are never found, so any number of them may exist.
  kosm::rcptr<L3DTexture> u1 = device.CreateAlphaTexture("", 8, 8);
  kosm::rcptr<L3DTexture> u2 = device.CreateAlphaTexture("", 8, 8);
  // The count includes the two unnamed textures as well as "Sys/Font".
  EXPECT_EQ(device.GetTextureCount(), 3u);

  // A name differing only in case counts as a duplicate and is fatal, with the message naming the
  // internal _CreateTexture.
  EXPECT_THROW(device.CreateTexture("SYS/font", 8, 8, false, false), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DDevice::_CreateTexture] テクスチャ\"SYS/font\"はすでに存在しています。"));

  // The last handle frees the record, which leaves the list; the name can be used again.
  a.Reset();
  EXPECT_EQ(device.GetTextureCount(), 2u);
  EXPECT_FALSE(device.FindTexture("sys/font"));
  kosm::rcptr<L3DTexture> again = device.CreateTexture("sys/font", 8, 8, false, false);
  EXPECT_EQ(device.FindTexture("Sys/Font").Get(), again.Get());
}

// The fourth argument asks for alpha and the fifth for mipmaps. 64 x 32 halves down to 1 x 1 as
// 64x32, 32x16, 16x8, 8x4, 4x2, 2x1, 1x1, giving 7 levels; the larger side decides the count.
TEST_F(L3dTextureTest, CreateTextureUsesTheChosenFormatsAndLevels) {
  create();
  kosm::rcptr<L3DTexture> color = device.CreateTexture("c", 64, 32, false, true);
  EXPECT_EQ(desc(color->texture).Format, device.GetColorFormat());
  EXPECT_EQ(color->imageFormat, device.GetColorImageFormat());
  EXPECT_EQ(color->levelCount, 7u);  // 64x32 down to 1x1
  EXPECT_EQ(color->kind, L3DTexture::kManaged);
  EXPECT_FALSE(color->alpha);
  // Alpha textures are A8R8G8B8 with one level, whatever their size.
  kosm::rcptr<L3DTexture> alpha = device.CreateAlphaTexture("a", 64, 32);
  EXPECT_EQ(desc(alpha->texture).Format, static_cast<uint32_t>(D3DFMT_A8R8G8B8));
  EXPECT_EQ(alpha->imageFormat, 2);
  EXPECT_EQ(alpha->levelCount, 1u);
  EXPECT_TRUE(alpha->alpha);
  device.Release();
  l3dTerm();

  // Without the mipmap flag a mipmap request makes one level; a refused creation is fatal.
  create(d3d9QualifyingAdapter(), L3DDevice::kCreateWindowed);
  kosm::rcptr<L3DTexture> one = device.CreateTexture("m", 64, 64, false, true);
  EXPECT_EQ(one->levelCount, 1u);
  // Every CreateTexture call fails while the hook is set. It is cleared right after, so later
  // creations are not affected.
  d3d9SetFaultHook(
      [](const D3D9FaultQuery& q) { return q.call == "CreateTexture" ? D3DERR_OUTOFVIDEOMEMORY : D3D_OK; });
  EXPECT_THROW(device.CreateTexture("big", 100, 50, true, true), LExceptGame);
  d3d9SetFaultHook({});
  // The report says mip false although true was asked, because this device was made without the
  // mipmap flag.
  EXPECT_EQ(fatal(), cp(u8"[L3DDevice::CreateTexture] テクスチャが作成できません。(100x50)(alpha: true)(mip: "
                        u8"false)(pri: 0)"));
}

TEST_F(L3dTextureTest, LockWritesARectangleOfAOneLevelTexture) {
  create();
  kosm::rcptr<L3DTexture> t = device.CreateAlphaTexture("a", 8, 4);
  uint32_t pitch = 0;
  // The arguments are x, y, width and height: columns 2 to 4, rows 1 to 2. The returned pointer is
  // at the rectangle's top-left, and the pitch is that of the whole row, 8 pixels x 4 bytes = 32.
  uint8_t* bits = t->Lock(2, 1, 3, 2, pitch);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(pitch, 32u);
  for (uint32_t y = 0; y < 2; ++y) std::memset(bits + y * pitch, 0xAB, 3 * 4);
  // Lock leaves level 0 locked; the caller unlocks it through the texture.
  EXPECT_EQ(t->texture->UnlockRect(0), D3D_OK);
  const std::vector<uint8_t> bytes = level(t->texture, 0);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      // Only the 3 x 2 rectangle was written; every other byte must still be 0.
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(bytes[y * 32 + x * 4], inside ? 0xAB : 0) << x << "," << y;
    }

  // A rectangle outside the texture fails the lock; a mipmapped texture cannot be locked at all.
  EXPECT_THROW(t->Lock(6, 0, 4, 1, pitch), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DTexture::Lock] テクスチャのロックに失敗しました"));
  kosm::rcptr<L3DTexture> mip = device.CreateTexture("m", 8, 8, false, true);
  // A mipmapped texture is refused before any lock is tried, with its own message.
  EXPECT_THROW(mip->Lock(0, 0, 1, 1, pitch), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DTexture::Lock] テクスチャをロックできません"));
}

TEST_F(L3dTextureTest, ImagesAreResampledIntoLevelZeroAndReducedIntoTheRest) {
  AdapterDesc a = d3d9QualifyingAdapter();
  // With power-of-two caps, the 3-wide image must be resampled to a 4 x 2 level 0.
  a.caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
  create(a);
  // 3 x 2 of one colour into a 4 x 2 texture; then a 4 x 4 checker whose halves average exactly.
  kosm::DImage flat;
  ASSERT_TRUE(flat.Create(3, 2, 2));
  uint8_t* row = flat.Lock();
  // Rows are stepped with NextLine, so any padding at the end of an image row is skipped.
  for (uint32_t y = 0; y < 2; ++y, row = flat.NextLine(row))
    for (uint32_t x = 0; x < 3; ++x) std::memcpy(row + 4 * x, "\x10\x20\x30\x40", 4);
  flat.Unlock();
  kosm::rcptr<L3DTexture> t = device._CreateTextureImage(true, "flat", flat, false);
  EXPECT_EQ(t->width, 4u);
  EXPECT_EQ(t->height, 2u);
  const std::vector<uint8_t> top = level(t->texture, 0);
  // One flat colour must come through the resampling byte for byte in every pixel.
  for (size_t i = 0; i < top.size(); i += 4)
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&top[i]), 4), "\x10\x20\x30\x40") << i;

  kosm::DImage checker;
  ASSERT_TRUE(checker.Create(4, 4, 2));
  row = checker.Lock();
  for (uint32_t y = 0; y < 4; ++y, row = checker.NextLine(row))
    for (uint32_t x = 0; x < 4; ++x) {
      // Values alternate between 100 and 200, so every 2 x 2 block holds two of each and averages
      // exactly 150. The 1 x 1 level then averages four 150s, again 150.
      const uint8_t v = ((x + y) & 1) ? 200 : 100;
      const uint8_t px[4] = {v, v, v, 255};
      std::memcpy(row + 4 * x, px, 4);
    }
  checker.Unlock();
  kosm::rcptr<L3DTexture> m = device._CreateTextureImage(true, "checker", checker, true);
  // 4 x 4, 2 x 2 and 1 x 1 give three levels.
  ASSERT_EQ(m->levelCount, 3u);
  EXPECT_EQ(level(m->texture, 1), std::vector<uint8_t>({150, 150, 150, 255, 150, 150, 150, 255, 150, 150, 150,
                                                        255, 150, 150, 150, 255}));
  EXPECT_EQ(level(m->texture, 2), std::vector<uint8_t>({150, 150, 150, 255}));
  // Every level was unlocked again.
  D3DLOCKED_RECT locked;
  // A lock that succeeds on each level shows none was left locked by the reduction.
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m->texture->LockRect(i, &locked, nullptr, 0), D3D_OK) << i;
    m->texture->UnlockRect(i);
  }
}

TEST_F(L3dTextureTest, CompressedLevelsAreReadStraightFromTheStream) {
  create();
  struct Case {
    uint32_t size;
    bool alpha, mipmaps;
    uint32_t levels;
  };
  // Levels stop at 4 x 4, one block. 4 gives 1 level, 8 gives 8 and 4, 16 gives 16, 8 and 4, and
  // 256 gives 7 levels down to 4. Without mipmaps only level 0 is read.
  const Case cases[] = {{4, false, true, 1},
                        {8, false, true, 2},
                        {256, true, true, 7},
                        {256, true, false, 1},
                        {16, true, true, 3}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.alpha ? " DXT3" : " DXT1"));
    std::string data;
    for (uint32_t i = 0, s = c.size; i < c.levels; ++i, s /= 2)
      data += counting(s * s / (c.alpha ? 1 : 2), static_cast<uint8_t>(i * 16));
    const std::string file = "dxt" + std::to_string(n++) + ".bin";
    // Bytes after the last level must be left unread and must not change the result.
    writeFile(file, data + "trailing bytes stay unread");
    kosm::DData stream;
    // The stream is opened through the default pack, which the folder override serves from
    // kFolder.
    lfmOpenPackData(lfmDefaultPack, stream, file.c_str());
    kosm::rcptr<L3DTexture> t = device.CreateTextureDXTn(file.c_str(), stream, c.size, c.alpha, c.mipmaps);
    EXPECT_EQ(t->kind, L3DTexture::kCompressed);
    EXPECT_EQ(t->levelCount, c.levels);
    EXPECT_EQ(t->width, c.size);
    EXPECT_EQ(t->alpha, c.alpha);
    EXPECT_EQ(desc(t->texture).Format, c.alpha ? D3DFMT_DXT3 : D3DFMT_DXT1);
    std::string stored;
    for (uint32_t i = 0; i < c.levels; ++i) {
      const std::vector<uint8_t> bytes = level(t->texture, i);
      stored.append(bytes.begin(), bytes.end());
    }
    // The levels read back concatenate to exactly the written data, so they were copied in order
    // without gaps.
    EXPECT_EQ(stored, data);
  }
}

TEST_F(L3dTextureTest, BadCompressedSizesAndShortStreamsAreFatal) {
  AdapterDesc a = d3d9QualifyingAdapter();
  a.caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
  a.caps.MaxTextureWidth = a.caps.MaxTextureHeight = 1024;
  create(a);
  // The file is 72 bytes. An 8 x 8 DXT3 texture with mipmaps needs 64 bytes for level 0 and 16 for
  // its 4 x 4 level, 80 in all.
  writeFile("short.bin", counting(8 * 8 + 8));  // DXT3 8x8 needs 64 + 16 with its second level
  const std::string readFailed = cp(u8"[L3DDevice::CreateTextureDXTn] テクスチャファイル\"") +
                                 (kFolder / "short.bin").string() + cp(u8"\"を読み込めませんでした。");
  // Zero, 12, 2048 (over the 1024 limit), 0x80000000 and 2 (under one block) are each rejected
  // with the read-failure message.
  for (uint32_t size : {0u, 12u, 2048u, 0x80000000u, 2u}) {
    SCOPED_TRACE(size);
    kosm::DData stream;
    lfmOpenPackData(lfmDefaultPack, stream, "short.bin");
    // The recorder is cleared for each size, so only this attempt's calls are checked.
    d3d9Recorder(device.GetDevice())->clear();
    EXPECT_THROW(device.CreateTextureDXTn("x", stream, size, true, true), LExceptGame);
    EXPECT_EQ(fatal(), readFailed);
    for (const D3D9Call& call : d3d9Recorder(device.GetDevice())->calls)
      EXPECT_STRNE(call.name, "CreateTexture");  // refused before anything was made
  }
  kosm::DData stream;
  lfmOpenPackData(lfmDefaultPack, stream, "short.bin");
  // A size of 8 passes the checks, but the stream runs out. That gives a different, file-level
  // read message, and no texture is left registered.
  EXPECT_THROW(device.CreateTextureDXTn("x", stream, 8, true, true), LExceptGame);
  EXPECT_EQ(fatal(),
            cp(u8"ファイル \"") + (kFolder / "short.bin").string() + cp(u8"\" を読み込めませんでした。"));
  EXPECT_EQ(device.GetTextureCount(), 0u);
  device.Release();
  l3dTerm();

  // Without the compression flag, even a valid 4 x 4 request is refused.
  create(d3d9QualifyingAdapter(), L3DDevice::kCreateWindowed);  // no compression asked
  kosm::DData again;
  lfmOpenPackData(lfmDefaultPack, again, "short.bin");
  EXPECT_THROW(device.CreateTextureDXTn("x", again, 4, false, false), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DDevice::CreateTextureDXTn] このパソコンは圧縮テクスチャに対応していません。"));
}

TEST_F(L3dTextureTest, ContainersGiveCompressedOrRawTextures) {
  // "raw" is a 2 x 2 BMP with alpha stored inverted; "compress" a DXT3 4 x 4 level.
  const std::string raw =
      bmp32(2, 2, [](uint32_t x, uint32_t y) { return (0x10u * (x + 2 * y)) << 24 | 0x203040; });
  const std::string dxt3 = counting(16, 0x80);
  // Kind "DTCA" gives DXT3; color.dgt's "DTCC" gives DXT1 from one 8-byte block. Its entries are
  // spelled "Spec" and "COMPRESS", yet they are still found.
  writeFile("tex/alpha.dgt", archive({{"spec", spec("DTCA", 4)}, {"compress", dxt3}, {"raw", raw}}));
  writeFile("tex/color.dgt", archive({{"Spec", spec("DTCC", 4)}, {"COMPRESS", counting(8)}}));

  create();
  // The path has no extension; the file read is tex/alpha.dgt.
  kosm::rcptr<L3DTexture> t = device.CreateTexturePack("0/alpha", lfmDefaultPack, "tex/alpha", true);
  EXPECT_EQ(t->kind, L3DTexture::kCompressed);
  EXPECT_TRUE(t->alpha);
  EXPECT_EQ(desc(t->texture).Format, D3DFMT_DXT3);
  EXPECT_EQ(level(t->texture, 0), std::vector<uint8_t>(dxt3.begin(), dxt3.end()));
  EXPECT_EQ(device.FindTexture("0/ALPHA").Get(), t.Get());
  kosm::rcptr<L3DTexture> c = device.CreateTexturePack("0/color", lfmDefaultPack, "tex/color", false);
  EXPECT_EQ(desc(c->texture).Format, D3DFMT_DXT1);
  EXPECT_FALSE(c->alpha);
  // The duplicate check ignores case here as well.
  EXPECT_THROW(device.CreateTexturePack("0/Color", lfmDefaultPack, "tex/color", false), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DDevice::CreateTexturePack] テクスチャ\"0/Color\"はすでに存在しています。"));
  t.Reset();
  c.Reset();
  device.Release();
  l3dTerm();

  // Without compression the raw image is loaded, its alpha turned back, as an alpha texture.
  create(d3d9QualifyingAdapter(), L3DDevice::kCreateWindowed | L3DDevice::kCreateMipmap);
  t = device.CreateTexturePack("0/alpha", lfmDefaultPack, "tex/alpha", false);
  EXPECT_EQ(t->kind, L3DTexture::kManaged);
  EXPECT_TRUE(t->alpha);
  EXPECT_EQ(desc(t->texture).Format, static_cast<uint32_t>(D3DFMT_A8R8G8B8));
  // The colour 0x203040 is stored blue first, as 40 30 20, and each pixel is followed by its
  // inverted alpha.
  EXPECT_EQ(level(t->texture, 0), std::vector<uint8_t>({0x40, 0x30, 0x20, 0xFF, 0x40, 0x30, 0x20, 0xEF, 0x40,
                                                        0x30, 0x20, 0xDF, 0x40, 0x30, 0x20, 0xCF}));
  // A "DTCC" container without "raw" cannot be used here.
  EXPECT_THROW(device.CreateTexturePack("0/color", lfmDefaultPack, "tex/color", false), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[l3dGetTextureData] テクスチャファイル\"") + (kFolder / "tex/color.dgt").string() +
                         cp(u8"\"の形式が異常。"));
}

TEST_F(L3dTextureTest, MalformedContainersAreFatal) {
  struct Case {
    const char* label;
    std::string file;
    bool formatError;  // else a read error
  };
  // Missing spec, unknown kind and missing "compress" count as format errors. A three-byte kind, a
  // spec without all four size bytes, 31 bytes where an 8 x 8 DXT1 level needs 32, and a huge size
  // are read errors.
  const Case cases[] = {
      {"no spec", archive({{"compress", counting(8)}, {"raw", "x"}}), true},
      {"unknown kind", archive({{"spec", spec("DTCX", 4)}, {"compress", counting(8)}}), true},
      {"short kind", archive({{"spec", "DTC"}, {"compress", counting(8)}}), false},
      {"no size", archive({{"spec", "DTCC\x04"}, {"compress", counting(8)}}), false},
      {"no compress", archive({{"spec", spec("DTCC", 4)}, {"raw", "x"}}), true},
      {"short level", archive({{"spec", spec("DTCC", 8)}, {"compress", counting(31)}}), false},
      {"huge size", archive({{"spec", spec("DTCA", 0xFFFFFFF0u)}, {"compress", counting(16)}}), false},
  };
  create();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "bad" + std::to_string(n++) + ".dgt";
    writeFile(name, c.file);
    EXPECT_THROW(device.CreateTexturePack(name.c_str(), lfmDefaultPack, name.c_str(), false), LExceptGame);
    const std::string message = fatal();
    // Only the message ending is compared, so either function may be the one that reports.
    if (c.formatError)
      EXPECT_NE(message.find(cp(u8"の形式が異常。")), std::string::npos) << message;
    else
      EXPECT_NE(message.find(cp(u8"を読み込めませんでした。")), std::string::npos) << message;
  }
  // Not one failed container left a texture registered.
  EXPECT_EQ(device.GetTextureCount(), 0u);

  // l3dGetTextureData itself: anything that is no archive is simply not a container.
  writeFile("plain.bin", "DMF");
  kosm::DData stream, entry;
  lfmOpenPackData(lfmDefaultPack, stream, "plain.bin");
  uint32_t size = 7;
  bool alpha = true;
  EXPECT_FALSE(l3dGetTextureData(stream, entry, size, alpha, true));
  // The false return leaves the size untouched at 7.
  EXPECT_EQ(size, 7u);
}

TEST_F(L3dTextureTest, PlainImagesTakeTheirAlphaFromASecondImage) {
  // pic_a.bmp supplies 0x80 and 0x40, which become the alphas of pic's green and blue pixels,
  // replacing pic's own 0xFF.
  writeFile("img/pic.bmp", bmp32(2, 1, [](uint32_t x, uint32_t) { return x ? 0xFF0000FFu : 0xFF00FF00u; }));
  writeFile("img/pic_a.bmp", bmp32(2, 1, [](uint32_t x, uint32_t) { return x ? 0x00004000u : 0x00008000u; }));
  writeFile("img/solid.bmp", bmp32(2, 1, [](uint32_t, uint32_t) { return 0x00102030u; }));
  writeFile("img/odd.bmp", bmp32(2, 1, [](uint32_t, uint32_t) { return 0u; }));
  writeFile("img/odd_a.bmp", bmp32(1, 1, [](uint32_t, uint32_t) { return 0u; }));
  writeFile("img/broken.png", "not an image");
  create();
  kosm::rcptr<L3DTexture> t = device.CreateTexturePack("pic", lfmDefaultPack, "img/pic", false);
  EXPECT_TRUE(t->alpha);
  EXPECT_EQ(level(t->texture, 0), std::vector<uint8_t>({0x00, 0xFF, 0x00, 0x80, 0xFF, 0x00, 0x00, 0x40}));
  // With no "_a" image the texture has no alpha and uses the device's colour format.
  kosm::rcptr<L3DTexture> s = device.CreateTexturePack("solid", lfmDefaultPack, "img/solid", false);
  EXPECT_FALSE(s->alpha);
  EXPECT_EQ(desc(s->texture).Format, device.GetColorFormat());

  // A 1 x 1 alpha image against a 2 x 1 colour image is fatal. The message names the path without
  // its extension.
  EXPECT_THROW(device.CreateTexturePack("odd", lfmDefaultPack, "img/odd", false), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[l3dLoadTextureImage] カラー画像とアルファ画像のサイズが違う(img/odd)"));
  EXPECT_THROW(device.CreateTexturePack("broken", lfmDefaultPack, "img/broken", false), LExceptGame);
  // A file that is not an image fails while loading the colour image; only the start of the
  // message is checked.
  EXPECT_NE(fatal().find(cp(u8"[l3dLoadTextureImage] カラー画像(")), std::string::npos);
}

TEST_F(L3dTextureTest, PicturesLargerThanAnyTextureAreRefusedBeforeDecoding) {
  // A few hundred bytes may claim a picture of gigabytes; beyond 16384 on a side or 4096 x 4096 pixels
  // the file is refused as undecodable. Up to that the picture is loaded and scaled to the caps.
  struct Case {
    uint32_t w, h;
    bool loads;
  };
  // 16385 is one past the side limit. 4097 x 4096 is 16781312 pixels, past 4096 x 4096 = 16777216.
  // 16384 x 2 is only 32768 pixels and loads.
  const Case cases[] = {{16385, 1, false}, {4097, 4096, false}, {16384, 2, true}, {64, 64, true}};
  create(d3d9QualifyingAdapter(), L3DDevice::kCreateWindowed);  // no compression: "raw" is read
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const std::string name = "big" + std::to_string(n++) + ".dgt";
    writeFile(name, archive({{"spec", spec("DTCC", 4)}, {"raw", greyPng(c.w, c.h)}}));
    if (c.loads) {
      kosm::rcptr<L3DTexture> t = device.CreateTexturePack(name.c_str(), lfmDefaultPack, name.c_str(), false);
      // The loaded width is capped at the device's maximum texture width.
      EXPECT_EQ(t->width, std::min(c.w, device.GetCaps().MaxTextureWidth));
    } else {
      EXPECT_THROW(device.CreateTexturePack(name.c_str(), lfmDefaultPack, name.c_str(), false), LExceptGame);
      EXPECT_EQ(fatal(), cp(u8"[L3DDevice::CreateTexturePack] テクスチャファイル\"") +
                             (kFolder / name).string() + cp(u8"\"の形式が異常。"));
    }
  }
}

TEST_F(L3dTextureTest, RenderTargetTexturesLoseTheirContentsAcrossResets) {
  create();
  kosm::rcptr<L3DTexture> a = device.CreateTextureBack(128, 64);
  kosm::rcptr<L3DTexture> b = device.CreateTextureBack(32, 32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->kind, L3DTexture::kRenderTarget);
  EXPECT_TRUE(a->contentsLost);
  EXPECT_EQ(a->name[0], '\0');
  // The expected usage is exactly D3DUSAGE_RENDERTARGET with no other flag.
  EXPECT_EQ(desc(a->texture).Usage, static_cast<uint32_t>(D3DUSAGE_RENDERTARGET));
  kosm::rcptr<L3DTexture> managed = device.CreateTexture("m", 8, 8, false, false);
  uint32_t pitch = 0;
  // Lock points at pixel 0,0; 8 rows at a 32-byte pitch make 256 bytes of 0x5A.
  std::memset(managed->Lock(0, 0, 8, 8, pitch), 0x5A, 8 * 32);
  managed->texture->UnlockRect(0);

  // Filling, copying into and rendering into each clear the flag.
  a->FillColor(0xFF112233);
  EXPECT_FALSE(a->contentsLost);
  std::vector<uint8_t> pixels = target(a->texture);
  ASSERT_EQ(pixels.size(), 128u * 64 * 4);
  EXPECT_EQ(std::vector<uint8_t>(pixels.end() - 4, pixels.end()),
            std::vector<uint8_t>({0x33, 0x22, 0x11, 0xFF}));
  // The back buffer (64 x 48) is copied as far as both reach: into the top-left of a.
  device.GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  a->CopyBackBuffer();
  pixels = target(a->texture);
  // Reads the first byte of a pixel, assuming a pitch of 128 x 4 bytes.
  auto at = [&](uint32_t x, uint32_t y) { return pixels[(y * 128 + x) * 4]; };
  // Inside the 64 x 48 corner the copy shows 0xFF; at x 64 or y 48 the earlier fill, 0x33,
  // remains.
  EXPECT_EQ(at(0, 0), 0xFF);
  EXPECT_EQ(at(63, 47), 0xFF);
  EXPECT_EQ(at(64, 0), 0x33);
  EXPECT_EQ(at(0, 48), 0x33);
  // b is 32 x 32, smaller than the back buffer; the copy still clears its flag.
  b->CopyBackBuffer();
  EXPECT_FALSE(b->contentsLost);

  // A reset while a texture is the render target (with a depth surface of its size) still succeeds;
  // every render-target texture is new and lost, the managed one untouched.
  ASSERT_TRUE(device.SetRenderTarget(true, a));
  EXPECT_EQ(device.GetTargetWidth(), 128u);
  // With the first argument true the target gets a depth surface of its size; one exists for 128 x
  // 64.
  EXPECT_EQ(device.GetDepthSurfaceCount(), 1u);
  Direct3DTexture9* oldA = a->texture;
  Direct3DTexture9* oldManaged = managed->texture;
  const uint32_t oldAId = oldA->Id();
  // The queued cooperative level makes ResetCurrent go through a real reset.
  d3d9QueueCooperativeLevels({D3DERR_DEVICENOTRESET});
  ASSERT_TRUE(device.ResetCurrent());
  EXPECT_TRUE(a->contentsLost);
  EXPECT_TRUE(b->contentsLost);
  // The render-target texture was made again, so its id changed. The managed one keeps its pointer
  // and its 0x5A bytes.
  EXPECT_NE(a->texture->Id(), oldAId);
  EXPECT_EQ(managed->texture, oldManaged);
  EXPECT_EQ(level(managed->texture, 0), std::vector<uint8_t>(8 * 32, 0x5A));
  EXPECT_EQ(device.GetTargetWidth(), 64u);  // the back buffer again
  // The remade texture reads back as all zeros.
  EXPECT_EQ(target(a->texture), std::vector<uint8_t>(128 * 64 * 4, 0));
  // Becoming the target clears b's flag only; a stays lost.
  ASSERT_TRUE(device.SetRenderTarget(false, b));
  EXPECT_FALSE(b->contentsLost);
  EXPECT_TRUE(a->contentsLost);
  EXPECT_TRUE(device.SetRenderTarget(true, b));
  // Asking for depth with the 32 x 32 target adds a second depth surface.
  EXPECT_EQ(device.GetDepthSurfaceCount(), 2u);
  // A second target of a size already seen shares its depth surface.
  kosm::rcptr<L3DTexture> c = device.CreateTextureBack(32, 32);
  EXPECT_TRUE(device.SetRenderTarget(true, c));
  EXPECT_EQ(device.GetDepthSurfaceCount(), 2u);
  EXPECT_EQ(device.GetTargetWidth(), 32u);
  EXPECT_TRUE(device.SetRenderTargetDefault());

  // Only render-target textures are targets, filled or copied into.
  EXPECT_FALSE(device.SetRenderTarget(true, managed));
  EXPECT_THROW(managed->FillColor(0), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DTexture::FillColor] バックバッファテクスチャではありません"));
  EXPECT_THROW(managed->CopyBackBuffer(), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DTexture::CopyBackBuffer] バックバッファテクスチャではありません"));

  // A render texture that cannot be made again after a reset is fatal.
  d3d9SetFaultHook(
      [](const D3D9FaultQuery& q) { return q.call == "CreateTexture" ? D3DERR_OUTOFVIDEOMEMORY : D3D_OK; });
  d3d9QueueCooperativeLevels({D3DERR_DEVICENOTRESET});
  EXPECT_THROW(device.ResetCurrent(), LExceptGame);
  d3d9SetFaultHook({});
  EXPECT_EQ(fatal(), cp(u8"[L3DTexture::_Reset] テクスチャが復元できませんでした。"));
}

TEST_F(L3dTextureTest, RenderTargetTexturesNeedAFormatAndAWholeSize) {
  AdapterDesc a = d3d9QualifyingAdapter();
  a.caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
  a.caps.MaxTextureWidth = a.caps.MaxTextureHeight = 1024;
  create(a);
  kosm::rcptr<L3DTexture> t = device.CreateTextureBack(100, 50);
  ASSERT_TRUE(t);
  // 100 x 50 rises to 128 x 64 under power-of-two caps.
  EXPECT_EQ(t->width, 128u);
  EXPECT_EQ(t->height, 64u);
  // Unlike CreateTexture, which caps the size, a render-target texture that would need cutting is
  // refused with null, without a fatal report.
  EXPECT_FALSE(device.CreateTextureBack(2000, 16));  // would be cut to 1024
  d3d9SetFaultHook(
      [](const D3D9FaultQuery& q) { return q.call == "CreateTexture" ? D3DERR_OUTOFVIDEOMEMORY : D3D_OK; });
  // A failed creation also returns null rather than throwing.
  EXPECT_FALSE(device.CreateTextureBack(16, 16));
  d3d9SetFaultHook({});
  t.Reset();
  device.Release();
  l3dTerm();

  // With no render-target formats the device reports render format 0, and no render-target texture
  // can be made or registered.
  a.renderTargetFormats.clear();
  create(a);
  EXPECT_EQ(device.GetRenderFormat(), 0u);
  EXPECT_FALSE(device.CreateTextureBack(64, 64));
  EXPECT_EQ(device.GetTextureCount(), 0u);
}

TEST_F(L3dTextureTest, ReleaseLeavesRecordsWithTheirOwnersEmpty) {
  create();
  kosm::rcptr<L3DTexture> managed = device.CreateTexture("m", 8, 8, false, false);
  kosm::rcptr<L3DTexture> target = device.CreateTextureBack(8, 8);
  kosm::rcptr<L3DVBuffer> vb = device.CreateVBuffer(nullptr, 56, 0x815E);
  // Release empties the list but not the records: the handles keep them alive, with their device
  // and texture pointers set to null.
  device.Release();
  EXPECT_EQ(device.GetTextureCount(), 0u);
  for (L3DTexture* t : {managed.Get(), target.Get()}) {
    EXPECT_EQ(t->device, nullptr);
    EXPECT_EQ(t->texture, nullptr);
  }
  // Nothing is left alive on the device side: the handles free only the records.
  managed.Reset();
  target.Reset();
  vb.Reset();
  EXPECT_FALSE(device.FindTexture("m"));
}

}  // namespace
