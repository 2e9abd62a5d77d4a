// The map engine's model cache: one shared copy of each model ("<name>.dgo") that map objects, draw
// objects and bullet types show, found by its lower-case name and counted by its users. An entry
// whose last user lets go waits in the release queue until the end of the frame's update
// (flushModelReleases), so a model given back and taken again within a frame (an object replaced by
// one of its kind, a map reset reloading its draw objects) is the same entry, never loaded twice.
// Users draw their own instances of an entry's model (instantiate), not the entry's.
//
// Entries are live (refCount >= 1, in liveModels) or released (refCount 0, in releaseQueue); the
// index holds both. Each user releases exactly what it acquired. A missing or broken model file is
// fatal (the model loader's report). Main thread only.
#pragma once

#include <cstdint>

#include "base/rcptr.h"
#include "framework/memory/velMemory.h"
#include "model3d/L3DAnimData.h"
#include "renderer/Dv3dObject.h"

class ScriptHost;
class System;

namespace qm {

struct ModelEntry {
  const char16_t* name = nullptr;  // the script host's interned lower-case name
  Dv3dObject model;                // the loaded data and the entry's own instance
  VelListLink link{};              // in liveModels or releaseQueue
  uint32_t refCount = 0;

  // Empties the target (instance, then data) and makes it a new instance sharing this model's data
  // and per-object settings.
  void instantiate(Dv3dObject& target) const;
};

// The cache belongs to the map engine, which runs its flush at the end of every update and once
// more when it releases everything. It takes what it needs of the engine here, the script host
// (interned names) and the application (the model loader's System), so the engine hands over its
// own when it creates the cache; acquireModel and the other calls are the engine's.
class ModelCache {
 public:
  static constexpr uint32_t kNameSize = 128;
  static constexpr uint32_t kIndexBuckets = 256;

  ModelCache(ScriptHost* host, System* system);
  // Flushes the release queue. Every user has given its models back by now; an entry still live
  // is freed as well rather than left behind.
  ~ModelCache();
  ModelCache(const ModelCache&) = delete;
  ModelCache& operator=(const ModelCache&) = delete;

  // The name (cut to 127 units) lower-cased, acquired with the given sound-effect groups or none.
  // Never null.
  ModelEntry* acquireModel(const char16_t* name, const Dv3dSeGroupTable& groups);
  ModelEntry* acquireModel(const char16_t* name);
  // `name` is lower-case already: the cached entry with one more user, or a new entry loaded from
  // "<name>.dgo" with the groups.
  ModelEntry* acquireModelNamed(const char16_t* name, const Dv3dSeGroupTable& groups);
  // The cached entry of the lower-cased name with one more user; null (nothing loaded) when absent.
  ModelEntry* findModel(const char16_t* name);
  // One more user; a released entry becomes live again.
  void addRef(ModelEntry* entry);
  // One user fewer; the last one queues the entry for the flush. An entry with no users (already
  // queued) is left as it is.
  void releaseModel(ModelEntry* entry);
  // Frees every queued entry, oldest first: out of the index, its instance and then its data
  // released. Costs one count test when nothing is queued.
  void flushModelReleases();

  VelList liveModels;
  VelList releaseQueue;
  VelHash modelIndex;

 private:
  ScriptHost* host_;
  System* system_;
};

// The first animation of the entry's model whose name has the same length as `name` (multibyte,
// cut to 127 bytes) and equals it without ASCII case (double-byte characters exactly); null when
// none. A null name is the empty name.
kosm::rcptr<L3DAnimData> findAnimData(const ModelEntry* entry, const char16_t* name);
// True when the entry's model has a collision group of that type id.
bool findCollGroupData(const ModelEntry* entry, uint32_t id);

}  // namespace qm
