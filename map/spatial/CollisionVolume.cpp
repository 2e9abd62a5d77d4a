/*
 * Builds a collision volume each frame from a model instance. gather copies the spheres of the
 * instance's active collision groups of one id into the volume's growing storage. startAt puts the
 * swept centre at the owner's position, and build or buildAttack then replaces it with the
 * instance's bounding sphere when one exists. From that sweep both produce an integer box in
 * 1/1024 units and a quick-test sphere. When no positive sweep radius results, collapse leaves a
 * zero box and a zero-radius sphere at the position.
 */
#include "map/spatial/CollisionVolume.h"

#include <algorithm>

#include "model3d/L3DObjectInstance.h"
#include "render3d/core/TvMath.h"

namespace qm {

namespace {

// A value already scaled to 1/1024 units, rounded half away from zero as tv::toFixed rounds.
int32_t roundScaled(float f) {
  const float rounded = f >= 0.0f ? f + 0.5f : f - 0.5f;
  // NaN fails both comparisons, so it, like any value outside the int32 range, yields INT32_MIN
  // instead of reaching an undefined cast.
  if (!(rounded >= -2147483648.0f && rounded < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(rounded);
}

// 32-bit wrapping arithmetic for boxes at the edge of the range (never at play scale).
using tv::wrapAdd;
using tv::wrapSub;

// Appends the spheres of the instance's active groups of the id; `sweep` takes the previous centres,
// otherwise both centres are the current one.
void gather(CollisionVolume& volume, L3DObjectInstance& instance, uint32_t group, bool sweep) {
  // The storage keeps older spheres and only grows, so count alone marks which entries belong to
  // this call.
  volume.count = 0;
  auto& groups = instance.collGroupInstances;
  for (auto it = groups.Begin(); it != groups.End(); it = groups.Next(it)) {
    const L3DCollGroupInstance& g = *groups.GetData(it);
    // Only groups with bit 0 of their flags set, data of the requested type and at least one
    // sphere contribute.
    if ((g.flags & 1) == 0 || !g.data || g.data->type != group || g.sphereCount == 0) continue;
    const uint32_t first = volume.count;
    auto* storage = static_cast<CollisionSphere*>(velArrayResize(&volume.storage, first + g.sphereCount));
    // On a failed resize the spheres of earlier groups stay and count remains at their total.
    if (storage == nullptr) break;
    for (uint32_t s = 0; s < g.sphereCount; ++s) {
      const L3D_COLLINST_SPHERE& in = g.spheres[s];
      CollisionSphere& out = storage[first + s];
      for (int k = 0; k < 3; ++k) {
        out.previous[k] = sweep ? in.prevCentre[k] : in.centre[k];
        out.current[k] = in.centre[k];
      }
      out.radius = in.radius;
    }
    volume.count = first + g.sphereCount;
  }
  // Set after the loop because each resize may move the storage.
  volume.spheres = static_cast<CollisionSphere*>(volume.storage.storage);
}

void startAt(CollisionVolume& volume, const tv::FixedVec3& position) {
  const float p[3] = {static_cast<float>(position.x) / 1024.0f, static_cast<float>(position.y) / 1024.0f,
                      static_cast<float>(position.z) / 1024.0f};
  for (int k = 0; k < 3; ++k) volume.from[k] = volume.to[k] = p[k];
  volume.sweepRadius = 0.0f;
}

void collapse(CollisionVolume& volume, const tv::FixedVec3& position) {
  volume.boxMin = tv::FixedVec3{};
  volume.boxMax = tv::FixedVec3{};
  volume.centre[0] = static_cast<float>(position.x) / 1024.0f;
  volume.centre[1] = static_cast<float>(position.y) / 1024.0f;
  volume.centre[2] = static_cast<float>(position.z) / 1024.0f;
  volume.radius = 0.0f;
}

}  // namespace

CollisionVolume::CollisionVolume() { velArrayInit(&storage, sizeof(CollisionSphere), 8); }

CollisionVolume::~CollisionVolume() { velArrayFree(&storage); }

void CollisionVolume::build(CollisionVolume& volume, L3DObjectInstance& instance, uint32_t group,
                            const tv::FixedVec3& position) {
  gather(volume, instance, group, true);
  // Must follow gather: the bounding sphere below is used only when gather found spheres.
  startAt(volume, position);
  // Bounding spheres exist for the seven collision types only.
  if (volume.count > 0 && group < L3DObjectInstance::kCollisionTypes) {
    const L3D_BSPHERE& now = instance.bspheres[group];
    const L3D_BSPHERE& before = instance.prevBspheres[group];
    if (now.radius > 0.0f) {
      const bool swept = before.radius > 0.0f;
      for (int k = 0; k < 3; ++k) {
        volume.from[k] = swept ? before.centre[k] : now.centre[k];
        volume.to[k] = now.centre[k];
      }
      volume.sweepRadius = swept ? std::max(now.radius, before.radius) : now.radius;
    }
  }
  const float s = volume.sweepRadius;
  // The negated test also sends a NaN radius to collapse.
  if (!(s > 0.0f)) {
    collapse(volume, position);
    return;
  }
  int32_t lo[3], hi[3], half[3];
  for (int k = 0; k < 3; ++k) {
    // The box covers both ends of the sweep padded by one unit. For a sweep from (0,0,0) to
    // (2,0,0) with s = 1, x runs from -2048 to 4096, half is 3072 and the centre x is 1.0; the
    // radius, the largest half over the axes, is 3.0.
    lo[k] = tv::toFixed(std::min(volume.from[k] - s, volume.to[k] - s) - 1.0f);
    hi[k] = tv::toFixed(std::max(volume.from[k] + s, volume.to[k] + s) + 1.0f);
    half[k] = wrapSub(hi[k], lo[k]) >> 1;
    volume.centre[k] = static_cast<float>(wrapAdd(lo[k], half[k])) / 1024.0f;
  }
  volume.boxMin = {lo[0], lo[1], lo[2]};
  volume.boxMax = {hi[0], hi[1], hi[2]};
  volume.radius = static_cast<float>(std::max({half[0], half[1], half[2]})) / 1024.0f;
}

void CollisionVolume::buildAttack(CollisionVolume& volume, L3DObjectInstance& instance,
                                  const tv::FixedVec3& position) {
  gather(volume, instance, kAttackGroup, false);
  startAt(volume, position);
  const L3D_BSPHERE& now = instance.bspheres[kAttackGroup];
  if (volume.count > 0 && now.radius > 0.0f) {
    for (int k = 0; k < 3; ++k) volume.from[k] = volume.to[k] = now.centre[k];
    volume.sweepRadius = now.radius;
  }
  const float s = volume.sweepRadius;
  if (!(s > 0.0f)) {
    collapse(volume, position);
    return;
  }
  int32_t lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = tv::toFixed(volume.from[k] - s - 1.0f);
    // The upper bound is formed already scaled and rounded once. For from = 2 and s = 0.5, lo is
    // 512 and hi is 3584.
    hi[k] = roundScaled((volume.from[k] + 1.0f) * 1024.0f + s * 1024.0f);
    volume.centre[k] = volume.from[k];
  }
  volume.boxMin = {lo[0], lo[1], lo[2]};
  volume.boxMax = {hi[0], hi[1], hi[2]};
  // Here the quick sphere is the bounding sphere itself, not the half size of the box as in build.
  volume.radius = s;
}

}  // namespace qm
