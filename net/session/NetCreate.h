// Net::create: reads the lounge's hand-off and runs the set-up of the role it names.
#pragma once

#include <cstdint>

#include "net/session/NetSession.h"

class Config;

// The match set-up as the lounge hands it over.
struct NetHandoff {
  NetSessionParams params;
  NetPlayerTable table;
  uint32_t role = 0;  // kLoungeHost, kLoungeGuest or kLoungeSpectator
  // Host: per guest in player order.
  uint32_t guestTokens[3] = {};
  uint32_t guestAddresses[3] = {};
  uint32_t guestPorts[3] = {};
  // Guest and spectator.
  uint32_t token = 0;
  uint32_t userId = 0;
  uint32_t hostAddress = 0;
  uint32_t mappedPort = kLoungePortNone;
};

// Reads the records, each of which must be waiting already: false without the lounge, for a missing
// record, a kind out of order, fewer than 2 or more than 4 players, or a host record whose peer count
// is not the player count minus 1.
bool netReadHandoff(Config* config, NetHandoff* handoff);

// The set-up of each role; an empty slot is a role this build cannot play (its set-up fails).
using NetRoleSetup = Net* (*)(System* system, const NetHandoff& handoff);
struct NetRoleSetups {
  NetRoleSetup host = nullptr;
  NetRoleSetup guest = nullptr;
  NetRoleSetup spectator = nullptr;
};
NetRoleSetups netDefaultRoleSetups();

// Net::create: null when the lounge did not start the program or the hand-off is malformed (nothing
// is written to the lounge then). A failed set-up writes status 6 and ends the program (LExceptGame).
Net* netCreate(System* system, const NetRoleSetups& setups = netDefaultRoleSetups());
