// The PCM format record the audio classes hand to the sound device: the sound device's own record,
// and a helper for the 16-bit PCM the decoders produce.
#pragma once

#include <cstdint>

#include "platform/DirectSound.h"

using WAVEFORMATEX = platform::WAVEFORMATEX;

using platform::WAVE_FORMAT_PCM;

// 16-bit PCM of the given channels and rate.
inline WAVEFORMATEX waveFormatPcm16(uint32_t channels, uint32_t rate) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = uint16_t(channels);
  f.nSamplesPerSec = rate;
  f.nBlockAlign = uint16_t(2 * channels);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = 16;
  return f;
}
