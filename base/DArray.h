// kosm::DArray<T,N>: a growable array with a count, allocating in whole blocks of N elements. It
// keeps its capacity when the count drops, so per-frame reuse does not reallocate. Growth copies the
// elements in use by assignment into the new array.
#pragma once

#include "base/DBuffer.h"

namespace kosm {

template <class T, uint32_t N>
class DArray : public DObject {
  static_assert(N > 0, "block size must be positive");

 public:
  // Sets the count to n, growing in whole blocks when needed (the first count elements are
  // copied); shrinking keeps the capacity and the elements beyond n.
  void Resize(uint32_t n) {
    if (capacity < n) {
      uint32_t newCapacity = detail::RoundToBlocks(n, N);
      rcptr<T> grown;
      grown.Alloc(newCapacity);
      for (uint32_t i = 0; i < count; ++i) grown[i] = items[i];
      items = std::move(grown);
      capacity = newCapacity;
    }
    count = n;
  }

  T& operator[](uint32_t i) const { return items[i]; }
  T* Get() const { return items.Get(); }

  rcptr<T> items;
  uint32_t count = 0;
  uint32_t capacity = 0;
};

}  // namespace kosm
