// Sprite engines and images: path sharing, the two counts, the teardown order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velsprite/tests/SpriteTestFixture.h"

namespace {

using Op = RecordingSpriteDevice::Op;
using SpriteImageTest = SpriteTest;

// Four spellings of one path. The key folds ASCII case, so a and b meet. The full-width pair folds
// onto itself but never onto the ASCII pair, which gives two images and two device loads.
TEST_F(SpriteImageTest, PathsDifferingInCaseShareOneImageUntilTheLastRelease) {
  VelSpriteImage* a = velSpriteLoadImage(u"Data/Title.PNG", engine());
  VelSpriteImage* b = velSpriteLoadImage(u"data/title.png", engine());
  VelSpriteImage* c = velSpriteLoadImage(u"ＤＡＴＡ/title.png", engine());
  VelSpriteImage* d = velSpriteLoadImage(u"ｄａｔａ/TITLE.png", engine());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(c, d);
  EXPECT_NE(a, c);
  // Loading a key that already exists adds one script reference instead of making a new image, so
  // a carries the loads of both a and b.
  EXPECT_EQ(a->scriptCount, 2u);
  // The device sees the path as the first caller wrote it, never the folded key.
  ASSERT_EQ(device.count(Op::LoadImage), 2u);
  EXPECT_EQ(device.calls()[0].path, u"Data/Title.PNG");
  EXPECT_EQ(device.calls()[0].value, 0);

  const int surface = RecordingSpriteDevice::idOf(a->surface);
  // Releasing a only drops one of its two script references, so the surface stays; releasing b
  // drops the last one.
  velSpriteReleaseImage(a);
  EXPECT_FALSE(device.surface(surface).released);
  velSpriteReleaseImage(b);
  EXPECT_TRUE(device.surface(surface).released);

  // Gone from the table too: the next load makes a new surface.
  VelSpriteImage* again = velSpriteLoadImage(u"DATA/TITLE.PNG", engine());
  ASSERT_NE(again, nullptr);
  // A new surface id and a count of 1 show that the released entry was removed, not revived.
  EXPECT_NE(RecordingSpriteDevice::idOf(again->surface), surface);
  EXPECT_EQ(again->scriptCount, 1u);
}

// The stem fills units 0 to 125, so unit 126 is the last unit the key sees. There "X" and "x" fold
// equal, anything after it is ignored, and "Z" makes a different key.
TEST_F(SpriteImageTest, OnlyTheFirst127UnitsOfAPathFormTheKey) {
  const std::u16string stem(126, u'a');
  VelSpriteImage* base = velSpriteLoadImage((stem + u"X-first").c_str(), engine());
  EXPECT_EQ(velSpriteLoadImage((stem + u"x-second").c_str(), engine()), base);  // unit 126 folds equal
  EXPECT_EQ(velSpriteLoadImage((stem + u"xY").c_str(), engine()), base);        // differs past 127 units
  EXPECT_NE(velSpriteLoadImage((stem + u"Z").c_str(), engine()), base);         // differs at unit 126
  // base, the x-second load and the xY load resolve to one entry, which gives three references.
  EXPECT_EQ(base->scriptCount, 3u);
}

TEST_F(SpriteImageTest, FailedLoadsAndTextImagesAreNeverCached) {
  // A path in missingImages makes the device fail. The failure is not stored, so the second call
  // reaches the device again and the image pool stays empty.
  device.missingImages.insert(u"missing.png");
  EXPECT_EQ(velSpriteLoadImage(u"missing.png", engine()), nullptr);
  EXPECT_EQ(velSpriteLoadImage(u"missing.png", engine()), nullptr);
  EXPECT_EQ(device.count(Op::LoadImage), 2u);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_IMAGES), 0u);

  // Text images are made fresh on each call, with a null key and a font surface, so they never
  // enter the path table.
  VelSpriteImage* t1 = velSpriteCreateTextImage(128, 32, engine());
  VelSpriteImage* t2 = velSpriteCreateTextImage(128, 32, engine());
  ASSERT_NE(t1, nullptr);
  ASSERT_NE(t2, nullptr);
  EXPECT_NE(t1, t2);
  EXPECT_EQ(t1->key, nullptr);
  EXPECT_TRUE(device.surface(RecordingSpriteDevice::idOf(t1->surface)).font);

  // A failed text surface returns null and adds nothing, so the pool still counts only t1 and t2.
  device.failTextSurfaces = true;
  EXPECT_EQ(velSpriteCreateTextImage(8, 8, engine()), nullptr);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_IMAGES), 2u);
}

// Two counts keep an image alive: scriptCount comes from loads and holderCount from rects, and the
// surface is released only when both are zero.
TEST_F(SpriteImageTest, AnImageHeldByARectOutlivesItsScriptRelease) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 0);
  VelSpriteImage* image = velSpriteLoadImage(u"a.png", engine());
  VelSpriteRect* rect = wholeRect(r, image);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(image->holderCount, 1u);
  const int surface = RecordingSpriteDevice::idOf(image->surface);
  velSpriteReleaseImage(image);
  EXPECT_FALSE(device.surface(surface).released);
  // Still found by path while the rect keeps it: a repeated load revives the script reference.
  EXPECT_EQ(velSpriteLoadImage(u"A.PNG", engine()), image);
  velSpriteReleaseImage(image);

  // The script count is already zero, so dropping the rect's hold frees the surface and the pool
  // record here.
  velSpriteReleaseRect(rect);
  EXPECT_TRUE(device.surface(surface).released);
  EXPECT_EQ(velSpriteGetPoolUsage(VEL_SPRITE_POOL_IMAGES), 0u);
}

// Each image is kept alive a different way, so the order of the releases exposes the teardown
// order.
TEST_F(SpriteImageTest, EngineTeardownGoesRenderersThenFontsThenImages) {
  VelSpriteRenderer* r = velSpriteCreateRenderer(engine(), 0, 0, 2);
  VelSpriteImage* onlyRects = velSpriteLoadImage(u"rects.png", engine());
  VelSpriteImage* scriptHeld = velSpriteLoadImage(u"script.png", engine());
  VelSpriteImage* text = velSpriteCreateTextImage(64, 64, engine());
  wholeRect(r, onlyRects);
  velSpriteReleaseImage(onlyRects);
  VelSpriteTextFormatDesc fd{};
  fd.fontSize = 20;
  fd.fontGamma = 1.5f;
  ASSERT_NE(velSpriteCreateTextFormat(r, &fd), nullptr);
  VelSprite* s = velSpriteCreate(r);
  velSpriteSetRect(s, wholeRect(r, scriptHeld));
  velSpriteSetLevel(s, 1);
  velSpriteQueueText(wholeRect(r, text), velSpriteCreateTextFormat(r, &fd), u"queued");
  const int rectsSurface = RecordingSpriteDevice::idOf(onlyRects->surface);
  const int scriptSurface = RecordingSpriteDevice::idOf(scriptHeld->surface);
  const int textSurface = RecordingSpriteDevice::idOf(text->surface);

  // Clearing the log first leaves only the teardown's own calls to inspect.
  device.clear();
  destroyEngine();
  std::vector<std::pair<Op, int>> releases;
  for (const auto& c : device.calls()) {
    if (c.op == Op::ReleaseSurface) releases.emplace_back(c.op, c.surface);
    if (c.op == Op::FontRelease) releases.emplace_back(c.op, c.font);
  }
  const std::vector<std::pair<Op, int>> expected = {
      {Op::ReleaseSurface, rectsSurface},   // went with its last rect, inside the renderer's teardown
      {Op::FontRelease, 1},                 // one font entry for the one size
      {Op::ReleaseSurface, scriptSurface},  // images scripts still hold, in load order
      {Op::ReleaseSurface, textSurface},
  };
  EXPECT_EQ(releases, expected);
  // After teardown no record, engine, surface or font may remain.
  EXPECT_EQ(recordsInUse(), 0u);
  EXPECT_EQ(velSpriteGetEngineCount(), 0u);
  EXPECT_EQ(device.liveSurfaces(), 0u);
  EXPECT_EQ(device.liveFonts(), 0u);
}

TEST_F(SpriteImageTest, ModuleTeardownDestroysWhatEnginesStillHoldAndInitIsOnce) {
  velSpriteInit();  // a second call changes nothing
  VelSpriteEngine* first = engine();
  VelSpriteRenderer* r = velSpriteCreateRenderer(first, 0, 0, 0);
  velSpriteCreate(r);
  velSpriteLoadImage(u"x.png", first);
  // The second engine runs on a device that lives in this scope, so velSpriteTerm must run before
  // other goes out of scope.
  RecordingSpriteDevice other;
  const VelSpriteDevice table = other.table();
  velSpriteCreateEngine(&table);
  EXPECT_EQ(velSpriteGetEngineCount(), 2u);
  // velSpriteTerm destroys every engine still alive, along with the renderers, sprites and images
  // each holds. The fixture device's live surface count of zero shows that this happened.
  velSpriteTerm();
  EXPECT_EQ(device.liveSurfaces(), 0u);
  EXPECT_EQ(velSpriteGetEngineCount(), 0u);
  velSpriteInit();  // the fixture's teardown finds a clean module
}

}  // namespace
