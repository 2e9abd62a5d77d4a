// The network roles as a peer on the internet meets them: the host (with its spectator relay and
// up to three guests), a guest, or a spectator, each set up on an in-process network and then run
// tick by tick on the caller's thread (no worker thread) on the virtual clock. The input scripts
// the peers: datagrams from a guest, a spectator or a stranger, bursts of ticks, the frame loop's
// requests and the lounge's grants. Fatal session errors are normal; crashes, sanitizer reports and
// hangs are not. Every run is bounded in ticks and datagrams.
//
// Input: byte 0 role (0 host, 1 guest, 2 spectator: set up by hand, then driven tick by tick; 3
// host, 4 guest, 5 spectator: the role's own set-up, on this thread), byte 1 players (2-4) and
// latencies. A set-up reads the rest of the input as datagrams (u8 source, u16 length, bytes), one
// whenever its socket finds nothing waiting (a listener drains what waits when it opens: the host's
// first datagram goes there); at the end of the input the set-up is cancelled (a quit message). A role driven by hand reads operations until the input ends:
//   0 datagram: u8 source, u16 length (little-endian), bytes (cut at the input's end)
//   1 ticks: u8 n, then n % 16 + 1 ticks
//   2 frame loop: u8 bits; host and guest: the frame loop's call bits % 6 (waitReady, sync, finish,
//     isReady, start, getInputSource of player bits / 8 % 5 with every button read). A call that
//     waits is made once what it waits for is there (the seed, a frame or the pacing event, the end
//     exchanged, or a failure): until then the input's next operations run, as the worker would run
//     beside the waiting frame loop; when the input and the tick budget run out first, it is not
//     made. Spectator: the frame loop's call bits % 3 (waitReady, sync, finish), which reads the
//     stream. While that call waits for the stream, the
//     receive side runs on: each of its message pumps takes the next operation of the input (a frame
//     loop operation there is skipped); once the input or the tick budget is used up, the lounge
//     cancels the match, which ends the wait.
//   3 lounge grant (host): u8 token, u8 user id
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Config.h"
#include "app/LExceptGame.h"
#include "app/System.h"
#include "framework/core/velCore.h"
#include "framework/input/velButtonState.h"
#include "framework/log/velLog.h"
#include "framework/socket/tests/LossyNetwork.h"
#include "framework/socket/velSocket.h"
#include "framework/socket/velUdpSession.h"
#include "framework/timer/velTimer.h"
#include "net/session/LoungeRecord.h"
#include "net/session/NetGuest.h"
#include "net/session/NetHost.h"
#include "net/session/NetSession.h"
#include "net/session/NetSpectator.h"
#include "net/session/NetSpectatorRelay.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Pipe.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"

namespace {

using sockettest::kLoopback;
using sockettest::LossyNetwork;

constexpr uint16_t kHostPort = 14141;
constexpr uint32_t kMaxTicks = 600;
constexpr uint32_t kMaxDatagrams = 400;
constexpr uint64_t kTickNs = 8'333'333;  // 120 ticks a second

void fatalThrows(int32_t level) {
  if (level == VEL_LOG_ERROR) throw LExceptGame();
}
void discard(int32_t, const char16_t*) {}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::vector<uint8_t> bytes(size_t n) {
    if (n > size_ - at_) n = size_ - at_;
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A client session of the role, connected to a listener on the host port that the fuzzer then
// plays: the role's datagrams to it are dropped, the fuzzer's come from its address.
VelUdpSession* connectedClient(LossyNetwork& net, VelUdpSession** hostListener) {
  if (velUdpListen(hostListener, kHostPort, &kNetSessionParams) != VEL_OK) return nullptr;
  VelUdpSession* client = nullptr;
  if (velUdpConnect(&client, u"127.0.0.1", kHostPort, &kNetSessionParams) != VEL_OK) return nullptr;
  // The name lookup runs on a framework thread; everything else is this thread's.
  for (int i = 0; i < 100000 && velUdpPollConnect(client) != VEL_OK; ++i) {
    if (client->socket->state == VEL_SOCKET_CLOSED) break;
    velUdpUpdate(client);
    velUdpUpdate(*hostListener);
    VelUdpSession* peer = nullptr;
    velUdpAccept(*hostListener, &peer);
    net.tick();
    if (!client->hasRemote) platform::sleepMs(0);
  }
  if (velUdpPollConnect(client) != VEL_OK) {
    velUdpClose(client);
    return nullptr;
  }
  net.byDestination[kHostPort].cut = true;
  return client;
}

// The in-process network for a role's own set-up: a socket that finds nothing waiting takes the
// next datagram of the input, from the peer the input names; once the input is used up, every such
// read posts a quit message, which cancels the set-up at its next wait.
class ScriptedNetwork final : public platform::DatagramTransport {
 public:
  ScriptedNetwork(Reader& in, std::vector<uint16_t> sources) : in_(in), sources_(std::move(sources)) {}
  LossyNetwork net{1};

  platform::SocketHandle open() override { return net.open(); }
  uint16_t bind(platform::SocketHandle socket, uint16_t port) override {
    const uint16_t bound = net.bind(socket, port);
    if (bound != 0) ports_[socket] = bound;
    return bound;
  }
  void close(platform::SocketHandle socket) override {
    ports_.erase(socket);
    pulledLast_.erase(socket);
    net.close(socket);
  }
  platform::SocketStatus receiveFrom(platform::SocketHandle socket, uint8_t* buffer, size_t capacity,
                                     size_t& size, platform::SocketAddress& from) override {
    auto port = ports_.find(socket);
    if (port != ports_.end() && net.queued(port->second) == 0) {
      // One datagram per update: the read after a pulled one finds nothing.
      if (pulledLast_[socket]) {
        pulledLast_[socket] = false;
        return platform::SocketStatus::wouldBlock;
      }
      pulledLast_[socket] = true;
      if (in_.more() && pulled_ < kMaxDatagrams) {
        const uint16_t source = sources_[in_.byte() % sources_.size()];
        const size_t length = in_.byte() | (static_cast<size_t>(in_.byte()) << 8);
        net.inject(port->second, {kLoopback, source}, in_.bytes(length % 1100));
        ++pulled_;
      } else {
        platform::postQuitMessage(0);
      }
    }
    return net.receiveFrom(socket, buffer, capacity, size, from);
  }
  platform::SocketStatus sendTo(platform::SocketHandle socket, const uint8_t* data, size_t size,
                                const platform::SocketAddress& to) override {
    if (ports_.count(socket) == 0) bind(socket, 0);
    return net.sendTo(socket, data, size, to);
  }

 private:
  Reader& in_;
  std::vector<uint16_t> sources_;
  std::map<platform::SocketHandle, uint16_t> ports_;
  std::map<platform::SocketHandle, bool> pulledLast_;
  uint32_t pulled_ = 0;
};

// The lounge's pipes: the set-ups write their statuses there and read the lounge's records.
class Lounge {
 public:
  explicit Lounge(Config& config) {
    if (::pipe(toProgram_) != 0 || ::pipe(fromProgram_) != 0) return;
    ::fcntl(fromProgram_[0], F_SETFL, O_NONBLOCK);
    config.lounge = true;
    config.loungeReadPipe = static_cast<uint32_t>(toProgram_[0]);
    config.loungeWritePipe = static_cast<uint32_t>(fromProgram_[1]);
  }
  ~Lounge() {
    for (int fd : {toProgram_[0], toProgram_[1], fromProgram_[0], fromProgram_[1]})
      if (fd >= 0) ::close(fd);
  }
  // The lounge calls the match off: the record the roles read as a cancel.
  void cancel() {
    if (toProgram_[1] < 0) return;
    uint8_t record[kLoungeRecordSize] = {};
    record[0] = static_cast<uint8_t>(kLoungeCancel);
    platform::pipeWrite(static_cast<uint32_t>(toProgram_[1]), record, sizeof record);
  }
  // Reads what the program wrote, so that its writes never block.
  void drain() {
    uint8_t scratch[4096];
    while (fromProgram_[0] >= 0 && ::read(fromProgram_[0], scratch, sizeof scratch) > 0) {
    }
  }

 private:
  int toProgram_[2] = {-1, -1};
  int fromProgram_[2] = {-1, -1};
};

// A role through its own set-up, then a few ticks of its worker, then its teardown.
void runSetUp(uint32_t kind, Reader& in, const NetPlayerTable& table) {
  Config config;
  config.gameId = 77;
  config.gameVersion = 5;
  Lounge lounge(config);
  System system;
  system.config = &config;
  std::vector<uint16_t> sources = {kHostPort, 30000, 30001, 30002, 31000, 31001};
  ScriptedNetwork network(in, sources);
  platform::setDatagramTransport(&network);
  Net* role = nullptr;
  try {
    if (kind == 0) {
      NetServerSetupArgs args;
      args.system = &system;
      args.table = table;
      for (uint32_t k = 0; k < 3; ++k) args.guestTokens[k] = 500 + k;
      args.port = kHostPort;
      role = serverSetup(args);
      if (role != nullptr) {
        for (int i = 0; i < 32; ++i) {
          static_cast<NetDeliverServer*>(role)->data()->workerTick();
          lounge.drain();
        }
      }
    } else if (kind == 1) {
      NetClientSetupArgs args;
      args.host = u"127.0.0.1";
      args.system = &system;
      args.table = table;
      args.token = 500;
      args.userId = table.players[1].userId;
      args.hostPort = kHostPort;
      role = clientSetup(args);
      if (role != nullptr) {
        for (int i = 0; i < 32; ++i) static_cast<NetDeliverClient*>(role)->data()->workerTick();
      }
    } else {
      NetClientSetupArgs args;
      args.host = u"127.0.0.1";
      args.system = &system;
      args.table = table;
      args.token = 600;
      args.userId = 900;
      args.hostPort = kHostPort;
      role = spectatorSetup(args);
      if (role != nullptr) {
        for (int i = 0; i < 32; ++i) static_cast<NetSpectatorClient*>(role)->receiveTick();
      }
    }
  } catch (const LExceptGame&) {
    // A fatal log entry on this thread: the program would end here.
  }
  lounge.drain();
  delete role;
  lounge.drain();
  // The quit messages the set-up did not take.
  platform::MSG message;
  while (platform::peekMessage(&message, nullptr, 0, 0, platform::PM_REMOVE)) {
  }
  platform::setDatagramTransport(nullptr);
}

struct Run {
  LossyNetwork net{1};
  Config config;
  System system;
  NetPlayerTable table;
  Lounge lounge{config};
  Net* role = nullptr;
  DataCommon* data = nullptr;  // host and guest
  NetSpectatorClient* spectator = nullptr;
  NetSpectatorRelay* relay = nullptr;
  VelUdpSession* fuzzerListener = nullptr;  // guest and spectator: the host side's handshake
  uint16_t rolePort = 0;
  std::vector<uint16_t> sources;  // peers' ports: guests first, then strangers
  uint32_t ticks = 0;
  uint32_t datagrams = 0;
  bool ended = false;  // the frame loop ended the program (a fatal log entry)

  Run() {
    config.gameId = 77;
    config.gameVersion = 5;
    system.config = &config;
  }
  ~Run() {
    delete role;  // the teardown flushes on the virtual clock; its sessions time out
    lounge.drain();
    if (fuzzerListener != nullptr) velUdpClose(fuzzerListener);
  }

  bool setUpHost(uint32_t guests) {
    VelUdpSession* listener = nullptr;
    if (velUdpListen(&listener, kHostPort, &kNetSessionParams) != VEL_OK) return false;
    VelUdpSession* accepted[3] = {};
    for (uint32_t k = 0; k < guests; ++k) {
      const uint16_t port = static_cast<uint16_t>(30000 + k);
      net.inject(kHostPort, {kLoopback, port}, std::vector<uint8_t>(10, 0));  // the connect request
      velUdpUpdateRecv(listener);
      if (velUdpAccept(listener, &accepted[k]) != VEL_OK || accepted[k] == nullptr) {
        velUdpClose(listener);
        return false;
      }
      sources.push_back(port);
    }
    relay = new NetSpectatorRelay(&config, table);
    auto* host = new NetDeliverServer(&system);
    role = host;
    if (!host->init(&system, listener, nullptr, nullptr, table, guests, accepted, relay)) return false;
    data = host->data();
    rolePort = kHostPort;
    return data != nullptr;
  }

  bool setUpGuest(uint32_t ownIndex) {
    VelUdpSession* client = connectedClient(net, &fuzzerListener);
    if (client == nullptr) return false;
    auto* guest = new NetDeliverClient(&system);
    role = guest;
    rolePort = clientPort(client);
    if (!guest->init(&system, client, client, nullptr, nullptr, table, ownIndex)) return false;
    data = guest->data();
    sources.push_back(kHostPort);
    return data != nullptr;
  }

  bool setUpSpectator() {
    VelUdpSession* client = connectedClient(net, &fuzzerListener);
    if (client == nullptr) return false;
    spectator = new NetSpectatorClient(&system);
    role = spectator;
    rolePort = clientPort(client);
    sources.push_back(kHostPort);
    return spectator->init(&system, client, client, nullptr, nullptr, table);
  }

  // The port the client's socket was bound to: the one the listener's peer answers.
  uint16_t clientPort(VelUdpSession*) const {
    if (fuzzerListener == nullptr || fuzzerListener->firstPeer == nullptr) return 0;
    return fuzzerListener->firstPeer->remote.port;
  }

  void tick() {
    if (data != nullptr) data->workerTick();
    if (spectator != nullptr) spectator->receiveTick();
    platform::clockAdvanceNs(kTickNs);
    net.tick();
    lounge.drain();
    ++ticks;
  }

  // One operation of the input other than the frame loop's; false once the input or the budget
  // is used up.
  bool step(Reader& in, bool frameLoopBusy) {
    if (!in.more() || ticks >= kMaxTicks || datagrams >= kMaxDatagrams) return false;
    switch (in.byte() % 4) {
      case 0: {
        const uint16_t from = sources[in.byte() % sources.size()];
        const size_t length = in.byte() | (static_cast<size_t>(in.byte()) << 8);
        net.inject(rolePort, {kLoopback, from}, in.bytes(length % 1100));
        ++datagrams;
        break;
      }
      case 1: {
        const uint32_t n = in.byte() % 16 + 1;
        for (uint32_t i = 0; i < n && ticks < kMaxTicks; ++i) tick();
        break;
      }
      case 2: {
        const uint8_t bits = in.byte();
        if (!frameLoopBusy) frameLoop(bits);
        break;
      }
      default: {
        const uint8_t token = in.byte();
        const uint8_t userId = in.byte();
        if (relay != nullptr) relay->grant(token, userId, 0, kLoungePortNone);
        break;
      }
    }
    return true;
  }

  void frameLoop(uint8_t bits);
  void deliverCall(uint8_t bits);
  // The host's or guest's session has failed or holds every flag of `flags`.
  bool sessionHas(uint32_t flags);
  // sync would return without waiting: a frame is there to take, or (before the start) the pacing
  // event is set, or the session has failed.
  bool frameWaiting();
  // Runs the input's next operations (ticks once the input is used up) until `done`; false when the
  // tick budget runs out first.
  template <typename Done>
  bool runUntil(Done done);
};

// The spectator's frame loop waits for its stream in message pumps (netPumpMessages). This window
// gets one message per pump while it waits: each runs one operation of the input, then posts a quit
// message, which ends that pump at once, and the next message for the pump after.
constexpr uint32_t kPumpStep = platform::WM_USER + 7;
platform::HWND gPumpWindow = nullptr;
Run* gWaiting = nullptr;
Reader* gWaitingInput = nullptr;

platform::LRESULT pumpProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                           platform::LPARAM lParam) {
  if (message != kPumpStep) return platform::defWindowProc(window, message, wParam, lParam);
  if (gWaiting == nullptr) return 0;
  if (!gWaiting->step(*gWaitingInput, true)) {
    // Nothing more will come: the lounge calls the match off, and the next receive tick sees it.
    gWaiting->lounge.cancel();
    gWaiting->tick();
  }
  platform::postQuitMessage(0);
  platform::postMessage(window, kPumpStep, 0, 0);
  return 0;
}

void Run::frameLoop(uint8_t bits) {
  if (spectator != nullptr) {
    if (gPumpWindow == nullptr) return;
    const uint32_t call = bits % 3u;
    // sync waits up to 100 ms of real time for a pacing tick the receive side has not given yet; a
    // frame loop runs at the receive side's pace, so it finds one owed. Ticks owed are dropped when
    // the stream starts, runs dry or falls far behind, so the spectator itself is asked.
    while (call == 1 && !spectator->tickOwed() && ticks < kMaxTicks) tick();
    if (call == 1 && !spectator->tickOwed()) return;
    gWaiting = this;
    platform::postMessage(gPumpWindow, kPumpStep, 0, 0);
    try {
      if (call == 0) {
        spectator->waitReady();
      } else if (call == 1) {
        spectator->sync();
      } else {
        spectator->finish();
      }
    } catch (const LExceptGame&) {
      ended = true;  // the frame loop ends the program here
    }
    gWaiting = nullptr;
    platform::MSG message;
    while (platform::peekMessage(&message, gPumpWindow, 0, 0, platform::PM_REMOVE)) {
    }
    return;
  }
  if (data == nullptr || role == nullptr || gWaitingInput == nullptr) return;
  deliverCall(bits);
}

bool Run::sessionHas(uint32_t flags) {
  platform::CriticalSectionLock hold(data->lock);
  return data->error != 0 || (data->flags & flags) == flags;
}

bool Run::frameWaiting() {
  platform::CriticalSectionLock hold(data->lock);
  if (data->error != 0) return true;
  if ((data->flags & DataCommon::kRunning) != 0) return velRingGetCount(&data->frames) > 0;
  // Not yet running, sync takes the pacing event without waiting: looked at, and left set.
  if (data->pacing == nullptr || platform::eventWait(data->pacing, 0) != platform::kWaitObject0) return false;
  platform::eventSet(data->pacing);
  return true;
}

template <typename Done>
bool Run::runUntil(Done done) {
  while (!done()) {
    if (ticks >= kMaxTicks) return false;
    if (!step(*gWaitingInput, true)) tick();
  }
  return true;
}

void Run::deliverCall(uint8_t bits) {
  try {
    switch (bits % 6) {
      case 0:
        // The host's waitReady first says it is ready, then waits for the seed.
        if (relay != nullptr) {
          platform::CriticalSectionLock hold(data->lock);
          data->flags |= DataCommon::kHostReady;
        }
        if (runUntil([&] { return sessionHas(DataCommon::kSeedReceived); })) role->waitReady();
        break;
      case 1:
        if (runUntil([&] { return frameWaiting(); })) role->sync();
        break;
      case 2: {
        // finish asks for the end, then waits until the end has been exchanged.
        {
          platform::CriticalSectionLock hold(data->lock);
          data->flags |= DataCommon::kEndRequest;
        }
        if (runUntil([&] { return sessionHas(DataCommon::kFlushed); })) role->finish();
        break;
      }
      case 3:
        role->isReady();
        break;
      case 4:
        role->start();
        break;
      default: {
        // A player's buttons as the frame's input reads them (slot 4 is past any table).
        InputButtonSource source{};
        if (role->getInputSource((bits >> 3) % 5, &source)) {
          if (source.update != nullptr) source.update(source.user);
          const uint32_t count = source.count(source.user);
          for (uint32_t button = 0; button < count; ++button) {
            source.flags(source.user, button);
            source.value(source.user, button);
          }
        }
        role->getRandomSeed();
        break;
      }
    }
  } catch (const LExceptGame&) {
    ended = true;  // the frame loop ends the program here
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velCoreInit();
  velTimerInit();
  velSocketInit();
  platform::clockSetVirtual(true);
  velLogSetHook(fatalThrows);
  velLogSetSink(discard);
  netSetCallerDrivenWorkers(true);
  l3dReportFlags = 1;
  // Window classes are seen by other processes: this one is the process's own.
  std::u16string className = u"net_roles_fuzz_pump_";
  for (char c : std::to_string(::getpid())) className += static_cast<char16_t>(c);
  if (platform::registerClass(className.c_str(), pumpProc))
    gPumpWindow = platform::createWindow(0, className.c_str(), u"", 0, 0, 0, 1, 1, nullptr, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Reader in(data, size);
  const uint32_t roleKind = in.byte() % 6;
  const uint8_t shape = in.byte();
  if (roleKind >= 3) {
    NetPlayerTable table;
    table.count = 2 + (shape & 3) % 3;
    for (uint32_t i = 0; i < table.count; ++i) table.players[i].userId = 100 + i;
    runSetUp(roleKind - 3, in, table);
    return 0;
  }
  auto run = std::make_unique<Run>();
  platform::setDatagramTransport(&run->net);
  run->table.count = 2 + (shape & 3) % 3;
  for (uint32_t i = 0; i < run->table.count; ++i) {
    run->table.players[i].userId = 100 + i;
    run->table.players[i].latency = (shape >> 2) & 7;
  }
  gWaitingInput = &in;
  try {
    bool ready = false;
    switch (roleKind) {
      case 0:
        ready = run->setUpHost(run->table.count - 1);
        break;
      case 1:
        ready = run->setUpGuest(1 + (shape >> 5) % (run->table.count - 1));
        break;
      default:
        ready = run->setUpSpectator();
        break;
    }
    if (ready) {
      for (uint16_t s = 0; s < 4; ++s) run->sources.push_back(static_cast<uint16_t>(31000 + s));
      while (!run->ended && run->step(in, false)) {
      }
      run->tick();
    }
  } catch (const LExceptGame&) {
    // A fatal log entry on this thread (the set-up's): the program would end here.
  }
  gWaitingInput = nullptr;
  run.reset();
  platform::setDatagramTransport(nullptr);
  return 0;
}
