/*
 * Implements the battle's moving objects and players. It loads geometries with their animations
 * and collision flags, moves objects in fixed point where 1024 units make one model unit, tests
 * sphere sets against each other, and runs each player's script and parameters. In each frame
 * Player::step refreshes input, runs the script and computes the move; Player::collide then
 * applies the move and gathers hurt and attack spheres at the new position. Player::setup
 * initialises the object, links it and loads the script, and unlinking tells every player of the
 * engine that the object is gone.
 */
#include "battle/Player.h"

#include "battle/PlayerView.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "app/Controller.h"
#include "base/DString.h"
#include "battle/BattleEngine.h"
#include "battle/bullet/BulletManager.h"
#include "framework/file/velPath.h"
#include "model3d/L3DEffectManager.h"
#include "renderer/Render3dService.h"
#include "renderer/Dv3dObject.h"
#include "renderer/L3DRenderer.h"
#include "script/ScriptHost.h"

namespace tv {

namespace {

// The collision group types used for a geometry's flags, the hurt and attack sphere sets and the
// body bounds.
constexpr uint32_t kCollisionTypeBody = 0;
constexpr uint32_t kCollisionTypeHurt = 3;
constexpr uint32_t kCollisionTypeAttack = 4;

// Truncation towards zero with values outside 32 bits giving INT32_MIN, as the processor does.
int32_t truncToInt(float v) {
  // NaN fails both comparisons, so it also gives INT32_MIN, and the cast below only ever sees
  // values inside the range.
  if (!(v > -2147483649.0f && v < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// The speed's approach to the target along one axis, then the bias pull of the target.
void approach(int32_t& s, int32_t& t, int32_t c, int32_t b) {
  // The speed s moves by c towards the target t without passing it, summed in 64 bits: s = 100, t
  // = 250, c = 100 gives 200, then 250 on the next call. An acceleration whose sign points away
  // from the target leaves the speed unchanged.
  if (c >= 0 && s < t) {
    const int64_t next = int64_t{s} + c;
    s = next >= t ? t : static_cast<int32_t>(next);
  } else if (c < 0 && s > t) {
    const int64_t next = int64_t{s} + c;
    s = next <= t ? t : static_cast<int32_t>(next);
  }
  // A bias below kFixedOne pulls the target towards the new speed by b/1024 of the gap: b = 512, s
  // = 0, t = 1000 gives 1000 - 500 = 500. The subtraction is unsigned, so it wraps rather than
  // overflowing a signed type.
  if (b < kFixedOne) {
    const float gap = static_cast<float>(int64_t{s} - t);
    t = static_cast<int32_t>(
        static_cast<uint32_t>(t) -
        static_cast<uint32_t>(truncToInt(gap * static_cast<float>(b) * (-1.0f / 1024.0f))));
  }
}

// Gives three bits for one axis, or 0 when the actual move equals the requested one. Otherwise it
// sets differs, adds under-half when the actual move falls short of half the request in its
// direction, and adds zero when nothing moved. For example, request 100 with actual 40 gives
// differs and under-half, since 50 > 40.
uint32_t axisResult(int32_t r, int32_t a) {
  if (a == r) return 0;
  uint32_t bits = kMoveDiffers;
  if ((r > 0 && (r >> 1) > a) || (r < 0 && (r >> 1) < a)) bits |= kMoveUnderHalf;
  if (a == 0) bits |= kMoveZero;
  return bits;
}

bool sameNameNoCase(const kosm::DString& name, const char* text, uint32_t length) {
  // Lengths are compared first, so a name that merely begins with the text does not match.
  if (name.GetLength() != length) return false;
  return kosm::DString::_CompareNoCaseN(name.GetString(), kosm::rcptr<char>::Borrow(const_cast<char*>(text)),
                                        length) == 0;
}

}  // namespace

// ---- Animation and geometry ----

uint32_t Animation::lastFrame() const {
  if (!instance) return 0;
  const kosm::rcptr<L3DAnimData> data = instance->GetAnimData();
  return data ? data->lastFrame : 0;
}

uint32_t Animation::loopFrame() const {
  if (!instance) return 0;
  const kosm::rcptr<L3DAnimData> data = instance->GetAnimData();
  if (!data) return 0;
  // Gives the frame after the loop frame, capped at the last frame: loop 9 with last 30 gives 10,
  // and loop 40 with last 30 gives 30.
  const uint32_t loop = data->loopFrame + 1u;
  return loop < data->lastFrame ? loop : data->lastFrame;
}

bool Geometry::hasCollisionType(uint32_t type) const {
  if (!data) return false;
  kosm::DList<L3DCollGroupData>& groups = data->collGroups;
  for (auto it = groups.Begin(); it != groups.End(); it = groups.Next(it)) {
    if (groups.GetData(it)->type == type) return true;
  }
  return false;
}

Animation* Geometry::findAnimation(const char16_t* name) {
  char text[kDv3dNameSize];
  // The wide name is converted into a buffer of kDv3dNameSize before the search.
  dv3dToMultiByte(name, text);
  return findAnimationMb(text);
}

Animation* Geometry::findAnimationMb(const char* name) {
  const uint32_t length = static_cast<uint32_t>(std::char_traits<char>::length(name));
  for (Animation& animation : animations) {
    if (!animation.instance) continue;
    const kosm::rcptr<L3DAnimData> data = animation.instance->GetAnimData();
    if (data && sameNameNoCase(data->name, name, length)) return &animation;
  }
  // An unmatched name gives the geometry's default animation rather than null.
  return defaultAnimation;
}

// ---- Sphere sets ----

namespace {

bool spheresTouch(int32_t ax, int32_t ay, int32_t az, int32_t ar, int32_t bx, int32_t by, int32_t bz,
                  int32_t br) {
  // Spheres apart by clearly more than their radii on one axis cannot touch, whatever the rounding
  // of the test below: most pairs of a frame end here, without floating point.
  const int64_t sum = int64_t{ar} + br;
  const int64_t r64 = sum < 0 ? -sum : sum;  // the test below squares it
  // The reach adds 1/256 of the radii and 16 units of slack: radii 1000 and 24 give 1024 + 4 + 16
  // = 1044, so centres 1100 apart on x are rejected here.
  const int64_t reach = r64 + (r64 >> 8) + 16;
  const int64_t d[3] = {int64_t{ax} - bx, int64_t{ay} - by, int64_t{az} - bz};
  for (int64_t v : d) {
    if (v > reach || -v > reach) return false;
  }
  const float scale = 1.0f / 1024.0f;
  const float dx = static_cast<float>(int64_t{ax} - bx) * scale;
  const float dy = static_cast<float>(int64_t{ay} - by) * scale;
  const float dz = static_cast<float>(int64_t{az} - bz) * scale;
  const float r = static_cast<float>(int64_t{ar} + br) * scale;
  // Spheres exactly the sum of their radii apart count as touching.
  return r * r >= dx * dx + dy * dy + dz * dz;
}

}  // namespace

bool SphereSet::overlaps(const SphereSet& other) const {
  // The bounding spheres are tested first. Only if they touch are all pairs of member spheres
  // tried, and the first touching pair answers true.
  if (!spheresTouch(centre.x, centre.y, centre.z, radius, other.centre.x, other.centre.y, other.centre.z,
                    other.radius)) {
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    const FixedSphere& a = spheres[static_cast<size_t>(i)];
    for (int32_t j = 0; j < other.count; ++j) {
      const FixedSphere& b = other.spheres[static_cast<size_t>(j)];
      if (spheresTouch(a.x, a.y, a.z, a.r, b.x, b.y, b.z, b.r)) return true;
    }
  }
  return false;
}

// ---- Object ----

Object::~Object() { Object::destroy(); }

void Object::destroy() {
  // A null engine marks an object that is already destroyed, so the destructor after an explicit
  // destroy does nothing more.
  if (engine == nullptr) return;
  unlink();
  clearGeometries();
  engine = nullptr;
}

void Object::draw(const float lightDirection[3], const float colourA[4], const float colourB[4]) {
  L3DObjectInstance* instance = drawnInstance();
  if (instance == nullptr) return;
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr) return;
  renderer->SetLightDirection(lightDirection);
  renderer->DrawObjectInstance(*instance, colourA, colourB, 0);
}

void Object::objectReleased(Object*) {}

void Object::init(Engine* owner, const char16_t* dir, int32_t objectKind, const FixedVec3& pos,
                  const float rot[4]) {
  engine = owner;
  // With an engine and a script host, the directory is interned; otherwise the caller's pointer is
  // stored as given.
  directory = (owner != nullptr && owner->scriptHost != nullptr && dir != nullptr)
                  ? owner->scriptHost->internDir(dir)
                  : dir;
  kind = objectKind;
  flags = 0;
  self = nullptr;
  position = pos;
  for (int i = 0; i < 4; ++i) rotation[i] = rot[i];
  speed = targetSpeed = acceleration = FixedVec3{};
  // A bias of kFixedOne turns off approach's pull on the target.
  bias[0] = bias[1] = bias[2] = kFixedOne;
  requestedMove = actualMove = FixedVec3{};
  moveFlags = 0;
  moveResult = 0;
  clearGeometries();
}

void Object::clearGeometries() {
  // These point into the list, so they are dropped before it is cleared.
  currentGeometry = nullptr;
  currentAnimation = nullptr;
  geometries.clear();
}

Geometry* Object::loadGeometry(const char16_t* name) {
  auto geometry = std::make_unique<Geometry>();
  constexpr uint32_t kListCapacity = 256;
  char16_t list[kListCapacity];
  list[0] = 0;
  if (engine != nullptr) {
    // The list from buildSeGroupList is drawn from the stage and object directories; without an
    // engine it stays the empty string.
    engine->buildSeGroupList(kListCapacity, list, engine->params.stageDirectory.c_str(), directory, false);
  }
  char16_t path[kDv3dPathSize];
  // The name is resolved relative to the object's directory.
  velPathResolve(path, directory, kDv3dPathSize, name);
  Dv3dObject object;
  Dv3dObject::loadWithSe(list, engine != nullptr ? engine->system : nullptr, object, path, kListCapacity);
  geometry->data = object.data;
  geometry->instance = object.instance;
  // The loader's own handles are reset once the geometry has taken them.
  object.instance.Reset();
  object.data.Reset();
  return addGeometry(std::move(geometry));
}

Geometry* Object::duplicateGeometry(const Geometry& source) {
  Dv3dObject from;
  from.data = source.data;
  from.instance = source.instance;
  Dv3dObject object;
  // Makes a new instance of the source's model; the temporaries' handles are reset afterwards.
  Dv3dObject::duplicate(from, object);
  auto geometry = std::make_unique<Geometry>();
  geometry->data = object.data;
  geometry->instance = object.instance;
  object.instance.Reset();
  object.data.Reset();
  from.instance.Reset();
  from.data.Reset();
  return addGeometry(std::move(geometry));
}

Geometry* Object::addGeometry(std::unique_ptr<Geometry> geometry) {
  // Listed first: a failure below frees it with the list's other entries' owner, never leaks it.
  geometries.push_back(std::move(geometry));
  Geometry& g = *geometries.back();
  // The flags record which of the body, hurt and attack collision types the model has.
  g.collisionFlags = 0;
  if (g.hasCollisionType(kCollisionTypeBody)) g.collisionFlags |= kGeometryBody;
  if (g.hasCollisionType(kCollisionTypeHurt)) g.collisionFlags |= kGeometryHurt;
  if (g.hasCollisionType(kCollisionTypeAttack)) g.collisionFlags |= kGeometryAttack;
  try {
    g.animations.clear();
    g.defaultAnimation = nullptr;
    if (g.data && g.instance) {
      kosm::DList<L3DAnimData>& anims = g.data->anims;
      for (auto it = anims.Begin(); it != anims.End(); it = anims.Next(it)) {
        const kosm::rcptr<L3DAnimData> data = anims.GetData(it);
        // Animations that dv3dIsNotEditViewAnim rejects are not listed.
        if (!dv3dIsNotEditViewAnim(data->name.Get())) continue;
        Animation& animation = g.animations.emplace_back();
        animation.geometry = &g;
        animation.instance = g.instance->CreateAnimFromData(data);
        // The name is matched without regard to case; with several such names, the last one wins.
        if (sameNameNoCase(data->name, "default", 7)) g.defaultAnimation = &animation;
      }
    }
    // Without a "default" animation, an empty one with no instance is added, so a geometry made
    // here always has a default animation and its frames read 0.
    if (g.defaultAnimation == nullptr) {
      Animation& empty = g.animations.emplace_back();
      empty.geometry = &g;
      g.defaultAnimation = &empty;
    }
  } catch (...) {
    geometries.pop_back();
    throw;
  }
  return &g;
}

void Object::stopInstanceEffects() {
  if (currentAnimation == nullptr || currentAnimation->geometry == nullptr) return;
  L3DObjectInstance* instance = currentAnimation->geometry->instance.Get();
  if (instance == nullptr || instance->host == nullptr) return;
  // Effects keyed to the outgoing instance are detached, and its Se keys stopped when the host has
  // an Se manager, before another animation takes over.
  instance->host->DetachEffectKey(instance);
  if (instance->host->HasSeManager()) instance->host->SeStopKey(instance);
}

void Object::setAnimation(Animation* animation) {
  // The animation must not be null. setAnimation makes the animation's geometry current.
  // addAnimation keeps the current geometry and animation pointer and only passes the animation to
  // that geometry's instance, falling back to setAnimation when no geometry is current.
  stopInstanceEffects();
  currentGeometry = animation->geometry;
  currentAnimation = animation;
  if (currentGeometry->instance) currentGeometry->instance->SetAnim(animation->instance, 1);
}

void Object::addAnimation(Animation* animation) {
  if (currentGeometry == nullptr) {
    setAnimation(animation);
    return;
  }
  stopInstanceEffects();
  if (currentGeometry->instance) currentGeometry->instance->SetAnim(animation->instance, 0);
}

void Object::computeMove() {
  FixedVec3 move;
  // With world axes the speed is the move itself; otherwise the speed is in the object's own frame
  // and is turned by the rows of its rotation.
  if ((moveFlags & kMoveWorldAxes) != 0) {
    move = speed;
  } else if (speed.x == 0 && speed.y == 0 && quatRowsFinite(rotation)) {
    // Straight ahead (every bullet flying freely): the x and y terms are zeros of either sign, and
    // adding them changes a nonzero z term not at all and a zero one only in its sign, which the
    // rounding drops. Only the third row is needed.
    const lmat::Rows m = quatToRows(rotation);
    const float z = static_cast<float>(speed.z);
    move = FixedVec3{roundHalfAway(z * m.r2[0]), roundHalfAway(z * m.r2[1]), roundHalfAway(z * m.r2[2])};
  } else {
    const lmat::Rows m = quatToRows(rotation);
    const float x = static_cast<float>(speed.x);
    const float y = static_cast<float>(speed.y);
    const float z = static_cast<float>(speed.z);
    move = FixedVec3{roundHalfAway(x * m.r0[0] + y * m.r1[0] + z * m.r2[0]),
                     roundHalfAway(x * m.r0[1] + y * m.r1[1] + z * m.r2[1]),
                     roundHalfAway(x * m.r0[2] + y * m.r1[2] + z * m.r2[2])};
  }
  // Both from the registers: reading the requested move back whole right after storing it a lane
  // at a time stalls.
  requestedMove = move;
  actualMove = move;
}

void Object::applyMove() {
  // There are three result bits per axis, x in bits 0 to 2, y in 3 to 5 and z in 6 to 8, all taken
  // before the position moves.
  moveResult = axisResult(requestedMove.x, actualMove.x) | axisResult(requestedMove.y, actualMove.y) << 3 |
               axisResult(requestedMove.z, actualMove.z) << 6;
  // Positions wrap rather than overflow.
  position.x = wrapAdd(position.x, actualMove.x);
  position.y = wrapAdd(position.y, actualMove.y);
  position.z = wrapAdd(position.z, actualMove.z);
  // The speeds approach their targets after the move, so an acceleration first shows in the next
  // frame's move.
  approach(speed.x, targetSpeed.x, acceleration.x, bias[0]);
  approach(speed.y, targetSpeed.y, acceleration.y, bias[1]);
  approach(speed.z, targetSpeed.z, acceleration.z, bias[2]);
  // Without an instance, only the fixed-point state advances.
  if (currentGeometry == nullptr || !currentGeometry->instance) return;
  L3DObjectInstance& instance = *currentGeometry->instance;
  L3D_TRANSFORM& t = instance.transform;
  const float now[3] = {static_cast<float>(position.x) / 1024.0f, static_cast<float>(position.y) / 1024.0f,
                        static_cast<float>(position.z) / 1024.0f};
  // The transform keeps the previous position and rotation beside the new ones, with movement as
  // their difference in model units.
  for (int i = 0; i < 3; ++i) {
    t.prevPosition[i] = t.position[i];
    t.position[i] = now[i];
    t.movement[i] = t.position[i] - t.prevPosition[i];
  }
  for (int i = 0; i < 4; ++i) {
    t.prevRotation[i] = t.rotation[i];
    t.rotation[i] = rotation[i];
  }
  instance.ForwardAnimFrame();
}

void Object::setMove(int32_t x, int32_t y, int32_t z) {
  // Sets a constant speed: the target equals it, with no acceleration and no bias pull.
  speed = targetSpeed = FixedVec3{x, y, z};
  acceleration = FixedVec3{};
  bias[0] = bias[1] = bias[2] = kFixedOne;
}

void Object::collectSpheres(SphereSet& set, const Geometry* geometry, uint32_t type, const FixedVec3& pos) {
  // The set is cleared at the given position first, so a missing geometry or instance leaves it
  // empty.
  set.clear(pos);
  if (geometry == nullptr || !geometry->instance) return;
  L3DObjectInstance& instance = *geometry->instance;
  // Walked through plain pointers, its element count of nodes from the first: the list owns every
  // node and nothing here changes it, so the counted handles of an iterator would only add work.
  kosm::DList<L3DCollGroupInstance>& groups = instance.collGroupInstances;
  uint32_t left = groups.GetCount();
  for (const kosm::DNode<L3DCollGroupInstance>* node = groups.Begin().Get(); left != 0;
       node = node->next.Get(), --left) {
    const L3DCollGroupInstance* group = node->data.Get();
    // Only groups of the requested type whose lowest flag bit is set, and which have data and
    // spheres, contribute.
    if ((group->flags & 1u) == 0 || !group->data || group->data->type != type) continue;
    if (!group->spheres) continue;
    for (uint32_t k = 0; k < group->sphereCount; ++k) {
      const L3D_COLLINST_SPHERE& s = group->spheres[k];
      int32_t fixed[4];
      toFixed4(s.centre[0], s.centre[1], s.centre[2], s.radius, fixed);
      set.append(FixedSphere{fixed[0], fixed[1], fixed[2], fixed[3]});
    }
  }
  // The bounding sphere comes from the instance's table for that type only when a sphere was found
  // and the type lies within the table; otherwise the set keeps what clear gave it.
  if (set.count > 0 && type < L3DObjectInstance::kCollisionTypes) {
    const L3D_BSPHERE& b = instance.bspheres[type];
    int32_t fixed[4];
    toFixed4(b.centre[0], b.centre[1], b.centre[2], b.radius, fixed);
    set.centre = FixedVec3{fixed[0], fixed[1], fixed[2]};
    set.radius = fixed[3];
  }
}

void Object::playEffect(const FixedVec3& pos, int32_t number, bool system, int32_t life, const float rot[4],
                        const float scale[3]) {
  if (currentGeometry == nullptr || !currentGeometry->instance) return;
  L3DObjectInstance& instance = *currentGeometry->instance;
  // When system is set the instance's common effect data is used, otherwise its own; the call
  // returns silently if there is none.
  L3D_EFFECT_DATA* data = system ? instance.commonEffectData : instance.ownEffectData;
  if (data == nullptr) return;
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr || !renderer->effectManager) return;
  // The fixed-point offset is handed over in model units.
  const float offset[3] = {static_cast<float>(pos.x) / 1024.0f, static_cast<float>(pos.y) / 1024.0f,
                           static_cast<float>(pos.z) / 1024.0f};
  renderer->effectManager->PlayOwned(&instance.transform, &instance, data, static_cast<uint32_t>(number),
                                     life, offset, rot, scale);
}

void Object::unlink() {
  // Only linked objects do anything here.
  if ((flags & kObjectLinked) == 0) return;
  const bool announce = (flags & kObjectAnnounceRelease) != 0;
  // The flags are cleared before the announcement, so a handler that unlinks again returns at
  // once.
  flags &= ~(kObjectLinked | kObjectAnnounceRelease | kObjectHidden);
  if (announce && engine != nullptr) {
    // Every non-null player is told, including this object itself when it is a player.
    for (Player* player : engine->players) {
      if (player != nullptr) player->objectReleased(this);
    }
  }
  self = nullptr;
  moveResult = 0;
}

// ---- Player ----

Player::~Player() { Player::destroy(); }

void Player::destroy() {
  // Unlinking comes first, so players hear of the release while the script and parameters still
  // exist; Object::destroy's own unlink is then a no-op. The controller given to setup is deleted
  // here.
  unlink();
  clearAttackDefines();
  freeParameters();
  delete script;
  script = nullptr;
  delete controller;
  controller = nullptr;
  Object::destroy();
}

void Player::freeParameters() {
  delete[] parameters;
  parameters = nullptr;
  parameterCount = 0;
}

Parameter* Player::parameter(int32_t index) const {
  // An index outside the table, or a missing table, gives null.
  if (index < 0 || index >= parameterCount || parameters == nullptr) return nullptr;
  return &parameters[index];
}

void Player::setup(int32_t startAngle, Engine* owner, int32_t playerId, const char16_t* dir,
                   Controller* input, const FixedVec3& startPosition) {
  // This is a rotation about y by n/1024 radians, the same quaternion setRot builds, and the
  // tracking angle starts equal to it.
  const int32_t n = wrapAngle(startAngle);
  const float half = static_cast<float>(n) / 2048.0f;
  const float start[4] = {0.0f, std::sin(half), 0.0f, std::cos(half)};
  init(owner, dir, 0, startPosition, start);
  // Players are linked and announce their release, so the other players hear when one goes.
  flags |= kObjectLinked | kObjectAnnounceRelease;
  self = this;
  controller = input;
  id = playerId;
  script = nullptr;
  parameterCount = 0;
  rot = rotTrack = n;
  clearAttackDefines();
  loadScript();
}

void Player::loadScript() {
  // The bullet types, motions and level groups of this player go with its script (every live bullet
  // and queued request of both players with them).
  if (engine != nullptr && engine->bulletManager != nullptr) engine->bulletManager->removePlayer(id);
  clearAttackDefines();
  freeParameters();
  delete script;
  script = nullptr;
  clearGeometries();

  // There is one parameter per engine definition, each clamped into its definition's bounds
  // through initFromDefine.
  const uint32_t count = engine != nullptr ? engine->playerParameterDefineCount : 0;
  if (count > 0) {
    parameters = new Parameter[count];
    parameterCount = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) parameters[i].initFromDefine(engine->playerParameterDefines[i]);
  }

  // Per-script state is reset; zero body bounds make step compute them anew from the new geometry.
  bodyBounds = BodyBounds{};
  hurtSpheres.radius = hurtSpheres.count = 0;
  bodyCentre = position;
  damaged = false;
  damageRot = 0;
  currentAttack = nullptr;
  attackSpheres.radius = attackSpheres.count = 0;

  // Without a script host the player keeps its parameters but gets no script.
  if (engine == nullptr || engine->scriptHost == nullptr) return;
  script = new ScriptThread(engine->scriptHost, engine->playerEnvironment());
  // The script is loaded from main in the player's directory, with the engine and this player
  // passed along.
  script->loadIn(directory, u"main", engine, this);
}

void Player::step() {
  // Input is refreshed before the script runs, so the script reads this frame's input.
  if (controller != nullptr) controller->refresh();
  if (script != nullptr) script->work();
  damaged = false;
  // Body bounds are computed lazily; while no body sphere is found the radius stays 0 and the
  // computation is retried each frame.
  if (bodyBounds.radius == 0) computeBodyBounds();
  // Records the position before this frame's move; collide uses it for the body centre when there
  // are no hurt spheres.
  bodyBounds.previousPosition = position;
  computeMove();
}

void Player::collide() {
  // The move is applied first, so the spheres are gathered at the new position.
  applyMove();
  collectSpheres(hurtSpheres, currentGeometry, kCollisionTypeHurt, position);
  // The body centre is the hurt spheres' bounding centre when there is one. Otherwise it is the
  // previous position raised by the middle of top and bottom: top 2048 and bottom -512 give +768.
  if (hurtSpheres.radius != 0) {
    bodyCentre = hurtSpheres.centre;
  } else {
    bodyCentre = bodyBounds.previousPosition;
    bodyCentre.y =
        wrapAdd(bodyCentre.y, static_cast<int32_t>((int64_t{bodyBounds.top} + bodyBounds.bottom) / 2));
  }
  // Attack spheres are refreshed only while an attack is current.
  if (currentAttack != nullptr)
    collectSpheres(attackSpheres, currentGeometry, kCollisionTypeAttack, position);
}

void Player::computeBodyBounds() {
  if (currentGeometry == nullptr || !currentGeometry->data) return;
  bool found = false;
  float radius = 0.0f, top = 0.0f, bottom = 0.0f;
  kosm::DList<L3DCollGroupData>& groups = currentGeometry->data->collGroups;
  for (auto it = groups.Begin(); it != groups.End(); it = groups.Next(it)) {
    const kosm::rcptr<L3DCollGroupData> group = groups.GetData(it);
    if (group->type != kCollisionTypeBody) continue;
    kosm::DList<L3D_COLLDATA_SPHERE>& spheres = group->spheres;
    for (auto s = spheres.Begin(); s != spheres.End(); s = spheres.Next(s)) {
      const kosm::rcptr<L3D_COLLDATA_SPHERE> sphere = spheres.GetData(s);
      const float r = sphere->radius;
      const float y = sphere->centre.y;
      // Across all body spheres this keeps the largest radius, the highest top y + r and the
      // lowest bottom y - r: spheres (y 1, r 0.5) and (y 0.2, r 0.3) give radius 0.5, top 1.5 and
      // bottom -0.1.
      if (!found || r > radius) radius = r;
      if (!found || y + r > top) top = y + r;
      if (!found || y - r < bottom) bottom = y - r;
      found = true;
    }
  }
  // With no body sphere the bounds are left as they were.
  if (!found) return;
  bodyBounds.radius = toFixed(radius);
  // The radius is squared in unsigned arithmetic, so a large radius wraps instead of overflowing.
  bodyBounds.radiusSquared = static_cast<int32_t>(static_cast<uint32_t>(bodyBounds.radius) *
                                                  static_cast<uint32_t>(bodyBounds.radius));
  bodyBounds.top = toFixed(top);
  bodyBounds.bottom = toFixed(bottom);
}

void Player::setRot(int32_t n) {
  rot = wrapAngle(n);
  // The half angle rot / 1024 * 0.5 matches setup's n / 2048.
  const float half = static_cast<float>(rot) / 1024.0f * 0.5f;
  rotation[0] = 0.0f;
  rotation[1] = std::sin(half);
  rotation[2] = 0.0f;
  rotation[3] = std::cos(half);
}

// Only the tracking angle changes; the rotation is left untouched.
void Player::setRotTrack(int32_t n) { rotTrack = wrapAngle(n); }

// ---- what the camera, brain, guide and stage scripts read of a player ----

const char16_t* playerDirectory(const Player& player) {
  // A null directory reads as the empty string.
  return player.directory != nullptr ? player.directory : u"";
}
FixedVec3 playerPosition(const Player& player) { return player.position; }
int32_t playerRotation(const Player& player) { return player.rot; }
PlayerBody playerBody(const Player& player) {
  return PlayerBody{player.bodyBounds.radius, player.bodyBounds.top, player.bodyBounds.bottom};
}
FixedVec3 playerBodyCentre(const Player& player) { return player.bodyCentre; }
// Gives null for an index that names no parameter.
Parameter* playerParameter(const Player& player, int32_t index) { return player.parameter(index); }
Controller* playerController(const Player& player) { return player.controller; }

}  // namespace tv
