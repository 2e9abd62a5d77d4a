/*
 * Plays a playlist of decoders, all in the first item's output format, through a looping device
 * buffer of one second (nAvgBytesPerSec bytes). Rewind fills the whole buffer. Play starts a
 * thread, or with manualCycles leaves it to the caller, that runs _Begin once and then _Cycle on
 * each wake-up (a request's event or 50 ms). FadeOut, SetVolume and _UpdateDuck store their
 * request and a flag under `lock`. The next cycle applies them, advances the ramps, refills the
 * bytes the play cursor has passed and counts down the bytes left before the end.
 */
#include "audio/DsndStream.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "audio/DsndManager.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace kosm {

// ---- playlists ----

bool DsndList::Add(DData& file, int32_t repeat) {
  rcptr<_DATA> item;
  item.New();
  if (!item->source.Open(file)) return false;
  item->repeat = repeat;
  item->loopStart = 0.0f;
  item->flags = 0;
  // An item whose format differs from the first item's in any of these fields is refused and
  // dropped.
  if (items.GetCount() != 0) {
    const platform::WAVEFORMATEX& a = items.GetFirst()->source.outputFormat;
    const platform::WAVEFORMATEX& b = item->source.outputFormat;
    if (a.wFormatTag != b.wFormatTag || a.nSamplesPerSec != b.nSamplesPerSec ||
        a.wBitsPerSample != b.wBitsPerSample || a.nChannels != b.nChannels ||
        a.nBlockAlign != b.nBlockAlign || a.nAvgBytesPerSec != b.nAvgBytesPerSec)
      return false;
  }
  items.AddTail(item);
  return true;
}

void DsndList::Reset() {
  for (auto it = items.Begin(); it != items.End(); it = items.Next(it)) items.GetData(it)->source.Rewind();
  currentNode = items.Begin();
  // Open refuses an empty playlist, so current is the first item there.
  current = items.GetData(currentNode);
}

bool DsndList::Next() {
  if (!current) return false;
  // repeat counts down on each end: 2 plays the item three times, and -1 never counts down.
  if (current->repeat == 0) {
    currentNode = items.Next(currentNode);
    if (currentNode == items.End()) {
      current.Reset();
      return false;
    }
    current = items.GetData(currentNode);
    return true;
  }
  if (current->repeat > 0) --current->repeat;
  return true;
}

// ---- ramps and level ----

void DsndStream::_RampStart(_RAMP& ramp, float speed, float target) {
  // speed is level per second: going from 1 to 0 at speed 2 takes 1 × 1000 / 2 = 500 ms. A speed
  // at or below 0.000001, or a duration that rounds to 0, jumps straight to target.
  if (speed > 0.000001f) {
    ramp.start = ramp.current;
    ramp.target = target;
    // A NaN level (from a script) jumps; a span beyond 32 bits of milliseconds saturates.
    const float ms = std::fabs(target - ramp.current) * 1000.0f / speed;
    ramp.duration = !(ms >= 0.0f) ? 0u : ms >= 4294967296.0f ? UINT32_MAX : uint32_t(std::lround(ms));
    ramp.elapsed = 0;
    if (ramp.duration != 0) return;
  }
  ramp.current = ramp.start = ramp.target = target;
  ramp.duration = 0;
  // elapsed 0 after a jump makes the next _RampAdvance report one change, so the new level gets
  // applied.
  ramp.elapsed = 0;
}

bool DsndStream::_RampAdvance(_RAMP& ramp, uint32_t dt) {
  if (ramp.duration > 0) {
    ramp.elapsed += dt;
    if (ramp.elapsed < ramp.duration) {
      ramp.current = ramp.start + (float(ramp.elapsed) / float(ramp.duration)) * (ramp.target - ramp.start);
      return true;
    }
    ramp.current = ramp.start = ramp.target;
    ramp.duration = 0;
    ramp.elapsed = 1;
    return true;
  }
  if (ramp.elapsed == 0) {
    ramp.elapsed = 1;
    return true;
  }
  return false;
}

float DsndStream::_Level() const {
  const float faded = fade.current * volume.current;
  // The lower of the duck level and fade × volume: fade 0.5, volume 0.8 and duck 0.3 give 0.3.
  return duckRamp.current < faded ? duckRamp.current : faded;
}

void DsndStream::_ApplyLevel() {
  if (buffer) buffer->SetVolume(DsndVolumeToAttenuation(_Level()));
}

// ---- open, close, rewind ----

DsndStream::~DsndStream() {
  // A manager's Release may have detached the stream already, leaving manager null.
  if (manager != nullptr) Close();
  node.Reset();
  source.Reset();
  thread.Close();
  event.Close();
}

bool DsndStream::Open(const rcptr<DsndList>& playlist, DsndManager* owner) {
  if (manager != nullptr || !playlist || playlist->items.GetCount() == 0 || owner == nullptr ||
      owner->device == nullptr)
    return false;
  manager = owner;
  source = playlist;
  fade = {0.0f, 0.0f, 0.0f, 0, 0};
  normalLevel = duckedLevel = 1.0f;
  duckSpeed = 0.0f;
  flags = 0;
  if (!event.Create(false, false, nullptr, nullptr)) {
    Close();
    return false;
  }
  const platform::WAVEFORMATEX& format = source->items.GetFirst()->source.outputFormat;
  silenceBits = format.wBitsPerSample;
  platform::DSBUFFERDESC desc;
  desc.flags = 0x80A8;
  desc.bufferBytes = format.nAvgBytesPerSec;
  desc.format = &format;
  if (manager->device->CreateSoundBuffer(&desc, &buffer, nullptr) != platform::DS_OK) {
    buffer = nullptr;
    Close();
    return false;
  }
  buffer->SetFrequency(0);
  source->Reset();
  if (source->current) source->current->source.BeginDecode();
  Rewind();
  return true;
}

bool DsndStream::Close() {
  if (manager == nullptr) return false;
  Stop();
  if (buffer) buffer->Release();
  buffer = nullptr;
  event.Close();
  DsndManager* owner = manager;
  manager = nullptr;
  owner->_UnlinkStream(this);
  return true;
}

int32_t DsndStream::Rewind() {
  {
    // The first check is scoped because Stop takes the lock itself and waits for the thread, which
    // needs the lock.
    DSectionLock hold(lock);
    if (flags & kPlaying) return 0;
  }
  Stop();
  DSectionLock hold(lock);
  if (source->current) source->current->source.EndDecode();
  source->Reset();
  DsndList::_DATA& first = *source->current;
  first.source.BeginDecode();
  // Flag bit 0 makes the first item start at its loop start.
  if ((first.flags & 1) && first.loopStart > 0.0f) first.source.SeekTime(first.loopStart);
  if (!buffer) return platform::DSERR_INVALIDCALL;
  buffer->SetCurrentPosition(0);
  void* p1 = nullptr;
  uint32_t n1 = 0;
  const int32_t result = buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, platform::DSBLOCK_ENTIREBUFFER);
  if (result != platform::DS_OK) return result;
  size = n1;
  const uint32_t delivered = _Fill(static_cast<uint8_t*>(p1), n1);
  // remaining counts down only once the end lies inside the buffer; size + 1 means not yet.
  // Example: size 88200 and a 30000-byte source give 30000, and the cycles end after 30000 bytes
  // have played.
  remaining = delivered == size ? size + 1 : delivered;
  buffer->Unlock(p1, n1, nullptr, 0);
  writePosition = 0;
  return platform::DS_OK;
}

// ---- requests ----

void DsndStream::Play(float level, float fadeSpeed, float duckRatio, float duckSpeedFactor) {
  Stop();
  DSectionLock hold(lock);
  _RampStart(fade, fadeSpeed, level);
  normalLevel = level;
  // Example: level 0.8, duckRatio 0.5 and duckSpeedFactor 2 give a ducked level of 0.4 and a duck
  // speed of 1.6.
  duckedLevel = level * duckRatio;
  duckSpeed = level * duckSpeedFactor;
  const float duckTo = manager != nullptr && manager->duck != 0 ? duckedLevel : normalLevel;
  duckRamp = {duckTo, duckTo, duckTo, 0, 0};
  // remaining 0 means the playlist ran out since the last Rewind, so nothing starts.
  if (remaining == 0) return;
  if (manualCycles) {
    flags = kStarted | kPlaying;
    if (!_Begin(platform::timeGetTime())) _End();
    return;
  }
  flags = kStarted | kPlaying;
  if (!thread.Start(&DsndStream::_ThreadProc, this)) flags = 0;
}

void DsndStream::FadeOut(float speed) {
  DSectionLock hold(lock);
  if (!(flags & kPlaying)) return;
  requestedFadeSpeed = speed;
  // The next cycle turns this into a fade to 0 that ends playback when done; speed 0 ends it in
  // that same cycle. The event wakes the thread early.
  flags |= kFadeRequest;
  event.Set();
}

void DsndStream::SetVolume(float target, float speed) {
  DSectionLock hold(lock);
  if (!(flags & kPlaying)) return;
  requestedVolume = target;
  requestedVolumeSpeed = speed;
  flags |= kVolumeRequest;
  event.Set();
}

void DsndStream::_UpdateDuck() {
  DSectionLock hold(lock);
  if (!(flags & kPlaying)) return;
  requestedDuck = manager != nullptr && manager->duck != 0;
  flags |= kDuckRequest;
  event.Set();
}

bool DsndStream::IsPlaying() {
  DSectionLock hold(lock);
  return (flags & kPlaying) != 0;
}

void DsndStream::Stop() {
  {
    DSectionLock hold(lock);
    if (!(flags & kStarted)) return;
  }
  // Once playback has ended by itself, _End has cleared kPlaying and FadeOut does nothing; the
  // thread is still waited for and closed.
  FadeOut(0.0f);
  if (manualCycles) {
    // No thread: run cycles until the stop request has taken effect.
    lock.Enter();
    while (flags & kPlaying)
      if (!_Cycle(platform::timeGetTime())) _End();
    lock.Leave();
  } else if (thread.GetHandle() != nullptr) {
    platform::threadWait(thread.GetHandle(), platform::kInfinite);
  }
  thread.Close();
  DSectionLock hold(lock);
  flags = 0;
}

// ---- the thread ----

bool DsndStream::_Begin(uint32_t now) {
  event.Reset();
  // The level is set before the buffer starts, so the first samples already play at it.
  _ApplyLevel();
  if (!buffer || buffer->Play(0, 0, platform::DSBPLAY_LOOPING) != platform::DS_OK) return false;
  t0 = now;
  return true;
}

bool DsndStream::_Cycle(uint32_t now) {
  event.Reset();
  const uint32_t dt = now - t0;
  if (flags & kFadeRequest) {
    flags &= ~kFadeRequest;
    flags |= kStopping;
    _RampStart(fade, requestedFadeSpeed, 0.0f);
  }
  if (flags & kVolumeRequest) {
    flags &= ~kVolumeRequest;
    _RampStart(volume, requestedVolumeSpeed, requestedVolume);
  }
  if (flags & kDuckRequest) {
    flags &= ~kDuckRequest;
    _RampStart(duckRamp, duckSpeed, requestedDuck ? duckedLevel : normalLevel);
  }
  bool changed = _RampAdvance(fade, dt);
  changed = _RampAdvance(duckRamp, dt) || changed;
  changed = _RampAdvance(volume, dt) || changed;
  if (changed) _ApplyLevel();

  uint32_t play = 0;
  buffer->GetCurrentPosition(&play, nullptr);
  // These are the bytes the play cursor has passed since the last write, across the wrap. Example:
  // size 88200, writePosition 80000 and play 4000 give 4000 - 80000 + 88200 = 12200.
  uint32_t played = play - writePosition;
  if (play < writePosition) played += size;
  // Played bytes count down only once the end lies in the buffer.
  if (remaining <= size) remaining = remaining > played ? remaining - played : 0;
  if (played > 0) {
    void* p[2] = {};
    uint32_t n[2] = {};
    if (buffer->Lock(writePosition, played, &p[0], &n[0], &p[1], &n[1], 0) == platform::DS_OK) {
      for (int r = 0; r < 2; ++r) {
        if (p[r] == nullptr || n[r] == 0) continue;
        const uint32_t delivered = _Fill(static_cast<uint8_t*>(p[r]), n[r]);
        // A short fill puts the end in the buffer: the unplayed old bytes (size - played) plus the
        // new ones. Example: size 88200, played 12200 and 3000 delivered give 79000.
        if (delivered < n[r] && remaining > size) remaining = size - played + delivered;
      }
      buffer->Unlock(p[0], n[0], p[1], n[1]);
    }
  }
  writePosition = play;
  // Playback ends when the data is used up, or once a requested stop's fade has finished. t0 moves
  // on only while playback continues.
  if (remaining == 0 || ((flags & kStopping) && fade.duration == 0)) return false;
  t0 = now;
  return true;
}

void DsndStream::_End() {
  if (buffer) buffer->Stop();
  flags &= ~kPlaying;
}

uint32_t DsndStream::_ThreadProc(void* argument) {
  auto* self = static_cast<DsndStream*>(argument);
  // The lock is held throughout except while waiting, so requests take effect only between cycles.
  self->lock.Enter();
  if (self->_Begin(platform::timeGetTime())) {
    for (;;) {
      self->lock.Leave();
      if (self->event.event != nullptr) platform::eventWait(self->event.event, 50);
      self->lock.Enter();
      if (!self->_Cycle(platform::timeGetTime())) break;
    }
  }
  self->_End();
  self->lock.Leave();
  return 0;
}

// ---- refill ----

uint32_t DsndStream::_Fill(uint8_t* address, uint32_t length) {
  // 8-bit PCM is unsigned, so its silence is 0x80; other depths use 0.
  const uint8_t silence = silenceBits == 8 ? 0x80 : 0;
  if (!source->current) {
    std::memset(address, silence, length);
    return 0;
  }
  uint32_t done = 0;
  int empty = 0;
  bool restarted = false;  // the current item was rewound in this fill and has given nothing since
  while (done < length) {
    DsndList::_DATA* item = source->current.Get();
    int32_t got = item->source.Read(address + done, length - done);
    if (got < 0) got = 0;
    if (got > 0) {
      done += uint32_t(got);
      empty = 0;
      restarted = false;
      continue;
    }
    // A single empty read is retried once; two in a row end the item.
    if (++empty < 2) continue;
    empty = 0;
    item->source.EndDecode();
    if (restarted && item->repeat != 0) {
      // Nothing again right after its rewind: repeating it would never fill the buffer. It ends
      // here as a played-out item does.
      DDebugPrint3("[DsndStream] No audio in '", item->source.GetName(), "': not repeated\r\n");
      item->repeat = 0;
    }
    const uint16_t endedBits = item->source.outputFormat.wBitsPerSample;
    if (!source->Next()) {
      std::memset(address + done, endedBits == 8 ? 0x80 : 0, length - done);
      return done;
    }
    DsndList::_DATA* next = source->current.Get();
    restarted = true;
    next->source.Rewind();
    next->source.BeginDecode();
    // A repeat (next == item), or an item with flag bit 0, starts at loopStart. Example: loopStart
    // 2.5 and repeat -1 play the first pass from 0 and every repeat from 2.5 s.
    if (next->loopStart > 0.0f && (next == item || (next->flags & 1))) next->source.SeekTime(next->loopStart);
  }
  return done;
}

}  // namespace kosm
