// The relay server's messages, encoded and decoded on their own (little-endian, every length checked
// against the bytes received). The client (Relay.h) drives them; nothing here keeps state.
//
//   login         client -> server, reliable: u32 0, u32 0, u32 0, u32 user id, 16 bytes UTF-8 name
//   login reply   server -> client, reliable: u32 result (0 accepted)
//   client list   server -> client, reliable: u32 count (<= 4), count x {u32 user id, 16 bytes name}
//   group data    both ways, reliable (<= 210 bytes): a text part, then 20-byte object records
//   group objects both ways, unreliable: u16 time stamp, then 20-byte object records
//
// Text part: up to 50 bytes of whole UTF-8 characters followed by a 0 byte when fewer than 50 are
// used, or a lone 0 byte, which ends the receiver's current message. Object record: u16 id, u16 cmd,
// 16 data bytes. Names and text are UTF-8 of UTF-16 units, as the framework converts them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kRelayLoginSize = 32;
inline constexpr uint32_t kRelayNameBytes = 16;
inline constexpr uint32_t kRelayMaxClients = 4;
inline constexpr uint32_t kRelayClientNameChars = 8;
inline constexpr uint32_t kRelayTextBytes = 50;
inline constexpr uint32_t kRelayRecordSize = 20;
inline constexpr uint32_t kRelayRecordDataSize = 16;
inline constexpr uint32_t kRelayRecordsPerSend = 8;
inline constexpr uint32_t kRelayMaxGroupData = kRelayTextBytes + kRelayRecordsPerSend * kRelayRecordSize;
inline constexpr uint32_t kRelayMaxGroupObjects = 2 + kRelayRecordsPerSend * kRelayRecordSize;
// Records that one reliable message of the session (at most 256 bytes) can carry.
inline constexpr uint32_t kRelayMaxRecordsPerMessage = 256 / kRelayRecordSize;
// cmd of a record from the server that announces that client `id` left.
inline constexpr uint32_t kRelayCmdDisconnected = 0x8000;

struct RelayRecord {
  uint32_t id;
  uint32_t cmd;
  uint8_t data[kRelayRecordDataSize];
};

struct RelayClientInfo {
  uint32_t userId;
  char16_t name[kRelayClientNameChars + 1];
};

// The 32-byte login; the name is cut to the whole characters that fit into 16 bytes.
void relayEncodeLogin(uint8_t out[kRelayLoginSize], uint32_t userId, const char16_t* name);

// A login reply: more than 3 bytes and a first u32 of 0.
bool relayLoginAccepted(const uint8_t* data, size_t size);

enum class RelayListResult {
  ok,
  tooShort,      // 3 bytes or fewer, or fewer bytes than the count announces
  countInvalid,  // more than 4 clients
};
// Reads the count (also for countInvalid and for a short client part) and the clients.
RelayListResult relayParseClientList(const uint8_t* data, size_t size, uint32_t* count,
                                     RelayClientInfo clients[kRelayMaxClients]);

struct RelayGroupData {
  bool endsMessage;         // the text part was the lone 0 byte
  const uint8_t* fragment;  // otherwise: the text bytes (no 0 among them)
  uint32_t fragmentSize;    // 1 to 50
  uint32_t recordCount;     // records that follow the text part
  RelayRecord records[kRelayMaxRecordsPerMessage];
};
// False for an empty message, a text part that ends before its 0 byte, a record part that is not
// whole records, or more records than a session message can hold.
bool relayParseGroupData(const uint8_t* data, size_t size, RelayGroupData* out);

struct RelayGroupObjects {
  uint16_t stamp;
  uint32_t recordCount;
  const uint8_t* records;  // recordCount x 20 bytes, decoded one by one with relayDecodeRecord
};
// False when fewer than 2 bytes arrived or the rest is not whole records.
bool relayParseGroupObjects(const uint8_t* data, size_t size, RelayGroupObjects* out);

void relayDecodeRecord(const uint8_t* bytes, RelayRecord* record);
void relayEncodeRecord(const RelayRecord& record, uint8_t* bytes);

// Encodes whole units of text[*position .. length) as UTF-8 while they fit into 50 bytes, advances
// *position and appends a 0 byte when fewer than 50 bytes were used. Nothing left: the lone 0 byte.
// Returns the bytes written to out (room for 50).
uint32_t relayEncodeText(const char16_t* text, uint32_t length, uint32_t* position, uint8_t* out);

// Appends the UTF-8 fragment to message (holding *length units, at most capacity - 1 in all) and
// keeps it terminated.
void relayAppendText(char16_t* message, uint32_t* length, uint32_t capacity, const uint8_t* fragment,
                     uint32_t size);
