// One battle frame of 200 live bullets of two owners (a random turn, a per-frame turn, lock-on on the
// other player, a random generator, erosion groups on both sides): the bullet manager's update,
// checkStageBox, hitPlayer for both players, erode and both players' reports. Baseline, on the same
// bullets' model instances in the same run: ForwardAnimFrame of each plus a plain loop of each
// bullet's two quaternion products and the conversion of its attack sphere to fixed point.
// Goal: the frame takes at most 1.5 times the baseline (counter "ratio").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/BestTime.h"
#include "battle/bullet/BulletManager.h"
#include "battle/bullet/tests/BulletBench.h"
#include "framework/core/velCore.h"
#include "app/Engine.h"
#include "model3d/L3DObjectInstance.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/TvMath.h"

namespace {

constexpr int32_t kPerOwner = 100;
constexpr int kRounds = 20;
constexpr int kFramesPerRound = 40;

struct Scene {
  bulletbench::Bench bench{4242};
  int32_t shot[2] = {};

  Scene() {
    constexpr float kDeg = 0.017453292f;
    for (int32_t owner = 0; owner < 2; ++owner) {
      tv::Player& p = bench.players[owner];
      p.position.z = owner == 0 ? -1000 * 1024 : 1000 * 1024;
      bulletbench::Bench::placeHurt(p);
      // Children of a type without bullets: every generation is a refused request.
      const int32_t none = bench.motion(bench.type(owner, 0), {});
      tv::NotifyDefine levels;
      levels.victimLevel = 1;
      levels.victimCost = 1;
      levels.erosionLevel = 2;
      levels.erosionCost = INT32_MAX;
      shot[owner] = bench.motion(
          bench.type(owner, kPerOwner, u"shot", levels),
          {bulletbench::move(0, 50, 50, 0), bulletbench::rot(0, tv::kBulletCommandRot, 0, 1, 0, 0.0f, 6.28f),
           bulletbench::rot(0, tv::kBulletCommandDrot, 0, 1, 0, 5 * kDeg, 0.0f),
           bulletbench::lockon(0, 0.2f * kDeg, 0.2f * kDeg, 0, tv::kBulletLockonContinue),
           bulletbench::generator(0, tv::kBulletCommandGenRand, 2, 60000, {bulletbench::bind(none)})},
          tv::kBulletMotionLeaveStage);
    }
  }

  // Both owners' bullets on two grids that do not touch; served by one frame.
  void refill() {
    bench.manager->clear();
    for (int32_t owner = 0; owner < 2; ++owner) {
      for (int32_t i = 0; i < kPerOwner; ++i) {
        const int32_t x = (owner == 0 ? -12 : 4) * 1024 + (i % 10) * 820;
        const int32_t z = -4 * 1024 + (i / 10) * 820;
        bench.fire(shot[owner], tv::kBulletRequestWorld, {x, 1024, z}, nullptr, &bench.players[1 - owner]);
      }
    }
    frame();
  }

  // Out of line, as is the baseline: a profiler then finds both whole.
  [[gnu::noinline]] void frame() {
    bench.frame();
    benchmark::DoNotOptimize(bench.manager->report(0));
    benchmark::DoNotOptimize(bench.manager->report(1));
  }

  std::vector<tv::Bullet*> live() {
    std::vector<tv::Bullet*> out;
    for (int32_t owner = 0; owner < 2; ++owner) {
      for (const tv::Bullet* b = bench.manager->live(owner).first; b != nullptr; b = b->link.next) {
        out.push_back(const_cast<tv::Bullet*>(b));
      }
    }
    return out;
  }
};

// The least a bullet's frame must do: step its model and turn it, and read its sphere.
[[gnu::noinline]] void baselineFrame(const std::vector<tv::Bullet*>& bullets,
                                     std::vector<tv::FixedSphere>& spheres) {
  size_t k = 0;
  for (tv::Bullet* b : bullets) {
    L3DObjectInstance& instance = *b->currentGeometry->instance;
    instance.ForwardAnimFrame();
    float q[4];
    tv::quatMultiply(q, b->program.baseRotation, b->program.frameRotation);
    tv::quatMultiply(q, q, b->program.frameRotation);
    benchmark::DoNotOptimize(q);
    kosm::DList<L3DCollGroupInstance>& groups = instance.collGroupInstances;
    for (auto it = groups.Begin(); it != groups.End(); it = groups.Next(it)) {
      const kosm::rcptr<L3DCollGroupInstance> group = groups.GetData(it);
      for (uint32_t s = 0; s < group->sphereCount; ++s) {
        const L3D_COLLINST_SPHERE& sphere = group->spheres[s];
        spheres[k % spheres.size()] =
            tv::FixedSphere{tv::toFixed(sphere.centre[0]), tv::toFixed(sphere.centre[1]),
                            tv::toFixed(sphere.centre[2]), tv::toFixed(sphere.radius)};
        ++k;
      }
    }
  }
  benchmark::DoNotOptimize(spheres.data());
}

void BM_BulletFrame(benchmark::State& state) {
  l3dReportFlags = 0;
  velCoreInit();
  appSetFloatControl();
  Scene scene;
  scene.refill();
  std::vector<tv::FixedSphere> spheres(256);

  double bestFrame = 1e300;
  double bestBaseline = 1e300;
  size_t liveCount = 0;
  for (int round = 0; round < kRounds; ++round) {
    scene.refill();
    liveCount = scene.live().size();
    bestFrame = std::min(bestFrame, bench::bestNanoseconds(1, kFramesPerRound, [&] { scene.frame(); }));
    scene.refill();
    const std::vector<tv::Bullet*> bullets = scene.live();
    bestBaseline = std::min(
        bestBaseline, bench::bestNanoseconds(1, kFramesPerRound, [&] { baselineFrame(bullets, spheres); }));
  }
  int32_t frames = 0;
  for (auto _ : state) {
    if (frames++ % kFramesPerRound == 0) {
      state.PauseTiming();
      scene.refill();
      state.ResumeTiming();
    }
    scene.frame();
  }
  state.counters["bullets"] = static_cast<double>(liveCount);
  state.counters["frame_ns"] = bestFrame;
  state.counters["baseline_ns"] = bestBaseline;
  state.counters["ratio"] = bestFrame / bestBaseline;
  state.counters["goal"] = 1.5;
}
BENCHMARK(BM_BulletFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
