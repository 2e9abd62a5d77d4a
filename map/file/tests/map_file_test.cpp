// Map files read from a resource pack as the map runtime reads them: every field of a piece, the
// clamping of the index depths, the string limits, and the refusal of broken files (with the log
// hook throwing, as the application's does, and returning, where nothing may be kept).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "map/file/QmMap.h"
#include "map/file/tests/MapWriter.h"
#include "script/tests/ScriptTestSupport.h"

namespace {

namespace fs = std::filesystem;
using mapwriter::Piece;

// Fixture that loads pieces through the real file layer: each test writes packs under its own
// build folder, and a MapLoadHost points at "data/map/stage/", the script VM's three keys and the
// fixture's piece list, as the map runtime would fill it.
class MapFileTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    HSQUIRRELVM vm = host().vm.vm;
    keyNo = ScriptObject::fromString(vm, u"no");
    keyType = ScriptObject::fromString(vm, u"type");
    keyOptions = ScriptObject::fromString(vm, u"options");
    // The list finds each Map by its link member and deletes it through releaseInList, so every
    // piece a test keeps is freed when the list is cleared.
    velListInit(&pieces, offsetof(qm::Map, link), &qm::Map::releaseInList, nullptr);
    runtime = {u"data/map/stage/", vm, &keyNo, &keyType, &keyOptions, &pieces};
  }
  void TearDown() override {
    // The pieces and keys are released before the script test's own teardown runs; only then is
    // the per-test folder removed, with any error ignored.
    velListClear(&pieces);
    keyNo.release();
    keyType.release();
    keyOptions.release();
    ScriptTest::TearDown();
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
  }

  // One folder per test, named "<suite>.<test>", so packs of different tests never mix.
  fs::path folder() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return fs::path(TALVERIN_BINARY_DIR) / "map-file-test" /
           (std::string(info->test_suite_name()) + "." + info->name());
  }

  // Game data: a pack holding these files, registered with the file layer. Each call adds a pack
  // that shadows the earlier ones.
  void addPack(const std::map<std::u16string, std::string>& files) {
    fs::create_directories(folder());
    PackWriter pack;
    for (const auto& [name, bytes] : files) pack.add(name, bytes);
    // The counter gives every pack a new file name (data0.dat, data1.dat, ...), so an earlier pack
    // is never overwritten while it is registered.
    const std::string path = (folder() / ("data" + std::to_string(packs++) + ".dat")).string();
    pack.write(path);
    ASSERT_EQ(velFileRegistPack(std::u16string(path.begin(), path.end()).c_str()), VEL_OK);
  }

  // Loads the bytes as "piece" of the runtime's map folder.
  qm::Map* load(const std::string& bytes) {
    // Each call adds a new pack, so these bytes shadow any "piece" written earlier in the same
    // test.
    addPack({{u"data/map/stage/piece.caym", bytes}});
    return qm::Map::loadData(runtime, u"piece");
  }

  ScriptObject keyNo, keyType, keyOptions;
  VelList pieces{};
  qm::MapLoadHost runtime;
  int packs = 0;
};

// A copy of one seam array, for comparing with the writer's vectors.
std::vector<uint32_t> seam(const qm::Map& map, uint32_t list, uint32_t k) { return map.seams[list].faces[k]; }

// Only the first fanCounts[corner] slots count: a count of 1 gives a one-element vector, and the
// other 11 slots are ignored.
std::vector<uint32_t> fan(const qm::Map::Face& face, uint32_t corner) {
  return std::vector<uint32_t>(face.fans[corner], face.fans[corner] + face.fanCounts[corner]);
}

// Compares corners, neighbours and fans index by index, then the single fields; the trace names
// the list and face on any failure.
void expectFace(const qm::Map::Face& got, const mapwriter::Face& want, const std::string& where) {
  SCOPED_TRACE(where);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got.a[i], want.a[i]);
    EXPECT_EQ(got.b[i], want.b[i]);
    EXPECT_EQ(got.c[i], want.c[i]);
    EXPECT_EQ(got.neighbours[i], want.neighbours[i]);
    EXPECT_EQ(fan(got, i), want.fans[i]);
  }
  EXPECT_EQ(got.slope, want.slope);
  EXPECT_EQ(got.group, want.group);
  EXPECT_EQ(got.attribute, want.attribute);
}

// Uses index kinds swapped from the writer's defaults, extreme bounds, wall and ceiling seams that
// must be dropped, and a third event whose values and units carry the sign bit.
TEST_F(MapFileTest, ReadsEveryFieldOfAPiece) {
  Piece piece = mapwriter::squarePiece();
  piece.faceIndexKind = 1;
  piece.faceIndexLevels = 5;
  piece.objectIndexKind = 0;
  piece.objectIndexLevels = 6;
  piece.boundsMin = {-1, -2, -3};
  // INT32_MAX and INT32_MIN show that fixed values pass through unchanged.
  piece.boundsMax = {0x7FFFFFFF, 2048, -0x7FFFFFFF - 1};
  // Wall and ceiling seam blocks are read past and dropped.
  piece.seams[1] = {std::vector<uint32_t>{0, 0, 0}, {}, {}, {}, {}, {77}};
  piece.seams[2][3] = {9, 9};
  // A sign in the high byte of every unit: each is stored big-endian.
  piece.events.push_back({-1, -0x7FFFFFFF, {u"", std::u16string(1023, u'\x8041')}});

  qm::Map* map = load(piece.bytes());
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(pieces.count, 1u);
  EXPECT_EQ(velListGetFirst(&pieces), map);

  EXPECT_EQ(map->faceIndexKind, 1);
  EXPECT_EQ(map->faceIndexLevels, 5u);
  EXPECT_EQ(map->objectIndexKind, 0);
  EXPECT_EQ(map->objectIndexLevels, 6u);

  // Events: tables {no, type, options} with the options in file order.
  ASSERT_EQ(map->events.size(), 3u);
  struct Want {
    int32_t no, type;
    std::vector<std::u16string> options;
  };
  // The third event's options are an empty string and 1023 units, the longest string accepted
  // under the limit of 1024.
  const Want events[] = {{7, 1, {u"door", u"扉"}}, {8, 2, {}}, {-1, -0x7FFFFFFF, piece.events[2].options}};
  for (size_t e = 0; e < 3; ++e) {
    SCOPED_TRACE(e);
    const ScriptObject& table = map->events[e];
    ASSERT_EQ(table.getType(), OT_TABLE);
    // Three entries, no, type and options, and nothing else.
    EXPECT_EQ(table.getSize(), 3);
    EXPECT_EQ(asInt(table.getByKey(keyNo)), events[e].no);
    EXPECT_EQ(asInt(table.getByKey(keyType)), events[e].type);
    const ScriptObject options = table.getByKey(keyOptions);
    ASSERT_EQ(options.getType(), OT_ARRAY);
    ASSERT_EQ(options.getSize(), static_cast<int32_t>(events[e].options.size()));
    for (size_t i = 0; i < events[e].options.size(); ++i)
      EXPECT_EQ(asString(options.getIndex(static_cast<int32_t>(i))), events[e].options[i]);
  }

  ASSERT_EQ(map->attributes.size(), 2u);
  EXPECT_EQ(std::u16string(map->attributes[0].name), u"ground");
  EXPECT_EQ(map->attributes[0].flags, 0u);
  EXPECT_EQ(map->attributes[0].events, std::vector<uint32_t>{0});
  EXPECT_EQ(std::u16string(map->attributes[1].name), u"wall");
  EXPECT_EQ(map->attributes[1].flags, 2u);
  EXPECT_EQ(map->attributes[1].events, (std::vector<uint32_t>{1, 0}));

  for (uint32_t list = 0; list < 3; ++list) {
    ASSERT_EQ(map->faces[list].size(), piece.lists[list].size());
    for (size_t f = 0; f < piece.lists[list].size(); ++f)
      expectFace(map->faces[list][f], piece.lists[list][f],
                 "list " + std::to_string(list) + " face " + std::to_string(f));
  }

  // The land seam arrays come back as written; the wall and ceiling blocks were read past and
  // never kept.
  for (uint32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(seam(*map, qm::Map::kLand, k), piece.seams[0][k]) << k;
    EXPECT_TRUE(seam(*map, qm::Map::kWall, k).empty());
    EXPECT_TRUE(seam(*map, qm::Map::kCeiling, k).empty());
  }
  EXPECT_EQ((std::vector<int32_t>(map->boundsMin, map->boundsMin + 3)), (std::vector<int32_t>{-1, -2, -3}));
  EXPECT_EQ((std::vector<int32_t>(map->boundsMax, map->boundsMax + 3)),
            (std::vector<int32_t>{0x7FFFFFFF, 2048, -0x7FFFFFFF - 1}));
  EXPECT_TRUE(at(VEL_LOG_ERROR).empty());

  // A second piece joins the list behind the first; the list's release frees both.
  qm::Map* again = qm::Map::loadData(runtime, u"PIECE");
  // The pack also answers "PIECE", and the second piece goes to the list's tail as a separate
  // object.
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, map);
  EXPECT_EQ(velListGetLast(&pieces), again);
  EXPECT_EQ(pieces.count, 2u);
}

// Version 0 stores no seam blocks, so the reader goes straight from the ceiling list to the
// bounds; a boundsMax z of 7 shows the reads stayed aligned.
TEST_F(MapFileTest, AVersion0PieceHasNoSeamsAndEmptyListsAreValid) {
  Piece piece = mapwriter::squarePiece();
  piece.version = 0;  // the writer stores no seam blocks: the bounds follow the ceiling list
  piece.boundsMax = {5, 6, 7};
  qm::Map* map = load(piece.bytes());
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->faces[qm::Map::kLand].size(), 2u);
  for (uint32_t k = 0; k < 6; ++k) EXPECT_TRUE(seam(*map, qm::Map::kLand, k).empty());
  EXPECT_EQ(map->boundsMax[2], 7);

  // A default Piece at version 0 has five zero counts between header and bounds and is still a
  // valid file; both loaded pieces stay in the list.
  Piece empty;
  empty.version = 0;
  map = load(empty.bytes());
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->events.empty());
  EXPECT_TRUE(map->attributes.empty());
  for (const auto& list : map->faces) EXPECT_TRUE(list.empty());
  EXPECT_EQ(pieces.count, 2u);
}

TEST_F(MapFileTest, IndexDepthsAreClampedForTheKindsTheyBuild) {
  struct Case {
    uint32_t kind, levels;
    int32_t faceKind;
    uint32_t faceLevels;
    int32_t objectKind;
    uint32_t objectLevels;
  };
  // Each case writes one kind and level count to both indexes. For example, kind 1 with 15 levels
  // comes back as 7 for both, while kind 0xFFFFFFFF reads as -1, which the face index keeps and
  // the object index replaces with its default 1, and neither level count is clamped.
  const Case cases[] = {
      {0, 15, 0, 10, 0, 10},  // quadtree: at most 10 levels
      {0, 10, 0, 10, 0, 10},  //
      {1, 15, 1, 7, 1, 7},    // octree: at most 7
      {1, 7, 1, 7, 1, 7},     //
      {1, 0, 1, 0, 1, 0},     //
      {3, 15, 3, 15, 1, 15},  // another kind: the face index keeps it, the object index its default
      {4, 99, 4, 99, 1, 99}, {0xFFFFFFFF, 15, -1, 15, 1, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " levels " << c.levels);
    Piece piece;
    piece.faceIndexKind = piece.objectIndexKind = c.kind;
    piece.faceIndexLevels = piece.objectIndexLevels = c.levels;
    // Each case's file goes into a fresh pack that shadows the previous case's file.
    qm::Map* map = load(piece.bytes());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->faceIndexKind, c.faceKind);
    EXPECT_EQ(map->faceIndexLevels, c.faceLevels);
    EXPECT_EQ(map->objectIndexKind, c.objectKind);
    EXPECT_EQ(map->objectIndexLevels, c.objectLevels);
  }
}

TEST_F(MapFileTest, NamesAreLowerCasedAndStringsStopBelowTheirLimits) {
  Piece piece;
  // 1023 and 32 units are one below the limits of 1024 and 33, the longest strings the reader
  // takes.
  piece.events = {{1, 1, {std::u16string(1023, u'o')}}};
  piece.attributes = {{u"ROCK_Ａｚ_ＡＺ_Ä_岩", 0, {}}, {std::u16string(32, u'N'), 1, {}}};
  qm::Map* map = load(piece.bytes());
  ASSERT_NE(map, nullptr);
  // Lower-casing changes the Latin and full-width capitals but leaves Ä and 岩 as they were.
  EXPECT_EQ(std::u16string(map->attributes[0].name), u"rock_ａｚ_ａｚ_Ä_岩");
  EXPECT_EQ(std::u16string(map->attributes[1].name), std::u16string(32, u'n'));
  EXPECT_EQ(map->events[0].getByKey(keyOptions).getIndex(0).getSize(), 1023);
}

// Broken files, each refused with its own entry. `edit` breaks a good piece or its bytes.
struct Broken {
  // what names the case in the trace, piece edits the model before it is written, bytes edits the
  // written file, and error is the single log line expected.
  const char* what;
  std::function<void(Piece&)> piece;
  std::function<void(std::string&)> bytes;
  const char16_t* error;
};

// The reporter in brackets tells which kind of read failed.
constexpr char16_t kReadU32[] = u"Error: [File::readU32] ファイル操作でエラーが発生しました。";
constexpr char16_t kReadI32[] = u"Error: [File::readI32] ファイル操作でエラーが発生しました。";
constexpr char16_t kReadFix[] = u"Error: [File::readFix] ファイル操作でエラーが発生しました。";
constexpr char16_t kReadString[] = u"Error: [File::readString2] ファイル操作でエラーが発生しました。";
constexpr char16_t kTooLong[] = u"Error: [File::readString2] 文字列が長すぎます。";
constexpr char16_t kIndex[] = u"Error: [qm::Map::loadData] Index error";

// Offsets in a piece without events or attributes.
constexpr size_t kEventCount = 24;
// Six header words fill bytes 0 to 23, so the event count sits at 24 and the attribute count at
// 28; with both zero, the land count follows at 32.
constexpr size_t kLandCount = 32;

// Overwrites four bytes at offset with value, big-endian as the writer stores every integer;
// offset + 4 must not pass the end.
void patch(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = char(value >> (24 - 8 * i));
}

std::vector<Broken> brokenFiles() {
  auto none = [](Piece&) {};
  auto keep = [](std::string&) {};
  // cutTo(n) keeps the first n bytes.
  auto cutTo = [](size_t n) { return [n](std::string& b) { b.resize(n); }; };
  // An empty version-1 piece has 29 zero words after the header. With the event count at 24
  // patched to 0xFFFFFFFF, nine events of three words use 27 of the 28 left, and the tenth fails
  // reading its type, hence File::readI32. With the attribute count at 28 patched, nine attributes
  // use the 27 left, and the tenth fails on its name length.
  auto emptyPiece = [](Piece& p) { p = Piece{}; };
  // In squarePiece the first event starts at 28: no at 28, type 32, option count 36, first option
  // length 40 and "door" from 44 to 51. So a cut at 30 splits the no, a cut at 49 splits a unit,
  // and a patch at 40 replaces that length.
  return {
      {"magic reversed", [](Piece& p) { p.magic = 0x4D594143; }, keep,
       u"Error: [qm::Map::loadData] Header error"},
      {"version 2", [](Piece& p) { p.version = 2; }, keep, u"Error: [qm::Map::loadData] Version error"},
      {"version -1", [](Piece& p) { p.version = 0xFFFFFFFF; }, keep,
       u"Error: [qm::Map::loadData] Version error"},
      {"empty file", none, cutTo(0), kReadU32},
      {"magic cut", none, cutTo(3), kReadU32},
      {"cut in the event's no", none, cutTo(kEventCount + 6), kReadI32},
      {"cut in an option's characters", none, cutTo(kEventCount + 4 + 12 + 4 + 5), kReadString},
      {"cut in the bounds", none, [](std::string& b) { b.resize(b.size() - 2); }, kReadFix},
      {"option of 1024 units", [](Piece& p) { p.events[0].options[0] = std::u16string(1024, u'x'); }, keep,
       kTooLong},
      {"attribute name of 33 units", [](Piece& p) { p.attributes[1].name = std::u16string(33, u'x'); }, keep,
       kTooLong},
      {"string length 0xFFFFFFFF", [](Piece& p) { p.events[0].options = {u"x"}; },
       [](std::string& b) { patch(b, kEventCount + 4 + 12, 0xFFFFFFFF); }, kTooLong},
      // Counts far beyond the bytes present: the reads run out, nothing is sized by the count.
      {"event count 0xFFFFFFFF", emptyPiece, [](std::string& b) { patch(b, kEventCount, 0xFFFFFFFF); },
       kReadI32},
      {"option count 0xFFFFFFFF",
       [](Piece& p) {
         // One event without options puts its option count at 36; patched to 0xFFFFFFFF, every
         // following zero word is read as an empty option until a length read runs out.
         p = Piece{};
         p.events = {{1, 2, {}}};
       },
       [](std::string& b) { patch(b, kEventCount + 12, 0xFFFFFFFF); }, kReadU32},
      {"attribute count 0x40000000", emptyPiece,
       [](std::string& b) { patch(b, kEventCount + 4, 0x40000000); }, kReadU32},
      // One face's worth of zeros follows (a valid face), then the corners of the next run out.
      {"land count 0xFFFFFFFF",
       [](Piece& p) {
         // The one attribute's 4-byte length, 2-byte "a", flags and event count put the land count
         // at 32 + 14 = 46; the 104 bytes after it hold one 72-byte face, and the remaining 32
         // cannot hold the next face's 36 bytes of corners.
         p = Piece{};
         p.attributes = {{u"a", 0, {}}};
       },
       [](std::string& b) { patch(b, kLandCount + 14, 0xFFFFFFFF); }, kReadFix},
      {"fan of 13", [](Piece& p) { p.lists[0][0].fans[2] = std::vector<uint32_t>(13, 1); }, keep, kReadU32},
      // Indices that name no entry of the file.
      {"neighbour past the list", [](Piece& p) { p.lists[0][1].neighbours[0] = 2; }, keep, kIndex},
      {"neighbour -2", [](Piece& p) { p.lists[1][0].neighbours[2] = -2; }, keep, kIndex},
      {"neighbour in a list of one", [](Piece& p) { p.lists[2][0].neighbours[1] = 1; }, keep, kIndex},
      {"fan past the list", [](Piece& p) { p.lists[0][0].fans[0] = {2}; }, keep, kIndex},
      {"attribute past the table", [](Piece& p) { p.lists[1][0].attribute = 2; }, keep, kIndex},
      {"attribute without attributes", [](Piece& p) { p.attributes.clear(); }, keep, kIndex},
      {"event number past the events", [](Piece& p) { p.attributes[0].events = {2}; }, keep, kIndex},
      {"land seam past the land list",
       [](Piece& p) {
         // The land list has two faces, so index 2 in the corner-B array (k = 4) names none.
         p.seams[0][4] = {0, 2};
       },
       keep, kIndex},
  };
}

// Every case runs twice, with the log hook throwing ScriptFatal and with it returning, where
// loadData must give null; either way exactly one error entry is logged and the piece list stays
// empty.
TEST_F(MapFileTest, BrokenFilesAreRefusedWithTheirEntry) {
  for (const bool hookReturns : {false, true}) {
    for (const Broken& c : brokenFiles()) {
      SCOPED_TRACE(std::string(c.what) + (hookReturns ? ", hook returns" : ", hook throws"));
      Piece piece = mapwriter::squarePiece();
      c.piece(piece);
      std::string bytes = piece.bytes();
      c.bytes(bytes);
      entries().clear();
      throwing() = !hookReturns;
      if (hookReturns) {
        EXPECT_EQ(load(bytes), nullptr);
      } else {
        EXPECT_THROW(load(bytes), ScriptFatal);
      }
      ASSERT_EQ(at(VEL_LOG_ERROR).size(), 1u);
      EXPECT_EQ(u8(lastError()), u8(c.error));
      EXPECT_EQ(pieces.count, 0u);  // a refused file leaves nothing behind
    }
  }
}

// Every prefix of a good file, from empty to one byte short, must be refused with a single error
// entry; only the whole file loads.
TEST_F(MapFileTest, EveryCutOfAGoodFileIsRefused) {
  const std::string bytes = mapwriter::squarePiece().bytes();
  // Three-digit names such as "cut000" and "cut049" keep every prefix's file distinct while the
  // file stays under 1000 bytes.
  auto name = [](size_t n) {
    return u"cut" + std::u16string(1, char16_t(u'0' + n / 100)) + char16_t(u'0' + n / 10 % 10) +
           char16_t(u'0' + n % 10);
  };
  std::map<std::u16string, std::string> files;
  for (size_t n = 0; n <= bytes.size(); ++n)
    files[u"data/map/stage/" + name(n) + u".caym"] = bytes.substr(0, n);
  // All prefixes go into one pack, which is registered once.
  addPack(files);
  throwing() = false;
  for (size_t n = 0; n < bytes.size(); ++n) {
    entries().clear();
    EXPECT_EQ(qm::Map::loadData(runtime, name(n).c_str()), nullptr) << n;
    EXPECT_EQ(at(VEL_LOG_ERROR).size(), 1u) << n;
  }
  EXPECT_EQ(pieces.count, 0u);
  // n equal to the size is the whole file, the only one expected to load.
  EXPECT_NE(qm::Map::loadData(runtime, name(bytes.size()).c_str()), nullptr);
}

// The message gives the composed path: folder, name and ".caym".
TEST_F(MapFileTest, AMissingFileIsNamedByItsPath) {
  addPack({{u"data/map/stage/other.caym", Piece{}.bytes()}});
  EXPECT_THROW(qm::Map::loadData(runtime, u"piece"), ScriptFatal);
  EXPECT_EQ(u8(lastError()), u8(u"Error: [File::create] \"data/map/stage/piece.caym\"を開けません。"));
  // With the hook returning, a missing file gives null and adds nothing to the list.
  throwing() = false;
  EXPECT_EQ(qm::Map::loadData(runtime, u"none"), nullptr);
  EXPECT_EQ(pieces.count, 0u);
}

}  // namespace
