// Map pieces from untrusted bytes, merged by the map runtime: the input is read as a piece, placed at
// the origin and again beside itself, merged and joined; then a decal is flooded from every land
// face. Every pointer a merged face holds must stay inside the runtime's face arrays. A fatal log
// entry is the reader refusing the file.
//
// The face and object indexes are cut to kIndexLevels levels: a piece may ask for an octree of seven
// levels, whose 2.4 million cell pointers (19 MB, allocated, poisoned and freed by the sanitizer on
// every input) made a run take tens of milliseconds while the merge itself takes well under one. The
// indexes' own depths are covered by the spatial index tests; the reader's limits still run here.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/FuzzFrameworkFile.h"
#include "map/decal/MapDecal.h"
#include "map/runtime/MapRuntime.h"
#include "script/ScriptHost.h"

namespace {

constexpr uint32_t kIndexLevels = 4;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Setup {
  ScriptHost host;
  qm::SpatialIndex objects;
  std::unique_ptr<qm::MapRuntime> runtime;
  std::u16string name;  // the input file's name without ".caym"

  Setup() {
    name = fuzzfile::inputPath();
    name.resize(name.size() - 5);
    qm::MapRuntime::Setup s;
    s.vm = host.vm.vm;
    s.mapName = name;
    s.objectIndex = &objects;
    runtime = std::make_unique<qm::MapRuntime>(s);
  }
};

class Sink : public qm::DecalDrawTarget {
 public:
  void drawDecalTriangles(const qm::DecalHandle*, const L3D_RENDERER_VERTEX*, uint32_t count) override {
    check(count % 3 == 0 && count <= qm::MapDecals::kBatchVertices);
  }
};

bool inList(const qm::MapRuntime& map, uint32_t list, const qm::MapFace* f) {
  return f >= map.faces(list) && f < map.faces(list) + map.faceCount(list);
}

void checkMerged(const qm::MapRuntime& map) {
  for (uint32_t l = 0; l < qm::Map::kListCount; ++l) {
    for (uint32_t i = 0; i < map.faceCount(l); ++i) {
      const qm::MapFace& f = map.faces(l)[i];
      for (int k = 0; k < 3; ++k) {
        check(f.neighbour[k] == nullptr || inList(map, l, f.neighbour[k]));
        check(f.fan[k][qm::kFanCapacity] == nullptr);
        for (int j = 0; j < qm::kFanCapacity && f.fan[k][j] != nullptr; ++j)
          check(inList(map, l, f.fan[k][j]));
      }
      check(f.attribute >= map.attributes() && f.attribute < map.attributes() + map.attributeCount());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzfile::setUp("map_merge_fuzz", ".caym");
  static Setup* setup = new Setup;  // lives as long as the process, as the engine's VM would
  if (size > (1u << 18)) return 0;
  VelFile* file = fuzzfile::openInput(data, size);
  if (!file) return 0;
  velFileClose(file);
  qm::MapRuntime& map = *setup->runtime;
  try {
    qm::Map* piece = map.loadData(setup->name.c_str());
    if (piece != nullptr) {
      piece->faceIndexLevels = std::min(piece->faceIndexLevels, kIndexLevels);
      piece->objectIndexLevels = std::min(piece->objectIndexLevels, kIndexLevels);
      map.registData(piece, {0, 0, 0});
      // Beside itself: the width of its stored bounds (wrapping as fixed-point sums do).
      map.registData(piece, {int32_t(uint32_t(piece->boundsMax[0]) - uint32_t(piece->boundsMin[0])), 0, 0});
      map.setupData();
      checkMerged(map);
      Sink sink;
      qm::MapDecals decals;
      qm::MapDecalSlot slot;
      slot.inverseSize[0] = slot.inverseSize[1] = slot.inverseSize[2] = 1.0f / 64.0f;
      slot.orientation[3] = 1.0f;
      for (uint32_t i = 0; i < map.faceCount(qm::Map::kLand); ++i) {
        slot.face = map.faces(qm::Map::kLand) + i;
        decals.flood(map, sink, *slot.face, qm::MapDecals::matrixOf(slot), nullptr, 1.0f);
      }
      decals.flush(sink);
    }
  } catch (const fuzzfile::Fatal&) {
  }
  map.reset();
  return 0;
}
