// The first-generation sprite layer on the recording Direct3D 9 stand-in: corner placement (half-pixel
// offsets, mirroring, pivot rotation), texture coordinates, the level chain, draws of at most 31 quads
// split on texture and blend with the blend table's states, the projection the unlit shader gets, and
// the lifetime of images that rects still show.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "sprite/Sprite1Engine.h"
#include "sprite/tests/Sprite1TestDevice.h"

namespace {

using namespace platform;

class Sprite1EngineTest : public ::testing::Test {
 protected:
  void TearDown() override { dev.stop(); }

  // The final 1 differs from the 0 used for the file texture below, and only the 0 case is shown
  // to scale its size by the resource factor.
  Sprite1Image* image(uint32_t width = 128, uint32_t height = 64) {
    return sprite1CreateImageFrom(&dev.engine, dev.device->CreateAlphaTexture("", width, height), 1);
  }
  static Sprite1Rect* rect(Sprite1Renderer* r, Sprite1Image* image, int32_t x, int32_t y, int32_t w,
                           int32_t h, uint32_t level = 0) {
    // sprite1SetRectLevel at the end links the rect into the renderer's level chain; a rect that
    // never gets a level (the unplaced one in RectsHoldTheirImage) is not drawn.
    Sprite1Rect* rect = sprite1CreateRect(r, image);
    rect->drawX = x;
    rect->drawY = y;
    rect->drawWidth = w;
    rect->drawHeight = h;
    rect->mapWidth = static_cast<int32_t>(image->width);
    rect->mapHeight = static_cast<int32_t>(image->height);
    sprite1SetRectLevel(rect, level);
    return rect;
  }
  // x and y of the draw's vertices.
  static std::vector<std::pair<float, float>> corners(const D3D9Draw& d) {
    std::vector<std::pair<float, float>> out;
    for (const D3D9Vertex& v : d.vertices) out.emplace_back(v.position[0], v.position[1]);
    return out;
  }

  Sprite1TestDevice dev;
};

// The renderer is half the display size, so the half-pixel offset shrinks to 0.25. Mirroring
// measures from the far edge: reverse X gives left = 640 - (100 + 50) = 490, reverse Y gives top =
// 480 - (20 + 30) = 430. A pivot of (10, 5) moves the quad up-left to (90, 15), and with both
// mirrors it moves down-right to (500, 435).
TEST_F(Sprite1EngineTest, CornersFollowOffsetMirroringAndPivot) {
  dev.start(2, 1280, 960);
  Sprite1Renderer* r = sprite1CreateRenderer(&dev.engine, 640, 480, 4);
  Sprite1Image* img = image();
  struct Case {
    uint32_t flags;
    int32_t pivotX, pivotY;
    float left, top, right, bottom;  // before the 0.25 offset
  } cases[] = {
      {0, 0, 0, 100, 20, 150, 50},
      {SPRITE1_DRAW_REVERSE_X, 0, 0, 490, 20, 540, 50},
      {SPRITE1_DRAW_REVERSE_Y, 0, 0, 100, 430, 150, 460},
      {0, 10, 5, 90, 15, 140, 45},
      {SPRITE1_DRAW_REVERSE_X | SPRITE1_DRAW_REVERSE_Y, 10, 5, 500, 435, 550, 465},
  };
  for (const Case& c : cases) {
    Sprite1Rect* s = rect(r, img, 100, 20, 50, 30);
    s->flags |= c.flags;
    s->pivotX = c.pivotX;
    s->pivotY = c.pivotY;
    const auto& draws = dev.draw();
    ASSERT_EQ(draws.size(), 1u);
    // Vertices come in the order top-left, bottom-left, top-right, bottom-right, which is the same
    // order the index pattern in FortyRectsDrawAsThirtyOneAndNine relies on.
    const std::vector<std::pair<float, float>> expected = {{c.left - 0.25f, c.top - 0.25f},
                                                           {c.left - 0.25f, c.bottom - 0.25f},
                                                           {c.right - 0.25f, c.top - 0.25f},
                                                           {c.right - 0.25f, c.bottom - 0.25f}};
    EXPECT_EQ(corners(draws[0]), expected) << c.flags << " " << c.pivotX;
    // Each case builds and destroys its own rect so the renderer holds exactly one quad when the
    // next case draws.
    sprite1DestroyRect(s);
  }
}

TEST_F(Sprite1EngineTest, RotationTurnsCounterClockwiseAboutThePivot) {
  dev.start();  // renderer = display: offsets of half a pixel
  Sprite1Renderer* r = sprite1CreateRenderer(&dev.engine, 640, 480, 1);
  Sprite1Rect* s = rect(r, image(), 100, 100, 50, 20);
  s->drawRotation = 1.5707964f;
  const auto& draws = dev.draw();
  ASSERT_EQ(draws.size(), 1u);
  const auto c = corners(draws[0]);
  // The pivot (top-left) stays; the top edge now points up the screen, the left edge to the right.
  const float cx = 99.5f, cy = 99.5f;
  const float expected[4][2] = {{cx, cy}, {cx + 20, cy}, {cx, cy - 50}, {cx + 20, cy - 50}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(c[k].first, expected[k][0], 1e-4f) << k;
    EXPECT_NEAR(c[k].second, expected[k][1], 1e-4f) << k;
  }
  // With reverse X the centre is the right edge less the pivot.
  s->flags |= SPRITE1_DRAW_REVERSE_X | SPRITE1_POSITIONS_DIRTY;
  s->pivotX = 10;
  // Corners are rebuilt only because SPRITE1_POSITIONS_DIRTY was set together with the mirror
  // flag; without that bit the previous corners would be drawn again.
  const auto mirrored = corners(dev.draw()[0]);
  // right = 640 + 10 - 100 = 550, centre x = 550 - 0.5 - 10.
  EXPECT_NEAR(mirrored[2].first, 539.5f, 1e-4f);
  EXPECT_NEAR(mirrored[2].second, 99.5f - 10.0f, 1e-4f);
}

// The map spans x 32..96 of 128 and y 16..48 of 64, so u runs 0.25..0.75 and v runs 0.25..0.75.
// Reverse X hands 0.75 to the left pair (vertices 0 and 1) and 0.25 to the right pair.
TEST_F(Sprite1EngineTest, TextureCoordinatesMapReversalAndResourceScale) {
  dev.start();
  Sprite1Renderer* r = sprite1CreateRenderer(&dev.engine, 640, 480, 1);
  Sprite1Image* img = image(128, 64);
  Sprite1Rect* s = rect(r, img, 0, 0, 10, 10);
  s->mapX = 32;
  s->mapY = 16;
  s->mapWidth = 64;
  s->mapHeight = 32;
  s->flags |= SPRITE1_MAP_REVERSE_X;
  const D3D9Draw d = dev.draw()[0];
  const float u[4] = {0.75f, 0.75f, 0.25f, 0.25f}, v[4] = {0.25f, 0.75f, 0.25f, 0.75f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(d.vertices[k].tex[0][0], u[k]) << k;
    EXPECT_FLOAT_EQ(d.vertices[k].tex[0][1], v[k]) << k;
  }
  // Unchanged rects are not recomputed: a map change without its dirty bit shows nothing new.
  s->mapX = 0;
  EXPECT_FLOAT_EQ(dev.draw()[0].vertices[0].tex[0][0], 0.75f);
  // A file texture of the small resource set counts twice its size.
  dev.config.resourceSizeMode = 2;
  // Passing 0 makes this a file texture: with resourceSizeMode 2, its 64 x 32 texture reports 128
  // x 64.
  Sprite1Image* file = sprite1CreateImageFrom(&dev.engine, dev.device->CreateAlphaTexture("", 64, 32), 0);
  EXPECT_EQ(file->width, 128u);
  EXPECT_EQ(file->height, 64u);
}

TEST_F(Sprite1EngineTest, LevelsDrawInAscendingOrderAndEmptyLevelsLeaveTheChain) {
  dev.start();
  // With a count of 10, levels 0 to 9 are valid. Non-empty levels form a doubly linked chain
  // through next and previous, starting at firstLevel, and within a level rects draw in insertion
  // order.
  Sprite1Renderer* r = sprite1CreateRenderer(&dev.engine, 640, 480, 10);
  Sprite1Image* img = image();
  Sprite1Rect* five = rect(r, img, 50, 0, 1, 1, 5);
  Sprite1Rect* two = rect(r, img, 20, 0, 1, 1, 2);
  Sprite1Rect* nine = rect(r, img, 90, 0, 1, 1, 9);
  Sprite1Rect* twoAgain = rect(r, img, 21, 0, 1, 1, 2);
  auto order = [&] {
    std::vector<float> xs;
    for (const D3D9Draw& d : dev.draw())
      for (size_t k = 0; k < d.vertices.size(); k += 4) xs.push_back(d.vertices[k].position[0] + 0.5f);
    return xs;
  };
  EXPECT_EQ(order(), (std::vector<float>{20, 21, 50, 90}));
  sprite1DestroyRect(five);
  // Removing the only rect of level 5 empties it, so the chain links 2 straight to 9.
  EXPECT_EQ(r->levels[2].next, 9);
  EXPECT_EQ(r->levels[9].previous, 2);
  EXPECT_EQ(order(), (std::vector<float>{20, 21, 90}));
  sprite1SetRectLevel(nine, 0);
  EXPECT_EQ(r->firstLevel, 0);
  EXPECT_EQ(order(), (std::vector<float>{90, 20, 21}));
  // A level outside the count changes nothing.
  sprite1SetRectLevel(two, 10);
  sprite1SetRectLevel(two, 0xFFFFFFFFu);
  EXPECT_EQ(two->level, 2u);
  EXPECT_EQ(order(), (std::vector<float>{90, 20, 21}));
  // Moving within a level appends to its end; a disabled rect is skipped.
  sprite1SetRectLevel(two, 2);
  twoAgain->flags &= ~SPRITE1_ENABLED;
  EXPECT_EQ(order(), (std::vector<float>{90, 20}));
}

// One draw holds at most 31 quads: 31 quads make 62 triangles and 124 vertices, and the remaining
// 9 make 18 triangles.
TEST_F(Sprite1EngineTest, FortyRectsDrawAsThirtyOneAndNine) {
  dev.start();
  Sprite1Renderer* r = sprite1CreateRenderer(&dev.engine, 640, 480, 1);
  Sprite1Image* img = image();
  for (int i = 0; i < 40; ++i) rect(r, img, i, 0, 1, 1);
  const auto& draws = dev.draw();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].primitiveCount, 62u);
  EXPECT_EQ(draws[0].vertices.size(), 124u);
  EXPECT_EQ(draws[1].primitiveCount, 18u);
  for (const D3D9Draw& d : draws) {
    EXPECT_EQ(d.stride, 56u);
    EXPECT_EQ(d.fvf, 0x815Eu);
    EXPECT_EQ(d.primitiveType, D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.vertexShaderName, "nolight_b0");
  }
  // Each quad uses the triangles (0,1,2) and (2,1,3) over its four vertices, with a base that
  // grows by 4 per quad.
  const std::vector<uint32_t> firstQuads = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
  EXPECT_EQ(std::vector<uint32_t>(draws[0].indices.begin(), draws[0].indices.begin() + 12), firstQuads);
  // The second draw starts with the 32nd rect, whose drawX is 31.
  EXPECT_FLOAT_EQ(draws[1].vertices[0].position[0], 31 - 0.5f);
}

TEST_F(Sprite1EngineTest, DrawsSplitOnTextureAndBlendWithTheBlendTable) {
  dev.start();
  Sprite1Renderer* r = sprite1CreateRenderer(&dev.engine, 640, 480, 1);
  Sprite1Image* a = image();
  Sprite1Image* b = image(64, 64);
  struct Quad {
    Sprite1Image* image;
    int32_t blend;
  } quads[] = {{a, 0}, {a, 0}, {b, 0}, {b, 1}, {b, 1}, {b, 2}, {b, 3}, {a, 3}};
  for (const Quad& q : quads) rect(r, q.image, 0, 0, 1, 1)->blend = q.blend;
  const auto& draws = dev.draw();
  struct Expected {
    uint32_t quads, source, destination, alphaTest;
    Sprite1Image* image;
  } expected[] = {{2, 5, 6, 1, a}, {1, 5, 6, 1, b}, {2, 5, 2, 1, b},
                  {1, 2, 6, 0, b}, {1, 9, 1, 0, b}, {1, 9, 1, 0, a}};
  ASSERT_EQ(draws.size(), std::size(expected));
  for (size_t i = 0; i < draws.size(); ++i) {
    const D3D9Draw& d = draws[i];
    const Expected& e = expected[i];
    EXPECT_EQ(d.primitiveCount, e.quads * 2) << i;
    EXPECT_EQ(sprite1DrawState(d, D3DRS_SRCBLEND), e.source) << i;
    EXPECT_EQ(sprite1DrawState(d, D3DRS_DESTBLEND), e.destination) << i;
    EXPECT_EQ(sprite1DrawState(d, D3DRS_ALPHATESTENABLE), e.alphaTest) << i;
    if (e.alphaTest) {
      EXPECT_EQ(sprite1DrawState(d, D3DRS_ALPHAFUNC), 5u) << i;
      EXPECT_EQ(sprite1DrawState(d, D3DRS_ALPHAREF), 0u) << i;
    }
    EXPECT_EQ(sprite1DrawState(d, D3DRS_ALPHABLENDENABLE), 1u) << i;
    EXPECT_EQ(sprite1DrawState(d, D3DRS_ZENABLE), 0u) << i;
    // Texture handles have no fixed value, so each draw is compared with the first draw that used
    // the same image.
    EXPECT_EQ(d.textures[0], (e.image == a ? draws[0] : draws[1]).textures[0]) << i;
  }
  EXPECT_NE(draws[0].textures[0], draws[1].textures[0]);
}

TEST_F(Sprite1EngineTest, TheUnlitShaderGetsTheTransposedOrthographicProjection) {
  dev.start();
  Sprite1Renderer* small = sprite1CreateRenderer(&dev.engine, 320, 240, 1);
  Sprite1Renderer* large = sprite1CreateRenderer(&dev.engine, 800, 600, 1);
  rect(small, image(), 0, 0, 1, 1);
  rect(large, image(), 0, 0, 1, 1);
  const auto& draws = dev.draw();
  ASSERT_EQ(draws.size(), 2u);
  const float sizes[2][2] = {{320, 240}, {800, 600}};
  for (int i = 0; i < 2; ++i) {
    const float w = sizes[i][0], h = sizes[i][1];
    // c1-c4: the rows of the transposed projection.
    const float expected[16] = {2 / w, 0, 0, -1, 0, -2 / h, 0, 1, 0, 0, -0.5f, 0.5f, 0, 0, 0, 1};
    for (int k = 0; k < 16; ++k)
      EXPECT_NEAR(draws[i].vertexConstants[4 + k], expected[k], 1e-6f) << i << " " << k;
  }
}

TEST_F(Sprite1EngineTest, ColoursAlphaAndNaN) {
  dev.start();
  Sprite1Renderer* r = sprite1CreateRenderer(&dev.engine, 640, 480, 1);
  Sprite1Rect* s = rect(r, image(), 0, 0, 1, 1);
  EXPECT_EQ(dev.draw()[0].vertices[0].diffuse, 0xFFFFFFFFu);
  sprite1SetRectColor(s, 0.5f, 2.0f, -1.0f);
  sprite1SetRectAlpha(s, 0.25f);
  // Each channel is clamped to 0..1 and scaled to a byte in ARGB order: alpha 0.25 gives 0x40, red
  // 0.5 gives 0x80, green 2 clamps to 0xFF and blue -1 clamps to 0.
  for (const D3D9Vertex& v : dev.draw()[0].vertices) EXPECT_EQ(v.diffuse, 0x4080FF00u);
  sprite1SetRectColor(s, std::nanf(""), 1.0f, 1.0f);
  sprite1SetRectAlpha(s, std::nanf(""));
  // A NaN channel becomes 0, so red and alpha drop out while green and blue stay 0xFF.
  EXPECT_EQ(dev.draw()[0].vertices[3].diffuse, 0x0000FFFFu);
}

TEST_F(Sprite1EngineTest, RectsHoldTheirImage) {
  dev.start();
  Sprite1Renderer* r = sprite1CreateRenderer(&dev.engine, 640, 480, 1);
  const size_t before = dev.device->GetTextureCount();
  Sprite1Image* img = image();
  Sprite1Rect* s = rect(r, img, 0, 0, 1, 1);
  Sprite1Rect* t = rect(r, img, 1, 0, 1, 1);
  // The image handle dies at once, but its texture stays while rects show it: one rect left keeps
  // one texture above the baseline, and the last rect to go releases it.
  sprite1DestroyImage(img);
  EXPECT_FALSE(sprite1IsLive(&dev.engine, img, Sprite1Kind::kImage));
  const auto& draws = dev.draw();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_NE(draws[0].textures[0], 0u);
  sprite1DestroyRect(s);
  EXPECT_EQ(dev.device->GetTextureCount(), before + 1);
  sprite1DestroyRect(t);
  EXPECT_EQ(dev.device->GetTextureCount(), before);
  // A rect destroyed twice, and rects that go with their renderer.
  sprite1DestroyRect(t);
  Sprite1Image* other = image();
  Sprite1Rect* u = rect(r, other, 0, 0, 1, 1);
  Sprite1Rect* unplaced = sprite1CreateRect(r, other);
  // Destroying the renderer takes all its rects with it, placed or not, and drops the image's rect
  // count back to zero.
  sprite1DestroyRenderer(r);
  EXPECT_FALSE(sprite1IsLive(&dev.engine, u, Sprite1Kind::kRect));
  EXPECT_FALSE(sprite1IsLive(&dev.engine, unplaced, Sprite1Kind::kRect));
  EXPECT_EQ(other->rects, 0u);
  EXPECT_TRUE(dev.draw().empty());
  sprite1DestroyEngine(&dev.engine);
  EXPECT_EQ(dev.device->GetTextureCount(), before);
  EXPECT_TRUE(dev.engine.live.empty());
}

}  // namespace
