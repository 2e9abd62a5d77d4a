// The record the configuration script "sys/config" writes through its natives; it lives only
// during Config::init. Device types and buttons are handed as they are to the controller page.
#pragma once

#include <cstdint>

#include "script/ScriptHost.h"

class Config;

struct ConfigButtonDesc {
  const char16_t* name;
  int32_t value0;
  int32_t value1;
};

struct ConfigDeviceType {
  const char16_t* name;
  ConfigButtonDesc* buttons;
  uint32_t buttonCount;
};

struct ConfigScriptContext : ScriptOwner {
  static constexpr uint32_t kDeviceTypes = 4;
  static constexpr uint32_t kButtonsPerType = 16;

  char16_t windowClassName[16];
  int32_t* gameId;
  uint32_t gameVersion;
  char16_t* titleSimple;
  uint32_t titleSimpleCapacity;
  char16_t* title;
  uint32_t titleCapacity;
  char16_t logHeader[128];
  ConfigDeviceType deviceTypes[kDeviceTypes];
  char16_t deviceTypeNames[kDeviceTypes][32];
  ConfigButtonDesc buttons[kDeviceTypes * kButtonsPerType];
  char16_t buttonNames[kDeviceTypes * kButtonsPerType][16];
  int32_t padCount;
  char16_t updaterServer[128];
  int32_t updaterPort;
  char16_t updaterPath[128];
};

void configScriptContextInit(ConfigScriptContext* context, Config* config);
// Runs "sys/config" in a throw-away script host with the configuration natives.
void configRunScript(ConfigScriptContext* context);
// Steps 6 and 7 of the start: the settings dialog and the device checks. False when the program
// is to end (the dialog was cancelled or failed).
bool configShowSettings(Config* config, ConfigScriptContext* context);
