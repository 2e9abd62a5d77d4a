// The battle engine's bullet manager: it owns both players' bullet types and motions, hands out
// their handles and queues the bullet requests of scripts and generating bullets until the next
// frame serves them.
//
// Handles are non-zero and never reused while the manager lives, so a handle of a removed
// definition, or any value a script made up, names nothing and is never followed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "battle/bullet/BulletBehaviour.h"
#include "battle/bullet/BulletDefine.h"
#include "battle/bullet/BulletPattern.h"
#include "framework/memory/velMemory.h"
#include "render3d/core/TvMath.h"

namespace tv {

class Engine;

// One queued bullet: mode 0 world coordinates, 1 relative to the owner, 2 bound to the owner.
struct BulletRequest {
  BulletRequest* next = nullptr;  // queue link
  BulletMotion* motion = nullptr;
  int32_t mode = 0;
  FixedVec3 position;
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  void* target = nullptr;  // the lock-on target object, or null
  FixedVec3 targetOffset;
  float lockonBias = 1.0f;
};

class BulletManager : public BulletDefinitions {
 public:
  static constexpr uint32_t kPlayers = 2;
  static constexpr uint32_t kRequestsPerChunk = 256;

  BulletManager();
  ~BulletManager() override;
  BulletManager(const BulletManager&) = delete;
  BulletManager& operator=(const BulletManager&) = delete;

  // Empty lists, the request pool and the pattern rotations.
  void init(Engine* engine);
  void destroy();

  // Stores a made definition and returns its handle (non-zero).
  int32_t addType(std::unique_ptr<BulletType> type);
  // Compiles a motion table (null after the logged script error) and stores it; 0 when refused.
  int32_t defineMotion(const ScriptObject& table, const BulletKeys& keys);
  int32_t addMotion(std::unique_ptr<BulletMotion> motion);

  // The record a handle names, or null.
  BulletType* findType(int32_t handle) override;
  BulletMotion* findMotion(int32_t handle);
  // A player's level groups (an id other than 0 or 1 is taken as 1, the last player).
  BulletLevelGroups& groupsOf(int32_t owner) override;

  // Bullets of the type not in flight.
  int32_t freeCount(const BulletType& type) const;
  // Whether the motion's type has a free bullet for one more request.
  bool canRequest(const BulletMotion& motion) const;
  // Queues one bullet; false (nothing changes) when the type's free bullets are all spoken for.
  bool request(BulletMotion* motion, int32_t mode, const FixedVec3& position, const float rotation[4],
               void* target, const FixedVec3& targetOffset, float lockonBias);
  // The queued requests, oldest first.
  const BulletRequest* firstRequest() const { return head_; }
  // Takes the oldest request off the queue: its type's pending count falls and a free bullet is
  // taken for it. False when the queue is empty; *served false when the type had no free bullet
  // (the request is dropped). The block returns to the pool; out receives a copy.
  bool serveRequest(BulletRequest& out, bool* served);
  // A bullet of the type comes back from flight.
  void releaseBullet(BulletType& type);

  // Every bullet back, every request forgotten, every pending count 0.
  void clear();
  // Clears, then removes every type and motion player id defined and its level groups.
  void removePlayer(int32_t id);

  const std::array<std::vector<BulletQuat>, kBulletPatternCount>& patternRotations() const {
    return patterns_;
  }

  // The spawner of generating bullets: a bind's motion handle is looked up here; one that names
  // nothing spawns nothing.
  class Spawner : public BulletSpawner {
   public:
    Spawner(BulletManager& manager, void* target, float lockonBias)
        : manager_(manager), target_(target), lockonBias_(lockonBias) {}
    bool canSpawn(const BulletBind& bind) override;
    bool spawn(const BulletBind& bind, const FixedVec3& position, const float rotation[4]) override;

   private:
    BulletManager& manager_;
    void* target_;
    float lockonBias_;
  };

 private:
  struct TypeEntry {
    int32_t handle = 0;
    std::unique_ptr<BulletType> type;
    int32_t free = 0;
  };
  struct MotionEntry {
    int32_t handle = 0;
    std::unique_ptr<BulletMotion> motion;
  };

  int32_t nextHandle();
  TypeEntry* entryOf(const BulletType& type);
  const TypeEntry* entryOf(const BulletType& type) const;
  void clearRequests();

  Engine* engine_ = nullptr;
  std::vector<TypeEntry> types_;  // definition order
  std::vector<MotionEntry> motions_;
  std::unordered_map<int32_t, size_t> typeIndex_;
  std::unordered_map<int32_t, size_t> motionIndex_;
  int32_t lastHandle_ = 0;
  VelMempool pool_{};
  bool poolReady_ = false;
  BulletRequest* head_ = nullptr;
  BulletRequest* tail_ = nullptr;
  BulletLevelGroups groups_[kPlayers];
  std::array<std::vector<BulletQuat>, kBulletPatternCount> patterns_;
};

}  // namespace tv
