// The moving, animated things of the battle: tv::Object (a fixed-point position, a quaternion, a
// small per-axis motion model and the models it owns) and tv::Player, one of the two fighters, with
// its controller, script, parameters, body bounds, hurt and attack spheres and attack definitions.
// Bullets derive from tv::Object too.
//
// Positions, moves and radii are in 1/1024 of a world unit; stored angles use 6434 units per turn.
// The battle frame steps both players (step), cuts their moves against the stage and each other,
// then runs collide on each and resolveAttack once.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "base/rcptr.h"
#include "battle/Attack.h"
#include "battle/Parameter.h"
#include "model3d/L3DAnimInstance.h"
#include "model3d/L3DObjectData.h"
#include "model3d/L3DObjectInstance.h"
#include "render3d/core/TvMath.h"
#include "script/ScriptHost.h"

class Controller;
class ScriptThread;

namespace tv {

class Engine;
struct Geometry;

// One animation of a geometry; a null instance is the empty default of a model without "default".
struct Animation {
  Geometry* geometry = nullptr;
  kosm::rcptr<L3DAnimInstance> instance;

  // The data's last frame; 0 for the empty default.
  uint32_t lastFrame() const;
  // min(data loop frame + 1, data last frame), unsigned; 0 for the empty default.
  uint32_t loopFrame() const;
};

// Collision-type flag bits of a geometry.
constexpr uint32_t kGeometryBody = 1;    // collision groups of type 0
constexpr uint32_t kGeometryHurt = 2;    // of type 3
constexpr uint32_t kGeometryAttack = 4;  // of type 4

// One loaded model with its own instance and animations.
struct Geometry {
  kosm::rcptr<L3DObjectData> data;
  kosm::rcptr<L3DObjectInstance> instance;
  uint32_t collisionFlags = 0;
  std::list<Animation> animations;  // stable addresses: scripts hold them
  Animation* defaultAnimation = nullptr;

  // True when some collision group of the model data has the type.
  bool hasCollisionType(uint32_t type) const;
  // The first animation whose data name equals name (ASCII letters without case), else the default.
  Animation* findAnimation(const char16_t* name);
  // The same with a multibyte name.
  Animation* findAnimationMb(const char* name);
};

struct FixedSphere {
  int32_t x = 0, y = 0, z = 0, r = 0;
};

// Collision spheres in world space with their bounding sphere; radius 0 is an empty set.
struct SphereSet {
  FixedVec3 centre;
  int32_t radius = 0;
  int32_t count = 0;
  std::vector<FixedSphere> spheres;  // the first count entries are the set

  // Inline: every bullet rebuilds its set each frame.
  void clear(const FixedVec3& at) {
    centre = at;
    radius = 0;
    count = 0;
  }
  void append(const FixedSphere& s) {
    if (static_cast<size_t>(count) < spheres.size()) {
      spheres[static_cast<size_t>(count)] = s;
    } else {
      spheres.push_back(s);
    }
    ++count;
  }
  // True when the sets touch (touching counts): first the bounding spheres, then the spheres pairwise.
  bool overlaps(const SphereSet& other) const;
};

struct BodyBounds {
  FixedVec3 previousPosition;
  int32_t radius = 0;
  int32_t radiusSquared = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};

// Object flag bits.
constexpr uint32_t kObjectLinked = 1;
constexpr uint32_t kObjectAnnounceRelease = 2;
constexpr uint32_t kObjectHidden = 4;

// Move-result bits per axis (x << 0, y << 3, z << 6): the actual move differs from the requested
// one; it is less than half of it; it is zero.
constexpr uint32_t kMoveDiffers = 1;
constexpr uint32_t kMoveUnderHalf = 2;
constexpr uint32_t kMoveZero = 4;

// Move flag: the speed is in world axes.
constexpr uint32_t kMoveWorldAxes = 1;

class Object {
 public:
  Object() = default;
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  virtual void destroy();
  virtual void draw(const float lightDirection[3], const float colourA[4], const float colourB[4]);
  // The model instance draw shows: the current geometry's, none while hidden or without one.
  L3DObjectInstance* drawnInstance() const {
    if (currentGeometry == nullptr || (flags & kObjectHidden) != 0) return nullptr;
    return currentGeometry->instance.Get();
  }
  virtual void objectReleased(Object* object);

  // directory is interned by the script host.
  void init(Engine* owner, const char16_t* dir, int32_t objectKind, const FixedVec3& pos, const float rot[4]);

  Geometry* loadGeometry(const char16_t* name);
  Geometry* duplicateGeometry(const Geometry& source);
  // Takes the geometry (owned from here), sets its collision flags and builds its animations.
  Geometry* addGeometry(std::unique_ptr<Geometry> geometry);
  void clearGeometries();

  void setAnimation(Animation* animation);
  void addAnimation(Animation* animation);
  void stopInstanceEffects();

  void computeMove();
  void applyMove();
  void setMove(int32_t x, int32_t y, int32_t z);

  // Rebuilds set from the geometry's current instance: enabled collision groups of the type.
  static void collectSpheres(SphereSet& set, const Geometry* geometry, uint32_t type, const FixedVec3& pos);

  void playEffect(const FixedVec3& pos, int32_t number, bool system, int32_t life, const float rot[4],
                  const float scale[3]);
  void unlink();

  Engine* engine = nullptr;
  const char16_t* directory = nullptr;
  int32_t kind = 0;  // 0 player, 1 bullet
  uint32_t flags = 0;
  Object* self = nullptr;
  FixedVec3 position;
  float rotation[4] = {0, 0, 0, 1};
  FixedVec3 speed;
  FixedVec3 targetSpeed;
  FixedVec3 acceleration;
  int32_t bias[3] = {kFixedOne, kFixedOne, kFixedOne};
  FixedVec3 requestedMove;
  FixedVec3 actualMove;
  uint32_t moveFlags = 0;
  uint32_t moveResult = 0;
  std::list<std::unique_ptr<Geometry>> geometries;
  Geometry* currentGeometry = nullptr;
  Animation* currentAnimation = nullptr;
};

class Player : public Object, public ScriptOwner {
 public:
  Player() = default;
  ~Player() override;

  void destroy() override;

  // Links the player, takes the controller (owned) and loads its script.
  void setup(int32_t startAngle, Engine* owner, int32_t playerId, const char16_t* dir, Controller* input,
             const FixedVec3& startPosition);
  // Returns the player to a fresh state (but position, rotation, rot, rot track and controller) and
  // loads the script "main" of its directory.
  void loadScript();
  void step();
  void collide();
  void computeBodyBounds();
  void setRot(int32_t n);
  void setRotTrack(int32_t n);

  // Parameter index a script or a notification gave; null outside the table.
  Parameter* parameter(int32_t index) const;

  // Attacks: definitions are deep copies (absent lists read as empty).
  int32_t addAttackDefine(const NotifyDefine& record);
  AttackDefine* findAttackDefine(int32_t handle);
  // Sets the current attack; false (and nothing changed) for a handle that names no definition.
  bool setAttackDefine(int32_t handle);
  void clearAttackDefine();
  void clearAttackDefines();

  // One attack test of the battle frame over the engine's players.
  static void resolveAttack(Engine& engine);
  static void resolveAttack(Player& attacker, Player& victim);
  // Applies a notify list (closed by index -1; null applies nothing) to victim; direction points
  // from the source of the hit to the victim.
  static void applyNotify(Player& victim, const std::vector<NotifyEntry>* pairs, const FixedVec3& direction);
  // Replaces the conditions of one parameter from [index0, factor0, ...] already read; false for an
  // index outside the table.
  bool setParameterCondition(int32_t index, const std::vector<std::pair<int32_t, float>>& entries,
                             int32_t limit);

  int32_t id = 0;
  Controller* controller = nullptr;
  ScriptThread* script = nullptr;
  int32_t parameterCount = 0;
  Parameter* parameters = nullptr;
  int32_t rot = 0;
  int32_t rotTrack = 0;
  BodyBounds bodyBounds;
  SphereSet hurtSpheres;
  FixedVec3 bodyCentre;
  bool damaged = false;
  int32_t damageRot = 0;
  std::list<AttackDefine> attackDefines;
  AttackDefine* currentAttack = nullptr;
  SphereSet attackSpheres;

 private:
  void freeParameters();
  int32_t nextAttackHandle = 1;
};

}  // namespace tv
