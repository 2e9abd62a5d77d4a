// The engine frame loop on the real 3D service with the headless GL pixel back end: an engine draws
// a screen-space quad through the device's state cache every frame, the frame dump writes the back
// buffer as a bitmap, and the bitmap shows the quad over the cleared background, not a black frame.
// Registered in app/CMakeLists.txt: it links the 3D layer above the application.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/Engine.h"
#include "app/InputDevices.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/video/velVideo.h"
#include "framework/window/velMsw.h"
#include "platform/Clock.h"
#include "platform/d3d9/D3D9Device.h"
#include "renderer/Render3dService.h"
#include "render3d/device/L3DDevice.h"
#include "script/ScriptHost.h"

namespace {

// Back buffer size, used for the video mode, the device and the dump's size check: 320 pixels at 3
// bytes is 960 bytes a row, already a multiple of 4, so the bitmap should be 54 + 960 * 240 =
// 230454 bytes.
constexpr int kWidth = 320, kHeight = 240;
// Colors in A R G B order with full alpha, the form the pixel lambda rebuilds from the bitmap's
// bytes; the background is the Clear color and the quad the vertex diffuse color.
constexpr uint32_t kBackground = 0xFF102040, kQuad = 0xFFFF8000;

// Implements both sprite interfaces with empty bodies so the services have a sprite layer that
// draws nothing; the only pixels in the dump then come from QuadEngine.
class NoSprites : public AppSprite, public AppSpriteEngine {
 public:
  void init() override {}
  void init2() override {}
  void term2() override {}
  AppSpriteEngine* createEngine(System*) override { return this; }
  void destroyEngine(AppSpriteEngine*) override {}
  void updateEngine(AppSpriteEngine*) override {}
  void drawEngine(AppSpriteEngine*) override {}
  Sprite1Engine* create1(System*) override { return nullptr; }
  void destroy1(Sprite1Engine*) override {}
  void draw1(Sprite1Engine*) override {}
  void registerNatives(ScriptObject&) override {}
  void registerNatives2(ScriptObject&) override {}
};

// Appends the float's bit pattern low byte first; memcpy reads the bits without reinterpreting the
// float through a pointer cast. For example, 1.0f has bits 0x3F800000 and goes in as 00 00 80 3F.
void putFloat(std::vector<uint8_t>& b, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(bits >> (8 * i)));
}
// Same low-byte-first order for an integer, so 0x11223344 is written as 44 33 22 11.
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Draws as the sprite layers do: 36-byte screen-space vertices placed half a pixel up and left.
class QuadEngine : public Engine {
 public:
  // Sets exitRequested on the third call, before the base update runs, so the frame loop started
  // by Engine::run stops after a bounded number of frames.
  void update() override {
    if (++frames == 3) exitRequested = true;
    Engine::update();
  }
  // Clears, then builds four 36-byte vertices. Each has x, y, z and rhw floats (16 bytes), a
  // 4-byte diffuse color, and two texture coordinate pairs (16 bytes). That layout must match the
  // FVF and the stride passed to the draw.
  void draw() override {
    L3DDevice& device = render3dDevice();
    // Only the color target is cleared; depth is left alone because depth testing is switched off
    // below.
    device.GetDevice()->Clear(0, nullptr, platform::D3DCLEAR_TARGET, kBackground, 1.0f, 0);
    std::vector<uint8_t> v;
    // Rectangle corners in pixel coordinates, starting at the top-left and going clockwise,
    // spanning x 40..120 and y 30..90.
    const float xs[4] = {40, 120, 120, 40}, ys[4] = {30, 30, 90, 90};
    for (int i = 0; i < 4; ++i) {
      // The half-pixel shift puts the edges on pixel boundaries, so the quad covers columns
      // 40..119 and rows 30..89. The checks at (119, 89), (120, 89) and (40, 90) pin down exactly
      // that coverage.
      putFloat(v, xs[i] - 0.5f);
      putFloat(v, ys[i] - 0.5f);
      putFloat(v, 0.0f);
      // With rhw 1 and an XYZRHW format, the positions are used directly as screen coordinates,
      // with no transform.
      putFloat(v, 1.0f);
      put32(v, kQuad);
      // Fills the two texture coordinate sets the FVF declares, keeping each vertex at 36 bytes.
      for (int t = 0; t < 4; ++t) putFloat(v, 0.0f);
    }
    // Two triangles that share the diagonal from corner 0 to corner 2.
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    // Two shifted into the texture-count field declares two coordinate sets; a different count
    // would change the vertex size Direct3D expects away from 36.
    device.SetFVF(platform::D3DFVF_XYZRHW | platform::D3DFVF_DIFFUSE |
                  (2 << platform::D3DFVF_TEXCOUNT_SHIFT));
    // 1 is the Direct3D 9 value for no culling, so the winding of the triangles cannot drop them.
    device.SetStateRender(platform::D3DRS_CULLMODE, 1);
    // Depth testing is off, so the quad is never rejected against a depth buffer that Clear left
    // untouched.
    device.SetStateRender(platform::D3DRS_ZENABLE, 0);
    // The states set through the device's cache are pushed to the underlying device here, before
    // the draw that depends on them.
    device.FlushStates();
    // Four vertices and two triangles from the 16-bit index list; the vertex data is 4 * 36 = 144
    // bytes.
    device.DrawIndexedPrimitiveUP(platform::D3DPT_TRIANGLELIST, 4, 2, indices, v.data(), 36);
  }
  int frames = 0;
};

TEST(GlFrameDump, TheFrameLoopDumpsWhatWasDrawn) {
  // The Mesa variable is set before any GL context exists, because it only affects contexts
  // created after it.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  platform::d3d9ResetForTests();
  platform::d3d9SetBackendChoice("headless");
  platform::clockSetVirtual(true);
  velCoreInit();
  velLogSetHook(appErrorHook);
  velMswInit();
  velTimerInit();
  velVideoInit();
  appBinaryPoolInit();
  NoSprites sprites;
  // The sprite slot points at a stack object, which is why it is set back to null at the end of
  // the test.
  appServices().sprite = &sprites;
  render3dRegisterServices(appServices());
  AppRender3d* r3d = appServices().render3d;
  r3d->init();
  // Device creation below needs adapter 0; the test stops here if it is not found.
  ASSERT_TRUE(r3d->findAdapter(0));

  Config config;
  config.settings.video.mode.colorMode = 2;
  config.settings.video.mode.width = kWidth;
  config.settings.video.mode.height = kHeight;
  auto* system = new System();
  system->config = &config;
  system->scriptHost = new ScriptHost();
  VelWindowDesc desc{};
  desc.title = u"gl frame dump";
  system->window = velMswWindowCreate(&desc);
  ASSERT_NE(system->window, nullptr);
  system->input = new InputDevices();
  system->input->open(system, system->scriptHost, nullptr, system->window->hwnd, false);
  // The device is created at kWidth by kHeight, so the back buffer that gets dumped has the size
  // the file check expects.
  r3d->createDevice({system->window, 0, 0, kWidth, kHeight, 0, 1 | 2 | 4 | 8});
  ASSERT_TRUE(r3d->hasDevice());
  ASSERT_STREQ(platform::d3d9BackendName(render3dDevice().GetDevice()), "headless");

  // The folder is removed and recreated, so a dump left by an earlier run cannot satisfy the
  // checks.
  const std::filesystem::path folder = std::filesystem::path(TALVERIN_BINARY_DIR) / "gl-frame-dump";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto* engine = new QuadEngine();
  engine->prepare(system);
  // Frames are written as the prefix plus the frame number, giving f0.bmp, f2.bmp and so on inside
  // the folder.
  const std::u16string prefix = u"" + std::u16string(folder.u16string()) + u"/f";
  engine->setFrameDump(prefix.c_str(), 0);
  // Blocks until the engine requests exit; the engine is deleted only after the loop has finished.
  Engine::run(engine);
  delete engine;

  std::ifstream in(folder / "f0.bmp", std::ios::binary);
  ASSERT_TRUE(in) << "no dump";
  const std::vector<uint8_t> bmp{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Bitmap rows are padded to a multiple of 4 bytes: (960 + 3) & ~3 = 960.
  const size_t pitch = (3 * kWidth + 3) & ~size_t(3);
  // 54 bytes is the BMP file header (14) plus the info header (40); matching this exact size also
  // confirms 24 bits per pixel with no palette.
  ASSERT_EQ(bmp.size(), 54 + pitch * kHeight);
  // 24-bit, rows bottom-up, B G R.
  auto pixel = [&](int x, int y) {
    // Rows are stored bottom-up, so screen row y is stored row kHeight - 1 - y; row 0 is the last
    // row in the file.
    const uint8_t* p = bmp.data() + 54 + size_t(kHeight - 1 - y) * pitch + 3 * size_t(x);
    // Rebuilds A R G B from the B G R bytes with alpha forced to full, so the result compares
    // directly with the constants.
    return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  };
  EXPECT_EQ(pixel(5, 5), kBackground);
  EXPECT_EQ(pixel(40, 30), kQuad);
  EXPECT_EQ(pixel(119, 89), kQuad);
  EXPECT_EQ(pixel(120, 89), kBackground);
  EXPECT_EQ(pixel(40, 90), kBackground);
  // A dump for a later frame shows the dump keeps writing after the first frame.
  EXPECT_TRUE(std::filesystem::exists(folder / "f2.bmp"));

  // The device is released before the system and its window are deleted and before the service
  // terms; the platform reset then leaves a clean state for later tests.
  r3d->releaseDevice();
  delete system;
  r3d->term();
  velVideoTerm();
  appServices().render3d = nullptr;
  appServices().sprite = nullptr;
  platform::d3d9ResetForTests();
}

}  // namespace
