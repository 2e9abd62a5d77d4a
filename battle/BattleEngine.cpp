/*
 * Runs a battle. prepare copies the parameters with their strings interned in the script host.
 * setup then builds, in a fixed order, the script environments, replay file, effects, system
 * script, bullets, stage, players with their controllers, brains, cameras and views. Each update
 * runs the system script, then a controller refresh, a quiescence frame in which only one player
 * moves, or a normal frame of stepping, collision, attacks, bullets, guides and score tips. draw
 * renders one full view or two side-by-side halves, then the system sprites. The engine owns every
 * object it creates and frees them in its destructor.
 */
#include "battle/BattleEngine.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "app/AppServices.h"
#include "app/Config.h"
#include "app/Controller.h"
#include "app/Replay.h"
#include "app/System.h"
#include "battle/BattleFrame.h"
#include "battle/Brain.h"
#include "battle/Camera.h"
#include "battle/Guide.h"
#include "battle/Parameter.h"
#include "battle/Player.h"
#include "battle/PlayerNatives.h"
#include "battle/Scoretips.h"
#include "battle/Stage.h"
#include "battle/StateHash.h"
#include "battle/SystemNatives.h"
#include "battle/bullet/BulletManager.h"
#include "framework/file/velFile.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "model3d/L3DEffectManager.h"
#include "platform/CodePage.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/DebugOutput.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "renderer/Render3dService.h"
#include "render3d/core/lfm.h"
#include "renderer/Dv3dObject.h"
#include "renderer/L3DRenderer.h"
#include "script/ScriptHost.h"
#include "sprite/Sprite1Natives.h"

namespace tv {

namespace {

// Scripts size the parameter tables; a count beyond this is refused (logged) rather than allocated.
constexpr uint32_t kMaxTableCount = 65536;

// Any count up to 65536 passes. 65537 is logged and refused. Callers filter out counts of 0 or
// less before asking.
bool countAllowed(int32_t n, const char* who) {
  if (n <= static_cast<int32_t>(kMaxTableCount)) return true;
  velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] count %d exceeds %u", who, n, kMaxTableCount);
  return false;
}

// An empty name stays an empty literal, which setupPlayers and the controller choice read as
// "none".
const char16_t* internDirOrEmpty(ScriptHost& host, const std::u16string& name) {
  return name.empty() ? u"" : host.internDir(name.c_str());
}

// The last folder name of a directory: one trailing "/" dropped, then what follows the last "/".
// Names are first cut to 127 units, as the group names are built in 128-unit buffers.
std::u16string baseName(const char16_t* name) {
  std::u16string text;
  if (name != nullptr) {
    for (uint32_t i = 0; name[i] != 0 && i < Engine::kNameCapacity - 1; ++i) text.push_back(name[i]);
  }
  // Example: "data/stage/forest/" loses its trailing slash and gives "forest"; a name with no
  // slash is returned whole.
  if (!text.empty() && text.back() == u'/') text.pop_back();
  const size_t slash = text.rfind(u'/');
  return slash == std::u16string::npos ? text : text.substr(slash + 1);
}

// Writes units while more than one unit of room remains, keeping the last for the terminator.
class PackedListWriter {
 public:
  // Writes into a caller-owned buffer. With capacity 4 at most three units are stored, and finish
  // puts the terminator at index 3. With capacity 0 nothing is ever written.
  PackedListWriter(char16_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}
  void put(char16_t unit) {
    if (position_ + 1 < capacity_) out_[position_++] = unit;
  }
  void put(const std::u16string& text) {
    for (char16_t unit : text) put(unit);
  }
  // Each entry is the name, a 0 unit, then one type unit; the next entry follows straight after,
  // and finish ends the whole list.
  void entry(const std::u16string& name, char16_t type) {
    put(name);
    put(u'\0');
    put(type);
  }
  void finish() {
    // position_ never reaches capacity_ while capacity_ is non-zero, so the terminator always
    // lands inside the buffer.
    if (capacity_ != 0) out_[position_] = 0;
  }

 private:
  char16_t* out_;
  uint32_t capacity_;
  uint32_t position_ = 0;
};

// Where a path in system form is on this machine, for messages.
std::u16string diskPath(const std::u16string& system) {
  return platform::utf8ToUtf16(platform::toLinuxPath(std::u16string_view(system)));
}

VelFile* openFile(int32_t mode, const char16_t* path, uint32_t flags) {
  // Logs failure together with the path and returns null; every caller checks for null.
  VelFile* file = velFileOpen(mode, path, flags);
  if (file == nullptr)
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create", path);
  return file;
}

}  // namespace

namespace {

// The sprite natives act on the sprite engine of the calling script's context: a guide's scripts on
// the guide's own, every other battle script on the engine's.
Sprite1Engine* sprites1Of(const ScriptContext& context) {
  // The guide is tried first because a guide's script has the engine as its owner and the guide as
  // its extra. Checking the owner first would hand guides the engine's sprites.
  if (auto* guide = dynamic_cast<Guide*>(context.extra)) return guide->sprites1;
  if (auto* engine = dynamic_cast<Engine*>(context.owner)) return engine->sprites1;
  return nullptr;
}

}  // namespace

// The lookup is installed before any script can run, so sprite natives can always find their
// engine.
Engine::Engine() { sprite1SetEngineLookup(sprites1Of); }

Engine::~Engine() {
  // Environments go first, then the parameter tables and system layer, then guides, cameras and
  // players, then stage and bullets, and last the replay files.
  releaseEnvironments();
  freeParameterTables();
  destroySystemLayer();
  if (scoretips != nullptr) scoretips->clear();
  delete scoretips;
  scoretips = nullptr;
  for (Guide*& guide : guides) {
    delete guide;
    guide = nullptr;
  }
  delete systemGuide;
  systemGuide = nullptr;
  for (Camera*& camera : cameras) {
    delete camera;
    camera = nullptr;
  }
  // Each player is taken out of the table before it goes, so its release announcement reaches only
  // players still alive.
  for (Player*& player : players) {
    Player* gone = player;
    player = nullptr;
    delete gone;
  }
  delete stage;
  stage = nullptr;
  delete bulletManager;
  bulletManager = nullptr;
  if (replayRead != nullptr) velFileClose(replayRead);
  replayRead = nullptr;
  // A battle that did not reach its end leaves its unfinished replay beside the target, never over it.
  if (replaySave != nullptr) velFileClose(replaySave);
  replaySave = nullptr;
}

void Engine::prepare(System* owner, const EngineParams& given) {
  ::Engine::prepare(owner);
  ScriptHost& host = *scriptHost;
  params = given;
  // Directories and names are interned in the script host, so the stored strings outlive the
  // caller's copy.
  params.systemDirectory = host.internDir(given.systemDirectory.c_str());
  params.seDirectory = host.internDir(given.seDirectory.c_str());
  params.stageDirectory = host.internDir(given.stageDirectory.c_str());
  for (uint32_t i = 0; i < kPlayers; ++i) {
    // An empty player name stays empty; setupPlayers stops creating players at the first one.
    params.players[i] = internDirOrEmpty(host, given.players[i]);
    params.controllers[i].brain = internDirOrEmpty(host, given.controllers[i].brain);
  }
  if (!given.inputHistorySave.empty())
    params.inputHistorySave = host.internString(given.inputHistorySave.c_str());
  if (!given.inputHistoryReplay.empty()) {
    params.inputHistoryReplay = host.internString(given.inputHistoryReplay.c_str());
  }
  if (!given.drawSave.empty()) {
    params.drawSave = host.internDir(given.drawSave.c_str());
    params.drawSaveSpan = given.drawSaveSpan;
  } else {
    // Without a dump folder the span is forced to 0, so no frame dump runs.
    params.drawSaveSpan = 0;
  }
}

void Engine::setup() {
  ::Engine::setup();
  // Steps that depend on each other: startSystem needs scoretips, players need the stage's start
  // positions and the replay, brains start after the replay closes, and cameras and views need the
  // players.
  systemDirectory = scriptHost->internDir(params.systemDirectory.c_str());
  seDirectory = scriptHost->internDir(params.seDirectory.c_str());
  // Also restarts the dump counter.
  setFrameDump(params.drawSave.empty() ? nullptr : params.drawSave.c_str(), params.drawSaveSpan);
  createEnvironments();
  openReplay();
  loadEffects();
  scoretips = new Scoretips(this);
  startSystem();
  bulletManager = new BulletManager();
  bulletManager->init(this);
  setupStage();
  setupPlayers();
  // The replay controllers have read their histories by now.
  if (replayRead != nullptr) velFileClose(replayRead);
  replayRead = nullptr;
  startBrains();
  setupCameras();
  setupViews();
}

void Engine::setupStage() {
  stage = new Stage(this, scriptHost->internDir(params.stageDirectory.c_str()));
  stage->setup();
}

void Engine::setupPlayers() {
  // Input, brain and none controllers record their buttons exactly when a replay is written.
  const uint32_t historyKind = replaySave != nullptr ? 1 : 0;
  // Creation stops at the first empty name, so a player after a gap is never created.
  for (uint32_t i = 0; i < kPlayers && !params.players[i].empty(); ++i) {
    const EngineParams::Controller& given = params.controllers[i];
    Controller* controller;
    // Controller choice, first match wins: a replay being read, then an input source inside the
    // button table, then a named brain, then none. Example: source -1 with a brain named gives a
    // brain controller.
    if (replayRead != nullptr) {
      controller = new ControllerReplay(replayRead);
    } else if (given.source >= 0 && given.source < static_cast<int32_t>(std::size(system->buttons))) {
      controller = new ControllerInput(&system->buttons[given.source], historyKind);
    } else if (!given.brain.empty()) {
      controller = new ControllerBrain(this, given.brain.c_str(), given.brainLevel, static_cast<int32_t>(i),
                                       historyKind);
    } else {
      controller = new ControllerNone(historyKind);
    }
    // Stored before its set-up: the player's script may already ask the engine for it.
    auto* player = new Player();
    players[i] = player;
    player->setup(stage->startRotations[i], this, static_cast<int32_t>(i), params.players[i].c_str(),
                  controller, stage->startPositions[i]);
  }
}

void Engine::startBrains() {
  for (Player* player : players) {
    // Kind 3 is the one cast to a brain controller below; other kinds are skipped.
    if (player == nullptr || player->controller == nullptr || player->controller->getKind() != 3) continue;
    static_cast<ControllerBrain*>(player->controller)->start();
  }
}

void Engine::setupCameras() {
  // Cameras stop at the first missing player. A player not drawn gets a camera that draws nothing,
  // so every present player has a camera.
  for (uint32_t k = 0; k < kPlayers && players[k] != nullptr; ++k) {
    if (params.drawTargets[k]) {
      auto* camera = new CameraPlayer();
      cameras[k] = camera;
      camera->init(this, static_cast<int32_t>(k));
      camera->start();
    } else {
      cameras[k] = new CameraNone();
      cameras[k]->init(this, static_cast<int32_t>(k));
    }
  }
}

void Engine::createEnvironments() {
  // Each environment but common is created with common as its parent, so common natives are
  // visible to all of them.
  envCommon = scriptHost->createEnvironment(nullptr);
  registerCommonNatives(envCommon);
  envCamera = scriptHost->createEnvironment(&envCommon);
  registerCameraNatives(envCamera);
  envBrain = scriptHost->createEnvironment(&envCommon);
  registerBrainNatives(envBrain);
  envSystem = scriptHost->createEnvironment(&envCommon);
  registerSystemNatives(envSystem);
  envGuide = scriptHost->createEnvironment(&envCommon);
  registerGuideNatives(envGuide);
  envPlayer = scriptHost->createEnvironment(&envCommon);
  registerPlayerNatives(envPlayer);
  envStage = scriptHost->createEnvironment(&envCommon);
  registerStageNatives(envStage);
}

void Engine::releaseEnvironments() {
  // Children go before common, except the camera environment, which goes last.
  envStage.release();
  envPlayer.release();
  envGuide.release();
  envSystem.release();
  envBrain.release();
  envCommon.release();
  envCamera.release();
}

void Engine::openReplay() {
  const uint32_t version = system->config->gameVersion;
  // Saving takes precedence over reading. The replay is written to a ".new" file beside the
  // target, with a header of the game version and the current random seed.
  if (!params.inputHistorySave.empty()) {
    replaySaveTemporary = params.inputHistorySave + u".new";
    replaySave = openFile(VEL_FILE_MODE_WRITE, replaySaveTemporary.c_str(), VEL_FILE_CREATE);
    if (replaySave != nullptr) replayWriteHeader(replaySave, version, randomSeed);
  } else if (!params.inputHistoryReplay.empty()) {
    replayRead = openFile(VEL_FILE_MODE_DISK, params.inputHistoryReplay.c_str(), 0);
    uint32_t seed = 0;
    // The recorded seed is adopted only when the header reads back for this version; otherwise the
    // current seed stays.
    if (replayRead != nullptr && replayReadHeader(replayRead, version, "tv::Engine::setupResources", &seed)) {
      setRandomSeed(seed);
    }
  }
}

void Engine::loadEffects() {
  // Effects live in the renderer; without one there is nothing to load them into.
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr || !renderer->effectManager) return;
  L3DEffectManager& effects = *renderer->effectManager;
  char16_t definitionPath[kNameCapacity];
  char16_t dataPath[kNameCapacity];
  velPathCompose(kNameCapacity, definitionPath, systemDirectory, u"effect/effdef", nullptr);
  velPathCompose(kNameCapacity, dataPath, systemDirectory, u"effect/effdata", nullptr);
  char definitionName[kDv3dNameSize];
  char dataName[kDv3dNameSize];
  dv3dToMultiByte(definitionPath, definitionName);
  dv3dToMultiByte(dataPath, dataName);
  effects.SetProp(lfmDefaultPack, definitionName);

  // Missing effect data is no error: the effects simply get no sound-effect groups.
  const std::string dataFile = std::string(dataName) + ".dat";
  if (!lfmIsPackDataExist(lfmDefaultPack, dataFile.c_str())) return;
  // A name whose hash the renderer already knows reuses its id; otherwise a new id is added.
  const uint32_t id = renderer->_CalcHash(dataName) != nullptr ? LResManager::GetNnid(renderer, dataName)
                                                               : LResManager::AddNnid(renderer, dataName);
  L3D_EFFECT_DATA* data = effects.FindData(id);
  if (data == nullptr) data = effects.LoadData(id, lfmDefaultPack, dataName);
  if (data == nullptr) return;
  constexpr uint32_t kListCapacity = 256;
  char16_t list[kListCapacity];
  // The list holds only the system groups for this stage, with no player or stage groups, packed
  // into 256 units.
  buildSeGroupList(kListCapacity, list, params.stageDirectory.c_str(), nullptr, false);
  Dv3dSeGroupTable groups;
  dv3dLoadSeGroupList(system, groups, list, kListCapacity);
  // The groups are handed to the effect data, then released from the renderer.
  effects.SetSeGroups(data, groups.count, groups.groups.Get());
  renderer->SeUnloadGroups(groups.groups.Get(), groups.count);
}

void Engine::destroySystemLayer() {
  // Each resource is released and its pointer nulled, so this can run from both startSystem and
  // the destructor.
  AppServices& services = appServices();
  delete systemScript;
  systemScript = nullptr;
  if (seSystemCommon != nullptr) services.render3d->seUnloadGroup(seSystemCommon);
  seSystemCommon = nullptr;
  if (sprites1 != nullptr) services.sprite->destroy1(sprites1);
  sprites1 = nullptr;
}

void Engine::startSystem() {
  // Rebuilds the whole system layer from scratch, so calling it again restarts the system script
  // with empty parameter tables.
  AppServices& services = appServices();
  if (scoretips != nullptr) scoretips->setDefineCount(0);
  destroySystemLayer();
  drawTypeNormal = false;
  freeParameterTables();

  destroySubresources();
  setupSubresources();
  sprites1 = services.sprite->create1(system);
  seSystemCommon = services.render3d->seLoadGroup(seDirectory, u"systemCommon", nullptr, 1);
  systemScript = new ScriptThread(scriptHost, envSystem);
  // The script is loaded last, once its sprite engine and sound group exist; it gets the engine as
  // both owner and extra.
  systemScript->loadIn(systemDirectory, u"main", this, this);
}

void Engine::setupViews() {
  drawTargetIds[0] = drawTargetIds[1] = kNoPlayer;
  uint32_t views = 0;
  for (uint32_t l = 0; l < kPlayers; ++l) {
    // A target whose player is missing has no camera: it is no view.
    if (params.drawTargets[l] && players[l] != nullptr) drawTargetIds[views++] = static_cast<int32_t>(l);
  }
  // Example: only player 1 drawn gives targets {1, none} and drawType 1; two drawn targets give 2;
  // none gives 0.
  drawType = drawTargetIds[0] == kNoPlayer ? 0 : drawTargetIds[1] == kNoPlayer ? 1 : 2;

  systemGuide = new Guide(this, kNoPlayer);
  systemGuide->start();
  for (uint32_t m = 0; m < kPlayers; ++m) {
    if (drawTargetIds[m] == kNoPlayer) continue;
    // Guides are indexed by view, not by player: guides[0] follows the first drawn target.
    guides[m] = new Guide(this, drawTargetIds[m]);
    guides[m]->start();
  }
}

// ---- The frame ----

namespace {

FrameBody bodyOf(const Player& player) {
  // The position is the body's previous one; pushPlayersApart replaces it with the current
  // position.
  return FrameBody{player.bodyBounds.previousPosition, player.actualMove, player.bodyBounds.radius,
                   player.bodyBounds.top, player.bodyBounds.bottom};
}

}  // namespace

void Engine::keepPlayersOnStage() {
  if (stage == nullptr) return;
  for (Player* player : players) {
    if (player == nullptr) continue;
    FrameBody body = bodyOf(*player);
    clampMoveToBox(body, stage->moveBox);
    player->actualMove = body.move;
  }
}

void Engine::pushPlayersApart() {
  if (players[0] == nullptr || players[1] == nullptr) return;
  FrameBody a = bodyOf(*players[0]);
  FrameBody b = bodyOf(*players[1]);
  a.position = players[0]->position;
  b.position = players[1]->position;
  // The count and moves change only when the two bodies were actually pushed; the push needs both
  // player 0 and player 1.
  if (!pushApart(a, b)) return;
  ++pushApartCount;
  players[0]->actualMove = a.move;
  players[1]->actualMove = b.move;
}

void Engine::stepPlayerGuides() {
  // Cameras update before the guide scripts run, and the system guide runs last.
  for (Camera* camera : cameras) {
    if (camera != nullptr) camera->update();
  }
  for (Guide* guide : guides) {
    if (guide != nullptr && guide->script != nullptr) guide->script->work();
  }
  if (systemGuide != nullptr && systemGuide->script != nullptr) systemGuide->script->work();
}

void Engine::quiescenceFrame() {
  ++quiescenceFrameCount;
  Player* owner = player(quiescenceOwner);
  // Only the owner steps and collides; every other player, the stage and the bullets stand still.
  if (owner != nullptr) owner->step();
  keepPlayersOnStage();
  if (owner != nullptr) owner->collide();
  stepPlayerGuides();
  // Example: a count of 3 runs three quiescence frames, then clears the owner so normal frames
  // resume.
  if (--quiescenceCount <= 0) {
    quiescenceOwner = kNoPlayer;
    quiescenceCount = 0;
  }
  // A request made while the quiescence runs is lost.
  quiescenceRequestOwner = kNoPlayer;
  quiescenceRequestCount = 0;
}

void Engine::normalFrame() {
  // The stage runs first, and players step before collisions and attacks are judged.
  if (stage != nullptr) {
    if (stage->script != nullptr) stage->script->work();
    if (stage->model.instance) stage->model.instance->ForwardAnimFrame();
  }
  for (Player* p : players) {
    if (p != nullptr) p->step();
  }
  keepPlayersOnStage();
  pushPlayersApart();
  // Clamped again because pushing apart may move a player back outside the stage box.
  keepPlayersOnStage();
  for (Player* p : players) {
    if (p != nullptr) p->collide();
  }
  Player::resolveAttack(*this);
  if (bulletManager != nullptr) {
    bulletManager->update();
    if (stage != nullptr) bulletManager->checkStageBox(stage->bulletBox);
    for (Player* p : players) {
      if (p != nullptr) bulletManager->hitPlayer(*p);
    }
    bulletManager->erode();
  }
  stepPlayerGuides();
  if (scoretips != nullptr) {
    // The set of a missing player is not stepped.
    ScoretipTarget targets[kPlayers];
    for (uint32_t i = 0; i < kPlayers; ++i) {
      const Player* p = players[i];
      if (p == nullptr) continue;
      targets[i].present = true;
      // Centres are fixed point at 1024 per unit, so 2048 becomes 2.0.
      targets[i].centre[0] = static_cast<float>(p->bodyCentre.x) / 1024.0f;
      targets[i].centre[1] = static_cast<float>(p->bodyCentre.y) / 1024.0f;
      targets[i].centre[2] = static_cast<float>(p->bodyCentre.z) / 1024.0f;
      targets[i].parameters = p->parameters;
      targets[i].parameterCount = p->parameterCount > 0 ? static_cast<uint32_t>(p->parameterCount) : 0;
    }
    scoretips->update(targets);
  }
}

void Engine::update() {
  if (systemScript != nullptr) systemScript->work();
  // While tasks are disabled, controllers keep refreshing but nothing else in the battle moves.
  if (!taskEnabled) {
    for (Player* p : players) {
      if (p != nullptr && p->controller != nullptr) p->controller->refresh();
    }
  } else if (quiescenceOwner != kNoPlayer) {
    quiescenceFrame();
  } else if (quiescenceRequestOwner != kNoPlayer && quiescenceRequestCount > 0) {
    // A pending request starts quiescence, and its first frame runs in this same update.
    quiescenceOwner = quiescenceRequestOwner;
    quiescenceCount = quiescenceRequestCount;
    // Effects already playing stand still for as many frames.
    L3DRenderer* renderer = render3dRenderer();
    if (renderer != nullptr && renderer->effectManager) {
      for (L3D_EFFECT_WORKROOT* effect = renderer->effectManager->GetFirstInstance(); effect != nullptr;
           effect = effect->liveNext) {
        effect->holdFlags = L3D_EFFECT_WORKROOT::kFrozen | L3D_EFFECT_WORKROOT::kHidden;
        effect->holdCount = static_cast<uint32_t>(quiescenceCount);
      }
    }
    quiescenceFrame();
  } else {
    // A request with a count of 0 or less is dropped here without effect.
    quiescenceRequestOwner = kNoPlayer;
    quiescenceRequestCount = 0;
    normalFrame();
  }

  // Tail.
  ::Engine::update();
  // Checked after the base update, so the replay is written in the frame that asks to exit.
  if (exitRequested && replaySave != nullptr) writeReplay();
  // To the debugger (standard error with TALVERIN_DEBUG_OUTPUT=stderr), not to the log file. The
  // hash walks every object of the battle: it is worked out only when someone listens.
  if (platform::debugOutputListened()) {
    stateHash = hashBattleState(*this);
    char line[80];
    std::snprintf(line, sizeof line, "[tv::Engine::update] frame %u state %016llx\r\n", frameNumber,
                  static_cast<unsigned long long>(stateHash));
    platform::debugOutput(std::string_view(line));
  }
  ++frameNumber;
}

void Engine::writeReplay() {
  // Written once: a failed write (a fatal entry) is not tried again.
  VelFile* file = replaySave;
  replaySave = nullptr;
  bool flushed = false;
  try {
    for (Player* p : players) {
      if (p != nullptr && p->controller != nullptr) p->controller->writeHistory(file);
    }
    flushed = velFileFlush(file) >= 0;
  } catch (...) {
    // On an exception the file is still closed before the error propagates.
    velFileClose(file);
    throw;
  }
  velFileClose(file);
  // The replay's folders are the machine's: its name is as long as they make it.
  const std::u16string from = velPathSystemPathOf(replaySaveTemporary.c_str());
  // The entries are written whole: a formatted entry is cut to nothing at 1024 units.
  if (!flushed) {
    const std::u16string entry =
        u"Error: [File::writeU32] ファイル操作でエラーが発生しました。 \"" + diskPath(from) + u"\"";
    velLogPuts(VEL_LOG_ERROR, entry.c_str());
    return;
  }
  // The finished replay takes the target's place in one step.
  const std::u16string to = velPathSystemPathOf(params.inputHistorySave.c_str());
  if (!platform::fileReplace(from, to)) {
    const std::u16string entry = u"Error: [File::replace] ファイル操作でエラーが発生しました。 \"" +
                                 diskPath(from) + u"\" could not replace \"" + diskPath(to) + u"\"";
    velLogPuts(VEL_LOG_ERROR, entry.c_str());
  }
}

void Engine::drawView(int32_t view, int32_t count) {
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr) return;
  const int32_t target = drawTargetIds[view];
  // A target with no player, which includes no target at all, draws nothing.
  Camera* camera = player(target) != nullptr ? cameras[target] : nullptr;
  if (camera == nullptr) return;
  LMat viewMatrix;
  LMat projection;
  camera->getMatrices(viewMatrix, projection, count);
  renderer->SetViewProjection(viewMatrix, projection);
  const bool quiescent = quiescenceOwner != kNoPlayer;
  // A quiescence frame clears the view to opaque black and skips the stage and fog, leaving
  // players, shadows, bullets, score tips and effects.
  if (quiescent && renderer->device) {
    renderer->device->GetDevice()->Clear(0, nullptr, platform::D3DCLEAR_TARGET, 0xFF000000u, 0.0f, 0);
  }
  const float* light = stage != nullptr ? stage->lightDirection : nullptr;
  const float* colour = stage != nullptr ? stage->lightColor : nullptr;
  const float* ambient = stage != nullptr ? stage->ambientColor : nullptr;
  if (stage != nullptr) {
    for (Player* p : players) {
      if (p == nullptr) continue;
      p->draw(light, colour, ambient);
      stage->drawShadow(*renderer, p->position);
    }
    if (bulletManager != nullptr) bulletManager->draw(light, colour, ambient);
    if (scoretips != nullptr) scoretips->draw(light, colour, ambient);
    if (!quiescent) {
      stage->applyFog(*renderer);
      stage->draw(*renderer);
      renderer->fogEnable = 0;
    }
  }
  if (renderer->effectManager) renderer->effectManager->Draw((frameFlags & 1u) != 0);
  renderer->DrawZSortList();
  Guide* guide = guides[view];
  if (guide != nullptr && guide->sprites1 != nullptr) appServices().sprite->draw1(guide->sprites1);
}

void Engine::draw() {
  // A single view fills the screen when there is one target, or two targets with the normal draw
  // type set. That flag is cleared by startSystem.
  if (drawType == 1 || (drawType == 2 && drawTypeNormal)) {
    drawView(0, 1);
  } else if (drawType == 2) {
    L3DRenderer* renderer = render3dRenderer();
    platform::Direct3DDevice9* device =
        renderer != nullptr && renderer->device ? renderer->device->GetDevice() : nullptr;
    if (device != nullptr) {
      platform::D3DVIEWPORT9 saved;
      device->GetViewport(&saved);
      platform::D3DVIEWPORT9 half = saved;
      // Example: a 1280-wide viewport gives two 640-wide views at X 0 and X 640; the saved
      // viewport is restored after.
      half.Width = saved.Width / 2;
      device->SetViewport(&half);
      drawView(0, 2);
      half.X = half.Width;
      device->SetViewport(&half);
      drawView(1, 2);
      device->SetViewport(&saved);
    }
  }
  AppSprite* sprite = appServices().sprite;
  // The system guide's sprites and then the engine's own are drawn over every view.
  if (systemGuide != nullptr && systemGuide->sprites1 != nullptr) sprite->draw1(systemGuide->sprites1);
  if (sprites1 != nullptr) sprite->draw1(sprites1);
}

void Engine::buildSeGroupList(uint32_t capacity, char16_t* out, const char16_t* stageName,
                              const char16_t* playerName, bool withStage) const {
  PackedListWriter writer(out, capacity);
  // Example: SE folder "se/" and stage "forest" give "se/systemCommon" and "se/systemforest". A
  // player adds its Common, stage and Voice groups, where Voice has type 2 and the rest have type
  // 1.
  const std::u16string se = seDirectory != nullptr ? seDirectory : u"";
  const std::u16string stage = baseName(stageName);
  writer.entry(se + u"systemCommon", 1);
  writer.entry(se + u"system" + stage, 1);
  if (playerName != nullptr) {
    const std::u16string player = baseName(playerName);
    writer.entry(se + u"player" + player + u"Common", 1);
    writer.entry(se + u"player" + player + stage, 1);
    writer.entry(se + u"player" + player + u"Voice", 2);
  }
  if (withStage) writer.entry(se + u"stage" + stage, 1);
  writer.finish();
}

void Engine::setSystemParameterCount(int32_t n) {
  // Tables only grow. Example: from 4 entries, n 3 changes nothing, while n 8 makes 8 with the
  // first 4 moved over and the rest default.
  if (n <= 0 || static_cast<uint32_t>(n) <= systemParameterCount) return;
  if (!countAllowed(n, "tv::Engine::setSystemParameterCount")) return;
  const auto count = static_cast<uint32_t>(n);
  auto* table = new Parameter[count];
  for (uint32_t i = 0; i < systemParameterCount; ++i) table[i] = std::move(systemParameters[i]);
  delete[] systemParameters;
  systemParameters = table;
  systemParameterCount = count;
}

void Engine::setPlayerParameterDefineCount(int32_t n) {
  if (n <= 0 || static_cast<uint32_t>(n) <= playerParameterDefineCount) return;
  if (!countAllowed(n, "tv::Engine::setPlayerParameterDefineCount")) return;
  const auto count = static_cast<uint32_t>(n);
  auto* table = new ParameterDefine[count];
  // Existing defines are copied, and entries past the old count start default.
  for (uint32_t i = 0; i < playerParameterDefineCount; ++i) table[i] = playerParameterDefines[i];
  delete[] playerParameterDefines;
  playerParameterDefines = table;
  playerParameterDefineCount = count;
}

void Engine::freeParameterTables() {
  delete[] playerParameterDefines;
  playerParameterDefines = nullptr;
  playerParameterDefineCount = 0;
  delete[] systemParameters;
  systemParameters = nullptr;
  systemParameterCount = 0;
}

Parameter* Engine::systemParameter(int32_t index) const {
  // A negative index or one at or past the count gives null.
  if (index < 0 || static_cast<uint32_t>(index) >= systemParameterCount) return nullptr;
  return &systemParameters[index];
}

ParameterDefine* Engine::playerParameterDefine(int32_t index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= playerParameterDefineCount) return nullptr;
  return &playerParameterDefines[index];
}

Player* Engine::player(int32_t id) const {
  if (id < 0 || static_cast<uint32_t>(id) >= kPlayers) return nullptr;
  return players[id];
}

Guide::~Guide() {
  delete script;
  script = nullptr;
  if (sprites1 != nullptr) appServices().sprite->destroy1(sprites1);
  sprites1 = nullptr;
}

void Guide::start() {
  AppServices& services = appServices();
  delete script;
  // Restarting throws away the old script and sprites. The script file follows the target: the
  // system guide has no player.
  script = nullptr;
  if (sprites1 != nullptr) services.sprite->destroy1(sprites1);
  sprites1 = services.sprite->create1(engine->system);
  script = new ScriptThread(engine->scriptHost, engine->guideEnvironment());
  // Owner is the engine and extra is the guide, which is what the sprite lookup relies on.
  script->loadIn(engine->systemDirectory, target == Engine::kNoPlayer ? u"guideSystem" : u"guidePlayer",
                 engine, this);
}

}  // namespace tv
