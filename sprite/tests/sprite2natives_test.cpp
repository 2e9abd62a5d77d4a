// The second-generation sprite natives over a recording device table: the keys and defaults of the
// creation tables, degree conversions, the transform array order, the table results, and handles
// checked against the engine's live records.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/Engine.h"
#include "script/tests/ScriptTestSupport.h"
#include "sprite/Sprite2Natives.h"
#include "sprite/SpriteServices.h"
#include "velsprite/tests/RecordingSpriteDevice.h"
#include "velsprite/velSpriteInternal.h"

namespace {

// Script-side key names, one per engine key slot, in slot order. SetUp interns them into
// Engine::keys by index, so the natives read and write table fields under these names. An added
// key slot needs its string at the same position here.
constexpr const char16_t* kKeys[Engine::kKeyCount] = {
    u"x",          u"y",     u"z",         u"width", u"height", u"flag", u"speed", u"colorRed", u"red",
    u"colorGreen", u"green", u"colorBlue", u"blue",  u"alpha",  u"base", u"level", u"show"};

// Builds a sprite engine over the recording device and an Engine that carries the interned keys
// and points at that sprite engine. It also loads a script thread from scripts/sprite2, which
// supplies the helper functions the tests call by name. Script handles are the engine's record
// pointers, which is why the tests cast them to VelSprite, VelSpriteRect and the other record
// types.
class Sprite2Natives : public ScriptTest {
 protected:
  // The order matters. velSpriteInit runs before any engine exists. The device table is copied
  // into sprites_ before velSpriteCreateEngine takes its address. The Engine's keys and
  // spriteEngine are set before the natives are registered and the script is loaded with
  // engine_.get() as its context.
  void SetUp() override {
    ScriptTest::SetUp();
    velSpriteInit();
    // The engine keeps the address of sprites_.device, so that copy has to stay in the fixture for
    // as long as the engine lives.
    sprites_.device = device_.table();
    sprites_.engine = velSpriteCreateEngine(&sprites_.device);
    engine_ = std::make_unique<Engine>();
    engine_->keys = new ScriptObject[Engine::kKeyCount];
    for (uint32_t i = 0; i < Engine::kKeyCount; ++i)
      engine_->keys[i] = ScriptObject::fromString(host().vm.vm, kKeys[i]);
    engine_->spriteEngine = &sprites_;
    thread_ = newThread();
    registerSprite2Natives(environment());
    // The count is read between the two registrations, so the two animation natives added next are
    // not part of it.
    natives_ = environment().getSize();
    registerSprite2AnimationNatives(environment());
    thread_->load(u"scripts/sprite2", engine_.get(), nullptr, true);
    // An ASSERT inside SetUp stops the test before its body runs, so no test runs against a
    // missing helper script.
    ASSERT_TRUE(thread_->existed());
  }
  // Teardown runs in reverse order of setup. The thread goes first. Then the Engine, after its
  // spriteEngine pointer has been cleared. Then the sprite engine, and last the library itself.
  void TearDown() override {
    delete thread_;
    engine_->spriteEngine = nullptr;
    engine_.reset();
    velSpriteDestroyEngine(sprites_.engine);
    velSpriteTerm();
    ScriptTest::TearDown();
  }

  // Calls a script function and expects a user pointer back, tagging a mismatch with the
  // function's name. Because this is EXPECT and not ASSERT, the test keeps going with whatever
  // getUserPointer returns.
  template <typename... T>
  void* ptr(const char16_t* name, T... args) {
    ScriptObject result = call(thread_, name, args...);
    EXPECT_EQ(result.getType(), OT_USERPOINTER) << u8(name);
    return result.getUserPointer();
  }
  template <typename... T>
  float num(const char16_t* name, T... args) {
    return asFloat(call(thread_, name, args...));
  }
  // Every test creates its renderers with the same arguments. Each call makes a new renderer,
  // which the tests that compare two renderers rely on.
  void* renderer() { return ptr(u"spriteRendererCreate", 0, 0, 4); }

  RecordingSpriteDevice device_;
  Sprite2Engine sprites_;
  std::unique_ptr<Engine> engine_;
  // The natives' names as scripts know them, in the order they are registered.
  std::vector<std::u16string> registeredOrder(void (*registerNatives)(ScriptObject&)) {
    // Registering into a recorder made by the script, rather than into the thread's environment,
    // lets the registration order be read back. The natives the thread already holds are left
    // untouched.
    ScriptObject recorder = call(thread_, u"recorder");
    registerNatives(recorder);
    ScriptObject order = call(thread_, u"recorded", recorder);
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < order.getSize(); ++i) names.emplace_back(order.getIndexString(i));
    return names;
  }

  // The thread is allocated by newThread and deleted in TearDown.
  ScriptThread* thread_ = nullptr;
  int32_t natives_ = 0;
};

// 84 is the length of the name list in the next test. The count leaves out the two animation
// natives because it is read before they are registered.
TEST_F(Sprite2Natives, RegistersEightyFourNatives) { EXPECT_EQ(natives_, 84); }

TEST_F(Sprite2Natives, RegistersEveryNameInOrder) {
  const std::vector<std::u16string> expected = {u"spriteImageLoad",
                                                u"spriteImageCreateText",
                                                u"spriteImageRelease",
                                                u"spriteImageGetSize",
                                                u"spriteRendererCreate",
                                                u"spriteRendererDestroy",
                                                u"spriteRendererSetSpeed",
                                                u"spriteRendererIsAllTextExists",
                                                u"spriteRendererCancelAllTexts",
                                                u"spriteRendererFlushAllTexts",
                                                u"spriteRectTextFormatCreate",
                                                u"spriteRectTextFormatRelease",
                                                u"spriteRectCreate",
                                                u"spriteRectRelease",
                                                u"spriteRectDrawText",
                                                u"spriteRectIsTextExist",
                                                u"spriteRectCancelText",
                                                u"spriteRectFlushText",
                                                u"spriteRectGetDrawedTextSize",
                                                u"spriteCreate",
                                                u"spriteRelease",
                                                u"spriteGetRect",
                                                u"spriteSetRect",
                                                u"spriteGetParent",
                                                u"spriteSetParent",
                                                u"spriteGetLevel",
                                                u"spriteSetLevel",
                                                u"spriteIsShow",
                                                u"spriteSetShow",
                                                u"spriteGetOriginX",
                                                u"spriteSetOriginX",
                                                u"spriteGetOriginY",
                                                u"spriteSetOriginY",
                                                u"spriteGetOrigin",
                                                u"spriteSetOrigin",
                                                u"spriteGetPosX",
                                                u"spriteSetPosX",
                                                u"spriteGetPosY",
                                                u"spriteSetPosY",
                                                u"spriteGetPos",
                                                u"spriteSetPos",
                                                u"spriteGetScaleX",
                                                u"spriteSetScaleX",
                                                u"spriteGetScaleY",
                                                u"spriteSetScaleY",
                                                u"spriteGetScale",
                                                u"spriteSetScale",
                                                u"spriteGetRotationX",
                                                u"spriteSetRotationX",
                                                u"spriteGetRotationY",
                                                u"spriteSetRotationY",
                                                u"spriteGetRotationZ",
                                                u"spriteSetRotationZ",
                                                u"spriteGetBlend",
                                                u"spriteSetBlend",
                                                u"spriteGetAlphatest",
                                                u"spriteGetAlphatestThreshold",
                                                u"spriteSetAlphatest",
                                                u"spriteGetScaling",
                                                u"spriteSetScaling",
                                                u"spriteGetColorRed",
                                                u"spriteSetColorRed",
                                                u"spriteGetColorGreen",
                                                u"spriteSetColorGreen",
                                                u"spriteGetColorBlue",
                                                u"spriteSetColorBlue",
                                                u"spriteGetColor",
                                                u"spriteSetColor",
                                                u"spriteGetAlpha",
                                                u"spriteSetAlpha",
                                                u"spriteIsReverseX",
                                                u"spriteSetReverseX",
                                                u"spriteIsReverseY",
                                                u"spriteSetReverseY",
                                                u"spriteIsReverse",
                                                u"spriteSetReverse",
                                                u"spriteGetTransform",
                                                u"spriteSetTransform",
                                                u"spriteIsRectReverseX",
                                                u"spriteSetRectReverseX",
                                                u"spriteIsRectReverseY",
                                                u"spriteSetRectReverseY",
                                                u"spriteIsRectReverse",
                                                u"spriteSetRectReverse"};
  // Each registration function is checked on its own recorder. The animation one must add exactly
  // the two names below, in this order.
  EXPECT_EQ(registeredOrder(registerSprite2Natives), expected);
  EXPECT_EQ(
      registeredOrder(registerSprite2AnimationNatives),
      (std::vector<std::u16string>{u"spriteRendererCreateAnimation", u"spriteRendererReleaseAnimation"}));
}

// Scripts pass and receive degrees, while the record stores radians. For example, 90 degrees set
// through the native is stored as π/2 ≈ 1.5707963 and read back as 90. The round trip is checked
// with a looser tolerance than the stored radians.
TEST_F(Sprite2Natives, RotationsAreDegreesForScripts) {
  void* s = ptr(u"spriteCreate", renderer(), ScriptObject::null(host().vm.vm));
  call(thread_, u"spriteSetRotationZ", s, 90.0f);
  EXPECT_NEAR(static_cast<VelSprite*>(s)->rotationZ, 1.5707963f, 1e-6f);
  EXPECT_NEAR(num(u"spriteGetRotationZ", s), 90.0f, 1e-4f);
  call(thread_, u"spriteSetRotationX", s, -30.0f);
  EXPECT_NEAR(num(u"spriteGetRotationX", s), -30.0f, 1e-4f);
}

TEST_F(Sprite2Natives, CreateCopiesBaseThenAppliesTheFields) {
  void* r = renderer();
  void* a = ptr(u"spriteCreate", r, ScriptObject::null(host().vm.vm));
  call(thread_, u"spriteSetPos", a, 3.0f, 7.0f);
  call(thread_, u"spriteSetScale", a, 2.0f, 0.5f);
  call(thread_, u"spriteSetBlend", a, 3);
  call(thread_, u"spriteSetRotationZ", a, 45.0f);
  call(thread_, u"spriteSetReverseX", a, true);
  call(thread_, u"spriteSetLevel", a, 2);
  // b is built by a script helper with a as its base. posY keeps a's 7 while posX reads 10 instead
  // of a's 3, so the helper's table writes x over the copied base. Every other field checked comes
  // from a.
  auto* b = static_cast<VelSprite*>(ptr(u"createFrom", r, a));
  EXPECT_EQ(b->posX, 10.0f);
  EXPECT_EQ(b->posY, 7.0f);
  EXPECT_EQ(b->scaleX, 2.0f);
  EXPECT_EQ(b->scaleY, 0.5f);
  EXPECT_EQ(b->blend, 3);
  EXPECT_EQ(b->level, 2);
  EXPECT_TRUE(b->flags & VEL_SPRITE_REVERSE_X);
  // Rotation is compared through the getter because the record holds radians.
  EXPECT_NEAR(num(u"spriteGetRotationZ", b), 45.0f, 1e-4f);

  // baseBase leaves position, scale and rotation alone.
  auto* c = static_cast<VelSprite*>(ptr(u"createBaseBase", r, a));
  // posX, scaleX and rotationZ are not a's 3, 2 and 45, yet blend and level still match a. So this
  // helper copies only part of the base.
  EXPECT_EQ(c->posX, 0.0f);
  EXPECT_EQ(c->scaleX, 1.0f);
  EXPECT_EQ(c->rotationZ, 0.0f);
  EXPECT_EQ(c->blend, 3);
  EXPECT_EQ(c->level, 2);
}

// The two helpers use the same base. createBase carries over the rect, parent, transform flag and
// animation, while createNulls, passing explicit nulls after the base, clears all four.
TEST_F(Sprite2Natives, NullKeysAfterBaseDropTheRectMoveToTheRootRemoveTheTransformAndDetach) {
  void* r = renderer();
  void* image = ptr(u"spriteImageLoad", u"pic.png");
  void* rect = ptr(u"rectNull", r, image);
  void* parent = ptr(u"spriteCreate", r, ScriptObject::null(host().vm.vm));
  // slideWords(0) describes a block with no rects, so null is passed as the rect list. The failure
  // cases further down show that a rect given to it is refused.
  void* block =
      ptr(u"createAnimation", r, 10, call(thread_, u"slideWords", 0), ScriptObject::null(host().vm.vm));
  void* a = ptr(u"animated", r, block);
  call(thread_, u"spriteSetRect", a, rect);
  call(thread_, u"spriteSetParent", a, parent);
  // Setting a transform through the round-trip helper turns on VEL_SPRITE_TRANSFORM on a before it
  // is used as a base.
  call(thread_, u"transformRoundTrip", a);

  const auto* copy = static_cast<VelSprite*>(ptr(u"createBase", r, a));
  EXPECT_EQ(copy->rect, rect);
  EXPECT_EQ(copy->parent, parent);
  EXPECT_TRUE(copy->flags & VEL_SPRITE_TRANSFORM);
  EXPECT_EQ(copy->animation, block);

  const auto* cleared = static_cast<VelSprite*>(ptr(u"createNulls", r, a));
  EXPECT_EQ(cleared->rect, nullptr);
  EXPECT_EQ(cleared->parent, nullptr);
  EXPECT_FALSE(cleared->flags & VEL_SPRITE_TRANSFORM);
  EXPECT_EQ(cleared->animation, nullptr);
}

TEST_F(Sprite2Natives, AnimationBlocksFromWordsAndRects) {
  void* r = renderer();
  auto* records = static_cast<VelSpriteRenderer*>(r);
  ScriptObject none = ScriptObject::null(host().vm.vm);
  void* block = ptr(u"createAnimation", r, 10, call(thread_, u"slideWords", 0), none);
  auto* s = static_cast<VelSprite*>(ptr(u"animated", r, block));
  EXPECT_EQ(s->animation, block);
  std::vector<float> xs;
  for (int i = 0; i < 4; ++i) {
    // posX is read after each renderer update. It is 0 after the first update and then 10 more
    // after each one, giving 0, 10, 20, 30. posY stays at 5 throughout.
    velSpriteUpdateRenderer(records);
    xs.push_back(s->posX);
  }
  const float expected[] = {0, 10, 20, 30};
  for (size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i], expected[i], 1e-4f) << "frame " << i;
  EXPECT_EQ(s->posY, 5.0f);

  // The rects word 0 counts, of this renderer, are held by the block.
  void* image = ptr(u"spriteImageLoad", u"pic.png");
  void* rect = ptr(u"rectNull", r, image);
  // The holder count is captured before the block is made, so the +1 below shows that the block
  // took exactly one hold on the rect. The new block's handle is not kept.
  const uint32_t holders = static_cast<VelSpriteRect*>(rect)->holderCount;
  ptr(u"createAnimation", r, 10, call(thread_, u"slideWords", 1), call(thread_, u"listOf", rect));
  EXPECT_EQ(static_cast<VelSpriteRect*>(rect)->holderCount, holders + 1);
}

// Every malformed layout must fail with ScriptFatal and the same message. The final check shows
// that a failed creation leaves nothing in the renderer's animation list.
TEST_F(Sprite2Natives, AnimationBlocksTheLayoutRefusesAreFatal) {
  void* r = renderer();
  void* other = renderer();
  void* image = ptr(u"spriteImageLoad", u"pic.png");
  void* foreignRect = ptr(u"rectNull", other, image);
  void* ownRect = ptr(u"rectNull", r, image);
  ScriptObject none = ScriptObject::null(host().vm.vm);
  // Wraps one rect in a one-element script list.
  auto oneRect = [&](void* rect) { return call(thread_, u"listOf", rect); };
  const struct {
    const char* what;
    ScriptObject words, rects;
  } cases[] = {
      {"list A ends past the block", call(thread_, u"withWord", call(thread_, u"slideWords", 0), 1, 1000),
       none},
      {"a key of unknown kind", call(thread_, u"withWord", call(thread_, u"slideWords", 0), 10, 9), none},
      {"more rects than word 0 counts", call(thread_, u"slideWords", 0), oneRect(ownRect)},
      {"fewer rects than word 0 counts", call(thread_, u"slideWords", 1), none},
      {"a rect of another renderer", call(thread_, u"slideWords", 1), oneRect(foreignRect)},
      {"a word that is no number", call(thread_, u"withWord", call(thread_, u"slideWords", 0), 12, u"x"),
       none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(call(thread_, u"createAnimation", r, 10, c.words, c.rects), ScriptFatal);
    // The message names the native, not the script helper that called it.
    EXPECT_EQ(
        lastError(),
        u"Error: [`anonymous-namespace'::spriteRendererCreateAnimation] failed to create an animation block");
  }
  EXPECT_EQ(velListGetFirst(&static_cast<VelSpriteRenderer*>(r)->animations), nullptr);
}

TEST_F(Sprite2Natives, AReleasedBlockGoesWithTheLastSpriteThatPlaysIt) {
  void* r = renderer();
  auto* records = static_cast<VelSpriteRenderer*>(r);
  ScriptObject none = ScriptObject::null(host().vm.vm);
  // No sprite plays it: released, it is gone at once, and its handle names nothing any more.
  void* unplayed = ptr(u"createAnimation", r, 10, call(thread_, u"slideWords", 0), none);
  call(thread_, u"releaseAnimation", r, unplayed);
  EXPECT_EQ(records->animations.count, 0u);
  // A second release of the freed block fails the same handle check as any stale sprite handle.
  EXPECT_THROW(call(thread_, u"releaseAnimation", r, unplayed), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: invalid sprite object");

  // Played: it stays while its sprite plays it, and lets its rect go with it.
  void* image = ptr(u"spriteImageLoad", u"pic.png");
  void* rect = ptr(u"rectNull", r, image);
  const uint32_t holders = static_cast<VelSpriteRect*>(rect)->holderCount;
  // slideWords(1) counts one rect, so exactly one rect is passed, taking the one hold that is
  // checked at the end of this block.
  void* block =
      ptr(u"createAnimation", r, 10, call(thread_, u"slideWords", 1), call(thread_, u"listOf", rect));
  auto* s = static_cast<VelSprite*>(ptr(u"animated", r, block));
  // Releasing a block that a sprite still plays drops only the script's hold: the count stays at
  // 1.
  call(thread_, u"releaseAnimation", r, block);
  ASSERT_EQ(records->animations.count, 1u);
  // Two updates bring posX to 10, the same progression as the 0, 10 in the earlier test.
  velSpriteUpdateRenderer(records);
  velSpriteUpdateRenderer(records);
  EXPECT_NEAR(s->posX, 10.0f, 1e-4f) << "still playing";
  call(thread_, u"releaseAnimation", r, block);  // the script's hold is gone already: nothing changes
  EXPECT_EQ(records->animations.count, 1u);
  // The count is checked only after the next update, once the sprite that played the block has
  // been released.
  call(thread_, u"spriteRelease", s);
  velSpriteUpdateRenderer(records);
  EXPECT_EQ(records->animations.count, 0u);
  // Freeing the block also gives back its hold on the rect.
  EXPECT_EQ(static_cast<VelSpriteRect*>(rect)->holderCount, holders);

  // A block of another renderer is not this one's to release.
  void* other = renderer();
  void* foreign = ptr(u"createAnimation", other, 10, call(thread_, u"slideWords", 0), none);
  // A renderer refuses a block that belongs to another renderer, and the owner keeps its block.
  EXPECT_THROW(call(thread_, u"releaseAnimation", r, foreign), ScriptFatal);
  EXPECT_EQ(static_cast<VelSpriteRenderer*>(other)->animations.count, 1u);
}

TEST_F(Sprite2Natives, BlocksMadeAndReleasedEveryFrameKeepMemoryBounded) {
  void* r = renderer();
  auto* records = static_cast<VelSpriteRenderer*>(r);
  void* image = ptr(u"spriteImageLoad", u"pic.png");
  void* rect = ptr(u"rectNull", r, image);
  const uint32_t holders = static_cast<VelSpriteRect*>(rect)->holderCount;
  ScriptObject sprite = ScriptObject::null(host().vm.vm);
  uint32_t mostBlocks = 0, mostStates = 0;
  for (int frame = 0; frame < 300; ++frame) {
    // Each frame's returned sprite is passed into the next call, starting from null, so the helper
    // works on the previous frame's sprite.
    sprite = call(thread_, u"freshBlock", r, sprite, rect);
    // Blocks are sampled right after creation, before the update. Playback states are sampled
    // after it.
    mostBlocks = std::max(mostBlocks, records->animations.count);
    velSpriteUpdateRenderer(records);
    mostStates = std::max(mostStates, velSpriteGetPoolUsage(VEL_SPRITE_POOL_ANIMATION_STATES));
  }
  // This frame's block and the one the sprite of the frame before still played.
  EXPECT_LE(mostBlocks, 2u);
  EXPECT_LE(mostStates, 2u) << "playback states in use";
  // After the loop, the block that the last sprite plays is the only one left in the list.
  EXPECT_EQ(static_cast<VelSprite*>(sprite.getUserPointer())->animation,
            velSpriteFirst<VelSpriteAnimation>(&records->animations));
  call(thread_, u"spriteRelease", sprite);
  velSpriteUpdateRenderer(records);
  // Releasing the last sprite and updating once empties the list and restores the rect's holder
  // count.
  EXPECT_EQ(records->animations.count, 0u);
  EXPECT_EQ(static_cast<VelSpriteRect*>(rect)->holderCount, holders);
}

TEST_F(Sprite2Natives, TransformArrayRunsColumnByColumn) {
  void* s = ptr(u"spriteCreate", renderer(), ScriptObject::null(host().vm.vm));
  // A fresh sprite has no transform, and the getter returns null for that case.
  EXPECT_TRUE(call(thread_, u"spriteGetTransform", s).isNull());
  ScriptObject out = call(thread_, u"transformRoundTrip", s);
  ASSERT_EQ(out.getType(), OT_ARRAY);
  ASSERT_EQ(out.getSize(), 12);
  // The helper sets the values 1 to 12 and returns what the getter reads back, so element i holds
  // i + 1.
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(out.getIndexFloat(i, -1.0f), static_cast<float>(i + 1));
  const auto* sprite = static_cast<VelSprite*>(s);
  // Elements 0-3: column 0 of rows 0, 1, 2 and the translation row.
  EXPECT_EQ(sprite->transform[0][0], 1.0f);
  EXPECT_EQ(sprite->transform[1][0], 2.0f);
  EXPECT_EQ(sprite->transform[3][0], 4.0f);
  // Script element i lands at transform[i % 4][i / 4]. For example, element 4 (value 5) starts
  // column 1, and element 11 (value 12) is the translation row of column 2.
  EXPECT_EQ(sprite->transform[0][1], 5.0f);
  EXPECT_EQ(sprite->transform[3][2], 12.0f);
  // A short array reads no further than its end: the missing elements are zero.
  call(thread_, u"shortTransform", s);
  EXPECT_EQ(sprite->transform[0][0], 1.0f);
  EXPECT_EQ(sprite->transform[1][0], 2.0f);
  // Element 11 lies past the short array's end, so it becomes 0.
  EXPECT_EQ(sprite->transform[3][2], 0.0f);
  // Setting null removes the transform, so the getter returns null again.
  call(thread_, u"spriteSetTransform", s, ScriptObject::null(host().vm.vm));
  EXPECT_TRUE(call(thread_, u"spriteGetTransform", s).isNull());
}

// Gamma tables are 256 bytes and compared whole. The table for 1.0 must differ from the one for
// 1.5, while a missing gamma key and a null gamma must both yield exactly the 1.5 table.
TEST_F(Sprite2Natives, GammaDefaultsToOnePointFiveAlsoForNull) {
  void* r = renderer();
  auto* reference = static_cast<VelSpriteTextFormat*>(ptr(u"formatGamma", r, 1.5f));
  auto* identity = static_cast<VelSpriteTextFormat*>(ptr(u"formatGamma", r, 1.0f));
  auto* missing = static_cast<VelSpriteTextFormat*>(ptr(u"formatWithout", r));
  auto* null = static_cast<VelSpriteTextFormat*>(ptr(u"formatNullGamma", r));
  EXPECT_NE(std::memcmp(reference->gamma, identity->gamma, 256), 0);
  EXPECT_EQ(std::memcmp(reference->gamma, missing->gamma, 256), 0);
  EXPECT_EQ(std::memcmp(reference->gamma, null->gamma, 256), 0);
}

TEST_F(Sprite2Natives, RectTableDefaultsToTheWholeImage) {
  // The device size is set before the image is loaded, so the image and the default rect take 128
  // by 64.
  device_.imageWidth = 128;
  device_.imageHeight = 64;
  void* r = renderer();
  void* image = ptr(u"spriteImageLoad", u"pic.png");
  ScriptObject size = call(thread_, u"spriteImageGetSize", image);
  EXPECT_EQ(size.getInt(u"width"), 128);
  EXPECT_EQ(size.getInt(u"height"), 64);
  auto* whole = static_cast<VelSpriteRect*>(ptr(u"rectNull", r, image));
  EXPECT_EQ(whole->x, 0u);
  EXPECT_EQ(whole->width, 128u);
  EXPECT_EQ(whole->height, 64u);
  auto* part = static_cast<VelSpriteRect*>(ptr(u"rectWidth", r, image));
  // Only the fields the helper sets change. Height still covers the whole image at 64.
  EXPECT_EQ(part->x, 4u);
  EXPECT_EQ(part->width, 32u);
  EXPECT_EQ(part->height, 64u);
}

// Getter results are script tables whose fields are named by the engine keys: red, green and blue
// for the color, and x and y for the origin and the rect reverse.
TEST_F(Sprite2Natives, TablesUseTheEngineKeys) {
  void* s = ptr(u"spriteCreate", renderer(), ScriptObject::null(host().vm.vm));
  call(thread_, u"spriteSetColor", s, 0.25f, 0.5f, 0.75f);
  call(thread_, u"spriteSetOrigin", s, 3.0f, 4.0f);
  call(thread_, u"spriteSetRectReverse", s, false, true);
  ScriptObject color = call(thread_, u"spriteGetColor", s);
  EXPECT_EQ(color.getFloat(u"red", 0), 0.25f);
  EXPECT_EQ(color.getFloat(u"green", 0), 0.5f);
  EXPECT_EQ(color.getFloat(u"blue", 0), 0.75f);
  ScriptObject origin = call(thread_, u"spriteGetOrigin", s);
  EXPECT_EQ(origin.getFloat(u"x", 0), 3.0f);
  EXPECT_EQ(origin.getFloat(u"y", 0), 4.0f);
  ScriptObject reverse = call(thread_, u"spriteIsRectReverse", s);
  EXPECT_FALSE(reverse.getBool(u"x"));
  EXPECT_TRUE(reverse.getBool(u"y"));
}

TEST_F(Sprite2Natives, StaleAndForeignHandlesAreScriptErrors) {
  void* r = renderer();
  void* s = ptr(u"spriteCreate", r, ScriptObject::null(host().vm.vm));
  void* image = ptr(u"spriteImageLoad", u"pic.png");
  void* rect = ptr(u"rectNull", r, image);
  // A rect is no sprite, a sprite is no renderer.
  EXPECT_THROW(call(thread_, u"spriteGetPosX", rect), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: invalid sprite object");
  // The same check applies to renderer arguments: a sprite handle passed as the renderer is fatal.
  EXPECT_THROW(call(thread_, u"spriteCreate", s, ScriptObject::null(host().vm.vm)), ScriptFatal);
  // A released sprite is gone: its handle names nothing.
  call(thread_, u"spriteRelease", s);
  EXPECT_THROW(call(thread_, u"spriteSetPosX", s, 1.0f), ScriptFatal);
  // A sprite of another engine is foreign.
  VelSpriteEngine* other = velSpriteCreateEngine(&sprites_.device);
  VelSpriteRenderer* otherRenderer = velSpriteCreateRenderer(other, 0, 0, 1);
  VelSprite* foreign = velSpriteCreate(otherRenderer);
  EXPECT_THROW(call(thread_, u"spriteGetPosX", static_cast<void*>(foreign)), ScriptFatal);
  // The foreign engine is destroyed here, since TearDown only knows the fixture's own engine.
  velSpriteDestroyEngine(other);
  // Destroying a renderer takes its sprites and rects with it.
  call(thread_, u"spriteRendererDestroy", r);
  EXPECT_THROW(call(thread_, u"spriteRectRelease", rect), ScriptFatal);
}

TEST_F(Sprite2Natives, CreationFailuresAreFatalWithTheirTexts) {
  // The missing entry holds the path under scripts/, while the script passes only gone.png. The
  // failing path in the message shows the loader resolving relative to the scripts folder.
  device_.missingImages.insert(u"scripts/gone.png");
  EXPECT_THROW(call(thread_, u"spriteImageLoad", u"gone.png"), ScriptFatal);
  EXPECT_EQ(
      lastError(),
      u"Error: [`anonymous-namespace'::spriteImageLoad] スプライトイメージの読み込みに失敗しました(scripts/"
      u"gone.png)");
  // fontSize defaults to 0, a size the device has no font for.
  device_.missingFontSizes.insert(0);
  // A null table leaves fontSize at 0, which the line above marks as missing on the device.
  EXPECT_THROW(call(thread_, u"spriteRectTextFormatCreate", renderer(), ScriptObject::null(host().vm.vm)),
               ScriptFatal);
  EXPECT_EQ(lastError(),
            u"Error: [`anonymous-namespace'::spriteRectTextFormatCreate] テキスト書式の作成に失敗しました");
}

}  // namespace
