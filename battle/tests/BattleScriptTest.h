// Fixture of the camera, brain and guide tests: the script host of the script tests, a battle
// engine bound to it (not set up: the tests put in the parts they need) and two players that are
// not set up either: the tests fill in the fields the scripts read.
#pragma once

#include <array>
#include <memory>

#include "battle/BattleEngine.h"
#include "battle/Parameter.h"
#include "battle/Player.h"
#include "script/tests/ScriptTestSupport.h"

class BattleScriptTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    engine = std::make_unique<tv::Engine>();
    engine->scriptHost = &host();
    engine->taskEnabled = true;
    engine->systemDirectory = host().internDir(u"scripts/system");
    fighters[0].directory = u"chr/ken/";
    fighters[1].directory = u"chr/ryo/";
  }
  void TearDown() override {
    // The engine owns none of what the tests lent it, nor do the players own their controllers here.
    for (auto& f : fighters) f.controller = nullptr;
    for (auto& p : engine->players) p = nullptr;
    for (auto& c : engine->cameras) c = nullptr;
    engine->stage = nullptr;
    engine->bulletManager = nullptr;
    engine.reset();
    ScriptTest::TearDown();
  }

  void addPlayers() {
    engine->players[0] = &fighters[0];
    engine->players[1] = &fighters[1];
  }

  // A parameter table of n fresh records, owned by the player as set-up makes it.
  static void giveParameters(tv::Player& player, int32_t n) {
    player.parameters = new tv::Parameter[static_cast<size_t>(n)];
    player.parameterCount = n;
  }

  // A Vec3 of the host, as a script argument.
  ScriptObject vec3(float x, float y, float z) { return scriptNewVec3(host().vm.vm, x, y, z); }
  // The components of a Vec3 result, copied: the instance goes with the last reference to it.
  static std::array<float, 3> components(const ScriptObject& v) {
    const float* p = scriptVec3Of(v);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return {-99.0f, -99.0f, -99.0f};
    return {p[0], p[1], p[2]};
  }
  // A global of a script thread.
  static ScriptObject global(ScriptThread* thread, const char16_t* name) {
    return thread->vm.getRootTable().get(name);
  }

  std::unique_ptr<tv::Engine> engine;
  tv::Player fighters[2];
};
