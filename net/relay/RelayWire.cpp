/*
 * Packs and unpacks relay messages without keeping state. Login and client list are fixed-size
 * fields, and group data and group objects are checked for whole 20-byte records before decoding.
 * relayEncodeText cuts an outgoing message into 50-byte text parts, one per call, advancing the
 * caller's position. relayAppendText joins received parts back into a buffer.
 */
#include "net/relay/RelayWire.h"

#include <cstring>

#include "platform/DBytes.h"
#include "framework/text/velText.h"

namespace {

// Bytes of the UTF-8 form of one UTF-16 unit, as velTextToUtf8 writes it.
uint32_t utf8Size(char16_t unit) { return unit >= 0x800 ? 3 : unit >= 0x80 ? 2 : 1; }

// Encodes a single UTF-16 unit, so each half of a surrogate pair becomes its own 3-byte sequence.
// Example: u'あ' (0x3042) gives 0xE3, 0x81, 0x82.
uint32_t putUtf8(char16_t unit, uint8_t* out) {
  if (unit >= 0x800) {
    out[0] = static_cast<uint8_t>(0xE0 | (unit >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
    return 3;
  }
  if (unit >= 0x80) {
    out[0] = static_cast<uint8_t>(0xC0 | (unit >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
    return 2;
  }
  out[0] = static_cast<uint8_t>(unit);
  return 1;
}

}  // namespace

// Zeroing first leaves the three leading u32s at 0 and pads a short name with zeros. A null name
// sends 16 zero bytes.
void relayEncodeLogin(uint8_t out[kRelayLoginSize], uint32_t userId, const char16_t* name) {
  std::memset(out, 0, kRelayLoginSize);
  kosm::DStoreU32LE(out + 12, userId);
  // One byte more than the field for the converter's terminator: a 16-byte name fills the field.
  char text[kRelayNameBytes + 1] = {};
  velTextToUtf8(text, sizeof text, name != nullptr ? name : u"", nullptr);
  std::memcpy(out + 16, text, kRelayNameBytes);
}

bool relayLoginAccepted(const uint8_t* data, size_t size) { return size > 3 && kosm::DLoadU32LE(data) == 0; }

RelayListResult relayParseClientList(const uint8_t* data, size_t size, uint32_t* count,
                                     RelayClientInfo clients[kRelayMaxClients]) {
  *count = 0;
  if (size <= 3) return RelayListResult::tooShort;
  kosm::DByteReader reader(data, size);
  *count = reader.U32();
  // Checked before the loop, so at most 4 entries of clients are written; *count keeps the value
  // read even on failure.
  if (*count > kRelayMaxClients) return RelayListResult::countInvalid;
  for (uint32_t i = 0; i < *count; ++i) {
    char name[kRelayNameBytes + 1] = {};
    clients[i].userId = reader.U32();
    if (!reader.Bytes(name, kRelayNameBytes)) return RelayListResult::tooShort;
    velTextFromUtf8(clients[i].name, kRelayClientNameChars + 1, name, nullptr);
  }
  return RelayListResult::ok;
}

void relayDecodeRecord(const uint8_t* bytes, RelayRecord* record) {
  record->id = kosm::DLoadU16LE(bytes);
  record->cmd = kosm::DLoadU16LE(bytes + 2);
  std::memcpy(record->data, bytes + 4, kRelayRecordDataSize);
}

void relayEncodeRecord(const RelayRecord& record, uint8_t* bytes) {
  kosm::DStoreU16LE(bytes, static_cast<uint16_t>(record.id));
  kosm::DStoreU16LE(bytes + 2, static_cast<uint16_t>(record.cmd));
  std::memcpy(bytes + 4, record.data, kRelayRecordDataSize);
}

bool relayParseGroupData(const uint8_t* data, size_t size, RelayGroupData* out) {
  out->endsMessage = false;
  out->fragment = nullptr;
  out->fragmentSize = 0;
  out->recordCount = 0;
  if (size == 0) return false;
  size_t position;
  // A leading 0 is the end marker, and records start right after it. Otherwise the fragment runs
  // up to its 0 byte, which is skipped; 50 bytes with no 0 form a full part, with records from
  // byte 50. Example: "hel", 0, one record gives a fragment of 3, position 4 and one record.
  if (data[0] == 0) {
    out->endsMessage = true;
    position = 1;
  } else {
    // Up to the 0 byte; a full 50-byte fragment carries none.
    size_t end = 0;
    while (end < kRelayTextBytes && end < size && data[end] != 0) ++end;
    if (end < kRelayTextBytes && end == size) return false;  // the message ended first
    out->fragment = data;
    out->fragmentSize = static_cast<uint32_t>(end);
    position = end < kRelayTextBytes ? end + 1 : end;
  }
  const size_t rest = size - position;
  if (rest % kRelayRecordSize != 0 || rest / kRelayRecordSize > kRelayMaxRecordsPerMessage) return false;
  out->recordCount = static_cast<uint32_t>(rest / kRelayRecordSize);
  for (uint32_t i = 0; i < out->recordCount; ++i) {
    relayDecodeRecord(data + position + i * kRelayRecordSize, &out->records[i]);
  }
  return true;
}

bool relayParseGroupObjects(const uint8_t* data, size_t size, RelayGroupObjects* out) {
  out->stamp = 0;
  out->recordCount = 0;
  out->records = nullptr;
  if (size < 2 || (size - 2) % kRelayRecordSize != 0) return false;
  out->stamp = kosm::DLoadU16LE(data);
  out->recordCount = static_cast<uint32_t>((size - 2) / kRelayRecordSize);
  // records points into data, so it is valid only while the received buffer is.
  out->records = data + 2;
  return true;
}

// Example: 20 units of u'あ' are 3 bytes each, and a 17th would reach 51 bytes. The first call
// writes 48 bytes plus a 0 and returns 49; the second writes 12 plus a 0; the third writes the
// lone 0.
uint32_t relayEncodeText(const char16_t* text, uint32_t length, uint32_t* position, uint8_t* out) {
  if (*position >= length) {
    out[0] = 0;
    return 1;
  }
  uint32_t used = 0;
  while (*position < length && used + utf8Size(text[*position]) <= kRelayTextBytes) {
    used += putUtf8(text[*position], out + used);
    ++*position;
  }
  if (used < kRelayTextBytes) out[used++] = 0;
  return used;
}

void relayAppendText(char16_t* message, uint32_t* length, uint32_t capacity, const uint8_t* fragment,
                     uint32_t size) {
  if (capacity == 0 || *length + 1 >= capacity) return;
  char bytes[kRelayTextBytes + 1];
  // The fragment carries no 0 of its own, so it is cut to 50 bytes and terminated in the 51-byte
  // local buffer before conversion.
  if (size > kRelayTextBytes) size = kRelayTextBytes;
  std::memcpy(bytes, fragment, size);
  bytes[size] = 0;
  *length += velTextFromUtf8(message + *length, capacity - *length, bytes, nullptr);
}
