// Any UTF-16 text drawn by the first-generation sprite layer: into dynamic images sized by the input
// on two devices, one whose alpha images are 32-bit and one whose are 4444, and glyph by glyph into
// memory held with guard bytes all around, laid out as the image text is. Nothing may be written
// outside the image or the guarded area; a refusal is the layer's fatal report.
//
// Input: u8 font size, u8 image width, u8 image height, u8 choices (bit 0: the 4444 device), then the
// text as little-endian UTF-16 units (a zero unit ends it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/Config.h"
#include "app/LExceptGame.h"
#include "fuzz/FuzzBase.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"
#include "sprite/Sprite1Engine.h"
#include "sprite/Sprite1GdiFont.h"

namespace {

constexpr uint32_t kSizes = 48;
constexpr size_t kMaxUnits = 256;
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

struct Target {
  kosm::rcptr<L3DDevice> device;
  kosm::rcptr<L3DRenderer> renderer;
  Config config;
  Sprite1Engine engine;
  Sprite1Font* fonts[kSizes + 1] = {};
};
Target gTargets[2];

// Adapter 0 gives 32-bit alpha images, adapter 1 (without A8R8G8B8 textures) 4444 ones.
void makeTarget(Target& t, platform::HWND window, bool alpha4444) {
  t.device.New();
  t.device->Create(alpha4444 ? 1 : 0, window, 32, 640, 480, 0, 7);
  if (t.device->GetAlphaImageFormat() != (alpha4444 ? 5 : 2)) std::abort();
  const std::string archive = rendererfixture::rendererArchive();
  kosm::DData stream;
  fuzzbase::open(stream, reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  t.renderer.New();
  t.renderer->Create(t.device, {}, stream);
  sprite1CreateEngineOn(&t.engine, t.device.Get(), t.renderer.Get(), &t.config);
}

// The image text's layout, glyph by glyph into guarded memory of width x height texels.
void drawGuarded(Sprite1GdiFont* font, const char16_t* text, uint32_t width, uint32_t height) {
  const uint32_t texel = font->output32 ? 4 : 2;
  const size_t pitch = size_t(width) * texel;
  std::vector<uint8_t> memory(kGuard + pitch * height + kGuard, kGuardByte);
  uint8_t* bits = memory.data() + kGuard;
  uint32_t x = 0, y = 0;
  for (const char16_t* c = text; *c != 0; ++c) {
    if (*c == u'\n') {
      const int64_t down = font->lineHeight < 0 ? 0 : font->lineHeight;
      y = static_cast<uint32_t>(std::min<int64_t>(int64_t(y) + down, height));
      x = 0;
      continue;
    }
    if (x >= width || y >= height) continue;
    const int32_t advance = fontRender(font, bits + size_t(y) * pitch + size_t(x) * texel, width - x,
                                       height - y, static_cast<int32_t>(pitch), *c);
    if (advance > 0) x = static_cast<uint32_t>(std::min<int64_t>(int64_t(x) + advance, width));
  }
  for (size_t i = 0; i < kGuard; ++i) {
    if (memory[i] != kGuardByte || memory[memory.size() - 1 - i] != kGuardByte) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  l3dReportFlags = 0;
  l3dLogLevel = 0;
  platform::setDebugOutputSink([](std::string_view) {});
  platform::messageBoxSetEcho(false);
  platform::d3d9SetBackendChoice("none");
  platform::d3d9SetLogLevel(platform::D3D9LogLevel::kCounts);
  platform::registerClass(u"sprite1text", platform::defWindowProc);
  platform::HWND window =
      platform::createWindow(0, u"sprite1text", u"fuzz", platform::WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
  platform::AdapterDesc plain = platform::d3d9QualifyingAdapter(), alpha4444 = plain;
  alpha4444.textureFormats.erase(platform::D3DFMT_A8R8G8B8);
  platform::d3d9SetAdapters({plain, alpha4444});
  l3dInit(nullptr);
  makeTarget(gTargets[0], window, false);
  makeTarget(gTargets[1], window, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t fontSize = 1 + data[0] % kSizes;
  const uint32_t width = 1 + data[1], height = 1 + data[2] % 128;
  Target& t = gTargets[data[3] & 1];
  std::u16string text;
  for (size_t i = 4; i + 1 < size && text.size() < kMaxUnits; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    text += unit;
  }
  try {
    Sprite1Font*& font = t.fonts[fontSize];
    if (font == nullptr) font = sprite1CreateFont(&t.engine, static_cast<int32_t>(fontSize));
    Sprite1Image* image = sprite1CreateDynamicImage(width, height, &t.engine);
    const Sprite1TextSize measured = sprite1DrawImageText(image, font, text.c_str());
    if (measured.width < 0 || measured.height < 0) std::abort();
    sprite1DestroyImage(image);
    drawGuarded(font->font, text.c_str(), width, height);
  } catch (const LExceptGame&) {
  }
  return 0;
}
