// Sprite module operations decoded from bytes, run on one engine over the recording device table:
// renderers, images, rects, text formats and typewriter text, sprites with every setter, parenting
// (cycles included), levels, animation blocks, updates and draws, in any order and with any values.
// Afterwards destroying the engine must give every record back to its pool and release every surface
// and font the device handed out.
//
// The harness only uses handles a script could still hold: records it has not released and whose
// renderer it has not destroyed. Input: records of an operation byte followed by its arguments.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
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

// Reads past the end yield zero instead of failing, so a record cut short still decodes, with zero
// for its missing arguments; empty() turns true once at reaches size.
struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool empty() const { return at >= size; }
  uint8_t u8() { return at < size ? data[at++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    // Little-endian from four u8() calls: bytes 01 02 00 00 give 0x0201, and a record with only
    // two bytes left gives the same value.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  float f32() { return fuzzfloats::fromBits(u32()); }
  // Small numbers most of the time, anything now and then.
  uint32_t size32() {
    // A kind byte with the top bit set is followed by a full 32-bit value, otherwise its low seven
    // bits are the value: 0x05 gives 5, 0x85 reads the next four bytes.
    const uint8_t kind = u8();
    return (kind & 0x80) ? u32() : (kind & 0x7F);
  }
};

template <typename T>
T* pick(std::vector<T*>& list, Bytes& in) {
  // An empty list returns null without consuming a byte, so how the rest of the input decodes
  // depends on which lists are filled; with three entries, byte 7 picks index 1.
  if (list.empty()) return nullptr;
  return list[in.u8() % list.size()];
}

template <typename T>
void drop(std::vector<T*>& list, T* item) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == item) {
      list.erase(list.begin() + static_cast<long>(i));
      return;
    }
  }
}

// Mirrors the handles a script could still hold; the operations below only pick from these lists.
struct Handles {
  std::vector<VelSpriteRenderer*> renderers;
  std::vector<VelSpriteImage*> images;
  std::vector<VelSprite*> sprites;
  std::vector<VelSpriteRect*> rects;
  std::vector<VelSpriteTextFormat*> formats;
  std::vector<VelSpriteAnimation*> blocks;

  // Everything of a destroyed renderer is gone at once.
  void forget(VelSpriteRenderer* r) {
    // Images are left alone because they are made on the engine, not on a renderer; every other
    // kind is matched through its renderer field.
    drop(renderers, r);
    std::erase_if(sprites, [r](VelSprite* s) { return s->renderer == r; });
    std::erase_if(rects, [r](VelSpriteRect* x) { return x->renderer == r; });
    std::erase_if(formats, [r](VelSpriteTextFormat* f) { return f->renderer == r; });
    std::erase_if(blocks, [r](VelSpriteAnimation* b) { return b->renderer == r; });
  }
};

// Six names, chosen by u8() % 6: case and fullwidth variants of the same names, and "missing.png",
// which the device is told to fail on.
const char16_t* const kPaths[] = {u"a.png", u"A.PNG", u"b.png", u"missing.png", u"ｃ.png", u"Ｃ.png"};

void run(Bytes& in, VelSpriteEngine* engine, Handles& h) {
  // Bounds the work per input however long it is.
  int budget = 4096;  // operations per input
  while (!in.empty() && budget-- > 0) {
    // Values 0 to 32 have their own cases; 33 reaches the default, which types text.
    const uint8_t op = in.u8() % 34;
    switch (op) {
      case 0:
        // At most eight renderers live at once; past that the record consumes no argument bytes.
        if (h.renderers.size() < 8) {
          const uint32_t w = in.u8(), hgt = in.u8();
          h.renderers.push_back(velSpriteCreateRenderer(engine, w, hgt, static_cast<int8_t>(in.u8())));
        }
        break;
      case 1:
        if (VelSpriteRenderer* r = pick(h.renderers, in)) {
          // forget runs first because it reads each record's renderer field, and those records are
          // gone once the renderer is destroyed.
          h.forget(r);
          velSpriteDestroyRenderer(r);
        }
        break;
      case 2:
        if (VelSpriteRenderer* r = pick(h.renderers, in)) velSpriteSetRendererSpeed(r, in.f32());
        break;
      case 3:
        if (VelSpriteImage* image = velSpriteLoadImage(kPaths[in.u8() % 6], engine))
          h.images.push_back(image);
        break;
      case 4:
        if (VelSpriteImage* image = velSpriteCreateTextImage(in.u8(), in.u8(), engine))
          h.images.push_back(image);
        break;
      case 5:
        if (VelSpriteImage* image = pick(h.images, in)) {
          drop(h.images, image);
          velSpriteReleaseImage(image);
        }
        break;
      // All descriptor fields are read before r is checked, so the record consumes them even when
      // there is no renderer; the image may be null.
      case 6: {
        VelSpriteRenderer* r = pick(h.renderers, in);
        VelSpriteRectDesc d{};
        d.image = pick(h.images, in);
        d.x = in.size32();
        d.y = in.size32();
        d.width = in.size32();
        d.height = in.size32();
        d.paddingLeft = in.size32();
        d.paddingTop = in.size32();
        d.paddingRight = in.size32();
        d.paddingBottom = in.size32();
        d.originX = in.i32();
        d.originY = in.i32();
        if (r != nullptr) {
          if (VelSpriteRect* rect = velSpriteCreateRect(r, &d)) h.rects.push_back(rect);
        }
        break;
      }
      case 7:
        if (VelSpriteRect* rect = pick(h.rects, in)) {
          drop(h.rects, rect);
          velSpriteReleaseRect(rect);
        }
        break;
      case 8: {
        VelSpriteRenderer* r = pick(h.renderers, in);
        VelSpriteTextFormatDesc d{};
        d.flag = in.i32();
        // Sizes 0 to 3; size 3 is one the device reports missing, so text formats also meet a font
        // that cannot be made.
        d.fontSize = in.u8() % 4;
        d.fontGamma = in.f32();
        d.speed = static_cast<int8_t>(in.u8());
        d.colorRed = in.f32();
        d.drawX = static_cast<int8_t>(in.u8());
        d.drawY = static_cast<int8_t>(in.u8());
        d.marginX = in.i32();
        d.marginY = in.i32();
        if (r != nullptr) {
          if (VelSpriteTextFormat* f = velSpriteCreateTextFormat(r, &d)) h.formats.push_back(f);
        }
        break;
      }
      case 9:
        if (VelSpriteTextFormat* f = pick(h.formats, in)) {
          drop(h.formats, f);
          velSpriteReleaseTextFormat(f);
        }
        break;
      case 10: {
        VelSpriteRect* rect = pick(h.rects, in);
        // A format is picked only when the low bit is set; otherwise the text goes without one.
        VelSpriteTextFormat* f = (in.u8() & 1) ? pick(h.formats, in) : nullptr;
        std::u16string text;
        // Each unit costs one byte when that byte is a multiple of four (a newline) and two bytes
        // otherwise: bytes 1, 2 give 'c'.
        for (uint32_t n = in.u8(); n > 0 && !in.empty(); --n)
          text.push_back(in.u8() % 4 == 0 ? u'\n' : u'a' + in.u8() % 26);
        // With the low bit clear a null text pointer is queued instead of the built string.
        if (rect != nullptr) velSpriteQueueText(rect, f, (in.u8() & 1) ? text.c_str() : nullptr);
        break;
      }
      case 11:
        if (VelSpriteRect* rect = pick(h.rects, in)) velSpriteCancelText(rect);
        break;
      case 12:
        if (VelSpriteRect* rect = pick(h.rects, in)) velSpriteFlushText(rect);
        break;
      case 13:
        if (VelSpriteRenderer* r = pick(h.renderers, in)) {
          if (in.u8() & 1) {
            velSpriteFlushAllTexts(r);
          } else {
            velSpriteCancelAllTexts(r);
          }
        }
        break;
      case 14:
        if (VelSpriteRenderer* r = pick(h.renderers, in)) {
          // Caps the sprite count so a long input cannot grow the pool without limit.
          if (h.sprites.size() < 20000) h.sprites.push_back(velSpriteCreate(r));
        }
        break;
      case 15:
        if (VelSprite* s = pick(h.sprites, in)) {
          drop(h.sprites, s);
          velSpriteRelease(s);
        }
        break;
      case 16:
        if (VelSprite* s = pick(h.sprites, in))
          velSpriteSetRect(s, (in.u8() & 1) ? pick(h.rects, in) : nullptr);
        break;
      case 17:
        if (VelSprite* s = pick(h.sprites, in))
          velSpriteSetParent(s, (in.u8() & 3) ? pick(h.sprites, in) : nullptr);
        break;
      case 18:
        if (VelSprite* s = pick(h.sprites, in)) velSpriteSetLevel(s, static_cast<int8_t>(in.u8()));
        break;
      case 19:
        if (VelSprite* s = pick(h.sprites, in)) velSpriteSetPos(s, in.f32(), in.f32());
        break;
      case 20:
        if (VelSprite* s = pick(h.sprites, in)) velSpriteSetScale(s, in.f32(), in.f32());
        break;
      case 21:
        if (VelSprite* s = pick(h.sprites, in)) velSpriteSetRotation(s, in.u8() % 3, in.f32());
        break;
      case 22:
        if (VelSprite* s = pick(h.sprites, in)) {
          velSpriteSetBlend(s, static_cast<int8_t>(in.u8()));
          velSpriteSetAlphatest(s, static_cast<int8_t>(in.u8()), in.f32());
          velSpriteSetScaling(s, static_cast<int8_t>(in.u8()));
        }
        break;
      case 23:
        if (VelSprite* s = pick(h.sprites, in)) {
          velSpriteSetColor(s, in.f32(), in.f32(), in.f32());
          velSpriteSetAlpha(s, in.f32());
        }
        break;
      case 24:
        if (VelSprite* s = pick(h.sprites, in)) {
          const uint8_t b = in.u8();
          // One byte drives five flags: bits 0 and 1 reverse the sprite, bits 2 and 3 the rect,
          // and the sprite is shown when bit 4 is clear.
          velSpriteSetReverse(s, b & 1, b & 2);
          velSpriteSetRectReverse(s, b & 4, b & 8);
          velSpriteSetShow(s, (b & 16) == 0);
        }
        break;
      case 25:
        if (VelSprite* s = pick(h.sprites, in)) {
          float m[12];
          // All twelve floats are read even when a null matrix is passed, so the record length
          // stays the same.
          for (float& v : m) v = in.f32();
          velSpriteSetTransform(s, (in.u8() & 1) ? m : nullptr);
        }
        break;
      case 26:
        if (VelSprite* s = pick(h.sprites, in)) velSpriteSetOrigin(s, in.f32(), in.f32());
        break;
      case 27:
        if (VelSprite* s = pick(h.sprites, in)) velSpriteSetAnimationSpeed(s, in.f32());
        break;
      case 28: {
        // A block from raw words, its rects picked from the handles.
        VelSpriteRenderer* r = pick(h.renderers, in);
        // Length, loop start and word count take one byte each; every word is either a full 32-bit
        // value or a single byte, chosen by a flag byte.
        const uint32_t length = in.u8(), loopStart = in.u8();
        std::vector<uint32_t> words(in.u8());
        for (uint32_t& w : words) w = (in.u8() & 1) ? in.u32() : in.u8();
        // The first word names the rect count, kept to 0 to 3 so the rects vector built next
        // always matches it; picks return null when there are no rects.
        if (!words.empty()) words[0] %= 4;
        std::vector<VelSpriteRect*> rects;
        for (uint32_t i = 0; !words.empty() && i < words[0]; ++i) rects.push_back(pick(h.rects, in));
        if (r != nullptr) {
          VelSpriteAnimation* b = velSpriteBuildAnimation(r, length, loopStart, rects.data(), words.data(),
                                                          static_cast<uint32_t>(words.size()));
          if (b != nullptr) h.blocks.push_back(b);
        }
        break;
      }
      case 29:
        if (VelSpriteAnimation* b = pick(h.blocks, in)) {
          drop(h.blocks, b);
          velSpriteReleaseAnimation(b);
        }
        break;
      case 30:
        if (VelSprite* s = pick(h.sprites, in))
          velSpriteAttachAnimation(s, (in.u8() & 3) ? pick(h.blocks, in) : nullptr);
        break;
      case 31:
        // One to eight engine updates per record.
        for (uint32_t n = in.u8() % 8 + 1; n > 0; --n) velSpriteUpdateEngine(engine);
        break;
      case 32:
        velSpriteDrawEngine(engine);
        break;
      default: {
        // A text typed with an explicit budget.
        if (VelSpriteRect* rect = pick(h.rects, in)) velSpriteTypeText(rect, in.i32());
        break;
      }
    }
  }
}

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
  // A fresh device per input, so the live surface and font counts checked at the end cover this
  // input alone.
  RecordingSpriteDevice device;
  device.recordCalls = false;
  // Makes image loading fail for one path, font creation fail for one size, and gives one image a
  // non-default size.
  device.missingImages.insert(u"missing.png");
  device.missingFontSizes.insert(3);
  device.imageSizes[u"b.png"] = {64, 16};
  const VelSpriteDevice table = device.table();
  VelSpriteEngine* engine = velSpriteCreateEngine(&table);
  Handles handles;
  Bytes in{data, size};
  run(in, engine, handles);
  // A last draw runs over whatever state the script left.
  velSpriteDrawEngine(engine);
  // Handles still in the lists are never released by the harness; destroying the engine alone must
  // reclaim them.
  velSpriteDestroyEngine(engine);
  for (uint32_t p = 0; p < VEL_SPRITE_POOL_COUNT; ++p) {
    if (velSpriteGetPoolUsage(static_cast<VelSpritePool>(p)) != 0) std::abort();
  }
  // Every surface and font the device handed out must have been given back by the engine's
  // teardown.
  if (device.liveSurfaces() != 0 || device.liveFonts() != 0) std::abort();
  return 0;
}
