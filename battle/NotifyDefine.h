// The notification record of the battle engine: what a hit delivers to the player it hits (a list of
// parameter index and delta pairs), the score tips an erased bullet leaves, and the levels and costs
// of bullet-against-bullet erosion. Attack definitions, bullet types and bullet motions all carry
// one; it lives beside the attack definitions, and the bullet definitions reuse it.
//
// A list is a run of entries closed by the entry whose index is -1. A list that is not given at this
// level (only bullet motions keep such lists: they then use their type's) is std::nullopt; an empty
// list holds the closing entry alone.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "script/ScriptObject.h"

namespace tv {

struct NotifyEntry {
  int32_t index;
  int32_t value;
};

using NotifyList = std::optional<std::vector<NotifyEntry>>;

// The table keys of a notification, made once per virtual machine.
struct NotifyKeys {
  explicit NotifyKeys(HSQUIRRELVM vm);

  ScriptObject notifyPlayers;
  ScriptObject eraseScoretips;
  ScriptObject victimLevel;
  ScriptObject victimCost;
  ScriptObject erosionLevel;
  ScriptObject erosionCost;
};

struct NotifyDefine {
  NotifyList notifyPlayers;   // applied to the player that is hit
  NotifyList eraseScoretips;  // (score-tip definition, count) spawned when a bullet is erased
  int32_t victimLevel = 0;
  int32_t victimCost = 0;
  int32_t erosionLevel = 0;
  int32_t erosionCost = 0;

  // Fills the record from a script table. keepAbsent (bullet motions) keeps an absent list null and
  // an absent level or cost -1; otherwise they read as an empty list and 0. Given integers below 0
  // are stored as 0. A failing script read ends the program through the log hook; the record is
  // then left as far as it was read.
  void read(const ScriptObject& table, const NotifyKeys& keys, bool keepAbsent);

  // A deep copy: each list up to and including its closing entry; a null list stays null with
  // keepAbsent and becomes an empty list otherwise.
  static void copy(NotifyDefine& destination, const NotifyDefine& source, bool keepAbsent);
};

}  // namespace tv
