// Effect definition and effect data files: what loads into the tables, the conversions of the event
// payloads, the keyed flag, the image and model checks, and damaged or hostile files.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model3d/tests/EffectTestHost.h"

using namespace effecttest;

namespace {

using EffectLoad = EffectTest;

// Each texture option becomes one host texture request naming the definition file's path, the
// texture's index and its option, so options {1, 0} give the two strings in order. The image's
// rect, pivot, reserved bytes, colour and blend carry over field by field, and model indices keep
// only their low 16 bits.
TEST_F(EffectLoad, DefinitionLoadsTexturesImagesAndModels) {
  ew::Definition d;
  d.textureOptions = {1, 0};
  ew::Image image;
  image.texture = 1;
  image.rect[0] = 0.25f;
  image.rect[3] = 0.75f;
  image.pivot[1] = 0.125f;
  image.reserved[7] = 9;
  image.color[2] = 0.5f;
  image.blend = 11;
  d.images = {ew::Image{}, image};
  ew::Model model;
  model.vertices.resize(2);
  model.vertices[1].position[2] = 3;
  model.vertices[1].color[3] = 0.5f;
  model.vertices[1].uv[0] = 0.75f;
  model.indices = {1, 0x10000, 0x10001};  // kept as their low 16 bits
  d.models = {model};
  setDefinition(d);

  EXPECT_EQ(host.textures, (std::vector<std::string>{"0:effect/effdef0:1", "0:effect/effdef1:0"}));
  ASSERT_EQ(manager.textureCount, 2u);
  // Every loaded texture gets twelve slots, and slot j carries blend j. Slots 0 to 11 are checked
  // here on texture 1.
  for (uint32_t j = 0; j < 12; ++j) EXPECT_EQ(manager.textures[1].slots[j].blend, j);
  ASSERT_EQ(manager.imageCount, 2u);
  const L3D_EFFECT_IMAGE& im = manager.images[1];
  EXPECT_EQ(im.texture, 1u);
  EXPECT_EQ(im.left, 0.25f);
  EXPECT_EQ(im.bottom, 0.75f);
  EXPECT_EQ(im.pivotY, 0.125f);
  EXPECT_EQ(im.reserved[7], 9);
  EXPECT_EQ(im.color[2], 0.5f);
  EXPECT_EQ(im.blend, 11u);
  ASSERT_EQ(manager.modelCount, 1u);
  const L3D_EFFECT_MODEL& m = manager.models[0];
  ASSERT_EQ(m.vertexCount, 2u);
  EXPECT_EQ(m.vertices[1].position[2], 3.0f);
  EXPECT_EQ(m.vertices[1].color[3], 0.5f);
  EXPECT_EQ(m.vertices[1].u, 0.75f);
  ASSERT_EQ(m.indexCount, 3u);
  // Worked example: 0x10000 keeps 0 and 0x10001 keeps 1, so the indices read back as 1, 0, 1.
  EXPECT_EQ(m.indices[0], 1);
  EXPECT_EQ(m.indices[1], 0);
  EXPECT_EQ(m.indices[2], 1);
  // maxIndex is the largest index after that cut. It is 1 here, not 0x10001.
  EXPECT_EQ(m.maxIndex, 1u);
}

TEST_F(EffectLoad, MissingDefinitionIsLoggedAndLeavesEmptyTables) {
  setDefinition(ew::simpleDefinition());
  // Drops the log of the earlier load, so the search below sees only this SetProp's output.
  takeLog();
  manager.SetProp(lfmDefaultPack, "nothing/here");
  EXPECT_NE(takeLog().find("[L3DEffectManager::_LoadProp] \"nothing/here\" isn't exist."), std::string::npos);
  // A missing definition file is logged rather than fatal. The tables are emptied, yet defName
  // still records the requested name.
  EXPECT_EQ(manager.imageCount, 0u);
  EXPECT_EQ(manager.modelCount, 0u);
  EXPECT_STREQ(manager.defName, "nothing/here");
}

TEST_F(EffectLoad, DamagedDefinitionsAreFatal) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  ew::Definition badMagic = ew::simpleDefinition();
  badMagic.magic = 0x44534646;
  ew::Definition badVersion = ew::simpleDefinition();
  badVersion.version = 1;
  std::string plain = ew::simpleDefinition().plain();
  // Keeps the plain file's first 12 bytes and appends four bytes that the case treats as the image
  // count. Nothing follows them, so the count reaches far past the end of the file.
  std::string hugeImages = plain.substr(0, 12);
  hugeImages += std::string("\xff\xff\xff\x0f", 4);
  // Both the oversized count and the file cut inside a model end in this same read failure rather
  // than a header message.
  const std::string readFailure = "ファイル \"effect/effdef.dat\" を読み込めませんでした。";
  const std::vector<Case> cases = {
      {"magic", badMagic.masked(),
       "[L3DEffectManager::SetProp] システム定義ファイル \"effect/effdef.dat\" のヘッダが異常"},
      {"version", badVersion.masked(),
       "[L3DEffectManager::SetProp] システム定義ファイル \"effect/effdef.dat\" のバージョンが異常"},
      {"image count beyond the file", modelwriter::mask(hugeImages), readFailure},
      {"cut inside a model", modelwriter::mask(plain.substr(0, plain.size() - 2)), readFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Hand-cut files are built from the plain bytes and masked afterwards, so the damage lies in
    // the decoded content and not in the masking.
    files->files["effect/effdef.dat"] = c.bytes;
    EXPECT_EQ(fatal([&] { manager.SetProp(lfmDefaultPack, "effect/effdef"); }), c.text);
  }
}

// Events are written out of frame order and read back sorted by frame. Each kind's payload is
// rearranged or converted as it loads.
TEST_F(EffectLoad, DataEventsAreSortedAndConverted) {
  ew::Data d;
  ew::Root root;
  ew::Part& p = root.rootPart;
  p.flags = 7;  // never kept for the root part
  p.events.push_back(ew::ev(10, EV_END));
  p.events.push_back(ew::ev(0, EV_IMAGE).u(0).i(-7).u(0));
  p.events.push_back(
      ew::ev(5, EV_COLOR_SHUFFLE).f(0.1f).f(0.2f).f(0.3f).f(0.4f).f(0.5f).f(0.6f).f(0.7f).f(0.8f).u(3));
  p.events.push_back(ew::ev(1, EV_ROTATE).f(0).f(0).f(0).f(33));
  p.events.push_back(ew::ev(2, EV_ROT_VEL).f(0).f(2).f(0).f(90));
  p.events.push_back(ew::ev(3, EV_ROT_SHUFFLE).f(1).f(2).f(3).f(4).f(5).f(6).f(180).f(90).u(4));
  p.events.push_back(ew::ev(4, EV_SCALE2_SHUFFLE).f(1).f(2).f(3).f(4).u(5));
  p.events.push_back(ew::ev(6, EV_TRAIL).u(20).u(3).f(0.5f));
  p.events.push_back(ew::ev(7, EV_GOTO).u(0).i(-2));
  d.roots.push_back(root);
  L3D_EFFECT_DATA* data = load(d);

  ASSERT_EQ(data->rootCount, 1u);
  const L3D_EFFECT_PARTDATA& part = data->roots[0].rootPart;
  // The root part's flags (7 in the file) always load as 0.
  EXPECT_EQ(part.flags, 0u);
  ASSERT_EQ(part.eventCount, 9u);
  std::vector<int32_t> frames;
  for (uint32_t i = 0; i < part.eventCount; ++i) frames.push_back(part.events[i].frame);
  EXPECT_EQ(frames, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 10}));
  const L3D_EFFECT_EVENT* e = part.events.Get();
  // The model operand -7 survives as a signed value.
  EXPECT_EQ(e[0].I(1), -7);
  // Axis 0: the identity, whatever the angle.
  EXPECT_EQ(std::vector<float>({e[1].F(0), e[1].F(1), e[1].F(2), e[1].F(3)}),
            std::vector<float>({0, 0, 0, 1}));
  // Axis (0, 2, 0), 90 degrees: (0, sin 45, 0, cos 45).
  EXPECT_FLOAT_EQ(e[2].F(1), std::sin(float(M_PI / 4)));
  EXPECT_FLOAT_EQ(e[2].F(3), std::cos(float(M_PI / 4)));
  EXPECT_EQ(e[2].F(0), 0.0f);
  // Axis pairs to bases then ranges; angles to radians; interval last.
  EXPECT_EQ(std::vector<float>({e[3].F(0), e[3].F(1), e[3].F(2), e[3].F(3), e[3].F(4), e[3].F(5)}),
            std::vector<float>({1, 3, 5, 2, 4, 6}));
  // 0.017453292 is pi / 180, so 180 degrees becomes about 3.14159 radians. The expected values
  // repeat the same product so that the comparison is exact.
  EXPECT_EQ(e[3].F(6), 180.0f * 0.017453292f);
  EXPECT_EQ(e[3].F(7), 90.0f * 0.017453292f);
  // The interval is kept as a raw integer word, not as a float.
  EXPECT_EQ(e[3].w[8], 4u);
  // xy base, z base, xy range, z range.
  EXPECT_EQ(std::vector<float>({e[4].F(0), e[4].F(1), e[4].F(2), e[4].F(3)}),
            std::vector<float>({1, 3, 2, 4}));
  EXPECT_EQ(e[4].w[4], 5u);
  // The file interleaves the values as 0.1, 0.2, ..., 0.8. Loading puts every first value of a
  // pair ahead of every second one.
  EXPECT_EQ(std::vector<float>(
                {e[5].F(0), e[5].F(1), e[5].F(2), e[5].F(3), e[5].F(4), e[5].F(5), e[5].F(6), e[5].F(7)}),
            std::vector<float>({0.1f, 0.3f, 0.5f, 0.7f, 0.2f, 0.4f, 0.6f, 0.8f}));
  EXPECT_EQ(e[5].w[8], 3u);
  // Trail payload: the life stays in word 0, the interval in word 1 and the spacing as float 2.
  EXPECT_EQ(e[6].w[0], 20u);
  EXPECT_EQ(e[6].F(2), 0.5f);
  EXPECT_EQ(e[7].I(1), -2);
}

// In version 5 a trail holds only life and interval (8 bytes). The spacing reads as 0, and the
// next event must start straight after those 8 bytes, or its position would come out shifted.
TEST_F(EffectLoad, VersionFiveTrailsHaveNoSpacing) {
  ew::Data d;
  d.version = 5;
  ew::Root root;
  root.rootPart.events.push_back(ew::ev(0, EV_TRAIL).u(20).u(3));
  root.rootPart.events.push_back(ew::ev(1, EV_POS).f(1).f(2).f(3));  // read right after the 8 bytes
  d.roots.push_back(root);
  L3D_EFFECT_DATA* data = load(d);
  const L3D_EFFECT_EVENT* e = data->roots[0].rootPart.events.Get();
  EXPECT_EQ(e[0].w[1], 3u);
  EXPECT_EQ(e[0].F(2), 0.0f);
  EXPECT_EQ(e[1].F(2), 3.0f);
}

// Bit 0x10000 marks a keyed root. Root flags 0x1 or 0x2 set it, as does part flag 2, while part
// flag 1 does not. A 0x10000 already present in the file is cleared, as the third case shows.
TEST_F(EffectLoad, KeyedFlagIsDerived) {
  struct Case {
    uint32_t rootFlags;
    std::vector<uint32_t> partFlags;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {0, {}, 0}, {0, {1, 2}, 0x10000}, {0x10000, {1}, 0}, {0x1, {}, 0x10001}, {0x2 | 0x100, {}, 0x10102},
  };
  // All cases share one data file, with root i holding case i.
  ew::Data d;
  for (const Case& c : cases) {
    ew::Root root;
    root.flags = c.rootFlags;
    root.rootPart.flags = 2;  // the root part never counts
    root.rootPart.events.push_back(ew::ev(0, EV_END));
    for (uint32_t f : c.partFlags) root.parts.push_back({f, {ew::ev(0, EV_END)}});
    d.roots.push_back(root);
  }
  L3D_EFFECT_DATA* data = load(d);
  ASSERT_EQ(data->rootCount, cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(data->roots[i].flags, cases[i].expected) << i;
}

// Every case is loaded against a definition with one image and one user model. Model -7 passes and
// -8 fails, model 0 passes and 1 fails, and images must lie in 0..count-1.
TEST_F(EffectLoad, ImageAndModelChecksNameTheEvent) {
  struct Case {
    ew::Event event;
    bool inPart;
    std::string text;  // empty: loads
  };
  const std::string where = "[L3DEffectManager::_Check";
  const std::vector<Case> cases = {
      {ew::ev(0, EV_IMAGE).u(0).i(-7).u(0), false, ""},
      {ew::ev(0, EV_IMAGE).u(0).u(0).u(0), true, ""},
      {ew::ev(0, EV_IMAGE).u(0).i(-8).u(0), false,
       "[L3DEffectManager::_CheckModel] root0の2個目のeventにおいて使用モデルが異常(-8)"},
      {ew::ev(0, EV_IMAGE).u(0).u(1).u(0), true,
       "[L3DEffectManager::_CheckModel] root0/part3の2個目のeventにおいて使用モデルが異常(1)"},
      {ew::ev(0, EV_IMAGE).i(-1).u(0).u(0), false,
       "[L3DEffectManager::_CheckImage] root0の2個目のeventにおいて使用イメージが異常(-1/1)"},
      {ew::ev(0, EV_IMAGE_ANIM).u(0).u(1).u(2).u(0).u(0), true,
       "[L3DEffectManager::_CheckImage] root0/part3の2個目のeventにおいて使用イメージが異常(1/1)"},
      {ew::ev(0, EV_IMAGE_SHUFFLE).u(0).u(0).u(2).i(-9).u(0), false,
       "[L3DEffectManager::_CheckModel] root0の2個目のeventにおいて使用モデルが異常(-9)"},
      {ew::ev(0, EV_IMAGE_RANDOM).u(5).u(0).u(0).u(0), false,
       "[L3DEffectManager::_CheckImage] root0の2個目のeventにおいて使用イメージが異常(5/1)"},
      {ew::ev(0, EV_IMAGE_RANDOM).u(0).u(0).u(1).u(0), true,
       "[L3DEffectManager::_CheckModel] root0/part3の2個目のeventにおいて使用モデルが異常(1)"},
  };
  // The simple definition has one image and one user model (0).
  setDefinition(ew::simpleDefinition());
  // Each load gets a fresh id and name, since loading an id a second time is fatal.
  uint32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.empty() ? "loads" : c.text);
    ew::Data d;
    ew::Root root;
    // EV_POS goes first so that the checked event is the second one, which is why the messages say
    // 2個目.
    std::vector<ew::Event> events = {ew::ev(0, EV_POS).f(0).f(0).f(0), c.event};
    if (c.inPart) {
      // Four parts put the event into part 3, which the messages name as root0/part3.
      root.parts.resize(4);
      root.parts[3].events = events;
    } else {
      root.rootPart.events = events;
    }
    d.roots.push_back(root);
    const std::string name = "data" + std::to_string(id);
    if (c.text.empty()) {
      loadData(d, id++, name.c_str());
      continue;
    }
    EXPECT_EQ(fatal([&] { loadData(d, id++, name.c_str()); }), c.text);
  }
}

TEST_F(EffectLoad, DamagedDataIsFatal) {
  setDefinition(ew::simpleDefinition());
  struct Case {
    const char* what;
    ew::Data data;
    std::string text;
  };
  ew::Data magic = ew::simpleData();
  // Only version 5 and newer up to 6 are tested as loadable here: 7 is reported as too new and 4
  // as too old.
  magic.magic = 0x54444646;
  ew::Data newer = ew::simpleData();
  newer.version = 7;
  ew::Data older = ew::simpleData();
  older.version = 4;
  ew::Data kind = ew::simpleData();
  // Kind 45 is unknown. Its single payload word only gives the reader something to consume.
  kind.roots[0].rootPart.events.push_back(ew::ev(3, 45).u(0));
  const std::vector<Case> cases = {
      {"magic", magic, "[L3DEffectManager::_LoadData] エフェクトファイル \"d.dat\" のヘッダが異常"},
      {"version 7", newer, "[L3DEffectManager::_LoadData] エフェクトファイル \"d.dat\" のバージョンが異常"},
      {"version 4", older,
       "[L3DEffectManager::_LoadData] エフェクトファイル \"d.dat\" のバージョンが古すぎる"},
      {"kind 45", kind, "[L3DEffectManager::_LoadDataPart] 不明な種類45"},
  };
  // The id moves on for every attempt, including those that fail.
  uint32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files->files["d.dat"] = c.data.masked();
    EXPECT_EQ(fatal([&] { manager.LoadData(id++, lfmDefaultPack, "d"); }), c.text);
  }
  // The unknown kind is preceded by the line naming the file.
  files->files["k.dat"] = kind.masked();
  takeLog();
  // The fatal error surfaces as LExceptGame. It is caught so the log written before it can be
  // inspected.
  try {
    manager.LoadData(id++, lfmDefaultPack, "k");
  } catch (const LExceptGame&) {
  }
  EXPECT_NE(takeLog().find("[L3DEffectManager::_LoadDataPart] エフェクトファイル \"k\" 内でエラー発生\n"),
            std::string::npos);

  // Counts beyond what the file holds, and a file cut short, are the read failure before any allocation.
  const std::string plain = ew::simpleData().plain();
  // Overwrites bytes 8..11, which hold the root count, with 0xffffffff.
  std::string roots = plain.substr(0, 8) + std::string("\xff\xff\xff\xff", 4) + plain.substr(12);
  // Overwrites bytes 20..23, which hold the event count, with a value far beyond the file. The
  // third input is the plain file minus its last byte.
  std::string events = plain.substr(0, 20) + std::string("\x00\x00\x00\x40", 4) + plain.substr(24);
  for (const std::string& bytes : {roots, events, plain.substr(0, plain.size() - 1)}) {
    files->files["c.dat"] = modelwriter::mask(bytes);
    EXPECT_EQ(fatal([&] { manager.LoadData(id++, lfmDefaultPack, "c"); }),
              "ファイル \"c.dat\" を読み込めませんでした。");
  }
}

TEST_F(EffectLoad, DataIdsAndLookups) {
  setDefinition(ew::simpleDefinition());
  EXPECT_EQ(manager.GetFirstData(), nullptr);
  // Id 0 is rejected before any file is read.
  EXPECT_EQ(fatal([&] { manager.LoadData(0, lfmDefaultPack, "x"); }),
            "[L3DEffectManager::LoadData] 無効なNNID(0)");
  // A missing file is no failure: the data exists without effects and keeps its id.
  L3D_EFFECT_DATA* missing = manager.LoadData(7, lfmDefaultPack, "absent");
  EXPECT_NE(takeLog().find("[L3DEffectManager::_LoadData] \"absent\" isn't exist"), std::string::npos);
  EXPECT_EQ(missing->rootCount, 0u);
  EXPECT_EQ(fatal([&] { manager.LoadData(7, lfmDefaultPack, "other"); }),
            "[L3DEffectManager::LoadData] すでに \"other\" は読み込まれている");
  L3D_EFFECT_DATA* second = loadData(ew::simpleData(), 9, "effect/effdata");
  // With ids 7 and 9 loaded, GetFirstData returns 7, which was loaded first. FindData returns null
  // for an unused id.
  EXPECT_EQ(manager.GetFirstData(), missing);
  EXPECT_EQ(manager.FindData(9), second);
  EXPECT_EQ(manager.FindData(8), nullptr);
  EXPECT_STREQ(second->name, "effect/effdata");

  // ReleaseAll frees every data entry, empties the definition tables and clears defName.
  manager.ReleaseAll();
  EXPECT_EQ(manager.GetFirstData(), nullptr);
  EXPECT_EQ(manager.imageCount, 0u);
  EXPECT_EQ(manager.defName[0], '\0');
}

TEST_F(EffectLoad, SoundGroupsAreCountedByTheirHolders) {
  L3D_EFFECT_DATA* data = load(ew::simpleData());
  // These addresses serve only as distinct markers, compared against what the host records.
  auto* g1 = reinterpret_cast<L3DSeGroup*>(0x1000);
  auto* g2 = reinterpret_cast<L3DSeGroup*>(0x2000);
  L3DSeGroup* first[3] = {g1, nullptr, g2};
  // Only the two non-null groups get a ref. All three entries, null included, are stored.
  manager.SetSeGroups(data, 3, first);
  ASSERT_EQ(host.se.size(), 2u);
  EXPECT_EQ(host.se[0].op + host.se[1].op, "refref");
  EXPECT_EQ(data->seGroupCount, 3u);
  EXPECT_EQ(data->seGroups[2], g2);
  host.se.clear();
  L3DSeGroup* second[1] = {g2};
  // Replacing the list makes three unload calls before the one ref of the new list, so releasing
  // comes first.
  manager.SetSeGroups(data, 1, second);
  std::vector<std::string> ops;
  for (const SeCall& c : host.se) ops.push_back(c.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"unload", "unload", "unload", "ref"}));
  host.se.clear();
  // Only g2, still held, is unloaded.
  manager.ReleaseAll();
  ASSERT_EQ(host.se.size(), 1u);
  EXPECT_EQ(host.se[0].op, "unload");
  EXPECT_EQ(host.se[0].group, g2);
  // Null data is fatal, and the message names Play.
  EXPECT_EQ(fatal([&] { manager.SetSeGroups(nullptr, 1, second); }),
            "[L3DEffectManager::Play] 無効なエフェクトデータ");
}

}  // namespace
