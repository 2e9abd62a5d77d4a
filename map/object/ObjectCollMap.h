// Object collision maps: the small mesh a map object carries (a lift, a moving floor, a door), built
// from the material triangles of one of its models. While enabled its faces are ordinary faces of the
// map: in the face index, joined edge to edge and corner to corner with the land around them, stood
// on by objects and seen by every query. Moving the mesh carries the objects standing on it, lifts
// the objects above it, pushes objects aside or below it and stops where an object cannot be pushed.
//
// The records and their faces belong to the map runtime (faces come from its spare entries); the
// owning object drives them. Main thread only: the moves place objects while walking the results of
// the object index, which they copy first.
#pragma once

#include <cstdint>

#include "map/collision/CollMap.h"
#include "render3d/core/TvMath.h"

namespace qm {

class MapRuntime;
class ObjectManager;

// What the owning object asks of its mesh each frame in the map movement mode.
struct CollMapMove {
  // Flag bits.
  static constexpr uint32_t kRejoin = 1u;        // separate from the map around the move, join after
  static constexpr uint32_t kStopBelow = 2u;     // objects below are not pushed down: the mesh stops
  static constexpr uint32_t kStopAside = 4u;     // objects in the way are not pushed aside: the mesh stops
  static constexpr uint32_t kFullDistance = 8u;  // the horizontal move goes the whole distance
  int32_t vertical = 0;                          // fixed point, up when positive
  int32_t distance = 0;                          // fixed point, along the heading
  int32_t heading = 0;                           // radians x 1024; the direction is (sin h, 0, cos h)
  uint32_t flags = 0;
  tv::FixedVec3 result{};  // the mesh's position after the move
};

// The mesh made of the triangles of "<folder><name>.dgo" at the position, turned by the heading;
// null when there is no such model or no map is set up. The record starts disabled.
CollMap* collMapBuild(MapRuntime& runtime, const char16_t* name, const char16_t* folder,
                      const tv::FixedVec3& position, int32_t heading);
// Adds the faces to the map's index and joins them with the land, or separates them, takes the
// objects standing on them off and removes them from the index. Nothing when already in that state.
void collMapEnable(ObjectManager& objects, MapRuntime& runtime, CollMap& collMap, bool enable);
// Moves the mesh without carrying anything.
void collMapSetPosition(ObjectManager& objects, MapRuntime& runtime, CollMap& collMap,
                        const tv::FixedVec3& position);
// One frame's move: vertical (rise or descend), then horizontal; fills move.result.
void collMapMoveStep(ObjectManager& objects, MapRuntime& runtime, CollMap& collMap, CollMapMove& move);
// Turns the objects standing on the mesh about the vertical axis through position + pivot by angle
// (radians x 1024).
void collMapTurnRiders(ObjectManager& objects, MapRuntime& runtime, CollMap& collMap, int32_t angle,
                       const tv::FixedVec3& pivot);

}  // namespace qm
