// Datagram sessions over real UDP on 127.0.0.1, with 0 % and 5 % of the packets dropped on the
// way out: reliable messages delivered per second, and the round trip of one message echoed back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/socket/velSocket.h"
#include "framework/socket/velUdpSession.h"
#include "platform/Socket.h"

namespace {

constexpr VelUdpParams kParams{1023, 256, 256, 600, 11776};

// The system's UDP, losing a seeded share of the datagrams it is asked to send.
class DroppingTransport final : public platform::DatagramTransport {
 public:
  // percent is compared with a value from 0 to 99, so 0 never drops a datagram and 100 or more
  // drops every one.
  explicit DroppingTransport(uint32_t percent) : percent_(percent) {}
  platform::SocketHandle open() override { return inner_.open(); }
  uint16_t bind(platform::SocketHandle s, uint16_t port) override { return inner_.bind(s, port); }
  void close(platform::SocketHandle s) override { inner_.close(s); }
  platform::SocketStatus receiveFrom(platform::SocketHandle s, uint8_t* buffer, size_t capacity, size_t& size,
                                     platform::SocketAddress& from) override {
    return inner_.receiveFrom(s, buffer, capacity, size, from);
  }
  size_t receiveMany(platform::SocketHandle s, uint8_t* buffer, size_t capacity,
                     platform::ReceivedDatagram* out, size_t count, platform::SocketStatus& end) override {
    return inner_.receiveMany(s, buffer, capacity, out, count, end);
  }
  platform::SocketStatus sendTo(platform::SocketHandle s, const uint8_t* data, size_t size,
                                const platform::SocketAddress& to) override {
    // One 64-bit linear congruential step from the fixed seed 12345, so every run drops the same
    // sequence of datagrams. Only the upper bits (>> 33) pick the drop, because an LCG's low bits
    // repeat with short periods.
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // A dropped datagram still reports ok, so the session sees it as sent and lost on the way, as
    // on a real wire.
    if ((state_ >> 33) % 100 < percent_) return platform::SocketStatus::ok;
    return inner_.sendTo(s, data, size, to);
  }

 private:
  platform::DatagramTransport& inner_ = platform::systemDatagramTransport();
  uint32_t percent_;
  uint64_t state_ = 12345;
};

// One thread drives both ends. The listener binds port 0, the client connects to the port the
// listener actually got, and the accepted end becomes peer.
struct Pair {
  VelUdpSession* listener = nullptr;
  VelUdpSession* client = nullptr;
  VelUdpSession* peer = nullptr;

  bool open() {
    if (velUdpListen(&listener, 0, &kParams) != VEL_OK) return false;
    if (velUdpConnect(&client, u"127.0.0.1", listener->remote.port, &kParams) != VEL_OK) return false;
    // Updates both sessions in turn, up to 100000 rounds, until accept has produced peer and the
    // client reports its connection complete.
    for (int i = 0; i < 100000 && (peer == nullptr || velUdpPollConnect(client) != VEL_OK); ++i) {
      velUdpUpdate(client);
      velUdpUpdate(listener);
      if (peer == nullptr) velUdpAccept(listener, &peer);
    }
    // Both conditions are checked again because the loop can also end by running out of rounds.
    return peer != nullptr && velUdpPollConnect(client) == VEL_OK;
  }
  ~Pair() {
    velUdpClose(client);
    velUdpClose(listener);
  }
};

void BM_ReliableThroughput(benchmark::State& state) {
  velSocketInit();
  // The transport is installed before the sessions open, so the handshake also loses datagrams.
  DroppingTransport transport(static_cast<uint32_t>(state.range(0)));
  platform::setDatagramTransport(&transport);
  {
    Pair pair;
    if (!pair.open()) {
      state.SkipWithError("no loopback session");
    } else {
      const std::vector<uint8_t> message(64, 0x5A);
      std::vector<uint8_t> buffer(256);
      int64_t delivered = 0;
      for (auto _ : state) {
        // Queues messages until velUdpSend stops returning VEL_OK, so every iteration offers as
        // much as the client takes.
        while (velUdpSend(pair.client, message.data(), 64, nullptr, 0) == VEL_OK) {
        }
        velUdpUpdate(pair.client);
        velUdpUpdate(pair.listener);
        uint32_t size = 0;
        while (velUdpRecv(pair.peer, &size, buffer.data(), 256) == VEL_OK && size != 0) ++delivered;
        // A client that has dropped its connection ends the run with an error instead of counting
        // zeros forever.
        if (pair.client->socket->state != VEL_SOCKET_CONNECTED) {
          state.SkipWithError("session closed");
          break;
        }
      }
      state.SetItemsProcessed(delivered);
      // Each iteration is one update of each end, so this counter is the number of messages
      // delivered per update.
      state.counters["messages/update"] =
          benchmark::Counter(static_cast<double>(delivered) / static_cast<double>(state.iterations()));
    }
  }
  platform::setDatagramTransport(nullptr);
}
BENCHMARK(BM_ReliableThroughput)->ArgName("loss%")->Arg(0)->Arg(5);

void BM_RoundTrip(benchmark::State& state) {
  velSocketInit();
  DroppingTransport transport(static_cast<uint32_t>(state.range(0)));
  platform::setDatagramTransport(&transport);
  {
    Pair pair;
    if (!pair.open()) {
      state.SkipWithError("no loopback session");
    } else {
      uint8_t buffer[256];
      int64_t updates = 0;
      for (auto _ : state) {
        const uint8_t ping[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // The ping is queued and only goes out in the next update.
        velUdpSend(pair.client, ping, sizeof ping, nullptr, 0);
        uint32_t size = 0;
        bool back = false;
        for (int i = 0; i < 100000 && !back; ++i) {
          velUdpUpdate(pair.client);
          velUdpUpdate(pair.listener);
          ++updates;
          // The peer echoes every message it received back to the client in the same round.
          while (velUdpRecv(pair.peer, &size, buffer, sizeof buffer) == VEL_OK && size != 0) {
            velUdpSend(pair.peer, buffer, size, nullptr, 0);
          }
          // Only one client read is made per round; any other echo waits for a later round.
          back = velUdpRecv(pair.client, &size, buffer, sizeof buffer) == VEL_OK && size != 0;
        }
        if (!back) {
          state.SkipWithError("no echo");
          break;
        }
      }
      // The number of update rounds one echo needed, averaged over the iterations.
      state.counters["updates/round trip"] =
          benchmark::Counter(static_cast<double>(updates) / static_cast<double>(state.iterations()));
    }
  }
  platform::setDatagramTransport(nullptr);
}
BENCHMARK(BM_RoundTrip)->ArgName("loss%")->Arg(0)->Arg(5);

}  // namespace
