#include "net/session/NetSpectator.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "app/Config.h"
#include "app/LExceptGame.h"
#include "app/System.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/thread/velThread.h"
#include "framework/window/velMsw.h"
#include "platform/Clock.h"

namespace {

constexpr uint32_t kRingSlots = 8093;
constexpr uint32_t kRingStep = 8092;
constexpr uint32_t kBufferedFrames = 120;
// A spectator holding more frames than this is behind its two seconds: it plays without waiting for
// its pace, and without drawing, until it is back (as a player plays frames that already wait).
constexpr uint32_t kBehindFrames = kBufferedFrames + 30;
// Pacing ticks that passed while the game was busy are made up, up to two seconds' worth.
constexpr uint32_t kMostOwedTicks = kBufferedFrames;
constexpr uint32_t kReceiveStack = 1u << 20;
constexpr int32_t kTimeCritical = 5;
constexpr char16_t kBufferingText[] = u"観戦データをバッファリング中です";

}  // namespace

NetStreamRecord netStreamRecordSize(const uint8_t* data, size_t available, uint32_t* size) {
  if (available == 0) return NetStreamRecord::kIncomplete;
  uint32_t need = 0;
  switch (data[0]) {
    case kTagRelayKeepAlive:
    case kTagEndOfStream:
    case kTagGo:
    case kTagEnd:
      need = 1;
      break;
    case kTagSeed:
      need = kSeedSize;
      break;
    case kTagInputFrame:
      need = kStreamFrameSize;
      break;
    default:
      return NetStreamRecord::kUnknownTag;
  }
  *size = need;
  return available >= need ? NetStreamRecord::kComplete : NetStreamRecord::kIncomplete;
}

struct NetSpectatorClient::Data {
  static constexpr uint32_t kThreadRunning = 0x1;
  static constexpr uint32_t kFailed = 0x2;
  static constexpr uint32_t kCancelled = 0x4;
  static constexpr uint32_t kEndOfStream = 0x8;
  static constexpr uint32_t kBuffering = 0x10;
  static constexpr uint32_t kStop = 0x20;

  System* system = nullptr;
  Config* config = nullptr;
  NetPlayerTable table;
  uint32_t delay = 0;
  platform::CriticalSection lock;
  uint32_t flags = 0;
  platform::Thread* thread = nullptr;
  VelUdpSession* connected = nullptr;
  VelUdpSession* mainSession = nullptr;
  VelUdpSession* secondSession = nullptr;
  NetKeepAlive* keepAlive = nullptr;
  VelFrameController frameController = {};
  uint32_t tick = 0;
  uint32_t seed = 0;
  VelRing stream = {};
  // The receive thread walks every record as it appends it: `walked` bytes from the read position
  // are walked, and `framesHeld` complete input frames are among them. The game's reads take both
  // down. Guarded by the lock.
  uint32_t walked = 0;
  uint32_t framesHeld = 0;
  std::atomic<uint32_t> currentMask[4] = {};
  platform::Event* pacing = nullptr;
  // Pacing ticks (60 a second) not yet taken by a frame; the event only wakes the waiting game.
  std::atomic<uint32_t> ticksOwed{0};
  NetWaitDialog bufferingDialog;

  ~Data() {
    if (flags & kThreadRunning) {
      {
        platform::CriticalSectionLock hold(lock);
        flags |= kStop;
      }
      platform::threadWait(thread, platform::kInfinite);
      platform::threadClose(thread);
      thread = nullptr;
    }
    try {
      if (config != nullptr) config->writeLoungeData(kStatusClosed);
    } catch (const LExceptGame&) {
      // A broken lounge link is already logged; the teardown goes on without it.
    }
    bufferingDialog.destroy();
    if (pacing != nullptr) platform::eventClose(pacing);
    velRingTerm(&stream);
    delete keepAlive;
    if (secondSession != nullptr) velUdpClose(secondSession);
    if (mainSession != nullptr) velUdpClose(mainSession);
  }

  void clearFrame() {
    for (auto& mask : currentMask) mask.store(0, std::memory_order_relaxed);
  }

  static uint32_t entry(void* argument) {
    static_cast<Data*>(argument)->loop();
    return 0;
  }

  void loop() {
    velFrameControllerReset(&frameController);
    while (tickOnce()) {
      netPaceTick(&frameController);
    }
  }

  // One tick of the receive thread without its wait; false at a stop request.
  bool tickOnce() {
    // Acknowledgements and keep-alives go out on one tick in eight: on the others the sessions
    // hold back their next send.
    if (tick != 0) {
      if (mainSession != nullptr) mainSession->skipNextSend = true;
      if (keepAlive != nullptr && keepAlive->session != nullptr) keepAlive->session->skipNextSend = true;
    }
    const bool alive = mainSession != nullptr && velUdpUpdateRecv(mainSession);
    const bool keep = keepAlive != nullptr && keepAlive->step();
    {
      platform::CriticalSectionLock hold(lock);
      if (flags & kStop) return false;
      try {
        receiveStep();
      } catch (const LExceptGame&) {
        flags |= kFailed;  // a fatal log entry on this thread: the frame loop ends the program
      } catch (const std::bad_alloc&) {
        flags |= kFailed;
      }
    }
    if (netSessionConnected(connected) && netSendQueueEmpty(connected)) {
      const uint8_t keepAliveTag = kTagRelayKeepAlive;
      velUdpSend(connected, &keepAliveTag, 1, nullptr, 0);
    }
    if (alive) velUdpUpdateSend(mainSession);
    if (keep) velUdpUpdateSend(keepAlive->session);
    tick = (tick + 1) % 8;
    if (tick % 2 == 0) {
      uint32_t owed = ticksOwed.load(std::memory_order_relaxed);
      while (owed < kMostOwedTicks && !ticksOwed.compare_exchange_weak(owed, owed + 1)) {
      }
      platform::eventSet(pacing);
    }
    return true;
  }

  // Takes one owed pacing tick; false when none is owed.
  bool takeTick() {
    uint32_t owed = ticksOwed.load(std::memory_order_relaxed);
    while (owed > 0 && !ticksOwed.compare_exchange_weak(owed, owed - 1)) {
    }
    return owed > 0;
  }

  // The game took a record of `size` bytes from the ring.
  void consumed(uint8_t tag, uint32_t size) {
    walked = walked >= size ? walked - size : 0;
    if (tag == kTagInputFrame && framesHeld > 0) --framesHeld;
  }

  // Walks the records appended since the last walk: counts the complete frames and notes the end of
  // the stream, so that an end of stream is seen however far the game has read. An unknown tag
  // stops the walk; while buffering it fails the session (the game would wait on it for ever).
  void walkAppended() {
    const uint32_t count = velRingGetCount(&stream);
    while (walked < count) {
      uint8_t head[kStreamFrameSize];
      const uint32_t got =
          velRingPeek(&stream, head, std::min<uint32_t>(count - walked, kStreamFrameSize), walked);
      uint32_t size = 0;
      const NetStreamRecord kind = netStreamRecordSize(head, got, &size);
      if (kind == NetStreamRecord::kUnknownTag) {
        if (flags & kBuffering) flags |= kFailed;
        return;
      }
      if (kind == NetStreamRecord::kIncomplete) return;
      walked += size;
      if (head[0] == kTagInputFrame) ++framesHeld;
      if (head[0] == kTagEndOfStream) {
        flags |= kEndOfStream;
        return;
      }
    }
  }

  void receiveStep() {
    uint8_t bytes[kLoungeRecordSize];
    try {
      if (config != nullptr && config->readLoungeData(bytes)) {
        LoungeRecord record;
        record.decode(bytes, sizeof bytes);
        flags |= (record.kind() == kLoungeAbort || record.kind() == kLoungeCancel) ? kCancelled : kFailed;
        return;
      }
    } catch (const LExceptGame&) {
      flags |= kFailed;  // the lounge link broke (logged); the frame loop ends the program
      return;
    }
    if (flags & (kFailed | kCancelled | kEndOfStream)) return;
    if (velRingGetCount(&stream) == 0 && !(flags & kBuffering)) {
      flags |= kBuffering;
      ticksOwed.store(0, std::memory_order_relaxed);  // the pace starts afresh after buffering
    }
    for (;;) {
      uint8_t message[VEL_UDP_MAX_MESSAGE];
      uint32_t size = 0;
      if (velUdpRecv(connected, &size, message, sizeof message) != VEL_OK || size == 0) break;
      // Nothing of the stream may be lost: a ring that cannot grow fails the session.
      if (velRingWrite(&stream, message, size) != size) {
        flags |= kFailed;
        return;
      }
    }
    walkAppended();
    if (!(flags & (kEndOfStream | kFailed)) && !netSessionConnected(connected)) {
      // Nothing more can come: what is held is played out, and the read that finds nothing more
      // ends the program as at the end of the stream, rather than buffering for ever.
      velLogPrintf(VEL_LOG_MESSAGE,
                   u"Message: [%s] the connection to the host is lost; the stream ends with what arrived",
                   "NetSpectatorClient::receiveStep");
      flags |= kEndOfStream;
    }
    if ((flags & kBuffering) && ((flags & kEndOfStream) || framesHeld >= kBufferedFrames))
      flags &= ~kBuffering;
  }
};

NetSpectatorClient::~NetSpectatorClient() { close(); }

void NetSpectatorClient::close() {
  delete data_;
  data_ = nullptr;
}

bool NetSpectatorClient::init(System* system, VelUdpSession* connected, VelUdpSession* mainSession,
                              VelUdpSession* secondSession, NetKeepAlive* keepAlive,
                              const NetPlayerTable& table, VelAllocator* streamAllocator) {
  system_ = system;
  data_ = new Data;
  Data& d = *data_;
  d.system = system;
  d.config = system != nullptr ? system->config : nullptr;
  d.table = table;
  d.delay = table.delay();
  d.connected = connected;
  d.mainSession = mainSession;
  d.secondSession = secondSession;
  d.keepAlive = keepAlive;
  velFrameControllerInit(120, &d.frameController);
  velRingInitEx(&d.stream, 1, kRingSlots, kRingStep, streamAllocator);
  d.pacing = platform::eventCreate(false, false);
  {
    platform::CriticalSectionLock hold(d.lock);
    if (d.pacing != nullptr && netCallerDrivenWorkers()) {
      if (d.config != nullptr) d.config->writeLoungeData(kStatusRunning);
      return true;
    }
    if (d.pacing != nullptr &&
        velThreadCreate(&d.thread, Data::entry, &d, kTimeCritical, kReceiveStack) == VEL_OK) {
      d.flags |= Data::kThreadRunning;
      if (d.config != nullptr) d.config->writeLoungeData(kStatusRunning);
      return true;
    }
    d.thread = nullptr;
    d.flags |= Data::kFailed;
  }
  close();
  return false;
}

bool NetSpectatorClient::receiveTick() { return data_ != nullptr && data_->tickOnce(); }

bool NetSpectatorClient::tickOwed() {
  return data_ != nullptr && data_->ticksOwed.load(std::memory_order_relaxed) > 0;
}

uint32_t NetSpectatorClient::framesHeld() {
  if (data_ == nullptr) return 0;
  platform::CriticalSectionLock hold(data_->lock);
  return data_->framesHeld;
}

void NetSpectatorClient::fail() {
  data_->flags |= Data::kFailed;
  data_->bufferingDialog.destroy();
  if (data_->config != nullptr) data_->config->writeLoungeData(kStatusFailed);
  throw LExceptGame();
}

void NetSpectatorClient::readStream(uint32_t capacity, uint8_t* out, uint32_t* size) {
  Data& d = *data_;
  bool copied = false;
  while ((d.flags & Data::kEndOfStream) || !(d.flags & Data::kFailed)) {
    if (d.flags & Data::kCancelled) break;
    if (d.flags & Data::kBuffering) {
      if (!d.bufferingDialog.shown()) {
        d.bufferingDialog.create(
            d.system != nullptr && d.system->window != nullptr ? d.system->window->hwnd : nullptr,
            d.config != nullptr ? d.config->title : u"", kBufferingText);
      }
      d.lock.leave();
      netPumpMessages(100);
      d.lock.enter();
      continue;
    }
    uint8_t head[kStreamFrameSize];
    const uint32_t got = velRingPeek(&d.stream, head, kStreamFrameSize, 0);
    uint32_t need = 0;
    const NetStreamRecord kind = netStreamRecordSize(head, got, &need);
    if (kind == NetStreamRecord::kUnknownTag) break;
    if (kind == NetStreamRecord::kComplete) {
      if (head[0] == kTagRelayKeepAlive || head[0] == kTagEndOfStream) {
        velRingSkip(&d.stream, need);
        d.consumed(head[0], need);
        continue;
      }
      if (need > capacity) break;
      velRingRead(&d.stream, out, need);
      d.consumed(head[0], need);
      *size = need;
      copied = true;
      break;
    }
    if (d.flags & Data::kEndOfStream) break;  // nothing more will come
    d.lock.leave();
    netPumpMessages(100);
    d.lock.enter();
  }
  d.bufferingDialog.destroy();
  if (copied && !(d.flags & Data::kCancelled)) return;
  if (d.flags & Data::kCancelled) {
    if (d.config != nullptr) d.config->writeLoungeData(kStatusClosed);
    throw LExceptGame();
  }
  fail();
}

void NetSpectatorClient::waitReady() {
  if (data_ == nullptr) return;
  platform::CriticalSectionLock hold(data_->lock);
  uint8_t record[kStreamFrameSize];
  uint32_t size = 0;
  readStream(kSeedSize, record, &size);
  uint32_t seed = 0;
  if (!netDecodeSeed(record, size, &seed)) fail();
  data_->seed = seed;
  readStream(1, record, &size);
  if (size != 1 || record[0] != kTagGo) fail();
  roleFlags_ = kWaitingFirst;
  data_->clearFrame();
  data_->ticksOwed.store(0, std::memory_order_relaxed);
}

bool NetSpectatorClient::sync() {
  if (data_ == nullptr) return false;
  {
    platform::CriticalSectionLock hold(data_->lock);
    uint8_t record[VEL_UDP_MAX_MESSAGE];
    uint32_t size = 0;
    readStream(sizeof record, record, &size);
    if (size != kStreamFrameSize || record[0] != kTagInputFrame) fail();
    for (uint32_t i = 0; i < 4; ++i) {
      uint32_t mask = 0;
      for (uint32_t b = 0; b < 4; ++b) mask |= uint32_t{record[1 + 4 * i + b]} << (8 * b);
      data_->currentMask[i].store(mask, std::memory_order_relaxed);
    }
    if (roleFlags_ & kWaitingFirst) roleFlags_ |= kFrameTakenSince;
    // Behind: the frame is played at once and not drawn, and the ticks that passed meanwhile are
    // not owed any more.
    if (data_->framesHeld > kBehindFrames) {
      data_->ticksOwed.store(0, std::memory_order_relaxed);
      return true;
    }
  }
  // A tick that already passed: the game is late, drawing is skipped.
  if (data_->takeTick()) return true;
  // Up to 100 ms for the next tick; a wake-up left by a tick already taken is passed over.
  const uint32_t started = platform::timeGetTime();
  while (!data_->takeTick()) {
    const uint32_t waited = platform::timeGetTime() - started;
    if (waited >= 100) break;
    platform::eventWait(data_->pacing, 100 - waited);
  }
  return false;
}

void NetSpectatorClient::finish() {
  if (data_ == nullptr) return;
  platform::CriticalSectionLock hold(data_->lock);
  for (;;) {
    uint8_t record[VEL_UDP_MAX_MESSAGE];
    uint32_t size = 0;
    readStream(sizeof record, record, &size);
    if (size == 1 && record[0] == kTagEnd) break;
    if (record[0] != kTagInputFrame) fail();
  }
  data_->clearFrame();
  roleFlags_ &= ~(kWaitingFirst | kFrameTakenSince);
}

bool NetSpectatorClient::isReady() { return (roleFlags_ & kFrameTakenSince) != 0; }

uint32_t NetSpectatorClient::getRandomSeed() {
  if (data_ == nullptr) return 0;
  platform::CriticalSectionLock hold(data_->lock);
  return data_->seed;
}

const NetPlayerEntry* NetSpectatorClient::entry(int32_t player) const {
  if (data_ == nullptr || player < 0 || static_cast<uint32_t>(player) >= data_->table.count ||
      static_cast<uint32_t>(player) >= NetPlayerTable::kMaxPlayers)
    return nullptr;
  return &data_->table.players[player];
}

int32_t NetSpectatorClient::getCount() {
  return data_ != nullptr ? static_cast<int32_t>(data_->table.count) : 0;
}
uint32_t NetSpectatorClient::getUserId(int32_t player) {
  const NetPlayerEntry* e = entry(player);
  return e != nullptr ? e->userId : 0;
}
const char16_t* NetSpectatorClient::getUserName(int32_t player) {
  const NetPlayerEntry* e = entry(player);
  return e != nullptr ? e->name : nullptr;
}
uint32_t NetSpectatorClient::getLatency(int32_t player) {
  const NetPlayerEntry* e = entry(player);
  return e != nullptr ? e->latency : 0;
}
uint32_t NetSpectatorClient::getDelay() { return data_ != nullptr ? data_->delay : 0; }

bool NetSpectatorClient::getInputSource(int32_t player, InputButtonSource* source) {
  if (source == nullptr || entry(player) == nullptr) return false;
  *source = netMaskSource(&data_->currentMask[player]);
  return true;
}

namespace {

class SpectatorSetup {
 public:
  // Each wait of the set-up loops is ten wait steps of 100 ms.
  explicit SpectatorSetup(const NetClientSetupArgs& args)
      : args_(args), link_(args.system != nullptr ? args.system->config : nullptr, 10) {}

  NetSpectatorClient* run() {
    const uint32_t code = steps();
    if (code == kNetOk) return role_.release();
    role_.reset();
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] エラー: \"%ls\"", "spectatorSetup", netErrorText(code));
    if (link_.config() != nullptr)
      link_.config()->writeLoungeData(code == kNetCancelled ? kStatusClosed : netErrorStatus(code));
    return nullptr;
  }

 private:
  uint32_t steps() {
    VelUdpSession* connected = nullptr;
    NetWelcome welcome;
    if (const uint32_t code = link_.introduce(
            NetSetupLink::Introduction::of(args_, kSpectatorHello, NetSetupLink::HelloPace::kOfferThenWait),
            &connected, &welcome);
        code != kNetOk)
      return code;
    if (const uint32_t code = link_.flush(connected); code != kNetOk) return code;

    role_ = std::make_unique<NetSpectatorClient>(args_.system);
    NetKeepAlive* keepAlive = nullptr;
    VelUdpSession* mainSession = nullptr;
    VelUdpSession* secondSession = nullptr;
    link_.handOver(&keepAlive, &mainSession, &secondSession);
    if (!role_->init(args_.system, connected, mainSession, secondSession, keepAlive, args_.table,
                     args_.streamAllocator))
      return kNetCancelled;
    return kNetOk;
  }

  const NetClientSetupArgs& args_;
  NetSetupLink link_;
  std::unique_ptr<NetSpectatorClient> role_;
};

}  // namespace

NetSpectatorClient* spectatorSetup(const NetClientSetupArgs& args) { return SpectatorSetup(args).run(); }
