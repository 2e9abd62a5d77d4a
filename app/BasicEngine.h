// The basic engine: one script program ("main" in its directory) drawn with the second-generation
// sprite layer only, a value handed over by the engine that prepared it (engineGetArgsVar), four
// controllers that always exist (an input controller where the System has a button tracker for the
// slot, else one without input), and the per-track music natives. Created by the script's
// globalPrepareNextBasicEngine through the core's basic-engine slot.
#pragma once

#include "app/Engine.h"
#include "script/ScriptObject.h"

class ScriptThread;
class Controller;
struct AppEngineArgs;

namespace basic {

class Engine : public ::Engine {
 public:
  Engine() = default;
  ~Engine() override;

  // The base preparation, then the script directory (interned) and a reference to "args".
  void prepare(System* system, ::Engine* caller, const char16_t* directory, const ScriptObject& arguments);
  void setup() override;
  void update() override;

  const char16_t* scriptDirectory = nullptr;
  ScriptObject preparedArgs;
  const char16_t* activeDirectory = nullptr;
  void* seGroup = nullptr;
  Controller* controllers[4] = {};
  ScriptThread* script = nullptr;
  ScriptObject args;

 private:
  // Script, controllers, sound-effect group and the engine's subresources.
  void unloadContent();
};

}  // namespace basic

// The engine natives of the basic engine, in registration order (engineGetArgsVar ... bgmPlaySound).
void registerBasicEngineNatives(ScriptObject& environment);

// The core's basic-engine slot: a prepared basic engine.
::Engine* basicEngineCreate(System* system, ::Engine* caller, const AppEngineArgs& args);
