/*
 * Parses the impairment setting and wraps a datagram transport so that each sent or received
 * datagram draws one fate from a seeded generator. Held datagrams wait in per-socket outgoing and
 * incoming queues. Their clock is a per-socket operation counter, advanced by every sendTo and
 * receiveFrom call. Each call first sends any outgoing datagrams that are due, then applies the
 * fate. One mutex guards the socket map, the generator and the counts, so the sequence of fates
 * follows the order of calls.
 */
#include "platform/SocketImpair.h"

#include <cstring>
#include <initializer_list>

namespace platform {
namespace {

// A whole decimal number that fits 32 bits; no sign, no spaces.
bool parseNumber(std::string_view text, uint32_t* value) {
  // Ten digits are the most a 32-bit value needs, and they also keep result within 64 bits for the
  // range test: "4294967296" passes this check and is refused below. Leading zeros are accepted,
  // so "007" gives 7.
  if (text.empty() || text.size() > 10) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  if (result > 0xFFFFFFFFu) return false;
  *value = static_cast<uint32_t>(result);
  return true;
}

uint64_t splitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

}  // namespace

bool parseNetImpairment(std::string_view text, NetImpairment* out, std::string* error) {
  struct Key {
    const char* name;
    uint32_t NetImpairment::*field;
    bool percent;
  };
  // Each key fills its field through a pointer to member, and percent marks the keys capped at
  // 100. A key's index in this table is also its index in seen.
  static constexpr Key kKeys[] = {
      {"loss", &NetImpairment::loss, true},       {"dup", &NetImpairment::duplicate, true},
      {"reorder", &NetImpairment::reorder, true}, {"delay", &NetImpairment::delay, true},
      {"seed", &NetImpairment::seed, false},
  };
  // The reason, pieced together by appending (GCC's -Wrestrict misreads a literal + std::string).
  auto fail = [&](std::initializer_list<std::string_view> pieces) {
    if (error != nullptr) {
      error->clear();
      for (const std::string_view piece : pieces) error->append(piece);
    }
    return false;
  };
  if (text.empty()) return fail({"the setting is empty"});
  // Filled locally and copied to out only at the end, so a refused value leaves out untouched.
  // Keys not given keep their defaults.
  NetImpairment result;
  bool seen[std::size(kKeys)] = {};
  size_t start = 0;
  for (;;) {
    // A trailing or doubled comma yields an empty pair, which has no '=' and is refused. A space
    // stays in the name or value and fails there too.
    const size_t comma = text.find(',', start);
    const std::string_view pair =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      return fail({"\"", pair, "\" is not KEY=VALUE"});
    }
    const std::string_view name = pair.substr(0, equals);
    const std::string_view value = pair.substr(equals + 1);
    size_t k = 0;
    while (k < std::size(kKeys) && name != kKeys[k].name) ++k;
    if (k == std::size(kKeys)) {
      return fail({"unknown key \"", name, "\" (loss, dup, reorder, delay and seed are known)"});
    }
    if (seen[k]) return fail({"\"", name, "\" is given twice"});
    seen[k] = true;
    uint32_t number = 0;
    if (!parseNumber(value, &number)) {
      return fail({"\"", name, "\" needs a whole number, not \"", value, "\""});
    }
    if (kKeys[k].percent && number > 100) {
      const std::string given = std::to_string(number);
      return fail({"\"", name, "\" is a percentage from 0 to 100, not ", given});
    }
    result.*kKeys[k].field = number;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Each percentage is at most 100 here, so the sum cannot overflow. For example, loss=60,delay=50
  // gives 110 and is refused, while dup=100 alone is accepted.
  const uint32_t total = result.loss + result.duplicate + result.reorder + result.delay;
  if (total > 100) {
    const std::string sum = std::to_string(total);
    return fail({"the percentages add up to ", sum, ", more than 100"});
  }
  *out = result;
  return true;
}

ImpairedDatagramTransport::ImpairedDatagramTransport(DatagramTransport& inner,
                                                     const NetImpairment& impairment)
    : inner_(inner), impairment_(impairment), random_(splitMix(impairment.seed)) {}

// The roll, from 0 to 99, falls into consecutive bands in the order loss, duplicate, reorder,
// delay. For example, loss=10,dup=5,delay=20 loses 0–9, duplicates 10–14, delays 15–34 and passes
// 35–99; reorder=0 adds an empty band.
ImpairedDatagramTransport::Fate ImpairedDatagramTransport::draw() {
  // xorshift64*: a fixed sequence for a seed, whatever the platform.
  random_ ^= random_ >> 12;
  random_ ^= random_ << 25;
  random_ ^= random_ >> 27;
  const uint32_t roll = static_cast<uint32_t>(((random_ * 0x2545F4914F6CDD1Du) >> 32) % 100);
  uint32_t bound = impairment_.loss;
  if (roll < bound) return Fate::lose;
  bound += impairment_.duplicate;
  if (roll < bound) return Fate::duplicate;
  bound += impairment_.reorder;
  if (roll < bound) return Fate::reorder;
  bound += impairment_.delay;
  if (roll < bound) return Fate::delay;
  return Fate::pass;
}

ImpairedDatagramTransport::Held ImpairedDatagramTransport::hold(const uint8_t* data, size_t size,
                                                                const SocketAddress& address,
                                                                uint64_t releaseAt, bool afterNext) {
  Held held;
  held.bytes.assign(data, data + size);
  held.address = address;
  held.releaseAt = releaseAt;
  held.afterNext = afterNext;
  return held;
}

// The released entries get releaseAt equal to the current operation, so the next due check picks
// them up. In sendTo that check follows at once; for incoming entries it comes with the next
// receiveFrom.
void ImpairedDatagramTransport::releaseAfterNext(std::deque<Held>& held, uint64_t now) {
  for (Held& entry : held) {
    if (entry.afterNext) {
      entry.afterNext = false;
      entry.releaseAt = now;
    }
  }
}

void ImpairedDatagramTransport::sendDue(SocketHandle socket, SocketState& state) {
  // The whole queue is scanned because releaseAfterNext can make a later entry due before an
  // earlier one.
  for (auto it = state.outgoing.begin(); it != state.outgoing.end();) {
    if (it->releaseAt <= state.operations) {
      // A held datagram that the system refuses now is lost, as on a real link.
      inner_.sendTo(socket, it->bytes.data(), it->bytes.size(), it->address);
      it = state.outgoing.erase(it);
    } else {
      ++it;
    }
  }
}

SocketHandle ImpairedDatagramTransport::open() { return inner_.open(); }

uint16_t ImpairedDatagramTransport::bind(SocketHandle socket, uint16_t port) {
  return inner_.bind(socket, port);
}

void ImpairedDatagramTransport::close(SocketHandle socket) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    sockets_.erase(socket);
  }
  inner_.close(socket);
}

SocketStatus ImpairedDatagramTransport::receiveFrom(SocketHandle socket, uint8_t* buffer, size_t capacity,
                                                    size_t& size, SocketAddress& from) {
  std::lock_guard<std::mutex> guard(lock_);
  SocketState& state = sockets_[socket];
  const uint64_t now = ++state.operations;
  sendDue(socket, state);
  // Due held datagrams are returned, oldest first, before the inner transport is read.
  for (auto it = state.incoming.begin(); it != state.incoming.end(); ++it) {
    if (it->releaseAt > now) continue;
    const Held held = std::move(*it);
    state.incoming.erase(it);
    from = held.address;
    // The entry is already erased, so an oversized one is dropped; tooLong is returned with from
    // set and size unchanged.
    if (held.bytes.size() > capacity) return SocketStatus::tooLong;
    if (!held.bytes.empty()) std::memcpy(buffer, held.bytes.data(), held.bytes.size());
    size = held.bytes.size();
    return SocketStatus::ok;
  }
  // Lost and held arrivals do not end the call. It keeps reading until a datagram is delivered or
  // the inner status is not ok, and that status is passed through.
  for (;;) {
    const SocketStatus status = inner_.receiveFrom(socket, buffer, capacity, size, from);
    if (status != SocketStatus::ok) return status;
    switch (draw()) {
      case Fate::lose:
        ++counts_.lost;
        continue;
      case Fate::reorder:
        ++counts_.reordered;
        // The datagram waits for a later arrival to pass or be duplicated, and at most until now +
        // 16. Received at operation 5, it is due by operation 21.
        state.incoming.push_back(hold(buffer, size, from, now + kHoldOperations, true));
        continue;
      case Fate::delay:
        ++counts_.delayed;
        state.incoming.push_back(hold(buffer, size, from, now + kHoldOperations, false));
        continue;
      case Fate::duplicate:
        ++counts_.duplicated;
        releaseAfterNext(state.incoming, now);
        // The copy is due at once, so the next receiveFrom returns it unless an earlier due entry
        // is ahead of it in the queue.
        state.incoming.push_back(hold(buffer, size, from, now, false));
        return SocketStatus::ok;
      case Fate::pass:
        ++counts_.passed;
        releaseAfterNext(state.incoming, now);
        return SocketStatus::ok;
    }
  }
}

SocketStatus ImpairedDatagramTransport::sendTo(SocketHandle socket, const uint8_t* data, size_t size,
                                               const SocketAddress& to) {
  std::lock_guard<std::mutex> guard(lock_);
  SocketState& state = sockets_[socket];
  const uint64_t now = ++state.operations;
  sendDue(socket, state);
  SocketStatus status = SocketStatus::ok;
  switch (draw()) {
    case Fate::lose:
      ++counts_.lost;
      // Lost and held sends report ok and return before releaseAfterNext, so they release nothing.
      return SocketStatus::ok;
    case Fate::reorder:
      ++counts_.reordered;
      state.outgoing.push_back(hold(data, size, to, now + kHoldOperations, true));
      return SocketStatus::ok;
    case Fate::delay:
      ++counts_.delayed;
      state.outgoing.push_back(hold(data, size, to, now + kHoldOperations, false));
      return SocketStatus::ok;
    case Fate::duplicate:
      ++counts_.duplicated;
      status = inner_.sendTo(socket, data, size, to);
      // The copy goes out only if the first send succeeded, and the first send's status is the one
      // returned.
      if (status == SocketStatus::ok) inner_.sendTo(socket, data, size, to);
      break;
    case Fate::pass:
      ++counts_.passed;
      status = inner_.sendTo(socket, data, size, to);
      break;
  }
  // Only a datagram handed to the inner transport releases those reordered behind it, and sendDue
  // then sends them in this same call.
  releaseAfterNext(state.outgoing, now);
  sendDue(socket, state);
  return status;
}

ImpairedDatagramTransport::Counts ImpairedDatagramTransport::counts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return counts_;
}

}  // namespace platform
