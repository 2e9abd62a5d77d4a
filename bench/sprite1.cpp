// The first-generation sprite layer over the recording Direct3D 9 core (memory back end, counts only)
// and a renderer made from a fixture shader archive.
// sprite1DrawEngine of 2,000 rects (4 images, 8 levels) against a memcpy of the 56-byte vertices
// and 16-bit indices it sends: goal at most 4x with unchanged rects ("x_memcpy" of
// BM_DrawUnchangedRects), 8x with every rect moved each frame (BM_DrawMovingRects).
// sprite1DrawImageText of 64 characters against one FreeType render per character of the same font
// file and size: goal at most 1.3x ("x_freetype"). Ratios compare the best round of each, measured
// in the same run.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/Config.h"
#include "base/DData.h"
#include "bench/BestTime.h"
#include "framework/core/velCore.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/Gdi.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"
#include "sprite/Sprite1Engine.h"
#include "sprite/Sprite1GdiFont.h"

namespace {

using namespace platform;

constexpr uint32_t kRects = 2000;
// Each rect sends 4 vertices of 56 bytes and 6 16-bit indices, so 2000 × 224 + 2000 × 12 = 472,000
// bytes, the amount the memcpy baseline copies.
constexpr size_t kSentBytes = size_t(kRects) * 4 * 56 + size_t(kRects) * 6 * 2;
const char16_t kLine[] = u"The quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJ";
constexpr int kLineLength = 64;
constexpr int32_t kFontSize = 24;

// The baseline is measured on the first call only and kept in a function-local static, so every
// ratio in the run divides by the same number.
double memcpyNanoseconds() {
  static const double best = bench::memcpyNanoseconds(kSentBytes);
  return best;
}

// Builds the whole stack once, in dependency order: core, the recording Direct3D 9 layer, a
// window, the device on that window, the renderer on that device, and then the sprite engine over
// both.
class Scene {
 public:
  Scene() {
    velCoreInit();
    d3d9ResetForTests();
    d3d9SetBackendChoice("none");
    messageBoxSetEcho(false);
    l3dReportFlags = 1;
    registerClass(u"Sprite1Bench", defWindowProc);
    window_ = createWindow(0, u"Sprite1Bench", u"bench", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    l3dInit(nullptr);
    device_.New();
    device_->Create(0, window_, 32, 640, 480, 0, 7);
    // The renderer reads its shaders through a DData stream opened by path, so the fixture archive
    // is written to a temporary file first.
    const std::string path = (std::filesystem::temp_directory_path() / "talverin-sprite1-bench.csa").string();
    std::ofstream(path, std::ios::binary) << rendererfixture::rendererArchive();
    kosm::DData stream;
    stream.Open(path.c_str(), kosm::DData::kRead);
    renderer_.New();
    // The stream stays open until Create returns; only then is it closed and the temporary file
    // removed.
    renderer_->Create(device_, {}, stream);
    stream.Close();
    std::filesystem::remove(path);
    // The mode matches the 640 × 480 the device was created with.
    config_.settings.video.mode.width = 640;
    config_.settings.video.mode.height = 480;
    sprite1CreateEngineOn(&engine_, device_.Get(), renderer_.Get(), &config_);
    Sprite1Image* images[4];
    for (Sprite1Image*& image : images) image = sprite1CreateDynamicImage(64, 64, &engine_);
    Sprite1Renderer* r = sprite1CreateRenderer(&engine_, 640, 480, 8);
    // Rects fill a 40-wide grid of 16 × 9 cells cycling through 4 images and 8 levels; for
    // example, i = 85 lands at x 80, y 18, with image 1 and level 5, and the last row is at y 441,
    // inside the 480 height.
    for (uint32_t i = 0; i < kRects; ++i) {
      Sprite1Rect* rect = sprite1CreateRect(r, images[i % 4]);
      rect->drawX = int32_t(i % 40) * 16;
      rect->drawY = int32_t(i / 40) * 9;
      rect->drawWidth = 16;
      rect->drawHeight = 9;
      rect->mapWidth = rect->mapHeight = 64;
      sprite1SetRectLevel(rect, i % 8);
      rects_.push_back(rect);
    }
    // A 1024 × 64 image that receives the rendered text line.
    text_ = sprite1CreateDynamicImage(1024, 64, &engine_);
    font_ = sprite1CreateFont(&engine_, kFontSize);
  }
  // Teardown runs roughly in reverse: the engine goes before the renderer and device it draws
  // with, and the window goes after the device.
  ~Scene() {
    sprite1DestroyEngine(&engine_);
    renderer_.Reset();
    device_->Release();
    device_.Reset();
    l3dTerm();
    destroyWindow(window_);
    unregisterClass(u"Sprite1Bench");
    l3dTermCommon();
  }
  void draw() { sprite1DrawEngine(&engine_); }
  void move() {
    for (Sprite1Rect* rect : rects_) {
      // Toggling the low bit moves each rect by one pixel and back on the next call, so positions
      // never drift; the dirty flag makes the next draw recompute them.
      rect->drawX ^= 1;
      rect->flags |= SPRITE1_POSITIONS_DIRTY;
    }
  }
  Sprite1TextSize text() { return sprite1DrawImageText(text_, font_, kLine); }
  // Gives FreeType the same font file that font_ uses.
  const char* fontFile() const { return fontFilePath(font_->font->font); }

 private:
  HWND window_ = nullptr;
  kosm::rcptr<L3DDevice> device_;
  kosm::rcptr<L3DRenderer> renderer_;
  Config config_;
  Sprite1Engine engine_;
  std::vector<Sprite1Rect*> rects_;
  Sprite1Image* text_ = nullptr;
  Sprite1Font* font_ = nullptr;
};

// A function-local static: the first benchmark that needs it builds the scene, later ones share
// it, and it is destroyed at exit.
Scene& scene() {
  static Scene s;
  return s;
}

// FreeType alone: one load with rendering per character of the line, same file and size.
double freetypeNanoseconds() {
  static const double best = [] {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FT_Init_FreeType(&library);
    // Calling scene() here builds the Scene if no benchmark has yet.
    FT_New_Face(library, scene().fontFile(), 0, &face);
    FT_Set_Pixel_Sizes(face, 0, kFontSize);
    FT_UInt indices[kLineLength];
    // Character indices are looked up before timing, so only the glyph loads are measured.
    for (int i = 0; i < kLineLength; ++i) indices[i] = FT_Get_Char_Index(face, kLine[i]);
    const double result = bench::bestNanoseconds(20, 20, [&] {
      // FT_LOAD_NO_BITMAP skips embedded bitmaps, so every character is rasterised from its
      // outline.
      for (FT_UInt index : indices) FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_RENDER);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    });
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return result;
  }();
  return best;
}

template <typename F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_SentBytesMemcpy(benchmark::State& state) {
  std::vector<char> from(kSentBytes, 1), to(kSentBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kSentBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSentBytes));
}
BENCHMARK(BM_SentBytesMemcpy);

void BM_DrawUnchangedRects(benchmark::State& state) {
  Scene& s = scene();
  s.draw();  // the first draw computes every rect
  double best = 1e300;
  // Only the draw is timed, and the fastest round is kept rather than the mean.
  for (auto _ : state) best = std::min(best, timed([&] { s.draw(); }));
  state.counters["x_memcpy"] = best / memcpyNanoseconds();
}
BENCHMARK(BM_DrawUnchangedRects);

void BM_DrawMovingRects(benchmark::State& state) {
  Scene& s = scene();
  double best = 1e300;
  for (auto _ : state) {
    // The move happens outside the timed lambda, so only the recompute and draw are measured.
    s.move();
    best = std::min(best, timed([&] { s.draw(); }));
  }
  state.counters["x_memcpy"] = best / memcpyNanoseconds();
}
BENCHMARK(BM_DrawMovingRects);

void BM_FreeTypeRenderLine(benchmark::State& state) {
  // The loop only returns the cached figure; the actual measurement ran once, inside
  // freetypeNanoseconds.
  for (auto _ : state) benchmark::DoNotOptimize(freetypeNanoseconds());
  state.counters["ns_line"] = freetypeNanoseconds();
}
BENCHMARK(BM_FreeTypeRenderLine);

void BM_DrawImageText(benchmark::State& state) {
  Scene& s = scene();
  double best = 1e300;
  // The returned text size is kept alive so the call cannot be optimised away.
  for (auto _ : state) best = std::min(best, timed([&] { benchmark::DoNotOptimize(s.text()); }));
  state.counters["x_freetype"] = best / freetypeNanoseconds();
}
BENCHMARK(BM_DrawImageText);

}  // namespace
