// BgmPlayer: the game's music and jingles, played as streams. Four tracks, each an optional intro
// followed by an optional body that can loop forever, with fade-in, a volume factor and ducking;
// three slots for jingles that can duck the music while they play. Files are Ogg Vorbis files named
// without extension, looked up in the default pack against the calling engine's directory.
#pragma once

#include <cstdint>

#include "audio/DsndManager.h"
#include "audio/DsndStream.h"
#include "base/rcptr.h"

struct AppServices;
class System;

class BgmPlayer {
 public:
  static constexpr int32_t kTracks = 4;
  static constexpr int32_t kSlots = 3;

  BgmPlayer() = default;
  ~BgmPlayer() { clear(); }
  BgmPlayer(const BgmPlayer&) = delete;
  BgmPlayer& operator=(const BgmPlayer&) = delete;

  void play(int32_t track, const char16_t* directory, const char16_t* intro, const char16_t* body, bool loop,
            float fadeIn, float duckRatio, float duckSpeedFactor);
  void fadeOutAll(float factor);
  void playSound(int32_t type, const char16_t* directory, const char16_t* name, uint32_t flags);
  void update();
  void clear();
  void _releaseTrack(int32_t track);
  void _removeSound(int32_t slot);

  // The sound manager and the three audio volumes (type 0: music) this player reads.
  kosm::DsndManager* manager = nullptr;
  const float* volumes = nullptr;
  System* system = nullptr;
  kosm::rcptr<kosm::DsndList> sources[kTracks];
  kosm::rcptr<kosm::DsndStream> streams[kTracks];
  float trackVolumes[kTracks] = {};
  kosm::rcptr<kosm::DsndStream> jingles[kSlots];
  uint32_t jingleFlags[kSlots] = {};
  uint32_t ducking = 0;
};

// Fills the audio slot of the application's services.
void audioRegisterServices(AppServices& services);
