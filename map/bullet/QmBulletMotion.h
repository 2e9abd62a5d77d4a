// Map bullet motions: the motion table of bulletDefineMotion compiled once into fixed command
// records (the bullet type to use, an attack definition and a program of timed commands), so that
// running a bullet parses nothing. The bullet manager owns what is made here and hands out the
// handles; the compiler takes what it needs of it as a parameter.
//
// Script tables come from game scripts: every key may be absent or of the wrong type (it then reads
// its default), and list sizes are those of the arrays really present. A script error while a table
// is read ends the program through the log hook; what was built so far is freed on the way out.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "map/attack/AttackDefine.h"
#include "bulletmotion/BulletMotionText.h"
#include "bulletmotion/BulletPattern.h"
#include "bulletmotion/BulletTableRead.h"
#include "base/rcptr.h"
#include "model3d/L3DAnimData.h"
#include "script/ScriptObject.h"

namespace qm {

class Bullet;
struct ModelEntry;

// A list of bullets linked through their attack records (a type's free bullets, live, dead).
struct BulletList {
  Bullet* first = nullptr;
  Bullet* last = nullptr;
  int32_t count = 0;
};

// A bullet type: a model, its three state animations, a notification value (used by motions that give
// none) and a fixed number of reusable bullets. The bullet manager owns it and its bullets.
struct BulletType {
  // Flag bit 0: the model has "normal" and an attack collision group, so its bullets carry volumes.
  static constexpr uint32_t kAttackVolumes = 1;
  enum Animation { kNormal = 0, kFadeout = 1, kHit = 2 };

  uint32_t flags = 0;
  ScriptObject notifies;
  ModelEntry* model = nullptr;
  kosm::rcptr<L3DAnimData> animations[3];
  BulletList freeBullets;
  int32_t pending = 0;  // requests accepted and not yet served
  int32_t count = 0;    // bullets made per definition or share
  int32_t handle = 0;
  std::vector<std::unique_ptr<Bullet>> bullets;  // every bullet of the type, owned

  BulletType();
  ~BulletType();
  BulletType(const BulletType&) = delete;
  BulletType& operator=(const BulletType&) = delete;
};

// Motion flag bits: bit 0 collides with the map's shot faces; bits 1-3 become attack-record flags.
inline constexpr uint32_t kBulletMotionShotFaces = 1;

enum BulletCommandKind : int32_t {
  kBulletCommandNone = 0,
  kBulletCommandMove = 1,
  kBulletCommandLockon = 2,
  kBulletCommandRot = 3,
  kBulletCommandDrot = 4,
  kBulletCommandRotYTop = 5,
  kBulletCommandGenRand = 6,
  kBulletCommandGenSet = 7,
  kBulletCommandGenPat = 8,
  kBulletCommandGenColl = 9,
  kBulletCommandGenTimeout = 10,
};

// Lock-on option bits.
inline constexpr uint32_t kBulletLockonContinue = 1;
inline constexpr uint32_t kBulletLockonXz = 2;
inline constexpr uint32_t kBulletLockonRotX = 4;
inline constexpr uint32_t kBulletLockonStrict = 8;

// genColl contact classes and option bits; a class word that names none gives kBulletContactNone,
// which never fires.
inline constexpr int32_t kBulletContactLand = 0;
inline constexpr int32_t kBulletContactWall = 1;
inline constexpr int32_t kBulletContactCeil = 2;
inline constexpr int32_t kBulletContactHit = 3;
inline constexpr int32_t kBulletContactNone = -1;
inline constexpr uint32_t kBulletCollExit = 1;

// Bind flag bits.
inline constexpr uint32_t kBulletBindOffsetFixed = 1;  // the new bullet keeps its target offset fixed
inline constexpr uint32_t kBulletBindFollow = 2;       // the new bullet follows the owner
inline constexpr uint32_t kBulletBindTrackLimit = 4;   // the bind gives a track limit
inline constexpr uint32_t kBulletBindTimeout = 8;      // the bind gives a timeout

using BulletRotation = tv::BulletRotation;

// A bullet made by a generating command. Offsets and the turn are drawn per spawn as base + spread
// times a random value.
struct BulletBind {
  int32_t motion = 0;  // motion handle, resolved by the bullet manager when the bullet is requested
  uint32_t flags = 0;
  float offsetBase[3] = {0.0f, 0.0f, 0.0f};  // world units
  float offsetSpread[3] = {0.0f, 0.0f, 0.0f};
  BulletRotation rotation;
  float targetOffsetBase[3] = {0.0f, 0.0f, 0.0f};
  float targetOffsetSpread[3] = {0.0f, 0.0f, 0.0f};
  int32_t trackLimit = 6434;  // 1/1024 radian per frame
  int32_t timeout = -1;       // frames; -1 keeps the motion's
};

struct BulletCommand {
  int32_t frame = 0;
  int32_t kind = kBulletCommandNone;
  // move: 1/1024 world unit per frame.
  int32_t speed = 0;
  int32_t targetSpeed = 0;
  int32_t acceleration = 0;
  // lockon: option bits and the turn limits in radians per frame; genColl: option bits.
  uint32_t options = 0;
  float turnLimit = 0.0f;
  float finalLimit = 0.0f;
  float limitStep = 0.0f;
  // rot, drot.
  BulletRotation rotation;
  // genRand, genSet, genPat: interval and count; genPat: pattern 0-4; genColl: contact class;
  // genTimeout: count.
  int32_t interval = 0;
  int32_t count = 0;
  int32_t pattern = 0;
  int32_t contact = kBulletContactNone;
  // Generating commands hold their own copy of their event's binds.
  std::vector<BulletBind> binds;
};

struct BulletMotion {
  int32_t handle = 0;
  BulletType* type = nullptr;           // null when "type" named no type: the motion launches nothing
  ScriptObject notifies;                // the motion's own value, null when it gave none
  AttackDefine attack;                  // its notifies: the motion's value, or the type's
  std::vector<BulletCommand> commands;  // in compile order; the command count is their number
};

// What compiling a motion needs of the bullet manager.
class BulletDefinitions {
 public:
  virtual ~BulletDefinitions() = default;
  // The type a handle names; null when it names none.
  virtual BulletType* findType(int32_t handle) = 0;
};

// The table keys, made once per virtual machine.
struct BulletKeys {
  explicit BulletKeys(HSQUIRRELVM vm);

  ScriptObject type, flag, timeout, notifies, events;
  tv::BulletEventKeys event;
};

// Compiles a motion table. A "type" that names no type leaves the motion without one (it launches
// nothing). Null after the logged script error when the table asks for more than its budget
// (bulletmotion/BulletTableRead.h) allows.
std::unique_ptr<BulletMotion> bulletCompileMotion(const ScriptObject& table, const BulletKeys& keys,
                                                  BulletDefinitions& definitions);

// ---- The parts of a motion table ----

// A "rot"/"drot" string, or "rots"/"drots" strings (one string follows the "rot" rules).
BulletRotation bulletParseRotation(const std::vector<std::u16string>& strings);
// The data words of a command from its string (the kind is set).
void bulletParseCommand(const char16_t* text, BulletCommand& command);
// The flat "binds" array: groups of five elements, plus one each for the track limit and the timeout
// when the group's flags ask for them. Reading stops at the first group that does not fit, or once
// the budget is spent.
std::vector<BulletBind> bulletReadBinds(const ScriptObject& binds, tv::BulletTableBudget& budget);

// The map engine's pattern rotations: per pattern, one quaternion per direction.
std::array<std::vector<tv::BulletQuat>, tv::kBulletPatternCount> bulletPatternRotations();

}  // namespace qm
