/*
 * Reads the lounge hand-off in a fixed order: a session record, a player-count record, one player
 * record per player, then the role record. A host's role record is followed by one peer record per
 * guest. netCreate passes the hand-off to the setup function chosen for the role. When that setup
 * fails, it reports kStatusFailed to the lounge and throws LExceptGame. An unreadable hand-off
 * returns nullptr instead, with no status written.
 */
#include "net/session/NetCreate.h"

#include "app/Config.h"
#include "app/LExceptGame.h"
#include "app/System.h"
#include "net/session/NetGuest.h"
#include "net/session/NetHost.h"
#include "net/session/NetSpectator.h"
#include "platform/Socket.h"

namespace {

bool readRecord(Config* config, LoungeRecord* record) {
  uint8_t bytes[kLoungeRecordSize];
  // False when the read fails or the record does not decode.
  return config->readLoungeData(bytes) && record->decode(bytes, sizeof bytes);
}

// A guest and a spectator reach the host the same way; `host` receives the host's address text and
// must outlive the set-up.
NetClientSetupArgs clientArgsFrom(System* system, const NetHandoff& handoff, char16_t (&host)[128]) {
  // Formats the host's IPv4 word into the caller's buffer. args.host points into that buffer.
  loungeFormatAddress(host, 128, handoff.hostAddress);
  NetClientSetupArgs args;
  args.host = host;
  args.params = handoff.params;
  args.system = system;
  args.table = handoff.table;
  args.token = handoff.token;
  args.userId = handoff.userId;
  args.mappedPort = handoff.mappedPort;
  args.hostPort = platform::matchPort(args.hostPort);
  return args;
}

Net* guestSetup(System* system, const NetHandoff& handoff) {
  char16_t host[128];
  return clientSetup(clientArgsFrom(system, handoff, host));
}

Net* hostSetup(System* system, const NetHandoff& handoff) {
  NetServerSetupArgs args;
  args.system = system;
  args.table = handoff.table;
  args.params = handoff.params;
  // The three guest slots are copied whole. Slots beyond count - 1 keep what NetHandoff{} gave
  // them.
  for (uint32_t k = 0; k < 3; ++k) {
    args.guestTokens[k] = handoff.guestTokens[k];
    args.guestAddresses[k] = handoff.guestAddresses[k];
    args.guestPorts[k] = handoff.guestPorts[k];
  }
  args.port = platform::matchPort(args.port);
  return serverSetup(args);
}

Net* spectatorSetupFromHandoff(System* system, const NetHandoff& handoff) {
  // host lives until spectatorSetup returns, which covers the set-up.
  char16_t host[128];
  return spectatorSetup(clientArgsFrom(system, handoff, host));
}

}  // namespace

bool netReadHandoff(Config* config, NetHandoff* handoff) {
  *handoff = NetHandoff{};
  if (config == nullptr || !config->lounge) return false;
  LoungeRecord record;
  if (!readRecord(config, &record) || record.kind() != kLoungeSession) return false;
  // The session record gives the keep-alive address and port and the local port, in words 1 to 3.
  handoff->params.keepAliveAddress = record.word(1);
  handoff->params.keepAlivePort = record.word(2);
  handoff->params.localPort = record.word(3);

  if (!readRecord(config, &record) || record.kind() != kLoungePlayerCount) return false;
  const uint32_t count = record.word(1);
  // The table holds four players; a larger match is refused rather than cut.
  if (count < 2 || count > NetPlayerTable::kMaxPlayers) return false;
  handoff->table.count = count;
  for (uint32_t i = 0; i < count; ++i) {
    if (!readRecord(config, &record) || record.kind() != kLoungePlayer) return false;
    NetPlayerEntry& entry = handoff->table.players[i];
    entry.userId = record.word(1);
    uint8_t name[kLoungeNameBytes];
    record.nameBytes(name);
    // Decodes the 256 name bytes into at most 16 characters.
    loungeDecodeName(entry.name, name, sizeof name);
  }

  if (!readRecord(config, &record)) return false;
  handoff->role = record.kind();
  switch (record.kind()) {
    case kLoungeHost: {
      // The host's word 1 must equal the guest count. With 3 players it must be 2, and exactly two
      // peer records must follow.
      if (record.word(1) != count - 1) return false;
      for (uint32_t k = 0; k + 1 < count; ++k) {
        LoungeRecord peer;
        if (!readRecord(config, &peer) || peer.kind() != kLoungePeer) return false;
        handoff->guestTokens[k] = peer.word(1);
        handoff->guestAddresses[k] = peer.word(2);
        handoff->guestPorts[k] = peer.word(3);
      }
      return true;
    }
    // Guests and spectators share one record layout: token, user id, host address and mapped port.
    case kLoungeGuest:
    case kLoungeSpectator:
      handoff->token = record.word(1);
      handoff->userId = record.word(2);
      handoff->hostAddress = record.word(3);
      handoff->mappedPort = record.word(4);
      return true;
    default:
      // Any other kind ends the hand-off as a failure.
      return false;
  }
}

NetRoleSetups netDefaultRoleSetups() {
  NetRoleSetups setups;
  setups.host = hostSetup;
  setups.guest = guestSetup;
  setups.spectator = spectatorSetupFromHandoff;
  return setups;
}

Net* netCreate(System* system, const NetRoleSetups& setups) {
  Config* config = system != nullptr ? system->config : nullptr;
  NetHandoff handoff;
  if (!netReadHandoff(config, &handoff)) return nullptr;
  // netReadHandoff accepts only these three kinds. setup stays null only when the chosen setups
  // entry is null, and that takes the failure path below.
  NetRoleSetup setup = nullptr;
  switch (handoff.role) {
    case kLoungeHost:
      setup = setups.host;
      break;
    case kLoungeGuest:
      setup = setups.guest;
      break;
    case kLoungeSpectator:
      setup = setups.spectator;
      break;
  }
  Net* net = setup != nullptr ? setup(system, handoff) : nullptr;
  if (net != nullptr) return net;
  // config is non-null here, since reading the hand-off needs it.
  config->writeLoungeData(kStatusFailed);
  throw LExceptGame();
}
