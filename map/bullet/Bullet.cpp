// One map bullet from its start to its end: placement, the motion's commands, forward speed, random
// and steady turns, homing, the shot faces, generating further bullets, the fade-out and hit states,
// and its instance and attack volume. Random values are drawn from the engine's generator in a fixed
// order: "rot"/"drot" one for the angle and three for the axis when the angle is not about 0;
// spawnFromBind three for the offset, one for the angle, three for the axis when the angle is not
// about 0 and three for the target offset; genRand and genPat one range per spawned bullet.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

#include "map/bullet/BulletManager.h"
#include "model3d/L3DObjectInstance.h"
#include "render3d/core/TvMath.h"

namespace qm {

namespace {

// Below this size an angle, or the summed absolute parts of an axis, count as zero: no turn is
// made about them.
constexpr float kTiny = 0.000001f;
constexpr float kPiF = 3.1415927f;

// acos of a cosine that rounding may have left a hair outside -1 ... 1.
float clampedAcos(float c) {
  // std::acos of a value even a little above 1 or below -1 gives NaN, which would spread through
  // every turn built from it. Clamping to the ends gives 0 or pi instead.
  if (c >= 1.0f) return 0.0f;
  if (c <= -1.0f) return kPiF;
  return std::acos(c);
}

// Each call takes the next value from the manager's generator, so every call here moves the shared
// sequence on. Adding, removing or reordering a call changes every later random value.
float fresh(BulletManager& manager) { return static_cast<float>(manager.randomValue()); }

// A random turn ("rot", "drot"): one value for the angle and, unless the angle is about 0, three for
// the axis in x, y, z order. The identity when the angle or the axis is too small.
void randomTurn(const tv::BulletRotation& r, BulletManager& manager, float out[4]) {
  // Starts as the identity so that each early return leaves no turn.
  tv::quatSetIdentity(out);
  const float angle = tv::bulletWrapRadians(r.angleBase + r.angleSpread * fresh(manager));
  // The negated test also returns on a NaN angle. No axis value is drawn then, so the turn costs
  // one draw.
  if (!(std::fabs(angle) >= kTiny)) return;
  float axis[3];
  for (int i = 0; i < 3; ++i) axis[i] = r.axisBase[i] + r.axisSpread[i] * fresh(manager);
  // The three axis values are drawn even when they then sum to nearly nothing and give no turn.
  if (!(std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) >= kTiny)) return;
  tv::vec3Normalize(axis, axis);
  tv::quatAxisAngle(axis, angle, out);
}

}  // namespace

// Takes v as a row vector times the rotation's matrix: out = v0·row0 + v1·row1 + v2·row2.
// lockonTurn reads the same rows as the bullet's own x, y and forward axes.
void bulletRotate(const float q[4], const float v[3], float out[3]) {
  const lmat::Rows m = tv::quatToRows(q);
  const lmat::Row o = v[0] * m.r0 + v[1] * m.r1 + v[2] * m.r2;
  out[0] = o[0];
  out[1] = o[1];
  out[2] = o[2];
}

// Turns an owner-relative position and rotation into world ones. h is heading/2048 used as a
// half-angle, so the turn about y is heading/1024 radians and 6434 units make about one full turn.
// For example, heading 1608 is close to 90 degrees. P is in 1/1024 units and becomes world units
// before p, turned by the heading, is added.
void bulletOwnerFrame(const tv::FixedVec3& P, int32_t heading, const float p[3], const float r[4],
                      float position[3], float rotation[4]) {
  const float h = static_cast<float>(heading) / 2048.0f;
  const float q[4] = {0.0f, std::sin(h), 0.0f, std::cos(h)};
  float turned[3];
  bulletRotate(q, p, turned);
  position[0] = static_cast<float>(P.x) / 1024.0f + turned[0];
  position[1] = static_cast<float>(P.y) / 1024.0f + turned[1];
  position[2] = static_cast<float>(P.z) / 1024.0f + turned[2];
  tv::quatMultiply(rotation, q, r);
}

// Ends the bullet's current life. It clears following and the bits in 0x0000FF00, drops the
// target, and detaches the instance's effect and sound keys from its host. Last, release() clears
// the attack record itself.
void Bullet::finish() {
  bulletFlags &= ~(kFollowing | 0x0000FF00u);
  manager->dropObject(target);
  if (L3DObjectInstance* instance = model.instance.Get(); instance != nullptr && instance->host != nullptr) {
    instance->host->DetachEffectKey(instance);
    if (instance->host->HasSeManager()) instance->host->SeStopKey(instance);
  }
  release();
}

void Bullet::start(const BulletRequest& request) {
  // Of the old flags only kHasVolumes survives. Every other bit from an earlier life is cleared
  // here.
  bulletFlags &= kHasVolumes;
  motion = request.motion;
  attackMask = request.attackMask;
  // A reused bullet may still hold a target and attached effects. finish clears them before the
  // record is set up again.
  finish();
  state = kNormal;
  frame = 0;
  if (L3DObjectInstance* instance = model.instance.Get();
      instance != nullptr && animations[BulletType::kNormal])
    instance->SetAnim(animations[BulletType::kNormal], 1);

  // A type without volumes gets mask 0. With no low mask bits, the record never enters the spatial
  // index.
  setup(&motion->attack, request.owner,
        (bulletFlags & kHasVolumes) != 0 ? static_cast<uint32_t>(attackMask) : 0u, true);
  // A request timeout of -1 means the motion's own limit is used.
  timeout = request.timeout != -1 ? request.timeout : motion->attack.limit;
  target = request.target;
  // This reference is dropped in finish, or in lockonTurn once the target exits.
  manager->holdObject(target);

  for (int i = 0; i < 3; ++i) position[i] = request.position[i];
  for (int i = 0; i < 4; ++i) rotation[i] = request.rotation[i];
  AttackObjects* objects = manager->objects();
  // A following bullet keeps position and rotation relative to its owner and derives the world
  // ones each frame. Without an owner or an objects interface, local and world are the same.
  if ((request.mode & BulletRequest::kFollow) != 0 && owner != nullptr && objects != nullptr) {
    bulletFlags |= kFollowing;
    trackLimit = request.trackLimit;
    trackHeading = request.ownerHeading;
    bulletOwnerFrame(objects->position(*owner), trackHeading, position, rotation, worldPosition,
                     worldRotation);
  } else {
    for (int i = 0; i < 3; ++i) worldPosition[i] = position[i];
    for (int i = 0; i < 4; ++i) worldRotation[i] = rotation[i];
    trackLimit = 0;
    trackHeading = 0;
  }

  for (int i = 0; i < 3; ++i) targetOffset[i] = request.targetOffset[i];
  // With kOffsetFixed, lockonTurn turns the target offset once and then keeps it.
  if ((request.mode & BulletRequest::kOffsetFixed) != 0) bulletFlags |= kOffsetFixed;
  lockonBias = request.lockonBias;

  // Resets all motion, lockon and generator state. The command cursor goes back to 0, so the
  // motion's commands run again from the first.
  speed = targetSpeed = acceleration = 0;
  cursor = 0;
  turnLimit = finalLimit = limitStep = 0.0f;
  aimDirection[0] = aimDirection[1] = aimDirection[2] = 0.0f;
  generator = remaining = interval = countdown = 0;
  binds = nullptr;
  pick = 0;
  tv::quatSetIdentity(spin);
}

// Advances the bullet by one frame. A return of false ends its life at once, and true keeps it.
bool Bullet::update() {
  AttackObjects* objects = manager->objects();
  L3DObjectInstance* instance = model.instance.Get();
  if (owner != nullptr && objects != nullptr && objects->hasExited(*owner)) manager->dropObject(owner);
  // A following bullet whose owner is gone cannot place itself, so it ends and moves to the
  // fade-out branch below in this same call.
  if ((bulletFlags & kFollowing) != 0 && owner == nullptr) {
    bulletFlags &= ~kFollowing;
    bulletFlags |= kEnd;
  }

  if (bestTarget != nullptr) {
    // The hit generator must run before finish: spawning reads bestTarget, owner and target, and
    // finish drops the target and releases the record.
    if (generator == kBulletCommandGenColl && interval == kBulletContactHit) runGenerator();
    finish();
    state = kHit;
    frame = 0;
    // A hit with no hit animation or no instance ends the bullet at once.
    if (!animations[BulletType::kHit] || instance == nullptr) return false;
    instance->SetAnim(animations[BulletType::kHit], 1);
  } else if ((bulletFlags & kEnd) != 0) {
    // Only an end that came from the timeout starts a timeout generator. An end from touching a
    // face does not.
    if ((bulletFlags & kTimedOut) != 0 && generator == kBulletCommandGenTimeout) runGenerator();
    finish();
    state = kFadeout;
    frame = 0;
    if (!animations[BulletType::kFadeout] || instance == nullptr) return false;
    instance->SetAnim(animations[BulletType::kFadeout], 1);
  }

  if (state == kFadeout || state == kHit) {
    const kosm::rcptr<L3DAnimData>& data =
        type->animations[state == kFadeout ? BulletType::kFadeout : BulletType::kHit];
    // Plays frames 0 to lastFrame once each, then ends. For example, lastFrame 2 gives three calls
    // that return true, and the fourth returns false. The first frame plays in the same call that
    // made the switch.
    if (!data || instance == nullptr || static_cast<int64_t>(data->lastFrame) < frame) return false;
    ++frame;  // at most lastFrame + 1
    instance->ForwardAnimFrame();
    // Bit 1 of the instance's material flags is passed on to the manager as frame flag 8.
    if ((instance->materialFlags & 1u) != 0) manager->setFrameFlag(8u);
    return true;
  }

  // The sum is taken in 64 bits so that frame + 1 cannot overflow. With timeout 3, the end is
  // marked during frame 2: the bullet still moves this call and fades on the next one.
  if (timeout != 0 && int64_t{frame} + 1 >= timeout) bulletFlags |= kEnd | kTimedOut;
  // Commands run before frame is increased, so a command for frame 0 runs on the first update.
  runCommands();
  const float previous[3] = {worldPosition[0], worldPosition[1], worldPosition[2]};
  // frame stops at INT32_MAX and does not wrap.
  if (frame != INT32_MAX) ++frame;

  // speed is in 1/1024 units per frame along the bullet's local forward (+z). For example, speed
  // 2048 moves it 2 units a frame.
  const float forward[3] = {0.0f, 0.0f, static_cast<float>(speed) / 1024.0f};
  float step[3];
  bulletRotate(rotation, forward, step);
  for (int i = 0; i < 3; ++i) position[i] += step[i];

  if ((bulletFlags & kFollowing) != 0 && objects != nullptr && owner != nullptr) {
    // Whole turns first (the same as stepping by them), then one step at most either way.
    int64_t delta = (int64_t{objects->trackHeading(*owner)} - trackHeading) % 6434;
    // Brings the heading difference into -3217 ... 3217, which is the shorter way round. For
    // example, owner 6400 against 100 gives 6300, which becomes -134; a limit of 50 then allows
    // -50.
    if (delta > 3217) delta -= 6434;
    if (delta < -3217) delta += 6434;
    const int64_t limit = trackLimit;
    if (delta > limit) delta = limit;
    if (delta < -limit) delta = -limit;
    int64_t heading = int64_t{trackHeading} + delta;
    // Keeps the value in int32 range before the cast. Reducing by whole turns does not change the
    // angle.
    if (heading > INT32_MAX || heading < INT32_MIN) heading %= 6434;
    trackHeading = tv::wrapAngle(static_cast<int32_t>(heading));
    bulletOwnerFrame(objects->position(*owner), trackHeading, position, rotation, worldPosition,
                     worldRotation);
  } else {
    for (int i = 0; i < 3; ++i) worldPosition[i] = position[i];
    for (int i = 0; i < 4; ++i) worldRotation[i] = rotation[i];
  }

  // Tests the segment from last frame's world position to the new one against the shot faces. The
  // world position is moved to the result point, and touching land, wall or ceiling ends the
  // bullet and marks the face kind.
  if ((motion->attack.flags & kBulletMotionShotFaces) != 0) {
    ShotQuery query;
    query.start = {previous[0], previous[1], previous[2]};
    query.end = {worldPosition[0], worldPosition[1], worldPosition[2]};
    manager->shotQuery(query);
    worldPosition[0] = query.resultPoint.x;
    worldPosition[1] = query.resultPoint.y;
    worldPosition[2] = query.resultPoint.z;
    if (query.resultKind == kFaceLand) bulletFlags |= kTouchedLand | kEnd;
    if (query.resultKind == kFaceWall) bulletFlags |= kTouchedWall | kEnd;
    if (query.resultKind == kFaceCeiling) bulletFlags |= kTouchedCeiling | kEnd;
  }
  // Taken after the clip. The movement is stored as lastMove below, which the hit table's
  // direction uses for bullets.
  const float move[3] = {worldPosition[0] - previous[0], worldPosition[1] - previous[1],
                         worldPosition[2] - previous[2]};

  // A false from the generator ends the bullet here, with no fade-out. This comes from a contact
  // generator with the exit option, or from a timeout generator once the bullet has timed out.
  if (!runGenerator()) return false;

  // Speed moves toward targetSpeed without passing it. A non-positive acceleration only slows, and
  // a positive one only speeds up. For example, speed 100, target 40 and acceleration -25 give 75,
  // then 50, then 40.
  if (acceleration <= 0 && targetSpeed < speed) {
    const int64_t next = int64_t{speed} + acceleration;
    speed = next < targetSpeed ? targetSpeed : static_cast<int32_t>(next);
  } else if (acceleration > 0 && speed < targetSpeed) {
    const int64_t next = int64_t{speed} + acceleration;
    speed = next > targetSpeed ? targetSpeed : static_cast<int32_t>(next);
  }

  if (instance != nullptr) {
    L3D_TRANSFORM& t = instance->transform;
    // The transform's previous values and movement are derived from what it held before this
    // frame.
    for (int i = 0; i < 3; ++i) {
      t.prevPosition[i] = t.position[i];
      t.position[i] = worldPosition[i];
      t.movement[i] = t.position[i] - t.prevPosition[i];
    }
    for (int i = 0; i < 4; ++i) {
      t.prevRotation[i] = t.rotation[i];
      t.rotation[i] = worldRotation[i];
    }
    instance->ForwardAnimFrame();
    if ((instance->materialFlags & 1u) != 0) manager->setFrameFlag(8u);
  }
  for (int i = 0; i < 3; ++i) lastMove[i] = move[i];
  updateVolume(instance);
  return true;
}

// Runs, in list order, every command whose frame has come. It stops at the first command still
// ahead, and each command runs once because the cursor only moves forward.
void Bullet::runCommands() {
  // delta is this frame's one-off turn. spin is the steady turn that drot sets and that applies
  // every frame after.
  float delta[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const std::vector<BulletCommand>& commands = motion->commands;
  while (cursor < commands.size() && commands[cursor].frame <= frame) {
    const BulletCommand& c = commands[cursor];
    ++cursor;
    switch (c.kind) {
      case kBulletCommandMove:
        speed = c.speed;
        targetSpeed = c.targetSpeed;
        acceleration = c.acceleration;
        break;
      case kBulletCommandLockon:
        bulletFlags |= kLockon;
        // All three limits are scaled by the lockon bias given at start.
        turnLimit = c.turnLimit * lockonBias;
        finalLimit = c.finalLimit * lockonBias;
        limitStep = c.limitStep * lockonBias;
        if ((c.options & kBulletLockonContinue) != 0) bulletFlags |= kLockonContinue;
        if ((c.options & kBulletLockonXz) != 0) bulletFlags |= kLockonXz;
        if ((c.options & kBulletLockonRotX) != 0) bulletFlags |= kLockonRotX;
        if ((c.options & kBulletLockonStrict) != 0) bulletFlags |= kLockonStrict;
        break;
      case kBulletCommandRot:
        // randomTurn resets delta first, so only the last rot of a frame takes effect. Each rot
        // still draws its values.
        randomTurn(c.rotation, *manager, delta);
        break;
      case kBulletCommandDrot:
        randomTurn(c.rotation, *manager, spin);
        break;
      // Turns the bullet so that its local up points to world up: about u × up, by the angle
      // between them. If u is already up or straight down, the cross product is nearly zero and no
      // turn is made.
      case kBulletCommandRotYTop: {
        const float up[3] = {0.0f, 1.0f, 0.0f};
        float u[3];
        bulletRotate(rotation, up, u);
        float axis[3];
        tv::vec3Cross(u, up, axis);
        if (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) >= kTiny) {
          tv::vec3Normalize(axis, axis);
          float turn[4];
          tv::quatAxisAngle(axis, clampedAcos(tv::vec3Dot(u, up)), turn);
          tv::quatMultiply(rotation, turn, rotation);
        }
        break;
      }
      case kBulletCommandGenRand:
      case kBulletCommandGenSet:
      case kBulletCommandGenPat:
        // A generator with no count or no binds disarms any running one.
        if (c.count == 0 || c.binds.empty()) {
          generator = 0;
          remaining = 0;
        } else {
          generator = c.kind;
          remaining = c.count;
          interval = c.interval;
          countdown = 0;
          binds = &c.binds;
          pick = c.kind == kBulletCommandGenPat ? c.pattern : 0;
        }
        break;
      case kBulletCommandGenColl:
        remaining = 0;
        if (!c.binds.empty()) {
          generator = kBulletCommandGenColl;
          interval = c.contact;
          // For a contact generator, interval holds the contact kind and countdown holds the
          // options, which runGenerator reads back.
          countdown = static_cast<int32_t>(c.options);
          binds = &c.binds;
        } else {
          generator = 0;
        }
        break;
      case kBulletCommandGenTimeout:
        if (!c.binds.empty()) {
          generator = kBulletCommandGenTimeout;
          // The count is only used once the bullet times out.
          remaining = c.count;
          binds = &c.binds;
        } else {
          generator = 0;
          remaining = 0;
        }
        break;
      default:
        break;
    }
  }
  tv::quatMultiply(rotation, rotation, delta);
  tv::quatMultiply(rotation, rotation, spin);

  // turnLimit moves by limitStep each frame and stops at finalLimit. For example, 0.1 with step
  // 0.05 and final 0.2 gives 0.15, then 0.2, then stays at 0.2.
  if ((bulletFlags & kLockon) == 0) return;
  turnLimit += limitStep;
  if ((limitStep <= 0.0f && turnLimit <= finalLimit) || (limitStep > 0.0f && turnLimit >= finalLimit))
    turnLimit = finalLimit;
  // A zero limit that no longer changes can never turn the bullet, so the lockon ends.
  if (turnLimit == 0.0f && limitStep == 0.0f) {
    bulletFlags &= ~kLockonBits;
    return;
  }
  float turn[4];
  float aim[3];
  // With no target this frame there is no turn, but the lockon stays.
  if (!lockonTurn(turn, aim)) return;
  tv::quatMultiply(rotation, turn, rotation);
  if ((bulletFlags & kLockonContinue) != 0) return;
  // Without kLockonContinue, the first aim is recorded. Once a later aim is 90 degrees or more
  // away from it, the target has been passed and the lockon ends.
  if ((bulletFlags & kAimRecorded) == 0) {
    for (int i = 0; i < 3; ++i) aimDirection[i] = aim[i];
    bulletFlags |= kAimRecorded;
  } else if (tv::vec3Dot(aimDirection, aim) <= 0.0f) {
    bulletFlags &= ~kLockonBits;
  }
}

// Builds this frame's turn toward the target's slot-0 centre plus the offset. It returns false
// when there is no target or objects interface, or when the target has exited, in which case it is
// dropped. aim gets the full direction before any flattening.
bool Bullet::lockonTurn(float turn[4], float aim[3]) {
  AttackObjects* objects = manager->objects();
  if (target == nullptr || objects == nullptr) return false;
  if (objects->hasExited(*target)) {
    manager->dropObject(target);
    return false;
  }
  // The bullet's own axes are the rows of its rotation matrix.
  const lmat::Rows m = tv::quatToRows(rotation);
  const float x[3] = {m.r0[0], m.r0[1], m.r0[2]};
  const float y[3] = {m.r1[0], m.r1[1], m.r1[2]};
  const float f[3] = {m.r2[0], m.r2[1], m.r2[2]};
  auto turnedByRotation = [&](const float v[3], float out[3]) {
    const lmat::Row o = v[0] * m.r0 + v[1] * m.r1 + v[2] * m.r2;
    out[0] = o[0];
    out[1] = o[1];
    out[2] = o[2];
  };

  float offset[3];
  if ((bulletFlags & kOffsetFixed) == 0) {
    // An unfixed offset follows the bullet's current rotation every frame.
    turnedByRotation(targetOffset, offset);
  } else {
    // A fixed offset is turned by the rotation of its first lockon frame, stored back, and then
    // kept as it is.
    if ((bulletFlags & kOffsetTurned) == 0) {
      float turned[3];
      turnedByRotation(targetOffset, turned);
      for (int i = 0; i < 3; ++i) targetOffset[i] = turned[i];
      bulletFlags |= kOffsetTurned;
    }
    for (int i = 0; i < 3; ++i) offset[i] = targetOffset[i];
  }

  const tv::FixedVec3 centre = objects->slotCentre(*target, 0);
  float a[3] = {static_cast<float>(centre.x) / 1024.0f + offset[0] - position[0],
                static_cast<float>(centre.y) / 1024.0f + offset[1] - position[1],
                static_cast<float>(centre.z) / 1024.0f + offset[2] - position[2]};
  tv::vec3Normalize(a, a);
  for (int i = 0; i < 3; ++i) aim[i] = a[i];
  // Xz removes the vertical part, so the turn lies in the horizontal plane.
  if ((bulletFlags & kLockonXz) != 0) {
    a[1] = 0.0f;
    tv::vec3Normalize(a, a);
  }
  // RotX removes the part along the bullet's x axis, so the turn is about that axis only.
  if ((bulletFlags & kLockonRotX) != 0) {
    const float along = tv::vec3Dot(x, a);
    for (int i = 0; i < 3; ++i) a[i] -= x[i] * along;
    tv::vec3Normalize(a, a);
  }

  const float cosine = tv::vec3Dot(f, a);
  float axis[3] = {0.0f, 0.0f, 1.0f};
  if (turnLimit >= 0.0f && turnLimit < 3.0f) {
    // The limit's cosine (less a margin) and the limit's half-angle sine and cosine, made once per
    // limit: an aim whose cosine lies below the bound is further away than the limit by at least the
    // margin, far more than acos can be off, so the turn is by the limit and no acos, sin or cos is
    // needed. The result is the one the full path below gives, bit for bit.
    if (limitTurnFor != std::bit_cast<uint32_t>(turnLimit)) {
      // Keyed on the bit pattern, so any change of limit, including each frame's step, brings
      // fresh values.
      limitTurnFor = std::bit_cast<uint32_t>(turnLimit);
      limitCosineBound = std::cos(static_cast<double>(turnLimit)) - 0.0001;
      limitHalfSine = std::sin(turnLimit / 2.0f);
      limitHalfCosine = std::cos(turnLimit / 2.0f);
    }
    if (static_cast<double>(cosine) < limitCosineBound) {
      tv::vec3Cross(f, a, axis);
      tv::vec3Normalize(axis, axis);
      if (axis[0] != 0.0f || axis[1] != 0.0f || axis[2] != 0.0f) {
        turn[0] = axis[0] * limitHalfSine;
        turn[1] = axis[1] * limitHalfSine;
        turn[2] = axis[2] * limitHalfSine;
        turn[3] = limitHalfCosine;
        return (bulletFlags & kLockonStrict) == 0 ? true : strictRoll(turn, f, y);
      }
      // A zero cross product falls through to the full path from the same default axis.
      axis[0] = axis[1] = 0.0f;
      axis[2] = 1.0f;
    }
  }
  float theta = clampedAcos(cosine);
  if (theta >= kTiny) {
    tv::vec3Cross(f, a, axis);
    tv::vec3Normalize(axis, axis);
    // Straight away from the aim the cross product has no direction: a turn about no axis would
    // scale the rotation instead of turning it, so the bullet keeps its heading this frame.
    if (axis[0] == 0.0f && axis[1] == 0.0f && axis[2] == 0.0f) {
      axis[2] = 1.0f;
      theta = 0.0f;
    }
  } else {
    theta = 0.0f;
  }
  // theta is never negative here. For example, an aim 0.5 radians off with limit 0.2 turns by 0.2,
  // and one 0.1 off turns by the full 0.1.
  if (theta > turnLimit) theta = turnLimit;
  if (theta < -turnLimit) theta = -turnLimit;
  tv::quatAxisAngle(axis, theta, turn);
  if ((bulletFlags & kLockonStrict) == 0) return true;
  return strictRoll(turn, f, y);
}

// Adds a roll about the new forward f2 that keeps the bullet's up as close as it can to its old up
// y. Of the rolls by +phi and -phi, it keeps the one that brings the turned up y2 nearer to t.
bool Bullet::strictRoll(float turn[4], const float f[3], const float y[3]) {
  float f2[3], y2[3];
  bulletRotate(turn, f, f2);
  bulletRotate(turn, y, y2);
  float t[3];
  tv::vec3Cross(f2, y, t);
  // (f2 × y) × f2 is y less its part along the unit f2, which is the old up laid flat against the
  // new forward.
  tv::vec3Cross(t, f2, t);
  // The angle to the old up needs its unit direction: a shorter t would roll too far.
  tv::vec3Normalize(t, t);
  const float phi = clampedAcos(tv::vec3Dot(t, y2));
  float plus[4], minus[4];
  tv::quatAxisAngle(f2, phi, plus);
  tv::quatAxisAngle(f2, -phi, minus);
  float yPlus[3], yMinus[3];
  bulletRotate(plus, y2, yPlus);
  bulletRotate(minus, y2, yMinus);
  const float* roll = tv::vec3Dot(yPlus, t) > tv::vec3Dot(yMinus, t) ? plus : minus;
  tv::quatMultiply(turn, roll, turn);
  return true;
}

namespace {

// The most volleys one generator makes in one frame (interval 0, or the bullets of a timeout).
// Every volley draws its random values whether or not its type has a free bullet, so a count from a
// script string (up to 2^31 - 1) would hold the frame for minutes; real data spawns a few dozen at
// most. Up to this bound every volley comes as written, beyond it the rest of the count is dropped.
constexpr int32_t kMaxVolleysPerFrame = 65536;

}  // namespace

// Spawns what the current generator owes this frame. It returns false only when the bullet must
// end now.
bool Bullet::runGenerator() {
  static constexpr float kIdentity[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  if (binds == nullptr || binds->empty()) return true;
  const std::vector<BulletBind>& list = *binds;
  const int32_t bindCount = static_cast<int32_t>(list.size());
  switch (generator) {
    // Fires once, on the contact its kind names. Every bind spawns one bullet with no pattern
    // turn, and then the generator disarms.
    case kBulletCommandGenColl: {
      bool fires = false;
      switch (interval) {
        case kBulletContactLand:
          fires = (bulletFlags & kTouchedLand) != 0;
          break;
        case kBulletContactWall:
          fires = (bulletFlags & kTouchedWall) != 0;
          break;
        case kBulletContactCeil:
          fires = (bulletFlags & kTouchedCeiling) != 0;
          break;
        case kBulletContactHit:
          fires = bestTarget != nullptr;
          break;
        default:
          break;
      }
      if (!fires) return true;
      const uint32_t options = static_cast<uint32_t>(countdown);
      for (const BulletBind& bind : list) spawnFromBind(bind, kIdentity);
      generator = 0;
      remaining = 0;
      return (options & kBulletCollExit) == 0;
    }
    // Waits for the timeout, then spawns the remaining bullets, cycling through the binds. For
    // example, 5 bullets with 2 binds use 0, 1, 0, 1, 0. The bullet always ends afterwards.
    case kBulletCommandGenTimeout: {
      if ((bulletFlags & kTimedOut) == 0) return true;
      const int32_t count = std::min(remaining, kMaxVolleysPerFrame);
      for (int32_t i = 0; i < count; ++i) spawnFromBind(list[static_cast<size_t>(i % bindCount)], kIdentity);
      generator = 0;
      remaining = 0;
      return false;
    }
    // A volley comes when countdown is 0, and the countdown then restarts at interval and is
    // lowered once per frame. So interval 2 gives a volley every third update, and interval 0
    // gives all volleys in one frame up to the cap.
    case kBulletCommandGenRand:
    case kBulletCommandGenSet:
    case kBulletCommandGenPat: {
      if (remaining <= 0) return true;
      int32_t volleys = 0;
      while (countdown == 0) {
        if (volleys == kMaxVolleysPerFrame) {
          remaining = 0;
          break;
        }
        ++volleys;
        --remaining;
        countdown = interval;
        if (generator == kBulletCommandGenRand) {
          // One range draw picks a bind for each volley.
          const int32_t b = manager->randomRange(0, bindCount - 1);
          spawnFromBind(list[static_cast<size_t>(b)], kIdentity);
        } else if (generator == kBulletCommandGenSet) {
          // pick persists across volleys and wraps to 0 past the last bind.
          if (pick >= bindCount) pick = 0;
          spawnFromBind(list[static_cast<size_t>(pick)], kIdentity);
          ++pick;
        } else {
          // One bullet is made per rotation of the chosen pattern, each with its own random bind.
          // A pattern index out of range uses pattern 0.
          const auto& rotations = manager->patternRotations();
          const int32_t pattern = pick >= 0 && pick < tv::kBulletPatternCount ? pick : 0;
          for (const tv::BulletQuat& q : rotations[static_cast<size_t>(pattern)]) {
            const int32_t b = manager->randomRange(0, bindCount - 1);
            spawnFromBind(list[static_cast<size_t>(b)], q.data());
          }
        }
        if (remaining == 0) break;
      }
      // A negative interval never comes round again; the countdown stops short of wrapping.
      if (countdown != INT32_MIN) --countdown;
      return true;
    }
    default:
      return true;
  }
}

// Spawns one bullet from a bind. All random values are drawn before either early return below, so
// a bullet that is not made still uses up its draws.
void Bullet::spawnFromBind(const BulletBind& bind, const float pattern[4]) {
  const float r1 = fresh(*manager);
  const float r2 = fresh(*manager);
  const float r3 = fresh(*manager);
  // r1 goes to z and r3 to x, so the offset's draws are used in z, y, x order. The axis and target
  // offset below are drawn in the same order.
  const float offset[3] = {bind.offsetBase[0] + bind.offsetSpread[0] * r3,
                           bind.offsetBase[1] + bind.offsetSpread[1] * r2,
                           bind.offsetBase[2] + bind.offsetSpread[2] * r1};

  const tv::BulletRotation& rot = bind.rotation;
  const float a = tv::bulletWrapRadians(rot.angleBase + rot.angleSpread * fresh(*manager));
  float q[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  if (std::fabs(a) >= kTiny) {
    float axis[3];
    axis[2] = rot.axisBase[2] + rot.axisSpread[2] * fresh(*manager);
    axis[1] = rot.axisBase[1] + rot.axisSpread[1] * fresh(*manager);
    axis[0] = rot.axisBase[0] + rot.axisSpread[0] * fresh(*manager);
    if (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) >= kTiny) {
      tv::vec3Normalize(axis, axis);
      tv::quatAxisAngle(axis, a, q);
    }
  }

  BulletLaunch launch;
  launch.targetOffset[2] = bind.targetOffsetBase[2] + bind.targetOffsetSpread[2] * fresh(*manager);
  launch.targetOffset[1] = bind.targetOffsetBase[1] + bind.targetOffsetSpread[1] * fresh(*manager);
  launch.targetOffset[0] = bind.targetOffsetBase[0] + bind.targetOffsetSpread[0] * fresh(*manager);

  launch.mode = 0;
  if ((bind.flags & kBulletBindOffsetFixed) != 0) launch.mode |= BulletRequest::kOffsetFixed;
  if ((bind.flags & kBulletBindFollow) != 0) launch.mode |= BulletRequest::kFollow;
  // Without a bind limit, 6434 is a whole turn, so the new bullet follows its owner's heading
  // without a cap.
  launch.trackLimit = (bind.flags & kBulletBindTrackLimit) != 0 ? bind.trackLimit : 6434;
  launch.timeout = (bind.flags & kBulletBindTimeout) != 0 ? bind.timeout : -1;

  const float* basePosition = worldPosition;
  const float* baseRotation = worldRotation;
  // A following bind starts from the owner-relative frame, which needs an owner.
  if ((bind.flags & kBulletBindFollow) != 0) {
    if (owner == nullptr) return;
    basePosition = position;
    baseRotation = rotation;
  }
  float turned[3];
  bulletRotate(baseRotation, offset, turned);
  for (int i = 0; i < 3; ++i) launch.position[i] = basePosition[i] + turned[i];
  // The new rotation is the base, then the pattern turn, then the bind's random turn.
  tv::quatMultiply(launch.rotation, baseRotation, pattern);
  tv::quatMultiply(launch.rotation, launch.rotation, q);

  BulletMotion* next = manager->bindMotion(bind.motion);
  if (next == nullptr) return;
  // The new bullet inherits the owner, mask, current heading, target and lockon bias.
  launch.owner = owner;
  launch.attackMask = attackMask;
  launch.ownerHeading = trackHeading;
  launch.target = target;
  launch.lockonBias = lockonBias;
  manager->addRequest(*next, launch);
}

}  // namespace qm
