// The player environment's natives, called from a fighter's own compiled script (tests/scripts/
// playernatives) on a battle engine that is not set up: two players set up on it as the engine does
// (their script loaded in the player environment), player parameter definitions, a bullet manager
// whose types get written models, and geometries built from written models. Cases are tables of
// (native, arguments, result, what changed); the arguments are Squirrel expressions.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/Controller.h"
#include "base/DMathTable.h"
#include "battle/BattleEngine.h"
#include "battle/Parameter.h"
#include "battle/Player.h"
#include "battle/PlayerNatives.h"
#include "battle/bullet/Bullet.h"
#include "battle/bullet/BulletManager.h"
#include "battle/bullet/tests/BulletBench.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/tests/ModelWriter.h"
#include "model3d/tests/NullInstanceHost.h"
#include "render3d/core/l3dReport.h"
#include "script/tests/ScriptTestSupport.h"

namespace {

namespace mw = modelwriter;

// The natives as the player environment lists them: 61 in one pass, then the two registered by
// routines of their own.
const char16_t* const kPartNames[] = {
    u"playerGetId",
    u"playerLoadGeometry",
    u"playerGetAnimation",
    u"playerGetAnimationDefault",
    u"playerGetCurrentAnimation",
    u"playerSetCurrentAnimation",
    u"playerAddCurrentAnimation",
    u"playerGetAnimationLastFrame",
    u"playerGetAnimationLoopFrame",
    u"playerShowEffect",
    u"playerIsDraw",
    u"playerSetDraw",
    u"playerGetParameterValue",
    u"playerSetParameterValue",
    u"playerInitParameterValue",
    u"playerSetParameterRange",
    u"playerSetParameterFlag",
    u"otherGetParameterValue",
    u"playerGetPos",
    u"playerSetMoveFlags",
    u"playerGetMoveResult",
    u"playerSetMoveResult",
    u"playerMove",
    u"playerMoveAccel",
    u"playerMoveBias",
    u"playerMoveStop",
    u"playerMoveForward",
    u"playerMoveForwardAccel",
    u"playerMoveForwardBias",
    u"playerMoveForwardStop",
    u"playerMoveSide",
    u"playerMoveSideAccel",
    u"playerMoveSideBias",
    u"playerMoveSideStop",
    u"playerMoveUp",
    u"playerMoveUpAccel",
    u"playerMoveUpBias",
    u"playerMoveUpStop",
    u"playerGetRot",
    u"playerSetRot",
    u"playerGetRotTrack",
    u"playerSetRotTrack",
    u"playerIsDamageExist",
    u"playerGetDamageRot",
    u"otherGetDamageTarget",
    u"playerDefineAttack",
    u"playerGetAttackDefine",
    u"playerSetAttackDefine",
    u"playerClearAttackDefine",
    u"ctrlClear",
    u"ctrlGetEvent",
    u"ctrlSetEvent",
    u"ctrlGetStatus",
    u"ctrlSetStatus",
    u"ctrlGetIntr",
    u"ctrlSetIntr",
    u"bulletDefineType",
    u"bulletDefineMotion",
    u"bulletCanAdd",
    u"systemRequestQuiescenceMode",
    u"systemIsQuiesceneceOwner",
    u"playerSetParameterCondition",
    u"bulletAdd",
};

// Checks the registration table through tv::playerNativeCount and tv::playerNativeName. The names
// must match kPartNames index by index, and the index just past the end must give nullptr, so the
// list is closed and holds no extra entries.
TEST(PlayerNativeNames, RegisteredInTheListedOrderAndNothingElse) {
  // n comes from the array itself, so a name added to kPartNames without raising the 63 below
  // fails the first assertion rather than passing silently.
  constexpr uint32_t n = sizeof(kPartNames) / sizeof(kPartNames[0]);
  ASSERT_EQ(n, 63u);
  ASSERT_EQ(tv::playerNativeCount(), n);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_NE(tv::playerNativeName(i), nullptr);
    EXPECT_EQ(std::u16string(tv::playerNativeName(i)), kPartNames[i]) << "at " << i;
  }
  // With n = 63, index 63 is one past the last valid index 62 and must read as nullptr.
  EXPECT_EQ(tv::playerNativeName(n), nullptr);
}

// A thread's extra context that is no player.
class OtherContext : public ScriptOwner {};

// Each test gets a fresh engine from SetUp and loses it in TearDown, so state left by one test
// never reaches another.
class PlayerNativesTest : public ScriptTest {
 protected:
  // The order of SetUp matters. The natives are registered in envPlayer, the parameter definitions
  // are set and the bullet manager is given its geometry source all before addPlayer, because
  // setting up a player loads and runs its script in that environment and builds its parameters
  // from the definitions.
  void SetUp() override {
    ScriptTest::SetUp();
    // Clearing these globals keeps the l3d layer from reporting or logging while models are
    // loaded.
    l3dReportFlags = 0;
    l3dLogLevel = 0;
    // The sine table is filled before any player is set up or rotated.
    kosm::DInitSinTable();
    // The bullet tests' "shot" is the geometryName that bulletDefineType looks up through
    // setGeometrySource below.
    models.files[u"shot"] = bulletbench::standardBullet();
    engine = std::make_unique<tv::Engine>();
    engine->scriptHost = &host();
    engine->taskEnabled = true;
    // A fixed seed makes every run of a test start from the same random state.
    engine->setRandomSeed(1);
    engine->envPlayer = host().createEnvironment(nullptr);
    tv::registerPlayerNatives(engine->envPlayer);
    // The ParameterDefine fields are read back as value, minimum, maximum and flag. For example,
    // definition 0 gives 50 in 0 ... 100 with flag 7, and parameter(0)->flag is checked as 7
    // later. Definition 2, with minimum and maximum both 0, behaves as unbounded in the cases.
    engine->setPlayerParameterDefineCount(3);
    *engine->playerParameterDefine(0) = tv::ParameterDefine{50, 0, 100, 7};
    *engine->playerParameterDefine(1) = tv::ParameterDefine{-5, -10, 10, 0};
    *engine->playerParameterDefine(2) = tv::ParameterDefine{3, 0, 0, 0};
    // The bullet manager is created with new and released together with the engine in TearDown.
    // init takes the engine before setGeometrySource gives it the models.
    engine->bulletManager = new tv::BulletManager();
    engine->bulletManager->init(engine.get());
    engine->bulletManager->setGeometrySource(&models);
    // Positions are in fixed units of 1024 per world unit: -10240 reads back from playerGetPos as
    // -10.0.
    addPlayer(0, tv::FixedVec3{0, 0, -10240});
    addPlayer(1, tv::FixedVec3{2048, 1024, 10240});
  }
  void TearDown() override {
    // Resetting the engine first releases the players' scripts while the host they run on still
    // exists. ScriptTest::TearDown comes last.
    engine.reset();  // players, their scripts and the bullet manager with it
    l3dTermCommon();
    ScriptTest::TearDown();
  }

  // Player 0 is set up with rotation 0 and every other player with 3217 units, which playerGetRot
  // reads as about 180 degrees. Each player gets a ControllerNone and the script directory that
  // holds main.cnut.
  void addPlayer(int32_t id, const tv::FixedVec3& at) {
    auto* p = new tv::Player();
    // The engine's table holds the player before setup runs its script, and TearDown's
    // engine.reset releases it through that table.
    engine->players[id] = p;
    p->setup(id == 0 ? 0 : 3217, engine.get(), id, u"scripts/playernatives", new ControllerNone(0), at);
    ASSERT_NE(p->script, nullptr);
    // existed() is false when the script file could not be found, even though a script object was
    // made.
    ASSERT_TRUE(p->script->existed()) << "scripts/playernatives/main.cnut was not found";
  }
  // This dereferences the table entry without a check, so it must not be called for a slot that
  // has been set to nullptr, as player 1's slot is near the end of the bullet test.
  tv::Player& player(int32_t id) { return *engine->players[id]; }

  // The value of one Squirrel expression, evaluated on the host's VM.
  ScriptObject eval(const std::u16string& expression) {
    // The expression is wrapped as "return (expr);", compiled on the host VM and called with the
    // root table as this. The stack is then put back to its old height, so repeated evals leave
    // nothing on it.
    HSQUIRRELVM vm = host().vm.vm;
    const std::u16string source = u"return (" + expression + u");";
    // The saved top lets sq_settop drop the compiled closure, the root table and the return value
    // on every path, whether the call succeeded or failed.
    const SQInteger top = sq_gettop(vm);
    ScriptObject result;
    if (SQ_SUCCEEDED(
            sq_compilebuffer(vm, source.data(), static_cast<SQInteger>(source.size()), u"t.nut", SQTrue))) {
      sq_pushroottable(vm);
      // A single parameter (the root table as this) is passed, and the return value is kept on the
      // stack. It is captured by fromStackTop before settop pops it.
      if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue))) result = ScriptObject::fromStackTop(vm);
    }
    sq_settop(vm, top);
    // A result that was never assigned has no VM, which is how a failed compile or call shows up
    // here.
    EXPECT_FALSE(result.getVM() == nullptr) << "expression did not evaluate: " << u8(expression);
    return result;
  }

  // A native called by name from a player's script, with the elements of an argument array.
  ScriptObject invoke(int32_t id, const char16_t* name, const ScriptObject& args) {
    // The player's own script function "invoke" receives the native's name as a string and the
    // argument array. The native therefore runs with that player's script as its caller.
    return call(player(id).script, u"invoke", ScriptObject::fromString(host().vm.vm, name), args);
  }
  ScriptObject invoke(int32_t id, const char16_t* name, const std::u16string& args = u"[]") {
    // The argument text is evaluated on the host VM, not the player's. The default "[]" calls the
    // native with no arguments.
    return invoke(id, name, eval(args));
  }

  // A geometry of the player from a written model with these animations (name, last, loop frame).
  tv::Geometry* giveGeometry(tv::Player& p,
                             const std::vector<std::tuple<std::string, uint32_t, uint32_t>>& anims) {
    // The model is built from simpleModel's first animation as a template, with one copy per
    // tuple. It is written to a memory stream, loaded into the geometry's data, instanced on the
    // null host and handed to the player. The returned pointer is owned by the player and becomes
    // stale when its script is reloaded.
    mw::Model m = mw::simpleModel();
    // The template is copied before clear() empties the list it came from.
    const mw::Anim base = m.anims.at(0);
    m.anims.clear();
    // For example, {"walk", 40, 10} gives an animation named walk with lastFrame 40 and loopFrame
    // 10.
    for (const auto& [name, last, loop] : anims) {
      mw::Anim a = base;
      a.name = name;
      a.lastFrame = last;
      a.loopFrame = loop;
      m.anims.push_back(a);
    }
    kosm::DData stream;
    mw::openMemory(stream, m.masked(), "model.dgo");
    auto g = std::make_unique<tv::Geometry>();
    g->data.New();
    g->data->Load(stream);
    g->instance.New();
    g->instance->Create(&instanceHost, g->data, {});
    // addGeometry takes ownership of the geometry, so the fixture keeps only the raw pointer it
    // returns.
    return p.addGeometry(std::move(g));
  }
  // A global of the host's root table (where the argument expressions are evaluated).
  void setGlobal(const char16_t* name, const ScriptObject& value) { host().rootTable.set(name, value); }
  // Pointers go into the root table as user pointers. This lets argument expressions such as
  // "[geo]" name them, and lets results be compared with getUserPointer.
  void setGlobal(const char16_t* name, void* pointer) {
    setGlobal(name, ScriptObject::fromUserPointer(host().vm.vm, pointer));
  }
  // A non-boolean result is reported as a failure, but its integer field is still read.
  static bool asBool(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_BOOL);
    return o.getHandle()._unVal.nInteger != 0;
  }
  // The decimal digits of v are widened to UTF-16 so that handles can be spliced into argument
  // expressions; for example, 42 becomes u"42".
  static std::u16string text(int32_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  }

  NullInstanceHost instanceHost{false};
  bulletbench::ModelSource models;
  std::unique_ptr<tv::Engine> engine;
};

// What a native gives back.
struct Null {};
// An expected vector result is compared component by component with EXPECT_FLOAT_EQ.
struct Vec {
  float x, y, z;
};
using Result = std::variant<std::monostate, Null, int32_t, float, bool, Vec>;

// A Result written as {} in a case value-initialises the variant's first alternative,
// std::monostate, which means the return value is not checked. Null requires a script null, and
// each other alternative requires both the matching script type and the value.
void expectResult(const ScriptObject& got, const Result& expected, const std::string& where) {
  if (std::holds_alternative<std::monostate>(expected)) return;
  if (std::holds_alternative<Null>(expected)) {
    EXPECT_EQ(got.getType(), OT_NULL) << where;
  } else if (const int32_t* i = std::get_if<int32_t>(&expected)) {
    // The ASSERT returns from this function on a type mismatch, so the value field of a wrongly
    // typed object is never read.
    ASSERT_EQ(got.getType(), OT_INTEGER) << where;
    EXPECT_EQ(got.getHandle()._unVal.nInteger, *i) << where;
  } else if (const float* f = std::get_if<float>(&expected)) {
    ASSERT_EQ(got.getType(), OT_FLOAT) << where;
    // The tolerance is an absolute 1e-3 plus a relative 1e-6. For 180.0005 it allows about
    // ±0.00118, enough for angles converted from fixed units.
    EXPECT_NEAR(got.getHandle()._unVal.fFloat, *f, 1e-3f + std::fabs(*f) * 1e-6f) << where;
  } else if (const bool* b = std::get_if<bool>(&expected)) {
    ASSERT_EQ(got.getType(), OT_BOOL) << where;
    EXPECT_EQ(got.getHandle()._unVal.nInteger != 0, *b) << where;
  } else if (const Vec* v = std::get_if<Vec>(&expected)) {
    // scriptVec3Of gives the three floats of a vector object, or nullptr when the value is not a
    // vector.
    const float* c = scriptVec3Of(got);
    ASSERT_NE(c, nullptr) << where;
    EXPECT_FLOAT_EQ(c[0], v->x) << where;
    EXPECT_FLOAT_EQ(c[1], v->y) << where;
    EXPECT_FLOAT_EQ(c[2], v->z) << where;
  }
}

// A case holds the native's name, a Squirrel expression for its argument array, the expected
// result, and an optional check that runs against the engine after the call.
struct Case {
  const char16_t* name;
  std::u16string args;
  Result result;
  std::function<void(tv::Engine&)> check;
};

// The cases run in order against the same fixture, so each case sees what the earlier ones
// changed. For example, playerIsDraw reads false only after playerSetDraw [false] has run.
void runCases(int32_t id, const std::vector<Case>& cases,
              const std::function<ScriptObject(int32_t, const char16_t*, const std::u16string&)>& invoke,
              tv::Engine& engine) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The label holds the case's index, the native's name and its arguments joined together, so a
    // failure names the exact call.
    const std::string where = "case " + std::to_string(i) + ": " + u8(c.name) + u8(c.args);
    ScriptObject got = invoke(id, c.name, c.args);
    expectResult(got, c.result, where);
    if (c.check) {
      // The trace covers only the check. expectResult already appends the label to its own
      // messages.
      SCOPED_TRACE(where);
      c.check(engine);
    }
  }
}

// This is a macro because the lambda must capture this to reach the fixture's invoke, while
// runCases is a free function that takes the engine by reference.
#define RUN_CASES(id, cases)                                                                         \
  runCases(                                                                                          \
      id, cases,                                                                                     \
      [this](int32_t who, const char16_t* n, const std::u16string& a) { return invoke(who, n, a); }, \
      *engine)

TEST_F(PlayerNativesTest, TheScriptRanOnItsPlayerWithTheNativesInReach) {
  // The script's main body stored the player's id in its own root table while it ran during
  // set-up, so each player's script saw its own id.
  EXPECT_EQ(asInt(player(0).script->vm.getRootTable().get(u"id")), 0);
  EXPECT_EQ(asInt(player(1).script->vm.getRootTable().get(u"id")), 1);
  ScriptObject draw = player(0).script->vm.getRootTable().get(u"initDraw");
  EXPECT_EQ(draw.getType(), OT_BOOL);
  // Every listed name must be a native closure in envPlayer. Together with the size check of 63
  // below, this shows the environment holds the listed natives and nothing else.
  for (const char16_t* name : kPartNames) {
    EXPECT_EQ(engine->envPlayer.get(name).getType(), OT_NATIVECLOSURE) << u8(name);
  }
  EXPECT_EQ(engine->envPlayer.getSize(), 63);
}

// All cases run as player 0, and each case builds on the state the previous ones left.
TEST_F(PlayerNativesTest, IdentityParametersAndDrawing) {
  const std::vector<Case> cases = {
      {u"playerGetId", u"[]", 0, nullptr},
      {u"playerIsDraw", u"[]", true, nullptr},
      {u"playerSetDraw",
       u"[false]",
       {},
       [](tv::Engine& e) { EXPECT_NE(e.player(0)->flags & tv::kObjectHidden, 0u); }},
      {u"playerIsDraw", u"[]", false, nullptr},
      {u"playerSetDraw", u"[true]", {}, nullptr},
      {u"playerIsDraw", u"[]", true, nullptr},
      // Set-up made the parameters from the definitions: 50 in 0 ... 100, -5 in -10 ... 10, 3 unbounded.
      {u"playerGetParameterValue", u"[0]", 50, nullptr},
      {u"playerGetParameterValue", u"[1]", -5, nullptr},
      {u"playerGetParameterValue", u"[2.9]", 3, nullptr},  // floats truncated
      {u"playerSetParameterValue", u"[0, 150]", {}, nullptr},
      {u"playerGetParameterValue", u"[0]", 100, nullptr},
      {u"playerSetParameterValue", u"[1, -11]", {}, nullptr},
      {u"playerGetParameterValue", u"[1]", -10, nullptr},
      {u"playerSetParameterValue", u"[2, -123456]", {}, nullptr},
      {u"playerGetParameterValue", u"[2]", -123456, nullptr},
      // min = max: the range is 0 and later sets are not clamped.
      {u"playerSetParameterRange", u"[0, 5, 5]", {}, nullptr},
      {u"playerSetParameterValue", u"[0, -3]", {}, nullptr},
      {u"playerGetParameterValue", u"[0]", -3,
       [](tv::Engine& e) {
         // After the range call with minimum and maximum both 5, the parameter's range reads 0,
         // and the set to -3 that follows is not clamped.
         EXPECT_EQ(e.player(0)->parameter(0)->range, 0.0f);
         EXPECT_EQ(e.player(0)->parameter(0)->flag, 7);  // the range keeps the flag
       }},
      // A non-zero range clamps the value at once.
      {u"playerSetParameterRange", u"[0, 0, 20]", {}, nullptr},
      {u"playerGetParameterValue", u"[0]", 0, nullptr},
      {u"playerInitParameterValue", u"[0]", {}, nullptr},
      {u"playerGetParameterValue", u"[0]", 20, nullptr},  // initial 50 clamped into the new range
      {u"playerSetParameterFlag",
       u"[1, 9]",
       {},
       [](tv::Engine& e) { EXPECT_EQ(e.player(0)->parameter(1)->flag, 9); }},
      {u"playerSetParameterCondition",
       u"[1, [0, 0.5, 2, 2, 7], 10]",
       {},
       [](tv::Engine& e) {
         const tv::Parameter& p = *e.player(0)->parameter(1);
         // The array is read as (index, factor) pairs: [0, 0.5, 2, 2, 7] gives (0, 0.5) and (2,
         // 2.0), and the 7 is left without a partner.
         ASSERT_EQ(p.conditionCount, 2u);  // the odd last element is ignored
         EXPECT_EQ(p.conditions[0].index, 0);
         EXPECT_EQ(p.conditions[0].factor, 0.5f);
         EXPECT_EQ(p.conditions[1].index, 2);
         EXPECT_EQ(p.conditions[1].factor, 2.0f);
         // The limit is kept as passed when there is at least one condition.
         EXPECT_EQ(p.conditionLimit, 10);
       }},
      {u"playerSetParameterCondition",
       u"[1, [], 10]",
       {},
       [](tv::Engine& e) {
         EXPECT_EQ(e.player(0)->parameter(1)->conditionCount, 0u);
         // With an empty condition list, the 10 passed in is replaced by 1.
         EXPECT_EQ(e.player(0)->parameter(1)->conditionLimit, 1);  // applies always
       }},
      {u"otherGetParameterValue", u"[1, 0]", 50, nullptr},
      {u"otherGetParameterValue", u"[1, 1]", -5, nullptr},
      {u"otherGetParameterValue", u"[0, 0]", 20, nullptr},
  };
  // The last three cases read another player's parameters by id. Player 1's were never touched, so
  // they still read 50 and -5, while player 0 reads back its own clamped 20.
  RUN_CASES(0, cases);
}

// Speeds are fixed at 1024 units per world unit. Each axis call touches only its own axis, so each
// check also shows that earlier axes kept their values.
TEST_F(PlayerNativesTest, MovementInWorldUnits) {
  const std::vector<Case> cases = {
      {u"playerGetPos", u"[]", Vec{0.0f, 0.0f, -10.0f}, nullptr},
      {u"playerMoveSide", u"[1.0]", {}, nullptr},
      {u"playerMoveUp", u"[-0.5]", {}, nullptr},
      // Only z changes; the other axes keep what they were given.
      {u"playerMoveForward",
       u"[2.5]",
       {},
       [](tv::Engine& e) {
         const tv::Player& p = *e.player(0);
         // Side 1.0 gives x 1024, up -0.5 gives y -512 and forward 2.5 gives z 2560. A plain move
         // sets speed and target alike and leaves the acceleration at zero.
         EXPECT_EQ(p.speed, (tv::FixedVec3{1024, -512, 2560}));
         EXPECT_EQ(p.targetSpeed, (tv::FixedVec3{1024, -512, 2560}));
         EXPECT_EQ(p.acceleration, (tv::FixedVec3{}));
       }},
      {u"playerMoveForwardAccel",
       u"[0.0, 4.0, 0.25]",
       {},
       [](tv::Engine& e) {
         // The Accel arguments are read as speed, target and acceleration: 0.0 → 0, 4.0 → 4096,
         // 0.25 → 256. The z bias stays at 1024, and x keeps the 1024 from playerMoveSide.
         const tv::Player& p = *e.player(0);
         EXPECT_EQ(p.speed.z, 0);
         EXPECT_EQ(p.targetSpeed.z, 4096);
         EXPECT_EQ(p.acceleration.z, 256);
         EXPECT_EQ(p.bias[2], 1024);
         EXPECT_EQ(p.speed.x, 1024);
       }},
      {u"playerMoveSideBias",
       u"[3.0, 0.0, 0.5]",
       {},
       [](tv::Engine& e) {
         // The Bias arguments give speed 3.0 → 3072, target 0.0 → 0 and bias 0.5 → 512 on x.
         // Acceleration x reads 0 afterwards, and z keeps its target of 4096.
         const tv::Player& p = *e.player(0);
         EXPECT_EQ(p.speed.x, 3072);
         EXPECT_EQ(p.targetSpeed.x, 0);
         EXPECT_EQ(p.acceleration.x, 0);
         EXPECT_EQ(p.bias[0], 512);
         EXPECT_EQ(p.targetSpeed.z, 4096);
       }},
      {u"playerMoveUpAccel",
       u"[0.001, -0.0004, -0.00048828125]",
       {},
       [](tv::Engine& e) {
         const tv::Player& p = *e.player(0);  // x 1024 rounded half away from zero
         // Worked through: 0.001 × 1024 = 1.024 gives 1, -0.0004 × 1024 = -0.4096 gives 0, and
         // -0.00048828125 × 1024 = -0.5 gives -1.
         EXPECT_EQ(p.speed.y, 1);
         EXPECT_EQ(p.targetSpeed.y, 0);
         EXPECT_EQ(p.acceleration.y, -1);
       }},
      {u"playerMoveUpBias", u"[1, 2, 0.25]", {}, [](tv::Engine& e) { EXPECT_EQ(e.player(0)->bias[1], 256); }},
      {u"playerMoveSideStop",
       u"[]",
       {},
       [](tv::Engine& e) {
         // Stopping the side axis zeroes x's speed and puts its bias back to 1024, while z's speed
         // and target are left alone.
         const tv::Player& p = *e.player(0);
         EXPECT_EQ(p.speed.x, 0);
         EXPECT_EQ(p.bias[0], 1024);
         EXPECT_EQ(p.speed.z, 0);
         EXPECT_EQ(p.targetSpeed.z, 4096);
       }},
      {u"playerMoveUpStop", u"[]", {}, [](tv::Engine& e) { EXPECT_EQ(e.player(0)->bias[1], 1024); }},
      {u"playerMoveForwardStop",
       u"[]",
       {},
       [](tv::Engine& e) {
         // Before this stop, the targets on x and y were already 0, so checking whole vectors
         // shows that z's 4096 target was cleared too.
         EXPECT_EQ(e.player(0)->targetSpeed, (tv::FixedVec3{}));
         EXPECT_EQ(e.player(0)->acceleration, (tv::FixedVec3{}));
       }},
      {u"playerMoveForwardBias", u"[1, 1, 1]", {}, nullptr},
      {u"playerMove",
       u"[Vec3(1, 2, 3)]",
       {},
       [](tv::Engine& e) {
         // The Vec3 form scales all three axes at once. bias[2] is still 1024 from the
         // playerMoveForwardBias call with bias 1 just before.
         const tv::Player& p = *e.player(0);
         EXPECT_EQ(p.speed, (tv::FixedVec3{1024, 2048, 3072}));
         EXPECT_EQ(p.targetSpeed, p.speed);
         EXPECT_EQ(p.bias[2], 1024);
       }},
      {u"playerMoveAccel",
       u"[Vec3(1, 0, -1), Vec3(2, 0, -2), Vec3(0.5, 0, -0.5)]",
       {},
       [](tv::Engine& e) {
         // The three vectors are speed, target and acceleration, each scaled by 1024 per axis.
         const tv::Player& p = *e.player(0);
         EXPECT_EQ(p.speed, (tv::FixedVec3{1024, 0, -1024}));
         EXPECT_EQ(p.targetSpeed, (tv::FixedVec3{2048, 0, -2048}));
         EXPECT_EQ(p.acceleration, (tv::FixedVec3{512, 0, -512}));
       }},
      {u"playerMoveBias",
       u"[Vec3(1, 1, 1), Vec3(0, 0, 0), Vec3(0.5, 1, 0)]",
       {},
       [](tv::Engine& e) {
         // After the bias call, the acceleration of 512, 0, -512 left by playerMoveAccel reads
         // zero. The biases are 0.5 → 512, 1 → 1024 and 0 → 0.
         const tv::Player& p = *e.player(0);
         EXPECT_EQ(p.acceleration, (tv::FixedVec3{}));
         EXPECT_EQ(p.bias[0], 512);
         EXPECT_EQ(p.bias[1], 1024);
         EXPECT_EQ(p.bias[2], 0);
       }},
      {u"playerMoveStop",
       u"[]",
       {},
       [](tv::Engine& e) {
         // The stop resets bias z from 0 and bias x from 512 back to 1024, as well as zeroing
         // speed and target.
         const tv::Player& p = *e.player(0);
         EXPECT_EQ(p.speed, (tv::FixedVec3{}));
         EXPECT_EQ(p.targetSpeed, (tv::FixedVec3{}));
         EXPECT_EQ(p.bias[0], 1024);
         EXPECT_EQ(p.bias[2], 1024);
       }},
      {u"playerSetMoveFlags", u"[1]", {}, [](tv::Engine& e) { EXPECT_EQ(e.player(0)->moveFlags, 1u); }},
      {u"playerSetMoveResult", u"[0x1c3]", {}, nullptr},
      {u"playerGetMoveResult", u"[]", 0x1c3, nullptr},
  };
  RUN_CASES(0, cases);
}

TEST_F(PlayerNativesTest, RotationDamageAndAttacks) {
  // These fields are set directly so that the damage natives have something to read. damageRot
  // 1608 reads about 89.97 degrees, and bodyCentre reads 0.5, 2, -1 at 1024 units per world unit.
  player(1).damaged = true;
  player(1).damageRot = 1608;
  player(1).bodyCentre = tv::FixedVec3{512, 2048, -1024};
  const std::vector<Case> cases = {
      {u"playerGetRot", u"[]", 180.0005f, nullptr},  // set-up's 3217 units
      // -90 degrees: -1608 units wrapped once to 4826, read back as about 270.03.
      {u"playerSetRot",
       u"[-90]",
       {},
       [](tv::Engine& e) {
         // The sine check treats rot as 1024 units per radian, with rotation[1] as the sine of the
         // half angle. -90 degrees is -1608 units, and adding one turn of 6434 gives 4826, about
         // 270.03 degrees.
         const tv::Player& p = *e.player(1);
         EXPECT_EQ(p.rot, 4826);
         EXPECT_FLOAT_EQ(p.rotation[1], std::sin(4826.0f / 1024.0f * 0.5f));
         EXPECT_EQ(p.rotTrack, 3217);  // the track is a separate angle
       }},
      {u"playerGetRot", u"[]", 270.0287f, nullptr},
      {u"playerSetRotTrack",
       u"[720.0]",
       {},
       [](tv::Engine& e) {
         // 720 degrees is 12868 units, and 6434 of them remain after wrapping. That reads back as
         // 360.0010, not 0.
         EXPECT_EQ(e.player(1)->rotTrack, 6434);  // 12868 units wrapped keeps the full turn
         EXPECT_EQ(e.player(1)->rot, 4826);
       }},
      {u"playerGetRotTrack", u"[]", 360.0010f, nullptr},
      {u"playerIsDamageExist", u"[]", true, nullptr},
      {u"playerGetDamageRot", u"[]", 89.9723f, nullptr},
      {u"otherGetDamageTarget", u"[1]", Vec{0.5f, 2.0f, -1.0f}, nullptr},
      {u"otherGetDamageTarget", u"[0]", Vec{0.0f, 0.0f, -10.0f}, nullptr},  // set-up's centre: the position
      {u"playerGetAttackDefine", u"[]", 0, nullptr},
  };
  // All these cases run as player 1, the player whose damage fields were set above.
  RUN_CASES(1, cases);

  // Each definition returns its own non-zero handle. notifyPlayers is read in (index, value)
  // pairs, so [3, -10, 4] gives one pair (3, -10) plus the pair checked below.
  const int32_t first = asInt(invoke(1, u"playerDefineAttack", u"[{notifyPlayers = [3, -10, 4]}]"));
  const int32_t second = asInt(invoke(1, u"playerDefineAttack", u"[{}]"));
  EXPECT_NE(first, 0);
  EXPECT_NE(second, 0);
  EXPECT_NE(first, second);
  // findAttackDefine maps a handle back to this player's definition.
  tv::AttackDefine* a = player(1).findAttackDefine(first);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->notify.notifyPlayers.has_value());
  ASSERT_EQ(a->notify.notifyPlayers->size(), 2u);
  EXPECT_EQ((*a->notify.notifyPlayers)[0].index, 3);
  EXPECT_EQ((*a->notify.notifyPlayers)[0].value, -10);
  const std::u16string firstArg = u"[" + text(first) + u"]";
  invoke(1, u"playerSetAttackDefine", firstArg);
  EXPECT_EQ(asInt(invoke(1, u"playerGetAttackDefine")), first);
  // A handle that names nothing changes nothing; 0 clears.
  invoke(1, u"playerSetAttackDefine", u"[123456]");
  EXPECT_EQ(asInt(invoke(1, u"playerGetAttackDefine")), first);
  invoke(1, u"playerSetAttackDefine", u"[0]");
  EXPECT_EQ(asInt(invoke(1, u"playerGetAttackDefine")), 0);
  invoke(1, u"playerSetAttackDefine", firstArg);
  invoke(1, u"playerClearAttackDefine");
  EXPECT_EQ(player(1).currentAttack, nullptr);
  // Player 0 cannot arm player 1's definition.
  invoke(0, u"playerSetAttackDefine", firstArg);
  EXPECT_EQ(player(0).currentAttack, nullptr);
  // After a reload the old handle is stale.
  player(1).loadScript();
  invoke(1, u"playerSetAttackDefine", firstArg);
  EXPECT_EQ(asInt(invoke(1, u"playerGetAttackDefine")), 0);
}

TEST_F(PlayerNativesTest, ControllerButtons) {
  // value[3] is set beforehand so that ctrlClear's check below also shows analogue values being
  // zeroed.
  Controller& c = *player(0).controller;
  c.value[3] = 0.75f;
  const std::vector<Case> cases = {
      {u"ctrlGetEvent", u"[4]", false, nullptr},
      {u"ctrlSetEvent",
       u"[4, true]",
       {},
       [](tv::Engine& e) { EXPECT_EQ(e.player(0)->controller->event[4], 1); }},
      {u"ctrlGetEvent", u"[4]", true, nullptr},
      {u"ctrlSetStatus", u"[15, true]", {}, nullptr},
      {u"ctrlGetStatus", u"[15]", true, nullptr},
      {u"ctrlGetStatus", u"[14]", false, nullptr},
      {u"ctrlSetIntr", u"[0, true]", {}, nullptr},
      {u"ctrlGetIntr", u"[0]", true, nullptr},
      {u"ctrlGetEvent", u"[4.7]", true, nullptr},
      {u"ctrlSetEvent", u"[4, false]", {}, nullptr},
      {u"ctrlGetEvent", u"[4]", false, nullptr},
      {u"ctrlSetEvent",
       u"[5, true]",
       {},
       [](tv::Engine& e) {
         // The other player's controller is not touched.
         EXPECT_EQ(e.player(1)->controller->event[5], 0);
       }},
      {u"ctrlClear",
       u"[]",
       {},
       [](tv::Engine& e) {
         const Controller& k = *e.player(0)->controller;
         for (uint32_t i = 0; i < Controller::kButtons; ++i) {
           EXPECT_EQ(k.event[i], 0);
           EXPECT_EQ(k.status[i], 0);
           EXPECT_EQ(k.intr[i], 0);
           EXPECT_EQ(k.value[i], 0.0f);
         }
       }},
  };
  RUN_CASES(0, cases);
}

TEST_F(PlayerNativesTest, GeometriesAndAnimationsOfThePlayer) {
  tv::Player& p = player(0);
  // g has walk and default animations. bare has no "default", so its default animation is empty.
  // foreign belongs to player 1.
  tv::Geometry* g = giveGeometry(p, {{"walk", 40, 10}, {"default", 12, 3}});
  tv::Geometry* bare = giveGeometry(p, {{"run", 9, 20}});
  tv::Geometry* foreign = giveGeometry(player(1), {{"walk", 5, 1}});
  setGlobal(u"geo", g);
  setGlobal(u"bare", bare);
  setGlobal(u"foreign", foreign);
  // foreignAnim is player 1's default animation, used to show that player 0's natives refuse it.
  setGlobal(u"foreignAnim", foreign->defaultAnimation);

  EXPECT_EQ(invoke(0, u"playerGetCurrentAnimation").getType(), OT_NULL);
  // "WALK" finds the animation named walk, so the name lookup ignores case.
  ScriptObject walk = invoke(0, u"playerGetAnimation", u"[geo, \"WALK\"]");
  ASSERT_EQ(walk.getType(), OT_USERPOINTER);
  EXPECT_EQ(walk.getUserPointer(), g->findAnimation(u"walk"));
  // A name the model lacks falls back to the geometry's default animation.
  EXPECT_EQ(invoke(0, u"playerGetAnimation", u"[geo, \"jump\"]").getUserPointer(), g->defaultAnimation);
  EXPECT_EQ(invoke(0, u"playerGetAnimationDefault", u"[geo]").getUserPointer(), g->defaultAnimation);
  setGlobal(u"walk", walk);
  setGlobal(u"empty", invoke(0, u"playerGetAnimationDefault", u"[bare]"));

  const std::vector<Case> cases = {
      {u"playerGetAnimationLastFrame", u"[walk]", 40, nullptr},
      {u"playerGetAnimationLoopFrame", u"[walk]", 11, nullptr},
      // The model without "default" has an empty one: frames 0.
      {u"playerGetAnimationLastFrame", u"[empty]", 0, nullptr},
      {u"playerGetAnimationLoopFrame", u"[empty]", 0, nullptr},
      {u"playerSetCurrentAnimation",
       u"[walk]",
       {},
       [g](tv::Engine& e) {
         // Setting an animation also makes the geometry it belongs to the player's current
         // geometry.
         EXPECT_EQ(e.player(0)->currentGeometry, g);
         EXPECT_EQ(e.player(0)->currentAnimation, g->findAnimation(u"walk"));
       }},
      // Adding keeps the current fields.
      {u"playerAddCurrentAnimation",
       u"[empty]",
       {},
       [g](tv::Engine& e) { EXPECT_EQ(e.player(0)->currentGeometry, g); }},
      // Another player's model and animation are not this player's handles.
      {u"playerGetAnimation", u"[foreign, \"walk\"]", {}, nullptr},
      {u"playerGetAnimationLastFrame", u"[foreignAnim]", 0, nullptr},
      {u"playerSetCurrentAnimation",
       u"[foreignAnim]",
       {},
       [g](tv::Engine& e) { EXPECT_EQ(e.player(0)->currentGeometry, g); }},
  };
  RUN_CASES(0, cases);
  // Neither playerAddCurrentAnimation nor the refused foreign animation replaced walk as the
  // current animation.
  EXPECT_EQ(invoke(0, u"playerGetCurrentAnimation").getUserPointer(), g->findAnimation(u"walk"));
  EXPECT_EQ(invoke(0, u"playerGetAnimation", u"[foreign, \"walk\"]").getUserPointer(), nullptr);

  // The script is reloaded: the models go, and every handle kept from before is stale.
  p.loadScript();
  const std::vector<Case> stale = {
      {u"playerGetAnimationLastFrame", u"[walk]", 0, nullptr},
      {u"playerSetCurrentAnimation",
       u"[walk]",
       {},
       [](tv::Engine& e) { EXPECT_EQ(e.player(0)->currentAnimation, nullptr); }},
      {u"playerAddCurrentAnimation",
       u"[walk]",
       {},
       [](tv::Engine& e) { EXPECT_EQ(e.player(0)->currentGeometry, nullptr); }},
  };
  RUN_CASES(0, stale);
  // geo no longer belongs to the player, so not even its default animation is found.
  EXPECT_EQ(invoke(0, u"playerGetAnimationDefault", u"[geo]").getUserPointer(), nullptr);
  EXPECT_EQ(invoke(0, u"playerGetCurrentAnimation").getType(), OT_NULL);
}

// playerEffectRotation reads "x y z angle" and writes the quaternion (x, y, z, w) = unit axis ×
// sin(angle/2), cos(angle/2). For example, 0 1 0 90 gives sin 45 = cos 45 = 0.70710677 on y and w.
// For -90, which wraps to 270, the half angle is 135, which flips w's sign.
TEST(PlayerEffectRotation, StringsGiveTurnsAboutTheirAxes) {
  struct Case {
    const char16_t* text;
    bool normalise;
    float q[4];
  } cases[] = {
      {u"0 1 0 90", false, {0.0f, 0.70710677f, 0.0f, 0.70710677f}},
      {u"0 3 0 90", false, {0.0f, 0.70710677f, 0.0f, 0.70710677f}},  // axis scaled to unit length
      {u"0 3 0 90", true, {0.0f, 0.70710677f, 0.0f, 0.70710677f}},
      {u"1 0 0 -90", false, {0.70710677f, 0.0f, 0.0f, -0.70710677f}},  // -90 wraps to 270
      {u"0 0 1 450", false, {0.0f, 0.0f, 0.70710677f, 0.70710677f}},   // 450 wraps to 90
      {u"0 0 0 90", false, {0.0f, 0.0f, 0.0f, 0.70710677f}},           // a zero axis stays zero
      {u"0 0 0 90", true, {0.0f, 0.0f, 0.0f, 0.70710677f}},
      {u"0 1", false, {0.0f, 0.0f, 0.0f, 1.0f}},  // missing numbers read 0
      {u"", false, {0.0f, 0.0f, 0.0f, 1.0f}},
      {u"0 1 0 1e39", false, {0.0f, 0.0f, 0.0f, 1.0f}},  // an infinite angle counts as 0
      {u"0 1 0 abc", false, {0.0f, 0.0f, 0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    float q[4];
    tv::playerEffectRotation(c.text, c.normalise, q);
    // A tolerance of 2e-6 covers float rounding in the sine and cosine of the half angles.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.q[i], 2e-6f) << u8(c.text) << " " << i;
  }
}

TEST_F(PlayerNativesTest, EffectTablesPickRotOverRotsAndMultiplyRotsInOrder) {
  float q[4];
  // The rots strings are turned into quaternions and multiplied in the order listed.
  tv::playerEffectRotationOf(eval(u"{rots = [\"0 1 0 90\", \"1 0 0 90\"]}"), q);
  // (y 90) x (x 90), worked out by hand: (s*s... ) = (0.5, 0.5, -0.5, 0.5).
  const float expected[4] = {0.5f, 0.5f, -0.5f, 0.5f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], expected[i], 2e-6f) << i;
  // When rot is given, rots is ignored. The z axis of length 2 is normalised, and 180 degrees
  // gives (0, 0, 1, 0).
  tv::playerEffectRotationOf(eval(u"{rot = \"0 0 2 180\", rots = [\"0 1 0 90\"]}"), q);
  EXPECT_NEAR(q[2], 1.0f, 2e-6f);
  EXPECT_NEAR(q[3], 0.0f, 2e-6f);
  tv::playerEffectRotationOf(eval(u"{rots = \"0 1 0 90\"}"), q);  // a string holds no elements
  EXPECT_EQ(q[3], 1.0f);
  tv::playerEffectRotationOf(eval(u"{rot = null}"), q);
  EXPECT_EQ(q[3], 1.0f);
  // Non-string elements count as identity, so only the z 180 factor shapes the result.
  tv::playerEffectRotationOf(eval(u"{rots = [5, null, \"0 0 1 180\"]}"), q);  // no strings: identity factors
  EXPECT_NEAR(q[2], 1.0f, 2e-6f);
  // Through the native: without a renderer nothing is shown, and nothing breaks.
  giveGeometry(player(0), {{"default", 5, 0}});
  // The player is given a geometry and current animation so that playerShowEffect gets past them,
  // as it would in a set-up battle.
  player(0).setAnimation(player(0).geometries.front()->defaultAnimation);
  invoke(0, u"playerShowEffect",
         u"[3, {system = true, life = 20, pos = Vec3(1, 2, 3), rots = [\"0 1 0 45\"]}]");
  invoke(0, u"playerShowEffect", u"[3, {}]");
}

TEST_F(PlayerNativesTest, BulletsAreDefinedAndQueuedThroughTheManager) {
  // A type needs a geometry known to the manager's source ("shot" from SetUp), and count 2 limits
  // it to two bullets. A motion then refers to the type by its handle.
  const int32_t type = asInt(invoke(0, u"bulletDefineType", u"[{geometryName = \"shot\", count = 2}]"));
  ASSERT_NE(type, 0);
  const std::u16string typeText = text(type);
  const int32_t motion = asInt(invoke(0, u"bulletDefineMotion",
                                      u"[{type = " + typeText + u", events = [{frame = 0, move = \"1\"}]}]"));
  ASSERT_NE(motion, 0);
  const std::u16string m = text(motion);
  tv::BulletManager& bullets = *engine->bulletManager;
  // The type records the defining player's id as its owner.
  EXPECT_EQ(bullets.findType(type)->owner, 0);

  EXPECT_TRUE(asBool(invoke(0, u"bulletCanAdd", u"[" + m + u"]")));
  // Position 2.5 gives 2560 fixed units. The axis (0, 2, 0) is normalised, so 90 degrees gives
  // 0.70710677 on y and w. Target 1 names player 1. playerTrack true yields kBulletRequestBound.
  EXPECT_TRUE(
      asBool(invoke(0, u"bulletAdd",
                    u"[" + m +
                        u", {pos = Vec3(0, 1, 2.5), rotAxis = Vec3(0, 2, 0), rotAngle = 90, target = 1,"
                        u" targetOffset = Vec3(0.5, 0, 0), playerTrack = true, lockonBias = 2.0}]")));
  const tv::BulletRequest* r = bullets.firstRequest();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->motion, bullets.findMotion(motion));
  EXPECT_EQ(r->mode, tv::kBulletRequestBound);
  EXPECT_EQ(r->position, (tv::FixedVec3{0, 1024, 2560}));
  EXPECT_NEAR(r->rotation[1], 0.70710677f, 2e-6f);
  EXPECT_NEAR(r->rotation[3], 0.70710677f, 2e-6f);
  EXPECT_EQ(r->rotation[0], 0.0f);
  EXPECT_EQ(r->target, &player(1));
  EXPECT_EQ(r->targetOffset, (tv::FixedVec3{512, 0, 0}));
  EXPECT_EQ(r->lockonBias, 2.0f);

  // "rotAxis" without "rotAngle": identity; "target" 2: no target; defaults: mode 1, bias 1.
  EXPECT_TRUE(asBool(invoke(0, u"bulletAdd", u"[" + m + u", {rotAxis = Vec3(1, 0, 0), target = 2}]")));
  // Requests are queued as a linked list, with each one reached through next from firstRequest.
  const tv::BulletRequest* second = r->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->rotation[0], 0.0f);
  EXPECT_EQ(second->rotation[3], 1.0f);
  EXPECT_EQ(second->target, nullptr);
  EXPECT_EQ(second->mode, tv::kBulletRequestRelative);
  EXPECT_EQ(second->lockonBias, 1.0f);
  EXPECT_EQ(second->position, (tv::FixedVec3{}));

  // Both bullets of the type are spoken for.
  EXPECT_FALSE(asBool(invoke(0, u"bulletCanAdd", u"[" + m + u"]")));
  EXPECT_FALSE(asBool(invoke(0, u"bulletAdd", u"[" + m + u", {}]")));
  // update takes the queued requests off the list and makes them live bullets, so the queue
  // empties and two bullets are live.
  bullets.update();
  EXPECT_EQ(bullets.firstRequest(), nullptr);
  EXPECT_EQ(bullets.live(0).count, 2);

  // A one-player battle: naming the missing player queues without a target.
  bullets.clear();
  // The slot is set to nullptr after the delete, so the engine does not release player 1 a second
  // time when it is torn down.
  delete engine->players[1];
  engine->players[1] = nullptr;
  EXPECT_TRUE(asBool(invoke(0, u"bulletAdd", u"[" + m + u", {target = 1}]")));
  ASSERT_NE(bullets.firstRequest(), nullptr);
  EXPECT_EQ(bullets.firstRequest()->target, nullptr);
}

TEST_F(PlayerNativesTest, QuiescenceRequestsCarryTheCallersId) {
  // The request records the caller's id, 1, as its owner along with the requested count.
  invoke(1, u"systemRequestQuiescenceMode", u"[12]");
  EXPECT_EQ(engine->quiescenceRequestOwner, 1);
  EXPECT_EQ(engine->quiescenceRequestCount, 12);
  // Ownership is read from engine->quiescenceOwner, which is not yet 1, and not from the request
  // fields.
  EXPECT_FALSE(asBool(invoke(1, u"systemIsQuiesceneceOwner")));
  engine->quiescenceOwner = 1;
  EXPECT_TRUE(asBool(invoke(1, u"systemIsQuiesceneceOwner")));
  EXPECT_FALSE(asBool(invoke(0, u"systemIsQuiesceneceOwner")));
}

// Out-of-range arguments: nothing outside the tables is touched, reads give their neutral value.
TEST_F(PlayerNativesTest, OutOfRangeArgumentsAreIgnoredOrReadNeutral) {
  // The position is saved first, so that the NaN and infinite movement calls below can be shown to
  // leave it unchanged.
  const tv::FixedVec3 before = player(0).position;
  // A reference to parameter 0 lets its value be checked after all the cases. Only the calls with
  // out-of-range indices could have reached it, and its value must still be 50.
  tv::Parameter& p0 = *player(0).parameter(0);
  const std::vector<Case> cases = {
      {u"playerGetParameterValue", u"[-1]", 0, nullptr},
      {u"playerGetParameterValue", u"[3]", 0, nullptr},
      {u"playerGetParameterValue", u"[2147483647]", 0, nullptr},
      {u"playerGetParameterValue", u"[-2147483647 - 1]", 0, nullptr},
      {u"playerGetParameterValue", u"[1e30]", 0, nullptr},  // a float beyond 32 bits is INT32_MIN
      {u"playerSetParameterValue", u"[3, 5]", {}, nullptr},
      {u"playerSetParameterValue", u"[-1, 5]", {}, nullptr},
      {u"playerInitParameterValue", u"[3]", {}, nullptr},
      {u"playerInitParameterValue", u"[-2147483647 - 1]", {}, nullptr},
      {u"playerSetParameterRange", u"[99, 0, 1]", {}, nullptr},
      {u"playerSetParameterFlag", u"[-5, 1]", {}, nullptr},
      {u"playerSetParameterCondition", u"[3, [0, 1.0], 5]", {}, nullptr},
      {u"playerSetParameterCondition",
       u"[0, null, 5]",
       {},
       [](tv::Engine& e) {
         // No array: no conditions, so the parameter applies always.
         EXPECT_EQ(e.player(0)->parameter(0)->conditionCount, 0u);
         EXPECT_EQ(e.player(0)->parameter(0)->conditionLimit, 1);
       }},
      {u"playerSetParameterCondition", u"[0, {a = 1}, 5]", {}, nullptr},
      {u"playerSetParameterCondition",
       u"[0, \"0 1\", 5]",
       {},
       [](tv::Engine& e) { EXPECT_EQ(e.player(0)->parameter(0)->conditionCount, 0u); }},
      {u"otherGetParameterValue", u"[2, 0]", 0, nullptr},
      {u"otherGetParameterValue", u"[-1, 0]", 0, nullptr},
      {u"otherGetParameterValue", u"[1, 3]", 0, nullptr},
      {u"otherGetParameterValue", u"[-2147483647 - 1, -2147483647 - 1]", 0, nullptr},
      {u"otherGetDamageTarget", u"[2]", Vec{0, 0, 0}, nullptr},
      {u"otherGetDamageTarget", u"[2147483647]", Vec{0, 0, 0}, nullptr},
      {u"ctrlGetEvent", u"[16]", false, nullptr},
      {u"ctrlGetStatus", u"[-1]", false, nullptr},
      {u"ctrlGetIntr", u"[2147483647]", false, nullptr},
      {u"ctrlSetEvent", u"[16, true]", {}, nullptr},
      {u"ctrlSetStatus", u"[-2147483647 - 1, true]", {}, nullptr},
      {u"ctrlSetIntr", u"[1e10, true]", {}, nullptr},
      {u"playerSetAttackDefine", u"[-1]", {}, nullptr},
      {u"playerSetAttackDefine", u"[2147483647]", {}, nullptr},
      {u"playerGetAttackDefine", u"[]", 0, nullptr},
      {u"bulletCanAdd", u"[0]", false, nullptr},
      {u"bulletCanAdd", u"[-2147483647 - 1]", false, nullptr},
      {u"bulletAdd", u"[12345, {}]", false, nullptr},
      {u"bulletAdd", u"[7, null]", false, nullptr},
      // Angles and speeds that are NaN or infinite reach no undefined conversion.
      {u"playerSetRot",
       u"[1e30]",
       {},
       [](tv::Engine& e) {
         // Even an angle of 1e30 degrees must leave rot between 0 and one full turn of 6434 units.
         const int32_t rot = e.player(0)->rot;
         EXPECT_TRUE(rot >= 0 && rot <= 6434) << rot;
       }},
      {u"playerSetRot", u"[-1e30]", {}, nullptr},
      {u"playerSetRot",
       u"[1e30 * 1e30 - 1e30 * 1e30]",
       {},
       [](tv::Engine& e) {
         // 1e30 × 1e30 overflows to infinity, and infinity minus infinity is NaN, which must also
         // leave rot within the turn.
         const int32_t rot = e.player(0)->rot;
         EXPECT_TRUE(rot >= 0 && rot <= 6434) << rot;
       }},
      {u"playerSetRotTrack", u"[1e30 * 1e30]", {}, nullptr},
      {u"playerMoveForward", u"[1e30 * 1e30]", {}, nullptr},
      {u"playerMoveSideAccel", u"[1e30, -1e30, 1e30 * 1e30 - 1e30 * 1e30]", {}, nullptr},
      {u"playerMove", u"[Vec3(1e30 * 1e30, -1e30, 0)]", {}, nullptr},
      {u"playerSetMoveResult", u"[-1]", {}, nullptr},
      {u"playerGetMoveResult", u"[]", -1, nullptr},
      {u"systemRequestQuiescenceMode", u"[-2147483647 - 1]", {}, nullptr},
      {u"playerShowEffect",
       u"[-2147483647 - 1, {life = 1e30, pos = Vec3(1e30, 0, 0), rot = \"1e39 0 0 1e39\"}]",
       {},
       nullptr},
      {u"playerShowEffect", u"[0, null]", {}, nullptr},
      {u"playerShowEffect", u"[0, [1, 2, 3]]", {}, nullptr},
  };
  // All cases run as player 0, and no check between them depends on a neutral read changing state.
  RUN_CASES(0, cases);
  EXPECT_EQ(player(0).position, before);
  EXPECT_EQ(p0.value, 50);
  EXPECT_EQ(player(0).parameterCount, 3);
  // ctrlSetEvent with index 16 must not have set any of the controller's events.
  for (uint32_t i = 0; i < Controller::kButtons; ++i) EXPECT_EQ(player(0).controller->event[i], 0);
}

TEST_F(PlayerNativesTest, WrongArgumentKindsGetTheBindingsError) {
  // A motion, so that bulletAdd reads its table.
  const int32_t type = asInt(invoke(0, u"bulletDefineType", u"[{geometryName = \"shot\", count = 1}]"));
  const int32_t motion = asInt(invoke(0, u"bulletDefineMotion", u"[{type = " + text(type) + u"}]"));
  ASSERT_NE(motion, 0);
  const std::u16string cases[][2] = {
      {u"playerGetParameterValue", u"[\"0\"]"},
      {u"playerGetParameterValue", u"[null]"},
      {u"playerMove", u"[1.0]"},
      {u"playerMove", u"[null]"},
      {u"playerMoveAccel", u"[Vec3(), Vec3(), {}]"},
      {u"playerGetAnimation", u"[null, \"walk\"]"},
      {u"playerSetCurrentAnimation", u"[5]"},
      {u"playerLoadGeometry", u"[5]"},
      {u"ctrlSetEvent", u"[1, \"yes\"]"},
      {u"playerShowEffect", u"[0, {pos = 5}]"},
      {u"bulletAdd", u"[" + text(motion) + u", {pos = 5}]"},
      {u"bulletAdd", u"[" + text(motion) + u", {rotAxis = \"x\", rotAngle = 5}]"},
      // A motion of a type that does not exist is refused with a script error.
      {u"bulletDefineMotion", u"[{type = 999}]"},
  };
  for (const auto& c : cases) {
    // The log is cleared before each call, so lastError can only come from that call.
    entries().clear();
    EXPECT_THROW(invoke(0, c[0].c_str(), c[1]), ScriptFatal) << u8(c[0]) << u8(c[1]);
    // Matching "rror" accepts the message with either "Error" or "error".
    EXPECT_NE(lastError().find(u"rror"), std::u16string::npos) << u8(lastError());
  }
}

TEST_F(PlayerNativesTest, ANativeReachedFromAnotherKindOfContextGetsTheOwnerError) {
  // An owner that is not a Player stands in the thread's context, so the natives cannot get the
  // player they need.
  OtherContext other;
  auto* thread = new ScriptThread(&host(), engine->envPlayer);
  // With throwing off, loadIn logs the error from the main body's native call and finishes loading
  // instead of throwing.
  throwing() = false;  // the main body's call of playerGetId logs the error and goes on
  thread->loadIn(host().internDir(u"scripts/playernatives"), u"main", engine.get(), &other);
  throwing() = true;
  // The main body's id stays null because its call of playerGetId failed.
  EXPECT_EQ(thread->vm.getRootTable().get(u"id").getType(), OT_NULL);
  EXPECT_NE(lastError().find(u"get owner of native"), std::u16string::npos) << u8(lastError());
  entries().clear();
  ScriptObject args = eval(u"[16, true]");
  // A native called after loading, with throwing back on, raises ScriptFatal with the same owner
  // error.
  EXPECT_THROW(call(thread, u"invoke", ScriptObject::fromString(host().vm.vm, u"ctrlSetEvent"), args),
               ScriptFatal);
  EXPECT_NE(lastError().find(u"get owner of native"), std::u16string::npos) << u8(lastError());
  delete thread;
  // A thread without a context of its own: the natives do nothing and give null.
  auto* bare = new ScriptThread(&host(), engine->envPlayer);
  // With no context at all, loading runs the main body without the owner error. The natives return
  // null, so id is null.
  bare->loadIn(host().internDir(u"scripts/playernatives"), u"main", nullptr, nullptr);
  EXPECT_EQ(bare->vm.getRootTable().get(u"id").getType(), OT_NULL);
  delete bare;
}

}  // namespace
