// Audio Compression Manager stand-in: a registry of the codecs the game's compressed WAVE and AVI
// sounds use, each converting to 16-bit PCM at the source's rate and channel count: IMA ADPCM (0x11),
// Microsoft ADPCM (0x02), A-law (6), mu-law (7), GSM 6.10 (0x31, through libgsm) and
// WAVE_FORMAT_EXTENSIBLE (0xFFFE) with integer PCM or float samples; codecs that live above this
// layer (MPEG audio) register themselves for their tags. Any other format tag, or a format whose
// fields do not fit its codec, is refused, as on a machine without that codec.
//
// Source formats are passed as the stored WAVEFORMATEX record (18 bytes, little endian, followed by
// its extra bytes), since the extra bytes carry codec parameters. A source length that is not a whole
// number of blocks converts its whole blocks only.
//
// Conversion flags: START makes a codec forget what it holds from earlier data (the source was
// repositioned); END tells it that no more source follows, so it delivers what it still holds.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/DirectSound.h"

namespace platform {

constexpr uint32_t ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0;
constexpr int32_t ACMERR_NOTPOSSIBLE = 512;
constexpr int32_t MMSYSERR_INVALPARAM = 11;

constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr uint32_t ACM_STREAMCONVERTF_START = 0x00000010;
constexpr uint32_t ACM_STREAMCONVERTF_END = 0x00000020;

// A registered codec's conversion state (one per open stream).
class AcmCodec {
 public:
  virtual ~AcmCodec() = default;
  // Output bytes that `bytes` source bytes are expected to give.
  virtual uint64_t OutputSize(uint32_t bytes) const = 0;
  // Converts what it can: takes source bytes (keeping an incomplete unit for the next call) and
  // writes whole output units while they fit. Reports the source bytes taken and output written.
  virtual void Convert(const uint8_t* source, uint32_t sourceLength, uint8_t* output, uint32_t outputLength,
                       uint32_t flags, uint32_t* sourceUsed, uint32_t* outputUsed) = 0;
};
// Makes a codec for a stored format record and fills the PCM format it delivers; null refuses it.
using AcmCodecFactory = std::unique_ptr<AcmCodec> (*)(const uint8_t* format, uint32_t size,
                                                      WAVEFORMATEX* pcm);
// Registers (or replaces) the codec of a format tag; safe to call from any thread.
void acmRegisterCodec(uint16_t tag, AcmCodecFactory factory);

struct AcmStream;
using HACMSTREAM = AcmStream*;

struct ACMSTREAMHEADER {
  uint32_t cbStruct = 84;
  uint32_t fdwStatus = 0;
  const uint8_t* pbSrc = nullptr;
  uint32_t cbSrcLength = 0;
  uint32_t cbSrcLengthUsed = 0;
  uint8_t* pbDst = nullptr;
  uint32_t cbDstLength = 0;
  uint32_t cbDstLengthUsed = 0;
};

// Reads a stored WAVEFORMATEX (at least 16 bytes; cbSize 0 when only 16 are given).
WAVEFORMATEX waveFormatFromBytes(const uint8_t* bytes, uint32_t size);

int32_t acmFormatSuggest(const uint8_t* source, uint32_t sourceSize, WAVEFORMATEX* destination,
                         uint32_t flags);
int32_t acmStreamOpen(HACMSTREAM* stream, const uint8_t* source, uint32_t sourceSize,
                      const WAVEFORMATEX* destination);
// Output bytes for `bytes` source bytes (ACM_STREAMSIZEF_SOURCE).
int32_t acmStreamSize(HACMSTREAM stream, uint32_t bytes, uint32_t* outputBytes, uint32_t flags);
int32_t acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
int32_t acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
int32_t acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
int32_t acmStreamClose(HACMSTREAM stream, uint32_t flags);

}  // namespace platform
