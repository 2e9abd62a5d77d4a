// A guest of the match (players 1 to 3): clientSetup reaches the host, introduces itself, checks the
// host's game, measures its latency and receives the players' connect info; NetDeliverClient then
// runs the guest side of the lockstep session.
#pragma once

#include <cstdint>

#include "net/session/NetSession.h"

class NetDeliverClient final : public NetRole {
 public:
  explicit NetDeliverClient(System* system);
  ~NetDeliverClient() override = default;

  // Creates the session data over the sessions (the connected one is the main or the second) and
  // starts the worker. False after closing, logging and reporting the failure.
  bool init(System* system, VelUdpSession* connected, VelUdpSession* mainSession,
            VelUdpSession* secondSession, NetKeepAlive* keepAlive, const NetPlayerTable& table,
            uint32_t ownIndex);

  void close() override { deliver_.close(); }
  void setLocalInput(const InputButtonSource& source) override { deliver_.setLocalInput(source); }
  int32_t getCount() override { return deliver_.getCount(); }
  int32_t getId() override { return static_cast<int32_t>(ownIndex_); }
  uint32_t getUserId(int32_t player) override { return deliver_.getUserId(player); }
  const char16_t* getUserName(int32_t player) override { return deliver_.getUserName(player); }
  int32_t getConnect(int32_t player) override { return deliver_.getConnect(player); }
  uint32_t getLatency(int32_t player) override { return deliver_.getLatency(player); }
  uint32_t getDelay() override { return deliver_.getDelay(); }
  void waitReady() override { deliver_.waitReady(); }
  void finish() override { deliver_.finish(); }
  uint32_t getRandomSeed() override { return deliver_.getRandomSeed(); }
  void start() override { deliver_.start(); }
  bool isReady() override { return deliver_.isReady(); }
  bool sync() override { return deliver_.sync(); }
  bool getInputSource(int32_t player, InputButtonSource* source) override {
    return deliver_.getInputSource(player, source);
  }

  // The session data (null once closed); tests read its state through it.
  DataCommon* data() const { return deliver_.data(); }

 private:
  System* system_;
  uint32_t ownIndex_ = 0;
  NetDeliver deliver_{nullptr};
};

struct NetClientSetupArgs {
  const char16_t* host = nullptr;  // dotted IPv4 text
  NetSessionParams params;
  System* system = nullptr;
  NetPlayerTable table;
  uint32_t token = 0;
  uint32_t userId = 0;
  uint32_t mappedPort = kLoungePortNone;  // the host's second (mapped) UDP port
  int32_t hostPort = 14141;               // the host's main UDP port
};

// The guest's set-up; null after reporting its failure to the lounge.
NetDeliverClient* clientSetup(const NetClientSetupArgs& args);
