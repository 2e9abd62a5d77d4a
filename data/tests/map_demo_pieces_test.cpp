// The demo map's two pieces as mkmap writes them, merged by the map runtime as the map's script
// places them (the lower one at the origin, the upper one at x = 16): their land joins along the top
// of the ramp, each piece's own faces are neighbours where they share an edge, the lift's shaft in the
// plateau is open on every side until the lift's floor joins it, every face of a list faces the way
// its list says, and the ground is found on the floor, the ramp and the plateau, and not in the shaft.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "map/collision/CollQuery.h"
#include "map/runtime/tests/RuntimeFixture.h"
#include "model3d/L3DObjectData.h"
#include "model3d/tests/ModelWriter.h"
#include "tools/mkmap/DemoMap.h"
#include "tools/mkmap/DemoObjects.h"
#include "tools/tests/DrawnTriangles.h"

namespace maptest {
namespace {

// Land faces in merge order: the floor (0, 1) and the ramp (2, 3) of the lower piece, then the
// plateau's trapezoids round the shaft of the upper one: near (4, 5), z = 0 side (6, 7), far (8, 9)
// and z = 8 side (10, 11). A face (A, B, C) has edges A-B, B-C, C-A.
TEST_F(MapRuntimeTest, DemoPiecesJoinAtTheTopOfTheRampAndFaceTheirLists) {
  addPieces({{u"lower", demomap::lowerPiece()}, {u"upper", demomap::upperPiece()}});
  runtime->registData(runtime->loadData(u"lower"), {0, 0, 0});
  runtime->registData(runtime->loadData(u"upper"), {16 * 1024, 0, 0});
  runtime->setupData();
  ASSERT_EQ(runtime->faceCount(qm::Map::kLand), 12u);
  ASSERT_EQ(runtime->faceCount(qm::Map::kWall), 4u);
  ASSERT_EQ(runtime->faceCount(qm::Map::kCeiling), 2u);

  // Inside a piece: the floor's far face meets the ramp across x = 8.
  EXPECT_EQ(land(1).neighbour[2], &land(2));
  EXPECT_EQ(land(2).neighbour[0], &land(1));
  // Across the pieces: the ramp's top edge (x = 16, height 4) and the plateau's near edge, joined
  // both ways and no longer open; the ramp's top corner gains the plateau's face in its fan.
  EXPECT_EQ(land(3).neighbour[2], &land(4));
  EXPECT_EQ(land(4).neighbour[0], &land(3));
  EXPECT_EQ(land(3).flags & qm::faceOpenEdge(2), 0u);
  EXPECT_EQ(land(4).flags & qm::faceOpenEdge(0), 0u);
  std::set<qm::MapFace*> fan;
  for (qm::MapFace* const* f = land(3).fan[0]; *f != nullptr; ++f) fan.insert(*f);
  EXPECT_TRUE(fan.count(&land(4))) << "the ramp's corner at (16, 4, 0) does not reach the plateau";
  // Round the shaft (x 20..22, z 3..5) the plateau's own faces meet each other, and the shaft's
  // edges stay open: its near side (20, 4, 5)-(20, 4, 3) is face 5's edge 2.
  EXPECT_EQ(land(4).neighbour[2], &land(6));
  EXPECT_EQ(land(5).neighbour[2], nullptr);
  // The plateau's far edge (x = 24) stays open.
  EXPECT_EQ(land(9).neighbour[2], nullptr);

  // Land faces up, ceilings down, walls upright.
  for (uint32_t list = 0; list < qm::Map::kListCount; ++list) {
    for (uint32_t i = 0; i < runtime->faceCount(list); ++i) {
      SCOPED_TRACE(testing::Message() << "list " << list << " face " << i);
      const float up = runtime->faces(list)[i].normal.y;
      if (list == qm::Map::kLand) {
        EXPECT_GT(up, 0.5f);
      } else if (list == qm::Map::kWall) {
        EXPECT_NEAR(up, 0.0f, 1e-4f);
      } else {
        EXPECT_LT(up, -0.5f);
      }
    }
  }

  // The ground below a point high above: the floor, up the ramp (height (x - 8) / 2), the plateau.
  const struct {
    float x, z;
    uint32_t face;
    int32_t height;
  } ground[] = {{2, 6, 0, 0},     {6, 6, 1, 0},     {10, 2, 2, 1024},
                {14, 6, 3, 3072}, {18, 2, 4, 4096}, {23, 7, 11, 4096}};
  const qm::CollMapView view = qm::collMapView(*runtime);
  for (const auto& g : ground) {
    SCOPED_TRACE(testing::Message() << "at " << g.x << ", " << g.z);
    int32_t height = -1;
    EXPECT_EQ(qm::collGroundBelow(view, {tv::toFixed(g.x), 20 * 1024, tv::toFixed(g.z)}, height),
              &land(g.face));
    EXPECT_EQ(height, g.height);
  }
  // The shaft: nothing below until the lift's floor fills it.
  int32_t height = -1;
  EXPECT_EQ(qm::collGroundBelow(view, {21 * 1024, 20 * 1024, 4 * 1024}, height), nullptr);
}

// The draw object's models (the clear water among them) and the objects' models: each material
// carries the triangles its batch draws, which the water's depth sort and mesh read.
TEST(DemoModels, MaterialsCarryTheTrianglesTheirBatchesDraw) {
  const std::vector<std::pair<std::string, std::string>> models = {{"demo", demomap::mainModel()},
                                                                   {"layer", demomap::layerModel()},
                                                                   {"water", demomap::waterModel()},
                                                                   {"pond", demomap::pondModel()},
                                                                   {"pond_water", demomap::pondWaterModel()},
                                                                   {"player", demomap::playerModel()},
                                                                   {"prop", demomap::propModel()},
                                                                   {"turret", demomap::turretModel()},
                                                                   {"shot", demomap::shotModel()},
                                                                   {"lift", demomap::liftModel(false)},
                                                                   {"lift_coll", demomap::liftModel(true)},
                                                                   {"door", demomap::doorModel(false)},
                                                                   {"door_coll", demomap::doorModel(true)}};
  for (const auto& [name, bytes] : models) {
    kosm::DData stream;
    modelwriter::openMemory(stream, bytes, name.c_str());
    L3DObjectData data;
    data.Load(stream);
    drawntriangles::expectMaterialsCarryTheirBatches(data, name);
  }
}

}  // namespace
}  // namespace maptest
