/*
 * Hands out fixed-size blocks carved from 16-aligned chunks, each holding blocksPerChunk blocks
 * behind a 16-byte header. Three intrusive lists with link offset 0 tie it together: chunks
 * through their headers, free blocks through their first bytes and, with VEL_MEMPOOL_USED_LIST,
 * handed-out blocks through a 16-byte prefix before the caller's part. Init only computes sizes,
 * the first allocation takes a chunk, and Term frees all chunks at once.
 */
#include <cstring>

#include "framework/log/velLog.h"
#include "framework/memory/velMemory.h"

namespace {
constexpr size_t kHeader = 16;
size_t roundUp16(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }
}  // namespace

void velMempoolInit(VelMempool* pool, uint32_t blocksPerChunk, size_t blockSize, uint32_t flags,
                    VelAllocator* allocator) {
  const bool used = (flags & VEL_MEMPOOL_USED_LIST) != 0;
  // Example: blockSize 20 gives a stride of 48 with a used list (20 + 16 rounded up) and 32
  // without; tiny blocks are raised to at least 8 bytes first.
  pool->stride = used ? roundUp16(blockSize + kHeader) : roundUp16(blockSize < 8 ? 8 : blockSize);
  // The stride is a multiple of 16, so this is the header plus the blocks: 4 blocks of 32 give 128
  // + 31, masked to 144.
  pool->chunkSize = (static_cast<size_t>(blocksPerChunk) * pool->stride + 31) & ~static_cast<size_t>(15);
  pool->firstOffset = kHeader;
  pool->dataOffset = used ? kHeader : 0;
  pool->alignment = 16;
  pool->blocksPerChunk = blocksPerChunk;
  pool->allocator = allocator;
  pool->flags = flags;
  // Chunk link in the chunk header; free-list link in a free block's first bytes; used-list link in
  // the 16 bytes before the caller's part.
  velListInit(&pool->chunks, 0, nullptr, nullptr);
  velListInit(&pool->freeBlocks, 0, nullptr, nullptr);
  velListInit(&pool->usedBlocks, 0, nullptr, nullptr);
}

void* velMempoolAllocateBlock(VelMempool* pool) {
  if (pool->freeBlocks.count == 0) {
    // A pool without VEL_MEMPOOL_GROWABLE never gets a second chunk.
    if (pool->chunks.count != 0 && (pool->flags & VEL_MEMPOOL_GROWABLE) == 0) return nullptr;
    if (pool->blocksPerChunk == 0) return nullptr;
    auto* chunk =
        static_cast<char*>(velAllocatorAllocateAligned(pool->alignment, pool->chunkSize, pool->allocator));
    if (chunk == nullptr) return nullptr;  // a caller's allocator may fail
    velListAppend(&pool->chunks, chunk);
    for (uint32_t k = 0; k < pool->blocksPerChunk; ++k) {
      velListAppend(&pool->freeBlocks, chunk + pool->firstOffset + k * pool->stride);
    }
  }
  void* block = velListGetFirst(&pool->freeBlocks);
  velListUnlink(&pool->freeBlocks, block);
  if (pool->flags & VEL_MEMPOOL_USED_LIST) velListAppend(&pool->usedBlocks, block);
  return static_cast<char*>(block) + pool->dataOffset;
}

void velMempoolFreeBlock(void* pointer, VelMempool* pool) {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - pool->dataOffset;
  if (pool->flags & VEL_MEMPOOL_USED_LIST) velListUnlink(&pool->usedBlocks, block);
  // Freed blocks go to the front, so the next allocation reuses the most recently freed one.
  velListPrepend(&pool->freeBlocks, block);
}

void velMempoolReleaseBlock(void* pool, void* element) {
  velMempoolFreeBlock(element, static_cast<VelMempool*>(pool));
}

void velMempoolTerm(VelMempool* pool) {
  // Neither list has a release callback, so this only resets their heads; blocks still handed out
  // point into chunks freed below.
  velListClear(&pool->usedBlocks);
  velListClear(&pool->freeBlocks);
  while (void* chunk = velListGetFirst(&pool->chunks)) {
    velListUnlink(&pool->chunks, chunk);
    velAllocatorFreeAligned(pool->allocator, chunk);
  }
}

void velMempoolReportEmpty() {
  velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] メモリプールの空きが無くなった", "velMempoolAllocateBlock");
}
