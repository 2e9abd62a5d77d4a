/*
 * Counts the elements of a list value, and copies string values out of the VM while charging their
 * text to a table's budget.
 */
#include "battle/bullet/BulletTableRead.h"

namespace tv {

int32_t bulletElementCount(const ScriptObject& value) {
  const SQObjectType type = value.getType();
  if (type != OT_ARRAY && type != OT_TABLE) return 0;
  const int32_t size = value.getSize();
  // A negative size counts as no elements.
  return size > 0 ? size : 0;
}

std::u16string bulletStringOf(const ScriptObject& value, BulletTableBudget& budget) {
  if (value.getType() != OT_STRING) return std::u16string();
  const int32_t length = value.getSize();
  // Each string costs its length plus one unit, so even an empty string spends one; a 5-unit
  // string spends 6.
  if (!budget.spendText(static_cast<size_t>(length > 0 ? length : 0) + 1)) return std::u16string();
  return std::u16string(value.toString(), static_cast<size_t>(length > 0 ? length : 0));
}

}  // namespace tv
