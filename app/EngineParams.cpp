/*
 * Copies the engine-switch table into parameter records through ScriptObject getters; readArray
 * clamps every array to the two player slots. appReadTvEngineParams fills the battle record, and
 * appReadEngineArgs interns the directory and rebinds args to the host's main VM.
 */
#include "app/EngineParams.h"

#include "app/System.h"
#include "script/ScriptHost.h"

namespace {

std::u16string stringOf(const ScriptObject& table, const char16_t* key) { return table.getString(key); }

// An array-valued key: its elements up to the engine's two players, or nothing when absent or null.
template <typename Read>
void readArray(const ScriptObject& table, const char16_t* key, Read read) {
  ScriptObject array = table.get(key);
  if (array.isNull()) return;
  // A value that is present but not an array reads as size 0; an array of five elements is read
  // only at indices 0 and 1.
  const int32_t size = array.getType() == OT_ARRAY ? array.getSize() : 0;
  for (int32_t i = 0; i < size && i < static_cast<int32_t>(tv::EngineParams::kPlayers); ++i) read(array, i);
}

}  // namespace

tv::EngineParams appReadTvEngineParams(const ScriptObject& table, const System& system) {
  tv::EngineParams params;
  params.systemDirectory = stringOf(table, u"system");
  params.seDirectory = stringOf(table, u"se");
  params.stageDirectory = stringOf(table, u"stage");
  readArray(table, u"players",
            [&](const ScriptObject& array, int32_t i) { params.players[i] = array.getIndexString(i); });
  readArray(table, u"controllers", [&](const ScriptObject& array, int32_t i) {
    ScriptObject entry = array.getIndex(i);
    tv::EngineParams::Controller& controller = params.controllers[i];
    // source stays kNoSource unless device is true and the System's button entry at that index is
    // not null; brain changes only when the key exists, while brainLevel is always read.
    if (entry.getBool(u"device") && system.buttons[i] != nullptr) controller.source = i;
    if (entry.exists(u"brain")) controller.brain = entry.getString(u"brain");
    controller.brainLevel = entry.getInt(u"brainLevel");
  });
  readArray(table, u"drawTargets",
            [&](const ScriptObject& array, int32_t i) { params.drawTargets[i] = array.getIndexBool(i); });
  params.inputHistorySave = stringOf(table, u"inputHistorySave");
  params.inputHistoryReplay = stringOf(table, u"inputHistoryReplay");
  params.drawSave = stringOf(table, u"drawSave");
  params.drawSaveSpan = static_cast<uint32_t>(table.getInt(u"drawSaveSpan"));
  return params;
}

AppEngineArgs appReadEngineArgs(const ScriptObject& table, ScriptHost& host) {
  AppEngineArgs result;
  result.directory = host.internDir(table.getString(u"dir"));
  ScriptObject args = table.get(u"args");
  // args is rebound only when it has a VM; otherwise result.args stays a default object.
  if (args.getVM() != nullptr) result.args = ScriptObject::fromHandle(host.vm.vm, args.getHandle());
  result.drawSave = stringOf(table, u"drawSave");
  result.drawSaveSpan = static_cast<uint32_t>(table.getInt(u"drawSaveSpan"));
  return result;
}
