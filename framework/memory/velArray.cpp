/*
 * Grows a typed buffer in whole multiples of its step and never shrinks it: a count within
 * capacity only updates count, and velArrayFree is the only release.
 */
#include <cstring>

#include "framework/memory/velMemory.h"

void velArrayInit(VelArray* array, size_t elementSize, uint32_t step, VelAllocator* allocator) {
  array->elementSize = elementSize;
  array->step = step;
  array->allocator = allocator;
  array->count = 0;
  array->storage = nullptr;
  array->capacity = 0;
}

void* velArrayResize(VelArray* array, uint32_t count) {
  if (array->capacity >= count) {
    array->count = count;
    return array->storage;
  }
  // A growth step of 0 has no whole step to grow by.
  if (array->step == 0) return nullptr;
  // Rounded up in 64 bits so count plus step cannot wrap; step 8 and count 17 give (17 + 7) / 8 *
  // 8 = 24.
  const uint64_t capacity = (static_cast<uint64_t>(count) + array->step - 1) / array->step * array->step;
  if (capacity > UINT32_MAX) return nullptr;
  const size_t bytes = static_cast<size_t>(capacity) * array->elementSize;
  VelAllocator* allocator = array->allocator;
  if (array->storage != nullptr) {
    // The C heap offers no in-place growth here, so without an allocator the block is moved.
    const bool inPlace = allocator != nullptr && allocator->resizeInPlace != nullptr &&
                         allocator->resizeInPlace(allocator->user, array->storage, bytes);
    if (!inPlace) {
      void* storage = velAllocatorAllocate(allocator, bytes);
      // On a failed allocation the old storage, capacity and count stay untouched.
      if (storage == nullptr) return nullptr;
      // Only the count elements in use are copied; the rest of the new block is left as allocated.
      std::memcpy(storage, array->storage, array->count * array->elementSize);
      velAllocatorFreeBlock(allocator, array->storage);
      array->storage = storage;
    }
  } else {
    array->storage = velAllocatorAllocate(allocator, bytes);
    if (array->storage == nullptr) return nullptr;
  }
  array->capacity = static_cast<uint32_t>(capacity);
  array->count = count;
  return array->storage;
}

void velArrayFree(VelArray* array) {
  if (array->storage != nullptr) velAllocatorFreeBlock(array->allocator, array->storage);
  array->storage = nullptr;
  array->capacity = 0;
  array->count = 0;
}
