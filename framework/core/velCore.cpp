#include "framework/core/velCore.h"

#include <cstdlib>
#include <ctime>
#include <thread>

#include "framework/core/velCoreInternal.h"
#include "framework/log/velLog.h"
#include "framework/memory/velMemory.h"
#include "platform/SystemInfo.h"

namespace {

uint8_t g_once = 0;
uint32_t g_processorCount = 1;
uint32_t g_sse2 = 0;

VelSpinLock g_hashEntryLock;
VelMempool g_hashEntryPool;
VelMempool g_quadCellPool;
VelMempool g_octCellPool;

// A spatial cell is the list head of the objects in it.
constexpr size_t kSpatialCellSize = sizeof(VelList);

std::atomic<uint32_t> g_nextThreadId{1};
thread_local uint32_t t_threadId = 0;

constexpr int kSpinPolls = 4096;

// Polls while the state equals `value` (with two or more processors), then yields once.
template <typename Pred>
void spinWait(const VelSpinLock* lock, Pred keepWaiting) {
  while (keepWaiting(lock->state.load(std::memory_order_acquire))) {
    if (g_processorCount >= 2) {
      for (int i = 0; i < kSpinPolls; ++i) {
        if (!keepWaiting(lock->state.load(std::memory_order_acquire))) return;
      }
    }
    std::this_thread::yield();
  }
}

uint32_t detectSse2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("sse2") ? 1u : 0u;
#else
  return 0;
#endif
}

}  // namespace

uint32_t velThreadGetCurrentId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return t_threadId;
}

void velSpinLockClear(VelSpinLock* lock) {
  lock->state.store(0, std::memory_order_relaxed);
  lock->recursion = 0;
  lock->owner.store(0, std::memory_order_relaxed);
}

int32_t velSpinLockTryEnter(VelSpinLock* lock) {
  const uint32_t self = velThreadGetCurrentId();
  uint32_t expected = 0;
  if (lock->state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
    lock->recursion = 1;
    lock->owner.store(self, std::memory_order_relaxed);
    lock->state.store(2, std::memory_order_release);
    return VEL_OK;
  }
  // Another claim may be half done: wait until its owner word is recorded.
  spinWait(lock, [](uint32_t s) { return s == 1; });
  if (lock->state.load(std::memory_order_acquire) == 2 &&
      lock->owner.load(std::memory_order_relaxed) == self) {
    ++lock->recursion;
    return VEL_OK;
  }
  return VEL_RETRY;
}

int32_t velSpinLockEnter(VelSpinLock* lock) {
  while (velSpinLockTryEnter(lock) != VEL_OK) {
    spinWait(lock, [](uint32_t s) { return s != 0; });
  }
  return VEL_OK;
}

void velSpinLockLeave(VelSpinLock* lock) {
  if (--lock->recursion == 0) lock->state.store(0, std::memory_order_release);
}

void* velMemoryCheck(void* pointer) {
  if (pointer == nullptr) {
    velLogPuts(VEL_LOG_ERROR, u"Error: Out of memory.");
  }
  return pointer;
}

uint32_t velCoreGetProcessorCount() { return g_processorCount; }
uint32_t velCoreGetSse2Flag() { return g_sse2; }
VelMempool* velCoreHashEntryPool() { return &g_hashEntryPool; }
VelSpinLock* velCoreHashEntryLock() { return &g_hashEntryLock; }
VelMempool* velCoreQuadCellPool() { return &g_quadCellPool; }
VelMempool* velCoreOctCellPool() { return &g_octCellPool; }
bool velCoreIsInitialized() { return g_once != 0; }

void velCoreInit() {
  if (g_once) return;
  g_once = 1;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // The multibyte code page is fixed to Shift-JIS by the code-page layer; no C locale is involved,
  // so there is no locale step that can fail here.
  velLogResetDefaults();
  g_processorCount = platform::systemProcessorCount();
  g_sse2 = detectSse2();
  velTextScratchInit();
  velThreadStartPoolInit();
  velThreadPinMainThread();
  velSpinLockClear(&g_hashEntryLock);
  velMempoolInit(&g_hashEntryPool, 128, sizeof(VelHashEntry), VEL_MEMPOOL_GROWABLE);
  velMempoolInit(&g_quadCellPool, 4096, kSpatialCellSize, VEL_MEMPOOL_GROWABLE);
  velMempoolInit(&g_octCellPool, 4096, kSpatialCellSize, VEL_MEMPOOL_GROWABLE);
  velFileInit();
  // One registration serves every later init: the teardown acts once per init anyway.
  static bool registered = false;
  if (!registered) {
    if (std::atexit(velCoreTerm) != 0) velLogPuts(VEL_LOG_ERROR, u"Error: Can't initialized.");
    registered = true;
  }
}

void velCoreTerm() {
  if (!g_once) return;
  g_once = 0;
  velFileTerm();
  velMempoolTerm(&g_octCellPool);
  velMempoolTerm(&g_quadCellPool);
  velMempoolTerm(&g_hashEntryPool);
  velThreadStartPoolTerm();
  velTextScratchTerm();
}
