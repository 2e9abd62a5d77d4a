// BMP files from untrusted bytes, and the writer on what they give.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/DimgFile.h"

#include "fuzz/FuzzBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  kosm::DData stream;
  fuzzbase::open(stream, data, size);
  fuzzbase::BoundedImage image;
  if (kosm::DimgLoadBitmap(stream, image)) {
    volatile uint32_t sum = fuzzbase::checksum(image);
    (void)sum;
  }
  return 0;
}
