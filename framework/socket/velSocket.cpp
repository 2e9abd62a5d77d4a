#include "framework/socket/velSocket.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/memory/velMemory.h"
#include "framework/socket/velUdpSession.h"
#include "framework/thread/velThread.h"
#include "platform/CodePage.h"

namespace {

// Resolver flags.
constexpr uint32_t kQuit = 0x01;
constexpr uint32_t kRequested = 0x04;
constexpr uint32_t kRunning = 0x08;
constexpr uint32_t kReady = 0x10;
constexpr uint32_t kDiscard = 0x20;

}  // namespace

struct VelResolver {
  platform::Thread* thread = nullptr;
  std::condition_variable wake;  // the resolver's event; its condition is the flags word
  uint32_t flags = 0;
  std::string host;
  uint32_t address = VEL_RESOLVE_FAILED;
};

namespace {

struct SocketModule {
  bool initialized = false;
  // Guards both pools: records and sessions are taken and returned from any thread.
  VelSpinLock poolLock;
  VelMempool recordPool;
  VelMempool sessionPool;
  uint32_t records = 0;
  uint32_t sessions = 0;
  // The module's critical section: guards every resolver field and the list.
  std::mutex section;
  std::vector<std::unique_ptr<VelResolver>> resolvers;
};

SocketModule& module() {
  static SocketModule instance;
  return instance;
}

uint32_t resolverThread(void* argument) {
  auto* resolver = static_cast<VelResolver*>(argument);
  SocketModule& m = module();
  std::unique_lock<std::mutex> lock(m.section);
  for (;;) {
    resolver->wake.wait(lock, [resolver] { return (resolver->flags & (kQuit | kRequested)) != 0; });
    if ((resolver->flags & kQuit) != 0) return 0;
    resolver->flags = (resolver->flags & ~kRequested) | kRunning;
    const std::string name = resolver->host;
    lock.unlock();
    uint32_t address = 0;
    const bool found = platform::hostResolver()(name.c_str(), &address);
    lock.lock();
    resolver->address = found ? velSocketHostToNet32(address) : VEL_RESOLVE_FAILED;
    resolver->flags &= ~kRunning;
    if ((resolver->flags & kDiscard) != 0) {
      resolver->flags &= ~kDiscard;
    } else {
      resolver->flags |= kReady;
    }
  }
}

void stopResolvers() {
  SocketModule& m = module();
  std::unique_lock<std::mutex> lock(m.section);
  // The list is taken out before the lock is left for the first wait: a lookup started meanwhile
  // neither reuses a resolver that is quitting nor moves the list under this walk; it lands in the
  // list again, and the next round stops it.
  for (;;) {
    std::vector<std::unique_ptr<VelResolver>> stopping;
    stopping.swap(m.resolvers);
    if (stopping.empty()) return;
    for (auto& resolver : stopping) {
      if ((resolver->flags & (kRunning | kReady)) != 0) resolver->flags |= kDiscard;
      resolver->flags |= kQuit;
      resolver->wake.notify_one();
      // A lookup in progress is waited for: the thread holds no lock while it runs.
      lock.unlock();
      platform::threadWait(resolver->thread, platform::kInfinite);
      platform::threadClose(resolver->thread);
      resolver.reset();
      lock.lock();
    }
  }
}

void* takeBlock(VelMempool* pool, uint32_t* count) {
  SocketModule& m = module();
  if (!m.initialized) velSocketInit();  // the first use brings the module up
  void* block = nullptr;
  {
    VelSpinLockGuard guard(&m.poolLock);
    block = velMempoolAllocateBlock(pool);
    if (block != nullptr) ++*count;
  }
  if (block == nullptr) {
    velMempoolReportEmpty();
  }
  return block;
}

void giveBlock(void* block, VelMempool* pool, uint32_t* count) {
  SocketModule& m = module();
  VelSpinLockGuard guard(&m.poolLock);
  velMempoolFreeBlock(block, pool);
  --*count;
}

}  // namespace

void velSocketInit() {
  SocketModule& m = module();
  if (m.initialized) return;
  m.initialized = true;
  velSpinLockClear(&m.poolLock);
  velMempoolInit(&m.recordPool, 8, sizeof(VelSocket), VEL_MEMPOOL_GROWABLE);
  velMempoolInit(&m.sessionPool, 4, sizeof(VelUdpSession), VEL_MEMPOOL_GROWABLE);
  // Sockets need no start-up on this platform; the teardown is registered once per process.
  static const bool registered = std::atexit(velSocketTerm) == 0;
  if (!registered) velLogPuts(VEL_LOG_ERROR, u"Error: Can't initialized.");
}

void velSocketTerm() {
  SocketModule& m = module();
  if (!m.initialized) return;
  m.initialized = false;
  stopResolvers();
  VelSpinLockGuard guard(&m.poolLock);
  velMempoolTerm(&m.sessionPool);
  velMempoolTerm(&m.recordPool);
}

VelSocket* velSocketCreateRecord() {
  SocketModule& m = module();
  void* block = takeBlock(&m.recordPool, &m.records);
  return block != nullptr ? new (block) VelSocket{} : nullptr;
}

void velSocketFreeRecord(VelSocket* record) {
  if (record == nullptr) return;
  SocketModule& m = module();
  record->~VelSocket();
  giveBlock(record, &m.recordPool, &m.records);
}

void* velSocketAllocateSessionBlock() {
  SocketModule& m = module();
  return takeBlock(&m.sessionPool, &m.sessions);
}

void velSocketFreeSessionBlock(void* block) {
  if (block == nullptr) return;
  SocketModule& m = module();
  giveBlock(block, &m.sessionPool, &m.sessions);
}

uint32_t velSocketGetRecordCount() {
  SocketModule& m = module();
  VelSpinLockGuard guard(&m.poolLock);
  return m.records;
}

uint32_t velSocketGetSessionCount() {
  SocketModule& m = module();
  VelSpinLockGuard guard(&m.poolLock);
  return m.sessions;
}

uint32_t velSocketGetResolverCount() {
  SocketModule& m = module();
  std::lock_guard<std::mutex> guard(m.section);
  return static_cast<uint32_t>(m.resolvers.size());
}

uint32_t velSocketGetIdleResolverCount() {
  SocketModule& m = module();
  std::lock_guard<std::mutex> guard(m.section);
  uint32_t idle = 0;
  for (const auto& resolver : m.resolvers) idle += resolver->flags == 0 ? 1 : 0;
  return idle;
}

VelResolver* velResolverStart(const char* host) {
  if (host == nullptr) return nullptr;
  SocketModule& m = module();
  if (!m.initialized) velSocketInit();  // the first use brings the module up, as for the pools
  std::unique_lock<std::mutex> lock(m.section);
  VelResolver* resolver = nullptr;
  for (auto& candidate : m.resolvers) {
    if (candidate->flags == 0) {
      resolver = candidate.get();
      break;
    }
  }
  if (resolver == nullptr) {
    // The thread is started outside the section: a failed start is reported as fatal, and the
    // teardown that then runs at exit takes the section itself. Until it is in the list the new
    // resolver only waits for its first request.
    lock.unlock();
    auto created = std::make_unique<VelResolver>();
    // A framework thread: highest priority, and not the main thread's pin to the first processor.
    if (velThreadCreate(&created->thread, resolverThread, created.get(), 0, 1024) != VEL_OK) return nullptr;
    lock.lock();
    resolver = created.get();
    m.resolvers.push_back(std::move(created));
  }
  resolver->host = host;
  resolver->address = VEL_RESOLVE_FAILED;
  resolver->flags |= kRequested;
  resolver->wake.notify_one();
  return resolver;
}

int32_t velResolverPoll(VelResolver* resolver, uint32_t* address) {
  SocketModule& m = module();
  {
    std::lock_guard<std::mutex> guard(m.section);
    if ((resolver->flags & kReady) != 0) {
      *address = resolver->address;
      resolver->flags &= ~kReady;
      return VEL_OK;
    }
    resolver->wake.notify_one();
  }
  std::this_thread::yield();
  return VEL_NOT_READY;
}

void velResolverCancel(VelResolver* resolver) {
  if (resolver == nullptr) return;
  SocketModule& m = module();
  std::lock_guard<std::mutex> guard(m.section);
  if ((resolver->flags & kRunning) != 0) {
    resolver->flags |= kDiscard;
  } else {
    resolver->flags &= ~(kRequested | kReady);
  }
}

std::string velSocketHostToMultiByte(const char16_t* host) {
  if (host == nullptr) return {};
  return platform::utf16ToMultiByte(std::u16string_view(host));
}

int32_t velTcpConnect(VelSocket** out, const char16_t* host, int32_t port) {
  *out = nullptr;
  if (host == nullptr || host[0] == 0) return VEL_BAD_ARGUMENT;
  // Ports above 65535 would be cut to 16 bits and reach another port.
  if (port <= 0 || port > 0xFFFF) return VEL_BAD_ARGUMENT;
  VelSocket* record = velSocketCreateRecord();
  record->port = velSocketHostToNet16(static_cast<uint16_t>(port));
  record->handle = platform::tcpOpen();
  if (record->handle == platform::kInvalidSocket) {
    velSocketFreeRecord(record);
    return VEL_CREATE_FAILED;
  }
  record->sendBufferSize = platform::tcpSendBufferSize(record->handle);
  const std::string name = velSocketHostToMultiByte(host);
  uint32_t address = 0;
  if (platform::parseDottedAddress(name.c_str(), &address)) {
    const platform::ConnectStatus status =
        platform::tcpConnect(record->handle, {address, static_cast<uint16_t>(port)});
    record->state = status == platform::ConnectStatus::failed ? VEL_SOCKET_CLOSED : VEL_SOCKET_CONNECTING;
  } else {
    record->resolver = velResolverStart(name.c_str());
    record->state = record->resolver != nullptr ? VEL_SOCKET_RESOLVING : VEL_SOCKET_CLOSED;
  }
  if (record->state == VEL_SOCKET_CLOSED) {
    velTcpClose(record);
    return VEL_CREATE_FAILED;
  }
  *out = record;
  return VEL_OK;
}

int32_t velTcpPollConnect(VelSocket* record) {
  switch (record->state) {
    case VEL_SOCKET_RESOLVING: {
      uint32_t address = 0;
      if (velResolverPoll(record->resolver, &address) != VEL_OK) return VEL_RETRY;
      record->resolver = nullptr;
      if (address == VEL_RESOLVE_FAILED) {
        record->state = VEL_SOCKET_CLOSED;
        return VEL_IO_ERROR;
      }
      const platform::SocketAddress to{velSocketNetToHost32(address), velSocketNetToHost16(record->port)};
      if (platform::tcpConnect(record->handle, to) == platform::ConnectStatus::failed) {
        record->state = VEL_SOCKET_CLOSED;
        return VEL_IO_ERROR;
      }
      record->state = VEL_SOCKET_CONNECTING;
      return VEL_RETRY;
    }
    case VEL_SOCKET_CONNECTING:
      switch (platform::tcpPollConnect(record->handle)) {
        case platform::PollStatus::pending:
          return VEL_RETRY;
        case platform::PollStatus::failed:
          // A refused connection makes the socket writable too; its pending error says so.
          record->state = VEL_SOCKET_CLOSED;
          return VEL_IO_ERROR;
        case platform::PollStatus::connected:
          record->state = VEL_SOCKET_CONNECTED;
          return VEL_OK;
      }
      return VEL_IO_ERROR;
    case VEL_SOCKET_CONNECTED:
      return VEL_OK;
    default:
      return VEL_IO_ERROR;
  }
}

void velTcpClose(VelSocket* record) {
  if (record == nullptr) return;
  if (record->resolver != nullptr) {
    velResolverCancel(record->resolver);
    record->resolver = nullptr;
  }
  if (record->handle != platform::kInvalidSocket) {
    platform::tcpClose(record->handle);
    record->handle = platform::kInvalidSocket;
  }
  velSocketFreeRecord(record);
}
