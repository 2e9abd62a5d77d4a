// The device set's quads in pixels, on the 3D device over the headless GL back end (llvmpipe): a
// point-filtered sprite at 1:1 reproduces its texels (the half-pixel shift meets the pixel centres),
// mirrored texture coordinates mirror it, vertex colours modulate, the blend and alpha-test tables
// act on a known background, and a glyph drawn into a text surface shows its coverage as alpha.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Config.h"
#include "framework/log/tests/LogCapture.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/TvMath.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"
#include "sprite/Sprite2Device.h"

namespace {

using namespace platform;

constexpr uint32_t kWidth = 64, kHeight = 48;
constexpr uint32_t kBackground = 0x204060;

// Texels of the pattern surface: red and green step with x and y, blue is 128, opaque.
uint32_t patternTexel(uint32_t x, uint32_t y) { return (32 * x + 16) << 16 | (32 * y + 16) << 8 | 128; }
// Alpha of the ramp surface's column x (pure red texels).
uint32_t rampAlpha(uint32_t x) { return tv::colorByte(static_cast<float>(x) / 7.0f); }

class Sprite2Gl : public VelFrameworkTest {
 protected:
  void SetUp() override {
    VelFrameworkTest::SetUp();
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LP_NUM_THREADS", "0", 1);
    d3d9ResetForTests();
    d3d9SetBackendChoice("headless");
    messageBoxSetEcho(false);
    l3dReportFlags = 1;
    l3dLogLevel = 0;
    registerClass(u"Sprite2Gl", defWindowProc);
    window = createWindow(0, u"Sprite2Gl", u"test", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr);
    l3dInit(nullptr);
    device.Create(0, window, 32, kWidth, kHeight, 0, 7);
    ASSERT_NE(device.GetDevice(), nullptr);
    ASSERT_STREQ(d3d9BackendName(device.GetDevice()), "headless");
    config.settings.video.mode.width = kWidth;
    config.settings.video.mode.height = kHeight;
    sprite2CreateDeviceSetOn(&table, &device, &config);
    started = true;
  }
  void TearDown() override {
    if (started) {
      sprite2DestroyDeviceSet(&table);
      sprite2Term();
      device.Release();
    }
    l3dTerm();
    destroyWindow(window);
    unregisterClass(u"Sprite2Gl");
    d3d9ResetForTests();
    l3dTermCommon();
    messageBoxSetEcho(true);
    VelFrameworkTest::TearDown();
  }

  VelSpriteBatch* batch(VelSpriteSurface* surface, int32_t blend, int32_t alphatest, float threshold = 0.0f) {
    batches.emplace_back();
    VelSpriteBatch& b = batches.back();
    b.surface = surface;
    b.wipe = nullptr;
    b.scaling = 1;
    b.blend = blend;
    b.alphatest = alphatest;
    b.threshold = threshold;
    b.count = 0;
    return &b;
  }
  // An 8 x 8 quad at (x, y) showing texels u0..u0+du (du negative mirrors), in a vertex colour.
  static void quad(VelSpriteBatch* b, float x, float y, float u0, float du, float red = 1.0f) {
    const float xs[4] = {x, x, x + 8, x + 8}, ys[4] = {y, y + 8, y, y + 8};
    const float us[4] = {u0, u0, u0 + du, u0 + du}, vs[4] = {0, 8, 0, 8};
    for (int k = 0; k < 4; ++k) b->vertices[b->count++] = {xs[k], ys[k], us[k], vs[k], red, 1, 1, 1};
  }
  void draw() {
    Direct3DDevice9* d = device.GetDevice();
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | kBackground, 1.0f, 0), D3D_OK);
    d->BeginScene();
    table.deviceBegin(table.context);
    table.deviceRender(table.context, batches.data(), static_cast<uint32_t>(batches.size()));
    d->EndScene();
  }
  // The back buffer as 0xRRGGBB words, top row first.
  std::vector<uint32_t> pixels() {
    Direct3DDevice9* d = device.GetDevice();
    Direct3DSurface9* target = nullptr;
    EXPECT_EQ(d->GetRenderTarget(0, &target), D3D_OK);
    D3DSURFACE_DESC desc;
    target->GetDesc(&desc);
    Direct3DSurface9* copy = nullptr;
    EXPECT_EQ(d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                             nullptr),
              D3D_OK);
    EXPECT_EQ(d->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(copy->LockRect(&locked, nullptr, 0), D3D_OK);
    std::vector<uint32_t> out(size_t(desc.Width) * desc.Height);
    for (uint32_t y = 0; y < desc.Height; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
      for (uint32_t x = 0; x < desc.Width; ++x)
        out[size_t(y) * desc.Width + x] =
            uint32_t(row[4 * x]) | uint32_t(row[4 * x + 1]) << 8 | uint32_t(row[4 * x + 2]) << 16;
    }
    copy->UnlockRect();
    copy->Release();
    target->Release();
    return out;
  }
  // An 8 x 8 text surface filled texel by texel.
  VelSpriteSurface* surface(uint32_t (*texel)(uint32_t, uint32_t), uint32_t (*alpha)(uint32_t)) {
    VelSpriteSurface* s = table.surfaceCreateFont(table.context, 8, 8);
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        const uint32_t t = texel(x, y);
        table.surfaceFill(s, x, y, 1, 1, float(t >> 16) / 255.0f, float((t >> 8) & 0xFF) / 255.0f,
                          float(t & 0xFF) / 255.0f, float(alpha(x)) / 255.0f);
      }
    return s;
  }

  bool started = false;
  HWND window = nullptr;
  L3DDevice device;
  Config config;
  VelSpriteDevice table{};
  std::vector<VelSpriteBatch> batches;
};

int channel(uint32_t rgb, int shift) { return int((rgb >> shift) & 0xFF); }
// Each channel within tolerance of the expected value.
::testing::AssertionResult near(uint32_t actual, uint32_t expected, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(channel(actual, shift) - channel(expected, shift)) > tolerance)
      return ::testing::AssertionFailure() << std::hex << actual << " is not " << expected;
  return ::testing::AssertionSuccess();
}

TEST_F(Sprite2Gl, QuadsShowTheirTexelsThroughTheBlendAndAlphaTestTables) {
  VelSpriteSurface* pattern = surface(patternTexel, [](uint32_t) { return 255u; });
  VelSpriteSurface* ramp = surface([](uint32_t, uint32_t) { return 0xFF0000u; }, rampAlpha);
  quad(batch(pattern, 1, 1), 4, 4, 0, 8);         // plain, opaque
  quad(batch(pattern, 1, 1), 20, 4, 8, -8);       // mirrored
  quad(batch(pattern, 1, 1), 36, 4, 0, 8, 0.5f);  // red modulated by half
  quad(batch(ramp, 1, 2, 0.5f), 4, 20, 0, 8);     // opaque, alpha GREATER 128
  quad(batch(ramp, 2, 1), 20, 20, 0, 8);          // normal alpha
  quad(batch(ramp, 3, 1), 36, 20, 0, 8);          // additive
  quad(batch(ramp, 1, 1), 4, 36, 0, 8);           // opaque without a test: every texel drawn
  quad(batch(ramp, 7, 1), 20, 36, 0, 8);          // multiply: red keeps the background's red only
  draw();
  const std::vector<uint32_t> p = pixels();
  auto at = [&](uint32_t x, uint32_t y) { return p[size_t(y) * kWidth + x]; };

  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      const std::string where = "texel " + std::to_string(x) + ", " + std::to_string(y);
      EXPECT_EQ(at(4 + x, 4 + y), patternTexel(x, y)) << where;
      EXPECT_EQ(at(20 + x, 4 + y), patternTexel(7 - x, y)) << where;
      const uint32_t halfRed = (patternTexel(x, y) & 0xFFFF) | uint32_t((32 * x + 16) * 128 / 255) << 16;
      EXPECT_TRUE(near(at(36 + x, 4 + y), halfRed, 1)) << where;
      const uint32_t a = rampAlpha(x);
      EXPECT_EQ(at(4 + x, 20 + y), a > 128 ? 0xFF0000u : kBackground) << where;
      const uint32_t blended = uint32_t((255 * a + 0x20 * (255 - a)) / 255) << 16 |
                               uint32_t(0x40 * (255 - a) / 255) << 8 | uint32_t(0x60 * (255 - a) / 255);
      EXPECT_TRUE(near(at(20 + x, 20 + y), blended, 2)) << where;
      EXPECT_TRUE(near(at(36 + x, 20 + y), std::min(0x20u + a, 255u) << 16 | 0x4060u, 2)) << where;
      EXPECT_EQ(at(4 + x, 36 + y), 0xFF0000u) << where;
      EXPECT_EQ(at(20 + x, 36 + y), 0x200000u) << where;
    }
  // Around the quads the background is untouched: no quad spills a pixel over its edges.
  for (uint32_t x = 0; x < kWidth; ++x) {
    EXPECT_EQ(at(x, 3), kBackground) << x;
    EXPECT_EQ(at(x, 12), kBackground) << x;
    EXPECT_EQ(at(x, 44), kBackground) << x;
  }
  for (uint32_t y = 0; y < kHeight; ++y) {
    EXPECT_EQ(at(3, y), kBackground) << y;
    EXPECT_EQ(at(12, y), kBackground) << y;
    EXPECT_EQ(at(44, y), kBackground) << y;
  }
}

TEST_F(Sprite2Gl, AGlyphShowsItsCoverageAsAlpha) {
  // The test folder holds "sys/font.ttf".
  std::ifstream in("sys/font.ttf", std::ios::binary);
  ASSERT_TRUE(in);
  sprite2InitFont(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  VelSpriteSurface* text = table.surfaceCreateFont(table.context, 32, 32);
  VelSpriteFont* font = table.fontCreate(table.context, 24, 0);
  ASSERT_NE(font, nullptr);
  uint8_t gamma[256];
  for (uint32_t i = 0; i < 256; ++i) gamma[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(table.fontRender(font, u'W'), 1);
  ASSERT_EQ(table.fontDraw(text, 2, 2, 30, 30, 1, 1, 1, 1, font, gamma), 1);
  VelSpriteBatch* b = batch(text, 2, 1);
  const float xs[4] = {16, 16, 48, 48}, ys[4] = {8, 40, 8, 40};
  for (int k = 0; k < 4; ++k) b->vertices[b->count++] = {xs[k], ys[k], xs[k] - 16, ys[k] - 8, 1, 1, 1, 1};
  draw();
  const std::vector<uint32_t> p = pixels();
  // White over the background by the glyph's coverage: every pixel lies between the two, the glyph's
  // inside is white, its antialiased edge in between, and the box outside the glyph keeps the background.
  int white = 0, between = 0, untouched = 0;
  for (uint32_t y = 8; y < 40; ++y)
    for (uint32_t x = 16; x < 48; ++x) {
      const uint32_t c = p[size_t(y) * kWidth + x];
      const int r = channel(c, 16), g = channel(c, 8), bl = channel(c, 0);
      EXPECT_TRUE(r >= 0x20 && g >= 0x40 && bl >= 0x60) << x << ", " << y;
      // Blending moves the three channels by one coverage: their distances to white stay in ratio.
      EXPECT_NEAR((255 - r) * 0x9F, (255 - bl) * 0xDF, 0x9F * 0xDF / 40) << x << ", " << y;
      white += c == 0xFFFFFFu;
      untouched += c == kBackground;
      between += c != 0xFFFFFFu && c != kBackground;
    }
  EXPECT_GT(white, 20);
  EXPECT_GT(between, 20);
  EXPECT_GT(untouched, 300);
}

}  // namespace
