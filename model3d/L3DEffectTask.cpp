// Effect part stepping: the clock, the 45 event kinds, the animated properties and the trail.
#include <algorithm>
#include <cmath>
#include <vector>

#include "model3d/L3DEffectManager.h"
#include "model3d/L3DEffectUtil.h"
#include "render3d/core/TvMath.h"
#include "render3d/core/l3dReport.h"

namespace {

// Frame and counter arithmetic on values from the file wraps instead of overflowing.
int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
// Decrements in place and returns the new value. The shuffle timers fire at 0 or below, so an
// interval of 1 or less fires on every step.
int32_t countDown(int32_t& timer) { return timer = wrapAdd(timer, -1); }

// Index of the first event whose frame is at least `frame` (the event count when none is).
uint32_t firstEventAt(const L3D_EFFECT_PARTDATA& data, int32_t frame) {
  // The events must be sorted by frame, because lower_bound does a binary search. For frames
  // {0,5,5,9}, frame 5 gives index 1 and frame 10 gives 4.
  const L3D_EFFECT_EVENT* begin = data.events.Get();
  const L3D_EFFECT_EVENT* end = begin + data.eventCount;
  return uint32_t(
      std::lower_bound(begin, end, frame, [](const L3D_EFFECT_EVENT& e, int32_t f) { return e.frame < f; }) -
      begin);
}

// v x the upper 3 x 3 of m (row vector).
void rotateRow(const float v[3], const LMat& m, float out[3]) {
  // The result goes through a temporary, so out may be the same array as v.
  float o[3];
  for (int c = 0; c < 3; ++c) o[c] = v[0] * m.m[0][c] + v[1] * m.m[1][c] + v[2] * m.m[2][c];
  out[0] = o[0];
  out[1] = o[1];
  out[2] = o[2];
}

void setFloats(float* out, const L3D_EFFECT_EVENT& e, int first, int n) {
  for (int i = 0; i < n; ++i) out[i] = e.F(first + i);
}

bool orderDependent(uint32_t blend) {
  // True for the blend values 0, 2, 3, 4, 5, 9 and 10; _PartMotion sets frameFlag bit 0 when a
  // shown part's image uses one.
  return blend == 0 || blend == 2 || blend == 3 || blend == 4 || blend == 5 || blend == 9 || blend == 10;
}

float length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

void L3DEffectManager::_InitPart(L3D_EFFECT_WORKPART& part, L3D_EFFECT_WORKROOT* root,
                                 const L3D_EFFECT_PARTDATA* data, int32_t baseOrder) {
  // Every field returns to its default before the links are set. Both order fields start at
  // baseOrder, the spawner's order key, until an image event adds an offset.
  part = L3D_EFFECT_WORKPART{};
  part.root = root;
  part.data = data;
  part.baseOrder = baseOrder;
  part.orderKey = baseOrder;
  // The parent starts as the identity: a part takes its placement at its first step.
  part.parent = part.world = part.rotMatrix = LMat::Identity();
}

void L3DEffectManager::_DrawListRemove(L3D_EFFECT_WORKPART& part) {
  L3D_EFFECT_WORKROOT* root = part.root;
  if (part.drawPrev) part.drawPrev->drawNext = part.drawNext;
  if (part.drawNext) part.drawNext->drawPrev = part.drawPrev;
  if (root->drawList == &part) root->drawList = part.drawNext;
  // The links are cleared so that _DrawListInsert can relink the part later.
  part.drawPrev = part.drawNext = nullptr;
}

// Keeps the root's draw list sorted by rising orderKey. showMode 0 means the part is not listed
// yet, and a listed part whose key is unchanged stays where it is. A part goes in front of
// existing parts with an equal key: inserting 3 into keys 1,3,3 places it after 1 and before the
// first 3.
void L3DEffectManager::_DrawListInsert(L3D_EFFECT_WORKPART& part, int32_t key) {
  if (part.showMode != 0) {
    if (part.orderKey == key) return;
    _DrawListRemove(part);
  }
  part.orderKey = key;
  L3D_EFFECT_WORKROOT* root = part.root;
  L3D_EFFECT_WORKPART* before = nullptr;
  L3D_EFFECT_WORKPART* at = root->drawList;
  while (at && at->orderKey < key) {
    before = at;
    at = at->drawNext;
  }
  part.drawPrev = before;
  part.drawNext = at;
  if (at) at->drawPrev = &part;
  if (before)
    before->drawNext = &part;
  else
    root->drawList = &part;
}

// Releases what a part holds: its sound through the host when there is a sound manager, its
// draw-list place and its tracker. A spawned part also leaves the part list and goes back to the
// pool. Setting root to null marks the part as freed, so a second call returns at once.
void L3DEffectManager::_FreePart(L3D_EFFECT_WORKPART* part) {
  L3D_EFFECT_WORKROOT* root = part->root;
  if (!root) return;
  if (host && host->HasSeManager()) host->SeStopKey(part);
  if (part->showMode != 0) _DrawListRemove(*part);
  if (part->tracker) {
    freeTrackers[freeTrackerCount++] = part->tracker;
    part->tracker = nullptr;
  }
  // The root part lives inside the instance record and is never in the part list or the pool.
  if (part != &root->rootPart) {
    if (part->prev) part->prev->next = part->next;
    if (part->next) part->next->prev = part->prev;
    if (root->parts == part) root->parts = part->next;
    part->prev = part->next = nullptr;
    freeParts[freePartCount++] = part;
  }
  part->root = nullptr;
}

// The shown colour is the image colour times the part colour, channel by channel, then packed. For
// example, image (1,0.5,1,1) times part (0.5,1,1,0.5) gives (0.5,0.5,1,0.5).
void L3DEffectManager::_ColorRefresh(L3D_EFFECT_WORKPART& part) {
  if (part.image < 0 || uint32_t(part.image) >= imageCount)
    l3dError(u8"[L3DEffectManager::_TaskPart] img番号が不正(%d/%d)", part.image, int32_t(imageCount));
  const L3D_EFFECT_IMAGE& image = images[uint32_t(part.image)];
  for (int c = 0; c < 4; ++c) part.shownColor[c] = image.color[c] * part.color[c];
  part.shownPacked = l3dEffectPackColor(part.shownColor);
}

// Draws angle = base + r x range, then each axis component the same way, normalises the axis and
// builds the quaternion for that angle. It returns false, leaving q untouched, when the angle or
// axis is within 0.000001 of zero. A near-zero angle returns before the axis is drawn, so it uses
// one random value instead of four. Angle pi about (0,0,1) gives (0,0,1,0).
bool L3DEffectManager::_RandomRotation(const float axisBase[3], const float axisRange[3], float angleBase,
                                       float angleRange, float q[4]) {
  L3D_RANDOM& random = host->GetRandom();
  const float angle = angleBase + l3dRandFloat(random) * angleRange;
  if (std::fabs(angle) < 0.000001f) return false;
  float axis[3];
  for (int i = 0; i < 3; ++i) axis[i] = axisBase[i] + l3dRandFloat(random) * axisRange[i];
  if (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) < 0.000001f) return false;
  tv::vec3Normalize(axis, axis);
  const float s = std::sin(angle / 2.0f);
  q[0] = axis[0] * s;
  q[1] = axis[1] * s;
  q[2] = axis[2] * s;
  q[3] = std::cos(angle / 2.0f);
  return true;
}

// Applies one event to a part. An event either sets a property directly (mode 0), gives it a
// per-step velocity (mode 1), or makes it redraw base + r x range every interval steps (shuffle
// modes); _PartMotion then advances each property by its mode. refresh marks that the shown colour
// must be recomputed in this step.
void L3DEffectManager::_Event(L3D_EFFECT_WORKPART& part, const L3D_EFFECT_EVENT& e, bool& refresh) {
  L3D_RANDOM& random = host->GetRandom();
  // base + r x range for n components, drawn in order.
  auto draw = [&](float* out, int bases, int ranges, int n) {
    for (int i = 0; i < n; ++i) out[i] = e.F(bases + i) + l3dRandFloat(random) * e.F(ranges + i);
  };
  switch (e.kind) {
    case EV_IMAGE:
      // Image events insert the part into the draw list before they change showMode, because
      // _DrawListInsert reads showMode 0 as "not yet listed". The order is baseOrder plus the
      // event's offset.
      _DrawListInsert(part, wrapAdd(part.baseOrder, e.I(2)));
      part.image = e.I(0);
      part.model = e.I(1);
      part.showMode = 1;
      refresh = true;
      break;
    case EV_IMAGE_ANIM:
      _DrawListInsert(part, wrapAdd(part.baseOrder, e.I(4)));
      part.imageFirst = e.I(0);
      part.imageLast = e.I(1);
      part.imageInterval = e.I(2);
      part.model = e.I(3);
      // The image starts one before the first. The first countdown fires at once (timer 0 becomes
      // -1) and moves to imageFirst; on reaching imageLast the mode drops to 1.
      part.image = wrapAdd(e.I(0), -1);
      part.imageTimer = 0;
      part.showMode = 2;
      break;
    case EV_IMAGE_SHUFFLE:
      _DrawListInsert(part, wrapAdd(part.baseOrder, e.I(4)));
      part.imageFirst = e.I(0);
      part.imageLast = e.I(1);
      part.imageInterval = e.I(2);
      part.model = e.I(3);
      // No image is picked here; the first countdown in _PartMotion picks one from first..last at
      // once.
      part.imageTimer = 0;
      part.showMode = 3;
      break;
    case EV_IMAGE_RANDOM:
      _DrawListInsert(part, wrapAdd(part.baseOrder, e.I(3)));
      part.image = l3dRandRange(e.I(0), e.I(1), random);
      part.model = e.I(2);
      part.showMode = 1;
      refresh = true;
      break;
    case EV_IMAGE_HOLD:
      // Keeps the current image of an animation or shuffle.
      if (part.showMode == 2 || part.showMode == 3) part.showMode = 1;
      break;
    case EV_COLOR:
      setFloats(part.color, e, 0, 4);
      part.colorMode = 0;
      refresh = true;
      break;
    case EV_COLOR_VEL:
      setFloats(part.colorVel, e, 0, 4);
      part.colorMode = 1;
      break;
    case EV_COLOR_SHUFFLE:
      setFloats(part.colorVel, e, 0, 4);
      setFloats(part.colorRange, e, 4, 4);
      part.colorInterval = e.I(8);
      part.colorTimer = 0;
      part.colorMode = 2;
      break;
    case EV_COLOR_RANDOM:
      // color = base (values 0..3) + r x range (values 4..7), with a fresh r for each channel.
      draw(part.color, 0, 4, 4);
      part.colorMode = 0;
      refresh = true;
      break;
    case EV_COLOR_HOLD:
      part.colorMode = 0;
      break;
    case EV_POS:
      setFloats(part.position, e, 0, 3);
      part.posMode = 0;
      break;
    case EV_POS_VEL:
      setFloats(part.posVel, e, 0, 3);
      part.posMode = 1;
      break;
    case EV_POS_SHUFFLE:
    // Both kinds read base, range and interval the same way. Mode 2 sets the position to the drawn
    // value; mode 4 adds the drawn offset turned by the part's rotation.
    case EV_POS_JUMP_LOCAL:
      setFloats(part.posVel, e, 0, 3);
      setFloats(part.posRange, e, 3, 3);
      part.posInterval = e.I(6);
      part.posTimer = 0;
      part.posMode = e.kind == EV_POS_SHUFFLE ? 2 : 4;
      break;
    case EV_POS_RANDOM:
      draw(part.position, 0, 3, 3);
      part.posMode = 0;
      break;
    case EV_POS_HOLD:
      part.posMode = 0;
      break;
    case EV_SCALE:
      setFloats(part.scale, e, 0, 3);
      part.scaleMode = 0;
      break;
    case EV_SCALE_VEL:
      setFloats(part.scaleVel, e, 0, 3);
      part.scaleMode = 1;
      break;
    case EV_SCALE_SHUFFLE:
      setFloats(part.scaleVel, e, 0, 3);
      setFloats(part.scaleRange, e, 3, 3);
      part.scaleInterval = e.I(6);
      part.scaleTimer = 0;
      part.scaleMode = 2;
      break;
    case EV_SCALE_RANDOM:
      draw(part.scale, 0, 3, 3);
      part.scaleMode = 0;
      break;
    case EV_SCALE_HOLD:
      part.scaleMode = 0;
      break;
    case EV_ROTATE: {
      const float q[4] = {e.F(0), e.F(1), e.F(2), e.F(3)};
      // The quaternion multiplies into the current rotation, so rotations add up. The matrix is
      // rebuilt at once, so later local-position events in the same step use it.
      tv::quatMultiply(part.rotation, part.rotation, q);
      tv::quatToMatrix(part.rotation, part.rotMatrix);
      break;
    }
    case EV_ROT_VEL:
      setFloats(part.rotStep, e, 0, 4);
      part.rotMode = 1;
      break;
    case EV_ROT_SHUFFLE:
      setFloats(part.axisBase, e, 0, 3);
      setFloats(part.axisRange, e, 3, 3);
      part.angleBase = e.F(6);
      part.angleRange = e.F(7);
      part.rotInterval = e.I(8);
      part.rotTimer = 0;
      part.rotMode = 2;
      break;
    case EV_ROTATE_RANDOM: {
      const float base[3] = {e.F(0), e.F(1), e.F(2)}, range[3] = {e.F(3), e.F(4), e.F(5)};
      float q[4];
      if (_RandomRotation(base, range, e.F(6), e.F(7), q)) tv::quatMultiply(part.rotation, part.rotation, q);
      // The matrix is rebuilt even when no rotation was drawn.
      tv::quatToMatrix(part.rotation, part.rotMatrix);
      break;
    }
    case EV_ROT_HOLD:
      part.rotMode = 0;
      break;
    case EV_SOUND:
      if (host->HasSeManager()) {
        const L3D_EFFECT_DATA* data = part.root->data;
        const int32_t group = e.I(0);
        // A group index out of range plays with a null group. The part's address is the sound key
        // that _FreePart later stops.
        L3DSeGroup* g =
            group >= 0 && uint32_t(group) < data->seGroupCount ? data->seGroups[uint32_t(group)] : nullptr;
        host->SePlay(g, e.w[1], &part);
      }
      break;
    case EV_COLOR_VEL_RANDOM:
      draw(part.colorVel, 0, 4, 4);
      part.colorMode = 1;
      break;
    case EV_POS_VEL_RANDOM:
      draw(part.posVel, 0, 3, 3);
      part.posMode = 1;
      break;
    case EV_SCALE_VEL_RANDOM:
      draw(part.scaleVel, 0, 3, 3);
      part.scaleMode = 1;
      break;
    case EV_ROT_VEL_RANDOM: {
      const float base[3] = {e.F(0), e.F(1), e.F(2)}, range[3] = {e.F(3), e.F(4), e.F(5)};
      // A draw near zero leaves an identity step, so mode 1 does not turn the part.
      if (!_RandomRotation(base, range, e.F(6), e.F(7), part.rotStep)) {
        part.rotStep[0] = part.rotStep[1] = part.rotStep[2] = 0;
        part.rotStep[3] = 1;
      }
      part.rotMode = 1;
      break;
    }
    case EV_SCALE2_SHUFFLE:
      // Only x and z are written. In mode 3, x and z shuffle separately and y copies x.
      part.scaleVel[0] = e.F(0);
      part.scaleVel[2] = e.F(1);
      part.scaleRange[0] = e.F(2);
      part.scaleRange[2] = e.F(3);
      part.scaleInterval = e.I(4);
      part.scaleTimer = 0;
      part.scaleMode = 3;
      break;
    case EV_SCALE2_RANDOM:
    case EV_SCALE2_VEL_RANDOM: {
      float* out = e.kind == EV_SCALE2_RANDOM ? part.scale : part.scaleVel;
      out[0] = e.F(0) + l3dRandFloat(random) * e.F(2);
      out[1] = out[0];
      out[2] = e.F(1) + l3dRandFloat(random) * e.F(3);
      part.scaleMode = e.kind == EV_SCALE2_RANDOM ? 0 : 1;
      break;
    }
    case EV_SCALE1_SHUFFLE:
      // One base and one range set all three axes (mode 4).
      part.scaleVel[0] = e.F(0);
      part.scaleRange[0] = e.F(1);
      part.scaleInterval = e.I(2);
      part.scaleTimer = 0;
      part.scaleMode = 4;
      break;
    case EV_SCALE1_RANDOM:
    case EV_SCALE1_VEL_RANDOM: {
      float* out = e.kind == EV_SCALE1_RANDOM ? part.scale : part.scaleVel;
      out[0] = out[1] = out[2] = e.F(0) + l3dRandFloat(random) * e.F(1);
      part.scaleMode = e.kind == EV_SCALE1_RANDOM ? 0 : 1;
      break;
    }
    case EV_TRAIL: {
      // A part that already has a tracker keeps its arrays but empties them. timer 1 makes the
      // first countdown commit at once. Life is counted in steps, and a life of 0 gives
      // inverseLife 0 instead of dividing by it.
      if (!part.tracker) part.tracker = _TakeTracker();
      L3D_EFFECT_TRACKER& t = *part.tracker;
      t.timer = 1;
      t.life = float(e.I(0));
      t.inverseLife = t.life > 0 ? 1.0f / t.life : 0.0f;
      t.interval = e.I(1);
      t.spacing = e.F(2);
      t.count = 0;
      t.provisional = 0;
      t.first = 0;
      break;
    }
    case EV_POS_LOCAL: {
      const float v[3] = {e.F(0), e.F(1), e.F(2)};
      // The offset is turned by the part's current rotation before it becomes the position.
      rotateRow(v, part.rotMatrix, part.position);
      part.posMode = 0;
      break;
    }
    case EV_POS_VEL_LOCAL:
      setFloats(part.posVel, e, 0, 3);
      // Mode 3 turns the velocity by the rotation on every step, so the part moves along its own
      // axes.
      part.posMode = 3;
      break;
    case EV_POS_RANDOM_LOCAL: {
      float v[3];
      draw(v, 0, 3, 3);
      rotateRow(v, part.rotMatrix, part.position);
      part.posMode = 0;
      break;
    }
    case EV_POS_VEL_LOCAL_RANDOM:
      draw(part.posVel, 0, 3, 3);
      part.posMode = 3;
      break;
    default:
      // Kinds that _PartEvents handles itself (end, goto, spawn) never reach this switch.
      l3dError(u8"[L3DEffectManager::_TaskPart] 実装されていないイベント(%d)", int32_t(e.kind));
  }
}

// Steps a part and, depth first, every part it spawns in that step, using the manager's partSteps_
// deque as an explicit stack. base marks where this call's entries begin. It returns true only if
// the part passed in has ended.
bool L3DEffectManager::_TaskPart(L3D_EFFECT_WORKPART* part) {
  const uint32_t partCount = part->root->rootData->partCount;
  // A part spawned by a part that is not the root part steps at once, before its spawner's later
  // events. The steps in progress wait on this stack rather than on the native one, so a long chain of
  // spawns cannot exhaust it; the order is the same as stepping each child inside its spawn event.
  std::deque<PartStep>& pending = partSteps_;
  const size_t base = pending.size();
  pending.emplace_back();
  _BeginPartStep(pending.back(), part);
  bool finished = false;
  while (pending.size() > base) {
    bool ended = false;
    L3D_EFFECT_WORKPART* child = _PartEvents(pending.back(), ended);
    if (child) {
      // Nested deeper than there are parts, the same part data repeats at the same frame: a cycle.
      if (pending.size() - base > partCount) {
        pending.resize(base);
        l3dError(u8"[L3DEffectManager::_TaskPart] パーツの生成が循環している(%d/%d)",
                 int32_t(child->data - child->root->rootData->parts.Get()), int32_t(partCount));
      }
      pending.emplace_back();
      _BeginPartStep(pending.back(), child);
      // The parent's entry stays on the stack. Once the child's step is popped, _PartEvents
      // resumes the parent from its cursor.
      continue;
    }
    // An ended part has already been freed, so it gets no motion.
    if (!ended) _PartMotion(pending.back());
    // Only the bottom entry's result counts; a child that ends does not end the caller.
    if (pending.size() - base == 1) finished = ended;
    pending.pop_back();
  }
  return finished;
}

// first is true on a part's first step ever. A pending jump, set by a goto in some part, replaces
// the usual +1 and seeks the cursor to the new frame; otherwise the frame advances by one,
// wrapping on overflow.
void L3DEffectManager::_BeginPartStep(PartStep& step, L3D_EFFECT_WORKPART* part) {
  step.part = part;
  step.first = !part->started;
  part->started = true;

  // 1. Clock.
  if (part->pendingJump >= 0) {
    part->frame = part->pendingJump;
    part->pendingJump = -1;
    part->cursor = firstEventAt(*part->data, part->frame);
  } else {
    part->frame = wrapAdd(part->frame, 1);
  }
}

// Fires, in order, every event at or before the part's frame. The part ends and is freed on an end
// event or when the cursor passes the last event. A part spawned by a non-root part is returned at
// once, with the cursor just after the spawn event, so the remaining events run when _TaskPart
// resumes this step.
L3D_EFFECT_WORKPART* L3DEffectManager::_PartEvents(PartStep& step, bool& ended) {
  L3D_EFFECT_WORKPART* part = step.part;
  L3D_EFFECT_WORKROOT* root = part->root;
  const L3D_EFFECT_ROOTDATA& rootData = *root->rootData;
  const L3D_EFFECT_PARTDATA& data = *part->data;

  // 2. Events. A jump fires at most once per step, so a jump onto its own frame cannot loop.
  auto firedBefore = [&](uint32_t index) {
    for (uint32_t i = 0; i < step.firedCount; ++i)
      if (step.firedJumps[i] == index) return true;
    if (std::find(step.moreJumps.begin(), step.moreJumps.end(), index) != step.moreJumps.end()) return true;
    if (step.firedCount < 16)
      step.firedJumps[step.firedCount++] = index;
    else
      step.moreJumps.push_back(index);
    return false;
  };
  for (;;) {
    if (part->cursor >= data.eventCount) {
      _FreePart(part);
      ended = true;
      return nullptr;
    }
    const L3D_EFFECT_EVENT& e = data.events[part->cursor];
    // Events after the current frame wait for later steps, and the cursor stays on the first of
    // them.
    if (e.frame > part->frame) break;
    const uint32_t index = part->cursor++;
    if (e.kind == EV_END) {
      _FreePart(part);
      ended = true;
      return nullptr;
    }
    if (e.kind == EV_GOTO) {
      // A goto already taken in this step is passed over, and the events after it run.
      if (firedBefore(index)) continue;
      const int32_t target = e.I(1);
      // Target -1 jumps this part now and keeps firing within the same step. A goto to frame 2
      // fires the events at exactly frame 2, and the next step is frame 3.
      if (target == -1) {
        part->frame = e.I(0);
        part->cursor = firstEventAt(data, part->frame);
      } else if (target == -2) {
        root->rootPart.pendingJump = e.I(0);
      } else if (target >= 0 && uint32_t(target) < rootData.partCount) {
        const L3D_EFFECT_PARTDATA* targetData = &rootData.parts[uint32_t(target)];
        for (L3D_EFFECT_WORKPART* p = root->parts; p; p = p->next)
          if (p->data == targetData) p->pendingJump = e.I(0);
      } else {
        l3dError(u8"[L3DEffectManager::_TaskPart] パーツ番号が範囲外(%d/%d)", target,
                 int32_t(rootData.partCount));
      }
      continue;
    }
    if (e.kind == EV_SPAWN) {
      const int32_t number = e.I(0);
      if (number < 0 || uint32_t(number) >= rootData.partCount)
        l3dError(u8"[L3DEffectManager::_TaskPart] パーツ番号が範囲外(%d/%d)", number,
                 int32_t(rootData.partCount));
      L3D_EFFECT_WORKPART* child = _TakePart();
      // The child starts from the spawner's current order key and is linked at the head of the
      // root's part list.
      _InitPart(*child, root, &rootData.parts[uint32_t(number)], part->orderKey);
      child->next = root->parts;
      if (root->parts) root->parts->prev = child;
      root->parts = child;
      // The root part's spawns step after it in the frame task; any other part's step at once.
      if (part != &root->rootPart) return child;
      // The root part keeps firing events; its children wait for the loop in Task.
      continue;
    }
    // refresh collects across every event of the step and is used in _PartMotion.
    _Event(*part, e, step.refresh);
  }
  ended = false;
  return nullptr;
}

// Moves a part's animated properties on by their modes, in the order image, colour, scale,
// rotation, position. A mode 3 or 4 position therefore uses this step's rotation. It then builds
// the world matrix on top of the part's parent, recomputes the shown colour if needed, updates the
// trail and notes order-dependent blends.
void L3DEffectManager::_PartMotion(PartStep& step) {
  L3D_EFFECT_WORKPART* part = step.part;
  L3D_EFFECT_WORKROOT* root = part->root;
  const L3D_EFFECT_ROOTDATA& rootData = *root->rootData;
  const L3D_EFFECT_PARTDATA& data = *part->data;
  const bool first = step.first;
  bool& refresh = step.refresh;
  // The generator only when a shuffle mode draws (most steps draw nothing).
  auto random = [this]() -> L3D_RANDOM& { return host->GetRandom(); };

  // 3. Image.
  if (part->showMode == 2) {
    if (countDown(part->imageTimer) <= 0) {
      part->imageTimer = part->imageInterval;
      part->image = wrapAdd(part->image, 1);
      // For example, first 3, last 5 and interval 2 show 3 at once, 4 two steps later and 5 two
      // steps after that, which then stays.
      if (part->image == part->imageLast) part->showMode = 1;
      refresh = true;
    }
  } else if (part->showMode == 3) {
    if (countDown(part->imageTimer) <= 0) {
      part->imageTimer = part->imageInterval;
      part->image = l3dRandRange(part->imageFirst, part->imageLast, random());
      refresh = true;
    }
  }

  // 4. Colour.
  if (part->colorMode == 1) {
    // Each channel is clamped to 0..1 after the velocity is added.
    for (int c = 0; c < 4; ++c) part->color[c] = std::clamp(part->color[c] + part->colorVel[c], 0.0f, 1.0f);
    refresh = true;
  } else if (part->colorMode == 2) {
    if (countDown(part->colorTimer) <= 0) {
      part->colorTimer = part->colorInterval;
      for (int c = 0; c < 4; ++c)
        part->color[c] = part->colorVel[c] + l3dRandFloat(random()) * part->colorRange[c];
      refresh = true;
    }
  }

  // 5. Scale.
  switch (part->scaleMode) {
    case 1:
      // Scale velocity is added with no limit.
      for (int i = 0; i < 3; ++i) part->scale[i] += part->scaleVel[i];
      break;
    case 2:
    case 3:
    case 4:
      if (countDown(part->scaleTimer) <= 0) {
        part->scaleTimer = part->scaleInterval;
        if (part->scaleMode == 2) {
          for (int i = 0; i < 3; ++i)
            part->scale[i] = part->scaleVel[i] + l3dRandFloat(random()) * part->scaleRange[i];
        } else if (part->scaleMode == 3) {
          part->scale[0] = part->scaleVel[0] + l3dRandFloat(random()) * part->scaleRange[0];
          part->scale[1] = part->scale[0];
          part->scale[2] = part->scaleVel[2] + l3dRandFloat(random()) * part->scaleRange[2];
        } else {
          part->scale[0] = part->scale[1] = part->scale[2] =
              part->scaleVel[0] + l3dRandFloat(random()) * part->scaleRange[0];
        }
      }
      break;
    default:
      break;
  }

  // 6. Rotation.
  if (part->rotMode == 1) {
    tv::quatMultiply(part->rotation, part->rotation, part->rotStep);
    tv::quatToMatrix(part->rotation, part->rotMatrix);
  } else if (part->rotMode == 2) {
    if (countDown(part->rotTimer) <= 0) {
      part->rotTimer = part->rotInterval;
      float q[4];
      if (_RandomRotation(part->axisBase, part->axisRange, part->angleBase, part->angleRange, q))
        tv::quatMultiply(part->rotation, part->rotation, q);
      tv::quatToMatrix(part->rotation, part->rotMatrix);
    }
  }

  // 7. Position.
  switch (part->posMode) {
    case 1:
      for (int i = 0; i < 3; ++i) part->position[i] += part->posVel[i];
      break;
    case 2:
      if (countDown(part->posTimer) <= 0) {
        part->posTimer = part->posInterval;
        for (int i = 0; i < 3; ++i)
          part->position[i] = part->posVel[i] + l3dRandFloat(random()) * part->posRange[i];
      }
      break;
    case 3: {
      float v[3];
      rotateRow(part->posVel, part->rotMatrix, v);
      for (int i = 0; i < 3; ++i) part->position[i] += v[i];
      break;
    }
    case 4:
      if (countDown(part->posTimer) <= 0) {
        part->posTimer = part->posInterval;
        float offset[3], v[3];
        for (int i = 0; i < 3; ++i) offset[i] = part->posVel[i] + l3dRandFloat(random()) * part->posRange[i];
        rotateRow(offset, part->rotMatrix, v);
        for (int i = 0; i < 3; ++i) part->position[i] += v[i];
      }
      break;
    default:
      break;
  }

  // 8. Local matrix, kept in registers up to the world product.
  const lmat::Rows rot = lmat::LoadRows(part->rotMatrix.m);
  // The rows are each rotation row scaled by its axis's scale, then the position with w 1. So
  // local = scale x rotation x translation in row-vector order.
  const lmat::Rows local = {part->scale[0] * rot.r0, part->scale[1] * rot.r1, part->scale[2] * rot.r2,
                            lmat::Row{part->position[0], part->position[1], part->position[2], 1.0f}};

  // 9. Parent matrix.
  const LMat* parent = &part->parent;
  if (part == &root->rootPart) {
    // A following root part rebuilds its parent from the placement and the root's pose on every
    // step. Otherwise this happens only at frame 0 or on its first step, so a non-following effect
    // keeps its starting pose.
    if ((rootData.flags & L3D_EFFECT_ROOTDATA::kFollow) || part->frame == 0 || first) {
      LMat r, t;
      tv::quatToMatrix(root->rotation, r);
      l3dMatTranslation(t, root->position);
      LMat::Multiply(part->parent, root->placement, r);
      LMat::Multiply(part->parent, part->parent, t);
    }
  } else if (data.flags & L3D_EFFECT_PARTDATA::kAttached) {
    parent = &root->rootPart.world;
  } else if (part->frame == 0 || first) {
    part->parent = root->rootPart.parent;
  }

  // 10. World matrix.
  lmat::StoreRows(part->world.m, lmat::Multiply(local, lmat::LoadRows(parent->m)));

  // 11. Colour refresh.
  if (refresh) _ColorRefresh(*part);

  // 12. Trail.
  if (part->tracker) _Trail(*part);

  // 13. Order-dependent blends on screen this frame.
  if (part->showMode != 0 && part->image >= 0 && uint32_t(part->image) < imageCount &&
      orderDependent(images[uint32_t(part->image)].blend))
    frameFlag |= 1;
}

// Keeps a ribbon of point pairs taken from the root's edgeA and edgeB. The points live in
// per-field arrays as the window [first, first + count). Each step ages them, drops the dead ones
// and writes the current pair. When the edges moved further than spacing, up to 7 points are added
// in between.
void L3DEffectManager::_Trail(L3D_EFFECT_WORKPART& part) {
  L3D_EFFECT_TRACKER& t = *part.tracker;
  // A hidden part, or a model other than -5, empties the trail and adds nothing.
  if (part.showMode == 0 || part.model != -5) {
    t.count = 0;
    t.provisional = 0;
    t.first = 0;
    return;
  }
  // Ageing: the leading points whose life fell below 0 go.
  // The count is read once: the build lets any store alias it, which would keep the loop scalar.
  float* lives = t.lives + t.first;
  const uint32_t count = t.count;
  for (uint32_t i = 0; i < count; ++i) lives[i] -= 1.0f;
  uint32_t dead = 0;
  while (dead < count && lives[dead] < 0) ++dead;
  t.first += dead;
  t.count -= dead;
  t.provisional = 0;

  const L3D_EFFECT_WORKROOT& root = *part.root;
  if (!root.edgeA || !root.edgeB) return;
  const float* a = root.edgeA;
  const float* b = root.edgeB;
  // A commit comes every interval steps. In between, the current pair is still written but counted
  // only in provisional.
  const bool commit = countDown(t.timer) <= 0;
  if (commit) t.timer = t.interval;

  uint32_t steps = 1;
  float dA = 0, dB = 0;
  L3D_EFFECT_TRACKPOINT last;
  // last is the newest counted point and is the start for any in-between points.
  if (t.count > 0) last = t.Point(t.count - 1);
  if (t.spacing >= 0.001f && t.count > 0) {
    const float da[3] = {a[0] - last.a[0], a[1] - last.a[1], a[2] - last.a[2]};
    const float db[3] = {b[0] - last.b[0], b[1] - last.b[1], b[2] - last.b[2]};
    dA = length3(da);
    dB = length3(db);
    const float d = dA > dB ? dA : dB;
    // At most 7 intermediate points: the quotient is bounded before it becomes an integer.
    const float q = d / t.spacing;
    // For example, if the faster edge moved 2.5 with spacing 1, q is 2.5, n is 2 and steps is 3:
    // two in-between points plus the newest.
    const uint32_t n = q >= 1.0f ? (q >= 7.0f ? 7u : uint32_t(q)) : 0u;
    if (n > 0) steps = n + 1;
  }
  // When the new points would exceed kL3dEffectTrailPoints, the oldest are dropped to make room.
  if (t.count + steps > kL3dEffectTrailPoints) {
    const uint32_t drop = t.count + steps - kL3dEffectTrailPoints;
    t.first += drop;
    t.count -= drop;
  }
  if (t.first + t.count + steps > kL3dEffectTrailSlots) {
    // The window's back reached the end: it moves to slot 0 (at most once in 64 steps).
    for (float* field : {t.lives, t.ax, t.ay, t.az, t.bx, t.by, t.bz})
      std::copy(field + t.first, field + t.first + t.count, field);
    t.first = 0;
  }
  if (steps > 1) {
    // Each end is turned about a shared centre c. c is the average, over the old pair and the new
    // pair, of a point taken from the slower end away from the faster end by the ratio of their
    // travel.
    const bool slowA = dA <= dB;
    const float* sNow = slowA ? a : b;
    const float* fNow = slowA ? b : a;
    const float* sLast = slowA ? last.a : last.b;
    const float* fLast = slowA ? last.b : last.a;
    // ratio is the slower edge's travel over the faster edge's, so it is at most 1.
    const float ratio = (slowA ? dA : dB) / (slowA ? dB : dA);
    float c[3];
    for (int i = 0; i < 3; ++i)
      c[i] = ((sNow[i] - ratio * (fNow[i] - sNow[i])) + (sLast[i] - ratio * (fLast[i] - sLast[i]))) / 2.0f;
    L3D_EFFECT_TRACKPOINT made[8];
    for (int end = 0; end < 2; ++end) {
      const float* eLast = end == 0 ? last.a : last.b;
      const float* eNow = end == 0 ? a : b;
      float u[3] = {eLast[0] - c[0], eLast[1] - c[1], eLast[2] - c[2]};
      float w[3] = {eNow[0] - c[0], eNow[1] - c[1], eNow[2] - c[2]};
      tv::vec3Normalize(u, u);
      tv::vec3Normalize(w, w);
      float axis[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      tv::vec3Normalize(axis, axis);
      // Rounding can put the dot product of unit vectors just outside [-1, 1].
      const float dot = std::clamp(u[0] * w[0] + u[1] * w[1] + u[2] * w[2], -1.0f, 1.0f);
      // The angle between the old and new directions from c is split into `steps` equal turns, and
      // point i is turned i turns from the old end.
      const float angle = std::acos(dot) / float(steps);
      const float rel[3] = {eLast[0] - c[0], eLast[1] - c[1], eLast[2] - c[2]};
      for (uint32_t i = 1; i < steps; ++i) {
        L3D_EFFECT_TRACKPOINT& p = made[i];
        // The lives of in-between points rise evenly from the last point's life to the full life.
        // With last.life 6, life 10 and steps 4, they are 7, 8 and 9.
        if (end == 0) p.life = last.life + float(i) * (t.life - last.life) / float(steps);
        LMat m;
        l3dMatRotationAxis(m, axis, float(i) * angle);
        float turned[3];
        rotateRow(rel, m, turned);
        float* out = end == 0 ? p.a : p.b;
        for (int k = 0; k < 3; ++k) out[k] = c[k] + turned[k];
      }
    }
    // The in-between points go right after the counted ones; made[0] is not used.
    for (uint32_t i = 1; i < steps; ++i) t.SetPoint(t.count + i - 1, made[i]);
  }
  L3D_EFFECT_TRACKPOINT newest;
  newest.life = t.life;
  for (int k = 0; k < 3; ++k) {
    newest.a[k] = a[k];
    newest.b[k] = b[k];
  }
  // The current edge pair becomes the newest point, at full life.
  t.SetPoint(t.count + steps - 1, newest);
  // Without a commit, the points written now are not counted. The next step writes from the same
  // slot and replaces them.
  if (commit)
    t.count += steps;
  else
    t.provisional = steps;
}
