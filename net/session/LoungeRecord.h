// The lounge pipe's records and the match's player table.
//
// A LoungeRecord is exactly 276 bytes: 69 little-endian 32-bit words, word 0 the kind, words 1 to 68
// belonging to the kind (unused words zero). A player record carries the player's name as UTF-8 in
// bytes 20-275. Addresses are IPv4 with the first octet in the most significant byte; ports are the
// low 16 bits of a word, 0xFFFFFFFF meaning none.
//
// NetPlayerTable holds at most four players, player 0 being the host; it is filled by the hand-off
// (Net::create) and copied into every role's data.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kLoungeRecordSize = 276;
inline constexpr uint32_t kLoungeRecordWords = 69;
inline constexpr uint32_t kLoungeNameOffset = 20;  // bytes 20-275 of a player record
inline constexpr uint32_t kLoungeNameBytes = kLoungeRecordSize - kLoungeNameOffset;
inline constexpr uint32_t kLoungePortNone = 0xFFFFFFFFu;

// Kinds from the lounge to the program.
enum LoungeKind : uint32_t {
  kLoungeSession = 0,
  kLoungePlayerCount = 1,
  kLoungePlayer = 2,
  kLoungeHost = 5,
  kLoungePeer = 6,
  kLoungeGuest = 7,
  kLoungeSpectator = 8,
  kLoungeAbort = 9,
  kLoungeCancel = 10,
  kLoungeSpectatorGrant = 11,
  kLoungeSpectatorRevoke = 12,
};

// Status kinds from the program to the lounge.
enum LoungeStatus : uint32_t {
  kStatusHostStarted = 0,
  kStatusClientStarted = 1,
  kStatusConnected = 2,
  kStatusHandshake = 3,
  kStatusRunning = 4,
  kStatusClosed = 5,
  kStatusFailed = 6,
  kStatusSocketFailed = 7,
  kStatusImproperConnection = 8,
  kStatusVersionDiffers = 9,
};

struct LoungeRecord {
  uint32_t words[kLoungeRecordWords] = {};

  uint32_t kind() const { return words[0]; }
  // Words 1 to 68 by index; an index out of range reads 0 and writes nothing.
  uint32_t word(uint32_t index) const { return index < kLoungeRecordWords ? words[index] : 0; }
  void setWord(uint32_t index, uint32_t value) {
    if (index < kLoungeRecordWords) words[index] = value;
  }
  // The player name's bytes (bytes 20-275), as they lie in the words.
  void nameBytes(uint8_t out[kLoungeNameBytes]) const;
  // Stores a UTF-8 name (cut at 255 bytes, NUL-terminated) into bytes 20-275.
  void setName(const char* utf8);

  void encode(uint8_t out[kLoungeRecordSize]) const;
  // False unless exactly 276 bytes are given.
  bool decode(const uint8_t* data, size_t size);
};

struct NetPlayerEntry {
  uint32_t userId = 0;
  char16_t name[18] = {};  // at most 16 characters and the terminator
  uint32_t connect = 0;    // 0 through the host's main port, 1 through its second (mapped) port
  uint32_t latency = 0;    // round trip in frames; 0 for the host
};

struct NetPlayerTable {
  static constexpr uint32_t kMaxPlayers = 4;
  uint32_t count = 0;
  NetPlayerEntry players[kMaxPlayers];

  // The session's input delay: the largest latency of the table.
  uint32_t delay() const;
};

// Decodes a player name from UTF-8 into 17 units at most (16 characters and the terminator):
// four-byte sequences become '?', a truncated or malformed sequence ends the name.
void loungeDecodeName(char16_t destination[18], const uint8_t* utf8, size_t size);

// The dotted form of an IPv4 word ("192.168.0.1").
void loungeFormatAddress(char16_t* destination, size_t capacity, uint32_t address);
