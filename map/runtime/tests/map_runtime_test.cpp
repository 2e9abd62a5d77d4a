// The map runtime merging pieces read from a resource pack: faces copied and placed, the face index
// of the file's kind, pieces joined across their open borders, land groups renumbered, events and
// attributes with their enables, objects given back when faces go, and the stamp housekeeping.
#include "map/runtime/tests/RuntimeFixture.h"

namespace {

using namespace maptest;
using mapwriter::Piece;

TEST_F(MapRuntimeTest, SetupWithoutPlacementMergesThePieceNamedLikeTheMap) {
  Piece p = mapwriter::squarePiece();
  addPieces({{u"stage", p}});
  runtime->setupData();

  ASSERT_TRUE(runtime->isSetUp());
  EXPECT_EQ(runtime->registrationCount(), 0u);
  EXPECT_EQ(runtime->loadedPieceCount(), 0u);
  for (uint32_t l = 0; l < 3; ++l) {
    ASSERT_EQ(runtime->faceCount(l), p.lists[l].size()) << l;
    EXPECT_EQ(runtime->faceCapacity(l), p.lists[l].size() + qm::MapRuntime::kSpareFaces) << l;
    for (uint32_t i = 0; i < runtime->faceCount(l); ++i) {
      const qm::MapFace& f = runtime->faces(l)[i];
      const mapwriter::Face& w = p.lists[l][i];
      EXPECT_EQ(f.kind, int32_t(l));
      EXPECT_EQ(f.a, (tv::FixedVec3{w.a[0], w.a[1], w.a[2]}));
      EXPECT_EQ(f.c, (tv::FixedVec3{w.c[0], w.c[1], w.c[2]}));
      EXPECT_EQ(f.slope, w.slope);
      EXPECT_EQ(f.attribute, runtime->attributes() + w.attribute);
      EXPECT_NE(f.flags & qm::kFaceInIndex, 0u) << "every face is in the index";
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(f.neighbour[k], w.neighbours[k] < 0 ? nullptr : runtime->faces(l) + w.neighbours[k]);
        for (size_t j = 0; j < w.fans[k].size(); ++j)
          EXPECT_EQ(f.fan[k][j], runtime->faces(l) + w.fans[k][j]);
        EXPECT_EQ(f.fan[k][w.fans[k].size()], nullptr);
      }
    }
  }
  // The wall face's attribute has flag bit 1 (and an enabled event): the copy carries both.
  EXPECT_EQ(runtime->faces(qm::Map::kWall)[0].attributeFlags, 2u | qm::kMapAttributeHasEvent);
  // A quadtree (file kind 0), and the engine's object index set up with the object kind and depth.
  EXPECT_NE(runtime->faceIndex().quadtree, nullptr);
  EXPECT_EQ(runtime->faceIndex().octree, nullptr);
  EXPECT_EQ(objectIndex.spatialKind(), p.objectIndexKind);
  EXPECT_EQ(objectIndex.spatialMin(), (tv::FixedVec3{p.boundsMin[0], p.boundsMin[1], p.boundsMin[2]}));
  EXPECT_EQ(objectIndex.spatialMax(), (tv::FixedVec3{p.boundsMax[0], p.boundsMax[1], p.boundsMax[2]}));
  EXPECT_EQ(landAt(0.25f, 0.25f).count(&land(0)), 1u);
}

TEST_F(MapRuntimeTest, PiecesSideBySideAreJoinedAcrossTheirOpenBorder) {
  addPieces({{u"strip", stripPiece()}});
  for (uint32_t kind : {0u, 1u}) {
    SCOPED_TRACE(kind);
    Piece p = stripPiece();
    p.faceIndexKind = kind;
    addPieces({{u"strip", p}});
    runtime->registData(runtime->loadData(u"strip"), {0, 0, 0});
    runtime->registData(runtime->loadData(u"strip"), {kTen, 0, 0});
    runtime->setupData();
    ASSERT_EQ(runtime->faceCount(qm::Map::kLand), 4u);
    EXPECT_EQ(runtime->faceIndex().octree != nullptr, kind == 1);
    qm::MapFace& a0 = land(0);
    qm::MapFace& a1 = land(1);
    qm::MapFace& b0 = land(2);
    qm::MapFace& b1 = land(3);
    // Edge B-C of the first piece's face 0 meets edge A-B of the second piece's face 1.
    EXPECT_EQ(a0.neighbour[1], &b1);
    EXPECT_EQ(b1.neighbour[0], &a0);
    EXPECT_EQ(a0.flags & qm::faceOpenEdge(1), 0u);
    EXPECT_EQ(b1.flags & qm::faceOpenEdge(0), 0u);
    // The outer borders stay open.
    EXPECT_EQ(a1.neighbour[0], nullptr);
    EXPECT_NE(a1.flags & qm::faceOpenEdge(0), 0u);
    EXPECT_EQ(b0.neighbour[1], nullptr);
    // Corner fans: a0's corner B (10, 0, 10) keeps its own piece's face once and gains b1 (corner B
    // there); its corner C (10, 0, 0) gains both faces of the second piece (their corner A).
    std::multiset<qm::MapFace*> fanB(a0.fan[1], a0.fan[1] + 2);
    EXPECT_EQ(fanB, (std::multiset<qm::MapFace*>{&a1, &b1}));
    EXPECT_EQ(a0.fan[1][2], nullptr);
    std::multiset<qm::MapFace*> fanC(a0.fan[2], a0.fan[2] + 2);
    EXPECT_EQ(fanC, (std::multiset<qm::MapFace*>{&b0, &b1}));
    EXPECT_EQ(a0.fan[2][2], nullptr);
    // Open-corner bits stay.
    EXPECT_NE(a0.flags & qm::faceOpenCorner(2), 0u);
    // Merged bounds cover both placements.
    EXPECT_EQ(runtime->boundsMin(), (tv::FixedVec3{0, 0, 0}));
    EXPECT_EQ(runtime->boundsMax(), (tv::FixedVec3{2 * kTen, 0, kTen}));
  }
}

TEST_F(MapRuntimeTest, PiecesAtDifferentHeightsStayApart) {
  addPieces({{u"strip", stripPiece()}});
  runtime->registData(runtime->loadData(u"strip"), {0, 0, 0});
  runtime->registData(runtime->loadData(u"strip"), {kTen, 1024, 0});
  runtime->setupData();
  EXPECT_EQ(land(0).neighbour[1], nullptr);
  EXPECT_EQ(land(3).neighbour[0], nullptr);
  EXPECT_NE(land(0).flags & qm::faceOpenEdge(1), 0u);
  EXPECT_EQ(land(0).fan[2][0], nullptr);
  EXPECT_EQ(land(3).a, (tv::FixedVec3{kTen, 1024, 0}));
}

TEST_F(MapRuntimeTest, LandGroupsAreRenumberedPerPiece) {
  addPieces({{u"strip", stripPiece(0, 1)}, {u"high", stripPiece(0, 7)}});
  runtime->registData(runtime->loadData(u"strip"), {0, 0, 0});
  runtime->registData(runtime->loadData(u"strip"), {kTen, 0, 0});
  runtime->registData(runtime->loadData(u"high"), {0, 0, kTen});
  runtime->setupData();
  const std::vector<int32_t> want = {0, 1, 2, 3, 4, 11};
  for (uint32_t i = 0; i < want.size(); ++i) EXPECT_EQ(land(i).group, want[i]) << i;
  EXPECT_EQ(runtime->groupOffset(), 12u);
}

TEST_F(MapRuntimeTest, EventsAreClonedPerPlacementAndAttributesPointAtThem) {
  addPieces({{u"strip", stripPiece()}});
  qm::Map* piece = runtime->loadData(u"strip");
  runtime->registData(piece, {0, 0, 0});
  runtime->registData(piece, {kTen, 512, -2048});
  runtime->setupData();

  ASSERT_EQ(runtime->eventCount(), 4u);
  ASSERT_EQ(runtime->attributeCount(), 2u);
  const std::vector<int32_t> nos = {5, 6, 5, 6};
  for (uint32_t i = 0; i < 4; ++i) {
    ScriptObject e = runtime->getEvent(i);
    ASSERT_FALSE(e.isNull()) << i;
    EXPECT_EQ(e.getInt(u"no"), nos[i]);
    ScriptObject regist = e.get(u"regist");
    EXPECT_EQ(regist.getInt(u"id"), int32_t(i / 2));
  }
  float* pos = scriptVec3Of(runtime->getEvent(3).get(u"regist").get(u"pos"));
  ASSERT_NE(pos, nullptr);
  EXPECT_FLOAT_EQ(pos[0], 10.0f);
  EXPECT_FLOAT_EQ(pos[1], 0.5f);
  EXPECT_FLOAT_EQ(pos[2], -2.0f);
  EXPECT_TRUE(runtime->getEvent(4).isNull());

  // The second placement's attribute names the second placement's events; its faces name it.
  const qm::MapAttribute& second = runtime->attributes()[1];
  ASSERT_EQ(second.eventCount, 2u);
  EXPECT_EQ(second.events[0]->table.getInt(u"no"), 5);
  EXPECT_EQ(second.events[0]->table.get(u"regist").getInt(u"id"), 1);
  EXPECT_EQ(land(2).attribute, &second);
  EXPECT_EQ(std::u16string(second.name), u"ground");
}

TEST_F(MapRuntimeTest, FaceEventsCountOnlyEnabledEvents) {
  addPieces({{u"stage", stripPiece()}});
  runtime->setupData();
  const qm::MapFace& f = land(0);
  EXPECT_EQ(runtime->faceEvent(f, 0).getInt(u"no"), 5);
  EXPECT_EQ(runtime->faceEvent(f, 1).getInt(u"no"), 6);
  EXPECT_TRUE(runtime->faceEvent(f, 2).isNull());

  runtime->setEventEnable(0, false);
  runtime->setEventEnable(99, false);  // no such event: ignored
  runtime->updateCache();
  EXPECT_EQ(runtime->faceEvent(f, 0).getInt(u"no"), 6);
  EXPECT_TRUE(runtime->faceEvent(f, 1).isNull());

  runtime->setEventEnable(1, false);
  runtime->updateCache();
  EXPECT_EQ(f.attributeFlags & qm::kMapAttributeHasEvent, 0u);
  EXPECT_TRUE(runtime->faceEvent(f, 0).isNull());

  runtime->setEventEnable(1, true);
  runtime->updateCache();
  EXPECT_NE(f.attributeFlags & qm::kMapAttributeHasEvent, 0u);
  EXPECT_EQ(runtime->faceEvent(f, 0).getInt(u"no"), 6);
}

TEST_F(MapRuntimeTest, ObjectsOnFacesAreGivenBackWhenFacesGo) {
  addPieces({{u"stage", stripPiece()}});
  runtime->setupData();
  Obj standing, leaving;
  velListAppend(&land(0).objects, &standing);
  velListAppend(&land(1).objects, &leaving);
  qm::MapRuntime::leaveFace(land(1), &leaving);
  EXPECT_EQ(leaving.released, 1);
  EXPECT_EQ(land(1).objects.count, 0u);

  // A second merge (the piece named like the map again) replaces the faces and the index.
  runtime->setupData();
  EXPECT_EQ(standing.released, 1);
  EXPECT_EQ(runtime->faceCount(qm::Map::kLand), 2u);
  EXPECT_EQ(landAt(9.0f, 1.0f).count(&land(0)), 1u);

  velListAppend(&land(0).objects, &standing);
  runtime->reset();
  EXPECT_EQ(standing.released, 2);
  EXPECT_FALSE(runtime->isSetUp());
  EXPECT_EQ(runtime->faceCount(qm::Map::kLand), 0u);
  EXPECT_EQ(runtime->eventCount(), 0u);
}

TEST_F(MapRuntimeTest, StampClearingVisitsEveryLandFaceInTurn) {
  addPieces({{u"stage", stripPiece()}});
  runtime->clearNextStamp();  // no land yet: nothing
  EXPECT_EQ(runtime->stampCursor(), 0u);
  runtime->setupData();
  runtime->visitStamp(land(0)) = 7;
  runtime->visitStamp(land(1)) = 8;
  runtime->clearNextStamp();
  EXPECT_EQ(runtime->visitStamp(land(0)), 0u);
  EXPECT_EQ(runtime->visitStamp(land(1)), 8u);
  runtime->clearNextStamp();
  EXPECT_EQ(runtime->visitStamp(land(1)), 0u);
  EXPECT_EQ(runtime->stampCursor(), 0u);
}

TEST_F(MapRuntimeTest, InvertedStoredBoundsStillGiveAUsableIndex) {
  Piece p = stripPiece();
  p.boundsMin = {kTen, 0, kTen};
  p.boundsMax = {0, 0, 0};
  addPieces({{u"stage", p}});
  runtime->setupData();
  EXPECT_EQ(runtime->faceCount(qm::Map::kLand), 2u);
  EXPECT_FALSE(landAt(5.0f, 5.0f).empty());
}

}  // namespace
