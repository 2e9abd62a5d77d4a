// Rects, text formats and typewriter text: a queued text is typed into its rect's image surface a
// character at a time, on a budget of 1/1024 frames per frame.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "velsprite/velSprite.h"
#include "velsprite/velSpriteInternal.h"

namespace {

// table[i] = round(255·(i/255)^(1/gamma)). A gamma that is not positive, NaN included, gives the
// identity. Example: gamma 2 maps 64 to 128.
void buildGamma(uint8_t table[256], float gamma) {
  const double exponent = gamma > 0.0f ? 1.0 / static_cast<double>(gamma) : 1.0;
  for (int i = 0; i < 256; ++i) {
    const double v = std::trunc(255.0 * std::pow(i / 255.0, exponent) + 0.5);
    table[i] = static_cast<uint8_t>(v >= 0.0 ? (v <= 255.0 ? v : 255.0) : 0.0);  // NaN becomes 0
  }
}

// One entry per font size, shared by all of the engine's formats.
VelSpriteFontEntry* findFont(VelSpriteEngine* engine, int32_t size) {
  for (auto* e = static_cast<VelSpriteFontEntry*>(velListGetFirst(&engine->fonts)); e != nullptr;
       e = static_cast<VelSpriteFontEntry*>(velListGetNext(&engine->fonts, e))) {
    if (e->size == size) return e;
  }
  return nullptr;
}

// Wrapping 32-bit addition: cursors move by script-given margins.
int32_t addWrapping(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

// Returns null for a null image or another engine's image. The rect is clamped inside the image:
// in a 100-wide image, x 90 with width 30 becomes width 10. The rect holds its image, and its
// script count starts at 1.
VelSpriteRect* velSpriteCreateRect(VelSpriteRenderer* renderer, const VelSpriteRectDesc* d) {
  VelSpriteImage* image = d->image;
  // A rect on another engine's image would outlive it when that engine goes.
  if (image == nullptr || image->engine != renderer->engine) return nullptr;
  const VelSpriteDevice& dev = renderer->engine->device;
  uint32_t imageWidth = 0, imageHeight = 0;
  dev.surfaceGetSize(&imageWidth, &imageHeight, image->surface);
  auto* rect = static_cast<VelSpriteRect*>(velSpriteAllocate(VEL_SPRITE_POOL_RECTS));
  // Unsigned clamps, written so that no sum can wrap past the limit.
  rect->x = std::min(d->x, imageWidth);
  rect->y = std::min(d->y, imageHeight);
  // x ≤ imageWidth is already guaranteed, so the subtraction cannot underflow.
  rect->width = d->width > imageWidth - rect->x ? imageWidth - rect->x : d->width;
  rect->height = d->height > imageHeight - rect->y ? imageHeight - rect->y : d->height;
  rect->paddingLeft = std::min(d->paddingLeft, rect->width);
  rect->paddingTop = std::min(d->paddingTop, rect->height);
  // Keeps left plus right padding within the width: width 10 with left padding 4 caps right
  // padding at 6.
  rect->paddingRight =
      d->paddingRight > rect->width - rect->paddingLeft ? rect->width - rect->paddingLeft : d->paddingRight;
  rect->paddingBottom =
      d->paddingBottom > rect->height - rect->paddingTop ? rect->height - rect->paddingTop : d->paddingBottom;
  rect->originX = d->originX;
  rect->originY = d->originY;
  rect->holderCount = 0;
  rect->scriptCount = 1;
  rect->image = image;
  ++image->holderCount;
  rect->renderer = renderer;
  velListAppend(&renderer->rects, rect);
  rect->text = nullptr;
  rect->drawnWidth = 0;
  rect->drawnHeight = 0;
  // The rect joins texts only when a text is queued.
  rect->textLink = VelListLink{nullptr, nullptr};
  return rect;
}

void velSpriteReleaseRect(VelSpriteRect* rect) {
  if (velSpriteDropScript(&rect->holderCount, &rect->scriptCount)) velSpriteDestroyRect(rect);
}

// Cancelling the text first releases its format hold. The image pointer is read before the free so
// the rect's hold on it can still be dropped.
void velSpriteDestroyRect(VelSpriteRect* rect) {
  velSpriteCancelText(rect);
  velListUnlink(&rect->renderer->rects, rect);
  VelSpriteImage* image = rect->image;
  velSpriteFree(VEL_SPRITE_POOL_RECTS, rect);
  if (velSpriteDropHolder(&image->holderCount, &image->scriptCount)) velSpriteDestroyImage(image);
}

// Rects go first: their cancelled texts drop their format holds. The remaining formats are then
// destroyed whatever their counts.
void velSpriteDestroyRects(VelSpriteRenderer* renderer) {
  while (auto* rect = static_cast<VelSpriteRect*>(velListGetFirst(&renderer->rects)))
    velSpriteDestroyRect(rect);
  while (auto* format = static_cast<VelSpriteTextFormat*>(velListGetFirst(&renderer->formats))) {
    velSpriteDestroyTextFormat(format);
  }
}

// Reuses the engine's font entry for this size, or creates one. If the device cannot create the
// font, this returns null and nothing is allocated.
VelSpriteTextFormat* velSpriteCreateTextFormat(VelSpriteRenderer* renderer,
                                               const VelSpriteTextFormatDesc* d) {
  VelSpriteEngine* engine = renderer->engine;
  VelSpriteFontEntry* entry = findFont(engine, d->fontSize);
  if (entry == nullptr) {
    VelSpriteFont* font = engine->device.fontCreate(engine->device.context, d->fontSize, 4);
    if (font == nullptr) return nullptr;
    entry = static_cast<VelSpriteFontEntry*>(velSpriteAllocate(VEL_SPRITE_POOL_FONT_ENTRIES));
    entry->size = d->fontSize;
    entry->font = font;
    velListAppend(&engine->fonts, entry);
  }
  auto* f = static_cast<VelSpriteTextFormat*>(velSpriteAllocate(VEL_SPRITE_POOL_TEXT_FORMATS));
  f->holderCount = 0;
  f->scriptCount = 1;
  f->flag = d->flag;
  f->font = entry;
  buildGamma(f->gamma, d->fontGamma);
  // The delay is in 1/1024 frames: speed 3 gives 3072, three frames per character at renderer
  // speed 1. Through unsigned, a speed of −1 becomes −1024.
  f->delay = static_cast<int32_t>(static_cast<uint32_t>(d->speed) << 10);
  f->color[0] = d->colorRed;
  f->color[1] = d->colorGreen;
  f->color[2] = d->colorBlue;
  f->color[3] = 0.0f;
  f->drawX = d->drawX;
  f->drawY = d->drawY;
  f->marginX = d->marginX;
  f->marginY = d->marginY;
  f->renderer = renderer;
  velListAppend(&renderer->formats, f);
  return f;
}

void velSpriteReleaseTextFormat(VelSpriteTextFormat* format) {
  if (velSpriteDropScript(&format->holderCount, &format->scriptCount)) velSpriteDestroyTextFormat(format);
}

void velSpriteDestroyTextFormat(VelSpriteTextFormat* format) {
  velListUnlink(&format->renderer->formats, format);
  velSpriteFree(VEL_SPRITE_POOL_TEXT_FORMATS, format);
}

// Any previous text is cancelled first. The text, terminator included, is copied into chunks, so
// the caller's string need not outlive the call. The wait starts at 0, so the first character is
// typed on the first update.
void velSpriteQueueText(VelSpriteRect* rect, VelSpriteTextFormat* format, const char16_t* text) {
  velSpriteCancelText(rect);
  // A format lives at most as long as its renderer: a rect of another one could outlive it, so such a
  // format queues nothing (the old text is gone all the same).
  if (format == nullptr || format->renderer != rect->renderer) return;
  ++format->holderCount;
  auto* q = static_cast<VelSpriteQueuedText*>(velSpriteAllocate(VEL_SPRITE_POOL_QUEUED_TEXTS));
  q->format = format;
  velListInit(&q->chunks, offsetof(VelSpriteTextChunk, link), nullptr, nullptr);
  q->index = 0;
  q->flags = format->flag;
  q->wait = 0;
  q->cursorX = format->drawX;
  q->cursorY = format->drawY;
  // A null text queues only the terminator, so the next update cancels it.
  if (text == nullptr) text = u"";
  VelSpriteTextChunk* chunk = nullptr;
  // Starting at full makes the first pass allocate the first chunk. A text that fills a chunk
  // exactly spills its terminator into a new one.
  uint32_t used = VEL_SPRITE_TEXT_CHUNK_UNITS;
  for (const char16_t* p = text;; ++p) {
    if (used == VEL_SPRITE_TEXT_CHUNK_UNITS) {
      chunk = static_cast<VelSpriteTextChunk*>(velSpriteAllocate(VEL_SPRITE_POOL_TEXT_CHUNKS));
      velListAppend(&q->chunks, chunk);
      used = 0;
    }
    chunk->units[used++] = *p;
    if (*p == 0) break;
  }
  q->chunk = static_cast<VelSpriteTextChunk*>(velListGetFirst(&q->chunks));
  rect->text = q;
  rect->drawnWidth = 0;
  rect->drawnHeight = 0;
  // From here on, velSpriteUpdateRenderer types this rect every frame.
  velListAppend(&rect->renderer->texts, rect);
}

// Frees the copy, removes the rect from texts and drops the format hold, destroying the format if
// the script released it too. Whatever was already typed stays on the surface.
void velSpriteCancelText(VelSpriteRect* rect) {
  VelSpriteQueuedText* q = rect->text;
  if (q == nullptr) return;
  VelSpriteTextFormat* format = q->format;
  while (auto* chunk = static_cast<VelSpriteTextChunk*>(velListGetFirst(&q->chunks))) {
    velListUnlink(&q->chunks, chunk);
    velSpriteFree(VEL_SPRITE_POOL_TEXT_CHUNKS, chunk);
  }
  velSpriteFree(VEL_SPRITE_POOL_QUEUED_TEXTS, q);
  rect->text = nullptr;
  velListUnlink(&rect->renderer->texts, rect);
  if (velSpriteDropHolder(&format->holderCount, &format->scriptCount)) velSpriteDestroyTextFormat(format);
}

// Each character costs the pending wait, in 1/1024 frames, and sets the next wait to the delay.
// Example: with delay 2048 and budget 1024, one character is typed every two frames. With delay 0,
// the whole text is typed in one call. Every return is preceded by surfaceEndText.
void velSpriteTypeText(VelSpriteRect* rect, int32_t budget32) {
  VelSpriteQueuedText* q = rect->text;
  if (q == nullptr) return;
  const VelSpriteDevice& dev = rect->renderer->engine->device;
  VelSpriteSurface* surface = rect->image->surface;
  const VelSpriteTextFormat* f = q->format;
  VelSpriteFont* font = f->font->font;
  // Wider than the budget's 32 bits: negative delays give time back per character.
  int64_t budget = budget32;
  dev.surfaceBeginText(surface);
  // Either low flag clears the rect with the format's colour. With bit 0, that clear uses up this
  // call and typing starts on the next.
  if (q->flags & 3) {
    const bool nextFrame = (q->flags & 1) != 0;
    q->flags &= ~3;
    dev.surfaceFill(surface, rect->x, rect->y, rect->width, rect->height, f->color[0], f->color[1],
                    f->color[2], f->color[3]);
    if (nextFrame) {
      dev.surfaceEndText(surface);
      return;
    }
  }
  for (;;) {
    const char16_t c = q->chunk->units[q->index];
    if (c == 0) {
      dev.surfaceEndText(surface);
      velSpriteCancelText(rect);
      return;
    }
    // A wait equal to the budget still types the character.
    if (q->wait > budget) {
      q->wait -= budget;
      dev.surfaceEndText(surface);
      return;
    }
    budget -= q->wait;
    q->wait = f->delay;
    // The line's bottom becomes the drawn height. The cursor returns to drawX and moves down by
    // marginY plus the line height.
    if (c == u'\n') {
      int32_t advance = 0, lineHeight = 0;
      dev.fontGetMetrics(&advance, &lineHeight, font);
      rect->drawnHeight = static_cast<uint32_t>(q->cursorY) - static_cast<uint32_t>(f->drawY) +
                          static_cast<uint32_t>(lineHeight);
      q->cursorX = f->drawX;
      q->cursorY = addWrapping(q->cursorY, addWrapping(f->marginY, lineHeight));
    } else {
      // The draw point is clamped to the rect's right and bottom edges. w and h are the room left,
      // which fontDraw clips to.
      const uint32_t right = rect->x + rect->width;
      const uint32_t bottom = rect->y + rect->height;
      const uint32_t px = std::min(rect->x + static_cast<uint32_t>(q->cursorX), right);
      const uint32_t py = std::min(rect->y + static_cast<uint32_t>(q->cursorY), bottom);
      const uint32_t w = right - px;
      const uint32_t h = bottom - py;
      // At or past the right or bottom edge the character is skipped and the cursor stays.
      if (w != 0 && h != 0) {
        dev.fontRender(font, c);
        dev.fontDraw(surface, px, py, w, h, f->color[0], f->color[1], f->color[2], f->color[3], font,
                     f->gamma);
        int32_t advance = 0, glyphHeight = 0;
        dev.fontGetMetrics(&advance, &glyphHeight, font);
        // A zero advance moves neither the cursor nor the drawn extents.
        if (advance != 0) {
          const uint32_t extent = static_cast<uint32_t>(q->cursorX) - static_cast<uint32_t>(f->drawX) +
                                  static_cast<uint32_t>(advance);
          rect->drawnWidth = std::max(rect->drawnWidth, extent);
          rect->drawnHeight = static_cast<uint32_t>(q->cursorY) - static_cast<uint32_t>(f->drawY) +
                              static_cast<uint32_t>(glyphHeight);
          q->cursorX = addWrapping(q->cursorX, addWrapping(f->marginX, advance));
        }
      }
    }
    // The terminator always lies in the last chunk, so the walk never steps past it.
    if (++q->index == VEL_SPRITE_TEXT_CHUNK_UNITS) {
      q->index = 0;
      q->chunk = static_cast<VelSpriteTextChunk*>(velListGetNext(&q->chunks, q->chunk));
    }
  }
}

// Repeats because a bit-0 clear returns early and one maximal budget may not cover a long wait.
// The loop ends once the terminator cancels the text.
void velSpriteFlushText(VelSpriteRect* rect) {
  while (rect->text != nullptr) velSpriteTypeText(rect, 0x7fffffff);
}

// Each flush removes its rect from texts, so the first element changes every time round.
void velSpriteFlushAllTexts(VelSpriteRenderer* renderer) {
  while (auto* rect = static_cast<VelSpriteRect*>(velListGetFirst(&renderer->texts)))
    velSpriteFlushText(rect);
}

void velSpriteCancelAllTexts(VelSpriteRenderer* renderer) {
  while (auto* rect = static_cast<VelSpriteRect*>(velListGetFirst(&renderer->texts)))
    velSpriteCancelText(rect);
}
