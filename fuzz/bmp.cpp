// BMP files from untrusted bytes, and the writer on what they give: every picture that loads is written
// as a 24-bit file, which must load again with the same colours and an opaque alpha.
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
  if (!kosm::DimgLoadBitmap(stream, image)) return 0;
  volatile uint32_t sum = fuzzbase::checksum(image);
  (void)sum;

  kosm::rcptr<fuzzbase::MemoryFile> file;
  file.New();
  kosm::DData out;
  out.OpenOverride(kosm::rcptr<kosm::DDataOverride>(file), "fuzz.bmp");
  if (!kosm::DimgWriteBitmap(out, image)) __builtin_trap();  // a memory stream never refuses a write
  if (!out.Seek(0, kosm::DData::kSeekBegin)) __builtin_trap();
  fuzzbase::BoundedImage copy;
  if (!kosm::DimgLoadBitmap(out, copy)) __builtin_trap();
  if (copy.GetWidth() != image.GetWidth() || copy.GetHeight() != image.GetHeight() || copy.GetFormat() != 0)
    __builtin_trap();
  // The reader gives format 0 (red, green, blue, alpha bytes), so pixels compare directly.
  const uint8_t* a = image.Lock();
  const uint8_t* b = copy.Lock();
  for (uint32_t y = 0; y < image.GetHeight(); ++y, a = image.NextLine(a), b = copy.NextLine(b))
    for (uint32_t x = 0; x < image.GetWidth(); ++x)
      if (std::memcmp(a + 4 * x, b + 4 * x, 3) != 0 || b[4 * x + 3] != 255) __builtin_trap();
  copy.Unlock();
  image.Unlock();
  return 0;
}
