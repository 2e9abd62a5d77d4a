// A guest of the match (players 1 to 3): clientSetup reaches the host, introduces itself, checks the
// host's game, measures its latency and receives the players' connect info; NetDeliverClient then
// runs the guest side of the lockstep session.
#pragma once

#include <cstdint>

#include "net/session/NetSession.h"
#include "net/session/NetSetupLink.h"

class NetDeliverClient final : public NetDeliverRole {
 public:
  explicit NetDeliverClient(System* system) : NetDeliverRole(system) {}
  ~NetDeliverClient() override = default;

  // Creates the session data over the sessions (the connected one is the main or the second) and
  // starts the worker. False after closing, logging and reporting the failure.
  bool init(System* system, VelUdpSession* connected, VelUdpSession* mainSession,
            VelUdpSession* secondSession, NetKeepAlive* keepAlive, const NetPlayerTable& table,
            uint32_t ownIndex);

  int32_t getId() override { return static_cast<int32_t>(ownIndex_); }

 private:
  uint32_t ownIndex_ = 0;
};

// The guest's set-up; null after reporting its failure to the lounge.
NetDeliverClient* clientSetup(const NetClientSetupArgs& args);
