// The host's spectator relay: records the match as one byte stream and serves it, from its first
// byte, to up to 16 spectators the lounge has granted. Spectators knock on the host's listeners like
// guests; the relay identifies them (hello), checks game id and version (welcome and confirm) and
// admits them once the lounge's grant for their token and user id is listed.
//
// The relay has no lock: it runs on the host's session worker under the session lock, and on the
// main thread only during the host's teardown, after the worker has stopped. Everything a spectator
// sends is untrusted and bounded: at most 32 pending connections, 32 grants and 16 spectators; a
// spectator's received data is discarded every round, so nothing it sends is kept.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/memory/velMemory.h"
#include "framework/socket/velUdpSession.h"
#include "net/session/LoungeRecord.h"

class Config;

// Stream record tags the relay adds itself (the host appends seed, go, frames and ends).
inline constexpr uint8_t kTagRelayKeepAlive = 24;
inline constexpr uint8_t kTagEndOfStream = 64;
inline constexpr uint32_t kStreamFrameSize = 17;

class NetSpectatorRelay {
 public:
  static constexpr uint32_t kInitialised = 0x1;
  static constexpr uint32_t kClosed = 0x2;
  static constexpr uint32_t kMaxPending = 32;
  static constexpr uint32_t kMaxGrants = 32;
  static constexpr uint32_t kMaxSpectators = 16;
  static constexpr uint32_t kBlockData = 8092;
  static constexpr uint32_t kPendingTimeout = 10000;  // milliseconds without progress
  static constexpr uint32_t kSendRounds = 17;

  enum PendingState : uint32_t { kNew = 0, kIdentified = 1, kWelcomed = 2, kConfirmed = 3 };

  struct Pending {
    VelUdpSession* session = nullptr;
    uint32_t state = kNew;
    uint32_t token = 0;
    uint32_t userId = 0;
    uint32_t time = 0;
  };
  struct Grant {
    uint32_t token = 0;
    uint32_t userId = 0;
    uint32_t address = 0;
    uint32_t port = kLoungePortNone;
  };
  struct Spectator {
    static constexpr uint32_t kEndQueued = 0x2;
    uint32_t flags = 0;
    VelUdpSession* session = nullptr;
    uint32_t countdown = 0;
    const uint8_t* block = nullptr;  // null: no stream position yet
    uint32_t offset = 0;
    uint32_t userId = 0;
  };

  // Copies the table; the lists and the stream start empty. The config gives game id and version.
  NetSpectatorRelay(Config* config, const NetPlayerTable& table);
  ~NetSpectatorRelay();
  NetSpectatorRelay(const NetSpectatorRelay&) = delete;
  NetSpectatorRelay& operator=(const NetSpectatorRelay&) = delete;

  // A new connection (taken over); closed at once when 32 are pending.
  void addConnection(VelUdpSession* session);
  // Identifies the pending entry of the session as a spectator; false (and the entry removed) when
  // it is not new or another identified entry has the same user id; false without an entry.
  bool identify(VelUdpSession* session, uint32_t token, uint32_t userId);
  // The lounge's grant (kind 11) and revoke (kind 12).
  void grant(uint32_t token, uint32_t userId, uint32_t address, uint32_t port);
  void revoke(uint32_t userId);
  // Appends match bytes to the stream (ignored once closed).
  void append(const void* data, uint32_t size);
  void close() { flags_ |= kClosed; }

  // One round: accept, set-up steps of the pending entries, one connect request, the stream to
  // every spectator. True while spectators remain. The second listener may be null.
  bool update(VelUdpSession* mainListener, VelUdpSession* secondListener);

  uint32_t flags() const { return flags_; }
  const std::vector<Pending>& pending() const { return pending_; }
  const std::vector<Grant>& grants() const { return grants_; }
  const std::vector<Spectator>& spectators() const { return spectators_; }
  uint64_t streamSize() const { return streamSize_; }

 private:
  void addConnectionAt(VelUdpSession* session, uint32_t now);
  void removePending(size_t index);
  void removeSpectator(size_t index);
  void removeGrant(size_t index);
  // Runs the pending entry's step; false when it was removed (or became a spectator).
  bool stepPending(size_t index, uint32_t now);
  void sendConnectRequest(VelUdpSession* secondListener);
  // Serves one spectator; false when it was removed.
  bool serveSpectator(size_t index);
  const uint8_t* firstBlock() const;
  const uint8_t* nextBlock(const uint8_t* block) const;
  static uint32_t fillOf(const uint8_t* block);

  Config* config_;
  uint32_t flags_ = kInitialised;
  NetPlayerTable table_;
  std::vector<Pending> pending_;
  std::vector<Grant> grants_;
  int32_t cursor_ = -1;  // index into grants_, -1: none
  std::vector<Spectator> spectators_;
  VelMempool pool_ = {};
  uint8_t* last_ = nullptr;  // the block being filled
  uint64_t streamSize_ = 0;
};
