/*
 * Turns a lounge record between its 276-byte wire form and 69 words, and moves the player name in
 * and out of words 5 to 68. Each of those words is loaded and stored little-endian, so the name's
 * bytes keep their order. Beside the record, it finds a player table's input delay, decodes lounge
 * names into 16-bit units, and writes an IPv4 word as dotted text.
 */
#include "net/session/LoungeRecord.h"

#include <algorithm>
#include <cstdio>

#include "platform/DBytes.h"

void LoungeRecord::nameBytes(uint8_t out[kLoungeNameBytes]) const {
  for (uint32_t i = 0; i < kLoungeNameBytes / 4; ++i) {
    // Name word i is word 5 + i, since 20 / 4 = 5. The 256 name bytes take 64 words, so the last
    // is word 68.
    kosm::DStoreU32LE(out + 4 * i, words[kLoungeNameOffset / 4 + i]);
  }
}

void LoungeRecord::setName(const char* utf8) {
  // Bytes after the copied name stay zero, so the unused words are zero.
  uint8_t bytes[kLoungeNameBytes] = {};
  // The name is cut at 255 bytes, so byte 275 is always a terminator.
  for (uint32_t i = 0; utf8 != nullptr && i + 1 < kLoungeNameBytes && utf8[i] != 0; ++i) {
    bytes[i] = static_cast<uint8_t>(utf8[i]);
  }
  for (uint32_t i = 0; i < kLoungeNameBytes / 4; ++i) {
    words[kLoungeNameOffset / 4 + i] = kosm::DLoadU32LE(bytes + 4 * i);
  }
}

void LoungeRecord::encode(uint8_t out[kLoungeRecordSize]) const {
  kosm::DByteWriter writer(out, kLoungeRecordSize);
  // Writes the 69 words one after another, which fills exactly 276 bytes.
  for (uint32_t word : words) writer.U32(word);
}

bool LoungeRecord::decode(const uint8_t* data, size_t size) {
  // Any size other than 276 is refused before a word is read.
  if (data == nullptr || size != kLoungeRecordSize) return false;
  kosm::DByteReader reader(data, size);
  for (uint32_t& word : words) word = reader.U32();
  return reader.Ok();
}

uint32_t NetPlayerTable::delay() const {
  uint32_t largest = 0;
  // Bounding the loop by kMaxPlayers keeps an oversized count from reading past players[3].
  for (uint32_t i = 0; i < std::min(count, kMaxPlayers); ++i) largest = std::max(largest, players[i].latency);
  return largest;
}

void loungeDecodeName(char16_t destination[18], const uint8_t* utf8, size_t size) {
  // The loop stops at out = 16. destination[16] gets the terminator and destination[17] is zeroed
  // below.
  constexpr size_t kCapacity = 17;  // 16 characters and the terminator
  size_t out = 0;
  size_t in = 0;
  while (out + 1 < kCapacity && in < size && utf8[in] != 0) {
    const uint8_t lead = utf8[in];
    size_t length;
    uint32_t code;
    // The lead byte sets the sequence length and its payload bits. For example, E3 81 82 gives 3,
    // then (3 << 6 | 1) << 6 | 2 = 0x3042.
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      // A four-byte sequence still has its continuation bytes checked below. Its code is dropped
      // for '?', because it does not fit one 16-bit unit.
      code = 0;
    } else {
      break;  // a stray continuation byte or an invalid lead
    }
    if (length > size - in) break;  // cut inside the sequence
    bool whole = true;
    for (size_t k = 1; k < length; ++k) {
      const uint8_t next = utf8[in + k];
      if ((next & 0xC0) != 0x80) whole = false;
      code = (code << 6) | (next & 0x3F);
    }
    if (!whole) break;
    destination[out++] = length == 4 ? u'?' : static_cast<char16_t>(code);
    in += length;
  }
  destination[out] = 0;
  // Zeroes every unit after the terminator, so all 18 units are defined.
  for (size_t i = out + 1; i < 18; ++i) destination[i] = 0;
}

void loungeFormatAddress(char16_t* destination, size_t capacity, uint32_t address) {
  if (capacity == 0) return;
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  size_t i = 0;
  // Copies at most capacity - 1 characters and always terminates.
  for (; i + 1 < capacity && text[i] != 0; ++i) destination[i] = static_cast<char16_t>(text[i]);
  destination[i] = 0;
}
