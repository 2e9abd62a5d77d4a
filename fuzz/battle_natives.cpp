// The player environment's natives called with whatever the input picks, between battle frames.
// The engine is built as the native tests build it (not set up): a script host, the player
// environment with its natives, player parameter definitions, a bullet manager whose types get
// written models, a stage for the bullet box, score tips, and one or two players set up on it.
// Their scripts are threads of the player environment with the player as their context; a thread
// whose context is the stage and one without a context call natives too.
//
// Arguments: extreme integers, NaN, infinities and other floats, motion and "rot" strings, tables of
// any shape (keys of every table the natives read, nested values, shared containers), arrays, Vec3
// values, null, and handles: the geometries, animations, attacks, types and motions given out, and
// the same after the player's script was reloaded (stale), or made up. playerLoadGeometry is left
// out: it loads through the renderer, which this engine has none of (the model loader has targets of
// its own). A bullet type's "count" is cut to 63 and a motion's generator counts to 256 by this
// harness (the engine makes up to 65,536 generations of one generator in a frame, each drawing its
// random bind), so that a lawful but enormous volley is not taken for a hang.
//
// Input: byte 0: bit 0 a throwing log hook (a fatal error then ends the run, as it ends the
// program), bit 1 a one-player battle, bits 2-3 the number of parameter definitions. Then
// operations: a byte whose low four bits pick a native call (0-10: the native and caller follow,
// then the arguments), a battle frame (11), the stage's boxes set from floats and a frame (12; with
// bit 6 a stage native called from the stage script's thread instead, then a frame: start values,
// boxes, light, fog, music and the shadow's table without "texName"), a script reload (13), a model
// given to a player (14) or controller and quiescence state set directly (15). Floats come from the
// shared table of fuzz/FuzzFloats.h (NaN, infinities, +-1e30, -0, denormals ...), small steps or
// raw bits.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/Controller.h"
#include "base/DMathTable.h"
#include "battle/BattleEngine.h"
#include "battle/Parameter.h"
#include "battle/Player.h"
#include "battle/PlayerNatives.h"
#include "battle/Scoretips.h"
#include "battle/Stage.h"
#include "battle/bullet/BulletManager.h"
#include "battle/bullet/tests/BulletBench.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "fuzz/FuzzFloats.h"
#include "fuzz/FuzzText.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/tests/ModelWriter.h"
#include "model3d/tests/NullInstanceHost.h"
#include "render3d/core/l3dReport.h"
#include "script/ScriptHost.h"

namespace {

struct Fatal {};

bool g_throwing = false;
void quietSink(int32_t, const char16_t*) {}
void hook(int32_t level) {
  if (level == VEL_LOG_ERROR && g_throwing) throw Fatal{};
}

// Argument kinds per native, in registration order: i integer, f float, b bool, s string, u a
// light-user-data handle, h an integer handle, v Vec3, t table, a array.
const char* const kArgs[] = {
    "",    "s",  "us", "u",   "",    "u",  "u", "u",   "u",   "it", "",  "b",   "i",   "ii",  "i",  "iii",
    "ii",  "ii", "",   "i",   "",    "i",  "v", "vvv", "vvv", "",   "f", "fff", "fff", "",    "f",  "fff",
    "fff", "",   "f",  "fff", "fff", "",   "",  "f",   "",    "f",  "",  "",    "i",   "t",   "",   "h",
    "",    "",   "i",  "ib",  "i",   "ib", "i", "ib",  "t",   "t",  "h", "i",   "",    "iai", "ht",
};
constexpr uint32_t kNativeCount = sizeof(kArgs) / sizeof(kArgs[0]);
constexpr int32_t kMaxGenerated = 256;
static_assert(kNativeCount == 63);

// The stage environment's natives, in registration order, with their argument kinds.
const char* const kStageArgs[] = {"ifff", "if", "vv",  "vv", "fff", "fff", "fff",
                                  "ff",   "",   "fff", "t",  "ssb", "",    "i"};
constexpr uint32_t kStageNativeCount = sizeof(kStageArgs) / sizeof(kStageArgs[0]);

// The keys of the stage's shadow table but "texName": loading a texture needs the renderer, which
// this engine has none of.
const char16_t* const kShadowKeys[] = {u"texLeft", u"texTop",    u"texRight",  u"texBottom",
                                       u"colRed",  u"colGreen",  u"colBlue",   u"colAlpha",
                                       u"offset",  u"scaleBase", u"scaleRate", u"scaleCut"};
constexpr size_t kShadowKeyCount = sizeof(kShadowKeys) / sizeof(kShadowKeys[0]);

const char16_t* const kKeys[] = {
    u"system",        u"life",           u"pos",         u"rot",          u"rots",         u"scale",
    u"rotAxis",       u"rotAngle",       u"target",      u"targetOffset", u"playerTrack",  u"lockonBias",
    u"notifyPlayers", u"eraseScoretips", u"victimLevel", u"victimCost",   u"erosionLevel", u"erosionCost",
    u"geometryName",  u"count",          u"type",        u"flags",        u"timeout",      u"events",
    u"frame",         u"move",           u"lockon",      u"drot",         u"drots",        u"rotYTop",
    u"genRand",       u"genSet",         u"genPat",      u"genColl",      u"binds",
};
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

const char16_t* const kStrings[] = {
    u"0 1 0 90",
    u"1 0 0 -90",
    u"0 0 0 45",
    u"0 1 0 1e39",
    u"1e39 1e39 0 1",
    u"-0 -0 -0 -0",
    u"0 1 0 360 1 0 0 30",
    u"5",
    u"",
    u"  ",
    u"1 2",
    u"x y z w",
    u"0x10 010 1e5 .5",
    u"continue xz rotx strict",
    u"3 5 r1",
    u"0 0 r5 exit",
    u"xz exit",
    u"walk",
    u"default",
    u"shot",
    u"bare",
    u"missing",
    u"１ ２ ３ ９０",
    u"0\n1 0 90",
    u"-5 -.5 +5e-40",
};
constexpr size_t kStringCount = sizeof(kStrings) / sizeof(kStrings[0]);

const int32_t kInts[] = {0,
                         1,
                         2,
                         3,
                         -1,
                         15,
                         16,
                         17,
                         std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max(),
                         6434,
                         -6434,
                         65536,
                         63,
                         4};
constexpr size_t kIntCount = sizeof(kInts) / sizeof(kInts[0]);

using fuzztext::Input;

// A model with animations "walk", "default" and an attack sphere, or without default and spheres.
const std::string& playerModel(bool full) {
  static const std::string models[2] = {
      [] {
        namespace mw = modelwriter;
        mw::Model m = mw::simpleModel();
        m.collGroups.clear();
        mw::Anim a = m.anims.at(0);
        a.name = "run";
        a.lastFrame = 9;
        a.loopFrame = 20;
        m.anims = {a};
        return m.masked();
      }(),
      [] {
        namespace mw = modelwriter;
        mw::Model m = mw::simpleModel();
        mw::Anim base = m.anims.at(0);
        m.anims.clear();
        for (const char* name : {"walk", "default", "attack"}) {
          mw::Anim a = base;
          a.name = name;
          a.lastFrame = 12;
          a.loopFrame = 3;
          m.anims.push_back(a);
        }
        for (uint32_t type : {0u, 3u, 4u}) {
          mw::CollGroup c;
          c.type = type;
          mw::Sphere s;
          s.bone = 1;
          s.radius = 0.5f;
          s.centre[1] = 1.0f;
          c.spheres.push_back(s);
          m.collGroups.push_back(c);
        }
        return m.masked();
      }(),
  };
  return models[full ? 1 : 0];
}

class World {
 public:
  World(uint8_t flags) {
    static const std::string shot = bulletbench::standardBullet();
    static const std::string bareShot = bulletbench::bulletModel(0.0f, {{"normal", 5}});
    models.files[u"shot"] = shot;
    models.files[u"bare"] = bareShot;
    host = std::make_unique<ScriptHost>();
    engine = std::make_unique<tv::Engine>();
    engine->scriptHost = host.get();
    engine->taskEnabled = true;
    engine->setRandomSeed(7);
    engine->envPlayer = host->createEnvironment(nullptr);
    tv::registerPlayerNatives(engine->envPlayer);
    const int32_t defines = (flags >> 2) & 3;
    engine->setPlayerParameterDefineCount(defines);
    for (int32_t i = 0; i < defines; ++i)
      *engine->playerParameterDefine(i) = tv::ParameterDefine{i * 10, 0, 30, 0};
    engine->stage = &stage;
    stage.bulletBox = tv::FixedBox{{-20 * 1024, -4 * 1024, -20 * 1024}, {20 * 1024, 20 * 1024, 20 * 1024}};
    engine->scoretips = new tv::Scoretips(engine.get());
    engine->scoretips->setDefineCount(2);
    tv::ScoretipValues tips;
    tips.count = 4;
    tips.step0Span = 2;
    tips.step1Span = 2;
    tips.step2Speed = 0.5f;
    tips.notify = {0, 1};
    engine->scoretips->defineItems(0, tips);
    engine->bulletManager = new tv::BulletManager();
    engine->bulletManager->init(engine.get());
    engine->bulletManager->setGeometrySource(&models);
    const int32_t players = (flags & 2) != 0 ? 1 : 2;
    for (int32_t id = 0; id < players; ++id) {
      auto* p = new tv::Player();
      engine->players[id] = p;
      p->setup(id == 0 ? 0 : 3217, engine.get(), id, id == 0 ? u"p0" : u"p1", new ControllerNone(0),
               tv::FixedVec3{0, 0, id == 0 ? -2048 : 2048});
      bind(*p);
    }
    other = std::make_unique<ScriptThread>(host.get(), engine->envPlayer);
    other->context.owner = engine.get();
    other->context.extra = &stage;
    bare = std::make_unique<ScriptThread>(host.get(), engine->envPlayer);
    envStage = host->createEnvironment(nullptr);
    tv::registerStageNatives(envStage);
    stageScript = std::make_unique<ScriptThread>(host.get(), envStage);
    stageScript->context.owner = engine.get();
    stageScript->context.extra = &stage;
  }
  ~World() {
    other.reset();
    bare.reset();
    stageScript.reset();
    envStage.release();
    engine->stage = nullptr;
    engine.reset();
    host.reset();
  }

  // What a loaded script's thread has: the engine as its owner and the player as its context.
  void bind(tv::Player& p) {
    if (p.script == nullptr) return;
    p.script->context.owner = engine.get();
    p.script->context.extra = &p;
  }

  void giveGeometry(tv::Player& p, bool full) {
    if (p.geometries.size() >= 6) return;
    kosm::DData stream;
    modelwriter::openMemory(stream, playerModel(full), "model.dgo");
    auto g = std::make_unique<tv::Geometry>();
    g->data.New();
    g->data->Load(stream);
    g->instance.New();
    g->instance->Create(&instanceHost, g->data, {});
    tv::Geometry* given = p.addGeometry(std::move(g));
    pointers.push_back(given);
    for (tv::Animation& a : given->animations) pointers.push_back(&a);
  }

  void frame() {
    for (tv::Player* p : engine->players) {
      if (p != nullptr) p->step();
    }
    for (tv::Player* p : engine->players) {
      if (p != nullptr) p->collide();
    }
    tv::Player::resolveAttack(*engine);
    tv::BulletManager& bullets = *engine->bulletManager;
    bullets.update();
    bullets.checkStageBox(stage.bulletBox);
    for (tv::Player* p : engine->players) {
      if (p == nullptr) continue;
      float corners[4][3];
      stage.shadowCorners(p->position, corners);
    }
    for (tv::Player* p : engine->players) {
      if (p != nullptr) bullets.hitPlayer(*p);
    }
    bullets.erode();
    for (tv::Player* p : engine->players) {
      if (p != nullptr) bullets.report(p->id);
    }
    tv::ScoretipTarget targets[2];
    for (int32_t i = 0; i < 2; ++i) {
      const tv::Player* p = engine->players[i];
      if (p == nullptr) continue;
      targets[i].present = true;
      targets[i].centre[0] = static_cast<float>(p->bodyCentre.x) / 1024.0f;
      targets[i].centre[1] = static_cast<float>(p->bodyCentre.y) / 1024.0f;
      targets[i].centre[2] = static_cast<float>(p->bodyCentre.z) / 1024.0f;
      targets[i].parameters = p->parameters;
      targets[i].parameterCount = static_cast<uint32_t>(p->parameterCount);
    }
    engine->scoretips->update(targets);
  }

  NullInstanceHost instanceHost{false};
  bulletbench::ModelSource models;
  std::unique_ptr<ScriptHost> host;
  std::unique_ptr<tv::Engine> engine;
  tv::Stage stage{nullptr, u"s/"};
  std::unique_ptr<ScriptThread> other;
  std::unique_ptr<ScriptThread> bare;
  ScriptObject envStage;
  std::unique_ptr<ScriptThread> stageScript;  // the stage script's thread: the stage natives' caller
  std::vector<void*> pointers;                // geometries and animations given out, live or stale
  std::vector<int32_t> handles;               // integers natives returned: attacks, types, motions
};

class Caller {
 public:
  Caller(World& world, Input& in) : w(world), in(in), vm(world.host->vm.vm) {}

  ScriptObject integer(int32_t v) {
    sq_pushinteger(vm, v);
    ScriptObject o = ScriptObject::fromStackTop(vm);
    sq_pop(vm, 1);
    return o;
  }
  ScriptObject real(float v) {
    sq_pushfloat(vm, v);
    ScriptObject o = ScriptObject::fromStackTop(vm);
    sq_pop(vm, 1);
    return o;
  }
  ScriptObject boolean(bool v) {
    sq_pushbool(vm, v ? SQTrue : SQFalse);
    ScriptObject o = ScriptObject::fromStackTop(vm);
    sq_pop(vm, 1);
    return o;
  }

  int32_t pickInt() {
    const uint8_t k = in.byte();
    if (k < 160) return kInts[k % kIntCount];
    if (k < 224) return static_cast<int32_t>(k) - 192;
    return static_cast<int32_t>(in.u32());
  }
  float pickFloat() {
    const uint8_t k = in.byte();
    if (k < 128) return fuzzfloats::special(k);
    if (k < 192) return static_cast<float>(static_cast<int32_t>(k) - 160) * 0.25f;
    return fuzzfloats::fromBits(in.u32());
  }
  std::u16string pickText() {
    const uint8_t k = in.byte();
    if (k < 160) return kStrings[k % kStringCount];
    return fuzztext::mixedText(in, k % 40, 200, kStrings, kStringCount, u" ");
  }
  ScriptObject vec3() {
    ScriptCall make = w.host->prepareVec3();
    make.pushFloat(pickFloat());
    make.pushFloat(pickFloat());
    make.pushFloat(pickFloat());
    return make.run();
  }
  ScriptObject pointer() {
    const uint8_t k = in.byte();
    if (!w.pointers.empty() && k < 200)
      return ScriptObject::fromUserPointer(vm, w.pointers[k % w.pointers.size()]);
    if (k < 220) return ScriptObject::fromUserPointer(vm, nullptr);
    // Made-up addresses: they must be compared, never followed.
    return ScriptObject::fromUserPointer(vm, reinterpret_cast<void*>(static_cast<uintptr_t>(in.u32()) | 1u));
  }
  ScriptObject handle() {
    const uint8_t k = in.byte();
    if (!w.handles.empty() && k < 200) return integer(w.handles[k % w.handles.size()]);
    return integer(pickInt());
  }
  ScriptObject array(int depth) {
    ScriptObject a = ScriptObject::newArray(vm, 0);
    const int n = in.byte() % 24;
    for (int i = 0; i < n && !in.empty(); ++i) a.append(value(depth + 1));
    last = a;
    return a;
  }
  ScriptObject table(int depth) {
    ScriptObject t = ScriptObject::newTable(vm);
    const int n = in.byte() % 12;
    for (int i = 0; i < n && !in.empty(); ++i) t.set(kKeys[in.byte() % kKeyCount], value(depth + 1));
    last = t;
    return t;
  }
  ScriptObject value(int depth) {
    switch (in.byte() % 12) {
      case 0:
        return ScriptObject::null(vm);
      case 1:
        return integer(pickInt());
      case 2:
        return real(pickFloat());
      case 3:
        return boolean((in.byte() & 1) != 0);
      case 4:
      case 5:
        return ScriptObject::fromString(vm, pickText().c_str());
      case 6:
        return depth >= 4 ? ScriptObject::null(vm) : array(depth);
      case 7:
        return depth >= 4 ? ScriptObject::null(vm) : table(depth);
      case 8:
        return vec3();
      case 9:
        return pointer();
      case 10:
        return handle();
      default:
        return last.getVM() != nullptr ? last : ScriptObject::null(vm);
    }
  }
  ScriptObject argument(char kind) {
    // Now and then any value in place of the kind the native takes.
    if ((in.byte() & 15) == 0) return value(0);
    switch (kind) {
      case 'i':
        return integer(pickInt());
      case 'f':
        return real(pickFloat());
      case 'b':
        return boolean((in.byte() & 1) != 0);
      case 's':
        return ScriptObject::fromString(vm, pickText().c_str());
      case 'u':
        return pointer();
      case 'h':
        return handle();
      case 'v':
        return vec3();
      case 't':
        return table(0);
      default:
        return array(0);
    }
  }

  void callNative() {
    const uint32_t index = in.byte() % kNativeCount;
    const uint8_t who = in.byte();
    const char16_t* name = tv::playerNativeName(index);
    if (std::u16string(name) == u"playerLoadGeometry") return;
    ScriptThread* thread = nullptr;
    if (who < 200) {
      tv::Player* p = w.engine->players[who & 1];
      if (p == nullptr) p = w.engine->players[0];
      thread = p != nullptr ? p->script : nullptr;
    } else if (who < 230) {
      thread = w.other.get();
    } else {
      thread = w.bare.get();
    }
    if (thread == nullptr) return;
    std::vector<ScriptObject> args;
    const char* kinds = kArgs[index];
    const size_t given = (in.byte() & 31) == 0 ? in.byte() % 5 : std::strlen(kinds);
    for (size_t k = 0; k < given; ++k) args.push_back(argument(k < std::strlen(kinds) ? kinds[k] : 'i'));
    if (std::u16string(name) == u"bulletDefineType" && !args.empty() && args[0].getType() == OT_TABLE) {
      args[0].setInt(u"count", static_cast<int32_t>(args[0].getInt(u"count") & 63));
    }
    ScriptCall call = thread->vm.prepareCall(w.engine->envPlayer.get(name));
    for (const ScriptObject& a : args) call.pushObject(a);
    const ScriptObject result = call.run();
    if (std::u16string(name) == u"bulletDefineMotion" && result.getType() == OT_INTEGER) {
      tv::BulletMotion* motion =
          w.engine->bulletManager->findMotion(static_cast<int32_t>(result.getHandle()._unVal.nInteger));
      if (motion != nullptr) {
        for (tv::BulletCommand& command : motion->commands) {
          if (command.count < 0 || command.count > kMaxGenerated) command.count = kMaxGenerated;
        }
      }
    }
    if (result.getType() == OT_INTEGER && w.handles.size() < 256)
      w.handles.push_back(result.getHandle()._unVal.nInteger);
    if (result.getType() == OT_USERPOINTER && w.pointers.size() < 256)
      w.pointers.push_back(result.getUserPointer());
  }

  // A stage native from the stage script's thread; the shadow's table holds floats of its keys
  // mostly, any value now and then.
  void callStageNative() {
    const uint32_t index = in.byte() % kStageNativeCount;
    const std::vector<const char16_t*> names = tv::stageNativeNames();
    std::vector<ScriptObject> args;
    for (const char* kind = kStageArgs[index]; *kind != 0; ++kind) {
      if (*kind != 't') {
        args.push_back(argument(*kind));
        continue;
      }
      ScriptObject t = ScriptObject::newTable(vm);
      const int n = in.byte() % 16;
      for (int i = 0; i < n && !in.empty(); ++i) {
        const uint8_t k = in.byte();
        t.set(kShadowKeys[k % kShadowKeyCount], (k & 0x80) != 0 ? value(1) : real(pickFloat()));
      }
      args.push_back(t);
    }
    ScriptCall call = w.stageScript->vm.prepareCall(w.envStage.get(names[index]));
    for (const ScriptObject& a : args) call.pushObject(a);
    call.run();
  }

  World& w;
  Input& in;
  HSQUIRRELVM vm;
  ScriptObject last;
};

void run(World& world, Input& in) {
  Caller caller(world, in);
  for (int op = 0; op < 400 && !in.empty(); ++op) {
    const uint8_t code = in.byte();
    switch (code & 15) {
      case 11:
        world.frame();
        break;
      case 12: {
        if ((code & 0x40) != 0) {
          caller.callStageNative();
          world.frame();
          break;
        }
        // The stage's boxes as its script sets them, from any floats (NaN and infinities too).
        float v[6];
        for (float& f : v) f = caller.pickFloat();
        tv::FixedBox box;
        box.min.set(v[0], v[1], v[2]);
        box.max.set(v[3], v[4], v[5]);
        ((code & 0x80) != 0 ? world.stage.bulletBox : world.stage.moveBox) = box;
        world.frame();
        break;
      }
      case 13: {
        tv::Player* p = world.engine->players[code >> 7];
        if (p != nullptr) {
          p->loadScript();
          world.bind(*p);
        }
        break;
      }
      case 14: {
        tv::Player* p = world.engine->players[code >> 7];
        if (p != nullptr) world.giveGeometry(*p, (code & 0x40) != 0);
        break;
      }
      case 15: {
        tv::Player* p = world.engine->players[code >> 7];
        const uint8_t what = in.byte();
        if (p != nullptr && p->controller != nullptr) {
          p->controller->event[what & 15] = (what & 0x10) != 0;
          p->controller->status[what & 15] = (what & 0x20) != 0;
        }
        world.engine->quiescenceOwner = (what & 0x40) != 0 ? 0 : 1;
        break;
      }
      default:
        caller.callNative();
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    velCoreInit();
    velLogSetSink(&quietSink);
    velLogSetHook(&hook);
    l3dReportFlags = 0;
    l3dLogLevel = 0;
    kosm::DInitSinTable();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  Input in{data, size};
  const uint8_t flags = in.byte();
  g_throwing = false;
  World world(flags);
  g_throwing = (flags & 1) != 0;
  try {
    run(world, in);
  } catch (const Fatal&) {
    // A fatal error ends the battle, as it ends the program.
  }
  g_throwing = false;
  return 0;
}
