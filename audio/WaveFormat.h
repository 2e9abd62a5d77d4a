// The PCM format record the audio classes hand to the sound device: the platform's WAVEFORMATEX
// fields, as a plain record of our own (on disk it is 18 bytes, little endian, read field by field
// where a file holds one).
#pragma once

#include <cstdint>

#include "platform/DirectSound.h"

using WAVEFORMATEX = platform::WAVEFORMATEX;

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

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
