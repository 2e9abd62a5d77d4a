// Stand-in of the audio subsystem: a sound manager with no device and a music player whose tracks
// never start a stream (as with no sound files), so every call succeeds and nothing is heard.
// Track volumes are kept, since scripts read and fade them.
#pragma once

#include <cstdint>

struct AppServices;
class System;

namespace kosm {
class DsndManager {
 public:
  bool Create(void* window);
  void Release();
  bool created = false;
};
}  // namespace kosm

class BgmPlayer {
 public:
  static constexpr int32_t kTracks = 4;
  explicit BgmPlayer(System* system) : system(system) {}
  void update() {}
  void clear();
  void play(int32_t track, float volume);
  void setVolume(int32_t track, float volume);
  float getVolume(int32_t track) const;
  void fadeOut(int32_t track);

  System* system;
  float volumes[kTracks] = {1.0f, 1.0f, 1.0f, 1.0f};
};

// Fills the audio slot of the application's services.
void audioRegisterServices(AppServices& services);
