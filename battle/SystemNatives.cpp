/*
 * Natives that battle scripts call on the engine owning them, in three groups: common, system and
 * guide. Each function takes the VM and that engine; the tables kCommonNatives and kSystemNatives
 * pair script names with ownedNative wrappers or sharedNative binders, and bindNatives installs
 * them. The name lists are built from the same tables, so their order always matches the binding
 * order. readScoretipValues turns a script table into the ScoretipValues that systemDefineScoretip
 * hands to the score tips.
 */
#include "battle/SystemNatives.h"

#include "app/AppServices.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "battle/BattleEngine.h"
#include "battle/NativeTable.h"
#include "battle/Parameter.h"
#include "battle/PlayerView.h"
#include "battle/bullet/BulletManager.h"
#include "render3d/core/TvMath.h"
#include "script/BinManager.h"
#include "script/ScriptHost.h"
#include "sprite/Sprite1Engine.h"

namespace tv {

namespace {

using E = tv::Engine;
using P = void*;

// ---- common environment ----

void commonReload(HSQUIRRELVM, E&, int32_t) {}
// Draws from the engine's generator, so each call advances state that the per-frame hash covers.
float commonGetRandomValue(HSQUIRRELVM, E& e) { return getRandomFloat(e.random); }
int32_t commonGetRandomRange(HSQUIRRELVM, E& e, int32_t a, int32_t b) {
  // The bounds go to getRandomRange unchanged, drawing from the same generator.
  return getRandomRange(a, b, e.random);
}
void systemPlaySe(HSQUIRRELVM, E& e, int32_t row) {
  // Negative rows, or no common sound-effect group, play nothing.
  if (row >= 0 && e.seSystemCommon != nullptr) appServices().render3d->sePlay(e.seSystemCommon, row);
}
int32_t systemGetParameterValue(HSQUIRRELVM, E& e, int32_t index) {
  const Parameter* parameter = e.systemParameter(index);
  // systemParameter gives null for an index outside the table, which reads as 0.
  return parameter != nullptr ? parameter->value : 0;
}
void systemSetParameterValue(HSQUIRRELVM, E& e, int32_t index, int32_t value) {
  // Writes go through Parameter::set; an unknown index writes nothing.
  if (Parameter* parameter = e.systemParameter(index)) parameter->set(value);
}

// ---- system environment ----

void systemRequestExit(HSQUIRRELVM, E& e) { e.exitRequested = true; }
bool systemIsTaskEnable(HSQUIRRELVM, E& e) { return e.taskEnabled; }
void systemSetTaskEnable(HSQUIRRELVM, E& e, bool enable) { e.taskEnabled = enable; }
void systemSetDrawTypeNormal(HSQUIRRELVM, E& e, bool normal) { e.drawTypeNormal = normal; }
// Only raises the engine's flag.
void systemResetFrameController(HSQUIRRELVM, E& e) { e.timingReset = true; }
void systemClearRuntimeResources(HSQUIRRELVM, E& e) {
  // Each clear is skipped when its part does not exist.
  if (e.bulletManager != nullptr) e.bulletManager->clear();
  if (e.scoretips != nullptr) e.scoretips->clear();
}
void systemSetScoretipDefineCount(HSQUIRRELVM, E& e, int32_t n) {
  if (e.scoretips != nullptr) e.scoretips->setDefineCount(n);
}
void systemDefineScoretip(HSQUIRRELVM, E& e, int32_t index, ScriptObject table) {
  if (e.scoretips != nullptr) e.scoretips->define(index, readScoretipValues(table));
}
void systemSetParameterCount(HSQUIRRELVM, E& e, int32_t n) { e.setSystemParameterCount(n); }
void systemSetParameterDefine(HSQUIRRELVM, E& e, int32_t index, int32_t min, int32_t max, int32_t flag) {
  if (Parameter* parameter = e.systemParameter(index)) parameter->define(min, max, flag);
}
void playerSetParameterCount(HSQUIRRELVM, E& e, int32_t n) { e.setPlayerParameterDefineCount(n); }
void playerSetParameterDefine(HSQUIRRELVM, E& e, int32_t index, int32_t initial, int32_t min, int32_t max,
                              int32_t flag) {
  // Replaces the whole definition, in the order initial, min, max, flag.
  if (ParameterDefine* define = e.playerParameterDefine(index))
    *define = ParameterDefine{initial, min, max, flag};
}
void inputCustomize(HSQUIRRELVM, E& e, const SQChar* name, ScriptObject argument) {
  // The name and argument go straight to the system's input script loader.
  e.system->loadInputScript(name, argument);
}
P spriteCreateImage(HSQUIRRELVM, E& e, const SQChar* name) {
  if (e.sprites1 == nullptr) return nullptr;
  // A null name is passed on as an empty string.
  return sprite1CreateImage(e.systemDirectory, e.sprites1, name != nullptr ? name : u"");
}
P spriteCreateDynamicImage(HSQUIRRELVM, E& e, int32_t width, int32_t height) {
  if (e.sprites1 == nullptr) return nullptr;
  // Negative sizes become 0 before the unsigned cast: -5 by 64 asks for 0 by 64.
  return sprite1CreateDynamicImage(static_cast<uint32_t>(width < 0 ? 0 : width),
                                   static_cast<uint32_t>(height < 0 ? 0 : height), e.sprites1);
}
P spriteCreateFont(HSQUIRRELVM, E& e, int32_t size) {
  return e.sprites1 != nullptr ? sprite1CreateFont(e.sprites1, size) : nullptr;
}
P spriteCreateRenderer(HSQUIRRELVM, E& e, int32_t a, int32_t b, int32_t c) {
  return e.sprites1 != nullptr ? sprite1CreateRenderer(e.sprites1, a, b, c) : nullptr;
}
// Music track 0 only.
void bgmStop(HSQUIRRELVM, E&) { appServices().audio->bgmStop(0); }
void bgmFadeout(HSQUIRRELVM, E&, int32_t ms) {
  AppAudio* audio = appServices().audio;
  // A length of zero or less passes 0.0 instead of dividing by it.
  if (ms <= 0) {
    audio->bgmFadeOut(0, 0.0f);
  } else {
    // The current volume divided by the length in seconds: volume 0.8 over 2000 ms passes 0.4.
    audio->bgmFadeOut(0, audio->bgmGetVolume(0) / static_cast<float>(ms) * 1000.0f);
  }
}

// ---- guide environment ----

ScriptObject playerGetParameterRange(HSQUIRRELVM vm, E& e, int32_t index) {
  // An unknown index gives a table with min and max both 0.
  const ParameterDefine* define = e.playerParameterDefine(index);
  ScriptObject table = ScriptObject::newTable(vm);
  table.setInt(u"min", define != nullptr ? define->min : 0);
  table.setInt(u"max", define != nullptr ? define->max : 0);
  return table;
}

}  // namespace

ScoretipValues readScoretipValues(const ScriptObject& table) {
  ScoretipValues values;
  const SQChar* name = table.getString(u"geometryName");
  // A missing or non-string name becomes the empty string.
  values.geometryName = name != nullptr ? name : u"";
  values.count = table.getInt(u"count");
  ScriptObject notify = table.get(u"notifyPlayers");
  // notifyPlayers is read only as an array; a negative size reserves nothing, and each element is
  // read with 0 as fallback.
  if (notify.getType() == OT_ARRAY) {
    const int32_t size = notify.getSize();
    values.notify.reserve(static_cast<size_t>(size > 0 ? size : 0));
    for (int32_t i = 0; i < size; ++i) values.notify.push_back(notify.getIndexInt(i, 0));
  }
  ScriptObject step0 = table.get(u"step0");
  // Each step table is read only when it is a table; otherwise its fields keep the ScoretipValues
  // defaults.
  if (step0.getType() == OT_TABLE) {
    values.step0Span = step0.getInt(u"span");
    values.step0Speed = step0.getFloat(u"speed", 0.0f);
    values.yMin = step0.getFloat(u"yMin", 0.0f);
    values.yMax = step0.getFloat(u"yMax", 0.0f);
  }
  ScriptObject step1 = table.get(u"step1");
  if (step1.getType() == OT_TABLE) values.step1Span = step1.getInt(u"span");
  ScriptObject step2 = table.get(u"step2");
  if (step2.getType() == OT_TABLE) values.step2Speed = step2.getFloat(u"speed", 0.0f);
  return values;
}

namespace {

using I = int32_t;
using O = ScriptObject;

// Order here is the order commonNativeNames reports.
constexpr NativeEntry kCommonNatives[] = {
    {u"commonReload", ownedNative<E, void(I), commonReload>},
    {u"commonGetRandomValue", ownedNative<E, float(), commonGetRandomValue>},
    {u"commonGetRandomRange", ownedNative<E, I(I, I), commonGetRandomRange>},
    {u"systemPlaySe", ownedNative<E, void(I), systemPlaySe>},
    {u"systemGetParameterValue", ownedNative<E, I(I), systemGetParameterValue>},
    {u"systemSetParameterValue", ownedNative<E, void(I, I), systemSetParameterValue>},
};

// playerGetParameterValue and ctrlGetEvent use shared binders rather than engine-owned wrappers.
constexpr NativeEntry kSystemNatives[] = {
    {u"systemRequestExit", ownedNative<E, void(), systemRequestExit>},
    {u"systemIsTaskEnable", ownedNative<E, bool(), systemIsTaskEnable>},
    {u"systemSetTaskEnable", ownedNative<E, void(bool), systemSetTaskEnable>},
    {u"systemSetDrawTypeNormal", ownedNative<E, void(bool), systemSetDrawTypeNormal>},
    {u"systemResetFrameController", ownedNative<E, void(), systemResetFrameController>},
    {u"systemClearRuntimeResources", ownedNative<E, void(), systemClearRuntimeResources>},
    {u"systemSetScoretipDefineCount", ownedNative<E, void(I), systemSetScoretipDefineCount>},
    {u"systemDefineScoretip", ownedNative<E, void(I, O), systemDefineScoretip>},
    {u"systemSetParameterCount", ownedNative<E, void(I), systemSetParameterCount>},
    {u"systemSetParameterDefine", ownedNative<E, void(I, I, I, I), systemSetParameterDefine>},
    {u"playerSetParameterCount", ownedNative<E, void(I), playerSetParameterCount>},
    {u"playerSetParameterDefine", ownedNative<E, void(I, I, I, I, I), playerSetParameterDefine>},
    {u"playerGetParameterValue", sharedNative<bindPlayerGetParameterValue>},
    {u"inputCustomize", ownedNative<E, void(const SQChar*, O), inputCustomize>},
    {u"ctrlGetEvent", sharedNative<bindCtrlGetEvent>},
    {u"spriteCreateImage", ownedNative<E, P(const SQChar*), spriteCreateImage>},
    {u"spriteCreateDynamicImage", ownedNative<E, P(I, I), spriteCreateDynamicImage>},
    {u"spriteCreateFont", ownedNative<E, P(I), spriteCreateFont>},
    {u"spriteCreateRenderer", ownedNative<E, P(I, I, I), spriteCreateRenderer>},
    {u"bgmStop", ownedNative<E, void(), bgmStop>},
    {u"bgmFadeout", ownedNative<E, void(I), bgmFadeout>},
};

}  // namespace

void registerCommonNatives(ScriptObject& t) { bindNatives(t, kCommonNatives); }

void registerSystemNatives(ScriptObject& t) {
  AppServices& services = appServices();
  // The sprite, global, binary and relay sets go in before the system table.
  services.sprite->registerNatives(t);
  registerGlobalNatives(t);
  registerBinaryNatives(t);
  // Relay natives only when a network service exists.
  if (services.network != nullptr) services.network->registerRelayNatives(t);
  bindNatives(t, kSystemNatives);
}

void bindPlayerGetParameterRange(ScriptObject& t) {
  // Bound directly, not through a table, so it is in neither name list.
  t.bindOwned<E, ScriptObject(int32_t)>(u"playerGetParameterRange", playerGetParameterRange);
}

// Built from the same tables the registrations bind, so names and order match.
std::vector<const char16_t*> commonNativeNames() { return nativeNames(kCommonNatives); }

std::vector<const char16_t*> systemNativeNames() { return nativeNames(kSystemNatives); }

}  // namespace tv
