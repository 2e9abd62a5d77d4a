// The map engine: the game modes played on a loaded 3D map with scripted objects, bullets, a scripted
// camera, decals, screen post effects and effects. It owns the engine-level scripts ("main", "main2"
// and the camera's "main"), the five script environments and their natives, and the services the
// map, its objects and its bullets share: the per-script context records, the model cache, the
// spatial index, the damage-notify list and the four controllers.
//
// Scripts name a context by an integer base id. Ids are handed out by the engine when a context is
// attached and looked up in its table, so an id a script invents or keeps after its context ended
// finds nothing; id 0 means the current context. Decal handles are integers looked up the same way.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/Engine.h"
#include "map/ScriptContext.h"
#include "map/cache/QmModelCache.h"
#include "map/spatial/SpatialIndex.h"
#include "script/ScriptHost.h"

class Controller;
class System;
struct AppEngineArgs;
struct L3D_EFFECT_DATA;

namespace qm {

class Engine;
class Camera;
class MapRuntime;
class Object;
class ObjectManager;
class BulletManager;
struct DecalHandle;

// Table keys made once so natives look up values without creating strings.
struct ScriptKeys {
  enum Key {
    kNotifies,
    kCenterX,
    kCenterY,
    kCenterRange,
    kCenterBias,
    kPower,
    kFrameStart,
    kFrameEnd,
    kFrameDead,
    kEvent,
    kStatus,
    kIntr,
    kPos,
    kRot,
    kRotAxis,
    kRotAngle,
    kRots,
    kRotXZ,
    kPosrot,
    kCount,
    kType,
    kTimeout,
    kOwner,
    kOwnerTrack,
    kTrackRotLimit,
    kCollAttackMask,
    kTarget,
    kTargetOffset,
    kTargetOffsetFix,
    kLockonBias,
    kSystem,
    kLife,
    kScale,
    kSlideAngle,
    kSlipAngle,
    kSlipFall,
    kDir,
    kReflect,
    kNo,
    kOptions,
    kArgs,
    kMarker,
    kRegist,
    kId,
    kCount_
  };
  static constexpr uint32_t kKeyCount = kCount_;
  static const char16_t* const kNames[kKeyCount];

  ScriptObject* baseKeys = nullptr;  // the Engine's 17 base keys
  ScriptObject keys[kKeyCount];

  const ScriptObject& operator[](Key key) const { return keys[key]; }
};

class Engine : public ::Engine {
 public:
  static constexpr uint32_t kControllerCount = 4;
  static constexpr uint32_t kPathSize = 128;
  // The kinds of sound-effect groups: "se" groups play at the sound-effect volume, "voice" groups at
  // the voice volume (systemSetAudioVolume 1 and 2). Every group reads its sounds from seDir.
  static constexpr uint32_t kSeKind = 1;
  static constexpr uint32_t kVoiceKind = 2;

  Engine();
  ~Engine() override;

  // Engine::prepare, the keys, the directory (interned) and a copy of the args value.
  void prepare(System* owner, const AppEngineArgs& params);

  void setup() override;
  void update() override;
  void draw() override;

  // The draw steps of the one-pass draw and of map mode's two passes, in order. A step runs under
  // the view it names; kSortedList draws the renderer's depth-sorted list.
  enum DrawStep : uint8_t {
    kBackClear,
    kDrawObjects,
    kFirstObjectGroup,
    kDecals,
    kSecondObjectGroup,
    kBullets,
    kEffects,
    kWater,
    kSortedList,
    kFlagsToMap,     // frame flags saved, reduced to bit 1
    kFlagsToNormal,  // frame flags merged with the saved ones, bit 1 cleared
  };
  enum DrawView : uint8_t { kNormalView, kMapView, kNoView };
  struct DrawEntry {
    DrawStep step;
    DrawView view;
  };
  // The steps of one frame's draw; `count` receives their number.
  static const DrawEntry* drawPlan(bool mapMode, uint32_t& count);

  void startScripts();
  void releaseAll();
  void releaseRuntime();
  // Rebuilds the map, objects and bullets from the map folder and name; the new map's base id, or 0
  // when the runtime cannot be built.
  int32_t resetRuntime(const char16_t* folder, const char16_t* name);

  // Makes the context current (main2 acts as main); returns the previous current context.
  ScriptContext* enterContext(ScriptContext* context);
  void leaveContext(ScriptContext* previous) { currentContext = previous; }

  // Base ids: a live context's id, or null. Id 0 is the current context.
  ScriptContext* findContext(int32_t id) const;
  int32_t registerContext(ScriptContext* context);
  void unregisterContext(ScriptContext* context);

  // Floods the map's decals into the renderer with the decal states set.
  void drawDecals();
  // Effects: the renderer's effect manager loads "effect/effdef" and "effect/effdata" of the base
  // directory; effectData is the latter.
  void loadEffects();

  void addDamageNotify(const ScriptObject& value);
  void playContextSe(int32_t voice, ScriptContext* context, int32_t number);
  void setControllerInputDevice(uint32_t slot, uint32_t device);

  // Decal handles: created from a texture of the main context's directory; ids from 1.
  int32_t createDecalHandle(const char16_t* name, float alpha);
  DecalHandle* findDecalHandle(int32_t id) const;
  void releaseDecalHandles();

  // The model cache and spatial index the map, objects and bullets share.
  ModelEntry* acquireModel(const char16_t* name, const Dv3dSeGroupTable& groups);
  ModelEntry* acquireModel(const char16_t* name);
  ModelEntry* findModel(const char16_t* name);
  void releaseModel(ModelEntry* entry);

  // Fields, in their order of use.
  ScriptContext mainContext;
  const char16_t* dir = nullptr;
  ScriptObject args;
  const char16_t* baseDir = nullptr;
  const char16_t* seDir = nullptr;
  std::unique_ptr<ScriptKeys> scriptKeys;
  L3D_EFFECT_DATA* effectData = nullptr;
  std::unique_ptr<ScriptContext> main2Context;
  Controller* controllers[kControllerCount] = {};
  std::unique_ptr<Camera> camera;
  // The runtime pieces are owned by the engine and built by resetRuntime; their own modules delete
  // them (releaseRuntime).
  MapRuntime* map = nullptr;
  void* seGroup = nullptr;
  void* voiceGroup = nullptr;
  ObjectManager* objects = nullptr;
  BulletManager* bullets = nullptr;
  ScriptObject damageNotifies;
  ScriptContext* currentContext = nullptr;
  std::unique_ptr<ModelCache> models;
  std::vector<std::unique_ptr<DecalHandle>> decalHandles;
  SpatialIndex spatial;
  ScriptObject baseEnv;
  ScriptObject globalEnv;
  ScriptObject cameraEnv;
  ScriptObject mapEnv;
  ScriptObject objectEnv;

  // Base-id table of the live contexts.
  std::unordered_map<int32_t, ScriptContext*> contexts;
  int32_t nextBaseId = 1;
  // Post-effect handles given to scripts: ids from 1 into this table (null: removed). The table is
  // emptied with the runtime, when the post effect lets go of its effects.
  std::vector<void*> postEffectHandles;
  // Logs a warning for a script id that names nothing live, once per kind of id.
  enum StaleKind : uint32_t { kStalePostEffect = 1u, kStaleDecal = 2u };
  void warnStale(StaleKind kind, const char* who, int32_t id);
  uint32_t staleWarned = 0;
  // The map's context while a map exists (the one live context of kind 4).
  ScriptContext* mapContext = nullptr;
};

// The engine of the calling script's thread (through its context), or null.
Engine* engineOf(HSQUIRRELVM vm);
// The calling script's context, or null.
ScriptContext* callingContextOf(HSQUIRRELVM vm);

}  // namespace qm
