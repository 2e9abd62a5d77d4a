// Effect instances: the three pools, the key table, starting, stopping, detaching and the frame task.
#include "model3d/L3DEffectManager.h"
#include "model3d/L3DEffectUtil.h"
#include "render3d/core/TvMath.h"
#include "render3d/core/l3dReport.h"

namespace {

// Takes the last free record of a pool, adding a block (its records pushed in address order, so the
// block's last record comes out first) when none is free.
template <class Record, class Block, uint32_t N, uint32_t BlockSize>
Record* takeRecord(kosm::DList<Block>& blocks, kosm::DBuffer<Record*, N>& stack, uint32_t& freeCount) {
  // When no record is free, a new block is added and owned by the block list. The stack is resized
  // to the record count of all blocks, so Stop and _FreePart can push every record back without
  // growing it. With 128-record blocks, a second block makes the stack 256 long. Its records
  // 0..127 fill slots 0..127, because freeCount was 0.
  if (freeCount == 0) {
    kosm::rcptr<Block> block;
    block.New();
    blocks.AddTail(block);
    // Every record of every block may come back at once.
    stack.Resize(blocks.GetCount() * BlockSize);
    for (uint32_t i = 0; i < BlockSize; ++i) stack[freeCount++] = &block->records[i];
  }
  // This pops the most recently freed record, so a record released just now is reused first. The
  // record keeps whatever its last user left in it, so the caller must reinitialise it.
  return stack[--freeCount];
}

}  // namespace

L3D_EFFECT_WORKROOT* L3DEffectManager::_TakeRoot() {
  // Instance records come from 128-record blocks. The pool only grows; Stop pushes records back
  // onto freeRoots.
  return takeRecord<L3D_EFFECT_WORKROOT, L3D_EFFECT_WORKROOT_ALLOC, 128, 128>(rootBlocks, freeRoots,
                                                                              freeRootCount);
}

// Part records come 256 per block, and _FreePart pushes spawned parts back.
L3D_EFFECT_WORKPART* L3DEffectManager::_TakePart() {
  return takeRecord<L3D_EFFECT_WORKPART, L3D_EFFECT_WORKPART_ALLOC, 256, 256>(partBlocks, freeParts,
                                                                              freePartCount);
}

// Trail trackers come 256 per block, and _FreePart returns a part's tracker here.
L3D_EFFECT_TRACKER* L3DEffectManager::_TakeTracker() {
  return takeRecord<L3D_EFFECT_TRACKER, L3D_EFFECT_TRACKER_ALLOC, 256, 256>(trackerBlocks, freeTrackers,
                                                                            freeTrackerCount);
}

// Plays root number `effect` of `data`. It checks its input, takes and resets an instance record,
// builds the placement and initialises the root part. It then links the instance at the head of
// the live list and, when a key applies, into that key's chain. Nothing steps until the next Task.
void L3DEffectManager::Play(L3D_EFFECT_DATA* data, uint32_t effect, uint32_t delay, int32_t lifetime,
                            const float offset[3], const float rotation[4], const float scale[3],
                            const void* key, const L3D_TRANSFORM* owner, const float* edgeA,
                            const float* edgeB) {
  // Without a renderer there is no generator, sound or camera: nothing could step or show.
  if (!host) return;
  if (!data) {
    l3dWarning(u8"[L3DEffectManager::Play] 無効なエフェクトデータ");
    return;
  }
  // Effect numbers start at 0, so a value equal to rootCount is already past the end.
  if (effect >= data->rootCount) {
    l3dWarning(u8"[L3DEffectManager::Play] 無効なエフェクト番号(%d/%d)", int32_t(effect),
               int32_t(data->rootCount));
    return;
  }
  L3D_EFFECT_WORKROOT* instance = _TakeRoot();
  *instance = L3D_EFFECT_WORKROOT{};
  instance->data = data;
  const L3D_EFFECT_ROOTDATA& rootData = data->roots[effect];
  // The owner's pose is copied even when the root does not follow it. A non-following effect
  // therefore starts at the owner and stays there.
  if (owner) {
    for (int i = 0; i < 3; ++i) instance->position[i] = owner->position[i];
    for (int i = 0; i < 4; ++i) instance->rotation[i] = owner->rotation[i];
  }
  // Only roots flagged kFollow keep the owner pointer. Task reads through it every frame, so the
  // owner must outlive the instance or be cut loose with DetachKey first.
  instance->owner = (rootData.flags & L3D_EFFECT_ROOTDATA::kFollow) ? owner : nullptr;
  instance->edgeA = edgeA;
  instance->edgeB = edgeB;

  // placement = scale x rotation x translation in row-vector order: scale first, then rotate by
  // the quaternion, then move by offset. For example, scale (2,2,2), no rotation and offset
  // (0,1,0) map the local point (1,0,0) to (2,1,0).
  LMat::Scaling(instance->scaleMatrix, scale[0], scale[1], scale[2]);
  LMat r, t;
  tv::quatToMatrix(rotation, r);
  l3dMatTranslation(t, offset);
  LMat::Multiply(instance->placement, instance->scaleMatrix, r);
  LMat::Multiply(instance->placement, instance->placement, t);

  // Task skips startDelay frames before the first step. A lifetime of -1 never runs out; any other
  // lifetime counts down in Task, including during the delay.
  instance->startDelay = delay;
  instance->lifetime = lifetime;
  instance->holdFlags = 0;
  instance->rootData = &rootData;
  // The root part's base draw order is 0, and spawned parts start from their spawner's order key.
  _InitPart(instance->rootPart, instance, &rootData.rootPart, 0);

  // New instances go to the front of the live list, so Task visits the newest first.
  instance->liveNext = live;
  if (live) live->livePrev = instance;
  live = instance;
  // -1 means the instance is in no key chain; Stop checks this before unlinking.
  instance->keyIndex = -1;

  // A key is kept only when the instance may need cutting loose later: the root is keyed, an owner
  // is kept, or trail edges are given. Without a key, the instance ends only by lifetime, its own
  // events, Stop or StopAll.
  const bool needsKey = (rootData.flags & L3D_EFFECT_ROOTDATA::kKeyed) || instance->owner || edgeA || edgeB;
  if (key && needsKey) {
    uint32_t index = 0;
    while (index < keyCount && keys[index].key != key) ++index;
    // An unknown key gets a new entry at the end of the table, with an empty chain.
    if (index == keyCount) {
      if (keyCount >= 0xFFFFFFFEu) l3dError(u8"[L3DEffectManager::Play] キーリストの最大数に達しました");
      keys.Resize(keyCount + 1);
      keys[keyCount] = {key, nullptr};
      ++keyCount;
    }
    L3D_EFFECT_KEY& entry = keys[index];
    // The instance goes to the front of the key's chain. keyIndex must match the entry's slot;
    // Stop rewrites it whenever it moves an entry.
    instance->keyIndex = int32_t(index);
    instance->keyNext = entry.first;
    if (entry.first) entry.first->keyPrev = instance;
    entry.first = instance;
  }
}

void L3DEffectManager::PlayOwned(const L3D_TRANSFORM* owner, const void* key, L3D_EFFECT_DATA* data,
                                 uint32_t effect, int32_t lifetime, const float offset[3],
                                 const float rotation[4], const float scale[3]) {
  // This is Play with no start delay and no trail edges.
  Play(data, effect, 0, lifetime, offset, rotation, scale, key, owner, nullptr, nullptr);
}

// Takes an instance out of its key chain and the live list. It frees every spawned part and then
// the root part, and pushes the record back onto the instance pool. The instance must be live.
void L3DEffectManager::Stop(L3D_EFFECT_WORKROOT* instance) {
  if (instance->keyIndex != -1) {
    const uint32_t index = uint32_t(instance->keyIndex);
    L3D_EFFECT_KEY& entry = keys[index];
    if (instance->keyPrev) instance->keyPrev->keyNext = instance->keyNext;
    if (instance->keyNext) instance->keyNext->keyPrev = instance->keyPrev;
    // If the instance headed the chain, the head moves on to the next instance.
    if (entry.first == instance) entry.first = instance->keyNext;
    // An emptied entry is replaced by the table's last entry, so table order is not kept. Every
    // instance of the moved entry gets the new index. For example, with 3 keys, emptying entry 0
    // copies entry 2 into slot 0 and relabels its chain 0, and keyCount drops to 2.
    if (!entry.first) {
      const uint32_t last = keyCount - 1;
      if (index != last) {
        entry = keys[last];
        for (L3D_EFFECT_WORKROOT* moved = entry.first; moved; moved = moved->keyNext)
          moved->keyIndex = int32_t(index);
      }
      --keyCount;
    }
    instance->keyIndex = -1;
    instance->keyPrev = instance->keyNext = nullptr;
  }
  if (instance->livePrev) instance->livePrev->liveNext = instance->liveNext;
  if (instance->liveNext) instance->liveNext->livePrev = instance->livePrev;
  if (live == instance) live = instance->liveNext;
  instance->livePrev = instance->liveNext = nullptr;

  // next is read before _FreePart, because that call clears the part's links.
  for (L3D_EFFECT_WORKPART* part = instance->parts; part;) {
    L3D_EFFECT_WORKPART* next = part->next;
    _FreePart(part);
    part = next;
  }
  // The root part is embedded in the instance. Freeing it stops its sound, takes it off the draw
  // list and releases its tracker, but does not push it to the part pool.
  _FreePart(&instance->rootPart);
  // There is room on the stack, because takeRecord sized it for every record ever made.
  freeRoots[freeRootCount++] = instance;
}

// Each Stop moves live on to the next instance, so the loop ends when the list is empty.
void L3DEffectManager::StopAll() {
  while (live) Stop(live);
}

// Cuts every instance of `key` loose from its owner and trail edges. Roots flagged kStopOnDetach
// stop at once. Others keep running but lose their spawned parts flagged kDetachable. An unknown
// key does nothing.
void L3DEffectManager::DetachKey(const void* key) {
  uint32_t index = 0;
  while (index < keyCount && keys[index].key != key) ++index;
  if (index == keyCount) return;
  // next is read first, because Stop unlinks the current instance from this chain.
  for (L3D_EFFECT_WORKROOT* instance = keys[index].first; instance;) {
    L3D_EFFECT_WORKROOT* next = instance->keyNext;
    // With these pointers cleared, Task no longer copies the owner's pose and _Trail adds no new
    // points. The instance stays in the key chain.
    instance->owner = nullptr;
    instance->edgeA = nullptr;
    instance->edgeB = nullptr;
    if (instance->rootData->flags & L3D_EFFECT_ROOTDATA::kStopOnDetach) {
      Stop(instance);
    } else {
      for (L3D_EFFECT_WORKPART* part = instance->parts; part;) {
        L3D_EFFECT_WORKPART* nextPart = part->next;
        if (part->data->flags & L3D_EFFECT_PARTDATA::kDetachable) _FreePart(part);
        part = nextPart;
      }
    }
    instance = next;
  }
}

// Steps every live instance once per frame. frameFlag is cleared first; _PartMotion sets it again
// if any shown part uses an order-dependent blend. For each instance the order is hold, follow,
// lifetime, start delay, root part, then spawned parts.
void L3DEffectManager::Task() {
  frameFlag = 0;
  for (L3D_EFFECT_WORKROOT* instance = live; instance;) {
    // next is saved first, because Stop may unlink the current instance.
    L3D_EFFECT_WORKROOT* next = instance->liveNext;
    // While holdFlags is set, holdCount drops by one each frame. A kFrozen instance skips the
    // whole frame; other hold flags still step. Once the count is 0, the flags clear on the next
    // frame and stepping resumes. For example, holdCount 2 with kFrozen skips two frames and steps
    // on the third.
    if (instance->holdFlags != 0) {
      if (instance->holdCount >= 1) {
        --instance->holdCount;
        if (instance->holdFlags & L3D_EFFECT_WORKROOT::kFrozen) {
          instance = next;
          continue;
        }
      } else {
        instance->holdFlags = 0;
      }
    }
    // A following root copies the owner's pose every frame. After DetachKey clears the owner, it
    // keeps the pose it copied last.
    if ((instance->rootData->flags & L3D_EFFECT_ROOTDATA::kFollow) && instance->owner) {
      for (int i = 0; i < 3; ++i) instance->position[i] = instance->owner->position[i];
      for (int i = 0; i < 4; ++i) instance->rotation[i] = instance->owner->rotation[i];
    }
    // For example, lifetime 2 with no delay steps on frames 1 and 2, then stops on frame 3 without
    // stepping.
    if (instance->lifetime != -1) {
      if (instance->lifetime == 0) {
        Stop(instance);
        instance = next;
        continue;
      }
      --instance->lifetime;
    }
    // During the delay nothing steps, not even the root part's clock.
    if (instance->startDelay >= 1) {
      --instance->startDelay;
      instance = next;
      continue;
    }
    // _TaskPart returns true once the root part reaches an end event or runs past its last event.
    // The whole instance then stops, and every spawned part is freed with it.
    if (_TaskPart(&instance->rootPart)) {
      Stop(instance);
      instance = next;
      continue;
    }
    // Parts the root part spawned just now are at the front and step in this frame too.
    for (L3D_EFFECT_WORKPART* part = instance->parts; part;) {
      L3D_EFFECT_WORKPART* nextPart = part->next;
      // The result is not needed here: a spawned part that ends frees itself and leaves the list,
      // and nextPart was read before the call.
      _TaskPart(part);
      part = nextPart;
    }
    instance = next;
  }
}
