// The questions map objects and bullets ask of the merged map: the land face nearest to a point or
// under it, a walk along the land, a push off another object, a move through the air and a shot
// segment against the shot faces. Each query picks candidate faces through the map's face index and
// hands them to the face tests, the walker or the air mover.
//
// The engine does not own the merged map's collision state or the object index yet, so the queries
// take them as arguments: the map (bounds, face index, jitter counter, usually read off the map
// runtime) and, for the queries that meet other objects, the object tree. Every query reuses the face
// index's single result array: main thread only, and never nested.
#pragma once

#include <cstdint>

#include "map/collision/CollWalk.h"
#include "map/collision/MapFace.h"

namespace qm {

// What the queries read of the merged map.
struct CollMapView {
  const tv::FixedVec3* boundsMin = nullptr;
  const tv::FixedVec3* boundsMax = nullptr;
  const CollFaceIndex* index = nullptr;
  int32_t* jitter = nullptr;
};

// The air-move request of a map object: inputs first, then the results.
struct AirMoveQuery {
  int32_t radius = 0;
  int32_t height = 0;
  tv::FixedVec3 position{};
  int32_t verticalSpeed = 0;    // per frame, 1/1024
  int32_t horizontalSpeed = 0;  // per frame, 1/1024
  int32_t heading = 0;          // radians x 1024
  MapFace* landFace = nullptr;
  uint32_t options = 0;  // bit 0: the slide limit applies
  int32_t slideLimit = 0;
  MapFace* resultFace = nullptr;
  tv::FixedVec3 resultPosition{};
  uint32_t resultFlags = 0;  // 0, kAirCeiling, or the air mover's flags
  CollVec3 resultVelocity;
};

// The list kind a shot query reports when nothing is hit.
inline constexpr uint32_t kShotNothing = 3;

// A bullet's shot request, in world units.
struct ShotQuery {
  CollVec3 start;
  CollVec3 end;
  CollVec3 resultPoint;                // the hit, or end
  uint32_t resultKind = kShotNothing;  // the hit face's list (kFaceLand, kFaceWall, kFaceCeiling)
};

// The land face whose surface, on the vertical line through the point, is nearest in height to it
// (the first of equals), and that hit point; null off the map's x-z bounds.
MapFace* collNearestLand(const CollMapView& map, const tv::FixedVec3& point, tv::FixedVec3& hit);
// The highest land face at or below the point and its height; null off the bounds or below them.
MapFace* collGroundBelow(const CollMapView& map, const tv::FixedVec3& point, int32_t& height);
// Walks the query's distance along the land and fills its results.
void collLandMove(const CollMapView& map, CollObjectTree& objects, LandMoveQuery& query);
// Moves the object a little away from the first blocking object it overlaps; true when it did (the
// query's result face and position are filled).
bool collLandPushOut(const CollMapView& map, CollObjectTree& objects, LandMoveQuery& query);
// One frame of flight: vertical step, then horizontal step; fills the results.
void collAirMove(const CollMapView& map, AirMoveQuery& query);
// The shot face nearest to the start that the segment meets from its front; fills the results.
void collShotSegment(const CollMapView& map, ShotQuery& query);

}  // namespace qm
