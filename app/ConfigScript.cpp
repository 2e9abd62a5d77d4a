#include "app/ConfigScript.h"

#include "app/AppScript.h"
#include "app/Config.h"
#include "framework/text/velText.h"
#include "script/ScriptHost.h"

namespace {

ConfigScriptContext* context(HSQUIRRELVM vm) { return static_cast<ConfigScriptContext*>(appScriptOwner(vm)); }

SQInteger globalGetGameVersion(HSQUIRRELVM vm) {
  return appReturnInt(vm, static_cast<int32_t>(context(vm)->gameVersion));
}

SQInteger confSetWindowClassName(HSQUIRRELVM vm) {
  const char16_t* name = appArgs(vm).getString(2);
  velTextCopy(name, context(vm)->windowClassName, 16);
  return 0;
}

SQInteger confSetGameId(HSQUIRRELVM vm) {
  *context(vm)->gameId = appArgs(vm).getInteger(2);
  return 0;
}

SQInteger confSetGameTitleSimple(HSQUIRRELVM vm) {
  ConfigScriptContext* c = context(vm);
  velTextCopy(appArgs(vm).getString(2), c->titleSimple, c->titleSimpleCapacity);
  return 0;
}

SQInteger confSetGameTitle(HSQUIRRELVM vm) {
  ConfigScriptContext* c = context(vm);
  velTextCopy(appArgs(vm).getString(2), c->title, c->titleCapacity);
  return 0;
}

SQInteger confSetLogHeader(HSQUIRRELVM vm) {
  velTextCopy(appArgs(vm).getString(2), context(vm)->logHeader, 128);
  return 0;
}

// The device index and the button count are checked: the descriptors are fixed arrays.
SQInteger confSetInputType(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  int32_t index = args.getInteger(2);
  const char16_t* name = args.getString(3);
  if (index < 0 || index >= static_cast<int32_t>(ConfigScriptContext::kDeviceTypes)) return 0;
  velTextCopy(name, context(vm)->deviceTypeNames[index], 32);
  return 0;
}

SQInteger confAddInputButton(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  int32_t index = args.getInteger(2);
  const char16_t* name = args.getString(3);
  int32_t value0 = args.getInteger(4);
  int32_t value1 = args.getInteger(5);
  if (index < 0 || index >= static_cast<int32_t>(ConfigScriptContext::kDeviceTypes)) return 0;
  ConfigDeviceType& type = context(vm)->deviceTypes[index];
  if (type.buttonCount >= ConfigScriptContext::kButtonsPerType) return 0;
  ConfigButtonDesc& button = type.buttons[type.buttonCount];
  velTextCopy(name, const_cast<char16_t*>(button.name), 16);
  button.value0 = value0;
  button.value1 = value1;
  ++type.buttonCount;
  return 0;
}

SQInteger confSetInputPadCount(HSQUIRRELVM vm) {
  context(vm)->padCount = appArgs(vm).getInteger(2);
  return 0;
}

SQInteger confSetUpdater(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  ConfigScriptContext* c = context(vm);
  const char16_t* server = args.getString(2);
  int32_t port = args.getInteger(3);
  const char16_t* path = args.getString(4);
  velTextCopy(server, c->updaterServer, 128);
  c->updaterPort = port;
  velTextCopy(path, c->updaterPath, 128);
  return 0;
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
  appBindNative(environment, u"globalGetGameVersion", appOwnedNative<globalGetGameVersion>);
  appBindNative(environment, u"confSetWindowClassName", appOwnedNative<confSetWindowClassName>);
  appBindNative(environment, u"confSetGameId", appOwnedNative<confSetGameId>);
  appBindNative(environment, u"confSetGameTitleSimple", appOwnedNative<confSetGameTitleSimple>);
  appBindNative(environment, u"confSetGameTitle", appOwnedNative<confSetGameTitle>);
  appBindNative(environment, u"confSetLogHeader", appOwnedNative<confSetLogHeader>);
  appBindNative(environment, u"confSetInputType", appOwnedNative<confSetInputType>);
  appBindNative(environment, u"confAddInputButton", appOwnedNative<confAddInputButton>);
  appBindNative(environment, u"confSetInputPadCount", appOwnedNative<confSetInputPadCount>);
  appBindNative(environment, u"confSetUpdater", appOwnedNative<confSetUpdater>);
  ScriptThread* thread = new ScriptThread(&host, environment);
  try {
    thread->load(u"sys/config", c, nullptr, true);
  } catch (...) {
    delete thread;
    throw;
  }
  delete thread;
}
