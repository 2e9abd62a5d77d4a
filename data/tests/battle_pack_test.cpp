// The demo pack holds every file the battle engine looks up for the demo battle: the scripts of the
// system, camera, guides, stage, fighters and brains, the models, the effects, the shadow picture and
// every sound-effect group the engine's group lists name for the stage and both fighters (a group
// that is missing ends the run when a model loads).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "battle/BattleEngine.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "platform/CodePage.h"

namespace {

class DemoBattlePack : public VelFrameworkTest {
 protected:
  void SetUp() override {
    VelFrameworkTest::SetUp();
    const std::string pack = std::string(TALVERIN_BINARY_DIR) + "/demo/system.dat";
    ASSERT_EQ(velFileRegistPack(platform::utf8ToUtf16(pack).c_str()), VEL_OK) << pack;
  }
  static bool exists(const std::u16string& path) {
    return velFileIsExist(VEL_FILE_MODE_PACK, path.c_str()) >= 0;
  }
};

// The group names of a packed list: each entry is a name, a NUL and a type word; an empty name ends it.
std::vector<std::u16string> groupNames(const char16_t* list) {
  std::vector<std::u16string> names;
  for (const char16_t* p = list; *p != 0;) {
    names.emplace_back(p);
    p += names.back().size() + 2;
  }
  return names;
}

TEST_F(DemoBattlePack, HoldsTheScriptsModelsAndEffectsTheBattleLoads) {
  for (const char16_t* path :
       {u"battle/system/main.cnut", u"battle/system/camera.cnut", u"battle/system/guideSystem.cnut",
        u"battle/system/guidePlayer.cnut", u"battle/system/effect/effdef.dat",
        u"battle/system/effect/effdata.dat", u"battle/system/tips/coin.dgo", u"battle/se/systemCommon.prp",
        u"battle/se/hit.wav", u"battle/stage/arena/main.cnut", u"battle/stage/arena/main.dgo",
        u"battle/stage/arena/shadow.bmp", u"battle/stage/arena/shadow_a.bmp", u"battle/stage/arena/tune.ogg",
        u"battle/brains/chase/main.cnut", u"battle/brains/circle/main.cnut"})
    EXPECT_TRUE(exists(path)) << platform::utf16ToUtf8(path);
  for (const char16_t* fighter : {u"battle/players/red/", u"battle/players/blue/"})
    for (const char16_t* file : {u"main.cnut", u"body.dgo", u"shot.dgo", u"effdata.dat"})
      EXPECT_TRUE(exists(std::u16string(fighter) + file))
          << platform::utf16ToUtf8(std::u16string(fighter) + file);
}

TEST_F(DemoBattlePack, HoldsEveryGroupTheEngineNamesForTheStageAndTheFighters) {
  tv::Engine engine;
  engine.seDirectory = u"battle/se/";
  std::vector<std::u16string> names;
  char16_t list[512];
  engine.buildSeGroupList(512, list, u"battle/stage/arena/", nullptr, true);
  for (const std::u16string& name : groupNames(list)) names.push_back(name);
  for (const char16_t* fighter : {u"battle/players/red/", u"battle/players/blue/"}) {
    engine.buildSeGroupList(512, list, u"battle/stage/arena/", fighter, false);
    for (const std::u16string& name : groupNames(list)) names.push_back(name);
  }
  ASSERT_EQ(names.size(), 3u + 2u * 5u);
  for (const std::u16string& name : names) EXPECT_TRUE(exists(name + u".prp")) << platform::utf16ToUtf8(name);
}

}  // namespace
