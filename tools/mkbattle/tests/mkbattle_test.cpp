// The demo battle's data as mkbattle writes it: the tool writes every file, and each loads with the
// program's own loaders (models instanced and animated by the names the battle looks up, the collision
// spheres the players, attacks and bullets need; the effect files; the shadow pictures).
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/DImage.h"
#include "base/DimgFile.h"
#include "base/DMathTable.h"
#include "model3d/L3DObjectData.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/L3DPartData.h"
#include "model3d/tests/EffectTestHost.h"
#include "model3d/tests/ModelWriter.h"
#include "model3d/tests/NullInstanceHost.h"
#include "tools/mkbattle/BattleData.h"
#include "tools/tests/DrawnTriangles.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files the tool wrote into a fresh folder of this process.
class Written : public effecttest::EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    kosm::DInitSinTable();
    folder = fs::temp_directory_path() / ("mkbattle-test-" + std::to_string(getpid()));
    fs::remove_all(folder);
    const std::string command = std::string("\"") + TALVERIN_MKBATTLE + "\" \"" + folder.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    EffectTest::TearDown();
  }

  // The model file loaded and instanced; the names of its animations and its collision types.
  struct Loaded {
    kosm::rcptr<L3DObjectData> data;
    kosm::rcptr<L3DObjectInstance> instance;
    std::set<std::string> anims;
    std::multiset<uint32_t> collTypes;
  };
  Loaded loadModel(const std::string& name) {
    Loaded l;
    kosm::DData stream;
    modelwriter::openMemory(stream, readFile(folder / name), name.c_str());
    l.data.New();
    l.data->Load(stream);
    l.instance.New();
    l.instance->Create(&modelHost, l.data, {});
    for (auto it = l.data->anims.Begin(); it != l.data->anims.End(); it = l.data->anims.Next(it))
      l.anims.insert(l.data->anims.GetData(it)->name.Get());
    for (auto it = l.data->collGroups.Begin(); it != l.data->collGroups.End();
         it = l.data->collGroups.Next(it))
      l.collTypes.insert(l.data->collGroups.GetData(it)->type);
    // Every animation plays through its last frame and loops.
    for (const std::string& anim : l.anims) {
      l.instance->SetAnim(l.instance->CreateAnim(anim.c_str()), 1);
      for (int frame = 0; frame < 70; ++frame) l.instance->ForwardAnimFrame();
    }
    return l;
  }

  fs::path folder;
  NullInstanceHost modelHost{false};
};

TEST_F(Written, TheToolWritesEveryFileOfTheBattleFolder) {
  std::set<std::string> expected, found;
  for (const auto& [name, bytes] : mkbattle::battleFiles()) {
    expected.insert(name);
    EXPECT_EQ(readFile(folder / name), bytes) << name;
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) found.insert(fs::relative(entry.path(), folder).generic_string());
  EXPECT_EQ(found, expected);
  for (const char* name : {"system/effect/effdef.dat", "system/effect/effdata.dat", "system/tips/coin.dgo",
                           "stage/arena/main.dgo", "stage/arena/shadow.bmp", "stage/arena/shadow_a.bmp"})
    EXPECT_EQ(expected.count(name), 1u) << name;
}

TEST_F(Written, ModelsLoadWithTheAnimationsAndSpheresTheBattleUses) {
  const Loaded stage = loadModel("stage/arena/main.dgo");
  EXPECT_EQ(stage.anims.count("start"), 1u);
  const Loaded tip = loadModel("system/tips/coin.dgo");
  EXPECT_EQ(tip.anims.count("normal"), 1u);
  for (const std::string& fighter : mkbattle::fighterNames()) {
    SCOPED_TRACE(fighter);
    const Loaded body = loadModel("players/" + fighter + "/body.dgo");
    for (const char* anim : {"default", "normal", "walk", "attack", "damage"})
      EXPECT_EQ(body.anims.count(anim), 1u) << anim;
    // A body (type 0) for the stage bounds and the push-apart, hurt spheres (3), an attack sphere (4).
    EXPECT_EQ(body.collTypes, (std::multiset<uint32_t>{0, 3, 4}));
    const Loaded shot = loadModel("players/" + fighter + "/shot.dgo");
    EXPECT_EQ(shot.anims, (std::set<std::string>{"normal", "fadeout", "hit", "erase"}));
    // A type-4 sphere, so the bullets collide.
    EXPECT_EQ(shot.collTypes, (std::multiset<uint32_t>{4}));
  }
}

TEST_F(Written, MaterialsCarryTheTrianglesTheirBatchesDraw) {
  std::vector<std::string> models = {"stage/arena/main.dgo", "system/tips/coin.dgo"};
  for (const std::string& fighter : mkbattle::fighterNames()) {
    models.push_back("players/" + fighter + "/body.dgo");
    models.push_back("players/" + fighter + "/shot.dgo");
  }
  for (const std::string& name : models) {
    const Loaded model = loadModel(name);
    drawntriangles::expectMaterialsCarryTheirBatches(*model.data, name);
  }
}

// A frame clears depth only, so the stage must meet every ray a camera sends: from any point the
// demo's cameras reach (behind and above a fighter in the move box), in every direction, some face
// of the stage lies within the far plane (100 units).
TEST_F(Written, TheStageEnclosesEveryView) {
  const Loaded stage = loadModel("stage/arena/main.dgo");
  std::vector<std::array<float, 9>> triangles;
  for (auto it = stage.data->parts.Begin(); it != stage.data->parts.End(); it = stage.data->parts.Next(it)) {
    const L3DPartData& part = *stage.data->parts.GetData(it);
    for (uint32_t m = 0; m < part.materialCount; ++m) {
      const L3D_PARTDATA_MAT& mat = part.materials.Get()[m];
      for (uint32_t k = 0; k + 2 < mat.indexCount; k += 3) {
        std::array<float, 9> t{};
        for (uint32_t c = 0; c < 3; ++c) {
          const L3D_VEC3& p = mat.positions.Get()[mat.vrefs.Get()[mat.indices.Get()[k + c]].position];
          t[3 * c] = p.x, t[3 * c + 1] = p.y, t[3 * c + 2] = p.z;
        }
        triangles.push_back(t);
      }
    }
  }
  ASSERT_FALSE(triangles.empty());
  // Whether the ray from o along d meets a triangle closer than the far plane.
  auto hits = [&](const float o[3], const float d[3]) {
    for (const std::array<float, 9>& t : triangles) {
      const float e1[3] = {t[3] - t[0], t[4] - t[1], t[5] - t[2]},
                  e2[3] = {t[6] - t[0], t[7] - t[1], t[8] - t[2]};
      const float p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2],
                          d[0] * e2[1] - d[1] * e2[0]};
      const float det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
      if (std::fabs(det) < 1e-9f) continue;
      const float s[3] = {o[0] - t[0], o[1] - t[1], o[2] - t[2]};
      const float u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
      if (u < -1e-4f || u > 1.0001f) continue;
      const float q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2],
                          s[0] * e1[1] - s[1] * e1[0]};
      const float v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
      if (v < -1e-4f || u + v > 1.0001f) continue;
      const float distance = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
      if (distance > 0.0f && distance < 100.0f) return true;
    }
    return false;
  };
  constexpr int kDirections = 400;
  int missed = 0;
  for (float x : {-9.0f, -4.5f, 0.0f, 4.5f, 9.0f})
    for (float z : {-9.0f, 0.0f, 9.0f})
      for (float y : {0.5f, 3.5f, 6.5f}) {
        const float eye[3] = {x, y, z};
        for (int i = 0; i < kDirections && missed < 5; ++i) {
          // Directions spread evenly over the sphere (a Fibonacci lattice).
          const float dy = 1.0f - 2.0f * (float(i) + 0.5f) / kDirections;
          const float r = std::sqrt(1.0f - dy * dy), a = 2.3999632f * float(i);
          const float d[3] = {r * std::cos(a), dy, r * std::sin(a)};
          if (!hits(eye, d)) {
            ++missed;
            ADD_FAILURE() << "from (" << x << ", " << y << ", " << z << ") towards (" << d[0] << ", " << d[1]
                          << ", " << d[2] << ") the stage shows nothing";
          }
        }
      }
}

TEST_F(Written, EffectFilesLoad) {
  files->files["effect/effdef.dat"] = readFile(folder / "system/effect/effdef.dat");
  manager.SetProp(lfmDefaultPack, "effect/effdef");
  // One texture, which every image names: an image past the textures cannot be drawn.
  EXPECT_EQ(host.textures, (std::vector<std::string>{"0:effect/effdef0:0"}));
  ASSERT_EQ(manager.textureCount, 1u);
  ASSERT_EQ(manager.imageCount, 1u);
  EXPECT_LT(manager.images[0].texture, manager.textureCount);
  std::vector<std::string> data = {"system/effect/effdata"};
  for (const std::string& fighter : mkbattle::fighterNames())
    data.push_back("players/" + fighter + "/effdata");
  uint32_t id = 1;
  for (const std::string& name : data) {
    SCOPED_TRACE(name);
    files->files[name + ".dat"] = readFile(folder / (name + ".dat"));
    L3D_EFFECT_DATA* effects = manager.LoadData(id++, lfmDefaultPack, name.c_str());
    ASSERT_NE(effects, nullptr);
    EXPECT_EQ(effects->rootCount, 2u);
    // Both effects play and end by themselves.
    play(effects, 0);
    play(effects, 1);
    EXPECT_EQ(liveCount(), 2u);
    for (int frame = 0; frame < 40; ++frame) manager.Task();
    EXPECT_EQ(liveCount(), 0u);
  }
  EXPECT_EQ(takeLog().find("Error"), std::string::npos);
}

TEST_F(Written, PicturesDecode) {
  for (const char* name : {"stage/arena/shadow.bmp", "stage/arena/shadow_a.bmp", "system/effect/effdef0.bmp",
                           "system/effect/effdef0_a.bmp"}) {
    kosm::DData stream;
    modelwriter::openMemory(stream, readFile(folder / name), name);
    kosm::DImage image;
    ASSERT_TRUE(kosm::DimgLoad(stream, image)) << name;
    EXPECT_EQ(image.GetWidth(), 32u);
    EXPECT_EQ(image.GetHeight(), 32u);
  }
}

}  // namespace
