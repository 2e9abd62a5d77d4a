// What the application core calls in the subsystems above it (sprite layers, 3D device and
// renderer, audio, network play, the battle and map engines). The core declares the calls here; each
// of those subsystems fills its slot before AppMain runs (the executable's main registers them), so
// the core never links against a higher layer. A slot left empty is a fault of the executable.
#pragma once

#include <cstdint>

#include "script/ScriptObject.h"

class Engine;
class System;
class Config;
struct InputButtonSource;
struct VelWindow;
struct ScriptEnvironmentHandle;
struct Sprite1Engine;  // the first-generation sprite engine; the sprite layer defines it
namespace kosm {
class DsndManager;
}

// --- network play -----------------------------------------------------------------------------
// The network session; null outside network play.
class Net {
 public:
  virtual ~Net() = default;
  virtual void setLocalInput(const InputButtonSource& source) = 0;
  virtual int32_t getCount() = 0;
  virtual int32_t getId() = 0;
  virtual int32_t getConnect(int32_t player) = 0;
  virtual void waitReady() = 0;
  virtual void finish() = 0;
  virtual uint32_t getRandomSeed() = 0;
  virtual void start() = 0;
  virtual bool isReady() = 0;
  virtual bool sync() = 0;  // true: do not draw this frame
  virtual bool getInputSource(int32_t slot, InputButtonSource* source) = 0;
  // Ends the session now (its data is deleted); the object itself stays until System deletes it.
  virtual void close() = 0;
  // The player table and the session's input delay in frames (the largest latency in the table).
  virtual uint32_t getUserId(int32_t player) = 0;
  virtual const char16_t* getUserName(int32_t player) = 0;  // null for a player outside the table
  virtual uint32_t getLatency(int32_t player) = 0;
  virtual uint32_t getDelay() = 0;
};

// --- 3D device -------------------------------------------------------------------------------
// Creation request of the one device (System::init).
struct AppDeviceDesc {
  VelWindow* window;
  uint32_t adapterOrdinal;  // ordinal of the settings' adapter
  int32_t colorDepth;       // 32 or 16 in full screen, 0 windowed
  int32_t width, height;    // 0 when windowed: the window's client size
  int32_t multisample;
  uint32_t flags;  // 1 windowed, 2 and 4 always, 8 present without waiting for the blank
};

// The device and renderer operations the frame loop and System use; one object per process.
class AppRender3d {
 public:
  virtual ~AppRender3d() = default;
  // Start-up (appInit steps 10-12) and teardown (appTerm steps 1, 7, 8).
  virtual void init() = 0;
  virtual void showPendingMessages() = 0;
  virtual void term() = 0;
  // The reporting unit's own teardown, after the last showPendingMessages (appTerm step 8).
  virtual void termCommon() {}
  // Maps an adapter ordinal to the 3D layer's adapter table; false when there is no match.
  virtual bool findAdapter(uint32_t ordinal) = 0;
  virtual bool createDevice(const AppDeviceDesc& desc) = 0;
  virtual void releaseDevice() = 0;
  virtual bool hasDevice() = 0;
  virtual bool isLost() = 0;
  // Full screen presenting on the vertical blank (no immediate flag).
  virtual bool presentsOnVBlank() = 0;
  virtual void reset() = 0;  // with the current display mode
  virtual void resetViewport() = 0;
  virtual void resetCurrent() = 0;  // keeping the mode, after a failed presentation
  virtual bool present() = 0;
  virtual void waitVBlank() = 0;
  virtual void clearDepth() = 0;
  virtual void beginScene() = 0;
  virtual void endScene() = 0;
  // Writes the back buffer as a bitmap to a file opened create-always; false on failure.
  virtual bool writeScreenShot(const char16_t* path) = 0;
  // Renderer of one engine's run.
  virtual void resetRenderer(System* system) = 0;
  virtual void releaseRenderer() = 0;
  virtual void stopAll() = 0;
  // The renderer's sound-effect manager; both false/absent when it has none.
  virtual bool hasSeManager() = 0;
  virtual uint32_t seTypeCount() = 0;
  virtual void seSetTypeVolume(uint32_t type, float volume) = 0;
  virtual void seUpdate() = 0;
  virtual void sePlay(void* group, int32_t row) = 0;
  // The group file "<name>.prp" of the directory, its sounds read from soundDirectory (null or empty:
  // beside the group file), played at the volume of its kind (1 sound effects, 2 voices).
  virtual void* seLoadGroup(const char16_t* directory, const char16_t* name, const char16_t* soundDirectory,
                            uint32_t kind) = 0;
  virtual void seUnloadGroup(void* group) = 0;
  // Steps the effect manager; true when its per-frame flag bit 0 is set.
  virtual bool effectTask() = 0;
  // Screen post effects of one engine: null when unsupported.
  virtual void* postEffectCreate(System* system) = 0;
  virtual void postEffectDestroy(void* postEffect) = 0;
  virtual void postEffectUpdate(void* postEffect) = 0;
  virtual void postEffectBeginScene(void* postEffect) = 0;
  virtual void postEffectRender(void* postEffect) = 0;
};

// --- sprite layers ---------------------------------------------------------------------------
// One engine's second-generation sprite engine with its device set; the sprite layer defines it.
class AppSpriteEngine {
 public:
  virtual ~AppSpriteEngine() = default;
};

class AppSprite {
 public:
  virtual ~AppSprite() = default;
  virtual void init() = 0;   // velSpriteInit (appInit step 7)
  virtual void init2() = 0;  // sprite2Init (step 12)
  virtual void term2() = 0;  // second-generation text layer teardown (appTerm step 5)
  // One engine's sprite engine with its device set; null on failure.
  virtual AppSpriteEngine* createEngine(System* system) = 0;
  virtual void destroyEngine(AppSpriteEngine* engine) = 0;
  virtual void updateEngine(AppSpriteEngine* engine) = 0;
  virtual void drawEngine(AppSpriteEngine* engine) = 0;
  // First-generation sprite engine of the script-only engine.
  virtual Sprite1Engine* create1(System* system) = 0;
  virtual void destroy1(Sprite1Engine* engine) = 0;
  virtual void draw1(Sprite1Engine* engine) = 0;
  // First-generation sprite natives and the engine's sprite creation natives, registered into
  // the environment table.
  virtual void registerNatives(ScriptObject& environment) = 0;
  // Second-generation sprite natives (basic and map engines), registered into the environment table.
  virtual void registerNatives2(ScriptObject& environment) = 0;
};

// --- audio -----------------------------------------------------------------------------------
class AppAudio {
 public:
  virtual ~AppAudio() = default;
  virtual bool createManager(VelWindow* window) = 0;
  virtual void releaseManager() = 0;
  // The music player (BgmPlayer) bound to System.
  virtual void bgmCreate(System* system) = 0;
  virtual void bgmDestroy() = 0;
  virtual void bgmUpdate() = 0;
  virtual void bgmClear() = 0;
  virtual void bgmPlay(int32_t track, const char16_t* directory, const char16_t* intro, const char16_t* loop,
                       bool repeat, float fadeIn, float duckRatio, float duckSpeed) = 0;
  virtual void bgmPlaySound(int32_t type, const char16_t* directory, const char16_t* name,
                            uint32_t flags) = 0;
  virtual void bgmStop(int32_t track) = 0;
  virtual void bgmSetVolume(int32_t track, float volume) = 0;
  virtual float bgmGetVolume(int32_t track) = 0;
  virtual void bgmFadeOut(int32_t track, float speed) = 0;
  // The per-track forms of the basic engine: restart the track's stream (rewound first when asked)
  // at the track's volume; ramp a playing track's volume at `rate` per second (0: at once); fade
  // every track out at factor x its volume per second. Without a music player they do nothing.
  virtual void bgmReplay(int32_t, bool, float, float, float) {}
  virtual void bgmRampVolume(int32_t, float, float) {}
  virtual void bgmFadeOutAll(float) {}
  // The sound manager the renderer's sound effects play through; null without one.
  virtual kosm::DsndManager* soundManager() { return nullptr; }
};

// --- network services ------------------------------------------------------------------------
class AppNetwork {
 public:
  virtual ~AppNetwork() = default;
  // Net::create: the session when the lounge started the process, else null.
  virtual Net* createNet(System* system) = 0;
  // Updater::run: false when the program is to end.
  virtual bool runUpdater(const char16_t* server, int32_t port, const char16_t* path, uint32_t gameVersion,
                          const char16_t* title) = 0;
  virtual void registerRelayNatives(ScriptObject& environment) = 0;
  // Relay client created by relayStart; update runs under its lock.
  virtual void relayUpdate() = 0;
  virtual void relayClearObjects() = 0;
  virtual void relayDestroy() = 0;
};

// --- engines of higher subsystems -------------------------------------------------------------
// Each creates its engine, runs its prepare operation with the parameters the core read from the
// script's table (app/EngineParams.h) and returns it; null when that engine is not available (the
// core then ends the run cleanly).
struct AppEngineArgs;
namespace tv {
struct EngineParams;
}
using AppEngineFactory = Engine* (*)(System* system, Engine* caller, const AppEngineArgs& args);
using AppTvEngineFactory = Engine* (*)(System* system, Engine* caller, const tv::EngineParams& params);

struct AppServices {
  AppRender3d* render3d = nullptr;
  AppSprite* sprite = nullptr;
  AppAudio* audio = nullptr;
  AppNetwork* network = nullptr;
  AppEngineFactory basicEngine = nullptr;
  AppTvEngineFactory tvEngine = nullptr;
  AppEngineFactory qmEngine = nullptr;
};

// The one table; filled before AppMain.
AppServices& appServices();
