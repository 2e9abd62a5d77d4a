/*
 * Reads notification records from script tables and deep-copies them. readListKey and readLevel
 * turn each key's value into a list closed by index -1 or a level of at least 0, with keepAbsent
 * choosing what absence gives; copy rebuilds each list up to its closing entry.
 */
#include "battle/NotifyDefine.h"

namespace tv {

namespace {

constexpr int32_t kListEnd = -1;

// A flat [a0, b0, a1, b1, ...] array as pairs closed by the end entry; an odd last element is
// ignored, and a missing or non-number element reads 0. Only arrays and tables hold elements.
std::vector<NotifyEntry> readList(const ScriptObject& value, bool countsAtLeastOne) {
  std::vector<NotifyEntry> list;
  const SQObjectType type = value.getType();
  // Any other type reads as no elements, so the list holds only its closing entry.
  const int32_t size = type == OT_ARRAY || type == OT_TABLE ? value.getSize() : 0;
  // Five elements make two pairs; the fifth is dropped.
  const int32_t pairs = size > 0 ? size / 2 : 0;
  // Room for every pair and the closing entry.
  list.reserve(static_cast<size_t>(pairs) + 1);
  for (int32_t i = 0; i < pairs; ++i) {
    const int32_t index = value.getIndexInt(2 * i, 0);
    int32_t second = value.getIndexInt(2 * i + 1, 0);
    // This is for score-tip counts: a pair [7, -3] is stored as {7, 0}.
    if (countsAtLeastOne && second < 1) second = 0;
    list.push_back({index, second});
  }
  list.push_back({kListEnd, 0});
  return list;
}

NotifyList readListKey(const ScriptObject& table, const ScriptObject& key, bool keepAbsent,
                       bool countsAtLeastOne) {
  ScriptObject value = table.getByKey(key);
  // A null value counts as absent: it reads as null with keepAbsent and as the empty list
  // otherwise.
  if (value.isNull()) {
    if (keepAbsent) return std::nullopt;
    return std::vector<NotifyEntry>{{kListEnd, 0}};
  }
  return readList(value, countsAtLeastOne);
}

int32_t readLevel(const ScriptObject& table, const ScriptObject& key, bool keepAbsent) {
  // Absent gives -1 with keepAbsent, while a present negative is stored as 0, so -1 only ever
  // marks absence.
  if (!table.existsByKey(key)) return keepAbsent ? -1 : 0;
  const int32_t value = table.getIntByKey(key, 0);
  return value < 0 ? 0 : value;
}

NotifyList copyList(const NotifyList& source, bool keepAbsent) {
  if (!source) {
    if (keepAbsent) return std::nullopt;
    return std::vector<NotifyEntry>{{kListEnd, 0}};
  }
  std::vector<NotifyEntry> list;
  for (const NotifyEntry& entry : *source) {
    list.push_back(entry);
    // Copying stops at the first closing entry and drops anything after it.
    if (entry.index == kListEnd) break;
  }
  // A source list with no closing entry gets one, so every copied list is closed.
  if (list.empty() || list.back().index != kListEnd) list.push_back({kListEnd, 0});
  return list;
}

}  // namespace

NotifyKeys::NotifyKeys(HSQUIRRELVM vm)
    : notifyPlayers(ScriptObject::fromString(vm, u"notifyPlayers")),
      eraseScoretips(ScriptObject::fromString(vm, u"eraseScoretips")),
      victimLevel(ScriptObject::fromString(vm, u"victimLevel")),
      victimCost(ScriptObject::fromString(vm, u"victimCost")),
      erosionLevel(ScriptObject::fromString(vm, u"erosionLevel")),
      erosionCost(ScriptObject::fromString(vm, u"erosionCost")) {}

void NotifyDefine::read(const ScriptObject& table, const NotifyKeys& keys, bool keepAbsent) {
  notifyPlayers = readListKey(table, keys.notifyPlayers, keepAbsent, false);
  eraseScoretips = readListKey(table, keys.eraseScoretips, keepAbsent, true);
  victimLevel = readLevel(table, keys.victimLevel, keepAbsent);
  victimCost = readLevel(table, keys.victimCost, keepAbsent);
  erosionLevel = readLevel(table, keys.erosionLevel, keepAbsent);
  erosionCost = readLevel(table, keys.erosionCost, keepAbsent);
}

void NotifyDefine::copy(NotifyDefine& destination, const NotifyDefine& source, bool keepAbsent) {
  if (&destination == &source) return;
  destination.notifyPlayers = copyList(source.notifyPlayers, keepAbsent);
  destination.eraseScoretips = copyList(source.eraseScoretips, keepAbsent);
  destination.victimLevel = source.victimLevel;
  destination.victimCost = source.victimCost;
  destination.erosionLevel = source.erosionLevel;
  destination.erosionCost = source.erosionCost;
}

}  // namespace tv
