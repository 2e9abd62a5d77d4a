/*
 * Runs the session data's worker and the Net operations that host and guest share. The worker
 * repeatedly calls workerTick, which under the lock chains the role's states, then keep-alive and
 * lounge polling, and sets the pacing event. Operations on the main thread (waitReady, sync,
 * finish, isReady) take the same lock, read the flags and the frame ring the worker fills, and
 * call fatal when an error is set. The game reads its inputs through netMaskSource over the atomic
 * currentMask, so it never takes the lock.
 */
#include "net/session/NetSession.h"

#include <new>

#include "app/Config.h"
#include "app/LExceptGame.h"
#include "app/System.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/socket/velUdpSession.h"
#include "framework/window/velMsw.h"
#include "platform/Clock.h"
#include "render3d/core/l3dReport.h"

namespace {

constexpr uint32_t kWorkerStack = 1u << 20;
constexpr int32_t kTimeCritical = 5;

uint32_t maskValueCount(void*) { return 16; }
void maskPoll(void*) {}
int32_t maskFlags(void*, uint32_t) { return 0; }  // every button is valid
// The mask is read relaxed and without the lock. A button index of 32 or more reads as released,
// so the 32-bit mask is never shifted out of range.
float maskValue(void* user, uint32_t button) {
  const uint32_t mask = static_cast<std::atomic<uint32_t>*>(user)->load(std::memory_order_relaxed);
  return button < 32 && (mask >> button) & 1 ? 1.0f : 0.0f;
}

}  // namespace

// The user pointer is the atomic mask itself, so the source is only usable while the session data
// that owns currentMask lives.
InputButtonSource netMaskSource(std::atomic<uint32_t>* mask) {
  return InputButtonSource{mask, maskPoll, maskValueCount, maskFlags, maskValue};
}

// ---- Session data -------------------------------------------------------------------------------

DataCommon::DataCommon(System* owner, const NetPlayerTable& players)
    : system(owner), config(owner != nullptr ? owner->config : nullptr), table(players) {
  velCriticalSectionInit(&lock);
  delay = table.delay();
  // The delay line gets 2 * delay + 2 slots; a delay of 3, for example, gives 8.
  velRingInitEx(&delayLine, sizeof(uint32_t), 2 * delay + 2, 0);
  // Holds up to kFrameSlots encoded 49-byte frames; pushFrame treats a ring with one free slot as
  // full.
  velRingInitEx(&frames, kInputFrameSize, kFrameSlots, 0);
  velFrameControllerInit(120, &frameController);
}

// The worker is stopped before releasing, so it never ticks on closed sessions or terminated
// rings.
DataCommon::~DataCommon() {
  stopWorker();
  releaseResources();
}

// Each pointer is nulled after closing, so the worker's null checks and later releases see it as
// gone.
void DataCommon::releaseResources() {
  if (pacing != nullptr) platform::eventClose(pacing);
  pacing = nullptr;
  delete keepAliveRecord;
  keepAliveRecord = nullptr;
  if (secondSession != nullptr) velUdpClose(secondSession);
  secondSession = nullptr;
  if (mainSession != nullptr) velUdpClose(mainSession);
  mainSession = nullptr;
  pauseDialog.destroy();
  velRingTerm(&frames);
  velRingTerm(&delayLine);
}

namespace {
std::atomic<bool> gCallerDrivenWorkers{false};
}  // namespace

void netSetCallerDrivenWorkers(bool on) { gCallerDrivenWorkers = on; }
bool netCallerDrivenWorkers() { return gCallerDrivenWorkers; }

// Under the lock, the pacing event is created once and kept across restarts, and the state machine
// restarts at firstState; Running is written only on success.
bool DataCommon::startWorker() {
  platform::CriticalSectionLock hold(lock);
  if (pacing == nullptr) pacing = platform::eventCreate(false, false);
  if (pacing == nullptr) {
    setError(kNetNoMemory);
    return false;
  }
  state = firstState;
  // Caller-driven mode starts no thread and leaves kWorkerRunning clear, so stopWorker does
  // nothing there.
  if (gCallerDrivenWorkers) {
    writeStatus(kStatusRunning);
    return true;
  }
  if (velThreadCreate(&worker, workerEntry, this, kTimeCritical, kWorkerStack) != VEL_OK) {
    worker = nullptr;
    setError(kNetNoMemory);
    return false;
  }
  flags |= kWorkerRunning;
  writeStatus(kStatusRunning);
  return true;
}

// The stop request is set under the lock, but the join happens outside it, because the worker
// needs the lock to see the request.
void DataCommon::stopWorker() {
  if (!(flags & kWorkerRunning)) return;
  {
    platform::CriticalSectionLock hold(lock);
    flags |= kStopRequest;
  }
  platform::threadWait(worker, platform::kInfinite);
  platform::threadClose(worker);
  worker = nullptr;
  flags &= ~kWorkerRunning;
}

uint32_t DataCommon::workerEntry(void* argument) {
  static_cast<DataCommon*>(argument)->workerLoop();
  return 0;
}

// Idle (the session has already failed) sleeps 20 ms. A tick that just failed loops at once and
// the next tick goes idle. A tick that ran is paced by the frame controller.
void DataCommon::workerLoop() {
  velFrameControllerReset(&frameController);
  for (;;) {
    switch (workerTick()) {
      case WorkerTick::stopped:
        return;
      case WorkerTick::idle:
        platform::sleepMs(20);
        break;
      case WorkerTick::failed:
        break;
      case WorkerTick::ran:
        netPaceTick(&frameController);
        break;
    }
  }
}

DataCommon::WorkerTick DataCommon::workerTick() {
  // Receiving and the keep-alive step happen before the lock; the matching sends happen after it
  // is left, and only when these reported the session alive.
  const bool mainAlive = mainSession != nullptr && velUdpUpdateRecv(mainSession);
  const bool keepAlive_ = keepAliveRecord != nullptr && keepAliveRecord->step();
  lock.enter();
  if (flags & kStopRequest) {
    lock.leave();
    return WorkerTick::stopped;
  }
  if (error != 0) {
    // Nothing runs and nothing is sent once the session has failed; the main thread ends it.
    lock.leave();
    return WorkerTick::idle;
  }
  // A fatal log entry (out of memory in a pool, a broken lounge link) throws from here; this
  // thread cannot end the program, so the session fails, the lock is left below, and the main
  // thread ends the program at its next Net call.
  try {
    // Each tick chains states, checking clients after each one, until a state asks to stay or an
    // error is set.
    for (;;) {
      const int32_t next = runState(state);
      checkClients();
      if (next == kStay || error != 0) break;
      state = next;
    }
    keepAlive();
    pollLounge();
  } catch (const LExceptGame&) {
    setError(kNetFailed);
  } catch (const std::bad_alloc&) {
    setError(kNetNoMemory);
  }
  if (error != 0) {
    lock.leave();
    return WorkerTick::failed;
  }
  bool signal = false;
  // Nothing is signalled before the seed. While running, the event is set whenever frames wait in
  // the ring. Otherwise it is set on every other tick, as phase alternates 0 and 1: 60 signals per
  // second at 120 ticks.
  if (flags & kSeedReceived) {
    signal = (flags & kRunning) ? velRingGetCount(&frames) > 0 : phase == 0;
  }
  phase ^= 1;
  lock.leave();
  // The event is set after leaving the lock, so the woken main thread can take it at once.
  if (signal) platform::eventSet(pacing);
  if (mainAlive) velUdpUpdateSend(mainSession);
  if (keepAlive_) velUdpUpdateSend(keepAliveRecord->session);
  return WorkerTick::ran;
}

// The first error wins; later failures never overwrite the cause.
void DataCommon::setError(uint32_t code) {
  if (error == 0) error = code;
}

uint32_t DataCommon::sampleLocalInput() {
  if (!hasLocalSource) return 0;
  if (localSource.update != nullptr) localSource.update(localSource.user);
  uint32_t mask = 0;
  // The mask has 32 bits, so buttons past 31 are dropped: a source with 40 buttons samples only 0
  // to 31.
  const uint32_t count = localButtons < 32 ? localButtons : 32;
  for (uint32_t b = 0; b < count; ++b) {
    if (localSource.value != nullptr && localSource.value(localSource.user, b) >= 0.5f) mask |= 1u << b;
  }
  return mask;
}

void DataCommon::resetDelayLine(uint32_t n) {
  velRingSkip(&delayLine, velRingGetCount(&delayLine));
  const uint32_t zero = 0;
  // Zeros stop while one slot is left free, so an n beyond the ring's room yields fewer than n.
  for (uint32_t i = 0; i < n && velRingGetSpace(&delayLine) > 1; ++i) velRingWrite(&delayLine, &zero, 1);
}

// It writes before it reads, so with n zeros preloaded a mask comes out n calls later: after
// resetDelayLine(2), masks A, B, C return 0, 0, A.
uint32_t DataCommon::delayMask(uint32_t mask) {
  velRingWrite(&delayLine, &mask, 1);
  uint32_t oldest = 0;
  velRingRead(&delayLine, &oldest, 1);
  return oldest;
}

bool DataCommon::pushFrame(const NetInputFrame& frame) {
  // One free slot counts as full; an overflow fails the session with error 6 instead of dropping a
  // frame.
  if (velRingGetSpace(&frames) <= 1) {
    setError(kNetNoMemory);
    return false;
  }
  uint8_t bytes[kInputFrameSize];
  netEncodeInputFrame(bytes, frame);
  velRingWrite(&frames, bytes, 1);
  return true;
}

void DataCommon::clearFrames() { velRingSkip(&frames, velRingGetCount(&frames)); }

void DataCommon::setCurrentFrame(const NetInputFrame& frame) {
  current = frame;
  // current serves readers under the lock; the atomic copies serve the button sources, which read
  // without it.
  for (uint32_t i = 0; i < 4; ++i) currentMask[i].store(frame.mask[i], std::memory_order_relaxed);
}

bool DataCommon::writeStatus(uint32_t kind) { return config != nullptr && config->writeLoungeData(kind); }

void DataCommon::fatal() {
  pauseDialog.destroy();
  const uint32_t code = error;
  // The text is shown only when no lounge link took the failed status, and never for kNetOk or a
  // cancel.
  if (!writeStatus(kStatusFailed) && code != kNetOk && code != kNetCancelled) {
    l3dError(u8"%ls", netErrorText(code));
  }
  throw LExceptGame();
}

void DataCommon::flushWaitStep(NetWaitDialog& dialog) {
  // The dialog is created on first use, with the window handle when there is one.
  if (!dialog.shown()) {
    dialog.create(system != nullptr && system->window != nullptr ? system->window->hwnd : nullptr,
                  config != nullptr ? config->title : u"", kNetFlushText);
  }
  if (mainSession != nullptr && velUdpUpdateRecv(mainSession)) velUdpUpdateSend(mainSession);
  if (keepAliveRecord != nullptr && keepAliveRecord->step()) velUdpUpdateSend(keepAliveRecord->session);
  netPumpMessages(20);
  uint8_t bytes[kLoungeRecordSize];
  // Every waiting lounge record is drained in one step; a cancel sets error 1 unless an error is
  // already set.
  while (config != nullptr && config->readLoungeData(bytes)) {
    LoungeRecord record;
    record.decode(bytes, sizeof bytes);
    if (record.kind() == kLoungeCancel) {
      setError(kNetCancelled);
    } else {
      flushLoungeRecord(record);
    }
  }
}

// ---- Shared Net operations ------------------------------------------------------------------------

void NetDeliver::close() {
  delete data_;
  data_ = nullptr;
}

bool NetDeliver::launch(DataCommon* data, System* system, const char16_t* failure, const char* reporter) {
  // The data is attached first so close() deletes it on failure; the error code is copied before
  // that, since the data is gone afterwards.
  attach(data);
  if (data->startWorker()) return true;
  const uint32_t code = data->error;
  close();
  velLogPrintf(VEL_LOG_MESSAGE, failure, reporter, netErrorText(code));
  const bool linked =
      system != nullptr && system->config != nullptr && system->config->writeLoungeData(kStatusFailed);
  if (!linked && code != kNetCancelled) l3dWarning(u8"%ls", netErrorText(code));
  return false;
}

void NetDeliver::setLocalInput(const InputButtonSource& source) {
  if (data_ == nullptr) return;
  // The source is written under the lock because the worker samples it; the button count is read
  // once, here.
  platform::CriticalSectionLock hold(data_->lock);
  data_->localSource = source;
  data_->hasLocalSource = true;
  data_->localButtons = source.count != nullptr ? source.count(source.user) : 0;
}

int32_t NetDeliver::getCount() const {
  return data_ != nullptr ? static_cast<int32_t>(data_->table.count) : 0;
}

namespace {
const NetPlayerEntry* entryOf(const DataCommon* data, int32_t player) {
  // The index is bounded by both the table's count and kMaxPlayers, so a count above the array
  // size cannot index past players.
  if (data == nullptr || player < 0 || static_cast<uint32_t>(player) >= data->table.count ||
      static_cast<uint32_t>(player) >= NetPlayerTable::kMaxPlayers) {
    return nullptr;
  }
  return &data->table.players[player];
}
}  // namespace

uint32_t NetDeliver::getUserId(int32_t player) const {
  const NetPlayerEntry* entry = entryOf(data_, player);
  return entry != nullptr ? entry->userId : 0;
}

const char16_t* NetDeliver::getUserName(int32_t player) const {
  const NetPlayerEntry* entry = entryOf(data_, player);
  return entry != nullptr ? entry->name : nullptr;
}

int32_t NetDeliver::getConnect(int32_t player) const {
  const NetPlayerEntry* entry = entryOf(data_, player);
  return entry != nullptr ? static_cast<int32_t>(entry->connect) : 0;
}

uint32_t NetDeliver::getLatency(int32_t player) const {
  const NetPlayerEntry* entry = entryOf(data_, player);
  return entry != nullptr ? entry->latency : 0;
}

uint32_t NetDeliver::getDelay() const { return data_ != nullptr ? data_->delay : 0; }

void NetDeliver::waitReady() {
  if (data_ == nullptr) return;
  // Polls every 20 ms until the seed arrives; fatal throws, so the loop never returns while an
  // error is set.
  for (;;) {
    {
      platform::CriticalSectionLock hold(data_->lock);
      if (data_->error != 0) data_->fatal();
      if (data_->flags & DataCommon::kSeedReceived) return;
    }
    platform::sleepMs(20);
  }
}

void NetDeliver::finish() {
  if (data_ == nullptr) return;
  {
    platform::CriticalSectionLock hold(data_->lock);
    // The end is requested, then polled every 20 ms until the worker reports the flush.
    data_->flags |= DataCommon::kEndRequest;
  }
  for (;;) {
    {
      platform::CriticalSectionLock hold(data_->lock);
      // Once the end has been exchanged the match is over, whatever the worker met since: the
      // other side may end its program at once, and its closing datagram can fail the session
      // before this loop looks again. That failure stays set and ends the program at the next
      // call that needs the session (the next match's waitReady, say), not this finished match.
      if (data_->flags & DataCommon::kFlushed) {
        // The flag is cleared so that the next match's finish waits again.
        data_->flags &= ~DataCommon::kFlushed;
        data_->pauseDialog.destroy();
        return;
      }
      if (data_->error != 0) data_->fatal();
    }
    platform::sleepMs(20);
  }
}

uint32_t NetDeliver::getRandomSeed() {
  if (data_ == nullptr) return 0;
  platform::CriticalSectionLock hold(data_->lock);
  return data_->seed;
}

void NetDeliver::start() {
  if (data_ == nullptr) return;
  platform::CriticalSectionLock hold(data_->lock);
  data_->flags |= DataCommon::kStartRequest;
}

bool NetDeliver::isReady() {
  if (data_ == nullptr) return false;
  platform::CriticalSectionLock hold(data_->lock);
  if (data_->error != 0) data_->fatal();
  // True once sync has taken at least one frame from the ring.
  return (data_->flags & DataCommon::kFrameTaken) != 0;
}

// Returns true when a frame, or the pacing signal before running, is found on the first look, and
// false once it had to wait. A queued frame gives true; an empty ring makes it wait up to 100 ms
// per round, then it returns false with the frame published.
bool NetDeliver::sync() {
  if (data_ == nullptr) return false;
  DataCommon& d = *data_;
  bool immediate = true;
  for (;;) {
    {
      platform::CriticalSectionLock hold(d.lock);
      if (d.error != 0) d.fatal();
      if (d.flags & DataCommon::kRunning) {
        const bool pause = (d.flags & DataCommon::kPause) != 0;
        // The pause dialog follows the pause flag: it is created when the flag is set and
        // destroyed when it clears.
        if (pause && !d.pauseDialog.shown()) {
          d.pauseDialog.create(
              d.system != nullptr && d.system->window != nullptr ? d.system->window->hwnd : nullptr,
              d.config != nullptr ? d.config->title : u"", kNetPauseText);
        } else if (!pause && d.pauseDialog.shown()) {
          d.pauseDialog.destroy();
        }
        if (velRingGetCount(&d.frames) > 0) {
          d.flags |= DataCommon::kFrameTaken;
          uint8_t bytes[kInputFrameSize];
          velRingRead(&d.frames, bytes, 1);
          NetInputFrame frame;
          netDecodeInputFrame(bytes, sizeof bytes, &frame);
          d.setCurrentFrame(frame);
          return immediate;
        }
      } else {
        // Before running, only an immediate signal counts; after any wait it returns false at
        // once.
        if (!immediate) return false;
        if (platform::eventWait(d.pacing, 0) == platform::kWaitObject0) return true;
      }
    }
    immediate = false;
    // While the pause dialog is up, the window's messages are pumped instead of waiting on the
    // event.
    if (d.pauseDialog.shown()) {
      netPumpMessages(100);
    } else {
      platform::eventWait(d.pacing, 100);
    }
  }
}

bool NetDeliver::getInputSource(int32_t player, InputButtonSource* source) {
  if (data_ == nullptr || source == nullptr || entryOf(data_, player) == nullptr) return false;
  *source = netMaskSource(&data_->currentMask[player]);
  return true;
}
