/*
 * Routes allocations through an optional VelAllocator's callbacks with its user pointer, falling
 * back to the C heap. On the C heap, a request of 0 bytes asks for 1 and the result passes
 * velMemoryCheck. Aligned requests default to 16 bytes.
 */
#include <cstdlib>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/memory/velMemory.h"

void* velAllocatorAllocate(const VelAllocator* allocator, size_t size) {
  if (allocator != nullptr && allocator->allocate != nullptr)
    return allocator->allocate(allocator->user, size);
  return velMemoryCheck(std::malloc(size == 0 ? 1 : size));
}

// Takes the allocator as an untyped user pointer so it can serve as a release callback, as the
// hash tests install it.
void velAllocatorFreeBlock(void* user, void* pointer) {
  const auto* allocator = static_cast<const VelAllocator*>(user);
  if (allocator != nullptr && allocator->free != nullptr) {
    allocator->free(allocator->user, pointer);
    return;
  }
  std::free(pointer);
}

void* velAllocatorAllocateAligned(size_t alignment, size_t size, const VelAllocator* allocator) {
  if (alignment == 0) alignment = 16;
  if (allocator != nullptr && allocator->allocateAligned != nullptr) {
    return allocator->allocateAligned(allocator->user, size, alignment);
  }
  // posix_memalign needs a multiple of the pointer size, so smaller alignments are raised.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* pointer = nullptr;
  if (posix_memalign(&pointer, alignment, size == 0 ? 1 : size) != 0) pointer = nullptr;
  return velMemoryCheck(pointer);
}

void velAllocatorFreeAligned(const VelAllocator* allocator, void* pointer) {
  if (allocator != nullptr && allocator->freeAligned != nullptr) {
    allocator->freeAligned(allocator->user, pointer);
    return;
  }
  std::free(pointer);
}
