/*
 * Runs the host side of a lockstep match and the set-up that leads to it. ServerSetup accepts
 * peers on the listeners and matches guest hellos against the hand-off's user ids and tokens,
 * parking spectators as it goes. It then exchanges welcome and confirm messages, measures each
 * guest's latency, sends the connect info and hands the guest sessions, the listeners and a relay
 * built from the leftover connections to NetDeliverServer. HostData's state machine broadcasts the
 * seed once the host is ready, waits for every guest's Start, then merges the guests' inputs with
 * the local one into frames for guests and spectators. A pause, drain and resume cycle holds
 * frames back whenever a guest or the local queue falls behind.
 */
#include "net/session/NetHost.h"

#include <ctime>
#include <memory>

#include "app/Config.h"
#include "app/LExceptGame.h"
#include "app/System.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/socket/velUdpSession.h"

namespace {

// The host has no start state of its own: workReady both collects the guests' Start tags and waits
// for the local start request.
enum HostState : int32_t { kWorkSeed, kWorkReady, kWorkRun };

// Run steps without slowness needed, once draining, before Resume is broadcast; slow steps do not
// count.
constexpr uint32_t kPauseQuietTicks = 240;
// Limit for the local frame queue and for each guest's unacknowledged reliable messages before the
// match pauses.
constexpr uint32_t kQueueLimit = 60;

// Frames waiting for a guest: the reliable messages sent to it that it has not acknowledged yet.
// A slow link or a stalled guest shows here long before the send queue runs out of room.
uint32_t reliableQueued(const VelUdpSession* session) { return session->unacknowledged; }

// Little-endian: 0x01020304 becomes the bytes 04 03 02 01.
void encodeWord(uint8_t out[4], uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// kStarted lasts from the guest's Start until its end request, kConsumed marks a mask already
// placed in a frame, and kDrainPending lasts from a Drain broadcast until the guest answers
// Drained.
struct GuestRecord {
  static constexpr uint32_t kStarted = 0x1;
  static constexpr uint32_t kConsumed = 0x2;
  static constexpr uint32_t kDrainPending = 0x4;
  uint32_t error = 0;
  VelUdpSession* session = nullptr;
  uint32_t flags = 0;
  // Input bits ORed together from every input since the last frame, so a press seen in any of them
  // reaches the frame.
  uint32_t mask = 0;
  // Newest input counter taken from this guest; each frame echoes it as the guest's
  // acknowledgement.
  uint32_t last = 0;
  uint32_t lag = 0;
};

class HostData final : public DataCommon {
 public:
  HostData(System* owner, const NetPlayerTable& players) : DataCommon(owner, players) {
    firstState = kWorkSeed;
  }

  // After the worker stops, the relay is closed and updated until it has nothing left. Guest
  // sessions then close one by one as their send queues empty, or at once on any error or lost
  // link. The cleanup after the try block covers a lounge link that broke midway.
  ~HostData() override {
    stopWorker();
    NetWaitDialog flush;
    try {
      writeStatus(kStatusClosed);
      if (relay != nullptr) {
        relay->close();
        // The spectators get the rest of the stream and its end unless the lounge cancelled. A
        // guest that left once the match was over has set error 5 by now; the spectators' sessions
        // are the relay's own, and a lost one leaves the relay at its time-out.
        while (error != kNetCancelled && listening() && relay->update(mainSession, secondSession))
          flushWaitStep(flush);
      }
      delete relay;
      relay = nullptr;
      for (;;) {
        bool waiting = false;
        for (uint32_t k = 0; k < guestCount; ++k) {
          GuestRecord& guest = guests[k];
          if (guest.session == nullptr) continue;
          if (guest.error != 0 || error != 0 || !netSessionConnected(guest.session) ||
              netSendQueueEmpty(guest.session)) {
            velUdpClose(guest.session);
            guest.session = nullptr;
          } else {
            waiting = true;
          }
        }
        if (!waiting) break;
        flushWaitStep(flush);
      }
    } catch (const LExceptGame&) {
      // The lounge link broke (already logged as fatal); the teardown goes on without it.
    }
    flush.destroy();
    delete relay;
    relay = nullptr;
    for (GuestRecord& guest : guests) {
      if (guest.session != nullptr) velUdpClose(guest.session);
      guest.session = nullptr;
    }
  }

  int32_t runState(int32_t current) override {
    switch (current) {
      case kWorkSeed:
        return workSeed();
      case kWorkReady:
        return workReady();
      case kWorkRun:
        return workRun();
      default:
        setError(kNetProtocol);
        return kStay;
    }
  }

  // One guest's failure ends the whole session as disconnected.
  void checkClients() override {
    for (uint32_t k = 0; k < guestCount; ++k) {
      if (guests[k].error != 0) setError(kNetDisconnected);
    }
  }

  // Errored guests are skipped, and a failed keep-alive marks only that guest.
  void keepAlive() override {
    for (uint32_t k = 0; k < guestCount; ++k) {
      GuestRecord& guest = guests[k];
      if (guest.error != 0) continue;
      netDiscardUnreliable(guest.session);
      if (netSendQueueEmpty(guest.session)) {
        const uint8_t tag = kTagHostKeepAlive;
        if (velUdpSend(guest.session, &tag, 1, nullptr, 0) != VEL_OK) guestError(k, kNetDisconnected);
      }
    }
  }

  // Spectator grants (words 1 to 4) and revokes (word 1) go to the relay, abort is ignored, and
  // cancel or an unknown kind ends the session. The relay is updated on every poll so spectators
  // keep receiving the stream.
  void pollLounge() override {
    uint8_t bytes[kLoungeRecordSize];
    while (config != nullptr && config->readLoungeData(bytes)) {
      LoungeRecord record;
      record.decode(bytes, sizeof bytes);
      switch (record.kind()) {
        case kLoungeAbort:
          break;
        case kLoungeCancel:
          setError(kNetCancelled);
          break;
        case kLoungeSpectatorGrant:
          if (relay != nullptr) relay->grant(record.word(1), record.word(2), record.word(3), record.word(4));
          break;
        case kLoungeSpectatorRevoke:
          if (relay != nullptr) relay->revoke(record.word(1));
          break;
        default:
          setError(kNetDisconnected);
          break;
      }
    }
    if (relay != nullptr) relay->update(mainSession, secondSession);
  }

  // Quiet run steps left while draining; armed with kPauseQuietTicks at each pause.
  uint32_t pauseCountdown = 0;
  NetSpectatorRelay* relay = nullptr;
  uint32_t guestCount = 0;
  // Only the first guestCount entries are used; entry k is player k+1.
  GuestRecord guests[3];

 protected:
  // The main listener still takes datagrams (it times out quiet peers only while it does).
  bool listening() const {
    return mainSession != nullptr && mainSession->socket != nullptr &&
           mainSession->socket->state == VEL_SOCKET_LISTENING;
  }

  // Of the records handed here, only a revoke acts, and only while a relay exists.
  void flushLoungeRecord(const LoungeRecord& record) override {
    if (record.kind() == kLoungeSpectatorRevoke && relay != nullptr) relay->revoke(record.word(1));
  }

 private:
  // Only a guest's first error is kept and logged, numbered from 1.
  void guestError(uint32_t k, uint32_t code) {
    if (guests[k].error != 0) return;
    guests[k].error = code;
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] クライアント%uエラー: \"%ls\"",
                 "`anonymous-namespace'::Data::clientError", k + 1, netErrorText(code));
  }

  void broadcast(const uint8_t* data, uint32_t size) {
    for (uint32_t k = 0; k < guestCount; ++k) {
      if (guests[k].error != 0) continue;
      if (velUdpSend(guests[k].session, data, size, nullptr, 0) != VEL_OK) guestError(k, kNetDisconnected);
    }
  }
  void broadcastTag(uint8_t tag) { broadcast(&tag, 1); }
  // Appends to the spectator stream; without a relay nothing is recorded.
  void record(const uint8_t* data, uint32_t size) {
    if (relay != nullptr) relay->append(data, size);
  }

  // The guest's next reliable message that is not a keep-alive: true with its size (0: none); false
  // after setting the guest's error (a too-long message is a protocol error).
  bool take(uint32_t k, uint8_t* buffer, uint32_t capacity, uint32_t* size) {
    for (;;) {
      const int32_t result = velUdpRecv(guests[k].session, size, buffer, capacity);
      if (result == VEL_NO_ROOM) {
        guestError(k, kNetProtocol);
        return false;
      }
      if (result != VEL_OK) {
        guestError(k, kNetDisconnected);
        return false;
      }
      if (*size == 1 && buffer[0] == kTagGuestKeepAlive) continue;
      return true;
    }
  }

  // Before the seed, any reliable message from a guest other than a keep-alive is a protocol
  // error, read one per guest each step. The seed comes from the current time, goes out once
  // waitReady has set kHostReady, and is recorded for the spectators.
  int32_t workSeed() {
    for (uint32_t k = 0; k < guestCount; ++k) {
      if (guests[k].error != 0) continue;
      uint8_t buffer[VEL_UDP_MAX_MESSAGE];
      uint32_t size = 0;
      if (take(k, buffer, sizeof buffer, &size) && size != 0) guestError(k, kNetProtocol);
    }
    if (!(flags & kHostReady)) return kStay;
    flags &= ~kHostReady;
    flags |= kSeedReceived;
    seed = static_cast<uint32_t>(std::time(nullptr));
    phase = 0;
    uint8_t message[kSeedSize];
    netEncodeSeed(message, seed);
    broadcast(message, sizeof message);
    record(message, sizeof message);
    return kWorkReady;
  }

  // Every pending message of each guest is read; a single Start is the only one allowed, so a
  // second Start or anything else is a protocol error. Go waits for the local start request and
  // for every guest still without error to have started.
  int32_t workReady() {
    for (uint32_t k = 0; k < guestCount; ++k) {
      for (;;) {
        if (guests[k].error != 0) break;
        uint8_t buffer[VEL_UDP_MAX_MESSAGE];
        uint32_t size = 0;
        if (!take(k, buffer, sizeof buffer, &size) || size == 0) break;
        if (size == 1 && buffer[0] == kTagStart && !(guests[k].flags & GuestRecord::kStarted)) {
          guests[k].flags |= GuestRecord::kStarted;
        } else {
          guestError(k, kNetProtocol);
        }
      }
    }
    if (flags & kStartRequest) {
      flags &= ~kStartRequest;
      flags |= kStartExchanged;
    }
    if (!(flags & kStartExchanged)) return kStay;
    for (uint32_t k = 0; k < guestCount; ++k) {
      if (guests[k].error == 0 && !(guests[k].flags & GuestRecord::kStarted)) return kStay;
    }
    const uint8_t go = kTagGo;
    broadcastTag(go);
    record(&go, 1);
    flags |= kRunning;
    phase = 0;
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] Set Input Latency: %uframe", "workReady", delay);
    // The host's own input line is reset with twice the match delay: delay 6 gives 12.
    resetDelayLine(2 * delay);
    clearFrames();
    pauseCountdown = 0;
    for (uint32_t k = 0; k < guestCount; ++k) {
      // Marking each guest consumed makes its first input start a fresh mask.
      guests[k].flags |= GuestRecord::kConsumed;
      guests[k].mask = 0;
      guests[k].lag = 0;
    }
    return kWorkRun;
  }

  int32_t workRun() {
    // The round ends only when no guest without error is still started, that is each has sent its
    // end request; until then frames keep going out but are not queued locally.
    if (flags & kEndRequest) {
      bool anyStarted = false;
      for (uint32_t k = 0; k < guestCount; ++k) {
        if (guests[k].error == 0 && (guests[k].flags & GuestRecord::kStarted)) anyStarted = true;
      }
      if (!anyStarted) {
        const uint8_t end = kTagEnd;
        broadcastTag(end);
        record(&end, 1);
        flags &= ~(kSeedReceived | kStartExchanged | kRunning | kPause | kDrain | kFrameTaken | kEndRequest);
        flags |= kFlushed;
        clearFrames();
        setCurrentFrame(NetInputFrame{});
        for (uint32_t k = 0; k < guestCount; ++k) {
          guests[k].flags &= ~(GuestRecord::kStarted | GuestRecord::kConsumed | GuestRecord::kDrainPending);
        }
        return kWorkSeed;
      }
    }

    bool slow = false;
    for (uint32_t k = 0; k < guestCount; ++k) {
      GuestRecord& guest = guests[k];
      if (guest.error != 0) continue;
      uint8_t buffer[VEL_UDP_MAX_MESSAGE];
      uint32_t size = 0;
      // Inputs count only from a started guest; a datagram with another tag or one that fails to
      // decode is skipped.
      while (velUdpRecvUnreliable(guest.session, &size, buffer, sizeof buffer) == VEL_OK && size != 0) {
        NetGuestInput input;
        if (!(guest.flags & GuestRecord::kStarted) || buffer[0] != kTagGuestInput ||
            !netDecodeGuestInput(buffer, size, &input)) {
          continue;
        }
        // Older inputs are dropped, allowing for wrap-around: last 10 and counter 8 differ by 2
        // and are dropped, while last 0xFFFFFFF0 and counter 5 differ by more than 0x7FFFFFFF and
        // count as newer.
        if (input.counter < guest.last && guest.last - input.counter < 0x7FFFFFFFu) continue;
        // The first input after a frame replaces the mask; later ones are ORed in.
        if (guest.flags & GuestRecord::kConsumed) {
          guest.flags &= ~GuestRecord::kConsumed;
          guest.mask = 0;
        }
        guest.mask |= input.mask;
        guest.last = input.counter;
        guest.lag = input.lag;
      }
      for (;;) {
        if (guest.error != 0) break;
        if (!take(k, buffer, sizeof buffer, &size) || size == 0) break;
        // Reliable messages during the run must be single tags from a started guest; anything else
        // is a protocol error.
        if (!(guest.flags & GuestRecord::kStarted) || size != 1) {
          guestError(k, kNetProtocol);
          break;
        }
        switch (buffer[0]) {
          // An ended guest leaves the frames and no longer counts toward slowness.
          case kTagEndRequest:
            guest.flags &= ~(GuestRecord::kStarted | GuestRecord::kConsumed);
            guest.mask = 0;
            guest.lag = 0;
            break;
          case kTagOverflow:
            slow = true;
            break;
          case kTagDrained:
            guest.flags &= ~GuestRecord::kDrainPending;
            break;
          default:
            guestError(k, kNetProtocol);
            break;
        }
      }
      // A guest is slow by phase: while running, with more than 60 unacknowledged reliable
      // messages; while paused, with any at all, so its queue empties before the drain; while
      // draining, until it answers Drained.
      if (guest.error == 0 && (guest.flags & GuestRecord::kStarted)) {
        const uint32_t queued = reliableQueued(guest.session);
        if (!(flags & kPause)) {
          if (queued > kQueueLimit) slow = true;
        } else if (!(flags & kDrain)) {
          if (queued > 0) slow = true;
        } else if (guest.flags & GuestRecord::kDrainPending) {
          slow = true;
        }
      }
    }

    // The local queue is checked the same way, except while ending, when frames are not queued,
    // and while draining.
    if (!(flags & kEndRequest)) {
      if (!(flags & kPause)) {
        if (frameCount() > kQueueLimit) slow = true;
      } else if (!(flags & kDrain)) {
        if (frameCount() > 0) slow = true;
      }
    }

    // The first slow step broadcasts Pause and arms the countdown, the first quiet step after it
    // broadcasts Drain and marks every live guest as pending, and 240 further quiet steps lead to
    // Resume. None of these tags is recorded for spectators.
    if (!(flags & kPause)) {
      if (slow) {
        broadcastTag(kTagPause);
        flags |= kPause;
        pauseCountdown = kPauseQuietTicks;
      }
    } else if (!(flags & kDrain)) {
      if (!slow) {
        broadcastTag(kTagDrain);
        flags |= kDrain;
        for (uint32_t k = 0; k < guestCount; ++k) {
          if (guests[k].error == 0) guests[k].flags |= GuestRecord::kDrainPending;
        }
      }
    } else if (!slow && pauseCountdown > 0 && --pauseCountdown == 0) {
      broadcastTag(kTagResume);
      flags &= ~(kPause | kDrain);
    }

    // No frame is built while phase is not 0 or while paused. Slot 0 is the host's delayed input,
    // and the slots of errored or ended guests keep NetInputFrame's defaults.
    if (phase != 0 || (flags & kPause)) return kStay;
    NetInputFrame frame;
    frame.mask[0] = delayMask(sampleLocalInput());
    for (uint32_t k = 0; k < guestCount; ++k) {
      GuestRecord& guest = guests[k];
      if (guest.error != 0 || !(guest.flags & GuestRecord::kStarted)) continue;
      frame.mask[k + 1] = guest.mask;
      frame.counter[k + 1] = guest.last;
      frame.lag[k + 1] = guest.lag;
      guest.flags |= GuestRecord::kConsumed;
    }
    uint8_t message[kInputFrameSize];
    netEncodeInputFrame(message, frame);
    broadcast(message, sizeof message);
    // The spectator stream gets the tag and one little-endian mask word per table player, without
    // counters or lag; slots past the player count stay zero.
    uint8_t stream[kStreamFrameSize] = {kTagInputFrame};
    for (uint32_t i = 0; i < table.count && i < NetPlayerTable::kMaxPlayers; ++i)
      encodeWord(stream + 1 + 4 * i, frame.mask[i]);
    record(stream, sizeof stream);
    // While ending, frames are still broadcast and recorded but not queued locally.
    if (!(flags & kEndRequest) && !pushFrame(frame)) return kStay;
    return kStay;
  }
};

}  // namespace

// kHostReady is set under the data's lock so the worker's seed state can go ahead before the
// launcher's wait.
void NetDeliverServer::waitReady() {
  if (DataCommon* data = deliver_.data()) {
    platform::CriticalSectionLock hold(data->lock);
    data->flags |= DataCommon::kHostReady;
  }
  deliver_.waitReady();
}

bool NetDeliverServer::init(System* system, VelUdpSession* mainListener, VelUdpSession* secondListener,
                            NetKeepAlive* keepAlive, const NetPlayerTable& table, uint32_t guestCount,
                            VelUdpSession* const* accepted, NetSpectatorRelay* relay) {
  system_ = system;
  auto* data = new HostData(system, table);
  data->delay = table.delay();
  data->mainSession = mainListener;
  data->secondSession = secondListener;
  data->keepAliveRecord = keepAlive;
  data->relay = relay;
  // At most 3 guests; entry k takes accepted[k], which is player k+1.
  data->guestCount = guestCount < 3 ? guestCount : 3;
  for (uint32_t k = 0; k < data->guestCount; ++k) data->guests[k].session = accepted[k];
  return deliver_.launch(data, system, u"Message: [%s] サーバーエラー: \"%ls\"", "NetDeliverServer::init");
}

namespace {

// Pending connections held at once; a peer accepted while every slot is taken is closed straight
// away.
constexpr uint32_t kPendingSlots = 46;

class ServerSetup {
 public:
  explicit ServerSetup(const NetServerSetupArgs& args)
      : args_(args), link_(args.system != nullptr ? args.system->config : nullptr, 1), table_(args.table) {}

  // Releases whatever was not handed over; after a full set-up the slots, accepted sessions and
  // relay are already null.
  ~ServerSetup() {
    for (Slot& slot : slots_) {
      if (slot.session != nullptr) velUdpClose(slot.session);
    }
    for (VelUdpSession*& session : accepted_) {
      if (session != nullptr) velUdpClose(session);
    }
    delete relay_;
  }

  // On failure the partly built role is destroyed and the error status goes to the lounge when a
  // config exists.
  NetDeliverServer* run() {
    const uint32_t code = steps();
    if (code == kNetOk) return role_.release();
    role_.reset();
    if (link_.config() != nullptr) link_.config()->writeLoungeData(netErrorStatus(code));
    return nullptr;
  }

 private:
  struct Slot {
    VelUdpSession* session = nullptr;
    uint32_t kind = 0;  // 0 unidentified, 3 spectator
    uint32_t token = 0;
    uint32_t userId = 0;
    // Accepted on the second listener; for a guest this becomes connect value 1.
    bool second = false;
  };

  uint32_t guests() const { return table_.count - 1; }

  void closeSlot(Slot& slot) {
    if (slot.session != nullptr) velUdpClose(slot.session);
    slot = Slot{};
  }

  // Accepts every waiting peer on both listeners into the first free slot, noting which listener
  // it came through.
  void acceptAll() {
    VelUdpSession* second = link_.secondSession();
    for (VelUdpSession* listener : {link_.mainSession(), second}) {
      if (listener == nullptr) continue;
      VelUdpSession* peer = nullptr;
      while (velUdpAccept(listener, &peer) == VEL_OK && peer != nullptr) {
        Slot* free = nullptr;
        for (Slot& slot : slots_) {
          if (slot.session == nullptr) {
            free = &slot;
            break;
          }
        }
        if (free == nullptr) {
          velUdpClose(peer);
        } else {
          *free = Slot{peer, 0, 0, 0, listener == second};
        }
        peer = nullptr;
      }
    }
  }

  // One round over the pending slots; an error code or kNetOk.
  uint32_t serveSlots(uint32_t* acceptedCount) {
    // Spectator slots are kept alive by discarding their datagrams. Other slots read their newest
    // hello: an oversized one is ignored and the slot waits, while any other receive failure
    // closes it. A guest hello with no match closes the slot; a match moves the session to
    // accepted_ and answers kHelloAccepted, and a failed answer fails the whole set-up.
    for (Slot& slot : slots_) {
      if (slot.session == nullptr) continue;
      if (slot.kind == 3) {
        netDiscardUnreliable(slot.session);
        continue;
      }
      uint8_t payload[kHelloSize];
      uint32_t size = 0;
      const int32_t result = velUdpRecvUnreliableLatest(slot.session, &size, payload, sizeof payload);
      if (result != VEL_OK && result != VEL_NO_ROOM) {
        closeSlot(slot);
        continue;
      }
      int32_t kind = 0;
      uint32_t token = 0;
      uint32_t userId = 0;
      if (result != VEL_OK || !netDecodeHello(payload, size, &kind, &token, &userId)) continue;
      uint8_t reply[4];
      encodeWord(reply, static_cast<uint32_t>(kHelloAccepted));
      if (kind == kGuestHello) {
        uint32_t found = guests();
        // Matches player k+1's user id and token against guests not yet accepted; with several
        // matches the last one wins.
        for (uint32_t k = 0; k < guests(); ++k) {
          if (table_.players[k + 1].userId == userId && args_.guestTokens[k] == token &&
              accepted_[k] == nullptr)
            found = k;
        }
        if (found == guests()) {
          closeSlot(slot);
          continue;
        }
        accepted_[found] = slot.session;
        table_.players[found + 1].connect = slot.second ? 1 : 0;
        slot.session = nullptr;
        slot = Slot{};
        ++*acceptedCount;
        if (velUdpSend(accepted_[found], reply, sizeof reply, nullptr, 0) != VEL_OK) return kNetDisconnected;
      } else if (kind == kSpectatorHello) {
        slot.kind = 3;
        slot.token = token;
        slot.userId = userId;
        if (velUdpSend(slot.session, reply, sizeof reply, nullptr, 0) != VEL_OK) closeSlot(slot);
      } else if (kind == kPathRelease) {
        closeSlot(slot);
      }
    }
    // Accepted guests' further hellos are discarded so they do not pile up.
    for (VelUdpSession* session : accepted_) {
      if (session != nullptr) netDiscardUnreliable(session);
    }
    // Every round, missing guests with a known address and port get a connect request from the
    // second listener.
    if (VelUdpSession* second = link_.secondSession(); second != nullptr) {
      for (uint32_t k = 0; k < guests(); ++k) {
        if (accepted_[k] == nullptr && args_.guestAddresses[k] != 0 && args_.guestPorts[k] != kLoungePortNone)
          velUdpSendConnectRequest(args_.guestAddresses[k], second,
                                   static_cast<int32_t>(args_.guestPorts[k]));
      }
    }
    return kNetOk;
  }

  uint32_t steps() {
    if (table_.count < 2 || table_.count > NetPlayerTable::kMaxPlayers) return kNetProtocol;
    if (const uint32_t code = link_.listen(args_.params, args_.port); code != kNetOk) return code;

    uint32_t acceptedCount = 0;
    while (acceptedCount + 1 < table_.count) {
      link_.update();
      if (!link_.wait()) return kNetCancelled;
      acceptAll();
      if (const uint32_t code = serveSlots(&acceptedCount); code != kNetOk) return code;
    }
    for (uint32_t k = 0; k < guests(); ++k) {
      if (accepted_[k] == nullptr) return kNetProtocol;
    }
    if (!link_.status(kStatusHandshake)) return kNetNoMemory;

    const uint32_t gameId = link_.gameId();
    const uint32_t gameVersion = link_.gameVersion();
    // Each welcome carries the guest's player index, k+1.
    for (uint32_t k = 0; k < guests(); ++k) {
      NetWelcome welcome{gameId, gameVersion, table_.count, k + 1};
      uint8_t bytes[kWelcomeSize];
      netEncodeWelcome(bytes, welcome);
      if (velUdpSend(accepted_[k], bytes, sizeof bytes, nullptr, 0) != VEL_OK) return kNetDisconnected;
    }

    bool confirmed[3] = {};
    // Waits for every guest's confirm: a wrong id fails as kNetImproper, a wrong version as
    // kNetVersion, and a malformed confirm as kNetDisconnected.
    for (uint32_t done = 0; done < guests();) {
      link_.update();
      if (!link_.wait()) return kNetCancelled;
      for (uint32_t k = 0; k < guests(); ++k) {
        if (confirmed[k]) continue;
        uint8_t bytes[kConfirmSize];
        uint32_t size = 0;
        if (velUdpRecv(accepted_[k], &size, bytes, sizeof bytes) != VEL_OK) return kNetDisconnected;
        if (size == 0) continue;
        uint32_t id = 0;
        uint32_t version = 0;
        if (!netDecodeConfirm(bytes, size, &id, &version)) return kNetDisconnected;
        if (id != gameId) return kNetImproper;
        if (version != gameVersion) return kNetVersion;
        confirmed[k] = true;
        netDiscardUnreliable(accepted_[k]);
        ++done;
      }
    }
    if (!link_.status(kStatusHandshake)) return kNetNoMemory;

    if (const uint32_t code = measure(); code != kNetOk) return code;

    NetConnectInfo info;
    for (uint32_t i = 0; i < table_.count; ++i) {
      info.connect[i] = table_.players[i].connect;
      info.latency[i] = table_.players[i].latency;
      velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] ConnectInfo(%u): Connect(%d), Latency: %uframe",
                   "serverSetup", i, static_cast<int32_t>(info.connect[i]), info.latency[i]);
    }
    uint8_t infoBytes[kConnectInfoSize];
    netEncodeConnectInfo(infoBytes, info);
    for (uint32_t k = 0; k < guests(); ++k) {
      if (velUdpSend(accepted_[k], infoBytes, sizeof infoBytes, nullptr, 0) != VEL_OK)
        return kNetDisconnected;
    }

    // The connect info must reach every guest before the relay and role take over; a lost session
    // fails the set-up.
    for (;;) {
      link_.update();
      bool empty = true;
      for (uint32_t k = 0; k < guests(); ++k) {
        if (!netSessionConnected(accepted_[k])) return kNetDisconnected;
        if (netSendQueueEmpty(accepted_[k])) {
          netDiscardUnreliable(accepted_[k]);
        } else {
          empty = false;
        }
      }
      if (empty) break;
      if (!link_.wait()) return kNetCancelled;
    }

    // Every pending connection, identified spectator or not, moves to the relay; spectators bring
    // their token and user id.
    relay_ = new NetSpectatorRelay(link_.config(), table_);
    for (Slot& slot : slots_) {
      if (slot.session == nullptr) continue;
      VelUdpSession* session = slot.session;
      const Slot parked = slot;
      slot = Slot{};
      relay_->addConnection(session);
      if (parked.kind == 3) relay_->identify(session, parked.token, parked.userId);
    }

    role_ = std::make_unique<NetDeliverServer>(args_.system);
    VelUdpSession* accepted[3] = {accepted_[0], accepted_[1], accepted_[2]};
    NetSpectatorRelay* relay = relay_;
    NetKeepAlive* keepAlive = nullptr;
    VelUdpSession* mainListener = nullptr;
    VelUdpSession* secondListener = nullptr;
    // The role's session data owns them from here on, even when init fails.
    for (VelUdpSession*& session : accepted_) session = nullptr;
    relay_ = nullptr;
    link_.handOver(&keepAlive, &mainListener, &secondListener);
    // A failed init ends the set-up as kNetCancelled.
    if (!role_->init(args_.system, mainListener, secondListener, keepAlive, table_, guests(), accepted,
                     relay))
      return kNetCancelled;
    return kNetOk;
  }

  // Echoes every guest's newest probe until each has reported its latency.
  uint32_t measure() {
    // Each round reads every unreported guest. A reliable word is its latency report, at most
    // kMaxLatency, stored for player k+1. Otherwise the newest unreliable probe may raise that
    // guest's largest probe, 0xFFFFFFFF excluded. Rounds are paced by the frame controller.
    VelFrameController ticks;
    velFrameControllerInit(120, &ticks);
    bool reported[3] = {};
    uint32_t probeMax[3] = {};
    uint32_t step = 0;
    for (uint32_t done = 0; done < guests();) {
      const NetSetupLink::Received received = link_.receive();
      for (uint32_t k = 0; k < guests(); ++k) {
        if (reported[k]) continue;
        uint8_t buffer[VEL_UDP_MAX_MESSAGE];
        uint32_t size = 0;
        if (velUdpRecv(accepted_[k], &size, buffer, sizeof buffer) != VEL_OK) return kNetDisconnected;
        if (size != 0) {
          uint32_t latency = 0;
          if (!netDecodeWord(buffer, size, &latency)) return kNetDisconnected;
          // A live session times out long before such a round trip; the value would size the delay line.
          if (latency > kMaxLatency) return kNetProtocol;
          table_.players[k + 1].latency = latency;
          reported[k] = true;
          ++done;
          continue;
        }
        if (velUdpRecvUnreliableLatest(accepted_[k], &size, buffer, sizeof buffer) == VEL_OK) {
          uint32_t probe = 0;
          if (netDecodeWord(buffer, size, &probe) && probe != 0xFFFFFFFFu && probe > probeMax[k])
            probeMax[k] = probe;
        }
        // The largest probe is echoed on even rounds only, and a failed echo is not checked.
        if ((step & 1) == 0 && probeMax[k] != 0) {
          uint8_t echo[4];
          encodeWord(echo, probeMax[k]);
          velUdpSend(accepted_[k], echo, sizeof echo, nullptr, 0);
        }
      }
      ++step;
      link_.send(received);
      if (!netSetupWaitStep(link_.config(), 0)) return kNetCancelled;
      netPaceTick(&ticks);
    }
    return kNetOk;
  }

  static constexpr uint32_t kMaxLatency = 300;

  // A reference to the caller's arguments, which outlive this object because serverSetup builds it
  // as a temporary.
  const NetServerSetupArgs& args_;
  NetSetupLink link_;
  NetPlayerTable table_;
  Slot slots_[kPendingSlots];
  VelUdpSession* accepted_[3] = {};
  NetSpectatorRelay* relay_ = nullptr;
  std::unique_ptr<NetDeliverServer> role_;
};

}  // namespace

// The set-up object lives only for this call; its destructor closes whatever run() did not hand
// over.
NetDeliverServer* serverSetup(const NetServerSetupArgs& args) { return ServerSetup(args).run(); }
