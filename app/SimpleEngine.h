// The script-only engine: one script program ("main" in its directory) with the sprite layers,
// sound effects, music and the controllers; the first engine of every run ("start") and the mode
// of menus and simple screens. Also the global natives that every engine registers.
#pragma once

#include "app/Engine.h"

class ScriptThread;
class BinManager;
class Controller;
struct Sprite1Engine;

namespace simple {

class Engine : public ::Engine {
 public:
  Engine();
  ~Engine() override;

  void setup() override;
  void update() override;
  void draw() override;

  void loadScripts();

  const char16_t* scriptDirectory = nullptr;
  const char16_t* activeDirectory = nullptr;
  Sprite1Engine* sprites1 = nullptr;
  void* seGroup = nullptr;
  Controller* controllers[4] = {};
  ScriptThread* script = nullptr;
};

}  // namespace simple

// The global natives (every engine, in this order) and the script-only engine's own.
void registerGlobalNatives(ScriptObject& environment);
void registerSimpleEngineNatives(ScriptObject& environment);
// The engine natives the script-only and basic engines share, in order: engineRequestExit,
// engineReload, engineResetFrameController, engineSetAudioVolume, engineSwitchSeGroup, enginePlaySe,
// engineGetRandomValue, engineGetRandomRange, inputCustomize. E is simple::Engine or basic::Engine.
template <typename E>
void registerEngineCommonNatives(ScriptObject& environment);

// A uniform integer between min(a, b) and max(a, b), both included.
int32_t appRandomRange(int32_t a, int32_t b, VelRandom* random);

// Binary objects of every engine come from one block pool, set up by appInit.
void appBinaryPoolInit();
void appBinaryPoolTerm();
BinManager* appBinaryManagerCreate();
