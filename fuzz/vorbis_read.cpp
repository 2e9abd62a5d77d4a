// Ogg Vorbis from untrusted bytes: open, read to the end, seek forward, rewind and read again.
#include <cstddef>
#include <cstdint>

#include "audio/DgameVorbis.h"
#include "fuzz/FuzzBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  kosm::DData stream;
  fuzzbase::open(stream, data, size);
  kosm::DgameVorbis ogg;
  if (!ogg.Open(stream)) return 0;
  static uint8_t buffer[10000];
  // Bounded: a valid stream may claim hours of audio.
  for (int i = 0; i < 200 && ogg.Read(buffer, sizeof buffer) > 0; ++i) {
  }
  ogg.Rewind();
  ogg.SeekTime(0.5f);
  ogg.Read(buffer, sizeof buffer);
  ogg.Rewind();
  ogg.Read(buffer, 1000);
  ogg.Close();
  return 0;
}
