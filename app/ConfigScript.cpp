/*
 * Runs the configuration script and collects what it sets into a ConfigScriptContext.
 * configScriptContextInit must run first. It clears the context, points the game id and title
 * fields into the Config, and gives each device type a 16-button slice of the shared button array,
 * with every name pointer aimed at the context's own text storage. configRunScript then binds the
 * natives to a fresh environment and loads "sys/config" with the context as owner, so each native
 * receives it as c.
 */
#include "app/ConfigScript.h"

#include "app/Config.h"
#include "framework/text/velText.h"
#include "script/ScriptHost.h"

namespace {

using Context = ConfigScriptContext;

int32_t globalGetGameVersion(HSQUIRRELVM, Context& c) { return static_cast<int32_t>(c.gameVersion); }
void confSetWindowClassName(HSQUIRRELVM, Context& c, const SQChar* name) {
  velTextCopy(name, c.windowClassName, 16);
}
// Writes through the pointer set by configScriptContextInit, into Config::gameId.
void confSetGameId(HSQUIRRELVM, Context& c, int32_t id) { *c.gameId = id; }
void confSetGameTitleSimple(HSQUIRRELVM, Context& c, const SQChar* title) {
  velTextCopy(title, c.titleSimple, c.titleSimpleCapacity);
}
void confSetGameTitle(HSQUIRRELVM, Context& c, const SQChar* title) {
  velTextCopy(title, c.title, c.titleCapacity);
}
void confSetLogHeader(HSQUIRRELVM, Context& c, const SQChar* header) {
  velTextCopy(header, c.logHeader, 128);
}

// The device index and the button count are checked: the descriptors are fixed arrays.
void confSetInputType(HSQUIRRELVM, Context& c, int32_t index, const SQChar* name) {
  // Indexes outside 0..3 are ignored rather than written past the four names.
  if (index < 0 || index >= static_cast<int32_t>(Context::kDeviceTypes)) return;
  velTextCopy(name, c.deviceTypeNames[index], 32);
}
void confAddInputButton(HSQUIRRELVM, Context& c, int32_t index, const SQChar* name, int32_t value0,
                        int32_t value1) {
  if (index < 0 || index >= static_cast<int32_t>(Context::kDeviceTypes)) return;
  ConfigDeviceType& type = c.deviceTypes[index];
  // A seventeenth button for a type is dropped without a message.
  if (type.buttonCount >= Context::kButtonsPerType) return;
  ConfigButtonDesc& button = type.buttons[type.buttonCount];
  // The name pointer aims at buttonNames in the same context, so the const is removed to fill it.
  velTextCopy(name, const_cast<char16_t*>(button.name), 16);
  button.value0 = value0;
  button.value1 = value1;
  ++type.buttonCount;
}
void confSetInputPadCount(HSQUIRRELVM, Context& c, int32_t count) { c.padCount = count; }
void confSetUpdater(HSQUIRRELVM, Context& c, const SQChar* server, int32_t port, const SQChar* path) {
  velTextCopy(server, c.updaterServer, 128);
  c.updaterPort = port;
  velTextCopy(path, c.updaterPath, 128);
}

}  // namespace

void configScriptContextInit(ConfigScriptContext* c, Config* config) {
  *c = ConfigScriptContext{};
  c->gameId = &config->gameId;
  c->gameVersion = config->gameVersion;
  c->titleSimple = config->titleSimple;
  c->titleSimpleCapacity = 32;
  c->title = config->title;
  c->titleCapacity = 32;
  for (uint32_t t = 0; t < ConfigScriptContext::kDeviceTypes; ++t) {
    c->deviceTypes[t].name = c->deviceTypeNames[t];
    // Type t owns buttons t*16 to t*16+15; type 1, for example, starts at buttons[16].
    c->deviceTypes[t].buttons = &c->buttons[t * ConfigScriptContext::kButtonsPerType];
    c->deviceTypes[t].buttonCount = 0;
  }
  for (uint32_t b = 0; b < ConfigScriptContext::kDeviceTypes * ConfigScriptContext::kButtonsPerType; ++b) {
    c->buttons[b].name = c->buttonNames[b];
  }
}

void configRunScript(ConfigScriptContext* c) {
  ScriptHost host;
  ScriptObject environment = host.createEnvironment(nullptr);
  environment.bindOwned<Context, int32_t()>(u"globalGetGameVersion", globalGetGameVersion)
      .bindOwned<Context, void(const SQChar*)>(u"confSetWindowClassName", confSetWindowClassName)
      .bindOwned<Context, void(int32_t)>(u"confSetGameId", confSetGameId)
      .bindOwned<Context, void(const SQChar*)>(u"confSetGameTitleSimple", confSetGameTitleSimple)
      .bindOwned<Context, void(const SQChar*)>(u"confSetGameTitle", confSetGameTitle)
      .bindOwned<Context, void(const SQChar*)>(u"confSetLogHeader", confSetLogHeader)
      .bindOwned<Context, void(int32_t, const SQChar*)>(u"confSetInputType", confSetInputType)
      .bindOwned<Context, void(int32_t, const SQChar*, int32_t, int32_t)>(u"confAddInputButton",
                                                                          confAddInputButton)
      .bindOwned<Context, void(int32_t)>(u"confSetInputPadCount", confSetInputPadCount)
      .bindOwned<Context, void(const SQChar*, int32_t, const SQChar*)>(u"confSetUpdater", confSetUpdater);
  ScriptThread* thread = new ScriptThread(&host, environment);
  // The thread is deleted on both paths; an exception from the script still reaches the caller.
  try {
    thread->load(u"sys/config", c, nullptr, true);
  } catch (...) {
    delete thread;
    throw;
  }
  delete thread;
}
