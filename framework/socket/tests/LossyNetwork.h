// An in-process datagram network for session tests: sockets bound to ports on one virtual host
// (127.0.0.1), driven by explicit ticks, with seeded drop, duplication, delay (reordering),
// corruption and truncation. Everything is deterministic for a given seed and sequence of calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "platform/Socket.h"

namespace sockettest {

inline constexpr uint32_t kLoopback = 0x7F000001;

class LossyNetwork final : public platform::DatagramTransport {
 public:
  struct Impairment {
    double drop = 0;
    double duplicate = 0;
    double corrupt = 0;     // one byte flipped
    double truncate = 0;    // cut to a random shorter length
    uint32_t maxDelay = 0;  // extra ticks, 0..maxDelay: reorders datagrams
    bool cut = false;       // everything is lost
  };

  struct Datagram {
    platform::SocketAddress from;
    platform::SocketAddress to;
    std::vector<uint8_t> bytes;
  };

  explicit LossyNetwork(uint64_t seed = 1) : rng_(seed) {}

  // Applies to every datagram, unless its destination port has an impairment of its own.
  Impairment impairment;
  std::map<uint16_t, Impairment> byDestination;

  // Every datagram handed to sendTo, before impairment.
  std::vector<Datagram> sent;
  bool keepSent = false;
  size_t largestSent = 0;
  uint64_t sentCount = 0;

  platform::SocketHandle open() override {
    const platform::SocketHandle handle = nextHandle_++;
    sockets_[handle] = Socket{};
    return handle;
  }

  uint16_t bind(platform::SocketHandle handle, uint16_t port) override {
    auto it = sockets_.find(handle);
    if (it == sockets_.end() || it->second.port != 0) return 0;
    if (port == 0) port = nextEphemeral_++;
    if (portOwner_.count(port) != 0) return 0;
    it->second.port = port;
    portOwner_[port] = handle;
    return port;
  }

  void close(platform::SocketHandle handle) override {
    auto it = sockets_.find(handle);
    if (it == sockets_.end()) return;
    if (it->second.port != 0) portOwner_.erase(it->second.port);
    sockets_.erase(it);
  }

  platform::SocketStatus receiveFrom(platform::SocketHandle handle, uint8_t* buffer, size_t capacity,
                                     size_t& size, platform::SocketAddress& from) override {
    auto it = sockets_.find(handle);
    if (it == sockets_.end()) return platform::SocketStatus::failed;
    auto& inbox = it->second.inbox;
    if (inbox.empty()) return platform::SocketStatus::wouldBlock;
    Datagram datagram = std::move(inbox.front());
    inbox.pop_front();
    from = datagram.from;
    if (datagram.bytes.size() > capacity) return platform::SocketStatus::tooLong;
    if (!datagram.bytes.empty()) std::memcpy(buffer, datagram.bytes.data(), datagram.bytes.size());
    size = datagram.bytes.size();
    return platform::SocketStatus::ok;
  }

  platform::SocketStatus sendTo(platform::SocketHandle handle, const uint8_t* data, size_t size,
                                const platform::SocketAddress& to) override {
    auto it = sockets_.find(handle);
    if (it == sockets_.end()) return platform::SocketStatus::failed;
    if (it->second.port == 0) bind(handle, 0);  // an unbound socket gets a port on first send
    Datagram datagram{{kLoopback, it->second.port}, to, std::vector<uint8_t>(data, data + size)};
    largestSent = std::max(largestSent, size);
    ++sentCount;
    if (keepSent) sent.push_back(datagram);
    const auto special = byDestination.find(to.port);
    const Impairment& rule = special != byDestination.end() ? special->second : impairment;
    if (rule.cut || chance(rule.drop)) return platform::SocketStatus::ok;
    const int copies = chance(rule.duplicate) ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
      Datagram flying = datagram;
      if (!flying.bytes.empty() && chance(rule.corrupt)) {
        flying.bytes[below(flying.bytes.size())] ^= static_cast<uint8_t>(1 + below(255));
      }
      if (!flying.bytes.empty() && chance(rule.truncate)) flying.bytes.resize(below(flying.bytes.size()));
      const uint64_t delay = rule.maxDelay == 0 ? 0 : below(rule.maxDelay + 1);
      inFlight_.push_back({now_ + delay, order_++, std::move(flying)});
    }
    return platform::SocketStatus::ok;
  }

  // Delivers what is due by now, in order of arrival time, then advances the clock.
  void tick() {
    std::stable_sort(inFlight_.begin(), inFlight_.end(), [](const Flying& a, const Flying& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    size_t delivered = 0;
    while (delivered < inFlight_.size() && inFlight_[delivered].due <= now_) {
      deliver(std::move(inFlight_[delivered].datagram));
      ++delivered;
    }
    inFlight_.erase(inFlight_.begin(), inFlight_.begin() + static_cast<std::ptrdiff_t>(delivered));
    ++now_;
  }

  // Puts a datagram straight into the inbox of the socket bound to the port.
  void inject(uint16_t toPort, const platform::SocketAddress& from, std::vector<uint8_t> bytes) {
    deliver({from, {kLoopback, toPort}, std::move(bytes)});
  }

  // Datagrams waiting to be read by the socket bound to the port.
  size_t queued(uint16_t port) const {
    auto owner = portOwner_.find(port);
    if (owner == portOwner_.end()) return 0;
    return sockets_.at(owner->second).inbox.size();
  }

  size_t openSockets() const { return sockets_.size(); }

  uint64_t random() {
    uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return n == 0 ? 0 : random() % n; }
  bool chance(double p) { return p > 0 && static_cast<double>(random() >> 11) * 0x1.0p-53 < p; }

 private:
  struct Socket {
    uint16_t port = 0;
    std::deque<Datagram> inbox;
  };
  struct Flying {
    uint64_t due;
    uint64_t order;
    Datagram datagram;
  };

  void deliver(Datagram datagram) {
    if (datagram.to.address != kLoopback) return;
    auto owner = portOwner_.find(datagram.to.port);
    if (owner == portOwner_.end()) return;
    sockets_[owner->second].inbox.push_back(std::move(datagram));
  }

  uint64_t rng_;
  uint64_t now_ = 0;
  uint64_t order_ = 0;
  platform::SocketHandle nextHandle_ = 100;
  uint16_t nextEphemeral_ = 40000;
  std::map<platform::SocketHandle, Socket> sockets_;
  std::map<uint16_t, platform::SocketHandle> portOwner_;
  std::vector<Flying> inFlight_;
};

}  // namespace sockettest
