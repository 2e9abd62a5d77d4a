/*
 * Implements the socket layer over Linux BSD sockets, passing each file descriptor through as the
 * SocketHandle. UDP goes through a process-wide DatagramTransport pointer. On first use that
 * pointer takes the real transport, or the real one wrapped in an impaired link when
 * TALVERIN_NET_IMPAIR is set. Tests can swap the transport and the host resolver through atomics.
 * The TCP client calls are free functions used in order: tcpOpen, tcpConnect, tcpPollConnect until
 * it leaves pending, then tcpSend and tcpReceive, and finally tcpClose. Every socket is made
 * non-blocking, so each call reports wouldBlock or pending instead of waiting.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/SocketImpair.h"

namespace platform {
namespace {

bool setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

sockaddr_in toSockaddr(const SocketAddress& address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(address.port);
  sa.sin_addr.s_addr = htonl(address.address);
  return sa;
}

// Maps errno to the caller's small set of statuses; both out-of-memory codes and EPERM become
// noBuffers, meaning the datagram was dropped, not that the socket is broken.
SocketStatus statusFromErrno(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return SocketStatus::wouldBlock;
    case ENOBUFS:
    case ENOMEM:
      return SocketStatus::noBuffers;
    case EPERM:  // a local firewall refused the packet: it is lost like any other
      return SocketStatus::noBuffers;
    default:
      return SocketStatus::failed;
  }
}

class SystemDatagramTransport final : public DatagramTransport {
 public:
  SocketHandle open() override {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalidSocket;
    if (!setNonBlocking(fd)) {
      ::close(fd);
      return kInvalidSocket;
    }
    return fd;
  }

  // getsockname reads back the port the kernel actually chose, so binding port 0 returns the free
  // port picked. A return of 0 always means failure, because a bound port is never 0.
  uint16_t bind(SocketHandle socket, uint16_t port) override {
    const sockaddr_in sa = toSockaddr({INADDR_ANY, port});
    const int fd = static_cast<int>(socket);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return 0;
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return ntohs(bound.sin_port);
  }

  void close(SocketHandle socket) override { ::close(static_cast<int>(socket)); }

  SocketStatus receiveFrom(SocketHandle socket, uint8_t* buffer, size_t capacity, size_t& size,
                           SocketAddress& from) override {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    // MSG_TRUNC reports the datagram's real length, so an oversized one is recognised and dropped
    // instead of being read cut short.
    const ssize_t got = ::recvfrom(static_cast<int>(socket), buffer, capacity, MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&sa), &length);
    if (got < 0) {
      // An interrupted call is treated like an empty queue, so the caller simply tries again on
      // its next poll.
      if (errno == EINTR) return SocketStatus::wouldBlock;
      return statusFromErrno(errno);
    }
    // The sender is filled in even when the datagram turns out too long, so the caller knows who
    // sent it.
    from.address = ntohl(sa.sin_addr.s_addr);
    from.port = ntohs(sa.sin_port);
    // With capacity 512 and a 600-byte datagram, got is 600, greater than 512, so the call reports
    // tooLong. The datagram has still been taken off the queue, so it is discarded.
    if (static_cast<size_t>(got) > capacity) return SocketStatus::tooLong;
    size = static_cast<size_t>(got);
    return SocketStatus::ok;
  }

  size_t receiveMany(SocketHandle socket, uint8_t* buffer, size_t capacity, ReceivedDatagram* out,
                     size_t count, SocketStatus& end) override {
    // The header arrays live on the stack, so a request is cut to 64. The later wouldBlock/ok
    // decision compares against this cut count, not the caller's.
    constexpr size_t kBatch = 64;
    if (count > kBatch) count = kBatch;
    sockaddr_in sa[kBatch];
    iovec io[kBatch];
    mmsghdr messages[kBatch];
    for (size_t i = 0; i < count; ++i) {
      // Datagram i lands at buffer + i * capacity, so the caller's buffer must hold count *
      // capacity bytes.
      io[i] = {buffer + i * capacity, capacity};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &sa[i];
      messages[i].msg_hdr.msg_namelen = sizeof sa[i];
      messages[i].msg_hdr.msg_iov = &io[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    // As in receiveFrom, MSG_TRUNC gives an oversized datagram's real length.
    const int got =
        ::recvmmsg(static_cast<int>(socket), messages, static_cast<unsigned>(count), MSG_TRUNC, nullptr);
    if (got < 0) {
      // Nothing was taken; EINTR again counts as an empty queue.
      end = errno == EINTR ? SocketStatus::wouldBlock : statusFromErrno(errno);
      return 0;
    }
    for (int i = 0; i < got; ++i) {
      out[i].from.address = ntohl(sa[i].sin_addr.s_addr);
      out[i].from.port = ntohs(sa[i].sin_port);
      // Because of MSG_TRUNC, msg_len holds the real datagram length; either it or the truncation
      // flag marks an oversized datagram as tooLong.
      out[i].size = messages[i].msg_len;
      out[i].status = out[i].size > capacity || (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0
                          ? SocketStatus::tooLong
                          : SocketStatus::ok;
    }
    // Fewer than asked: the queue was empty (a failure after the first datagram shows next time).
    end = static_cast<size_t>(got) < count ? SocketStatus::wouldBlock : SocketStatus::ok;
    return static_cast<size_t>(got);
  }

  SocketStatus sendTo(SocketHandle socket, const uint8_t* data, size_t size,
                      const SocketAddress& to) override {
    const sockaddr_in sa = toSockaddr(to);
    const ssize_t sent = ::sendto(static_cast<int>(socket), data, size, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (sent < 0) return statusFromErrno(errno);
    return SocketStatus::ok;
  }
};

SystemDatagramTransport systemTransport;
// Null until a socket is first used or a transport is set: then the default of the platform setting.
std::atomic<DatagramTransport*> currentTransport{nullptr};
std::atomic<HostResolver> currentResolver{&systemResolveHost};

// The real transport, or the real one behind the bad link that TALVERIN_NET_IMPAIR describes
// (SocketImpair.h); read once.
DatagramTransport& defaultDatagramTransport() {
  // Runs once under the thread-safe static initialisation. A refused or all-zero setting still
  // prints its line on standard error, then falls back to the plain system transport.
  static DatagramTransport* const chosen = []() -> DatagramTransport* {
    const char* setting = std::getenv("TALVERIN_NET_IMPAIR");
    if (setting == nullptr || *setting == '\0') return &systemTransport;
    NetImpairment impairment;
    std::string error;
    if (!parseNetImpairment(setting, &impairment, &error)) {
      std::fprintf(stderr,
                   "talverin: TALVERIN_NET_IMPAIR=\"%s\" is refused: %s; the network is not impaired\n",
                   setting, error.c_str());
      return &systemTransport;
    }
    std::fprintf(
        stderr,
        "talverin: TALVERIN_NET_IMPAIR: every datagram sent or received meets loss %u%%, duplication "
        "%u%%, reordering %u%%, delay %u%% (seed %u)\n",
        impairment.loss, impairment.duplicate, impairment.reorder, impairment.delay, impairment.seed);
    if (!impairment.any()) return &systemTransport;
    return new ImpairedDatagramTransport(systemTransport, impairment);  // lives as long as the process
  }();
  return *chosen;
}

}  // namespace

DatagramTransport& systemDatagramTransport() { return systemTransport; }
DatagramTransport& datagramTransport() {
  // The fast path: once a transport has been stored, it is returned without consulting the
  // default.
  DatagramTransport* current = currentTransport.load();
  if (current != nullptr) return *current;
  DatagramTransport* chosen = &defaultDatagramTransport();
  // A transport set meanwhile wins.
  currentTransport.compare_exchange_strong(current, chosen);
  return *currentTransport.load();
}
void setDatagramTransport(DatagramTransport* transport) {
  // Null resets to the default, which is the same transport chosen on first use.
  currentTransport.store(transport != nullptr ? transport : &defaultDatagramTransport());
}

// Only decimal digits are accepted, so a sign, a space or an empty string fails. Each digit is
// checked at once, so a long string cannot overflow: "70000" stops at 70000 > 65535. The value 0,
// as in "0" or "000", fails too. On failure the output port is untouched.
bool parseMatchPort(const char* text, uint16_t* port) {
  if (text == nullptr || *text == '\0') return false;
  uint32_t value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*at - '0');
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

int32_t matchPort(int32_t standard) {
  // Read once: every role of the process must use the same port.
  static const int32_t chosen = []() -> int32_t {
    const char* setting = std::getenv("TALVERIN_NET_MATCH_PORT");
    if (setting == nullptr || *setting == '\0') return 0;
    uint16_t port = 0;
    if (!parseMatchPort(setting, &port)) {
      std::fprintf(stderr,
                   "talverin: TALVERIN_NET_MATCH_PORT=\"%s\" is refused: not a port from 1 to 65535\n",
                   setting);
      return 0;
    }
    return port;
  }();
  return chosen != 0 ? chosen : standard;
}

bool systemResolveHost(const char* name, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  // When getaddrinfo fails, nothing was allocated, so there is nothing to free.
  if (getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) return false;
  bool found = false;
  // Only the first IPv4 entry with a full sockaddr_in is copied out; the list is then freed
  // whether or not one was found.
  for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      *address = ntohl(sa->sin_addr.s_addr);
      found = true;
      break;
    }
  }
  freeaddrinfo(result);
  return found;
}

HostResolver hostResolver() { return currentResolver.load(); }
void setHostResolver(HostResolver resolver) {
  currentResolver.store(resolver != nullptr ? resolver : &systemResolveHost);
}

bool parseDottedAddress(const char* text, uint32_t* address) {
  const in_addr_t value = inet_addr(text);
  // On failure the output address is left untouched.
  if (value == INADDR_NONE) return false;
  *address = ntohl(value);
  return true;
}

SocketHandle tcpOpen() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return kInvalidSocket;
  if (!setNonBlocking(fd)) {
    ::close(fd);
    return kInvalidSocket;
  }
  return fd;
}

uint32_t tcpSendBufferSize(SocketHandle socket) {
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDBUF, &value, &length) != 0) return 0;
  return static_cast<uint32_t>(value);
}

ConnectStatus tcpConnect(SocketHandle socket, const SocketAddress& to) {
  const sockaddr_in sa = toSockaddr(to);
  if (::connect(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    return ConnectStatus::connected;
  }
  // A non-blocking connect on Linux reports EINPROGRESS where Winsock reports "would block".
  if (errno == EINPROGRESS || errno == EAGAIN || errno == EINTR) return ConnectStatus::inProgress;
  return ConnectStatus::failed;
}

PollStatus tcpPollConnect(SocketHandle socket) {
  // A timeout of 0 makes this a check, not a wait.
  pollfd entry{static_cast<int>(socket), POLLOUT, 0};
  const int ready = ::poll(&entry, 1, 0);
  if (ready < 0) return errno == EINTR ? PollStatus::pending : PollStatus::failed;
  if (ready == 0) return PollStatus::pending;
  // POLLNVAL means the descriptor is not open at all.
  if ((entry.revents & POLLNVAL) != 0) return PollStatus::failed;
  int error = 0;
  socklen_t length = sizeof error;
  // The pending error is read before revents, so a refused connection, which also shows as
  // writable, is failed and not connected.
  if (getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    return PollStatus::failed;
  }
  if ((entry.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return PollStatus::pending;
  if ((entry.revents & (POLLERR | POLLHUP)) != 0) return PollStatus::failed;
  return PollStatus::connected;
}

void tcpClose(SocketHandle socket) {
  ::shutdown(static_cast<int>(socket), SHUT_RDWR);
  ::close(static_cast<int>(socket));
}

SocketStatus tcpSend(SocketHandle socket, const void* data, size_t size, size_t& sent) {
  sent = 0;
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure instead of a SIGPIPE that
  // would end the process.
  const ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
  if (n >= 0) {
    sent = static_cast<size_t>(n);
    return SocketStatus::ok;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return SocketStatus::wouldBlock;
  return SocketStatus::failed;
}

SocketStatus tcpReceive(SocketHandle socket, void* buffer, size_t capacity, size_t& received) {
  received = 0;
  const ssize_t n = ::recv(static_cast<int>(socket), buffer, capacity, 0);
  // n == 0 is the peer's orderly close, reported as ok with received 0.
  if (n >= 0) {
    received = static_cast<size_t>(n);
    return SocketStatus::ok;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return SocketStatus::wouldBlock;
  return SocketStatus::failed;
}

}  // namespace platform
