/*
 * Keeps elements of one size in a circular buffer with read at the oldest slot and write at the
 * next free one; read == write means empty, and a ring is full when advancing write would reach
 * read. Writes and peeks split their copies at the end of storage. A ring with a nonzero step is
 * reallocated by grow, which unwraps the contents so they start at slot 0.
 */
#include <cstring>

#include "framework/memory/velMemory.h"

namespace {

char* slot(const VelRing* ring, uint32_t index) {
  return static_cast<char*>(ring->storage) + static_cast<size_t>(index) * ring->elementSize;
}

bool grow(VelRing* ring) {
  const uint64_t capacity = static_cast<uint64_t>(ring->capacity) + ring->step;
  // On any failure false comes back with the ring untouched, and the write stops short.
  if (capacity > UINT32_MAX) return false;
  void* storage = velAllocatorAllocate(ring->allocator, static_cast<size_t>(capacity) * ring->elementSize);
  if (storage == nullptr) return false;
  const uint32_t count = velRingGetCount(ring);
  // Contiguous contents copy in one piece, wrapped ones in two: capacity 4, read 3, write 1 copies
  // slot 3, then slot 0, leaving read 0 and write 2.
  if (ring->write >= ring->read) {
    std::memcpy(storage, slot(ring, ring->read), static_cast<size_t>(count) * ring->elementSize);
  } else {
    const size_t tail = static_cast<size_t>(ring->capacity - ring->read) * ring->elementSize;
    std::memcpy(storage, slot(ring, ring->read), tail);
    std::memcpy(static_cast<char*>(storage) + tail, ring->storage,
                static_cast<size_t>(ring->write) * ring->elementSize);
  }
  velAllocatorFreeBlock(ring->allocator, ring->storage);
  ring->storage = storage;
  ring->read = 0;
  ring->write = count;
  ring->capacity = static_cast<uint32_t>(capacity);
  return true;
}

// The index count elements after index; both below the capacity, so one subtraction wraps it.
uint32_t advance(const VelRing* ring, uint32_t index, uint32_t count) {
  // Summed in 64 bits so index + count cannot wrap; capacity 8, index 6, count 3 gives 1.
  const uint64_t at = uint64_t{index} + count;
  return static_cast<uint32_t>(at >= ring->capacity ? at - ring->capacity : at);
}

}  // namespace

void velRingInitEx(VelRing* ring, size_t elementSize, uint32_t capacity, uint32_t step,
                   VelAllocator* allocator) {
  if (capacity == 0) capacity = 1;  // the one slot that always stays empty
  ring->elementSize = elementSize;
  ring->step = step;
  ring->allocator = allocator;
  ring->capacity = capacity;
  ring->read = 0;
  ring->write = 0;
  ring->storage = velAllocatorAllocate(allocator, static_cast<size_t>(capacity) * elementSize);
}

void velRingInit(VelRing* ring, uint32_t n) {
  // n + 1 would wrap to 0 here, so that one ring gets a capacity of UINT32_MAX instead.
  velRingInitEx(ring, 1, n == UINT32_MAX ? n : n + 1, 0, nullptr);
}

void velRingTerm(VelRing* ring) {
  if (ring->storage != nullptr) velAllocatorFreeBlock(ring->allocator, ring->storage);
  ring->storage = nullptr;
  ring->read = ring->write = 0;
}

uint32_t velRingGetCount(const VelRing* ring) {
  // Wrapped case: capacity 8, read 6, write 2 holds 2 + 8 - 6 = 4 elements.
  return ring->write >= ring->read ? ring->write - ring->read : ring->write + ring->capacity - ring->read;
}

uint32_t velRingGetSpace(const VelRing* ring) { return ring->capacity - velRingGetCount(ring); }

uint32_t velRingWrite(VelRing* ring, const void* data, uint32_t count) {
  const auto* in = static_cast<const char*>(data);
  uint32_t written = 0;
  while (written < count) {
    // Full: a fixed ring, or one that fails to grow, stops and returns the count written so far.
    if ((ring->write + 1 == ring->capacity ? 0 : ring->write + 1) == ring->read) {
      if (ring->step == 0 || !grow(ring)) break;
    }
    // Copy as many elements as fit before the wrap or the full mark.
    const uint32_t limit =
        ring->write >= ring->read ? (ring->read == 0 ? ring->capacity - 1 : ring->capacity) : ring->read - 1;
    // With read at 0 the last slot must stay empty; otherwise the copy may run to the end of
    // storage, and behind read it stops one short. Capacity 8, read 0, write 5 allows 2. The full
    // check above keeps n above 0, so the loop always progresses.
    uint32_t n = limit - ring->write;
    if (n > count - written) n = count - written;
    std::memcpy(slot(ring, ring->write), in + static_cast<size_t>(written) * ring->elementSize,
                static_cast<size_t>(n) * ring->elementSize);
    ring->write += n;  // at most the capacity: the copy stopped at the wrap
    if (ring->write == ring->capacity) ring->write = 0;
    written += n;
  }
  return written;
}

uint32_t velRingPeek(const VelRing* ring, void* destination, uint32_t count, uint32_t skip) {
  const uint32_t stored = velRingGetCount(ring);
  if (skip > stored) return 0;
  if (count > stored - skip) count = stored - skip;
  const uint32_t start = advance(ring, ring->read, skip);
  auto* out = static_cast<char*>(destination);
  // Read is left alone; capacity 8, read 6, count 4 copies slots 6 and 7, then slots 0 and 1.
  uint32_t first = ring->capacity - start;
  if (first > count) first = count;
  std::memcpy(out, slot(ring, start), static_cast<size_t>(first) * ring->elementSize);
  std::memcpy(out + static_cast<size_t>(first) * ring->elementSize, ring->storage,
              static_cast<size_t>(count - first) * ring->elementSize);
  return count;
}

uint32_t velRingSkip(VelRing* ring, uint32_t count) {
  const uint32_t stored = velRingGetCount(ring);
  if (count > stored) count = stored;
  ring->read = advance(ring, ring->read, count);
  return count;
}

uint8_t velRingByteAt(const VelRing* ring, uint32_t offset) {
  // Indexes storage in bytes, so it gives elements only when the element size is 1.
  return static_cast<const uint8_t*>(ring->storage)[advance(ring, ring->read, offset)];
}

uint32_t velRingRead(VelRing* ring, void* destination, uint32_t count) {
  const uint32_t n = velRingPeek(ring, destination, count, 0);
  ring->read = advance(ring, ring->read, n);
  return n;
}
