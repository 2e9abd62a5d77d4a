// The two-fighter battle engine. globalPrepareNextTvEngine builds it from a tv::EngineParams record
// (prepare); when it becomes the current engine, Engine::run calls setup once (the set-up of every
// resource in a fixed order, with the replay header written or checked), then update and draw every
// frame, and deletes it when its exit flag ends the run.
//
// Scripts see seven environments: common (delegating to the host's root table) and, each delegating
// to common, camera, brain, system, guide, player and stage. A battle script thread runs with the
// engine as its owner and its object (the engine, the stage, a camera, a brain, a guide or a player)
// as its extra context.
//
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/Engine.h"
#include "app/EngineParams.h"
#include "script/ScriptObject.h"

struct Sprite1Engine;
struct VelFile;
class ScriptThread;

namespace tv {

class Stage;
class Player;
class BulletManager;
class Camera;  // base of tv::CameraPlayer and tv::CameraNone
class Guide;
class Scoretips;
struct Parameter;
struct ParameterDefine;

class Engine : public ::Engine {
 public:
  static constexpr uint32_t kPlayers = 2;
  static constexpr int32_t kNoPlayer = 2;  // a draw target or quiescence owner that names no player
  // Capacity, in UTF-16 units, of the group names and of the folder names read by buildSeGroupList.
  static constexpr uint32_t kNameCapacity = 128;

  Engine();
  ~Engine() override;

  // Binds the engine to the System and keeps a copy of the parameters whose names are the script
  // host's interned texts: the directories (system, se, stage, players, brains) as directory names
  // ending in "/", the replay file names when given, the frame-dump folder when given (only then is
  // its span kept).
  void prepare(System* system, const EngineParams& params);

  // setupResources: the base set-up, the directories and frame dump, the environments, the replay
  // header, the effects, the scoretips and the system layer, the bullets, the stage, the players and
  // their controllers, the brains, the cameras, the views and the guides.
  void setup() override;
  void setupResources() { setup(); }
  // One frame: the system script, then the paused, quiescence or normal steps, then the tail (the
  // sprite renderers; when the battle ends, the replay written and put in place).
  void update() override;
  // One view, two views side by side or none, then the system guide's and the engine's sprites.
  void draw() override;

  // Steps of the frame, in the order update runs them.
  // Cuts every existing player's move against the stage's move box.
  void keepPlayersOnStage();
  // Pushes the two players apart when both exist and their bodies meet during the frame.
  void pushPlayersApart();
  // The frame while one player acts alone.
  void quiescenceFrame();
  // The normal frame.
  void normalFrame();
  // Draws view v (0 or 1) of count views from its target's camera.
  void drawView(int32_t view, int32_t count);

  // (Re)creates the system layer: clears the scoretips and the parameter tables, renews the base
  // subresources, the engine's sprite engine and its "systemCommon" group, and loads the system
  // script "main" (main body, then "init").
  void startSystem();

  // Writes into out (capacity units, terminator included) the packed list of sound-effect group
  // names of a stage, and of a player when one is given: per entry the name, a 0 unit and a type
  // word; a 0 unit ends the list. Nothing is written past the capacity.
  void buildSeGroupList(uint32_t capacity, char16_t* out, const char16_t* stageName,
                        const char16_t* playerName, bool withStage) const;

  // The parameter tables; counts below 0 count as 0 and the tables only grow.
  void setSystemParameterCount(int32_t n);
  void setPlayerParameterDefineCount(int32_t n);
  // The record at an index a script gave, or null when the index is outside the table.
  Parameter* systemParameter(int32_t index) const;
  ParameterDefine* playerParameterDefine(int32_t index) const;
  // Player id 0 or 1 when that player exists; null otherwise.
  Player* player(int32_t id) const;

  // Copies of the environments, for the code that creates script threads.
  ScriptObject commonEnvironment() const { return envCommon; }
  ScriptObject cameraEnvironment() const { return envCamera; }
  ScriptObject brainEnvironment() const { return envBrain; }
  ScriptObject systemEnvironment() const { return envSystem; }
  ScriptObject guideEnvironment() const { return envGuide; }
  ScriptObject playerEnvironment() const { return envPlayer; }
  ScriptObject stageEnvironment() const { return envStage; }

  EngineParams params;
  const char16_t* systemDirectory = nullptr;  // interned, ends in "/"
  const char16_t* seDirectory = nullptr;      // interned, ends in "/"
  VelFile* replaySave = nullptr;              // replay being written; stays open for the whole battle
  // The replay is written to this file beside the target and put in place when the battle ends, so
  // a battle that never reaches its end leaves an earlier replay of the target's name intact.
  std::u16string replaySaveTemporary;
  VelFile* replayRead = nullptr;  // replay being read; closed at the end of set-up
  Stage* stage = nullptr;
  Player* players[kPlayers] = {};
  BulletManager* bulletManager = nullptr;
  Camera* cameras[kPlayers] = {};
  Guide* systemGuide = nullptr;
  Guide* guides[kPlayers] = {};  // by view index
  Scoretips* scoretips = nullptr;
  int32_t drawType = 0;  // 0 no view, 1 one view, 2 two views side by side
  int32_t drawTargetIds[kPlayers] = {kNoPlayer, kNoPlayer};
  Sprite1Engine* sprites1 = nullptr;
  void* seSystemCommon = nullptr;
  ScriptThread* systemScript = nullptr;
  bool drawTypeNormal = false;
  // Updates run so far; the frame an update runs is its number before the update.
  uint32_t frameNumber = 0;
  // The state hash of the last update (StateHash.h), also handed to the debug output with its
  // frame: "[tv::Engine::update] frame N state HASH". Worked out only while the debug output is
  // listened to (platform::debugOutputListened); otherwise it keeps its last value.
  uint64_t stateHash = 0;
  // How often the battle pushed the two players apart, and how many quiescence frames it ran.
  uint32_t pushApartCount = 0;
  uint32_t quiescenceFrameCount = 0;
  int32_t quiescenceOwner = kNoPlayer;
  int32_t quiescenceCount = 0;
  int32_t quiescenceRequestOwner = kNoPlayer;
  int32_t quiescenceRequestCount = 0;
  uint32_t systemParameterCount = 0;
  Parameter* systemParameters = nullptr;
  uint32_t playerParameterDefineCount = 0;
  ParameterDefine* playerParameterDefines = nullptr;
  ScriptObject envCommon;
  ScriptObject envCamera;
  ScriptObject envBrain;
  ScriptObject envSystem;
  ScriptObject envGuide;
  ScriptObject envPlayer;
  ScriptObject envStage;

 private:
  void createEnvironments();
  void releaseEnvironments();
  void openReplay();
  void loadEffects();
  void setupStage();
  void setupPlayers();
  void startBrains();
  void setupCameras();
  void setupViews();
  void writeReplay();
  void stepPlayerGuides();
  void freeParameterTables();
  void destroySystemLayer();
};

// The head-up display of one view ("guidePlayer") or of the whole screen ("guideSystem"): its own
// first-generation sprite engine and script, with the guide as the script's extra context.
class Guide : public ScriptOwner {
 public:
  Guide(Engine* engine, int32_t target) : engine(engine), target(target) {}
  ~Guide() override;
  Guide(const Guide&) = delete;
  Guide& operator=(const Guide&) = delete;

  // (Re)creates the sprite engine and loads the guide script from the system directory.
  void start();

  Engine* engine;
  int32_t target;  // player id 0 or 1, or Engine::kNoPlayer for the system guide
  Sprite1Engine* sprites1 = nullptr;
  ScriptThread* script = nullptr;
};

}  // namespace tv
