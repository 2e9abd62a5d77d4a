/*
 * Plays music on up to four tracks and short sounds in three slots through the sound manager, and
 * provides the application audio service that owns one manager and forwards its calls to a single
 * player. For a track, play resolves pack paths for an intro and a body, adds each readable file
 * to a fresh source list and builds one stream from that list. For a sound, playSound puts a file
 * stream into the first free slot. Slots stay packed from index 0, so loops can stop at the first
 * empty slot. The ducking counter counts live slots whose flags have bit 0 set, and update turns
 * that count into the manager's duck state.
 */
#include "audio/BgmPlayer.h"

#include <string>

#include "app/AppServices.h"
#include "app/System.h"
#include "framework/file/velPath.h"
#include "platform/CodePage.h"
#include "render3d/core/lfm.h"

namespace {

// Size, in char16_t units, of each of the two path buffers below.
constexpr uint32_t kPathUnits = 264;
// Bytes the multibyte pack path may take, terminator included.
constexpr size_t kMultiByteLimit = 128;

// The pack name of `name`.ogg under `directory`; false when it is missing or does not fit the
// 128-byte multibyte buffer the pack layer is given.
bool findMusic(const char16_t* directory, const char16_t* name, std::string& path) {
  // A null or empty name means that part is not wanted, so it fails without a log line.
  if (name == nullptr || name[0] == 0) return false;
  char16_t composed[kPathUnits];
  char16_t resolved[kPathUnits];
  velPathCompose(kPathUnits, composed, nullptr, name, u"ogg");
  velPathResolve(resolved, directory, kPathUnits, composed);
  path = platform::utf16ToMultiByte(resolved);
  // The +1 counts the terminator: a 127-byte path passes and a 128-byte path does not.
  if (path.size() + 1 <= kMultiByteLimit && lfmIsPackDataExist(lfmDefaultPack, path.c_str())) return true;
  kosm::DDebugPrint3("[BgmPlayer] Can't find music \"", path.c_str(), "\"\r\n");
  return false;
}

void reportUnreadable(const std::string& path) {
  kosm::DDebugPrint3("[BgmPlayer] Can't read music \"", path.c_str(), "\"\r\n");
}

}  // namespace

void BgmPlayer::play(int32_t track, const char16_t* directory, const char16_t* intro, const char16_t* body,
                     bool loop, float fadeIn, float duckRatio, float duckSpeedFactor) {
  if (track < 0 || track >= kTracks) return;
  // An existing stream is asked to fade out with its stored volume times zero before its reference
  // is dropped. The source list is then replaced with a new, empty one.
  if (streams[track]) streams[track]->FadeOut(trackVolumes[track] * 0.0f);
  streams[track].Reset();
  sources[track].Reset();
  sources[track].New();
  // Becomes true once at least one of the two parts is added, so a body alone or an intro alone
  // still plays.
  bool added = false;
  std::string path;
  if (findMusic(directory, intro, path)) {
    kosm::DData file;
    lfmOpenPackData(lfmDefaultPack, file, path.c_str());
    // The intro is added with a loop count of 0, so it plays once before the body.
    if (sources[track]->Add(file, 0))
      added = true;
    else
      reportUnreadable(path);
  }
  if (findMusic(directory, body, path)) {
    kosm::DData file;
    lfmOpenPackData(lfmDefaultPack, file, path.c_str());
    // With loop set, the body gets -1, which the header describes as looping forever; otherwise it
    // gets 0.
    if (sources[track]->Add(file, loop ? -1 : 0))
      added = true;
    else
      reportUnreadable(path);
  }
  // If neither part could be added, or there is no manager, the track is left with no stream and
  // no source list.
  if (!added || manager == nullptr) {
    _releaseTrack(track);
    return;
  }
  streams[track] = manager->CreateStream(sources[track]);
  if (!streams[track]) {
    _releaseTrack(track);
    return;
  }
  // The track volume comes from volumes[0] (music), or 1.0 when there is no volume table. It is
  // stored so that fades, replays and bgmGetVolume scale from it.
  trackVolumes[track] = volumes ? volumes[0] : 1.0f;
  // fadeIn is a factor of the stored volume. For example, a volume of 0.8 and a fadeIn of 0.5 pass
  // 0.8 and 0.4.
  streams[track]->Play(trackVolumes[track], trackVolumes[track] * fadeIn, duckRatio, duckSpeedFactor);
}

// The factor multiplies each track's stored volume, so a factor of 0 passes 0 for every track.
// Tracks without a stream are skipped.
void BgmPlayer::fadeOutAll(float factor) {
  for (int32_t t = 0; t < kTracks; ++t)
    if (streams[t]) streams[t]->FadeOut(trackVolumes[t] * factor);
}

void BgmPlayer::playSound(int32_t type, const char16_t* directory, const char16_t* name, uint32_t flags) {
  // Finished sounds are removed first, so their slots are free for the search below.
  update();
  // type indexes the three-entry volume table, so only 0 to 2 are accepted.
  if (type < 0 || type > 2) return;
  int32_t slot = 0;
  while (slot < kSlots && jingles[slot]) ++slot;
  // When all three slots are busy, the sound in slot 0 is removed and the others shift down, so
  // the new sound goes into slot 2. This eviction happens before the file lookup, so it stands
  // even when the name is then not found.
  if (slot == kSlots) {
    _removeSound(0);
    slot = kSlots - 1;
  }
  std::string path;
  if (manager == nullptr || !findMusic(directory, name, path)) return;
  kosm::DData file;
  lfmOpenPackData(lfmDefaultPack, file, path.c_str());
  jingles[slot] = manager->CreateFileStream(file);
  if (!jingles[slot]) {
    reportUnreadable(path);
    return;
  }
  // The sound plays at the volume for its type, or 1.0 without a table.
  jingles[slot]->Play(volumes ? volumes[type] : 1.0f, 0.0f, 1.0f, 0.0f);
  jingleFlags[slot] = flags;
  // Bit 0 of the flags makes this sound count toward ducking. _removeSound subtracts it again.
  if (flags & 1) ++ducking;
}

void BgmPlayer::update() {
  // Removing a slot shifts the next sound into the same index, so slot is only advanced past a
  // sound that is still playing.
  for (int32_t slot = 0; slot < kSlots && jingles[slot];) {
    if (!jingles[slot]->IsPlaying())
      _removeSound(slot);
    else
      ++slot;
  }
  if (manager == nullptr) return;
  // The manager ducks while at least one ducking sound is live, and stops ducking once none is.
  if (ducking > 0)
    manager->SetDuck(2);
  else
    manager->ClearDuck(2);
}

void BgmPlayer::_removeSound(int32_t slot) {
  if (slot < 0 || slot >= kSlots || !jingles[slot]) return;
  // Decrements the counter first, so it stays equal to the number of live slots with bit 0 set.
  if (jingleFlags[slot] & 1) --ducking;
  // gone holds the removed stream's handle until the function returns, while the slots are
  // overwritten.
  kosm::rcptr<kosm::DsndStream> gone = jingles[slot];
  // Later slots shift down by one to keep the slots packed, and the last slot is then emptied.
  for (int32_t s = slot; s + 1 < kSlots; ++s) {
    jingles[s] = jingles[s + 1];
    jingleFlags[s] = jingleFlags[s + 1];
  }
  jingles[kSlots - 1].Reset();
  jingleFlags[kSlots - 1] = 0;
}

void BgmPlayer::_releaseTrack(int32_t track) {
  if (track < 0 || track >= kTracks) return;
  streams[track].Reset();
  sources[track].Reset();
}

// The ducking count is zeroed here, but the manager's duck state changes only on the next update.
void BgmPlayer::clear() {
  fadeOutAll(0.0f);
  for (int32_t t = 0; t < kTracks; ++t) _releaseTrack(t);
  for (auto& j : jingles) j.Reset();
  for (uint32_t& f : jingleFlags) f = 0;
  ducking = 0;
}

namespace {

// Service object holding one sound manager and at most one player.
class Audio : public AppAudio {
 public:
  bool createManager(VelWindow* window) override { return manager.Create(window); }
  void releaseManager() override {
    // The player's streams are cleared before the manager they came from is released.
    if (bgm) bgm->clear();
    manager.Release();
  }
  // Replaces any existing player. Without a System, volumes is null and every volume falls back to
  // 1.0.
  void bgmCreate(System* system) override {
    delete bgm;
    bgm = new BgmPlayer;
    bgm->system = system;
    bgm->manager = &manager;
    bgm->volumes = system ? system->volumes : nullptr;
    bgm->ducking = 0;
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
  void bgmPlay(int32_t track, const char16_t* directory, const char16_t* intro, const char16_t* body,
               bool loop, float fadeIn, float duckRatio, float duckSpeed) override {
    if (bgm) bgm->play(track, directory, intro, body, loop, fadeIn, duckRatio, duckSpeed);
  }
  void bgmPlaySound(int32_t type, const char16_t* directory, const char16_t* name, uint32_t flags) override {
    if (bgm) bgm->playSound(type, directory, name, flags);
  }
  // Stopping a track is a fade-out with speed 0.
  void bgmStop(int32_t track) override { bgmFadeOut(track, 0.0f); }
  // Changes only the stream's volume: trackVolumes keeps the value from play, which bgmGetVolume
  // and bgmReplay go on using.
  void bgmSetVolume(int32_t track, float volume) override {
    if (bgm && track >= 0 && track < BgmPlayer::kTracks && bgm->streams[track])
      bgm->streams[track]->SetVolume(volume, 0.0f);
  }
  float bgmGetVolume(int32_t track) override {
    return bgm && track >= 0 && track < BgmPlayer::kTracks ? bgm->trackVolumes[track] : 0.0f;
  }
  void bgmFadeOut(int32_t track, float speed) override {
    if (bgm && track >= 0 && track < BgmPlayer::kTracks && bgm->streams[track])
      bgm->streams[track]->FadeOut(speed);
  }
  // Replays an existing stream, rewinding it first if asked, at the stored volume with fadeIn as a
  // factor of it.
  void bgmReplay(int32_t track, bool rewind, float fadeIn, float duckRatio, float duckSpeed) override {
    if (!bgm || track < 0 || track >= BgmPlayer::kTracks || !bgm->streams[track]) return;
    kosm::DsndStream& stream = *bgm->streams[track];
    if (rewind) stream.Rewind();
    const float volume = bgm->trackVolumes[track];
    stream.Play(volume, volume * fadeIn, duckRatio, duckSpeed);
  }
  void bgmRampVolume(int32_t track, float volume, float rate) override {
    if (bgm && track >= 0 && track < BgmPlayer::kTracks && bgm->streams[track])
      bgm->streams[track]->SetVolume(volume, rate);
  }
  void bgmFadeOutAll(float factor) override {
    if (bgm) bgm->fadeOutAll(factor);
  }
  kosm::DsndManager* soundManager() override { return &manager; }

  kosm::DsndManager manager;
  BgmPlayer* bgm = nullptr;
};

// The single service instance; audioRegisterServices hands out its address.
Audio gAudio;

}  // namespace

void audioRegisterServices(AppServices& services) { services.audio = &gAudio; }
