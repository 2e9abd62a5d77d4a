#include "audio/BgmPlayer.h"

#include "app/AppServices.h"
#include "app/System.h"

namespace kosm {
bool DsndManager::Create(void*) {
  created = true;
  return true;
}
void DsndManager::Release() { created = false; }
}  // namespace kosm

void BgmPlayer::clear() {}

void BgmPlayer::play(int32_t track, float volume) {
  if (track >= 0 && track < kTracks) volumes[track] = volume;
}

void BgmPlayer::setVolume(int32_t track, float volume) {
  if (track >= 0 && track < kTracks) volumes[track] = volume;
}

float BgmPlayer::getVolume(int32_t track) const {
  return track >= 0 && track < kTracks ? volumes[track] : 0.0f;
}

void BgmPlayer::fadeOut(int32_t) {}

namespace {

class AudioStandIn : public AppAudio {
 public:
  bool createManager(VelWindow* window) override { return manager.Create(window); }
  void releaseManager() override { manager.Release(); }
  void bgmCreate(System* system) override {
    delete bgm;
    bgm = new BgmPlayer(system);
  }
  void bgmDestroy() override {
    delete bgm;
    bgm = nullptr;
  }
  void bgmUpdate() override {
    if (bgm) bgm->update();
  }
  void bgmClear() override {
    if (bgm) bgm->clear();
  }
  void bgmPlay(int32_t track, const char16_t*, const char16_t*, const char16_t*, bool, float, float,
               float) override {
    // The track starts at the volume of sound type 0; with no stream it ends at once.
    if (bgm) bgm->play(track, bgm->system ? bgm->system->volumes[0] : 1.0f);
  }
  void bgmPlaySound(int32_t, const char16_t*, const char16_t*, uint32_t) override {}
  void bgmStop(int32_t) override {}
  void bgmSetVolume(int32_t track, float volume) override {
    if (bgm) bgm->setVolume(track, volume);
  }
  float bgmGetVolume(int32_t track) override { return bgm ? bgm->getVolume(track) : 0.0f; }
  void bgmFadeOut(int32_t track, float) override {
    if (bgm) bgm->fadeOut(track);
  }

  kosm::DsndManager manager;
  BgmPlayer* bgm = nullptr;
};

AudioStandIn gAudio;

}  // namespace

void audioRegisterServices(AppServices& services) { services.audio = &gAudio; }
