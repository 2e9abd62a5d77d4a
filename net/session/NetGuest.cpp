/*
 * Runs the guest side of a lockstep match as a state machine that a worker steps. GuestData waits
 * for the host's seed, answers the local start request with a Start tag and waits for Go. Each run
 * step then queues the host's input frames and sends this player's delayed input back unreliably.
 * The host's Pause, Drain and Resume tags hold back sending, and its End tag returns the machine
 * to the seed wait for another round. NetDeliverClient::init builds the data over the connected
 * session and hands it to the role's launcher.
 */
#include "net/session/NetGuest.h"

#include "app/Config.h"
#include "app/LExceptGame.h"
#include "app/System.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/socket/velUdpSession.h"
#include "framework/text/velText.h"

namespace {

// The states in the order a round passes them; kWorkRun returns to kWorkSeed when the host ends
// the round.
enum GuestState : int32_t { kWorkSeed, kWorkStart, kWorkReady, kWorkRun };

class GuestData final : public DataCommon {
 public:
  GuestData(System* owner, const NetPlayerTable& players) : DataCommon(owner, players) {
    firstState = kWorkSeed;
  }

  // The worker is stopped first so no state step runs during teardown; then the closed status is
  // written and queued reliable messages are flushed until they are gone, an error is set or the
  // session drops.
  ~GuestData() override {
    stopWorker();
    NetWaitDialog flush;
    try {
      writeStatus(kStatusClosed);
      while (error == 0 && netSessionConnected(connected) && !netSendQueueEmpty(connected)) {
        flushWaitStep(flush);
      }
    } catch (const LExceptGame&) {
      // The lounge link broke (already logged as fatal); a destructor cannot pass that on, so the
      // teardown goes on without the lounge.
    }
    flush.destroy();
  }

  int32_t runState(int32_t current) override {
    switch (current) {
      case kWorkSeed:
        return workSeed();
      case kWorkStart:
        return workStart();
      case kWorkReady:
        return workReady();
      case kWorkRun:
        return workRun();
      default:
        setError(kNetProtocol);
        return kStay;
    }
  }

  // Stale unreliable datagrams are discarded, and a keep-alive is queued only when no reliable
  // message is already waiting.
  void keepAlive() override {
    if (error != 0 || connected == nullptr) return;
    netDiscardUnreliable(connected);
    if (netSendQueueEmpty(connected)) send(kTagGuestKeepAlive);
  }

  // Reads every waiting lounge record. Cancel ends the session as cancelled, abort and the
  // spectator records mean nothing to a guest, and any other kind counts as a lost link.
  void pollLounge() override {
    uint8_t bytes[kLoungeRecordSize];
    while (config != nullptr && config->readLoungeData(bytes)) {
      LoungeRecord record;
      record.decode(bytes, sizeof bytes);
      switch (record.kind()) {
        case kLoungeCancel:
          setError(kNetCancelled);
          break;
        case kLoungeAbort:
        case kLoungeSpectatorGrant:
        case kLoungeSpectatorRevoke:
          break;
        default:
          setError(kNetDisconnected);
          break;
      }
    }
  }

  VelUdpSession* connected = nullptr;
  // This player's slot in the table; it selects the own latency and the own counter that the host
  // echoes in each frame.
  uint32_t ownIndex = 1;
  uint32_t frameCounter = 0;
  // The newest own counter the host has echoed, so the lag is frameCounter minus this: with 50 as
  // the next counter and 46 echoed, the lag is 4.
  uint32_t acknowledged = 0;

 private:
  // The next reliable message that is not a host keep-alive: VEL_OK with its size (0: none), or the
  // session's failure code.
  int32_t take(uint8_t* buffer, uint32_t capacity, uint32_t* size) {
    for (;;) {
      const int32_t result = velUdpRecv(connected, size, buffer, capacity);
      if (result != VEL_OK) return result;
      if (*size == 1 && buffer[0] == kTagHostKeepAlive) continue;
      return VEL_OK;
    }
  }

  // Queues a one-byte message; a failed send is error 5.
  bool send(uint8_t tag) {
    if (velUdpSend(connected, &tag, 1, nullptr, 0) == VEL_OK) return true;
    setError(kNetDisconnected);
    return false;
  }

  // An empty read means the seed has not arrived yet, and the state is kept.
  int32_t workSeed() {
    uint8_t buffer[kSeedSize];
    uint32_t size = 0;
    if (take(buffer, sizeof buffer, &size) != VEL_OK) {
      setError(kNetDisconnected);
      return kStay;
    }
    if (size == 0) return kStay;
    uint32_t value = 0;
    if (!netDecodeSeed(buffer, size, &value)) {
      setError(kNetProtocol);
      return kStay;
    }
    flags |= kSeedReceived;
    seed = value;
    phase = 0;
    return kWorkStart;
  }

  // No reliable message is expected in this state, so anything the host sends here is a protocol
  // error. Once the start request flag is set, Start is sent and the flag becomes kStartExchanged.
  int32_t workStart() {
    for (;;) {
      uint8_t buffer[1];
      uint32_t size = 0;
      const int32_t result = take(buffer, sizeof buffer, &size);
      if (result == VEL_NO_ROOM) {
        setError(kNetProtocol);  // longer than any message of this state
        return kStay;
      }
      if (result != VEL_OK) {
        setError(kNetDisconnected);
        return kStay;
      }
      if (size == 0) break;
      setError(kNetProtocol);
      return kStay;
    }
    if (!(flags & kStartRequest)) return kStay;
    if (!send(kTagStart)) return kStay;
    flags &= ~kStartRequest;
    flags |= kStartExchanged;
    return kWorkReady;
  }

  // Waits for Go. The lead is the match delay less this guest's latency, floored at 0: delay 6
  // with latency 2 gives a lead of 4 and a delay line reset with 8. Setting acknowledged to the
  // counter makes the first reported lag 0.
  int32_t workReady() {
    uint8_t buffer[1];
    uint32_t size = 0;
    if (take(buffer, sizeof buffer, &size) != VEL_OK) {
      setError(kNetDisconnected);
      return kStay;
    }
    if (size == 0) return kStay;
    if (buffer[0] != kTagGo) {
      setError(kNetProtocol);
      return kStay;
    }
    flags |= kRunning;
    phase = 0;
    const uint32_t own = table.players[ownIndex].latency;
    const uint32_t lead = delay > own ? delay - own : 0;
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] Set Input Latency: %uframe", "workReady", lead);
    resetDelayLine(2 * lead);
    clearFrames();
    acknowledged = frameCounter;
    return kWorkRun;
  }

  int32_t workRun() {
    // The end request goes out only once; from then on queued frames are dropped, incoming frames
    // are ignored and no input is sent, leaving only the wait for End.
    if ((flags & kEndRequest) && !(flags & kEndRequestSent)) {
      if (!send(kTagEndRequest)) return kStay;
      flags &= ~kEndRequest;
      flags |= kEndRequestSent;
      clearFrames();
      setCurrentFrame(NetInputFrame{});
    }
    for (;;) {
      uint8_t buffer[VEL_UDP_MAX_MESSAGE];
      uint32_t size = 0;
      if (take(buffer, sizeof buffer, &size) != VEL_OK) {
        setError(kNetDisconnected);
        return kStay;
      }
      if (size == 0) break;
      NetInputFrame frame;
      switch (netClassifyHostMessage(buffer, size, &frame)) {
        // Every round flag but kFlushed is cleared, so the next seed starts a fresh round.
        case NetHostMessage::kEnd:
          flags &= ~(kSeedReceived | kStartExchanged | kRunning | kPause | kDrain | kFrameTaken |
                     kOverflowSent | kEndRequestSent);
          flags |= kFlushed;
          clearFrames();
          setCurrentFrame(NetInputFrame{});
          return kWorkSeed;
        case NetHostMessage::kInputFrame:
          if (!(flags & kEndRequestSent)) {
            if (!pushFrame(frame)) return kStay;
            acknowledged = frame.counter[ownIndex];
          }
          break;
        case NetHostMessage::kPause:
          flags |= kPause;
          break;
        case NetHostMessage::kDrain:
          flags |= kDrain;
          break;
        case NetHostMessage::kResume:
          flags &= ~(kPause | kDrain | kOverflowSent);
          break;
        case NetHostMessage::kMalformed:
          setError(kNetProtocol);
          return kStay;
        case NetHostMessage::kIgnored:
          break;
      }
    }
    // With more than 60 frames queued and no pause, Overflow is sent once; kOverflowSent stays set
    // until Resume.
    if (!(flags & (kPause | kOverflowSent | kEndRequestSent)) && frameCount() > 60) {
      if (!send(kTagOverflow)) return kStay;
      flags |= kOverflowSent;
    }
    // During a drain, Drained is sent once the queue is empty; clearing kDrain keeps it from being
    // sent again.
    if ((flags & kDrain) && !(flags & kEndRequestSent) && frameCount() == 0) {
      if (!send(kTagDrained)) return kStay;
      flags &= ~kDrain;
    }
    if (flags & (kPause | kOverflowSent | kEndRequestSent)) return kStay;
    NetGuestInput input;
    input.mask = delayMask(sampleLocalInput());
    input.counter = frameCounter;
    input.lag = frameCounter - acknowledged;
    ++frameCounter;
    if (!netSessionConnected(connected)) {
      setError(kNetDisconnected);
      return kStay;
    }
    // The input goes out only if the unreliable room fits it plus 2 bytes; otherwise this tick's
    // input is not sent, though the counter has already advanced.
    if (netUnreliableRoom(connected) >= 2 + kGuestInputSize) {
      uint8_t message[kGuestInputSize];
      netEncodeGuestInput(message, input);
      velUdpSend(connected, nullptr, 0, message, sizeof message);
    }
    return kStay;
  }
};

}  // namespace

bool NetDeliverClient::init(System* system, VelUdpSession* connected, VelUdpSession* mainSession,
                            VelUdpSession* secondSession, NetKeepAlive* keepAlive,
                            const NetPlayerTable& table, uint32_t ownIndex) {
  system_ = system;
  ownIndex_ = ownIndex;
  auto* data = new GuestData(system, table);
  data->mainSession = mainSession;
  data->secondSession = secondSession;
  data->keepAliveRecord = keepAlive;
  data->connected = connected;
  // An index outside the table falls back to player 1.
  data->ownIndex = ownIndex < NetPlayerTable::kMaxPlayers ? ownIndex : 1;
  return deliver_.launch(data, system, u"Message: [%s] エラー: \"%ls\"", "NetDeliverClient::init");
}
