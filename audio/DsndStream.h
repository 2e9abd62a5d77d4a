// kosm::DsndList and kosm::DsndStream: a playlist of sources played through a one-second ring buffer
// that the stream's own thread refills every 50 ms. Items repeat once, n times or forever; the level
// is the lower of the duck ramp and the fade ramp times the volume ramp, advanced in real time.
//
// The thread's work is one cycle (_Cycle) per wake-up; a stream whose `manualCycles` is set starts no
// thread and lets the caller run the cycles, so tests step it on a virtual clock.
#pragma once

#include <cstdint>

#include "audio/DWave.h"
#include "base/DData.h"
#include "base/DEvent.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DSection.h"
#include "base/DThread.h"
#include "base/rcptr.h"
#include "platform/DirectSound.h"

namespace kosm {

class DsndManager;

class DsndList : public DObject {
 public:
  struct _DATA {
    DWave source;
    uint32_t flags = 0;  // bit 0: seek to the loop start whenever entered
    int32_t repeat = 0;  // 0 once, -1 forever, n more times
    float loopStart = 0.0f;
  };

  bool Add(DData& file, int32_t repeat);
  void Reset();
  bool Next();

  DList<_DATA> items;
  DList<_DATA>::Iterator currentNode;
  rcptr<_DATA> current;
};

class DsndStream : public DObject {
 public:
  struct _RAMP {
    float current = 1.0f;
    float start = 1.0f;
    float target = 1.0f;
    uint32_t duration = 0;
    uint32_t elapsed = 0;
  };
  static constexpr uint32_t kStarted = 1, kPlaying = 2, kStopping = 4, kFadeRequest = 8,
                            kVolumeRequest = 0x10, kDuckRequest = 0x20;

  DsndStream() = default;
  ~DsndStream() override;
  DsndStream(const DsndStream&) = delete;
  DsndStream& operator=(const DsndStream&) = delete;

  bool Open(const rcptr<DsndList>& playlist, DsndManager* manager);
  bool Close();
  int32_t Rewind();
  void Play(float volume, float fadeSpeed, float duckRatio, float duckSpeedFactor);
  void Stop();
  void FadeOut(float speed);
  void SetVolume(float target, float speed);
  void _UpdateDuck();
  // Under the lock: the stream's thread clears kPlaying when the playlist runs out.
  bool IsPlaying();

  static void _RampStart(_RAMP& ramp, float speed, float target);
  static bool _RampAdvance(_RAMP& ramp, uint32_t dt);
  float _Level() const;
  uint32_t _Fill(uint8_t* address, uint32_t length);

  // The thread's start (buffer playing), one cycle at `now` (false: leave the loop) and its end.
  bool _Begin(uint32_t now);
  bool _Cycle(uint32_t now);
  void _End();

  DsndManager* manager = nullptr;
  rcptr<DsndList> source;
  platform::IDirectSoundBuffer* buffer = nullptr;
  uint32_t size = 0;
  uint32_t writePosition = 0;
  uint32_t remaining = 0;
  DSection lock;
  DEvent event;
  float requestedFadeSpeed = 0.0f;
  float requestedVolume = 1.0f;
  float requestedVolumeSpeed = 0.0f;
  bool requestedDuck = false;
  _RAMP fade;
  _RAMP duckRamp;
  float normalLevel = 1.0f;
  float duckedLevel = 1.0f;
  float duckSpeed = 0.0f;
  _RAMP volume;
  DThread thread;
  uint32_t flags = 0;
  DList<DsndStream>::Iterator node;
  bool manualCycles = false;  // tests: no thread, the caller runs _Cycle

 private:
  static uint32_t _ThreadProc(void* self);
  void _ApplyLevel();
  uint32_t t0 = 0;
  uint16_t silenceBits = 16;
};

}  // namespace kosm
