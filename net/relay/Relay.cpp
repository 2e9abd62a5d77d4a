/*
 * Runs the relay client as a phase machine that a worker thread advances one round at a time under
 * `section`: connect, log in, read the client list, then each round drain the session and send one
 * reliable and one unreliable packet. Received records wait in the rings relReceived_ and
 * unrelReceived_, and chat text waits in the incoming_ text queue. Main-thread calls feed the
 * outgoing_ queue and the rings relToSend_ and unrelToSend_. update moves what arrived into
 * preallocated script tables whose "data" objects borrow the client's own 16-byte buffers, so
 * publishing a record copies bytes and allocates nothing.
 */
#include "net/relay/Relay.h"

#include <cstring>

#include "platform/DBytes.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/socket/velUdpSession.h"
#include "framework/text/velText.h"
#include "framework/thread/velThread.h"
#include "net/session/NetWait.h"
#include "platform/Clock.h"
#include "script/BinManager.h"

namespace {

// Indices into kKeyNames and keys_, so the script keys are built once in start and reused for
// every table access.
enum Key : uint32_t {
  kStatus,
  kFlag,
  kConnect,
  kLatency,
  kMsg,
  kObjectRelCount,
  kObjectRelUse,
  kObjectUnrelCount,
  kObjectUnrelUse,
  kObjectCount,
  kObjects,
  kId,
  kCmd,
  kData,
};
constexpr const char16_t* kKeyNames[14] = {u"status",
                                           u"flag",
                                           u"connect",
                                           u"latency",
                                           u"msg",
                                           u"objectRelCount",
                                           u"objectRelUse",
                                           u"objectUnrelCount",
                                           u"objectUnrelUse",
                                           u"objectCount",
                                           u"objects",
                                           u"id",
                                           u"cmd",
                                           u"data"};

constexpr VelUdpParams kSessionParams = {1023, 256, 256, 21, 11776};
constexpr uint32_t kStackSize = 0x100000;
constexpr uint32_t kUnreliableBuffer = 1024;
// Rounds a stalled worker may still run back to back before it restarts its timing: each round
// updates the session, whose time-out is 21 updates, so a burst must stay well short of that.
constexpr uint32_t kMaxBacklogRounds = 4;

}  // namespace

// ---- text queues ------------------------------------------------------------------------------

void Relay::TextQueue::reset() {
  // Every block starts on the free list and the queue starts empty; take and give move blocks
  // between the free list and the caller.
  for (uint32_t i = 0; i < kTextBlocks; ++i) free[i] = &blocks[i];
  freeCount = kTextBlocks;
  head = 0;
  count = 0;
}

Relay::TextBlock* Relay::TextQueue::take() {
  // With all 64 blocks out, callers get null and either drop the text (sendMsg) or skip the rest
  // of the message (workerRunRecvRel).
  if (freeCount == 0) return nullptr;
  TextBlock* block = free[--freeCount];
  block->text[0] = 0;
  block->length = 0;
  return block;
}

void Relay::TextQueue::give(TextBlock* block) { free[freeCount++] = block; }

void Relay::TextQueue::push(TextBlock* block) {
  // The queue is circular: with head 62 and count 3, the new block lands in slot (62 + 3) % 64 =
  // 1.
  queue[(head + count) % kTextBlocks] = block;
  ++count;
}

Relay::TextBlock* Relay::TextQueue::front() const { return count != 0 ? queue[head] : nullptr; }

void Relay::TextQueue::pop() {
  head = (head + 1) % kTextBlocks;
  --count;
}

// ---- life cycle -------------------------------------------------------------------------------

Relay::Relay(const RelayServer& server) : server_(server) {
  incoming_.reset();
  outgoing_.reset();
  // The four rings hold whole RelayRecord values: records received and records to send, one pair
  // for the reliable channel and one for the unreliable channel.
  velRingInitEx(&relReceived_, sizeof(RelayRecord), kQueueSlots, 0);
  velRingInitEx(&relToSend_, sizeof(RelayRecord), kQueueSlots, 0);
  velRingInitEx(&unrelReceived_, sizeof(RelayRecord), kQueueSlots, 0);
  velRingInitEx(&unrelToSend_, sizeof(RelayRecord), kQueueSlots, 0);
  velMempoolInit(&binPool_, 64, kBinObjectBlockSize, VEL_MEMPOOL_GROWABLE);
  // Both managers draw from the same pool; tableBins_ serves the receive table and createdBins_
  // serves createObjectData.
  tableBins_ = new BinManager(&binPool_);
  createdBins_ = new BinManager(&binPool_);
}

Relay::~Relay() {
  // The lock is released before the wait because every worker round takes `section`; waiting while
  // holding it would keep the worker from ever seeing kFlagStop.
  section.enter();
  flags_ &= ~kFlagStarted;
  if ((flags_ & kFlagWorker) != 0) {
    flags_ |= kFlagStop;
    section.leave();
    platform::threadWait(worker_, platform::kInfinite);
  } else {
    section.leave();
  }
  if (worker_ != nullptr) platform::threadClose(worker_);
  worker_ = nullptr;

  delete createdBins_;
  delete tableBins_;
  velMempoolTerm(&binPool_);
  // Script references are released before the rings and the session go, and status returns to
  // stopped for any later getStatus call.
  for (ScriptObject& table : relTables_) table.release();
  for (ScriptObject& table : unrelTables_) table.release();
  for (ScriptObject& table : clientTables_) table.release();
  receive_.release();
  for (ScriptObject& key : keys_) key.release();
  velRingTerm(&relReceived_);
  velRingTerm(&relToSend_);
  velRingTerm(&unrelReceived_);
  velRingTerm(&unrelToSend_);
  if (session_ != nullptr) velUdpClose(session_);
  session_ = nullptr;
  status_ = kStatusStopped;
}

void Relay::start(HSQUIRRELVM vm, uint32_t userId, const char16_t* userName, bool startWorker) {
  // A second call, or a call without a VM, changes nothing. The assignment to flags_ drops any
  // bits left from before.
  if ((flags_ & kFlagStarted) != 0 || vm == nullptr) return;
  vm_ = vm;
  userId_ = userId;
  velTextCopy(userName != nullptr ? userName : u"", userName_, 17);
  flags_ = kFlagStarted | kFlagChanged;
  for (uint32_t i = 0; i < 14; ++i) keys_[i] = ScriptObject::fromString(vm, kKeyNames[i]);

  receive_ = ScriptObject::newTable(vm);
  receive_.setIntByKey(keys_[kStatus], status_);
  receive_.setIntByKey(keys_[kFlag], 1);
  receive_.setInt(u"clientId", -1);
  receive_.setInt(u"clientCount", 0);
  ScriptObject clients = ScriptObject::newArray(vm, kRelayMaxClients);
  for (uint32_t i = 0; i < kRelayMaxClients; ++i) {
    clientTables_[i] = ScriptObject::newTable(vm);
    clientTables_[i].setIntByKey(keys_[kId], -1);
    clientTables_[i].set(u"name", ScriptObject::fromString(vm, u""));
    clientTables_[i].setBoolByKey(keys_[kConnect], false);
    clients.setIndex(static_cast<int32_t>(i), clientTables_[i]);
  }
  receive_.set(u"clients", clients);
  receive_.setIntByKey(keys_[kLatency], 0);
  receive_.setByKey(keys_[kMsg], ScriptObject::null(vm));
  // Both object arrays are built the same way. Reliable bins fill tableObjects_ slots 0 to 63 and
  // unreliable bins fill slots 64 to 127, which is the split queueObjects relies on.
  struct ObjectArray {
    ScriptObject* tables;
    uint8_t (*data)[kRelayRecordDataSize];
    const char16_t* name;
    Key count;
    Key use;
  } arrays[2] = {{relTables_, relData_, u"objectRels", kObjectRelCount, kObjectRelUse},
                 {unrelTables_, unrelData_, u"objectUnrels", kObjectUnrelCount, kObjectUnrelUse}};
  uint32_t object = 0;
  for (const ObjectArray& a : arrays) {
    receive_.setIntByKey(keys_[a.count], 0);
    receive_.setIntByKey(keys_[a.use], 0);
    ScriptObject list = ScriptObject::newArray(vm, kTableObjects);
    for (uint32_t i = 0; i < kTableObjects; ++i) {
      BinObject* bin = tableBins_->create();
      // If the pool gives no bin, the slot stays null and the table's "data" holds a null pointer.
      if (bin != nullptr) {
        bin->data = a.data[i];
        bin->size = kRelayRecordDataSize;
        bin->borrowed = 1;
      }
      tableObjects_[object++] = bin;
      a.tables[i] = ScriptObject::newTable(vm);
      a.tables[i].setIntByKey(keys_[kId], 0);
      a.tables[i].setIntByKey(keys_[kCmd], 0);
      a.tables[i].setByKey(keys_[kData], ScriptObject::fromUserPointer(vm, bin));
      list.setIndex(static_cast<int32_t>(i), a.tables[i]);
    }
    receive_.set(a.name, list);
  }

  platform::CriticalSectionLock lock(section);
  velFrameControllerInit(server_.roundsPerSecond, &frames_);
  // If the thread cannot be created, status stays at its initial 128, so scripts see a stopped
  // relay from the first publish on.
  if (startWorker) {
    if (velThreadCreate(&worker_, &Relay::workerMain, this, 0, kStackSize) == VEL_OK) {
      flags_ |= kFlagWorker | kFlagChanged;
      status_ = kStatusConnecting;
    }
  } else {
    flags_ |= kFlagChanged;
    status_ = kStatusConnecting;
  }
  // This call publishes the initial status while the lock is held, as update requires.
  update();
}

int32_t Relay::getStatus() {
  platform::CriticalSectionLock lock(section);
  return status_;
}

uint32_t Relay::getFlags() {
  platform::CriticalSectionLock lock(section);
  return flags_;
}

// ---- worker -----------------------------------------------------------------------------------

uint32_t Relay::workerMain(void* argument) {
  auto* relay = static_cast<Relay*>(argument);
  while (relay->workerStep()) {
  }
  platform::CriticalSectionLock lock(relay->section);
  // Clearing kFlagWorker under the lock lets getFlags report that the worker has ended.
  relay->flags_ &= ~kFlagWorker;
  return 0;
}

bool Relay::workerStep() {
  if (!workerRound()) return false;
  // Pacing runs outside the lock, so the main thread can publish and queue sends between rounds.
  netPaceTick(&frames_, kMaxBacklogRounds);  // without the lock: the main thread publishes meanwhile
  return true;
}

// This runs inside workerRound with the lock held. It returns false so that each caller can end
// the worker with `return fail(...)`; the status it sets is what scripts read.
bool Relay::fail(const char* reporter, int32_t status) {
  status_ = status;
  velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] relay error(%d).", reporter, status);
  if (session_ != nullptr) velUdpClose(session_);
  session_ = nullptr;
  flags_ |= kFlagChanged;
  phase_ = Phase::done;
  return false;
}

bool Relay::workerRound() {
  platform::CriticalSectionLock lock(section);
  if (phase_ == Phase::done) return false;
  // The status check also ends the worker when the main thread has set an error status, such as
  // 133 from queueObjects. A stop request overrides the status with 128; any other error status is
  // kept.
  if (status_ >= kStatusStopped || (flags_ & kFlagStop) != 0) {
    if ((flags_ & kFlagStop) != 0) status_ = kStatusStopped;
    if (session_ != nullptr) velUdpClose(session_);
    session_ = nullptr;
    flags_ |= kFlagChanged;
    phase_ = Phase::done;
    return false;
  }
  switch (phase_) {
    case Phase::connect:
      return workerConnect();
    case Phase::login:
      return workerLogin();
    case Phase::ready:
      return workerReady();
    case Phase::running:
      return workerRun();
    case Phase::done:
      break;
  }
  return false;
}

bool Relay::workerConnect() {
  static const char kReporter[] = "Relay::workerConnect";
  // The session is created only once; later rounds keep polling the same session while it answers
  // VEL_RETRY.
  if (session_ == nullptr &&
      velUdpConnect(&session_, server_.host.c_str(), server_.port, &kSessionParams) != VEL_OK) {
    session_ = nullptr;
    return fail(kReporter, kStatusNoConnection);
  }
  velUdpUpdate(session_);
  const int32_t result = velUdpPollConnect(session_);
  if (result == VEL_RETRY) return true;
  if (result != VEL_OK) return fail(kReporter, kStatusNoConnection);
  velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] connected server.", kReporter);

  uint8_t login[kRelayLoginSize];
  relayEncodeLogin(login, userId_, userName_);
  // The login goes out as a reliable part only, with no unreliable payload.
  if (velUdpSend(session_, login, kRelayLoginSize, nullptr, 0) != VEL_OK) {
    return fail("Relay::workerLogin", kStatusStopped);
  }
  phase_ = Phase::login;
  return true;
}

bool Relay::workerLogin() {
  static const char kReporter[] = "Relay::workerLogin";
  velUdpUpdate(session_);
  uint8_t reply[VEL_UDP_MAX_MESSAGE];
  uint32_t size = 0;
  if (velUdpRecv(session_, &size, reply, sizeof reply) != VEL_OK) return fail(kReporter, kStatusStopped);
  // Size 0 means no reply yet; the next round tries again.
  if (size == 0) return true;
  if (!relayLoginAccepted(reply, size)) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] login failure.", kReporter);
    return fail(kReporter, kStatusRefused);
  }
  velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] login.", kReporter);
  status_ = kStatusWaitingList;
  flags_ |= kFlagChanged;
  phase_ = Phase::ready;
  return true;
}

bool Relay::workerReady() {
  static const char kReporter[] = "Relay::workerReady";
  velUdpUpdate(session_);
  uint8_t message[VEL_UDP_MAX_MESSAGE];
  uint32_t size = 0;
  if (velUdpRecv(session_, &size, message, sizeof message) != VEL_OK) return fail(kReporter, kStatusStopped);
  if (size == 0) return true;
  // A list of 3 bytes or fewer is rejected before it is parsed.
  if (size <= 3) return fail(kReporter, kStatusStopped);
  uint32_t count = 0;
  RelayClientInfo list[kRelayMaxClients];
  const RelayListResult result = relayParseClientList(message, size, &count, list);
  velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] client count %u.", kReporter, count);
  if (result == RelayListResult::countInvalid) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] client count invalid.", kReporter);
    return fail(kReporter, kStatusStopped);
  }
  if (result != RelayListResult::ok) return fail(kReporter, kStatusStopped);
  int32_t own = -1;
  for (uint32_t i = 0; i < count; ++i) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] client id[%u] userId[%u] userName[%ls].", kReporter,
                 i, list[i].userId, list[i].name);
    // The first entry with the player's user id becomes the client's own index.
    if (own < 0 && list[i].userId == userId_) own = static_cast<int32_t>(i);
  }
  if (own < 0) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] my client id is unknown.", kReporter);
    return fail(kReporter, kStatusStopped);
  }
  velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] my client id %d.", kReporter, own);
  // A list holding only this client means there is nobody to play with, which is status 131.
  if (count == 1) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] client count is short.", kReporter);
    return fail(kReporter, kStatusAlone);
  }
  // Entries past count keep their zeroed state and are published later with id -1 and an empty
  // name.
  for (uint32_t i = 0; i < count; ++i) {
    clients_[i].connected = 1;
    clients_[i].userId = list[i].userId;
    std::memcpy(clients_[i].name, list[i].name, sizeof clients_[i].name);
  }
  clientCount_ = count;
  ownIndex_ = own;
  status_ = kStatusRunning;
  flags_ |= kFlagChanged;
  phase_ = Phase::running;
  return true;
}

bool Relay::workerRun() {
  // Whatever velUdpUpdateRecv returns, received data is still drained; it only decides whether the
  // send half of the session update runs at the end of the round.
  const bool alive = velUdpUpdateRecv(session_);
  uint8_t message[VEL_UDP_MAX_MESSAGE];
  // Each loop drains every waiting message of its channel in one round. Any handler that fails has
  // already called fail, and the round ends there.
  for (;;) {
    uint32_t size = 0;
    if (velUdpRecv(session_, &size, message, sizeof message) != VEL_OK) {
      return fail("Relay::workerRunRecvRel", kStatusStopped);
    }
    if (size == 0) break;
    if (!workerRunRecvRel(message, size)) return false;
  }
  uint8_t payload[kUnreliableBuffer];
  for (;;) {
    uint32_t size = 0;
    if (velUdpRecvUnreliable(session_, &size, payload, sizeof payload) != VEL_OK) {
      return fail("Relay::workerRunRecvUnrel", kStatusStopped);
    }
    if (size == 0) break;
    if (!workerRunRecvUnrel(payload, size)) return false;
  }
  if (!workerRunSend()) return false;
  if (alive) velUdpUpdateSend(session_);
  // Each running round marks the state changed, so the next update republishes status, latency and
  // the queues.
  flags_ |= kFlagChanged;
  return true;
}

bool Relay::workerRunRecvRel(const uint8_t* data, uint32_t size) {
  static const char kReporter[] = "Relay::workerRunRecvRel";
  RelayGroupData group;
  if (!relayParseGroupData(data, size, &group)) return fail(kReporter, kStatusStopped);
  // A group with the end mark completes the text being assembled. Clearing kFlagSkipText there
  // means a message dropped for lack of blocks is skipped as a whole, and the next message is read
  // normally.
  if (group.endsMessage) {
    if (incomingCurrent_ != nullptr) {
      velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] user msg \"%ls\".", kReporter,
                   incomingCurrent_->text);
      incoming_.push(incomingCurrent_);
      incomingCurrent_ = nullptr;
    }
    flags_ &= ~kFlagSkipText;
  } else if ((flags_ & kFlagSkipText) == 0) {
    if (incomingCurrent_ == nullptr) incomingCurrent_ = incoming_.take();
    if (incomingCurrent_ == nullptr) {
      flags_ |= kFlagSkipText;
      velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] user msg skiped (because buffer is empty)",
                   kReporter);
    } else {
      relayAppendText(incomingCurrent_->text, &incomingCurrent_->length, kTextChars + 1, group.fragment,
                      group.fragmentSize);
    }
  }
  for (uint32_t i = 0; i < group.recordCount; ++i) {
    const RelayRecord& record = group.records[i];
    // A disconnect record for the client's own index ends the worker as alone; a disconnect for
    // any other index only clears that client's connect flag.
    if (record.cmd == kRelayCmdDisconnected) {
      if (static_cast<int32_t>(record.id) == ownIndex_) return fail(kReporter, kStatusAlone);
      velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] client %u disconnected", kReporter, record.id);
      // The index comes from the server: one outside the table names nobody.
      if (record.id < kRelayMaxClients) clients_[record.id].connected = 0;
      continue;
    }
    // Records whose cmd has bit 0x8000 set are dropped here and never reach the scripts.
    if ((record.cmd & 0x8000) != 0) continue;
    // A full ring ends the worker with status 133 instead of losing the record silently.
    if (velRingWrite(&relReceived_, &record, 1) != 1) return fail(kReporter, kStatusQueueFull);
  }
  return true;
}

bool Relay::workerRunRecvUnrel(const uint8_t* data, uint32_t size) {
  static const char kReporter[] = "Relay::workerRunRecvUnrel";
  // Payloads shorter than the 2-byte stamp are ignored.
  if (size < 2) return true;
  const uint16_t stamp = kosm::DLoadU16LE(data);
  // This drops stale or repeated packets while allowing for 16-bit wrap-around. With last 100,
  // stamps 100 and 90 are dropped (differences 0 and 10). With last 65530, stamp 5 passes, because
  // 65530 - 5 = 65525 is not below 8000. Any stamp above last passes.
  if (lastStamp_ >= stamp && static_cast<uint16_t>(lastStamp_ - stamp) < 8000) return true;
  lastStamp_ = stamp;
  // The latency is the current time minus the stamp, both taken modulo 65536.
  latency_ = static_cast<uint16_t>(platform::timeGetTime() - stamp);
  RelayGroupObjects objects;
  if (!relayParseGroupObjects(data, size, &objects)) return fail(kReporter, kStatusStopped);
  for (uint32_t i = 0; i < objects.recordCount; ++i) {
    RelayRecord record;
    relayDecodeRecord(objects.records + i * kRelayRecordSize, &record);
    if (velRingWrite(&unrelReceived_, &record, 1) != 1) return fail(kReporter, kStatusQueueFull);
  }
  return true;
}

bool Relay::workerRunSend() {
  uint8_t reliable[kRelayMaxGroupData];
  if (outgoingCurrent_ == nullptr && outgoing_.front() != nullptr) {
    outgoingCurrent_ = outgoing_.front();
    outgoingPosition_ = 0;
  }
  uint32_t size;
  // While text remains, the reliable part starts with the next fragment, and relayEncodeText
  // advances outgoingPosition_. A finished message is retired only in a later round, when the lone
  // 0 byte is sent.
  if (outgoingCurrent_ != nullptr && outgoingPosition_ < outgoingCurrent_->length) {
    size = relayEncodeText(outgoingCurrent_->text, outgoingCurrent_->length, &outgoingPosition_, reliable);
  } else {
    reliable[0] = 0;
    size = 1;
    if (outgoingCurrent_ != nullptr) {
      // Every character went out: the lone 0 byte ends the message at the other side.
      outgoing_.pop();
      outgoing_.give(outgoingCurrent_);
      outgoingCurrent_ = nullptr;
    }
  }
  RelayRecord record;
  // At most kRelayRecordsPerSend reliable records go out per round; the rest stay queued for the
  // following rounds.
  for (uint32_t i = 0; i < kRelayRecordsPerSend && velRingRead(&relToSend_, &record, 1) == 1; ++i) {
    relayEncodeRecord(record, reliable + size);
    size += kRelayRecordSize;
  }

  uint8_t unreliable[kRelayMaxGroupObjects];
  kosm::DStoreU16LE(unreliable, static_cast<uint16_t>(platform::timeGetTime()));
  uint32_t unreliableSize = 2;
  for (uint32_t i = 0; i < kRelayRecordsPerSend && velRingRead(&unrelToSend_, &record, 1) == 1; ++i) {
    relayEncodeRecord(record, unreliable + unreliableSize);
    unreliableSize += kRelayRecordSize;
  }
  // Unreliable records that did not fit are discarded instead of sent late; only the latest batch
  // matters for this channel.
  velRingSkip(&unrelToSend_, velRingGetCount(&unrelToSend_));

  // A packet goes out every round, even with no text or records, so the stamp and the session keep
  // flowing.
  if (velUdpSend(session_, reliable, size, unreliable, unreliableSize) != VEL_OK) {
    return fail("Relay::workerRunSend", kStatusStopped);
  }
  // kFlagSent reaches the scripts as the value 2 in "flag" at the next update.
  flags_ |= kFlagSent;
  return true;
}

// ---- main thread ------------------------------------------------------------------------------

void Relay::publishObjects(VelRing* queue, ScriptObject* tables, uint8_t (*data)[kRelayRecordDataSize],
                           const ScriptObject& countKey) {
  int32_t count = 0;
  RelayRecord record;
  // At most 64 records are published per update. Any others stay in the ring for the next frame,
  // and the "data" bins see the new bytes because they borrow these same buffers.
  while (count < static_cast<int32_t>(kTableObjects) && velRingRead(queue, &record, 1) == 1) {
    tables[count].setIntByKey(keys_[kId], static_cast<int32_t>(record.id));
    tables[count].setIntByKey(keys_[kCmd], static_cast<int32_t>(record.cmd));
    std::memcpy(data[count], record.data, kRelayRecordDataSize);
    ++count;
  }
  receive_.setIntByKey(countKey, count);
}

void Relay::update() {
  if (receive_.isNull()) return;
  // The "use" counters start at 0 in every frame, whether or not anything changed.
  receive_.setIntByKey(keys_[kObjectRelUse], 0);
  receive_.setIntByKey(keys_[kObjectUnrelUse], 0);
  if ((flags_ & kFlagChanged) == 0) {
    // When nothing changed, the message and the counts are cleared, so scripts do not handle the
    // previous frame's records a second time.
    receive_.setByKey(keys_[kMsg], ScriptObject::null(vm_));
    receive_.setIntByKey(keys_[kObjectRelCount], 0);
    receive_.setIntByKey(keys_[kObjectUnrelCount], 0);
    return;
  }
  flags_ &= ~kFlagChanged;
  receive_.setIntByKey(keys_[kStatus], status_);
  // Stopped adds 1 and "sent since the last publish" adds 2; a stopped client whose last round
  // sent gives 3.
  receive_.setIntByKey(keys_[kFlag],
                       (status_ >= kStatusStopped ? 1 : 0) + ((flags_ & kFlagSent) != 0 ? 2 : 0));
  flags_ &= ~kFlagSent;
  if (clientCount_ != 0) {
    // Ids and names are fixed once the list arrives, so they are written only on the first publish
    // after it; the connect flags are written on every publish.
    if (!clientsPublished_) {
      clientsPublished_ = true;
      receive_.setInt(u"clientId", ownIndex_);
      receive_.setInt(u"clientCount", static_cast<int32_t>(clientCount_));
      for (uint32_t i = 0; i < kRelayMaxClients; ++i) {
        const bool known = i < clientCount_;
        clientTables_[i].setIntByKey(keys_[kId], known ? static_cast<int32_t>(clients_[i].userId) : -1);
        clientTables_[i].set(u"name", ScriptObject::fromString(vm_, known ? clients_[i].name : u""));
      }
    }
    for (uint32_t i = 0; i < kRelayMaxClients; ++i) {
      clientTables_[i].setBoolByKey(keys_[kConnect], clients_[i].connected != 0);
    }
  }
  receive_.setIntByKey(keys_[kLatency], static_cast<int32_t>(latency_));
  // Only one received message is handed over per update; the others wait in the queue for later
  // frames.
  if (TextBlock* message = incoming_.front()) {
    receive_.setStringByKey(keys_[kMsg], message->text);
    incoming_.pop();
    incoming_.give(message);
  } else {
    receive_.setByKey(keys_[kMsg], ScriptObject::null(vm_));
  }
  publishObjects(&relReceived_, relTables_, relData_, keys_[kObjectRelCount]);
  publishObjects(&unrelReceived_, unrelTables_, unrelData_, keys_[kObjectUnrelCount]);
}

void Relay::sendMsg(const char16_t* text) {
  platform::CriticalSectionLock lock(section);
  // Without a free block the message is dropped and only logged.
  TextBlock* block = outgoing_.take();
  if (block == nullptr) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] empty queue(%ls)", "Relay::sendMsg",
                 text != nullptr ? text : u"");
    return;
  }
  // The text is copied into the block's 129-unit buffer, and the stored length is taken from the
  // copy.
  velTextCopy(text != nullptr ? text : u"", block->text, kTextChars + 1);
  block->length = velTextLength(block->text);
  outgoing_.push(block);
}

void Relay::queueObjects(const ScriptObject& table, VelRing* queue, const char* reporter,
                         const char16_t* text) {
  // A negative "objectCount" sends nothing, and counts beyond the array are cut down to its size.
  int32_t count = table.getIntByKey(keys_[kObjectCount], 0);
  ScriptObject objects = table.findByKey(keys_[kObjects]);
  if (objects.isNull()) return;
  // Entries past the end of the array name no object: only those present are sent.
  const int32_t size = objects.getSize();
  if (count > size) count = size;
  platform::CriticalSectionLock lock(section);
  for (int32_t i = 0; i < count; ++i) {
    ScriptObject entry = objects.getIndex(i);
    // The record is zero-initialized, so an entry whose data matches none of the client's objects
    // goes out with 16 zero bytes.
    RelayRecord record{};
    record.id = static_cast<uint32_t>(entry.getIntByKey(keys_[kId], 0));
    record.cmd = static_cast<uint32_t>(entry.getIntByKey(keys_[kCmd], 0));
    // Only the client's own 16-byte objects are read: a script's handle is never trusted blindly.
    void* data = entry.getUserPointerByKey(keys_[kData]);
    // The bytes come from the client's own buffers, never through the handle, which a script may
    // have destroyed already.
    for (uint32_t k = 0; k < 2 * kTableObjects; ++k) {
      if (tableObjects_[k] == nullptr || tableObjects_[k] != data) continue;
      std::memcpy(record.data, k < kTableObjects ? relData_[k] : unrelData_[k - kTableObjects],
                  kRelayRecordDataSize);
    }
    for (uint32_t k = 0; k < createdCount_; ++k) {
      if (createdObjects_[k] == data) std::memcpy(record.data, objectData_[k], kRelayRecordDataSize);
    }
    // On a full ring, the records already written stay queued. Status 133 then ends the worker at
    // its next round.
    if (velRingWrite(queue, &record, 1) != 1) {
      velLogPrintf(VEL_LOG_INFORMATION, text, reporter);
      status_ = kStatusQueueFull;
      flags_ |= kFlagChanged;
      return;
    }
  }
}

void Relay::sendObjectRel(const ScriptObject& table) {
  if (receive_.isNull()) return;
  queueObjects(table, &relToSend_, "Relay::sendObjectRel",
               u"Information: [%s] object reliable buffer is empty");
}

void Relay::sendObjectUnrel(const ScriptObject& table) {
  if (receive_.isNull()) return;
  {
    platform::CriticalSectionLock lock(section);
    // Unsent records from an earlier call are dropped first, so only the newest batch goes out
    // unreliably.
    velRingSkip(&unrelToSend_, velRingGetCount(&unrelToSend_));
  }
  queueObjects(table, &unrelToSend_, "Relay::sendObjectUnrel",
               u"Information: [%s] object unreliable buffer is empty");
}

BinObject* Relay::createObjectData() {
  // Once 64 objects are out, further calls return null until clearObjectData.
  if (createdCount_ >= kObjectData) return nullptr;
  BinObject* bin = createdBins_->create();
  if (bin == nullptr) return nullptr;
  std::memset(objectData_[createdCount_], 0, kRelayRecordDataSize);
  bin->data = objectData_[createdCount_];
  bin->size = kRelayRecordDataSize;
  bin->borrowed = 1;
  createdObjects_[createdCount_++] = bin;
  return bin;
}

void Relay::clearObjectData() {
  createdBins_->destroy();
  // All created bins are destroyed together, and the count returns to 0, so the next
  // createObjectData reuses buffer 0.
  for (BinObject*& object : createdObjects_) object = nullptr;
  createdCount_ = 0;
}
