// A relay server for the tests: a datagram-session listener on a free loopback port that accepts one
// client, collects what it sends and answers as a test tells it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/socket/velUdpSession.h"
#include "net/relay/RelayWire.h"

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
