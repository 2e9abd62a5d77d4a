// LSeManager: the game's sound effects. Sounds come in groups ("prp" files, Shift-JIS text) that
// models, effects and engines load by name; playing a sound takes one of its voices (stealing the
// one started longest ago when all are busy), can tie it to an owner key and can duck the music
// while it sounds. Groups are counted: every load and every playing voice holds a reference.
#pragma once

#include <cstdint>

#include "audio/DsndManager.h"
#include "base/DBuffer.h"
#include "base/DList.h"
#include "base/rcptr.h"

// What models and effects hold of a group (model3d/L3DInstanceHost.h): they only hand it back.
struct L3DSeGroup {};

class LSeManager {
 public:
  struct _SEINFO;
  struct _GROUPINFO;

  struct _VOICE {
    uint32_t state = 0;  // bit 0 playing
    _SEINFO* sound = nullptr;
    kosm::rcptr<kosm::DsndBuffer> buffer;
    uint32_t counter = 0;
    _VOICE* playPrev = nullptr;
    _VOICE* playNext = nullptr;
    _VOICE* duckPrev = nullptr;
    _VOICE* duckNext = nullptr;
    uint32_t key = UINT32_MAX;
    _VOICE* keyPrev = nullptr;
    _VOICE* keyNext = nullptr;
  };

  struct _SEINFO {
    _GROUPINFO* group = nullptr;
    uint32_t flags = 0;  // 1 "stop", 2 "autovol"
    uint32_t voiceCount = 0;
    kosm::rcptr<_VOICE> voices;
  };

  struct _GROUPINFO : L3DSeGroup {
    uint32_t pack = 0;
    char name[264] = {};
    uint32_t refs = 0;
    uint32_t type = 0;
    uint32_t soundCount = 0;
    kosm::rcptr<_SEINFO> sounds;
    kosm::DList<_GROUPINFO>::Iterator node;
  };

  struct _KEYINFO {
    const void* owner = nullptr;
    _VOICE* first = nullptr;
  };

  static constexpr uint32_t kMaxSoundNumber = 4095;
  static constexpr uint32_t kMaxVoices = 4096;

  explicit LSeManager(kosm::DsndManager* manager) : soundManager(manager) {}
  ~LSeManager();
  LSeManager(const LSeManager&) = delete;
  LSeManager& operator=(const LSeManager&) = delete;

  _GROUPINFO* LoadGroup(uint32_t pack, const char* name, const char* directory, uint32_t type);
  void UnloadGroup(_GROUPINFO* group);
  void UnloadGroups(_GROUPINFO* const* groups, uint32_t count);
  void Play(uint32_t sound, _GROUPINFO* group, const void* key);
  void StopKey(const void* key);
  void _StopVoice(_VOICE* voice);
  void Update();
  void _ReserveTypeSetting();
  void configureTypeSetting(uint32_t type, float volume);

  kosm::DsndManager* soundManager;
  uint32_t typeCount = 0;
  kosm::rcptr<float> typeVolumes;
  kosm::DList<_GROUPINFO> groups;
  _VOICE* playing = nullptr;
  _VOICE* ducking = nullptr;
  uint32_t keyCount = 0;
  kosm::DBuffer<_KEYINFO, 128> keys;
};
