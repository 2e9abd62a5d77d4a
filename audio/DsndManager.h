// kosm::DsndManager: the program's one sound device owner. It opens the default device, sets the
// primary format, caches whole decoded sounds by name (kosm::DsndData) whose voices (kosm::DsndBuffer)
// play independently, lists the live streams, and holds the duck mask through which sound effects
// and jingles lower the music. Without a device every operation does nothing and the game is silent.
#pragma once

#include <cstdint>

#include "audio/DWave.h"
#include "base/DData.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/rcptr.h"
#include "platform/DirectSound.h"

namespace kosm {

class DsndData;
class DsndList;
class DsndManager;
class DsndStream;

// Volume (linear, 1.0 full) to the device's attenuation in hundredths of a decibel.
int32_t DsndVolumeToAttenuation(float volume);

class DsndBuffer : public DObject {
 public:
  DsndBuffer() = default;
  ~DsndBuffer() override;
  DsndBuffer(const DsndBuffer&) = delete;
  DsndBuffer& operator=(const DsndBuffer&) = delete;

  // Restarts the voice from its start at that volume, once.
  void Play(float volume);

  DsndData* data = nullptr;
  platform::IDirectSoundBuffer* buffer = nullptr;
  uint32_t loop = 0;
  uint32_t playing = 0;
  DList<DsndBuffer>::Iterator node;
};

class DsndData : public DObject {
 public:
  DsndData() = default;
  ~DsndData() override { Release(); }
  DsndData(const DsndData&) = delete;
  DsndData& operator=(const DsndData&) = delete;

  bool Load(DData& file, const char* name, DsndManager* manager);
  bool Release();
  rcptr<DsndBuffer> GetBuffer();
  bool _FillBuffer(DsndBuffer& voice);
  void _UnlinkVoice(DsndBuffer& voice);

  DsndManager* manager = nullptr;
  char name[264] = {};
  DWave source;
  DList<DsndBuffer> voices;
  DList<DsndData>::Iterator node;
};

class DsndManager : public DObject {
 public:
  DsndManager() = default;
  ~DsndManager() override;
  DsndManager(const DsndManager&) = delete;
  DsndManager& operator=(const DsndManager&) = delete;

  bool Create(void* window);
  bool Release();
  rcptr<DsndBuffer> GetBuffer(const char* name);
  rcptr<DsndBuffer> LoadBuffer(const char* name, DData& file);
  rcptr<DsndStream> CreateStream(const rcptr<DsndList>& playlist);
  rcptr<DsndStream> CreateFileStream(DData& file);
  void SetDuck(uint32_t bits);
  void ClearDuck(uint32_t bits);
  rcptr<DsndData> _FindData(const char* name);
  void _RemoveData(DsndData* data);
  void _UnlinkStream(DsndStream* stream);

  platform::IDirectSound* device = nullptr;
  platform::IDirectSoundBuffer* primary = nullptr;
  DList<DsndData> cache;
  DList<DsndStream> streams;
  uint32_t duck = 0;
};

}  // namespace kosm
