// The device set over the 3D device and the recording Direct3D 9 stand-in: the quads it draws
// (vertices, indices, split draws), the blend, alpha-test and filter states as one table, state
// traffic through the cache, images shared by name across engines with their resource factor and
// channel order, and glyph texels written into the locked text texture against FreeType's own render.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <malloc.h>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__)
// Set when the build runs under the address sanitizer, detected through either GCC's macro or
// clang's __has_feature; heapInUse then reads the sanitizer's count instead of glibc's.
#define TALVERIN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVERIN_TEST_ASAN 1
#endif
#endif
#if defined(TALVERIN_TEST_ASAN)
// The address sanitizer's allocator count (its interface header ships with clang only).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <functional>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Config.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/image/velImage.h"
#include "framework/log/tests/LogCapture.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/TvMath.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"
#include "sprite/Sprite2Device.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// An 8-bit RGBA PNG; pixel(x, y) gives {R, G, B, A}.
std::string rgbaPng(uint32_t w, uint32_t h,
                    const std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)>& pixel) {
  // Appends v as four bytes, most significant first, the order PNG uses for lengths, sizes and
  // checksums.
  auto be32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
  };
  // A PNG chunk: the data length, then the type and data, then a CRC-32 taken over the type and
  // data only, not over the length.
  auto chunk = [&](const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data, out;
    be32(out, static_cast<uint32_t>(data.size()));
    be32(body,
         static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return out + body;
  };
  // The header holds width and height followed by five bytes for bit depth, colour type and the
  // compression, filter and interlace methods.
  std::string header;
  be32(header, w);
  be32(header, h);
  header += std::string("\x08\x06\x00\x00\x00", 5);
  // Each row begins with a filter-type byte of 0, so the pixel bytes pass through unfiltered; a 4
  // x 2 image gives 2 × (1 + 16) = 34 bytes.
  std::string rows;
  for (uint32_t y = 0; y < h; ++y) {
    rows += '\0';
    for (uint32_t x = 0; x < w; ++x)
      for (uint8_t c : pixel(x, y)) rows += static_cast<char>(c);
  }
  // compressBound leaves room for the worst case; the buffer is then cut to the size compress
  // reports.
  std::string packed(compressBound(uLong(rows.size())), '\0');
  uLongf packedSize = uLongf(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
           uLong(rows.size()));
  packed.resize(packedSize);
  // Signature, header chunk, one data chunk and an empty end chunk.
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

// Every channel differs and changes with x or y, so a swapped channel or misplaced texel shows:
// pixel (1, 0) is {11, 20, 30, 41}.
std::array<uint8_t, 4> testPixel(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(10 + x), static_cast<uint8_t>(20 + y), 30, static_cast<uint8_t>(40 + x + y)};
}

class Sprite2Device : public VelFrameworkTest {
 protected:
  // Alpha texture formats: 2 = A8R8G8B8, 0 = A8B8G8R8, 5 = A4R4G4B4.
  void SetUp() override {
    VelFrameworkTest::SetUp();
    velImageInit();
  }
  void start(uint32_t alphaFormat = 2) {
    d3d9ResetForTests();
    AdapterDesc adapter = d3d9QualifyingAdapter();
    if (alphaFormat != 2) adapter.textureFormats.erase(D3DFMT_A8R8G8B8);
    if (alphaFormat == 0) adapter.textureFormats.insert(D3DFMT_A8B8G8R8);
    d3d9SetAdapters({adapter});
    d3d9SetBackendChoice("none");
    d3d9SetLogLevel(D3D9LogLevel::kFull);
    messageBoxSetEcho(false);
    l3dReportFlags = 1;
    l3dLogLevel = 0;
    registerClass(u"Sprite2Device", defWindowProc);
    window = createWindow(0, u"Sprite2Device", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    l3dInit(nullptr);
    device.Create(0, window, 32, 640, 480, 0, 7);
    ASSERT_EQ(device.GetAlphaImageFormat(), static_cast<int32_t>(alphaFormat));
    config.settings.video.mode.width = 640;
    config.settings.video.mode.height = 480;
    // Fills table with the device set's functions and its context; every test calls through table.
    sprite2CreateDeviceSetOn(&table, &device, &config);
    // The recorder is fetched after Create, from the device it records.
    rec = d3d9Recorder(device.GetDevice());
    // TearDown undoes start only when it ran, so a test that never started, or that restarted by
    // hand and cleared the flag, is not torn down twice.
    started = true;
  }
  void TearDown() override {
    if (started) {
      // The device set goes first, then the sprite module, then the device and the rest of the 3D
      // layer, the reverse of the order start built them in.
      sprite2DestroyDeviceSet(&table);
      sprite2Term();
      device.Release();
      l3dTerm();
      destroyWindow(window);
      unregisterClass(u"Sprite2Device");
      d3d9ResetForTests();
      l3dTermCommon();
      messageBoxSetEcho(true);
    }
    VelFrameworkTest::TearDown();
  }

  // Batches live behind unique_ptr so a pointer returned here stays valid while more batches are
  // added; each starts with no wipe, no vertices and threshold 0.
  VelSpriteBatch* batch(VelSpriteSurface* surface, int32_t blend, int32_t alphatest, int32_t scaling = 1) {
    batches.emplace_back(std::make_unique<VelSpriteBatch>());
    VelSpriteBatch* b = batches.back().get();
    b->surface = surface;
    b->wipe = nullptr;
    b->scaling = scaling;
    b->blend = blend;
    b->alphatest = alphatest;
    b->threshold = 0.0f;
    b->count = 0;
    return b;
  }
  static void quad(VelSpriteBatch* b, float x, float y, float w, float h) {
    const float xs[4] = {x, x, x + w, x + w}, ys[4] = {y, y + h, y, y + h};
    // Appends corners in the order top-left, bottom-left, top-right, bottom-right, matching the
    // indices 0, 1, 2, 2, 1, 3; u and v are pixel offsets within the quad, and the colour is r 1,
    // g 0.5, b 0, a 1.
    for (int k = 0; k < 4; ++k) b->vertices[b->count++] = {xs[k], ys[k], xs[k] - x, ys[k] - y, 1, 0.5f, 0, 1};
  }
  // Begins and draws the batches made so far (the table takes them as one array).
  void render() {
    // The batches are copied by value into one array, so a change to a batch after render does not
    // reach that frame.
    std::vector<VelSpriteBatch> contiguous(batches.size());
    for (size_t i = 0; i < batches.size(); ++i) contiguous[i] = *batches[i];
    // deviceBegin precedes each deviceRender, as at the start of a frame.
    table.deviceBegin(table.context);
    table.deviceRender(table.context, contiguous.data(), static_cast<uint32_t>(contiguous.size()));
  }
  uint32_t renderState(uint32_t state) {
    uint32_t value = 0;
    // Reads the state the device holds now, whether or not it was sent this frame.
    device.GetDevice()->GetRenderState(state, &value);
    return value;
  }
  size_t countCalls(const char* name) {
    size_t n = 0;
    // Counts recorded calls of one name since the last rec->clear().
    for (const D3D9Call& c : rec->calls) n += std::string(c.name) == name;
    return n;
  }
  // The text of the newest log entry, or empty when nothing has been logged.
  std::u16string lastText() { return logged().empty() ? u"" : logged().back().second; }

  bool started = false;
  HWND window = nullptr;
  L3DDevice device;
  Config config;
  VelSpriteDevice table{};
  D3D9Recorder* rec = nullptr;
  std::vector<std::unique_ptr<VelSpriteBatch>> batches;
};

TEST_F(Sprite2Device, OneQuadIsTwoTrianglesOfPretransformedVertices) {
  start();
  VelSpriteSurface* s = table.surfaceCreateFont(table.context, 64, 32);
  quad(batch(s, 2, 1), 10, 20, 16, 8);
  // Clearing after the surface is made leaves only the frame's own calls in the record.
  rec->clear();
  render();
  ASSERT_EQ(rec->draws.size(), 1u);
  const D3D9Draw& d = rec->draws[0];
  EXPECT_STREQ(d.call, "DrawIndexedPrimitiveUP");
  EXPECT_EQ(d.fvf, SPRITE2_FVF);
  EXPECT_EQ(d.stride, 36u);
  EXPECT_EQ(d.primitiveType, D3DPT_TRIANGLELIST);
  EXPECT_EQ(d.primitiveCount, 2u);
  EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  ASSERT_EQ(d.vertices.size(), 4u);
  // Positions are shifted by half a pixel: the 16 x 8 quad at (10, 20) lands at 9.5 to 25.5 across
  // and 19.5 to 27.5 down.
  const float xs[4] = {9.5f, 9.5f, 25.5f, 25.5f}, ys[4] = {19.5f, 27.5f, 19.5f, 27.5f};
  // Texture coordinates are the pixel offsets over the surface's size: 16 / 64 = 0.25 and 8 / 32 =
  // 0.25.
  const float us[4] = {0, 0, 0.25f, 0.25f}, vs[4] = {0, 0.25f, 0, 0.25f};
  for (int k = 0; k < 4; ++k) {
    const D3D9Vertex& v = d.vertices[k];
    EXPECT_EQ(v.position[0], xs[k]) << k;
    EXPECT_EQ(v.position[1], ys[k]) << k;
    EXPECT_EQ(v.position[2], 0.0f);
    EXPECT_EQ(v.position[3], 1.0f);
    EXPECT_EQ(v.diffuse, 0xFFFF8000u);  // A, R, G, B from the top byte down; 0.5 -> 128
    EXPECT_EQ(v.tex[0][0], us[k]) << k;
    EXPECT_EQ(v.tex[0][1], vs[k]) << k;
    EXPECT_EQ(v.tex[1][0], 0.0f);
  }
  // The surface's texture sits on stage 0; with no wipe, stage 1 is empty, and no vertex shader is
  // bound.
  EXPECT_NE(d.textures[0], 0u);
  EXPECT_EQ(d.textures[1], 0u);
  EXPECT_EQ(d.vertexShader, 0u);
}

TEST_F(Sprite2Device, VertexColoursAreClampedRoundedBytes) {
  start();
  VelSpriteSurface* s = table.surfaceCreateFont(table.context, 64, 32);
  VelSpriteBatch* b = batch(s, 2, 1);
  quad(b, 0, 0, 8, 8);
  const float inf = std::numeric_limits<float>::infinity();
  // Each component is clamped to 0 to 1 and rounded to a byte: the first vertex gives alpha 0.2 →
  // 0x33, NaN red → 0, green -1 → 0 and blue 2 → 0xFF, so 0x330000FF.
  const float colours[4][4] = {// r, g, b, a
                               {std::nanf(""), -1, 2, 0.2f},
                               {1, 0.5f, 0.25f, 0.999f},
                               {inf, -inf, 0.5f, 0},
                               {0.1f, 0.3f, 0.7f, 0.9f}};
  for (int k = 0; k < 4; ++k) {
    b->vertices[k].r = colours[k][0];
    b->vertices[k].g = colours[k][1];
    b->vertices[k].b = colours[k][2];
    b->vertices[k].a = colours[k][3];
  }
  rec->clear();
  render();
  ASSERT_EQ(rec->draws.size(), 1u);
  ASSERT_EQ(rec->draws[0].vertices.size(), 4u);
  const uint32_t expected[3] = {0x330000FFu, 0xFFFF8040u, 0x00FF0080u};
  for (int k = 0; k < 4; ++k) {
    // Every vertex must match tv::colorByte applied per channel; the first three are also held to
    // fixed values, so colorByte itself is pinned as well.
    const uint32_t scalar = uint32_t(tv::colorByte(colours[k][3])) << 24 |
                            uint32_t(tv::colorByte(colours[k][0])) << 16 |
                            uint32_t(tv::colorByte(colours[k][1])) << 8 | tv::colorByte(colours[k][2]);
    EXPECT_EQ(rec->draws[0].vertices[k].diffuse, scalar) << k;
    if (k < 3) {
      EXPECT_EQ(scalar, expected[k]) << k;
    }
  }
}

TEST_F(Sprite2Device, BlendAlphaTestAndFilterTables) {
  start();
  VelSpriteSurface* s = table.surfaceCreateFont(table.context, 16, 16);
  struct Case {
    int32_t blend, alphatest;
    float threshold;
    int32_t scaling;
    uint32_t enable, source, destination;  // source/destination checked when enabled
    uint32_t test, func, ref;              // func/ref checked when the test is on
    uint32_t filter;
  };
  // The expected numbers are Direct3D 9 render-state values. The alpha reference is the threshold
  // scaled to 0 to 255 and clamped: 0.5 → 127.5 → 128, 0.25 → 63.75 → 64, 1 and 2 → 255, -1 → 0.
  // Scaling 2 gives linear filtering, scaling 1 point filtering.
  const Case cases[] = {
      {1, 1, 0.5f, 1, 0, 0, 0, 0, 0, 0, D3DTEXF_POINT},   // opaque draws transparent texels too
      {2, 1, 0.5f, 2, 1, 5, 6, 1, 5, 0, D3DTEXF_LINEAR},  // normal alpha: GREATER 0 whatever the threshold
      {3, 1, 0.5f, 1, 1, 5, 2, 1, 5, 0, D3DTEXF_POINT},   // additive: the same exception
      {4, 1, 0.5f, 1, 1, 2, 2, 0, 0, 0, D3DTEXF_POINT},
      {5, 2, 0.5f, 1, 1, 2, 6, 1, 5, 128, D3DTEXF_POINT},
      {6, 3, 1.0f, 1, 1, 9, 5, 1, 2, 255, D3DTEXF_POINT},
      {7, 4, 0.0f, 1, 1, 9, 1, 1, 3, 0, D3DTEXF_POINT},
      {8, 5, 0.25f, 1, 1, 10, 5, 1, 6, 64, D3DTEXF_POINT},
      {9, 6, 2.0f, 1, 1, 10, 1, 1, 7, 255, D3DTEXF_POINT},
      {2, 7, -1.0f, 1, 1, 5, 6, 1, 4, 0, D3DTEXF_POINT},
      {2, 2, std::nanf(""), 1, 1, 5, 6, 1, 5, 0, D3DTEXF_POINT},  // NaN counts as 0
  };
  for (const Case& c : cases) {
    // Each case renders alone, so the states read afterwards are the ones its own batch asked for.
    batches.clear();
    VelSpriteBatch* b = batch(s, c.blend, c.alphatest, c.scaling);
    b->threshold = c.threshold;
    quad(b, 0, 0, 4, 4);
    render();
    const std::string at = "blend " + std::to_string(c.blend) + " test " + std::to_string(c.alphatest);
    EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), c.enable) << at;
    if (c.enable) {
      EXPECT_EQ(renderState(D3DRS_SRCBLEND), c.source) << at;
      EXPECT_EQ(renderState(D3DRS_DESTBLEND), c.destination) << at;
    }
    EXPECT_EQ(renderState(D3DRS_ALPHATESTENABLE), c.test) << at;
    if (c.test) {
      EXPECT_EQ(renderState(D3DRS_ALPHAFUNC), c.func) << at;
      EXPECT_EQ(renderState(D3DRS_ALPHAREF), c.ref) << at;
    }
    uint32_t value = 0;
    device.GetDevice()->GetSamplerState(0, D3DSAMP_MAGFILTER, &value);
    EXPECT_EQ(value, c.filter) << at;
    device.GetDevice()->GetSamplerState(0, D3DSAMP_MIPFILTER, &value);
    EXPECT_EQ(value, c.filter) << at;
    device.GetDevice()->GetSamplerState(0, D3DSAMP_ADDRESSU, &value);
    EXPECT_EQ(value, 3u) << at;  // clamp
  }
  // After every case, depth testing is still off and the cull mode still 1.
  EXPECT_EQ(renderState(D3DRS_ZENABLE), 0u);
  EXPECT_EQ(renderState(D3DRS_CULLMODE), 1u);
}

TEST_F(Sprite2Device, UnknownModesAreFatal) {
  start();
  VelSpriteSurface* s = table.surfaceCreateFont(table.context, 16, 16);
  struct Case {
    int32_t blend, alphatest, scaling;
    const char16_t* text;
  };
  // Scaling 0, blends 0 and 10 and alpha test 0 lie outside the values the table test accepts;
  // each stops the render with a fatal entry whose logged text names the field.
  for (const Case& c : {Case{2, 1, 0, u"Error: [deviceRender] 未対応のスケーリング"},
                        Case{0, 1, 1, u"Error: [deviceRender] 未対応のブレンド"},
                        Case{10, 1, 1, u"Error: [deviceRender] 未対応のブレンド"},
                        Case{2, 0, 1, u"Error: [deviceRender] 未対応のアルファテスト"}}) {
    batches.clear();
    quad(batch(s, c.blend, c.alphatest, c.scaling), 0, 0, 4, 4);
    EXPECT_THROW(render(), VelFatalEntry);
    EXPECT_EQ(lastText(), c.text);
  }
}

TEST_F(Sprite2Device, BatchesDrawSeparatelyAndStatesAreNotSentAgain) {
  start();
  VelSpriteSurface* s = table.surfaceCreateFont(table.context, 16, 16);
  VelSpriteBatch* full = batch(s, 2, 1);
  // 128 quads in one batch: 512 vertices, 256 triangles and 768 indices in a single draw.
  for (int q = 0; q < 128; ++q) quad(full, static_cast<float>(q), 0, 1, 1);
  quad(batch(s, 2, 1), 0, 0, 2, 2);
  render();
  // The first frame sends the states; the record is cleared so that only the second, identical
  // frame's traffic is counted.
  rec->clear();
  render();
  ASSERT_EQ(rec->draws.size(), 2u);
  EXPECT_EQ(rec->draws[0].vertices.size(), 512u);
  EXPECT_EQ(rec->draws[0].primitiveCount, 256u);
  ASSERT_EQ(rec->draws[0].indices.size(), 768u);
  for (uint32_t q = 0; q < 128; ++q) {
    const uint32_t n = q * 4;
    // Quad q uses its own four vertices, offset by 4q, in the same 0, 1, 2, 2, 1, 3 pattern.
    const std::vector<uint32_t> expected{n, n + 1, n + 2, n + 2, n + 1, n + 3};
    EXPECT_EQ(std::vector<uint32_t>(rec->draws[0].indices.begin() + q * 6,
                                    rec->draws[0].indices.begin() + q * 6 + 6),
              expected)
        << "quad " << q;
  }
  // The second batch is its own draw, with its indices starting from 0 again.
  EXPECT_EQ(rec->draws[1].vertices.size(), 4u);
  EXPECT_EQ(rec->draws[1].indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  // The second frame asks for the same states: the cache sends none of them.
  EXPECT_EQ(countCalls("SetRenderState"), 0u);
  EXPECT_EQ(countCalls("SetSamplerState"), 0u);
  EXPECT_EQ(countCalls("SetTexture"), 0u);
}

// Adds a per-test folder holding pic.png, the 4 x 2 image of testPixel.
class Sprite2Images : public Sprite2Device {
 protected:
  void SetUp() override {
    Sprite2Device::SetUp();
    // A folder per test: the tests of this program run side by side.
    folder = std::string("img-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder);
    std::ofstream(folder + "/pic.png", std::ios::binary) << rgbaPng(4, 2, testPixel);
  }
  std::u16string path(const std::string& name) const {
    const std::string p = folder + "/" + name;
    // Widens each char to char16_t, which is exact only for ASCII paths.
    return std::u16string(p.begin(), p.end());
  }
  std::string folder;
};

// Every field of every vertex, bit for bit, in the four stage layouts: stage 0 holds the surface
// coordinates or, without a surface, the wipe's (the unshifted position over the wipe's spread);
// stage 1 the wipe's behind a surface; unused stages hold 0.
TEST_F(Sprite2Images, EveryVertexFieldInEveryStageLayout) {
  start();
  VelSpriteSurface* s = table.surfaceCreateFont(table.context, 64, 32);
  VelSpriteWipe* w = table.wipeLoad(table.context, 0, path("pic.png").c_str());
  ASSERT_NE(w, nullptr);
  // The wipe's spread is 300 x 7, so its coordinates are x / 300 and y / 7.
  table.wipeSetValues(w, 300.0f, 7.0f);
  const float nan = std::nanf("");
  // The corners cover fractions, signed zeros, very large, tiny and subnormal values and NaN in
  // positions, coordinates and colours.
  const VelSpriteVertex corners[8] = {{10.25f, 20.75f, 3.3f, -1.7f, 0.2f, 0.4f, 0.6f, 0.8f},
                                      {-3.0f, 1e7f, 63.9f, 31.1f, 1, 0, 0.5f, 1},
                                      {0.5f, 0.5f, -0.0f, 0.0f, 0.999f, 0.001f, 2, -1},
                                      {123.456f, -0.25f, 1e-30f, 1e30f, nan, 1, 1, 1},
                                      {639.5f, 479.5f, 64, 32, 0.5f, 0.5f, 0.5f, 0.5f},
                                      {-0.0f, 0.0f, nan, 7, 0, 0, 0, 0},
                                      {1.0f / 3, 2.0f / 3, 5.0f / 7, 11.0f / 13, 0.3f, 0.7f, 0.1f, 0.9f},
                                      {4e-39f, -4e-39f, 17, 19, 1, 1, 1, 0.25f}};
  // Floats are compared by their bits, so -0 and 0 are told apart and a NaN matches only the same
  // NaN.
  auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  struct Layout {
    bool surface, wipe;
  };
  for (const Layout layout :
       {Layout{true, false}, Layout{true, true}, Layout{false, true}, Layout{false, false}}) {
    batches.clear();
    VelSpriteBatch* b = batch(layout.surface ? s : nullptr, 2, 1);
    b->wipe = layout.wipe ? w : nullptr;
    // Three quads over the eight corners in turn: (3q + k) mod 8 gives corners 0 to 3, 3 to 6, and
    // 6, 7, 0, 1.
    for (int q = 0; q < 3; ++q)
      for (int k = 0; k < 4; ++k) b->vertices[b->count++] = corners[(q * 3 + k) % 8];
    rec->clear();
    render();
    const std::string at =
        std::string(layout.surface ? "surface" : "no surface") + (layout.wipe ? " + wipe" : "");
    ASSERT_EQ(rec->draws.size(), 1u) << at;
    const D3D9Draw& d = rec->draws[0];
    ASSERT_EQ(d.vertices.size(), 12u) << at;
    EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 8, 9, 10, 10, 9, 11}))
        << at;
    for (uint32_t i = 0; i < 12; ++i) {
      const VelSpriteVertex& in = b->vertices[i];
      const D3D9Vertex& out = d.vertices[i];
      // The expected coordinates for this layout; stages the layout leaves unused stay 0.
      float tex[4] = {0, 0, 0, 0};
      if (layout.surface) {
        tex[0] = in.u / 64.0f;
        tex[1] = in.v / 32.0f;
        if (layout.wipe) {
          tex[2] = in.x / 300.0f;
          tex[3] = in.y / 7.0f;
        }
      } else if (layout.wipe) {
        tex[0] = in.x / 300.0f;
        tex[1] = in.y / 7.0f;
      }
      const uint32_t diffuse = uint32_t(tv::colorByte(in.a)) << 24 | uint32_t(tv::colorByte(in.r)) << 16 |
                               uint32_t(tv::colorByte(in.g)) << 8 | tv::colorByte(in.b);
      // Positions are the input less half a pixel, with z 0 and w 1.
      EXPECT_EQ(bits(out.position[0]), bits(in.x - 0.5f)) << at << " vertex " << i;
      EXPECT_EQ(bits(out.position[1]), bits(in.y - 0.5f)) << at << " vertex " << i;
      EXPECT_EQ(bits(out.position[2]), bits(0.0f)) << at << " vertex " << i;
      EXPECT_EQ(bits(out.position[3]), bits(1.0f)) << at << " vertex " << i;
      EXPECT_EQ(out.diffuse, diffuse) << at << " vertex " << i;
      EXPECT_EQ(bits(out.tex[0][0]), bits(tex[0])) << at << " vertex " << i;
      EXPECT_EQ(bits(out.tex[0][1]), bits(tex[1])) << at << " vertex " << i;
      EXPECT_EQ(bits(out.tex[1][0]), bits(tex[2])) << at << " vertex " << i;
      EXPECT_EQ(bits(out.tex[1][1]), bits(tex[3])) << at << " vertex " << i;
    }
    // The wipe sits on the stage after the surface, or on stage 0 alone.
    EXPECT_EQ(d.textures[0] != 0, layout.surface || layout.wipe) << at;
    EXPECT_EQ(d.textures[1] != 0, layout.surface && layout.wipe) << at;
  }
  table.wipeRelease(w);
}

TEST_F(Sprite2Images, OneTextureSharedByTwoEnginesWithTheResourceFactor) {
  start();
  // resourceSizeMode is set to 2 before the second device set is made over the same config.
  config.resourceSizeMode = 2;
  VelSpriteDevice other{};
  sprite2CreateDeviceSetOn(&other, &device, &config);
  VelSpriteSurface* a = table.surfaceLoadImage(table.context, 0, path("pic.png").c_str());
  std::u16string upper = path("PIC.PNG");
  // Both the file name and the folder's first letter differ in case from the first load, yet both
  // loads resolve to one texture.
  upper[0] = u'I';  // names fold case
  VelSpriteSurface* b = other.surfaceLoadImage(other.context, 0, upper.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(device.GetTextureCount(), 1u);
  uint32_t w = 0, h = 0;
  // The 4 x 2 file reports a size of 8 x 4 under resourceSizeMode 2.
  table.surfaceGetSize(&w, &h, a);
  EXPECT_EQ(w, 8u);  // the small resource set's images are half size
  EXPECT_EQ(h, 4u);
  EXPECT_EQ(table.surfaceIsFont(a), 0);
  table.surfaceRelease(a);
  EXPECT_EQ(device.GetTextureCount(), 1u);  // the other engine still holds it
  sprite2DestroyDeviceSet(&other);          // its surface is force-released
  EXPECT_EQ(device.GetTextureCount(), 0u);
  // Destroying a device set also clears its context.
  EXPECT_EQ(other.context, nullptr);
}

TEST_F(Sprite2Images, TexelsKeepTheirChannelsInEveryFormat) {
  for (uint32_t format : {2u, 0u}) {
    SCOPED_TRACE(format);
    start(format);
    VelSpriteSurface* a = table.surfaceLoadImage(table.context, 0, path("pic.png").c_str());
    ASSERT_NE(a, nullptr);
    // The texture is looked up by the path it was loaded under, to lock and read its texels
    // directly.
    auto texture = device.FindTexture((folder + "/pic.png").c_str());
    ASSERT_TRUE(texture);
    uint32_t pitch = 0;
    const uint8_t* bits = texture->Lock(0, 0, 4, 2, pitch);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const auto p = testPixel(x, y);
        const uint8_t* t = bits + y * pitch + x * 4;
        // Format 0 keeps the file's R, G, B, A byte order; format 2 stores B, G, R, A, so red and
        // blue swap places.
        const std::array<uint8_t, 4> expected = format == 0 ? std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}
                                                            : std::array<uint8_t, 4>{p[2], p[1], p[0], p[3]};
        EXPECT_EQ((std::array<uint8_t, 4>{t[0], t[1], t[2], t[3]}), expected) << x << "," << y;
      }
    texture->texture->UnlockRect(0);
    // The texture reference is dropped before TearDown releases the device.
    texture = {};
    // The fixture is torn down and set up again by hand, with started cleared, so the next format
    // starts on a fresh device and the fixture's own TearDown does not repeat the device teardown.
    TearDown();
    started = false;
    VelFrameworkTest::SetUp();
  }
}

TEST_F(Sprite2Images, MissingAndUnreadableImagesAreFatal) {
  start();
  EXPECT_THROW(table.surfaceLoadImage(table.context, 0, path("none").c_str()), VelFatalEntry);
  EXPECT_EQ(lastText(), u"Error: [File::create] \"" + path("none") + u"\"を開けません。");
  std::ofstream(folder + "/bad.png", std::ios::binary) << "not an image";
  EXPECT_THROW(table.surfaceLoadImage(table.context, 0, path("bad.png").c_str()), VelFatalEntry);
  EXPECT_EQ(lastText(),
            u"Error: [surfaceLoadImage] 画像形式を認識できませんでした(" + path("bad.png") + u")");
  // Neither failed load leaves a texture behind.
  EXPECT_EQ(device.GetTextureCount(), 0u);
}

// ---- Glyphs -----------------------------------------------------------------------------------------

TEST(Sprite2Glyphs, AdvancesCarryTheirFraction) {
  uint32_t fraction = 0;
  std::vector<int32_t> advances;
  // 10 * 65536 + 32768 is 10.5 in 16.16 fixed point: the half pixel carries into every second
  // advance, giving 10, 11, 10, 11.
  for (int i = 0; i < 4; ++i) advances.push_back(sprite2CarryAdvance(10 * 65536 + 32768, &fraction));
  EXPECT_EQ(advances, (std::vector<int32_t>{10, 11, 10, 11}));
}

TEST(Sprite2Glyphs, BoxesArePlacedSignedAndClippedByTheSurfaceAndTheBoxsFarEdges) {
  struct Case {
    int32_t left, top;
    uint32_t width, rows;
    uint32_t x, y, boxWidth, boxHeight;
    bool drawn;
    Sprite2Box box;
  };
  // Ascender 10, surface 32 x 16.
  const Case cases[] = {
      {1, 8, 4, 5, 2, 0, 20, 16, true, {3, 2, 7, 7, 3, 2}},
      {-2, 8, 4, 5, 0, 0, 20, 16, true, {0, 2, 2, 7, -2, 2}},      // negative bearing at x 0: cut, kept
      {-2, 8, 4, 5, 5, 0, 20, 16, true, {3, 2, 7, 7, 3, 2}},       // reaches left of its box, uncut
      {-10, 8, 4, 5, 8, 0, 20, 16, true, {0, 2, 2, 7, -2, 2}},     // from left of its box: cut at 0
      {0, 12, 4, 5, 0, 0, 20, 16, true, {0, 0, 4, 3, 0, -2}},      // above the ascender: cut at the top
      {0, 12, 4, 5, 0, 4, 20, 16, true, {0, 2, 4, 7, 0, 2}},       // above its box, uncut
      {0, 8, 6, 5, 0, 0, 3, 16, true, {0, 2, 3, 7, 0, 2}},         // cut at the box's right
      {0, 8, 6, 20, 28, 0, 20, 16, true, {28, 2, 32, 16, 28, 2}},  // cut at the surface
      {0, 8, 4, 5, 32, 0, 20, 16, false, {}},                      // at the surface's right edge
      {0, 8, 4, 5, 0, 16, 20, 16, false, {}},
      {-10, 8, 4, 5, 4, 0, 20, 16, false, {}},  // wholly left of the surface
      {0, 30, 4, 5, 0, 8, 20, 16, false, {}},   // wholly above the surface
  };
  // The first case traced: left bearing 1 at x 2 gives x0 3 and x1 3 + 4 = 7; top 8 under ascender
  // 10 gives y0 0 + 10 - 8 = 2 and y1 2 + 5 = 7. glyphX and glyphY are where the bitmap's corner
  // falls before any cut, which is why they can be negative.
  for (const Case& c : cases) {
    Sprite2Glyph g;
    g.left = c.left;
    g.top = c.top;
    g.width = c.width;
    g.rows = c.rows;
    Sprite2Box box{};
    ASSERT_EQ(sprite2GlyphBox(&box, g, 10, c.x, c.y, c.boxWidth, c.boxHeight, 32, 16), c.drawn)
        << c.left << " " << c.x;
    if (!c.drawn) continue;
    EXPECT_EQ((std::array<int32_t, 6>{box.x0, box.y0, box.x1, box.y1, box.glyphX, box.glyphY}),
              (std::array<int32_t, 6>{c.box.x0, c.box.y0, c.box.x1, c.box.y1, c.box.glyphX, c.box.glyphY}))
        << c.left << " " << c.x;
  }
}

TEST(Sprite2Glyphs, WritesOnlyTheBoxInEachFormat) {
  // A 3 x 2 glyph stored bottom row first (negative pitch), drawn with its first column cut off.
  const uint8_t bottomUp[6] = {40, 50, 60, 10, 20, 30};
  Sprite2Glyph g;
  g.width = 3;
  g.rows = 2;
  // A negative pitch makes the last row in memory the top one, so the top row reads 10, 20, 30.
  g.pitch = -3;
  g.buffer = bottomUp;
  Sprite2Box box{1, 0, 3, 2, 0, 0};
  uint8_t gamma[256];
  // An inverting gamma: coverage k becomes alpha 255 - k, so coverage 20 gives 235.
  for (int k = 0; k < 256; ++k) gamma[k] = static_cast<uint8_t>(255 - k);
  struct Case {
    uint32_t format;
    std::vector<uint8_t> texel;  // of coverage 20: alpha 235, colour 0x12, 0x34, 0x56
  };
  for (const Case& c :
       {Case{0, {0x12, 0x34, 0x56, 235}}, Case{2, {0x56, 0x34, 0x12, 235}}, Case{5, {0x35, 0xE1}}}) {
    const uint32_t bytes = c.format == 5 ? 2 : 4;
    const int32_t pitch = 16;
    // 0xCD fills the memory, so any byte written outside the box's texels shows.
    std::vector<uint8_t> memory(2 + pitch * 2 + 2, 0xCD);  // guard bytes around the box
    Sprite2Lock lock{memory.data() + 2, pitch};
    ASSERT_TRUE(sprite2WriteGlyph(lock, c.format, box, g, 0x12, 0x34, 0x56, gamma));
    // Top row, first texel of the box: glyph column 1 of the top row (20).
    EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 2, memory.begin() + 2 + bytes), c.texel) << c.format;
    EXPECT_EQ(memory[0], 0xCD);
    EXPECT_EQ(memory[1], 0xCD);
    EXPECT_EQ(memory[2 + 2 * bytes], 0xCD);  // nothing past the box's two columns
    // Bottom row, second texel: coverage 60.
    const uint8_t* second = memory.data() + 2 + pitch + bytes;
    if (c.format != 5) {
      EXPECT_EQ(second[3], 255 - 60);
    }
    EXPECT_EQ(memory.back(), 0xCD);
  }
  Sprite2Lock lock{nullptr, 0};
  // Format 3 with a null lock is refused with false.
  EXPECT_FALSE(sprite2WriteGlyph(lock, 3, box, g, 0, 0, 0, gamma));
}

class Sprite2Text : public Sprite2Device {
 protected:
  void initFont() {
    sprite2Init();
    ASSERT_TRUE(sprite2IsInitialized());
  }
  // Draws "A" (a glyph hundreds of ems wide) and "B" at every size from 1 to 64 pixels.
  void expectOversizedGlyphsNeverRendered(const std::vector<uint8_t>& bytes);
};

// The glyph FreeType itself renders for the same face, size and flags.
struct Reference {
  int32_t left, top, ascender;
  uint32_t width, rows;
  int32_t pitch;
  std::vector<uint8_t> pixels;
};
// Renders one character with FreeType itself from the same sys/font.ttf with the same load flags
// and copies the bitmap; the ascender is turned from 26.6 fixed point into whole pixels by
// dividing by 64.
Reference referenceGlyph(char16_t character, int32_t size) {
  Reference r{};
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&library), 0);
  EXPECT_EQ(FT_New_Face(library, "sys/font.ttf", 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
  EXPECT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, character), FT_LOAD_RENDER | FT_LOAD_FORCE_AUTOHINT),
            0);
  const FT_GlyphSlot slot = face->glyph;
  r.left = slot->bitmap_left;
  r.top = slot->bitmap_top;
  r.ascender = static_cast<int32_t>(face->size->metrics.ascender / 64);
  r.width = slot->bitmap.width;
  r.rows = slot->bitmap.rows;
  r.pitch = slot->bitmap.pitch;
  // The copy covers |pitch| × rows bytes, the bitmap's whole buffer.
  r.pixels.assign(slot->bitmap.buffer, slot->bitmap.buffer + static_cast<size_t>(std::abs(r.pitch)) * r.rows);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return r;
}

TEST_F(Sprite2Text, GlyphTexelsMatchFreeTypeInEveryFormat) {
  for (uint32_t format : {2u, 0u, 5u}) {
    SCOPED_TRACE(format);
    start(format);
    initFont();
    VelSpriteSurface* s = table.surfaceCreateFont(table.context, 64, 64);
    VelSpriteFont* font = table.fontCreate(table.context, 24, 0);
    ASSERT_NE(font, nullptr);
    uint8_t gamma[256];
    // gamma maps coverage k to k / 2 + 1 and so is never 0: even a texel of zero coverage inside
    // the box gets alpha 1, which shows that the whole box was written.
    for (int k = 0; k < 256; ++k) gamma[k] = static_cast<uint8_t>(k / 2 + 1);
    for (char16_t ch : {u'A', u'g', u'確'}) {
      SCOPED_TRACE(static_cast<int>(ch));
      ASSERT_EQ(table.fontRender(font, ch), 1);
      // The surface is cleared to zeros before each character, so texels outside the glyph stay 0.
      table.surfaceFill(s, 0, 0, 64, 64, 0, 0, 0, 0);
      // Drawn at (8, 4) in a 48 x 56 box with colour r 1, g 0.5, b 0 and alpha 1.
      ASSERT_EQ(table.fontDraw(s, 8, 4, 48, 56, 1.0f, 0.5f, 0.0f, 1.0f, font, gamma), 1);
      const Reference ref = referenceGlyph(ch, 24);
      ASSERT_GT(ref.width, 0u);
      // The text texture read back whole: drawing the surface binds it to stage 0.
      quad(batch(s, 1, 1), 0, 0, 1, 1);
      render();
      batches.clear();
      D3DLOCKED_RECT locked;
      Direct3DTexture9* bound = nullptr;
      device.GetDevice()->GetTexture(0, &bound);
      ASSERT_NE(bound, nullptr);
      ASSERT_EQ(bound->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      const uint32_t bytes = format == 5 ? 2 : 4;
      // The bitmap starts at the box's x plus the left bearing, and at the box's y plus the
      // ascender less the glyph's top.
      const int32_t px = 8 + ref.left, py = 4 + ref.ascender - ref.top;
      for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
          const uint8_t* t8 = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch + x * bytes;
          const bool inside = x >= px && y >= py && x < px + static_cast<int32_t>(ref.width) &&
                              y < py + static_cast<int32_t>(ref.rows);
          const uint8_t k = inside ? ref.pixels[static_cast<size_t>(y - py) * ref.pitch + (x - px)] : 0;
          const uint8_t a = inside ? gamma[k] : 0;
          if (format == 5) {
            const uint16_t v = static_cast<uint16_t>(t8[0] | t8[1] << 8);
            const uint16_t expected =
                inside ? static_cast<uint16_t>((a >> 4) << 12 | 0xF << 8 | 0x8 << 4) : 0;
            ASSERT_EQ(v, expected) << x << "," << y;
          } else {
            const std::array<uint8_t, 4> expected =
                !inside ? std::array<uint8_t, 4>{0, 0, 0, 0}
                        : (format == 0 ? std::array<uint8_t, 4>{255, 128, 0, a}
                                       : std::array<uint8_t, 4>{0, 128, 255, a});
            ASSERT_EQ((std::array<uint8_t, 4>{t8[0], t8[1], t8[2], t8[3]}), expected) << x << "," << y;
          }
        }
      bound->UnlockRect(0);
      bound->Release();
    }
    // Torn down and set up again by hand, as in the channel test, so each format gets a fresh
    // device.
    TearDown();
    started = false;
    VelFrameworkTest::SetUp();
  }
}

TEST_F(Sprite2Text, MetricsAndDebugFailures) {
  start();
  initFont();
  VelSpriteFont* font = table.fontCreate(table.context, 20, 7);
  ASSERT_NE(font, nullptr);
  int32_t advance = -1, lineHeight = -1;
  table.fontGetMetrics(&advance, &lineHeight, font);
  // Before any render the font has no current glyph, so the advance is 0; the line height is still
  // at least the size.
  EXPECT_EQ(advance, 0);
  EXPECT_GE(lineHeight, 20);
  ASSERT_EQ(table.fontRender(font, u'W'), 1);
  table.fontGetMetrics(&advance, &lineHeight, font);
  EXPECT_EQ(advance, 10);  // a half-width character of a 20-pixel fixed-pitch face
  // A character the face lacks: a debug entry and the error result, no glyph left to draw.
  EXPECT_EQ(table.fontRender(font, u'\xE000'), static_cast<int32_t>(0x80000006u));
  VelSpriteSurface* text = table.surfaceCreateFont(table.context, 16, 16);
  EXPECT_EQ(table.fontDraw(text, 0, 0, 16, 16, 1, 1, 1, 1, font, nullptr), static_cast<int32_t>(0x80000002u));
  EXPECT_EQ(lastText(), u"Debug: [fontDraw] not exist rendering image");
  // Size 0 is refused with null and a debug entry.
  EXPECT_EQ(table.fontCreate(table.context, 0, 0), nullptr);
  EXPECT_EQ(lastText(), u"Debug: [fontCreate] can't lookup size");
}

// A 444-byte TrueType font of 16 units per em: glyph 0 a bar 100 units wide (6.25 ems), "A" a square
// of 8190 units (512 ems: 32,760 pixels square at size 64, a gigabyte of coverage once rendered) and
// "B" an ordinary 8 x 12 box.
const uint8_t kOversizedFont[] = {
    0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x80, 0x00, 0x03, 0x00, 0x00, 0x63, 0x6d, 0x61, 0x70, 0x00,
    0x0c, 0x00, 0x95, 0x00, 0x00, 0x01, 0x14, 0x00, 0x00, 0x00, 0x34, 0x67, 0x6c, 0x79, 0x66, 0xc5, 0x8c,
    0xd5, 0x3e, 0x00, 0x00, 0x01, 0x50, 0x00, 0x00, 0x00, 0x44, 0x68, 0x65, 0x61, 0x64, 0x4d, 0xa3, 0x54,
    0x5c, 0x00, 0x00, 0x00, 0x8c, 0x00, 0x00, 0x00, 0x36, 0x68, 0x68, 0x65, 0x61, 0x20, 0x0e, 0x20, 0x00,
    0x00, 0x00, 0x00, 0xc4, 0x00, 0x00, 0x00, 0x24, 0x68, 0x6d, 0x74, 0x78, 0x20, 0x70, 0x00, 0x03, 0x00,
    0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x0c, 0x6c, 0x6f, 0x63, 0x61, 0x00, 0x17, 0x00, 0x2d, 0x00, 0x00,
    0x01, 0x48, 0x00, 0x00, 0x00, 0x08, 0x6d, 0x61, 0x78, 0x70, 0x00, 0x05, 0x00, 0x06, 0x00, 0x00, 0x00,
    0xe8, 0x00, 0x00, 0x00, 0x20, 0x70, 0x6f, 0x73, 0x74, 0x00, 0x29, 0x00, 0x25, 0x00, 0x00, 0x01, 0x94,
    0x00, 0x00, 0x00, 0x28, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xbb, 0x50, 0xab, 0x20, 0x5f,
    0x0f, 0x3c, 0xf5, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0xe7, 0x47, 0x7b, 0xab, 0x00, 0x00,
    0x00, 0x00, 0xe7, 0x47, 0x7b, 0xab, 0x00, 0x00, 0x00, 0x00, 0x1f, 0xfe, 0x1f, 0xfe, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0e, 0xff, 0xfe,
    0x00, 0x00, 0x1f, 0xfe, 0x00, 0x00, 0x00, 0x00, 0x1f, 0xfe, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03,
    0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x66, 0x00, 0x01, 0x1f, 0xfe, 0x00, 0x00,
    0x00, 0x0c, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x14, 0x00,
    0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x14, 0x00, 0x04, 0x00, 0x20, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x42, 0xff, 0xff, 0x00, 0x00, 0x00, 0x41, 0xff, 0xff, 0xff, 0xc0, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x17, 0x00, 0x22, 0x00, 0x01, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x65, 0x00, 0x0c, 0x00, 0x03, 0x00, 0x00, 0x33, 0x35, 0x33, 0x15, 0x01, 0x64, 0x0c,
    0x0c, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x1f, 0xfe, 0x1f, 0xfe, 0x00, 0x03, 0x00, 0x00, 0x31, 0x11,
    0x21, 0x11, 0x1f, 0xfe, 0x1f, 0xfe, 0xe0, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0a, 0x00,
    0x0c, 0x00, 0x03, 0x00, 0x00, 0x33, 0x35, 0x33, 0x15, 0x02, 0x08, 0x0c, 0x0c, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x24,
    0x00, 0x25,
};

// Bytes of heap in use: the sanitizer allocator's count, or glibc's.
size_t heapInUse() {
#if defined(TALVERIN_TEST_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  // mallinfo2 gives the bytes in use in the arenas (uordblks) plus those in separately mapped
  // blocks (hblkhd).
  return info.uordblks + info.hblkhd;
#endif
}

// The same font with the advance of "A" at 57,601 units (230,404 pixels at size 64): beyond the
// 16.16 range the glyph cache keeps, so that the cache refuses the unrendered outline too, while
// rendering would still rasterise the square before refusing it.
std::vector<uint8_t> oversizedFontWithWideAdvance() {
  // Copies the font and overwrites the two bytes at kAdvanceOfA; every other byte stays as in
  // kOversizedFont.
  std::vector<uint8_t> font(std::begin(kOversizedFont), std::end(kOversizedFont));
  constexpr size_t kAdvanceOfA = 0x10c;  // hmtx entry 1
  font[kAdvanceOfA] = 0xe1;
  font[kAdvanceOfA + 1] = 0x01;
  return font;
}

// Each size gets a fresh font that renders A and then B, and the heap in use is measured against
// the count taken before the loop.
void Sprite2Text::expectOversizedGlyphsNeverRendered(const std::vector<uint8_t>& bytes) {
  start();
  sprite2InitFont(bytes);
  ASSERT_TRUE(sprite2IsInitialized());
  const size_t before = heapInUse();
  // Every render of A must log this warning prefix first, however it ends.
  const std::u16string warning = u"Warning: [fontRender] \"sys/font.ttf\" glyph 1 of (A) is ";
  // Up to 14 pixels glyph 0 (6.25 ems, within 4 ems and 32 pixels) stands in for "A"; above, it is
  // too large as well and nothing is drawn. "B" is drawn as it is at every size.
  for (int32_t size = 1; size <= 64; ++size) {
    SCOPED_TRACE(size);
    VelSpriteFont* font = table.fontCreate(table.context, size, 0);
    ASSERT_NE(font, nullptr);
    // The log length is noted so that the first entry the render of A adds can be examined.
    const size_t entries = logged().size();
    const int32_t result = table.fontRender(font, u'A');
    ASSERT_GT(logged().size(), entries);
    EXPECT_EQ(logged()[entries].first, VEL_LOG_WARNING);
    EXPECT_EQ(logged()[entries].second.substr(0, warning.size()), warning);
    Sprite2Glyph glyph{};
    int32_t advance = 0, lineHeight = 0;
    table.fontGetMetrics(&advance, &lineHeight, font);
    if (size <= 14) {
      ASSERT_EQ(result, 1);
      ASSERT_TRUE(sprite2FontGlyph(font, &glyph));
      // Glyph 0's bar is 100 units at 16 units per em: at size 8 about 50 pixels wide, within two
      // pixels.
      EXPECT_NEAR(glyph.width, 100.0 * size / 16, 2.0);
      EXPECT_NEAR(advance, 102.0 * size / 16, 1.0);
    } else {
      EXPECT_EQ(result, static_cast<int32_t>(0x80000006u));
      EXPECT_EQ(lastText(), u"Debug: [fontRender] can't render (A)");
      EXPECT_FALSE(sprite2FontGlyph(font, &glyph));
      EXPECT_EQ(advance, 0);
    }
    const size_t quiet = logged().size();
    // B is an ordinary glyph, so its render must log nothing.
    ASSERT_EQ(table.fontRender(font, u'B'), 1);
    EXPECT_EQ(logged().size(), quiet);
    ASSERT_TRUE(sprite2FontGlyph(font, &glyph));
    // B's 8 x 12 unit box scales by size / 16: at size 16 it is 8 x 12 pixels.
    EXPECT_NEAR(glyph.width, 8.0 * size / 16, 2.0);
    EXPECT_NEAR(glyph.rows, 12.0 * size / 16, 2.0);
    table.fontRelease(font);
    // The cache holds every glyph so far: a few kilobytes, where one rendered "A" would be
    // (512 x size)^2 bytes, a gigabyte at 64 pixels. Checked at each size, so that a failure stops
    // before the sizes that ask for gigabytes.
    ASSERT_LT(heapInUse() - before, size_t{4} << 20);
  }
}

TEST_F(Sprite2Text, GlyphsFarLargerThanTheirSizeAreNeverRendered) {
  expectOversizedGlyphsNeverRendered(
      std::vector<uint8_t>(std::begin(kOversizedFont), std::end(kOversizedFont)));
}

TEST_F(Sprite2Text, GlyphsTheCacheRefusesAreMeasuredBeforeTheyAreRendered) {
  // The same checks, with the font whose A advance lies beyond the cache's 16.16 range.
  expectOversizedGlyphsNeverRendered(oversizedFontWithWideAdvance());
}

TEST_F(Sprite2Text, DamagedFontsAreFatal) {
  start();
  // Packs come before the disk: a damaged "sys/font.ttf" in a pack is the one read.
  struct Case {
    std::string bytes;
    const char16_t* text;
  };
  for (const Case& c : {Case{"this is no font at all",
                             u"Error: [sprite2Init] フォントの読み込みに失敗しました(sys/font.ttf)"},
                        Case{"", u"Error: [sprite2Init] フォントの読み込みに失敗しました(sys/font.ttf)"},
                        Case{std::string("\x00\x01\x00\x00\x00\x09", 6),
                             u"Error: [sprite2Init] フォントの読み込みに失敗しました(sys/font.ttf)"}}) {
    const std::string pack =
        (fs::current_path() / ("sprite2font" + std::to_string(c.bytes.size()) + ".dat")).string();
    PackWriter().add(u"sys/font.ttf", c.bytes).write(pack);
    ASSERT_EQ(velFileRegistPack(std::u16string(pack.begin(), pack.end()).c_str()), VEL_OK);
    EXPECT_THROW(sprite2Init(), VelFatalEntry);
    EXPECT_EQ(lastText(), c.text);
    EXPECT_FALSE(sprite2IsInitialized());
    // sprite2Term resets the module after each failed init, so the next case starts uninitialised.
    sprite2Term();
  }
}

}  // namespace
