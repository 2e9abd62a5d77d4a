// The framework's containers: allocator callbacks, intrusive lists, fixed-block pools, growable
// arrays, string-keyed hash tables and rings. All records live in the caller's storage and are set up
// and released with the init and term functions here. No container locks itself; callers serialise
// access (the one lock inside is the core's, around the shared hash-entry pool).
// Allocations are checked: an exhausted heap ends the program ("Error: Out of memory.").
#pragma once

#include <cstddef>
#include <cstdint>

// Caller-supplied memory callbacks; a null allocator means the C heap. Outlives every container
// that uses it.
struct VelAllocator {
  void* (*allocate)(void* user, size_t size);
  void (*free)(void* user, void* pointer);
  void* unused0;
  // True when the block could be resized without moving.
  bool (*resizeInPlace)(void* user, void* pointer, size_t newSize);
  void* (*allocateAligned)(void* user, size_t size, size_t alignment);
  void (*freeAligned)(void* user, void* pointer);
  void* unused1;
  void* user;
};

void* velAllocatorAllocate(const VelAllocator* allocator, size_t size);
// The allocator (a VelAllocator*, or null for the C heap) is untyped so that this also serves as a
// hash table's value-release callback with the allocator as user value.
void velAllocatorFreeBlock(void* allocator, void* pointer);
// Alignment 0 means 16.
void* velAllocatorAllocateAligned(size_t alignment, size_t size, const VelAllocator* allocator);
void velAllocatorFreeAligned(const VelAllocator* allocator, void* pointer);

// ---- Lists --------------------------------------------------------------------------------------

struct VelListLink {
  VelListLink* next;
  VelListLink* prev;
};

using VelListRelease = void (*)(void* user, void* element);

// Head record; the head link is a sentinel (an empty list points at itself).
struct VelList {
  VelListLink head;
  size_t linkOffset;  // position of the link inside an element
  uint32_t count;
  VelListRelease release;  // called when the list's own operations remove an element, or null
  void* user;
};

void velListInit(VelList* list, size_t linkOffset, VelListRelease release, void* user);
// Without a release callback only the head is reset; with one, every element is removed and released.
void velListClear(VelList* list);
void* velListGetFirst(const VelList* list);
void* velListGetLast(const VelList* list);
// The element after the given one, or null at the end.
void* velListGetNext(const VelList* list, const void* element);
// Unlinks the link's element, releases it and returns the following link; the head is left alone.
VelListLink* velListRemove(VelList* list, VelListLink* link);
void velListRemoveFirst(VelList* list);
void velListRemoveLast(VelList* list);
void velListAppend(VelList* list, void* element);
void velListPrepend(VelList* list, void* element);
// Unlinks an element without calling the release callback.
void velListUnlink(VelList* list, void* element);
inline VelListLink* velListLinkOf(const VelList* list, const void* element) {
  return reinterpret_cast<VelListLink*>(static_cast<char*>(const_cast<void*>(element)) + list->linkOffset);
}
inline void* velListElementOf(const VelList* list, VelListLink* link) {
  return reinterpret_cast<char*>(link) - list->linkOffset;
}

// ---- Pools --------------------------------------------------------------------------------------

inline constexpr uint32_t VEL_MEMPOOL_GROWABLE = 1;
inline constexpr uint32_t VEL_MEMPOOL_USED_LIST = 2;

struct VelMempool {
  size_t chunkSize;    // 16-byte header plus the blocks, rounded up to 16
  size_t firstOffset;  // 16
  size_t stride;
  size_t dataOffset;  // 0, or 16 with a used list (the block's used-list link comes first)
  size_t alignment;   // 16
  uint32_t blocksPerChunk;
  VelAllocator* allocator;
  uint32_t flags;
  VelList chunks;
  VelList freeBlocks;
  VelList usedBlocks;
};

// Fills the record; no memory is taken until the first allocation.
void velMempoolInit(VelMempool* pool, uint32_t blocksPerChunk, size_t blockSize, uint32_t flags,
                    VelAllocator* allocator = nullptr);
// A block, or null when the pool is not growable and its one chunk is used up.
void* velMempoolAllocateBlock(VelMempool* pool);
// Reports a pool that gave no block: "Error: [velMempoolAllocateBlock] メモリプールの空きが無くなった" at
// level 0, which ends the program (the hook does not return normally).
void velMempoolReportEmpty();
void velMempoolFreeBlock(void* block, VelMempool* pool);
// Release callback form for VelList (user value = the pool).
void velMempoolReleaseBlock(void* pool, void* element);
void velMempoolTerm(VelMempool* pool);

// ---- Arrays -------------------------------------------------------------------------------------

struct VelArray {
  size_t elementSize;
  uint32_t step;  // growth step in elements, at least 1
  VelAllocator* allocator;
  uint32_t count;
  void* storage;
  uint32_t capacity;
};

void velArrayInit(VelArray* array, size_t elementSize, uint32_t step, VelAllocator* allocator = nullptr);
// Sets the count, growing the storage in whole steps when needed (never shrinking); the storage.
// Null, with the array unchanged, when it has to grow with a growth step of 0.
void* velArrayResize(VelArray* array, uint32_t count);
void velArrayFree(VelArray* array);

// ---- Hash tables --------------------------------------------------------------------------------

using VelHashFunction = uint32_t (*)(void* user, const void* key);
using VelHashCompare = bool (*)(void* user, const void* storedKey, const void* key);
using VelHashRelease = void (*)(void* user, void* item);

struct VelHashEntry {
  uint32_t hash;
  const void* key;  // not copied: it must outlive the entry
  void* value;
  VelHashEntry* next;
};

struct VelHash {
  VelHashEntry** buckets;
  uint32_t bucketCount;
  VelHashFunction hash;
  VelHashCompare compare;
  VelHashRelease keyRelease;
  VelHashRelease valueRelease;
  void* user;
};

// Default hash and compare over NUL-terminated UTF-16 keys (FNV-1, units above 0xFF as two bytes).
uint32_t velHashDefaultHash(void* user, const void* key);
bool velHashDefaultCompare(void* user, const void* storedKey, const void* key);

// Entries come from the core's hash-entry pool: velCoreInit must have run.
void velHashInit(VelHash* table, uint32_t bucketCount, VelHashRelease valueRelease);
void* velHashFind(const VelHash* table, const void* key);
// VEL_KEY_CONFLICT when an equal key is present (the old value stays).
int32_t velHashInsert(VelHash* table, const void* key, void* value);
// Releases key and value; VEL_KEY_CONFLICT when absent.
int32_t velHashRemove(VelHash* table, const void* key);
void velHashTerm(VelHash* table);

// ---- Rings --------------------------------------------------------------------------------------

// One slot always stays empty: a ring of capacity c holds at most c - 1 elements.
struct VelRing {
  size_t elementSize;
  uint32_t step;  // growth step in elements; 0 = fixed
  VelAllocator* allocator;
  void* storage;
  uint32_t capacity;
  uint32_t read;
  uint32_t write;
};

// A fixed byte ring for up to n bytes (capacity n + 1).
void velRingInit(VelRing* ring, uint32_t n);
// Any element size; capacity counts slots (holding capacity - 1 elements).
void velRingInitEx(VelRing* ring, size_t elementSize, uint32_t capacity, uint32_t step,
                   VelAllocator* allocator = nullptr);
void velRingTerm(VelRing* ring);
uint32_t velRingWrite(VelRing* ring, const void* data, uint32_t count);
uint32_t velRingRead(VelRing* ring, void* destination, uint32_t count);
uint32_t velRingPeek(const VelRing* ring, void* destination, uint32_t count, uint32_t skip);
uint32_t velRingSkip(VelRing* ring, uint32_t count);
// A byte ring's byte `offset` bytes after the oldest one, read in place; offset must be below the count.
uint8_t velRingByteAt(const VelRing* ring, uint32_t offset);
uint32_t velRingGetCount(const VelRing* ring);
// capacity - count: one more than can be written without growing.
uint32_t velRingGetSpace(const VelRing* ring);
