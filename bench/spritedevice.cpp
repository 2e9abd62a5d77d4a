// The sprite device set over the recording Direct3D 9 core (memory back end, counts only).
// deviceRender of 2,000 quads (16 batches of one text surface) against a memcpy of the 36-byte
// vertices and 16-bit indices it sends: goal at most 6x ("x_memcpy").
// A 64-character line of cached glyphs through fontRender and fontDraw against FreeType's own
// FT_Load_Glyph (render, forced auto-hinting) of the same characters: goal at most 0.2x
// ("x_freetype"). Ratios compare the best round of each, measured in the same run.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "app/Config.h"
#include "bench/BestTime.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"
#include "sprite/Sprite2Device.h"

namespace {

using namespace platform;

constexpr uint32_t kQuads = 2000;
// Each quad sends 4 vertices of 36 bytes and 6 16-bit indices: 288,000 + 24,000 = 312,000 bytes.
constexpr size_t kSentBytes = size_t(kQuads) * 4 * 36 + size_t(kQuads) * 6 * 2;
const char16_t kLine[] = u"The quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJ";
constexpr int kLineLength = 64;

double memcpyNanoseconds() {
  static const double best = bench::memcpyNanoseconds(kSentBytes);
  return best;
}

// Reads the whole font file into memory; if the file cannot be opened, the vector comes back
// empty.
std::vector<uint8_t> fontBytes() {
  std::ifstream in(TALVERIN_FONT, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// FreeType alone: one load with rendering per character of the line.
double freetypeNanoseconds() {
  static const double best = [] {
    const std::vector<uint8_t> bytes = fontBytes();
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FT_Init_FreeType(&library);
    // FreeType reads from bytes without copying it, so bytes has to outlive the face; FT_Done_Face
    // runs before the lambda returns and bytes goes away.
    FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face);
    FT_Set_Pixel_Sizes(face, 0, 24);
    FT_UInt indices[kLineLength];
    for (int i = 0; i < kLineLength; ++i) indices[i] = FT_Get_Char_Index(face, kLine[i]);
    const double result = bench::bestNanoseconds(20, 20, [&] {
      // FT_LOAD_FORCE_AUTOHINT uses FreeType's auto-hinter even where the font has its own hints.
      for (FT_UInt index : indices) FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_FORCE_AUTOHINT);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    });
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return result;
  }();
  return best;
}

// One device set over the recording core, with the font set up.
class Scene {
 public:
  Scene() {
    velCoreInit();
    d3d9ResetForTests();
    d3d9SetBackendChoice("none");
    messageBoxSetEcho(false);
    l3dReportFlags = 1;
    registerClass(u"SpriteDeviceBench", defWindowProc);
    window_ = createWindow(0, u"SpriteDeviceBench", u"bench", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    l3dInit(nullptr);
    device_.Create(0, window_, 32, 640, 480, 0, 7);
    config_.settings.video.mode.width = 640;
    config_.settings.video.mode.height = 480;
    sprite2InitFont(fontBytes());
    // Fills table_ with the device functions and their context; every later call goes through this
    // table.
    sprite2CreateDeviceSetOn(&table_, &device_, &config_);
    surface_ = table_.surfaceCreateFont(table_.context, 1024, 64);
    // Rounds up, so a final partly filled batch still gets a slot for the 8,000 vertices.
    const uint32_t batchCount = (kQuads * 4 + VEL_SPRITE_BATCH_VERTICES - 1) / VEL_SPRITE_BATCH_VERTICES;
    batches_.resize(batchCount);
    uint32_t quad = 0;
    for (VelSpriteBatch& b : batches_) {
      b.surface = surface_;
      b.wipe = nullptr;
      b.scaling = 1;
      b.blend = 2;
      b.alphatest = 1;
      b.threshold = 0;
      b.count = 0;
      // quad is declared outside the batch loop, so each quad goes into exactly one batch, and
      // each batch takes quads until it reaches VEL_SPRITE_BATCH_VERTICES.
      for (; quad < kQuads && b.count < VEL_SPRITE_BATCH_VERTICES; ++quad) {
        const float x = float(quad % 40) * 16, y = float(quad / 40) * 9;
        // The four corners of a 16 × 9 cell, in the same grid as the sprite1 benchmark.
        const float xs[4] = {x, x, x + 16, x + 16}, ys[4] = {y, y + 9, y, y + 9};
        for (int k = 0; k < 4; ++k) b.vertices[b.count++] = {xs[k], ys[k], xs[k], ys[k], 1, 1, 1, 0.5f};
      }
    }
    font_ = table_.fontCreate(table_.context, 24, 0);
    // The pointer difference is the entry's own index, so the table maps every value i to itself.
    for (uint8_t& g : gamma_) g = uint8_t(&g - gamma_);
  }
  ~Scene() {
    sprite2DestroyDeviceSet(&table_);
    sprite2Term();
    device_.Release();
    l3dTerm();
    destroyWindow(window_);
    unregisterClass(u"SpriteDeviceBench");
    l3dTermCommon();
  }
  void render() {
    // deviceBegin is called before every deviceRender, so each round times one complete frame.
    table_.deviceBegin(table_.context);
    table_.deviceRender(table_.context, batches_.data(), uint32_t(batches_.size()));
  }
  void line() {
    uint32_t x = 0;
    for (int i = 0; i < kLineLength; ++i) {
      // Characters for which fontRender does not return 1 are skipped and do not move x.
      if (table_.fontRender(font_, kLine[i]) != 1) continue;
      int32_t advance = 0, height = 0;
      // The metrics belong to the character fontRender just produced, so they are read after it.
      table_.fontGetMetrics(&advance, &height, font_);
      // The width passed is whatever room is left on the 1024-wide surface to the right of x.
      table_.fontDraw(surface_, x, 0, 1024 - x, 64, 1, 1, 1, 1, font_, gamma_);
      x += uint32_t(advance);
    }
  }

 private:
  HWND window_ = nullptr;
  L3DDevice device_;
  Config config_;
  VelSpriteDevice table_{};
  VelSpriteSurface* surface_ = nullptr;
  VelSpriteFont* font_ = nullptr;
  uint8_t gamma_[256];
  std::vector<VelSpriteBatch> batches_;
};

Scene& scene() {
  static Scene s;
  return s;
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

void BM_DeviceRender2000Quads(benchmark::State& state) {
  Scene& s = scene();
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    s.render();
    best = std::min(
        best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  // Both figures are best rounds, measured in the same run.
  state.counters["x_memcpy"] = best / memcpyNanoseconds();
}
BENCHMARK(BM_DeviceRender2000Quads);

void BM_FreeTypeLoadGlyphs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(freetypeNanoseconds());
  state.counters["ns_line"] = freetypeNanoseconds();
}
BENCHMARK(BM_FreeTypeLoadGlyphs);

void BM_CachedGlyphLine(benchmark::State& state) {
  Scene& s = scene();
  // The timed rounds after this call reuse what the first call cached, so the ratio compares
  // cached drawing with FreeType loading each glyph fresh.
  s.line();  // fills the caches
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    s.line();
    best = std::min(
        best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["x_freetype"] = best / freetypeNanoseconds();
}
BENCHMARK(BM_CachedGlyphLine);

}  // namespace
