/*
 * Runs a map game session: Engine builds the script environments, starts the main, camera and
 * second main scripts, and each frame steps them around the map, objects and bullets, then draws
 * by a fixed plan. ScriptContext ties one script thread to the engine, which keeps contexts by id
 * and records which is current while a thread runs, so natives can find their caller. Map, objects
 * and bullets are made together by resetRuntime and torn down by releaseRuntime in a set order;
 * releaseAll also drops the camera, controllers, second context and sound groups. prepare must
 * come before setup, which calls startScripts.
 */
#include "map/MapEngine.h"

#include <iterator>
#include <string>
#include <vector>

#include "app/AppServices.h"
#include "app/Controller.h"
#include "app/EngineParams.h"
#include "app/System.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "map/MapCamera.h"
#include "map/MapGlobalNatives.h"
#include "map/MapNatives.h"
#include "map/MapSystemNatives.h"
#include "map/bullet/BulletManager.h"
#include "map/bullet/BulletNatives.h"
#include "map/collision/CollQuery.h"
#include "map/object/MapObject.h"
#include "map/object/ObjectNatives.h"
#include "map/runtime/MapRuntime.h"
#include "model3d/L3DEffectManager.h"
#include "platform/d3d9/D3D9Device.h"
#include "renderer/Render3dService.h"
#include "render3d/core/lfm.h"
#include "render3d/device/L3DDevice.h"
#include "renderer/posteffect/PostEffect.h"
#include "renderer/Dv3dObject.h"
#include "renderer/L3DRenderer.h"

namespace qm {

// Index i names scriptKeys->keys[i] built in prepare, so this order must match the key indices and
// kKeyCount.
const char16_t* const ScriptKeys::kNames[ScriptKeys::kKeyCount] = {u"notifies",
                                                                   u"centerX",
                                                                   u"centerY",
                                                                   u"centerRange",
                                                                   u"centerBias",
                                                                   u"power",
                                                                   u"frameStart",
                                                                   u"frameEnd",
                                                                   u"frameDead",
                                                                   u"event",
                                                                   u"status",
                                                                   u"intr",
                                                                   u"pos",
                                                                   u"rot",
                                                                   u"rotAxis",
                                                                   u"rotAngle",
                                                                   u"rots",
                                                                   u"rotXZ",
                                                                   u"posrot",
                                                                   u"count",
                                                                   u"type",
                                                                   u"timeout",
                                                                   u"owner",
                                                                   u"ownerTrack",
                                                                   u"trackRotLimit",
                                                                   u"collAttackMask",
                                                                   u"target",
                                                                   u"targetOffset",
                                                                   u"targetOffsetFix",
                                                                   u"lockonBias",
                                                                   u"system",
                                                                   u"life",
                                                                   u"scale",
                                                                   u"slideAngle",
                                                                   u"slipAngle",
                                                                   u"slipFall",
                                                                   u"dir",
                                                                   u"reflect",
                                                                   u"no",
                                                                   u"options",
                                                                   u"args",
                                                                   u"marker",
                                                                   u"regist",
                                                                   u"id"};

namespace {

// base + tail, cut to the framework's path size (127 characters and the terminator).
std::u16string joinPath(const char16_t* base, const char16_t* tail) {
  // Worked: a 120-character base plus "camera/" is 127 characters and is kept whole; a
  // 125-character base gives 132 and is cut to 127.
  std::u16string path = base != nullptr ? base : u"";
  path += tail;
  if (path.size() >= Engine::kPathSize) path.resize(Engine::kPathSize - 1);
  return path;
}

}  // namespace

// ---- ScriptContext -----------------------------------------------------------------------------

ScriptContext::~ScriptContext() { reset(); }

void ScriptContext::attach(Engine* owner, int32_t contextKind, const char16_t* directory) {
  // Reset runs first, so attaching again drops the old thread and the old id before registering
  // anew.
  reset();
  engine = owner;
  kind = contextKind;
  dir = directory;
  // With no engine the context keeps baseId 0, and load later does nothing.
  if (engine != nullptr) baseId = engine->registerContext(this);
}

void ScriptContext::load(const char16_t* name, const ScriptObject& environment) {
  // Share from a previous load is dropped and the old thread deleted before the new one is made;
  // args are kept.
  share.release();
  delete thread;
  thread = nullptr;
  if (engine == nullptr) return;  // never attached: no host to load on
  // The context is current while its script loads, so natives called during loading find it; the
  // previous one is restored afterwards.
  ScriptContext* previous = engine->enterContext(this);
  thread = new ScriptThread(engine->scriptHost, environment);
  thread->loadIn(dir, name, engine, this);
  engine->leaveContext(previous);
}

void ScriptContext::step() {
  // Contexts that never loaded are skipped; whenever thread is set, engine is too, as load and
  // reset keep them together.
  if (thread == nullptr) return;
  ScriptContext* previous = engine->enterContext(this);
  thread->work();
  engine->leaveContext(previous);
}

namespace {

ScriptObject heldOnMainVM(const Engine* engine, const ScriptObject& value) {
  // Values with no VM, or an engine without a script host, become a null object; the rest are
  // taken again on the main VM by handle, so args and share are always held there.
  if (value.getVM() == nullptr || engine == nullptr || engine->scriptHost == nullptr) return ScriptObject();
  return ScriptObject::fromHandle(engine->scriptHost->vm.vm, value.getHandle());
}

}  // namespace

void ScriptContext::setArgs(const ScriptObject& value) { args = heldOnMainVM(engine, value); }

void ScriptContext::setShare(const ScriptObject& value) { share = heldOnMainVM(engine, value); }

void ScriptContext::reset() {
  args.release();
  share.release();
  delete thread;
  thread = nullptr;
  // Unregistered while engine is still set; a second reset finds engine null and skips this.
  if (engine != nullptr) engine->unregisterContext(this);
  engine = nullptr;
  dir = nullptr;
  baseId = 0;
}

// ---- Engine ------------------------------------------------------------------------------------

Engine::Engine() = default;

Engine::~Engine() {
  // The main context goes before releaseAll, the keys release in reverse of their creation, and
  // the spatial index and context map go last.
  mainContext.reset();
  releaseAll();
  if (scriptKeys) {
    for (uint32_t i = ScriptKeys::kKeyCount; i-- > 0;) scriptKeys->keys[i].release();
    scriptKeys.reset();
  }
  dir = nullptr;
  baseDir = nullptr;
  seDir = nullptr;
  args.release();
  releaseDecalHandles();
  models.reset();
  baseEnv.release();
  globalEnv.release();
  cameraEnv.release();
  mapEnv.release();
  objectEnv.release();
  damageNotifies.release();
  spatial.destroySpatialIndex();
  contexts.clear();
}

void Engine::prepare(System* owner, const AppEngineArgs& params) {
  ::Engine::prepare(owner);
  // ScriptKeys copies the base keys, and each name becomes a string object on the main VM.
  scriptKeys = std::make_unique<ScriptKeys>();
  scriptKeys->baseKeys = keys;
  HSQUIRRELVM vm = scriptHost->vm.vm;
  for (uint32_t i = 0; i < ScriptKeys::kKeyCount; ++i) {
    scriptKeys->keys[i] = ScriptObject::fromString(vm, ScriptKeys::kNames[i]);
  }
  // A null directory is interned as an empty one.
  dir = scriptHost->internDir(params.directory != nullptr ? params.directory : u"");
  // Args are held on the main VM until setup hands them to the main context.
  if (params.args.getVM() != nullptr)
    args = ScriptObject::fromHandle(scriptHost->vm.vm, params.args.getHandle());
  models = std::make_unique<ModelCache>(scriptHost, owner);
}

void Engine::setup() {
  ::Engine::setup();
  baseDir = scriptHost->internDir(dir != nullptr ? dir : u"");
  seDir = scriptHost->internDir(joinPath(baseDir, u"se/").c_str());
  // The main context's directory is baseDir + "sys/"; main2 later reuses the same directory.
  mainContext.attach(this, ScriptContext::kMain, scriptHost->internDir(joinPath(baseDir, u"sys/").c_str()));
  mainContext.setArgs(args);
  // Once the main context holds the args the engine's copy is dropped, so a later setup passes
  // none.
  args.release();

  // Each later environment is created with baseEnv as its base, while the global, camera, map and
  // object natives each go only into their own.
  baseEnv = scriptHost->createEnvironment(nullptr);
  registerSystemNatives(baseEnv);
  registerControlNatives(baseEnv);
  registerBulletNatives(baseEnv);
  registerMusicNatives(baseEnv);
  globalEnv = scriptHost->createEnvironment(&baseEnv);
  registerMapGlobalNatives(globalEnv);
  cameraEnv = scriptHost->createEnvironment(&baseEnv);
  registerCameraNatives(cameraEnv);
  mapEnv = scriptHost->createEnvironment(&baseEnv);
  registerMapNatives(mapEnv);
  objectEnv = scriptHost->createEnvironment(&baseEnv);
  registerObjectNatives(objectEnv);
  // effectData is set here, before any script runs, because resetRuntime hands it the sound
  // groups.
  loadEffects();
  startScripts();
}

void Engine::startScripts() {
  // Starting again first tears down the runtime, camera, controllers, second context and sound
  // groups.
  releaseAll();
  setupSubresources();
  AppServices& services = appServices();
  if (services.render3d != nullptr) {
    // Sound groups load only when a 3D render service exists; otherwise both stay null and
    // playContextSe finds no group.
    seGroup = services.render3d->seLoadGroup(mainContext.dir, u"se", seDir, kSeKind);
    voiceGroup = services.render3d->seLoadGroup(mainContext.dir, u"voice", seDir, kVoiceKind);
  }
  // Every slot starts with a ControllerNone; setControllerInputDevice later swaps in real input.
  for (Controller*& controller : controllers) controller = new ControllerNone(0);
  // Main loads before the camera and main2 exist, so natives reached while it loads see no camera.
  mainContext.load(u"main", globalEnv);
  camera = std::make_unique<Camera>();
  camera->create(this, scriptHost->internDir(joinPath(baseDir, u"camera/").c_str()));
  camera->start(cameraEnv);
  main2Context = std::make_unique<ScriptContext>();
  // main2 shares main's directory and, through enterContext, runs with main as the current
  // context.
  main2Context->attach(this, ScriptContext::kMain2, scriptHost->internDir(mainContext.dir));
  main2Context->load(u"main2", globalEnv);
}

void Engine::update() {
  // Controllers refresh before any script steps, so each script sees this frame's input.
  for (Controller* controller : controllers) {
    if (controller != nullptr) controller->refresh();
  }
  // The main script steps every frame; the map, objects, bullets, camera and main2 step only while
  // taskEnabled.
  mainContext.step();
  if (taskEnabled) {
    // Before the first systemResetMap there is no map to step (objects and bullets come with it).
    if (map != nullptr) map->frameStep();
    if (objects != nullptr) objects->update();
    if (bullets != nullptr) bullets->update();
    // Damage notifies gathered during the object and bullet updates are released before postPass
    // runs.
    damageNotifies.release();
    if (objects != nullptr) objects->postPass();
    if (camera) camera->context.step();
    if (main2Context) main2Context->step();
  }
  // Model releases are flushed whether or not the tasks ran.
  if (models) models->flushModelReleases();
  ::Engine::update();
}

const Engine::DrawEntry* Engine::drawPlan(bool mapMode, uint32_t& count) {
  // One pass: everything under the normal camera.
  static constexpr DrawEntry kOnePass[] = {
      {kBackClear, kNormalView},         {kDrawObjects, kNormalView},
      {kFirstObjectGroup, kNormalView},  {kDecals, kNormalView},
      {kSecondObjectGroup, kNormalView}, {kBullets, kNormalView},
      {kEffects, kNormalView},           {kWater, kNormalView},
      {kSortedList, kNormalView},
  };
  // Two passes: the back colour, map, first object group, decals and water under the map camera
  // with adjusted flags, then the rest under the normal camera; the sorted list is drawn once for
  // each camera.
  static constexpr DrawEntry kTwoPasses[] = {
      {kFlagsToMap, kNoView},        {kBackClear, kMapView},    {kDrawObjects, kMapView},
      {kFirstObjectGroup, kMapView}, {kDecals, kMapView},       {kWater, kMapView},
      {kSortedList, kMapView},       {kFlagsToNormal, kNoView}, {kSecondObjectGroup, kNormalView},
      {kBullets, kNormalView},       {kEffects, kNormalView},   {kSortedList, kNormalView},
  };
  if (mapMode) {
    count = static_cast<uint32_t>(std::size(kTwoPasses));
    return kTwoPasses;
  }
  count = static_cast<uint32_t>(std::size(kOnePass));
  return kOnePass;
}

void Engine::draw() {
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr || !camera) return;
  uint32_t count = 0;
  const DrawEntry* plan = drawPlan(camera->mapMode, count);
  uint32_t savedFlags = 0;
  DrawView current = kNoView;
  for (uint32_t i = 0; i < count; ++i) {
    const DrawEntry& entry = plan[i];
    // current starts as kNoView, so the first step with a view always sets the matrices; later
    // steps set them only when the view changes, and kNoView steps keep the last ones.
    if (entry.view != kNoView && entry.view != current) {
      current = entry.view;
      if (current == kMapView) {
        renderer->SetViewProjection(camera->mapView, camera->mapProjection);
      } else {
        renderer->SetViewProjection(camera->view, camera->projection);
      }
    }
    switch (entry.step) {
      case kFlagsToMap:
        // During the map pass only the 2u bit survives. Worked: saved flags 5 leave 0; if the pass
        // sets 8, kFlagsToNormal gives (5 | 8) & ~2 = 13.
        savedFlags = frameFlags;
        frameFlags &= 2u;
        break;
      case kFlagsToNormal:
        frameFlags = (savedFlags | frameFlags) & ~2u;
        break;
      case kSortedList:
        renderer->DrawZSortList();
        break;
      case kEffects:
        // Effects learn only whether any frame flag is set.
        if (renderer->effectManager) renderer->effectManager->Draw(frameFlags != 0);
        break;
      // Before the first systemResetMap there is no map to draw.
      case kBackClear:
        if (map != nullptr) map->drawBackground();
        break;
      case kDrawObjects:
        if (map != nullptr) map->drawDrawObjects();
        break;
      case kDecals:
        drawDecals();
        break;
      case kWater:
        if (map != nullptr) map->drawWater();
        break;
      case kBullets:
        if (bullets != nullptr && map != nullptr)
          bullets->draw(map->lightDirection, map->lightColor, map->ambientColor);
        break;
      case kFirstObjectGroup:
        if (objects != nullptr && map != nullptr)
          objects->drawFirst(map->lightDirection, map->lightColor, map->ambientColor);
        break;
      case kSecondObjectGroup:
        if (objects != nullptr && map != nullptr)
          objects->drawSecond(map->lightDirection, map->lightColor, map->ambientColor);
        break;
    }
  }
}

namespace {

// Flooded decal triangles drawn straight to the device, one texture per batch.
class DeviceDecalTarget final : public DecalDrawTarget {
 public:
  // Draws each batch as an unindexed triangle list with its handle's texture, reusing one byte
  // buffer across batches.
  explicit DeviceDecalTarget(L3DDevice& device) : device_(device) {}
  void drawDecalTriangles(const DecalHandle* handle, const L3D_RENDERER_VERTEX* vertices,
                          uint32_t count) override {
    // Fewer than three vertices make no triangle; vertices past a multiple of three are dropped by
    // count / 3.
    if (count < 3) return;
    // A null handle, or one holding no texture, draws with texture stage 0 cleared.
    device_.SetStateTexture(0, handle != nullptr && handle->texture ? handle->texture->texture : nullptr);
    device_.FlushStates();
    // resize keeps the buffer's storage between batches of equal or smaller size.
    bytes_.resize(size_t(count) * kL3dRendererVertexSize);
    l3dStoreVertices(bytes_.data(), vertices, count);
    device_.DrawTriangleListUP(bytes_.data(), count / 3);
  }

 private:
  L3DDevice& device_;
  std::vector<uint8_t> bytes_;
};

}  // namespace

void Engine::drawDecals() {
  // A hidden map or a missing device draws no decals and sets no state.
  if (map == nullptr || (map->flags & MapRuntime::kHidden) != 0) return;
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr || !renderer->device || renderer->device->GetDevice() == nullptr) return;
  L3DDevice& device = *renderer->device;
  // States are reset and set afresh so the decal pass does not inherit those of the previous draw
  // step.
  device.ResetStates();
  device.SetStateRender(platform::D3DRS_CULLMODE, 1);  // none
  device.SetStateRender(platform::D3DRS_ZWRITEENABLE, 0);
  device.SetStateRender(platform::D3DRS_ALPHABLENDENABLE, 1);
  device.SetStateRender(platform::D3DRS_SRCBLEND, 5);   // source alpha
  device.SetStateRender(platform::D3DRS_DESTBLEND, 6);  // inverse source alpha
  device.SetStateRender(platform::D3DRS_ALPHATESTENABLE, 1);
  device.SetStateRender(platform::D3DRS_ALPHAFUNC, 5);  // greater
  device.SetStateRender(platform::D3DRS_ALPHAREF, 0);
  device.SetStateSampler(0, platform::D3DSAMP_ADDRESSU, 3);  // clamp
  device.SetStateSampler(0, platform::D3DSAMP_ADDRESSV, 3);
  device.SetStateSampler(0, 4, 0);  // border colour
  device.SetFVF(kL3dRendererVertexFvf);
  const LMat identity = LMat::Identity();
  // The world transform is identity, so decal vertices are given in world space and drawn with the
  // view and projection that draw last set.
  renderer->SetTransform(identity, renderer->GetView(), renderer->GetProjection());
  DeviceDecalTarget target(device);
  // Map decals first, then object shadows, then a flush of what the decal set still holds, which
  // must come last so pending batches reach the device.
  map->decals.drawMapDecals(*map, target);
  if (objects != nullptr) objects->drawShadows(*map, target);
  map->decals.flush(target);
}

void Engine::loadEffects() {
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr || !renderer->effectManager) return;
  L3DEffectManager& effects = *renderer->effectManager;
  const std::u16string definitionPath = joinPath(baseDir, u"effect/effdef");
  const std::u16string dataPath = joinPath(baseDir, u"effect/effdata");
  // Both paths become multibyte names in fixed buffers of kDv3dNameSize.
  char definitionName[kDv3dNameSize];
  char dataName[kDv3dNameSize];
  dv3dToMultiByte(definitionPath.c_str(), definitionName);
  dv3dToMultiByte(dataPath.c_str(), dataName);
  effects.SetProp(lfmDefaultPack, definitionName);
  // An existing hash for the name reuses its id; otherwise one is added, so calling loadEffects
  // again adds no second id.
  const uint32_t id = renderer->_CalcHash(dataName) != nullptr ? LResManager::GetNnid(renderer, dataName)
                                                               : LResManager::AddNnid(renderer, dataName);
  effectData = effects.FindData(id);
  // Data already loaded under that id is reused; it is read from the pack only when missing.
  if (effectData == nullptr) effectData = effects.LoadData(id, lfmDefaultPack, dataName);
}

void Engine::releaseRuntime() {
  // The bullets stop first, then the objects go, then the bullet manager, the object manager and the map.
  if (bullets != nullptr) bullets->removeAll(false);
  if (objects != nullptr) objects->freeAll();
  delete bullets;
  bullets = nullptr;
  delete objects;
  objects = nullptr;
  delete map;
  map = nullptr;
  damageNotifies.release();
  // The post effect's water is cleared before everything else it holds.
  if (auto* post = static_cast<PostEffect*>(postEffect)) {
    post->clearWater();
    post->clearAll();
  }
  L3DRenderer* renderer = render3dRenderer();
  if (renderer != nullptr && renderer->effectManager) {
    renderer->effectManager->StopAll();
    // Passing no groups takes away the four set by resetRuntime, two of which came from the map
    // just deleted.
    if (effectData != nullptr) renderer->effectManager->SetSeGroups(effectData, 0, nullptr);
  }
  postEffectHandles.clear();
  spatial.destroySpatialIndex();
}

int32_t Engine::resetRuntime(const char16_t* folder, const char16_t* name) {
  // Any runtime left from a previous map is torn down first, so resetRuntime may be called again
  // for each new map.
  releaseRuntime();
  bullets = new BulletManager();
  bullets->setup(this);
  MapRuntime::Setup setup;
  setup.vm = scriptHost->vm.vm;
  char16_t mapFolder[kPathSize];
  // Worked: baseDir "data/" and folder "stage1" give "data/map/stage1/", written into at most
  // kPathSize characters.
  velTextFormat(mapFolder, kPathSize, u"%lsmap/%ls/", baseDir != nullptr ? baseDir : u"",
                folder != nullptr ? folder : u"");
  setup.mapFolder = scriptHost->internDir(mapFolder);
  setup.mapName = scriptHost->internString(name != nullptr ? name : u"");
  setup.objectIndex = &spatial;
  // The map receives the spatial index, the object link offset and the release function through
  // setup, although the object manager is made after these lines.
  setup.objectLinkOffset = ObjectManager::landLinkOffset();
  setup.objectRelease = &ObjectManager::releaseFromFace;
  setup.engine = this;
  objects = new ObjectManager();
  objects->setup(this);
  // Bullets learn of the objects only once both exist, and of the map's collision view only once
  // the map is made.
  bullets->setObjects(objects);
  map = new MapRuntime(std::move(setup));
  bullets->setShotMap(collMapView(*map));
  // start runs before the map's sound groups are read below.
  map->start();
  L3DRenderer* renderer = render3dRenderer();
  if (effectData != nullptr && renderer != nullptr && renderer->effectManager) {
    // Order: engine sound, engine voice, map sound, map voice.
    L3DSeGroup* groups[4] = {static_cast<L3DSeGroup*>(seGroup), static_cast<L3DSeGroup*>(voiceGroup),
                             static_cast<L3DSeGroup*>(map->seGroup),
                             static_cast<L3DSeGroup*>(map->voiceGroup)};
    renderer->effectManager->SetSeGroups(effectData, 4, groups);
  }
  // The caller receives the new map's baseId.
  return map->baseId;
}

void Engine::releaseAll() {
  releaseRuntime();
  // The camera's context is reset, which unregisters it from the engine, before the camera is
  // destroyed.
  if (camera) {
    camera->reset();
    camera.reset();
  }
  for (Controller*& controller : controllers) {
    delete controller;
    controller = nullptr;
  }
  main2Context.reset();
  destroySubresources();
  AppServices& services = appServices();
  if (services.render3d != nullptr) {
    // Voice unloads before sound; both pointers are cleared even when there is no render service.
    if (voiceGroup != nullptr) services.render3d->seUnloadGroup(voiceGroup);
    if (seGroup != nullptr) services.render3d->seUnloadGroup(seGroup);
  }
  voiceGroup = nullptr;
  seGroup = nullptr;
  // Model releases are flushed after the runtime, camera and controllers are gone.
  if (models) models->flushModelReleases();
  releaseDecalHandles();
}

ScriptContext* Engine::enterContext(ScriptContext* context) {
  ScriptContext* previous = currentContext;
  // main2 is recorded as the main context, so natives called from main2 act as if called from
  // main; the returned value lets callers restore the previous one.
  currentContext = (main2Context && context == main2Context.get()) ? &mainContext : context;
  return previous;
}

ScriptContext* Engine::findContext(int32_t id) const {
  // Id 0 means the context running now; any other id is looked up and gives null when absent.
  if (id == 0) return currentContext;
  auto found = contexts.find(id);
  return found != contexts.end() ? found->second : nullptr;
}

int32_t Engine::registerContext(ScriptContext* context) {
  // Ids count up from 1 and are never 0 or negative; a wrapped counter skips ids still in use.
  for (;;) {
    int32_t id = nextBaseId;
    nextBaseId = nextBaseId == INT32_MAX ? 1 : nextBaseId + 1;
    if (contexts.emplace(id, context).second) {
      // A map-kind context becomes mapContext when registered; the last one registered wins.
      if (context->kind == ScriptContext::kMap) mapContext = context;
      return id;
    }
  }
}

void Engine::unregisterContext(ScriptContext* context) {
  if (context->baseId != 0) {
    auto found = contexts.find(context->baseId);
    // The entry is erased only if the id still maps to this context, so a stale id never removes
    // another context's entry.
    if (found != contexts.end() && found->second == context) contexts.erase(found);
  }
  // Neither current nor map context is left pointing at a context that has gone.
  if (currentContext == context) currentContext = nullptr;
  if (mapContext == context) mapContext = nullptr;
}

void Engine::addDamageNotify(const ScriptObject& value) {
  // The array is created on first use and released by update each frame and by releaseRuntime.
  if (damageNotifies.isNull()) damageNotifies = ScriptObject::newArray(scriptHost->vm.vm, 0);
  damageNotifies.append(value);
}

void Engine::playContextSe(int32_t voice, ScriptContext* context, int32_t number) {
  // Negative numbers and null contexts play nothing.
  if (number < 0 || context == nullptr) return;
  AppServices& services = appServices();
  if (services.render3d == nullptr || !services.render3d->hasSeManager()) return;
  void* group = nullptr;
  // Map and object contexts use their own groups; any other kind uses the engine's. voice 1
  // selects the voice group, any other value the sound group.
  if (context->kind == ScriptContext::kMap || context->kind == ScriptContext::kObject) {
    group = context->seGroupOf(voice == 1);
  } else {
    group = voice == 1 ? voiceGroup : seGroup;
  }
  if (group != nullptr) services.render3d->sePlay(group, number);
}

void Engine::setControllerInputDevice(uint32_t slot, uint32_t device) {
  // Slot and device must both be below kControllerCount, and a device without buttons leaves the
  // old controller in place.
  if (slot >= kControllerCount || device >= kControllerCount) return;
  if (system == nullptr || system->buttons[device] == nullptr) return;
  delete controllers[slot];
  controllers[slot] = new ControllerInput(&system->buttons[device], 0);
}

int32_t Engine::createDecalHandle(const char16_t* name, float alpha) {
  auto handle = std::make_unique<DecalHandle>();
  // name is resolved against the main context's directory.
  dv3dLoadTextureFromDir(name, mainContext.dir, handle->texture, system, true);
  if (!handle->texture) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] テクスチャ\"%ls\"を読み込めませんでした",
                 "qm::Engine::createDecalHandle", name);
    // Failure logs an error and returns 0, an id findDecalHandle never accepts.
    return 0;
  }
  handle->alpha = alpha;
  decalHandles.push_back(std::move(handle));
  // Ids are 1-based positions: the first handle gets 1 and sits at index 0. Handles are only
  // cleared all together, so an id stays valid until releaseDecalHandles.
  return static_cast<int32_t>(decalHandles.size());
}

DecalHandle* Engine::findDecalHandle(int32_t id) const {
  // Zero, negative ids and ids past the end give null.
  if (id <= 0 || static_cast<size_t>(id) > decalHandles.size()) return nullptr;
  return decalHandles[static_cast<size_t>(id) - 1].get();
}

void Engine::releaseDecalHandles() { decalHandles.clear(); }

void Engine::warnStale(StaleKind kind, const char* who, int32_t id) {
  // Each kind is one bit; once set, later warnings of that kind are silent, whatever the caller or
  // id.
  if ((staleWarned & kind) != 0) return;
  staleWarned |= kind;
  velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] no such handle (%d)", who, id);
}

ModelEntry* Engine::acquireModel(const char16_t* name, const Dv3dSeGroupTable& groups) {
  // These forwarders rely on prepare having made the model cache.
  return models->acquireModel(name, groups);
}
ModelEntry* Engine::acquireModel(const char16_t* name) { return models->acquireModel(name); }
ModelEntry* Engine::findModel(const char16_t* name) { return models->findModel(name); }
void Engine::releaseModel(ModelEntry* entry) { models->releaseModel(entry); }

// Natives use these to get from their VM to the owning Engine and to the ScriptContext stored with
// that VM.
Engine* engineOf(HSQUIRRELVM vm) { return scriptOwnerOf<Engine>(vm); }
ScriptContext* callingContextOf(HSQUIRRELVM vm) { return scriptExtraOf<ScriptContext>(vm); }

}  // namespace qm
