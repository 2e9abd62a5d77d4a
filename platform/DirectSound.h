// DirectSound stand-in: a software mixer with the shape the audio code calls (a device, a primary
// buffer whose format is kept and reported, static and streaming secondary buffers, duplicates that
// share sample memory, locks, play, stop, volume, frequency, cursors and status).
//
// Like the platform's own mixer it mixes at the output's rate (48 kHz, 16-bit stereo), resampling each
// buffer from its own rate and frequency setting with a fixed-point linear step, so a mix is
// bit-identical run to run; the primary format never lowers what is heard. It refuses what the real
// device refuses: buffer sizes outside 4..0x0FFFFFFF bytes and formats other than consistent 8- or
// 16-bit mono or stereo PCM at 100..200,000 Hz.
//
// Output is chosen by TALVERIN_AUDIO: "headless" (default; no thread, frames follow the platform clock
// and are mixed on demand whenever a cursor is asked for or a buffer is locked, played or stopped;
// tests mix exact frame counts and read the mix back) or "sdl2" (SDL2's audio callback pulls the mix).
// TALVERIN_AUDIO_CAPTURE=FILE.wav also writes everything mixed to a WAV file.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// The platform's PCM format record, with its own field names (on disk 18 bytes, little endian, read
// field by field).
struct WAVEFORMATEX {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};
constexpr uint16_t WAVE_FORMAT_PCM = 1;

constexpr uint32_t DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr uint32_t DSBCAPS_LOCSOFTWARE = 0x8;
constexpr uint32_t DSBCAPS_CTRLFREQUENCY = 0x20;
constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x80;
constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x8000;
constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x10000;
constexpr uint32_t DSBPLAY_LOOPING = 0x1;
constexpr uint32_t DSBLOCK_ENTIREBUFFER = 0x2;
constexpr uint32_t DSBSTATUS_PLAYING = 0x1;
constexpr uint32_t DSBSTATUS_LOOPING = 0x4;
constexpr uint32_t DSSCL_PRIORITY = 2;
constexpr int32_t DSBVOLUME_MIN = -10000;

constexpr int32_t DS_OK = 0;
constexpr int32_t DSERR_INVALIDPARAM = int32_t(0x80070057);
constexpr int32_t DSERR_INVALIDCALL = int32_t(0x88780032);
constexpr int32_t DSERR_BADFORMAT = int32_t(0x88780064);
constexpr int32_t DSERR_NODRIVER = int32_t(0x88780078);
constexpr int32_t DSERR_ALLOCATED = int32_t(0x8878000A);

struct DSBUFFERDESC {
  uint32_t size = 36;
  uint32_t flags = 0;
  uint32_t bufferBytes = 0;
  uint32_t reserved = 0;
  const WAVEFORMATEX* format = nullptr;
};

struct SoundBufferState;

class IDirectSoundBuffer {
 public:
  int32_t Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* n1, void** p2, uint32_t* n2,
               uint32_t flags);
  int32_t Unlock(void* p1, uint32_t n1, void* p2, uint32_t n2);
  int32_t Play(uint32_t reserved1, uint32_t priority, uint32_t flags);
  int32_t Stop();
  // Hundredths of a decibel, DSBVOLUME_MIN (silence) to 0.
  int32_t SetVolume(int32_t attenuation);
  int32_t GetVolume(int32_t* attenuation);
  // 0 restores the buffer's own rate; otherwise 100..200,000 Hz.
  int32_t SetFrequency(uint32_t frequency);
  int32_t SetCurrentPosition(uint32_t position);
  int32_t GetCurrentPosition(uint32_t* play, uint32_t* write);
  int32_t GetStatus(uint32_t* status);
  // Primary buffer only: the format is kept and reported, never used to lower the mix.
  int32_t SetFormat(const WAVEFORMATEX* format);
  int32_t GetFormat(WAVEFORMATEX* format);
  uint32_t AddRef();
  uint32_t Release();

 private:
  friend class IDirectSound;
  friend struct SoundMixer;
  explicit IDirectSoundBuffer(SoundBufferState* state) : state(state) {}
  ~IDirectSoundBuffer();
  SoundBufferState* state;
  uint32_t refs = 1;
};

class IDirectSound {
 public:
  int32_t CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void* outer);
  int32_t DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** out);
  int32_t SetCooperativeLevel(void* window, uint32_t level);
  uint32_t AddRef();
  uint32_t Release();

 private:
  friend int32_t DirectSoundCreate(const void* guid, IDirectSound** out, void* outer);
  IDirectSound() = default;
  ~IDirectSound() = default;
  uint32_t refs = 1;
};

// Only the default device (null GUID) exists; creating a second device while one lives fails with
// DSERR_ALLOCATED, as the single output can be opened once.
int32_t DirectSoundCreate(const void* guid, IDirectSound** out, void* outer);
using LPDSENUMCALLBACKA = bool (*)(const void* guid, const char* description, const char* module,
                                   void* context);
int32_t DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, void* context);

// ---- Mixer controls (tests, and the headless clock) ----
constexpr uint32_t kSoundMixRate = 48000;
// Mixes exactly `frames` output frames now and keeps them for soundTakeMix (headless only).
void soundMixFrames(uint32_t frames);
// Interleaved stereo samples mixed since the last call.
std::vector<int16_t> soundTakeMix();
// Number of live buffers (tests check nothing leaks).
uint32_t soundLiveBuffers();
// Device creation fails with the given result while non-zero (tests of the silent path).
void soundSetCreateFailure(int32_t result);
// The gain a volume setting applies: 10^(attenuation / 2000), 0 at DSBVOLUME_MIN.
float soundGainFromAttenuation(int32_t attenuation);

}  // namespace platform
