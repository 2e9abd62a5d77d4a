/*
 * Merges placed map pieces into one set of event, attribute and face arrays, indexes the faces,
 * joins the pieces' open borders, and answers event and face questions for scripts and collision.
 * loadData keeps pieces on pieces_, registData places them and sums each one's offsets into the
 * merged arrays, and setupData allocates the arrays, merges the registrations in placement order,
 * builds the octree or quadtree, joins seams and then empties both lists. The face index, decals
 * and object collision maps point into the face arrays, so clear tears them down before the arrays
 * go. start and frameStep drive the running map.
 */
#include "map/runtime/MapRuntime.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>

#include "app/AppServices.h"
#include "framework/log/velLog.h"
#include "map/MapEngine.h"
#include "map/collision/CollMath.h"
#include "script/ScriptHost.h"

namespace qm {

namespace {

// Corner 0 is a, 1 is b, anything else is c; edge k of a face runs from cornerOf(k) to cornerOf((k
// + 1) % 3).
const tv::FixedVec3& cornerOf(const MapFace& f, int i) { return i == 0 ? f.a : i == 1 ? f.b : f.c; }

tv::FixedVec3 fixedOf(const int32_t (&v)[3]) { return {v[0], v[1], v[2]}; }

// Sum of a base and a count for the merged arrays; a sum past what a u32 count can hold (far more
// faces than memory) is refused rather than wrapped into a short array.
uint32_t addCount(uint32_t base, size_t count) {
  // Summing in 64 bits keeps the overflow test itself from wrapping.
  const uint64_t sum = uint64_t(base) + uint64_t(count);
  // The ceiling leaves room for the kSpareFaces that setupData adds to each face total, so that
  // addition cannot wrap either. For example, base 10 and count 5 give 15.
  if (sum > UINT32_MAX - MapRuntime::kSpareFaces) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] too many map entries", "MapRuntime::registData");
    return UINT32_MAX - MapRuntime::kSpareFaces;
  }
  return uint32_t(sum);
}

}  // namespace

MapRuntime::MapRuntime(Setup setup) : setup_(std::move(setup)) {
  // Draw objects come from a growable pool; the release on allDrawObjects_ gives them back to it.
  velMempoolInit(&drawObjectPool_, kPoolBlocks, sizeof(MapDrawObject), VEL_MEMPOOL_GROWABLE);
  // A draw object holds counted pointers, so it is not standard layout; both compilers place its
  // links at fixed offsets all the same, which is all the intrusive lists need.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  velListInit(&allDrawObjects_, offsetof(MapDrawObject, allLink), &MapRuntime::releaseDrawObject, this);
  // The update and draw lists have no release: they only link objects that allDrawObjects_ owns.
  velListInit(&updateList_, offsetof(MapDrawObject, updateLink), nullptr, nullptr);
  velListInit(&drawList_, offsetof(MapDrawObject, drawLink), nullptr, nullptr);
  velListInit(&collMaps_, offsetof(CollMap, listLink), &MapRuntime::releaseCollMap, nullptr);
#pragma GCC diagnostic pop
  if (setup_.engine != nullptr) {
    // Only a runtime with an engine becomes a script context bound to the map folder; start
    // returns early otherwise.
    attach(setup_.engine, kMap, setup_.engine->scriptHost->internDir(setup_.mapFolder.c_str()));
  }
  // The keys are made once here and handed to every piece load through MapLoadHost.
  keyNo_ = ScriptObject::fromString(setup_.vm, u"no");
  keyType_ = ScriptObject::fromString(setup_.vm, u"type");
  keyOptions_ = ScriptObject::fromString(setup_.vm, u"options");
  velListInit(&pieces_, offsetof(Map, link), &Map::releaseInList, nullptr);
  velMempoolInit(&registrationPool_, kPoolBlocks, sizeof(MapRegistration), VEL_MEMPOOL_GROWABLE);
  velListInit(&registrations_, offsetof(MapRegistration, link), &velMempoolReleaseBlock, &registrationPool_);
  // Face queries collect pointers into this array, starting with room for 1024.
  velArrayInit(&queryResults_, sizeof(void*), 1024);
  faceIndex_.results = &queryResults_;
  // reset also runs clear, so the object starts from the same state as after any later reset.
  reset();
}

MapRuntime::~MapRuntime() {
  // clear first, while every list and pool its teardown gives objects back to still exists.
  clear();
  // Registrations release into registrationPool_, so the list must be empty before the pool is
  // terminated.
  velListClear(&registrations_);
  velMempoolTerm(&registrationPool_);
  velListClear(&pieces_);
  ScriptContext::reset();
  velArrayFree(&queryResults_);
  // The non-owning draw and update lists are unlinked before allDrawObjects_ frees the objects,
  // and the pool goes last.
  velListClear(&drawList_);
  velListClear(&updateList_);
  velListClear(&allDrawObjects_);
  velMempoolTerm(&drawObjectPool_);
  keyNo_.release();
  keyType_.release();
  keyOptions_.release();
}

void MapRuntime::reset() {
  clear();
  lightDirection[0] = 0.0f;
  lightDirection[1] = 1.0f;
  lightDirection[2] = 1.0f;
  lightColor[0] = lightColor[1] = lightColor[2] = 0.0f;
  lightColor[3] = 1.0f;
  ambientColor[0] = ambientColor[1] = ambientColor[2] = ambientColor[3] = 1.0f;
  flags = 0;
  decals.clear();
  setUp_ = false;
  groupOffset_ = 0;
  boundsMin_ = {};
  boundsMax_ = {};
  // Set again because the face index pointer must keep naming this runtime's query array after a
  // clear.
  faceIndex_.results = &queryResults_;
  decals.offset[0] = decals.offset[1] = decals.offset[2] = 0.0f;
  jitter = 0;
  // Stamps start at 1, so the zeros in new stamp arrays and those left by clearNextStamp do not
  // equal it at the start.
  decalStamp = 1;
  stampCursor_ = 0;
}

Map* MapRuntime::loadData(const char16_t* name) {
  // The host passes the shared keys and pieces_, so the loaded piece is kept on this runtime's
  // list until the next merge or clear.
  const MapLoadHost host{setup_.mapFolder.c_str(), setup_.vm, &keyNo_, &keyType_, &keyOptions_, &pieces_};
  return Map::loadData(host, name);
}

bool MapRuntime::isLoadedPiece(const void* piece) const {
  if (piece == nullptr) return false;
  // A linear walk of the loaded pieces, comparing pointers only.
  for (void* p = velListGetFirst(&pieces_); p != nullptr; p = velListGetNext(&pieces_, p)) {
    if (p == piece) return true;
  }
  return false;
}

void MapRuntime::registData(Map* piece, const tv::FixedVec3& position) {
  // If the pool is empty, the piece is reported and simply not placed.
  auto* block = static_cast<MapRegistration*>(velMempoolAllocateBlock(&registrationPool_));
  if (block == nullptr) {
    velMempoolReportEmpty();
    return;
  }
  MapRegistration* r = new (block) MapRegistration();
  // The count before appending, so indices run 0, 1, 2 in placement order.
  r->index = registrations_.count;
  r->map = piece;
  r->position = position;
  // Each base is the previous piece's base plus that piece's size. For example, if the first piece
  // has 3 events, the second piece's eventBase is 3. The first piece keeps all bases at 0.
  if (const auto* prev = static_cast<const MapRegistration*>(velListGetLast(&registrations_))) {
    r->eventBase = addCount(prev->eventBase, prev->map->events.size());
    r->attributeBase = addCount(prev->attributeBase, prev->map->attributes.size());
    for (uint32_t l = 0; l < Map::kListCount; ++l) {
      r->faceBase[l] = addCount(prev->faceBase[l], prev->map->faces[l].size());
    }
  }
  velListAppend(&registrations_, r);
}

void MapRuntime::setupData() {
  // Object collision maps hold faces of the current merge and are joined with its land.
  if (collMaps_.count != 0) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] object collision maps still use the map's faces",
                 "MapRuntime::setupData");
    return;
  }
  // With nothing placed, the piece named after the map is placed at the origin; a failed load
  // leaves setUp_ unchanged.
  if (registrations_.count == 0) {
    Map* piece = loadData(setup_.mapName.c_str());
    if (piece == nullptr) return;
    registData(piece, {0, 0, 0});
  }
  setUp_ = true;
  const auto* first = static_cast<const MapRegistration*>(velListGetFirst(&registrations_));
  const auto* last = static_cast<const MapRegistration*>(velListGetLast(&registrations_));
  if (first == nullptr || last == nullptr) return;

  // Faces of the previous merge leave the index and give back their objects before their arrays go.
  clearFaces();
  destroyFaceIndex();

  // The last registration's base plus its size is the total. For example, pieces of 100 and 50
  // land faces give bases 0 and 100, a total of 150, and a capacity of 350 with the spares.
  const uint32_t totalEvents = addCount(last->eventBase, last->map->events.size());
  const uint32_t totalAttributes = addCount(last->attributeBase, last->map->attributes.size());
  events_ = std::make_unique<MapEvent[]>(totalEvents);
  eventCount_ = 0;
  attributes_ = std::make_unique<MapAttribute[]>(totalAttributes);
  attributeEvents_.assign(totalAttributes, {});
  attributeCount_ = 0;
  for (uint32_t l = 0; l < Map::kListCount; ++l) {
    faceCapacity_[l] = addCount(last->faceBase[l], last->map->faces[l].size()) + kSpareFaces;
    faces_[l] = std::make_unique<MapFace[]>(faceCapacity_[l]);
    stamps_[l] = std::make_unique<uint32_t[]>(faceCapacity_[l]);
    // Spare entries get their object lists set up too, since takeSpareFace hands them out later.
    for (uint32_t i = 0; i < faceCapacity_[l]; ++i) {
      velListInit(&faces_[l][i].objects, setup_.objectLinkOffset, setup_.objectRelease,
                  setup_.objectReleaseUser);
    }
    faceCount_[l] = 0;
  }

  groupOffset_ = 0;
  boundsMin_ = {INT_MAX, INT_MAX, INT_MAX};
  boundsMax_ = {INT_MIN, INT_MIN, INT_MIN};
  // Merging in placement order makes each running count equal that registration's base, which the
  // base-relative neighbour, fan and event pointers rely on.
  for (auto* r = static_cast<MapRegistration*>(velListGetFirst(&registrations_)); r != nullptr;
       r = static_cast<MapRegistration*>(velListGetNext(&registrations_, r))) {
    mergeRegistration(*r, groupOffset_);
  }

  for (uint32_t l = 0; l < Map::kListCount; ++l) {
    for (uint32_t i = 0; i < faceCount_[l]; ++i) {
      // Preparing keeps the object lists' link position only; objects leaving go back to the engine.
      MapFace& f = faces_[l][i];
      collPrepareFace(f);
      f.objects.release = setup_.objectRelease;
      f.objects.user = setup_.objectReleaseUser;
    }
  }

  // An index over bounds that no piece widened (or a piece whose stored bounds are inverted) would
  // have no extent: keep it to the point the bounds name.
  tv::FixedVec3 lo = boundsMin_, hi = boundsMax_;
  if (lo.x > hi.x) std::swap(lo.x, hi.x);
  if (lo.y > hi.y) std::swap(lo.y, hi.y);
  if (lo.z > hi.z) std::swap(lo.z, hi.z);
  const Map& firstPiece = *first->map;
  faceIndex_.kind = uint32_t(firstPiece.faceIndexKind);
  // Kind 1 from the first piece selects an octree over x, y and z; any other kind selects a
  // quadtree over x and z. destroyFaceIndex must choose the same term call.
  if (faceIndex_.kind == 1) {
    velOctreeInit(&faceTree_, firstPiece.faceIndexLevels, offsetof(MapFace, link), {lo.x, lo.y, lo.z},
                  {hi.x, hi.y, hi.z});
    faceIndex_.octree = &faceTree_;
    faceIndex_.quadtree = nullptr;
  } else {
    velQuadtreeInit(&faceTree_, firstPiece.faceIndexLevels, offsetof(MapFace, link), {lo.x, lo.z},
                    {hi.x, hi.z});
    faceIndex_.quadtree = &faceTree_;
    faceIndex_.octree = nullptr;
  }
  hasFaceTree_ = true;
  for (uint32_t l = 0; l < Map::kListCount; ++l) {
    // Only merged faces are inserted; spares are not.
    for (uint32_t i = 0; i < faceCount_[l]; ++i) collInsertFace(faceIndex_, faces_[l][i]);
  }

  // Joining comes after insertion because it finds the other pieces' faces through the index.
  for (auto* r = static_cast<MapRegistration*>(velListGetFirst(&registrations_)); r != nullptr;
       r = static_cast<MapRegistration*>(velListGetNext(&registrations_, r))) {
    joinRegistration(*r);
  }

  if (setup_.objectIndex != nullptr) {
    // The object index gets the merged bounds as accumulated, not the swapped copy.
    setup_.objectIndex->setupSpatialIndex(boundsMin_, boundsMax_, uint32_t(firstPiece.objectIndexKind),
                                          firstPiece.objectIndexLevels);
  }
  updateCache();
  // The Map pieces are dropped here; everything still needed was copied or cloned during the
  // merge.
  velListClear(&registrations_);
  velListClear(&pieces_);
}

void MapRuntime::mergeRegistration(const MapRegistration& r, uint32_t& groupOffset) {
  const Map& piece = *r.map;
  HSQUIRRELVM vm = setup_.vm;

  ScriptObject regist = ScriptObject::newTable(vm);
  regist.setInt(u"id", int32_t(r.index));
  // Positions are fixed point with 1024 per unit, so x = 2048 becomes 2.0 in the script vector.
  ScriptObject pos = scriptNewVec3(vm, float(r.position.x) / 1024.0f, float(r.position.y) / 1024.0f,
                                   float(r.position.z) / 1024.0f);
  regist.set(u"pos", pos);

  for (const ScriptObject& table : piece.events) {
    ScriptObject clone = ScriptObject::clone(table, vm);
    if (clone.isNull()) return;  // logged by the clone as fatal
    // Every event of this placement shares the same "regist" table.
    clone.set(u"regist", regist);
    MapEvent& e = events_[eventCount_++];
    e.flags = 0;
    e.table = std::move(clone);
  }

  for (const Map::Attribute& src : piece.attributes) {
    const uint32_t index = attributeCount_++;
    MapAttribute& a = attributes_[index];
    std::memcpy(a.name, src.name, sizeof(a.name));
    // The terminator is forced even if the source name filled the array.
    a.name[32] = u'\0';
    a.flags = src.flags;
    // The vector owns the pointer storage that a.events points into; attributeEvents_ was sized
    // once in setupData and is not resized while faces use it.
    std::vector<MapEvent*>& list = attributeEvents_[index];
    list.clear();
    // Piece-local event numbers are shifted by the piece's eventBase.
    for (uint32_t e : src.events) list.push_back(&events_[r.eventBase + e]);
    a.eventCount = uint32_t(list.size());
    a.events = list.empty() ? nullptr : list.data();
  }

  uint32_t nextGroup = groupOffset;
  for (uint32_t l = 0; l < Map::kListCount; ++l) {
    // Neighbour and fan numbers are piece-local, so they resolve against the piece's first face in
    // this list.
    MapFace* base = faces_[l].get() + r.faceBase[l];
    for (const Map::Face& src : piece.faces[l]) {
      MapFace& f = faces_[l][faceCount_[l]++];
      // The list number stored as kind is what visitStamp uses to find the face's stamp array.
      f.kind = int32_t(l);
      f.a = fixedAdd(fixedOf(src.a), r.position);
      f.b = fixedAdd(fixedOf(src.b), r.position);
      f.c = fixedAdd(fixedOf(src.c), r.position);
      f.slope = src.slope;
      for (int k = 0; k < 3; ++k) {
        f.neighbour[k] = src.neighbours[k] == -1 ? nullptr : base + src.neighbours[k];
        for (uint32_t j = 0; j < src.fanCounts[k]; ++j) f.fan[k][j] = base + src.fans[k][j];
        // Each fan is null-terminated, which the corner joining loop depends on.
        f.fan[k][src.fanCounts[k]] = nullptr;
      }
      // Groups are shifted past every earlier piece's groups. For example, a first piece with
      // groups 0 to 4 leaves 5, so the next piece's group 0 becomes 5.
      f.group = fixedAdd(src.group, int32_t(groupOffset));
      nextGroup = std::max(nextGroup, uint32_t(f.group) + 1u);
      f.attribute = &attributes_[r.attributeBase + src.attribute];
      f.flags = 0;
    }
  }
  groupOffset = nextGroup;

  MapFace* land = faces_[Map::kLand].get() + r.faceBase[Map::kLand];
  for (uint32_t k = 0; k < Map::kSeamArrays; ++k) {
    // Seam array k sets bit 1 << (1 + k): arrays 0 to 2 give the open-edge bits and 3 onward give
    // the open-corner bits that faceOpenCorner names.
    const uint32_t bit = 1u << (1 + k);
    for (uint32_t i : piece.seams[Map::kLand].faces[k]) land[i].flags |= bit;
  }

  const tv::FixedVec3 lo = fixedAdd(fixedOf(piece.boundsMin), r.position);
  const tv::FixedVec3 hi = fixedAdd(fixedOf(piece.boundsMax), r.position);
  boundsMin_ = {std::min(boundsMin_.x, lo.x), std::min(boundsMin_.y, lo.y), std::min(boundsMin_.z, lo.z)};
  boundsMax_ = {std::max(boundsMax_.x, hi.x), std::max(boundsMax_.y, hi.y), std::max(boundsMax_.z, hi.z)};
}

void MapRuntime::joinRegistration(const MapRegistration& r) {
  const Map& piece = *r.map;
  MapFace* land = faces_[Map::kLand].get() + r.faceBase[Map::kLand];
  for (int k = 0; k < 3; ++k) {
    for (uint32_t i : piece.seams[Map::kLand].faces[k]) {
      MapFace& f = land[i];
      // The edge may already have been joined when another piece's pass found this face.
      if (f.neighbour[k] != nullptr) continue;
      const tv::FixedVec3& p = cornerOf(f, k);
      const tv::FixedVec3& q = cornerOf(f, (k + 1) % 3);
      tv::FixedVec3 lo, hi;
      collBoxOfPoints(0, hi, lo, p, q);
      for (MapFace* g : collQueryFaces(faceIndex_, lo, hi, boundsMin_, boundsMax_, kFaceClassLand)) {
        if (g == &f || (g->flags & kFaceOpenEdges) == 0) continue;
        for (int j = 0; j < 3; ++j) {
          if ((g->flags & faceOpenEdge(j)) == 0 || g->neighbour[j] != nullptr) continue;
          const tv::FixedVec3& g0 = cornerOf(*g, j);
          const tv::FixedVec3& g1 = cornerOf(*g, (j + 1) % 3);
          // Edges match with their corners in either order, compared exactly.
          if (!((g0 == p && g1 == q) || (g0 == q && g1 == p))) continue;
          f.neighbour[k] = g;
          g->neighbour[j] = &f;
          // Clearing the open bits on both faces keeps later passes from joining either edge
          // again.
          g->flags &= ~faceOpenEdge(j);
          f.flags &= ~faceOpenEdge(k);
        }
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    // Corner flags are never cleared, so when g's own piece is joined, g's fan gains this face in
    // the same way.
    for (uint32_t i : piece.seams[Map::kLand].faces[3 + k]) {
      MapFace& f = land[i];
      const tv::FixedVec3& p = cornerOf(f, k);
      for (MapFace* g : collQueryFaces(faceIndex_, p, p, boundsMin_, boundsMax_, kFaceClassLand)) {
        if (g == &f) continue;
        for (int j = 0; j < 3; ++j) {
          if ((g->flags & faceOpenCorner(j)) == 0 || !(cornerOf(*g, j) == p)) continue;
          MapFace** fan = f.fan[k];
          int n = 0;
          while (n < kFanCapacity && fan[n] != nullptr && fan[n] != g) ++n;
          // Already in the fan, or the fan's twelve places are taken: the face is not added again.
          if (n < kFanCapacity && fan[n] == nullptr) fan[n] = g;
        }
      }
    }
  }
}

void MapRuntime::updateCache() {
  // Bit 31 is recomputed from the current enable flags. setEventEnable does not do this itself, so
  // faceEvent, which checks the bit first, sees a change only after this runs.
  for (uint32_t i = 0; i < attributeCount_; ++i) {
    MapAttribute& a = attributes_[i];
    a.flags &= ~kMapAttributeHasEvent;
    for (uint32_t e = 0; e < a.eventCount; ++e) {
      if ((a.events[e]->flags & kMapEventDisabled) == 0) {
        a.flags |= kMapAttributeHasEvent;
        break;
      }
    }
  }
  for (uint32_t l = 0; l < Map::kListCount; ++l) {
    // Faces carry a copy of their attribute's flags; a face with no attribute gets 0.
    for (uint32_t i = 0; i < faceCount_[l]; ++i) {
      MapFace& f = faces_[l][i];
      f.attributeFlags = f.attribute != nullptr ? f.attribute->flags : 0u;
    }
  }
}

ScriptObject MapRuntime::getEvent(uint32_t index) const {
  if (index >= eventCount_) return ScriptObject::null(setup_.vm);
  return events_[index].table;
}

void MapRuntime::setEventEnable(uint32_t index, bool enable) {
  if (index >= eventCount_) return;
  if (enable) {
    events_[index].flags &= ~kMapEventDisabled;
  } else {
    events_[index].flags |= kMapEventDisabled;
  }
}

// Counts only enabled events. For example, with events [on, off, on] and n = 1, the third event is
// returned.
ScriptObject MapRuntime::faceEvent(const MapFace& face, uint32_t n) const {
  const MapAttribute* a = face.attribute;
  if (a != nullptr && (a->flags & kMapAttributeHasEvent) != 0) {
    for (uint32_t e = 0; e < a->eventCount; ++e) {
      if ((a->events[e]->flags & kMapEventDisabled) != 0) continue;
      if (n == 0) return a->events[e]->table;
      --n;
    }
  }
  return ScriptObject::null(setup_.vm);
}

void MapRuntime::leaveFace(MapFace& face, void* object) {
  velListRemove(&face.objects, velListLinkOf(&face.objects, object));
}

uint32_t& MapRuntime::visitStamp(const MapFace& face) {
  const auto list = uint32_t(face.kind);
  // The face must belong to this runtime's array for its kind; the index is its pointer offset in
  // that array.
  return stamps_[list][&face - faces_[list].get()];
}

void MapRuntime::clearNextStamp() {
  const uint32_t count = faceCount_[Map::kLand];
  if (count == 0) return;
  // Rewinds a cursor left past the end when a new merge has fewer land faces.
  if (stampCursor_ >= count) stampCursor_ = 0;
  stamps_[Map::kLand][stampCursor_] = 0;
  // For example, with 3 faces and the cursor at 2, stamp 2 is cleared and the cursor wraps to 0.
  stampCursor_ = stampCursor_ + 1 >= count ? 0 : stampCursor_ + 1;
}

void MapRuntime::clearFaces() {
  // Decals name faces, so they go before the arrays are freed.
  decals.clear();
  for (uint32_t l = 0; l < Map::kListCount; ++l) {
    for (uint32_t i = 0; i < faceCount_[l]; ++i) {
      MapFace& f = faces_[l][i];
      // Faces are removed while the tree still exists, so callers run this before
      // destroyFaceIndex.
      if ((f.flags & kFaceInIndex) != 0 && hasFaceTree_) velSpatialRemove(&faceTree_, &f);
      f.flags &= ~kFaceInIndex;
      velListClear(&f.objects);
    }
    faces_[l].reset();
    stamps_[l].reset();
    faceCount_[l] = 0;
    faceCapacity_[l] = 0;
  }
  stampCursor_ = 0;
}

void MapRuntime::destroyFaceIndex() {
  if (!hasFaceTree_) return;
  if (faceIndex_.kind == 1) {
    velOctreeTerm(&faceTree_);
  } else {
    velQuadtreeTerm(&faceTree_);
  }
  // The tree is zeroed after its term, so a later setupData starts from an empty tree.
  faceTree_ = VelQuadtree{};
  faceIndex_.octree = nullptr;
  faceIndex_.quadtree = nullptr;
  hasFaceTree_ = false;
}

void MapRuntime::releaseCollMap(void*, void* element) { delete static_cast<CollMap*>(element); }

CollMap* MapRuntime::addCollMap() {
  auto* record = new CollMap();
  velListAppend(&collMaps_, record);
  return record;
}

void MapRuntime::deleteCollMap(CollMap* collMap) {
  if (collMap == nullptr) return;
  velListRemove(&collMaps_, velListLinkOf(&collMaps_, collMap));
}

MapFace* MapRuntime::takeSpareFace(uint32_t list) {
  // Fails for an unknown list, before any merge, or when all kSpareFaces entries are used.
  if (list >= Map::kListCount || !faces_[list] || faceCount_[list] >= faceCapacity_[list]) return nullptr;
  // Raising the count makes updateCache, clearFaces and clearNextStamp treat the spare as a face.
  return &faces_[list][faceCount_[list]++];
}

void MapRuntime::prepareSpareFace(MapFace& face) {
  collPrepareFace(face);
  face.objects.release = setup_.objectRelease;
  face.objects.user = setup_.objectReleaseUser;
}

uint32_t MapRuntime::takeGroups(uint32_t n) {
  const uint32_t first = groupOffset_;
  // For example, with an offset of 5 and n = 3, the call returns 5 and the next call starts at 8.
  groupOffset_ += n;
  return first;
}

void MapRuntime::clear() {
  // Collision maps go before the faces they use.
  velListClear(&collMaps_);
  clearFaces();
  attributes_.reset();
  attributeEvents_.clear();
  attributeCount_ = 0;
  destroyFaceIndex();
  events_.reset();
  eventCount_ = 0;
  velListClear(&registrations_);
  velListClear(&pieces_);
  clearDrawObjects();
  AppRender3d* r3d = appServices().render3d;
  // The sound groups are unloaded only when a render service exists, but the pointers are cleared
  // either way.
  if (r3d != nullptr) {
    if (voiceGroup != nullptr) r3d->seUnloadGroup(voiceGroup);
    if (seGroup != nullptr) r3d->seUnloadGroup(seGroup);
  }
  voiceGroup = nullptr;
  seGroup = nullptr;
}

void MapRuntime::start() {
  reset();
  if (engine == nullptr) return;
  if (AppRender3d* r3d = appServices().render3d) {
    seGroup = r3d->seLoadGroup(dir, (setup_.mapName + u"_se").c_str(), engine->seDir, Engine::kSeKind);
    voiceGroup =
        r3d->seLoadGroup(dir, (setup_.mapName + u"_voice").c_str(), engine->seDir, Engine::kVoiceKind);
  }
  // The map's script may place pieces and call setupData itself; the merge below runs only if it
  // did not.
  load(setup_.mapName.c_str(), engine->mapEnv);
  if (!setUp_) setupData();
  // The flag bit tells whether the script loaded a draw object, so the default one is added only
  // when it did not.
  if ((flags & kDrawObjectLoaded) == 0) {
    MapDrawObject* object = loadDrawObject(setup_.mapName.c_str());
    registDrawList(*object, MapDrawObject::kDrawList | MapDrawObject::kUpdateList);
  }
}

void MapRuntime::frameStep() {
  step();
  // One land stamp is cleared per frame, after the script step.
  clearNextStamp();
  updateDrawObjects();
  decals.age();
}

CollMapView collMapView(MapRuntime& runtime) {
  // The view holds pointers to members, so it follows later merges but must not outlive the
  // runtime.
  return {&runtime.boundsMin(), &runtime.boundsMax(), &runtime.faceIndex(), &runtime.jitter};
}

MapFace* RuntimeLandFinder::nearestLand(const tv::FixedVec3& point, tv::FixedVec3& hit) {
  // Answers from the runtime's current merged bounds and face index.
  return collNearestLand(collMapView(runtime_), point, hit);
}

}  // namespace qm
