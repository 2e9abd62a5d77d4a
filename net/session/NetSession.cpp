#include "net/session/NetSession.h"

#include <mutex>
#include <new>

#include "app/Config.h"
#include "app/LExceptGame.h"
#include "app/System.h"
#include "platform/DBytes.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/socket/velUdpSession.h"
#include "framework/window/velMsw.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "render3d/core/l3dReport.h"

const VelUdpParams kNetSessionParams{1023, 256, 256, 600, 11776};

namespace {

constexpr uint32_t kKeepAliveInterval = 8000;
constexpr uint32_t kWorkerStack = 1u << 20;
constexpr int32_t kTimeCritical = 5;
constexpr char16_t kWaitDialogClass[] = u"TalverinNetWait";
constexpr uint32_t kCancelCommand = 2;

platform::LRESULT waitDialogProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) {
  if (message == platform::WM_COMMAND && (wParam & 0xFFFF) == kCancelCommand) {
    platform::postQuitMessage(0);
    return 0;
  }
  return platform::defWindowProc(window, message, wParam, lParam);
}

uint32_t maskValueCount(void*) { return 16; }
void maskPoll(void*) {}
int32_t maskFlags(void*, uint32_t) { return 0; }  // every button is valid
float maskValue(void* user, uint32_t button) {
  const uint32_t mask = static_cast<std::atomic<uint32_t>*>(user)->load(std::memory_order_relaxed);
  return button < 32 && (mask >> button) & 1 ? 1.0f : 0.0f;
}

}  // namespace

InputButtonSource netMaskSource(std::atomic<uint32_t>* mask) {
  return InputButtonSource{mask, maskPoll, maskValueCount, maskFlags, maskValue};
}

// ---- Keep-alive record and session helpers -------------------------------------------------------

void NetKeepAlive::init(const NetSessionParams& params) {
  address = params.keepAliveAddress;
  port = static_cast<uint16_t>(params.keepAlivePort);
  localPort = params.localPort;
  session = nullptr;
  lastTime = 0;
}

void NetKeepAlive::start(VelUdpSession* on) {
  session = on;
  lastTime = platform::timeGetTime() - kKeepAliveInterval;
}

bool NetKeepAlive::step() {
  if (session == nullptr) return false;
  if (platform::timeGetTime() - lastTime >= kKeepAliveInterval) {
    lastTime += kKeepAliveInterval;
    const uint8_t zero = 0;
    velUdpSendByte(address, session, port, &zero);
  }
  return velUdpUpdateRecv(session);
}

bool netSessionConnected(const VelUdpSession* session) {
  return session != nullptr && session->socket != nullptr && session->socket->state == VEL_SOCKET_CONNECTED;
}

bool netSendQueueEmpty(const VelUdpSession* session) { return session->unacknowledged == 0; }

uint32_t netUnreliableRoom(const VelUdpSession* session) {
  return velRingGetSpace(&session->unreliableSend) - 1;
}

void netDiscardUnreliable(VelUdpSession* session) {
  velRingSkip(&session->unreliableReceive, velRingGetCount(&session->unreliableReceive));
}

void netPaceTick(VelFrameController* controller, uint32_t maxBacklogTicks) {
  velFrameControllerUpdate(controller);
  const uint64_t elapsed = velTimerGetTime() - controller->startTime;
  const uint64_t tick = static_cast<uint64_t>(velTimerGetFrequency()) / controller->framesPerSecond;
  if (elapsed > controller->scheduled + maxBacklogTicks * tick) {
    velFrameControllerReset(controller);
  } else {
    velFrameControllerWait(controller);
  }
}

// ---- Wait dialog and message pumps --------------------------------------------------------------

namespace {
// The dialog stand-in keeps its controls in one list for the process and expects one thread to use
// it. Each role shows its dialogs on its own main thread, and two roles can share a process (a host
// and a guest in one test program): their dialogs take turns.
std::mutex& waitDialogLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void NetWaitDialog::create(platform::HWND owner, const char16_t* caption, const char16_t* text) {
  destroy();
  std::lock_guard<std::mutex> hold(waitDialogLock());
  if (!platform::isClassRegistered(kWaitDialogClass))
    platform::registerClass(kWaitDialogClass, waitDialogProc);
  window_ = platform::createWindow(0, kWaitDialogClass, caption, 0, 0, 0, 320, 80, owner, nullptr);
  if (window_ == nullptr) return;
  platform::createControl(window_, nullptr, u"STATIC", text, platform::WS_CHILD, 0, 8, 8, 304, 64,
                          kTextControl);
  platform::showWindow(window_, 5);
  velMswWindowBringToFront(window_);
}

void NetWaitDialog::destroy() {
  if (window_ != nullptr) {
    std::lock_guard<std::mutex> hold(waitDialogLock());
    // The text control goes with its window: left behind, it would turn up in the next window that
    // happens to get the same handle.
    platform::destroyControls(window_);
    platform::destroyWindow(window_);
  }
  window_ = nullptr;
}

bool netPumpMessages(uint32_t sleepMilliseconds) {
  platform::MSG message;
  while (platform::peekMessage(&message, nullptr, 0, 0, platform::PM_REMOVE)) {
    if (message.message == platform::WM_QUIT) return false;
    platform::dispatchMessage(&message);
  }
  platform::sleepMs(sleepMilliseconds);
  return true;
}

bool netSetupWaitStep(Config* config, uint32_t milliseconds) {
  if (!netPumpMessages(milliseconds)) return false;
  uint8_t bytes[kLoungeRecordSize];
  if (config == nullptr || !config->readLoungeData(bytes)) return true;
  LoungeRecord record;
  record.decode(bytes, sizeof bytes);
  return record.kind() != kLoungeAbort && record.kind() != kLoungeCancel;
}

// ---- Set-up steps -------------------------------------------------------------------------------

NetSetupLink::~NetSetupLink() {
  delete keepAlive_;
  if (second_ != nullptr) velUdpClose(second_);
  if (main_ != nullptr) velUdpClose(main_);
}

bool NetSetupLink::status(uint32_t kind) { return config_ != nullptr && config_->writeLoungeData(kind); }

uint32_t NetSetupLink::gameId() const {
  return config_ != nullptr ? static_cast<uint32_t>(config_->gameId) : 0;
}

uint32_t NetSetupLink::gameVersion() const { return config_ != nullptr ? config_->gameVersion : 0; }

NetSetupLink::Received NetSetupLink::receive() {
  Received received;
  received.alive = velUdpUpdateRecv(main_);
  received.keep = keepAlive_->step();
  return received;
}

void NetSetupLink::send(Received received) {
  if (received.alive) velUdpUpdateSend(main_);
  if (received.keep) velUdpUpdateSend(keepAlive_->session);
}

bool NetSetupLink::wait() {
  for (uint32_t i = 0; i < waitRounds_; ++i) {
    // The sessions go on between the steps of a long wait (a spectator's second): updated once a
    // second, a session gave up on a silent host only after ten minutes, and the host's listener,
    // which hears nothing from a peer for five seconds, gave up on a spectator whose few datagrams
    // the link lost.
    if (i > 0) update();
    if (!netSetupWaitStep(config_, 100)) return false;
  }
  return true;
}

uint32_t NetSetupLink::listen(const NetSessionParams& params, int32_t port) {
  keepAlive_ = new NetKeepAlive;
  keepAlive_->init(params);
  if (velUdpListen(&main_, port, &kNetSessionParams) != VEL_OK) {
    main_ = nullptr;
    return kNetSocket;
  }
  if (params.complete()) {
    if (velUdpListen(&second_, static_cast<int32_t>(params.localPort & 0xFFFF), &kNetSessionParams) !=
        VEL_OK) {
      second_ = nullptr;
      return kNetSocket;
    }
    keepAlive_->start(second_);
  }
  return status(kStatusHostStarted) ? kNetOk : kNetNoMemory;
}

uint32_t NetSetupLink::introduce(const Introduction& introduction, VelUdpSession** connected,
                                 NetWelcome* welcome) {
  if (const uint32_t code = connect(introduction, connected); code != kNetOk) return code;
  if (const uint32_t code = hello(*connected, introduction); code != kNetOk) return code;
  if (const uint32_t code = releaseOtherPath(*connected); code != kNetOk) return code;
  if (const uint32_t code = sendConfirm(*connected); code != kNetOk) return code;
  return awaitWelcome(*connected, introduction.playerCount, welcome);
}

uint32_t NetSetupLink::connect(const Introduction& introduction, VelUdpSession** connected) {
  const NetSessionParams& params = introduction.params;
  const char16_t* host = introduction.host;
  const uint32_t mappedPort = introduction.mappedPort;
  *connected = nullptr;
  keepAlive_ = new NetKeepAlive;
  keepAlive_->init(params);
  if (velUdpConnect(&main_, host, introduction.hostPort, &kNetSessionParams) != VEL_OK) {
    main_ = nullptr;
    return kNetSocket;
  }
  if (params.complete() && mappedPort != kLoungePortNone) {
    if (velUdpConnectFrom(&kNetSessionParams, static_cast<int32_t>(mappedPort & 0xFFFF), &second_, host,
                          static_cast<int32_t>(params.localPort & 0xFFFF)) != VEL_OK) {
      second_ = nullptr;
      return kNetSocket;
    }
    keepAlive_->start(second_);
  }
  if (!status(kStatusClientStarted)) return kNetNoMemory;
  while (*connected == nullptr) {
    update();
    if (!wait()) return kNetCancelled;
    for (VelUdpSession* session : {main_, second_}) {
      if (session == nullptr) continue;
      const int32_t result = velUdpPollConnect(session);
      if (result == VEL_OK) {
        *connected = session;
        break;
      }
      if (result != VEL_RETRY) return kNetConnect;
    }
  }
  return status(kStatusConnected) ? kNetOk : kNetNoMemory;
}

uint32_t NetSetupLink::hello(VelUdpSession* connected, const Introduction& introduction) {
  const HelloPace pace = introduction.pace;
  for (;;) {
    update();
    uint8_t reply[4];
    uint32_t size = 0;
    if (velUdpRecv(connected, &size, reply, sizeof reply) != VEL_OK) return kNetDisconnected;
    if (size != 0) {
      uint32_t word = 0;
      if (!netDecodeWord(reply, size, &word) || static_cast<int32_t>(word) != kHelloAccepted)
        return kNetProtocol;
      return kNetOk;
    }
    if (pace == HelloPace::kWaitThenOffer && !wait()) return kNetCancelled;
    if (!netSessionConnected(connected)) return kNetDisconnected;
    if (netUnreliableRoom(connected) >= 2 + kHelloSize) {
      uint8_t message[kHelloSize];
      netEncodeHello(message, introduction.helloKind, introduction.token, introduction.userId);
      velUdpSend(connected, nullptr, 0, message, sizeof message);
      if (pace == HelloPace::kOfferThenWait) update();
    }
    if (pace == HelloPace::kOfferThenWait && !wait()) return kNetCancelled;
  }
}

uint32_t NetSetupLink::releaseOtherPath(VelUdpSession* connected) {
  VelUdpSession* other = connected == main_ ? second_ : main_;
  if (other == nullptr) return kNetOk;
  for (int i = 0; i < 16; ++i) {
    update();
    if (!netSetupWaitStep(config_, 10)) return kNetCancelled;
    if (netSessionConnected(other) && netUnreliableRoom(other) >= 2 + kHelloSize) {
      uint8_t release[kHelloSize];
      netEncodeHello(release, kPathRelease, 0, 0);
      velUdpSend(other, nullptr, 0, release, sizeof release);
    }
  }
  return kNetOk;
}

uint32_t NetSetupLink::sendConfirm(VelUdpSession* connected) {
  if (!status(kStatusHandshake)) return kNetNoMemory;
  uint8_t confirm[kConfirmSize];
  netEncodeConfirm(confirm, gameId(), gameVersion());
  return velUdpSend(connected, confirm, sizeof confirm, nullptr, 0) == VEL_OK ? kNetOk : kNetDisconnected;
}

uint32_t NetSetupLink::awaitWelcome(VelUdpSession* connected, uint32_t playerCount, NetWelcome* welcome) {
  for (;;) {
    update();
    uint8_t buffer[kWelcomeSize];
    uint32_t size = 0;
    if (velUdpRecv(connected, &size, buffer, sizeof buffer) != VEL_OK) return kNetDisconnected;
    if (size != 0) {
      if (!netDecodeWelcome(buffer, size, welcome)) return kNetProtocol;
      if (welcome->gameId != gameId()) return kNetImproper;
      if (welcome->gameVersion != gameVersion()) return kNetVersion;
      if (welcome->playerCount > NetPlayerTable::kMaxPlayers || welcome->playerCount != playerCount)
        return kNetProtocol;
      return kNetOk;
    }
    if (!wait()) return kNetCancelled;
  }
}

uint32_t NetSetupLink::flush(VelUdpSession* connected) {
  for (;;) {
    update();
    if (!netSessionConnected(connected)) return kNetDisconnected;
    if (netSendQueueEmpty(connected)) break;
    if (!wait()) return kNetCancelled;
  }
  netDiscardUnreliable(connected);
  return kNetOk;
}

void NetSetupLink::handOver(NetKeepAlive** keepAlive, VelUdpSession** mainSession,
                            VelUdpSession** secondSession) {
  *keepAlive = keepAlive_;
  *mainSession = main_;
  *secondSession = second_;
  keepAlive_ = nullptr;
  main_ = nullptr;
  second_ = nullptr;
}

// ---- Session data -------------------------------------------------------------------------------

DataCommon::DataCommon(System* owner, const NetPlayerTable& players)
    : system(owner), config(owner != nullptr ? owner->config : nullptr), table(players) {
  velCriticalSectionInit(&lock);
  delay = table.delay();
  velRingInitEx(&delayLine, sizeof(uint32_t), 2 * delay + 2, 0);
  velRingInitEx(&frames, kInputFrameSize, kFrameSlots, 0);
  velFrameControllerInit(120, &frameController);
}

DataCommon::~DataCommon() {
  stopWorker();
  releaseResources();
}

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

bool DataCommon::startWorker() {
  platform::CriticalSectionLock hold(lock);
  if (pacing == nullptr) pacing = platform::eventCreate(false, false);
  if (pacing == nullptr) {
    setError(kNetNoMemory);
    return false;
  }
  state = firstState;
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
  if (flags & kSeedReceived) {
    signal = (flags & kRunning) ? velRingGetCount(&frames) > 0 : phase == 0;
  }
  phase ^= 1;
  lock.leave();
  if (signal) platform::eventSet(pacing);
  if (mainAlive) velUdpUpdateSend(mainSession);
  if (keepAlive_) velUdpUpdateSend(keepAliveRecord->session);
  return WorkerTick::ran;
}

void DataCommon::setError(uint32_t code) {
  if (error == 0) error = code;
}

uint32_t DataCommon::sampleLocalInput() {
  if (!hasLocalSource) return 0;
  if (localSource.update != nullptr) localSource.update(localSource.user);
  uint32_t mask = 0;
  const uint32_t count = localButtons < 32 ? localButtons : 32;
  for (uint32_t b = 0; b < count; ++b) {
    if (localSource.value != nullptr && localSource.value(localSource.user, b) >= 0.5f) mask |= 1u << b;
  }
  return mask;
}

void DataCommon::resetDelayLine(uint32_t n) {
  velRingSkip(&delayLine, velRingGetCount(&delayLine));
  const uint32_t zero = 0;
  for (uint32_t i = 0; i < n && velRingGetSpace(&delayLine) > 1; ++i) velRingWrite(&delayLine, &zero, 1);
}

uint32_t DataCommon::delayMask(uint32_t mask) {
  velRingWrite(&delayLine, &mask, 1);
  uint32_t oldest = 0;
  velRingRead(&delayLine, &oldest, 1);
  return oldest;
}

bool DataCommon::pushFrame(const NetInputFrame& frame) {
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
  for (uint32_t i = 0; i < 4; ++i) currentMask[i].store(frame.mask[i], std::memory_order_relaxed);
}

bool DataCommon::writeStatus(uint32_t kind) { return config != nullptr && config->writeLoungeData(kind); }

void DataCommon::fatal() {
  pauseDialog.destroy();
  const uint32_t code = error;
  if (!writeStatus(kStatusFailed) && code != kNetOk && code != kNetCancelled) {
    l3dError(u8"%ls", netErrorText(code));
  }
  throw LExceptGame();
}

void DataCommon::flushWaitStep(NetWaitDialog& dialog) {
  if (!dialog.shown()) {
    dialog.create(system != nullptr && system->window != nullptr ? system->window->hwnd : nullptr,
                  config != nullptr ? config->title : u"", kNetFlushText);
  }
  if (mainSession != nullptr && velUdpUpdateRecv(mainSession)) velUdpUpdateSend(mainSession);
  if (keepAliveRecord != nullptr && keepAliveRecord->step()) velUdpUpdateSend(keepAliveRecord->session);
  netPumpMessages(20);
  uint8_t bytes[kLoungeRecordSize];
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
  return (data_->flags & DataCommon::kFrameTaken) != 0;
}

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
        if (!immediate) return false;
        if (platform::eventWait(d.pacing, 0) == platform::kWaitObject0) return true;
      }
    }
    immediate = false;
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
