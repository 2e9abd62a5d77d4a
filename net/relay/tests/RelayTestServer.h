// A relay server for the tests: a datagram-session listener on a free port that accepts one client,
// collects what it sends and answers as a test tells it; and the in-process network the tests run
// it on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/socket/tests/LossyNetwork.h"
#include "framework/socket/velUdpSession.h"
#include "net/relay/RelayWire.h"
#include "platform/Socket.h"

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes u32le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes u16le(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes nameField(const std::string& s) {
  Bytes b = bytesOf(s);
  b.resize(kRelayNameBytes, 0);
  return b;
}
inline Bytes recordBytes(uint16_t id, uint16_t cmd, uint8_t fill) {
  Bytes b = u16le(id) + u16le(cmd);
  b.resize(kRelayRecordSize, fill);
  return b;
}
// The client list of a group: (user id, name) per client.
inline Bytes clientList(const std::vector<std::pair<uint32_t, std::string>>& clients) {
  Bytes b = u32le(static_cast<uint32_t>(clients.size()));
  for (const auto& [id, name] : clients) b = b + u32le(id) + nameField(name);
  return b;
}

class RelayTestServer {
 public:
  RelayTestServer() {
    const VelUdpParams params = {1023, 256, 256, 600, 11776};
    EXPECT_EQ(velUdpListen(&listener_, 0, &params), 1);
    port = listener_ != nullptr ? listener_->remote.port : 0;
  }
  ~RelayTestServer() { velUdpClose(listener_); }
  RelayTestServer(const RelayTestServer&) = delete;
  RelayTestServer& operator=(const RelayTestServer&) = delete;

  // One update of the listener; takes the client and collects what it sent.
  void update() {
    if (listener_ == nullptr) return;
    velUdpUpdate(listener_);
    if (peer == nullptr) velUdpAccept(listener_, &peer);
    if (peer == nullptr) return;
    uint8_t buffer[1024];
    uint32_t size = 0;
    while (velUdpRecv(peer, &size, buffer, sizeof buffer) == 1 && size != 0) {
      reliable.emplace_back(buffer, buffer + size);
    }
    while (velUdpRecvUnreliable(peer, &size, buffer, sizeof buffer) == 1 && size != 0) {
      unreliable.emplace_back(buffer, buffer + size);
    }
  }
  void send(const Bytes& message) {
    ASSERT_EQ(velUdpSend(peer, message.data(), uint32_t(message.size()), nullptr, 0), 1);
  }
  void sendUnreliable(const Bytes& payload) {
    ASSERT_EQ(velUdpSend(peer, nullptr, 0, payload.data(), uint32_t(payload.size())), 1);
  }
  // Drops the client without a word: the listener stops answering.
  void close() {
    velUdpClose(listener_);
    listener_ = nullptr;
    peer = nullptr;
  }

  int32_t port = 0;
  VelUdpSession* peer = nullptr;
  std::vector<Bytes> reliable;
  std::vector<Bytes> unreliable;

 private:
  VelUdpSession* listener_ = nullptr;
};

// The network of the relay tests, installed for the life of the object: every datagram is delivered
// the moment it is sent, and nothing is lost. With a server step set, the server is updated inside
// every send to its port, on the sender's thread: a client's worker thread then gets an answer to
// each of its rounds, whatever the scheduler does, and never reaches its session's timeout. The
// test's thread reaches the server only through withServer, under the same lock.
class RelayTestNetwork final : public platform::DatagramTransport {
 public:
  RelayTestNetwork() { platform::setDatagramTransport(this); }
  ~RelayTestNetwork() override { platform::setDatagramTransport(nullptr); }
  RelayTestNetwork(const RelayTestNetwork&) = delete;
  RelayTestNetwork& operator=(const RelayTestNetwork&) = delete;

  // Called, under the lock, after each datagram sent to the port; null stops it.
  void stepServerOnSend(uint16_t port, std::function<void()> step) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    serverPort_ = port;
    serverStep_ = std::move(step);
  }
  template <typename Body>
  auto withServer(Body body) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return body();
  }

  platform::SocketHandle open() override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return network_.open();
  }
  uint16_t bind(platform::SocketHandle socket, uint16_t port) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return network_.bind(socket, port);
  }
  void close(platform::SocketHandle socket) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    network_.close(socket);
  }
  platform::SocketStatus receiveFrom(platform::SocketHandle socket, uint8_t* buffer, size_t capacity,
                                     size_t& size, platform::SocketAddress& from) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return network_.receiveFrom(socket, buffer, capacity, size, from);
  }
  platform::SocketStatus sendTo(platform::SocketHandle socket, const uint8_t* data, size_t size,
                                const platform::SocketAddress& to) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const platform::SocketStatus status = network_.sendTo(socket, data, size, to);
    network_.tick();  // delivered at once
    if (serverStep_ && to.port == serverPort_ && !stepping_) {
      stepping_ = true;
      serverStep_();
      stepping_ = false;
    }
    return status;
  }

 private:
  std::recursive_mutex lock_;
  sockettest::LossyNetwork network_;
  uint16_t serverPort_ = 0;
  std::function<void()> serverStep_;
  bool stepping_ = false;
};
