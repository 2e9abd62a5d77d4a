/*
 * Loads groups of sound effects described by a text file in a pack and plays each sound through a
 * fixed pool of voices. LoadGroup reads '<name>.prp': the first '@prop' line sets the default
 * count and flags, each '@seN' line sets sound N's file, voice count and flags, and the highest N
 * sizes the table. Play takes a free voice, or the one started longest ago, and links it into the
 * playing list, the ducking list (flag 2) and a per-key list (flag 1). Each playing voice holds a
 * group reference that _StopVoice gives back. Update stops finished voices and keeps duck bit 1
 * set while a ducking voice plays.
 */
#include "audio/LSeManager.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Dpath.h"
#include "platform/CodePage.h"
#include "render3d/core/L3DStringUtil.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace {

constexpr uint32_t kMaxText = 1023;

// A space, a tab or the two-byte pair 0x81 0x40 is a blank; width tells how far to step.
bool blankAt(const uint8_t* p, uint32_t* width) {
  if (p[0] == ' ' || p[0] == '\t') {
    *width = 1;
    return true;
  }
  if (p[0] == 0x81 && p[1] == 0x40) {
    *width = 2;
    return true;
  }
  return false;
}

bool lineEnd(uint8_t c) { return c == 0 || c == '\n' || c == '\r'; }

// A lead byte followed by the terminator counts as one byte, so stepping never passes the end.
uint32_t charWidth(const uint8_t* p) { return platform::isLeadByte(p[0]) && p[1] != 0 ? 2 : 1; }

const uint8_t* skipBlanks(const uint8_t* p) {
  uint32_t w = 0;
  while (blankAt(p, &w)) p += w;
  return p;
}

// Only ASCII letters fold; other bytes must be equal.
bool sameNoCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

// One line's tokens: the text of a line split at blanks (double-byte characters whole).
std::vector<std::string> tokens(const uint8_t* p) {
  // Example: '@se3  name=a' gives '@se3' and 'name=a'; a line end stops the split.
  std::vector<std::string> out;
  for (;;) {
    p = skipBlanks(p);
    if (lineEnd(*p)) return out;
    std::string token;
    uint32_t w = 0;
    while (!lineEnd(*p) && !blankAt(p, &w)) {
      const uint32_t width = charWidth(p);
      token.append(reinterpret_cast<const char*>(p), width);
      p += width;
    }
    out.push_back(token);
  }
}

// "@se" followed by a number as atoi reads it: -1 when the token is not one, or its number is
// negative; numbers above the largest sound number are capped there so no token can make a huge
// sound table.
int64_t seNumber(const std::string& token) {
  if (token.size() < 3 || !sameNoCase(token.substr(0, 3), "@se")) return -1;
  size_t i = 3;
  while (i < token.size() && (token[i] == ' ' || token[i] == '\t')) ++i;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  int64_t value = 0;
  while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
    value = value * 10 + (token[i++] - '0');
    if (value > LSeManager::kMaxSoundNumber) value = LSeManager::kMaxSoundNumber + 1;
  }
  // Examples: '@se5x' gives 5, '@se' alone gives 0, '@se-0' gives 0 and '@se-3' gives -1. A capped
  // number is kMaxSoundNumber + 1, which LoadGroup's range check rejects.
  return negative && value != 0 ? -1 : value;
}

struct Settings {
  std::vector<std::pair<std::string, std::string>> pairs;
};

// The key = value pairs after a line's first token.
Settings settings(const uint8_t* p) {
  Settings out;
  p = skipBlanks(p);
  // Past the first token.
  uint32_t w = 0;
  while (!lineEnd(*p) && !blankAt(p, &w)) p += charWidth(p);
  for (;;) {
    p = skipBlanks(p);
    if (lineEnd(*p)) return out;
    std::string key;
    while (!lineEnd(*p) && !blankAt(p, &w) && *p != '=') {
      const uint32_t width = charWidth(p);
      if (key.size() + width <= kMaxText) key.append(reinterpret_cast<const char*>(p), width);
      p += width;
    }
    p = skipBlanks(p);
    // A key not followed by '=' is dropped along with its word.
    if (*p != '=') continue;  // a word without a value
    p = skipBlanks(p + 1);
    std::string raw;
    bool quoted = false;
    // The value ends at a blank outside quotes. Inside quotes, a backslash carries the next
    // character along, so an escaped quote does not close the quote.
    while (!lineEnd(*p) && (quoted || !blankAt(p, &w))) {
      const uint32_t width = charWidth(p);
      if (width == 1 && *p == '"') quoted = !quoted;
      if (width == 1 && *p == '\\' && quoted && !lineEnd(p[1])) {
        const uint32_t next = 1 + charWidth(p + 1);
        raw.append(reinterpret_cast<const char*>(p), next);
        p += next;
        continue;
      }
      raw.append(reinterpret_cast<const char*>(p), width);
      p += width;
    }
    char value[kMaxText + 1];
    // raw still holds its quotes and escapes; l3dUnquoteString writes the value into a 1024-byte
    // buffer.
    l3dUnquoteString(value, sizeof value, raw.c_str());
    out.pairs.emplace_back(key, value);
  }
}

uint32_t flagWords(const std::string& value) {
  uint32_t flags = 0;
  // Words match without case: 'stop' sets 1 and 'autovol' sets 2. Other words are ignored, so
  // 'Stop autovol' gives 3.
  for (const std::string& word : tokens(reinterpret_cast<const uint8_t*>(value.c_str()))) {
    if (sameNoCase(word, "stop")) flags |= 1;
    if (sameNoCase(word, "autovol")) flags |= 2;
  }
  return flags;
}

}  // namespace

// Stops every playing voice first. _StopVoice unlinks the list head each time, so the loop ends
// with the list empty.
LSeManager::~LSeManager() {
  while (playing != nullptr) _StopVoice(playing);
  keyCount = 0;
  keys.items.Reset();
  keys.capacity = 0;
  groups.Clear();
  typeVolumes.Reset();
  typeCount = 0;
  soundManager = nullptr;
}

LSeManager::_GROUPINFO* LSeManager::LoadGroup(uint32_t pack, const char* name, const char* directory,
                                              uint32_t type) {
  if (type >= typeCount) l3dError("[LSeManager::LoadGroup] out of typeId(%u)", type);
  for (auto it = groups.Begin(); it != groups.End(); it = groups.Next(it)) {
    _GROUPINFO* g = groups.GetData(it).Get();
    // For the same pack and a name equal without case, the existing group gains a reference and
    // nothing is read again.
    if (g->pack == pack && kosm::DString::CompareNoCase(g->name, name) == 0) {
      ++g->refs;
      l3dLog(3, "[LSeManager::LoadGroup] found prop file \"%s\"/%u", name, g->refs);
      return g;
    }
  }
  kosm::rcptr<_GROUPINFO> made;
  made.New();
  _GROUPINFO* g = made.Get();
  g->pack = pack;
  std::strncpy(g->name, name, sizeof g->name - 1);
  g->refs = 1;
  g->type = type;
  g->node = groups.AddTail(made);

  char base[264] = {};
  // Sound files resolve against directory, or against the directory part of name when none is
  // given.
  if (directory != nullptr && directory[0] != '\0') {
    std::strncpy(base, directory, sizeof base - 1);
  } else {
    char file[264], extension[264];
    kosm::DpathSplit(name, base, file, extension);
  }
  if (base[0] == '\\') base[0] = '/';

  char path[264];
  kosm::DpathMake("", name, "prp", path);
  kosm::DData stream;
  lfmOpenPackData(pack, stream, path);
  const int32_t size = stream.GetSize();
  if (size < 0) l3dError(u8"ファイル \"%s\" のサイズを取得できませんでした。", stream.GetName());
  // Two zero bytes past the text end it with a NUL and keep the lookahead reads of blankAt,
  // charWidth and the escape handling inside the buffer.
  std::vector<uint8_t> text(size_t(size) + 2, 0);
  if (size != 0 && stream.Read(text.data(), uint32_t(size)) != size)
    l3dError(u8"ファイル \"%s\" を読み込めませんでした。", stream.GetName());
  stream.Close();
  l3dLog(3, "[LSeManager::LoadGroup] load prop file\"%s\"", path);

  // The lines of the text (it ends at its end or at a NUL).
  std::vector<const uint8_t*> lines;
  // Lines end at CR, LF or NUL. A run of CR and LF is skipped whole, so empty lines vanish.
  for (const uint8_t* p = text.data(); *p != 0;) {
    lines.push_back(p);
    while (!lineEnd(*p)) p += charWidth(p);
    while (*p == '\r' || *p == '\n') ++p;
  }

  uint32_t defaultCount = 1;
  uint32_t defaultFlags = 0;
  int64_t maxSound = -1;
  bool propSeen = false;
  for (const uint8_t* line : lines) {
    const std::vector<std::string> words = tokens(line);
    // Any '@se' word on any line counts toward the table size, not only a first word. With no such
    // word, maxSound stays -1 and the group has zero sounds.
    for (const std::string& word : words) {
      const int64_t n = seNumber(word);
      if (n >= 0 && n <= kMaxSoundNumber && n > maxSound) maxSound = n;
    }
    if (!propSeen && !words.empty() && sameNoCase(words[0], "@prop")) {
      propSeen = true;
      for (const auto& [key, value] : settings(line).pairs) {
        if (sameNoCase(key, "count")) {
          // Negative counts are ignored and larger ones are cut to 0x7FFFFFFF; text that strtol
          // cannot read gives 0.
          const long count = std::strtol(value.c_str(), nullptr, 10);
          if (count >= 0) defaultCount = uint32_t(std::min<long>(count, 0x7FFFFFFF));
        } else if (sameNoCase(key, "flags")) {
          defaultFlags = flagWords(value);
        }
      }
    }
  }
  g->soundCount = uint32_t(maxSound + 1);
  l3dLog(3, "[LSeManager::LoadGroup] load prop(max: %d, count: %d, flags: %x)", int32_t(g->soundCount),
         int32_t(defaultCount), defaultFlags);
  g->sounds.Alloc(g->soundCount);

  for (uint32_t n = 0; n < g->soundCount; ++n) {
    _SEINFO& se = g->sounds[n];
    se.group = g;
    se.flags = defaultFlags;
    uint32_t count = defaultCount;
    std::string soundName;
    // A line matches only when its first word is '@se' plus the plain decimal number, case aside,
    // and only the first such line counts. '@se05' counts toward the size but never matches sound
    // 5.
    const std::string section = "@se" + std::to_string(n);
    for (const uint8_t* line : lines) {
      const std::vector<std::string> words = tokens(line);
      if (words.empty() || !sameNoCase(words[0], section.c_str())) continue;
      for (const auto& [key, value] : settings(line).pairs) {
        if (sameNoCase(key, "name")) {
          soundName = value.substr(0, 263);
        } else if (sameNoCase(key, "count")) {
          const long c = std::strtol(value.c_str(), nullptr, 10);
          if (c >= 0) count = uint32_t(std::min<long>(c, 0x7FFFFFFF));
        } else if (sameNoCase(key, "flags")) {
          se.flags = flagWords(value);
        }
      }
      break;
    }
    l3dLog(3, "[LSeManager::LoadGroup] load se%d(name: \"%s\" count: %u, flags: %x)", int32_t(n),
           soundName.c_str(), count, se.flags);
    se.voiceCount = 0;
    // A zero count, no name or no sound manager leaves the sound without voices, so Play ignores
    // it.
    if (count == 0 || soundName.empty() || soundManager == nullptr) continue;

    char file[264];
    kosm::DpathMake("", soundName.c_str(), "wav", file);
    std::string resolved = file;
    if (file[0] != '/' && file[0] != '\\') {
      const bool rooted = base[0] == '/';
      std::string baseDir = rooted ? base : std::string("/") + base;
      kosm::DString combined = kosm::DpathCombine(file, baseDir.c_str());
      resolved = combined.Get();
      // The leading '/' added so the combine sees a rooted base is removed again when base had
      // none.
      if (!rooted && !resolved.empty() && resolved[0] == '/') resolved.erase(0, 1);
    }
    char key[kLfmNameSize];
    // key, the pack file name, is the sound's name in the manager's cache.
    lfmGetPackFileName(pack, key, resolved.c_str());
    if (!lfmIsPackDataExist(pack, resolved.c_str())) {
      l3dLog(3, "[LSeManager::LoadGroup] can't find se file \"%s\"", key);
      continue;
    }
    kosm::DData sound;
    lfmOpenPackData(pack, sound, resolved.c_str());
    kosm::rcptr<kosm::DsndBuffer> first = soundManager->LoadBuffer(key, sound);
    // first stays alive until the voices below exist. Dropped earlier, as the sound's only voice,
    // it would take the sound out of the cache.
    if (!first) continue;
    // Voices are real device buffers: a count no group needs is cut where it cannot exhaust memory.
    if (count > kMaxVoices) count = kMaxVoices;
    se.voices.Alloc(count);
    se.voiceCount = count;
    for (uint32_t v = 0; v < count; ++v) {
      se.voices[v].sound = &se;
      // Each voice gets its own DsndBuffer of the cached sound. A failed one is null, and Play
      // skips it.
      se.voices[v].buffer = soundManager->GetBuffer(key);
    }
  }
  return g;
}

void LSeManager::UnloadGroup(_GROUPINFO* group) {
  if (group == nullptr) return;
  // Each Play also takes a reference, so only the last release unloads.
  if (group->refs >= 2) {
    --group->refs;
    return;
  }
  l3dLog(3, "[LSeManager::UnloadGroup] unloaded");
  for (uint32_t n = 0; n < group->soundCount; ++n) {
    _SEINFO& se = group->sounds[n];
    for (uint32_t v = 0; v < se.voiceCount; ++v) {
      _VOICE& voice = se.voices[v];
      if (!(voice.state & 1)) continue;
      // Stopped without the reference it held: the group goes now.
      voice.state |= 0x80000000u;
      _StopVoice(&voice);
    }
  }
  // The node is copied and reset first because the list holds the group's count, so erasing may
  // destroy the group.
  kosm::DList<_GROUPINFO>::Iterator node = group->node;
  group->node.Reset();
  groups.Erase(node);
}

void LSeManager::UnloadGroups(_GROUPINFO* const* list, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) UnloadGroup(list[i]);
}

void LSeManager::Play(uint32_t sound, _GROUPINFO* group, const void* key) {
  if (group == nullptr || sound >= group->soundCount) return;
  _SEINFO& se = group->sounds[sound];
  if (se.voiceCount == 0) return;
  // Every voice ages on each Play and the chosen one restarts at 0, so the largest counter marks
  // the voice started longest ago. Example with three busy voices started A, B, C: counters are 3,
  // 2, 1, so A is stopped and reused. Ties go to the lowest index.
  for (uint32_t v = 0; v < se.voiceCount; ++v) ++se.voices[v].counter;
  _VOICE* voice = nullptr;
  for (uint32_t v = 0; v < se.voiceCount && voice == nullptr; ++v)
    if (!(se.voices[v].state & 1)) voice = &se.voices[v];
  if (voice == nullptr) {
    voice = &se.voices[0];
    for (uint32_t v = 1; v < se.voiceCount; ++v)
      if (se.voices[v].counter > voice->counter) voice = &se.voices[v];
    // Stopping gives back that voice's group reference before the new one is taken below.
    _StopVoice(voice);
  }
  ++group->refs;
  voice->state |= 1;
  voice->counter = 0;
  // A type beyond the configured ones plays at full volume.
  const float volume = group->type < typeCount ? typeVolumes[group->type] : 1.0f;
  if (voice->buffer) voice->buffer->Play(volume);
  voice->playPrev = nullptr;
  voice->playNext = playing;
  if (playing) playing->playPrev = voice;
  playing = voice;
  if (se.flags & 2) {
    voice->duckPrev = nullptr;
    voice->duckNext = ducking;
    if (ducking) ducking->duckPrev = voice;
    ducking = voice;
  }
  if ((se.flags & 1) && key != nullptr) {
    // Keys are found by a linear search; a new key appends an entry.
    uint32_t index = 0;
    while (index < keyCount && keys[index].owner != key) ++index;
    if (index == keyCount) {
      if (keyCount >= 4294967294u) l3dError(u8"[LSeManager::Play] キーリストの最大数に達しました");
      keys.Resize(keyCount + 1);
      keys[keyCount] = {key, nullptr};
      ++keyCount;
    }
    voice->keyPrev = nullptr;
    voice->keyNext = keys[index].first;
    if (keys[index].first) keys[index].first->keyPrev = voice;
    keys[index].first = voice;
    voice->key = index;
  }
}

void LSeManager::_StopVoice(_VOICE* voice) {
  if (voice == nullptr || !(voice->state & 1)) return;
  const bool keepGroup = (voice->state & 0x80000000u) != 0;
  voice->state &= ~(1u | 0x80000000u);
  if (voice->buffer) {
    if (voice->buffer->buffer) voice->buffer->buffer->Stop();
    voice->buffer->playing = 0;
  }
  if (voice->playPrev)
    voice->playPrev->playNext = voice->playNext;
  else if (playing == voice)
    playing = voice->playNext;
  if (voice->playNext) voice->playNext->playPrev = voice->playPrev;
  voice->playPrev = voice->playNext = nullptr;
  // Only sounds with flag 2 were linked into the ducking list by Play.
  if (voice->sound->flags & 2) {
    if (voice->duckPrev)
      voice->duckPrev->duckNext = voice->duckNext;
    else if (ducking == voice)
      ducking = voice->duckNext;
    if (voice->duckNext) voice->duckNext->duckPrev = voice->duckPrev;
    voice->duckPrev = voice->duckNext = nullptr;
  }
  if (voice->key != UINT32_MAX) {
    const uint32_t index = voice->key;
    if (voice->keyPrev)
      voice->keyPrev->keyNext = voice->keyNext;
    else
      keys[index].first = voice->keyNext;
    if (voice->keyNext) voice->keyNext->keyPrev = voice->keyPrev;
    voice->keyPrev = voice->keyNext = nullptr;
    // Example: entries A, B, C, with B's chain now empty. C moves to index 1, its voices get key
    // 1, and the count drops to 2.
    if (keys[index].first == nullptr) {
      // The last entry fills the hole; its voices learn their new index.
      const uint32_t last = keyCount - 1;
      if (index != last) {
        keys[index] = keys[last];
        for (_VOICE* v = keys[index].first; v != nullptr; v = v->keyNext) v->key = index;
      }
      keys[last] = {};
      --keyCount;
    }
    voice->key = UINT32_MAX;
  }
  // The reference that Play took; a group being unloaded is already going.
  if (!keepGroup) UnloadGroup(voice->sound->group);
}

void LSeManager::StopKey(const void* key) {
  uint32_t index = 0;
  while (index < keyCount && keys[index].owner != key) ++index;
  if (index == keyCount) return;
  // Stopping a voice can move entries: follow the chain through the voices themselves.
  _VOICE* voice = keys[index].first;
  while (voice != nullptr) {
    _VOICE* next = voice->keyNext;
    if (voice->sound->flags & 1) _StopVoice(voice);
    voice = next;
  }
}

void LSeManager::Update() {
  for (_VOICE* voice = playing; voice != nullptr;) {
    _VOICE* next = voice->playNext;
    uint32_t status = 0;
    // A voice counts as sounding only while its DsndBuffer is marked playing and the device
    // reports playing or looping. A failed status query ends it.
    const bool sounding = voice->buffer && voice->buffer->playing && voice->buffer->buffer &&
                          voice->buffer->buffer->GetStatus(&status) == platform::DS_OK &&
                          (status & (platform::DSBSTATUS_PLAYING | platform::DSBSTATUS_LOOPING)) != 0;
    if (!sounding) _StopVoice(voice);
    voice = next;
  }
  // SetDuck and ClearDuck notify streams only when the mask leaves or returns to 0, so repeating
  // one every Update notifies nothing new.
  if (soundManager == nullptr) return;
  if (ducking != nullptr)
    soundManager->SetDuck(1);
  else
    soundManager->ClearDuck(1);
}

void LSeManager::_ReserveTypeSetting() {
  // Grows the table to three types and never shrinks it. Existing volumes are kept, and new types
  // start at 1.0.
  if (typeCount >= 3) return;
  kosm::rcptr<float> grown;
  grown.Alloc(3);
  for (uint32_t i = 0; i < 3; ++i) grown[i] = i < typeCount ? typeVolumes[i] : 1.0f;
  typeVolumes = grown;
  typeCount = 3;
}

void LSeManager::configureTypeSetting(uint32_t type, float volume) {
  // type must be below typeCount; otherwise l3dError reports it.
  if (type >= typeCount) l3dError(u8"[LSeManager::configureTypeSetting] 範囲外(%u)", type);
  typeVolumes[type] = volume;
}
