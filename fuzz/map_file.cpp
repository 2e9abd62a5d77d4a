// Map files from untrusted bytes, read through the framework's file layer into a piece whose event
// tables live on a script VM. A fatal log entry is the reader refusing the file. A piece that loads
// must hold only indices that name entries of its own file, which the map runtime follows unchecked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzFrameworkFile.h"
#include "map/file/QmMap.h"
#include "script/ScriptHost.h"

namespace {

struct Setup {
  ScriptHost host;
  ScriptObject no, type, options;
  VelList pieces{};
  std::u16string name;  // the input file's name without ".caym"
  qm::MapLoadHost runtime;

  Setup() {
    HSQUIRRELVM vm = host.vm.vm;
    no = ScriptObject::fromString(vm, u"no");
    type = ScriptObject::fromString(vm, u"type");
    options = ScriptObject::fromString(vm, u"options");
    velListInit(&pieces, offsetof(qm::Map, link), &qm::Map::releaseInList, nullptr);
    name = fuzzfile::inputPath();
    name.resize(name.size() - 5);
    runtime = {u"", vm, &no, &type, &options, &pieces};
  }
};

void check(bool condition) {
  if (!condition) std::abort();
}

// Every index the runtime will follow, and every event table's shape.
void checkPiece(const qm::Map& map, const Setup& s) {
  for (const qm::Map::Attribute& a : map.attributes)
    for (uint32_t e : a.events) check(e < map.events.size());
  for (const auto& list : map.faces) {
    for (const qm::Map::Face& f : list) {
      for (int32_t n : f.neighbours) check(n == -1 || (n >= 0 && size_t(n) < list.size()));
      for (uint32_t corner = 0; corner < 3; ++corner) {
        check(f.fanCounts[corner] <= qm::Map::kFanSlots);
        for (uint32_t i = 0; i < f.fanCounts[corner]; ++i) check(f.fans[corner][i] < list.size());
      }
      check(f.attribute < map.attributes.size());
    }
  }
  for (const auto& array : map.seams[qm::Map::kLand].faces)
    for (uint32_t i : array) check(i < map.faces[qm::Map::kLand].size());
  for (const ScriptObject& event : map.events) {
    const ScriptObject options = event.getByKey(s.options);
    check(options.getType() == OT_ARRAY);
    for (int32_t i = 0; i < options.getSize(); ++i) check(options.getIndex(i).getSize() < 1024);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzfile::setUp("map_file_fuzz", ".caym");
  static Setup* setup = new Setup;  // lives as long as the process, as the engine's VM would
  if (size > (1u << 20)) return 0;
  VelFile* file = fuzzfile::openInput(data, size);
  if (!file) return 0;
  velFileClose(file);
  try {
    qm::Map* map = qm::Map::loadData(setup->runtime, setup->name.c_str());
    check(map != nullptr && setup->pieces.count == 1);
    checkPiece(*map, *setup);
  } catch (const fuzzfile::Fatal&) {
    check(setup->pieces.count == 0);
  }
  velListClear(&setup->pieces);
  return 0;
}
