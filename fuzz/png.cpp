// PNG streams, plain or behind the DCI header, from untrusted bytes. The decoder itself is the
// system's libpng, built without the fuzzer's instrumentation: runs are steered by the wrapper's own
// paths only (see fuzz/README.md).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/DimgFile.h"

#include "fuzz/FuzzBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  // Each input is read twice: from a stream that comes up short at the end, and from one that fails
  // there and throws, whose exceptions the reader must catch on its side of the library.
  for (bool throws : {false, true}) {
    kosm::DData stream;
    fuzzbase::open(stream, data, size, throws);
    stream.SetThrow(throws);
    fuzzbase::BoundedImage image;
    if (kosm::DimgLoadPng(stream, image)) {
      volatile uint32_t sum = fuzzbase::checksum(image);
      (void)sum;
    }
  }
  return 0;
}
