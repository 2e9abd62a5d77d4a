/*
 * Owns the sound device and a name-keyed cache of fully decoded sounds, each played through
 * several voices. LoadBuffer looks a name up with _FindData and, on a miss, loads a DsndData,
 * caches it and asks it for a voice. DsndData::GetBuffer duplicates its first voice's device
 * buffer or creates one holding the whole decoded output, then decodes into it from the start.
 * Voices and streams are owned by client handles and listed without a count, so the last voice's
 * destructor takes its sound out of the cache.
 */
#include "audio/DsndManager.h"

#include <cmath>
#include <cstring>
#include <string>

#include "audio/DsndStream.h"
#include "platform/CodePage.h"

namespace kosm {

int32_t DsndVolumeToAttenuation(float volume) {
  // Zero, negative or tiny volumes take c = 1, the floor. Example: 0.5 gives c = 0.05 × log2 2 =
  // 0.05 and a = -500; 1.0 gives 0; 2.0 gives +500, which is cut to 0 below.
  const float c = volume < 0.000001f ? 1.0f : 0.05f * std::log2(1.0f / volume);
  const float a = c * -10000.0f;
  // Cut before rounding, so a script's infinite volume is full and its NaN volume silent instead
  // of whatever rounding a value beyond range gives; every other value rounds to the same result.
  if (a > 0.0f) return 0;
  if (!(a >= -10000.0f)) return -10000;
  return int32_t(std::lround(a));
}

// ---- voices ----

DsndBuffer::~DsndBuffer() {
  // Null when the voice was never attached, or when its sound was released first, which already
  // stopped and unlinked it.
  if (data == nullptr) return;
  DsndData* owner = data;
  if (buffer) {
    buffer->Stop();
    buffer->Release();
    buffer = nullptr;
  }
  playing = 0;
  owner->_UnlinkVoice(*this);
  // The last voice takes its sound out of the cache, which destroys it.
  if (owner->voices.GetCount() == 0 && owner->manager) owner->manager->_RemoveData(owner);
}

void DsndBuffer::Play(float volume) {
  if (!buffer) return;
  buffer->Stop();
  playing = 0;
  // With loop cleared, the play flags are always 0: the voice runs once from position 0.
  loop = 0;
  buffer->SetVolume(DsndVolumeToAttenuation(volume));
  buffer->SetFrequency(0);
  buffer->SetCurrentPosition(0);
  buffer->Play(0, 0, (loop & 1) ? platform::DSBPLAY_LOOPING : 0);
  playing = 1;
}

// ---- cached sounds ----

bool DsndData::Load(DData& file, const char* soundName, DsndManager* owner) {
  // A set manager marks a loaded sound. It is set before opening because the Release on failure
  // does nothing without it.
  if (manager != nullptr) return false;
  manager = owner;
  std::strncpy(name, soundName ? soundName : "", sizeof name - 1);
  name[sizeof name - 1] = '\0';
  if (!source.Open(file)) {
    std::string text = "[DsndData] Can't read wave data \"";
    text += file.GetName() ? file.GetName() : "";
    text += "\"\r\n";
    gDebug.Print(text.c_str());
    // LoadBuffer caches the data only after Load succeeds, so Release's _RemoveData finds nothing
    // to erase here.
    Release();
    return false;
  }
  return true;
}

bool DsndData::Release() {
  if (manager == nullptr) return false;
  // Voices outlive the sound. Each loses its device buffer and gets a null data, so its destructor
  // later returns at once.
  while (voices.GetCount() != 0) {
    rcptr<DsndBuffer> voice = voices.GetFirst();
    if (voice->buffer) {
      voice->buffer->Stop();
      voice->buffer->Release();
      voice->buffer = nullptr;
    }
    voice->playing = 0;
    voice->data = nullptr;
    voices.Erase(voice->node);
    voice->node.Reset();
  }
  voices.Clear();
  source.Close();
  name[0] = '\0';
  // Cleared before _RemoveData, which may destroy this object; the destructor's Release then
  // returns false instead of running again.
  DsndManager* owner = manager;
  manager = nullptr;
  owner->_RemoveData(this);
  return true;
}

rcptr<DsndBuffer> DsndData::GetBuffer() {
  if (manager == nullptr || manager->device == nullptr) return {};
  platform::IDirectSoundBuffer* made = nullptr;
  // With no voice yet, or after a failed duplicate, a new buffer of outputLength bytes is created.
  if (voices.GetCount() != 0) manager->device->DuplicateSoundBuffer(voices.GetFirst()->buffer, &made);
  if (made == nullptr) {
    platform::DSBUFFERDESC desc;
    desc.flags = 0x180A8;
    desc.bufferBytes = source.outputLength;
    desc.format = &source.outputFormat;
    if (manager->device->CreateSoundBuffer(&desc, &made, nullptr) != platform::DS_OK || made == nullptr)
      return {};
  }
  rcptr<DsndBuffer> voice;
  voice.New();
  voice->data = this;
  voice->buffer = made;
  // The list holds the voice without a count: the client's handle owns it.
  voice->node = voices.AddTail(rcptr<DsndBuffer>::Borrow(voice.Get()));
  _FillBuffer(*voice);
  return voice;
}

bool DsndData::_FillBuffer(DsndBuffer& voice) {
  void* p1 = nullptr;
  uint32_t n1 = 0;
  if (voice.buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, platform::DSBLOCK_ENTIREBUFFER) != platform::DS_OK)
    return false;
  source.Rewind();
  source.BeginDecode();
  source.Read(p1, n1);
  source.EndDecode();
  voice.buffer->Unlock(p1, n1, nullptr, 0);
  return true;
}

void DsndData::_UnlinkVoice(DsndBuffer& voice) {
  if (voice.node) voices.Erase(voice.node);
  voice.node.Reset();
  voice.data = nullptr;
}

// ---- the manager ----

DsndManager::~DsndManager() {
  Release();
  streams.Clear();
  cache.Clear();
}

bool DsndManager::Create(void* window) {
  if (device != nullptr) return false;
  if (platform::DirectSoundCreate(nullptr, &device, nullptr) != platform::DS_OK) {
    device = nullptr;
    return false;
  }
  // The callback logs the entry with a null guid and returns false to end the enumeration; entries
  // with a guid are skipped.
  platform::DirectSoundEnumerateA(
      [](const void* guid, const char* description, const char* module, void*) {
        if (guid != nullptr) return true;
        std::string text = "[Dsnd] device \"";
        if (description) text += description;
        text += "\" driver \"";
        if (module) text += module;
        text += "\"\n";
        gDebug.Print(text.c_str());
        return false;
      },
      nullptr);
  bool ok = device->SetCooperativeLevel(window, platform::DSSCL_PRIORITY) == platform::DS_OK;
  if (ok) {
    platform::DSBUFFERDESC desc;
    desc.flags = platform::DSBCAPS_PRIMARYBUFFER;
    ok = device->CreateSoundBuffer(&desc, &primary, nullptr) == platform::DS_OK;
  }
  if (ok) {
    // Block 2 channels × 2 bytes = 4; 22050 × 4 = 88200 bytes per second.
    const platform::WAVEFORMATEX format{platform::WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    ok = primary->SetFormat(&format) == platform::DS_OK;
  }
  if (!ok) {
    Release();
    return false;
  }
  return true;
}

bool DsndManager::Release() {
  if (device == nullptr) return false;
  // Streams are not destroyed here. Each is stopped and stripped of its buffer and event, and a
  // null manager makes its own Close and destructor skip the manager.
  while (streams.GetCount() != 0) {
    DsndStream* stream = streams.GetFirst().Get();
    stream->Stop();
    if (stream->buffer) {
      stream->buffer->Release();
      stream->buffer = nullptr;
    }
    stream->event.Close();
    stream->manager = nullptr;
    _UnlinkStream(stream);
  }
  streams.Clear();
  while (cache.GetCount() != 0) {
    // The local handle keeps the data alive while its entry is erased. A sound whose Release
    // returns false is erased directly, so the loop always shrinks.
    rcptr<DsndData> data = cache.GetFirst();
    if (!data->Release()) _RemoveData(data.Get());
  }
  cache.Clear();
  if (primary) primary->Release();
  primary = nullptr;
  device->Release();
  device = nullptr;
  return true;
}

// A match needs equal byte lengths. ASCII letters compare without case, and a double-byte
// character (lead byte not last) compares byte for byte. Example: 'Se01.WAV' finds 'se01.wav'.
// wanted must not be null.
rcptr<DsndData> DsndManager::_FindData(const char* wanted) {
  const size_t length = std::strlen(wanted);
  for (auto it = cache.Begin(); it != cache.End(); it = cache.Next(it)) {
    rcptr<DsndData> data = cache.GetData(it);
    const char* stored = data->name;
    if (std::strlen(stored) != length) continue;
    bool same = true;
    for (size_t i = 0; i < length && same;) {
      const uint8_t a = uint8_t(stored[i]), b = uint8_t(wanted[i]);
      if (platform::isLeadByte(a) && i + 1 < length) {
        same = a == b && stored[i + 1] == wanted[i + 1];
        i += 2;
        continue;
      }
      const auto fold = [](uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c; };
      same = fold(a) == fold(b);
      ++i;
    }
    if (same) return data;
  }
  return {};
}

rcptr<DsndBuffer> DsndManager::GetBuffer(const char* name) {
  if (device == nullptr) return {};
  rcptr<DsndData> data = _FindData(name);
  return data ? data->GetBuffer() : rcptr<DsndBuffer>();
}

rcptr<DsndBuffer> DsndManager::LoadBuffer(const char* name, DData& file) {
  if (device == nullptr) return {};
  if (rcptr<DsndData> found = _FindData(name)) return found->GetBuffer();
  rcptr<DsndData> data;
  data.New();
  if (!data->Load(file, name, this)) return {};
  data->node = cache.AddTail(data);
  rcptr<DsndBuffer> voice = data->GetBuffer();
  // Without a voice, the new sound is released, which erases its cache entry; the local handle
  // destroys it on return.
  if (!voice) data->Release();
  return voice;
}

void DsndManager::_RemoveData(DsndData* data) {
  for (auto it = cache.Begin(); it != cache.End(); it = cache.Next(it)) {
    if (cache.GetData(it).Get() == data) {
      data->node.Reset();
      cache.Erase(it);  // may destroy the data: nothing of it is touched afterwards
      return;
    }
  }
}

void DsndManager::_UnlinkStream(DsndStream* stream) {
  if (stream->node) streams.Erase(stream->node);
  stream->node.Reset();
}

rcptr<DsndStream> DsndManager::CreateStream(const rcptr<DsndList>& playlist) {
  if (device == nullptr) return {};
  rcptr<DsndStream> stream;
  stream.New();
  if (!stream->Open(playlist, this)) return {};
  stream->node = streams.AddTail(rcptr<DsndStream>::Borrow(stream.Get()));
  return stream;
}

rcptr<DsndStream> DsndManager::CreateFileStream(DData& file) {
  rcptr<DsndList> playlist;
  playlist.New();
  playlist->Add(file, 0);
  return CreateStream(playlist);
}

void DsndManager::SetDuck(uint32_t bits) {
  const uint32_t old = duck;
  duck = old | bits;
  // Streams hear only transitions. From 0, SetDuck(1) notifies; SetDuck(2) then gives 3 silently;
  // ClearDuck(1) gives 2 silently; ClearDuck(2) reaches 0 and notifies.
  if (old == 0)
    for (auto it = streams.Begin(); it != streams.End(); it = streams.Next(it))
      streams.GetData(it)->_UpdateDuck();
}

void DsndManager::ClearDuck(uint32_t bits) {
  const uint32_t old = duck;
  duck = old & ~bits;
  if (old != 0 && duck == 0)
    for (auto it = streams.Begin(); it != streams.End(); it = streams.Next(it))
      streams.GetData(it)->_UpdateDuck();
}

}  // namespace kosm
