// JPEG streams from untrusted bytes. The decoder itself is the system's libjpeg, built without the
// fuzzer's instrumentation: runs are steered by the wrapper's own paths only (see fuzz/README.md).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/DimgFile.h"

#include "fuzz/FuzzBase.h"

namespace {

// A valid header may declare up to 65500 x 65500 pixels, which the library allocates before any
// image exists (a progressive file keeps all its coefficients); such inputs are skipped so that a
// run's memory stays bounded. The bound lies above the image's own, so that the reader's refusal
// of a picture it cannot create is still reached.
bool declaresHugePicture(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 9 <= size; ++i) {
    if (data[i] != 0xFF) continue;
    const uint8_t m = data[i + 1];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      const uint32_t height = uint32_t(data[i + 5]) << 8 | data[i + 6];
      const uint32_t width = uint32_t(data[i + 7]) << 8 | data[i + 8];
      if (uint64_t(width) * height > (uint64_t(1) << 24)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF || declaresHugePicture(data, size)) return 0;
  // Each input is read twice: from a stream that comes up short at the end, and from one that fails
  // there and throws, whose exceptions the reader must catch on its side of the library.
  for (bool throws : {false, true}) {
    kosm::DData stream;
    fuzzbase::open(stream, data, size, throws);
    stream.SetThrow(throws);
    fuzzbase::BoundedImage image;
    if (kosm::DimgLoadJpeg(stream, image)) {
      volatile uint32_t sum = fuzzbase::checksum(image);
      (void)sum;
    }
  }
  return 0;
}
