// kosm::DgameMp3: the MPEG audio back end of kosm::DWave. Locate finds the audio data in a file (from
// the first frame sync to the end, less a trailing 128-byte "TAG"); Create and Open read the stream
// parameters from the first frame (and a Xing or VBRI header); Decode turns one frame at a time into
// 16-bit PCM. Nothing throws or logs: failures are false or 0.
//
// Calling order: Locate, Create, Open, then Decode for each frame; Rewind of the owner sets flag bit 0
// so that the next Decode starts the stream again at the bytes it is given; Close (or destruction).
#pragma once

#include <cstdint>

#include "audio/WaveFormat.h"
#include "audio/mpeg/MpaDecoder.h"
#include "base/DData.h"
#include "base/DObject.h"
#include "base/rcptr.h"

namespace kosm {

// True when a frame header starts at `at` in `data` and the frames after it (up to four, or until
// the data ends after a whole frame) carry headers of the same version, layer, rate and channels.
bool mpaFramesFollow(const uint8_t* data, uint32_t length, uint32_t at);

class DgameMp3 : public DObject {
 public:
  static constexpr uint32_t kProbeBytes = 156;  // what Open and the first Decode need at least
  static constexpr uint32_t kFlagReset = 1;

  ~DgameMp3() override;

  // Makes `view` cover the audio data of `file`: after a leading ID3v2 tag, from the first frame
  // sync that the next frames' headers follow consistently (same version, layer, rate and channel
  // count, each frame whole) to the end, less a trailing ID3v1 tag. False when the file's size is
  // unknown or no such sync is found.
  bool Locate(DData& file, DData& view);
  // Allocates and initialises a decoder state; false when one exists.
  bool Create();
  // Reads the stream parameters from the first bytes of the audio data (`length` of them, at least
  // kProbeBytes for a later Decode to start); fills the output format, output length, largest
  // frame and frame output. `view` (or null) gives the data's size for the length estimate.
  bool Open(const uint8_t* first, uint32_t length, DData* view);
  // Decodes one frame from `source` into `output` (frame output bytes, 2-byte aligned); returns the
  // source bytes consumed, or 0 when no frame could be decoded (too few bytes or a bad header).
  uint32_t Decode(void* output, const uint8_t* source, uint32_t length);
  // Clears the format and lengths and frees the state; false when there was none.
  bool Close();

  rcptr<MpaState> state;
  WAVEFORMATEX format;
  uint32_t outputLength = 0;
  uint32_t largestFrame = 0;
  uint32_t frameOutput = 0;
  uint32_t flags = 0;
};

}  // namespace kosm
