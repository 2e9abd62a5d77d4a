/*
 * Turns script tables into bullet type records and compiled bullet motions. A type table becomes a
 * BulletTypeTable, and then a BulletType whose level groups are looked up in, or added to, its
 * owner's sorted group lists. A motion table is checked against the type its handle names. Any
 * victim or erosion level or cost left at -1 is filled from that type, and the events are compiled
 * into command records through BattleLanguage, which sends the shared event compiler back to this
 * file's rotation, command and bind parsers. Level groups live in std::list, so the group pointers
 * stored in types, motions and bullets stay valid as more groups are added.
 */
#include "battle/bullet/BulletDefine.h"

#include <algorithm>
#include <cmath>

#include "bulletmotion/BulletMotionText.h"
#include "framework/log/velLog.h"
#include "render3d/core/TvMath.h"
#include "script/ScriptHost.h"

namespace tv {

namespace {

// A non-negative victim level that still selects no victim group; it equals INT32_MAX.
constexpr int32_t kNoVictimLevel = 2147483647;

// A Vec3 element or null: the fixed-point vector (null and anything refused read as zero).
FixedVec3 fixedVec3At(const ScriptObject& array, int32_t index) {
  FixedVec3 result;
  ScriptObject value = array.getIndex(index);
  // A null element never reaches scriptVec3Of; when either check gives null, result keeps its
  // default value.
  const float* v = value.isNull() ? nullptr : scriptVec3Of(value);
  if (v != nullptr) result.set(v[0], v[1], v[2]);
  return result;
}

// Scales q to unit length; a zero quaternion is left as it is rather than divided by zero.
void normalizeQuat(float q[4]) {
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (length > 0.0f) {
    const float s = 1.0f / length;
    for (int i = 0; i < 4; ++i) q[i] *= s;
  }
}

// The battle engine's motion language for the shared event compiler: four generating keys, no
// "genTimeout".
struct BattleLanguage {
  using Command = BulletCommand;
  using Bind = BulletBind;
  static constexpr int32_t kMove = kBulletCommandMove;
  static constexpr int32_t kLockon = kBulletCommandLockon;
  static constexpr int32_t kRot = kBulletCommandRot;
  static constexpr int32_t kDrot = kBulletCommandDrot;
  static constexpr int32_t kRotYTop = kBulletCommandRotYTop;
  // The generating kinds this language accepts, with kBulletCommandNone in the slot that has no
  // command kind here.
  static constexpr int32_t kGenerate[kBulletGenerateKeys] = {kBulletCommandGenRand, kBulletCommandGenSet,
                                                             kBulletCommandGenPat, kBulletCommandGenColl,
                                                             kBulletCommandNone};
  // These static forwarders are how the shared compiler template reaches this file's parsers for
  // binds, rotations and command strings.
  static std::vector<Bind> readBinds(const ScriptObject& binds, BulletTableBudget& budget) {
    return bulletReadBinds(binds, budget);
  }
  static BulletRotation parseRotation(const std::vector<std::u16string>& strings) {
    return bulletParseRotation(strings);
  }
  static void parseCommand(const char16_t* text, Command& command) { bulletParseCommand(text, command); }
};

}  // namespace

// Walks the ascending list to the first group whose level is not below the one asked for. If that
// group's level matches, it is returned; otherwise a new empty group is inserted in front of it.
// Example: with levels 1, 3, 5, a request for 4 stops at 5 and inserts a group, giving 1, 3, 4, 5.
// std::list::insert moves no other element, so pointers already handed out stay valid.
BulletLevelGroup* BulletLevelGroups::find(std::list<BulletLevelGroup>& groups, int32_t level) {
  auto at = groups.begin();
  while (at != groups.end() && at->level < level) ++at;
  if (at != groups.end() && at->level == level) return &*at;
  BulletLevelGroup group;
  group.level = level;
  return &*groups.insert(at, group);
}

void bulletFindGroups(BulletLevelGroups& groups, const NotifyDefine& notification, BulletLevelGroup** victim,
                      BulletLevelGroup** erosion) {
  // Looking a level up creates its group when missing. A negative victim level or kNoVictimLevel
  // gives a null victim group, and an erosion level of 0 or less gives a null erosion group.
  const bool hasVictim = notification.victimLevel >= 0 && notification.victimLevel != kNoVictimLevel;
  *victim = hasVictim ? groups.victimGroup(notification.victimLevel) : nullptr;
  *erosion = notification.erosionLevel > 0 ? groups.erosionGroup(notification.erosionLevel) : nullptr;
}

BulletKeys::BulletKeys(HSQUIRRELVM vm)
    : notify(vm),
      geometryName(ScriptObject::fromString(vm, u"geometryName")),
      count(ScriptObject::fromString(vm, u"count")),
      type(ScriptObject::fromString(vm, u"type")),
      flags(ScriptObject::fromString(vm, u"flags")),
      timeout(ScriptObject::fromString(vm, u"timeout")),
      events(ScriptObject::fromString(vm, u"events")),
      event(vm, false) {}

// A geometryName that is not a string is ignored, which leaves the name empty.
BulletTypeTable bulletReadTypeTable(const ScriptObject& table, const BulletKeys& keys) {
  BulletTypeTable result;
  ScriptObject name = table.getByKey(keys.geometryName);
  if (name.getType() == OT_STRING) result.geometryName = name.toString();
  result.notification.read(table, keys.notify, false);
  // An absent count reads as 0. Only values above the maximum are warned about: 70000 becomes
  // 65536 with a warning, while -5 becomes 0 without one.
  const int32_t count = table.getIntByKey(keys.count, 0);
  if (count > kBulletMaxTypeCount) {
    velLogPrintf(VEL_LOG_WARNING, u"Warning: [%ls] bullet count %d cut to %d",
                 u"tv::BulletManager::defineType", count, kBulletMaxTypeCount);
  }
  result.count = std::clamp(count, 0, kBulletMaxTypeCount);
  return result;
}

// Type flags keep their starting kBulletTypeNoCollision; makeBullets in the bullet manager decides
// whether to clear it.
std::unique_ptr<BulletType> bulletMakeType(int32_t owner, const BulletTypeTable& table,
                                           BulletLevelGroups& groups) {
  auto type = std::make_unique<BulletType>();
  type->owner = owner;
  NotifyDefine::copy(type->notification, table.notification, false);
  // The type's groups are found or made in the owner's lists now, at definition time, so serving a
  // bullet later needs no lookup.
  bulletFindGroups(groups, type->notification, &type->victimGroup, &type->erosionGroup);
  type->count = table.count;
  return type;
}

// Header fields are read before the type is checked, so a bad handle still reads the whole top of
// the table.
std::unique_ptr<BulletMotion> bulletCompileMotion(const ScriptObject& table, const BulletKeys& keys,
                                                  BulletDefinitions& definitions) {
  const int32_t typeHandle = table.getIntByKey(keys.type, 0);
  const uint32_t flags = static_cast<uint32_t>(table.getIntByKey(keys.flags, 0));
  const uint32_t timeout = static_cast<uint32_t>(table.getIntByKey(keys.timeout, 0));
  NotifyDefine notification;
  notification.read(table, keys.notify, true);

  // A handle that names no type ends the compile with a script error and a null result.
  BulletType* type = definitions.findType(typeHandle);
  if (type == nullptr) {
    scriptError(u"[%ls] Script Error: invalid bullet type(%d)", typeHandle);
    return nullptr;
  }

  auto motion = std::make_unique<BulletMotion>();
  motion->type = type;
  motion->flags = flags;
  motion->timeout = timeout;
  NotifyDefine::copy(motion->notification, notification, true);

  NotifyDefine& own = motion->notification;
  // A value of -1 means "inherit from the type". When all four are -1, the motion takes the type's
  // values and the type's groups with no lookup. Otherwise each -1 is filled on its own, and
  // groups are looked up in the owner's lists, which can create new groups. Example: the motion
  // sets only victimLevel 3 while the type has erosion level 2; the motion gets victim level 3,
  // the type's costs and erosion level 2, and a victim group at level 3.
  if (own.victimLevel == -1 && own.victimCost == -1 && own.erosionLevel == -1 && own.erosionCost == -1) {
    own.victimLevel = type->notification.victimLevel;
    own.victimCost = type->notification.victimCost;
    own.erosionLevel = type->notification.erosionLevel;
    own.erosionCost = type->notification.erosionCost;
    motion->victimGroup = type->victimGroup;
    motion->erosionGroup = type->erosionGroup;
  } else {
    if (own.victimLevel == -1) own.victimLevel = type->notification.victimLevel;
    if (own.victimCost == -1) own.victimCost = type->notification.victimCost;
    if (own.erosionLevel == -1) own.erosionLevel = type->notification.erosionLevel;
    if (own.erosionCost == -1) own.erosionCost = type->notification.erosionCost;
    bulletFindGroups(definitions.groupsOf(type->owner), own, &motion->victimGroup, &motion->erosionGroup);
  }
  // No erosion group unless the resulting erosion level is at least 1.
  if (own.erosionLevel < 1) motion->erosionGroup = nullptr;
  // The type's collision flag is copied once, here. makeBullets settles it before the type is
  // stored and given a handle, so the copied value is the type's final one.
  if ((type->flags & kBulletTypeNoCollision) != 0) motion->flags |= kBulletMotionNoCollision;

  // When compiling the events fails, returning null frees the partly built motion through its
  // unique_ptr.
  if (!bulletCompileEvents<BattleLanguage>(table.getByKey(keys.events), keys.event, motion->commands))
    return nullptr;
  return motion;
}

BulletRotation bulletParseRotation(const std::vector<std::u16string>& strings) {
  BulletRotation rotation;
  // A single string goes to bulletReadRotation and follows the "rot" rules.
  if (strings.size() == 1) {
    bulletReadRotation(strings[0].c_str(), rotation);
    return rotation;
  }
  // Several strings: each one is read as an axis and an angle, turned into a unit quaternion with
  // half-angle sin and cos, and multiplied into the running product in string order. Example: axis
  // (0,0,2) with angle pi is normalized to (0,0,1); s = sin(pi/2) = 1, so q = (0,0,1,0).
  float product[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  for (const std::u16string& text : strings) {
    float axis[3];
    float angle;
    bulletReadRotationFactor(text.c_str(), axis, &angle);
    vec3Normalize(axis, axis);
    const float s = std::sin(angle / 2.0f);
    const float q[4] = {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(angle / 2.0f)};
    quatMultiply(product, product, q);
  }
  normalizeQuat(product);
  // Rounding can leave w a hair beyond 1, where acos has no value.
  rotation.angleBase = 2.0f * std::acos(std::clamp(product[3], -1.0f, 1.0f));
  // The axis is taken only when x, y and z are not all near zero. For a product of (0,0,0,1), as
  // from an empty list or zero angles, angleBase is 0 and axisBase keeps its default.
  if (std::fabs(product[0]) + std::fabs(product[1]) + std::fabs(product[2]) >= 0.000001f) {
    vec3Normalize(product, rotation.axisBase);
  }
  return rotation;
}

// The caller sets command.kind first. Fields that the kind does not use are left untouched.
void bulletParseCommand(const char16_t* text, BulletCommand& command) {
  switch (command.kind) {
    case kBulletCommandMove: {
      const BulletMoveText move = bulletReadMove(text);
      command.speed = move.speed;
      command.targetSpeed = move.targetSpeed;
      command.acceleration = move.acceleration;
      break;
    }
    case kBulletCommandLockon: {
      const BulletLockonText lockon = bulletReadLockon(text);
      // Only the three defined lock-on bits are kept; any other bits from the text are dropped.
      command.options = lockon.options & (kBulletLockonContinue | kBulletLockonXz | kBulletLockonRotX);
      command.turnLimit = lockon.turnLimit;
      command.finalLimit = lockon.finalLimit;
      command.limitStep = lockon.limitStep;
      break;
    }
    case kBulletCommandGenRand:
    case kBulletCommandGenSet:
    case kBulletCommandGenPat: {
      const BulletGenerateText generate = bulletReadGenerate(text);
      command.interval = generate.interval;
      command.count = generate.count;
      // Only genPat stores the pattern; genRand and genSet take the interval and count alone.
      if (command.kind == kBulletCommandGenPat) command.pattern = generate.pattern;
      break;
    }
    case kBulletCommandGenColl: {
      // The list order matches the values of kBulletCollAxisX (0), Y (1), Z (2) and Xz (3).
      static const char16_t* const kAxes[] = {u"x", u"y", u"z", u"xz"};
      const BulletWordText coll = bulletReadGenColl(text, kAxes, 4);
      command.axis = coll.word;
      command.options = coll.options;
      break;
    }
    // rot, drot, rotYTop and none carry no data here; rotations are handled by
    // bulletParseRotation.
    default:
      break;
  }
}

std::vector<BulletBind> bulletReadBinds(const ScriptObject& binds, BulletTableBudget& budget) {
  std::vector<BulletBind> result;
  // Integer division drops a partial bind: 12 elements give 2 binds, and the last 2 elements are
  // ignored.
  const int32_t count = bulletElementCount(binds) / 5;
  // Each bind costs one unit of the budget. When spending fails, reading stops and the binds read
  // so far are kept.
  for (int32_t k = 0; k < count && budget.spendBindsRead(1); ++k) {
    const int32_t at = 5 * k;
    BulletBind& bind = result.emplace_back();
    // The motion handle is stored as given; the bullet manager resolves it when a bullet is
    // requested.
    bind.motion = binds.getIndexInt(at, 0);
    bind.offset = fixedVec3At(binds, at + 1);
    ScriptObject axisValue = binds.getIndex(at + 2);
    const float* given = axisValue.isNull() ? nullptr : scriptVec3Of(axisValue);
    const float angle = binds.getIndexFloat(at + 3, 0.0f);
    // A null or non-vector axis, or an angle with magnitude below 0.0001, keeps the identity
    // rotation set by emplace_back.
    if (given != nullptr) {
      float axis[3] = {given[0], given[1], given[2]};
      if (std::fabs(angle) >= 0.0001f) {
        vec3Normalize(axis, axis);
        // The angle is given in degrees and halved for the quaternion. Example: axis (0,0,5) and
        // angle 90 give axis (0,0,1), s = cos = 0.7071, and a rotation of (0,0,0.7071,0.7071).
        const float h = angle * kBulletDegreesToRadians * 0.5f;
        const float s = std::sin(h);
        bind.rotation[0] = axis[0] * s;
        bind.rotation[1] = axis[1] * s;
        bind.rotation[2] = axis[2] * s;
        bind.rotation[3] = std::cos(h);
      }
    }
    bind.targetOffset = fixedVec3At(binds, at + 4);
  }
  return result;
}

}  // namespace tv
