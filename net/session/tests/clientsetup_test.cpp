// The guest's set-up against a host played by the test over loopback UDP: hello, confirm and
// welcome, the latency probes and their echoes, the connect info, and the lounge statuses written
// on the way, for a good host and for hosts that break the handshake.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <chrono>
#include <thread>
#include <vector>

#include "app/System.h"
#include "framework/core/velCore.h"
#include "framework/socket/velSocket.h"
#include "framework/socket/velUdpSession.h"
#include "framework/timer/velTimer.h"
#include "net/session/NetGuest.h"
#include "net/session/tests/NetTestSupport.h"
#include "platform/Socket.h"

namespace {

// One parameter case: how the scripted host answers and which lounge statuses the guest should
// write. The defaults match the lounge's config (game 77, version 5) and a two-player table with
// the guest at index 1, so each case below changes one field from a good host.
struct HostScript {
  const char* name;
  bool answerHello = true;
  uint32_t gameId = 77;
  uint32_t gameVersion = 5;
  uint32_t playerCount = 2;
  uint32_t playerIndex = 1;
  bool earlyConnectInfo = false;  // before the guest has its 300 echoes
  uint32_t reportedLatency = 4;   // the guest's latency in the connect info
  bool cancelFromLounge = false;
  std::vector<uint32_t> statuses;
};

// gtest calls this to print a parameter; a failure then shows only the script's name.
void PrintTo(const HostScript& c, std::ostream* os) { *os << c.name; }

// The host's side of the set-up, on a thread of the test.
class SetupHost {
 public:
  // Listening on port 0 lets the system choose a free port; on failure listener_ stays null,
  // port() gives 0, and the test's ASSERT_NE on the port stops it.
  explicit SetupHost(const HostScript& script) : script_(script) {
    const VelUdpParams patient = netPatientParams();  // the guest's set-up updates far more slowly
    if (velUdpListen(&listener_, 0, &patient) != VEL_OK) listener_ = nullptr;
  }
  // stop_ is set before the join so the loop ends, and the listener is closed only after the
  // thread that updates it is gone.
  ~SetupHost() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ != nullptr) velUdpClose(listener_);
  }
  int32_t port() const { return listener_ != nullptr ? listener_->remote.port : 0; }
  // Written on the host's thread and read by the test, hence atomic; so are the fields below.
  std::atomic<uint32_t> peerPort{0};
  void run() {
    thread_ = std::thread([this] {
      while (!stop_) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  // latencyReport starts at 0xFFFFFFFF as the "not reported yet" mark that step checks before
  // echoing probes or taking a report.
  std::atomic<uint32_t> confirmedId{0}, confirmedVersion{0}, latencyReport{0xFFFFFFFF}, hello{0};

 private:
  // The payload goes in the first data pair, the one the other side reads with velUdpRecv; nothing
  // goes in the second.
  void sendReliable(const uint8_t* data, uint32_t size) { velUdpSend(peer_, data, size, nullptr, 0); }

  // One round: update the listener, take a peer, drain the unreliable messages (hello, probes),
  // then the others (confirm, latency report), then maybe echo a probe.
  void step() {
    velUdpUpdate(listener_);
    // Only the first connection is accepted; later ones get no peer here.
    if (peer_ == nullptr && velUdpAccept(listener_, &peer_) != VEL_OK) peer_ = nullptr;
    if (peer_ == nullptr) return;
    peerPort = peer_->remote.port;
    uint8_t buffer[VEL_UDP_MAX_MESSAGE];
    uint32_t size = 0;
    while (velUdpRecvUnreliable(peer_, &size, buffer, sizeof buffer) == VEL_OK && size != 0) {
      int32_t kind = 0;
      uint32_t token = 0, userId = 0, probe = 0;
      // The hello is handled at most once, but its token is recorded even when the script does not
      // answer it.
      if (!helloDone_ && netDecodeHello(buffer, size, &kind, &token, &userId) && kind == kGuestHello) {
        hello = token;
        // Without an answer the guest keeps waiting, so in LoungeCancel only the lounge's cancel
        // can end its set-up.
        if (!script_.answerHello) continue;
        helloDone_ = true;
        uint8_t accepted[4] = {0xFD, 0xFF, 0xFF, 0xFF};  // -3
        sendReliable(accepted, 4);
        uint8_t welcome[kWelcomeSize];
        // The guest checks these against its config and table; for example OtherVersion sends
        // version 6 against the lounge's 5 and expects a final status of 9 instead of running.
        netEncodeWelcome(welcome, NetWelcome{script_.gameId, script_.gameVersion, script_.playerCount,
                                             script_.playerIndex});
        sendReliable(welcome, sizeof welcome);
        // Connect info sent here arrives before any echo, which the ConnectInfoBeforeEchoes case
        // expects to end in failure.
        if (script_.earlyConnectInfo) sendConnectInfo();
      } else if (helloDone_ && netDecodeWord(buffer, size, &probe) && probe > highestProbe_) {
        highestProbe_ = probe;
      }
    }
    while (velUdpRecv(peer_, &size, buffer, sizeof buffer) == VEL_OK && size != 0) {
      uint32_t value = 0;
      if (netDecodeConfirm(buffer, size, &confirmId_, &confirmVersion_)) {
        confirmedId = confirmId_;
        confirmedVersion = confirmVersion_;
      } else if (netDecodeWord(buffer, size, &value) && latencyReport == 0xFFFFFFFF) {
        latencyReport = value;
        sendConnectInfo();
      }
    }
    // Echo the highest probe on every other step until the guest has reported.
    if (highestProbe_ != 0 && latencyReport == 0xFFFFFFFF && (++tick_ & 1) == 0) {
      // Little-endian: probe 0x0102 goes out as 02 01 00 00.
      uint8_t echo[4] = {static_cast<uint8_t>(highestProbe_), static_cast<uint8_t>(highestProbe_ >> 8),
                         static_cast<uint8_t>(highestProbe_ >> 16),
                         static_cast<uint8_t>(highestProbe_ >> 24)};
      sendReliable(echo, 4);
    }
  }

  // Marks player 1, the guest, as connected with the scripted latency; the good case then expects
  // getLatency(1) and getDelay() to equal it.
  void sendConnectInfo() {
    NetConnectInfo info;
    info.connect[1] = 1;
    info.latency[1] = script_.reportedLatency;
    uint8_t bytes[kConnectInfoSize];
    netEncodeConnectInfo(bytes, info);
    sendReliable(bytes, sizeof bytes);
  }

  HostScript script_;
  VelUdpSession* listener_ = nullptr;
  VelUdpSession* peer_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool helloDone_ = false;
  uint32_t highestProbe_ = 0;
  uint32_t tick_ = 0;
  uint32_t confirmId_ = 0, confirmVersion_ = 0;
};

class ClientSetupTest : public ::testing::TestWithParam<HostScript> {
 protected:
  // Core and timer are set up once per process; the log hook, the default transport (nullptr) and
  // the socket layer are reset for every test.
  void SetUp() override {
    static bool once = false;
    if (!once) {
      velCoreInit();
      velTimerInit();
      once = true;
    }
    velLogSetHook(netTestErrorHook);
    platform::setDatagramTransport(nullptr);
    velSocketInit();
    // The lounge-mode config makes the guest write its statuses to the lounge's pipe, which the
    // test reads back.
    system.config = &lounge.config;
  }
  void TearDown() override {
    // The lounge is destroyed with the fixture, so the system must not keep its config.
    system.config = nullptr;
    velLogSetHook(nullptr);
  }

  // User 20 sits at index 1 of the table, matching the script's default playerIndex; the host
  // records token 0xCAFE as the hello.
  NetClientSetupArgs args(int32_t port) {
    NetClientSetupArgs a;
    a.host = u"127.0.0.1";
    a.system = &system;
    a.table.count = 2;
    a.table.players[0].userId = 10;
    a.table.players[1].userId = 20;
    a.token = 0xCAFE;
    a.userId = 20;
    a.hostPort = port;
    return a;
  }

  TestLounge lounge;
  System system;
};

TEST_P(ClientSetupTest, WritesItsStatusesAndEndsAsTheHostAllows) {
  const HostScript& script = GetParam();
  SetupHost host(script);
  ASSERT_NE(host.port(), 0);
  host.run();
  // The cancel is already waiting in the pipe before the set-up starts.
  if (script.cancelFromLounge) lounge.send(kLoungeCancel);
  // Blocks on the test's thread until the set-up ends, while the host answers from its own thread.
  NetDeliverClient* net = clientSetup(args(host.port()));
  EXPECT_EQ(lounge.statuses(), script.statuses);
  // Only a list ending in kStatusRunning leads to the full checks; any other end must give no
  // role.
  if (script.statuses.back() != kStatusRunning) {
    EXPECT_EQ(net, nullptr);
    return;
  }
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(host.hello.load(), 0xCAFEu);
  EXPECT_EQ(host.confirmedId.load(), 77u);
  EXPECT_EQ(host.confirmedVersion.load(), 5u);
  EXPECT_NE(host.latencyReport.load(), 0xFFFFFFFFu);
  EXPECT_EQ(net->getId(), 1);
  EXPECT_EQ(net->getLatency(1), script.reportedLatency);
  EXPECT_EQ(net->getConnect(1), 1);
  EXPECT_EQ(net->getDelay(), script.reportedLatency);
  EXPECT_EQ(net->getUserId(0), 10u);
  delete net;
  // Deleting the role writes one closing status.
  EXPECT_EQ(lounge.statuses(), std::vector<uint32_t>{kStatusClosed});
}

// The other fields keep HostScript's defaults, those of a good host.
HostScript make(const char* name, std::vector<uint32_t> statuses) {
  HostScript s;
  s.name = name;
  s.statuses = std::move(statuses);
  return s;
}

std::vector<HostScript> scripts() {
  std::vector<HostScript> all;
  all.push_back(make("Good", {1, 2, 3, 3, 4}));
  HostScript version = make("OtherVersion", {1, 2, 3, 9});
  version.gameVersion = 6;
  all.push_back(version);
  HostScript game = make("OtherGame", {1, 2, 3, 8});
  game.gameId = 78;
  all.push_back(game);
  HostScript count = make("OtherPlayerCount", {1, 2, 3, 6});
  count.playerCount = 3;
  all.push_back(count);
  HostScript index = make("IndexBeyondPlayers", {1, 2, 3, 6});
  index.playerIndex = 2;
  all.push_back(index);
  HostScript early = make("ConnectInfoBeforeEchoes", {1, 2, 3, 3, 6});
  early.earlyConnectInfo = true;
  all.push_back(early);
  HostScript huge = make("ImpossibleLatency", {1, 2, 3, 3, 6});
  huge.reportedLatency = 0x40000000;
  all.push_back(huge);
  HostScript cancel = make("LoungeCancel", {1, 6});
  cancel.answerHello = false;
  cancel.cancelFromLounge = true;
  all.push_back(cancel);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClientSetupTest, ::testing::ValuesIn(scripts()),
                         [](const ::testing::TestParamInfo<HostScript>& info) {
                           return std::string(info.param.name);
                         });

// A UDP socket of the test that only listens: a host port that never answers, or the lounge's
// keep-alive endpoint.
class SilentSocket {
 public:
  // Binds port 0 through the current datagram transport; port holds the one chosen.
  SilentSocket() {
    handle_ = platform::datagramTransport().open();
    port = platform::datagramTransport().bind(handle_, 0);
  }
  ~SilentSocket() { platform::datagramTransport().close(handle_); }
  // Datagrams received so far.
  std::vector<std::vector<uint8_t>> drain() {
    std::vector<std::vector<uint8_t>> out;
    uint8_t buffer[2048];
    size_t size = 0;
    platform::SocketAddress from;
    // Reads until receiveFrom reports anything but ok, so an empty queue ends the loop.
    while (platform::datagramTransport().receiveFrom(handle_, buffer, sizeof buffer, size, from) ==
           platform::SocketStatus::ok) {
      out.emplace_back(buffer, buffer + size);
    }
    return out;
  }
  uint16_t port = 0;

 private:
  platform::SocketHandle handle_ = platform::kInvalidSocket;
};

// The host's main port never answers, so the set-up succeeds only over the mapped port and the
// second local socket.
TEST_F(ClientSetupTest, HostReachedOnlyThroughItsMappedPort) {
  HostScript script = make("Mapped", {1, 2, 3, 3, 4});
  SetupHost host(script);
  host.run();
  SilentSocket unanswered;  // the host's main port: connect requests go nowhere
  SilentSocket keepAlive;   // the lounge's keep-alive endpoint
  uint16_t localPort = 0;
  {
    SilentSocket probe;  // a free local port for the second path
    localPort = probe.port;
  }
  NetClientSetupArgs a = args(unanswered.port);
  a.mappedPort = static_cast<uint32_t>(host.port());
  a.params.keepAliveAddress = 0x7F000001;
  a.params.keepAlivePort = keepAlive.port;
  a.params.localPort = localPort;
  NetDeliverClient* net = clientSetup(a);
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(lounge.statuses(), script.statuses);
  EXPECT_EQ(host.peerPort.load(), localPort);  // the hello came over the second path
  EXPECT_EQ(host.hello.load(), 0xCAFEu);
  // The main session tried the unanswered socket, so it never connects.
  EXPECT_NE(velUdpPollConnect(net->data()->mainSession), VEL_OK);
  // The keep-alive byte left at once from the second path's socket.
  const std::vector<std::vector<uint8_t>> datagrams = keepAlive.drain();
  ASSERT_FALSE(datagrams.empty());
  EXPECT_EQ(datagrams.front(), std::vector<uint8_t>{0});
  delete net;
}

}  // namespace
