// The damage pass of the map engine over 2,000 objects with two damage slots each and 2,000 attack
// records (what 2,000 bullets with attack volumes hold: one swept sphere of radius 0.25 each, in the
// spatial index under their mask) spread over a field of 100 x 100 units: every slot asks the index
// for the volumes in its reach (qm::attackSlotPass, what the object manager's post pass runs for each
// live object), then the noted hits are delivered. Baseline, in the same run: the all-pairs test of
// every slot against every attack volume (the bounding spheres, then the spheres of the pairs that
// touch, as the pass tests them). The index is a quadtree of 4 levels over 128 units (cells of 8 units
// at the finest), the depth that measured fastest for volumes about a unit across on this field.
// Goal: the pass at least 5 times faster than the baseline (counter "speedup", goal "goal_speedup").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "bench/mapbullets_cputime.h"
#include "framework/core/velCore.h"
#include "map/bullet/BulletManager.h"
#include "map/spatial/SpatialIndex.h"
#include "render3d/core/l3dReport.h"
#include "script/ScriptHost.h"

namespace {

constexpr int32_t kObjects = 2000;
constexpr int32_t kAttacks = 2000;
constexpr float kField = 100.0f;

struct Target {
  tv::FixedVec3 position{0, 0, 0};
  qm::CollisionVolume slots[2];
  qm::CollisionSphere spheres[2][2];
  int32_t delivered = 0;
};

Target& target(const qm::Object& o) { return *reinterpret_cast<Target*>(const_cast<qm::Object*>(&o)); }

class Targets : public qm::AttackObjects {
 public:
  qm::Object* objectOf(qm::ScriptContext*) override { return nullptr; }
  void addRef(qm::Object&) override {}
  void releaseRef(qm::Object&) override {}
  bool hasExited(const qm::Object&) override { return false; }
  tv::FixedVec3 position(const qm::Object& o) override { return target(o).position; }
  int32_t heading(const qm::Object&) override { return 0; }
  int32_t trackHeading(const qm::Object&) override { return 0; }
  tv::FixedVec3 slotCentre(const qm::Object& o, int32_t) override { return target(o).position; }
  bool registerHit(qm::Object&, int32_t, qm::AttackRecord&) override { return true; }
  void deliverDamage(qm::Object& o, int32_t, const ScriptObject&) override { ++target(o).delivered; }
};

// A volume of `count` spheres at p, moved by `move` this frame, with its bounding sphere and box.
void shape(qm::CollisionVolume& v, qm::CollisionSphere* spheres, uint32_t count, const float p[3],
           const float move[3], float radius, float spacing) {
  float low[3] = {1e30f, 1e30f, 1e30f}, high[3] = {-1e30f, -1e30f, -1e30f};
  for (uint32_t s = 0; s < count; ++s) {
    for (int i = 0; i < 3; ++i) {
      spheres[s].current[i] = p[i] + (i == 1 ? spacing * static_cast<float>(s) : 0.0f);
      spheres[s].previous[i] = spheres[s].current[i] - move[i];
      low[i] = std::min({low[i], spheres[s].current[i] - radius, spheres[s].previous[i] - radius});
      high[i] = std::max({high[i], spheres[s].current[i] + radius, spheres[s].previous[i] + radius});
    }
    spheres[s].radius = radius;
  }
  v.count = count;
  v.spheres = spheres;
  float extent = 0.0f;
  for (int i = 0; i < 3; ++i) {
    v.centre[i] = (low[i] + high[i]) / 2.0f;
    v.from[i] = v.centre[i] - move[i];
    v.to[i] = v.centre[i];
    extent = std::max(extent, (high[i] - low[i]) / 2.0f);
  }
  v.radius = extent * 1.7320508f;
  v.sweepRadius = v.radius;
  v.boxMin = {tv::toFixed(low[0]), tv::toFixed(low[1]), tv::toFixed(low[2])};
  v.boxMax = {tv::toFixed(high[0]), tv::toFixed(high[1]), tv::toFixed(high[2])};
}

struct Scene {
  ScriptHost host;
  qm::SpatialIndex spatial;
  VelRandom* random = velRandomCreate(7);
  uint32_t frameFlags = 0;
  Targets objects;
  std::deque<Target> targets;
  qm::AttackDefine define;
  qm::BulletManager manager;
  std::vector<qm::AttackRecord*> attacks;
  std::deque<qm::CollisionSphere> attackSpheres;
  uint32_t seed = 12345;

  float next() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  }

  Scene() {
    spatial.setupSpatialIndex({-tv::toFixed(64.0f), -tv::toFixed(64.0f), -tv::toFixed(64.0f)},
                              {tv::toFixed(64.0f), tv::toFixed(64.0f), tv::toFixed(64.0f)},
                              qm::kSpatialQuadtree, 4);
    qm::BulletManager::Services s;
    s.vm = host.vm.vm;
    s.random = &random;
    s.spatial = &spatial;
    s.frameFlags = &frameFlags;
    manager.setup(s);
    manager.setObjects(&objects);
    const float still[3] = {0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < kObjects; ++i) {
      Target& t = targets.emplace_back();
      const float p[3] = {(next() - 0.5f) * kField, 0.0f, (next() - 0.5f) * kField};
      t.position = {tv::toFixed(p[0]), 0, tv::toFixed(p[2])};
      const float low[3] = {p[0], 0.4f, p[2]}, high[3] = {p[0], 1.4f, p[2]};
      shape(t.slots[0], t.spheres[0], 2, low, still, 0.3f, 0.4f);
      shape(t.slots[1], t.spheres[1], 1, high, still, 0.3f, 0.0f);
    }
    // The attacks: flying at 0.25 a frame in some direction, at the height of the slots.
    for (int32_t i = 0; i < kAttacks; ++i) {
      qm::AttackRecord* record = manager.addAttack(define, nullptr, 1);
      const float p[3] = {(next() - 0.5f) * kField, 0.3f + next() * 1.4f, (next() - 0.5f) * kField};
      const float move[3] = {(next() - 0.5f) * 0.5f, 0.0f, (next() - 0.5f) * 0.5f};
      shape(record->volume, &attackSpheres.emplace_back(), 1, p, move, 0.25f, 0.0f);
      spatial.insertSpatialElement(record->volume, record->volume.boxMin, record->volume.boxMax);
      attacks.push_back(record);
    }
  }
  ~Scene() {
    for (qm::AttackRecord* record : attacks) {
      manager.releaseAttack(*record);
      record->release();
    }
    manager.teardown();
    spatial.destroySpatialIndex();
    std::free(random);
  }

  void postPass() {
    for (Target& t : targets) {
      for (int32_t slot = 0; slot < 2; ++slot)
        qm::attackSlotPass(manager.spatial(), manager.objects(), *reinterpret_cast<qm::Object*>(&t), slot, 1,
                           0, t.slots[slot]);
    }
    manager.deliverNoted();
  }

  // Every slot against every attack volume: the bounding spheres, then the spheres of touching pairs.
  int32_t allPairs() const {
    int32_t touching = 0;
    for (const Target& t : targets) {
      for (const qm::CollisionVolume& slot : t.slots) {
        for (const qm::AttackRecord* record : attacks) {
          const qm::CollisionVolume& v = record->volume;
          const float d[3] = {v.centre[0] - slot.centre[0], v.centre[1] - slot.centre[1],
                              v.centre[2] - slot.centre[2]};
          const float r = v.radius + slot.radius;
          if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > r * r) continue;
          for (uint32_t s = 0; s < slot.count; ++s) {
            for (uint32_t a = 0; a < v.count; ++a) {
              float ignored;
              if (qm::sweptSphereHit(v.spheres[a], slot.spheres[s], ignored)) ++touching;
            }
          }
        }
      }
    }
    return touching;
  }
};

void BM_MapPostPass(benchmark::State& state) {
  l3dReportFlags = 0;
  velCoreInit();
  Scene scene;
  double bestPass = 1e300;
  double bestPairs = 1e300;
  int32_t touching = 0;
  for (int round = 0; round < 10; ++round) {
    bestPass = std::min(bestPass, mapbench::bestThreadNanoseconds(1, 5, [&] { scene.postPass(); }));
    bestPairs = std::min(bestPairs, mapbench::bestThreadNanoseconds(1, 1, [&] {
                           touching = scene.allPairs();
                           benchmark::DoNotOptimize(touching);
                         }));
  }
  int32_t delivered = 0;
  for (const Target& t : scene.targets) delivered += t.delivered;
  for (auto _ : state) scene.postPass();
  state.counters["objects"] = kObjects;
  state.counters["attacks"] = kAttacks;
  state.counters["touching_pairs"] = touching;
  state.counters["delivered"] = delivered;
  state.counters["pass_ns"] = bestPass;
  state.counters["all_pairs_ns"] = bestPairs;
  state.counters["speedup"] = bestPairs / bestPass;
  state.counters["goal_speedup"] = 5.0;
}
BENCHMARK(BM_MapPostPass)->Unit(benchmark::kMicrosecond);

}  // namespace
