// The map runtime on a running engine with the real renderer (over the recording device): a reset
// with the map's script, the default draw object, draw objects with layers and clear water, the
// lists, show and hide, the background colour, and the frame's animation. Game data comes from a
// resource pack per test (models and map pieces made by the writers); the scripts are the test
// game's, compiled at build time.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "map/file/tests/MapWriter.h"
#include "map/runtime/MapRuntime.h"
#include "map/tests/MapEngineFixture.h"
#include "map/tests/RendererMapFixture.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"

namespace maptest {
namespace {

namespace fs = std::filesystem;
using qm::MapDrawObject;
using qm::MapRuntime;

class DrawObjectTest : public RendererMapTest {
 protected:
  DrawObjectTest() : RendererMapTest(u"DrawObjectTest", "map-drawobject-test") {}

  // The writer's model with its animation named "start", as draw objects begin with it.
  static std::string model() {
    modelwriter::Model m = modelwriter::simpleModel();
    m.anims.at(0).name = "start";
    return m.masked();
  }
  static std::string piece() { return mapwriter::squarePiece().bytes(); }

  // The map engine started and the map reset through the native, as "main" calls it.
  MapRuntime& reset(const char16_t* folderName, const char16_t* name) {
    start();
    ScriptObject id = call(engine->mainContext, u"call", u"systemResetMap", folderName, name);
    EXPECT_NE(engine->map, nullptr);
    EXPECT_EQ(intOf(id), engine->map->baseId);
    return *engine->map;
  }

  static MapDrawObject* first(const VelList& list) {
    return static_cast<MapDrawObject*>(velListGetFirst(&list));
  }
};

TEST_F(DrawObjectTest, AResetAloneLoadsTheMapAndTheDrawObjectNamedLikeIt) {
  startRenderer({{u"map/field/field.caym", piece()}, {u"map/field/field.dgo", model()}});
  MapRuntime& map = reset(u"field", u"field");

  EXPECT_EQ(map.kind, qm::ScriptContext::kMap);
  EXPECT_EQ(std::u16string(map.dir), u"scripts/game/map/field/");
  EXPECT_EQ(engine->findContext(map.baseId), &map);
  // The script ran its init as the map's context.
  EXPECT_EQ(intOf(global(map, u"initId")), map.baseId);
  // The piece named like the map, merged at the origin.
  EXPECT_TRUE(map.isSetUp());
  EXPECT_EQ(map.faceCount(0), 2u);
  EXPECT_EQ(map.boundsMax().x, 1024);
  // One draw object, on both lists, showing "field" from its folder.
  EXPECT_EQ(map.drawObjectCount(), 1u);
  EXPECT_EQ(map.drawListCount(), 1u);
  EXPECT_EQ(map.updateListCount(), 1u);
  MapDrawObject* object = first(map.drawList());
  ASSERT_NE(object, nullptr);
  ASSERT_NE(object->main.model, nullptr);
  EXPECT_EQ(std::u16string(object->main.model->name), u"scripts/game/map/field/field");
  EXPECT_EQ(object->layerCount, 0u);
  EXPECT_FALSE(object->clearWater.loaded());
  // The lights a reset starts from; no background fill.
  EXPECT_EQ(map.flags, MapRuntime::kDrawObjectLoaded);
  EXPECT_EQ(std::vector<float>(map.lightDirection, map.lightDirection + 3), (std::vector<float>{0, 1, 1}));
  EXPECT_EQ(std::vector<float>(map.lightColor, map.lightColor + 4), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(std::vector<float>(map.ambientColor, map.ambientColor + 4), (std::vector<float>{1, 1, 1, 1}));

  // The frame steps the map's script and advances its draw object.
  engine->taskEnabled = true;
  engine->update();
  engine->update();
  EXPECT_EQ(intOf(global(map, u"frames")), 2);
  EXPECT_EQ(map.stampCursor(), 0u);  // two land faces: the cursor went round once
}

TEST_F(DrawObjectTest, LayersStopAtTheFirstMissingOneAndClearWaterIsLoadedWithoutPostEffect) {
  startRenderer({{u"map/shore/shore.caym", piece()},
                 {u"map/shore/shore.dgo", model()},
                 {u"map/shore/shore_layer0.dgo", model()},
                 {u"map/shore/shore_layer2.dgo", model()},
                 {u"map/shore/shore_waterC.dgo", model()},
                 {u"map/field/field.caym", piece()},
                 {u"map/field/field.dgo", model()}});
  MapRuntime& map = reset(u"shore", u"shore");
  ASSERT_EQ(engine->postEffect, nullptr);  // the fixture's game data has no post effect

  // The script loaded one draw object and duplicated it; no default one was added.
  ASSERT_EQ(map.drawObjectCount(), 2u);
  EXPECT_EQ(map.drawListCount(), 2u);  // the null element was skipped
  EXPECT_EQ(map.updateListCount(), 2u);
  auto* shore = static_cast<MapDrawObject*>(global(map, u"shore").getUserPointer());
  auto* copy = static_cast<MapDrawObject*>(global(map, u"copy").getUserPointer());
  ASSERT_TRUE(map.isDrawObject(shore));
  ASSERT_TRUE(map.isDrawObject(copy));
  EXPECT_EQ(shore->layerCount, 1u);  // layer 1 is missing, so layer 2 is not looked at
  EXPECT_EQ(std::u16string(shore->layers[0].model->name), u"scripts/game/map/shore/shore_layer0");
  EXPECT_TRUE(shore->clearWater.loaded());
  EXPECT_EQ(shore->water, nullptr);
  // The duplicate shares the models, each with its own instance.
  EXPECT_EQ(copy->main.model, shore->main.model);
  EXPECT_EQ(copy->layerCount, 1u);
  EXPECT_EQ(copy->layers[0].model, shore->layers[0].model);
  EXPECT_EQ(copy->clearWater.model, shore->clearWater.model);
  EXPECT_NE(copy->main.object.instance.Get(), shore->main.object.instance.Get());
  EXPECT_EQ(copy->main.object.data.Get(), shore->main.object.data.Get());
  EXPECT_EQ(shore->main.model->refCount, 2u);

  // Colours as the natives store them; the background packs alpha, red, green, blue.
  EXPECT_EQ(std::vector<float>(map.lightColor, map.lightColor + 4),
            (std::vector<float>{0.25f, 0.5f, 0.75f, 0}));
  EXPECT_EQ(std::vector<float>(map.ambientColor, map.ambientColor + 4),
            (std::vector<float>{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_NE(map.flags & MapRuntime::kBackColor, 0u);
  EXPECT_EQ(map.backColorPacked(), 0x0080FF00u);
  call(map, u"call", u"mapSetBackDisable");
  EXPECT_EQ(map.flags & MapRuntime::kBackColor, 0u);
  EXPECT_EQ(map.backColor[0], 0.5f);  // the colour stays

  // Adding twice keeps one entry; removing from a list the object is not on changes nothing.
  map.registDrawList(*shore, MapDrawObject::kDrawList);
  EXPECT_EQ(map.drawListCount(), 2u);
  call(map, u"call", u"mapUnregistDrawLists", ScriptObject(global(map, u"copy")), 5, 1);
  EXPECT_EQ(map.drawListCount(), 2u);  // not an array: nothing
  map.unregistDrawList(*copy, MapDrawObject::kDrawList);
  map.unregistDrawList(*copy, MapDrawObject::kDrawList);
  EXPECT_EQ(map.drawListCount(), 1u);
  EXPECT_EQ(map.updateListCount(), 2u);
  call(map, u"call", u"mapClearDrawList", 2);
  EXPECT_EQ(map.updateListCount(), 0u);
  EXPECT_EQ(map.drawListCount(), 1u);

  // A second reset frees the draw objects; their models wait for the end of the frame.
  qm::ModelEntry* model = shore->main.model;
  call(engine->mainContext, u"call", u"systemResetMap", u"field", u"field");
  EXPECT_EQ(model->refCount, 0u);
}

TEST_F(DrawObjectTest, HidingTwiceAndShowingOnceRestartsTheAnimations) {
  startRenderer({{u"map/field/field.caym", piece()}, {u"map/field/field.dgo", model()}});
  MapRuntime& map = reset(u"field", u"field");
  MapDrawObject* object = first(map.drawList());
  ASSERT_NE(object, nullptr);
  L3DObjectInstance& instance = *object->main.object.instance;
  ASSERT_TRUE(object->main.animation);
  ASSERT_TRUE(instance.currentPartGroup);  // "start" is the model's animation

  call(map, u"call", u"mapSetShow", false);
  EXPECT_FALSE(instance.currentPartGroup);
  call(map, u"call", u"mapSetShow", false);
  EXPECT_NE(map.flags & MapRuntime::kHidden, 0u);
  call(map, u"call", u"mapSetShow", true);
  EXPECT_EQ(map.flags & MapRuntime::kHidden, 0u);
  EXPECT_TRUE(instance.currentPartGroup);
}

TEST_F(DrawObjectTest, PositionsAreFixedPointAndKeepThePreviousOne) {
  startRenderer({{u"map/field/field.caym", piece()}, {u"map/field/field.dgo", model()}});
  MapRuntime& map = reset(u"field", u"field");
  MapDrawObject* object = first(map.drawList());
  ASSERT_NE(object, nullptr);
  ScriptObject pointer = ScriptObject::fromUserPointer(vm(), object);
  call(map, u"pos", pointer, 1.0f, 2.0f, 3.0f);
  call(map, u"pos", pointer, 0.0004f, -1.5f, 3.0f);
  const L3D_TRANSFORM& t = object->main.object.instance->transform;
  // 0.0004 is 0.41 in 1/1024 units: rounded to 0.
  EXPECT_EQ(std::vector<float>(t.position, t.position + 3), (std::vector<float>{0.0f, -1.5f, 3.0f}));
  EXPECT_EQ(std::vector<float>(t.prevPosition, t.prevPosition + 3), (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(std::vector<float>(t.movement, t.movement + 3), (std::vector<float>{-1.0f, -3.5f, 0.0f}));
}

// A 2 x 2 32-bit bitmap, opaque white.
std::string whiteBitmap() {
  std::string b;
  auto u16 = [&](uint32_t v) { b += char(v & 0xFF), b += char(v >> 8 & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  b += "BM";
  u32(54 + 16);
  u32(0);
  u32(54);
  u32(40);
  u32(2);
  u32(2);
  u16(1);
  u16(32);
  u32(0);
  u32(16);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  for (int i = 0; i < 4; ++i) u32(0xFFFFFFFFu);
  return b;
}

TEST_F(DrawObjectTest, DecalsAndTheBackgroundColourReachTheDevice) {
  startRenderer({{u"map/field/field.caym", piece()},
                 {u"map/field/field.dgo", model()},
                 {u"sys/stain.bmp", whiteBitmap()}});
  MapRuntime& map = reset(u"field", u"field");
  const int32_t stain =
      intOf(call(engine->mainContext, u"call", u"systemCreateDecal", u"stain.bmp", ScriptObject()));
  ASSERT_EQ(stain, 1);
  call(map, u"decal", stain, 0.5f, 0.5f);
  call(map, u"decal", 99, 0.5f, 0.5f);  // no such handle: nothing
  ASSERT_EQ(map.decals.count, 1u);
  call(map, u"call", u"mapSetBackColor", 0.5f, 1.2f, -1.0f);

  platform::Direct3DDevice9* device = render3dDevice().GetDevice();
  platform::D3D9Recorder* recorder = platform::d3d9Recorder(device);
  ASSERT_NE(recorder, nullptr);
  recorder->level = platform::D3D9LogLevel::kFull;
  recorder->clear();
  engine->draw();

  // The background fill: the render target only, alpha 0, red 128, green 255, blue 0.
  bool cleared = false;
  for (const platform::D3D9Call& c : recorder->calls) {
    if (std::string(c.name) == "Clear") {
      EXPECT_EQ(c.args[1], platform::D3DCLEAR_TARGET);
      EXPECT_EQ(c.args[2], 0x0080FF00u);
      cleared = true;
    }
  }
  EXPECT_TRUE(cleared);
  // Both land faces touch the decal's box: one batch of two triangles with the decal states.
  const platform::D3D9Draw* decal = nullptr;
  for (const platform::D3D9Draw& d : recorder->draws) {
    if (std::string(d.call) == "DrawPrimitiveUP") decal = &d;
  }
  ASSERT_NE(decal, nullptr);
  EXPECT_EQ(decal->primitiveType, platform::D3DPT_TRIANGLELIST);
  EXPECT_EQ(decal->primitiveCount, 2u);
  EXPECT_NE(decal->textures[0], 0u);
  std::map<uint32_t, uint32_t> states(decal->renderStates.begin(), decal->renderStates.end());
  EXPECT_EQ(states[platform::D3DRS_CULLMODE], 1u);
  EXPECT_EQ(states[platform::D3DRS_ZWRITEENABLE], 0u);
  EXPECT_EQ(states[platform::D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(states[platform::D3DRS_ALPHATESTENABLE], 1u);
  EXPECT_EQ(states[platform::D3DRS_ALPHAFUNC], 5u);

  // Hidden draw objects hide the decals as well.
  call(map, u"call", u"mapSetShow", false);
  recorder->clear();
  engine->draw();
  for (const platform::D3D9Draw& d : recorder->draws) EXPECT_NE(std::string(d.call), "DrawPrimitiveUP");
}

// Every key of the decal natives' tables is optional: a table without one gives that key's default,
// and never ends the run.
TEST_F(DrawObjectTest, DecalTablesWithoutAKeyTakeItsDefault) {
  startRenderer({{u"map/field/field.caym", piece()},
                 {u"map/field/field.dgo", model()},
                 {u"sys/stain.bmp", whiteBitmap()}});
  MapRuntime& map = reset(u"field", u"field");
  qm::ScriptContext& main = engine->mainContext;
  ScriptObject empty = ScriptObject::newTable(vm());
  const int32_t stain = intOf(call(main, u"call", u"systemCreateDecal", u"stain.bmp", empty));
  ASSERT_NE(engine->findDecalHandle(stain), nullptr);
  EXPECT_EQ(engine->findDecalHandle(stain)->alpha, 1.0f);

  auto number = [&](float v) {
    ScriptObject o = ScriptObject::null(vm());
    o.assignFloat(v);
    return o;
  };
  auto integer = [&](int32_t v) {
    ScriptObject o = ScriptObject::null(vm());
    o.assignInteger(v);
    return o;
  };
  // Every key given, and what the slot keeps of it; each case leaves one key out (or all of them,
  // or passes no table) and expects that key's default.
  const std::vector<std::pair<const char16_t*, ScriptObject>> full = {
      {u"pos", scriptNewVec3(vm(), 0.25f, 0.0f, 0.25f)},
      {u"scale", scriptNewVec3(vm(), 0.5f, 2.0f, 0.25f)},
      {u"rot", number(180.0f)},
      {u"alpha", number(0.5f)},
      {u"frameStart", integer(4)},
      {u"frameEnd", integer(30)},
      {u"frameDead", integer(50)}};
  struct Slot {
    std::vector<float> offset, inverseSize;
    float turn, alpha;
    uint32_t fadeIn, fadeOutStart, lifetime;
  };
  const Slot given = {{0.25f, 0.0f, 0.25f}, {2.0f, 0.5f, 4.0f}, -1.0f, 0.5f, 4, 30, 50};
  const Slot defaults = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, 0.0f, 1.0f, 0, 60, 60};
  // The key left out: "" none, "*" all of them (an empty table), "-" no table at all.
  for (const char16_t* left :
       {u"", u"pos", u"scale", u"rot", u"alpha", u"frameStart", u"frameEnd", u"frameDead", u"*", u"-"}) {
    const std::u16string without = left;
    SCOPED_TRACE(utf8(without.c_str()));
    ScriptObject table = ScriptObject::newTable(vm());
    for (const auto& [key, value] : full) {
      if (without != u"*" && without != key) table.set(key, value);
    }
    map.decals.clear();
    EXPECT_NO_THROW(call(main, u"call", u"mapRegistDecal", stain, without == u"-" ? ScriptObject() : table));
    ASSERT_EQ(map.decals.count, 1u);
    const qm::MapDecalSlot& s = map.decals.slots[0];
    auto pick = [&](const char16_t* key, auto a, auto b) {
      return without == u"*" || without == u"-" || without == key ? b : a;
    };
    // The first land face has its corner A at the origin.
    EXPECT_EQ(std::vector<float>(s.offset, s.offset + 3), pick(u"pos", given.offset, defaults.offset));
    EXPECT_EQ(std::vector<float>(s.inverseSize, s.inverseSize + 3),
              pick(u"scale", given.inverseSize, defaults.inverseSize));
    // A half turn about y: (0, sin(-pi/2), 0, cos(-pi/2)).
    EXPECT_NEAR(s.orientation[1], pick(u"rot", given.turn, defaults.turn), 1e-6f);
    EXPECT_EQ(s.alpha, pick(u"alpha", given.alpha, defaults.alpha));
    EXPECT_EQ(s.fadeIn, pick(u"frameStart", given.fadeIn, defaults.fadeIn));
    EXPECT_EQ(s.fadeOutStart, pick(u"frameEnd", given.fadeOutStart, defaults.fadeOutStart));
    EXPECT_EQ(s.lifetime, pick(u"frameDead", given.lifetime, defaults.lifetime));
  }
}

// Every key of a post effect's table is optional: an absent number reads as 0 and an absent name as
// empty, and neither ends the run.
TEST_F(DrawObjectTest, PostEffectTablesWithoutAKeyReadItAsZero) {
  config.settings.video.mode.width = 64;  // the size of the post effects' targets
  config.settings.video.mode.height = 48;
  startRenderer({{u"map/field/field.caym", piece()}, {u"map/field/field.dgo", model()}}, true);
  reset(u"field", u"field");
  auto* post = static_cast<PostEffect*>(engine->postEffect);
  ASSERT_NE(post, nullptr) << "the engine made its post effects";
  qm::ScriptContext& main = engine->mainContext;
  auto number = [&](float v) {
    ScriptObject o = ScriptObject::null(vm());
    o.assignFloat(v);
    return o;
  };
  auto regist = [&](int32_t type, ScriptObject table) -> PostEffectParam* {
    int32_t id = 0;
    EXPECT_NO_THROW(id = intOf(call(main, u"call", u"systemRegistPostEffect", type, table)));
    PostEffectParam* last = nullptr;
    for (PostEffectParam* b = post->GetFirstBlock(); b != nullptr; b = post->GetNextBlock(b)) last = b;
    return id != 0 ? last : nullptr;
  };
  // Only "red": the overlay colour (1, 0, 0, 0).
  ScriptObject red = ScriptObject::newTable(vm());
  red.set(u"red", number(1.0f));
  PostEffectParam* overlay = regist(3, red);
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(std::vector<float>(overlay->overlay.color, overlay->overlay.color + 4),
            (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}));
  // Only "bright": no level and no alpha.
  ScriptObject bright = ScriptObject::newTable(vm());
  bright.set(u"bright", number(0.5f));
  PostEffectParam* glow = regist(1, bright);
  ASSERT_NE(glow, nullptr);
  EXPECT_EQ(glow->bright.threshold, 0.5f);
  for (const PostEffectLevel& l : glow->bright.levels) EXPECT_EQ(l.alpha, 0.0f);
  // An empty table for every type; a shimmer and water without a noise name find no noise picture.
  for (int32_t type = 1; type <= 9; ++type) {
    SCOPED_TRACE(type);
    PostEffectParam* block = regist(type, ScriptObject::newTable(vm()));
    EXPECT_EQ(block == nullptr, type == 7 || type == 8);
  }
  ASSERT_NE(post->zoomBlur, nullptr);
  EXPECT_EQ(post->zoomBlur->zoomBlur.fadeIn, 0);
  EXPECT_EQ(post->zoomBlur->zoomBlur.endFrame, 0);
}

}  // namespace
}  // namespace maptest
