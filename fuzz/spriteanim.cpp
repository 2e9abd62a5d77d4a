// Animation block bodies from bytes: whatever the builder accepts is played for 600 frames on a
// sprite and on its child (whose clock is the parent's advance), and drawn each frame. The builder
// must refuse every body whose indices would lead a step outside it, and a step must finish quickly
// whatever the speeds. Afterwards every record must be back in its pool.
//
// Input: u16 length, u16 loop start, f32 sprite speed, f32 renderer speed (all little-endian), then
// the body as little-endian 32-bit words.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/core/velCore.h"
#include "fuzz/FuzzFloats.h"
#include "framework/log/velLog.h"
#include "velsprite/tests/RecordingSpriteDevice.h"
#include "velsprite/velSprite.h"
#include "velsprite/velSpriteAnimation.h"
#include "velsprite/velSpriteInternal.h"

namespace {

void quietSink(int32_t, const char16_t*) {}
void returningHook(int32_t) {}

uint32_t load(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

float loadFloat(const uint8_t* p) { return fuzzfloats::fromBits(load(p, 4)); }

constexpr size_t kHeader = 12;
constexpr uint32_t kRects = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    velCoreInit();
    velLogSetSink(&quietSink);
    velLogSetHook(&returningHook);
    velSpriteInit();
    return true;
  }();
  (void)ready;
  if (size < kHeader) return 0;
  const uint32_t length = load(data, 2);
  const uint32_t loopStart = load(data + 2, 2);
  const float speed = loadFloat(data + 4);
  const float rendererSpeed = loadFloat(data + 8);
  std::vector<uint32_t> body((size - kHeader) / 4);
  for (size_t i = 0; i < body.size(); ++i) body[i] = load(data + kHeader + 4 * i, 4);
  // The rect array must hold as many rects as the body's first word names.
  if (!body.empty() && body[0] > kRects) return 0;

  RecordingSpriteDevice device;
  device.recordCalls = false;
  const VelSpriteDevice table = device.table();
  VelSpriteEngine* engine = velSpriteCreateEngine(&table);
  VelSpriteRenderer* renderer = velSpriteCreateRenderer(engine, 0, 0, 4);
  velSpriteSetRendererSpeed(renderer, rendererSpeed);
  VelSpriteImage* image = velSpriteLoadImage(u"atlas.png", engine);
  VelSpriteRect* rects[kRects];
  for (uint32_t i = 0; i < kRects; ++i) {
    VelSpriteRectDesc d{};
    d.image = image;
    d.x = 16 * i;
    d.width = d.height = 16;
    rects[i] = velSpriteCreateRect(renderer, &d);
  }
  VelSpriteAnimation* block = velSpriteBuildAnimation(renderer, length, loopStart, rects, body.data(),
                                                      static_cast<uint32_t>(body.size()));
  if (block != nullptr) {
    VelSprite* parent = velSpriteCreate(renderer);
    VelSprite* child = velSpriteCreate(renderer);
    velSpriteSetParent(child, parent);
    velSpriteSetAnimationSpeed(parent, speed);
    velSpriteAttachAnimation(parent, block);
    velSpriteAttachAnimation(child, block);
    velSpriteRelease(child);
    velSpriteReleaseAnimation(block);
    for (int frame = 0; frame < 600; ++frame) {
      velSpriteUpdateEngine(engine);
      velSpriteDrawEngine(engine);
    }
  }
  velSpriteDestroyEngine(engine);
  for (uint32_t p = 0; p < VEL_SPRITE_POOL_COUNT; ++p) {
    if (velSpriteGetPoolUsage(static_cast<VelSpritePool>(p)) != 0) std::abort();
  }
  if (device.liveSurfaces() != 0) std::abort();
  return 0;
}
