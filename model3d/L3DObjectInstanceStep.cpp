// The frame step of an object instance: poses, spheres, events, texture animations, bounding
// spheres and the vertex upload.
#include <cmath>
#include <limits>

#include "base/DMathTable.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/L3DQuat.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/TvMath.h"

namespace {

// trunc(q) in 64 bits, whose low 32 bits plus one make the limit; a quotient outside 64 bits (or
// not a number) saturates instead of converting undefined.
uint32_t scrollLimit(double q) {
  // The fraction is dropped toward zero. For example q 2.7 gives 3 and q −0.5 gives 1.
  int64_t t;
  if (std::isnan(q))
    t = 0;
  else if (q >= 9.2233720368547758e18)
    t = std::numeric_limits<int64_t>::max();
  else if (q <= -9.2233720368547758e18)
    t = std::numeric_limits<int64_t>::min();
  else
    t = int64_t(q);
  // Only the low 32 bits count, so q −1.5 gives t −1, whose low bits plus one wrap to 0.
  return uint32_t(uint64_t(t)) + 1u;
}

}  // namespace

// Poses one part under the given parent world matrix and parent transform; each pose in the frame
// step goes through here.
void L3DObjectInstance::_PosePart(L3DPartInstance& part, const LMat& world, const L3D_TRANSFORM& parent) {
  part.Pose(world, parent);
}

// Runs in this order: the step counter, object world matrix, part poses, collision sphere centres,
// event sets, running texture animations, bounding spheres, then the vertex upload. The upload
// comes last so the UV changes made by this step's events and texture animations reach the
// vertices.
void L3DObjectInstance::ForwardAnimFrame() {
  // Raised first, so a go-to-frame event stamped in an earlier step never matches and may fire
  // again in this one.
  ++stepCount;
  LMat scaling, rotation, world;
  LMat::Scaling(scaling, transform.scale[0], transform.scale[1], transform.scale[2]);
  tv::quatToMatrix(transform.rotation, rotation);
  // The object's world matrix is scale times rotation, and then the position is added into row 3.
  LMat::Multiply(world, scaling, rotation);
  for (int k = 0; k < 3; ++k) world(3, k) = world(3, k) + transform.position[k];

  // With no part group, every part is posed straight under the object. Otherwise the levels are
  // walked in list order, and each entry reads its parent's pose as it stands at that moment.
  if (!currentPartGroup) {
    for (auto it = partInstances.Begin(); it != partInstances.End(); it = partInstances.Next(it))
      _PosePart(*partInstances.GetData(it), world, transform);
  } else {
    kosm::DList<L3D_PARTGROUPINST_DATASET>& levels = currentPartGroup->levels;
    for (auto it = levels.Begin(); it != levels.End(); it = levels.Next(it)) {
      L3D_PARTGROUPINST_DATASET& level = *levels.GetData(it);
      for (uint32_t i = 0; i < level.count; ++i) {
        L3D_PARTGROUPINST_ENTRY& e = level.entries[i];
        // An entry with no parent part hangs on the object, an entry with no parent bone hangs on
        // the parent part's root node, and any other entry hangs on the bone's node.
        if (!e.parentPart)
          _PosePart(*e.part, world, transform);
        else if (!e.parentBone)
          _PosePart(*e.part, e.parentPart->rootNode.worldMatrix, e.parentPart->rootNode.transform);
        else
          _PosePart(*e.part, e.parentBone->node.worldMatrix, e.parentBone->node.transform);
      }
    }
  }

  // Sphere centres come from the model-space centre through the object's world matrix only, not
  // through any part pose. When bit 0 is clear (a new sphere, or one cleared by a collision
  // switch), the previous centre is set equal to the new one, so that step shows no motion.
  for (uint32_t i = 0; i < sphereCount; ++i) {
    L3D_COLLINST_SPHERE& sphere = *sphereTable[i];
    for (int k = 0; k < 3; ++k) sphere.prevCentre[k] = sphere.centre[k];
    const float centre[3] = {sphere.data->centre.x, sphere.data->centre.y, sphere.data->centre.z};
    tv::vec3TransformCoord(world, centre, sphere.centre);
    if ((sphere.flags & 1) == 0) {
      for (int k = 0; k < 3; ++k) sphere.prevCentre[k] = sphere.centre[k];
      sphere.flags |= 1;
    }
  }

  // A texture animation started here is appended to residentEvents, so it already runs in the loop
  // below during the same step.
  for (auto it = activeEventSets.Begin(); it != activeEventSets.End(); it = activeEventSets.Next(it))
    _AdvanceEventSet(*activeEventSets.GetData(it));

  for (auto it = residentEvents.Begin(); it != residentEvents.End(); it = residentEvents.Next(it))
    _RunTexAnim(*residentEvents.GetData(it));

  _UpdateBoundingSpheres();

  for (auto it = partInstances.Begin(); it != partInstances.End(); it = partInstances.Next(it))
    partInstances.GetData(it)->_UploadVertices();
}

// Each pass moves the frame forward by one and fires, in order, every event whose frame has been
// reached. A go-to-frame event sets frame to target − 1 and next to the first event at or after
// target, then the pass repeats in the same step. Example: events at 0, 5 (go to 2) and 8. At
// frame 5 the jump leaves frame 1 and next 1, and the repeat pass reaches frame 2 and returns, so
// frames 2 to 5 cycle. When several jumps fire in one pass, each of them runs and the last target
// wins.
void L3DObjectInstance::_AdvanceEventSet(L3D_OBJINST_EVENTSET& set) {
  for (;;) {
    set.frame = int32_t(uint32_t(set.frame) + 1u);
    bool jump = false;
    int32_t target = 0;
    while (set.next < set.count && set.events[set.next].frame <= set.frame) {
      // next is advanced before the check, so a skipped go-to-frame event is still consumed.
      L3D_OBJINST_EVENT& event = set.events[set.next++];
      if (event.kind == L3D_OBJDATA_EVENT::kGoFrame) {
        // Fired once a step: a jump to its own frame (or a cycle of jumps) would never end.
        if (event.firedStep == stepCount) continue;
        event.firedStep = stepCount;
      }
      int32_t t = 0;
      if (_workEvent(event, t, 0)) {
        jump = true;
        target = t;
      }
    }
    if (!jump) return;
    // The subtraction is done unsigned, so the int32 minimum wraps instead of overflowing.
    set.frame = int32_t(uint32_t(target) - 1u);
    set.next = set.count;
    for (uint32_t i = 0; i < set.count; ++i)
      if (set.events[i].frame >= target) {
        set.next = i;
        break;
      }
  }
}

// target is written only by a go-to-frame event, and delay is used only by the effect kinds.
bool L3DObjectInstance::_workEvent(const L3D_OBJINST_EVENT& event, int32_t& target, int32_t delay) {
  switch (event.kind) {
    // A null texture falls back to the current material's texture, or to null when there is no
    // material. UVs are remapped from the batch's original vertices, so repeated sets do not
    // compound. Example: au 0.5, bu 2, cu 0 turns u 0.75 into 0.5.
    case L3D_OBJDATA_EVENT::kTexSet: {
      L3D_PARTINST_MAT& m = *event.material;
      if (event.texture)
        m.currentTexture = event.texture;
      else
        m.currentTexture =
            m.currentMaterial != nullptr ? m.currentMaterial->texture : kosm::rcptr<L3DTexture>();
      const float* r = event.remap;
      for (uint32_t v = 0; v < m.vertexCount; ++v) {
        const float* source = m.batch->vertices[v].tex;
        m.vertices[v].tex[0] = (source[0] - r[0]) * r[1] + r[2];
        m.vertices[v].tex[1] = (source[1] - r[3]) * r[4] + r[5];
      }
      m.flags |= L3D_PARTINST_MAT::kChanged | L3D_PARTINST_MAT::kUvChanged;
      return false;
    }
    case L3D_OBJDATA_EVENT::kSe: {
      // A sound is skipped when the instance is muted, has no host, or the host has no
      // sound-effect manager.
      if ((flags & kMuted) != 0 || host == nullptr || !host->HasSeManager()) return false;
      uint32_t sound = event.sound;
      if (event.choiceCount != 0) {
        // One draw per firing, before the group is looked up.
        const int32_t r = l3dRandRange(0, int32_t(event.choiceCount - 1), host->GetRandom());
        // A draw outside the choice table keeps the event's own sound.
        if (r >= 0 && uint32_t(r) < event.choiceCount) sound = event.choices[r];
      }
      // A group number outside the table plays with a null group.
      L3DSeGroup* group = event.group >= 0 && uint32_t(event.group) < seGroupCount
                              ? seGroups[uint32_t(event.group)]
                              : nullptr;
      host->SePlay(group, sound, this);
      return false;
    }
    case L3D_OBJDATA_EVENT::kEffect:
    case L3D_OBJDATA_EVENT::kEffect2: {
      // Both effect kinds take the same path. The event's model data supplies the value, offset,
      // rotation and scale.
      if (event.effectData == nullptr || host == nullptr) return false;
      const auto* e = static_cast<const L3D_OBJDATA_EVENT_EFFECT*>(event.data);
      host->PlayEffect(event.effectData, event.effectNumber, delay, e->value, e->offset, e->rotation,
                       e->scale, this, event.attach[0], event.attach[1], event.attach[2]);
      return false;
    }
    case L3D_OBJDATA_EVENT::kSetColl: {
      L3DCollGroupInstance& g = *event.collGroup;
      // Bit 0 enables the group and wins over bit 1, which disables it. With neither bit set the
      // event does nothing.
      if (event.switchFlags & 1)
        g.flags |= 1;
      else if (event.switchFlags & 2)
        g.flags &= ~1u;
      else
        return false;
      // Clearing each sphere's valid bit makes the next frame step reset its previous centre, even
      // when the group was already in the requested state.
      for (uint32_t s = 0; s < g.sphereCount; ++s) g.spheres[s].flags &= ~1u;
      return false;
    }
    case L3D_OBJDATA_EVENT::kGoFrame:
      target = event.target;
      return true;
    case L3D_OBJDATA_EVENT::kTexAnim:
      _StartTexAnim(event);
      return false;
    default:
      l3dError(u8"[L3DObjectInstance::_workEvent] 未対応のイベント種類(%d)", event.kind);
  }
}

// The animation keeps the event's address, so the event set must outlive it. The scroll limit on
// each axis is the whole number of steps from the extreme coordinate (the largest for a positive
// step, the smallest for a negative one) to scrollEnd, plus one. Example: step 0.25, largest u
// 0.5, end 2.5 gives q 8 and a limit of 9.
void L3DObjectInstance::_StartTexAnim(const L3D_OBJINST_EVENT& event) {
  kosm::rcptr<L3D_OBJINST_TSR> tsr;
  tsr.New();
  tsr->event = &event;
  const L3D_PARTINST_MAT& m = *event.material;
  if (event.scrollFlag != 0 && m.vertexCount != 0) {
    for (int a = 0; a < 2; ++a) {
      const float step = event.scrollStep[a];
      if (step == 0.0f || std::isnan(step)) continue;  // no scroll: the limit stays 0
      float extreme = m.batch->vertices[0].tex[a];
      for (uint32_t v = 1; v < m.vertexCount; ++v) {
        const float c = m.batch->vertices[v].tex[a];
        extreme = step > 0.0f ? (c > extreme ? c : extreme) : (c < extreme ? c : extreme);
      }
      const float q =
          step > 0.0f ? (event.scrollEnd[a] - extreme) / step : (extreme - event.scrollEnd[a]) / step;
      tsr->scrollLimit[a] = scrollLimit(double(q));
    }
  }
  residentEvents.AddTail(tsr);
}

// UVs are restored from the batch every step and the offsets are added afresh, so nothing
// accumulates in the vertices; only the counters carry state between steps.
void L3DObjectInstance::_RunTexAnim(L3D_OBJINST_TSR& tsr) {
  const L3D_OBJINST_EVENT& event = *tsr.event;
  if (event.kind != L3D_OBJDATA_EVENT::kTexAnim)
    l3dError(u8"[L3DObjectInstance::ForwardAnimFrame] 未対応の常駐イベント種類(%d)", event.kind);
  L3D_PARTINST_MAT& m = *event.material;
  for (uint32_t v = 0; v < m.vertexCount; ++v) {
    m.vertices[v].tex[0] = m.batch->vertices[v].tex[0];
    m.vertices[v].tex[1] = m.batch->vertices[v].tex[1];
  }
  m.flags |= L3D_PARTINST_MAT::kDrawnFromMemory | L3D_PARTINST_MAT::kChanged | L3D_PARTINST_MAT::kUvChanged |
             L3D_PARTINST_MAT::kTexAnim;

  if (event.scrollFlag != 0)
    for (int a = 0; a < 2; ++a) {
      // The offset is counter × step. With limit 9 and step 0.25 it runs 0, 0.25 … 2.0, then back
      // to 0. A limit of 0 resets the counter every step, so that axis never moves.
      if (tsr.scrollCounter[a] != 0) {
        const float offset = float(tsr.scrollCounter[a]) * event.scrollStep[a];
        for (uint32_t v = 0; v < m.vertexCount; ++v) m.vertices[v].tex[a] += offset;
      }
      if (++tsr.scrollCounter[a] >= tsr.scrollLimit[a]) tsr.scrollCounter[a] = 0;
    }

  if (event.waveFlag != 0) {
    float offset[2];
    for (int a = 0; a < 2; ++a) {
      // Periods of 0 and 1 keep the counter at 0 (1 would divide by zero).
      const uint32_t period = event.wavePeriod[a] <= 1 ? 0 : event.wavePeriod[a];
      const uint32_t span = period - 1u;
      // The counter scales to a table position, and the low 12 bits index the sine table; the v
      // axis reads 1024 entries further on.
      const double turn = double(tsr.waveCounter[a]) / double(span) * double(6.2831855f) * 651.8986469044033;
      const uint32_t index = uint32_t(int64_t(turn)) & 4095u;
      offset[a] = event.waveAmplitude[a] * kosm::DSinTable[a == 0 ? index : index + 1024];
      if (++tsr.waveCounter[a] >= period) tsr.waveCounter[a] = 0;
    }
    for (uint32_t v = 0; v < m.vertexCount; ++v) {
      // A centred wave scales both axes by the vertex's y position minus that axis's centre.
      if (event.waveCentred != 0) {
        const float y = m.batch->vertices[v].position[1];
        m.vertices[v].tex[0] += (y - event.waveCentre[0]) * offset[0];
        m.vertices[v].tex[1] += (y - event.waveCentre[1]) * offset[1];
      } else {
        m.vertices[v].tex[0] += offset[0];
        m.vertices[v].tex[1] += offset[1];
      }
    }
  }
}

// Only enabled groups whose type is below seven take part. The centre of each type is the middle
// of the box around its spheres' extents, and the radius is the largest centre distance plus
// sphere radius, so every sphere lies inside. Example: radius-1 spheres at x 0 and 4 give a box
// from −1 to 5, centre 2 and radius 3. A type with no spheres gets centre 0 and radius 0.
void L3DObjectInstance::_UpdateBoundingSpheres() {
  float lo[kCollisionTypes][3], hi[kCollisionTypes][3];
  bool filled[kCollisionTypes] = {};
  for (uint32_t t = 0; t < kCollisionTypes; ++t) prevBspheres[t] = bspheres[t];
  for (auto it = collGroupInstances.Begin(); it != collGroupInstances.End();
       it = collGroupInstances.Next(it)) {
    L3DCollGroupInstance& g = *collGroupInstances.GetData(it);
    const uint32_t t = g.data->type;
    if ((g.flags & 1) == 0 || t >= kCollisionTypes) continue;
    for (uint32_t s = 0; s < g.sphereCount; ++s) {
      const L3D_COLLINST_SPHERE& sphere = g.spheres[s];
      for (int k = 0; k < 3; ++k) {
        const float a = sphere.centre[k] - sphere.radius, b = sphere.centre[k] + sphere.radius;
        if (!filled[t] || a < lo[t][k]) lo[t][k] = a;
        if (!filled[t] || b > hi[t][k]) hi[t][k] = b;
      }
      filled[t] = true;
    }
  }
  for (uint32_t t = 0; t < kCollisionTypes; ++t) {
    for (int k = 0; k < 3; ++k) bspheres[t].centre[k] = filled[t] ? (lo[t][k] + hi[t][k]) * 0.5f : 0.0f;
    bspheres[t].radius = 0.0f;
  }
  for (auto it = collGroupInstances.Begin(); it != collGroupInstances.End();
       it = collGroupInstances.Next(it)) {
    L3DCollGroupInstance& g = *collGroupInstances.GetData(it);
    const uint32_t t = g.data->type;
    if ((g.flags & 1) == 0 || t >= kCollisionTypes) continue;
    for (uint32_t s = 0; s < g.sphereCount; ++s) {
      const L3D_COLLINST_SPHERE& sphere = g.spheres[s];
      float d[3];
      for (int k = 0; k < 3; ++k) d[k] = sphere.centre[k] - bspheres[t].centre[k];
      const float r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + sphere.radius;
      if (r > bspheres[t].radius) bspheres[t].radius = r;
    }
  }
  // On the first update for a type, the previous sphere is made equal to the current one, so no
  // motion shows.
  for (uint32_t t = 0; t < kCollisionTypes; ++t)
    if (prevValid[t] == 0) {
      prevBspheres[t] = bspheres[t];
      prevValid[t] = 1;
    }
}
