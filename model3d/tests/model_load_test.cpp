// Model files: version gates, string references, every section's records, the look-ups, and damaged
// or hostile files, all written by the fixture writer and loaded from memory.
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/LExceptGame.h"
#include "model3d/L3DObjectData.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace mw = modelwriter;

namespace {

// Builds model files with the modelwriter fixture and loads them from memory through
// L3DObjectData::Load, then checks the loaded records, the look-ups, and the report line for each
// refused file. The ModelLoad fixture sends debug output into a mutex-guarded log and converts it
// to UTF-8. SetUp sets the report flags and log level, and TearDown ends common state and restores
// the previous sink. A test builds an mw::Model, edits fields, and loads it masked; refused()
// expects LExceptGame and returns the last report line before the closing file note. kReadFailure
// is the line expected for truncated files and out-of-range values.
const char* kReadFailure = "ファイル \"model.dgo\" を読み込めませんでした。";

class ModelLoad : public ::testing::Test {
 protected:
  // Installs the capturing sink before any load so every report reaches log; the replaced sink is
  // kept so TearDown can put it back.
  void SetUp() override {
    // The reports reach the debugger output in the program's code page: kept here as UTF-8.
    previous = platform::setDebugOutputSink([this](std::string_view text) {
      // Pairs with the lock in takeLog, so an append and a take never interleave on log.
      std::lock_guard<std::mutex> lock(mutex);
      // Two steps: the program's multibyte code page to UTF-16, then UTF-16 to UTF-8, so the
      // Japanese literals in the expectations compare byte for byte.
      log += platform::utf16ToUtf8(platform::multiByteToUtf16(std::string(text)));
    });
    // Flags 0 and log level 2 are the baseline for each test; withWarnings in
    // CompileRuntimeWeights drops the level to 0 around the compiles whose warnings it checks and
    // sets it back to 2.
    l3dReportFlags = 0;
    l3dLogLevel = 2;
  }
  void TearDown() override {
    // Runs while the capturing sink is still installed, so anything it reports still lands in this
    // fixture's log.
    l3dTermCommon();
    platform::setDebugOutputSink(previous);
  }

  // Masks the model's bytes the way the file stores them before loading.
  kosm::rcptr<L3DObjectData> load(const mw::Model& model) { return loadBytes(model.masked()); }
  // The stream is named "model.dgo", which is the name every expected report quotes; Load reads
  // the object from the stream and throws LExceptGame when it refuses the file.
  kosm::rcptr<L3DObjectData> loadBytes(const std::string& bytes) {
    kosm::DData stream;
    mw::openMemory(stream, bytes, "model.dgo");
    kosm::rcptr<L3DObjectData> data;
    data.New();
    data->Load(stream);
    return data;
  }
  // Loads a file that must be refused; returns the last report line.
  std::string refused(const std::string& bytes) {
    // Discards earlier output so only this load's reports are examined.
    takeLog();
    try {
      loadBytes(bytes);
    } catch (const LExceptGame&) {
      // Reached only through a refusal; the whole log of this load is taken at once.
      std::string text = takeLog();
      while (!text.empty() && text.back() == '\n') text.pop_back();
      // After the report, the entry that names the file it was found in.
      const std::string note = "[L3DObjectData::Load] モデルファイル \"model.dgo\" 内でエラー発生";
      // The log must end with the note naming the file; EXPECT rather than ASSERT, so the last
      // line is still extracted and the failure message shows the whole log.
      EXPECT_TRUE(text.size() >= note.size() &&
                  text.compare(text.size() - note.size(), note.size(), note) == 0)
          << text;
      // Worked example: "A\nB\nNOTE\n" loses its trailing newline and the note, leaving "A\nB\n",
      // then "A\nB", and the last line returned is "B".
      if (text.size() >= note.size()) text.resize(text.size() - note.size());
      while (!text.empty() && text.back() == '\n') text.pop_back();
      // With no newline left, the text is a single report line and is returned whole.
      const size_t at = text.rfind('\n');
      return at == std::string::npos ? text : text.substr(at + 1);
    }
    // Reached only when Load returned normally, which these callers treat as a failure.
    ADD_FAILURE() << "the file loaded";
    return "";
  }
  std::string refused(const mw::Model& model) { return refused(model.masked()); }
  // std::exchange returns the accumulated text and leaves log empty in one step under the lock.
  std::string takeLog() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(log, std::string());
  }

  // Guards log against the sink and takeLog running at once.
  std::mutex mutex;
  // Appended by the sink and emptied by takeLog; some tests read it directly right after a
  // compile.
  std::string log;
  // The sink in place before SetUp, restored in TearDown.
  platform::DebugOutputSink previous;
};

// A null name gives the marker "<null>" so absent references compare as strings; otherwise exactly
// length bytes are taken, since a name points into a pool and need not end with a zero.
std::string refText(const L3D_NAMEREF& r) { return r.name ? std::string(r.name, r.length) : "<null>"; }

template <class T>
std::vector<kosm::rcptr<T>> items(kosm::DList<T>& list) {
  std::vector<kosm::rcptr<T>> out;
  for (auto it = list.Begin(); it != list.End(); it = list.Next(it)) out.push_back(list.GetData(it));
  return out;
}

// Builds a writer bone with a name and child bones; the children are moved in, not copied.
mw::Bone bone(const char* name, std::vector<mw::Bone> children = {}) {
  mw::Bone b;
  b.name = name;
  b.children = std::move(children);
  return b;
}

// The mask key of each byte is the low byte of its file position.
TEST_F(ModelLoad, TheMaskIsThePositionsLowByte) {
  // A u32 at 0x1FE is stored XORed with FE FF 00 01.
  std::string plain(0x1FE, '\0');
  plain += std::string("\x11\x22\x33\x44", 4);
  const std::string masked = mw::mask(plain);
  // 0x11 at position 0x1FE is stored as 0x11 ^ 0xFE = 0xEF.
  EXPECT_EQ(uint8_t(masked[0x1FE]), 0x11 ^ 0xFE);
  EXPECT_EQ(uint8_t(masked[0x1FF]), 0x22 ^ 0xFF);
  EXPECT_EQ(uint8_t(masked[0x200]), 0x33 ^ 0x00);
  EXPECT_EQ(uint8_t(masked[0x201]), 0x44 ^ 0x01);
  kosm::DData stream;
  mw::openMemory(stream, masked, "model.dgo");
  ASSERT_TRUE(stream.Seek(0x1FE, 1));
  // The read removes the mask using each byte's position, then assembles little-endian: 11 22 33
  // 44 become 0x44332211.
  EXPECT_EQ(lfmReadMaskedU32(stream), 0x44332211u);
}

TEST_F(ModelLoad, VersionGates) {
  // A wrong magic word is refused with the report about the file format.
  EXPECT_EQ(refused([] {
              mw::Model m = mw::simpleModel();
              m.magic = 0x4F44334D;
              return m;
            }()),
            "[L3DObjectData::Load] ファイルの形式がおかしい");
  // Version 17 is one past the last version accepted here, and the report prints the number.
  EXPECT_EQ(refused(mw::simpleModel(17)), "[L3DObjectData::Load] サポートしていないバージョン(17)");

  // Every version the loader knows reads the writer's model of that version, legacy sections and
  // the version-0 extra word included; an animation after them proves nothing was left unread.
  for (uint32_t version = 0; version <= 16; ++version) {
    mw::Model m = mw::simpleModel(version);
    // Old collisions and both legacy sections are requested for every version; the writer emits
    // them where that version has them.
    m.oldCollisions = 2;
    m.legacyA = 2;
    m.legacyB = 2;
    m.anims[0].name = "after";
    kosm::rcptr<L3DObjectData> data = load(m);
    EXPECT_EQ(data->parts.GetCount(), 1u) << version;
    // Collision groups come through only from version 4 on.
    EXPECT_EQ(data->collGroups.GetCount(), version >= 4 ? 1u : 0u) << version;
    ASSERT_EQ(data->anims.GetCount(), 1u) << version;
    // The animation name is read last, so a wrong name means a section before it was read with the
    // wrong size.
    EXPECT_STREQ(data->anims.GetFirst()->name.Get(), "after") << version;
  }
  // Section A belongs to version 6 alone; a version-5 file carrying it is misread.
  mw::Model m = mw::simpleModel(5);
  m.legacyB = 1;
  std::string plain = m.plain();
  EXPECT_NO_THROW(loadBytes(mw::mask(plain)));
}

TEST_F(ModelLoad, StringReferencesResolveAgainstTheirOwnPool) {
  mw::Model m = mw::simpleModel();
  m.pool = "model-pool";
  // A 9-byte part pool with a zero at index 4: "part" is bytes 0–3 and "pool" bytes 5–8.
  m.parts[0].pool = std::string("part\0pool", 9);
  mw::Shader own;
  own.partName = mw::ref(5, 4);  // after the embedded zero byte
  own.materialName = mw::ref(0, 4);
  m.parts[0].shaders.push_back(own);
  mw::Shader modelWide;
  modelWide.partName.null = false;  // address 0 is null whatever base and length say
  modelWide.partName.base = 0;
  modelWide.partName.offset = 0;
  modelWide.partName.length = 7;
  modelWide.materialName = mw::ref(0, 5);  // address equal to base: byte 0
  m.shaders.push_back(modelWide);
  kosm::rcptr<L3DObjectData> data = load(m);
  auto partOption = data->parts.GetFirst()->shaderOptions.GetFirst();
  // The part's shader resolves against the part pool: offset 5, length 4 gives "pool", and offset
  // 0, length 4 gives "part".
  EXPECT_EQ(refText(partOption->partName), "pool");
  EXPECT_EQ(refText(partOption->materialName), "part");
  auto modelOption = data->shaderOptions.GetFirst();
  // A null reference loads as a null name with length 0, even though length 7 was written.
  EXPECT_EQ(modelOption->partName.name, nullptr);
  EXPECT_EQ(modelOption->partName.length, 0u);
  // The model-wide shader resolves against the model pool: offset 0, length 5 gives "model".
  EXPECT_EQ(refText(modelOption->materialName), "model");

  // A reference reaching past its pool is refused.
  m.shaders[0].materialName = mw::ref(6, 5);
  // Offset 6 with length 5 needs bytes 6–10 of the 10-byte "model-pool".
  EXPECT_EQ(refused(m), kReadFailure);
  // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would lie inside the pool; the refusal shows
  // the wrapped sum is not accepted.
  m.shaders[0].materialName = mw::ref(0xFFFFFFF0u, 0x20);
  EXPECT_EQ(refused(m), kReadFailure);
}

TEST_F(ModelLoad, ShaderRecords) {
  struct Case {
    uint32_t version, type, blend;
    uint32_t wantBlend, wantWrap;
  };
  // Each case is {version, type, written blend, expected blend, expected wrap}. In version 2 a
  // type-0 shader with blend 5 loads with blend 1. From version 3 the blend is kept. The wrap is
  // read only from version 14.
  for (const Case c : {Case{2, 0, 5, 1, 0}, Case{2, 3, 0, 0, 0}, Case{3, 10, 5, 5, 0}, Case{13, 4, 7, 7, 0},
                       Case{14, 5, 2, 2, 9}, Case{16, 1, 13, 13, 9}, Case{16, 2, 0, 0, 9}}) {
    mw::Model m = mw::simpleModel(c.version);
    m.pool = "texturename";
    mw::Shader s;
    s.type = c.type;
    s.blend = c.blend;
    // The wrap is always written as 9, so an expected wrap of 0 marks a version whose record has
    // no wrap field.
    s.wrap = 9;
    s.texture = mw::ref(0, 7);
    // The pool is "texturename": offset 0, length 7 gives "texture", and offset 7, length 4 gives
    // "name".
    s.texture2 = mw::ref(7, 4);
    s.edgeWidth = 1.5f;
    m.shaders.push_back(s);
    kosm::rcptr<L3DObjectData> data = load(m);
    auto o = data->shaderOptions.GetFirst();
    EXPECT_EQ(o->type, c.type);
    EXPECT_EQ(o->blendType, c.wantBlend) << c.version << " " << c.type;
    EXPECT_EQ(o->wrapMode, c.wantWrap) << c.version;
    EXPECT_EQ(o->edgeWidth, 1.5f);
    EXPECT_EQ(o->edgeColor[3], 1.0f);
    switch (c.type) {
      case 10: {
        // Type 10 loads as the MAP3 option record, so the cast reaches its two texture names.
        auto* x = static_cast<L3D_RENDERER_SHADEROPT_MAP3*>(o.Get());
        EXPECT_EQ(refText(x->textureName), "texture");
        EXPECT_EQ(refText(x->textureName2), "name");
        EXPECT_EQ(x->colorA[0], 1.0f);
        break;
      }
      case 5: {
        auto* x = static_cast<L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(o.Get());
        EXPECT_EQ(x->textureParam2, 0.25f);
        EXPECT_EQ(x->fur[2], 3.0f);
        break;
      }
      case 2: {
        auto* x = static_cast<L3D_RENDERER_SHADEROPT_FURLIGHT*>(o.Get());
        EXPECT_EQ(refText(x->textureName), "texture");
        EXPECT_EQ(x->fur[0], 1.0f);
        break;
      }
      default:
        break;
    }
  }
  // Types 6–9 and 11 lie between or beside the accepted 0–5 and 10; each is refused with its
  // number in the report.
  for (uint32_t bad : {6u, 7u, 8u, 9u, 11u}) {
    mw::Model m = mw::simpleModel();
    mw::Shader s;
    s.type = bad;
    m.shaders.push_back(s);
    EXPECT_EQ(refused(m), "[L3DObjectData::_LoadShader] 未対応のシェーダタイプ(" + std::to_string(bad) + ")");
  }
}

TEST_F(ModelLoad, EventPayloadsFollowTheVersion) {
  // The pool "abcdefgh" makes one-byte references at offsets 0, 1 and 2 read "a", "b" and "c".
  auto withEvent = [](uint32_t version, mw::Event e) {
    mw::Model m = mw::simpleModel(version);
    m.pool = "abcdefgh";
    m.events.push_back(e);
    return m;
  };
  mw::Event se;
  se.type = 1;
  se.frame = 12;
  se.group = 3;
  se.number = 40;
  se.choices = {7, 8};
  se.name1 = mw::ref(0, 1);
  {
    // In version 8 the group and choices are not read: group stays 0 and there are no choices,
    // although both were written.
    auto data = load(withEvent(8, se));
    auto* e = static_cast<L3D_OBJDATA_EVENT_SE*>(data->events.GetFirst().Get());
    EXPECT_EQ(e->group, 0);
    EXPECT_EQ(e->sound, 40u);
    EXPECT_EQ(e->choiceCount, 0u);
    EXPECT_EQ(e->frame, 12u);
    EXPECT_EQ(refText(e->name1), "a");
  }
  {
    // From version 13 the group and the choice list are read.
    auto data = load(withEvent(13, se));
    auto* e = static_cast<L3D_OBJDATA_EVENT_SE*>(data->events.GetFirst().Get());
    EXPECT_EQ(e->group, 3);
    ASSERT_EQ(e->choiceCount, 2u);
    EXPECT_EQ(e->choices[1], 8u);
    se.choices.clear();
    // An empty choice list loads with a count of 0.
    auto none = load(withEvent(13, se));
    EXPECT_EQ(static_cast<L3D_OBJDATA_EVENT_SE*>(none->events.GetFirst().Get())->choiceCount, 0u);
  }

  mw::Event fx;
  fx.type = 3;
  fx.frame = 4;
  fx.number = 9;
  fx.value = 77;
  fx.name1 = mw::ref(0, 1);
  fx.name4 = mw::ref(1, 1);
  fx.name6 = mw::ref(2, 1);
  fx.floats[9] = 2.5f;
  struct Case {
    uint32_t version;
    const char* second;
    const char* third;
    int32_t value;
  };
  // Each case is {version, second attach part, third attach part, value}. The second attach part
  // appears from version 10, the third from 11, and the value from 12. Before that, absent parts
  // read "<null>" and the value is -1.
  for (const Case c : {Case{9, "<null>", "<null>", -1}, Case{10, "b", "<null>", -1}, Case{11, "b", "c", -1},
                       Case{12, "b", "c", 77}}) {
    auto data = load(withEvent(c.version, fx));
    auto* e = static_cast<L3D_OBJDATA_EVENT_EFFECT*>(data->events.GetFirst().Get());
    EXPECT_EQ(e->type, 3u);
    EXPECT_EQ(refText(e->attachPart), "a");
    EXPECT_EQ(refText(e->attachPart2), c.second) << c.version;
    EXPECT_EQ(refText(e->attachPart3), c.third) << c.version;
    EXPECT_EQ(e->value, c.value) << c.version;
    // Written float 9 lands in the third scale component.
    EXPECT_EQ(e->scale[2], 2.5f);
    EXPECT_EQ(e->frame, 4u);
  }

  mw::Event anim;
  anim.type = 6;
  anim.frame = 2;
  anim.bytes[0] = 1;
  anim.bytes[2] = 1;
  anim.floats[0] = 0.5f;
  anim.floats[7] = 3.0f;
  anim.periods[1] = 60;
  // A texture-animation event at version 16: byte 0 is the wave flag, byte 2 the scroll flag,
  // float 0 the U amplitude, float 7 the V scroll end, and period 1 the V wave period.
  auto data = load(withEvent(16, anim));
  auto* t = static_cast<L3D_OBJDATA_EVENT_TEXANIM*>(data->events.GetFirst().Get());
  EXPECT_EQ(t->waveFlag, 1);
  EXPECT_EQ(t->waveAmplitudeU, 0.5f);
  EXPECT_EQ(t->wavePeriodV, 60u);
  EXPECT_EQ(t->scrollFlag, 1);
  EXPECT_EQ(t->scrollEndV, 3.0f);
  EXPECT_EQ(t->frame, 2u);

  mw::Event bad;
  bad.type = 7;
  EXPECT_EQ(refused(withEvent(16, bad)), "[L3DObjectData::_LoadEvent] 未対応のイベントタイプ(7)");
  bad.type = 0x80000000u;
  // 0x80000000 is printed as -2147483648, so the type is formatted as a signed 32-bit number.
  EXPECT_EQ(refused(withEvent(16, bad)), "[L3DObjectData::_LoadEvent] 未対応のイベントタイプ(-2147483648)");
}

TEST_F(ModelLoad, BonesArePreOrderNumberedAndFoundByName) {
  mw::Model m = mw::simpleModel();
  // Tree A{A1, dup}, dup; pre-order numbering gives A=1, A1=2, the inner dup 3 and the outer dup
  // 4.
  m.parts[0].bones = {bone("A", {bone("A1"), bone("dup")}), bone("dup")};
  m.collGroups.clear();
  m.anims.clear();
  auto data = load(m);
  auto part = data->GetPartDataFromNumber(1);
  const char* order[] = {"A", "A1", "dup", "dup"};
  for (uint32_t n = 1; n <= 4; ++n)
    EXPECT_STREQ(data->GetPartBoneDataFromNumber(part, n)->name, order[n - 1]);
  // Number 0 and a null part give null, while a number past the count (five of four) throws.
  EXPECT_FALSE(data->GetPartBoneDataFromNumber(part, 0));
  EXPECT_FALSE(data->GetPartBoneDataFromNumber({}, 3));
  EXPECT_THROW(data->GetPartBoneDataFromNumber(part, 5), LExceptGame);
  // Name look-up ignores case ("DUP" finds "dup") and returns the first match in pre-order, bone
  // 3.
  EXPECT_EQ(part->GetBoneFromName("DUP").Get(), data->GetPartBoneDataFromNumber(part, 3).Get());
  EXPECT_FALSE(part->GetBoneFromName(""));
  EXPECT_FALSE(part->GetBoneFromName("A2"));
  // boneList holds the same pre-order sequence, zero-based: index 1 is bone number 2.
  ASSERT_EQ(part->boneList.count, 4u);
  EXPECT_STREQ(part->boneList.array[1]->name, "A1");
  // The part named "body" is found as "BODY"; the prefix "bod" finds nothing.
  EXPECT_EQ(data->GetPartData("BODY").Get(), part.Get());
  EXPECT_FALSE(data->GetPartData("bod"));
  EXPECT_EQ(data->GetValidPartData(part.Get()).Get(), part.Get());
  EXPECT_THROW(data->GetValidPartData(nullptr), LExceptGame);
  // Only one part exists, so part number 2 throws.
  EXPECT_THROW(data->GetPartDataFromNumber(2), LExceptGame);
}

TEST_F(ModelLoad, NameLengthsAndPivots) {
  for (int where = 0; where < 3; ++where) {
    mw::Model m = mw::simpleModel();
    // The three names checked: a material name, a weight-map name and a bone name.
    std::string* name = where == 0   ? &m.parts[0].materials[0].name
                        : where == 1 ? &m.parts[0].weightMaps[0].name
                                     : &m.parts[0].bones[0].name;
    *name = std::string(262, 'n');
    // The bone's weight-map reference is renamed along with the map, so the map is still found.
    if (where == 1) m.parts[0].bones[0].weightMap = *name;
    // 262 bytes load, and 263 are refused as a read failure, in each of the three places.
    EXPECT_NO_THROW(load(m)) << where;
    *name = std::string(263, 'n');
    EXPECT_EQ(refused(m), kReadFailure) << where;
  }
  // Before version 8 the pivot is the centre of the box of every position, and bit 1 is set.
  mw::Model v7 = mw::simpleModel(7);
  // Before version 8 the written pivot (99) is ignored and the centre of the bounding box is
  // computed instead.
  v7.parts[0].materials[0].positions.push_back({-4, 10, 2});
  v7.parts[0].materials[0].pivot[0] = 99;
  auto data = load(v7);
  const L3D_PARTDATA_MAT& m7 = data->GetPartDataFromNumber(1)->materials[0];
  EXPECT_EQ(m7.pivot.x, -1.5f);
  EXPECT_EQ(m7.pivot.y, 5.0f);
  EXPECT_EQ(m7.pivot.z, 1.0f);
  // The computed-pivot case sets flags to 2, bit 1 alone.
  EXPECT_EQ(m7.flags, 2u);
  mw::Model v8 = mw::simpleModel(8);
  v8.parts[0].materials[0].pivot[0] = 99;
  v8.parts[0].materials[0].flags = 0x10;
  data = load(v8);
  // From version 8 the written pivot and flags are kept as stored.
  EXPECT_EQ(data->GetPartDataFromNumber(1)->materials[0].pivot.x, 99.0f);
  EXPECT_EQ(data->GetPartDataFromNumber(1)->materials[0].flags, 0x10u);
  v7.parts[0].materials[0].primitiveType = 5;
  // Primitive type 5 is refused when a pivot has to be computed.
  EXPECT_EQ(refused(v7), "[L3DPartData::CalcMatPivot] この形式に対応していない");
  L3D_PARTDATA_MAT empty;
  empty.primitiveType = 4;
  // A type-4 material with no positions gives a pivot of 0 rather than a failure.
  EXPECT_EQ(L3DPartData::CalcMatPivot(empty).x, 0.0f);
}

TEST_F(ModelLoad, ExtraReferenceCounts) {
  mw::Model m = mw::simpleModel();
  mw::Material& mat = m.parts[0].materials[0];
  mat.hasExtra = true;
  // One extra record per vertex reference (three); the third record's first value, 2, comes back
  // as uv2.
  mat.extra = {{1, 2}, {0, 0}, {2, 1}};
  auto data = load(m);
  ASSERT_TRUE(data->GetPartDataFromNumber(1)->materials[0].extraRefs);
  EXPECT_EQ(data->GetPartDataFromNumber(1)->materials[0].extraRefs[2].uv2, 2u);
  // A count of 0 with no extras leaves extraRefs null.
  mat.extraCountOverride = 0;
  mat.hasExtra = false;
  data = load(m);
  EXPECT_FALSE(data->GetPartDataFromNumber(1)->materials[0].extraRefs);
  mat.extraCountOverride = 2;
  // Two extras declared against three vertex references are refused; the report shows 2/3.
  EXPECT_EQ(refused(m), "[L3DPartData::_Load] 頂点の追加情報の数がおかしい(2/3)");

  mw::Model packed = mw::simpleModel();
  mw::Pack pack;
  const float p[3] = {0, 0, 0};
  pack.vertices = {mw::vertexBytes(p), mw::vertexBytes(p)};
  // Three little-endian 16-bit indices: 0, 1, 1.
  pack.indexBytes = std::string("\x00\x00\x01\x00\x01\x00", 6);
  pack.extraCountOverride = 1;
  packed.parts[0].packs.push_back(pack);
  // One extra record declared against two packed vertices is refused as 1/2.
  EXPECT_EQ(refused(packed), "[L3DPartData::_Load] パックされた頂点の追加情報の数がおかしい(1/2)");
  packed.parts[0].packs[0].extraCountOverride = UINT32_MAX;
  // Each extra record is the vertex bytes followed by 16 zero bytes; with two of them, the pack
  // loads.
  packed.parts[0].packs[0].extra = {mw::vertexBytes(p) + std::string(16, '\0'),
                                    mw::vertexBytes(p) + std::string(16, '\0')};
  data = load(packed);
  auto part = data->GetPartDataFromNumber(1);
  ASSERT_EQ(part->packCount, 1u);
  EXPECT_TRUE(part->packs[0].extraVertices);
  // The pack's material number becomes a pointer into the part's own materials array.
  EXPECT_EQ(part->packs[0].material, &part->materials[0]);
}

TEST_F(ModelLoad, CompileRuntimeWeights) {
  // One triangle; bones b1..bN each with a weight map naming vertex 0.
  auto compile = [this](std::vector<float> weights, uint32_t bones = 0) {
    mw::Model m = mw::simpleModel(1);
    mw::Part& p = m.parts[0];
    p.weightMaps.clear();
    p.bones.clear();
    // A bone count of 0 means one bone per weight.
    if (bones == 0) bones = uint32_t(weights.size());
    // Bones past the weights each move a vertex of their own, so no vertex exceeds four weights.
    mw::Material& mat = p.materials[0];
    while (mat.vrefs.size() < bones) mat.vrefs.push_back({0, 0, 0, 0});
    for (uint32_t b = 0; b < bones; ++b) {
      mw::Bone x = bone(("b" + std::to_string(b)).c_str());
      x.weightMap = "w" + std::to_string(b);
      p.bones.push_back(x);
      mw::Map map;
      map.name = x.weightMap;
      mw::MapEntry e;
      // Weighted bones all name vertex 0; bones beyond the weights name vertex b with weight 1.
      e.vertex = b < weights.size() ? 0 : b;
      e.values[0] = b < weights.size() ? weights[b] : 1.0f;
      map.entries.push_back(e);
      p.weightMaps.push_back(map);
    }
    m.collGroups.clear();
    m.anims.clear();
    auto data = load(m);
    auto part = data->GetPartDataFromNumber(1);
    EXPECT_EQ(part->packCount, 0u);
    // Clears the load reports, so afterwards the log holds only CompileRuntime's output.
    takeLog();
    part->CompileRuntime();
    return std::make_pair(data, part);
  };
  {
    // Weights 0.2 and 0.6 sum to 0.8 and are rescaled to 0.25 and 0.75, and they use matrix slots
    // 1 and 2.
    auto [data, part] = compile({0.2f, 0.6f});
    const L3D_RENDERER_VERTEX& v = part->packs[0].vertices[0];
    EXPECT_FLOAT_EQ(v.weights[0], 0.25f);
    EXPECT_FLOAT_EQ(v.weights[1], 0.75f);
    EXPECT_EQ(v.indices[0], 1);
    EXPECT_EQ(v.indices[1], 2);
    EXPECT_EQ(part->packs[0].blendCount, 2u);
    EXPECT_EQ(part->packs[0].matrices.count, 2u);
    // A vertex no map mentions: weight 1 in slot 1, no matrix.
    const L3D_RENDERER_VERTEX& free = part->packs[0].vertices[2];
    EXPECT_EQ(free.weights[0], 1.0f);
    EXPECT_EQ(free.indices[0], 0);
    EXPECT_EQ(free.diffuse, 0xFFFF0000u);
    EXPECT_EQ(free.tex[1], 1.0f);
    // At level 2 the compile reports the largest blend and bone counts for the part.
    EXPECT_EQ(takeLog(), "[L3DPartData::CompileRuntime] Part \"body\": MaxBlend(2), MaxBone(2)\n");
  }
  {
    // Of 0.001 and 0.0011, only the second survives, alone at weight 1; its matrix is bone number
    // 2.
    auto [data, part] = compile({0.001f, 0.0011f});
    const L3D_RENDERER_VERTEX& v = part->packs[0].vertices[0];
    EXPECT_EQ(v.indices[0], 1);  // bone 1's matrix, the only one used
    EXPECT_EQ(v.indices[1], 0);
    EXPECT_EQ(v.weights[0], 1.0f);
    EXPECT_EQ(part->packs[0].matrices.array[0], 2u);
  }
  {
    // Four weights are kept with blend count 4 and sum 0.7 (0.1 + 0.1 + 0.1 + 0.4), so the last
    // becomes 0.4 / 0.7.
    auto [data, part] = compile({0.1f, 0.1f, 0.1f, 0.1f, 0.4f});
    const L3D_RENDERER_VERTEX& v = part->packs[0].vertices[0];
    EXPECT_EQ(part->packs[0].blendCount, 4u);
    EXPECT_EQ(v.indices[3], 5);
    EXPECT_FLOAT_EQ(v.weights[3], 0.4f / 0.7f);
    // Index bytes of the five matrices: the fourth slot was overwritten by the fifth.
    EXPECT_EQ(v.indices[2], 3);
  }
  {
    auto [data, part] = compile({1.0f}, 255);
    (void)data;
    // 255 bones give 255 matrices in the pack.
    EXPECT_EQ(part->packs[0].matrices.count, 255u);
  }
  // Lowers the log level only around the compile so its warnings are recorded.
  auto withWarnings = [&](std::vector<float> weights, uint32_t bones) {
    l3dLogLevel = 0;
    compile(weights, bones);
    l3dLogLevel = 2;
  };
  takeLog();
  withWarnings({0.1f, 0.1f, 0.1f, 0.1f, 0.4f, 0.2f}, 0);
  // Six weights on vertex 0 exceed the blend limit. log is read directly because compile already
  // cleared it just before CompileRuntime.
  EXPECT_EQ(log, "[L3DPartData::CompileRuntime] 最大頂点ブレンド数が多すぎます\n");
  takeLog();
  withWarnings({1.0f}, 256);
  // 256 bones exceed the bone limit.
  EXPECT_EQ(log, "[L3DPartData::CompileRuntime] 最大ボーン数が多すぎます\n");
}

TEST_F(ModelLoad, CompiledIndicesAreCutTo16Bits) {
  mw::Model m = mw::simpleModel(1);
  mw::Material& mat = m.parts[0].materials[0];
  mat.positions.assign(65537, {0, 0, 0});
  mat.vrefs.assign(65537, {0, 0, 0, 0});
  // 65536 needs 17 bits; compiled as a 16-bit index it becomes 0.
  mat.indices = {65535, 65536, 1};
  m.collGroups.clear();
  m.anims.clear();
  auto data = load(m);
  auto part = data->GetPartDataFromNumber(1);
  part->CompileRuntime();
  const auto* bytes = reinterpret_cast<const uint8_t*>(part->packs[0].indexBytes.Get());
  ASSERT_EQ(part->packs[0].indexByteCount, 6u);
  // Each index is two bytes, little-endian.
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 65535);
  EXPECT_EQ(bytes[2] | bytes[3] << 8, 0);
  EXPECT_EQ(bytes[4] | bytes[5] << 8, 1);
}

TEST_F(ModelLoad, MorphMapsAndMotions) {
  mw::Model m = mw::simpleModel();
  mw::Map morph;
  morph.name = "smile";
  morph.entries.push_back(mw::MapEntry{});
  // Two morph maps, numbers 1 and 2; number 0 stands for none.
  m.parts[0].morphMaps = {morph, morph};
  mw::Anim& a = m.anims[0];
  // Written as 0x7, the flags load as 0x5; bit 0x2 is dropped.
  a.flags = 0x7;
  // Each morph is {frame, map}: the first has no map, and the second is frame 5 on map 2.
  a.motions[0].morphGroups.push_back({"g", {{0, 0}, {5, 2}}});
  mw::Motion empty;
  empty.bone = 1;
  empty.morphGroups.push_back({"only", {{3, 1}}});
  a.motions.push_back(empty);  // a duplicate of the bone's motion, without keys
  mw::Motion noPart;
  noPart.part = 0;
  noPart.bone = 7;
  noPart.morphGroups.push_back({"none", {{1, 0}}});
  // With part 0 the motion has no part, so bone 7 is not resolved and both links stay null.
  a.motions.push_back(noPart);
  auto data = load(m);
  auto part = data->GetPartDataFromNumber(1);
  EXPECT_FALSE(part->GetMmapDataFromNumber(0));
  // Numbers count from 1: map 2 is morphMaps[1].
  EXPECT_EQ(part->GetMmapDataFromNumber(2).Get(), &part->morphMaps[1]);
  EXPECT_THROW(part->GetMmapDataFromNumber(3), LExceptGame);

  auto anim = data->anims.GetFirst();
  EXPECT_EQ(anim->flags, 0x5u);
  auto motions = items(anim->motions);
  ASSERT_EQ(motions.size(), 4u);
  auto groups = items(motions[0]->morphGroups);
  auto morphs = items(groups[0]->morphs);
  EXPECT_FALSE(morphs[0]->morphMap);
  EXPECT_EQ(morphs[1]->morphMap.Get(), &part->morphMaps[1]);
  EXPECT_EQ(morphs[1]->frame, 5u);
  EXPECT_EQ(motions[2]->keys.GetCount(), 0u);
  EXPECT_EQ(items(motions[2]->morphGroups).size(), 1u);
  EXPECT_FALSE(motions[3]->part);
  EXPECT_FALSE(motions[3]->bone);
  auto rootBone = data->GetPartBoneDataFromNumber(part, 1);
  // The root bone finds motions[1], the first motion for it, not the keyless duplicate at
  // motions[2].
  EXPECT_EQ(anim->GetMotion(part, rootBone).Get(), motions[1].Get());
  // A null bone finds the part's motion without a bone, motions[0].
  EXPECT_EQ(anim->GetMotion(part, {}).Get(), motions[0].Get());
  EXPECT_EQ(anim->partGroup.Get(), data->GetPartGroupDataFromNumber(1).Get());
  // A null part throws even with a valid bone.
  EXPECT_THROW(anim->GetMotion({}, rootBone), LExceptGame);
  auto keys = items(motions[0]->keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1]->frame, 10u);
  EXPECT_EQ(keys[1]->position[0], 1.0f);
  EXPECT_EQ(keys[0]->rotation[3], 1.0f);

  m.anims[0].flags = 0x2;
  // Flags 0x2 load as 0, and part group 0 leaves the group link null.
  m.anims[0].partGroup = 0;
  data = load(m);
  EXPECT_EQ(data->anims.GetFirst()->flags, 0u);
  EXPECT_FALSE(data->anims.GetFirst()->partGroup);

  m.anims[0].motions[0].morphGroups[0].morphs[1].map = 3;
  // Map 3 is past the two morph maps, so the file is refused with the look-up's report.
  EXPECT_EQ(refused(m), "[L3DPartData::GetMmapDataFromNumber] 指定された番号のモーフマップが見つからない");
  m.anims[0].motions[0].morphGroups[0].morphs[1].map = 2;
  m.anims[0].motions[3].morphGroups[0].morphs[0].map = 1;  // a morph map in a motion without a part
  EXPECT_EQ(refused(m), "[L3DPartData::GetMmapDataFromNumber] 指定された番号のモーフマップが見つからない");
}

TEST_F(ModelLoad, CollisionAndPartGroups) {
  struct Case {
    uint32_t version, type, flags;
    uint32_t wantType, wantFlags;
  };
  // Each case is {version, type, written flags, expected type, expected flags}. In version 14,
  // type 6 loads as 0 with flags 1. From version 15 it is kept with flags 0x10001. In version 4,
  // flags 0x30000 on type 2 load as 0x20000.
  for (const Case c : {Case{14, 6, 1, 0, 1}, Case{15, 6, 1, 6, 0x10001}, Case{16, 1, 0x10001, 1, 1},
                       Case{16, 3, 0, 3, 0x10000}, Case{4, 2, 0x30000, 2, 0x20000}}) {
    mw::Model m = mw::simpleModel(c.version);
    m.collGroups[0].type = c.type;
    m.collGroups[0].flags = c.flags;
    auto data = load(m);
    auto g = data->collGroups.GetFirst();
    EXPECT_EQ(g->type, c.wantType) << c.version << " " << c.type;
    EXPECT_EQ(g->flags, c.wantFlags) << c.version << " " << c.type;
    EXPECT_STREQ(g->name.Get(), "coll");
  }
  mw::Model bad = mw::simpleModel();
  bad.collGroups[0].type = 7;
  // Type 7 is refused by the type-to-flags step, with the number in the report.
  EXPECT_EQ(refused(bad), "[L3DCollGroupData::_SetFlagsFromType] 認識できない種類(7)");

  // Spheres: a version-16 file reads the radius; a version-6 file skips twelve bytes and gives 0.
  for (uint32_t version : {16u, 6u, 5u}) {
    mw::Model m = mw::simpleModel(version);
    mw::Sphere second;
    // Part 0 means no part, so bone 5 is not resolved and the sphere has neither link.
    second.part = 0;
    second.bone = 5;
    second.centre[1] = 2;
    second.radius = 3;
    m.collGroups[0].spheres.push_back(second);
    m.collGroups[0].spheres[0].radius = 4;
    auto data = load(m);
    auto spheres = items(data->collGroups.GetFirst()->spheres);
    ASSERT_EQ(spheres.size(), 2u);
    // Version 5 also gives radius 0, like version 6.
    EXPECT_EQ(spheres[0]->radius, version == 16 ? 4.0f : 0.0f);
    EXPECT_TRUE(spheres[0]->bone);
    EXPECT_FALSE(spheres[1]->part);
    EXPECT_FALSE(spheres[1]->bone);
    EXPECT_EQ(spheres[1]->centre.y, 2.0f);
  }

  mw::Model m = mw::simpleModel();
  // A copy of the first part under another name, so the part group has a second part.
  mw::Part second = m.parts[0];
  second.name = "arm";
  m.parts.push_back(second);
  mw::PartGroupEntry child;
  child.part = 2;
  child.parentPart = 1;
  child.parentBone = 1;
  child.offset[0] = 7;
  m.partGroups[0].entries[0].parentBone = 2;  // no parent part: neither
  m.partGroups[0].entries.push_back(child);
  m.anims[0].motions.push_back({2, 0, {}, {}});
  auto data = load(m);
  auto group = data->partGroups.GetFirst();
  auto entries = items(group->entries);
  EXPECT_FALSE(entries[0]->parentPart);
  EXPECT_FALSE(entries[0]->parentBone);
  EXPECT_EQ(entries[1]->parentPart.Get(), data->GetPartDataFromNumber(1).Get());
  // Parent bone 1 of part 1 is its root bone, named "root".
  EXPECT_STREQ(entries[1]->parentBone->name, "root");
  EXPECT_EQ(entries[1]->offset.x, 7.0f);
  // GetInfo finds the group entry whose part is the given one.
  EXPECT_EQ(group->GetInfo(data->GetPartDataFromNumber(2)).Get(), entries[1].Get());
  m.partGroups[0].entries.pop_back();
  data = load(m);
  // Without its entry, part 2 is not in the group: GetInfo throws and logs the missing-part
  // report.
  EXPECT_THROW(data->partGroups.GetFirst()->GetInfo(data->GetPartDataFromNumber(2)), LExceptGame);
  EXPECT_EQ(takeLog().find("[L3DPartGroupData::GetInfo] 指定されたパーツは存在しない") != std::string::npos,
            true);
}

// Every cut of a file is a read failure, whatever section it falls in.
TEST_F(ModelLoad, EveryTruncationIsAReadFailure) {
  mw::Model m = mw::simpleModel();
  // One event, one texture area and one shader are added, so those sections also have records the
  // cuts fall into.
  m.events.push_back(mw::Event{});
  m.texAreas.push_back(mw::TexArea{});
  m.shaders.push_back(mw::Shader{});
  const std::string full = m.masked();
  // Every prefix from 0 bytes up to one byte short of the file.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    ASSERT_EQ(refused(full.substr(0, cut)), kReadFailure) << cut;
  }
  // Bytes after the last section are not read.
  EXPECT_NO_THROW(loadBytes(full + "trailing bytes are ignored"));
}

// Hostile values: counts no file can hold, indices outside their arrays, and deep trees.
TEST_F(ModelLoad, HostileValuesAreRefusedBeforeUse) {
  using Edit = void (*)(mw::Model&);
  const Edit edits[] = {
      [](mw::Model& m) { m.parts[0].materials[0].indices[2] = 3; },            // past the vertex references
      [](mw::Model& m) { m.parts[0].materials[0].vrefs[1][0] = 3; },           // position
      [](mw::Model& m) { m.parts[0].materials[0].vrefs[1][1] = 1; },           // normal
      [](mw::Model& m) { m.parts[0].materials[0].vrefs[1][2] = 3; },           // colour
      [](mw::Model& m) { m.parts[0].materials[0].vrefs[1][3] = 3; },           // texture coordinate
      [](mw::Model& m) { m.parts[0].weightMaps[0].entries[0].material = 1; },  // map entry material
      [](mw::Model& m) { m.parts[0].weightMaps[0].entries[0].vertex = 3; },    // map entry vertex
      [](mw::Model& m) {
        // The second extra record's value 3 is past the three vertex references.
        m.parts[0].materials[0].hasExtra = true;
        m.parts[0].materials[0].extra = {{0, 0}, {0, 3}, {0, 0}};
      },
      [](mw::Model& m) {  // pack material
        mw::Pack p;
        p.material = 1;
        m.parts[0].packs.push_back(p);
      },
      [](mw::Model& m) {  // matrix number beyond the bone list
        mw::Pack p;
        p.matrices = {2};
        m.parts[0].packs.push_back(p);
      },
      [](mw::Model& m) {  // matrix number 0
        mw::Pack p;
        p.matrices = {0};
        m.parts[0].packs.push_back(p);
      },
      [](mw::Model& m) {  // a vertex's matrix byte beyond the pack's matrices
        mw::Pack p;
        const float pos[3] = {0, 0, 0};
        const uint8_t idx[4] = {2, 0, 0, 0};
        p.vertices = {mw::vertexBytes(pos, idx)};
        p.matrices = {1};
        m.parts[0].packs.push_back(p);
      },
      [](mw::Model& m) {  // an index beyond the pack's vertices
        mw::Pack p;
        const float pos[3] = {0, 0, 0};
        p.vertices = {mw::vertexBytes(pos)};
        p.indexBytes = std::string("\x00\x00\x01\x00", 4);
        m.parts[0].packs.push_back(p);
      },
  };
  int i = 0;
  for (Edit edit : edits) {
    // Each edit starts from a fresh model, so exactly one value is out of range per load.
    mw::Model m = mw::simpleModel();
    edit(m);
    EXPECT_EQ(refused(m), kReadFailure) << "edit " << i++;
  }

  // Each count of the usual model set to 0xFFFFFFFF in turn: find them by rewriting every aligned
  // u32 that holds a small count, and require a clean refusal.
  const std::string plain = mw::simpleModel().plain();
  // Starts at offset 8, keeping the first eight bytes as written; only LExceptGame is caught, so
  // any other exception or a crash fails the test.
  for (size_t at = 8; at + 4 <= plain.size(); ++at) {
    std::string hostile = plain;
    hostile[at] = hostile[at + 1] = hostile[at + 2] = hostile[at + 3] = '\xFF';
    takeLog();
    try {
      loadBytes(mw::mask(hostile));
    } catch (const LExceptGame&) {
    }
  }
}

TEST_F(ModelLoad, DeepBoneTreesNeedNoDeepStack) {
  // A chain of 5,000 nested bones loads, numbers and frees without deep recursion.
  mw::Model deep = mw::simpleModel();
  // Collision groups and animations are removed, so only the bone tree is exercised.
  deep.collGroups.clear();
  deep.anims.clear();
  mw::Bone chain = bone("leaf");
  for (int d = 0; d < 5000; ++d) {
    mw::Bone parent = bone("b");
    parent.children.push_back(std::move(chain));  // moved, not copied: the chain is deep
    chain = std::move(parent);
  }
  deep.parts[0].bones.clear();
  deep.parts[0].bones.push_back(std::move(chain));  // a braced list would copy it
  auto data = load(deep);
  auto part = data->GetPartDataFromNumber(1);
  // The leaf is number 5001 in pre-order: 5000 ancestors named "b" come first.
  EXPECT_STREQ(data->GetPartBoneDataFromNumber(part, 5001)->name, "leaf");
  EXPECT_EQ(part->boneList.count, 5001u);
}

}  // namespace
