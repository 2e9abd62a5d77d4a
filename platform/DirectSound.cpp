/*
 * Implements DirectSound's device and buffer calls on one process-wide mixer that resamples every
 * playing secondary buffer, with linear interpolation, into 16-bit stereo at kSoundMixRate. Output
 * goes through an SDL audio callback when TALVERIN_AUDIO is "sdl2"; otherwise it is headless, and
 * each buffer call first runs catchUp, which mixes the frames the platform clock says are owed.
 * Mixed frames can also be appended to a WAV file named by TALVERIN_AUDIO_CAPTURE, or kept for
 * soundTakeMix. All mixer and buffer state is guarded by the mixer's recursive mutex, which the
 * SDL callback takes too.
 */
#include "platform/DirectSound.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/Thread.h"

namespace platform {

// State behind one IDirectSoundBuffer; the mixer keeps a raw pointer to it in buffers until
// Release removes and deletes it.
struct SoundBufferState {
  bool primary = false;
  WAVEFORMATEX format;
  std::shared_ptr<std::vector<uint8_t>> data;  // shared by duplicates
  // bufferBytes / nBlockAlign for a secondary buffer; 0 for the primary, so mixInto skips it.
  uint32_t frames = 0;
  int32_t attenuation = 0;
  float gain = 1.0f;
  uint32_t frequency = 0;  // 0: the format's own rate
  bool playing = false;
  bool looping = false;
  // The high 32 bits are the frame and the low 32 the fraction: 1.5 frames is 0x1'8000'0000.
  uint64_t position = 0;  // source frames, 32.32 fixed point
  uint32_t refs = 1;
};

namespace {

// Bounds on a secondary buffer's bufferBytes; CreateSoundBuffer rejects sizes outside them.
constexpr uint32_t kMinBufferBytes = 4;
constexpr uint32_t kMaxBufferBytes = 0x0FFFFFFF;

// Only PCM, mono or stereo, 8 or 16 bits, with consistent derived fields: stereo 16-bit at 22050
// Hz needs nBlockAlign 4 and nAvgBytesPerSec 88200.
bool formatUsable(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f.nChannels != 1 && f.nChannels != 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
  if (f.nSamplesPerSec < 100 || f.nSamplesPerSec > 200000) return false;
  return f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// Little-endian writers for the capture file's header and samples.
void put32(FILE* file, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::fwrite(b, 1, 4, file);
}
void put16(FILE* file, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  std::fwrite(b, 1, 2, file);
}

}  // namespace

struct SoundMixer {
  std::recursive_mutex mutex;
  std::vector<SoundBufferState*> buffers;
  IDirectSound* device = nullptr;
  bool sdl = false;
  SDL_AudioDeviceID sdlDevice = 0;
  int64_t startTicks = 0;
  uint64_t mixedFrames = 0;
  // Set by soundMixFrames or soundTakeMix; from then on each mixFrames block is appended to mix
  // until soundTakeMix empties it. The SDL callback calls mixInto directly and never appends.
  bool keepMix = false;
  std::vector<int16_t> mix;
  std::vector<int32_t> accumulator;
  FILE* capture = nullptr;
  uint64_t capturedFrames = 0;
  // When nonzero, DirectSoundCreate returns this value instead of creating a device.
  int32_t createFailure = 0;

  static SoundMixer& get() {
    static SoundMixer* mixer = new SoundMixer;  // never destroyed: buffers may be released at exit
    return *mixer;
  }

  // Mixes n output frames into out (interleaved stereo).
  void mixInto(int16_t* out, uint32_t n) {
    // Sums in 32 bits so several loud buffers clip only once, at the final clamp.
    accumulator.assign(size_t(n) * 2, 0);
    for (SoundBufferState* b : buffers) {
      if (b->primary || !b->playing || b->frames == 0) continue;
      const uint32_t rate = b->frequency != 0 ? b->frequency : b->format.nSamplesPerSec;
      // Source frames per output frame in 32.32: a buffer at half the mix rate gets 1 << 31 and
      // advances half a frame each output frame.
      const uint64_t step = (uint64_t(rate) << 32) / kSoundMixRate;
      const uint8_t* bytes = b->data->data();
      const uint32_t channels = b->format.nChannels;
      const bool eight = b->format.wBitsPerSample == 8;
      auto sample = [&](uint32_t frame, uint32_t channel) -> int32_t {
        // A mono buffer feeds the same sample to both output channels.
        const uint32_t c = channels == 2 ? channel : 0;
        // 8-bit samples are unsigned around 128: 0x80 becomes 0 and 0xFF becomes 32512.
        if (eight) return (int32_t(bytes[size_t(frame) * channels + c]) - 128) * 256;
        const uint8_t* p = bytes + (size_t(frame) * channels + c) * 2;
        return int16_t(uint16_t(p[0] | p[1] << 8));
      };
      const bool unity = b->attenuation == 0;
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t frame = uint32_t(b->position >> 32);
        // A looping buffer wraps by one buffer length and keeps its fraction; a one-shot one is
        // pinned at its end and stops for the rest of this block.
        if (frame >= b->frames) {
          if (!b->looping) {
            b->playing = false;
            b->position = uint64_t(b->frames) << 32;
            break;
          }
          b->position -= uint64_t(b->frames) << 32;
          frame = uint32_t(b->position >> 32);
        }
        const uint32_t fraction = uint32_t(b->position);
        uint32_t next = frame + 1;
        // The interpolation partner wraps to frame 0 when looping, and otherwise repeats the last
        // frame.
        if (next >= b->frames) next = b->looping ? 0 : frame;
        for (uint32_t c = 0; c < 2; ++c) {
          const int32_t s0 = sample(frame, c);
          int32_t v = s0;
          // Weights the next sample by fraction / 2^32: s0 100, next 200 and fraction 0x80000000
          // give 150.
          if (fraction != 0) v = s0 + int32_t((int64_t(sample(next, c) - s0) * fraction) >> 32);
          // At zero attenuation the float multiply is skipped so samples pass through unchanged.
          accumulator[size_t(i) * 2 + c] += unity ? v : int32_t(std::lrintf(float(v) * b->gain));
        }
        b->position += step;
      }
      // A one-shot buffer whose end has been mixed stops.
      if (!b->looping && uint32_t(b->position >> 32) >= b->frames) b->playing = false;
    }
    for (size_t i = 0; i < accumulator.size(); ++i)
      out[i] = int16_t(std::clamp<int32_t>(accumulator[i], -32768, 32767));
    // Counted in SDL mode too, but only catchUp reads it, and catchUp returns at once in SDL mode.
    mixedFrames += n;
    if (capture != nullptr) {
      for (size_t i = 0; i < size_t(n) * 2; ++i) put16(capture, uint16_t(out[i]));
      capturedFrames += n;
    }
  }

  void mixFrames(uint32_t n) {
    std::vector<int16_t> out(size_t(n) * 2);
    mixInto(out.data(), n);
    if (keepMix) mix.insert(mix.end(), out.begin(), out.end());
  }

  // Headless: the frames the platform clock says have been played since the device opened.
  void catchUp() {
    if (device == nullptr || sdl) return;
    int64_t now = 0;
    queryPerformanceCounter(&now);
    // Elapsed ticks times the mix rate over the clock frequency: half a second of ticks owes half
    // of kSoundMixRate frames.
    const uint64_t due = uint64_t(now - startTicks) * kSoundMixRate / uint64_t(kPerformanceFrequency);
    while (mixedFrames < due) {
      // Mixes at most one second per call, bounding the temporary vector mixFrames allocates.
      const uint64_t n = std::min<uint64_t>(due - mixedFrames, kSoundMixRate);
      mixFrames(uint32_t(n));
    }
  }

  void openOutput() {
    queryPerformanceCounter(&startTicks);
    mixedFrames = 0;
    const char* mode = std::getenv("TALVERIN_AUDIO");
    // Any other value, or none, leaves the output headless.
    sdl = mode != nullptr && std::strcmp(mode, "sdl2") == 0;
    if (const char* path = std::getenv("TALVERIN_AUDIO_CAPTURE"); path != nullptr && *path != '\0') {
      capture = std::fopen(path, "wb");
      capturedFrames = 0;
      // The header goes in first with a zero data length; closeOutput rewrites it with the real
      // length.
      if (capture != nullptr) writeCaptureHeader();
    }
    if (!sdl) return;
    // The sound server's threads run on the process's processors, not the main thread's pin.
    ProcessAffinityScope everyProcessor;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      std::fprintf(stderr, "talverin: SDL audio unavailable (%s); mixing headless\n", SDL_GetError());
      sdl = false;
      return;
    }
    SDL_AudioSpec want{};
    want.freq = int(kSoundMixRate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    // SDL gives a length in bytes; each stereo 16-bit frame is 4 bytes.
    want.callback = [](void*, Uint8* stream, int length) {
      SoundMixer& m = get();
      std::lock_guard<std::recursive_mutex> lock(m.mutex);
      m.mixInto(reinterpret_cast<int16_t*>(stream), uint32_t(length) / 4);
    };
    SDL_AudioSpec have{};
    sdlDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (sdlDevice == 0) {
      std::fprintf(stderr, "talverin: cannot open the sound output (%s); mixing headless\n", SDL_GetError());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      sdl = false;
      return;
    }
    // Unpausing starts the callbacks.
    SDL_PauseAudioDevice(sdlDevice, 0);
  }

  void writeCaptureHeader() {
    std::fseek(capture, 0, SEEK_SET);
    // The cap keeps 36 + dataBytes within 32 bits.
    const uint32_t dataBytes = uint32_t(std::min<uint64_t>(capturedFrames * 4, 0xFFFFFFD0u));
    std::fwrite("RIFF", 1, 4, capture);
    put32(capture, 36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, capture);
    put32(capture, 16);
    put16(capture, 1);
    put16(capture, 2);
    put32(capture, kSoundMixRate);
    put32(capture, kSoundMixRate * 4);
    put16(capture, 4);
    put16(capture, 16);
    std::fwrite("data", 1, 4, capture);
    put32(capture, dataBytes);
    // Returns to the end so later samples append after the data already written.
    std::fseek(capture, 0, SEEK_END);
  }

  void closeOutput() {
    if (sdlDevice != 0) {
      // The callback takes the mixer lock: release it while SDL waits for the callback to end.
      const SDL_AudioDeviceID id = sdlDevice;
      sdlDevice = 0;
      // Release calls this under one level of the recursive lock; dropping it lets a running
      // callback finish, otherwise SDL_CloseAudioDevice could wait on it forever.
      mutex.unlock();
      SDL_CloseAudioDevice(id);
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      mutex.lock();
    }
    sdl = false;
    if (capture != nullptr) {
      writeCaptureHeader();
      std::fclose(capture);
      capture = nullptr;
    }
  }
};

namespace {

std::recursive_mutex& lockOf() { return SoundMixer::get().mutex; }

}  // namespace

// Attenuation is in hundredths of a decibel: -2000 gives 0.1, and DSBVOLUME_MIN or below gives
// silence.
float soundGainFromAttenuation(int32_t attenuation) {
  if (attenuation <= DSBVOLUME_MIN) return 0.0f;
  if (attenuation >= 0) return 1.0f;
  return std::pow(10.0f, float(attenuation) / 2000.0f);
}

IDirectSoundBuffer::~IDirectSoundBuffer() = default;

// Hands out pointers straight into the buffer's bytes, so Unlock has nothing to copy. A region
// past the end wraps: with size 1000, offset 800 and 400 bytes, p1 is base + 800 with 200 bytes
// and p2 is base with 200.
int32_t IDirectSoundBuffer::Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* n1, void** p2,
                                 uint32_t* n2, uint32_t flags) {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  // Mixing up to now first means the change below takes effect from this moment, not from the last
  // mix.
  SoundMixer::get().catchUp();
  if (state->primary || p1 == nullptr || n1 == nullptr) return DSERR_INVALIDPARAM;
  const uint32_t size = uint32_t(state->data->size());
  if (flags & DSBLOCK_ENTIREBUFFER) {
    offset = 0;
    bytes = size;
  }
  if (offset >= size || bytes > size || bytes == 0) return DSERR_INVALIDPARAM;
  uint8_t* base = state->data->data();
  const uint32_t first = std::min(bytes, size - offset);
  *p1 = base + offset;
  *n1 = first;
  if (p2 != nullptr) *p2 = bytes > first ? base : nullptr;
  if (n2 != nullptr) *n2 = bytes - first;
  // A wrapping region needs p2; the counts are still written before this failure.
  if (bytes > first && p2 == nullptr) return DSERR_INVALIDPARAM;
  return DS_OK;
}

int32_t IDirectSoundBuffer::Unlock(void*, uint32_t, void*, uint32_t) { return DS_OK; }

int32_t IDirectSoundBuffer::Play(uint32_t, uint32_t, uint32_t flags) {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  SoundMixer::get().catchUp();
  if (state->primary) return DS_OK;
  state->looping = (flags & DSBPLAY_LOOPING) != 0;
  // A one-shot buffer already at its end plays nothing more.
  state->playing = state->looping || uint32_t(state->position >> 32) < state->frames;
  return DS_OK;
}

int32_t IDirectSoundBuffer::Stop() {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  SoundMixer::get().catchUp();
  state->playing = false;
  return DS_OK;
}

int32_t IDirectSoundBuffer::SetVolume(int32_t attenuation) {
  if (attenuation < DSBVOLUME_MIN || attenuation > 0) return DSERR_INVALIDPARAM;
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  SoundMixer::get().catchUp();
  state->attenuation = attenuation;
  state->gain = soundGainFromAttenuation(attenuation);
  return DS_OK;
}

int32_t IDirectSoundBuffer::GetVolume(int32_t* attenuation) {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  if (attenuation == nullptr) return DSERR_INVALIDPARAM;
  *attenuation = state->attenuation;
  return DS_OK;
}

int32_t IDirectSoundBuffer::SetFrequency(uint32_t frequency) {
  if (frequency != 0 && (frequency < 100 || frequency > 200000)) return DSERR_INVALIDPARAM;
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  SoundMixer::get().catchUp();
  if (state->primary) return DSERR_INVALIDCALL;
  state->frequency = frequency;
  return DS_OK;
}

int32_t IDirectSoundBuffer::SetCurrentPosition(uint32_t position) {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  SoundMixer::get().catchUp();
  if (state->primary || state->format.nBlockAlign == 0) return DSERR_INVALIDCALL;
  if (position >= state->data->size()) return DSERR_INVALIDPARAM;
  // Rounds the byte offset down to a whole frame, with a zero fraction.
  state->position = uint64_t(position / state->format.nBlockAlign) << 32;
  return DS_OK;
}

int32_t IDirectSoundBuffer::GetCurrentPosition(uint32_t* play, uint32_t* write) {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  SoundMixer::get().catchUp();
  if (state->primary) return DSERR_INVALIDCALL;
  uint32_t frame = uint32_t(state->position >> 32);
  // A position left past the end folds into the buffer when looping, else reads as the end; play
  // and write cursors are always equal.
  if (frame >= state->frames) frame = state->looping ? frame % std::max(state->frames, 1u) : state->frames;
  uint32_t bytes = frame * state->format.nBlockAlign;
  if (bytes >= state->data->size()) bytes = state->looping ? 0 : uint32_t(state->data->size());
  if (play != nullptr) *play = bytes;
  if (write != nullptr) *write = bytes;
  return DS_OK;
}

int32_t IDirectSoundBuffer::GetStatus(uint32_t* status) {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  SoundMixer::get().catchUp();
  if (status == nullptr) return DSERR_INVALIDPARAM;
  *status =
      (state->playing ? DSBSTATUS_PLAYING : 0) | (state->playing && state->looping ? DSBSTATUS_LOOPING : 0);
  return DS_OK;
}

int32_t IDirectSoundBuffer::SetFormat(const WAVEFORMATEX* format) {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  // Only the primary buffer takes a format; the mixer ignores the primary, so this only changes
  // what GetFormat reports.
  if (!state->primary) return DSERR_INVALIDCALL;
  if (format == nullptr || !formatUsable(*format)) return DSERR_BADFORMAT;
  state->format = *format;
  return DS_OK;
}

int32_t IDirectSoundBuffer::GetFormat(WAVEFORMATEX* format) {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  if (format == nullptr) return DSERR_INVALIDPARAM;
  *format = state->format;
  return DS_OK;
}

uint32_t IDirectSoundBuffer::AddRef() {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  return ++refs;
}

uint32_t IDirectSoundBuffer::Release() {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  if (--refs != 0) return refs;
  SoundMixer& m = SoundMixer::get();
  m.catchUp();
  // The buffer leaves the mixer's list before its state is freed, so no later mix touches freed
  // memory.
  m.buffers.erase(std::remove(m.buffers.begin(), m.buffers.end(), state), m.buffers.end());
  delete state;
  delete this;
  return 0;
}

int32_t IDirectSound::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void* outer) {
  if (out == nullptr) return DSERR_INVALIDPARAM;
  *out = nullptr;
  // 36 is the only accepted descriptor size.
  if (desc == nullptr || outer != nullptr || desc->size != 36) return DSERR_INVALIDPARAM;
  auto state = std::make_unique<SoundBufferState>();
  if (desc->flags & DSBCAPS_PRIMARYBUFFER) {
    if (desc->bufferBytes != 0 || desc->format != nullptr) return DSERR_INVALIDPARAM;
    state->primary = true;
    // The primary reports stereo 8-bit 22050 Hz until SetFormat changes it.
    state->format = {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 8, 0};
    state->data = std::make_shared<std::vector<uint8_t>>();
  } else {
    if (desc->format == nullptr || !formatUsable(*desc->format)) return DSERR_BADFORMAT;
    if (desc->bufferBytes < kMinBufferBytes || desc->bufferBytes > kMaxBufferBytes) return DSERR_INVALIDPARAM;
    state->format = *desc->format;
    // New buffers start silent: 0x80 is the 8-bit midpoint, 0 the 16-bit one.
    state->data = std::make_shared<std::vector<uint8_t>>(
        desc->bufferBytes, uint8_t(desc->format->wBitsPerSample == 8 ? 0x80 : 0));
    state->frames = desc->bufferBytes / desc->format->nBlockAlign;
  }
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  SoundMixer::get().catchUp();
  SoundMixer::get().buffers.push_back(state.get());
  *out = new IDirectSoundBuffer(state.release());
  return DS_OK;
}

// The copy shares the original's bytes but has its own position, play state and reference count,
// starting stopped at frame 0.
int32_t IDirectSound::DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** out) {
  if (out == nullptr) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (original == nullptr || original->state->primary) return DSERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  auto state = std::make_unique<SoundBufferState>();
  state->format = original->state->format;
  state->data = original->state->data;
  state->frames = original->state->frames;
  state->attenuation = original->state->attenuation;
  state->gain = original->state->gain;
  state->frequency = original->state->frequency;
  SoundMixer::get().buffers.push_back(state.get());
  *out = new IDirectSoundBuffer(state.release());
  return DS_OK;
}

int32_t IDirectSound::SetCooperativeLevel(void*, uint32_t level) {
  // Accepts levels 1 to 3 and ignores the window.
  return level >= 1 && level <= 3 ? DS_OK : DSERR_INVALIDPARAM;
}

uint32_t IDirectSound::AddRef() {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  return ++refs;
}

uint32_t IDirectSound::Release() {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  if (--refs != 0) return refs;
  SoundMixer& m = SoundMixer::get();
  m.catchUp();
  m.closeOutput();
  m.device = nullptr;
  delete this;
  return 0;
}

int32_t DirectSoundCreate(const void* guid, IDirectSound** out, void* outer) {
  if (out == nullptr) return DSERR_INVALIDPARAM;
  *out = nullptr;
  // Only the default device is offered: any GUID fails.
  if (guid != nullptr || outer != nullptr) return DSERR_NODRIVER;
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  SoundMixer& m = SoundMixer::get();
  if (m.createFailure != 0) return m.createFailure;
  // One device at a time; a second create fails until the first is released.
  if (m.device != nullptr) return DSERR_ALLOCATED;
  m.device = new IDirectSound;
  m.openOutput();
  *out = m.device;
  return DS_OK;
}

int32_t DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, void* context) {
  if (callback == nullptr) return DSERR_INVALIDPARAM;
  // Reports just the default device, with a null GUID.
  callback(nullptr, "Primary Sound Driver", "", context);
  return DS_OK;
}

// Mixes on demand, independent of the clock; these frames also count in mixedFrames, so catchUp
// treats them as already played.
void soundMixFrames(uint32_t frames) {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  SoundMixer& m = SoundMixer::get();
  m.keepMix = true;
  m.mixFrames(frames);
}

std::vector<int16_t> soundTakeMix() {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  SoundMixer& m = SoundMixer::get();
  m.keepMix = true;
  // Returns the kept samples and leaves mix empty; keeping stays on afterwards.
  return std::exchange(m.mix, {});
}

uint32_t soundLiveBuffers() {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  return uint32_t(SoundMixer::get().buffers.size());
}

void soundSetCreateFailure(int32_t result) {
  std::lock_guard<std::recursive_mutex> lock(lockOf());
  SoundMixer::get().createFailure = result;
}

}  // namespace platform
