// Sprite module core: the pools, sprite engines and images.
#include "velsprite/velSprite.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "velsprite/velSpriteAnimation.h"
#include "velsprite/velSpriteInternal.h"

namespace {

// Describes one pool as blocks per chunk and bytes per block. Both fields go straight to
// velMempoolInit, and velSpriteGetPoolUsage multiplies the chunk count by blocksPerChunk.
struct PoolSpec {
  uint32_t blocksPerChunk;
  size_t blockSize;
};

// Chunk sizes (not limits) per pool, indexed by VelSpritePool.
const PoolSpec kPools[VEL_SPRITE_POOL_COUNT] = {
    {128, sizeof(VelSpriteImage)},    {4, sizeof(VelSpriteRenderer)},
    {512, sizeof(VelSprite)},         {128, sizeof(VelSpriteAnimationState)},
    {256, sizeof(VelSpriteRect)},     {8, sizeof(VelSpriteFontEntry)},
    {16, sizeof(VelSpriteTextChunk)}, {32, sizeof(VelSpriteTextFormat)},
    {8, sizeof(VelSpriteQueuedText)},
};

// Creation order; teardown runs it backwards.
const VelSpritePool kCreationOrder[VEL_SPRITE_POOL_COUNT] = {
    VEL_SPRITE_POOL_IMAGES,       VEL_SPRITE_POOL_RENDERERS,   VEL_SPRITE_POOL_RECTS,
    VEL_SPRITE_POOL_FONT_ENTRIES, VEL_SPRITE_POOL_TEXT_CHUNKS, VEL_SPRITE_POOL_TEXT_FORMATS,
    VEL_SPRITE_POOL_QUEUED_TEXTS, VEL_SPRITE_POOL_SPRITES,     VEL_SPRITE_POOL_ANIMATION_STATES,
};

// Set by velSpriteInit and cleared by velSpriteTerm. Besides guarding those two, it makes the
// usage and engine-count queries report 0 while the pools and list are not set up.
bool g_initialized = false;
VelList g_engines;
VelMempool g_pools[VEL_SPRITE_POOL_COUNT];
// Every record handed out, with its pool: script handles are checked against it.
std::unordered_map<const void*, VelSpritePool> g_live;

// velTextCopy truncates the path to fit, so two paths that agree in their first 127 units,
// ignoring case, share one image.
constexpr uint32_t kKeyUnits = 128;  // normalised image path, terminator included

// Registered with std::atexit. If the program already called velSpriteTerm, the g_initialized
// guard makes this do nothing.
void spriteAtExit() { velSpriteTerm(); }

}  // namespace

// On failure it logs an error and returns null without touching g_live. On success the block is
// recorded, so velSpriteIsLive accepts it until it is freed.
void* velSpriteAllocate(VelSpritePool pool) {
  void* block = velMempoolAllocateBlock(&g_pools[pool]);
  if (block == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] メモリプールの空きが無くなった", "velMempoolAllocateBlock");
    return nullptr;
  }
  // Assignment rather than insert: a reused address takes its current pool.
  g_live[block] = pool;
  return block;
}

void velSpriteFree(VelSpritePool pool, void* block) {
  // Erasing comes before freeing, so the address fails liveness checks once it is back in the
  // pool.
  g_live.erase(block);
  velMempoolFreeBlock(block, &g_pools[pool]);
}

// The pointer must be in g_live and belong to the pool asked for. For example, a live sprite's
// pointer checked as an image fails, because its entry says VEL_SPRITE_POOL_SPRITES.
bool velSpriteIsLive(const void* record, VelSpritePool pool) {
  if (record == nullptr) return false;
  auto found = g_live.find(record);
  return found != g_live.end() && found->second == pool;
}

bool velSpriteIsLiveImage(const void* handle) { return velSpriteIsLive(handle, VEL_SPRITE_POOL_IMAGES); }
bool velSpriteIsLiveRenderer(const void* handle) {
  return velSpriteIsLive(handle, VEL_SPRITE_POOL_RENDERERS);
}
bool velSpriteIsLiveSprite(const void* handle) { return velSpriteIsLive(handle, VEL_SPRITE_POOL_SPRITES); }
bool velSpriteIsLiveRect(const void* handle) { return velSpriteIsLive(handle, VEL_SPRITE_POOL_RECTS); }
bool velSpriteIsLiveTextFormat(const void* handle) {
  return velSpriteIsLive(handle, VEL_SPRITE_POOL_TEXT_FORMATS);
}

uint32_t velSpriteGetPoolUsage(VelSpritePool pool) {
  const VelMempool& p = g_pools[pool];
  if (!g_initialized) return 0;
  // Blocks in use equal all blocks minus free ones. For example, 2 image chunks of 128 with 100
  // free blocks gives 156.
  return p.chunks.count * p.blocksPerChunk - p.freeBlocks.count;
}

uint32_t velSpriteGetEngineCount() { return g_initialized ? g_engines.count : 0; }

// NaN maps to 0 and out-of-range values clamp, because converting an out-of-range double to
// int32_t is undefined. Anything else is truncated toward zero: 3.7 gives 3, -3.7 gives -3, and
// 3e10 gives INT32_MAX.
int32_t velSpriteSaturateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int32_t velSpriteRoundToInt(double value) {
  if (std::isnan(value)) return 0;
  // For example, 2.5 gives 3, -2.5 gives -3, and 1e12 saturates to INT32_MAX.
  return velSpriteSaturateToInt(std::round(value));  // std::round rounds halves away from zero
}

void velSpriteInit() {
  if (g_initialized) return;
  g_initialized = true;
  velListInit(&g_engines, offsetof(VelSpriteEngine, link), nullptr, nullptr);
  for (VelSpritePool pool : kCreationOrder) {
    velMempoolInit(&g_pools[pool], kPools[pool].blocksPerChunk, kPools[pool].blockSize, VEL_MEMPOOL_GROWABLE);
  }
  // Static so that a later init after velSpriteTerm does not register the exit handler a second
  // time.
  static bool registered = false;
  if (!registered) {
    // If registration fails, the module stays initialised but has no teardown at exit.
    if (std::atexit(spriteAtExit) != 0) {
      velLogPuts(VEL_LOG_ERROR, u"Error: Can't initialized.");
      return;
    }
    registered = true;
  }
}

void velSpriteTerm() {
  if (!g_initialized) return;
  // The loop always takes the first engine, because velSpriteDestroyEngine unlinks it. Engines go
  // before the pools, since destroying them frees records back into those pools.
  while (auto* engine = static_cast<VelSpriteEngine*>(velListGetFirst(&g_engines))) {
    velSpriteDestroyEngine(engine);
  }
  g_initialized = false;
  // The pools are released in reverse creation order. g_live is then emptied, because every
  // address it held is gone.
  for (int i = VEL_SPRITE_POOL_COUNT - 1; i >= 0; --i) velMempoolTerm(&g_pools[kCreationOrder[i]]);
  g_live.clear();
  velListInit(&g_engines, offsetof(VelSpriteEngine, link), nullptr, nullptr);
}

VelSpriteEngine* velSpriteCreateEngine(const VelSpriteDevice* device) {
  // The engine comes from malloc, not a pool, so no liveness check covers it. The device table is
  // copied by value, so the caller's copy need not outlive the engine.
  auto* engine = static_cast<VelSpriteEngine*>(velMemoryCheck(std::malloc(sizeof(VelSpriteEngine))));
  engine->device = *device;
  velListInit(&engine->images, offsetof(VelSpriteImage, link), nullptr, nullptr);
  velHashInit(&engine->imageTable, 256, nullptr);
  velListInit(&engine->fonts, offsetof(VelSpriteFontEntry, link), nullptr, nullptr);
  velListInit(&engine->renderers, offsetof(VelSpriteRenderer, link), nullptr, nullptr);
  engine->link = VelListLink{nullptr, nullptr};
  velListAppend(&g_engines, engine);
  return engine;
}

void velSpriteDestroyEngine(VelSpriteEngine* engine) {
  // Renderers first: their rects let go of the images, so no image goes while a rect shows it.
  while (auto* renderer = static_cast<VelSpriteRenderer*>(velListGetFirst(&engine->renderers))) {
    velSpriteDestroyRenderer(renderer);
  }
  // A font entry is released here with its device font. Nothing else frees entries before the
  // engine goes.
  while (auto* entry = static_cast<VelSpriteFontEntry*>(velListGetFirst(&engine->fonts))) {
    engine->device.fontRelease(entry->font);
    velListUnlink(&engine->fonts, entry);
    velSpriteFree(VEL_SPRITE_POOL_FONT_ENTRIES, entry);
  }
  // Every remaining image goes, whatever its counts.
  while (auto* image = static_cast<VelSpriteImage*>(velListGetFirst(&engine->images))) {
    velSpriteDestroyImage(image);
  }
  velHashTerm(&engine->imageTable);
  velListUnlink(&g_engines, engine);
  std::free(engine);
}

void velSpriteUpdateEngine(VelSpriteEngine* engine) {
  for (auto* r = static_cast<VelSpriteRenderer*>(velListGetFirst(&engine->renderers)); r != nullptr;
       r = static_cast<VelSpriteRenderer*>(velListGetNext(&engine->renderers, r))) {
    velSpriteUpdateRenderer(r);
  }
}

void velSpriteDrawEngine(VelSpriteEngine* engine) {
  for (auto* r = static_cast<VelSpriteRenderer*>(velListGetFirst(&engine->renderers)); r != nullptr;
       r = static_cast<VelSpriteRenderer*>(velListGetNext(&engine->renderers, r))) {
    velSpriteDrawRenderer(r);
  }
}

VelSpriteImage* velSpriteLoadImage(const char16_t* path, VelSpriteEngine* engine) {
  char16_t key[kKeyUnits];
  velTextCopy(path != nullptr ? path : u"", key, kKeyUnits);
  velTextToLower(key);
  // A hit skips the device entirely and only adds a script reference. For example, loading
  // "Data/A.png" and then "data/a.png" yields one image with scriptCount 2.
  if (auto* image = static_cast<VelSpriteImage*>(velHashFind(&engine->imageTable, key))) {
    ++image->scriptCount;
    return image;
  }
  // The device gets the path as given; only the lookup is case-folded.
  VelSpriteSurface* surface =
      engine->device.surfaceLoadImage(engine->device.context, 0, path != nullptr ? path : u"");
  // A device failure returns before anything is allocated, so neither the table nor the list
  // changes.
  if (surface == nullptr) return nullptr;
  auto* image = static_cast<VelSpriteImage*>(velSpriteAllocate(VEL_SPRITE_POOL_IMAGES));
  // The image owns this copy, which is both the table key and the string velSpriteDestroyImage
  // frees.
  image->key = velTextDuplicate(key);
  velHashInsert(&engine->imageTable, image->key, image);
  image->surface = surface;
  image->engine = engine;
  image->holderCount = 0;
  // The count starts at 1, for the caller's reference; no holder exists yet.
  image->scriptCount = 1;
  velListAppend(&engine->images, image);
  return image;
}

VelSpriteImage* velSpriteCreateTextImage(uint32_t width, uint32_t height, VelSpriteEngine* engine) {
  VelSpriteSurface* surface = engine->device.surfaceCreateFont(engine->device.context, width, height);
  if (surface == nullptr) return nullptr;
  auto* image = static_cast<VelSpriteImage*>(velSpriteAllocate(VEL_SPRITE_POOL_IMAGES));
  // With no key, the image is never put in the table, so every call makes a new image.
  image->key = nullptr;
  image->surface = surface;
  image->engine = engine;
  image->holderCount = 0;
  image->scriptCount = 1;
  velListAppend(&engine->images, image);
  return image;
}

void velSpriteReleaseImage(VelSpriteImage* image) {
  // The image is destroyed only when velSpriteDropScript returns true.
  if (velSpriteDropScript(&image->holderCount, &image->scriptCount)) velSpriteDestroyImage(image);
}

void velSpriteDestroyImage(VelSpriteImage* image) {
  VelSpriteEngine* engine = image->engine;
  // The image is unlinked first, so the engine's destroy loop, which keeps taking the list's first
  // image, moves on.
  velListUnlink(&engine->images, image);
  engine->device.surfaceRelease(image->surface);
  if (image->key != nullptr) {
    // The entry is removed before its key string is freed, because the table refers to that
    // string.
    velHashRemove(&engine->imageTable, image->key);
    std::free(image->key);
  }
  // This also drops the record from g_live, so handles to it stop passing velSpriteIsLiveImage.
  velSpriteFree(VEL_SPRITE_POOL_IMAGES, image);
}
