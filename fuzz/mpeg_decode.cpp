// MPEG audio from untrusted bytes: locate the audio data, open the stream and decode it frame by
// frame from a refilled source buffer, as the audio source class drives the decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/mpeg/DgameMp3.h"
#include "fuzz/FuzzBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  kosm::DData stream, view;
  fuzzbase::open(stream, data, size);
  kosm::DgameMp3 mp3;
  if (!mp3.Locate(stream, view)) return 0;
  uint8_t first[kosm::DgameMp3::kProbeBytes] = {};
  view.Seek(0, kosm::DData::kSeekBegin);
  if (view.Read(first, sizeof first) != int32_t(sizeof first)) return 0;
  if (!mp3.Create() || !mp3.Open(first, sizeof first, &view)) return 0;
  std::vector<uint8_t> source(mp3.largestFrame > 8192 ? mp3.largestFrame : 8192);
  std::vector<int16_t> output(mp3.frameOutput / 2 + 1, 0);
  view.Seek(0, kosm::DData::kSeekBegin);
  uint32_t held = 0, at = 0;
  for (;;) {
    uint32_t used = mp3.Decode(output.data(), source.data() + at, held);
    if (used == 0) {
      std::memmove(source.data(), source.data() + at, held);
      at = 0;
      const int32_t got = view.Read(source.data() + held, uint32_t(source.size()) - held);
      if (got <= 0) break;
      held += uint32_t(got);
      used = mp3.Decode(output.data(), source.data(), held);
      if (used == 0) break;
    }
    at += used;
    held -= used;
  }
  return 0;
}
