// The map benchmarks' land: one piece of 2 * 158 * 158 = 49,928 triangles on a square grid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "map/file/tests/MapWriter.h"

namespace mapgrid {

constexpr int32_t kCells = 158;  // 2 * 158 * 158 = 49,928 triangles
constexpr int32_t kUnit = 1024;  // fixed point per world unit

// Cell (x, z) holds A(x, z) B(x+1, z) C(x, z+1) and A(x+1, z) B(x+1, z+1) C(x, z+1), neighbours across
// A-B, B-C and C-A; heights ripple so the faces are not all in one plane.
inline std::string gridPiece() {
  mapwriter::Piece p;
  p.attributes = {{u"ground", 0, {}}};
  auto index = [](int32_t x, int32_t z, int32_t half) {
    if (x < 0 || z < 0 || x >= kCells || z >= kCells) return -1;
    return (z * kCells + x) * 2 + half;
  };
  auto at = [](int32_t x, int32_t z) {
    return mapwriter::Fix{x * kUnit, ((x * 7 + z * 13) % 5) * 64, z * kUnit};
  };
  std::vector<mapwriter::Face>& land = p.lists[0];
  land.reserve(size_t(kCells) * kCells * 2);
  for (int32_t z = 0; z < kCells; ++z) {
    for (int32_t x = 0; x < kCells; ++x) {
      mapwriter::Face first;
      first.a = at(x, z);
      first.b = at(x + 1, z);
      first.c = at(x, z + 1);
      first.neighbours = {index(x, z - 1, 1), index(x, z, 1), index(x - 1, z, 1)};
      mapwriter::Face second;
      second.a = at(x + 1, z);
      second.b = at(x + 1, z + 1);
      second.c = at(x, z + 1);
      second.neighbours = {index(x + 1, z, 0), index(x, z + 1, 0), index(x, z, 0)};
      land.push_back(first);
      land.push_back(second);
    }
  }
  p.boundsMin = {0, 0, 0};
  p.boundsMax = {kCells * kUnit, 4 * 64, kCells * kUnit};
  return p.bytes();
}

}  // namespace mapgrid
