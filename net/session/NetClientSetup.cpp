// The guest's set-up: connect (main port, and the mapped port when the lounge gave one), hello,
// path release, confirm, welcome check, latency measurement and connect info.
#include <memory>

#include "app/Config.h"
#include "app/System.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/socket/velUdpSession.h"
#include "net/session/NetGuest.h"

namespace {

// Latencies beyond this many frames cannot come from a live session (it times out first); a
// connect info naming one is refused before it can size the delay line.
constexpr uint32_t kMaxLatency = 300;
constexpr uint32_t kProbeSamples = 300;

class ClientSetup {
 public:
  explicit ClientSetup(const NetClientSetupArgs& args)
      : args_(args), config_(args.system != nullptr ? args.system->config : nullptr), table_(args.table) {}

  ~ClientSetup() {
    delete keepAlive_;
    if (second_ != nullptr) velUdpClose(second_);
    if (main_ != nullptr) velUdpClose(main_);
  }

  NetDeliverClient* run() {
    const uint32_t code = steps();
    if (code == kNetOk) return role_.release();
    role_.reset();
    if (config_ != nullptr) config_->writeLoungeData(netErrorStatus(code));
    return nullptr;
  }

 private:
  bool status(uint32_t kind) { return config_ != nullptr && config_->writeLoungeData(kind); }

  // Main session updates and the keep-alive step.
  void update(bool send) {
    const bool alive = velUdpUpdateRecv(main_);
    const bool keep = keepAlive_->step();
    if (!send) return;
    if (alive) velUdpUpdateSend(main_);
    if (keep) velUdpUpdateSend(keepAlive_->session);
  }

  uint32_t steps() {
    keepAlive_ = new NetKeepAlive;
    keepAlive_->init(args_.params);
    if (velUdpConnect(&main_, args_.host, args_.hostPort, &kNetSessionParams) != VEL_OK) {
      main_ = nullptr;
      return kNetSocket;
    }
    if (args_.params.complete() && args_.mappedPort != kLoungePortNone) {
      if (velUdpConnectFrom(&kNetSessionParams, static_cast<int32_t>(args_.mappedPort & 0xFFFF), &second_,
                            args_.host, static_cast<int32_t>(args_.params.localPort & 0xFFFF)) != VEL_OK) {
        second_ = nullptr;
        return kNetSocket;
      }
      keepAlive_->start(second_);
    }
    if (!status(kStatusClientStarted)) return kNetNoMemory;

    VelUdpSession* connected = nullptr;
    while (connected == nullptr) {
      update(true);
      if (!netSetupWaitStep(config_, 100)) return kNetCancelled;
      for (VelUdpSession* session : {main_, second_}) {
        if (session == nullptr) continue;
        const int32_t result = velUdpPollConnect(session);
        if (result == VEL_OK) {
          connected = session;
          break;
        }
        if (result != VEL_RETRY) return kNetConnect;
      }
    }
    if (!status(kStatusConnected)) return kNetNoMemory;

    // Hello until the host accepts it.
    for (;;) {
      update(true);
      uint8_t reply[4];
      uint32_t size = 0;
      if (velUdpRecv(connected, &size, reply, sizeof reply) != VEL_OK) return kNetDisconnected;
      if (size != 0) {
        uint32_t word = 0;
        if (!netDecodeWord(reply, size, &word) || static_cast<int32_t>(word) != kHelloAccepted)
          return kNetProtocol;
        break;
      }
      if (!netSetupWaitStep(config_, 100)) return kNetCancelled;
      if (!netSessionConnected(connected)) return kNetDisconnected;
      if (netUnreliableRoom(connected) >= 2 + kHelloSize) {
        uint8_t hello[kHelloSize];
        netEncodeHello(hello, kGuestHello, args_.token, args_.userId);
        velUdpSend(connected, nullptr, 0, hello, sizeof hello);
      }
    }

    // Tell the host to drop the path this guest does not use.
    VelUdpSession* other = connected == main_ ? second_ : main_;
    if (other != nullptr) {
      for (int i = 0; i < 16; ++i) {
        const bool alive = velUdpUpdateRecv(main_);
        const bool keep = keepAlive_->step();
        if (alive) velUdpUpdateSend(main_);
        if (keep) velUdpUpdateSend(keepAlive_->session);
        if (!netSetupWaitStep(config_, 10)) return kNetCancelled;
        if (netSessionConnected(other) && netUnreliableRoom(other) >= 2 + kHelloSize) {
          uint8_t release[kHelloSize];
          netEncodeHello(release, kPathRelease, 0, 0);
          velUdpSend(other, nullptr, 0, release, sizeof release);
        }
      }
    }

    if (!status(kStatusHandshake)) return kNetNoMemory;
    const uint32_t gameId = config_ != nullptr ? static_cast<uint32_t>(config_->gameId) : 0;
    const uint32_t gameVersion = config_ != nullptr ? config_->gameVersion : 0;
    uint8_t confirm[kConfirmSize];
    netEncodeConfirm(confirm, gameId, gameVersion);
    if (velUdpSend(connected, confirm, sizeof confirm, nullptr, 0) != VEL_OK) return kNetDisconnected;

    NetWelcome welcome;
    for (;;) {
      update(true);
      uint8_t buffer[kWelcomeSize];
      uint32_t size = 0;
      if (velUdpRecv(connected, &size, buffer, sizeof buffer) != VEL_OK) return kNetDisconnected;
      if (size != 0) {
        if (!netDecodeWelcome(buffer, size, &welcome)) return kNetProtocol;
        if (welcome.gameId != gameId) return kNetImproper;
        if (welcome.gameVersion != gameVersion) return kNetVersion;
        if (welcome.playerCount > NetPlayerTable::kMaxPlayers || welcome.playerCount != table_.count) {
          return kNetProtocol;
        }
        if (welcome.playerIndex >= welcome.playerCount) return kNetProtocol;
        break;
      }
      if (!netSetupWaitStep(config_, 100)) return kNetCancelled;
    }
    if (!status(kStatusHandshake)) return kNetNoMemory;

    if (const uint32_t code = measure(connected); code != kNetOk) return code;

    for (;;) {
      update(true);
      if (!netSessionConnected(connected)) return kNetDisconnected;
      if (netSendQueueEmpty(connected)) break;
      if (!netSetupWaitStep(config_, 100)) return kNetCancelled;
    }
    netDiscardUnreliable(connected);

    role_ = std::make_unique<NetDeliverClient>(args_.system);
    NetKeepAlive* keepAlive = keepAlive_;
    VelUdpSession* mainSession = main_;
    VelUdpSession* secondSession = second_;
    keepAlive_ = nullptr;  // the role's session data owns them from here on, even when init fails
    main_ = nullptr;
    second_ = nullptr;
    if (!role_->init(args_.system, connected, mainSession, secondSession, keepAlive, table_,
                     welcome.playerIndex)) {
      return kNetCancelled;
    }
    return kNetOk;
  }

  // The latency loop: 300 probe echoes, the report, then the connect info of every player.
  uint32_t measure(VelUdpSession* connected) {
    VelFrameController ticks;
    velFrameControllerInit(120, &ticks);
    uint32_t probe = 1;
    uint32_t sum = 0;
    uint32_t samples = 0;
    for (bool done = false; !done;) {
      const bool alive = velUdpUpdateRecv(main_);
      const bool keep = keepAlive_->step();
      for (;;) {
        uint8_t buffer[VEL_UDP_MAX_MESSAGE];
        uint32_t size = 0;
        if (velUdpRecv(connected, &size, buffer, sizeof buffer) != VEL_OK) return kNetDisconnected;
        if (size == 0) break;
        uint32_t echo = 0;
        NetConnectInfo info;
        if (netDecodeWord(buffer, size, &echo)) {
          if (samples >= kProbeSamples) continue;
          sum += (probe - echo + 1) / 2;
          if (++samples == kProbeSamples) {
            const uint32_t latency = (sum + kProbeSamples / 2) / kProbeSamples;
            uint8_t report[4];
            report[0] = static_cast<uint8_t>(latency);
            report[1] = static_cast<uint8_t>(latency >> 8);
            report[2] = static_cast<uint8_t>(latency >> 16);
            report[3] = static_cast<uint8_t>(latency >> 24);
            if (velUdpSend(connected, report, sizeof report, nullptr, 0) != VEL_OK) return kNetDisconnected;
          }
        } else if (samples >= kProbeSamples && netDecodeConnectInfo(buffer, size, &info)) {
          for (uint32_t i = 0; i < NetPlayerTable::kMaxPlayers; ++i) {
            if (info.latency[i] > kMaxLatency) return kNetProtocol;
          }
          for (uint32_t i = 0; i < NetPlayerTable::kMaxPlayers; ++i) {
            table_.players[i].connect = info.connect[i];
            table_.players[i].latency = info.latency[i];
            velLogPrintf(VEL_LOG_INFORMATION,
                         u"Information: [%s] ConnectInfo(%u): Connect(%d), Latency: %uframe", "clientSetup",
                         i, static_cast<int32_t>(info.connect[i]), info.latency[i]);
          }
          done = true;
        } else {
          return kNetProtocol;
        }
      }
      if (samples < kProbeSamples) {
        if (!netSessionConnected(connected)) return kNetDisconnected;
        if (netUnreliableRoom(connected) >= 2 + 4) {
          const uint8_t message[4] = {static_cast<uint8_t>(probe), static_cast<uint8_t>(probe >> 8),
                                      static_cast<uint8_t>(probe >> 16), static_cast<uint8_t>(probe >> 24)};
          velUdpSend(connected, nullptr, 0, message, sizeof message);
        }
        ++probe;
      }
      if (alive) velUdpUpdateSend(main_);
      if (keep) velUdpUpdateSend(keepAlive_->session);
      if (!netSetupWaitStep(config_, 0)) return kNetCancelled;
      velFrameControllerUpdate(&ticks);
      velFrameControllerWait(&ticks);
    }
    return kNetOk;
  }

  const NetClientSetupArgs& args_;
  Config* config_;
  NetPlayerTable table_;
  NetKeepAlive* keepAlive_ = nullptr;
  VelUdpSession* main_ = nullptr;
  VelUdpSession* second_ = nullptr;
  std::unique_ptr<NetDeliverClient> role_;
};

}  // namespace

NetDeliverClient* clientSetup(const NetClientSetupArgs& args) { return ClientSetup(args).run(); }
