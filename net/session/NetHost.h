// The host of the match (player 0): serverSetup accepts the guests the lounge named, checks their
// game, measures their latency and tells everybody the result; NetDeliverServer then runs the host
// side of the lockstep session, produces one input frame per game frame, broadcasts it to the guests
// and records the match for the spectator relay.
#pragma once

#include <cstdint>

#include "net/session/NetSession.h"
#include "net/session/NetSpectatorRelay.h"

class NetDeliverServer final : public NetRole {
 public:
  explicit NetDeliverServer(System* system) : system_(system) {}
  ~NetDeliverServer() override = default;

  // Creates the session data (delay = the largest latency of the table), takes over the listeners,
  // the keep-alive record, the relay and the accepted sessions (one per guest, in player order) and
  // starts the worker. False after closing, logging and reporting the failure.
  bool init(System* system, VelUdpSession* mainListener, VelUdpSession* secondListener,
            NetKeepAlive* keepAlive, const NetPlayerTable& table, uint32_t guestCount,
            VelUdpSession* const* accepted, NetSpectatorRelay* relay);

  void close() override { deliver_.close(); }
  void setLocalInput(const InputButtonSource& source) override { deliver_.setLocalInput(source); }
  int32_t getCount() override { return deliver_.getCount(); }
  int32_t getId() override { return 0; }
  uint32_t getUserId(int32_t player) override { return deliver_.getUserId(player); }
  const char16_t* getUserName(int32_t player) override { return deliver_.getUserName(player); }
  int32_t getConnect(int32_t player) override { return deliver_.getConnect(player); }
  uint32_t getLatency(int32_t player) override { return deliver_.getLatency(player); }
  uint32_t getDelay() override { return deliver_.getDelay(); }
  // Marks the host ready (the worker then sends the seed) and waits like every role.
  void waitReady() override;
  void finish() override { deliver_.finish(); }
  uint32_t getRandomSeed() override { return deliver_.getRandomSeed(); }
  void start() override { deliver_.start(); }
  bool isReady() override { return deliver_.isReady(); }
  bool sync() override { return deliver_.sync(); }
  bool getInputSource(int32_t player, InputButtonSource* source) override {
    return deliver_.getInputSource(player, source);
  }

  DataCommon* data() const { return deliver_.data(); }

 private:
  System* system_;
  NetDeliver deliver_{nullptr};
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
