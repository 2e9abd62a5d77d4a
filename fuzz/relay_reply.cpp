// The relay client's decoders over any bytes: the first byte picks what the rest is taken for (a
// reliable message as login reply, client list and group data at once; an unreliable payload; a run
// of text fragments joined into one message; or reply lines of the version check as UTF-16).
// Everything decoded is read back whole, so that a length or count that runs past the input shows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/relay/RelayWire.h"
#include "net/updater/UpdaterReply.h"

namespace {

volatile uint32_t g_sink;

void touch(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += p[i];
  g_sink = sum;
}

void reliable(const uint8_t* data, size_t size) {
  g_sink = relayLoginAccepted(data, size);
  uint32_t count = 0;
  RelayClientInfo clients[kRelayMaxClients];
  if (relayParseClientList(data, size, &count, clients) == RelayListResult::ok) {
    for (uint32_t i = 0; i < count; ++i) {
      size_t n = 0;
      while (clients[i].name[n] != 0) ++n;
      if (n > kRelayClientNameChars) __builtin_trap();
    }
  }
  RelayGroupData group;
  if (relayParseGroupData(data, size, &group)) {
    if (!group.endsMessage) touch(group.fragment, group.fragmentSize);
    touch(group.records, group.recordCount * sizeof(RelayRecord));
  }
}

void unreliable(const uint8_t* data, size_t size) {
  RelayGroupObjects objects;
  if (!relayParseGroupObjects(data, size, &objects)) return;
  for (uint32_t i = 0; i < objects.recordCount; ++i) {
    RelayRecord record;
    relayDecodeRecord(objects.records + i * kRelayRecordSize, &record);
    touch(&record, sizeof record);
  }
}

// Fragments split at 0 bytes, appended as the client joins them, then sent back out in parts.
void text(const uint8_t* data, size_t size) {
  char16_t message[129];
  message[0] = 0;
  uint32_t length = 0;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0 && i - start < kRelayTextBytes) continue;
    relayAppendText(message, &length, 129, data + start, static_cast<uint32_t>(i - start));
    if (length > 128 || message[length] != 0) __builtin_trap();
    start = i < size && data[i] == 0 ? i + 1 : i;
  }
  uint32_t position = 0;
  uint8_t out[kRelayTextBytes];
  for (int parts = 0; position < length; ++parts) {
    const uint32_t n = relayEncodeText(message, length, &position, out);
    if (n == 0 || n > kRelayTextBytes || parts > 128) __builtin_trap();
  }
}

void lines(const uint8_t* data, size_t size) {
  std::vector<char16_t> line(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2) line[i / 2] = static_cast<char16_t>(data[i] | data[i + 1] << 8);
  const char16_t* end = nullptr;
  g_sink = static_cast<uint32_t>(updaterReadNumber(line.data(), &end));
  g_sink = static_cast<uint32_t>(updaterStatusCode(line.data()));
  g_sink = updaterIsLocationLine(line.data());
  char16_t host[64];
  char16_t path[64];
  int32_t port = 0;
  if (updaterParseProxy(line.data(), host, 64, &port)) touch(host, sizeof host);
  if (updaterParseLocation(line.data(), host, 64, &port, path, 64)) {
    touch(host, sizeof host);
    touch(path, sizeof path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Copies of exactly the bytes given, so that a read past them is caught.
  std::vector<uint8_t> rest(data + 1, data + size);
  const uint8_t* p = rest.empty() ? nullptr : rest.data();
  static const uint8_t empty = 0;
  if (p == nullptr) p = &empty;
  switch (data[0] % 4) {
    case 0:
      reliable(p, rest.size());
      break;
    case 1:
      unreliable(p, rest.size());
      break;
    case 2:
      text(p, rest.size());
      break;
    default:
      lines(p, rest.size());
      break;
  }
  return 0;
}
