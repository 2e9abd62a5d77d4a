// The host of the match (player 0): serverSetup accepts the guests the lounge named, checks their
// game, measures their latency and tells everybody the result; NetDeliverServer then runs the host
// side of the lockstep session, produces one input frame per game frame, broadcasts it to the guests
// and records the match for the spectator relay.
#pragma once

#include <cstdint>

#include "net/session/NetSession.h"
#include "net/session/NetSetupLink.h"
#include "net/session/NetSpectatorRelay.h"

class NetDeliverServer final : public NetDeliverRole {
 public:
  explicit NetDeliverServer(System* system) : NetDeliverRole(system) {}
  ~NetDeliverServer() override = default;

  // Creates the session data (delay = the largest latency of the table), takes over the listeners,
  // the keep-alive record, the relay and the accepted sessions (one per guest, in player order) and
  // starts the worker. False after closing, logging and reporting the failure.
  bool init(System* system, VelUdpSession* mainListener, VelUdpSession* secondListener,
            NetKeepAlive* keepAlive, const NetPlayerTable& table, uint32_t guestCount,
            VelUdpSession* const* accepted, NetSpectatorRelay* relay);

  int32_t getId() override { return 0; }
  // Marks the host ready (the worker then sends the seed) and waits like every role.
  void waitReady() override;
};

struct NetServerSetupArgs {
  System* system = nullptr;
  NetPlayerTable table;
  NetSessionParams params;
  // Per guest, in player order (guest k is player k + 1).
  uint32_t guestTokens[3] = {};
  uint32_t guestAddresses[3] = {};
  uint32_t guestPorts[3] = {kLoungePortNone, kLoungePortNone, kLoungePortNone};
  int32_t port = 14141;  // the main listener's UDP port
};

// The host's set-up; null after reporting its failure to the lounge.
NetDeliverServer* serverSetup(const NetServerSetupArgs& args);
