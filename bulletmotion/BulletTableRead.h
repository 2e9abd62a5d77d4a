// Reading the definition tables of bullets (both engines'): list sizes, strings copied out of the VM,
// the budget that bounds what one table can make, and the motion events with the order in which
// they become commands. A table may share one value any number of
// times (one binds array or one long string in every event of a long array), so the work and memory
// of compiling it are bounded by what it yields, not by what the script had to build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "script/ScriptObject.h"

namespace tv {

// What one motion table may make: commands, binds read, binds copied into commands (each
// generating command holds its own copy) and units of command text read.
inline constexpr size_t kBulletMaxCommands = 65536;
inline constexpr size_t kBulletMaxBinds = 65536;
inline constexpr size_t kBulletMaxTextUnits = size_t{1} << 22;

class BulletTableBudget {
 public:
  bool spendCommands(size_t n) { return spend(commands_, n, kBulletMaxCommands); }
  bool spendBindsRead(size_t n) { return spend(bindsRead_, n, kBulletMaxBinds); }
  bool spendBindCopies(size_t n) { return spend(bindCopies_, n, kBulletMaxBinds); }
  bool spendText(size_t units) { return spend(text_, units, kBulletMaxTextUnits); }
  // Nothing was over its limit so far.
  bool ok() const { return ok_; }

 private:
  bool spend(size_t& used, size_t n, size_t limit) {
    used += n;
    if (used > limit) ok_ = false;
    return ok_;
  }

  size_t commands_ = 0;
  size_t bindsRead_ = 0;
  size_t bindCopies_ = 0;
  size_t text_ = 0;
  bool ok_ = true;
};

// The number of elements of a list value. Only arrays and tables hold elements: a string or user
// data reports a size but none, and anything else has none.
int32_t bulletElementCount(const ScriptObject& value);

// A string value as our own copy (the VM's characters may go with later reads); "" for every other
// type, and "" without copying once the budget's text is spent.
std::u16string bulletStringOf(const ScriptObject& value, BulletTableBudget& budget);

// ---- Motion events ----

// The generating keys in compile order: genRand, genSet, genPat, genColl, genTimeout.
inline constexpr int kBulletGenerateKeys = 5;

// The event table keys of both motion languages, made once per virtual machine. A language without
// "genTimeout" leaves that key null and never reads it.
struct BulletEventKeys {
  BulletEventKeys(HSQUIRRELVM vm, bool withTimeout);

  ScriptObject frame, move, lockon, rot, rots, drot, drots, rotYTop, binds;
  ScriptObject generate[kBulletGenerateKeys];
};

// The event's strings of one rotation key: "rot" when present, else the "rots" array.
std::vector<std::u16string> bulletRotationStrings(const ScriptObject& event, const ScriptObject& single,
                                                  const ScriptObject& several, BulletTableBudget& budget);

// One event as read from its table, before it becomes commands.
template <typename Bind>
struct BulletEvent {
  int32_t frame = 0;  // a negative frame reads as 0
  std::u16string move, lockon;
  std::vector<std::u16string> rot, drot;
  bool rotYTop = false;
  std::vector<Bind> binds;
  std::u16string generate[kBulletGenerateKeys];
};

// A motion language: its command and bind records and what it reads and parses its own way.
//   using Command, Bind;
//   static constexpr int32_t kMove, kLockon, kRot, kDrot, kRotYTop;  // command kinds
//   static constexpr int32_t kGenerate[kBulletGenerateKeys];         // kinds of the generating keys
//   static std::vector<Bind> readBinds(const ScriptObject& binds, BulletTableBudget& budget);
//   static BulletRotation parseRotation(const std::vector<std::u16string>& strings);
//   static void parseCommand(const char16_t* text, Command& command);  // the kind is set

// Reads an event table; every key is looked up once, whatever it does.
template <typename Language>
BulletEvent<typename Language::Bind> bulletReadEvent(const ScriptObject& table, const BulletEventKeys& keys,
                                                     BulletTableBudget& budget) {
  BulletEvent<typename Language::Bind> event;
  const int32_t frame = table.getIntByKey(keys.frame, 0);
  event.frame = frame < 0 ? 0 : frame;
  event.move = bulletStringOf(table.getByKey(keys.move), budget);
  event.lockon = bulletStringOf(table.getByKey(keys.lockon), budget);
  event.rot = bulletRotationStrings(table, keys.rot, keys.rots, budget);
  event.drot = bulletRotationStrings(table, keys.drot, keys.drots, budget);
  event.rotYTop = table.getBoolByKey(keys.rotYTop);
  event.binds = Language::readBinds(table.getByKey(keys.binds), budget);
  for (int i = 0; i < kBulletGenerateKeys; ++i) {
    if (!keys.generate[i].isNull())
      event.generate[i] = bulletStringOf(table.getByKey(keys.generate[i]), budget);
  }
  return event;
}

// Appends the commands of one event in their fixed order (move, lockon, rot, drot, rotYTop, then
// the generating keys, which need a bind), as far as the budget allows. Each generating command
// holds its own copy of the event's binds.
template <typename Language>
void bulletAppendCommands(const BulletEvent<typename Language::Bind>& event,
                          std::vector<typename Language::Command>& commands, BulletTableBudget& budget) {
  using Command = typename Language::Command;
  auto add = [&](int32_t kind) -> Command* {
    if (!budget.spendCommands(1)) return nullptr;
    Command& command = commands.emplace_back();
    command.frame = static_cast<decltype(command.frame)>(event.frame);
    command.kind = kind;
    return &command;
  };
  Command* command;
  if (!event.move.empty() && (command = add(Language::kMove)))
    Language::parseCommand(event.move.c_str(), *command);
  if (!event.lockon.empty() && (command = add(Language::kLockon)))
    Language::parseCommand(event.lockon.c_str(), *command);
  if (!event.rot.empty() && (command = add(Language::kRot)))
    command->rotation = Language::parseRotation(event.rot);
  if (!event.drot.empty() && (command = add(Language::kDrot)))
    command->rotation = Language::parseRotation(event.drot);
  if (event.rotYTop) add(Language::kRotYTop);
  if (event.binds.empty()) return;
  for (int i = 0; i < kBulletGenerateKeys; ++i) {
    const std::u16string& text = event.generate[i];
    if (text.empty() || !budget.spendBindCopies(event.binds.size())) continue;
    if ((command = add(Language::kGenerate[i])) == nullptr) continue;
    Language::parseCommand(text.c_str(), *command);
    command->binds = event.binds;
  }
}

// Compiles the "events" list event by event into commands. False after the logged script error
// when the list asks for more than the budget allows.
template <typename Language>
bool bulletCompileEvents(const ScriptObject& list, const BulletEventKeys& keys,
                         std::vector<typename Language::Command>& commands) {
  BulletTableBudget budget;
  const int32_t eventCount = bulletElementCount(list);
  for (int32_t i = 0; i < eventCount; ++i) {
    const BulletEvent<typename Language::Bind> event =
        bulletReadEvent<Language>(list.getIndex(i), keys, budget);
    if (budget.ok()) bulletAppendCommands<Language>(event, commands, budget);
    if (!budget.ok()) {
      scriptError(u"[%ls] Script Error: bullet motion too large(%d)", eventCount);
      return false;
    }
  }
  return true;
}

}  // namespace tv
