// The record of an object collision map: a small mesh of land, wall and ceiling faces that a map
// object carries (a lift, a moving floor, a door). Its faces are ordinary map faces while it is
// enabled; moving the map moves their corners without turning them, so their prepared normals and
// frames stay valid.
#pragma once

#include <cstdint>

#include "framework/memory/velMemory.h"
#include "map/collision/MapFace.h"

namespace qm {

// Faces per list of one collision map.
inline constexpr int kCollMapListCapacity = 16;

struct CollMap {
  uint32_t flags = 0;        // bit 0: enabled (faces in the map's index and joined to the map)
  tv::FixedVec3 position{};  // world position of the mesh's origin (the owning object's position)
  tv::FixedVec3 boundsMin{};
  tv::FixedVec3 boundsMax{};
  // Land, wall and ceiling faces, each list null-terminated.
  MapFace* faces[3][kCollMapListCapacity + 1] = {};
  // The corners A, B, C of each face relative to the position.
  tv::FixedVec3 localCorners[3][kCollMapListCapacity][3] = {};
  VelListLink listLink = {};  // in the map runtime's list of collision maps
};

// Moves the map by delta (new position - current position): its position and bounds grow by delta
// and every face's corners become its local corners plus the new position.
void collTranslateCollMap(const tv::FixedVec3& delta, CollMap& collMap);

}  // namespace qm
