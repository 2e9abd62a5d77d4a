// Rects, text formats and typewriter text at the device boundary: clamps, gamma, chunks, the typing
// timeline, flushing and the drawn size.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "velsprite/tests/SpriteTestFixture.h"

namespace {

using Op = RecordingSpriteDevice::Op;
using Call = RecordingSpriteDevice::Call;

// Each test gets one renderer and one 64 by 64 text image, and text is queued on rects cut from
// that image.
class SpriteTextTest : public SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    renderer = velSpriteCreateRenderer(engine(), 0, 0, 0);
    textImage = velSpriteCreateTextImage(64, 64, engine());
  }
  // Builds a rect on the shared text image, with paddings and origin left at zero.
  VelSpriteRect* textRect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    VelSpriteRectDesc d{};
    d.image = textImage;
    d.x = x;
    d.y = y;
    d.width = w;
    d.height = h;
    return velSpriteCreateRect(renderer, &d);
  }
  // Font size 16, gamma 1.5 and colour 1, 0.5, 0.25 are fixed. Speed and flag vary per test, and
  // flag 0 means the rect is not filled before typing.
  static VelSpriteTextFormatDesc format(int32_t speed, int32_t flag = 0) {
    VelSpriteTextFormatDesc d{};
    d.flag = flag;
    d.fontSize = 16;
    d.fontGamma = 1.5f;
    d.speed = speed;
    d.colorRed = 1.0f;
    d.colorGreen = 0.5f;
    d.colorBlue = 0.25f;
    return d;
  }
  // Filters the device log down to one kind of call and keeps their order.
  std::vector<Call> callsOf(Op op) const {
    std::vector<Call> out;
    for (const Call& c : device.calls())
      if (c.op == op) out.push_back(c);
    return out;
  }

  VelSpriteRenderer* renderer = nullptr;
  VelSpriteImage* textImage = nullptr;
};

// Descriptor fields run image, x, y, width, height, paddings left, top, right, bottom, then
// originX and originY. Clamping keeps x within 256 and y within 128, then cuts width and height to
// what remains. Each padding pair is then cut to fit the size: the left or top padding first, and
// the right or bottom padding gets the rest.
TEST_F(SpriteTextTest, RectsClampAsUnsignedToTheImage) {
  struct Case {
    const char* name;
    VelSpriteRectDesc in;
    uint32_t x, y, width, height, left, top, right, bottom;
  };
  device.imageWidth = 256;
  device.imageHeight = 128;
  VelSpriteImage* image = velSpriteLoadImage(u"a.png", engine());
  // Worked numbers: x 200 with width 100 on 256 leaves 56, and y 100 with height 100 on 128 leaves
  // 28. Paddings 30 and 30 on width 50 keep the left 30 and cut the right to 20, while a left
  // padding of 60 becomes 50 and leaves 0 for the right.
  const Case cases[] = {
      {"x past the width", {image, 300, 0, 100, 10, 0, 0, 0, 0, 0, 0}, 256, 0, 0, 10, 0, 0, 0, 0},
      {"width cut at the edge", {image, 200, 0, 100, 10, 0, 0, 0, 0, 0, 0}, 200, 0, 56, 10, 0, 0, 0, 0},
      {"height cut at the edge", {image, 0, 100, 10, 100, 0, 0, 0, 0, 0, 0}, 0, 100, 10, 28, 0, 0, 0, 0},
      {"paddings 30 and 30 on 50", {image, 0, 0, 50, 50, 30, 30, 30, 30, 0, 0}, 0, 0, 50, 50, 30, 30, 20, 20},
      {"left padding past the width", {image, 0, 0, 50, 50, 60, 0, 10, 0, 0, 0}, 0, 0, 50, 50, 50, 0, 0, 0},
      {"a huge width cannot wrap past the edge",
       {image, 10, 20, 0xFFFFFFFFu, 0xFFFFFFF0u, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0},
       10,
       20,
       246,
       108,
       0,
       0,
       246,
       108},
  };
  // In the huge case, 10 plus 0xFFFFFFFF overflows 32 bits, yet the width still ends at 256 − 10 =
  // 246 and the height at 128 − 20 = 108. Because left and top are 0, the right and bottom
  // paddings take all of it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelSpriteRect* r = velSpriteCreateRect(renderer, &c.in);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->x, c.x);
    EXPECT_EQ(r->y, c.y);
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height);
    EXPECT_EQ(r->paddingLeft, c.left);
    EXPECT_EQ(r->paddingTop, c.top);
    EXPECT_EQ(r->paddingRight, c.right);
    EXPECT_EQ(r->paddingBottom, c.bottom);
    velSpriteReleaseRect(r);
  }
  // Origins are signed and are kept as given, with no clamping.
  VelSpriteRectDesc negative{image, 0, 0, 1, 1, 0, 0, 0, 0, -5, -7};
  VelSpriteRect* r = velSpriteCreateRect(renderer, &negative);
  EXPECT_EQ(r->originX, -5);
  EXPECT_EQ(r->originY, -7);

  // No rect without an image of this engine.
  VelSpriteRectDesc none{};
  EXPECT_EQ(velSpriteCreateRect(renderer, &none), nullptr);
  // An image loaded by a second engine with its own device is refused, even though its path
  // matches one in this engine.
  RecordingSpriteDevice otherDevice;
  const VelSpriteDevice table = otherDevice.table();
  VelSpriteEngine* other = velSpriteCreateEngine(&table);
  VelSpriteRectDesc foreign{velSpriteLoadImage(u"a.png", other), 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(velSpriteCreateRect(renderer, &foreign), nullptr);
  velSpriteDestroyEngine(other);
}

// The expected entries are 255 × (i / 255)^(1 / gamma) as whole numbers. Gamma 1.5 lifts 1 to 6
// and 64 to 101, gamma 0.5 lowers 64 to 16 and 1 to 0, and gamma 0, negative or NaN gives the
// identity table.
TEST_F(SpriteTextTest, GammaTables) {
  const struct {
    float gamma;
    std::map<int, int> values;
  } cases[] = {
      {1.5f, {{0, 0}, {1, 6}, {64, 101}, {128, 161}, {255, 255}}},
      {1.0f, {{0, 0}, {1, 1}, {64, 64}, {128, 128}, {255, 255}}},
      {0.0f, {{1, 1}, {64, 64}, {200, 200}}},  // no positive gamma: identity
      {-2.0f, {{1, 1}, {64, 64}}},
      {NAN, {{1, 1}, {64, 64}}},
      {0.5f, {{1, 0}, {64, 16}, {128, 64}, {255, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gamma);
    VelSpriteTextFormatDesc d = format(0);
    d.fontGamma = c.gamma;
    VelSpriteTextFormat* f = velSpriteCreateTextFormat(renderer, &d);
    ASSERT_NE(f, nullptr);
    for (const auto& [index, value] : c.values) EXPECT_EQ(f->gamma[index], value) << index;
  }
}

// Font entries are shared by pixel size across the engine. A second size-16 format reuses the
// first entry, size 24 on another renderer of the same engine adds one more, and the device sees
// just two FontCreate calls.
TEST_F(SpriteTextTest, OneFontEntryPerPixelSize) {
  VelSpriteTextFormatDesc d = format(0);
  VelSpriteTextFormat* a = velSpriteCreateTextFormat(renderer, &d);
  VelSpriteTextFormat* b = velSpriteCreateTextFormat(renderer, &d);
  d.fontSize = 24;
  VelSpriteTextFormat* c = velSpriteCreateTextFormat(velSpriteCreateRenderer(engine(), 0, 0, 0), &d);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(a->font, b->font);
  EXPECT_NE(a->font, c->font);
  const std::vector<Call> creates = callsOf(Op::FontCreate);
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].value, 16);
  EXPECT_EQ(creates[0].x, 4u);  // the third argument
  EXPECT_EQ(creates[1].value, 24);

  // A size the device cannot create fails the format and keeps neither a format nor a font entry.
  // The pools therefore count a, b and c, and the entries for 16 and 24.
  device.missingFontSizes.insert(99);
  d.fontSize = 99;
  EXPECT_EQ(velSpriteCreateTextFormat(renderer, &d), nullptr);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_TEXT_FORMATS), 3u);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_FONT_ENTRIES), 2u);

  // Font entries outlive their formats: they go with the engine.
  velSpriteReleaseTextFormat(a);
  velSpriteReleaseTextFormat(b);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_FONT_ENTRIES), 2u);
  EXPECT_EQ(device.count(Op::FontRelease), 0u);
}

// Chunks equal floor(units / 64) + 1, so 63 units fit in one chunk and 64 need two. Requeuing on
// the same rect frees the previous text's chunks, so the pool always matches the current text.
TEST_F(SpriteTextTest, TextIsCopiedInto64UnitChunks) {
  VelSpriteTextFormatDesc d = format(0);
  VelSpriteTextFormat* f = velSpriteCreateTextFormat(renderer, &d);
  VelSpriteRect* r = textRect(0, 0, 64, 64);
  const struct {
    size_t units;
    uint32_t chunks;
  } cases[] = {{0, 1}, {63, 1}, {64, 2}, {127, 2}, {130, 3}};
  for (const auto& c : cases) {
    const std::u16string text(c.units, u'x');
    velSpriteQueueText(r, f, text.c_str());
    ASSERT_NE(r->text, nullptr);
    EXPECT_EQ(r->text->chunks.count, c.chunks) << c.units;
    EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_TEXT_CHUNKS), c.chunks)
        << "the old text's chunks went back";
  }
  // A null text is queued like an empty one, with one chunk and one hold on the format.
  velSpriteQueueText(r, f, nullptr);  // the empty text
  EXPECT_EQ(r->text->chunks.count, 1u);
  EXPECT_EQ(f->holderCount, 1u);
  velSpriteQueueText(r, nullptr, u"ignored");  // a null format only cancels
  EXPECT_EQ(r->text, nullptr);
  // Cancelling drops the text's hold on f and takes the entry off the renderer's queue.
  EXPECT_EQ(f->holderCount, 0u);
  EXPECT_EQ(renderer->texts.count, 0u);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_QUEUED_TEXTS), 0u);
}

// The typing timeline follows the budget arithmetic: leftover budget counts toward the next character,
// so format speed 2 at renderer speed 1.0 types in frames 1, 2, 4, 6.
TEST_F(SpriteTextTest, TypingTimelines) {
  // The table shows the pattern. The first character types in frame 1, the second speed − 1 frames
  // later, and each later one speed frames after that. Renderer speed divides those gaps: 2 at 0.5
  // acts like 4 (1, 4, 8, 12) and 2 at 2.0 acts like 1. Speed 0 or below types everything in frame
  // 1. Flag 1 spends frame 1 on the fill and starts typing in frame 2, while flag 2 fills and
  // types in the same frame.
  const struct {
    int32_t speed;
    float rendererSpeed;
    int32_t flag;
    std::vector<int> frames;  // frame of each of "abcd", counted from 1
  } cases[] = {
      {2, 1.0f, 0, {1, 2, 4, 6}}, {2, 2.0f, 0, {1, 1, 2, 3}},  {0, 1.0f, 0, {1, 1, 1, 1}},
      {1, 1.0f, 0, {1, 1, 2, 3}}, {1, 1.0f, 1, {2, 2, 3, 4}},  {1, 1.0f, 2, {1, 1, 2, 3}},
      {3, 1.0f, 0, {1, 3, 6, 9}}, {2, 0.5f, 0, {1, 4, 8, 12}}, {-1, 1.0f, 0, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << " renderer " << c.rendererSpeed << " flag "
                                    << c.flag);
    // Each case makes a new format and rect on the same renderer, after setting the renderer
    // speed, and releases the rect at the end.
    velSpriteSetRendererSpeed(renderer, c.rendererSpeed);
    VelSpriteTextFormatDesc d = format(c.speed, c.flag);
    VelSpriteRect* r = textRect(0, 0, 64, 64);
    velSpriteQueueText(r, velSpriteCreateTextFormat(renderer, &d), u"abcd");
    std::vector<int> frames;
    int fills = 0;
    // The loop ends as soon as the text is gone. Twelve frames are enough for the slowest case,
    // whose last character types in frame 12.
    for (int frame = 1; frame <= 12 && r->text != nullptr; ++frame) {
      device.clear();
      velSpriteUpdateRenderer(renderer);
      for (const Call& call : device.calls()) {
        if (call.op == Op::FontRender) frames.push_back(frame);
        if (call.op == Op::Fill) {
          ++fills;
          EXPECT_EQ(frame, 1);
        }
      }
      // Every frame that touches the surface opens and closes it once.
      EXPECT_EQ(device.count(Op::BeginText), 1u);
      EXPECT_EQ(device.count(Op::EndText), 1u);
    }
    EXPECT_EQ(frames, c.frames);
    // A nonzero flag fills the rect exactly once, in frame 1; flag 0 never fills.
    EXPECT_EQ(fills, c.flag != 0 ? 1 : 0);
    EXPECT_EQ(r->text, nullptr) << "the text ends with its last character";
    velSpriteReleaseRect(r);
  }
}

// The rect's right edge is 4 + 20 = 24 and its bottom is 6 + 40 = 46. Text starts drawX 1 and
// drawY 2 inside the rect, and lines step by line height 16 plus marginY 3, which is 19. The other
// glyphs advance 8, as a at 5 and b at 13 show.
TEST_F(SpriteTextTest, WhatIsDrawnWhereAndTheDrawnSize) {
  device.lineHeight = 16;
  device.advances[u' '] = 0;  // a glyph that draws nothing
  VelSpriteTextFormatDesc d = format(0, 2);
  d.drawX = 1;
  d.drawY = 2;
  d.marginY = 3;
  VelSpriteTextFormat* f = velSpriteCreateTextFormat(renderer, &d);
  VelSpriteRect* r = textRect(4, 6, 20, 40);
  velSpriteQueueText(r, f, u"ab cd\ne\n\n\nf");
  device.clear();
  velSpriteUpdateRenderer(renderer);

  // Flag 2 fills the whole rect once, with the format's red, green and blue and an alpha of 0.
  const std::vector<Call> fills = callsOf(Op::Fill);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].x, 4u);
  EXPECT_EQ(fills[0].y, 6u);
  EXPECT_EQ(fills[0].width, 20u);
  EXPECT_EQ(fills[0].height, 40u);
  EXPECT_EQ(fills[0].color, (std::array<float, 4>{1.0f, 0.5f, 0.25f, 0.0f}));

  struct Drawn {
    char16_t c;
    uint32_t x, y, w, h;
  };
  std::vector<Drawn> drawn;
  char16_t rendering = 0;
  // Each FontDraw is paired with the character of the FontRender call that came before it.
  for (const Call& call : device.calls()) {
    if (call.op == Op::FontRender) rendering = call.character;
    if (call.op == Op::FontDraw) drawn.push_back({rendering, call.x, call.y, call.width, call.height});
  }
  // Line 1 at y 6 + 2: a at x 5, b at 13, the blank at 21 (no advance), c at 21 cut to 3 pixels;
  // d at 29 lies past the right edge (24) and is skipped. Line 2 at y 8 + 19 = 27. Line 5, where f
  // would go, starts at 84: past the bottom (46), so f is skipped.
  const std::vector<Drawn> expected = {
      {u'a', 5, 8, 19, 38}, {u'b', 13, 8, 11, 38}, {u' ', 21, 8, 3, 38},
      {u'c', 21, 8, 3, 38}, {u'e', 5, 27, 19, 19},
  };
  ASSERT_EQ(drawn.size(), expected.size());
  for (size_t i = 0; i < drawn.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(drawn[i].c, expected[i].c);
    EXPECT_EQ(drawn[i].x, expected[i].x);
    EXPECT_EQ(drawn[i].y, expected[i].y);
    EXPECT_EQ(drawn[i].w, expected[i].w);
    EXPECT_EQ(drawn[i].h, expected[i].h);
  }
  const std::vector<Call> draws = callsOf(Op::FontDraw);
  // Draws carry the format's colour and its gamma table, where entry 64 is 101 at gamma 1.5.
  EXPECT_EQ(draws[0].color, (std::array<float, 4>{1.0f, 0.5f, 0.25f, 0.0f}));
  EXPECT_EQ(draws[0].gamma[64], 101);
  // Width: c starts 16 from drawX and advances 8, past the rect: the last drawn advance counts.
  // Height: the newlines after e set it to the last line's start plus a line, 3 x 19 + 16.
  EXPECT_EQ(r->drawnWidth, 24u);
  EXPECT_EQ(r->drawnHeight, 3u * 19u + 16u);
  EXPECT_EQ(r->text, nullptr);

  // A new text starts its size afresh; cancelling keeps what was drawn.
  velSpriteQueueText(r, f, u"zz");
  EXPECT_EQ(r->drawnWidth, 0u);
  d.speed = 1;
  velSpriteQueueText(r, velSpriteCreateTextFormat(renderer, &d), u"xyz");
  // At speed 1 the first update types x and y, two advances of 8, so the width becomes 16.
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(r->drawnWidth, 16u);
  velSpriteCancelText(r);
  EXPECT_EQ(r->drawnWidth, 16u);
  EXPECT_EQ(r->text, nullptr);
}

// Speed 60 would take many frames to finish. Flushing types the rect's whole text in one call and
// removes it from the queue, while the other rect's text stays queued.
TEST_F(SpriteTextTest, FlushingTypesEverythingAtOnce) {
  VelSpriteTextFormatDesc d = format(60, 1);
  VelSpriteTextFormat* f = velSpriteCreateTextFormat(renderer, &d);
  VelSpriteRect* first = textRect(0, 0, 64, 32);
  VelSpriteRect* second = textRect(0, 32, 64, 32);
  velSpriteQueueText(first, f, u"slow text");
  velSpriteQueueText(second, f, u"more");
  EXPECT_TRUE(velSpriteHasTexts(renderer));
  device.clear();
  velSpriteFlushText(first);
  // A clearing format: the first call clears and stops, the second types all of it.
  const std::vector<Op> start = {Op::BeginText, Op::Fill, Op::EndText, Op::BeginText, Op::FontRender};
  const std::vector<Op> ops = device.ops();
  ASSERT_GE(ops.size(), start.size());
  EXPECT_EQ(std::vector<Op>(ops.begin(), ops.begin() + 5), start);
  // With an advance of 8, the 64-pixel rect holds characters starting at 0 through 56 only.
  EXPECT_EQ(callsOf(Op::FontDraw).size(), 8u);  // the ninth character starts at the right edge
  EXPECT_EQ(first->text, nullptr);
  EXPECT_EQ(renderer->texts.count, 1u);

  device.clear();
  // Flushing everything types the remaining "more" in full, which is four draws.
  velSpriteFlushAllTexts(renderer);
  EXPECT_EQ(callsOf(Op::FontDraw).size(), 4u);
  EXPECT_FALSE(velSpriteHasTexts(renderer));

  velSpriteQueueText(first, f, u"a");
  velSpriteQueueText(second, f, u"b");
  // f is released while both queued texts still hold it, so its record stays until those texts are
  // cancelled.
  velSpriteReleaseTextFormat(f);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_TEXT_FORMATS), 1u) << "queued texts hold their format";
  velSpriteCancelAllTexts(renderer);
  EXPECT_FALSE(velSpriteHasTexts(renderer));
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_TEXT_FORMATS), 0u);
}

TEST_F(SpriteTextTest, AFormatOfAnotherRendererCancelsTheOldTextAndQueuesNothing) {
  VelSpriteRenderer* other = velSpriteCreateRenderer(engine(), 0, 0, 0);
  VelSpriteTextFormatDesc d = format(0);
  VelSpriteTextFormat* own = velSpriteCreateTextFormat(renderer, &d);
  VelSpriteTextFormat* foreign = velSpriteCreateTextFormat(other, &d);
  VelSpriteRect* r = textRect(0, 0, 64, 64);
  velSpriteQueueText(r, own, u"gone");
  velSpriteReleaseTextFormat(own);  // only the queued text holds it now
  // A format from another renderer first cancels the rect's old text, which drops the last hold on
  // own. The new text is then refused, so foreign gains no holder and is the only format left in
  // the pool.
  velSpriteQueueText(r, foreign, u"refused");
  EXPECT_EQ(r->text, nullptr);
  EXPECT_FALSE(velSpriteHasTexts(renderer));
  EXPECT_EQ(foreign->holderCount, 0u);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_TEXT_FORMATS), 1u) << "the old text's hold is dropped";
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_QUEUED_TEXTS), 0u);
  // With nothing queued, flushing the rect and updating the renderer draw nothing on the device.
  velSpriteDestroyRenderer(other);
  velSpriteFlushText(r);
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(device.count(Op::FontDraw), 0u);
}

// 200 units take four chunks. Releasing the rect cancels its text, which frees those chunks and
// the last hold on f, so later updates find nothing to render.
TEST_F(SpriteTextTest, DestroyingARectCancelsItsText) {
  VelSpriteTextFormatDesc d = format(5);
  VelSpriteTextFormat* f = velSpriteCreateTextFormat(renderer, &d);
  VelSpriteRect* r = textRect(0, 0, 64, 64);
  velSpriteQueueText(r, f, std::u16string(200, u'q').c_str());
  velSpriteReleaseTextFormat(f);
  velSpriteReleaseRect(r);
  EXPECT_FALSE(velSpriteHasTexts(renderer));
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_TEXT_CHUNKS), 0u);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_TEXT_FORMATS), 0u);
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(device.count(Op::FontRender), 0u);
}

}  // namespace
