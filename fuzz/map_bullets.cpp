// Map bullets flown from untrusted bytes: bullet types, motion tables (written as script source from
// the input and evaluated, so a table may hold anything the language lets a script write) and attack
// dynamics are defined on the map engine's bullet manager, bullets are launched in every mode at and
// from two stand-in objects, which also carry attacks of their own, and the whole flies for 300
// frames on a small walled floor with the damage pass after every update. A bullet or attack whose
// record takes part in the spatial index gets a volume of one sphere at its place each frame (what an
// attack collision group of its model would give), so hits are noted and delivered, "hit" generators
// fire and hit bullets end. The objects walk, turn and may leave.
//
// Script errors are normal: the log hook throws for some inputs and returns for others. Type counts are
// cut to 24, the requests one update serves to 256 (the engine serves 65,536) and the generators'
// counts to 256 (the engine makes up to 65,536 volleys of one generator in a frame, each with its
// random draws, and bullets of a short life recycled into such generators would make every input
// take minutes) by this harness, so that a lawful but enormous volley, or a "ceil" generator whose
// child meets the ceiling again at once and spawns again in the same update, is not taken for a hang.
//
// Types may have a model, loaded through the model cache of a map engine made once per process
// (fuzz/FuzzMap.h): "shot", with the three animations and an attack sphere, so that its bullets carry
// their own volumes and animate, or "still", with neither. Each input gives its models back and the
// cache is flushed after it, so every input loads what it uses.
//
// Input: byte 0 seeds the generator and picks the hook (bit 0: throwing); byte 1 gives the number of
// types (1 to 3), each with a count byte (bits 0-4 the count, bits 5-6 the model: none, none, "shot",
// "still"); then up to four motion tables, each a length byte and that
// many bytes read as tokens of source (numbers, command words, keys, the other motions' handles;
// "rotYTop" as a bool, rotations also as lists of strings, "genColl" as a contact class with binds);
// then up to three dynamics; the rest drives the frames, one byte per frame picking a launch, an
// object step or an attack. A launch's floats (position, rotation, turn limit, target offset, lock-on
// bias) are a script's: ordinary numbers or NaN, infinities, 1e30, -0 and denormals (fuzz/FuzzMap.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/EngineParams.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "fuzz/FuzzMap.h"
#include "map/MapEngine.h"
#include "map/bullet/BulletManager.h"
#include "map/cache/QmModelCache.h"
#include "map/collision/tests/CollTestWorld.h"
#include "map/spatial/CollisionVolume.h"
#include "map/spatial/SpatialIndex.h"
#include "model3d/tests/ModelWriter.h"
#include "script/ScriptHost.h"

namespace {

struct Fatal {};

bool g_throwing = false;
void quietSink(int32_t, const char16_t*) {}
void hook(int32_t level) {
  if (level == VEL_LOG_ERROR && g_throwing) throw Fatal{};
}

constexpr int32_t kMaxCount = 24;
constexpr uint32_t kMaxServed = 256;
constexpr int32_t kMaxGenerated = 256;
constexpr int kFrames = 300;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool empty() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int32_t small() { return static_cast<int32_t>(byte()) - 128; }
};

// A stand-in map object: where it stands, its headings, the centres and volumes of its two damage
// slots, its references and what it was delivered.
struct Thing {
  tv::FixedVec3 position{0, 0, 0};
  int32_t heading = 0;
  int32_t trackHeading = 0;
  int32_t refs = 0;
  bool exited = false;
  uint32_t masks[2] = {0xFF, 0x0F};
  int32_t flags[2] = {0, 1};
  qm::CollisionVolume slots[2];
  qm::CollisionSphere spheres[2];
  std::vector<qm::AttackRecord*> history[2];
  int32_t delivered = 0;
  qm::AttackRecord* attack = nullptr;
};

Thing& thing(const qm::Object& o) { return *reinterpret_cast<Thing*>(const_cast<qm::Object*>(&o)); }
qm::Object* asObject(Thing& t) { return reinterpret_cast<qm::Object*>(&t); }

class Things : public qm::AttackObjects {
 public:
  qm::Object* objectOf(qm::ScriptContext*) override { return nullptr; }
  void addRef(qm::Object& o) override { ++thing(o).refs; }
  void releaseRef(qm::Object& o) override {
    if (--thing(o).refs < 0) __builtin_trap();
  }
  bool hasExited(const qm::Object& o) override { return thing(o).exited; }
  tv::FixedVec3 position(const qm::Object& o) override { return thing(o).position; }
  int32_t heading(const qm::Object& o) override { return thing(o).heading; }
  int32_t trackHeading(const qm::Object& o) override { return thing(o).trackHeading; }
  tv::FixedVec3 slotCentre(const qm::Object& o, int32_t slot) override {
    const Thing& t = thing(o);
    const float* c = t.spheres[slot == 1 ? 1 : 0].current;
    return {tv::toFixed(c[0]), tv::toFixed(c[1]), tv::toFixed(c[2])};
  }
  bool registerHit(qm::Object& o, int32_t slot, qm::AttackRecord& attack) override {
    std::vector<qm::AttackRecord*>& h = thing(o).history[slot & 1];
    if (std::find(h.begin(), h.end(), &attack) != h.end()) return false;
    if (h.size() >= 8) h.erase(h.begin());
    h.push_back(&attack);
    return true;
  }
  void deliverDamage(qm::Object& o, int32_t, const ScriptObject& table) override {
    if (table.getType() != OT_TABLE) __builtin_trap();
    ++thing(o).delivered;
  }
};

// One sphere volume at p (moved from p - move) of radius r, with its box.
void placeVolume(qm::CollisionVolume& v, qm::CollisionSphere& s, const float p[3], const float move[3],
                 float r) {
  for (int i = 0; i < 3; ++i) {
    s.current[i] = p[i];
    s.previous[i] = p[i] - move[i];
    v.centre[i] = p[i];
    v.from[i] = s.previous[i];
    v.to[i] = p[i];
  }
  s.radius = r;
  v.radius = r;
  v.sweepRadius = r;
  v.count = 1;
  v.spheres = &s;
  // Out of the index's reach the box is clamped: what flew away can still be asked about.
  auto fixed = [](float f) { return tv::toFixed(std::clamp(f, -60.0f, 60.0f)); };
  v.boxMin = {fixed(std::min(p[0], s.previous[0]) - r), fixed(std::min(p[1], s.previous[1]) - r),
              fixed(std::min(p[2], s.previous[2]) - r)};
  v.boxMax = {fixed(std::max(p[0], s.previous[0]) + r), fixed(std::max(p[1], s.previous[1]) + r),
              fixed(std::max(p[2], s.previous[2]) + r)};
}

const char* const kWords[] = {"move",     "lockon", "rot",    "rots",    "drot",       "drots", "rotYTop",
                              "genRand",  "genSet", "genPat", "genColl", "genTimeout", "binds", "frame",
                              "continue", "xz",     "rotx",   "strict",  "exit",       "land",  "wall",
                              "ceil",     "hit",    "r1",     "r3",      "r5",         "flag",  "timeout",
                              "notifies", "type",   "events"};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// A motion table's source: a fixed frame whose values come from the input, and free tokens inside
// the event strings and the binds.
struct SourceWriter {
  Input& in;
  const std::vector<int32_t>& types;
  const std::vector<int32_t>& motions;

  std::string number() {
    const uint8_t b = in.byte();
    switch (b % 6) {
      case 0:
        return std::to_string(b / 6);
      case 1:
        return "-" + std::to_string(b / 6);
      case 2:
        return "0." + std::to_string(b);
      case 3:
        return std::to_string(in.small() * 37);
      case 4:
        // Past single precision (infinities) and 0/0 (NaN) too.
        return b > 240 ? "1e39" : b > 230 ? "-1e39" : b > 220 ? "(0.0/0.0)" : b > 200 ? "1e30" : "360";
      default:
        return std::to_string(static_cast<int32_t>(b) << 24);
    }
  }
  // The words of a command string.
  std::string words() {
    std::string out;
    const int n = in.byte() % 10;
    for (int i = 0; i < n; ++i) {
      if (i != 0) out += ' ';
      const uint8_t b = in.byte();
      out += b < 200 ? number() : kWords[b % kWordCount];
    }
    return out;
  }
  std::string handle() {
    const uint8_t b = in.byte();
    if (!motions.empty() && b < 200) return std::to_string(motions[b % motions.size()]);
    return std::to_string(in.small());
  }
  // A rotation as a list of one to three strings, each a turn of its own, multiplied in order.
  std::string rotations() {
    std::string out = "[";
    const int n = 1 + in.byte() % 3;
    for (int i = 0; i < n; ++i) out += (i != 0 ? ", \"" : "\"") + words() + "\"";
    return out + "]";
  }
  // A bind list: groups of five (motion, flags, offset, rotation, target offset) and the extras the
  // flags ask for; `least` elements at the least.
  std::string binds(int least = 0) {
    std::string out = "[";
    const int n = least + in.byte() % (14 - least);
    for (int i = 0; i < n; ++i) {
      if (i != 0) out += ", ";
      switch (i % 5) {
        case 0:
          out += handle();
          break;
        case 1:
          out += std::to_string(in.byte() % 16);
          break;
        case 3: {
          const uint8_t b = in.byte();
          out += b % 8 == 0 ? number() : b % 4 == 1 ? rotations() : "\"" + words() + "\"";
          break;
        }
        default:
          out += in.byte() % 8 == 0 ? number() : "\"" + words() + "\"";
          break;
      }
    }
    return out + "]";
  }
  std::string event() {
    std::string out = "{";
    const int n = in.byte() % 6;
    for (int i = 0; i < n; ++i) {
      const uint8_t b = in.byte();
      const int k = b % 13;
      const char* key = kWords[k];
      if (k == 12) {
        out += std::string("binds = ") + binds() + ", ";
      } else if (k == 6 && b < 240) {
        out += std::string("rotYTop = ") + ((b / 13) % 2 == 0 ? "true" : "false") + ", ";
      } else if (k >= 2 && k <= 5 && (b / 13) % 2 == 1 && b < 240) {
        out += std::string(key) + " = " + rotations() + ", ";  // rot, rots, drot, drots
      } else if (k == 10 && b < 240) {
        // A contact class first, and binds to fire once the bullet meets it (a later "binds" key of
        // the event may replace them).
        static const char* const kContacts[] = {"land", "wall", "ceil", "hit"};
        out += std::string("genColl = \"") + kContacts[in.byte() % 4] + " " + words() +
               "\", binds = " + binds(5) + ", ";
      } else if (b >= 240) {
        out += std::string(key) + " = " + number() + ", ";
      } else {
        out += std::string(key) + " = \"" + words() + "\", ";
      }
    }
    if ((in.byte() & 1) != 0) out += "frame = " + number() + ", ";
    return out + "}";
  }
  std::string table() {
    const uint8_t pick = in.byte();
    std::string type = !types.empty() && pick < 240 ? std::to_string(types[pick % types.size()]) : number();
    std::string out = "{type = " + type + ", flag = " + std::to_string(in.byte() % 16) +
                      ", timeout = " + number() + ", notifies = \"n" + std::to_string(in.byte()) +
                      "\", events = [";
    const int n = 1 + in.byte() % 5;
    for (int i = 0; i < n; ++i) out += event() + ", ";
    return out + "]}";
  }
};

ScriptObject evaluate(HSQUIRRELVM vm, const std::string& text) {
  const std::u16string source = u"return (" + std::u16string(text.begin(), text.end()) + u");";
  const SQInteger top = sq_gettop(vm);
  ScriptObject result;
  if (SQ_SUCCEEDED(
          sq_compilebuffer(vm, source.data(), static_cast<SQInteger>(source.size()), u"f", SQFalse))) {
    sq_pushroottable(vm);
    if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQFalse))) result = ScriptObject::fromStackTop(vm);
  }
  sq_settop(vm, top);
  return result;
}

// A bullet model: one still part; with animations, "normal" (long), "fadeout" and "hit", and an attack
// sphere of radius 0.5 on the root bone.
std::string bulletModel(bool animated) {
  modelwriter::Model m = modelwriter::simpleModel();
  m.collGroups.clear();
  const modelwriter::Anim still = m.anims.at(0);
  m.anims.clear();
  if (animated) {
    modelwriter::CollGroup c;
    c.type = qm::CollisionVolume::kAttackGroup;
    modelwriter::Sphere sphere;
    sphere.bone = 1;
    sphere.radius = 0.5f;
    c.spheres.push_back(sphere);
    m.collGroups.push_back(c);
    for (const auto& [name, last] :
         {std::pair<const char*, uint32_t>{"normal", 600}, {"fadeout", 3}, {"hit", 2}}) {
      modelwriter::Anim a = still;
      for (modelwriter::Motion& motion : a.motions) motion.keys.resize(1);
      a.name = name;
      a.lastFrame = last;
      a.loopFrame = 0;
      m.anims.push_back(a);
    }
  }
  return m.masked();
}

struct World {
  ScriptHost* host;
  colltest::World* land;
  qm::Engine* engine;  // its model cache only
  std::u16string modelDir;

  World() {
    fuzzmap::World& w = fuzzmap::start("map_bullets", {"b"});
    fuzzmap::writeFile(w.game + "b/shot.dgo", bulletModel(true));
    fuzzmap::writeFile(w.game + "b/still.dgo", bulletModel(false));
    modelDir = fuzzmap::wide(w.game) + u"b/";
    velLogSetSink(&quietSink);
    velLogSetHook(&hook);
    host = w.services.system->scriptHost;
    engine = new qm::Engine();
    AppEngineArgs args;
    const std::u16string dir = fuzzmap::wide(w.game);
    args.directory = dir.c_str();
    engine->prepare(w.services.system, args);
    land = new colltest::World();
    // A floor, a wall on two sides and a low ceiling over the half in front (z < 0) and over one corner
    // behind, within the launch points' reach.
    land->square(qm::kFaceLand, 0.0f, -20.0f, -20.0f, 20.0f, 20.0f, true);
    land->wallFacingMinusZ(20.0f, -20.0f, 20.0f, -2.0f, 10.0f);
    land->wallFacingMinusX(20.0f, -20.0f, 20.0f, -2.0f, 10.0f);
    land->square(qm::kFaceCeiling, 4.0f, -20.0f, -20.0f, 20.0f, 0.0f, false);
    land->square(qm::kFaceCeiling, 4.0f, 5.0f, 5.0f, 20.0f, 20.0f, false);
  }
};

// One input's flight.
struct Flight {
  World& world;
  Input in;
  qm::SpatialIndex spatial;
  VelRandom* random = nullptr;
  uint32_t frameFlags = 0;
  Things objects;
  std::deque<Thing> things;
  qm::BulletManager manager;
  std::vector<int32_t> types, motions;
  std::vector<qm::AttackDynamic*> dynamics;
  std::deque<qm::CollisionSphere> spheres;  // the harness's spheres of the attack volumes

  Flight(World& w, const uint8_t* data, size_t size) : world(w), in{data, size} {
    random = velRandomCreate(in.byte());
    spatial.setupSpatialIndex(colltest::fx(-64, -64, -64), colltest::fx(64, 64, 64), qm::kSpatialQuadtree, 5);
    qm::BulletManager::Services s;
    s.engine = world.engine;
    s.vm = world.host->vm.vm;
    s.random = &random;
    s.spatial = &spatial;
    s.frameFlags = &frameFlags;
    s.maxServedPerUpdate = kMaxServed;
    manager.setup(s);
    manager.setShotMap({&w.land->boundsMin, &w.land->boundsMax, &w.land->index, &w.land->jitter});
    manager.setObjects(&objects);
    for (int i = 0; i < 2; ++i) {
      Thing& t = things.emplace_back();
      t.position = {tv::toFixed(i == 0 ? -3.0f : 3.0f), 0, tv::toFixed(2.0f * i)};
      t.refs = 1;
      placeSlots(t);
    }
  }

  ~Flight() {
    for (Thing& t : things) dropAttack(t);
    manager.removeAll(false);
    manager.teardown();
    for (Thing& t : things) {
      if (t.refs != 1) __builtin_trap();  // every bullet and attack let go of its owner and target
    }
    spatial.destroySpatialIndex();
    std::free(random);
  }

  void placeSlots(Thing& t) {
    const float p[3] = {static_cast<float>(t.position.x) / 1024.0f,
                        static_cast<float>(t.position.y) / 1024.0f,
                        static_cast<float>(t.position.z) / 1024.0f};
    const float still[3] = {0.0f, 0.0f, 0.0f};
    for (int slot = 0; slot < 2; ++slot) {
      const float c[3] = {p[0], p[1] + 0.5f + slot, p[2]};
      placeVolume(t.slots[slot], t.spheres[slot], c, still, 0.6f);
    }
  }

  void dropAttack(Thing& t) {
    if (t.attack == nullptr) return;
    manager.releaseAttack(*t.attack);
    t.attack->release();
    t.attack = nullptr;
  }

  qm::Object* pickObject() {
    const uint8_t b = in.byte() % 4;
    return b < 2 ? asObject(things[b]) : nullptr;
  }

  void define() {
    const int typeCount = 1 + in.byte() % 3;
    for (int i = 0; i < typeCount; ++i) {
      qm::BulletTypeTable table;
      const uint8_t b = in.byte();
      table.count = std::min<int32_t>(b % 32, kMaxCount);
      const int model = b >> 5 & 3;
      if (model >= 2) {
        table.baseDir = world.modelDir;
        table.geometryName = model == 2 ? u"shot" : u"still";
      }
      qm::BulletType* type = manager.defineType(table, u"");
      if (type == nullptr) continue;
      // Without a model of its own, the volumes an attack group of a model would give.
      if (type->model == nullptr) {
        for (const auto& bullet : type->bullets) bullet->bulletFlags |= qm::Bullet::kHasVolumes;
      }
      types.push_back(type->handle);
    }
    const int motionCount = 1 + in.byte() % 4;
    for (int i = 0; i < motionCount && !in.empty(); ++i) {
      SourceWriter writer{in, types, motions};
      const ScriptObject table = evaluate(world.host->vm.vm, writer.table());
      if (table.getVM() == nullptr) continue;
      const int32_t handle = manager.defineMotion(table);
      if (handle == 0) continue;
      for (qm::BulletCommand& command : manager.findMotion(handle)->commands)
        command.count = std::min(command.count, kMaxGenerated);
      motions.push_back(handle);
    }
    const int dynamicCount = in.byte() % 3;
    for (int i = 0; i < dynamicCount; ++i) {
      const std::string text = "{flag = " + std::to_string(in.byte() % 16) +
                               ", timeout = " + std::to_string(in.small()) + ", notifies = \"d\"}";
      const ScriptObject table = evaluate(world.host->vm.vm, text);
      if (table.getVM() != nullptr) dynamics.push_back(manager.defineDynamic(table));
    }
  }

  void launch() {
    if (motions.empty()) return;
    qm::BulletMotion* motion = manager.findMotion(motions[in.byte() % motions.size()]);
    if (motion == nullptr) __builtin_trap();
    qm::BulletLaunch l;
    l.owner = pickObject();
    l.mode = in.byte() % 8;
    // A script's floats: (byte - 128) / scale, or one of the edge floats.
    auto real = [&](float scale) {
      const uint8_t b = in.byte();
      return fuzzmap::scriptFloat(b, static_cast<float>(int32_t{b} - 128) / scale);
    };
    for (float& p : l.position) p = real(16.0f);
    const float axis[3] = {real(1.0f), real(1.0f), real(1.0f)};
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (length > 0.0f) {
      const float angle = real(20.0f);
      const float s = std::sin(angle / 2.0f) / length;
      l.rotation[0] = axis[0] * s;
      l.rotation[1] = axis[1] * s;
      l.rotation[2] = axis[2] * s;
      l.rotation[3] = std::cos(angle / 2.0f);
    }
    l.attackMask = static_cast<int32_t>(static_cast<uint32_t>(in.byte()) * 0x01010101u);
    // A turn limit in radians, in fixed point as bulletAdd makes it.
    l.trackLimit = tv::toFixed(real(16.0f));
    l.ownerHeading = in.small() * 100;
    l.target = pickObject();
    for (float& o : l.targetOffset) o = real(32.0f);
    const uint8_t bias = in.byte();
    l.lockonBias = fuzzmap::scriptFloat(bias, static_cast<float>(bias) / 64.0f);
    const uint8_t t = in.byte();
    l.timeout = t < 128 ? -1 : t - 128;
    manager.addRequest(*motion, l);
  }

  void stepObject() {
    Thing& t = things[in.byte() % 2];
    const uint8_t what = in.byte();
    switch (what % 5) {
      case 0:
        t.position.x += in.small() * 64;
        t.position.z += in.small() * 64;
        break;
      case 1:
        t.heading = in.small() * 50;
        t.trackHeading += in.small() * 100;
        break;
      case 2:
        t.masks[what / 5 % 2] = in.byte();
        t.flags[what / 5 % 2] = in.byte() & 1;
        break;
      case 3:
        if (what > 200) {
          t.exited = true;
          dropAttack(t);
        }
        break;
      default:
        if (t.exited || dynamics.empty()) break;
        dropAttack(t);
        if (in.byte() % 4 != 0) {
          const qm::AttackDynamic* d = dynamics[in.byte() % dynamics.size()];
          t.attack = manager.addAttack(d->definition, asObject(t), in.byte());
        }
        break;
    }
    placeSlots(t);
  }

  // The volumes of every record in the index, as models would give them.
  void placeAttackVolumes() {
    size_t used = 0;
    auto volumeOf = [&](qm::AttackRecord& record, const float p[3], const float move[3]) {
      if ((record.flags & qm::AttackRecord::kIndexed) == 0) return;
      if (used == spheres.size()) spheres.emplace_back();
      placeVolume(record.volume, spheres[used++], p, move, 0.3f);
      spatial.insertSpatialElement(record.volume, record.volume.boxMin, record.volume.boxMax);
    };
    for (qm::Bullet* b = manager.live().first; b != nullptr; b = static_cast<qm::Bullet*>(b->next)) {
      if (b->state == qm::Bullet::kNormal && b->serial != 0) volumeOf(*b, b->worldPosition, b->lastMove);
    }
    for (Thing& t : things) {
      if (t.attack == nullptr || t.exited) continue;
      const float still[3] = {0.0f, 0.0f, 0.0f};
      // A frame counted is a frame the volume is built; past its limit or after a hit it stays out.
      const uint32_t before = t.attack->frames;
      t.attack->stepDynamic(nullptr);
      if (t.attack->frames != before) volumeOf(*t.attack, t.spheres[0].current, still);
    }
  }

  void postPass() {
    for (Thing& t : things) {
      if (t.exited) continue;
      for (int32_t slot = 0; slot < 2; ++slot)
        qm::attackSlotPass(manager.spatial(), manager.objects(), *asObject(t), slot, t.masks[slot],
                           t.flags[slot], t.slots[slot]);
    }
    manager.deliverNoted();
  }

  void fly() {
    for (int frame = 0; frame < kFrames; ++frame) {
      if (!in.empty()) {
        const uint8_t b = in.byte();
        if (b < 96) {
          launch();
        } else if (b < 160) {
          stepObject();
        } else if (b < 164) {
          manager.removeAll((b & 1) != 0);
        }
      } else if (frame % 16 == 0 && !motions.empty()) {
        // A steady stream once the input is spent, from the last motion.
        qm::BulletLaunch l;
        l.owner = asObject(things[0]);
        l.target = asObject(things[1]);
        l.attackMask = 0xFF;
        manager.addRequest(*manager.findMotion(motions.back()), l);
      }
      manager.update();
      placeAttackVolumes();
      postPass();
      const ScriptObject history = manager.history();
      if (!history.isNull() && history.getType() != OT_ARRAY) __builtin_trap();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();  // one host and floor for the whole run
  if (size < 1) return 0;
  g_throwing = (data[0] & 1) != 0;
  try {
    Flight flight(*world, data, size);
    try {
      flight.define();
      flight.fly();
    } catch (const Fatal&) {
    }
  } catch (const Fatal&) {
  }
  // The models the types gave back go now: the next input loads its own.
  world->engine->models->flushModelReleases();
  sq_settop(world->host->vm.vm, 0);
  sq_collectgarbage(world->host->vm.vm);
  return 0;
}
