// One reliable ordered channel on 127.0.0.1, the datagram session against ENet as the anchor, both
// in the same run and serviced the same way (one thread updates both ends in turn, as fast as it
// can), at 0, 5 and 20 % of the datagrams lost: messages of 64 bytes delivered per second one way,
// and the round trip of an 8-byte message echoed back. Each side loses the same seeded share of
// what it would receive (the session's through its transport, ENet's through its intercept hook).
// Goal: the session's throughput at least equal to ENet's (counter "throughput_ratio" >= 1), with ENet
// at its own MTU (enet_mtu:0) and at the session's datagram size (enet_mtu:1023);
// "rtt_ratio" is ENet's round trip over the session's. "floor_throughput_ratio" is the same ratio for the
// session's exchange done with bare sockets and no session code (the best this wire can reach with the
// system calls an update makes), and "session_of_floor" how much of that floor the session reaches.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/socket/velSocket.h"
#include "framework/socket/velUdpSession.h"
#include "platform/Socket.h"

namespace {

constexpr VelUdpParams kParams{1023, 256, 256, 600, 11776};
constexpr uint32_t kMessages = 1000;   // per throughput round
constexpr uint32_t kRoundTrips = 100;  // per latency round
constexpr uint32_t kMessageSize = 64;
// A run that makes no progress for this long is broken, not slow.
constexpr auto kGiveUp = std::chrono::seconds(60);

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same seeded loss for both: true for `percent` of the calls.
struct Loss {
  uint32_t percent;
  uint64_t state = 12345;
  bool drop() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % 100 < percent;
  }
};

// ---- The datagram session ----------------------------------------------------------------------

// The system's UDP, losing a share of the datagrams it receives.
class DroppingTransport final : public platform::DatagramTransport {
 public:
  explicit DroppingTransport(uint32_t percent) : loss_{percent} {}
  platform::SocketHandle open() override { return inner_.open(); }
  uint16_t bind(platform::SocketHandle s, uint16_t port) override { return inner_.bind(s, port); }
  void close(platform::SocketHandle s) override { inner_.close(s); }
  platform::SocketStatus receiveFrom(platform::SocketHandle s, uint8_t* buffer, size_t capacity, size_t& size,
                                     platform::SocketAddress& from) override {
    for (;;) {
      const platform::SocketStatus status = inner_.receiveFrom(s, buffer, capacity, size, from);
      if (status != platform::SocketStatus::ok || !loss_.drop()) return status;
    }
  }
  // A batch as the system gives it; a lost datagram in it counts as discarded.
  size_t receiveMany(platform::SocketHandle s, uint8_t* buffer, size_t capacity,
                     platform::ReceivedDatagram* out, size_t count, platform::SocketStatus& end) override {
    const size_t got = inner_.receiveMany(s, buffer, capacity, out, count, end);
    for (size_t i = 0; i < got; ++i)
      if (out[i].status == platform::SocketStatus::ok && loss_.drop())
        out[i].status = platform::SocketStatus::tooLong;
    return got;
  }
  platform::SocketStatus sendTo(platform::SocketHandle s, const uint8_t* data, size_t size,
                                const platform::SocketAddress& to) override {
    return inner_.sendTo(s, data, size, to);
  }

 private:
  platform::DatagramTransport& inner_ = platform::systemDatagramTransport();
  Loss loss_;
};

struct SessionPair {
  VelUdpSession* listener = nullptr;
  VelUdpSession* client = nullptr;
  VelUdpSession* peer = nullptr;

  bool open() {
    if (velUdpListen(&listener, 0, &kParams) != VEL_OK) return false;
    if (velUdpConnect(&client, u"127.0.0.1", listener->remote.port, &kParams) != VEL_OK) return false;
    const auto start = Clock::now();
    while (peer == nullptr || velUdpPollConnect(client) != VEL_OK) {
      if (Clock::now() - start > kGiveUp) return false;
      velUdpUpdate(client);
      velUdpUpdate(listener);
      if (peer == nullptr) velUdpAccept(listener, &peer);
    }
    return true;
  }
  bool alive() const {
    return client->socket->state == VEL_SOCKET_CONNECTED && peer->socket->state == VEL_SOCKET_CONNECTED;
  }
  ~SessionPair() {
    velUdpClose(client);
    velUdpClose(listener);
  }
};

// Seconds to deliver kMessages from client to peer, in order; negative when the session failed.
double sessionThroughput(SessionPair& pair) {
  const std::vector<uint8_t> message(kMessageSize, 0x5A);
  uint8_t buffer[VEL_UDP_MAX_MESSAGE];
  uint32_t sent = 0;
  uint32_t delivered = 0;
  const auto start = Clock::now();
  while (delivered < kMessages) {
    while (sent < kMessages && velUdpSend(pair.client, message.data(), kMessageSize, nullptr, 0) == VEL_OK)
      ++sent;
    velUdpUpdate(pair.client);
    velUdpUpdate(pair.listener);
    uint32_t size = 0;
    while (velUdpRecv(pair.peer, &size, buffer, sizeof buffer) == VEL_OK && size != 0) ++delivered;
    if (!pair.alive() || Clock::now() - start > kGiveUp) return -1;
  }
  return secondsSince(start);
}

// Seconds per round trip of an 8-byte message echoed by the peer; negative when the session failed.
double sessionRoundTrip(SessionPair& pair) {
  uint8_t buffer[VEL_UDP_MAX_MESSAGE];
  const auto start = Clock::now();
  for (uint32_t i = 0; i < kRoundTrips; ++i) {
    const uint8_t ping[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    velUdpSend(pair.client, ping, sizeof ping, nullptr, 0);
    for (bool back = false; !back;) {
      velUdpUpdate(pair.client);
      velUdpUpdate(pair.listener);
      uint32_t size = 0;
      while (velUdpRecv(pair.peer, &size, buffer, sizeof buffer) == VEL_OK && size != 0) {
        velUdpSend(pair.peer, buffer, size, nullptr, 0);
      }
      back = velUdpRecv(pair.client, &size, buffer, sizeof buffer) == VEL_OK && size != 0;
      if (!pair.alive() || Clock::now() - start > kGiveUp) return -1;
    }
  }
  return secondsSince(start) / kRoundTrips;
}

// ---- The wire's floor ------------------------------------------------------------------------

// Seconds to carry kMessages through the session's exchange with no session at all: each round the
// client sends one datagram of as many chunks as the datagram size holds and the listener answers with
// an empty packet, and each side takes what waits with one batched receive, the system calls an update
// makes. No implementation of this wire can beat it; negative when the sockets failed.
double bareLockStep() {
  platform::DatagramTransport& udp = platform::systemDatagramTransport();
  const platform::SocketHandle listener = udp.open();
  const platform::SocketHandle client = udp.open();
  const uint16_t port = listener != platform::kInvalidSocket ? udp.bind(listener, 0) : 0;
  double seconds = -1;
  if (client != platform::kInvalidSocket && port != 0) {
    // The packet of an update: acknowledgement, first sequence, count, the chunks, no unreliable part.
    const uint32_t budget = kParams.datagramSize - 4 - 7;
    const uint32_t perPacket = budget / (1 + kMessageSize);
    std::vector<uint8_t> packet(9 + perPacket * (1 + kMessageSize) + 2, 0x5A);
    packet[8] = static_cast<uint8_t>(perPacket - 1);
    const uint8_t empty[10] = {};
    const platform::SocketAddress to{0x7F000001u, port};
    std::vector<uint8_t> buffer(size_t{kParams.datagramSize} * 16);
    platform::ReceivedDatagram batch[16];
    platform::SocketStatus end = platform::SocketStatus::ok;
    uint32_t delivered = 0;
    const auto start = Clock::now();
    while (delivered < kMessages) {
      udp.receiveMany(client, buffer.data(), kParams.datagramSize, batch, 16, end);
      if (udp.sendTo(client, packet.data(), packet.size(), to) != platform::SocketStatus::ok) break;
      const size_t got = udp.receiveMany(listener, buffer.data(), kParams.datagramSize, batch, 16, end);
      for (size_t i = 0; i < got; ++i) delivered += uint32_t{buffer[i * kParams.datagramSize + 8]} + 1;
      if (got == 0) break;
      if (udp.sendTo(listener, empty, sizeof empty, batch[0].from) != platform::SocketStatus::ok) break;
    }
    if (delivered >= kMessages) seconds = secondsSince(start);
  }
  if (client != platform::kInvalidSocket) udp.close(client);
  if (listener != platform::kInvalidSocket) udp.close(listener);
  return seconds;
}

// ---- ENet ----------------------------------------------------------------------------------------

Loss* gEnetLoss = nullptr;

int ENET_CALLBACK dropSome(ENetHost*, ENetEvent*) {
  return gEnetLoss != nullptr && gEnetLoss->drop() ? 1 : 0;
}

// Sends one reliable packet; a peer that no longer takes it (ENet has dropped the connection) leaves the
// packet to the caller, who frees it. False then.
bool sendReliable(ENetPeer* peer, const void* data, size_t length) {
  ENetPacket* packet = enet_packet_create(data, length, ENET_PACKET_FLAG_RELIABLE);
  if (packet == nullptr) return false;
  if (enet_peer_send(peer, 0, packet) == 0) return true;
  enet_packet_destroy(packet);
  return false;
}

struct EnetPair {
  ENetHost* server = nullptr;
  ENetHost* client = nullptr;
  ENetPeer* toServer = nullptr;
  ENetPeer* toClient = nullptr;
  bool failed = false;
  uint32_t mtu = 0;  // 0: ENet's own default

  bool open() {
    ENetAddress any{};
    enet_address_set_host(&any, "127.0.0.1");
    any.port = 0;  // a free port; the host learns which
    server = enet_host_create(&any, 1, 1, 0, 0);
    client = enet_host_create(nullptr, 1, 1, 0, 0);
    if (server == nullptr || client == nullptr) return false;
    server->intercept = dropSome;
    client->intercept = dropSome;
    // ENet packs its commands into datagrams up to its MTU; the session's datagram size is fixed by its
    // wire (1023 bytes here). The second argument runs ENet at that size too, so that the ratio compares
    // the two implementations and not the two wires.
    if (mtu != 0) {
      server->mtu = mtu;
      client->mtu = mtu;
    }
    ENetAddress to{};
    enet_address_set_host(&to, "127.0.0.1");
    to.port = server->address.port;
    toServer = enet_host_connect(client, &to, 1, 0);
    if (toServer == nullptr) return false;
    const auto start = Clock::now();
    bool connected = false;
    while (!connected || toClient == nullptr) {
      if (Clock::now() - start > kGiveUp) return false;
      ENetEvent event;
      while (enet_host_service(client, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
      }
      while (enet_host_service(server, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) toClient = event.peer;
      }
    }
    return true;
  }
  // One service of each end; counts what each received.
  void service(uint32_t* atServer, uint32_t* atClient, bool echo) {
    ENetEvent event;
    while (enet_host_service(client, &event, 0) > 0) {
      if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        ++*atClient;
        enet_packet_destroy(event.packet);
      } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        failed = true;
      }
    }
    while (enet_host_service(server, &event, 0) > 0) {
      if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        ++*atServer;
        if (echo && !sendReliable(toClient, event.packet->data, event.packet->dataLength)) failed = true;
        enet_packet_destroy(event.packet);
      } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        failed = true;
      }
    }
  }
  ~EnetPair() {
    if (client != nullptr) enet_host_destroy(client);
    if (server != nullptr) enet_host_destroy(server);
  }
};

double enetThroughput(EnetPair& pair) {
  const std::vector<uint8_t> message(kMessageSize, 0x5A);
  uint32_t delivered = 0;
  uint32_t unused = 0;
  const auto start = Clock::now();
  for (uint32_t i = 0; i < kMessages; ++i) {
    if (!sendReliable(pair.toServer, message.data(), kMessageSize)) return -1;
  }
  while (delivered < kMessages) {
    pair.service(&delivered, &unused, false);
    if (pair.failed || Clock::now() - start > kGiveUp) return -1;
  }
  return secondsSince(start);
}

double enetRoundTrip(EnetPair& pair) {
  uint32_t atServer = 0;
  const auto start = Clock::now();
  for (uint32_t i = 0; i < kRoundTrips; ++i) {
    const uint8_t ping[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (!sendReliable(pair.toServer, ping, sizeof ping)) return -1;
    for (uint32_t back = 0; back == 0;) {
      pair.service(&atServer, &back, true);
      if (pair.failed || Clock::now() - start > kGiveUp) return -1;
    }
  }
  return secondsSince(start) / kRoundTrips;
}

void BM_ReliableOrderedAgainstEnet(benchmark::State& state) {
  const auto percent = static_cast<uint32_t>(state.range(0));
  velSocketInit();
  if (enet_initialize() != 0) {
    state.SkipWithError("ENet does not start");
    return;
  }
  DroppingTransport transport(percent);
  platform::setDatagramTransport(&transport);
  Loss enetLoss{percent};
  {
    SessionPair session;
    EnetPair enet;
    enet.mtu = static_cast<uint32_t>(state.range(1));
    if (!session.open() || !enet.open()) {
      state.SkipWithError("no loopback connection");
    } else {
      // Both warm up first: ENet's retransmission timer starts from a 500 ms round-trip guess.
      gEnetLoss = &enetLoss;
      sessionRoundTrip(session);
      enetRoundTrip(enet);
      double sessionBest = 1e300, enetBest = 1e300, sessionRtt = 1e300, enetRtt = 1e300, floorBest = 1e300;
      for (auto _ : state) {
        const double s = sessionThroughput(session);
        const double e = enetThroughput(enet);
        const double sr = sessionRoundTrip(session);
        const double er = enetRoundTrip(enet);
        const double f = bareLockStep();
        if (s < 0 || e < 0 || sr < 0 || er < 0 || f < 0) {
          state.SkipWithError(s < 0 || sr < 0 ? "session failed"
                              : f < 0         ? "bare sockets failed"
                                              : "ENet failed");
          break;
        }
        sessionBest = std::min(sessionBest, s);
        enetBest = std::min(enetBest, e);
        sessionRtt = std::min(sessionRtt, sr);
        enetRtt = std::min(enetRtt, er);
        floorBest = std::min(floorBest, f);
      }
      gEnetLoss = nullptr;
      state.counters["session_msgs_per_s"] = kMessages / sessionBest;
      state.counters["enet_msgs_per_s"] = kMessages / enetBest;
      state.counters["throughput_ratio"] = enetBest / sessionBest;
      state.counters["session_rtt_us"] = sessionRtt * 1e6;
      state.counters["enet_rtt_us"] = enetRtt * 1e6;
      state.counters["rtt_ratio"] = enetRtt / sessionRtt;
      state.counters["goal_throughput_ratio"] = 1.0;
      // The best throughput_ratio this wire allows with these system calls, and how near the session is.
      state.counters["floor_throughput_ratio"] = enetBest / floorBest;
      state.counters["session_of_floor"] = floorBest / sessionBest;
    }
  }
  platform::setDatagramTransport(nullptr);
  enet_deinitialize();
}
BENCHMARK(BM_ReliableOrderedAgainstEnet)
    ->ArgNames({"loss%", "enet_mtu"})
    ->Args({0, 0})
    ->Args({0, kParams.datagramSize})
    ->Args({5, 0})
    ->Args({20, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
