/*
 * Builds a playable instance of an animation for one object instance: one track per part and per
 * bone, each holding matched materials, precomputed keyframe segments and morph sequences. _Create
 * sizes the track array for every part and bone, then _BindTrack finds each track's motion and
 * runs the three _Prepare steps; a track that yields nothing is reset and its slot reused.
 * _PrepareKeys turns keys into cubic Hermite or linear segments, appending shifted copies of keys
 * so the last segment leads back to the loop frame.
 */
#include "model3d/L3DAnimInstance.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "model3d/L3DObjectInstance.h"
#include "model3d/L3DQuat.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/TvMath.h"

namespace {

// Frame differences are taken in 64 bits and a negative one counts as 0, so unsorted keys, keys
// after the last frame or a loop frame after it never wrap to billions of frames.
uint64_t frameDiff(int64_t a, int64_t b) { return a > b ? uint64_t(a - b) : 0; }

uint32_t clampU32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); }

// Inserted at frame 0 when the first key starts later: zero position, identity rotation (w = 1),
// unit scale, no flags.
const L3D_ANIMDATA_KEY kRestKey = {0, 0, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};

// Frames are 64-bit because appended keys sit past the last frame, shifted by up to twice the loop
// span.
struct WorkKey {
  int64_t frame;
  const L3D_ANIMDATA_KEY* key;
};

// Hermite coefficients A, B, C, D of one component into out[k], out[3 + k], out[6 + k], out[9 + k].
void hermite(float* out, int k, float b, float c, float d, float e, uint64_t nPrev, uint64_t nCur,
             uint64_t nNext) {
  const double t1 = nPrev != 0
                        ? ((double(c) - double(b)) * double(nCur) + (double(d) - double(c)) * double(nPrev)) /
                              (double(nPrev) + double(nCur))
                        : double(d) - double(c);
  const double t2 = nNext != 0
                        ? ((double(e) - double(d)) * double(nCur) + (double(d) - double(c)) * double(nNext)) /
                              (double(nCur) + double(nNext))
                        : 0.0;
  const float T1 = float(t1), T2 = float(t2);
  // A s³ + B s² + C s + D runs from c at s = 0 to d at s = 1 with slopes T1 and T2.
  out[k] = 2.0f * c - 2.0f * d + T1 + T2;
  out[3 + k] = 3.0f * d - 3.0f * c - 2.0f * T1 - T2;
  out[6 + k] = T1;
  out[9 + k] = c;
}

// The spline control quaternion of q between its neighbours a and b:
// q ⊗ exp(−(log(q⁻¹ ⊗ a) + log(q⁻¹ ⊗ b)) / 4).
void control(float out[4], const float q[4], const float a[4], const float b[4]) {
  const float inverse[4] = {-q[0], -q[1], -q[2], q[3]};
  double sum[3] = {0, 0, 0};
  for (const float* r : {a, b}) {
    float m[4];
    tv::quatMultiply(m, inverse, r);
    // log of m: angle from w and the vector part scaled by θ / sin θ; a product with zero sine
    // adds nothing.
    const double theta = std::acos(double(m[3]));
    const double sine = std::sin(theta);
    if (sine > 0.0)
      for (int k = 0; k < 3; ++k) sum[k] += double(m[k]) * theta / sine;
  }
  double v[3];
  for (int k = 0; k < 3; ++k) v[k] = sum[k] * -0.25;
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  float ex[4] = {0, 0, 0, 1};
  if (length > 0.0) {
    const double f = std::sin(length) / length;
    for (int k = 0; k < 3; ++k) ex[k] = float(v[k] * f);
    ex[3] = float(std::cos(length));
  }
  tv::quatMultiply(out, q, ex);
}

// Destroys and rebuilds the track in place, so a slot that bound nothing holds no references when
// the next track is written into it.
void resetTrack(L3D_ANIMINST_TRACK& track) {
  track.~L3D_ANIMINST_TRACK();
  new (&track) L3D_ANIMINST_TRACK();
}

}  // namespace

void L3DAnimInstance::_Create(const kosm::rcptr<L3DAnimData>& anim, L3DObjectInstance* owner,
                              L3DAnimInstance& inst) {
  if (owner == nullptr) l3dError(u8"[L3DAnimInstance::_Create] オブジェクトがない");
  if (!anim) l3dError(u8"[L3DAnimInstance::_Create] データがない");
  inst.owner = owner;
  inst.data = owner->objectData->GetValidAnimData(anim.Get());

  // One track per part and one per bone of the whole tree (not only the root bones).
  kosm::DList<L3DPartData>& parts = owner->objectData->parts;
  // An upper bound: tracks that bind nothing are not counted, so live tracks sit packed in
  // tracks[0, trackCount).
  uint64_t capacity = 0;
  for (auto it = parts.Begin(); it != parts.End(); it = parts.Next(it))
    capacity += 1 + owner->GetPartInstance(parts.GetData(it).Get())->GetBoneOrder().size();
  inst.trackCount = 0;
  inst.tracks.Alloc(uint32_t(capacity));

  for (auto it = parts.Begin(); it != parts.End(); it = parts.Next(it)) {
    kosm::rcptr<L3DPartData> part = parts.GetData(it);
    // An animation without a part group gives every part the origin and no entry options.
    kosm::rcptr<L3DPartInfoData> entry;
    if (inst.data->partGroup) entry = inst.data->partGroup->GetInfo(part);
    kosm::rcptr<L3DPartInstance> partInstance = owner->GetPartInstance(part.Get());

    L3D_ANIMINST_TRACK& track = inst.tracks[inst.trackCount];
    track.part = partInstance;
    if (entry) {
      track.origin[0] = entry->offset.x;
      track.origin[1] = entry->offset.y;
      track.origin[2] = entry->offset.z;
    }
    if (inst._BindTrack(track, entry.Get()))
      ++inst.trackCount;
    else
      resetTrack(track);

    const auto& order = partInstance->GetBoneOrder();
    for (uint32_t b = 0; b < order.size(); ++b) {
      L3D_ANIMINST_TRACK& boneTrack = inst.tracks[inst.trackCount];
      boneTrack.part = partInstance;
      boneTrack.bone = partInstance->_BoneHandle(b);
      // Bone tracks take the bone's own origin and no part group entry; materials and morphs are
      // skipped for them anyway.
      for (int k = 0; k < 3; ++k) boneTrack.origin[k] = order[b].bone->origin[k];
      if (inst._BindTrack(boneTrack, nullptr))
        ++inst.trackCount;
      else
        resetTrack(boneTrack);
    }
  }

  __CreateEvents(owner, inst.eventSet, inst.data->events, &inst.data->texAreas);
}

void L3DAnimInstance::Release() {
  eventSet.events.Reset();
  eventSet.count = 0;
  tracks.Reset();
  trackCount = 0;
  data.Reset();
  owner = nullptr;
}

bool L3DAnimInstance::_BindTrack(L3D_ANIMINST_TRACK& track, const L3DPartInfoData* entry) {
  track.animation = this;
  kosm::rcptr<L3D_PARTDATA_BONE> dataBone;
  // A part track passes a null bone, so GetMotion looks for the part's motion without a bone; a
  // part or bone with no motion in this animation is fatal there.
  if (track.bone) dataBone = track.bone->data;
  track.motion = data->GetMotion(track.part->data, dataBone);
  // All three steps run without short-circuiting because each resets its own counts on the track;
  // the track is kept if any yields something.
  const bool materials = _PrepareMaterials(track, entry);
  const bool keys = _PrepareKeys(track);
  const bool morphs = _PrepareMorphs(track);
  return materials || keys || morphs;
}

bool L3DAnimInstance::_PrepareMaterials(L3D_ANIMINST_TRACK& track, const L3DPartInfoData* entry) {
  track.materialCount = 0;
  if (track.bone) return false;
  L3DPartInstance& part = *track.part;
  // Slots exist for every part material, but only matched ones are packed at the front; the
  // animation's own options are tried before the part group entry's.
  track.materials.Alloc(part.materialCount);
  const char* partName = part.data->name.Get();
  for (uint32_t i = 0; i < part.materialCount; ++i) {
    L3D_PARTINST_MAT& material = part.materials[i];
    L3D_ANIMINST_MATSLOT& slot = track.materials[track.materialCount];
    slot.partMaterial = &material;
    const char* materialName = material.batch->material != nullptr ? material.batch->material->name : "";
    bool made = slot.material.Create(data->shaderOptions, owner, material, partName, materialName);
    if (!made && entry != nullptr)
      made = slot.material.Create(const_cast<L3DPartInfoData*>(entry)->shaderOptions, owner, material,
                                  partName, materialName);
    if (made) {
      slot.current = &slot.material;
      ++track.materialCount;
    }
  }
  return track.materialCount != 0;
}

bool L3DAnimInstance::_PrepareKeys(L3D_ANIMINST_TRACK& track) {
  track.pivotMatrix = LMat::Identity();
  for (int k = 0; k < 3; ++k) track.pivotMatrix(3, k) = -track.origin[k];
  track.keyCount = 0;
  track.loopKey = 0;
  kosm::DList<L3D_ANIMDATA_KEY>& keyList = track.motion->keys;
  if (keyList.GetCount() == 0) return false;

  std::vector<const L3D_ANIMDATA_KEY*> dataKeys;
  dataKeys.reserve(keyList.GetCount());
  for (auto it = keyList.Begin(); it != keyList.End(); it = keyList.Next(it))
    dataKeys.push_back(keyList.GetData(it).Get());

  std::vector<WorkKey> K;
  K.reserve(dataKeys.size() + 3);
  if (dataKeys[0]->frame != 0) K.push_back({0, &kRestKey});
  for (const L3D_ANIMDATA_KEY* key : dataKeys) K.push_back({int64_t(key->frame), key});
  const size_t n = K.size();

  const int64_t E = data->lastFrame, L = data->loopFrame;
  const int64_t loopSpan = int64_t(frameDiff(E, L));
  size_t k = dataKeys.size();
  for (size_t i = 0; i < dataKeys.size(); ++i)
    if (int64_t(dataKeys[i]->frame) > L) {
      k = i;
      break;
    }
  // With no key past the loop frame, two copies of the last key after the end hold the final pose;
  // otherwise keys from k are repeated shifted by the loop span. Example: keys 0, 10, 20 with last
  // frame 30, loop frame 5 give k 1, span 25 and frames 0, 10, 20, 35, 45; segments last 10, 10,
  // 15, and loopKey is 1.
  if (k == dataKeys.size()) {
    K.push_back({E + 60, dataKeys.back()});
    K.push_back({E + 120, dataKeys.back()});
  } else {
    K.push_back({int64_t(dataKeys[k]->frame) + loopSpan, dataKeys[k]});
    if (k + 1 < dataKeys.size())
      K.push_back({int64_t(dataKeys[k + 1]->frame) + loopSpan, dataKeys[k + 1]});
    else
      K.push_back({int64_t(dataKeys[k]->frame) + 2 * loopSpan, dataKeys[k]});
  }

  // One segment per key before the appended ones; each reads K[i + 1] and K[i + 2], which the two
  // appended keys guarantee.
  track.keyCount = uint32_t(n);
  track.keys.Alloc(track.keyCount);
  const float* origin = track.origin;
  for (size_t i = 0; i < n; ++i) {
    L3D_ANIMINST_KEY& seg = track.keys[i];
    // Equal or falling frames fall back to the frames left to the end, then to 1.
    uint64_t duration = frameDiff(K[i + 1].frame, K[i].frame);
    if (duration == 0) duration = frameDiff(E, K[i].frame);
    if (duration == 0) duration = 1;
    seg.duration = clampU32(duration);
    seg.flags = K[i].key->flags;

    // The first segment uses itself as previous key, with nPrev 0 so hermite ignores it.
    const WorkKey& p = K[i == 0 ? 0 : i - 1];
    const WorkKey& c = K[i];
    const WorkKey& d = K[i + 1];
    const WorkKey& e = K[i + 2];
    const uint64_t nPrev = i == 0 ? 0 : frameDiff(c.frame, p.frame);
    const uint64_t nCur = frameDiff(d.frame, c.frame);
    const uint64_t nNext = frameDiff(e.frame, d.frame);
    // Bit 1 of the start key's flags chooses a spline: Hermite coefficients for position (origin
    // added) and scale, squad controls in q0 and q1, end and start rotations in q2 and q3.
    // Otherwise position and scale hold start and delta, q0 and q1 the two rotations.
    if (seg.flags & 2) {
      for (int a = 0; a < 3; ++a) {
        hermite(seg.position, a, p.key->position[a] + origin[a], c.key->position[a] + origin[a],
                d.key->position[a] + origin[a], e.key->position[a] + origin[a], nPrev, nCur, nNext);
        hermite(seg.scale, a, p.key->scale[a], c.key->scale[a], d.key->scale[a], e.key->scale[a], nPrev, nCur,
                nNext);
      }
      control(seg.q0, c.key->rotation, p.key->rotation, d.key->rotation);
      control(seg.q1, d.key->rotation, c.key->rotation, e.key->rotation);
      for (int a = 0; a < 4; ++a) {
        seg.q2[a] = d.key->rotation[a];
        seg.q3[a] = c.key->rotation[a];
      }
    } else {
      for (int a = 0; a < 3; ++a) {
        const float start = c.key->position[a] + origin[a];
        seg.position[a] = start;
        seg.position[3 + a] = d.key->position[a] + origin[a] - start;
        seg.scale[a] = c.key->scale[a];
        seg.scale[3 + a] = d.key->scale[a] - c.key->scale[a];
      }
      for (int a = 0; a < 4; ++a) {
        seg.q0[a] = c.key->rotation[a];
        seg.q1[a] = d.key->rotation[a];
      }
    }
  }

  // The segment resumed after a loop: the first starting past the loop frame, else the last.
  track.loopKey = uint32_t(n - 1);
  for (size_t i = 0; i < n; ++i)
    if (K[i].frame > L) {
      track.loopKey = uint32_t(i);
      break;
    }
  return true;
}

bool L3DAnimInstance::_PrepareMorphs(L3D_ANIMINST_TRACK& track) {
  track.morphCount = 0;
  track.morphedMaterialCount = 0;
  if (track.bone) return false;
  kosm::DList<L3D_ANIMDATA_MORPHGROUP>& groups = track.motion->morphGroups;
  uint32_t withKeys = 0;
  for (auto it = groups.Begin(); it != groups.End(); it = groups.Next(it))
    withKeys += groups.GetData(it)->morphs.GetCount() != 0 ? 1 : 0;
  if (withKeys == 0) return false;

  L3DPartInstance& part = *track.part;
  const int64_t E = data->lastFrame, L = data->loopFrame;
  track.morphs.Alloc(withKeys);
  for (auto it = groups.Begin(); it != groups.End(); it = groups.Next(it)) {
    kosm::rcptr<L3D_ANIMDATA_MORPHGROUP> group = groups.GetData(it);
    const uint32_t count = group->morphs.GetCount();
    if (count == 0) continue;
    std::vector<const L3D_ANIMDATA_MORPH*> morphs;
    morphs.reserve(count);
    for (auto m = group->morphs.Begin(); m != group->morphs.End(); m = group->morphs.Next(m))
      morphs.push_back(group->morphs.GetData(m).Get());

    L3D_ANIMINST_MORPH& seq = track.morphs[track.morphCount++];
    seq.group = group;
    // At most count + 2 keys: a leading key, one per later morph and one loop key.
    seq.keys.Alloc(count + 2);
    const bool firstAtZero = morphs[0]->frame == 0;
    uint32_t used = 0;
    // Key 0 shows the first morph only when it is at frame 0, else it has no target; it lasts 0
    // frames. Each later key lasts one frame less than its gap from the previous morph: morphs at
    // 0, 10, 25 give 0, 9, 14.
    if (firstAtZero) seq.keys[0].target = part.GetMMap(morphs[0]->morphMap.Get());
    seq.keys[0].duration = 0;
    used = 1;
    int64_t previous = 0;
    for (uint32_t m = firstAtZero ? 1 : 0; m < count; ++m) {
      const uint64_t gap = frameDiff(int64_t(morphs[m]->frame), previous);
      seq.keys[used].target = part.GetMMap(morphs[m]->morphMap.Get());
      seq.keys[used].duration = clampU32(gap == 0 ? 0 : gap - 1);
      previous = int64_t(morphs[m]->frame);
      ++used;
    }
    // j is the first morph past the loop frame, or the last. Unless it is the last, a key back to
    // morph j is appended lasting the frames to the end plus from the loop frame to morph j, less
    // one: last frame 40, loop frame 5 above give j 1 and 15 + 5 − 1 = 19.
    uint32_t j = count - 1;
    for (uint32_t m = 0; m < count; ++m)
      if (int64_t(morphs[m]->frame) > L) {
        j = m;
        break;
      }
    if (j != count - 1) {
      const uint64_t span =
          frameDiff(int64_t(morphs[j]->frame), L) + frameDiff(E, int64_t(morphs[count - 1]->frame));
      seq.keys[used].target = part.GetMMap(morphs[j]->morphMap.Get());
      seq.keys[used].duration = clampU32(span == 0 ? 0 : span - 1);
      ++used;
    }
    seq.keyCount = used;
    // The key after morph j's own key, since the loop key already brought morph j back (2 above);
    // without a loop key it equals keyCount.
    seq.loopKey = std::min<uint32_t>(j + (firstAtZero ? 0 : 1) + 1, seq.keyCount);
    seq.currentKey = 0;
    seq.framesRemaining = 0;

    // The part materials whose vertices these keys move, each once, in first-seen order.
    for (uint32_t k = 0; k < seq.keyCount; ++k) {
      // Each entry's material is an index into the part's materials.
      L3D_PARTINST_MMAP* map = seq.keys[k].target.Get();
      if (map == nullptr) continue;
      for (uint32_t e = 0; e < map->entryCount; ++e) {
        L3D_PARTINST_MAT* material = &part.materials[map->entries[e].target->material];
        bool seen = false;
        for (uint32_t s = 0; s < track.morphedMaterialCount && !seen; ++s)
          seen = track.morphedMaterials[s] == material;
        if (seen) continue;
        track.morphedMaterials.Resize(track.morphedMaterialCount + 1);
        track.morphedMaterials[track.morphedMaterialCount++] = material;
      }
    }
  }
  return track.morphCount != 0;
}
