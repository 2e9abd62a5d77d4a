#include "map/decal/MapDecal.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "render3d/core/TvMath.h"

namespace qm {

MapFace* MapDecals::add(MapLandFinder& land, const DecalHandle* handle, float alpha, const float centre[3],
                        float heading, const float size[3], uint32_t fadeIn, uint32_t fadeOutStart,
                        uint32_t lifetime) {
  const tv::FixedVec3 point{tv::toFixed(centre[0]), tv::toFixed(centre[1]), tv::toFixed(centre[2])};
  tv::FixedVec3 hit{};
  MapFace* face = land.nearestLand(point, hit);
  if (face == nullptr) return nullptr;

  uint32_t index = count;
  if (count < kSlots) {
    ++count;
  } else {
    index = 0;
    for (uint32_t i = 1; i < kSlots; ++i) {
      if (slots[i].age > slots[index].age) index = i;
    }
  }
  MapDecalSlot& s = slots[index];
  s.face = face;
  s.handle = handle;
  const CollVec3 a = toWorld(face->a);
  s.offset[0] = centre[0] - a.x;
  s.offset[1] = centre[1] - a.y;
  s.offset[2] = centre[2] - a.z;
  s.orientation[0] = 0.0f;
  s.orientation[1] = std::sin(-heading / 2.0f);
  s.orientation[2] = 0.0f;
  s.orientation[3] = std::cos(-heading / 2.0f);
  for (int i = 0; i < 3; ++i) s.inverseSize[i] = 1.0f / size[i];
  s.alpha = alpha;
  s.age = 0;
  s.fadeIn = fadeIn;
  s.fadeOutStart = fadeOutStart;
  s.lifetime = lifetime;
  return face;
}

void MapDecals::age() {
  uint32_t i = 0;
  while (i < count) {
    MapDecalSlot& s = slots[i];
    ++s.age;
    if (s.age < s.lifetime) {
      ++i;
      continue;
    }
    s = slots[count - 1];
    --count;
  }
}

float MapDecals::fade(const MapDecalSlot& s) {
  // Lengths counted in 64 bits: a length of the whole u32 range (a frame of -1 from a script) is 2^32
  // frames, not a division by zero.
  if (s.age < s.fadeIn) return float(uint64_t{s.age} + 1) / float(uint64_t{s.fadeIn} + 1);
  if (s.age < s.fadeOutStart) return 1.0f;
  return 1.0f -
         float(uint64_t{s.age} - s.fadeOutStart + 1) / float(uint64_t{s.lifetime} - s.fadeOutStart + 1);
}

LMat MapDecals::matrixOf(const MapDecalSlot& s) {
  const CollVec3 a = toWorld(s.face->a);
  const float t[3] = {-(a.x + s.offset[0]), -(a.y + s.offset[1]), -(a.z + s.offset[2])};
  const lmat::Rows r = tv::quatToRows(s.orientation);
  const lmat::Row scale = {s.inverseSize[0], s.inverseSize[1], s.inverseSize[2], 1.0f};
  lmat::Row translation = t[0] * r.r0 + t[1] * r.r1 + t[2] * r.r2;
  translation[3] = 1.0f;
  LMat m;
  lmat::StoreRows(m.m, {r.r0 * scale, r.r1 * scale, r.r2 * scale, translation * scale});
  return m;
}

void MapDecals::drawMapDecals(DecalMarks& map, DecalDrawTarget& target) {
  for (uint32_t i = 0; i < count; ++i) {
    const MapDecalSlot& s = slots[i];
    if (s.age >= s.lifetime || s.face == nullptr) continue;
    flood(map, target, *s.face, matrixOf(s), s.handle, fade(s) * s.alpha);
  }
}

void MapDecals::flood(DecalMarks& map, DecalDrawTarget& target, MapFace& face, const LMat& m,
                      const DecalHandle* texture, float alpha) {
  if (texture != current_) {
    flush(target);
    current_ = texture;
  }
  // Truncated into 0 ... 255; a NaN alpha (a script's, or infinity x 0) draws nothing.
  const float a = alpha * 255.0f;
  const uint32_t byte = !(a > 0.0f) ? 0u : a > 255.0f ? 255u : uint32_t(a);
  const uint32_t colour = (byte << 24) | 0x00FFFFFFu;
  visit(map, target, face, lmat::LoadRows(m.m), colour);
  map.decalStamp = map.decalStamp == UINT32_MAX ? 1u : map.decalStamp + 1u;
}

void MapDecals::flush(DecalDrawTarget& target) {
  if (batchCount_ != 0) target.drawDecalTriangles(current_, batch_, batchCount_);
  batchCount_ = 0;
}

void MapDecals::visit(DecalMarks& map, DecalDrawTarget& target, MapFace& start, const lmat::Rows& m,
                      uint32_t colour) {
  // Depth first in the order neighbours A-B, B-C, C-A, then fans A, B, C; kept on an explicit stack
  // so a decal spread over a large connected land cannot exhaust the thread's stack.
  struct Frame {
    MapFace* face;
    int next;  // 0-2 neighbours, then fan entries as 3 + corner * 13 + index
  };
  std::vector<Frame> stack;
  auto enter = [&](MapFace& f) -> bool {
    map.visitStamp(f) = map.decalStamp;
    const CollVec3* corners[3] = {&f.af, &f.bf, &f.cf};
    lmat::Row p[3];
    for (int i = 0; i < 3; ++i) p[i] = tv::vec3TransformRow(m, corners[i]->x, corners[i]->y, corners[i]->z);
    for (int axis = 0; axis < 3; ++axis) {
      if (p[0][axis] > 0.5f && p[1][axis] > 0.5f && p[2][axis] > 0.5f) return false;
      if (p[0][axis] < -0.5f && p[1][axis] < -0.5f && p[2][axis] < -0.5f) return false;
    }
    if (batchCount_ > kBatchVertices - 3) flush(target);
    for (int i = 0; i < 3; ++i) {
      L3D_RENDERER_VERTEX& v = batch_[batchCount_++];
      v = L3D_RENDERER_VERTEX{};
      v.position[0] = corners[i]->x + offset[0];
      v.position[1] = corners[i]->y + offset[1];
      v.position[2] = corners[i]->z + offset[2];
      v.diffuse = colour;
      // The decal lies on the land: its picture spans decal-space x and z (the shadows' matrices scale
      // exactly those two), while y is the height through the box.
      v.tex[0] = p[i][0] + 0.5f;
      v.tex[1] = p[i][2] + 0.5f;
    }
    return true;
  };
  auto nextOf = [](Frame& fr) -> MapFace* {
    while (fr.next < 3) {
      MapFace* n = fr.face->neighbour[fr.next++];
      if (n != nullptr) return n;
    }
    while (fr.next < 3 + 3 * (kFanCapacity + 1)) {
      const int k = fr.next - 3;
      const int corner = k / (kFanCapacity + 1), index = k % (kFanCapacity + 1);
      MapFace* n = fr.face->fan[corner][index];
      if (n == nullptr || index == kFanCapacity) {
        fr.next = 3 + (corner + 1) * (kFanCapacity + 1);  // the fan ends at its null
        continue;
      }
      ++fr.next;
      return n;
    }
    return nullptr;
  };

  if (!enter(start)) return;
  stack.push_back({&start, 0});
  while (!stack.empty()) {
    MapFace* n = nextOf(stack.back());
    if (n == nullptr) {
      stack.pop_back();
      continue;
    }
    if (map.visitStamp(*n) == map.decalStamp) continue;
    if (enter(*n)) stack.push_back({n, 0});
  }
}

}  // namespace qm
