// Match messages, spectator streams and lounge records from untrusted bytes. The first byte picks the
// reader: the session messages a guest takes from its host, the set-up records, the guest input a
// host takes, the spectator's stream with the relay's storage of it, or the lounge hand-off (the
// rest of the input written to a real pipe and read as Net::create reads it). Whatever decodes must
// encode back to the same bytes.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/Config.h"
#include "net/session/LoungeRecord.h"
#include "net/session/NetCreate.h"
#include "net/session/NetProtocol.h"
#include "net/session/NetSpectator.h"
#include "net/session/NetSpectatorRelay.h"
#include "platform/Pipe.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void hostMessage(const uint8_t* data, size_t size) {
  NetInputFrame frame;
  const NetHostMessage kind = netClassifyHostMessage(data, size, &frame);
  if (kind == NetHostMessage::kInputFrame) {
    uint8_t back[kInputFrameSize];
    netEncodeInputFrame(back, frame);
    check(size == kInputFrameSize && std::memcmp(back, data, size) == 0);
  }
  uint32_t seed = 0;
  if (netDecodeSeed(data, size, &seed)) {
    uint8_t back[kSeedSize];
    netEncodeSeed(back, seed);
    check(std::memcmp(back, data, kSeedSize) == 0);
  }
}

void setupRecords(const uint8_t* data, size_t size) {
  int32_t kind = 0;
  uint32_t token = 0, userId = 0;
  if (netDecodeHello(data, size, &kind, &token, &userId)) {
    uint8_t back[kHelloSize];
    netEncodeHello(back, kind, token, userId);
    check(std::memcmp(back, data, kHelloSize) == 0);
  }
  NetWelcome welcome;
  if (netDecodeWelcome(data, size, &welcome)) {
    uint8_t back[kWelcomeSize];
    netEncodeWelcome(back, welcome);
    check(std::memcmp(back, data, kWelcomeSize) == 0);
  }
  uint32_t id = 0, version = 0;
  if (netDecodeConfirm(data, size, &id, &version)) {
    uint8_t back[kConfirmSize];
    netEncodeConfirm(back, id, version);
    check(std::memcmp(back, data, kConfirmSize) == 0);
  }
  NetConnectInfo info;
  if (netDecodeConnectInfo(data, size, &info)) {
    uint8_t back[kConnectInfoSize];
    netEncodeConnectInfo(back, info);
    check(std::memcmp(back, data, kConnectInfoSize) == 0);
  }
  uint32_t word = 0;
  check(netDecodeWord(data, size, &word) == (size == 4));
}

void guestInput(const uint8_t* data, size_t size) {
  NetGuestInput input;
  if (netDecodeGuestInput(data, size, &input)) {
    uint8_t back[kGuestInputSize];
    netEncodeGuestInput(back, input);
    check(std::memcmp(back, data, kGuestInputSize) == 0);
  }
}

void loungeRecords(const uint8_t* data, size_t size) {
  LoungeRecord record;
  if (record.decode(data, size)) {
    uint8_t back[kLoungeRecordSize];
    record.encode(back);
    check(std::memcmp(back, data, kLoungeRecordSize) == 0);
  }
  char16_t name[18];
  loungeDecodeName(name, data, size);
  size_t length = 0;
  while (length < 18 && name[length] != 0) ++length;
  check(length <= 16);

  // The hand-off as Net::create reads it, from at most 32 records.
  if (size > 32 * kLoungeRecordSize) size = 32 * kLoungeRecordSize;
  int fds[2];
  if (::pipe(fds) != 0) return;
  platform::pipeWrite(static_cast<uint32_t>(fds[1]), data, static_cast<uint32_t>(size));
  Config config;
  config.lounge = true;
  config.loungeReadPipe = static_cast<uint32_t>(fds[0]);
  config.loungeWritePipe = static_cast<uint32_t>(fds[1]);
  NetHandoff handoff;
  if (netReadHandoff(&config, &handoff)) {
    check(handoff.table.count >= 2 && handoff.table.count <= NetPlayerTable::kMaxPlayers);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// The spectator's stream: every record is sized from what is there, never read past the end; the
// relay stores the same bytes across its blocks.
void spectatorStream(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    uint32_t record = 0;
    const NetStreamRecord kind = netStreamRecordSize(data + at, size - at, &record);
    if (kind != NetStreamRecord::kComplete) break;
    check(record >= 1 && record <= kStreamFrameSize && at + record <= size);
    at += record;
  }
  Config config;
  NetPlayerTable table;
  table.count = 2;
  NetSpectatorRelay relay(&config, table);
  // Appended in uneven pieces so that block boundaries fall anywhere.
  for (size_t done = 0; done < size;) {
    const size_t piece = std::min<size_t>(size - done, 1 + data[done] * 37u);
    relay.append(data + done, static_cast<uint32_t>(piece));
    done += piece;
  }
  check(relay.streamSize() == size);
  relay.grant(1, 2, 3, 4);
  relay.revoke(2);
  check(relay.grants().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0] & 7;
  ++data;
  --size;
  switch (selector) {
    case 0:
      hostMessage(data, size);
      break;
    case 1:
      setupRecords(data, size);
      break;
    case 2:
      guestInput(data, size);
      break;
    case 4:
      spectatorStream(data, size);
      break;
    default:
      loungeRecords(data, size);
      break;
  }
  return 0;
}
