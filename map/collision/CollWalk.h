// The face walker and the air mover. The walker carries an object across the connected land surface
// face by face: it follows each face's slope, crosses edges into the neighbouring face and corners
// into one of the faces around them, stops at walls and other objects or slides along them (a nested
// walk along the slide) and, on faces steeper than the slip limit, slips straight downhill within a
// fall budget. The air mover moves an object by a horizontal and a vertical speed, clips the move at
// the first ceiling above the head and the first land below the feet, and stops at or slides along
// walls.
//
// Nothing here keeps state between calls: it all lives in the caller's context and state records,
// except the map's jitter counter and the face index's result array. Main thread only.
#pragma once

#include <climits>
#include <cstdint>

#include "map/collision/CollSweep.h"
#include "map/collision/MapFace.h"

namespace qm {

// "Off" for the slide and slip limits: no slope or angle reaches it.
inline constexpr int32_t kCollLimitOff = INT32_MAX;
inline constexpr uint32_t kCollVisitedCapacity = 13;

// Walker result flags.
inline constexpr uint32_t kWalkBlocked = 1u << 0;  // blocked, or left the mesh
inline constexpr uint32_t kWalkStopped = 1u << 1;  // stopped by a wall or an object

// Air mover result flags.
inline constexpr uint32_t kAirWall = 1u << 0;     // stopped by a wall
inline constexpr uint32_t kAirCeiling = 1u << 1;  // hit a ceiling

// The land-move request of a map object: inputs first, then the results the collision queries fill.
struct LandMoveQuery {
  const void* ownEntry = nullptr;  // the object's entry in the object index (never collided with)
  MapFace* landFace = nullptr;
  int32_t radius = 0;
  int32_t height = 0;
  tv::FixedVec3 position{};
  int32_t distance = 0;
  int32_t heading = 0;     // radians x 1024
  uint32_t options = 0;    // bit 0: the slide limit applies; bit 1: the slip limit applies
  int32_t slideLimit = 0;  // compared with approach angles (radians x 1024)
  int32_t slipLimit = 0;   // compared with face slopes
  int32_t fallLimit = 0;
  MapFace* resultFace = nullptr;
  tv::FixedVec3 resultPosition{};
  uint32_t resultFlags = 0;
  CollVec3 resultReflection;
};

struct CollWalkContext {
  // The engine's object index (the engine passes its own) and the mover's own entry in it.
  CollObjectTree* objectTree = nullptr;
  const void* self = nullptr;
  int32_t radius = 0;
  int32_t height = 0;
  int32_t slideLimit = kCollLimitOff;
  int32_t slipLimit = kCollLimitOff;
  bool slipping = false;  // the start face's slope is at or above the slip limit
  const tv::FixedVec3* boundsMin = nullptr;
  const tv::FixedVec3* boundsMax = nullptr;
  const CollFaceIndex* index = nullptr;
  int32_t* jitter = nullptr;
};

struct CollWalkState {
  MapFace* face = nullptr;
  tv::FixedVec3 position{};
  uint32_t flags = 0;
  int32_t remaining = 0;    // 1/1024 units
  CollVec3 direction;       // unit
  CollVec3 reflection;      // the motion mirrored at the last wall
  float fallBudget = 0.0f;  // world units
};

// The walker's geometry callbacks (the walking or the slipping set) and its working state.
struct CollWalkCallbacks {
  // The walking direction turned into a direction on a face.
  CollVec3 (*project)(const MapFace& face, const CollVec3& dir) = nullptr;
  // A direction and a distance (1/1024) to a displacement in world units.
  CollVec3 (*displace)(CollWalkCallbacks& callbacks, const CollVec3& dir, int32_t distance) = nullptr;
  // The distance (1/1024) that a move between two points (world units) uses up.
  int32_t (*distance)(CollWalkCallbacks& callbacks, const CollVec3& p0, const CollVec3& p1) = nullptr;
  float currentDistance = 0.0f;
  float fallLimit = 0.0f;
  uint32_t visitedCount = 0;
  MapFace* visited[kCollVisitedCapacity] = {};
};

struct CollAirContext {
  int32_t radius = 0;
  int32_t height = 0;
  int32_t slideLimit = kCollLimitOff;
  const tv::FixedVec3* boundsMin = nullptr;
  const tv::FixedVec3* boundsMax = nullptr;
  const CollFaceIndex* index = nullptr;
  int32_t* jitter = nullptr;
};

struct CollAirState {
  MapFace* face = nullptr;  // the land face stood on after the move, or unchanged
  tv::FixedVec3 position{};
  uint32_t flags = 0;
  int32_t verticalSpeed = 0;    // per move, 1/1024
  int32_t horizontalSpeed = 0;  // per move, 1/1024
  CollVec3 direction;           // horizontal unit vector
  CollVec3 reflection;
};

// What one step on a face did.
struct CollStep {
  bool moved = false;
  MapFace* newFace = nullptr;
  tv::FixedVec3 newPosition{};
  int32_t consumed = 0;
};

void collInitWalk(CollWalkContext& context, const LandMoveQuery& query, CollObjectTree* objectTree,
                  const tv::FixedVec3* boundsMin, const tv::FixedVec3* boundsMax, const CollFaceIndex* index,
                  int32_t* jitter);
// One walk: true when the caller should walk again with the remaining distance.
bool collWalk(const CollWalkContext& context, CollWalkState& state, CollWalkCallbacks& callbacks, int depth);

// The walking set: the heading tilted onto the face.
CollVec3 collWalkProject(const MapFace& face, const CollVec3& dir);
CollVec3 collWalkDisplace(CollWalkCallbacks& callbacks, const CollVec3& dir, int32_t distance);
int32_t collWalkDistance(CollWalkCallbacks& callbacks, const CollVec3& p0, const CollVec3& p1);
// The slipping set: straight down the slope, the drop limited by the fall limit.
CollVec3 collSlipProject(const MapFace& face, const CollVec3& dir);
CollVec3 collSlipDisplace(CollWalkCallbacks& callbacks, const CollVec3& dir, int32_t distance);
int32_t collSlipDistance(CollWalkCallbacks& callbacks, const CollVec3& p0, const CollVec3& p1);
// Selects a set (the working state is kept).
void collUseWalkingSet(CollWalkCallbacks& callbacks);
void collUseSlippingSet(CollWalkCallbacks& callbacks);

// Moves from P0 by distance d along u (the direction on this face); dir is the walking direction
// that a corner's fan choice projects onto the faces around it.
CollStep collStepOnFace(const tv::FixedVec3& P0, int32_t d, CollWalkCallbacks& callbacks, MapFace& face,
                        const CollVec3& dir, const CollVec3& u);
// The face of a corner's fan (null-terminated) into which dir leads, or null.
MapFace* collPickFanFace(CollWalkCallbacks& callbacks, const CollVec3& dir, MapFace* const* fan);

// The land face first met on the segment from -> to (outPoint: the hit, or to), or null.
MapFace* collCastLand(const CollAirContext& context, tv::FixedVec3& outPoint, const tv::FixedVec3& from,
                      const tv::FixedVec3& to);
// The ceiling face first met by the head (the segment lifted by the height); outPoint is the hit less
// the height, or to.
MapFace* collCastCeiling(const tv::FixedVec3& to, const tv::FixedVec3& from, const CollAirContext& context,
                         tv::FixedVec3& outPoint);
// One air move with at most the given number of extra passes for slides.
void collMoveAir(const CollAirContext& context, CollAirState& state, int passes);

}  // namespace qm
