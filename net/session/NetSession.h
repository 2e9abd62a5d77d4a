// The lockstep match session shared by host and guest: the session data with its worker thread, the
// input pipeline between the worker and the frame loop, and the Net operations that host and guest
// answer alike. The set-up steps are in NetSetupLink.h, the keep-alive and the waits in NetWait.h.
//
// Threads: the worker (time-critical, 1 MiB stack, 120 ticks per second) runs the protocol states,
// the session updates and the lounge reads; the main thread runs the Net operations, the dialogs and
// every lounge status write. Flags, error, rings, current frame, seed and dialogs are touched only
// under the session's critical section; the player table, delay and local source are written before
// the worker starts. The pacing event is the worker's one signal to the main thread.
//
// A Net operation that finds an error takes the fatal path: lounge status 6, then LExceptGame (with
// the error's text reported through the 3D layer when there is no lounge link and the error is not a
// cancel).
#pragma once

#include <atomic>
#include <cstdint>

#include "app/AppServices.h"
#include "framework/input/velButtonState.h"
#include "framework/memory/velMemory.h"
#include "framework/socket/velUdpSession.h"
#include "framework/thread/velThread.h"
#include "framework/timer/velTimer.h"
#include "net/session/LoungeRecord.h"
#include "net/session/NetProtocol.h"
#include "net/session/NetWait.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"

class Config;

// With this switch on (fuzzing and tests), starting a role starts no thread: the caller runs the
// worker's ticks itself (DataCommon::workerTick, NetSpectatorClient::receiveTick) on its own thread.
void netSetCallerDrivenWorkers(bool on);
bool netCallerDrivenWorkers();

// A button source over a frame mask (16 buttons, bit b = button b), read without a lock.
InputButtonSource netMaskSource(std::atomic<uint32_t>* mask);

// Session data shared by host and guest.
class DataCommon {
 public:
  // Flags.
  static constexpr uint32_t kWorkerRunning = 0x1;
  static constexpr uint32_t kSeedReceived = 0x2;
  static constexpr uint32_t kStartExchanged = 0x4;
  static constexpr uint32_t kRunning = 0x8;
  static constexpr uint32_t kPause = 0x10;
  static constexpr uint32_t kDrain = 0x20;
  static constexpr uint32_t kFlushed = 0x40;
  static constexpr uint32_t kFrameTaken = 0x80;
  static constexpr uint32_t kOverflowSent = 0x4000;
  static constexpr uint32_t kEndRequestSent = 0x8000;
  static constexpr uint32_t kStopRequest = 0x10000;
  static constexpr uint32_t kStartRequest = 0x20000;
  static constexpr uint32_t kEndRequest = 0x40000;
  static constexpr uint32_t kHostReady = 0x8000000;

  static constexpr uint32_t kFrameSlots = 257;
  static constexpr int32_t kStay = -1;

  DataCommon(System* system, const NetPlayerTable& table);
  virtual ~DataCommon();
  DataCommon(const DataCommon&) = delete;
  DataCommon& operator=(const DataCommon&) = delete;

  // Runs the state with this id; returns the next state's id or kStay.
  virtual int32_t runState(int32_t state) = 0;
  virtual void checkClients() {}
  virtual void keepAlive() {}
  virtual void pollLounge() {}

  // Starts the worker under the lock (flag 0x1, lounge status 4); false (error 6) when the pacing
  // event or the thread cannot be made.
  bool startWorker();
  // Sets the stop request, waits for the worker and closes it.
  void stopWorker();
  // One tick of the worker without its wait: stopped (a stop request), idle (the session has
  // failed; nothing ran), failed (it failed during this tick) or ran.
  enum class WorkerTick { stopped, idle, failed, ran };
  WorkerTick workerTick();

  // Sets the error unless one is set.
  void setError(uint32_t code);
  // Local input: the source's buttons at 0.5 or more as a mask (0 without a source).
  uint32_t sampleLocalInput();
  // Empties the delay line and fills it with n zero masks.
  void resetDelayLine(uint32_t n);
  // Pushes a mask and takes the oldest one out.
  uint32_t delayMask(uint32_t mask);
  // Appends a frame to the input frame ring; false (error 6) when it is full.
  bool pushFrame(const NetInputFrame& frame);
  void clearFrames();
  // The frame the game simulates next (an empty frame clears it).
  void setCurrentFrame(const NetInputFrame& frame);
  uint32_t frameCount() const { return velRingGetCount(&frames); }

  // The fatal path; called on the main thread with the lock held.
  [[noreturn]] void fatal();
  // Writes a lounge status on the main thread; false without a lounge link.
  bool writeStatus(uint32_t kind);

  System* system;
  Config* config;
  platform::CriticalSection lock;
  uint32_t error = 0;
  InputButtonSource localSource = {};
  bool hasLocalSource = false;
  uint32_t localButtons = 0;
  VelRing delayLine = {};
  uint32_t flags = 0;
  platform::Thread* worker = nullptr;
  int32_t firstState = 0;
  int32_t state = 0;
  VelUdpSession* mainSession = nullptr;
  VelUdpSession* secondSession = nullptr;
  NetKeepAlive* keepAliveRecord = nullptr;
  VelFrameController frameController = {};
  uint32_t phase = 0;
  uint32_t seed = 0;
  VelRing frames = {};
  platform::Event* pacing = nullptr;
  // The frame being simulated; the button sources read its masks without the lock.
  NetInputFrame current;
  std::atomic<uint32_t> currentMask[4] = {};
  NetWaitDialog pauseDialog;
  uint32_t delay = 0;
  NetPlayerTable table;

 protected:
  // Closes the sessions, the keep-alive record, the event and the rings (teardown step 4).
  void releaseResources();
  // One wait step of the teardown flush: session updates, keep-alive, pump and 20 ms, and every
  // waiting lounge record (kind 10 sets error 1; others go to flushLoungeRecord).
  void flushWaitStep(NetWaitDialog& dialog);
  virtual void flushLoungeRecord(const LoungeRecord&) {}

 private:
  static uint32_t workerEntry(void* argument);
  void workerLoop();
};

// The roles (host, guest, spectator) implement the whole of Net; the name stays as their common
// base.
using NetRole = Net;

// The Net operations host and guest answer alike, over one session data object.
class NetDeliver {
 public:
  explicit NetDeliver(DataCommon* data) : data_(data) {}
  ~NetDeliver() { close(); }
  NetDeliver(const NetDeliver&) = delete;
  NetDeliver& operator=(const NetDeliver&) = delete;

  // Takes ownership of the session data (a previous one is deleted).
  void attach(DataCommon* data) {
    close();
    data_ = data;
  }
  void close();
  // Takes the session data and starts its worker. When the worker cannot start: deletes the data,
  // logs the error in the message given (a "%ls" for the error's text) under the reporter's name,
  // then writes lounge status 6, or shows the error's text when there is no lounge link (and the
  // error is not a cancel); false.
  bool launch(DataCommon* data, System* system, const char16_t* failure, const char* reporter);
  void setLocalInput(const InputButtonSource& source);
  int32_t getCount() const;
  uint32_t getUserId(int32_t player) const;
  const char16_t* getUserName(int32_t player) const;
  int32_t getConnect(int32_t player) const;
  uint32_t getLatency(int32_t player) const;
  uint32_t getDelay() const;
  void waitReady();
  void finish();
  uint32_t getRandomSeed();
  void start();
  bool isReady();
  bool sync();
  bool getInputSource(int32_t player, InputButtonSource* source);

  DataCommon* data() const { return data_; }

 private:
  DataCommon* data_;
};

// A role that plays over one session data object (host and guest): its Net operations are those of
// its NetDeliver. Each role adds its id and its init; the host also marks itself ready in waitReady.
class NetDeliverRole : public NetRole {
 public:
  explicit NetDeliverRole(System* system) : system_(system) {}
  ~NetDeliverRole() override = default;

  void close() override { deliver_.close(); }
  void setLocalInput(const InputButtonSource& source) override { deliver_.setLocalInput(source); }
  int32_t getCount() override { return deliver_.getCount(); }
  uint32_t getUserId(int32_t player) override { return deliver_.getUserId(player); }
  const char16_t* getUserName(int32_t player) override { return deliver_.getUserName(player); }
  int32_t getConnect(int32_t player) override { return deliver_.getConnect(player); }
  uint32_t getLatency(int32_t player) override { return deliver_.getLatency(player); }
  uint32_t getDelay() override { return deliver_.getDelay(); }
  void waitReady() override { deliver_.waitReady(); }
  void finish() override { deliver_.finish(); }
  uint32_t getRandomSeed() override { return deliver_.getRandomSeed(); }
  void start() override { deliver_.start(); }
  bool isReady() override { return deliver_.isReady(); }
  bool sync() override { return deliver_.sync(); }
  bool getInputSource(int32_t player, InputButtonSource* source) override {
    return deliver_.getInputSource(player, source);
  }

  // The session data (null once closed); tests read its state through it.
  DataCommon* data() const { return deliver_.data(); }

 protected:
  System* system_;
  NetDeliver deliver_{nullptr};
};
