// Map objects: the scene objects of the map engine (characters, props, platforms), each driven by its
// own script. An object has a fixed-point position and heading, a movement mode solved against the
// map's collision faces once a frame (none, land, air, or carried by its own collision map), sound
// groups, two damage slots and a body in the engine's spatial index through which walkers meet it.
//
// The engine's object manager owns the objects of one map run in three lists sharing one link:
// live (updated and drawn, objects with a collision map first), held (exit requested while
// references are held) and dead (freed at the end of the next update). Scripts create objects with
// `objectCreate`; an object's own script steers it through the object natives, which always act on
// the calling object.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/rcptr.h"
#include "framework/memory/velMemory.h"
#include "map/ScriptContext.h"
#include "map/attack/AttackRecord.h"
#include "map/cache/QmModelCache.h"
#include "map/collision/CollQuery.h"
#include "map/collision/CollWalk.h"
#include "map/spatial/CollisionVolume.h"
#include "map/spatial/SpatialIndex.h"
#include "model3d/L3DAnimInstance.h"
#include "render3d/core/TvMath.h"
#include "renderer/Dv3dObject.h"
#include "script/ScriptObject.h"

struct L3D_PARTINST_NODE;
class LMat;

namespace qm {

class Object;
class ObjectManager;
struct MapFace;
struct CollMap;

struct ObjectGeometry;
struct DecalHandle;
class DecalDrawTarget;
class MapRuntime;

// 3 x 4 transforms kept in the rows of an LMat (translation in the last row): M maps v to
// ((v + t) . R) x s, R the rotation of q; concatTransform is A followed by B.
LMat makeScaledTransform(const float q[4], const float t[3], const float s[3]);
LMat concatTransform(const LMat& a, const LMat& b);

// An animation of a geometry's model as the object's script holds it; the empty record has none.
struct ObjectAnimation {
  ObjectGeometry* geometry = nullptr;
  kosm::rcptr<L3DAnimInstance> animation;
};

// A model the object loaded from its directory: a counted model-cache entry, the geometry's own
// instance of it and a record per animation of the model.
struct ObjectGeometry {
  // Flag bits: the model has collision groups of id 0, 3, 6, 4; an animation of it is in use.
  static constexpr uint32_t kBodyGroups = 1u, kSlot0Groups = 2u, kSlot1Groups = 4u, kAttackGroups = 8u,
                            kInUse = 16u;
  Engine* engine = nullptr;
  uint32_t flags = 0;
  ModelEntry* model = nullptr;
  Dv3dObject instance;
  std::vector<std::unique_ptr<ObjectAnimation>> animations;
  ObjectAnimation* defaultAnimation = nullptr;

  ObjectGeometry() = default;
  ~ObjectGeometry();
  ObjectGeometry(const ObjectGeometry&) = delete;
  ObjectGeometry& operator=(const ObjectGeometry&) = delete;
};

// A further model attached to the object, or to a part of its current model (the joint), with its
// own offset, rotation and scale.
struct ExtendedAnimation {
  ObjectAnimation* animation = nullptr;
  float offset[3] = {0.0f, 0.0f, 0.0f};
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float scale[3] = {1.0f, 1.0f, 1.0f};
  L3D_PARTINST_NODE* joint = nullptr;
};

// Spatial masks of a body: standing on land (blocks walkers), in the air (does not).
inline constexpr uint32_t kBodyOnLandMask = 0x1000000;
inline constexpr uint32_t kBodyInAirMask = 0x2000000;

// The object's element in the spatial index; top and bottom are offsets from position.y.
struct ObjectBody : SpatialElement {
  tv::FixedVec3 position{};
  int32_t radius = 0;
  int32_t radiusSquared = 0;
  int32_t top = 0;
  int32_t bottom = 0;
  Object* owner = nullptr;
};

// One entry of a damage slot's hit history: free while age is 0.
struct DamageHistoryEntry {
  uint32_t age = 0;
  const void* attack = nullptr;
};

// A damage slot: a collision volume refreshed from the current model every frame, with its query
// mask (low 8 bits; 0 disables the slot), its mode flag (bit 0: every contact is a hit), its
// reference point, the hit history and the notifies delivered since the object's last update. The
// volume is a spatial element whose owner is the object.
struct DamageSlot {
  static constexpr uint32_t kHistorySize = 32;
  uint32_t mask = 0;
  int32_t flag = 0;
  CollisionVolume volume;
  Object* owner = nullptr;
  tv::FixedVec3 centre{};
  DamageHistoryEntry history[kHistorySize];
  ScriptObject notifies;
  ScriptObject systemNotify;
};

// What objectCreate hands the manager.
struct ObjectCreateOptions {
  uint32_t bits = 0;  // bit 0: one reference held and the object returned; bit 1: placed on the land below
  tv::FixedVec3 position{};
  int32_t heading = 0;
};

class Object : public ScriptContext {
 public:
  // Flag bits.
  static constexpr uint32_t kHidden = 1u, kLandHeadingAbsolute = 2u, kAirHeadingAbsolute = 4u,
                            kAirKeepLand = 8u, kPushOutPending = 16u, kNoCollMoveCheck = 32u;
  // Movement modes.
  enum MoveMode : int32_t { kMoveNone = 0, kMoveLand = 1, kMoveAir = 2, kMoveMap = 3 };
  // Move result bits.
  static constexpr uint32_t kResultBlocked = 1u, kResultStopped = 2u, kResultCeiling = 4u, kResultSlip = 8u,
                            kResultEvent = 16u;
  // Exit states.
  enum ExitState : int32_t { kLive = 0, kHeld = 1, kDead = 2 };

  Object();
  ~Object() override;

  // ---- base natives ----
  int32_t getStatus() override { return exitState; }
  // A script gives back only references scripts took: a release beyond them is ignored, so no
  // script can take away the references bullets and requests hold.
  void addScriptRef() override;
  void releaseScriptRef() override;

  // Every reference, the engine's (bullets, requests, the attack) and the scripts' alike.
  void addRef() { ++refCount; }
  void releaseRef();
  void getPos(float out[3]) override;
  void* seGroupOf(bool voice) override { return voice ? voiceGroup : seGroup; }

  void requestExit();
  // objectRequestExit: the exit request and the shadow's removal, only while live.
  void requestExitFromScript();
  void place(const tv::FixedVec3& p);
  void placeOnLand(const tv::FixedVec3& p);
  void placeOnFace(MapFace* face, const tv::FixedVec3& p);
  void setLand(MapFace* face);
  void setHeading(int32_t angle);
  void setTrackHeading(int32_t angle) { trackHeading = tv::wrapAngle(angle); }

  // The movement setters of the natives (speeds in world units, angles in degrees).
  void moveNone() { moveMode = kMoveNone; }
  void moveLand(float speed, float degrees);
  void moveAir(float up, float speed, float degrees, bool keepLand);
  void moveMap(float vertical, float distance, float degrees, int32_t options);
  void setMoveLandOption(int32_t bits, const ScriptObject& table);
  void setMoveAirOption(int32_t bits, const ScriptObject& table);

  // Builds the object's collision map from the model of that name in its directory, once; the object
  // leaves its land face and stops moving.
  void loadCollMap(const char16_t* modelName);
  // Enables or disables the collision map; nothing without one.
  void setCollMapEnable(bool enable);

  // The n-th enabled event of the attribute of the face under the object, or null.
  ScriptObject getMapEvent(int32_t n) const;
  // The group number of the face under the object, -1 when there is none.
  int32_t underLandGroup() const;

  // Damage: the slot's hit history (true: a new hit) and the delivery of a notify table.
  bool registerHit(uint32_t slot, const void* attack);
  void deliverDamage(uint32_t slot, const ScriptObject& table);
  // The object's attack: the current one is removed, then, when mask & 0xFF is not 0, one made from
  // the dynamic's definition takes its place.
  void setAttackDynamic(const AttackDynamic& dynamic, int32_t mask);
  void removeAttack();

  // One frame: the script step, the movement, the models, the slots.
  void update();
  // Draws the current model and the extended animations' models unless hidden.
  void draw(const float lightDirection[3], const float lightColor[4], const float ambientColor[4]);

  // ---- models and animations ----
  ObjectGeometry* loadGeometry(const char16_t* modelName);
  // Whether the pointer names a geometry, or an animation record, of this object.
  ObjectGeometry* findGeometry(const void* handle) const;
  ObjectAnimation* findAnimation(const void* handle) const;
  // The record whose animation data has exactly this name (multibyte bytes), else the default.
  static ObjectAnimation* getAnimation(ObjectGeometry& geometry, const char16_t* animationName);
  void setCurrentAnimation(ObjectAnimation& animation);
  void addCurrentAnimation(ObjectAnimation& animation);
  void stopAnimation(ObjectAnimation& animation);
  static int32_t animationLastFrame(const ObjectAnimation& animation);
  static int32_t animationLoopFrame(const ObjectAnimation& animation);
  void setExtendAnimationCount(int32_t count);
  // Entry indices outside the array are ignored.
  void setExtendAnimation(int32_t index, ObjectAnimation* animation);
  void addExtendAnimation(int32_t index, ObjectAnimation& animation);
  void setExtendAnimationExtra(int32_t index, const ScriptObject& table);

  // ---- effects, shadow, decals ----
  void showEffect(int32_t number, const ScriptObject& table);
  void setShadow(const DecalHandle* decal, const ScriptObject& table);
  void clearShadow();
  // The shadow's decal, alpha and matrix (world to decal space) for this frame.
  const DecalHandle* getShadow(float& alpha, LMat& matrix) const;
  void registDecal(const DecalHandle* decal, const ScriptObject& table);

  // Degrees to a fixed-point angle, and a heading back to degrees.
  static int32_t angleOf(float degrees);
  static float degreesOf(int32_t heading) { return static_cast<float>(heading) * 0.05595291f; }

  // Fields, in their order of use.
  VelListLink landLink{};
  ObjectManager* manager = nullptr;
  VelListLink listLink{};
  const char16_t* group = nullptr;
  const char16_t* name = nullptr;
  int32_t exitState = kLive;
  int32_t refCount = 0;
  int32_t scriptRefs = 0;  // the part of refCount that scripts hold (creation handle, baseAddRef)
  uint32_t flags = 0;
  void* seGroup = nullptr;
  void* voiceGroup = nullptr;
  std::vector<std::unique_ptr<ObjectGeometry>> geometries;
  ObjectGeometry* currentGeometry = nullptr;
  ObjectAnimation* currentAnimation = nullptr;
  std::vector<ExtendedAnimation> extendedAnimations;
  const DecalHandle* shadowDecal = nullptr;
  VelListLink shadowLink{};
  float shadowBase[4][4] = {};
  float shadowAlpha = 0.0f;
  float heightScale = 0.0f;
  float heightScaleMin = 0.0f;
  float heightScaleMax = 0.0f;
  tv::FixedVec3 position{};
  int32_t heading = 0;
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  int32_t trackHeading = 0;
  MapFace* land = nullptr;
  MapFace* under = nullptr;
  int32_t ground = 0;
  int32_t moveMode = kMoveNone;
  uint32_t moveResult = 0;
  float moveDir[3] = {0.0f, 0.0f, 1.0f};
  float reflect[3] = {0.0f, 0.0f, 1.0f};
  LandMoveQuery pushQuery;
  LandMoveQuery landQuery;
  AirMoveQuery airQuery;
  int32_t mapOption = 0;
  int32_t moveA = 0;
  int32_t moveSpeed = 0;
  int32_t moveHeading = 0;
  int32_t mapTurn = 0;
  tv::FixedVec3 mapPivot{};
  ObjectBody body;
  DamageSlot slots[2];
  AttackRecord* attack = nullptr;
  CollMap* collMap = nullptr;

 private:
  friend class ObjectManager;
  void moveWithCollMap();
  void moveOrdinary();
  void groundBelow();
  void refreshSlots();
  void sizeBody();
  void stepModels();
  void stepExtendedAnimations();
  void releaseModels();
  void placeBody();
  void teardown();
};

class ObjectManager : public AttackObjects {
 public:
  ObjectManager();
  ~ObjectManager() override;
  ObjectManager(const ObjectManager&) = delete;
  ObjectManager& operator=(const ObjectManager&) = delete;

  void setup(Engine* owner);
  // A new object, its script's init run; the object when option bit 0 is set, else null.
  Object* create(const char16_t* groupName, const char16_t* objectName, const ObjectCreateOptions& options,
                 const ScriptObject& args);
  void update();
  // The damage pass after the bullets have moved: every live object's slots against the attack
  // volumes in reach, then the noted hits delivered.
  void postPass();
  void drawFirst(const float lightDirection[3], const float lightColor[4], const float ambientColor[4]);
  void drawSecond(const float lightDirection[3], const float lightColor[4], const float ambientColor[4]);
  void freeAll();
  void moveToFront(Object& object);
  // Every object leaves the face it stands on and forgets the face under it (the map's faces are
  // about to be replaced).
  void leaveFaces();
  // Floods the shadow of every shadowed object that has a face under it.
  void drawShadows(MapRuntime& map, DecalDrawTarget& target);

  // The face lists' link offset and release for the map runtime's object lists.
  static size_t landLinkOffset();
  static void releaseFromFace(void* user, void* element);

  // The map's collision view and the body index as the walkers ask it.
  bool hasMap() const;
  CollMapView mapView() const;
  CollObjectTree& objectTree() { return *tree_; }

  // ---- AttackObjects: what bullets and attacks ask of the objects ----
  Object* objectOf(ScriptContext* context) override;
  void addRef(Object& object) override { object.addRef(); }
  void releaseRef(Object& object) override { object.releaseRef(); }
  bool hasExited(const Object& object) override { return object.exitState != Object::kLive; }
  tv::FixedVec3 position(const Object& object) override { return object.position; }
  int32_t heading(const Object& object) override { return object.heading; }
  int32_t trackHeading(const Object& object) override { return object.trackHeading; }
  tv::FixedVec3 slotCentre(const Object& object, int32_t slot) override;
  bool registerHit(Object& object, int32_t slot, AttackRecord& attack) override;
  void deliverDamage(Object& object, int32_t slot, const ScriptObject& table) override;

  Engine* engine = nullptr;
  const char16_t* objectDir = nullptr;
  // Scratch lists of the collision maps' moves, kept between frames.
  std::vector<Object*> collMapObjects;
  std::vector<int32_t> collMapAllowed;
  std::vector<std::pair<Object*, MapFace*>> collMapRiders;
  VelList live{};
  VelList held{};
  VelList dead{};
  VelList shadowed{};
  VelListLink* drawCursor = nullptr;

 private:
  static CollCylinder readBody(const SpatialElement& element);
  std::unique_ptr<SpatialCylinderTree> tree_;
};

}  // namespace qm
