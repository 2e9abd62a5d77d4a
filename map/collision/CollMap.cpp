/*
 * Translates an object collision map: its position and bounds shift by delta, then every listed
 * face's world corners are rebuilt from its stored local corners.
 */
#include "map/collision/CollMap.h"

namespace qm {

void collTranslateCollMap(const tv::FixedVec3& delta, CollMap& m) {
  m.position = fixedAdd(m.position, delta);
  m.boundsMin = fixedAdd(m.boundsMin, delta);
  m.boundsMax = fixedAdd(m.boundsMax, delta);
  for (int list = 0; list < 3; ++list) {
    for (int i = 0; i < kCollMapListCapacity && m.faces[list][i] != nullptr; ++i) {
      const tv::FixedVec3* local = m.localCorners[list][i];
      // Rebuilt from the local corners plus the already moved position, so each face follows the
      // new position exactly.
      collSetFacePosition(*m.faces[list][i], fixedAdd(local[0], m.position), fixedAdd(local[1], m.position),
                          fixedAdd(local[2], m.position));
    }
  }
}

}  // namespace qm
