// Sprite trees and renderers at the device boundary: placement, inheritance, batching, levels,
// parenting and its refusals, and the lifetime of sprites that parents hold.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "velsprite/tests/SpriteTestFixture.h"

namespace {

using Op = RecordingSpriteDevice::Op;
using Batch = RecordingSpriteDevice::Batch;

// The helpers build scenes through the public API only.
class SpriteTreeTest : public SpriteTest {
 protected:
  // Clearing the log first means the returned batches belong to this draw alone.
  std::vector<Batch> draw(VelSpriteRenderer* r) {
    device.clear();
    velSpriteDrawRenderer(r);
    return device.renderedBatches();
  }
  VelSpriteRect* rect(VelSpriteRenderer* r, VelSpriteImage* image, uint32_t x, uint32_t y, uint32_t w,
                      uint32_t h) {
    VelSpriteRectDesc d{};
    d.image = image;
    d.x = x;
    d.y = y;
    d.width = w;
    d.height = h;
    return velSpriteCreateRect(r, &d);
  }
  // A null parent leaves the sprite a root, and a null rect gives a sprite that draws no quad of
  // its own.
  VelSprite* sprite(VelSpriteRenderer* r, VelSpriteRect* shown, VelSprite* parent = nullptr) {
    VelSprite* s = velSpriteCreate(r);
    velSpriteSetRect(s, shown);
    if (parent != nullptr) velSpriteSetParent(s, parent);
    return s;
  }
  // The u of each drawn quad's top-left vertex: sprites are told apart by their rect's x.
  static std::vector<float> quadOrder(const std::vector<Batch>& batches) {
    std::vector<float> order;
    for (const Batch& b : batches)
      for (size_t k = 0; k + 3 < b.vertices.size(); k += 4) order.push_back(b.vertices[k].u);
    return order;
  }
};

struct Point {
  float x, y;
};

// Each case draws one 32 by 16 quad and checks its four corners in screen pixels. The renderer's
// size against the screen's sets the scale; reversal, rotation, parenting, origin and an extra
// transform then move the corners.
TEST_F(SpriteTreeTest, PlacementTable) {
  struct Case {
    const char* name;
    uint32_t screenW, screenH, rendererW, rendererH;
    // Builds the scene and returns the sprite whose quad is checked (the only one with a rect).
    std::function<void(VelSpriteRenderer*, VelSpriteRect*)> build;
    Point corners[4];  // top-left, bottom-left, top-right, bottom-right
  };
  const float kPi = 3.14159265f;
  // 640 by 480 on 1280 by 960 gives scale 2. Position 10, 20 lands at 20, 40, and the quad grows
  // to 64 by 32, so its far corner is 84, 72.
  const Case cases[] = {
      {"640x480 on 1280x960 doubles sizes and positions",
       1280,
       960,
       640,
       480,
       [&](VelSpriteRenderer* r, VelSpriteRect* q) { velSpriteSetPos(sprite(r, q), 10, 20); },
       {{20, 40}, {20, 72}, {84, 40}, {84, 72}}},
      {"size 0 takes the screen size at scale 1",
       800,
       600,
       0,
       0,
       [&](VelSpriteRenderer* r, VelSpriteRect* q) { velSpriteSetPos(sprite(r, q), 10, 20); },
       {{10, 20}, {10, 36}, {42, 20}, {42, 36}}},
      {"root reversed in X at 100 sits at 540 of 640, mirrored",
       640,
       480,
       640,
       480,
       [&](VelSpriteRenderer* r, VelSpriteRect* q) {
         // Reversal in X measures the position from the right: 640 − 100 = 540. The quad then
         // extends left, to 540 − 32 = 508.
         VelSprite* s = sprite(r, q);
         velSpriteSetPos(s, 100, 20);
         velSpriteSetReverse(s, true, false);
       },
       {{540, 20}, {540, 36}, {508, 20}, {508, 36}}},
      {"root reversed in Y at 50 sits at 430 of 480",
       640,
       480,
       640,
       480,
       [&](VelSpriteRenderer* r, VelSpriteRect* q) {
         // Reversal in Y places the quad at 480 − 50 = 430, and it rises 16 to 414.
         VelSprite* s = sprite(r, q);
         velSpriteSetPos(s, 10, 50);
         velSpriteSetReverse(s, false, true);
       },
       {{10, 430}, {10, 414}, {42, 430}, {42, 414}}},
      {"a child reversed in X at 30 lies 30 left of its parent's origin",
       640,
       480,
       640,
       480,
       [&](VelSpriteRenderer* r, VelSpriteRect* q) {
         // The parent has no rect, so only the child's quad is drawn. The reversed child at 30
         // sits at 200 − 30 = 170 and extends left to 138.
         VelSprite* parent = sprite(r, nullptr);
         velSpriteSetPos(parent, 200, 100);
         VelSprite* child = sprite(r, q, parent);
         velSpriteSetPos(child, 30, 0);
         velSpriteSetReverse(child, true, false);
       },
       {{170, 100}, {170, 116}, {138, 100}, {138, 116}}},
      {"90 degrees about Z turns x into y",
       640,
       480,
       640,
       480,
       [&](VelSpriteRenderer* r, VelSpriteRect* q) {
         // A quarter turn about axis 2 sends the rect's width down the screen's y, putting the
         // top-right corner at 100, 132. Its height goes to negative x, putting the bottom-left
         // corner at 84, 100.
         VelSprite* s = sprite(r, q);
         velSpriteSetPos(s, 100, 100);
         velSpriteSetRotation(s, 2, kPi / 2);
       },
       {{100, 100}, {84, 100}, {100, 132}, {84, 132}}},
      {"origin, scale and parent translation compose",
       640,
       480,
       640,
       480,
       [&](VelSpriteRenderer* r, VelSpriteRect* q) {
         // The parent's scale of 2 applies to the child's offset as well as its size. The top-left
         // is 50 + 2 × (5 − 16) = 28 and 60 + 2 × (5 − 8) = 54, and the quad doubles to 64 by 32.
         VelSprite* parent = sprite(r, nullptr);
         velSpriteSetPos(parent, 50, 60);
         velSpriteSetScale(parent, 2, 2);
         VelSprite* child = sprite(r, q, parent);
         velSpriteSetPos(child, 5, 5);
         velSpriteSetOrigin(child, 16, 8);
       },
       {{28, 54}, {28, 86}, {92, 54}, {92, 86}}},
      {"an extra transform comes before the position",
       640,
       480,
       640,
       480,
       [&](VelSpriteRenderer* r, VelSpriteRect* q) {
         VelSprite* s = sprite(r, q);
         // The matrix scales x by 0.5 and y by 3 and adds 7 and 9. The top-left is 100 + 7, 100 +
         // 9, the width is 32 × 0.5 = 16 and the height is 16 × 3 = 48.
         const float m[12] = {0.5f, 0, 0, 0, 3, 0, 0, 0, 1, 7, 9, 0};
         velSpriteSetTransform(s, m);
         velSpriteSetPos(s, 100, 100);
       },
       {{107, 109}, {107, 157}, {123, 109}, {123, 157}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.screenWidth = c.screenW;
    device.screenHeight = c.screenH;
    // Each case sets the screen size before creating its renderer. It destroys the renderer and
    // releases its image reference afterwards, so nothing carries over to the next case.
    VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), c.rendererW, c.rendererH, 0);
    VelSpriteImage* image = velSpriteLoadImage(u"atlas.png", engine());
    c.build(r, rect(r, image, 0, 0, 32, 16));
    const std::vector<Batch> batches = draw(r);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].vertices.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(batches[0].vertices[k].x, c.corners[k].x, 1e-3) << "corner " << k;
      EXPECT_NEAR(batches[0].vertices[k].y, c.corners[k].y, 1e-3) << "corner " << k;
    }
    velSpriteDestroyRenderer(r);
    velSpriteReleaseImage(image);
  }
}

TEST_F(SpriteTreeTest, TexelCoordinatesPaddingsAndRectReverse) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 0);
  VelSpriteRectDesc d{};
  d.image = velSpriteLoadImage(u"a.png", engine());
  d.x = 16;
  d.y = 8;
  d.width = 32;
  d.height = 16;
  d.paddingLeft = 4;
  d.paddingRight = 6;
  d.paddingTop = 1;
  d.paddingBottom = 3;
  d.originX = 2;
  VelSprite* s = sprite(r, velSpriteCreateRect(r, &d));
  std::vector<Batch> b = draw(r);
  ASSERT_EQ(b.size(), 1u);
  // ex = rect origin 2 + padding left 4, ey = padding top 1.
  EXPECT_FLOAT_EQ(b[0].vertices[0].x, -6);
  EXPECT_FLOAT_EQ(b[0].vertices[0].y, -1);
  // u and v are texel positions. The top-left vertex takes the rect's x and y, 16 and 8, and the
  // bottom-right takes x + width = 48 and y + height = 24.
  EXPECT_FLOAT_EQ(b[0].vertices[0].u, 16);
  EXPECT_FLOAT_EQ(b[0].vertices[0].v, 8);
  EXPECT_FLOAT_EQ(b[0].vertices[3].u, 48);
  EXPECT_FLOAT_EQ(b[0].vertices[3].v, 24);
  velSpriteSetRectReverse(s, true, true);
  b = draw(r);
  // Reversed: the right and bottom paddings place the quad, and u and v run backwards.
  EXPECT_FLOAT_EQ(b[0].vertices[0].x, -8);
  EXPECT_FLOAT_EQ(b[0].vertices[0].y, -3);
  EXPECT_FLOAT_EQ(b[0].vertices[0].u, 48);
  EXPECT_FLOAT_EQ(b[0].vertices[0].v, 24);
  EXPECT_FLOAT_EQ(b[0].vertices[3].u, 16);
  EXPECT_FLOAT_EQ(b[0].vertices[3].v, 8);
}

// Zero means "inherit" for blend, alpha test and scaling, and a chain that never sets them
// resolves to 1, 1 and 2. A child's own nonzero value wins over its parent's, and alpha test 1
// forces the threshold to 0.
TEST_F(SpriteTreeTest, InheritanceOfBlendAlphaTestScalingAndColour) {
  struct Modes {
    int32_t blend, alphatest;
    float threshold;
    int32_t scaling;
    float color[4];
  };
  struct Case {
    const char* name;
    Modes parent, child;
    int32_t blend, alphatest;
    float threshold;
    int32_t scaling;
    float color[4];
  };
  const Modes kInherit{0, 0, 0.0f, 0, {1, 1, 1, 1}};
  // Colours multiply down the tree: 0.5 × 1, 1 × 0.5, 1 × 1 and 0.5 × 0.5 give 0.5, 0.5, 1 and
  // 0.25.
  const Case cases[] = {
      {"everything inherited resolves to the root defaults", kInherit, kInherit, 1, 1, 0.0f, 2, {1, 1, 1, 1}},
      {"blend 0 under blend 3 draws with 3",
       {3, 0, 0, 0, {1, 1, 1, 1}},
       kInherit,
       3,
       1,
       0.0f,
       2,
       {1, 1, 1, 1}},
      {"own blend wins", {3, 0, 0, 0, {1, 1, 1, 1}}, {5, 0, 0, 0, {1, 1, 1, 1}}, 5, 1, 0.0f, 2, {1, 1, 1, 1}},
      {"alpha test and threshold inherit as a pair",
       {0, 5, 0.25f, 0, {1, 1, 1, 1}},
       kInherit,
       1,
       5,
       0.25f,
       2,
       {1, 1, 1, 1}},
      {"alpha test 1 always draws with threshold 0",
       {0, 0, 0, 0, {1, 1, 1, 1}},
       {0, 1, 0.75f, 0, {1, 1, 1, 1}},
       1,
       1,
       0.0f,
       2,
       {1, 1, 1, 1}},
      {"scaling inherits", {0, 0, 0, 1, {1, 1, 1, 1}}, kInherit, 1, 1, 0.0f, 1, {1, 1, 1, 1}},
      {"colours multiply down the tree",
       {0, 0, 0, 0, {0.5f, 1, 1, 0.5f}},
       {0, 0, 0, 0, {1, 0.5f, 1, 0.5f}},
       1,
       1,
       0.0f,
       2,
       {0.5f, 0.5f, 1, 0.25f}},
  };
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 0);
  VelSpriteRect* q = rect(r, velSpriteLoadImage(u"a.png", engine()), 0, 0, 8, 8);
  // The fourth colour entry goes through the separate alpha setter.
  auto apply = [](VelSprite* s, const Modes& m) {
    velSpriteSetBlend(s, m.blend);
    velSpriteSetAlphatest(s, m.alphatest, m.threshold);
    velSpriteSetScaling(s, m.scaling);
    velSpriteSetColor(s, m.color[0], m.color[1], m.color[2]);
    velSpriteSetAlpha(s, m.color[3]);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh parent and child and destroys both afterwards, so one rect serves
    // every case.
    VelSprite* parent = sprite(r, nullptr);
    VelSprite* child = sprite(r, q, parent);
    apply(parent, c.parent);
    apply(child, c.child);
    const std::vector<Batch> b = draw(r);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].blend, c.blend);
    EXPECT_EQ(b[0].alphatest, c.alphatest);
    EXPECT_FLOAT_EQ(b[0].threshold, c.threshold);
    EXPECT_EQ(b[0].scaling, c.scaling);
    EXPECT_EQ(b[0].wipe, false);
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(b[0].vertices[k].r, c.color[0]);
      EXPECT_FLOAT_EQ(b[0].vertices[k].g, c.color[1]);
      EXPECT_FLOAT_EQ(b[0].vertices[k].b, c.color[2]);
      EXPECT_FLOAT_EQ(b[0].vertices[k].a, c.color[3]);
    }
    velSpriteDestroy(child);
    velSpriteDestroy(parent);
  }
}

// A batch holds 128 quads of 4 vertices, which is 512. 600 quads on one image fill four batches
// and leave 88 quads, or 352 vertices, and all five batches go out in a single render call list.
TEST_F(SpriteTreeTest, BatchesHold128QuadsAndAFullStoreFlushesFirst) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 0);
  VelSpriteImage* one = velSpriteLoadImage(u"one.png", engine());
  VelSpriteImage* two = velSpriteLoadImage(u"two.png", engine());
  VelSpriteRect* q1 = rect(r, one, 0, 0, 4, 4);
  VelSpriteRect* q2 = rect(r, two, 0, 0, 4, 4);
  for (int i = 0; i < 600; ++i) sprite(r, q1);
  draw(r);
  const std::vector<std::vector<uint32_t>> fiveBatches = {{512, 512, 512, 512, 352}};
  EXPECT_EQ(device.renderCounts(), fiveBatches);
  EXPECT_EQ(device.ops().front(), Op::Begin);
  EXPECT_EQ(device.ops().back(), Op::End);

  // Alternating images: one quad per batch; the 129th quad finds all 128 batches in use.
  velSpriteDestroyRenderer(r);
  r = velSpriteCreateRenderer(engine(), 0, 0, 0);
  q1 = rect(r, one, 0, 0, 4, 4);
  q2 = rect(r, two, 0, 0, 4, 4);
  // With images alternating, no quad can join its neighbour's batch, so each quad takes a batch of
  // its own. The 129th quad finds all 128 in use, so the full store goes to the device first and
  // that quad forms a second flush.
  for (int i = 0; i < 129; ++i) sprite(r, i % 2 == 0 ? q1 : q2);
  const std::vector<Batch> batches = draw(r);
  const std::vector<std::vector<uint32_t>> counts = device.renderCounts();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0], std::vector<uint32_t>(128, 4));
  EXPECT_EQ(counts[1], std::vector<uint32_t>{4});
  EXPECT_EQ(batches[0].surface, RecordingSpriteDevice::idOf(one->surface));
  EXPECT_EQ(batches[1].surface, RecordingSpriteDevice::idOf(two->surface));
  EXPECT_EQ(batches[128].surface, RecordingSpriteDevice::idOf(one->surface));

  // Thresholds within 0.00001 share a batch.
  velSpriteDestroyRenderer(r);
  r = velSpriteCreateRenderer(engine(), 0, 0, 0);
  q1 = rect(r, one, 0, 0, 4, 4);
  // 0.5 and 0.500005 differ by 0.000005, which is under 0.00001, so they share one batch of 8
  // vertices. 0.5001 differs by 0.0001 and gets a batch of its own.
  const float thresholds[] = {0.5f, 0.500005f, 0.5001f};
  for (float t : thresholds) velSpriteSetAlphatest(sprite(r, q1), 2, t);
  draw(r);
  const std::vector<std::vector<uint32_t>> split = {{8, 4}};
  EXPECT_EQ(device.renderCounts(), split);
}

// Even with no sprites and three levels, a draw opens and closes the device pass with nothing in
// between.
TEST_F(SpriteTreeTest, AnEmptyRendererStillBeginsAndEnds) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 3);
  draw(r);
  const std::vector<Op> expected = {Op::Begin, Op::End};
  EXPECT_EQ(device.ops(), expected);
}

TEST_F(SpriteTreeTest, LevelsDrawAfterLevellessTreesInOrderOfEntry) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 2);
  VelSpriteImage* image = velSpriteLoadImage(u"a.png", engine());
  auto tagged = [&](uint32_t tag, VelSprite* parent = nullptr) {
    return sprite(r, rect(r, image, tag, 0, 1, 1), parent);
  };
  VelSprite* a = tagged(1);
  VelSprite* b = tagged(2);
  VelSprite* c = tagged(3);
  VelSprite* d = tagged(4);
  VelSprite* e = tagged(5, c);  // level-less child of a levelled sprite: drawn with it
  VelSprite* f = tagged(6, d);  // levelled child of a level-less sprite: waits for its level
  EXPECT_EQ(velSpriteSetLevel(a, 1), VEL_OK);
  EXPECT_EQ(velSpriteSetLevel(c, 0), VEL_OK);
  EXPECT_EQ(velSpriteSetLevel(f, 0), VEL_OK);
  EXPECT_EQ(velSpriteSetLevel(b, 0), VEL_OK);
  EXPECT_EQ(velSpriteSetLevel(c, 0), VEL_OK);  // its own level again: keeps its place
  // Level −1 means "no level", and 0 to levelCount − 1 are the valid levels. 2 and −2 are refused
  // and leave b on level 0.
  EXPECT_EQ(velSpriteSetLevel(b, 2), VEL_BAD_ARGUMENT);
  EXPECT_EQ(velSpriteSetLevel(b, -2), VEL_BAD_ARGUMENT);
  EXPECT_EQ(b->level, 0);
  (void)e;
  // Level-less roots draw first: only d (4), whose subtree here holds only f, which waits for its
  // level. Level 0 follows in entry order: c with its child e, then f, then b. Level 1, holding a,
  // comes last.
  const std::vector<float> expected = {4, 3, 5, 6, 2, 1};
  EXPECT_EQ(quadOrder(draw(r)), expected);

  // Hiding a parent hides every descendant, those on levels included; showing brings them back.
  velSpriteSetShow(d, false);
  EXPECT_EQ(quadOrder(draw(r)), (std::vector<float>{3, 5, 2, 1}));
  velSpriteSetShow(d, true);
  EXPECT_EQ(quadOrder(draw(r)), expected);

  // a returns to the level-less pass and keeps its place among the roots, so a (1) now draws
  // before d.
  velSpriteSetLevel(a, -1);
  EXPECT_EQ(quadOrder(draw(r)), (std::vector<float>{1, 4, 3, 5, 6, 2}));
}

// The renderer draw runs the transform and draw passes of a root's tree as one walk; the passes run
// one after the other must give the same quads in the same order.
TEST_F(SpriteTreeTest, SeparatePassesDrawWhatTheRendererDraws) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 320, 240, 2);
  VelSpriteImage* image = velSpriteLoadImage(u"a.png", engine());
  std::vector<VelSprite*> all;
  for (uint32_t i = 0; i < 24; ++i) {
    // Every sprite from index 3 on takes an earlier sprite, at (i × 7) mod i, as its parent. The
    // other index formulas mix levels, hidden sprites and reversals into the tree.
    VelSprite* parent = i >= 3 ? all[(i * 7) % i] : nullptr;
    VelSprite* s = sprite(r, rect(r, image, i, 0, 4, 4), parent);
    velSpriteSetPos(s, float(i), float(i % 5));
    if (i % 6 == 1) velSpriteSetLevel(s, int32_t(i % 2));
    if (i % 9 == 4) velSpriteSetShow(s, false);
    if (i % 4 == 2) velSpriteSetReverse(s, true, i % 8 == 2);
    all.push_back(s);
  }
  const std::vector<Batch> fused = draw(r);
  // Setting each position to its own value marks every sprite dirty, so the manual pass recomputes
  // the transforms instead of reusing the fused draw's results.
  for (VelSprite* s : all) velSpriteSetPos(s, s->posX, s->posY);  // dirty again
  device.clear();
  for (auto* s = static_cast<VelSprite*>(velListGetFirst(&r->roots)); s != nullptr;
       s = static_cast<VelSprite*>(velListGetNext(&r->roots, s))) {
    // Bit 1 for reverse X and bit 2 for reverse Y pick which of the renderer's four root states a
    // tree starts from.
    const uint32_t mirror =
        ((s->flags & VEL_SPRITE_REVERSE_X) ? 1 : 0) | ((s->flags & VEL_SPRITE_REVERSE_Y) ? 2 : 0);
    velSpriteUpdateTransform(r, s, &r->rootStates[mirror]);
    // Transforms run for every root, but only level-less trees draw here. Levelled trees draw in
    // the level loop below, in list order.
    if (s->level == -1) velSpriteDrawTree(r, s);
  }
  for (uint32_t level = 0; level < r->levelCount; ++level) {
    for (auto* s = static_cast<VelSprite*>(velListGetFirst(&r->levels[level])); s != nullptr;
         s = static_cast<VelSprite*>(velListGetNext(&r->levels[level], s))) {
      velSpriteDrawTree(r, s);
    }
  }
  // This sends the batches that the draws above left pending.
  velSpriteFlushBatches(r);
  const std::vector<Batch> separate = device.renderedBatches();
  ASSERT_EQ(quadOrder(separate), quadOrder(fused));
  ASSERT_FALSE(fused.empty());
  for (size_t b = 0; b < fused.size(); ++b) {
    ASSERT_EQ(fused[b].vertices.size(), separate[b].vertices.size());
    for (size_t k = 0; k < fused[b].vertices.size(); ++k) {
      EXPECT_EQ(fused[b].vertices[k].x, separate[b].vertices[k].x);
      EXPECT_EQ(fused[b].vertices[k].y, separate[b].vertices[k].y);
    }
  }
}

// Changes made while a parent is hidden must still reach its child once the parent is shown: 100 +
// 1 = 101.
TEST_F(SpriteTreeTest, TransformsFollowChangesMadeWhileHidden) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 0);
  VelSpriteRect* q = rect(r, velSpriteLoadImage(u"a.png", engine()), 0, 0, 4, 4);
  VelSprite* parent = sprite(r, nullptr);
  VelSprite* child = sprite(r, q, parent);
  velSpriteSetPos(child, 1, 1);
  EXPECT_FLOAT_EQ(draw(r)[0].vertices[0].x, 1);
  EXPECT_FLOAT_EQ(draw(r)[0].vertices[0].x, 1);  // unchanged frame: same quad
  velSpriteSetShow(parent, false);
  velSpriteSetPos(parent, 100, 0);
  EXPECT_TRUE(draw(r).empty());
  velSpriteSetShow(parent, true);
  EXPECT_FLOAT_EQ(draw(r)[0].vertices[0].x, 101);
  // A colour set on the parent reaches the child's vertices on the next draw.
  velSpriteSetColor(parent, 0.5f, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(draw(r)[0].vertices[0].r, 0.5f);
}

// A Z rotation of 0.000001 is stored as 0 and clears the Z flag, yet still marks the rotation
// dirty. Axis 0 is X, and −0.5 there is kept and sets its flag.
TEST_F(SpriteTreeTest, TinyRotationsCountAsNone) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 0);
  VelSprite* s = velSpriteCreate(r);
  velSpriteSetRotation(s, 2, 0.000001f);
  EXPECT_EQ(s->rotationZ, 0.0f);
  EXPECT_EQ(s->flags & VEL_SPRITE_ROTATION_Z, 0u);
  EXPECT_NE(s->flags & VEL_SPRITE_ROTATION_DIRTY, 0u);
  velSpriteSetRotation(s, 0, -0.5f);
  EXPECT_EQ(s->rotationX, -0.5f);
  EXPECT_NE(s->flags & VEL_SPRITE_ROTATION_X, 0u);
}

// Each refused call leaves the tree unchanged: a stays a root with no holder, and the renderer
// still has exactly one root.
TEST_F(SpriteTreeTest, CyclesAndForeignParentsAreRefused) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 0);
  VelSpriteRenderer* other = velSpriteCreateRenderer(engine(), 0, 0, 0);
  VelSprite* a = velSpriteCreate(r);
  VelSprite* b = velSpriteCreate(r);
  VelSprite* c = velSpriteCreate(r);
  velSpriteSetParent(b, a);
  velSpriteSetParent(c, b);
  velSpriteSetParent(a, c);  // a would be its own grandchild's child
  velSpriteSetParent(a, a);
  // A parent that belongs to another renderer is refused too.
  velSpriteSetParent(b, velSpriteCreate(other));
  EXPECT_EQ(a->parent, nullptr);
  EXPECT_EQ(b->parent, a);
  EXPECT_EQ(c->parent, b);
  EXPECT_EQ(a->holderCount, 0u);
  EXPECT_EQ(r->roots.count, 1u);
  draw(r);  // finishes: the tree is still a tree
  velSpriteUpdateRenderer(r);
  // Re-parenting within the tree is fine when it makes no cycle.
  velSpriteSetParent(c, a);
  EXPECT_EQ(a->children.count, 2u);
}

// A released child lives on while its parent holds it and is freed once nothing holds it.
TEST_F(SpriteTreeTest, ParentsHoldTheirChildren) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 1);
  VelSpriteRect* q = rect(r, velSpriteLoadImage(u"a.png", engine()), 0, 0, 4, 4);
  VelSprite* parent = sprite(r, nullptr);
  VelSprite* child = sprite(r, q, parent);
  velSpriteRelease(child);
  EXPECT_EQ(draw(r).size(), 1u) << "a released child draws while its parent holds it";
  // Moving the released child to the root ends its parent's hold. With no other holder left, the
  // child is freed, and so is its hold on q.
  velSpriteSetParent(child, nullptr);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_SPRITES), 1u) << "moved to the root, nothing holds it";
  EXPECT_EQ(q->holderCount, 0u);

  // Destroying a parent: released children go with it, held ones become roots in order.
  VelSprite* keep1 = sprite(r, q, parent);
  VelSprite* gone = sprite(r, q, parent);
  VelSprite* keep2 = sprite(r, q, parent);
  VelSprite* grandchild = sprite(r, q, gone);  // only its parent holds it, once released
  velSpriteSetLevel(gone, 0);
  velSpriteRelease(gone);
  velSpriteRelease(grandchild);
  velSpriteRelease(parent);
  // The parent, gone and grandchild are freed and only keep1 and keep2 remain. q keeps two
  // holders, one for each surviving sprite.
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_SPRITES), 2u);
  ASSERT_EQ(r->roots.count, 2u);
  EXPECT_EQ(velListGetFirst(&r->roots), keep1);
  EXPECT_EQ(velListGetLast(&r->roots), keep2);
  EXPECT_EQ(keep1->parent, nullptr);
  EXPECT_EQ(keep1->holderCount, 0u);
  EXPECT_EQ(r->levels[0].count, 0u);
  EXPECT_EQ(q->holderCount, 2u);
}

// Each link moves 1 in x from its parent, so the deepest quad's top-left lands at kDepth − 1 =
// 199999.
TEST_F(SpriteTreeTest, LongChainsAreWalkedWithoutRecursion) {
  // Deep enough that a recursive walk would overflow the stack under the sanitizers.
  constexpr int kDepth = 200000;
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 0);
  VelSpriteRect* q = rect(r, velSpriteLoadImage(u"a.png", engine()), 0, 0, 1, 1);
  VelSprite* root = sprite(r, q);
  VelSprite* last = root;
  // Each child is released right away, so only its parent holds it and the whole chain hangs from
  // root.
  for (int i = 1; i < kDepth; ++i) {
    VelSprite* s = sprite(r, q, last);
    velSpriteSetPos(s, 1, 0);
    velSpriteRelease(s);
    last = s;
  }
  velSpriteUpdateRenderer(r);
  const std::vector<Batch> batches = draw(r);
  ASSERT_FALSE(batches.empty());
  // The deepest sprite's quad is the last one drawn, and its top-left vertex sits 4 vertices from
  // the end.
  EXPECT_FLOAT_EQ(batches.back().vertices[batches.back().vertices.size() - 4].x, kDepth - 1);
  velSpriteSetParent(root, last);  // refused: a cycle through the whole chain
  EXPECT_EQ(root->parent, nullptr);
  velSpriteRelease(root);  // every released descendant goes with it
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_SPRITES), 0u);
  EXPECT_EQ(q->holderCount, 0u);
}

// speed1024 is the speed times 1024, rounded half away from zero. 1/2048 gives ±0.5, which becomes
// ±1. Out-of-range values, infinity included, saturate to the int32 limits, and NaN gives 0.
TEST_F(SpriteTreeTest, RendererSpeedRoundsAndSaturates) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 0);
  const struct {
    float speed;
    int32_t speed1024;
  } cases[] = {
      {1.0f, 1024},        {0.5f, 512}, {0.00048828125f, 1},  {-0.00048828125f, -1}, {1e20f, INT32_MAX},
      {-1e20f, INT32_MIN}, {NAN, 0},    {INFINITY, INT32_MAX}};
  for (const auto& c : cases) {
    velSpriteSetRendererSpeed(r, c.speed);
    EXPECT_EQ(r->speed1024, c.speed1024) << c.speed;
  }
}

// Ten children spread over levels 0 to 3, plus a queued text, mean the renderer's teardown must
// empty its levels, its text queue and the format as well as its sprites and rects.
TEST_F(SpriteTreeTest, RendererTeardownReturnsEveryRecord) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 320, 240, 4);
  VelSpriteImage* image = velSpriteLoadImage(u"a.png", engine());
  VelSpriteRect* q = rect(r, image, 0, 0, 4, 4);
  VelSprite* top = sprite(r, q);
  for (int i = 0; i < 10; ++i) velSpriteSetLevel(sprite(r, q, top), i % 4);
  VelSpriteTextFormatDesc fd{};
  fd.fontSize = 12;
  VelSpriteImage* text = velSpriteCreateTextImage(64, 16, engine());
  velSpriteQueueText(rect(r, text, 0, 0, 64, 16), velSpriteCreateTextFormat(r, &fd), u"hello");
  velSpriteDestroyRenderer(r);
  // Once the renderer is gone, the two script references are the last holds on the images, so
  // releasing them frees both surfaces.
  velSpriteReleaseImage(image);
  velSpriteReleaseImage(text);
  // Only the font entry stays: it belongs to the engine.
  EXPECT_EQ(recordsInUse(), 1u);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_FONT_ENTRIES), 1u);
  EXPECT_EQ(device.liveSurfaces(), 0u);
}

// A negative level count becomes 0, and a huge one is capped at 0x10000 with a logged warning.
TEST_F(SpriteTreeTest, LevelCountsOutOfRangeAreClamped) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, -5);
  EXPECT_EQ(r->levelCount, 0u);
  VelSpriteRenderer* big = velSpriteCreateRenderer(engine(), 0, 0, INT32_MAX);
  EXPECT_EQ(big->levelCount, 0x10000u);
  ASSERT_FALSE(logged().empty());
  EXPECT_EQ(logged().back().first, VEL_LOG_WARNING);
}

}  // namespace
