// Drawing one sprite renderer: 2,000 sprites of one image in 500 trees of depth 3 (a root, a child,
// two grandchildren), into a device table that only counts vertices. The baseline, measured in the
// same run, is a memcpy of the vertex bytes one draw produces (2,000 quads of 4 x 32 bytes).
// Goals: a draw of unchanged sprites costs at most 5x the baseline; with every sprite moved each
// frame, at most 15x. Each draw benchmark reports its ratio as the counter "x_memcpy".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "velsprite/velSprite.h"

namespace {

constexpr int kTrees = 500;
constexpr int kSprites = kTrees * 4;
constexpr size_t kVertexBytes = size_t(kSprites) * 4 * sizeof(VelSpriteVertex);

struct CountingDevice {
  uint64_t vertices = 0;
  int surface = 0;  // the one image's surface: any distinct address
};

VelSpriteDevice countingTable(CountingDevice* d) {
  VelSpriteDevice t{};
  t.context = d;
  t.deviceGetScreenSize = [](uint32_t* w, uint32_t* h, void*) { *w = 1280, *h = 720; };
  t.deviceBegin = [](void*) {};
  t.deviceEnd = [](void*) {};
  t.deviceRender = [](void* c, const VelSpriteBatch* batches, uint32_t count) {
    auto* d = static_cast<CountingDevice*>(c);
    for (uint32_t i = 0; i < count; ++i) d->vertices += batches[i].count;
  };
  t.surfaceLoadImage = [](void* c, int32_t, const char16_t*) {
    return reinterpret_cast<VelSpriteSurface*>(&static_cast<CountingDevice*>(c)->surface);
  };
  t.surfaceRelease = [](VelSpriteSurface*) {};
  t.surfaceGetSize = [](uint32_t* w, uint32_t* h, VelSpriteSurface*) { *w = *h = 256; };
  return t;
}

// The baseline: nanoseconds of one memcpy of a draw's vertex bytes, the best of several rounds.
double memcpyNanoseconds() {
  static const double best = [] {
    std::vector<char> from(kVertexBytes, 1), to(kVertexBytes);
    double result = 1e300;
    for (int round = 0; round < 50; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < 100; ++i) {
        std::memcpy(to.data(), from.data(), kVertexBytes);
        benchmark::ClobberMemory();
      }
      const auto end = std::chrono::steady_clock::now();
      result = std::min(result, std::chrono::duration<double, std::nano>(end - start).count() / 100);
    }
    return result;
  }();
  return best;
}

class Scene {
 public:
  Scene() {
    velCoreInit();
    velSpriteInit();
    const VelSpriteDevice table = countingTable(&device_);
    engine_ = velSpriteCreateEngine(&table);
    renderer_ = velSpriteCreateRenderer(engine_, 640, 360, 0);
    VelSpriteImage* image = velSpriteLoadImage(u"atlas.png", engine_);
    VelSpriteRectDesc d{};
    d.image = image;
    d.width = d.height = 16;
    VelSpriteRect* rect = velSpriteCreateRect(renderer_, &d);
    for (int t = 0; t < kTrees; ++t) {
      VelSprite* root = add(rect, nullptr);
      velSpriteSetPos(root, float(t % 40) * 16, float(t / 40) * 16);
      VelSprite* child = add(rect, root);
      add(rect, child);
      add(rect, child);
    }
  }
  ~Scene() {
    velSpriteDestroyEngine(engine_);
    velSpriteTerm();
    velCoreTerm();
  }
  void draw() { velSpriteDrawRenderer(renderer_); }
  void moveAll(float step) {
    for (VelSprite* s : sprites_) velSpriteSetPos(s, s->posX + step, s->posY);
  }
  uint64_t vertices() const { return device_.vertices; }

 private:
  VelSprite* add(VelSpriteRect* rect, VelSprite* parent) {
    VelSprite* s = velSpriteCreate(renderer_);
    velSpriteSetRect(s, rect);
    if (parent != nullptr) {
      velSpriteSetParent(s, parent);
      velSpriteSetPos(s, 4, 4);
    }
    sprites_.push_back(s);
    return s;
  }

  CountingDevice device_;
  VelSpriteEngine* engine_;
  VelSpriteRenderer* renderer_;
  std::vector<VelSprite*> sprites_;
};

// The ratio compares best with best: the fastest draw of the run against the fastest memcpy, so that
// the other work on a shared machine weighs on neither.
class BestTime {
 public:
  void start() { start_ = std::chrono::steady_clock::now(); }
  void stop() {
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start_).count();
    best_ = std::min(best_, ns);
  }
  void report(benchmark::State& state) const {
    state.counters["x_memcpy"] = best_ / memcpyNanoseconds();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVertexBytes));
  }

 private:
  std::chrono::steady_clock::time_point start_;
  double best_ = 1e300;
};

void BM_VertexMemcpy(benchmark::State& state) {
  std::vector<char> from(kVertexBytes, 1), to(kVertexBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kVertexBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVertexBytes));
}
BENCHMARK(BM_VertexMemcpy);

void BM_DrawUnchanged(benchmark::State& state) {
  Scene scene;
  scene.draw();  // the first draw computes every transform
  BestTime best;
  for (auto _ : state) {
    best.start();
    scene.draw();
    best.stop();
  }
  best.report(state);
  if (scene.vertices() != uint64_t(state.iterations() + 1) * kSprites * 4)
    state.SkipWithError("vertices lost");
}
BENCHMARK(BM_DrawUnchanged);

void BM_DrawMoved(benchmark::State& state) {
  Scene scene;
  float step = 0.5f;
  BestTime best;
  for (auto _ : state) {
    best.start();
    scene.moveAll(step);
    scene.draw();
    best.stop();
    step = -step;
  }
  best.report(state);
}
BENCHMARK(BM_DrawMoved);

}  // namespace
