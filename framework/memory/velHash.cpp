/*
 * Chained hash table whose entries come from a shared pool, taken and returned under a core lock.
 * Keys and values are stored as the caller's pointers; the default hash and compare read keys as
 * zero-terminated UTF-16. Insert prepends to a bucket and refuses an equal key. Remove unlinks and
 * releases one entry. Term releases every key before any value, then returns entries and frees the
 * buckets.
 */
#include <cstring>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/memory/velMemory.h"

namespace {

VelHashEntry* allocateEntry() {
  VelSpinLockGuard guard(velCoreHashEntryLock());
  auto* entry = static_cast<VelHashEntry*>(velMempoolAllocateBlock(velCoreHashEntryPool()));
  if (entry == nullptr) {
    // An empty pool is reported through velMempoolReportEmpty.
    velMempoolReportEmpty();
  }
  return entry;
}

void freeEntry(VelHashEntry* entry) {
  VelSpinLockGuard guard(velCoreHashEntryLock());
  velMempoolFreeBlock(entry, velCoreHashEntryPool());
}

}  // namespace

uint32_t velHashDefaultHash(void* /*user*/, const void* key) {
  uint32_t h = 0x811C9DC5u;
  for (const auto* p = static_cast<const char16_t*>(key); *p != 0; ++p) {
    const uint32_t u = *p;
    // Units are fed as bytes, FNV-1 style: one byte up to 0xFF, otherwise the high byte then the
    // low byte.
    if (u <= 0xFF) {
      h = (h * 16777619u) ^ u;
    } else {
      h = (h * 16777619u) ^ (u >> 8);
      h = (h * 16777619u) ^ (u & 0xFF);
    }
  }
  return h;
}

bool velHashDefaultCompare(void* /*user*/, const void* storedKey, const void* key) {
  const auto* a = static_cast<const char16_t*>(storedKey);
  const auto* b = static_cast<const char16_t*>(key);
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

void velHashInit(VelHash* table, uint32_t bucketCount, VelHashRelease valueRelease) {
  // Zero buckets becomes one, so the modulo in every lookup has a nonzero divisor.
  if (bucketCount == 0) bucketCount = 1;
  const size_t bytes = sizeof(VelHashEntry*) * bucketCount;
  table->buckets = static_cast<VelHashEntry**>(velAllocatorAllocate(nullptr, bytes));
  std::memset(table->buckets, 0, bytes);
  table->bucketCount = bucketCount;
  table->hash = velHashDefaultHash;
  table->compare = velHashDefaultCompare;
  table->keyRelease = nullptr;
  table->valueRelease = valueRelease;
  table->user = nullptr;
}

void* velHashFind(const VelHash* table, const void* key) {
  const uint32_t h = table->hash(table->user, key);
  for (VelHashEntry* e = table->buckets[h % table->bucketCount]; e != nullptr; e = e->next) {
    // The stored hash is checked first, so compare runs only on full hash matches.
    if (e->hash == h && table->compare(table->user, e->key, key)) return e->value;
  }
  return nullptr;
}

int32_t velHashInsert(VelHash* table, const void* key, void* value) {
  const uint32_t h = table->hash(table->user, key);
  VelHashEntry** bucket = &table->buckets[h % table->bucketCount];
  for (VelHashEntry* e = *bucket; e != nullptr; e = e->next) {
    // An equal key already present leaves the table unchanged and returns VEL_KEY_CONFLICT, which
    // remove also returns for an absent key.
    if (e->hash == h && table->compare(table->user, e->key, key)) return VEL_KEY_CONFLICT;
  }
  VelHashEntry* entry = allocateEntry();
  entry->hash = h;
  entry->key = key;
  entry->value = value;
  entry->next = *bucket;
  *bucket = entry;
  return VEL_OK;
}

int32_t velHashRemove(VelHash* table, const void* key) {
  const uint32_t h = table->hash(table->user, key);
  // Walking the address of each link lets the match be unlinked without tracking a previous entry.
  for (VelHashEntry** link = &table->buckets[h % table->bucketCount]; *link != nullptr;
       link = &(*link)->next) {
    VelHashEntry* e = *link;
    if (e->hash == h && table->compare(table->user, e->key, key)) {
      *link = e->next;
      if (table->keyRelease) table->keyRelease(table->user, const_cast<void*>(e->key));
      if (table->valueRelease) table->valueRelease(table->user, e->value);
      freeEntry(e);
      return VEL_OK;
    }
  }
  return VEL_KEY_CONFLICT;
}

void velHashTerm(VelHash* table) {
  if (table->buckets == nullptr) return;
  // All keys are released in one full pass before the second pass releases values and entries.
  if (table->keyRelease) {
    for (uint32_t b = 0; b < table->bucketCount; ++b) {
      for (VelHashEntry* e = table->buckets[b]; e != nullptr; e = e->next) {
        table->keyRelease(table->user, const_cast<void*>(e->key));
      }
    }
  }
  for (uint32_t b = 0; b < table->bucketCount; ++b) {
    VelHashEntry* e = table->buckets[b];
    while (e != nullptr) {
      // next is read before the entry returns to the pool.
      VelHashEntry* next = e->next;
      if (table->valueRelease) table->valueRelease(table->user, e->value);
      freeEntry(e);
      e = next;
    }
  }
  velAllocatorFreeBlock(nullptr, table->buckets);
  table->buckets = nullptr;
  table->bucketCount = 0;
}
