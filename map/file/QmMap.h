// One piece of a map as loaded from a map file ("<map folder><name>.caym"): its events as script
// tables, its named face attributes, its land, wall and ceiling faces with their neighbours and
// corner fans, the faces on its open border (version 1), its bounds and the kinds and depths of the
// spatial indexes the runtime builds. The runtime places and merges pieces; a piece lives in the
// runtime's list of loaded pieces until the merge.
//
// File layout (every integer 32-bit big-endian; a string is a u32 length and that many big-endian
// UTF-16 units, no terminator):
//   "CAYM", version (0 or 1), face index kind, levels, object index kind, levels,
//   u32 n, n x event {i32 no, i32 type, u32 k, k x string (< 1024 units)},
//   u32 n, n x attribute {string name (< 33 units), u32 flags, u32 m, m x u32 event number},
//   land, wall and ceiling lists: u32 n, n x face {3 x fixed corner (i32 x, y, z), i32 slope,
//     3 x i32 neighbour, 3 x fan (u32 count <= 12, count x u32 face), i32 group, u32 attribute},
//   version 1: three seam blocks (land, wall, ceiling) of six counted u32 arrays,
//   bounds minimum and maximum (fixed x, y, z each).
//
// Map files are game data and untrusted: every count is checked against the bytes really left
// before anything is sized by it, and every index a face, attribute or seam holds must name an
// entry of this file (a neighbour may also be -1), so the runtime can follow them without checks.
// Every failure is an error-level log entry, which ends the run; should the log hook return, the
// loader gives null and keeps nothing.
//
// Main thread only (the event tables are made on the engine's script VM).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/memory/velMemory.h"
#include "script/ScriptObject.h"

namespace qm {

// What loading a piece needs of the map runtime. The runtime fills it from itself when it loads a
// piece for `mapLoadData`: its map folder, the engine's script VM with the pre-made keys "no", "type"
// and "options", and its list of loaded pieces (link Map::link, release callback Map::releaseInList).
struct MapLoadHost {
  const char16_t* mapFolder = nullptr;  // "<base folder>map/<folder>/"
  HSQUIRRELVM vm = nullptr;
  const ScriptObject* keyNo = nullptr;
  const ScriptObject* keyType = nullptr;
  const ScriptObject* keyOptions = nullptr;
  VelList* pieces = nullptr;
};

struct Map {
  static constexpr uint32_t kMagic = 0x4341594D;  // "CAYM"
  static constexpr uint32_t kMaxVersion = 1;
  static constexpr uint32_t kFanSlots = 12;
  static constexpr uint32_t kNameLimit = 33;  // attribute names: at most 32 units
  static constexpr uint32_t kOptionLimit = 1024;

  // List kinds, the order of the face lists and seam blocks.
  enum : uint32_t { kLand = 0, kWall = 1, kCeiling = 2, kListCount = 3 };
  // The six arrays of a seam block: faces whose edge A-B, B-C, C-A, then whose corner A, B, C lies
  // on the piece's open border.
  static constexpr uint32_t kSeamArrays = 6;

  struct Attribute {
    char16_t name[kNameLimit] = {};  // lower-cased, terminated
    uint32_t flags = 0;              // bit 0: no collision, bit 1: no shots; bit 31 is the runtime's
    std::vector<uint32_t> events;    // indices into the piece's events
  };

  struct Face {
    int32_t a[3] = {}, b[3] = {}, c[3] = {};  // corners, fixed point, in the piece's coordinates
    int32_t slope = 0;                        // inclination, radians x 1024
    int32_t neighbours[3] = {};               // across A-B, B-C, C-A: a face of the same list, or -1
    uint32_t fanCounts[3] = {};               // faces of the same list sharing corner A, B, C
    uint32_t fans[3][kFanSlots] = {};
    int32_t group = 0;       // land-group number
    uint32_t attribute = 0;  // index into the piece's attributes
  };

  struct Seam {
    std::vector<uint32_t> faces[kSeamArrays];
  };

  VelListLink link{};         // in the runtime's list of loaded pieces
  int32_t faceIndexKind = 1;  // 0 quadtree over x and z, 1 octree; other kinds are kept as read
  uint32_t faceIndexLevels = 0;
  int32_t objectIndexKind = 1;
  uint32_t objectIndexLevels = 0;
  std::vector<ScriptObject> events;  // tables {no, type, options}
  std::vector<Attribute> attributes;
  std::vector<Face> faces[kListCount];
  Seam seams[kListCount];  // only the land block is kept
  int32_t boundsMin[3] = {}, boundsMax[3] = {};

  // Loads "<mapFolder><name>.caym" (packs first, then the disk; the path is cut to 128 units),
  // appends the new piece to the runtime's list and returns it. Fatal on any file error.
  static Map* loadData(const MapLoadHost& runtime, const char16_t* name);
  // Release callback of the runtime's list of loaded pieces: deletes the piece.
  static void releaseInList(void* user, void* element);
};

}  // namespace qm
