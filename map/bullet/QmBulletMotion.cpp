/*
 * Compiles script motion tables into BulletMotion command lists and parses the text of their
 * parts. bulletCompileMotion reads type, flag, timeout and notifies, then passes the events to the
 * shared event compiler through MapLanguage. MapLanguage maps the command kinds and calls back
 * into bulletReadBinds, bulletParseRotation and bulletParseCommand. Binds are read in array groups
 * of five to seven elements. A rotation is either one axis-angle string or the product of several.
 * bulletPatternRotations precomputes, for every pattern direction, the quaternion that turns +z
 * onto it.
 */
#include "map/bullet/QmBulletMotion.h"

#include <cmath>

#include "render3d/core/TvMath.h"

namespace qm {

namespace {

constexpr float kPi = 3.14159265f;

// The strings of a rotation value: one string, or the strings of an array (other elements read
// as empty strings). Anything else reads as one empty string.
std::vector<std::u16string> rotationStringsOf(const ScriptObject& value, tv::BulletTableBudget& budget) {
  std::vector<std::u16string> strings;
  const SQObjectType type = value.getType();
  // Tables are read by index just like arrays, and reading stops once the budget runs out.
  if (type == OT_ARRAY || type == OT_TABLE) {
    const int32_t n = tv::bulletElementCount(value);
    for (int32_t i = 0; i < n && budget.ok(); ++i)
      strings.push_back(tv::bulletStringOf(value.getIndex(i), budget));
  } else {
    strings.push_back(tv::bulletStringOf(value, budget));
  }
  return strings;
}

// An offset string, written 'x y z [x2 y2 z2]': the base and, per end component given, its spread.
void readOffset(const std::u16string& text, float base[3], float spread[3]) {
  tv::BulletTextReader reader(text.c_str());
  // Missing numbers read as zero. Spread is end minus base, so "1 2 3 5" gives base (1, 2, 3) and
  // spread (4, 0, 0).
  for (int i = 0; i < 3; ++i) base[i] = reader.atEnd() ? 0.0f : reader.number();
  for (int i = 0; i < 3; ++i) spread[i] = reader.atEnd() ? 0.0f : reader.number() - base[i];
}

// The map engine's motion language for the shared event compiler, with "genTimeout".
struct MapLanguage {
  using Command = BulletCommand;
  using Bind = BulletBind;
  static constexpr int32_t kMove = kBulletCommandMove;
  static constexpr int32_t kLockon = kBulletCommandLockon;
  static constexpr int32_t kRot = kBulletCommandRot;
  static constexpr int32_t kDrot = kBulletCommandDrot;
  static constexpr int32_t kRotYTop = kBulletCommandRotYTop;
  // The compiler indexes its generate keys in this order: rand, set, pat, coll, timeout.
  static constexpr int32_t kGenerate[tv::kBulletGenerateKeys] = {kBulletCommandGenRand, kBulletCommandGenSet,
                                                                 kBulletCommandGenPat, kBulletCommandGenColl,
                                                                 kBulletCommandGenTimeout};
  static std::vector<Bind> readBinds(const ScriptObject& binds, tv::BulletTableBudget& budget) {
    return qm::bulletReadBinds(binds, budget);
  }
  static BulletRotation parseRotation(const std::vector<std::u16string>& strings) {
    return bulletParseRotation(strings);
  }
  static void parseCommand(const char16_t* text, Command& command) { bulletParseCommand(text, command); }
};

// The rotation onto a pattern direction: +z onto d, the angle taken from d's z once normalised.
tv::BulletQuat rotationOnto(const float d[3]) {
  // Straight +z needs no turn; handling it here avoids normalising a zero cross product.
  if (d[0] == 0.0f && d[1] == 0.0f && d[2] >= 0.999f) return {0.0f, 0.0f, 0.0f, 1.0f};
  // Straight -z also has a zero cross product, so it takes a half turn about +y: (0, 1, 0, ~0).
  if (d[0] == 0.0f && d[1] == 0.0f && d[2] <= -0.999f)
    return {0.0f, std::sin(kPi / 2.0f), 0.0f, std::cos(kPi / 2.0f)};
  float n[3];
  tv::vec3Normalize(d, n);
  // This axis always lies in the xy plane, perpendicular to both +z and n.
  const float cross[3] = {-n[1], n[0], 0.0f};  // (0, 0, 1) x n
  float axis[3];
  tv::vec3Normalize(cross, axis);
  // Clamped because acos has no value outside [-1, 1].
  const float angle = n[2] >= 1.0f ? 0.0f : n[2] <= -1.0f ? kPi : std::acos(n[2]);
  tv::BulletQuat q;
  tv::quatAxisAngle(axis, angle, q.data());
  return q;
}

}  // namespace

BulletKeys::BulletKeys(HSQUIRRELVM vm)
    : type(ScriptObject::fromString(vm, u"type")),
      flag(ScriptObject::fromString(vm, u"flag")),
      timeout(ScriptObject::fromString(vm, u"timeout")),
      notifies(ScriptObject::fromString(vm, u"notifies")),
      events(ScriptObject::fromString(vm, u"events")),
      event(vm, true) {}

std::unique_ptr<BulletMotion> bulletCompileMotion(const ScriptObject& table, const BulletKeys& keys,
                                                  BulletDefinitions& definitions) {
  const int32_t typeHandle = table.getIntByKey(keys.type, 0);
  const uint32_t flags = static_cast<uint32_t>(table.getIntByKey(keys.flag, 0));
  const int32_t timeout = table.getIntByKey(keys.timeout, 0);
  ScriptObject notifies = table.getByKey(keys.notifies);

  // An unknown handle leaves the type null; the motion is still compiled.
  BulletType* type = definitions.findType(typeHandle);

  auto motion = std::make_unique<BulletMotion>();
  motion->type = type;
  motion->notifies = notifies;
  motion->attack.flags = flags;
  motion->attack.limit = timeout;
  // When the motion gives no notifies, the attack falls back to its type's.
  motion->attack.notifies = notifies.isNull() && type != nullptr ? type->notifies : notifies;

  // If the events fail to compile, the whole motion is dropped and null is returned.
  if (!tv::bulletCompileEvents<MapLanguage>(table.getByKey(keys.events), keys.event, motion->commands))
    return nullptr;
  return motion;
}

BulletRotation bulletParseRotation(const std::vector<std::u16string>& strings) {
  BulletRotation rotation;
  if (strings.size() <= 1) {
    const std::u16string text = strings.empty() ? std::u16string() : strings[0];
    // An empty string turns by nothing about +z.
    if (tv::bulletReadRotation(text.c_str(), rotation) == 0) rotation.axisBase[2] = 1.0f;
    return rotation;
  }
  // Several strings are multiplied in order into one quaternion. Example: two factors of 90
  // degrees about y give w = 0, so angleBase is pi, the sine is 1 and the axis is (0, 1, 0).
  float product[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  for (const std::u16string& text : strings) {
    float axis[3];
    float angle;
    tv::bulletReadRotationFactor(text.c_str(), axis, &angle);
    tv::vec3Normalize(axis, axis);
    const float s = std::sin(angle / 2.0f);
    const float q[4] = {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(angle / 2.0f)};
    tv::quatMultiply(product, product, q);
  }
  const float length = std::sqrt(product[0] * product[0] + product[1] * product[1] + product[2] * product[2] +
                                 product[3] * product[3]);
  // Renormalised so that rounding over many factors does not drift the angle.
  if (length > 0.0f) {
    for (float& c : product) c /= length;
  }
  // Rounding can leave w a hair beyond 1, where acos has no value.
  const float w = product[3] > 1.0f ? 1.0f : product[3] < -1.0f ? -1.0f : product[3];
  rotation.angleBase = 2.0f * std::acos(w);
  // No turn has no axis: kept at zero rather than divided by a zero sine.
  const float sine = std::sin(rotation.angleBase / 2.0f);
  if (sine != 0.0f) {
    for (int i = 0; i < 3; ++i) rotation.axisBase[i] = product[i] / sine;
  }
  return rotation;
}

void bulletParseCommand(const char16_t* text, BulletCommand& command) {
  switch (command.kind) {
    case kBulletCommandMove: {
      const tv::BulletMoveText move = tv::bulletReadMove(text);
      command.speed = move.speed;
      command.targetSpeed = move.targetSpeed;
      command.acceleration = move.acceleration;
      break;
    }
    case kBulletCommandLockon: {
      const tv::BulletLockonText lockon = tv::bulletReadLockon(text);
      command.options = lockon.options;
      command.turnLimit = lockon.turnLimit;
      command.finalLimit = lockon.finalLimit;
      command.limitStep = lockon.limitStep;
      break;
    }
    case kBulletCommandGenRand:
    case kBulletCommandGenSet:
    case kBulletCommandGenPat: {
      const tv::BulletGenerateText generate = tv::bulletReadGenerate(text);
      command.interval = generate.interval;
      command.count = generate.count;
      // Only genPat takes the pattern; genRand and genSet keep the command's default.
      if (command.kind == kBulletCommandGenPat) command.pattern = generate.pattern;
      break;
    }
    case kBulletCommandGenColl: {
      // The word read is the index into this list: land 0, wall 1, ceil 2, hit 3.
      static const char16_t* const kContacts[] = {u"land", u"wall", u"ceil", u"hit"};
      const tv::BulletWordText coll = tv::bulletReadGenColl(text, kContacts, 4);
      command.contact = coll.word;
      command.options = coll.options;
      break;
    }
    case kBulletCommandGenTimeout: {
      tv::BulletTextReader reader(text);
      // genTimeout's count is 0 when its text is empty.
      command.count = reader.atEnd() ? 0 : reader.integer();
      break;
    }
    default:
      break;
  }
}

std::vector<BulletBind> bulletReadBinds(const ScriptObject& binds, tv::BulletTableBudget& budget) {
  std::vector<BulletBind> result;
  const int32_t size = tv::bulletElementCount(binds);
  int32_t at = 0;
  // A group needs its five elements, plus the ones its flags ask for, inside the array.
  while (size - at >= 5 && budget.spendBindsRead(1)) {
    const uint32_t flags = static_cast<uint32_t>(binds.getIndexInt(at + 1, 0));
    const int32_t groupSize =
        5 + ((flags & kBulletBindTrackLimit) != 0) + ((flags & kBulletBindTimeout) != 0);
    // A short trailing group ends reading; the groups already read are kept.
    if (size - at < groupSize) break;
    BulletBind& bind = result.emplace_back();
    bind.motion = binds.getIndexInt(at, 0);
    bind.flags = flags;
    readOffset(tv::bulletStringOf(binds.getIndex(at + 2), budget), bind.offsetBase, bind.offsetSpread);
    bind.rotation = bulletParseRotation(rotationStringsOf(binds.getIndex(at + 3), budget));
    readOffset(tv::bulletStringOf(binds.getIndex(at + 4), budget), bind.targetOffsetBase,
               bind.targetOffsetSpread);
    int32_t next = at + 5;
    if ((flags & kBulletBindTrackLimit) != 0) {
      // Given in degrees and stored as fixed radians; an element that cannot be read counts as
      // 360.
      bind.trackLimit = tv::toFixed(binds.getIndexFloat(next++, 360.0f) * tv::kBulletDegreesToRadians);
    } else {
      // Without the flag, the limit is a whole turn.
      bind.trackLimit = tv::toFixed(6.2831855f);
    }
    // Without the flag, the bind keeps its default timeout.
    if ((flags & kBulletBindTimeout) != 0) bind.timeout = binds.getIndexInt(next++, -1);
    at = next;
  }
  return result;
}

std::array<std::vector<tv::BulletQuat>, tv::kBulletPatternCount> bulletPatternRotations() {
  std::array<std::vector<tv::BulletQuat>, tv::kBulletPatternCount> rotations;
  // Rotation i of pattern p matches bulletPatternDirection(p, i), so bullets can index both tables
  // the same way.
  for (int32_t p = 0; p < tv::kBulletPatternCount; ++p) {
    for (int32_t i = 0; i < tv::kBulletPatternSizes[p]; ++i) {
      rotations[p].push_back(rotationOnto(tv::bulletPatternDirection(p, i)));
    }
  }
  return rotations;
}

}  // namespace qm
