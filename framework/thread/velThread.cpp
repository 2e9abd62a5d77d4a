#include "framework/thread/velThread.h"

#include <new>

#include "framework/core/velCore.h"
#include "framework/core/velCoreInternal.h"
#include "framework/log/velLog.h"
#include "framework/memory/velMemory.h"

namespace {

struct StartBlock {
  VelThreadEntry entry;
  void* argument;
};

VelSpinLock g_startLock;
VelMempool g_startPool;

void releaseBlock(StartBlock* block) {
  VelSpinLockGuard guard(&g_startLock);
  velMempoolFreeBlock(block, &g_startPool);
}

uint32_t threadStart(void* argument) {
  auto* block = static_cast<StartBlock*>(argument);
  const VelThreadEntry entry = block->entry;
  void* entryArgument = block->argument;
  releaseBlock(block);
  return entry(entryArgument);
}

}  // namespace

void velThreadStartPoolInit() {
  velSpinLockClear(&g_startLock);
  velMempoolInit(&g_startPool, 4, sizeof(StartBlock), VEL_MEMPOOL_GROWABLE);
}

void velThreadStartPoolTerm() { velMempoolTerm(&g_startPool); }

void velThreadPinMainThread() {
  // A CPU mask (taskset, a container's CPU set) may not offer the first processor; the pin is then
  // simply not made, as Windows refuses a thread mask outside the process's.
  (void)platform::currentThreadSetAffinity(1);
}

int32_t velThreadCreate(platform::Thread** slot, VelThreadEntry entry, void* argument, int32_t priorityIndex,
                        uint32_t stackSize) {
  StartBlock* block;
  {
    VelSpinLockGuard guard(&g_startLock);
    block = static_cast<StartBlock*>(velMempoolAllocateBlock(&g_startPool));
  }
  if (block == nullptr) {
    velMempoolReportEmpty();
    return VEL_CREATE_FAILED;
  }
  block->entry = entry;
  block->argument = argument;
  platform::Thread* thread = platform::threadCreate(threadStart, block, stackSize, true, nullptr);
  if (thread == nullptr) {
    releaseBlock(block);
    return VEL_CREATE_FAILED;
  }
  // Only the main thread is pinned to the first processor: the new thread runs on every processor the
  // process may use, not on its creator's pin (the platform's threads start that way).
  platform::threadSetPriority(thread, priorityIndex);
  platform::threadResume(thread);
  if (slot != nullptr) {
    *slot = thread;
  } else {
    platform::threadClose(thread);
  }
  return VEL_OK;
}

void velCriticalSectionInit(platform::CriticalSection* section) {
  // The stand-in's sections are constant-initialised and cannot fail; this gives a fresh one.
  new (section) platform::CriticalSection();
}
