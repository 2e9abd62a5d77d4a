// The lockstep match session shared by host and guest: the session data with its worker thread, the
// input pipeline between the worker and the frame loop, the keep-alive record, the wait dialogs, and
// the Net operations that host and guest answer alike.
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
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/Window.h"

class Config;

// Session parameters of every match session: {1023, 256, 256, 600, 11776}.
extern const VelUdpParams kNetSessionParams;

// The lounge's session parameters (record kind 0).
struct NetSessionParams {
  uint32_t keepAliveAddress = 0;  // 0: none
  uint32_t keepAlivePort = kLoungePortNone;
  uint32_t localPort = kLoungePortNone;

  bool complete() const {
    return keepAliveAddress != 0 && keepAlivePort != kLoungePortNone && localPort != kLoungePortNone;
  }
};

// Keeps the lounge's NAT mapping open: a single byte 0 every 8000 ms from the session's socket.
struct NetKeepAlive {
  uint32_t address = 0;
  uint16_t port = 0;
  uint32_t localPort = kLoungePortNone;
  VelUdpSession* session = nullptr;  // not owned
  uint32_t lastTime = 0;             // milliseconds

  void init(const NetSessionParams& params);
  // Starts the record on a session: the first datagram leaves at the next step.
  void start(VelUdpSession* on);
  // Sends when due, then runs the session's receive update; true when the session is alive (the
  // caller then runs its send update). False without a session.
  bool step();
};

// With this switch on (fuzzing and tests), starting a role starts no thread: the caller runs the
// worker's ticks itself (DataCommon::workerTick, NetSpectatorClient::receiveTick) on its own thread.
void netSetCallerDrivenWorkers(bool on);
bool netCallerDrivenWorkers();

// Helpers over a datagram session's queues.
bool netSessionConnected(const VelUdpSession* session);
bool netSendQueueEmpty(const VelUdpSession* session);
uint32_t netUnreliableRoom(const VelUdpSession* session);
void netDiscardUnreliable(VelUdpSession* session);

// The modeless wait dialog (a static text, control 1006), owned by the main window and captioned
// with the game title. Its cancel command posts a quit message with code 0.
class NetWaitDialog {
 public:
  static constexpr uint32_t kTextControl = 1006;
  NetWaitDialog() = default;
  ~NetWaitDialog() { destroy(); }
  NetWaitDialog(const NetWaitDialog&) = delete;
  NetWaitDialog& operator=(const NetWaitDialog&) = delete;

  void create(platform::HWND owner, const char16_t* caption, const char16_t* text);
  void destroy();
  bool shown() const { return window_ != nullptr; }
  platform::HWND window() const { return window_; }

 private:
  platform::HWND window_ = nullptr;
};

inline constexpr char16_t kNetPauseText[] = u"対戦相手の通信状況が不安定なので待機しています";
inline constexpr char16_t kNetFlushText[] = u"未送信のデータを配信しています";

// A button source over a frame mask (16 buttons, bit b = button b), read without a lock.
InputButtonSource netMaskSource(std::atomic<uint32_t>* mask);

// One tick of a loop paced at its frame controller's rate (the workers' and the latency loops'
// 120 a second, the relay client's 4): the controller's update, then its wait. A loop that fell more
// than maxBacklogTicks behind (a thread the system did not run for a while) starts its schedule
// afresh instead of running the missed ticks back to back: a datagram session counts its time-out
// in updates, and a burst of them, with no time for the peer's datagrams to arrive, would end a
// session whose peer is alive. The allowance must stay well below the loop's session time-out.
inline constexpr uint32_t kNetMaxBacklogTicks = 30;
void netPaceTick(VelFrameController* controller, uint32_t maxBacklogTicks = kNetMaxBacklogTicks);

// Dispatches every waiting message of the thread (false at a quit message), then sleeps.
bool netPumpMessages(uint32_t sleepMilliseconds);

// The set-up wait step: pump (a quit fails the step), sleep, then read one lounge record when one
// waits; kinds 9 and 10 fail the step, others are consumed and ignored.
bool netSetupWaitStep(Config* config, uint32_t milliseconds);

// The sockets and the keep-alive record of a role's set-up, and the steps the host, the guest and
// the spectator take alike. The set-up owns them until `handOver` gives them to the role.
class NetSetupLink {
 public:
  // waitRounds: how many set-up wait steps of 100 ms make one wait of the connect, hello, welcome
  // and flush loops.
  NetSetupLink(Config* config, uint32_t waitRounds) : config_(config), waitRounds_(waitRounds) {}
  ~NetSetupLink();
  NetSetupLink(const NetSetupLink&) = delete;
  NetSetupLink& operator=(const NetSetupLink&) = delete;

  Config* config() const { return config_; }
  VelUdpSession* mainSession() const { return main_; }
  VelUdpSession* secondSession() const { return second_; }
  // Writes a lounge status; false without a lounge link.
  bool status(uint32_t kind);
  // The confirm record's values from the configuration (0 without one).
  uint32_t gameId() const;
  uint32_t gameVersion() const;

  // The main session's receive update and the keep-alive step, then the send updates of those
  // that are alive; `update` runs both halves at once.
  struct Received {
    bool alive = false;
    bool keep = false;
  };
  Received receive();
  void send(Received received);
  void update() { send(receive()); }
  // One wait of the set-up loops; false when the set-up was cancelled.
  bool wait();

  // The host's sockets: listens on the main port, and on the lounge's local port when its session
  // parameters are complete (the keep-alive record runs there); then status 0.
  uint32_t listen(const NetSessionParams& params, int32_t port);
  // A client's way to the host and who it is: a guest waits before each offer of its hello, a
  // spectator sends each offer at once and waits after it.
  enum class HelloPace { kWaitThenOffer, kOfferThenWait };
  struct Introduction {
    const char16_t* host = nullptr;  // dotted IPv4 text
    int32_t hostPort = 0;
    uint32_t mappedPort = kLoungePortNone;
    NetSessionParams params;
    int32_t helloKind = 0;
    uint32_t token = 0;
    uint32_t userId = 0;
    HelloPace pace = HelloPace::kWaitThenOffer;
    uint32_t playerCount = 0;  // the lounge's

    // From a role's set-up arguments (host, ports, session parameters, token, user id, table).
    template <class Args>
    static Introduction of(const Args& args, int32_t helloKind, HelloPace pace) {
      Introduction introduction;
      introduction.host = args.host;
      introduction.hostPort = args.hostPort;
      introduction.mappedPort = args.mappedPort;
      introduction.params = args.params;
      introduction.helloKind = helloKind;
      introduction.token = args.token;
      introduction.userId = args.userId;
      introduction.pace = pace;
      introduction.playerCount = args.table.count;
      return introduction;
    }
  };
  // A client's steps up to the host's welcome: the sockets (status 1), the connection (status 2),
  // the hello until the host accepts it, the release of the path not in use, the confirm (status 3)
  // and the welcome, checked against the game id, the version and the player count.
  uint32_t introduce(const Introduction& introduction, VelUdpSession** connected, NetWelcome* welcome);
  // Waits until the reliable send queue is empty, then drops the received unreliable data.
  uint32_t flush(VelUdpSession* connected);

  // Gives the sockets and the keep-alive record away; the set-up no longer closes them.
  void handOver(NetKeepAlive** keepAlive, VelUdpSession** mainSession, VelUdpSession** secondSession);

 private:
  uint32_t connect(const Introduction& introduction, VelUdpSession** connected);
  uint32_t hello(VelUdpSession* connected, const Introduction& introduction);
  uint32_t releaseOtherPath(VelUdpSession* connected);
  uint32_t sendConfirm(VelUdpSession* connected);
  uint32_t awaitWelcome(VelUdpSession* connected, uint32_t playerCount, NetWelcome* welcome);

  Config* config_;
  uint32_t waitRounds_;
  NetKeepAlive* keepAlive_ = nullptr;
  VelUdpSession* main_ = nullptr;
  VelUdpSession* second_ = nullptr;
};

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
