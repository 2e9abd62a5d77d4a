#include "map/file/QmMap.h"

#include <algorithm>
#include <memory>
#include <string>

#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "framework/spatial/velSpatial.h"
#include "framework/text/velText.h"

namespace qm {
namespace {

constexpr char16_t kFileError[] = u"Error: [%s] ファイル操作でエラーが発生しました。";
constexpr uint32_t kPathSize = 128;

// Smallest stored size of each record, for sizing arrays by what the file can really hold.
constexpr uint64_t kMinEvent = 12;      // no, type, option count
constexpr uint64_t kMinString = 4;      // length
constexpr uint64_t kMinAttribute = 12;  // name length, flags, event count
constexpr uint64_t kMinFace = 72;       // corners, slope, neighbours, fan counts, group, attribute

// Thrown after a refusal has been logged and the log hook returned: the piece is dropped.
struct Refused {};

// The reads of a map file, each named in its failure as the file layer's reader of that kind is.
class Reader {
 public:
  explicit Reader(VelFile* file) : file_(file) {
    uint64_t size = 0;
    size_ = velFileGetSize(file, &size) == VEL_OK ? size : 0;
  }

  [[noreturn]] static void refuse(const char16_t* format, const char* reporter) {
    velLogPrintf(VEL_LOG_ERROR, format, reporter);
    throw Refused{};
  }

  uint32_t u32(const char* reporter = "File::readU32") {
    uint32_t value = 0;
    if (velFileReadU32(file_, &value) != VEL_OK) refuse(kFileError, reporter);
    used_ += 4;
    return value;
  }
  int32_t i32() { return static_cast<int32_t>(u32("File::readI32")); }
  void fix(int32_t out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = static_cast<int32_t>(u32("File::readFix"));
  }
  int32_t fixValue() { return static_cast<int32_t>(u32("File::readFix")); }

  // A counted string into `buffer` of `limit` units; a length of `limit` or more is refused.
  void string(char16_t* buffer, uint32_t limit) {
    const uint32_t length = u32();
    if (length >= limit) refuse(u"Error: [%s] 文字列が長すぎます。", "File::readString2");
    if (length != 0 && velFileReadChars(file_, buffer, length) != VEL_OK)
      refuse(kFileError, "File::readString2");
    used_ += uint64_t{length} * 2;
    buffer[length] = 0;
  }

  // The room to reserve for `count` records of at least `unit` bytes: never more than the file holds.
  size_t capacityFor(uint32_t count, uint64_t unit) const {
    const uint64_t left = used_ <= size_ ? size_ - used_ : 0;
    return static_cast<size_t>(std::min<uint64_t>(count, left / unit));
  }

 private:
  VelFile* file_;
  uint64_t size_;
  uint64_t used_ = 0;
};

// An index into a table of `count` entries of this file.
void checkIndex(uint32_t index, size_t count) {
  if (index >= count) Reader::refuse(u"Error: [%s] Index error", "qm::Map::loadData");
}

uint32_t clampLevels(int32_t kind, uint32_t levels) {
  if (kind == 0) return std::min(levels, VEL_QUADTREE_MAX_LEVELS);
  if (kind == 1) return std::min(levels, VEL_OCTREE_MAX_LEVELS);
  return levels;
}

void readEvents(Reader& in, Map& map, const MapLoadHost& runtime) {
  const uint32_t count = in.u32();
  map.events.reserve(in.capacityFor(count, kMinEvent));
  char16_t text[Map::kOptionLimit];
  for (uint32_t e = 0; e < count; ++e) {
    ScriptObject table = ScriptObject::newTable(runtime.vm);
    table.setIntByKey(*runtime.keyNo, in.i32());
    table.setIntByKey(*runtime.keyType, in.i32());
    // The options are read before the script array is sized, so a count the file cannot hold
    // never reaches the VM.
    const uint32_t optionCount = in.u32();
    std::vector<std::u16string> options;
    options.reserve(in.capacityFor(optionCount, kMinString));
    for (uint32_t i = 0; i < optionCount; ++i) {
      in.string(text, Map::kOptionLimit);
      options.emplace_back(text);
    }
    ScriptObject array = ScriptObject::newArray(runtime.vm, static_cast<int32_t>(options.size()));
    for (size_t i = 0; i < options.size(); ++i)
      array.setIndex(static_cast<int32_t>(i), ScriptObject::fromString(runtime.vm, options[i].c_str()));
    table.setByKey(*runtime.keyOptions, array);
    map.events.push_back(std::move(table));
  }
}

void readAttributes(Reader& in, Map& map) {
  const uint32_t count = in.u32();
  map.attributes.reserve(in.capacityFor(count, kMinAttribute));
  for (uint32_t a = 0; a < count; ++a) {
    Map::Attribute& attribute = map.attributes.emplace_back();
    in.string(attribute.name, Map::kNameLimit);
    velTextToLower(attribute.name);
    attribute.flags = in.u32();
    const uint32_t events = in.u32();
    attribute.events.reserve(in.capacityFor(events, 4));
    for (uint32_t i = 0; i < events; ++i) {
      const uint32_t number = in.u32();
      checkIndex(number, map.events.size());
      attribute.events.push_back(number);
    }
  }
}

void readFaces(Reader& in, Map& map, std::vector<Map::Face>& faces) {
  const uint32_t count = in.u32();
  faces.reserve(in.capacityFor(count, kMinFace));
  for (uint32_t f = 0; f < count; ++f) {
    Map::Face& face = faces.emplace_back();
    in.fix(face.a);
    in.fix(face.b);
    in.fix(face.c);
    face.slope = in.fixValue();
    for (int32_t& neighbour : face.neighbours) {
      neighbour = static_cast<int32_t>(in.u32());
      if (neighbour != -1) checkIndex(static_cast<uint32_t>(neighbour), count);
    }
    for (uint32_t corner = 0; corner < 3; ++corner) {
      const uint32_t n = in.u32();
      // A fan has 12 places; a longer one is a broken file.
      if (n > Map::kFanSlots) Reader::refuse(kFileError, "File::readU32");
      face.fanCounts[corner] = n;
      for (uint32_t i = 0; i < n; ++i) {
        face.fans[corner][i] = in.u32();
        checkIndex(face.fans[corner][i], count);
      }
    }
    face.group = static_cast<int32_t>(in.u32());
    face.attribute = in.u32();
    checkIndex(face.attribute, map.attributes.size());
  }
}

// Six counted arrays of face indices of a list of `faceCount` faces; null `seam` reads and drops them.
void readSeam(Reader& in, Map::Seam* seam, size_t faceCount) {
  for (uint32_t k = 0; k < Map::kSeamArrays; ++k) {
    const uint32_t count = in.u32();
    if (seam != nullptr) seam->faces[k].reserve(in.capacityFor(count, 4));
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t index = in.u32();
      if (seam == nullptr) continue;
      checkIndex(index, faceCount);
      seam->faces[k].push_back(index);
    }
  }
}

void read(Reader& in, Map& map, const MapLoadHost& runtime) {
  if (in.u32() != Map::kMagic) Reader::refuse(u"Error: [%s] Header error", "qm::Map::loadData");
  const uint32_t version = in.u32();
  if (version > Map::kMaxVersion) Reader::refuse(u"Error: [%s] Version error", "qm::Map::loadData");

  map.faceIndexKind = static_cast<int32_t>(in.u32());
  map.faceIndexLevels = clampLevels(map.faceIndexKind, in.u32());
  // The object index knows only the two kinds; any other leaves the default octree.
  const int32_t objectKind = static_cast<int32_t>(in.u32());
  if (objectKind == 0 || objectKind == 1) map.objectIndexKind = objectKind;
  map.objectIndexLevels = clampLevels(objectKind, in.u32());

  readEvents(in, map, runtime);
  readAttributes(in, map);
  for (std::vector<Map::Face>& list : map.faces) readFaces(in, map, list);
  if (version == 1) {
    // Only the land list's border takes part in joining pieces.
    readSeam(in, &map.seams[Map::kLand], map.faces[Map::kLand].size());
    readSeam(in, nullptr, 0);
    readSeam(in, nullptr, 0);
  }
  in.fix(map.boundsMin);
  in.fix(map.boundsMax);
}

struct FileCloser {
  void operator()(VelFile* file) const { velFileClose(file); }
};

}  // namespace

Map* Map::loadData(const MapLoadHost& runtime, const char16_t* name) {
  char16_t path[kPathSize];
  velPathCompose(kPathSize, path, runtime.mapFolder, name, u"caym");
  std::unique_ptr<VelFile, FileCloser> file(velFileOpen(VEL_FILE_MODE_PACK, path, 0));
  if (!file) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create", path);
    return nullptr;
  }
  // The piece joins the runtime's list once it has been read whole: a refused file leaves nothing.
  auto map = std::make_unique<Map>();
  try {
    Reader in(file.get());
    read(in, *map, runtime);
  } catch (const Refused&) {
    return nullptr;
  }
  file.reset();
  velListAppend(runtime.pieces, map.get());
  return map.release();
}

void Map::releaseInList(void*, void* element) { delete static_cast<Map*>(element); }

}  // namespace qm
