// Audio files from untrusted bytes: open by content, decode to the end, seek, rewind and decode again.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "audio/DWave.h"
#include "fuzz/FuzzBase.h"
#include "platform/DebugOutput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::setDebugOutputSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  kosm::DData stream;
  fuzzbase::open(stream, data, size);
  kosm::DWave wave;
  if (!wave.Open(stream)) return 0;
  if (!wave.BeginDecode()) return 0;
  std::vector<uint8_t> buffer(4096);
  // Output lengths come from the file: read at most a bounded amount of it.
  for (int round = 0; round < 2; ++round) {
    uint64_t total = 0;
    for (int32_t n; total < (1u << 22) && (n = wave.Read(buffer.data(), uint32_t(buffer.size()))) > 0;)
      total += n;
    wave.Rewind();
    wave.SeekTime(0.01f);
  }
  wave.EndDecode();
  return 0;
}
