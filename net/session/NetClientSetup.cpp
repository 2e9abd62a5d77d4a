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
// Probe echoes to collect before the average latency is reported.
constexpr uint32_t kProbeSamples = 300;

// Runs the guest's set-up steps in order and keeps the connection role only when every step
// succeeds. table_ is a copy of the hand-off's player table, which measure fills in before it goes
// to the role.
class ClientSetup {
 public:
  explicit ClientSetup(const NetClientSetupArgs& args)
      : args_(args), link_(args.system != nullptr ? args.system->config : nullptr, 1), table_(args.table) {}

  // Returns the role on success, giving up ownership. On failure the partly built role is
  // destroyed and the failure code's status goes to the lounge.
  NetDeliverClient* run() {
    const uint32_t code = steps();
    if (code == kNetOk) return role_.release();
    role_.reset();
    if (link_.config() != nullptr) link_.config()->writeLoungeData(netErrorStatus(code));
    return nullptr;
  }

 private:
  // Returns kNetOk or the first failing step's code.
  uint32_t steps() {
    VelUdpSession* connected = nullptr;
    NetWelcome welcome;
    if (const uint32_t code = link_.introduce(
            NetSetupLink::Introduction::of(args_, kGuestHello, NetSetupLink::HelloPace::kWaitThenOffer),
            &connected, &welcome);
        code != kNetOk)
      return code;
    // A welcome that puts this guest outside the player count is a protocol error.
    if (welcome.playerIndex >= welcome.playerCount) return kNetProtocol;
    if (!link_.status(kStatusHandshake)) return kNetNoMemory;

    if (const uint32_t code = measure(connected); code != kNetOk) return code;
    if (const uint32_t code = link_.flush(connected); code != kNetOk) return code;

    // The role is created only after measuring and flushing have succeeded.
    role_ = std::make_unique<NetDeliverClient>(args_.system);
    NetKeepAlive* keepAlive = nullptr;
    VelUdpSession* mainSession = nullptr;
    VelUdpSession* secondSession = nullptr;
    // The role's session data owns them from here on, even when init fails.
    link_.handOver(&keepAlive, &mainSession, &secondSession);
    if (!role_->init(args_.system, connected, mainSession, secondSession, keepAlive, table_,
                     welcome.playerIndex)) {
      // role_ already holds the sessions at this point, so run's reset frees them.
      return kNetCancelled;
    }
    return kNetOk;
  }

  // The latency loop: 300 probe echoes, the report, then the connect info of every player.
  uint32_t measure(VelUdpSession* connected) {
    VelFrameController ticks;
    velFrameControllerInit(120, &ticks);
    // The probe number grows by one each sampling round. An echo carrying an earlier number
    // therefore measures rounds elapsed.
    uint32_t probe = 1;
    uint32_t sum = 0;
    uint32_t samples = 0;
    for (bool done = false; !done;) {
      const NetSetupLink::Received received = link_.receive();
      for (;;) {
        uint8_t buffer[VEL_UDP_MAX_MESSAGE];
        uint32_t size = 0;
        // A failing receive ends the set-up. A zero size means the queue is empty for this round.
        if (velUdpRecv(connected, &size, buffer, sizeof buffer) != VEL_OK) return kNetDisconnected;
        if (size == 0) break;
        uint32_t echo = 0;
        NetConnectInfo info;
        if (netDecodeWord(buffer, size, &echo)) {
          // Echoes arriving after the 300th sample are dropped.
          if (samples >= kProbeSamples) continue;
          // Half the round trip, rounded up. Probe 10 echoing 4 adds (10 - 4 + 1) / 2 = 3.
          sum += (probe - echo + 1) / 2;
          if (++samples == kProbeSamples) {
            // Rounds the mean to the nearest whole. A sum of 750 gives (750 + 150) / 300 = 3.
            const uint32_t latency = (sum + kProbeSamples / 2) / kProbeSamples;
            uint8_t report[4];
            // The report is the latency in four little-endian bytes, passed in the first payload
            // slot of velUdpSend.
            report[0] = static_cast<uint8_t>(latency);
            report[1] = static_cast<uint8_t>(latency >> 8);
            report[2] = static_cast<uint8_t>(latency >> 16);
            report[3] = static_cast<uint8_t>(latency >> 24);
            if (velUdpSend(connected, report, sizeof report, nullptr, 0) != VEL_OK) return kNetDisconnected;
          }
        } else if (samples >= kProbeSamples && netDecodeConnectInfo(buffer, size, &info)) {
          // Every latency is checked before any is stored, so a refused connect info leaves table_
          // untouched.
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
          // The rest of the round still runs; the loop ends after this round.
          done = true;
        } else {
          // Anything else, including connect info that arrives before sampling finishes, is a
          // protocol error.
          return kNetProtocol;
        }
      }
      if (samples < kProbeSamples) {
        if (!netSessionConnected(connected)) return kNetDisconnected;
        // A probe goes out only when the room holds its 4 bytes plus 2 more. Otherwise this round
        // sends none, but the number still advances.
        if (netUnreliableRoom(connected) >= 2 + 4) {
          const uint8_t message[4] = {static_cast<uint8_t>(probe), static_cast<uint8_t>(probe >> 8),
                                      static_cast<uint8_t>(probe >> 16), static_cast<uint8_t>(probe >> 24)};
          velUdpSend(connected, nullptr, 0, message, sizeof message);
        }
        ++probe;
      }
      link_.send(received);
      // A false wait step means the set-up was cancelled.
      if (!netSetupWaitStep(link_.config(), 0)) return kNetCancelled;
      netPaceTick(&ticks);
    }
    return kNetOk;
  }

  const NetClientSetupArgs& args_;
  NetSetupLink link_;
  NetPlayerTable table_;
  std::unique_ptr<NetDeliverClient> role_;
};

}  // namespace

// The setup object is a temporary, so its link and an unreturned role are destroyed before this
// returns.
NetDeliverClient* clientSetup(const NetClientSetupArgs& args) { return ClientSetup(args).run(); }
