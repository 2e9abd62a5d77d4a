/*
 * Records the match as one byte stream and serves it to spectators the lounge has granted. The
 * stream lives in growable pool blocks on the pool's used list, and each block starts with a
 * 4-byte fill count followed by up to kBlockData bytes. append fills the last block and takes a
 * new one when it is full. Each update round accepts connections from both listeners, moves each
 * pending entry through hello, welcome, confirm and grant, sends one connect request, and then
 * sends each spectator more of the stream from its own block and offset. The step and serve
 * helpers return false when they erased their entry, so the caller's loop does not advance its
 * index.
 */
#include "net/session/NetSpectatorRelay.h"

#include <algorithm>
#include <cstring>

#include "app/Config.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "net/session/NetProtocol.h"
#include "net/session/NetWait.h"
#include "platform/Clock.h"

namespace {

// Each block holds its fill count as a native uint32 before the data, so a block is 4 + 8092 =
// 8096 bytes.
constexpr uint32_t kFillBytes = 4;
constexpr uint32_t kBlockSize = kFillBytes + NetSpectatorRelay::kBlockData;
constexpr uint32_t kBlocksPerChunk = 16;

// Nulls the caller's pointer as well, so a slot whose session was handed on or already closed is
// not closed again.
void closeSession(VelUdpSession*& session) {
  if (session != nullptr) velUdpClose(session);
  session = nullptr;
}

}  // namespace

NetSpectatorRelay::NetSpectatorRelay(Config* config, const NetPlayerTable& table)
    : config_(config), table_(table) {
  // Keeps a list of used blocks: firstBlock and nextBlock read the stream by walking that list,
  // and no shown code frees a block before velMempoolTerm.
  velMempoolInit(&pool_, kBlocksPerChunk, kBlockSize, VEL_MEMPOOL_GROWABLE | VEL_MEMPOOL_USED_LIST);
}

NetSpectatorRelay::~NetSpectatorRelay() {
  for (Pending& entry : pending_) closeSession(entry.session);
  for (Spectator& spectator : spectators_) closeSession(spectator.session);
  velMempoolTerm(&pool_);
}

// Reads through memcpy, so the count needs no alignment.
uint32_t NetSpectatorRelay::fillOf(const uint8_t* block) {
  uint32_t fill;
  std::memcpy(&fill, block, sizeof fill);
  return fill;
}

// The used list links the blocks' headers; adding dataOffset reaches the fill count, and the data
// follows it.
const uint8_t* NetSpectatorRelay::firstBlock() const {
  void* raw = velListGetFirst(&pool_.usedBlocks);
  return raw == nullptr ? nullptr : static_cast<const uint8_t*>(raw) + pool_.dataOffset;
}

const uint8_t* NetSpectatorRelay::nextBlock(const uint8_t* block) const {
  void* next = velListGetNext(&pool_.usedBlocks, block - pool_.dataOffset);
  return next == nullptr ? nullptr : static_cast<const uint8_t*>(next) + pool_.dataOffset;
}

void NetSpectatorRelay::addConnection(VelUdpSession* session) {
  addConnectionAt(session, platform::timeGetTime());
}

void NetSpectatorRelay::addConnectionAt(VelUdpSession* session, uint32_t now) {
  if (session == nullptr) return;
  // Over the limit the new session is closed at once rather than queued, so pending_ never holds
  // more than 32 entries.
  if (pending_.size() >= kMaxPending) {
    velUdpClose(session);
    return;
  }
  Pending entry;
  entry.session = session;
  entry.time = now;
  pending_.push_back(entry);
}

bool NetSpectatorRelay::identify(VelUdpSession* session, uint32_t token, uint32_t userId) {
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [session](const Pending& entry) { return entry.session == session; });
  if (it == pending_.end()) return false;
  const size_t index = static_cast<size_t>(it - pending_.begin());
  bool duplicate = false;
  // Only entries past kNew carry a user id. The entry being identified is still kNew, so it never
  // counts as its own duplicate.
  for (const Pending& other : pending_) {
    if (other.state != kNew && other.userId == userId) duplicate = true;
  }
  if (it->state != kNew || duplicate) {
    removePending(index);
    return false;
  }
  it->state = kIdentified;
  it->token = token;
  it->userId = userId;
  return true;
}

// A full list or a second grant for the same user id is dropped without a word; the first grant
// stays.
void NetSpectatorRelay::grant(uint32_t token, uint32_t userId, uint32_t address, uint32_t port) {
  if (grants_.size() >= kMaxGrants) return;
  for (const Grant& existing : grants_) {
    if (existing.userId == userId) return;
  }
  grants_.push_back(Grant{token, userId, address, port});
}

void NetSpectatorRelay::revoke(uint32_t userId) {
  // Counts down, so erasing at i leaves the indices still to visit unchanged.
  for (size_t i = pending_.size(); i-- > 0;) {
    if (pending_[i].state != kNew && pending_[i].userId == userId) removePending(i);
  }
  for (size_t i = grants_.size(); i-- > 0;) {
    if (grants_[i].userId == userId) removeGrant(i);
  }
  for (size_t i = spectators_.size(); i-- > 0;) {
    if (spectators_[i].userId == userId) removeSpectator(i);
  }
}

// Example: a last block at fill 8000 given 200 bytes takes 92, becomes full, then a new block
// takes 108. If no block can be had, the rest is dropped and streamSize_ counts only the bytes
// that were stored.
void NetSpectatorRelay::append(const void* data, uint32_t size) {
  if ((flags_ & kClosed) != 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    uint32_t fill = last_ != nullptr ? fillOf(last_) : kBlockData;
    if (fill == kBlockData) {
      void* block = velMempoolAllocateBlock(&pool_);
      if (block == nullptr) {
        velMempoolReportEmpty();
        return;
      }
      last_ = static_cast<uint8_t*>(block);
      fill = 0;
    }
    const uint32_t take = std::min(size, kBlockData - fill);
    std::memcpy(last_ + kFillBytes + fill, bytes, take);
    fill += take;
    // The fill count is stored after each copy, so a reader never sees a count beyond the copied
    // bytes.
    std::memcpy(last_, &fill, sizeof fill);
    bytes += take;
    size -= take;
    streamSize_ += take;
  }
}

void NetSpectatorRelay::removePending(size_t index) {
  closeSession(pending_[index].session);
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
}

void NetSpectatorRelay::removeSpectator(size_t index) {
  closeSession(spectators_[index].session);
  spectators_.erase(spectators_.begin() + static_cast<std::ptrdiff_t>(index));
}

void NetSpectatorRelay::removeGrant(size_t index) {
  grants_.erase(grants_.begin() + static_cast<std::ptrdiff_t>(index));
  // A cursor on the removed grant moves to the next one (the same index now); later grants shift.
  if (cursor_ > static_cast<int32_t>(index)) --cursor_;
  // If the cursor is now past the end, it wraps to 0, or becomes -1 when no grants remain.
  if (cursor_ >= static_cast<int32_t>(grants_.size())) cursor_ = grants_.empty() ? -1 : 0;
}

bool NetSpectatorRelay::stepPending(size_t index, uint32_t now) {
  Pending& entry = pending_[index];
  // A connection that ended (timed out, or closed by the spectator) can never be served: it goes
  // now, whatever its state, and never takes a grant. A confirmed entry would otherwise wait for
  // its grant without limit on a dead session, take the grant and be dropped at once.
  if (entry.state != kNew && !netSessionConnected(entry.session)) {
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] spectator %u: the connection ended before it was admitted",
                 "NetSpectatorRelay::update", entry.userId);
    removePending(index);
    return false;
  }
  switch (entry.state) {
    case kNew: {
      uint8_t payload[kHelloSize];
      uint32_t size = 0;
      // Only the latest unreliable datagram counts. VEL_RETRY and VEL_NO_ROOM mean nothing usable
      // arrived yet and are not treated as failures.
      const int32_t result = velUdpRecvUnreliableLatest(entry.session, &size, payload, sizeof payload);
      if (result != VEL_OK && result != VEL_RETRY && result != VEL_NO_ROOM) {
        removePending(index);
        return false;
      }
      int32_t kind = 0;
      uint32_t token = 0;
      uint32_t userId = 0;
      if (result == VEL_OK && netDecodeHello(payload, size, &kind, &token, &userId)) {
        if (kind == kPathRelease) {
          removePending(index);
          return false;
        }
        if (kind == kSpectatorHello) {
          entry.time = now;
          VelUdpSession* session = entry.session;
          // A failed identify has already removed the entry, so this returns false without
          // touching it.
          if (!identify(session, token, userId)) return false;
          uint8_t accepted[4];
          const uint32_t word = static_cast<uint32_t>(kHelloAccepted);
          // kHelloAccepted goes out as 4 bytes, lowest first.
          for (uint32_t i = 0; i < 4; ++i) accepted[i] = static_cast<uint8_t>(word >> (8 * i));
          velUdpSend(session, accepted, sizeof accepted, nullptr, 0);
        }
      }
      break;
    }
    // The welcome is sent once; the entry then waits in kWelcomed for the confirm, within the
    // timeout.
    case kIdentified: {
      NetWelcome welcome;
      welcome.gameId = static_cast<uint32_t>(config_->gameId);
      welcome.gameVersion = config_->gameVersion;
      welcome.playerCount = table_.count;
      welcome.playerIndex = 0;
      uint8_t bytes[kWelcomeSize];
      netEncodeWelcome(bytes, welcome);
      velUdpSend(entry.session, bytes, sizeof bytes, nullptr, 0);
      entry.time = now;
      entry.state = kWelcomed;
      break;
    }
    case kWelcomed: {
      uint8_t bytes[kConfirmSize];
      uint32_t size = 0;
      const int32_t result = velUdpRecv(entry.session, &size, bytes, sizeof bytes);
      if (result == VEL_OK && size == 0) break;  // nothing waiting
      if (result != VEL_OK) {                    // a receive failure, or a message longer than a confirm
        removePending(index);
        return false;
      }
      entry.time = now;
      uint32_t gameId = 0;
      uint32_t gameVersion = 0;
      if (!netDecodeConfirm(bytes, size, &gameId, &gameVersion) ||
          gameId != static_cast<uint32_t>(config_->gameId) || gameVersion != config_->gameVersion) {
        removePending(index);
        return false;
      }
      entry.state = kConfirmed;
      break;
    }
    // The time is refreshed every round, so a confirmed entry waits for its grant with no limit.
    // Only the connection check above can end that wait.
    case kConfirmed: {
      entry.time = now;
      auto it = std::find_if(grants_.begin(), grants_.end(), [&entry](const Grant& g) {
        return g.token == entry.token && g.userId == entry.userId;
      });
      if (it == grants_.end()) break;
      // The grant is used up even when the spectator list is full; in that case the entry is
      // simply dropped.
      removeGrant(static_cast<size_t>(it - grants_.begin()));
      if (spectators_.size() < kMaxSpectators) {
        Spectator spectator;
        // Each spectator sends in a phase of its own.
        uint32_t countdown = 0;
        // Takes the smallest countdown not in use. Example: with spectators at 0 and 2 this stops
        // at 1.
        while (std::any_of(spectators_.begin(), spectators_.end(),
                           [countdown](const Spectator& s) { return s.countdown == countdown; }))
          ++countdown;
        spectator.countdown = countdown;
        spectator.session = entry.session;
        spectator.userId = entry.userId;
        // The session now belongs to the spectator; the null keeps removePending from closing it.
        entry.session = nullptr;
        spectators_.push_back(spectator);
      }
      removePending(index);
      return false;
    }
  }
  Pending& still = pending_[index];
  netDiscardUnreliable(still.session);
  // The unsigned difference still works when the millisecond clock wraps.
  if (now - still.time >= kPendingTimeout) {
    velLogPrintf(VEL_LOG_MESSAGE,
                 u"Message: [%s] a spectator's connection made no progress for %u ms (state %u)",
                 "NetSpectatorRelay::update", kPendingTimeout, still.state);
    removePending(index);
    return false;
  }
  return true;
}

// Sends one request a round and steps through the grants in turn. Example: with 3 grants and
// cursor 2, grant 2 is used and the cursor wraps to 0.
void NetSpectatorRelay::sendConnectRequest(VelUdpSession* secondListener) {
  if (grants_.empty()) {
    cursor_ = -1;
    return;
  }
  if (cursor_ < 0 || cursor_ >= static_cast<int32_t>(grants_.size())) cursor_ = 0;
  const Grant& target = grants_[static_cast<size_t>(cursor_)];
  ++cursor_;
  if (cursor_ >= static_cast<int32_t>(grants_.size())) cursor_ = 0;
  if (secondListener != nullptr && target.address != 0 && target.port != kLoungePortNone)
    velUdpSendConnectRequest(target.address, secondListener, static_cast<int32_t>(target.port));
}

bool NetSpectatorRelay::serveSpectator(size_t index) {
  Spectator& spectator = spectators_[index];
  VelUdpSession* session = spectator.session;
  uint8_t scratch[VEL_UDP_MAX_MESSAGE];
  uint32_t size = 0;
  // Reliable data from a spectator is read and thrown away, so its queue never fills.
  while (velUdpRecv(session, &size, scratch, sizeof scratch) == VEL_OK && size != 0) {
  }
  netDiscardUnreliable(session);
  if (!netSessionConnected(session)) {
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] spectator %u: the connection ended",
                 "NetSpectatorRelay::update", spectator.userId);
    removeSpectator(index);
    return false;
  }

  bool maySend = true;
  if ((flags_ & kClosed) == 0) {
    // While the stream is open, each spectator sends one round in kSendRounds (17). Countdown 0
    // sends and resets to 16; other values count down and skip the round. Once the relay is
    // closed, every round sends.
    if (spectator.countdown == 0) {
      spectator.countdown = kSendRounds - 1;
    } else {
      --spectator.countdown;
      maySend = false;
      session->skipNextSend = true;  // the listener's send update leaves this spectator out
    }
  }

  // After the end tag is queued, the spectator stays only until its send queue is acknowledged,
  // then it is removed.
  if ((spectator.flags & Spectator::kEndQueued) != 0) {
    if (netSendQueueEmpty(session)) {
      removeSpectator(index);
      return false;
    }
    return true;
  }

  if (spectator.block == nullptr) {
    spectator.block = firstBlock();
    spectator.offset = 0;
  }
  bool room = true;
  while (spectator.block != nullptr) {
    // A block whose offset reached kBlockData has been fully sent. The spectator moves to the next
    // block, or waits if append has not made one yet.
    if (spectator.offset == kBlockData) {
      const uint8_t* next = nextBlock(spectator.block);
      if (next == nullptr) break;
      spectator.block = next;
      spectator.offset = 0;
    }
    const uint32_t fill = fillOf(spectator.block);
    // In a partly filled last block, the spectator stops here and resumes at the same offset once
    // append adds bytes.
    if (spectator.offset >= fill) break;
    const uint32_t take = std::min(fill - spectator.offset, VEL_UDP_MAX_MESSAGE);
    if (velUdpSend(session, spectator.block + kFillBytes + spectator.offset, take, nullptr, 0) != VEL_OK) {
      room = false;
      break;
    }
    spectator.offset += take;
  }
  // A send that failed is tried again next round from the same offset, so no bytes are skipped.
  if (!room) return true;

  // The end tag is queued only after every stream byte has gone out without a failed send.
  if ((flags_ & kClosed) != 0) {
    const uint8_t end = kTagEndOfStream;
    if (velUdpSend(session, &end, 1, nullptr, 0) == VEL_OK) spectator.flags |= Spectator::kEndQueued;
  }
  // The keep-alive goes out only in the spectator's sending phase and only when nothing is left
  // unacknowledged.
  if (maySend && netSendQueueEmpty(session)) {
    const uint8_t keepAlive = kTagRelayKeepAlive;
    velUdpSend(session, &keepAlive, 1, nullptr, 0);
  }
  return true;
}

bool NetSpectatorRelay::update(VelUdpSession* mainListener, VelUdpSession* secondListener) {
  const uint32_t now = platform::timeGetTime();
  for (VelUdpSession* listener : {mainListener, secondListener}) {
    if (listener == nullptr) continue;
    VelUdpSession* peer = nullptr;
    while (velUdpAccept(listener, &peer) == VEL_OK && peer != nullptr) {
      // Stamped with the round's time: a later reading of the clock would put the entry ahead of
      // the round, and the timeout's unsigned difference would drop it at once.
      addConnectionAt(peer, now);
      peer = nullptr;
    }
  }

  // The index advances only when the entry survived, because erasing shifts the next entry into
  // slot i.
  for (size_t i = 0; i < pending_.size();) {
    if (stepPending(i, now)) ++i;
  }
  sendConnectRequest(secondListener);
  for (size_t i = 0; i < spectators_.size();) {
    if (serveSpectator(i)) ++i;
  }
  // Pending entries and grants do not count; the result is true only while spectators remain.
  return !spectators_.empty();
}
