// The map of a running engine: the pieces loaded from map files and placed until they are merged,
// the merged land, wall and ceiling faces with their face index, the events and named attributes
// that scripts and map objects query, and the per-frame housekeeping of the faces' decal stamps.
//
// Merging (setupData) copies every placed piece into one set of arrays: events are cloned with a
// "regist" table naming their placement, attribute event numbers, neighbours and fans become
// pointers, land groups are renumbered so pieces never share one, and land faces on a piece's open
// border are joined to the faces of other pieces that meet them edge to edge or corner to corner.
// Faces point into the attribute and face arrays, which live until the next merge or clear. Each
// face list keeps kSpareFaces entries beyond the merged faces for the object collision maps.
//
// On a running engine the runtime is also the map's script context (kind 4): a reset loads the
// map's sound-effect groups and its script (named like the map), merges the pieces when the script
// did not, and loads the draw object named like the map when the script loaded none. It keeps the
// draw objects with their lists, the light and the background colour, and steps the script, the
// draw objects' animation and the decals once a frame.
//
// Main thread only (events are tables of the engine's script VM).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory/velMemory.h"
#include "framework/spatial/velSpatial.h"
#include "map/collision/CollMap.h"
#include "map/collision/CollQuery.h"
#include "map/collision/MapFace.h"
#include "map/ScriptContext.h"
#include "map/decal/MapDecal.h"
#include "map/file/QmMap.h"
#include "map/runtime/MapDrawObject.h"
#include "map/spatial/SpatialIndex.h"
#include "render3d/core/TvMath.h"
#include "script/ScriptObject.h"

namespace qm {

struct MapEvent {
  uint32_t flags = 0;  // bit 0: disabled
  ScriptObject table;
};

inline constexpr uint32_t kMapEventDisabled = 1u;
inline constexpr uint32_t kMapAttributeHasEvent = 1u << 31;

// A piece placed by registData, waiting for the merge. Bases locate the piece's entries in the
// merged arrays.
struct MapRegistration {
  uint32_t index = 0;
  Map* map = nullptr;
  tv::FixedVec3 position{};
  uint32_t eventBase = 0;
  uint32_t attributeBase = 0;
  uint32_t faceBase[Map::kListCount] = {};
  VelListLink link{};
};

// Face flag bits for the open border: edge A-B, B-C, C-A, then corner A, B, C.
inline constexpr uint32_t kFaceOpenEdges = 0xEu;
inline constexpr uint32_t faceOpenEdge(int edge) { return 1u << (1 + edge); }
inline constexpr uint32_t faceOpenCorner(int corner) { return 1u << (4 + corner); }

class MapRuntime : public ScriptContext, public DecalMarks {
 public:
  // Flag bits.
  static constexpr uint32_t kHidden = 1u, kBackColor = 2u, kDrawObjectLoaded = 4u;

  static constexpr uint32_t kPoolBlocks = 128;
  static constexpr uint32_t kSpareFaces = 200;

  // What the runtime takes of its engine: the script VM, the map folder ("<base>map/<folder>/"), the
  // map's name, the engine's object index (set up over the merged bounds) and how the faces' object
  // lists find the land link inside an object record and give the object back when it leaves.
  struct Setup {
    HSQUIRRELVM vm = nullptr;
    std::u16string mapFolder;
    std::u16string mapName;
    SpatialIndex* objectIndex = nullptr;
    size_t objectLinkOffset = 0;
    VelListRelease objectRelease = nullptr;
    void* objectReleaseUser = nullptr;
    // The running engine, or null for a runtime of faces and events alone (no script, no sound
    // groups, no draw objects are loaded then).
    Engine* engine = nullptr;
  };

  explicit MapRuntime(Setup setup);
  // Clears, then gives back the pools and the query array.
  ~MapRuntime();
  MapRuntime(const MapRuntime&) = delete;
  MapRuntime& operator=(const MapRuntime&) = delete;

  // The state a reset starts from: lights aside, every counter, bound and stamp at its first value
  // and the set-up flag cleared. Clears first.
  void reset();
  // The full reset of a running map: reset, then the map's "<name>_se" and "<name>_voice" groups,
  // its script with its "init", the merge when the script did not merge, and the draw object named
  // like the map (on both lists) when the script loaded none.
  void start();
  // The frame step: the script, one land face's decal stamp, the draw objects' animation, the decals'
  // age.
  void frameStep();

  // ---- draw objects ----
  // Whether "<map folder><name>.dgo" exists.
  bool drawObjectExists(const char16_t* name) const;
  // Never null (a missing main model is the model loader's fatal report).
  MapDrawObject* loadDrawObject(const char16_t* name);
  MapDrawObject* duplicateDrawObject(const MapDrawObject& source);
  // Whether the pointer names a live draw object of this map.
  bool isDrawObject(const void* object) const;
  void setDrawObjectPos(MapDrawObject& object, const tv::FixedVec3& position);
  // kDrawList and kUpdateList bits. An object already on a list is not added again; one that is not
  // on a list is not removed from it.
  void registDrawList(MapDrawObject& object, uint32_t lists);
  void unregistDrawList(MapDrawObject& object, uint32_t lists);
  void clearDrawList(uint32_t lists);
  void setShow(bool show);
  // Advances the update list's models (unless hidden); a main model that raised its frame flag sets
  // bit 1 of the engine's frame flags.
  void updateDrawObjects();
  // The background colour packed A, R, G, B (each channel 255 at >= 1, 0 at <= 0 or NaN).
  uint32_t backColorPacked() const;
  // The engine's draw steps: the background clear, the draw list's models, the water.
  void drawBackground();
  void drawDrawObjects();
  void drawWater();
  uint32_t drawObjectCount() const { return allDrawObjects_.count; }
  uint32_t drawListCount() const { return drawList_.count; }
  uint32_t updateListCount() const { return updateList_.count; }
  const VelList& drawList() const { return drawList_; }

  void* seGroupOf(bool voice) override { return voice ? voiceGroup : seGroup; }
  void* seGroup = nullptr;
  void* voiceGroup = nullptr;
  uint32_t flags = 0;
  float lightDirection[3] = {0.0f, 1.0f, 1.0f};
  float lightColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float ambientColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float backColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const std::u16string& mapFolder() const { return setup_.mapFolder; }
  const std::u16string& mapName() const { return setup_.mapName; }

  // Loads "<map folder><name>.caym" into the list of loaded pieces (fatal on a broken file).
  Map* loadData(const char16_t* name);
  // Whether the pointer names a piece loaded since the last merge.
  bool isLoadedPiece(const void* piece) const;
  // Places a loaded piece at a fixed-point position.
  void registData(Map* piece, const tv::FixedVec3& position);
  // Merges every placed piece (or the piece named like the map when none is placed), builds the face
  // index, joins the pieces, sets up the engine's object index and empties the placed pieces.
  void setupData();
  // Bit 31 of each attribute (one of its events enabled) and every face's copy of its flags.
  void updateCache();

  // The event's table, or null for an index at or above the event count.
  ScriptObject getEvent(uint32_t index) const;
  // Ignored for an index at or above the event count.
  void setEventEnable(uint32_t index, bool enable);
  // The table of the n-th enabled event of the face's attribute, or null.
  ScriptObject faceEvent(const MapFace& face, uint32_t n) const;
  // Takes the object off the face's object list and gives it back through the list's release.
  static void leaveFace(MapFace& face, void* object);
  // The frame step's face housekeeping: one land face's decal stamp back to 0, round robin, so a
  // stamp left from long ago cannot match a later one after the counter wraps.
  void clearNextStamp();

  // Empties the faces (out of the index, objects given back, decals on them dropped), attributes,
  // index, events, placed and loaded pieces, and deletes the object collision maps.
  void clear();

  // ---- object collision maps ----
  // A new empty record appended to the map's list; the map deletes it when it is cleared.
  CollMap* addCollMap();
  // Takes the record out of the list and deletes it (its owner is gone; its faces stay used).
  void deleteCollMap(CollMap* collMap);
  uint32_t collMapCount() const { return collMaps_.count; }
  // The next free spare entry of a face list (it then counts as a face of the list), or null when
  // the spares are used up or the map is not set up. Entries are not given back before the next
  // merge or clear.
  MapFace* takeSpareFace(uint32_t list);
  // Prepares a face taken from the spares and gives its object list back its release.
  void prepareSpareFace(MapFace& face);
  // The first of n new land-group numbers (the counter advances by n, unsigned).
  uint32_t takeGroups(uint32_t n);

  bool isSetUp() const { return setUp_; }
  uint32_t eventCount() const { return eventCount_; }
  uint32_t attributeCount() const { return attributeCount_; }
  MapAttribute* attributes() const { return attributes_.get(); }
  uint32_t faceCount(uint32_t list) const { return faceCount_[list]; }
  uint32_t faceCapacity(uint32_t list) const { return faceCapacity_[list]; }
  MapFace* faces(uint32_t list) const { return faces_[list].get(); }
  uint32_t groupOffset() const { return groupOffset_; }
  const tv::FixedVec3& boundsMin() const { return boundsMin_; }
  const tv::FixedVec3& boundsMax() const { return boundsMax_; }
  const CollFaceIndex& faceIndex() const { return faceIndex_; }
  uint32_t registrationCount() const { return registrations_.count; }
  uint32_t loadedPieceCount() const { return pieces_.count; }
  uint32_t stampCursor() const { return stampCursor_; }
  // The decal visit stamp of a face of this map's lists (kept beside the faces, one per entry).
  uint32_t& visitStamp(const MapFace& face) override;

  int32_t jitter = 0;
  // The map's timed decals. They name faces of the current merge, so they go with its faces.
  MapDecals decals;

 private:
  void mergeRegistration(const MapRegistration& r, uint32_t& nextGroup);
  void joinRegistration(const MapRegistration& r);
  void clearFaces();
  void destroyFaceIndex();
  MapDrawObject* newDrawObject();
  void startSlot(MapModelSlot& slot, const kosm::rcptr<L3DAnimInstance>* animation);
  void loadSlot(MapModelSlot& slot, const char16_t* name, bool withGroups);
  void drawSlot(MapModelSlot& slot, uint32_t mode);
  static void releaseDrawObject(void* user, void* element);
  static void releaseCollMap(void* user, void* element);
  void clearDrawObjects();

  Setup setup_;
  ScriptObject keyNo_, keyType_, keyOptions_;
  bool setUp_ = false;

  VelList pieces_{};
  VelMempool registrationPool_{};
  VelList registrations_{};

  uint32_t eventCount_ = 0;
  std::unique_ptr<MapEvent[]> events_;
  uint32_t attributeCount_ = 0;
  std::unique_ptr<MapAttribute[]> attributes_;
  std::vector<std::vector<MapEvent*>> attributeEvents_;  // what each attribute's event list points into

  uint32_t faceCapacity_[Map::kListCount] = {};
  uint32_t faceCount_[Map::kListCount] = {};
  std::unique_ptr<MapFace[]> faces_[Map::kListCount];
  std::unique_ptr<uint32_t[]> stamps_[Map::kListCount];

  uint32_t groupOffset_ = 0;
  tv::FixedVec3 boundsMin_{}, boundsMax_{};

  VelArray queryResults_{};
  CollFaceIndex faceIndex_{};
  VelQuadtree faceTree_{};  // the quadtree or the octree, as faceIndex_.kind says
  bool hasFaceTree_ = false;
  uint32_t stampCursor_ = 0;

  VelList collMaps_{};

  VelMempool drawObjectPool_{};
  VelList allDrawObjects_{};
  VelList updateList_{};
  VelList drawList_{};
};

// The runtime's merged bounds, face index and jitter counter.
CollMapView collMapView(MapRuntime& runtime);

// Decal placement's nearest-land question answered from a map runtime.
class RuntimeLandFinder final : public MapLandFinder {
 public:
  explicit RuntimeLandFinder(MapRuntime& runtime) : runtime_(runtime) {}
  MapFace* nearestLand(const tv::FixedVec3& point, tv::FixedVec3& hit) override;

 private:
  MapRuntime& runtime_;
};

}  // namespace qm
