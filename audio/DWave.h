// kosm::DWave: an audio file as a stream of PCM bytes in a fixed output format. The kind is found by
// content: RIFF WAVE (PCM, or a compressed format the codec registry converts), the first audio
// stream of an AVI file, then MPEG audio and Ogg Vorbis. Whole sounds are decoded in one Read;
// streams read piece by piece. Reads never pass the output length computed at open.
#pragma once

#include <cstdint>

#include "audio/DgameVorbis.h"
#include "audio/mpeg/DgameMp3.h"
#include "base/DData.h"
#include "base/DObject.h"
#include "base/rcptr.h"
#include "platform/Acm.h"
#include "platform/DirectSound.h"

namespace kosm {

class DWave : public DObject {
 public:
  enum Kind : uint32_t { kPcm = 0, kAcm = 1, kAvi = 2, kMpeg = 4, kVorbis = 8 };

  DWave() = default;
  DWave(const DWave&) = delete;
  DWave& operator=(const DWave&) = delete;
  ~DWave() override { Close(); }

  bool Open(DData& file);
  bool Close();
  bool BeginDecode();
  bool EndDecode();
  // PCM bytes delivered; 0 at the end or for 0 bytes; -1 when not open or not decoding.
  int32_t Read(void* destination, uint32_t bytes);
  void Rewind();
  // Skips forward by that much audio from the current position.
  void SeekTime(float seconds);

  bool IsOpen() const { return open; }
  // The name of the file it reads (for log lines).
  const char* GetName() const { return file.GetName(); }

  platform::WAVEFORMATEX outputFormat;
  uint32_t outputLength = 0;
  uint32_t kind = 0;

 private:
  bool _FindChunk(const char* id, uint32_t n, uint32_t* size);
  bool _ReadFormat(uint32_t size);
  bool _InitAcm();
  bool _OpenAvi();
  bool _OpenMp3(DData& source);
  bool _OpenVorbis();
  int32_t _DecodeMp3(uint8_t* destination, uint32_t n);
  int32_t _ReadRaw(uint8_t* destination, uint32_t n);
  int32_t _ReadDecoded(uint8_t* destination, uint32_t n);
  void _AcmFailure();
  bool _FindAviChunk();
  bool _NextChunk(uint32_t& at, uint32_t end, uint8_t head[12], uint32_t& size);
  uint64_t _BytesAfter(uint32_t position);

  bool open = false;
  bool decoding = false;
  DData file;
  rcptr<uint8_t> format;
  uint32_t formatSize = 0;
  uint32_t dataStart = 0;
  uint32_t outputLeft = 0;
  uint32_t sourceLength = 0;
  uint32_t sourceLeft = 0;
  platform::HACMSTREAM acm = nullptr;
  platform::ACMSTREAMHEADER header;
  bool acmRestart = true;  // the next conversion starts the codec afresh (after a rewind)
  rcptr<uint8_t> sourceBuffer;
  uint32_t sourceBufferSize = 0;
  rcptr<uint8_t> outputBuffer;
  uint32_t outputBufferSize = 0;
  uint32_t pending = 0;
  uint32_t pendingOffset = 0;
  uint32_t sourceHeld = 0;  // MPEG: bytes in the source buffer, from sourceOffset on
  uint32_t sourceOffset = 0;
  DgameMp3 mp3;
  DgameVorbis vorbis;
  char aviChunk[4] = {};
  uint32_t aviNext = 0;
  uint32_t aviLeft = 0;
};

}  // namespace kosm
