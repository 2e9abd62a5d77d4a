// The one application object: the devices and managers that outlive an engine (main window, the
// 3D device, sound, renderer, input and the four button trackers, the network session, music, the
// relay client, the script host), the game's parameters with the parameter file, and the engine
// loop. appInit creates it; appTerm saves the parameters (System::save) and deletes it.
#pragma once

#include <cstdint>
#include <string>

#include "framework/input/velButtonState.h"
#include "framework/memory/velMemory.h"
#include "script/ScriptHost.h"

class Config;
class Engine;
class InputDevices;
class Net;
struct VelWindow;

class System : public ScriptOwner {
 public:
  static constexpr uint32_t kParametersLoaded = 1;
  static constexpr uint32_t kQuitRequested = 2;

  System();
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  void init();
  void run();
  void update();
  void resetRenderer();
  void reserveIntegerParameters(int32_t n);
  void reserveStringParameters(int32_t n);
  void setScriptParameter(const ScriptObject& value);
  ScriptObject getScriptParameter() const;
  // Replaces the input-mapping script, handing it the argument value (null when there is none).
  void loadInputScript(const char16_t* name, const ScriptObject& argument = ScriptObject());
  void startNet();

  // Writes the parameter file when the parameters were loaded; a failure is logged and reported
  // as false, never thrown, so that the rest of the shutdown still runs.
  bool saveParameters();
  // Reads the parameter file (start-up); a damaged file is fatal.
  void loadParameters();

  int32_t getIntegerParameter(int32_t i) const;
  void setIntegerParameter(int32_t i, int32_t value);
  const char16_t* getStringParameter(int32_t i) const;
  void setStringParameter(int32_t i, const char16_t* value);

  Config* config = nullptr;
  uint32_t flags = 0;
  ScriptHost* scriptHost = nullptr;
  VelWindow* window = nullptr;
  InputDevices* input = nullptr;
  Net* net = nullptr;
  VelButtonState* buttons[4] = {};
  bool bgm = false;
  uint32_t integerParameterCount = 0;
  int32_t* integerParameters = nullptr;
  uint32_t stringParameterCount = 0;
  VelArray** stringParameters = nullptr;
  ScriptObject scriptParameter;
  float volumes[3] = {1.0f, 1.0f, 1.0f};
  Engine* currentEngine = nullptr;
  Engine* nextEngine = nullptr;
};

// The global System, null outside appInit .. appTerm.
extern System* gSystem;

// The parameter file's path: "//<localappdata>/<program>.prm".
std::u16string systemParameterPath();
