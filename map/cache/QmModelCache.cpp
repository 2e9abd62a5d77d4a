/*
 * Keeps one loaded model per lower-cased name. An acquire looks the name up in the hash index: a
 * hit gains a user, and a miss loads the model and files a new entry in liveModels and the index.
 * Dropping the last user moves the entry to releaseQueue but leaves it indexed, so addRef can
 * revive it until flushModelReleases unindexes and deletes it. The free functions search a loaded
 * entry's animation and collision-group lists.
 */
#include "map/cache/QmModelCache.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "base/DString.h"
#include "framework/text/velText.h"
#include "model3d/L3DGroupData.h"
#include "script/ScriptHost.h"

namespace qm {

// Releasing first makes the target drop its earlier instance and data before it shares this
// model's.
void ModelEntry::instantiate(Dv3dObject& target) const {
  target.Release();
  Dv3dObject::duplicate(model, target);
}

ModelCache::ModelCache(ScriptHost* host, System* system) : host_(host), system_(system) {
  // Both lists thread through the same link field, so an entry sits in at most one of them; addRef
  // and releaseModel move it across.
  velListInit(&liveModels, offsetof(ModelEntry, link), nullptr, nullptr);
  velListInit(&releaseQueue, offsetof(ModelEntry, link), nullptr, nullptr);
  velHashInit(&modelIndex, kIndexBuckets, nullptr);
}

ModelCache::~ModelCache() {
  // Queued entries go first; whatever is still live is then unindexed and deleted as well.
  flushModelReleases();
  while (auto* entry = static_cast<ModelEntry*>(velListGetFirst(&liveModels))) {
    velListUnlink(&liveModels, entry);
    velHashRemove(&modelIndex, entry->name);
    delete entry;
  }
  velHashTerm(&modelIndex);
}

ModelEntry* ModelCache::acquireModel(const char16_t* name, const Dv3dSeGroupTable& groups) {
  char16_t lower[kNameSize];
  velTextCopy(name, lower, kNameSize);
  // Index keys are lower-case, so "OBJ/Tree" and "obj/tree" resolve to one entry.
  velTextToLower(lower);
  return acquireModelNamed(lower, groups);
}

ModelEntry* ModelCache::acquireModel(const char16_t* name) { return acquireModel(name, Dv3dSeGroupTable{}); }

ModelEntry* ModelCache::acquireModelNamed(const char16_t* name, const Dv3dSeGroupTable& groups) {
  if (auto* cached = static_cast<ModelEntry*>(velHashFind(&modelIndex, name))) {
    addRef(cached);
    return cached;
  }
  // The entry joins the cache only once its model has loaded: a failed load leaves nothing.
  auto entry = std::make_unique<ModelEntry>();
  // The key must outlive the caller's buffer, which in acquireModel is a stack array.
  entry->name = host_->internString(name);
  // If this throws, the unique_ptr deletes the entry before it is listed or indexed.
  Dv3dObject::load(name, entry->model, system_, groups);
  entry->refCount = 1;
  velListAppend(&liveModels, entry.get());
  velHashInsert(&modelIndex, entry->name, entry.get());
  return entry.release();
}

ModelEntry* ModelCache::findModel(const char16_t* name) {
  char16_t lower[kNameSize];
  velTextCopy(name, lower, kNameSize);
  velTextToLower(lower);
  auto* entry = static_cast<ModelEntry*>(velHashFind(&modelIndex, lower));
  if (entry != nullptr) addRef(entry);
  return entry;
}

void ModelCache::addRef(ModelEntry* entry) {
  // A count of zero means the entry is queued, so it must leave releaseQueue before it counts as
  // live.
  if (entry->refCount == 0) {
    velListUnlink(&releaseQueue, entry);
    velListAppend(&liveModels, entry);
  }
  ++entry->refCount;
}

void ModelCache::releaseModel(ModelEntry* entry) {
  // A queued entry has no user left to give it back; moving it again would corrupt both lists.
  if (entry == nullptr || entry->refCount == 0) return;
  if (entry->refCount > 1) {
    --entry->refCount;
    return;
  }
  entry->refCount = 0;
  velListUnlink(&liveModels, entry);
  velListAppend(&releaseQueue, entry);
}

void ModelCache::flushModelReleases() {
  while (releaseQueue.count != 0) {
    auto* entry = static_cast<ModelEntry*>(velListGetFirst(&releaseQueue));
    // Unindexed here, so a later acquire of the name loads the model anew.
    velHashRemove(&modelIndex, entry->name);
    velListUnlink(&releaseQueue, entry);
    entry->model.Release();  // the instance first, then the data it was made from
    delete entry;
  }
}

kosm::rcptr<L3DAnimData> findAnimData(const ModelEntry* entry, const char16_t* name) {
  char multiByte[kDv3dNameSize];
  dv3dToMultiByte(name != nullptr ? name : u"", multiByte);
  const uint32_t length = static_cast<uint32_t>(std::strlen(multiByte));
  kosm::DList<L3DAnimData>& anims = entry->model.data->anims;
  for (auto it = anims.Begin(); it != anims.End(); it = anims.Next(it)) {
    kosm::rcptr<L3DAnimData> anim = anims.GetData(it);
    // The length test keeps a prefix from matching: "Wal" (3 bytes) against "WALK" (4) is rejected
    // before the compare, which covers only `length` bytes.
    if (anim->name.GetLength() == length &&
        kosm::DString::_CompareNoCaseN(anim->name.Get(), multiByte, length) == 0)
      return anim;
  }
  return {};
}

bool findCollGroupData(const ModelEntry* entry, uint32_t id) {
  kosm::DList<L3DCollGroupData>& groups = entry->model.data->collGroups;
  for (auto it = groups.Begin(); it != groups.End(); it = groups.Next(it))
    if (groups.GetData(it)->type == id) return true;
  return false;
}

}  // namespace qm
