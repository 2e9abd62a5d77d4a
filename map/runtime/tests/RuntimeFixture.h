// A map runtime over pieces written into a resource pack, for the tests of the runtime and of what
// draws on its faces: the pieces are read from "data/map/stage/" of the pack, and the engine's object
// index and an object record with a counted release stand in for the engine.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "map/file/tests/MapWriter.h"
#include "map/runtime/MapRuntime.h"
#include "script/ScriptHost.h"
#include "script/tests/ScriptTestSupport.h"

namespace maptest {

namespace fs = std::filesystem;
using mapwriter::Piece;

constexpr int32_t kTen = 10 * 1024;

// A 10 x 10 square of two land faces. Face 0 has its edge B-C on x = 10, face 1 its edge A-B on
// x = 0; both edges are on the open border, as are every corner on x = 0 or x = 10.
inline Piece stripPiece(int32_t group0 = 0, int32_t group1 = 1) {
  Piece p;
  p.faceIndexKind = 0;
  p.faceIndexLevels = 4;
  p.objectIndexKind = 1;
  p.objectIndexLevels = 3;
  p.events = {{5, 1, {u"a"}}, {6, 2, {}}};
  p.attributes = {{u"ground", 0, {0, 1}}};
  mapwriter::Face f0;
  f0.a = {0, 0, 0};
  f0.b = {kTen, 0, kTen};
  f0.c = {kTen, 0, 0};
  f0.neighbours = {1, -1, -1};
  f0.fans = {std::vector<uint32_t>{1}, {1}, {}};
  f0.group = group0;
  mapwriter::Face f1;
  f1.a = {0, 0, 0};
  f1.b = {0, 0, kTen};
  f1.c = {kTen, 0, kTen};
  f1.neighbours = {-1, -1, 0};
  f1.fans = {std::vector<uint32_t>{0}, {}, {0}};
  f1.group = group1;
  p.lists[0] = {f0, f1};
  p.seams[0] = {std::vector<uint32_t>{1}, {0}, {}, {0, 1}, {0, 1}, {0, 1}};
  p.boundsMin = {0, 0, 0};
  p.boundsMax = {kTen, 0, kTen};
  return p;
}

struct Obj {
  VelListLink link{};
  int released = 0;
};

inline void releaseObj(void*, void* element) { ++static_cast<Obj*>(element)->released; }

class MapRuntimeTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    qm::MapRuntime::Setup s;
    s.vm = host().vm.vm;
    s.mapFolder = u"data/map/stage/";
    s.mapName = u"stage";
    s.objectIndex = &objectIndex;
    s.objectLinkOffset = offsetof(Obj, link);
    s.objectRelease = &releaseObj;
    runtime = std::make_unique<qm::MapRuntime>(s);
  }
  void TearDown() override {
    runtime.reset();
    objectIndex.destroySpatialIndex();
    ScriptTest::TearDown();
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
  }

  fs::path folder() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return fs::path(TALVERIN_BINARY_DIR) / "map-runtime-fixture" /
           (std::string(info->test_suite_name()) + "." + info->name());
  }

  void addPieces(const std::map<std::u16string, Piece>& pieces) {
    fs::create_directories(folder());
    PackWriter pack;
    for (const auto& [name, piece] : pieces) pack.add(u"data/map/stage/" + name + u".caym", piece.bytes());
    const std::string path = (folder() / ("data" + std::to_string(packs++) + ".dat")).string();
    pack.write(path);
    ASSERT_EQ(velFileRegistPack(std::u16string(path.begin(), path.end()).c_str()), VEL_OK);
  }

  qm::MapFace& land(uint32_t i) { return runtime->faces(qm::Map::kLand)[i]; }

  // The land faces of the merged map found by a point query at (x, z) in world units.
  std::set<qm::MapFace*> landAt(float x, float z) {
    const tv::FixedVec3 p{tv::toFixed(x), 0, tv::toFixed(z)};
    auto found = qm::collQueryFaces(runtime->faceIndex(), p, p, runtime->boundsMin(), runtime->boundsMax(),
                                    qm::kFaceClassLand);
    return {found.begin(), found.end()};
  }

  qm::SpatialIndex objectIndex;
  std::unique_ptr<qm::MapRuntime> runtime;
  int packs = 0;
};

}  // namespace maptest
