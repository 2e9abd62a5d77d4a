// The demo battle's data as mkbattle writes it: the tool writes every file, and each loads with the
// program's own loaders (models instanced and animated by the names the battle looks up, the collision
// spheres the players, attacks and bullets need; the effect files; the shadow pictures).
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
