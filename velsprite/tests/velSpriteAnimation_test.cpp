// Animation blocks: keys, event lists, countdowns, speeds, keep-alive and the builder's refusals, all in
// exact 1/1024-frame time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "velsprite/tests/SpriteTestFixture.h"
#include "velsprite/velSpriteAnimation.h"

namespace {

// Carries a float's exact bits in a uint32 word, so coefficients and speed values go into the word
// body unchanged.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

// Lays out a block body from a readable description.
struct Body {
  // An event is written as its time word, its code word, then its values as given. No value count
  // is written, so the count has to follow from the code.
  struct Event {
    int32_t time;
    uint32_t code;
    std::vector<uint32_t> values;
  };
  // A key is written as its duration, its kind, then each coefficient as float bits. linearPosX,
  // for example, gives 8 coefficients, four each for posX and posY.
  struct Key {
    uint32_t duration;
    uint32_t kind;
    std::vector<float> coefficients;  // width x 4
  };
  // With loopKey at -1, the track's loop word stays 0xFFFFFFFF.
  struct Track {
    std::vector<Key> keys;
    int32_t loopKey = -1;  // key number, -1 stops
  };
  // Becomes the first word, followed by that many zero placeholder words.
  uint32_t rects = 0;
  std::vector<Event> listA, listB;
  int32_t loopA = -1, loopB = -1;  // event numbers
  Track tracks[VEL_SPRITE_TRACK_COUNT];

  // Layout: the rect count and its placeholders, list A, list B, then VEL_SPRITE_TRACK_COUNT
  // tracks. Each list and track starts with two header words. List headers hold absolute word
  // indices, while track headers are offsets from the track's own start. For example, an empty
  // Body gives {0, 3, 0xFFFFFFFF, 5, 0xFFFFFFFF, 2, 0xFFFFFFFF, 2, 0xFFFFFFFF, ...}.
  std::vector<uint32_t> words() const {
    std::vector<uint32_t> w{rects};
    for (uint32_t i = 0; i < rects; ++i) w.push_back(0);
    auto list = [&w](const std::vector<Event>& events, int32_t loop) {
      const size_t header = w.size();
      w.push_back(0);
      w.push_back(0xFFFFFFFFu);
      for (size_t i = 0; i < events.size(); ++i) {
        // The loop word becomes the absolute index of the loop event's time word.
        if (static_cast<int32_t>(i) == loop) w[header + 1] = static_cast<uint32_t>(w.size());
        w.push_back(static_cast<uint32_t>(events[i].time));
        w.push_back(events[i].code);
        w.insert(w.end(), events[i].values.begin(), events[i].values.end());
      }
      // The end word is the absolute index one past the list's last word, which is where the next
      // header begins.
      w[header] = static_cast<uint32_t>(w.size());
    };
    list(listA, loopA);
    list(listB, loopB);
    for (const Track& t : tracks) {
      const size_t start = w.size();
      w.push_back(0);
      w.push_back(0xFFFFFFFFu);
      for (size_t k = 0; k < t.keys.size(); ++k) {
        // Track loops are stored relative to the track start, unlike list loops.
        if (static_cast<int32_t>(k) == t.loopKey) w[start + 1] = static_cast<uint32_t>(w.size() - start);
        w.push_back(t.keys[k].duration);
        w.push_back(t.keys[k].kind);
        for (float c : t.keys[k].coefficients) w.push_back(bits(c));
      }
      // The size counts the track's two header words too, so an empty track has size 2.
      w[start] = static_cast<uint32_t>(w.size() - start);
    }
    return w;
  }
};

// Track values come from float arithmetic: equal to a few units in the last place.
void expectValues(const std::vector<float>& actual, const std::vector<float>& expected) {
  // Stops on a size mismatch so the loop below never indexes past either vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4) << "frame " << i;
}

// These are positions in Body::tracks. The refusal test relies on the position track coming right
// after the origin track.
enum Track { kOrigin, kPos, kScale, kRotation, kThreshold, kColor, kAlpha };

class SpriteAnimationTest : public SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    renderer = velSpriteCreateRenderer(engine(), 0, 0, 2);
  }
  // With no rects, rects.data() may be null, and the builder gets that pointer.
  VelSpriteAnimation* build(const Body& body, uint32_t length, uint32_t loopStart = 0xFFFFFFFFu,
                            std::vector<VelSpriteRect*> rects = {}) {
    const std::vector<uint32_t> w = body.words();
    return velSpriteBuildAnimation(renderer, length, loopStart, rects.data(), w.data(),
                                   static_cast<uint32_t>(w.size()));
  }
  // The parent is set before the block is attached, so the sprite runs on its parent's clock from
  // its first frame.
  VelSprite* playing(VelSpriteAnimation* block, VelSprite* parent = nullptr) {
    VelSprite* s = velSpriteCreate(renderer);
    if (parent != nullptr) velSpriteSetParent(s, parent);
    velSpriteAttachAnimation(s, block);
    return s;
  }
  // posX after each of n renderer updates.
  std::vector<float> posXOver(VelSprite* s, int n) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) {
      velSpriteUpdateRenderer(renderer);
      out.push_back(s->posX);
    }
    return out;
  }
  // by is the change over the whole key. Over 10 frames from 0 by 100, posX steps 10 per frame, as
  // LinearKeysAtRates expects. The posY coefficients stay zero.
  static Body linearPosX(uint32_t frames, float from, float by) {
    Body b;
    b.tracks[kPos].keys = {{frames, 1, {from, by, 0, 0, 0, 0, 0, 0}}};
    return b;
  }

  VelSpriteRenderer* renderer = nullptr;
};

// The rate is the renderer speed times the animation speed, so 0.5 with 1.0 gives 5 per frame. The
// first update writes the value at time 0 before any advance, which is why every row starts at 0.
TEST_F(SpriteAnimationTest, LinearKeysAtRates) {
  const struct {
    float rendererSpeed, animationSpeed;
    std::vector<float> expected;
  } cases[] = {
      {1.0f, 1.0f, {0, 10, 20, 30, 40}},
      {0.5f, 1.0f, {0, 5, 10, 15, 20}},
      {1.0f, 0.5f, {0, 5, 10, 15, 20}},
      {2.0f, 1.0f, {0, 20, 40, 60, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rendererSpeed * c.animationSpeed);
    velSpriteSetRendererSpeed(renderer, c.rendererSpeed);
    VelSprite* s = playing(build(linearPosX(10, 0, 100), 100));
    velSpriteSetAnimationSpeed(s, c.animationSpeed);
    expectValues(posXOver(s, 5), c.expected);
    EXPECT_NE(s->flags & VEL_SPRITE_DIRTY, 0u);
    velSpriteDestroy(s);
  }
}

TEST_F(SpriteAnimationTest, CubicCoefficientOrder) {
  const struct {
    float c[4];
    float atHalf;
  } cases[] = {
      {{0, 0, 1, 0}, 0.125f},  // the third coefficient multiplies f³
      {{0, 0, 0, 1}, 0.25f},   // the fourth f²
      {{1, 2, 0, 0}, 2.0f},
  };
  // Duration 4 puts f at 0.5 on the third update. The cases show the value is c0 + c1·f + c2·f³ +
  // c3·f², so {1, 2, 0, 0} gives 1 + 2·0.5 = 2.
  for (const auto& c : cases) {
    Body b;
    b.tracks[kAlpha].keys = {{4, 2, {c.c[0], c.c[1], c.c[2], c.c[3]}}};
    VelSprite* s = playing(build(b, 100));
    for (int i = 0; i < 3; ++i) velSpriteUpdateRenderer(renderer);  // the third frame evaluates f = 0.5
    EXPECT_FLOAT_EQ(s->alpha, c.atHalf);
    velSpriteDestroy(s);
  }
}

TEST_F(SpriteAnimationTest, StepKeysWriteUntilTheCursorAdvancesFromThemAndALastKeyStops) {
  Body b;
  // Kind 0 keys take the first coefficient of each group of four, giving posX 7 and posY 70, then
  // 9 and 90. The first key lasts two frames.
  b.tracks[kPos].keys = {{2, 0, {7, 0, 0, 0, 70, 0, 0, 0}}, {1, 0, {9, 0, 0, 0, 90, 0, 0, 0}}};
  // The third group of this track feeds rotationZ.
  b.tracks[kRotation].keys = {{1, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0.000001f, 0, 0, 0}},
                              {1, 0, {0, 0, 0, 0, 0, 0, 0, 0, 1.5f, 0, 0, 0}}};
  b.tracks[kAlpha].keys = {{1, 0, {0.25f, 0, 0, 0}}};
  b.tracks[kAlpha].loopKey = 0;
  VelSprite* s = playing(build(b, 100));
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(s->posX, 7);
  EXPECT_EQ(s->posY, 70);
  EXPECT_EQ(s->alpha, 0.25f);
  EXPECT_EQ(s->flags & VEL_SPRITE_ROTATION_Z, 0u) << "a tiny rotation counts as none";
  // Overwrites the values so the next update shows which tracks write again.
  velSpriteSetPos(s, 100, 100);
  velSpriteSetAlpha(s, 1.0f);
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(s->posX, 7) << "the first key has not been advanced from: it writes again";
  EXPECT_EQ(s->alpha, 1.0f) << "a key looping onto itself was last advanced from: no write";
  EXPECT_EQ(s->rotationZ, 1.5f);
  EXPECT_NE(s->flags & VEL_SPRITE_ROTATION_Z, 0u);
  // The third update is the first one past the two-frame first key, so the second key's 9 is
  // written.
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(s->posX, 9);
  velSpriteSetPos(s, 1, 1);
  for (int i = 0; i < 3; ++i) velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(s->posX, 1) << "the track stopped after its last key";
}

TEST_F(SpriteAnimationTest, CountdownClipsTheFrameAndEndsTheBlockOneFrameLater) {
  Body b = linearPosX(10, 0, 100);
  // List B code 0 with value 5 at time 0 starts a 5-frame countdown that ends well before the
  // length of 60.
  b.listB = {{0, 0, {5}}};
  VelSpriteAnimation* block = build(b, 60);
  VelSprite* s = playing(block);
  expectValues(posXOver(s, 5), (std::vector<float>{0, 10, 20, 30, 40}));
  // After five frames the time reaches the countdown, and the flag is set. The block is still
  // attached until the next update.
  EXPECT_EQ(s->animationState->time, 5 * 1024);
  EXPECT_NE(s->flags & VEL_SPRITE_COUNTDOWN_END, 0u);
  ASSERT_EQ(s->animation, block);
  velSpriteUpdateRenderer(renderer);
  EXPECT_NEAR(s->posX, 50, 1e-4) << "the tracks stopped at 5 x 1024";
  EXPECT_EQ(s->animation, nullptr);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_ANIMATION_STATES), 0u);
  velSpriteUpdateRenderer(renderer);
  EXPECT_NEAR(s->posX, 50, 1e-4);
}

TEST_F(SpriteAnimationTest, SpeedEventRescalesTheRestOfItsFrame) {
  Body b = linearPosX(10, 0, 100);
  // Code 17 sets the speed to 2.0 at time 512. The rest of the first frame then runs at double
  // speed: 512 + 512·2 = 1536, an effective speed of 1.5.
  b.listB = {{512, 17, {bits(2.0f)}}};
  VelSprite* s = playing(build(b, 60));
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(s->animationSpeed, 2.0f);
  EXPECT_EQ(s->animationState->advance, 512 + 1024);
  EXPECT_EQ(s->effectiveSpeed, 1.5f);
  // Each update writes the values at the time reached so far: 1536 gives 15, then 1536 + 2048 =
  // 3584 gives 35.
  expectValues(posXOver(s, 2), (std::vector<float>{15, 35}));
}

TEST_F(SpriteAnimationTest, KeepAliveHoldsAReleasedSpriteUntilItsBlockEnds) {
  Body keep = linearPosX(3, 0, 3);
  // List A code 1 with value 1 keeps the released sprite alive. The plain sprite, without it, is
  // freed at the first update.
  keep.listA = {{0, 1, {1}}};
  VelSprite* kept = playing(build(keep, 3));
  VelSprite* plain = playing(build(linearPosX(3, 0, 3), 3));
  velSpriteRelease(kept);
  velSpriteRelease(plain);
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_SPRITES), 1u)
      << "without keep-alive it goes at the first step";
  velSpriteUpdateRenderer(renderer);
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_SPRITES), 1u);
  // Three updates wrote the values at times 0, 1 and 2 frames, so posX is 2 at a rate of 1 per
  // frame.
  EXPECT_EQ(kept->posX, 2);
  velSpriteUpdateRenderer(renderer);  // time 3 x 1024 reaches the length: the block ends
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_SPRITES), 0u);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_ANIMATION_STATES), 0u);
  EXPECT_EQ(renderer->animations.count, 2u) << "blocks live on while their script holds them";
}

TEST_F(SpriteAnimationTest, KeepAliveLastsForTheSpritesOwnBlock) {
  Body keep = linearPosX(4, 0, 4);
  keep.listA = {{0, 1, {1}}};
  VelSprite* parent = playing(build(keep, 2));
  // Same body as the parent, but length 4 lets the child outlive the parent's 2-frame block.
  VelSprite* child = playing(build(keep, 4), parent);
  VelSprite* plainChild = velSpriteCreate(renderer);
  velSpriteSetParent(plainChild, parent);
  velSpriteRelease(parent);
  velSpriteRelease(child);
  velSpriteRelease(plainChild);
  velSpriteUpdateRenderer(renderer);
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_SPRITES), 3u);
  // The parent's block ends: its detach clears keep-alive although a child still animates. The
  // parent goes, its plain child with it; the animating child keeps itself as a root.
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_SPRITES), 1u);
  EXPECT_EQ(velListGetFirst(&renderer->roots), child);
  // The child's block reaches 4 x 1024 on the fifth update, which is when it goes.
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_SPRITES), 1u);
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_SPRITES), 0u);
}

TEST_F(SpriteAnimationTest, ChildrenRunOnTheirParentsClock) {
  VelSprite* parent = velSpriteCreate(renderer);
  velSpriteSetAnimationSpeed(parent, 2.0f);
  VelSprite* child = playing(build(linearPosX(10, 0, 100), 100), parent);
  // The parent has no block but a speed of 2, so the child moves 20 per frame.
  expectValues(posXOver(child, 4), (std::vector<float>{0, 20, 40, 60}));

  // A parent that plays a block hands on its actual advance.
  Body slow;
  // A speed event at time 0 slows the parent to 0.5 from its first frame, so its follower moves 5
  // per frame.
  slow.listB = {{0, 17, {bits(0.5f)}}};
  VelSprite* animated = playing(build(slow, 100));
  VelSprite* follower = playing(build(linearPosX(10, 0, 100), 100), animated);
  expectValues(posXOver(follower, 3), (std::vector<float>{0, 5, 10}));
}

TEST_F(SpriteAnimationTest, LoopsWrapTimeAndReplayListA) {
  Body b;
  b.listA = {{1024, 9, {5}}};
  b.loopA = 0;
  VelSprite* s = playing(build(b, 3, 1));
  std::vector<int64_t> times;
  std::vector<int32_t> blends;
  for (int i = 0; i < 6; ++i) {
    velSpriteUpdateRenderer(renderer);
    times.push_back(s->animationState->time);
    blends.push_back(s->blend);
    velSpriteSetBlend(s, 7);  // the event must set it again on every pass
  }
  // The time can equal the length 3 x 1024 after a frame. The next frame then continues from the
  // loop start 1024 and shows 2048. The blend event at 1024 fires on the second update and again
  // after each wrap, but not on frames running from 2048 to 3072, where the test's 7 remains.
  EXPECT_EQ(times, (std::vector<int64_t>{1024, 2048, 3072, 2048, 3072, 2048}));
  EXPECT_EQ(blends, (std::vector<int32_t>{0, 5, 7, 5, 7, 5}));

  Body noLoopEvent;
  // A block with no events wraps its time the same way.
  VelSprite* t = playing(build(noLoopEvent, 3, 1));
  times.clear();
  for (int i = 0; i < 5; ++i) {
    velSpriteUpdateRenderer(renderer);
    times.push_back(t->animationState->time);
  }
  EXPECT_EQ(times, (std::vector<int64_t>{1024, 2048, 3072, 2048, 3072}));
}

TEST_F(SpriteAnimationTest, HugeStepsSkipWholeTrackPassesExactly) {
  Body b;
  // The alpha track passes through keys of 3 and 5 frames and loops to key 0, so one pass is 8
  // frames.
  b.tracks[kAlpha].keys = {{3, 1, {0, 1, 0, 0}}, {5, 1, {1, -1, 0, 0}}};
  b.tracks[kAlpha].loopKey = 0;
  VelSprite* fast = playing(build(b, VEL_SPRITE_ANIMATION_MAX_FRAMES));
  VelSprite* slow = playing(build(b, VEL_SPRITE_ANIMATION_MAX_FRAMES));
  velSpriteSetAnimationSpeed(fast, 1001.0f);
  // One update at speed 1001 has to land on the same key and key time as the many unit steps given
  // to slow.
  velSpriteUpdateRenderer(renderer);
  velSpriteSetAnimationSpeed(fast, 0.0f);
  for (int i = 1; i < 1001; ++i) velSpriteAnimate(slow, 1.0f);
  EXPECT_EQ(fast->animationState->tracks[kAlpha].key, slow->animationState->tracks[kAlpha].key);
  EXPECT_EQ(fast->animationState->tracks[kAlpha].time, slow->animationState->tracks[kAlpha].time);

  // Speeds from scripts may be anything: the step saturates, NaN stands still.
  velSpriteSetAnimationSpeed(fast, NAN);
  const int64_t before = fast->animationState->time;
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(fast->animationState->time, before);
  velSpriteSetAnimationSpeed(fast, 1e30f);
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(fast->animationState->advance, INT32_MAX);
}

// A step many loops long gives what looping pass by pass gives (worked out by hand here).
TEST_F(SpriteAnimationTest, StepsSpanningManyLoopsMatchPassByPass) {
  Body b;
  b.listA = {{0, 9, {2}}, {1024, 9, {3}}};
  b.loopA = 0;
  b.listB = {{0, 0, {3}}};
  b.loopB = 0;
  // Length 2 with loop start 0 makes each pass of the block 2 frames, so a 1000-frame step is 500
  // passes.
  VelSprite* s = playing(build(b, 2, 0));
  velSpriteSetAnimationSpeed(s, 1000.0f);
  velSpriteUpdateRenderer(renderer);
  // List B loops 500 times: the last pass restarts the countdown with nothing of the frame left.
  EXPECT_EQ(s->animationState->time, 1000 * 1024);
  EXPECT_EQ(s->animationState->countdown, 3 * 1024);
  EXPECT_EQ(s->flags & VEL_SPRITE_COUNTDOWN_END, 0u);
  EXPECT_EQ(s->blend, 2);
  velSpriteUpdateRenderer(renderer);
  // List A loops 500 times at the start of the frame; the last pass stops at time 0, before blend 3.
  EXPECT_EQ(s->blend, 2);
  EXPECT_EQ(s->animationState->startTime, 0);
  EXPECT_EQ(s->animationState->countdown, 3 * 1024);
}

// An event later than the block's length stops a looped part's pass for good: every pass after the
// first fires only the events before it. Huge steps must still skip the passes that repeat, and the
// last pass of the frame must be the short one.
TEST_F(SpriteAnimationTest, AnEventPastTheLengthCutsEveryLaterPassShort) {
  Body b;
  // The second event's time lies far past the 2 x 1024 length. Every pass after the first fires
  // only the event at 0, so the blend stays 2.
  b.listA = {{0, 9, {2}}, {1000000, 9, {3}}, {1024, 9, {4}}};
  b.loopA = 0;
  // Code 0 starts a 100000-frame countdown each pass, far longer than one pass, so it never runs
  // out within a frame.
  b.listB = {{0, 0, {100000}}, {1000000, 0, {7}}, {1024, 0, {5}}};
  b.loopB = 0;
  VelSprite* s = playing(build(b, 2, 0));
  velSpriteSetAnimationSpeed(s, 1e30f);  // the step saturates: about a million loops a frame
  for (int i = 0; i < 3; ++i) {
    velSpriteUpdateRenderer(renderer);
    EXPECT_EQ(s->blend, 2) << "frame " << i;
    EXPECT_EQ(s->flags & VEL_SPRITE_COUNTDOWN_END, 0u) << "frame " << i;
    // The countdown stays within one block length (2048) of a fresh 100000-frame start, so the
    // frame's last pass restarted it.
    EXPECT_GT(s->animationState->countdown, 100000 * 1024 - 2048) << "frame " << i;
    EXPECT_LE(s->animationState->countdown, 100000 * 1024) << "frame " << i;
  }
}

// Speed events can make a looping list B grow what is left of the frame faster than a pass uses it;
// the frame stops looping after a bounded number of events instead of running forever.
TEST_F(SpriteAnimationTest, ALoopThatNeverRunsOutOfAdvanceStops) {
  Body b;
  // Event 1 doubles the speed and event 2 halves it, and list B loops back to event 1. How far a
  // pass reaches then depends on these speeds, not on the block's length.
  b.listB = {{0, 0, {3}}, {-855000000, 17, {bits(2.0f)}}, {2048, 17, {bits(0.5f)}}};
  b.loopB = 1;
  VelSprite* s = playing(build(b, 4, 1));
  for (int i = 0; i < 3; ++i) velSpriteUpdateRenderer(renderer);
  EXPECT_NE(s->flags & VEL_SPRITE_LIST_B_END, 0u);
  EXPECT_EQ(s->animationSpeed, 0.5f);
}

TEST_F(SpriteAnimationTest, BlocksHoldTheirRectsAndReattachingKeepsTheBlock) {
  VelSpriteImage* image = velSpriteLoadImage(u"a.png", engine());
  VelSpriteRectDesc d{};
  d.image = image;
  d.width = d.height = 8;
  VelSpriteRect* first = velSpriteCreateRect(renderer, &d);
  VelSpriteRect* second = velSpriteCreateRect(renderer, &d);
  Body b;
  b.rects = 2;
  // The expectations show how these events act: code 2 picks a rect slot, code 3 sets the level,
  // and at 2048 codes 15 and 4 set REVERSE_X and clear SHOW.
  b.listA = {{0, 2, {1}}, {1024, 2, {0}}, {1024, 3, {1}}, {2048, 15, {1, 0}}, {2048, 4, {0}}};
  VelSpriteAnimation* block = build(b, 10, 0xFFFFFFFFu, {first, second});
  ASSERT_NE(block, nullptr);
  velSpriteReleaseRect(first);
  velSpriteReleaseRect(second);
  // The block still holds both rects after the renderer's own holds are released.
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_RECTS), 2u);
  VelSprite* s = playing(block);
  // The sprite keeps the block playing after the caller's hold is released.
  velSpriteReleaseAnimation(block);
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(s->rect, second);
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(s->rect, first);
  EXPECT_EQ(s->level, 1);
  velSpriteUpdateRenderer(renderer);
  EXPECT_NE(s->flags & VEL_SPRITE_REVERSE_X, 0u);
  EXPECT_EQ(s->flags & VEL_SPRITE_SHOW, 0u);

  // Attaching the block the sprite already plays restarts it; it must not be freed on the way.
  velSpriteAttachAnimation(s, block);
  ASSERT_EQ(renderer->animations.count, 1u);
  EXPECT_EQ(s->animationState->time, 0);
  velSpriteUpdateRenderer(renderer);
  EXPECT_EQ(s->rect, second);

  // The last holder goes: the block, then the rect only it held.
  velSpriteAttachAnimation(s, nullptr);
  EXPECT_EQ(renderer->animations.count, 0u);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_RECTS), 1u);
  // The remaining rect is second, the sprite's current rect. It goes once the sprite drops it.
  velSpriteSetRect(s, nullptr);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_RECTS), 0u);
}

TEST_F(SpriteAnimationTest, TheBuilderRefusesMalformedBodies) {
  VelSpriteImage* image = velSpriteLoadImage(u"a.png", engine());
  VelSpriteRectDesc d{};
  d.image = image;
  VelSpriteRect* rect = velSpriteCreateRect(renderer, &d);
  // Rects made on this renderer count as foreign to the block's renderer.
  VelSpriteRenderer* other = velSpriteCreateRenderer(engine(), 0, 0, 0);
  VelSpriteRect* foreign = velSpriteCreateRect(other, &d);

  Body valid = linearPosX(4, 0, 1);
  valid.rects = 1;
  valid.listA = {{0, 2, {0}}, {5, 16, {1, 1}}};
  valid.loopA = 1;
  valid.listB = {{0, 0, {3}}};
  valid.loopB = 0;
  valid.tracks[kColor].keys = {{2, 2, std::vector<float>(12, 0.5f)}};
  valid.tracks[kColor].loopKey = 0;
  const std::vector<uint32_t> good = valid.words();
  const uint32_t a = 2;                    // list A header
  const uint32_t bHeader = good[a];        // list B header
  const uint32_t pos = good[bHeader] + 2;  // the position track, after the empty origin track
  // length defaults to the body's 4 frames. A null rect means the valid rect is used.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint32_t>&)> damage;
    uint32_t length = 4;
    VelSpriteRect* rect = nullptr;
  };
  // Offsets into good: a + 2 is the first event's time, a + 3 its code and a + 4 its rect slot; a
  // + 5 starts the second event. pos + 2 is the first position key's duration and pos + 3 its
  // kind. That track is 12 words long, so a size of 11 cuts its key.
  const Case cases[] = {
      {"the valid body", [](std::vector<uint32_t>&) {}},
      {"no words", [](std::vector<uint32_t>& w) { w.clear(); }},
      {"rect count past the end", [](std::vector<uint32_t>& w) { w[0] = 0xFFFFFFFFu; }},
      {"list A end past the body",
       [&](std::vector<uint32_t>& w) { w[a] = static_cast<uint32_t>(w.size() + 1); }},
      {"list A end inside its header", [&](std::vector<uint32_t>& w) { w[a] = a + 1; }},
      {"event cut by its list's end", [&](std::vector<uint32_t>& w) { w[a + 2 + 3 + 1] = 1; }},
      {"unknown list A code", [&](std::vector<uint32_t>& w) { w[a + 2 + 1] = 5; }},
      {"rect slot out of range", [&](std::vector<uint32_t>& w) { w[a + 2 + 2] = 1; }},
      {"loop index between events", [&](std::vector<uint32_t>& w) { w[a + 1] = a + 3; }},
      {"unknown list B code", [&](std::vector<uint32_t>& w) { w[bHeader + 2 + 1] = 1; }},
      {"list B loop past its list", [&](std::vector<uint32_t>& w) { w[bHeader + 1] = bHeader + 5; }},
      {"track size past the body", [&](std::vector<uint32_t>& w) { w[pos] = 0xFFFFFFF0u; }},
      {"track size cutting a key", [&](std::vector<uint32_t>& w) { w[pos] = 11; }},
      {"track loop inside a key", [&](std::vector<uint32_t>& w) { w[pos + 1] = 3; }},
      {"unknown key kind", [&](std::vector<uint32_t>& w) { w[pos + 3] = 3; }},
      {"key duration too long", [&](std::vector<uint32_t>& w) { w[pos + 2] = 0x200000; }},
      {"words after the last track", [](std::vector<uint32_t>& w) { w.push_back(0); }},
      {"length too long", [](std::vector<uint32_t>&) {}, 0x200000},
      {"rect of another renderer", [](std::vector<uint32_t>&) {}, 4, foreign},
  };
  // Only the first case is valid. It must build, hold its rect once, play 20 frames, and give the
  // hold back when released.
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> w = good;
    c.damage(w);
    // A case's own rect replaces the valid one in the single slot.
    VelSpriteRect* rects[1] = {c.rect != nullptr ? c.rect : rect};
    // Cleared per case so each refusal's single warning is counted on its own.
    logged().clear();
    VelSpriteAnimation* block = velSpriteBuildAnimation(
        renderer, c.length, 0, rects, w.empty() ? nullptr : w.data(), static_cast<uint32_t>(w.size()));
    if (first) {
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(rect->holderCount, 1u);
      VelSprite* s = playing(block);
      for (int i = 0; i < 20; ++i) velSpriteUpdateRenderer(renderer);
      velSpriteDestroy(s);
      velSpriteReleaseAnimation(block);
      EXPECT_EQ(rect->holderCount, 0u);
      first = false;
      continue;
    }
    // A refused build returns null, logs exactly one warning, takes no rect hold and leaves no
    // block on the renderer.
    EXPECT_EQ(block, nullptr);
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].first, VEL_LOG_WARNING);
    EXPECT_EQ(rect->holderCount, 0u);
    EXPECT_EQ(renderer->animations.count, 0u);
  }
}

}  // namespace
