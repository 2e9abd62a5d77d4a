// The battle engine's bullet manager: it owns both players' bullet types with their bullets and
// their motions, hands out the handles, queues the bullet requests of scripts and generating bullets,
// and runs the bullets' frame: serving the requests, updating the live bullets, the stage's bullet
// box, hits on the players, erosion between the players' level groups, drawing and the bullet reports
// the AI brains read.
//
// Bullets are made with their type and only move between the type's free list and their owner's
// live list; requests come from a block pool. Handles are non-zero and never reused while the
// manager lives, so a handle of a removed definition, or any value a script made up, names nothing
// and is never followed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "battle/Stage.h"
#include "battle/bullet/Bullet.h"
#include "battle/bullet/BulletBehaviour.h"
#include "battle/bullet/BulletDefine.h"
#include "bulletmotion/BulletPattern.h"
#include "framework/memory/velMemory.h"
#include "render3d/core/TvMath.h"

namespace tv {

class Engine;

// Where a type's bullets get their models: the first loads the type's model, every later one
// duplicates the first one's. The manager's own source loads through the object's loaders; a bench
// without a renderer gives one that builds instances of its own.
class BulletGeometrySource {
 public:
  virtual ~BulletGeometrySource() = default;
  virtual Geometry* load(Bullet& bullet, const char16_t* name);
  virtual Geometry* duplicate(Bullet& bullet, const Geometry& first);
};

class BulletManager : public BulletDefinitions {
 public:
  static constexpr uint32_t kPlayers = 2;
  static constexpr uint32_t kRequestsPerChunk = 256;
  // Requests served in one update at most; the rest wait for the next one.
  static constexpr uint32_t kMaxServedPerUpdate = 65536;

  BulletManager();
  ~BulletManager() override;
  BulletManager(const BulletManager&) = delete;
  BulletManager& operator=(const BulletManager&) = delete;

  // Empty lists, the request pool and the pattern rotations.
  void init(Engine* engine);
  void destroy();
  Engine* engine() const { return engine_; }
  void setGeometrySource(BulletGeometrySource* source) { source_ = source != nullptr ? source : &loader_; }
  // Requests served in one update at most: the engine keeps kMaxServedPerUpdate; a bench may serve
  // fewer.
  void setServingCap(uint32_t cap) { servingCap_ = cap; }

  // bulletDefineType for the calling player: reads the table and makes the type with its bullets.
  int32_t defineType(const ScriptObject& table, const BulletKeys& keys, const Player& caller);
  // Makes a type of a player from a read table: its count bullets (with the model of that name in
  // the directory, none for an empty name) on its free list, its level groups. The handle; 0 (and
  // nothing kept, after the logged error) when a bullet gets no model instance. A loader failure
  // ends the program as the loader does, leaving nothing behind.
  int32_t defineType(int32_t owner, const char16_t* directory, const BulletTypeTable& table);
  // Stores a made type record with count bullets without models.
  int32_t addType(std::unique_ptr<BulletType> type);
  // Compiles a motion table (null after the logged script error) and stores it; 0 when refused.
  int32_t defineMotion(const ScriptObject& table, const BulletKeys& keys);
  int32_t addMotion(std::unique_ptr<BulletMotion> motion);

  // The record a handle names, or null.
  BulletType* findType(int32_t handle) override;
  BulletMotion* findMotion(int32_t handle);
  // The handle of a stored record, or 0.
  int32_t typeHandle(const BulletType& type) const;
  int32_t motionHandle(const BulletMotion& motion) const;
  // A player's level groups (an id other than 0 or 1 is taken as 1, the last player).
  BulletLevelGroups& groupsOf(int32_t owner) override;

  // Bullets of the type not in flight.
  int32_t freeCount(const BulletType& type) const { return type.freeBullets.count; }
  // Whether the motion's type has a free bullet for one more request (bulletCanAdd).
  bool canRequest(const BulletMotion& motion) const;
  // Queues one bullet; false (nothing changes) when the type's free bullets are all spoken for.
  bool request(BulletMotion* motion, int32_t mode, const FixedVec3& position, const float rotation[4],
               Object* target, const FixedVec3& targetOffset, float lockonBias);
  // The queued requests, oldest first.
  const BulletRequest* firstRequest() const { return head_; }

  // The frame, in this order: update, checkStageBox, hitPlayer for player 0 then 1, erode.
  void update();
  void checkStageBox(const FixedBox& box);
  void hitPlayer(Player& player);
  void erode();
  // Every live bullet of owner 0, then of owner 1, in list order.
  void draw(const float lightDirection[3], const float colourA[4], const float colourB[4]);
  // The bullet report of player id, computed at most once a frame: its entry count (0 to 4).
  uint32_t report(int32_t id);
  const std::array<BulletReportEntry, kBulletReportSize>& reportEntries(int32_t id) const {
    return reports_[id == 0 ? 0 : 1];
  }

  // A live bullet back to its type's free list (out of its groups, its effects and voices stopped).
  void release(Bullet& bullet);
  // Every live bullet released, every request forgotten, every pending count 0.
  void clear();
  // Clears, then removes every type and motion player id defined and its level groups.
  void removePlayer(int32_t id);

  // An owner's live bullets, in spawn order.
  const BulletList& live(int32_t owner) const { return live_[owner == 0 ? 0 : 1]; }

  const std::array<std::vector<BulletQuat>, kBulletPatternCount>& patternRotations() const {
    return patterns_;
  }

  // The spawner of generating bullets: a bind's motion handle is looked up here; one that names
  // nothing spawns nothing.
  class Spawner : public BulletSpawner {
   public:
    Spawner(BulletManager& manager, Object* target, float lockonBias)
        : manager_(manager), target_(target), lockonBias_(lockonBias) {}
    bool canSpawn(const BulletBind& bind) override;
    bool spawn(const BulletBind& bind, const FixedVec3& position, const float rotation[4]) override;

   private:
    // The bind's motion, looked up once for a canSpawn and the spawn after it (a spawner lives for
    // one bullet's generation, while no motion comes or goes).
    BulletMotion* motionOf(const BulletBind& bind);

    BulletManager& manager_;
    Object* target_;
    float lockonBias_;
    const BulletBind* lastBind_ = nullptr;
    int32_t lastHandle_ = 0;
    BulletMotion* lastMotion_ = nullptr;
  };

 private:
  struct TypeEntry {
    int32_t handle = 0;
    std::unique_ptr<BulletType> type;
    std::vector<std::unique_ptr<Bullet>> bullets;  // all of the type's bullets, owned
  };
  struct MotionEntry {
    int32_t handle = 0;
    std::unique_ptr<BulletMotion> motion;
  };

  int32_t nextHandle();
  int32_t store(TypeEntry entry);
  bool makeBullets(TypeEntry& entry, const char16_t* directory, const std::u16string& geometryName);
  TypeEntry* entryOf(const BulletType& type);
  const TypeEntry* entryOf(const BulletType& type) const;
  void serve(const BulletRequest& request);
  void clearRequests();
  // An owner's live bullets in list order: the walks after the update read them from this array.
  const std::vector<Bullet*>& liveOrder(int32_t slot);
  // Eroding bullets of group e (player i) against the victims of group v (player j).
  void erodePass(BulletLevelGroup& e, BulletLevelGroup& v, int32_t i, int32_t j);

  Engine* engine_ = nullptr;
  BulletGeometrySource loader_;
  BulletGeometrySource* source_ = &loader_;
  std::vector<TypeEntry> types_;  // definition order
  std::vector<MotionEntry> motions_;
  std::unordered_map<int32_t, size_t> typeIndex_;
  std::unordered_map<int32_t, size_t> motionIndex_;
  int32_t lastHandle_ = 0;
  VelMempool pool_{};
  bool poolReady_ = false;
  BulletRequest* head_ = nullptr;
  BulletRequest* tail_ = nullptr;
  BulletList live_[kPlayers];
  BulletLevelGroups groups_[kPlayers];
  std::array<std::vector<BulletQuat>, kBulletPatternCount> patterns_;
  bool reportComputed_[kPlayers] = {};
  uint32_t reportCount_[kPlayers] = {};
  std::array<BulletReportEntry, kBulletReportSize> reports_[kPlayers];
  uint32_t servingCap_ = kMaxServedPerUpdate;
  bool servingCapWarned_ = false;
  struct Victim {
    int64_t low;  // the span on x that clearlyApart cannot rule out
    int64_t high;
    uint32_t order;  // place in the victim group's list
    Bullet* bullet;
  };
  // erode's scratch lists, kept for their capacity: a pass's victims by span, and those an eroding
  // bullet touches.
  std::vector<Victim> victims_;
  std::vector<Victim> touching_;
};

}  // namespace tv
