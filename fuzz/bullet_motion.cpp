// Bullet motion tables built from untrusted bytes and compiled by both motion languages (the battle
// engine's, with a bullet type beside it, and the map engine's). Any key may hold any value: numbers,
// strings of command words, arrays, tables, Vec3 instances, values shared between several places.
// Refused tables log an error; the hook returns for some inputs and throws for others, so both the
// refusal and the unwinding out of a half-built motion are reached.
//
// What the battle language compiles then flies: the table also defines a type of one player (its
// count cut to 24, or 12 when it gives none, the requests an update serves cut to 256 and its
// generator counts to 256 by this harness, so that a lawful but enormous volley or a
// self-regenerating motion is not taken for a hang), the motion is compiled into a two-player bench's bullet manager (its binds re-aimed at that
// motion or at a plain motion of the other player, since handles are never reused), and 90 frames of
// requests in the three modes, hits, erosion, score tips and both reports follow. The other player's
// plain motion fires every twelfth frame and lives 36 frames, so its type holds 4 bullets. Each input
// makes both types anew, with a model instance per bullet; the model file is read once per process.
//
// One bench and one script host serve the whole run: each input sets the bench back (players,
// parameters, seed, score tips, types and motions) before it flies. With TALVERIN_FUZZ_RECHECK set,
// every input runs twice, the second time after another input, and the two flights must match.
//
// Input: byte 0 picks the hook (bit 0: throwing); then one value, read as: an operation byte
// (null, integer, float, bool, string, array, table, Vec3, the last container again) followed by its
// operands. Strings are built from bytes mapped onto digits, signs, separators, line ends, quotes,
// full-width units and the languages' words. Containers nest at most 5 deep.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "battle/bullet/BulletDefine.h"
#include "battle/bullet/BulletManager.h"
#include "battle/bullet/tests/BulletBench.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "fuzz/FuzzFloats.h"
#include "fuzz/FuzzText.h"
#include "map/bullet/QmBulletMotion.h"
#include "model3d/tests/ModelWriter.h"
#include "model3d/tests/NullInstanceHost.h"
#include "script/ScriptHost.h"

namespace {

struct Fatal {};

bool g_throwing = false;
void quietSink(int32_t, const char16_t*) {}
void hook(int32_t level) {
  if (level == VEL_LOG_ERROR && g_throwing) throw Fatal{};
}

const char16_t* const kKeys[] = {
    u"type",          u"flags",          u"flag",         u"timeout",    u"notifies",
    u"events",        u"frame",          u"move",         u"lockon",     u"rot",
    u"rots",          u"drot",           u"drots",        u"rotYTop",    u"genRand",
    u"genSet",        u"genPat",         u"genColl",      u"genTimeout", u"binds",
    u"notifyPlayers", u"eraseScoretips", u"victimLevel",  u"victimCost", u"erosionLevel",
    u"erosionCost",   u"count",          u"geometryName",
};
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

const char16_t* const kWords[] = {u"continue", u"xz",   u"rotx", u"strict", u"exit", u"r1",   u"r2",
                                  u"r3",       u"r4",   u"r5",   u"land",   u"wall", u"ceil", u"hit",
                                  u"0x",       u"1e30", u"-5",   u"360",    u".5",   u"XZ"};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

using fuzztext::Input;

struct Builder {
  ScriptHost* host;
  Input in;
  ScriptObject lastContainer;

  ScriptObject value(int depth) {
    HSQUIRRELVM vm = host->vm.vm;
    switch (in.byte() % 9) {
      case 1:
        return integer(static_cast<int32_t>(in.u32()));
      case 2: {
        ScriptObject o = integer(0);
        o.assignFloat(fuzzfloats::fromBits(in.u32()));
        return o;
      }
      case 3: {
        sq_pushbool(vm, (in.byte() & 1) != 0 ? SQTrue : SQFalse);
        ScriptObject o = ScriptObject::fromStackTop(vm);
        sq_pop(vm, 1);
        return o;
      }
      case 4:
        return ScriptObject::fromString(vm, text().c_str());
      case 5: {
        if (depth >= 5) return ScriptObject::null(vm);
        ScriptObject array = ScriptObject::newArray(vm, 0);
        const int n = in.byte();
        for (int i = 0; i < n && !in.empty(); ++i) array.append(value(depth + 1));
        lastContainer = array;
        return array;
      }
      case 6:
        return depth >= 5 ? ScriptObject::null(vm) : table(depth);
      case 7: {
        ScriptCall make = host->prepareVec3();
        make.pushFloat(fuzzfloats::fromBits(in.u32()));
        make.pushFloat(fuzzfloats::fromBits(in.u32()));
        make.pushFloat(fuzzfloats::fromBits(in.u32()));
        return make.run();
      }
      case 8:
        return lastContainer.getVM() != nullptr ? lastContainer : ScriptObject::null(vm);
      default:
        return ScriptObject::null(vm);
    }
  }

  ScriptObject table(int depth) {
    HSQUIRRELVM vm = host->vm.vm;
    ScriptObject result = ScriptObject::newTable(vm);
    const int n = in.byte() % 32;
    for (int i = 0; i < n && !in.empty(); ++i) {
      const char16_t* key = kKeys[in.byte() % kKeyCount];
      result.set(key, value(depth + 1));
    }
    lastContainer = result;
    return result;
  }

  ScriptObject integer(int32_t v) {
    HSQUIRRELVM vm = host->vm.vm;
    sq_pushinteger(vm, v);
    ScriptObject o = ScriptObject::fromStackTop(vm);
    sq_pop(vm, 1);
    return o;
  }

  std::u16string text() { return fuzztext::mixedText(in, in.byte() % 48, 160, kWords, kWordCount, u""); }
};

struct BattleDefinitions : tv::BulletDefinitions {
  std::unique_ptr<tv::BulletType> type;
  tv::BulletLevelGroups groups[2];
  tv::BulletType* findType(int32_t handle) override { return handle == 1 ? type.get() : nullptr; }
  tv::BulletLevelGroups& groupsOf(int32_t owner) override { return groups[owner & 1]; }
};

struct MapDefinitions : qm::BulletDefinitions {
  qm::BulletType type;
  qm::BulletType* findType(int32_t handle) override { return handle == 1 ? &type : nullptr; }
};

// The bench's bullet model, read once: every type's first bullet shares the read model and gets an
// instance of its own, as the later ones do.
class SharedModel : public tv::BulletGeometrySource {
 public:
  tv::Geometry* load(tv::Bullet& bullet, const char16_t* name) override {
    if (std::u16string(name) != u"shot") return nullptr;
    if (!data_) {
      const std::string file = bulletbench::standardBullet();
      kosm::DData stream;
      modelwriter::openMemory(stream, file, "bullet.dgo");
      data_.New();
      data_->Load(stream);
    }
    return make(bullet, data_);
  }
  tv::Geometry* duplicate(tv::Bullet& bullet, const tv::Geometry& first) override {
    return make(bullet, first.data);
  }

 private:
  tv::Geometry* make(tv::Bullet& bullet, const kosm::rcptr<L3DObjectData>& data) {
    auto g = std::make_unique<tv::Geometry>();
    g->data = data;
    g->instance.New();
    g->instance->Create(&host_, g->data, {});
    return bullet.addGeometry(std::move(g));
  }

  kosm::rcptr<L3DObjectData> data_;
  NullInstanceHost host_{false};
};

// Requests served in one update (the engine serves 65,536): a motion that regenerates itself in its
// first frame asks for a new bullet at every serve, and the engine's cap would make each of the 90
// frames tens of thousands of starts.
constexpr uint32_t kMaxServed = 256;

struct World {
  ScriptHost* host;
  std::unique_ptr<tv::BulletKeys> battleKeys;
  std::unique_ptr<qm::BulletKeys> mapKeys;
  std::unique_ptr<bulletbench::Bench> bench;
  SharedModel model;
  bool recheck = false;

  World() {
    velCoreInit();
    velLogSetSink(&quietSink);
    velLogSetHook(&hook);
    host = new ScriptHost();
    battleKeys = std::make_unique<tv::BulletKeys>(host->vm.vm);
    mapKeys = std::make_unique<qm::BulletKeys>(host->vm.vm);
    bench = std::make_unique<bulletbench::Bench>(1);
    bench->manager->setGeometrySource(&model);
    bench->manager->setServingCap(kMaxServed);
    recheck = std::getenv("TALVERIN_FUZZ_RECHECK") != nullptr;
  }
};

constexpr int32_t kMaxBullets = 24;
constexpr int32_t kMaxGenerated = 256;
constexpr int32_t kOtherBullets = 4;
// Every state a bullet goes through (launch, flight, hit, fade-out, erase) fits in far fewer frames;
// the table's own frames and timeouts reach whatever lies later.
constexpr uint32_t kFrames = 90;

// What a flight left behind, frame by frame: the live bullets' places and states, the players'
// parameters. Two flights of one input must leave the same.
struct Trace {
  uint64_t hash = 1469598103934665603ull;
  void add(int64_t v) {
    for (int i = 0; i < 8; ++i) {
      hash ^= static_cast<uint8_t>(v >> (8 * i));
      hash *= 1099511628211ull;
    }
  }
};

// The type and motion of the table fly on the bench for kFrames frames.
void fly(World& world, const ScriptObject& table, uint8_t control, Trace& trace) {
  bulletbench::Bench& bench = *world.bench;
  tv::BulletManager& manager = *bench.manager;
  manager.removePlayer(0);
  manager.removePlayer(1);
  bench.engine.setRandomSeed(control);
  for (tv::Player& p : bench.players) {
    for (int32_t k = 0; k < p.parameterCount; ++k) p.parameters[k].set(0);
  }
  tv::Scoretips& tips = *bench.engine.scoretips;
  tips.setDefineCount(1);
  tv::ScoretipValues values;
  values.count = 4;
  values.step0Span = 2;
  values.step1Span = 2;
  values.step2Speed = 0.5f;
  tips.defineItems(0, values);

  const int32_t owner = (control >> 1) & 1;
  tv::BulletTypeTable typeTable = tv::bulletReadTypeTable(table, *world.battleKeys);
  // A table without a count still flies some bullets.
  typeTable.count = typeTable.count > 0 ? std::min(typeTable.count, kMaxBullets) : 12;
  typeTable.geometryName = (control & 4) != 0 ? u"" : u"shot";
  const int32_t type = manager.defineType(owner, owner == 0 ? u"p0/" : u"p1/", typeTable);
  if (type == 0) return;
  // The table's "type" names whatever it names; the motion is compiled against this type.
  ScriptObject own = table.getType() == OT_TABLE ? table : ScriptObject::newTable(world.host->vm.vm);
  own.setInt(u"type", type);
  const int32_t motion = manager.defineMotion(own, *world.battleKeys);
  if (motion == 0) return;
  const int32_t other =
      bench.motion(bench.type(1 - owner, kOtherBullets), {bulletbench::move(0, 300, 300, 0)}, 0, 36);
  int32_t bindIndex = 0;
  for (tv::BulletCommand& command : manager.findMotion(motion)->commands) {
    for (tv::BulletBind& bind : command.binds) bind.motion = (bindIndex++ % 3) == 2 ? other : motion;
    if (command.count < 0 || command.count > kMaxGenerated) command.count = kMaxGenerated;
  }
  const float ahead[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  for (uint32_t n = 0; n < kFrames; ++n) {
    if (n % 4 == 0) {
      bench.fire(motion, static_cast<int32_t>(n / 4 % 3), {0, 1024, 0}, ahead, &bench.players[1 - owner],
                 {0, 512, 0}, 1.0f);
    }
    if (n % 12 == 1) bench.fire(other, tv::kBulletRequestWorld, {0, 1024, 0}, ahead);
    bench.frame();
    manager.report(0);
    manager.report(1);
    tv::ScoretipTarget targets[2];
    tips.update(targets);
    if (world.recheck) {
      for (int32_t side = 0; side < 2; ++side) {
        for (const tv::Bullet* b = manager.live(side).first; b != nullptr; b = b->link.next) {
          trace.add(b->position.x);
          trace.add(b->position.y);
          trace.add(b->position.z);
        }
        for (int32_t k = 0; k < bench.players[side].parameterCount; ++k)
          trace.add(bench.players[side].parameters[k].value);
      }
    }
  }
  // Whatever flew, every bullet is back once cleared.
  manager.clear();
  if (manager.live(0).first != nullptr || manager.live(1).first != nullptr) __builtin_trap();
}

uint64_t runOne(World* world, const uint8_t* data, size_t size) {
  Trace trace;
  g_throwing = (data[0] & 1) != 0;
  try {
    Builder builder{world->host, Input{data + 1, size - 1}, ScriptObject()};
    ScriptObject table = builder.value(0);

    BattleDefinitions battle;
    battle.type = tv::bulletMakeType(0, tv::bulletReadTypeTable(table, *world->battleKeys), battle.groups[0]);
    std::unique_ptr<tv::BulletMotion> motion = tv::bulletCompileMotion(table, *world->battleKeys, battle);
    if (motion != nullptr && motion->type != battle.type.get()) __builtin_trap();

    MapDefinitions map;
    std::unique_ptr<qm::BulletMotion> mapMotion = qm::bulletCompileMotion(table, *world->mapKeys, map);
    if (mapMotion != nullptr && mapMotion->commands.size() > tv::kBulletMaxCommands) __builtin_trap();

    fly(*world, table, data[0], trace);
  } catch (const Fatal&) {
    trace.add(-1);
  }
  // The VM's stack is left as it was found, whatever was refused; containers that hold themselves go
  // only with a collection.
  sq_settop(world->host->vm.vm, 0);
  sq_collectgarbage(world->host->vm.vm);
  return trace.hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();  // one host for the whole run
  static std::vector<uint8_t> previous;
  if (size < 1) return 0;
  const uint64_t first = runOne(world, data, size);
  if (world->recheck) {
    // What one input leaves on the bench must not change the next one's flight.
    if (!previous.empty()) runOne(world, previous.data(), previous.size());
    if (runOne(world, data, size) != first) __builtin_trap();
    previous.assign(data, data + size);
  }
  return 0;
}
