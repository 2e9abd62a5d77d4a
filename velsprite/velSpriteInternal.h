// Shared internals of the sprite module's source files: the record pools, the counting convention and
// the conversions of script floats to integers. Tests and fuzz targets read the pool usage.
#pragma once

#include <cstdint>

#include "framework/memory/velMemory.h"
#include "velsprite/velSprite.h"

enum VelSpritePool : uint32_t {
  VEL_SPRITE_POOL_IMAGES,
  VEL_SPRITE_POOL_RENDERERS,
  VEL_SPRITE_POOL_SPRITES,
  VEL_SPRITE_POOL_ANIMATION_STATES,
  VEL_SPRITE_POOL_RECTS,
  VEL_SPRITE_POOL_FONT_ENTRIES,
  VEL_SPRITE_POOL_TEXT_CHUNKS,
  VEL_SPRITE_POOL_TEXT_FORMATS,
  VEL_SPRITE_POOL_QUEUED_TEXTS,
  VEL_SPRITE_POOL_COUNT
};

// A block from one of the nine pools; an exhausted heap is fatal.
void* velSpriteAllocate(VelSpritePool pool);
void velSpriteFree(VelSpritePool pool, void* block);
// True while the record is handed out by that pool (not yet freed): how script handles are checked.
bool velSpriteIsLive(const void* record, VelSpritePool pool);
// Records of a pool currently handed out.
uint32_t velSpriteGetPoolUsage(VelSpritePool pool);
// Engines alive in the module.
uint32_t velSpriteGetEngineCount();

// Float to 32-bit integer rounded half away from zero, saturated at the 32-bit range, NaN as 0:
// script values (speeds, rates) may be anything.
int32_t velSpriteRoundToInt(double value);
// The same with rounding left to the caller (the value is already whole, or truncation is meant).
int32_t velSpriteSaturateToInt(double value);

// Counting convention: true when the decrement left both counts at zero (the caller destroys).
inline bool velSpriteDropHolder(uint32_t* holder, const uint32_t* script) {
  if (*holder != 0) --*holder;
  return *holder == 0 && *script == 0;
}
inline bool velSpriteDropScript(const uint32_t* holder, uint32_t* script) {
  if (*script != 0) --*script;
  return *holder == 0 && *script == 0;
}

// List walks inlined: trees are walked every frame.
template <typename T>
inline T* velSpriteFirst(const VelList* list) {
  VelListLink* link = list->head.next;
  return link == &list->head ? nullptr : static_cast<T*>(velListElementOf(list, link));
}
template <typename T>
inline T* velSpriteNext(const VelList* list, const T* element) {
  VelListLink* link = velListLinkOf(list, element)->next;
  return link == &list->head ? nullptr : static_cast<T*>(velListElementOf(list, link));
}

// Renderer-level pieces that other source files call.
void velSpriteDestroyRects(VelSpriteRenderer* renderer);
void velSpriteDetachAnimation(VelSprite* sprite);
void velSpriteMarkDirty(VelSprite* sprite);
