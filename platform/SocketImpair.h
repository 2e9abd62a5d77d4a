// A bad link for the datagram sockets: a transport that wraps another and loses, duplicates,
// reorders and delays datagrams by percentages, from a seeded generator, so that a network match
// can be tried under loss on one machine and a failure seen once can be seen again.
//
// The platform setting TALVERIN_NET_IMPAIR turns it on for the whole process (Socket.cpp reads it
// once, when the first datagram socket is used): every datagram the process sends and every one it
// receives goes through it, so a datagram between two impaired processes meets it twice. Syntax:
// comma-separated KEY=VALUE pairs, every key at most once, no spaces:
//
//   loss=P      P percent of the datagrams are dropped
//   dup=P       P percent arrive twice (the copy right after the datagram)
//   reorder=P   P percent are held back until the next datagram in the same direction has passed
//               (at most 16 operations on the socket)
//   delay=P     P percent are held back for 16 operations on the socket (sends and receive calls),
//               while others pass
//   seed=N      the generator's seed (decimal, 0 to 4294967295; default 1)
//
// P is a whole number from 0 to 100, and the four percentages add up to at most 100: each datagram
// draws one number and meets at most one of them. Delays are counted in socket operations, never in
// time, so that the same calls with the same seed meet the same fate. A value that breaks these
// rules is refused whole (a line on standard error says why) and the link stays unimpaired.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Socket.h"

namespace platform {

struct NetImpairment {
  uint32_t loss = 0;       // percent
  uint32_t duplicate = 0;  // percent
  uint32_t reorder = 0;    // percent
  uint32_t delay = 0;      // percent
  uint32_t seed = 1;

  bool any() const { return loss + duplicate + reorder + delay != 0; }
};

// Reads the setting's syntax (above). False, with the reason in error, for a value it refuses; out is
// then left as it was.
bool parseNetImpairment(std::string_view text, NetImpairment* out, std::string* error);

class ImpairedDatagramTransport final : public DatagramTransport {
 public:
  // Operations on a socket that a delayed datagram waits for, and the longest a reordered one waits.
  static constexpr uint64_t kHoldOperations = 16;

  struct Counts {
    uint64_t passed = 0;  // datagrams that met no impairment
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t delayed = 0;
  };

  ImpairedDatagramTransport(DatagramTransport& inner, const NetImpairment& impairment);

  SocketHandle open() override;
  uint16_t bind(SocketHandle socket, uint16_t port) override;
  // Datagrams still held for the socket are dropped with it.
  void close(SocketHandle socket) override;
  SocketStatus receiveFrom(SocketHandle socket, uint8_t* buffer, size_t capacity, size_t& size,
                           SocketAddress& from) override;
  SocketStatus sendTo(SocketHandle socket, const uint8_t* data, size_t size,
                      const SocketAddress& to) override;

  // What the datagrams met so far, sent and received together.
  Counts counts() const;

 private:
  enum class Fate { pass, lose, duplicate, reorder, delay };

  struct Held {
    std::vector<uint8_t> bytes;
    SocketAddress address;  // the destination of a send, the source of a receive
    uint64_t releaseAt = 0;
    bool afterNext = false;  // released as soon as the next datagram in its direction has passed
  };

  struct SocketState {
    uint64_t operations = 0;
    std::deque<Held> outgoing;
    std::deque<Held> incoming;
  };

  Fate draw();
  // Sends every held outgoing datagram that is due.
  void sendDue(SocketHandle socket, SocketState& state);
  // After a datagram passed: those waiting for it are due now.
  static void releaseAfterNext(std::deque<Held>& held, uint64_t now);
  static Held hold(const uint8_t* data, size_t size, const SocketAddress& address, uint64_t releaseAt,
                   bool afterNext);

  DatagramTransport& inner_;
  const NetImpairment impairment_;
  mutable std::mutex lock_;
  uint64_t random_;
  Counts counts_;
  std::map<SocketHandle, SocketState> sockets_;
};

}  // namespace platform
