// kosm::DgameVorbis: the Ogg Vorbis back end of kosm::DWave. It decodes through libvorbisfile, which
// reads the file through callbacks on a view of its own, and hands out interleaved 16-bit PCM
// (little endian, signed) from a 4096-byte buffer. Failures are results: false, -1 or 0.
#pragma once

#include <cstdint>

#include "audio/WaveFormat.h"
#include "base/DData.h"
#include "base/DObject.h"
#include "base/rcptr.h"

struct OggVorbis_File;

namespace kosm {

class DgameVorbis : public DObject {
 public:
  static constexpr uint32_t kBufferSize = 4096;
  // Consecutive failed library reads after which one Read counts the stream as ended.
  static constexpr int kReadFailures = 64;

  ~DgameVorbis() override;

  // False when already open or the file is no readable Ogg Vorbis stream.
  bool Open(DData& file);
  // Bytes delivered; -1 when not open; 0 at the end (until Rewind) or for 0 bytes.
  int32_t Read(void* destination, uint32_t bytes);
  // Back to the first sample.
  void Rewind();
  // Moves forward (or back, for a negative time) from the current sample; bytes already buffered
  // are still delivered first.
  void SeekTime(float seconds);
  // False when not open.
  bool Close();

  DData view;
  rcptr<OggVorbis_File> stream;
  WAVEFORMATEX format;
  uint32_t outputLength = 0;  // PCM bytes of the whole stream (saturated at 32 bits)
  uint8_t buffer[kBufferSize] = {};
  uint32_t buffered = 0;
  uint32_t offset = 0;
  bool ended = false;
};

}  // namespace kosm
