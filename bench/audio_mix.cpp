// Mixing 16 voices (22050 Hz, 16-bit stereo, each at its own gain) for one second of output against a
// plain loop that does the same per-sample work (the same linear resampling step, gain, sum and
// saturation) over the same samples. Goal: the mixer takes at most 1.5 times the plain loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "platform/DirectSound.h"

namespace {

constexpr int kVoices = 16;
constexpr uint32_t kRate = 22050;
// One second of source frames per voice; samples are stored interleaved, left then right, so each
// voice holds 2 * kFrames values.
constexpr uint32_t kFrames = kRate;  // one second of each voice

// Left is a sine and right a cosine whose frequency grows with v + 1. The amplitude is 8000, so
// sixteen voices summed can pass the 16-bit range and reach the saturation step.
std::vector<int16_t> voiceSamples(int v) {
  std::vector<int16_t> s(size_t(kFrames) * 2);
  for (uint32_t i = 0; i < kFrames; ++i) {
    s[2 * i] = int16_t(std::lrint(8000.0 * std::sin(0.01 * (v + 1) * i)));
    s[2 * i + 1] = int16_t(std::lrint(8000.0 * std::cos(0.013 * (v + 1) * i)));
  }
  return s;
}

// Both benchmarks take their gains from this, as SetVolume on the buffers and
// soundGainFromAttenuation in the plain loop. Voice 0 gets 0 and voice 15 gets -1500.
int32_t attenuationOf(int v) { return -100 * v; }

void BM_PlainLoop(benchmark::State& state) {
  std::vector<std::vector<int16_t>> voices;
  std::vector<float> gains;
  for (int v = 0; v < kVoices; ++v) {
    voices.push_back(voiceSamples(v));
    gains.push_back(platform::soundGainFromAttenuation(attenuationOf(v)));
  }
  std::vector<int32_t> acc(size_t(platform::kSoundMixRate) * 2);
  std::vector<int16_t> out(acc.size());
  // Source frames advanced per output frame, in 32.32 fixed point. For example, a mix rate of
  // twice kRate gives 2^31, so each source frame covers two outputs.
  const uint64_t step = (uint64_t(kRate) << 32) / platform::kSoundMixRate;
  for (auto _ : state) {
    std::fill(acc.begin(), acc.end(), 0);
    for (int v = 0; v < kVoices; ++v) {
      const int16_t* s = voices[v].data();
      const float gain = gains[v];
      uint64_t position = 0;
      for (uint32_t i = 0; i < platform::kSoundMixRate; ++i) {
        const uint32_t frame = uint32_t(position >> 32);
        if (frame >= kFrames) break;
        // The last frame interpolates against itself, so no read goes past the buffer.
        const uint32_t next = frame + 1 < kFrames ? frame + 1 : frame;
        const uint32_t fraction = uint32_t(position);
        for (int c = 0; c < 2; ++c) {
          const int32_t s0 = s[2 * frame + c];
          // The difference (up to 65535) times a 32-bit fraction overflows 32 bits, hence the
          // int64 product.
          const int32_t value = s0 + int32_t((int64_t(s[2 * next + c] - s0) * fraction) >> 32);
          acc[2 * i + c] += int32_t(std::lrintf(float(value) * gain));
        }
        position += step;
      }
    }
    for (size_t i = 0; i < acc.size(); ++i) out[i] = int16_t(std::clamp(acc[i], -32768, 32767));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

void BM_Mixer(benchmark::State& state) {
  platform::clockSetVirtual(true);
  platform::IDirectSound* device = nullptr;
  if (platform::DirectSoundCreate(nullptr, &device, nullptr) != platform::DS_OK) {
    state.SkipWithError("no sound device");
    return;
  }
  const platform::WAVEFORMATEX format{1, 2, kRate, kRate * 4, 4, 16, 0};
  std::vector<platform::IDirectSoundBuffer*> buffers;
  for (int v = 0; v < kVoices; ++v) {
    platform::DSBUFFERDESC desc;
    desc.flags = 0x180A8;
    desc.bufferBytes = kFrames * 4;
    desc.format = &format;
    platform::IDirectSoundBuffer* b = nullptr;
    device->CreateSoundBuffer(&desc, &b, nullptr);
    void* p = nullptr;
    uint32_t n = 0;
    // The whole buffer is locked, and the samples are written as little-endian bytes.
    b->Lock(0, 0, &p, &n, nullptr, nullptr, platform::DSBLOCK_ENTIREBUFFER);
    const std::vector<int16_t> s = voiceSamples(v);
    for (size_t i = 0; i < s.size(); ++i) {
      static_cast<uint8_t*>(p)[2 * i] = uint8_t(s[i]);
      static_cast<uint8_t*>(p)[2 * i + 1] = uint8_t(uint16_t(s[i]) >> 8);
    }
    b->Unlock(p, n, nullptr, 0);
    b->SetVolume(attenuationOf(v));
    buffers.push_back(b);
  }
  for (auto _ : state) {
    // Rewinding and restarting every buffer stays out of the timing. Each timed mix then starts
    // all voices at frame 0, as the plain loop does.
    state.PauseTiming();
    platform::soundTakeMix();
    for (auto* b : buffers) {
      b->SetCurrentPosition(0);
      b->Play(0, 0, 0);
    }
    state.ResumeTiming();
    // Only the mix of one second of output frames is timed.
    platform::soundMixFrames(platform::kSoundMixRate);
  }
  for (auto* b : buffers) b->Release();
  device->Release();
}
BENCHMARK(BM_Mixer)->Unit(benchmark::kMicrosecond);

}  // namespace
