// The relay-server client: logs in to a relay server with the player's user id and name, waits until
// the server has put it into a group of up to four clients, then exchanges text messages and 16-byte
// object records with the group four times per second, reliably or unreliably (RelayWire.h).
//
// A worker thread does all network work, one round at a time (connect, log in, wait for the client
// list, run); Relay::update, called once per frame on the main thread with the lock held, publishes
// what arrived into one script table. Failures never end the program: they end the worker with a
// status number that the scripts read from the table ("status", "flag"):
//   0 connecting and logging in, 1 waiting for the client list, 2 running, 128 stopped (not started,
//   stop request, session failure, malformed message), 129 no connection to the server, 130 login
//   refused, 131 alone in the group or dropped by the server, 133 an object queue was full.
//
// Threads: the worker and the main thread share everything under `section`. The worker holds it for
// a whole round and releases it while it waits for the next; update, sendMsg, sendObjectRel and
// sendObjectUnrel run on the main thread and take it themselves (update expects the caller to).
#pragma once

#include <cstdint>
#include <string>

#include "framework/memory/velMemory.h"
#include "framework/timer/velTimer.h"
#include "net/relay/RelayWire.h"
#include "platform/CriticalSection.h"
#include "platform/Thread.h"
#include "script/ScriptObject.h"

class BinManager;
struct BinObject;
struct VelUdpSession;

// Where the client connects; the port is 14144 except in tests, which also run faster rounds.
struct RelayServer {
  std::u16string host;
  int32_t port = 14144;
  uint32_t roundsPerSecond = 4;
};

class Relay {
 public:
  static constexpr uint32_t kFlagStarted = 0x1;
  static constexpr uint32_t kFlagWorker = 0x2;
  static constexpr uint32_t kFlagStop = 0x4;
  static constexpr uint32_t kFlagSkipText = 0x10;
  static constexpr uint32_t kFlagSent = 0x20;
  static constexpr uint32_t kFlagChanged = 0x40;

  static constexpr int32_t kStatusConnecting = 0;
  static constexpr int32_t kStatusWaitingList = 1;
  static constexpr int32_t kStatusRunning = 2;
  static constexpr int32_t kStatusStopped = 128;
  static constexpr int32_t kStatusNoConnection = 129;
  static constexpr int32_t kStatusRefused = 130;
  static constexpr int32_t kStatusAlone = 131;
  static constexpr int32_t kStatusQueueFull = 133;

  static constexpr uint32_t kTextChars = 128;
  static constexpr uint32_t kTextBlocks = 64;
  static constexpr uint32_t kQueueSlots = 160;  // ring slots: one always stays free
  static constexpr uint32_t kTableObjects = 64;
  static constexpr uint32_t kObjectData = 64;

  explicit Relay(const RelayServer& server);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Once only: keeps the id and the name (at most 16 units), builds the receive table on the VM,
  // starts the worker (unless startWorker is false: a test then drives workerRound itself) and
  // publishes once.
  void start(HSQUIRRELVM vm, uint32_t userId, const char16_t* userName, bool startWorker = true);
  // Publishes into the receive table; the caller holds `section`.
  void update();
  void sendMsg(const char16_t* text);
  void sendObjectRel(const ScriptObject& table);
  void sendObjectUnrel(const ScriptObject& table);

  // The receive table (null before start).
  const ScriptObject& receiveTable() const { return receive_; }
  // A new 16-byte binary object over a buffer of the client; null once 64 are out.
  BinObject* createObjectData();
  // Frees the objects createObjectData gave out, so that the next engine starts with 64 again.
  void clearObjectData();

  // One worker round under the lock: false once the worker has ended.
  bool workerRound();
  // One worker round, then the wait for the next one (a worker that fell far behind its rounds
  // restarts its timing instead of running them back to back): false once the worker has ended.
  bool workerStep();

  int32_t getStatus();
  uint32_t getFlags();

  platform::CriticalSection section;

 private:
  enum class Phase { connect, login, ready, running, done };
  struct TextBlock {
    char16_t text[kTextChars + 1];
    uint32_t length;
  };
  // 64 blocks, a free list and a first-in first-out queue of the blocks in use.
  struct TextQueue {
    TextBlock blocks[kTextBlocks];
    TextBlock* free[kTextBlocks];
    uint32_t freeCount;
    TextBlock* queue[kTextBlocks];
    uint32_t head;
    uint32_t count;
    void reset();
    TextBlock* take();
    void give(TextBlock* block);
    void push(TextBlock* block);
    TextBlock* front() const;
    void pop();
  };
  struct Client {
    uint8_t connected;
    uint32_t userId;
    char16_t name[kRelayClientNameChars + 1];
  };

  static uint32_t workerMain(void* argument);
  bool fail(const char* reporter, int32_t status);
  bool workerConnect();
  bool workerLogin();
  bool workerReady();
  bool workerRun();
  bool workerRunRecvRel(const uint8_t* data, uint32_t size);
  bool workerRunRecvUnrel(const uint8_t* data, uint32_t size);
  bool workerRunSend();
  void queueObjects(const ScriptObject& table, VelRing* queue, const char* reporter, const char16_t* text);
  void publishObjects(VelRing* queue, ScriptObject* tables, uint8_t (*data)[kRelayRecordDataSize],
                      const ScriptObject& countKey);

  RelayServer server_;
  HSQUIRRELVM vm_ = nullptr;
  uint32_t userId_ = 0;
  char16_t userName_[17] = {};
  VelUdpSession* session_ = nullptr;
  platform::Thread* worker_ = nullptr;
  VelFrameController frames_{};
  Phase phase_ = Phase::connect;
  uint32_t flags_ = 0;
  int32_t status_ = kStatusStopped;
  int32_t ownIndex_ = -1;
  uint32_t clientCount_ = 0;
  Client clients_[kRelayMaxClients] = {};
  bool clientsPublished_ = false;

  TextQueue incoming_;
  TextBlock* incomingCurrent_ = nullptr;
  TextQueue outgoing_;
  TextBlock* outgoingCurrent_ = nullptr;
  uint32_t outgoingPosition_ = 0;

  VelRing relReceived_{};
  VelRing relToSend_{};
  VelRing unrelReceived_{};
  VelRing unrelToSend_{};
  uint16_t lastStamp_ = 0;
  uint32_t latency_ = 0;

  ScriptObject keys_[14];
  ScriptObject receive_;
  ScriptObject clientTables_[kRelayMaxClients];
  ScriptObject relTables_[kTableObjects];
  ScriptObject unrelTables_[kTableObjects];

  VelMempool binPool_{};
  BinManager* tableBins_ = nullptr;    // the "data" objects of the receive table
  BinManager* createdBins_ = nullptr;  // what createObjectData gave out
  uint8_t relData_[kTableObjects][kRelayRecordDataSize] = {};
  uint8_t unrelData_[kTableObjects][kRelayRecordDataSize] = {};
  uint8_t objectData_[kObjectData][kRelayRecordDataSize] = {};
  BinObject* tableObjects_[2 * kTableObjects] = {};
  BinObject* createdObjects_[kObjectData] = {};
  uint32_t createdCount_ = 0;
};
