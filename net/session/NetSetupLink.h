// The sockets and the keep-alive record of a role's set-up and the steps the host, the guest and the
// spectator take alike: listening, connecting, the hello, the path release, the confirm, the welcome
// and the flush of the send queue.
#pragma once

#include <cstdint>

#include "framework/memory/velMemory.h"
#include "framework/socket/velUdpSession.h"
#include "net/session/LoungeRecord.h"
#include "net/session/NetProtocol.h"
#include "net/session/NetWait.h"

class Config;
class System;

// How a guest or a spectator reaches the host and who it is, from the lounge's hand-off.
struct NetClientSetupArgs {
  const char16_t* host = nullptr;  // dotted IPv4 text
  NetSessionParams params;
  System* system = nullptr;
  NetPlayerTable table;
  uint32_t token = 0;
  uint32_t userId = 0;
  uint32_t mappedPort = kLoungePortNone;    // the host's second (mapped) UDP port
  int32_t hostPort = 14141;                 // the host's main UDP port
  VelAllocator* streamAllocator = nullptr;  // a spectator's stream ring's memory; null: the C heap
};

// The sockets and the keep-alive record of a role's set-up, and the steps the host, the guest and
// the spectator take alike. The set-up owns them until `handOver` gives them to the role.
class NetSetupLink {
 public:
  // waitRounds: how many set-up wait steps of 100 ms make one wait of the connect, hello, welcome
  // and flush loops.
  NetSetupLink(Config* config, uint32_t waitRounds) : config_(config), waitRounds_(waitRounds) {}
  ~NetSetupLink();
  NetSetupLink(const NetSetupLink&) = delete;
  NetSetupLink& operator=(const NetSetupLink&) = delete;

  Config* config() const { return config_; }
  VelUdpSession* mainSession() const { return main_; }
  VelUdpSession* secondSession() const { return second_; }
  // Writes a lounge status; false without a lounge link.
  bool status(uint32_t kind);
  // The confirm record's values from the configuration (0 without one).
  uint32_t gameId() const;
  uint32_t gameVersion() const;

  // The main session's receive update and the keep-alive step, then the send updates of those
  // that are alive; `update` runs both halves at once.
  struct Received {
    bool alive = false;
    bool keep = false;
  };
  Received receive();
  void send(Received received);
  void update() { send(receive()); }
  // One wait of the set-up loops; false when the set-up was cancelled.
  bool wait();

  // The host's sockets: listens on the main port, and on the lounge's local port when its session
  // parameters are complete (the keep-alive record runs there); then status 0.
  uint32_t listen(const NetSessionParams& params, int32_t port);
  // A client's way to the host and who it is: a guest waits before each offer of its hello, a
  // spectator sends each offer at once and waits after it.
  enum class HelloPace { kWaitThenOffer, kOfferThenWait };
  struct Introduction {
    const char16_t* host = nullptr;  // dotted IPv4 text
    int32_t hostPort = 0;
    uint32_t mappedPort = kLoungePortNone;
    NetSessionParams params;
    int32_t helloKind = 0;
    uint32_t token = 0;
    uint32_t userId = 0;
    HelloPace pace = HelloPace::kWaitThenOffer;
    uint32_t playerCount = 0;  // the lounge's

    // From a client's set-up arguments (host, ports, session parameters, token, user id, table).
    static Introduction of(const NetClientSetupArgs& args, int32_t helloKind, HelloPace pace) {
      Introduction introduction;
      introduction.host = args.host;
      introduction.hostPort = args.hostPort;
      introduction.mappedPort = args.mappedPort;
      introduction.params = args.params;
      introduction.helloKind = helloKind;
      introduction.token = args.token;
      introduction.userId = args.userId;
      introduction.pace = pace;
      introduction.playerCount = args.table.count;
      return introduction;
    }
  };
  // A client's steps up to the host's welcome: the sockets (status 1), the connection (status 2),
  // the hello until the host accepts it, the release of the path not in use, the confirm (status 3)
  // and the welcome, checked against the game id, the version and the player count.
  uint32_t introduce(const Introduction& introduction, VelUdpSession** connected, NetWelcome* welcome);
  // Waits until the reliable send queue is empty, then drops the received unreliable data.
  uint32_t flush(VelUdpSession* connected);

  // Gives the sockets and the keep-alive record away; the set-up no longer closes them.
  void handOver(NetKeepAlive** keepAlive, VelUdpSession** mainSession, VelUdpSession** secondSession);

 private:
  uint32_t connect(const Introduction& introduction, VelUdpSession** connected);
  uint32_t hello(VelUdpSession* connected, const Introduction& introduction);
  uint32_t releaseOtherPath(VelUdpSession* connected);
  uint32_t sendConfirm(VelUdpSession* connected);
  uint32_t awaitWelcome(VelUdpSession* connected, uint32_t playerCount, NetWelcome* welcome);

  Config* config_;
  uint32_t waitRounds_;
  NetKeepAlive* keepAlive_ = nullptr;
  VelUdpSession* main_ = nullptr;
  VelUdpSession* second_ = nullptr;
};
