// l3dRadixSort: a stable sort of 32-bit float keys that returns the order, not the keys. Four byte
// passes from the least significant, a pass skipped when every key has the same byte there, the sign
// handled in the last pass; keys already ascending return at once without a pass (coherent frames).
//
// The result orders the keys ascending as floats: negatives before positives, a larger magnitude
// first among negatives; keys with equal bits keep their input order among non-negatives (among
// negatives the sign pass reverses them). The order lives in the radix work arrays
// (l3dRadixSortWork, below) until the next call. Main thread only.
#pragma once

#include <cstdint>

#include "base/DBuffer.h"

// Null when keys is null or count is 0; otherwise count indices into keys.
const uint32_t* l3dRadixSort(const float* keys, uint32_t count);

// The radix sort's two index work arrays.
struct L3D_RADIXSORT_WORK {
  kosm::DBuffer<uint32_t, 256> index[2];
  uint32_t count = 0;
};
extern L3D_RADIXSORT_WORK l3dRadixSortWork;

// Frees the work arrays (the renderer's part of the 3D layer's common teardown).
void l3dRadixSortTerm();
