// DMF archives from untrusted bytes: the index, lookups and reads of the entries found.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/DMFile.h"

#include "fuzz/FuzzBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  kosm::DData stream;
  fuzzbase::open(stream, data, size);
  kosm::DMFile archive;
  if (archive.Open(stream)) {
    // Names the seeds use, and the first bytes of the input as a name.
    static const char* const names[] = {"a", "tex/body.png", "sys/renderer.csa", "\x83\x41"};
    char own[9] = {};
    if (size != 0) std::memcpy(own, data, size < 8 ? size : 8);
    for (const char* name : {names[0], names[1], names[2], names[3], (const char*)own}) {
      kosm::DData entry;
      if (!archive.OpenData(entry, name)) continue;
      uint8_t buffer[512];
      while (entry.Read(buffer, sizeof buffer) > 0) {
      }
    }
  }
  return 0;
}
