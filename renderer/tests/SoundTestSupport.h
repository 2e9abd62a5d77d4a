// Sound fixtures for tests that play sound-effect groups through the renderer over the headless
// mixer: a constant-level wave file and an audio service that only lends its sound manager.
#pragma once

#include <cstdint>
#include <string>

#include "app/AppServices.h"
#include "audio/DsndManager.h"
#include "platform/DirectSound.h"

namespace soundtest {

inline void put16(std::string& s, uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); }
inline void put32(std::string& s, uint32_t v) { put16(s, uint16_t(v)), put16(s, uint16_t(v >> 16)); }

// A 16-bit stereo PCM wave of `frames` frames, every sample `value`.
inline std::string wave(uint32_t frames, int16_t value) {
  std::string data;
  for (uint32_t i = 0; i < 2 * frames; ++i) put16(data, uint16_t(value));
  std::string s = "RIFF";
  put32(s, uint32_t(4 + 8 + 16 + 8 + data.size()));
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);  // PCM
  put16(s, 2);
  put32(s, platform::kSoundMixRate);
  put32(s, platform::kSoundMixRate * 4);
  put16(s, 4);
  put16(s, 16);
  s += "data";
  put32(s, uint32_t(data.size()));
  return s + data;
}

// The audio service as far as the renderer needs it: the sound manager it lends.
class LendingAudio : public AppAudio {
 public:
  explicit LendingAudio(kosm::DsndManager* m) : manager(m) {}
  bool createManager(VelWindow*) override { return true; }
  void releaseManager() override {}
  void bgmCreate(System*) override {}
  void bgmDestroy() override {}
  void bgmUpdate() override {}
  void bgmClear() override {}
  void bgmPlay(int32_t, const char16_t*, const char16_t*, const char16_t*, bool, float, float,
               float) override {}
  void bgmPlaySound(int32_t, const char16_t*, const char16_t*, uint32_t) override {}
  void bgmStop(int32_t) override {}
  void bgmSetVolume(int32_t, float) override {}
  float bgmGetVolume(int32_t) override { return 0; }
  void bgmFadeOut(int32_t, float) override {}
  kosm::DsndManager* soundManager() override { return manager; }

 private:
  kosm::DsndManager* manager;
};

}  // namespace soundtest
