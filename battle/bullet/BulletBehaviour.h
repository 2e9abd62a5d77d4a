// What a bullet does in its normal state: the program its motion compiled (moves, turns, random
// turns, the lock-on turn towards a target) and the commands that generate further bullets.
//
// These are the parts of a bullet's frame that need nothing of its model or owner: the bullet keeps
// a BulletProgram, runs its commands before it moves and generates after it moved. Every random
// value comes from the engine's one generator, drawn in a fixed order, so that replays and network
// peers compute the same flight.
#pragma once

#include <cstdint>
#include <vector>

#include "battle/PlayerView.h"
#include "battle/bullet/BulletDefine.h"
#include "bulletmotion/BulletPattern.h"
#include "framework/log/velRandom.h"
#include "render3d/core/TvMath.h"

namespace tv {

// Lock-on flag bits of a running program.
inline constexpr uint32_t kBulletLockActive = 1;
inline constexpr uint32_t kBulletLockContinue = 2;
inline constexpr uint32_t kBulletLockRecorded = 4;
inline constexpr uint32_t kBulletLockXz = 8;
inline constexpr uint32_t kBulletLockRotX = 16;

// Move-result bits of an axis whose move was cut this frame.
inline constexpr uint32_t kBulletCutX = 0x01;
inline constexpr uint32_t kBulletCutY = 0x08;
inline constexpr uint32_t kBulletCutZ = 0x40;

// The running state of a bullet's motion program.
struct BulletProgram {
  int32_t speed = 0;  // forward, along the base rotation's +z, 1/1024 per frame
  int32_t targetSpeed = 0;
  int32_t acceleration = 0;
  float baseRotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  uint32_t frame = 0;  // frames since the state began
  int32_t cursor = 0;  // next command
  uint32_t lockonFlags = 0;
  float lockonBias = 1.0f;
  float turnLimit = 0.0f;
  float finalLimit = 0.0f;
  float limitStep = 0.0f;
  float recordedDirection[3] = {0.0f, 0.0f, 0.0f};
  float frameRotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // "drot", applied every frame
  int32_t generator = kBulletCommandNone;
  int32_t remaining = 0;
  int32_t interval = 0;   // genColl: the axis
  int32_t countdown = 0;  // genColl: the option bits
  const std::vector<BulletBind>* binds = nullptr;
  int32_t setCursor = 0;  // genPat: the pattern
  // What the lock-on worked out for the last turn limit it saw: a cosine below which the angle to the
  // target surely exceeds the limit (no arc cosine needed), and the half-angle sine and cosine of a
  // turn by the limit itself. Rebuilt whenever the limit changes; no part of the bullet's state.
  struct TurnCache {
    uint32_t limitBits = 0xFFFFFFFFu;  // a NaN's bits: nothing cached yet
    double skipBelow = -2.0;
    bool haveHalf = false;
    float halfSin = 0.0f;
    float halfCos = 1.0f;
  } turnCache;
};

// A state begins: no speed, the first command next, no lock-on, no per-frame turn, no generator.
// The base rotation, the frame's owner and the lock-on bias stay.
void bulletResetProgram(BulletProgram& program);

// A random turn: draws one value for the angle and, unless the angle is below 0.000001, three for
// the axis (x, y, z). The identity when the angle or the axis is too small.
void bulletRandomTurn(const BulletRotation& rotation, VelRandom* random, float out[4]);

// Where a lock-on aims this frame: the target's point (its position, or its body centre for a
// player) and the bullet's target offset in world units, in the bullet's base frame.
struct BulletLockonAim {
  bool present = false;  // false when there is no linked target
  FixedVec3 point;
  float offset[3] = {0.0f, 0.0f, 0.0f};
};

// The turn towards the aimed point, at most the program's turn limit, and the unit direction to
// it. False (nothing written) when there is no target.
bool bulletLockonTurn(BulletProgram& program, const FixedVec3& position, const BulletLockonAim& aim,
                      float turn[4], float direction[3]);

// Runs the commands due at the program's frame, then turns the base rotation by them, by the
// per-frame turn and by the lock-on.
void bulletRunCommands(BulletProgram& program, const BulletMotion& motion, const FixedVec3& position,
                       const BulletLockonAim& aim, VelRandom* random);

// The forward speed one frame on: it approaches its target by the acceleration and stops there.
void bulletApproachSpeed(BulletProgram& program);

// Where generated bullets go. canSpawn tells whether a request for the bind's motion could still be
// queued; spawn queues one (a refused one is lost) and tells whether it was queued.
class BulletSpawner {
 public:
  virtual ~BulletSpawner() = default;
  virtual bool canSpawn(const BulletBind& bind) = 0;
  virtual bool spawn(const BulletBind& bind, const FixedVec3& position, const float rotation[4]) = 0;
};

// The generation of a frame that spawns nothing for sure: no generator, a timed one with nothing
// left, or one still counting down (the count is taken here). True when the frame is done with;
// false when bulletGenerate must run.
bool bulletGenerateIdle(BulletProgram& program);

// The generation of one frame, after the bullet moved: rotation is its drawing rotation, moveCut
// the move-result bits of its last move, patterns the pattern rotations. False when the bullet ends
// ("genColl" with "exit" fired).
bool bulletGenerate(BulletProgram& program, const FixedVec3& position, const float rotation[4],
                    uint32_t moveCut,
                    const std::array<std::vector<BulletQuat>, kBulletPatternCount>& patterns,
                    VelRandom* random, BulletSpawner& spawner);

// ---- Placing and moving ----

// The owner's track frame for its rot track r (1/1024 radian): a turn about +y by r / 1024.
void bulletTrackRotation(int32_t r, float out[4]);

// origin + offset / 1024 turned by frame (row vector), x 1024 rounded per axis.
FixedVec3 bulletPlace(const FixedVec3& origin, const float frame[4], const FixedVec3& offset);

// A bound bullet's step: relative position += the base rotation's +z times speed, each component
// rounded half away from zero.
void bulletAdvanceRelative(FixedVec3& relative, const float baseRotation[4], int32_t speed);

// The stage's bullet box: min x, y, z, max x, y, z.
using BulletBox = std::array<int32_t, 6>;

// Cuts a move so that position + move stays inside the box on each axis: a positive move beyond max
// ends at max, a negative one below min at min.
void bulletCutMove(const FixedVec3& position, FixedVec3& move, const BulletBox& box);

// Whether a sphere lies entirely outside the box: on some axis centre + radius < min or centre -
// radius > max.
bool bulletOutsideBox(const FixedVec3& centre, int32_t radius, const BulletBox& box);

// ---- Erosion and reports ----

// An eroding bullet's durability after touching a victim of the given cost; true when it is worn
// out (durability 0). 2147483647 is unlimited and never changes.
bool bulletWear(int32_t& durability, int32_t cost);

// What an AI brain learns of one bullet.
struct BulletReportEntry {
  float squaredDistance = 0.0f;
  float distance = 0.0f;
  float position[3] = {0.0f, 0.0f, 0.0f};  // world units
  float forward[3] = {0.0f, 0.0f, 0.0f};
  float speed = 0.0f;  // world units per frame
};

// Adds an entry to a report kept nearest first: after entries at the same distance, the farthest
// falling off a full report; one farther than every entry of a full report is not added.
void bulletReportInsert(std::array<BulletReportEntry, kBulletReportSize>& entries, uint32_t& count,
                        const BulletReportEntry& entry);

}  // namespace tv
