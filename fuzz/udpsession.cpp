// Datagram sessions fed with untrusted datagrams. The input picks a role (client or listener) and
// the session parameters, then runs a script of operations: datagrams from the remote side or from
// strangers, sends, receives and updates. Everything goes through an in-memory transport.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/socket/velSocket.h"
#include "framework/socket/velUdpSession.h"
#include "platform/Socket.h"

namespace {

// Every address in the script is loopback; only the ports tell the host, the remote side and the
// stranger apart.
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint16_t kHostPort = 5000;
constexpr uint16_t kRemotePort = 6000;

// Stands in for real sockets: receives come only from the queued inbox, in order, and sends are
// only summed into checksum.
class ScriptTransport final : public platform::DatagramTransport {
 public:
  struct Datagram {
    platform::SocketAddress from;
    std::vector<uint8_t> bytes;
  };
  std::deque<Datagram> inbox;

  // Handles count up from 3 with each open and are not reused within the process.
  platform::SocketHandle open() override { return next_++; }
  // Port 0 asks for any port and is always answered with kHostPort.
  uint16_t bind(platform::SocketHandle, uint16_t port) override { return port != 0 ? port : kHostPort; }
  void close(platform::SocketHandle) override {}
  platform::SocketStatus receiveFrom(platform::SocketHandle, uint8_t* buffer, size_t capacity, size_t& size,
                                     platform::SocketAddress& from) override {
    if (inbox.empty()) return platform::SocketStatus::wouldBlock;
    // The datagram leaves the queue before the size check, so one longer than capacity is still
    // consumed and reported as tooLong with nothing copied, though its sender is set.
    Datagram d = std::move(inbox.front());
    inbox.pop_front();
    from = d.from;
    if (d.bytes.size() > capacity) return platform::SocketStatus::tooLong;
    for (size_t i = 0; i < d.bytes.size(); ++i) buffer[i] = d.bytes[i];
    size = d.bytes.size();
    return platform::SocketStatus::ok;
  }
  platform::SocketStatus sendTo(platform::SocketHandle, const uint8_t* data, size_t size,
                                const platform::SocketAddress&) override {
    // Touch every byte so that a packet built past its end shows up under the sanitizers.
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    checksum += sum;
    return platform::SocketStatus::ok;
  }
  // Grows across runs because the transport outlives each input; only the reading of every sent
  // byte matters.
  uint32_t checksum = 0;

 private:
  platform::SocketHandle next_ = 3;
};

// Empties both receive queues, each loop bounded to 4096 reads; a read that fails or yields zero
// bytes ends that loop.
void drainAll(VelUdpSession* session) {
  uint8_t buffer[300];
  uint32_t size = 0;
  for (int i = 0; i < 4096 && velUdpRecv(session, &size, buffer, sizeof buffer) == VEL_OK && size != 0; ++i) {
  }
  for (int i = 0;
       i < 4096 && velUdpRecvUnreliable(session, &size, buffer, sizeof buffer) == VEL_OK && size != 0; ++i) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // Made once and kept; the inbox is cleared so datagrams left over from the previous input are
  // not delivered to this one.
  static ScriptTransport* transport = new ScriptTransport;
  transport->inbox.clear();
  platform::setDatagramTransport(transport);

  const bool listenerRole = (data[0] & 1) != 0;
  // Worked: data[1]=0xFF and data[2]=0x03 give 1023 % 1014 = 9, so 19; data[3]=0x25 gives 1 + 5 %
  // 4 = 2 and 1 + 2 % 4 = 3; data[4] yields 3 to 42 and data[5] yields 0 to 2040 in steps of 8.
  const VelUdpParams params{10u + (data[1] | (data[2] & 3) << 8) % 1014u, 1u + data[3] % 4u,
                            1u + (data[3] >> 4) % 4u, 3u + data[4] % 40u, data[5] * 8u};
  data += 6;
  size -= 6;
  // As listener the peer sits on kRemotePort; as client the peer is the host it connected to, on
  // kHostPort.
  const platform::SocketAddress remote{kLoopback, listenerRole ? kRemotePort : kHostPort};
  const platform::SocketAddress stranger{kLoopback, 7000};

  VelUdpSession* listener = nullptr;
  VelUdpSession* session = nullptr;
  if (listenerRole) {
    if (velUdpListen(&listener, kHostPort, &params) != VEL_OK) return 0;
    // A 10-byte zero datagram from the remote side is queued before the update so the listener has
    // something to accept.
    transport->inbox.push_back({remote, std::vector<uint8_t>(10, 0)});
    velUdpUpdate(listener);
    velUdpAccept(listener, &session);
  } else {
    if (velUdpConnect(&session, u"127.0.0.1", kHostPort, &params) != VEL_OK) return 0;
    velUdpUpdate(session);
    // The first update runs with an empty inbox; the zero datagram from the host is seen only by
    // the second update, before the connect is polled.
    transport->inbox.push_back({remote, std::vector<uint8_t>(10, 0)});
    velUdpUpdate(session);
    velUdpPollConnect(session);
  }
  // Updates go to the listener in listener role and to the client session otherwise.
  VelUdpSession* driven = listenerRole ? listener : session;

  // Operations: [u8 op][u8 length][length bytes].
  size_t pos = 0;
  while (pos + 2 <= size) {
    const uint8_t op = data[pos];
    size_t length = data[pos + 1];
    pos += 2;
    // A length byte running past the input is cut to what remains, so the last operation may be
    // short or empty.
    if (length > size - pos) length = size - pos;
    const uint8_t* bytes = data + pos;
    pos += length;
    switch (op % 5) {
      case 0:
        transport->inbox.push_back({remote, std::vector<uint8_t>(bytes, bytes + length)});
        break;
      case 1:
        transport->inbox.push_back({stranger, std::vector<uint8_t>(bytes, bytes + length)});
        break;
      case 2:
        // The second length, op % (length + 1), stays within 0..length, so both slices lie inside
        // the operation's bytes; op 7 with length 3 gives 3.
        if (session != nullptr && length > 0)
          velUdpSend(session, bytes, static_cast<uint32_t>(length), bytes,
                     static_cast<uint32_t>(op % (length + 1)));
        break;
      case 3:
        if (session != nullptr) drainAll(session);
        break;
      default: {
        // A datagram longer than the length byte allows: repeat the bytes.
        std::vector<uint8_t> longer;
        // The bytes repeat (op >> 3) + 2 times; op 254 with 255 bytes gives 33 copies, 8415 bytes.
        for (int i = 0; i < (op >> 3) + 2; ++i) longer.insert(longer.end(), bytes, bytes + length);
        transport->inbox.push_back({remote, std::move(longer)});
        break;
      }
    }
    velUdpUpdate(driven);
    if (listenerRole) {
      VelUdpSession* accepted = nullptr;
      // Accept is retried after every operation until a session exists; once one is held, later
      // accepts are not taken.
      if (session == nullptr && velUdpAccept(listener, &accepted) == VEL_OK) session = accepted;
    }
  }
  // A final drain reads whatever the last updates queued before the sessions close.
  if (session != nullptr) drainAll(session);
  if (listenerRole) {
    velUdpClose(listener);  // closes its peers, the session among them
  } else {
    velUdpClose(session);
  }
  return 0;
}
