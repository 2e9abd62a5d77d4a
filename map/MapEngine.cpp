#include "map/MapEngine.h"

#include <string>

#include "app/AppServices.h"
#include "app/Controller.h"
#include "app/EngineParams.h"
#include "app/System.h"
#include "framework/log/velLog.h"
#include "map/MapCamera.h"
#include "map/MapSystemNatives.h"
#include "render3d/renderer/Dv3dObject.h"

namespace qm {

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
  std::u16string path = base != nullptr ? base : u"";
  path += tail;
  if (path.size() >= Engine::kPathSize) path.resize(Engine::kPathSize - 1);
  return path;
}

}  // namespace

// ---- ScriptContext -----------------------------------------------------------------------------

ScriptContext::~ScriptContext() { reset(); }

void ScriptContext::attach(Engine* owner, int32_t contextKind, const char16_t* directory) {
  reset();
  engine = owner;
  kind = contextKind;
  dir = directory;
  if (engine != nullptr) baseId = engine->registerContext(this);
}

void ScriptContext::load(const char16_t* name, const ScriptObject& environment) {
  share.release();
  delete thread;
  thread = nullptr;
  if (engine == nullptr) return;  // never attached: no host to load on
  ScriptContext* previous = engine->enterContext(this);
  thread = new ScriptThread(engine->scriptHost, environment);
  thread->loadIn(dir, name, engine, this);
  engine->leaveContext(previous);
}

void ScriptContext::step() {
  if (thread == nullptr) return;
  ScriptContext* previous = engine->enterContext(this);
  thread->work();
  engine->leaveContext(previous);
}

namespace {

ScriptObject heldOnMainVM(const Engine* engine, const ScriptObject& value) {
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
  if (engine != nullptr) engine->unregisterContext(this);
  engine = nullptr;
  dir = nullptr;
  baseId = 0;
}

// ---- Engine ------------------------------------------------------------------------------------

Engine::Engine() = default;

Engine::~Engine() {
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
  scriptKeys = std::make_unique<ScriptKeys>();
  scriptKeys->baseKeys = keys;
  HSQUIRRELVM vm = scriptHost->vm.vm;
  for (uint32_t i = 0; i < ScriptKeys::kKeyCount; ++i) {
    scriptKeys->keys[i] = ScriptObject::fromString(vm, ScriptKeys::kNames[i]);
  }
  dir = scriptHost->internDir(params.directory != nullptr ? params.directory : u"");
  if (params.args.getVM() != nullptr)
    args = ScriptObject::fromHandle(scriptHost->vm.vm, params.args.getHandle());
  models = std::make_unique<ModelCache>(scriptHost, owner);
}

void Engine::setup() {
  ::Engine::setup();
  baseDir = scriptHost->internDir(dir != nullptr ? dir : u"");
  seDir = scriptHost->internDir(joinPath(baseDir, u"se/").c_str());
  mainContext.attach(this, ScriptContext::kMain, scriptHost->internDir(joinPath(baseDir, u"sys/").c_str()));
  mainContext.setArgs(args);
  args.release();

  AppServices& services = appServices();
  baseEnv = scriptHost->createEnvironment(nullptr);
  registerSystemNatives(baseEnv);
  globalEnv = scriptHost->createEnvironment(&baseEnv);
  if (services.sprite != nullptr) services.sprite->registerNatives2(globalEnv);
  cameraEnv = scriptHost->createEnvironment(&baseEnv);
  registerCameraNatives(cameraEnv);
  mapEnv = scriptHost->createEnvironment(&baseEnv);
  objectEnv = scriptHost->createEnvironment(&baseEnv);
  startScripts();
}

void Engine::startScripts() {
  releaseAll();
  setupSubresources();
  AppServices& services = appServices();
  if (services.render3d != nullptr) {
    seGroup = services.render3d->seLoadGroup(mainContext.dir, u"se");
    voiceGroup = services.render3d->seLoadGroup(mainContext.dir, u"voice");
  }
  for (Controller*& controller : controllers) controller = new ControllerNone(0);
  mainContext.load(u"main", globalEnv);
  camera = std::make_unique<Camera>();
  camera->create(this, scriptHost->internDir(joinPath(baseDir, u"camera/").c_str()));
  camera->start(cameraEnv);
  main2Context = std::make_unique<ScriptContext>();
  main2Context->attach(this, ScriptContext::kMain2, scriptHost->internDir(mainContext.dir));
  main2Context->load(u"main2", globalEnv);
}

void Engine::update() {
  for (Controller* controller : controllers) {
    if (controller != nullptr) controller->refresh();
  }
  mainContext.step();
  if (taskEnabled) {
    // The map, objects and bullets advance in their own modules; until a map exists there is
    // nothing for them to move.
    damageNotifies.release();
    if (camera) camera->context.step();
    if (main2Context) main2Context->step();
  }
  if (models) models->flushModelReleases();
  ::Engine::update();
}

void Engine::draw() {}

void Engine::releaseRuntime() {
  damageNotifies.release();
  spatial.destroySpatialIndex();
}

int32_t Engine::resetRuntime(const char16_t*, const char16_t*) {
  releaseRuntime();
  return 0;
}

void Engine::releaseAll() {
  releaseRuntime();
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
    if (voiceGroup != nullptr) services.render3d->seUnloadGroup(voiceGroup);
    if (seGroup != nullptr) services.render3d->seUnloadGroup(seGroup);
  }
  voiceGroup = nullptr;
  seGroup = nullptr;
  if (models) models->flushModelReleases();
  releaseDecalHandles();
}

ScriptContext* Engine::enterContext(ScriptContext* context) {
  ScriptContext* previous = currentContext;
  currentContext = (main2Context && context == main2Context.get()) ? &mainContext : context;
  return previous;
}

ScriptContext* Engine::findContext(int32_t id) const {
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
      if (context->kind == ScriptContext::kMap) mapContext = context;
      return id;
    }
  }
}

void Engine::unregisterContext(ScriptContext* context) {
  if (context->baseId != 0) {
    auto found = contexts.find(context->baseId);
    if (found != contexts.end() && found->second == context) contexts.erase(found);
  }
  if (currentContext == context) currentContext = nullptr;
  if (mapContext == context) mapContext = nullptr;
}

void Engine::addDamageNotify(const ScriptObject& value) {
  if (damageNotifies.isNull()) damageNotifies = ScriptObject::newArray(scriptHost->vm.vm, 0);
  damageNotifies.append(value);
}

void Engine::playContextSe(int32_t voice, ScriptContext* context, int32_t number) {
  if (number < 0 || context == nullptr) return;
  AppServices& services = appServices();
  if (services.render3d == nullptr || !services.render3d->hasSeManager()) return;
  void* group = nullptr;
  if (context->kind == ScriptContext::kMap || context->kind == ScriptContext::kObject) {
    group = context->seGroupOf(voice == 1);
  } else {
    group = voice == 1 ? voiceGroup : seGroup;
  }
  if (group != nullptr) services.render3d->sePlay(group, number);
}

void Engine::setControllerInputDevice(uint32_t slot, uint32_t device) {
  if (slot >= kControllerCount || device >= kControllerCount) return;
  if (system == nullptr || system->buttons[device] == nullptr) return;
  delete controllers[slot];
  controllers[slot] = new ControllerInput(&system->buttons[device], 0);
}

int32_t Engine::createDecalHandle(const char16_t* name, float alpha) {
  auto handle = std::make_unique<DecalHandle>();
  dv3dLoadTextureFromDir(name, mainContext.dir, handle->texture, system, true);
  if (!handle->texture) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] テクスチャ\"%ls\"を読み込めませんでした",
                 "qm::Engine::createDecalHandle", name);
    return 0;
  }
  handle->alpha = alpha;
  decalHandles.push_back(std::move(handle));
  return static_cast<int32_t>(decalHandles.size());
}

DecalHandle* Engine::findDecalHandle(int32_t id) const {
  if (id <= 0 || static_cast<size_t>(id) > decalHandles.size()) return nullptr;
  return decalHandles[static_cast<size_t>(id) - 1].get();
}

void Engine::releaseDecalHandles() { decalHandles.clear(); }

ModelEntry* Engine::acquireModel(const char16_t* name, const Dv3dSeGroupTable& groups) {
  return models->acquireModel(name, groups);
}
ModelEntry* Engine::acquireModel(const char16_t* name) { return models->acquireModel(name); }
ModelEntry* Engine::findModel(const char16_t* name) { return models->findModel(name); }
void Engine::releaseModel(ModelEntry* entry) { models->releaseModel(entry); }

Engine* engineOf(HSQUIRRELVM vm) { return scriptOwnerOf<Engine>(vm); }
ScriptContext* callingContextOf(HSQUIRRELVM vm) { return scriptExtraOf<ScriptContext>(vm); }

}  // namespace qm
