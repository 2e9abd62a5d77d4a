/*
 * Copies strings and list sizes out of the Squirrel VM, charging every copied string to the
 * table's budget. It also makes the event keys once per VM, so each event lookup reuses the same
 * key objects.
 */
#include "bulletmotion/BulletTableRead.h"

namespace tv {

int32_t bulletElementCount(const ScriptObject& value) {
  const SQObjectType type = value.getType();
  if (type != OT_ARRAY && type != OT_TABLE) return 0;
  const int32_t size = value.getSize();
  // A negative reported size reads as an empty list, so loops over it never run.
  return size > 0 ? size : 0;
}

std::u16string bulletStringOf(const ScriptObject& value, BulletTableBudget& budget) {
  if (value.getType() != OT_STRING) return std::u16string();
  const int32_t length = value.getSize();
  // The charge is the length plus one, so even "" costs a unit, and a table repeating it stays
  // bounded.
  if (!budget.spendText(static_cast<size_t>(length > 0 ? length : 0) + 1)) return std::u16string();
  return std::u16string(value.toString(), static_cast<size_t>(length > 0 ? length : 0));
}

BulletEventKeys::BulletEventKeys(HSQUIRRELVM vm, bool withTimeout)
    : frame(ScriptObject::fromString(vm, u"frame")),
      move(ScriptObject::fromString(vm, u"move")),
      lockon(ScriptObject::fromString(vm, u"lockon")),
      rot(ScriptObject::fromString(vm, u"rot")),
      rots(ScriptObject::fromString(vm, u"rots")),
      drot(ScriptObject::fromString(vm, u"drot")),
      drots(ScriptObject::fromString(vm, u"drots")),
      rotYTop(ScriptObject::fromString(vm, u"rotYTop")),
      binds(ScriptObject::fromString(vm, u"binds")),
      generate{ScriptObject::fromString(vm, u"genRand"), ScriptObject::fromString(vm, u"genSet"),
               ScriptObject::fromString(vm, u"genPat"), ScriptObject::fromString(vm, u"genColl"),
               withTimeout ? ScriptObject::fromString(vm, u"genTimeout") : ScriptObject()} {}

std::vector<std::u16string> bulletRotationStrings(const ScriptObject& event, const ScriptObject& single,
                                                  const ScriptObject& several, BulletTableBudget& budget) {
  ScriptObject value = event.getByKey(single);
  // A present "rot" wins even when it is not a string; the result is then one empty string, and
  // "rots" is never read.
  if (!value.isNull()) return {bulletStringOf(value, budget)};
  ScriptObject list = event.getByKey(several);
  const int32_t n = bulletElementCount(list);
  std::vector<std::u16string> strings;
  // The string that overruns the budget still goes in as "", then the loop ends, so the list may
  // be shorter than the array.
  for (int32_t i = 0; i < n && budget.ok(); ++i) strings.push_back(bulletStringOf(list.getIndex(i), budget));
  return strings;
}

}  // namespace tv
