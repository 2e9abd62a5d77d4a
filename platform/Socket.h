// Socket stand-in: IPv4 UDP and TCP over BSD sockets, the way the framework's socket module uses
// Winsock 1.1. Addresses and ports cross this interface in host byte order.
//
// Datagram sockets go through a replaceable transport so that tests can run both ends of a session
// in one thread over an in-process network with seeded loss; the default transport is real UDP,
// through a seeded bad link when TALVERIN_NET_IMPAIR asks for one (SocketImpair.h).
// Host-name lookups go through a replaceable resolver function (the default asks getaddrinfo for
// the first IPv4 address). Nothing here blocks: every socket is non-blocking.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using SocketHandle = intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// An IPv4 endpoint, host byte order.
struct SocketAddress {
  uint32_t address = 0;
  uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

enum class SocketStatus {
  ok,
  wouldBlock,  // nothing to read, or the send would block
  noBuffers,   // the system is out of buffer space; the datagram is lost
  tooLong,     // a datagram larger than the caller's buffer arrived; it has been discarded
  failed,      // any other error
};

// One datagram taken by DatagramTransport::receiveMany: status ok (size holds its length) or
// tooLong (discarded).
struct ReceivedDatagram {
  SocketStatus status = SocketStatus::ok;
  size_t size = 0;
  SocketAddress from;
};

// Datagram sockets. A socket is non-blocking from creation.
class DatagramTransport {
 public:
  virtual ~DatagramTransport() = default;
  // A new UDP socket, or kInvalidSocket.
  virtual SocketHandle open() = 0;
  // Binds to the port on any local address (0 = any free port); the bound port, or 0 on failure.
  virtual uint16_t bind(SocketHandle socket, uint16_t port) = 0;
  virtual void close(SocketHandle socket) = 0;
  // Takes the next datagram. On ok, size holds its length (0 is a valid, empty datagram).
  virtual SocketStatus receiveFrom(SocketHandle socket, uint8_t* buffer, size_t capacity, size_t& size,
                                   SocketAddress& from) = 0;
  virtual SocketStatus sendTo(SocketHandle socket, const uint8_t* data, size_t size,
                              const SocketAddress& to) = 0;
  // Takes up to `count` datagrams, the i-th into buffer + i * capacity, as receiveFrom would one at
  // a time; returns how many it took. When fewer than `count`, `end` says what stopped it
  // (wouldBlock: none was waiting, or a failure); otherwise `end` is ok and more may be waiting.
  // The default calls receiveFrom; the real transport takes a batch in one system call and, having
  // taken fewer than asked, reports wouldBlock without asking again.
  virtual size_t receiveMany(SocketHandle socket, uint8_t* buffer, size_t capacity, ReceivedDatagram* out,
                             size_t count, SocketStatus& end) {
    for (size_t taken = 0; taken < count; ++taken) {
      ReceivedDatagram& d = out[taken];
      d.size = 0;
      d.status = receiveFrom(socket, buffer + taken * capacity, capacity, d.size, d.from);
      if (d.status != SocketStatus::ok && d.status != SocketStatus::tooLong) {
        end = d.status;
        return taken;
      }
    }
    end = SocketStatus::ok;
    return count;
  }
};

// The real UDP transport.
DatagramTransport& systemDatagramTransport();
// The transport in use; null restores the default: the real one, or the real one behind the bad link
// that the platform setting TALVERIN_NET_IMPAIR describes (SocketImpair.h). Set it while no datagram
// socket is open.
DatagramTransport& datagramTransport();
void setDatagramTransport(DatagramTransport* transport);

// The UDP port that a match's host listens on and its guests and spectators knock on: the standard
// one, unless the platform setting TALVERIN_NET_MATCH_PORT names another (a decimal number from 1 to
// 65535), so that matches played side by side on one machine do not meet. A value that is no such
// number is reported on standard error once and the standard port stays.
int32_t matchPort(int32_t standard);
// Reads TALVERIN_NET_MATCH_PORT's syntax: false when the text is not a port from 1 to 65535.
bool parseMatchPort(const char* text, uint16_t* port);

// Host-name lookup: true with the first IPv4 address (host byte order) of the name. May block;
// the framework only calls it on its resolver threads.
using HostResolver = bool (*)(const char* name, uint32_t* address);
bool systemResolveHost(const char* name, uint32_t* address);
HostResolver hostResolver();
void setHostResolver(HostResolver resolver);  // null restores systemResolveHost

// Reads a dotted IPv4 address as inet_addr does (host byte order). False when the text is no
// address, and for "255.255.255.255", which inet_addr cannot tell from a failure.
bool parseDottedAddress(const char* text, uint32_t* address);

// TCP client sockets.
enum class ConnectStatus { connected, inProgress, failed };
enum class PollStatus { pending, connected, failed };

// A new non-blocking TCP socket, or kInvalidSocket.
SocketHandle tcpOpen();
// The socket's send buffer size, or 0 when it cannot be read.
uint32_t tcpSendBufferSize(SocketHandle socket);
// Starts a connection; a refusal that the system reports at once is failed.
ConnectStatus tcpConnect(SocketHandle socket, const SocketAddress& to);
// Writable within no time: connected when the socket holds no pending error, failed when it does
// (a refused connection also makes the socket writable).
PollStatus tcpPollConnect(SocketHandle socket);
// Shuts both directions down and closes the socket.
void tcpClose(SocketHandle socket);
// Sends what the connected socket takes now: ok with the bytes taken in sent, wouldBlock (nothing
// taken), or failed when the connection is gone.
SocketStatus tcpSend(SocketHandle socket, const void* data, size_t size, size_t& sent);
// Receives what has arrived, at most capacity bytes: ok with received > 0, ok with received == 0
// when the peer closed the connection, wouldBlock, or failed.
SocketStatus tcpReceive(SocketHandle socket, void* buffer, size_t capacity, size_t& received);

}  // namespace platform
