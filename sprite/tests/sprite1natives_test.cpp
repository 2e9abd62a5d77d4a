// The first-generation sprite natives from a compiled script, on the recording device: the order
// and defaults of spriteCreateRect's keys, the table results, degrees for scripts, levels outside the
// renderer, and handles checked against the engine's live records.
#include <memory>
#include <string>
#include <vector>

#include "app/SimpleEngine.h"
#include "script/tests/ScriptTestSupport.h"
#include "sprite/Sprite1Engine.h"
#include "sprite/Sprite1GdiFont.h"
#include "sprite/Sprite1Natives.h"
#include "sprite/tests/Sprite1TestDevice.h"

namespace {

// Each test gets a started recording device, a simple engine whose sprites1 points at that
// device's sprite engine, and a thread running the compiled "scripts/sprite1" with the sprite
// natives registered in its environment.
class Sprite1Natives : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    dev.start();
    engine_ = std::make_unique<simple::Engine>();
    engine_->sprites1 = &dev.engine;
    thread_ = newThread();
    registerSpriteNatives(environment());
    // The size is read between the two registrations, so natives_ counts the environment with only
    // the shared natives in it and leaves out the four creation natives registered next.
    natives_ = environment().getSize();
    registerSprite1CreationNatives(environment());
    thread_->load(u"scripts/sprite1", engine_.get(), nullptr, true);
    // existed() is checked so that no test goes on to call functions of a script that did not
    // load.
    ASSERT_TRUE(thread_->existed());
  }
  void TearDown() override {
    // The thread goes first, while the engine it was loaded with and that engine's sprites1 link
    // still exist; the device stops last, once nothing points at its sprite engine.
    delete thread_;
    engine_->sprites1 = nullptr;
    engine_.reset();
    dev.stop();
    ScriptTest::TearDown();
  }

  template <typename... T>
  void* ptr(const char16_t* name, T... args) {
    // Calls a script function and returns its user pointer; a result of another type fails the
    // check, tagged with the function's name, but the test still carries on with whatever pointer
    // the object gives.
    ScriptObject result = call(thread_, name, args...);
    EXPECT_EQ(result.getType(), OT_USERPOINTER) << u8(name);
    return result.getUserPointer();
  }
  template <typename... T>
  int32_t num(const char16_t* name, T... args) {
    // Calls a script function and converts its result with asInt.
    return asInt(call(thread_, name, args...));
  }
  // A table result's integer fields, in the order asked.
  template <typename... T>
  std::vector<int32_t> fields(const ScriptObject& table, T... keys) {
    EXPECT_EQ(table.getType(), OT_TABLE);
    // One getInt per key, expanded in the order the keys were passed, so mapOf and drawOf return
    // {x, y, width, height}.
    return {table.getInt(keys)...};
  }
  std::vector<int32_t> mapOf(void* rect) {
    // The rect's map rectangle, read back through the script's own getter.
    return fields(call(thread_, u"spriteGetRectMapPosSize", rect), u"x", u"y", u"width", u"height");
  }
  std::vector<int32_t> drawOf(void* rect) {
    // The rect's draw rectangle, read back through the script's own getter.
    return fields(call(thread_, u"spriteGetRectDrawPosSize", rect), u"x", u"y", u"width", u"height");
  }
  // A 640 x 480 renderer whose valid levels run from 0 to levels - 1, four levels by default.
  void* renderer(int32_t levels = 4) { return ptr(u"spriteCreateRenderer", 640, 480, levels); }
  // A 128 x 64 dynamic image; rects made over it with no size given take that size in both their
  // map and draw rectangles.
  void* image() { return ptr(u"spriteCreateDynamicImage", 128, 64); }

  Sprite1TestDevice dev;
  std::unique_ptr<simple::Engine> engine_;
  // The natives' names as scripts know them, in the order they are registered.
  std::vector<std::u16string> registeredOrder(void (*registerNatives)(ScriptObject&)) {
    // The script's recorder object stands in for the environment: the register function writes
    // into it, and the script's recorded function returns the names it received, copied out here
    // by index.
    ScriptObject recorder = call(thread_, u"recorder");
    registerNatives(recorder);
    ScriptObject order = call(thread_, u"recorded", recorder);
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < order.getSize(); ++i) names.emplace_back(order.getIndexString(i));
    return names;
  }

  // Owned by the fixture: made in SetUp and deleted in TearDown.
  ScriptThread* thread_ = nullptr;
  int32_t natives_ = 0;
};

// 55 is the length of the shared list checked in the next test; the creation natives were
// registered after natives_ was read.
TEST_F(Sprite1Natives, RegistersFiftyFiveNatives) { EXPECT_EQ(natives_, 55); }

TEST_F(Sprite1Natives, RegistersEveryNameInOrder) {
  const std::vector<std::u16string> shared = {
      u"spriteDestroyImage",        u"spriteGetImageSize",        u"spriteDrawImageText",
      u"spriteDestroyFont",         u"spriteDestroyRenderer",     u"spriteGetRendererSize",
      u"spriteCreateRect",          u"spriteDestroyRect",         u"spriteGetRectLevel",
      u"spriteSetRectLevel",        u"spriteSetRectEnable",       u"spriteGetRectPivotX",
      u"spriteSetRectPivotX",       u"spriteGetRectPivotY",       u"spriteSetRectPivotY",
      u"spriteGetRectPivotPos",     u"spriteSetRectPivotPos",     u"spriteSetRectDrawReverseX",
      u"spriteSetRectDrawReverseY", u"spriteGetRectDrawX",        u"spriteSetRectDrawX",
      u"spriteGetRectDrawY",        u"spriteSetRectDrawY",        u"spriteGetRectDrawPos",
      u"spriteSetRectDrawPos",      u"spriteGetRectDrawWidth",    u"spriteSetRectDrawWidth",
      u"spriteGetRectDrawHeight",   u"spriteSetRectDrawHeight",   u"spriteGetRectDrawSize",
      u"spriteSetRectDrawSize",     u"spriteGetRectDrawPosSize",  u"spriteSetRectDrawPosSize",
      u"spriteGetRectDrawRotation", u"spriteSetRectDrawRotation", u"spriteSetRectMapReverseX",
      u"spriteSetRectMapReverseY",  u"spriteGetRectMapX",         u"spriteSetRectMapX",
      u"spriteGetRectMapY",         u"spriteSetRectMapY",         u"spriteGetRectMapPos",
      u"spriteSetRectMapPos",       u"spriteGetRectMapWidth",     u"spriteSetRectMapWidth",
      u"spriteGetRectMapHeight",    u"spriteSetRectMapHeight",    u"spriteGetRectMapSize",
      u"spriteSetRectMapSize",      u"spriteGetRectMapPosSize",   u"spriteSetRectMapPosSize",
      u"spriteSetRectColor",        u"spriteSetRectAlpha",        u"spriteGetRectBlend",
      u"spriteSetRectBlend"};
  EXPECT_EQ(registeredOrder(registerSpriteNatives), shared);
  // The script-only engine's own creation natives.
  const std::vector<std::u16string> creation = {u"spriteCreateImage", u"spriteCreateDynamicImage",
                                                u"spriteCreateFont", u"spriteCreateRenderer"};
  EXPECT_EQ(registeredOrder(registerSprite1CreationNatives), creation);
}

TEST_F(Sprite1Natives, CreateRectDefaultsAndKeyOrder) {
  void* r = renderer();
  void* img = image();
  // Three script makers that each leave every key unset in their own way; all three must give the
  // image's full size at origin 0, level 0, blend 0 and only the new-rect flag.
  for (const char16_t* maker : {u"createEmpty", u"createNull", u"createNullKeys"}) {
    void* rect = ptr(maker, r, img);
    EXPECT_EQ(mapOf(rect), (std::vector<int32_t>{0, 0, 128, 64})) << u8(maker);
    EXPECT_EQ(drawOf(rect), (std::vector<int32_t>{0, 0, 128, 64})) << u8(maker);
    EXPECT_EQ(num(u"spriteGetRectLevel", rect), 0);
    EXPECT_EQ(num(u"spriteGetRectBlend", rect), 0);
    EXPECT_EQ(static_cast<Sprite1Rect*>(rect)->flags, SPRITE1_NEW_RECT);
  }
  // A map width of 32 alone also sets the draw width to 32, while a draw width given as well gives
  // 64.
  EXPECT_EQ(drawOf(ptr(u"createMapWidth", r, img)), (std::vector<int32_t>{0, 0, 32, 64}));
  EXPECT_EQ(drawOf(ptr(u"createMapAndDrawWidth", r, img)), (std::vector<int32_t>{0, 0, 64, 64}));

  // The base gets a value in every field so that createFromBase shows what is copied: level, draw
  // rectangle, map position, pivot, rotation and blend.
  void* base = ptr(u"createEmpty", r, img);
  call(thread_, u"spriteSetRectLevel", base, 2);
  call(thread_, u"spriteSetRectDrawPosSize", base, 7, 8, 20, 10);
  call(thread_, u"spriteSetRectMapPos", base, 3, 4);
  call(thread_, u"spriteSetRectPivotPos", base, 1, 2);
  call(thread_, u"spriteSetRectDrawRotation", base, 30.0f);
  call(thread_, u"spriteSetRectBlend", base, 3);
  void* copy = ptr(u"createFromBase", r, img, base);
  EXPECT_EQ(num(u"spriteGetRectLevel", copy), 2);
  EXPECT_EQ(drawOf(copy), (std::vector<int32_t>{5, 8, 20, 10}));
  // The copy's map size stays the image's 128 x 64, since only the map position was set on the
  // base.
  EXPECT_EQ(mapOf(copy), (std::vector<int32_t>{3, 4, 128, 64}));
  EXPECT_EQ(fields(call(thread_, u"spriteGetRectPivotPos", copy), u"x", u"y"), (std::vector<int32_t>{1, 2}));
  // Rotation goes in and comes out in degrees, so a near comparison absorbs the round trip through
  // the stored form.
  EXPECT_NEAR(asFloat(call(thread_, u"spriteGetRectDrawRotation", copy)), 30.0f, 1e-4f);
  EXPECT_EQ(num(u"spriteGetRectBlend", copy), 3);
  // "baseDraw" fixes the draw size; a later "drawWidth" and the plain keys still win.
  void* later = ptr(u"createLater", r, img, base);
  EXPECT_EQ(drawOf(later), (std::vector<int32_t>{7, 8, 9, 10}));
  EXPECT_EQ(mapOf(later), (std::vector<int32_t>{0, 0, 128, 12}));
  EXPECT_EQ(num(u"spriteGetRectLevel", later), 1);
  // The new rect is in its level's list and drawn.
  EXPECT_EQ(dev.draw().size(), 2u);  // two blends
}

TEST_F(Sprite1Natives, PropertiesRoundTripAndMarkTheirDirtyBits) {
  void* rect = ptr(u"createEmpty", renderer(), image());
  auto* record = static_cast<Sprite1Rect*>(rect);
  // Drawing clears the dirty bits, so each check below sees only the bits its own setter marked.
  dev.draw();
  EXPECT_EQ(record->flags, SPRITE1_ENABLED);
  call(thread_, u"spriteSetRectDrawRotation", rect, 30.0f);
  // 30 degrees is stored as 30 × π / 180 ≈ 0.5235988 radians; the getter converts it back.
  EXPECT_NEAR(record->drawRotation, 0.5235988f, 1e-6f);
  EXPECT_NEAR(asFloat(call(thread_, u"spriteGetRectDrawRotation", rect)), 30.0f, 1e-4f);
  // A rotation only moves where the corners land, so it marks SPRITE1_POSITIONS_DIRTY and nothing
  // else.
  EXPECT_EQ(record->flags, SPRITE1_ENABLED | SPRITE1_POSITIONS_DIRTY);
  dev.draw();
  call(thread_, u"spriteSetRectMapSize", rect, 16, 8);
  EXPECT_EQ(fields(call(thread_, u"spriteGetRectMapSize", rect), u"width", u"height"),
            (std::vector<int32_t>{16, 8}));
  // A new map size moves the texture coordinates, so SPRITE1_TEXCOORDS_DIRTY is the bit set here.
  EXPECT_EQ(record->flags, SPRITE1_ENABLED | SPRITE1_TEXCOORDS_DIRTY);
  dev.draw();
  call(thread_, u"spriteSetRectDrawReverseX", rect, true);
  // Flipping the draw rectangle sets its reverse flag together with the position bit, since the
  // corners swap.
  EXPECT_EQ(record->flags, SPRITE1_ENABLED | SPRITE1_DRAW_REVERSE_X | SPRITE1_POSITIONS_DIRTY);
  call(thread_, u"spriteSetRectMapReverseY", rect, true);
  call(thread_, u"spriteSetRectEnable", rect, false);
  // Only these three bits are checked: disabling clears SPRITE1_ENABLED while the map flip's
  // reverse and dirty bits stay set.
  EXPECT_EQ(record->flags & (SPRITE1_ENABLED | SPRITE1_MAP_REVERSE_Y | SPRITE1_TEXCOORDS_DIRTY),
            SPRITE1_MAP_REVERSE_Y | SPRITE1_TEXCOORDS_DIRTY);
  // A disabled rect is not drawn at all.
  EXPECT_TRUE(dev.draw().empty());
  call(thread_, u"spriteSetRectColor", rect, 1.0f, 0.0f, 0.5f);
  call(thread_, u"spriteSetRectAlpha", rect, 0.0f);
  // Colour (1, 0, 0.5) with alpha 0 packs as 0x00FF0080: alpha 0x00, red 0xFF, green 0x00, blue
  // 0x80; vertex 2 stands for the four.
  EXPECT_EQ(record->vertices[2].diffuse, 0x00FF0080u);
  call(thread_, u"spriteSetRectPivotX", rect, -3);
  call(thread_, u"spriteSetRectDrawY", rect, 11);
  EXPECT_EQ(num(u"spriteGetRectPivotX", rect), -3);
  EXPECT_EQ(num(u"spriteGetRectDrawY", rect), 11);
}

TEST_F(Sprite1Natives, LevelsOutsideTheRendererChangeNothing) {
  void* rect = ptr(u"createEmpty", renderer(4), image());
  call(thread_, u"spriteSetRectLevel", rect, 3);
  // The renderer has levels 0 to 3: 4 is one past the end, 99 far past it and -1 below it; each is
  // ignored and the rect stays on level 3.
  for (int32_t level : {4, 99, -1}) {
    call(thread_, u"spriteSetRectLevel", rect, level);
    EXPECT_EQ(num(u"spriteGetRectLevel", rect), 3) << level;
  }
  // The rect is still in a level's list and drawn once.
  EXPECT_EQ(dev.draw().size(), 1u);
}

TEST_F(Sprite1Natives, SizesAndText) {
  void* r = renderer();
  void* img = image();
  EXPECT_EQ(fields(call(thread_, u"spriteGetRendererSize", r), u"width", u"height"),
            (std::vector<int32_t>{640, 480}));
  EXPECT_EQ(fields(call(thread_, u"spriteGetImageSize", img), u"width", u"height"),
            (std::vector<int32_t>{128, 64}));
  void* font = ptr(u"spriteCreateFont", 16);
  const auto* gdi = static_cast<Sprite1Font*>(font)->font;
  EXPECT_EQ(fields(call(thread_, u"spriteDrawImageText", img, font, u""), u"width", u"height"),
            (std::vector<int32_t>{0, gdi->metrics.tmHeight + gdi->metrics.tmExternalLeading}));
  call(thread_, u"spriteDestroyFont", font);
  // Destroying the font takes it out of the engine's font list.
  EXPECT_TRUE(dev.engine.fonts.empty());
}

TEST_F(Sprite1Natives, HandlesAreCheckedAgainstLiveRecords) {
  void* r = renderer();
  void* img = image();
  void* rect = ptr(u"createEmpty", r, img);
  // Records of another kind.
  EXPECT_THROW(call(thread_, u"spriteGetRectLevel", r), ScriptFatal);
  EXPECT_THROW(call(thread_, u"spriteGetImageSize", rect), ScriptFatal);
  EXPECT_THROW(call(thread_, u"createBadBase", r, img), ScriptFatal);
  EXPECT_THROW(call(thread_, u"createFromBase", r, img, img), ScriptFatal);
  // A destroyed rect: destroying it again does nothing, anything else is the script error.
  call(thread_, u"spriteDestroyRect", rect);
  call(thread_, u"spriteDestroyRect", rect);
  EXPECT_THROW(call(thread_, u"spriteSetRectDrawX", rect, 4), ScriptFatal);
  // Rects go with their renderer; the image stays for the script until it destroys it.
  void* other = ptr(u"createEmpty", r, img);
  // Destroying the renderer destroys other with it, so other's handle fails afterwards, as does
  // the renderer's own.
  call(thread_, u"spriteDestroyRenderer", r);
  EXPECT_THROW(call(thread_, u"spriteGetRectBlend", other), ScriptFatal);
  EXPECT_THROW(call(thread_, u"spriteGetRendererSize", r), ScriptFatal);
  call(thread_, u"spriteDestroyImage", img);
  // Unlike a rect, an image destroyed twice is a script error.
  EXPECT_THROW(call(thread_, u"spriteDestroyImage", img), ScriptFatal);
  // Nothing made in this test is left live.
  EXPECT_TRUE(dev.engine.live.empty());
}

// Engines other than the script-only one answer through the lookup, by the calling script's context
// (a battle guide's script reaches the guide's own sprite engine, not its engine's).
struct OtherOwner : ScriptOwner {};

TEST_F(Sprite1Natives, OtherEnginesFindTheirSpriteEngineThroughTheContext) {
  Engine other;
  OtherOwner guide, elsewhere;
  // Static, so that the lookup lambda, which captures nothing, can still reach them.
  static OtherOwner* wanted;
  static Sprite1Engine* answer;
  wanted = &guide;
  answer = &dev.engine;
  // The renderer is made on the device's sprite engine directly, outside any script, so every
  // fresh thread asks for its size with the same handle.
  Sprite1Renderer* r = sprite1CreateRenderer(&dev.engine, 320, 200, 2);
  ASSERT_NE(r, nullptr);
  // Each call loads the script in a fresh environment over the other engine, with extra as the
  // context's owner, and asks for the renderer's size.
  auto sizeFrom = [&](ScriptOwner* extra) {
    std::unique_ptr<ScriptThread> thread(newThread());  // in a fresh environment
    registerSpriteNatives(environment());
    thread->load(u"scripts/sprite1", &other, extra, true);
    return fields(call(thread.get(), u"spriteGetRendererSize", static_cast<void*>(r)), u"width", u"height");
  };
  // Without a lookup another engine's scripts have no sprite engine at all.
  EXPECT_THROW(sizeFrom(&guide), ScriptFatal);
  sprite1SetEngineLookup(
      [](const ScriptContext& context) { return context.extra == wanted ? answer : nullptr; });
  EXPECT_EQ(sizeFrom(&guide), (std::vector<int32_t>{320, 200}));
  EXPECT_THROW(sizeFrom(&elsewhere), ScriptFatal);
  // The lookup is cleared and the renderer destroyed by hand, since no script owns it.
  sprite1SetEngineLookup(nullptr);
  sprite1DestroyRenderer(r);
}

}  // namespace
