#include "renderer/l3dRadixSort.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

inline uint32_t byteOf(float key, uint32_t b) { return (std::bit_cast<uint32_t>(key) >> (8 * b)) & 0xFF; }

}  // namespace

L3D_RADIXSORT_WORK l3dRadixSortWork;

void l3dRadixSortTerm() {
  for (auto& buffer : l3dRadixSortWork.index) {
    buffer.items.Reset();
    buffer.capacity = 0;
  }
  l3dRadixSortWork.count = 0;
}

const uint32_t* l3dRadixSort(const float* keys, uint32_t count) {
  if (keys == nullptr || count == 0) return nullptr;
  L3D_RADIXSORT_WORK& work = l3dRadixSortWork;
  work.index[0].Resize(count);
  work.index[1].Resize(count);
  if (work.count < count) work.count = count;
  uint32_t* current = work.index[0].Get();
  uint32_t* other = work.index[1].Get();
  for (uint32_t i = 0; i < count; ++i) current[i] = i;
  // Keys already ascending need no pass: look for the first key out of order before counting any.
  uint32_t i = 1;
  while (i < count && keys[i] >= keys[i - 1]) ++i;
  if (i == count) return current;

  uint32_t histogram[4][256];
  std::memset(histogram, 0, sizeof histogram);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t bits = std::bit_cast<uint32_t>(keys[k]);
    ++histogram[0][bits & 0xFF];
    ++histogram[1][(bits >> 8) & 0xFF];
    ++histogram[2][(bits >> 16) & 0xFF];
    ++histogram[3][bits >> 24];
  }

  uint32_t offset[256];
  for (uint32_t b = 0; b < 3; ++b) {
    const uint32_t* h = histogram[b];
    if (h[byteOf(keys[0], b)] == count) continue;
    uint32_t sum = 0;
    for (uint32_t v = 0; v < 256; ++v) {
      offset[v] = sum;
      sum += h[v];
    }
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t index = current[k];
      other[offset[byteOf(keys[index], b)]++] = index;
    }
    std::swap(current, other);
  }

  // The top byte holds the sign: negative keys go in reverse, those of the largest magnitude first.
  const uint32_t* h = histogram[3];
  const uint32_t first = byteOf(keys[0], 3);
  if (h[first] == count) {
    if (first >= 128) std::reverse(current, current + count);
    return current;
  }
  uint32_t negatives = 0;
  for (uint32_t v = 128; v < 256; ++v) negatives += h[v];
  offset[0] = negatives;
  for (uint32_t v = 1; v < 128; ++v) offset[v] = offset[v - 1] + h[v - 1];
  // For the negatives `offset` is the end of each value's range, filled counting down.
  uint32_t start = 0;
  for (uint32_t v = 255; v >= 128; --v) {
    offset[v] = start + h[v];
    start += h[v];
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t index = current[k];
    const uint32_t v = byteOf(keys[index], 3);
    if (v < 128)
      other[offset[v]++] = index;
    else
      other[--offset[v]] = index;
  }
  return other;
}
