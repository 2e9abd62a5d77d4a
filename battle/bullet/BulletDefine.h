// Bullet types and motions of the battle engine, as a player's script defines them.
//
// bulletDefineType makes a type: a model, a notification and a fixed number of reusable bullets.
// bulletDefineMotion compiles a motion: a program of timed commands, written as short strings in an
// array of event tables, turned here once into fixed records so that running them parses nothing.
// The bullet manager owns what is made here, hands out the handles and makes the bullets; these
// functions take what they need of it as parameters.
//
// Script tables come from game scripts: every key may be absent or of the wrong type (it then reads
// its default), and list sizes are those of the arrays really present. A script error while a table
// is read ends the program through the log hook; what was built so far is freed on the way out.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "battle/NotifyDefine.h"
#include "render3d/core/TvMath.h"
#include "bulletmotion/BulletMotionText.h"
#include "bulletmotion/BulletTableRead.h"
#include "script/ScriptObject.h"

namespace tv {

class Bullet;

// A list of bullets linked through the bullets themselves (Bullet.h holds the operations): a type's
// free bullets, an owner's live bullets, the bullets in a level group.
struct BulletList {
  Bullet* first = nullptr;
  Bullet* last = nullptr;
  int32_t count = 0;
  // The bullets as an array in list order, rebuilt by bulletListOrder once the list changed: walks
  // over it fetch every bullet without waiting for the link of the one before.
  bool orderStale = true;
  std::vector<Bullet*> order;
};

// A level at which one owner's bullets erode or are eroded, with the live bullets in it.
struct BulletLevelGroup {
  int32_t level = 0;
  BulletList bullets;
};

// One owner's victim and erosion groups, each kept in ascending level with at most one group per
// level. Groups are made on first use and stay (at stable addresses) until the owner's bullet data
// is removed.
class BulletLevelGroups {
 public:
  BulletLevelGroup* victimGroup(int32_t level) { return find(victims_, level); }
  BulletLevelGroup* erosionGroup(int32_t level) { return find(erosions_, level); }
  const std::list<BulletLevelGroup>& victimGroups() const { return victims_; }
  const std::list<BulletLevelGroup>& erosionGroups() const { return erosions_; }
  std::list<BulletLevelGroup>& victimGroups() { return victims_; }
  std::list<BulletLevelGroup>& erosionGroups() { return erosions_; }
  void clear() {
    victims_.clear();
    erosions_.clear();
  }

 private:
  static BulletLevelGroup* find(std::list<BulletLevelGroup>& groups, int32_t level);

  std::list<BulletLevelGroup> victims_;
  std::list<BulletLevelGroup> erosions_;
};

// The groups a notification's levels select in its owner's lists: the victim group for a victim
// level of 0 or more (2147483647 means none), the erosion group for an erosion level above 0.
void bulletFindGroups(BulletLevelGroups& groups, const NotifyDefine& notification, BulletLevelGroup** victim,
                      BulletLevelGroup** erosion);

// Type flag bit 0: the type's bullets cannot collide. A type starts with it set; the bullet manager
// clears it once the first bullet's model has an attack collision group.
inline constexpr uint32_t kBulletTypeNoCollision = 1;

struct BulletType {
  int32_t owner = 0;  // the defining player's id
  uint32_t flags = kBulletTypeNoCollision;
  NotifyDefine notification;
  BulletLevelGroup* victimGroup = nullptr;
  BulletLevelGroup* erosionGroup = nullptr;
  int32_t count = 0;       // bullets made for the type
  BulletList freeBullets;  // its bullets not in flight (the bullet manager owns them all)
  int32_t pending = 0;     // requests queued and not yet served
};

// What a type table says; the bullet manager loads the model from the owner's directory.
struct BulletTypeTable {
  std::u16string geometryName;  // empty: bullets without a model
  NotifyDefine notification;
  int32_t count = 0;
};

// Motion flag bits.
inline constexpr uint32_t kBulletMotionNoCollision = 1;  // no groups, no hits, not reported
inline constexpr uint32_t kBulletMotionLeaveStage = 2;   // may leave the stage's bullet box
inline constexpr uint32_t kBulletMotionNoPlayerHit = 4;  // does not hit players

enum BulletCommandKind : int32_t {
  kBulletCommandMove = 0,
  kBulletCommandLockon = 1,
  kBulletCommandRot = 2,
  kBulletCommandDrot = 3,
  kBulletCommandRotYTop = 4,
  kBulletCommandGenRand = 5,
  kBulletCommandGenSet = 6,
  kBulletCommandGenPat = 7,
  kBulletCommandGenColl = 8,
  kBulletCommandNone = 9,
};

// Lock-on option bits.
inline constexpr uint32_t kBulletLockonContinue = 1;
inline constexpr uint32_t kBulletLockonXz = 2;
inline constexpr uint32_t kBulletLockonRotX = 4;

// genColl axes and option bits. An axis word that names no axis gives kBulletCollAxisNone, which
// never fires.
inline constexpr int32_t kBulletCollAxisX = 0;
inline constexpr int32_t kBulletCollAxisY = 1;
inline constexpr int32_t kBulletCollAxisZ = 2;
inline constexpr int32_t kBulletCollAxisXz = 3;
inline constexpr int32_t kBulletCollAxisNone = -1;
inline constexpr uint32_t kBulletCollExit = 1;

// A bullet made by a generating command: the motion it runs, where it starts in the generating
// bullet's frame, its turn, and the lock-on target offset it is given.
struct BulletBind {
  int32_t motion = 0;  // motion handle, resolved by the bullet manager when the bullet is requested
  FixedVec3 offset;
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  FixedVec3 targetOffset;
};

struct BulletCommand {
  uint32_t frame = 0;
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
  // genRand, genSet, genPat: interval and count; genPat: pattern 0-4; genColl: axis.
  int32_t interval = 0;
  int32_t count = 0;
  int32_t pattern = 0;
  int32_t axis = kBulletCollAxisNone;
  // Generating commands hold their own copy of their event's binds.
  std::vector<BulletBind> binds;
};

struct BulletMotion {
  BulletType* type = nullptr;
  uint32_t flags = 0;
  uint32_t timeout = 0;  // frames; 0 = none
  // A null list uses the type's; the erosion cost is an eroding bullet's starting durability.
  NotifyDefine notification;
  BulletLevelGroup* victimGroup = nullptr;
  BulletLevelGroup* erosionGroup = nullptr;
  std::vector<BulletCommand> commands;  // in event order; the command count is their number
};

// What compiling a motion needs of the bullet manager.
class BulletDefinitions {
 public:
  virtual ~BulletDefinitions() = default;
  // The type a handle names; null when it names none.
  virtual BulletType* findType(int32_t handle) = 0;
  // The level groups of a player (0 or 1).
  virtual BulletLevelGroups& groupsOf(int32_t owner) = 0;
};

// The table keys of both definitions, made once per virtual machine.
struct BulletKeys {
  explicit BulletKeys(HSQUIRRELVM vm);

  NotifyKeys notify;
  ScriptObject geometryName, count, type, flags, timeout, events;
  BulletEventKeys event;  // without "genTimeout"
};

// The most bullets one type makes.
inline constexpr int32_t kBulletMaxTypeCount = 65536;

// Reads a type table (the notification with absent lists empty and absent levels 0). A count below
// 0 makes no bullets (stored as 0); one above kBulletMaxTypeCount is cut to it with a warning.
BulletTypeTable bulletReadTypeTable(const ScriptObject& table, const BulletKeys& keys);

// The type record of a read table for a player, with its groups found in that player's lists.
std::unique_ptr<BulletType> bulletMakeType(int32_t owner, const BulletTypeTable& table,
                                           BulletLevelGroups& groups);

// Compiles a motion table. Null after the logged script error when "type" names no type or the
// table asks for more than its budget (BulletTableRead.h) allows.
std::unique_ptr<BulletMotion> bulletCompileMotion(const ScriptObject& table, const BulletKeys& keys,
                                                  BulletDefinitions& definitions);

// ---- The parts of a motion table ----

// One "rot"/"drot" string, or "rots"/"drots" strings (one string follows the "rot" rules).
BulletRotation bulletParseRotation(const std::vector<std::u16string>& strings);
// The data words of a command from its string (the kind is set).
void bulletParseCommand(const char16_t* text, BulletCommand& command);
// The flat "binds" array, five elements per bind (extra elements ignored); reading stops once the
// budget is spent.
std::vector<BulletBind> bulletReadBinds(const ScriptObject& binds, BulletTableBudget& budget);

}  // namespace tv
