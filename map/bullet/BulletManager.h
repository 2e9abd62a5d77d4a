// Map bullets: short-lived model instances that fly by a compiled motion, turn, home in on a target,
// hit the map's shot faces and map objects and spawn further bullets. The bullet manager (one per map
// runtime) owns the types with their pre-made bullets, the motions, the attack dynamics and the pooled
// attack records of objects; it queues spawn requests and runs the bullets' frame.
//
// Nothing is allocated while the game runs: each type makes its bullets up front, requests come from a
// block pool, finished bullets wait one update in dead before they are free again. Handles of types,
// motions and dynamics are non-zero integers that are never reused, so a handle a script made up or
// kept from an earlier map names nothing. Every random value comes from the engine's generator, in a
// fixed order. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/memory/velMemory.h"
#include "map/attack/AttackRecord.h"
#include "map/bullet/QmBulletMotion.h"
#include "map/collision/CollQuery.h"
#include "model3d/L3DAnimInstance.h"
#include "render3d/core/TvMath.h"
#include "renderer/Dv3dObject.h"

namespace qm {

class Engine;
class SpatialIndex;
class BulletManager;

// A queued spawn.
struct BulletRequest {
  // Mode bits.
  static constexpr uint32_t kRelative = 1;     // placed once from the owner's frame
  static constexpr uint32_t kFollow = 2;       // follows the owner
  static constexpr uint32_t kOffsetFixed = 4;  // the target offset is turned once, then kept

  BulletRequest* next = nullptr;
  BulletMotion* motion = nullptr;
  uint32_t mode = 0;
  float position[3] = {0.0f, 0.0f, 0.0f};
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  Object* owner = nullptr;  // referenced
  int32_t attackMask = 0;
  int32_t trackLimit = 0;
  int32_t ownerHeading = 0;
  Object* target = nullptr;  // referenced
  float targetOffset[3] = {0.0f, 0.0f, 0.0f};
  float lockonBias = 1.0f;
  int32_t timeout = -1;
};

class Bullet : public AttackRecord {
 public:
  // Flag bits.
  static constexpr uint32_t kFollowing = 1u << 0;
  static constexpr uint32_t kHasVolumes = 1u << 1;
  static constexpr uint32_t kOffsetFixed = 1u << 2;
  static constexpr uint32_t kOffsetTurned = 1u << 3;
  static constexpr uint32_t kEnd = 1u << 8;
  static constexpr uint32_t kTimedOut = 1u << 9;
  static constexpr uint32_t kLockon = 1u << 16;
  static constexpr uint32_t kLockonContinue = 1u << 17;
  static constexpr uint32_t kAimRecorded = 1u << 18;
  static constexpr uint32_t kLockonXz = 1u << 19;
  static constexpr uint32_t kLockonRotX = 1u << 20;
  static constexpr uint32_t kLockonStrict = 1u << 21;
  static constexpr uint32_t kLockonBits = 0x00FF0000u;
  static constexpr uint32_t kTouchedLand = 1u << 24;
  static constexpr uint32_t kTouchedWall = 1u << 25;
  static constexpr uint32_t kTouchedCeiling = 1u << 26;
  // States.
  static constexpr int32_t kNormal = 0, kFadeout = 1, kHit = 2;

  void start(const BulletRequest& request);
  bool update();
  void runCommands();
  // The turn toward the target this frame (false: none) and the unit aim before "xz" and "rotx".
  bool lockonTurn(float turn[4], float aim[3]);
  // The strict lock-on's roll added to the turn (f and y: the bullet's forward and up before it).
  bool strictRoll(float turn[4], const float f[3], const float y[3]);
  bool runGenerator();
  // Makes the bind's random draws, then queues its request; nothing is queued for a following bind
  // without an owner, a bind of no motion, or a type without room.
  void spawnFromBind(const BulletBind& bind, const float pattern[4]);
  // End clean-up: the follow and end bits cleared, the target let go, the instance's effects and
  // voices stopped, the attack record released.
  void finish();

  BulletManager* manager = nullptr;  // the same keeper as the record's host
  BulletType* type = nullptr;
  uint32_t bulletFlags = 0;
  Dv3dObject model;
  kosm::rcptr<L3DAnimInstance> animations[3];
  const BulletMotion* motion = nullptr;
  int32_t timeout = 0;
  Object* target = nullptr;
  int32_t state = kNormal;
  int32_t frame = 0;
  int32_t attackMask = 0;
  float position[3] = {0.0f, 0.0f, 0.0f};
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float worldPosition[3] = {0.0f, 0.0f, 0.0f};
  float worldRotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  int32_t trackLimit = 0;
  int32_t trackHeading = 0;
  float targetOffset[3] = {0.0f, 0.0f, 0.0f};
  float lockonBias = 1.0f;
  int32_t speed = 0;
  int32_t targetSpeed = 0;
  int32_t acceleration = 0;
  uint32_t cursor = 0;
  float turnLimit = 0.0f;
  float finalLimit = 0.0f;
  float limitStep = 0.0f;
  float aimDirection[3] = {0.0f, 0.0f, 0.0f};
  float spin[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  int32_t generator = 0;
  int32_t remaining = 0;
  int32_t interval = 0;   // genColl: the contact class
  int32_t countdown = 0;  // genColl: the option bits
  const std::vector<BulletBind>* binds = nullptr;
  int32_t pick = 0;  // genSet: the next bind; genPat: the pattern
  // The lock-on's turn by its whole limit, kept for the bits of the limit it was made for (a NaN's
  // bits, which no limit the turn is kept for has, before the first).
  uint32_t limitTurnFor = 0xFFFFFFFFu;
  double limitCosineBound = 0.0;
  float limitHalfSine = 0.0f;
  float limitHalfCosine = 1.0f;
};

// What a type table says.
struct BulletTypeTable {
  std::u16string baseDir;  // empty: the calling script's directory
  std::u16string geometryName;
  ScriptObject notifies;
  int32_t count = 0;
};

// The bulletAdd arguments, as addRequest takes them.
struct BulletLaunch {
  Object* owner = nullptr;
  uint32_t mode = BulletRequest::kRelative;
  float position[3] = {0.0f, 0.0f, 0.0f};
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  int32_t attackMask = 0;
  int32_t trackLimit = 6434;
  int32_t ownerHeading = 0;
  Object* target = nullptr;
  float targetOffset[3] = {0.0f, 0.0f, 0.0f};
  float lockonBias = 1.0f;
  int32_t timeout = -1;
};

class BulletManager final : public BulletDefinitions, public AttackHost {
 public:
  static constexpr uint32_t kRequestsPerChunk = 256;
  static constexpr uint32_t kFreeAttacksAtSetup = 64;
  // Requests served in one update at most; the rest wait for the next one.
  static constexpr uint32_t kMaxServedPerUpdate = 65536;
  // The most bullets one definition or share makes.
  static constexpr int32_t kMaxTypeCount = 65536;

  // What the manager uses of the engine: its generator, spatial index, frame flags and script VM, the
  // merged map for shot queries, and the map objects. The engine's own set-up fills them from itself;
  // a test gives its own.
  struct Services {
    Engine* engine = nullptr;  // models, sound groups, contexts; may be null
    HSQUIRRELVM vm = nullptr;
    VelRandom** random = nullptr;
    SpatialIndex* spatial = nullptr;
    uint32_t* frameFlags = nullptr;
    // Requests served in one update at most; the engine keeps kMaxServedPerUpdate.
    uint32_t maxServedPerUpdate = kMaxServedPerUpdate;
  };

  BulletManager();
  ~BulletManager() override;
  BulletManager(const BulletManager&) = delete;
  BulletManager& operator=(const BulletManager&) = delete;

  void setup(Engine* engine);
  void setup(const Services& services);
  void teardown();

  // The merged map's shot faces (none: shot queries hit nothing) and the objects (none: no owners
  // or targets).
  void setShotMap(const CollMapView& map) {
    shotMap_ = map;
    hasShotMap_ = map.index != nullptr;
  }
  void setObjects(AttackObjects* objects) { objects_ = objects; }
  AttackObjects* objects() const override { return objects_; }
  const Services& services() const { return services_; }

  // ---- Definitions ----
  // A type with its bullets; its handle.
  BulletType* defineType(const BulletTypeTable& table, const char16_t* callerDir);
  // `count` more bullets of the type.
  void makeBullets(BulletType& type);
  int32_t defineMotion(const ScriptObject& table);
  AttackDynamic* defineDynamic(const ScriptObject& table);
  BulletType* findType(int32_t handle) override;
  BulletMotion* findMotion(int32_t handle);
  AttackDynamic* findDynamic(int32_t handle);

  // ---- Requests and the frame ----
  bool addRequest(BulletMotion& motion, const BulletLaunch& launch);
  void update();
  void draw(const float lightDirection[3], const float lightColor[4], const float ambientColor[4]);
  void removeAll(bool keepHistory);
  // The removal history scripts read this frame (null or an array).
  ScriptObject history() const;

  // ---- Attack records of objects ----
  AttackRecord* addAttack(const AttackDefine& definition, Object* owner, uint32_t mask);
  void releaseAttack(AttackRecord& record) override;
  // Notes the record in this frame's targets list (once).
  void noteRecord(AttackRecord& record) override;
  // The end of the damage pass: every noted record delivers its hit; the list is emptied.
  void deliverNoted();
  int32_t nextSerial() override;

  // ---- What bullets use ----
  double randomValue();
  int32_t randomRange(int32_t a, int32_t b);
  void setFrameFlag(uint32_t bit) {
    if (services_.frameFlags != nullptr) *services_.frameFlags |= bit;
  }
  SpatialIndex* spatial() const override { return services_.spatial; }
  HSQUIRRELVM vm() const override { return services_.vm; }
  bool shotQuery(ShotQuery& query);
  const std::array<std::vector<tv::BulletQuat>, tv::kBulletPatternCount>& patternRotations() const {
    return patterns_;
  }
  // Warnings given once per manager.
  static constexpr uint32_t kWarnServingCap = 1u, kWarnBindMotion = 2u, kWarnStaleObject = 4u;
  void warnOnce(uint32_t kind, const char* who, int32_t value);
  // A bind's motion, or null (warned once).
  BulletMotion* bindMotion(int32_t handle);
  void holdObject(Object* object) override;
  void dropObject(Object*& object) override;

  const BulletList& live() const { return live_; }
  const BulletList& dead() const { return dead_; }
  int32_t pendingCount() const { return pendingCount_; }
  const AttackList& freeAttacks() const { return freeAttacks_; }
  const AttackList& activeAttacks() const { return activeAttacks_; }
  const std::vector<std::unique_ptr<BulletType>>& types() const { return types_; }
  int32_t serial = 1;

 private:
  static void linkBullet(BulletList& list, Bullet* bullet);
  static void unlinkBullet(BulletList& list, Bullet* bullet);
  void recycle();
  void remove(Bullet& bullet);
  void releaseRequest(BulletRequest* request);
  void startBullet(const BulletRequest& request);
  void appendHistory(const Bullet& bullet);

  Services services_;
  AttackObjects* objects_ = nullptr;
  CollMapView shotMap_;
  bool hasShotMap_ = false;
  bool ready_ = false;
  std::vector<std::unique_ptr<BulletType>> types_;
  std::vector<std::unique_ptr<BulletMotion>> motions_;
  std::vector<std::unique_ptr<AttackDynamic>> dynamics_;
  std::unordered_map<int32_t, BulletType*> typeIndex_;
  std::unordered_map<int32_t, BulletMotion*> motionIndex_;
  std::unordered_map<int32_t, AttackDynamic*> dynamicIndex_;
  std::unique_ptr<BulletKeys> keys_;
  VelMempool requestPool_{};
  BulletRequest* pendingFirst_ = nullptr;
  BulletRequest* pendingLast_ = nullptr;
  int32_t pendingCount_ = 0;
  BulletList live_;
  BulletList dead_;
  ScriptObject historyA_, historyB_;
  ScriptObject* history_ = &historyA_;
  std::vector<std::unique_ptr<AttackRecord>> attackRecords_;  // every dynamic record, owned
  AttackList freeAttacks_, activeAttacks_, releaseA_, releaseB_;
  AttackList* releasing_ = &releaseA_;
  AttackRecord* targetsFirst_ = nullptr;
  AttackRecord* targetsLast_ = nullptr;
  std::array<std::vector<tv::BulletQuat>, tv::kBulletPatternCount> patterns_;
  bool patternsMade_ = false;
  uint32_t warned_ = 0;
};

// A position p and rotation r relative to an owner at P (1/1024 units) with heading h (1/1024 radian)
// as world values: turned by h about +y, then moved to P.
void bulletOwnerFrame(const tv::FixedVec3& P, int32_t heading, const float p[3], const float r[4],
                      float position[3], float rotation[4]);
// v turned by the quaternion q.
void bulletRotate(const float q[4], const float v[3], float out[3]);

// A new handle: non-zero, never handed out before in this process.
int32_t bulletNewHandle();

}  // namespace qm
