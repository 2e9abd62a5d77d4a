// kosm::DBuffer<T,N>: a growable array that allocates in whole blocks of N elements (N need not be a
// power of two) and never shrinks. It knows only its capacity; the owner keeps the count. Growth
// copies elements by assignment into the new array.
#pragma once

#include <cstdint>
#include <new>

#include "base/DObject.h"
#include "base/rcptr.h"

namespace kosm {

namespace detail {

// n rounded up to whole blocks of N; a size that does not fit in 32 bits cannot be allocated.
inline uint32_t RoundToBlocks(uint32_t n, uint32_t blockSize) {
  uint64_t rounded = (uint64_t(n) + blockSize - 1) / blockSize * blockSize;
  if (rounded > UINT32_MAX) throw std::bad_alloc();
  return uint32_t(rounded);
}

}  // namespace detail

template <class T, uint32_t N>
class DBuffer : public DObject {
  static_assert(N > 0, "block size must be positive");

 public:
  // Grows to hold n elements; the old elements are copied into the front of the new array.
  void Resize(uint32_t n) {
    if (capacity >= n) return;
    uint32_t newCapacity = detail::RoundToBlocks(n, N);
    rcptr<T> grown;
    grown.Alloc(newCapacity);
    for (uint32_t i = 0; i < capacity; ++i) grown[i] = items[i];
    items = std::move(grown);
    capacity = newCapacity;
  }

  T& operator[](uint32_t i) const { return items[i]; }
  T* Get() const { return items.Get(); }

  rcptr<T> items;
  uint32_t capacity = 0;
};

}  // namespace kosm
