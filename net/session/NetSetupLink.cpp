/*
 * Runs the set-up steps on the vel UDP session calls. `listen` opens the host's sockets.
 * `introduce` chains `connect`, `hello`, `releaseOtherPath`, `sendConfirm` and `awaitWelcome`,
 * stopping at the first code that is not `kNetOk`. Each loop pairs `update`, which runs the
 * receive and send halves of the main session and the keep-alive, with `wait`, which reports
 * cancellation. The link owns `keepAlive_`, `main_` and `second_` until `handOver` clears them, so
 * the destructor frees only what was not handed over.
 */
#include "net/session/NetSetupLink.h"

#include "app/Config.h"
#include "framework/core/velCore.h"
#include "framework/socket/velUdpSession.h"

// ---- Set-up steps -------------------------------------------------------------------------------

NetSetupLink::~NetSetupLink() {
  // The keep-alive record, which may run on `second_`, is deleted before the sessions are closed.
  delete keepAlive_;
  if (second_ != nullptr) velUdpClose(second_);
  if (main_ != nullptr) velUdpClose(main_);
}

// False both without a configuration and when the write itself fails; callers turn false into
// `kNetNoMemory`.
bool NetSetupLink::status(uint32_t kind) { return config_ != nullptr && config_->writeLoungeData(kind); }

uint32_t NetSetupLink::gameId() const {
  return config_ != nullptr ? static_cast<uint32_t>(config_->gameId) : 0;
}

uint32_t NetSetupLink::gameVersion() const { return config_ != nullptr ? config_->gameVersion : 0; }

NetSetupLink::Received NetSetupLink::receive() {
  Received received;
  // Both receive halves run before any send, and `send` then updates only the sessions that
  // reported alive.
  received.alive = velUdpUpdateRecv(main_);
  received.keep = keepAlive_->step();
  return received;
}

void NetSetupLink::send(Received received) {
  if (received.alive) velUdpUpdateSend(main_);
  if (received.keep) velUdpUpdateSend(keepAlive_->session);
}

bool NetSetupLink::wait() {
  for (uint32_t i = 0; i < waitRounds_; ++i) {
    // The sessions go on between the steps of a long wait (a spectator's second): updated once a
    // second, a session gave up on a silent host only after ten minutes, and the host's listener,
    // which hears nothing from a peer for five seconds, gave up on a spectator whose few datagrams
    // the link lost.
    if (i > 0) update();
    // A cancelled step ends the whole wait at once, even in the middle of its rounds.
    if (!netSetupWaitStep(config_, 100)) return false;
  }
  return true;
}

uint32_t NetSetupLink::listen(const NetSessionParams& params, int32_t port) {
  // The keep-alive record exists before any socket opens, so a socket failure still leaves it for
  // the destructor.
  keepAlive_ = new NetKeepAlive;
  keepAlive_->init(params);
  if (velUdpListen(&main_, port, &kNetSessionParams) != VEL_OK) {
    // Cleared so that the destructor never closes a session that failed to open.
    main_ = nullptr;
    return kNetSocket;
  }
  if (params.complete()) {
    // Only the low 16 bits of the lounge's local port are used, e.g. 0x12345 listens on 0x2345.
    if (velUdpListen(&second_, static_cast<int32_t>(params.localPort & 0xFFFF), &kNetSessionParams) !=
        VEL_OK) {
      second_ = nullptr;
      return kNetSocket;
    }
    keepAlive_->start(second_);
  }
  // `listen` succeeds only if the lounge also takes the host-started status.
  return status(kStatusHostStarted) ? kNetOk : kNetNoMemory;
}

uint32_t NetSetupLink::introduce(const Introduction& introduction, VelUdpSession** connected,
                                 NetWelcome* welcome) {
  if (const uint32_t code = connect(introduction, connected); code != kNetOk) return code;
  if (const uint32_t code = hello(*connected, introduction); code != kNetOk) return code;
  if (const uint32_t code = releaseOtherPath(*connected); code != kNetOk) return code;
  if (const uint32_t code = sendConfirm(*connected); code != kNetOk) return code;
  return awaitWelcome(*connected, introduction.playerCount, welcome);
}

uint32_t NetSetupLink::connect(const Introduction& introduction, VelUdpSession** connected) {
  const NetSessionParams& params = introduction.params;
  const char16_t* host = introduction.host;
  const uint32_t mappedPort = introduction.mappedPort;
  *connected = nullptr;
  keepAlive_ = new NetKeepAlive;
  keepAlive_->init(params);
  if (velUdpConnect(&main_, host, introduction.hostPort, &kNetSessionParams) != VEL_OK) {
    main_ = nullptr;
    return kNetSocket;
  }
  if (params.complete() && mappedPort != kLoungePortNone) {
    // The second path goes from the local port to the host's mapped port, and only when the host
    // announced one.
    if (velUdpConnectFrom(&kNetSessionParams, static_cast<int32_t>(mappedPort & 0xFFFF), &second_, host,
                          static_cast<int32_t>(params.localPort & 0xFFFF)) != VEL_OK) {
      second_ = nullptr;
      return kNetSocket;
    }
    keepAlive_->start(second_);
  }
  if (!status(kStatusClientStarted)) return kNetNoMemory;
  while (*connected == nullptr) {
    update();
    if (!wait()) return kNetCancelled;
    // The main session is polled before the second, so when both connect in one round `main_`
    // wins.
    for (VelUdpSession* session : {main_, second_}) {
      if (session == nullptr) continue;
      const int32_t result = velUdpPollConnect(session);
      if (result == VEL_OK) {
        *connected = session;
        break;
      }
      // Any poll result other than `VEL_OK` or `VEL_RETRY` fails the connect, even if the other
      // path might still succeed.
      if (result != VEL_RETRY) return kNetConnect;
    }
  }
  return status(kStatusConnected) ? kNetOk : kNetNoMemory;
}

uint32_t NetSetupLink::hello(VelUdpSession* connected, const Introduction& introduction) {
  const HelloPace pace = introduction.pace;
  for (;;) {
    update();
    uint8_t reply[4];
    uint32_t size = 0;
    if (velUdpRecv(connected, &size, reply, sizeof reply) != VEL_OK) return kNetDisconnected;
    // An empty receive means nothing has arrived yet; any non-empty reply that does not decode to
    // `kHelloAccepted` is a protocol error.
    if (size != 0) {
      uint32_t word = 0;
      if (!netDecodeWord(reply, size, &word) || static_cast<int32_t>(word) != kHelloAccepted)
        return kNetProtocol;
      return kNetOk;
    }
    if (pace == HelloPace::kWaitThenOffer && !wait()) return kNetCancelled;
    if (!netSessionConnected(connected)) return kNetDisconnected;
    // The hello is offered only when the unreliable room holds it plus two bytes; otherwise this
    // round only waits.
    if (netUnreliableRoom(connected) >= 2 + kHelloSize) {
      uint8_t message[kHelloSize];
      netEncodeHello(message, introduction.helloKind, introduction.token, introduction.userId);
      velUdpSend(connected, nullptr, 0, message, sizeof message);
      if (pace == HelloPace::kOfferThenWait) update();
    }
    if (pace == HelloPace::kOfferThenWait && !wait()) return kNetCancelled;
  }
}

uint32_t NetSetupLink::releaseOtherPath(VelUdpSession* connected) {
  VelUdpSession* other = connected == main_ ? second_ : main_;
  if (other == nullptr) return kNetOk;
  // 16 rounds of 10 ms steps, about 160 ms, of release messages, sent only while the other path is
  // connected and has room.
  for (int i = 0; i < 16; ++i) {
    update();
    if (!netSetupWaitStep(config_, 10)) return kNetCancelled;
    if (netSessionConnected(other) && netUnreliableRoom(other) >= 2 + kHelloSize) {
      uint8_t release[kHelloSize];
      netEncodeHello(release, kPathRelease, 0, 0);
      velUdpSend(other, nullptr, 0, release, sizeof release);
    }
  }
  return kNetOk;
}

uint32_t NetSetupLink::sendConfirm(VelUdpSession* connected) {
  if (!status(kStatusHandshake)) return kNetNoMemory;
  uint8_t confirm[kConfirmSize];
  netEncodeConfirm(confirm, gameId(), gameVersion());
  // The confirm goes in the first data pair of `velUdpSend`, while the hello and release go in the
  // second.
  return velUdpSend(connected, confirm, sizeof confirm, nullptr, 0) == VEL_OK ? kNetOk : kNetDisconnected;
}

uint32_t NetSetupLink::awaitWelcome(VelUdpSession* connected, uint32_t playerCount, NetWelcome* welcome) {
  for (;;) {
    update();
    uint8_t buffer[kWelcomeSize];
    uint32_t size = 0;
    if (velUdpRecv(connected, &size, buffer, sizeof buffer) != VEL_OK) return kNetDisconnected;
    if (size != 0) {
      if (!netDecodeWelcome(buffer, size, welcome)) return kNetProtocol;
      // The checks run in order: game id, then version, then a player count above the table's
      // maximum or different from the lounge's.
      if (welcome->gameId != gameId()) return kNetImproper;
      if (welcome->gameVersion != gameVersion()) return kNetVersion;
      if (welcome->playerCount > NetPlayerTable::kMaxPlayers || welcome->playerCount != playerCount)
        return kNetProtocol;
      return kNetOk;
    }
    if (!wait()) return kNetCancelled;
  }
}

uint32_t NetSetupLink::flush(VelUdpSession* connected) {
  for (;;) {
    update();
    if (!netSessionConnected(connected)) return kNetDisconnected;
    if (netSendQueueEmpty(connected)) break;
    if (!wait()) return kNetCancelled;
  }
  // Runs only once the send queue is empty and the session is still connected.
  netDiscardUnreliable(connected);
  return kNetOk;
}

void NetSetupLink::handOver(NetKeepAlive** keepAlive, VelUdpSession** mainSession,
                            VelUdpSession** secondSession) {
  *keepAlive = keepAlive_;
  *mainSession = main_;
  *secondSession = second_;
  // Cleared so that the destructor no longer deletes or closes what the role now owns.
  keepAlive_ = nullptr;
  main_ = nullptr;
  second_ = nullptr;
}
