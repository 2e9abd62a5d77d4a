// Socket records, the pooled resolver threads (through a scripted resolver) and the non-blocking
// TCP client against listeners on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "framework/core/velCore.h"
#include "framework/socket/velSocket.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace {

// Polls until the condition holds, for as long as the other thread takes; only a hung run reaches
// the two-minute bound.
template <typename Condition>
void waitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int allowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : -1;
}

// Read before any test pins the main thread to the first processor.
const int g_processesAllowed = allowedProcessors();

// A resolver whose answers the test scripts: "loopback" and "match-host" give 127.0.0.1, names
// starting with "block" wait until released, everything else fails.
struct ScriptedResolver {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  int blocked = 0;
  std::atomic<int> calls{0};
  std::atomic<int> returned{0};
  // What the thread running the last lookup was given.
  std::atomic<int> priority{-1};
  std::atomic<int> processors{-1};

  static ScriptedResolver& get() {
    static ScriptedResolver instance;
    return instance;
  }

  static bool resolve(const char* name, uint32_t* address) {
    ScriptedResolver& r = get();
    r.priority = platform::currentThreadGetPriority();
    r.processors = allowedProcessors();
    ++r.calls;
    const std::string host = name;
    if (host.rfind("block", 0) == 0) {
      std::unique_lock<std::mutex> guard(r.lock);
      ++r.blocked;
      r.changed.notify_all();
      r.changed.wait(guard, [&r] { return r.released; });
    }
    ++r.returned;
    if (host == "loopback" || host == "match-host" || host.rfind("block", 0) == 0) {
      *address = 0x7F000001;
      return true;
    }
    return false;
  }

  void reset() {
    std::lock_guard<std::mutex> guard(lock);
    released = false;
    blocked = 0;
    calls = 0;
    returned = 0;
  }

  void waitBlocked(int count) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this, count] { return blocked >= count; });
  }

  void release() {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  }
};

// A TCP listener on 127.0.0.1 with a free port; with listen = false the port refuses connections.
class LoopbackTcp {
 public:
  explicit LoopbackTcp(bool listen) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t length = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length);
    port_ = ntohs(sa.sin_port);
    if (listen) ::listen(fd_, 4);
  }
  ~LoopbackTcp() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velCoreInit();
    ScriptedResolver::get().reset();
    platform::setHostResolver(&ScriptedResolver::resolve);
    velSocketInit();
    records = velSocketGetRecordCount();
  }
  void TearDown() override {
    ScriptedResolver::get().release();
    velSocketTerm();
    platform::setHostResolver(nullptr);
    EXPECT_EQ(velSocketGetRecordCount(), records);
    velCoreTerm();
  }

  // Polls with short pauses until the connection leaves the pending result; bounded.
  static int32_t pollUntilSettled(VelSocket* record) {
    int32_t result = VEL_RETRY;
    waitFor([&] { return (result = velTcpPollConnect(record)) != VEL_RETRY; });
    return result;
  }

  static void waitIdle(uint32_t count) {
    waitFor([&] { return velSocketGetIdleResolverCount() == count; });
    ASSERT_EQ(velSocketGetIdleResolverCount(), count);
  }

  uint32_t records = 0;
};

TEST_F(SocketTest, DottedAddressConnectsWithoutALookup) {
  LoopbackTcp server(true);
  VelSocket* record = nullptr;
  ASSERT_EQ(velTcpConnect(&record, u"127.0.0.1", server.port()), VEL_OK);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->state, VEL_SOCKET_CONNECTING);
  EXPECT_EQ(record->resolver, nullptr);
  EXPECT_EQ(velSocketNetToHost16(record->port), server.port());
  EXPECT_GT(record->sendBufferSize, 0u);
  EXPECT_EQ(pollUntilSettled(record), VEL_OK);
  EXPECT_EQ(record->state, VEL_SOCKET_CONNECTED);
  EXPECT_EQ(velTcpPollConnect(record), VEL_OK);
  EXPECT_EQ(ScriptedResolver::get().calls, 0);
  velTcpClose(record);
}

TEST_F(SocketTest, RefusedConnectionNeverCountsAsConnected) {
  LoopbackTcp closedPort(false);
  for (const char16_t* host : {u"127.0.0.1", u"loopback"}) {
    VelSocket* record = nullptr;
    const int32_t started = velTcpConnect(&record, host, closedPort.port());
    if (started == VEL_CREATE_FAILED) {
      EXPECT_EQ(record, nullptr);  // refused at once
      continue;
    }
    ASSERT_EQ(started, VEL_OK);
    EXPECT_EQ(pollUntilSettled(record), VEL_IO_ERROR);
    EXPECT_EQ(record->state, VEL_SOCKET_CLOSED);
    EXPECT_EQ(velTcpPollConnect(record), VEL_IO_ERROR);
    velTcpClose(record);
  }
}

TEST_F(SocketTest, NameIsLookedUpFirst) {
  LoopbackTcp server(true);
  VelSocket* record = nullptr;
  ASSERT_EQ(velTcpConnect(&record, u"match-host", server.port()), VEL_OK);
  EXPECT_EQ(record->state, VEL_SOCKET_RESOLVING);
  EXPECT_NE(record->resolver, nullptr);
  EXPECT_EQ(pollUntilSettled(record), VEL_OK);
  EXPECT_EQ(record->state, VEL_SOCKET_CONNECTED);
  EXPECT_EQ(record->resolver, nullptr);
  velTcpClose(record);

  ASSERT_EQ(velTcpConnect(&record, u"nowhere.invalid", server.port()), VEL_OK);
  EXPECT_EQ(pollUntilSettled(record), VEL_IO_ERROR);
  EXPECT_EQ(record->state, VEL_SOCKET_CLOSED);
  velTcpClose(record);
  // Both lookups ran on the same thread, idle again after each.
  EXPECT_EQ(velSocketGetResolverCount(), 1u);
}

TEST_F(SocketTest, BadArgumentsCreateNothing) {
  const struct {
    const char16_t* host;
    int32_t port;
  } cases[] = {{u"", 80}, {nullptr, 80}, {u"127.0.0.1", 0}, {u"127.0.0.1", -1}, {u"127.0.0.1", 65536}};
  for (const auto& c : cases) {
    VelSocket* record = reinterpret_cast<VelSocket*>(1);
    EXPECT_EQ(velTcpConnect(&record, c.host, c.port), VEL_BAD_ARGUMENT);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(velSocketGetRecordCount(), records);
  }
}

TEST_F(SocketTest, CancelledLookupLeavesItsThreadToFinishAndBeReused) {
  ScriptedResolver& scripted = ScriptedResolver::get();
  VelResolver* first = velResolverStart("block-a");
  ASSERT_NE(first, nullptr);
  scripted.waitBlocked(1);
  velResolverCancel(first);
  VelResolver* second = velResolverStart("loopback");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(velSocketGetResolverCount(), 2u);
  uint32_t address = 0;
  int32_t result = VEL_NOT_READY;
  waitFor([&] { return (result = velResolverPoll(second, &address)) != VEL_NOT_READY; });
  ASSERT_EQ(result, VEL_OK);
  EXPECT_EQ(address, velSocketHostToNet32(0x7F000001));
  // The cancelled lookup returns; its result is discarded and its thread becomes idle.
  EXPECT_EQ(velSocketGetIdleResolverCount(), 1u);
  scripted.release();
  waitIdle(2);
  VelResolver* third = velResolverStart("nowhere");
  EXPECT_EQ(third, first);
  EXPECT_EQ(velSocketGetResolverCount(), 2u);
  waitFor([&] { return velResolverPoll(third, &address) == VEL_OK; });
  EXPECT_EQ(address, VEL_RESOLVE_FAILED);
}

TEST_F(SocketTest, CancelledResultIsWithdrawn) {
  VelResolver* resolver = velResolverStart("loopback");
  ASSERT_NE(resolver, nullptr);
  waitFor([&] { return ScriptedResolver::get().returned >= 1; });
  velResolverCancel(resolver);  // the result is ready, or about to be and then discarded
  waitIdle(1);
  uint32_t address = 0;
  EXPECT_EQ(velResolverPoll(resolver, &address), VEL_NOT_READY);
  EXPECT_EQ(velResolverStart("match-host"), resolver);
  EXPECT_EQ(velSocketGetResolverCount(), 1u);
}

TEST_F(SocketTest, TeardownWaitsForALookupInProgress) {
  ScriptedResolver& scripted = ScriptedResolver::get();
  ASSERT_NE(velResolverStart("block-c"), nullptr);
  scripted.waitBlocked(1);
  std::atomic<bool> done{false};
  std::thread term([&done] {
    velSocketTerm();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(done);
  EXPECT_EQ(scripted.returned, 0);
  scripted.release();
  term.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(scripted.returned, 1);
  EXPECT_EQ(velSocketGetResolverCount(), 0u);
}

// One rule for the module's life: whichever entry point comes first after a teardown (or before any
// init) brings the module up, and the other then works on it.
TEST_F(SocketTest, FirstUseBringsTheModuleUpInEitherOrder) {
  for (const bool lookupFirst : {true, false}) {
    velSocketTerm();
    VelResolver* resolver = nullptr;
    VelSocket* record = nullptr;
    if (lookupFirst) {
      resolver = velResolverStart("loopback");
      record = velSocketCreateRecord();
    } else {
      record = velSocketCreateRecord();
      resolver = velResolverStart("loopback");
    }
    ASSERT_NE(resolver, nullptr) << lookupFirst;
    ASSERT_NE(record, nullptr) << lookupFirst;
    uint32_t address = 0;
    waitFor([&] { return velResolverPoll(resolver, &address) == VEL_OK; });
    EXPECT_EQ(address, velSocketHostToNet32(0x7F000001)) << lookupFirst;
    velSocketFreeRecord(record);
  }
}

// Resolver threads are framework threads: the highest priority, and free of the main thread's pin
// to the first processor.
TEST_F(SocketTest, ResolverThreadsAreFrameworkThreads) {
  VelResolver* resolver = velResolverStart("loopback");
  ASSERT_NE(resolver, nullptr);
  uint32_t address = 0;
  waitFor([&] { return velResolverPoll(resolver, &address) == VEL_OK; });
  ScriptedResolver& scripted = ScriptedResolver::get();
  EXPECT_EQ(scripted.priority, 0);
  EXPECT_EQ(scripted.processors, g_processesAllowed);
}

}  // namespace
