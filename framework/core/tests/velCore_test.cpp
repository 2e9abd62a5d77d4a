#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "framework/memory/velMemory.h"

namespace {

using VelCoreTest = VelFrameworkTest;

TEST_F(VelCoreTest, SpinLockIsRecursiveAndFreeOnlyAfterTheLastLeave) {
  VelSpinLock lock;
  velSpinLockClear(&lock);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(velSpinLockEnter(&lock), VEL_OK);
  EXPECT_EQ(velSpinLockTryEnter(&lock), VEL_OK);  // the owner re-enters
  velSpinLockLeave(&lock);

  auto otherTry = [&lock] {
    int32_t result = 0;
    std::thread t([&] {
      result = velSpinLockTryEnter(&lock);
      if (result == VEL_OK) velSpinLockLeave(&lock);
    });
    t.join();
    return result;
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(otherTry(), VEL_RETRY) << "after " << i << " leaves";
    EXPECT_EQ(lock.state.load(), 2u);
    EXPECT_EQ(lock.recursion, 3 - i);
    velSpinLockLeave(&lock);
  }
  EXPECT_EQ(lock.state.load(), 0u);
  EXPECT_EQ(otherTry(), VEL_OK);
}

TEST_F(VelCoreTest, SpinLockSerialisesThreads) {
  VelSpinLock lock;
  velSpinLockClear(&lock);
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  uint64_t counter = 0;  // plain: only the lock protects it
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        VelSpinLockGuard guard(&lock);
        VelSpinLockGuard again(&lock);  // recursion under contention
        if (inside.fetch_add(1) != 0) overlap = true;
        ++counter;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, uint64_t{kThreads} * kIncrements);
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(lock.state.load(), 0u);
}

TEST_F(VelCoreTest, MemoryCheckPassesPointersAndEndsTheProgramOnNull) {
  int value = 0;
  EXPECT_EQ(velMemoryCheck(&value), &value);
  EXPECT_TRUE(logged().empty());
  EXPECT_THROW(velMemoryCheck(nullptr), VelFatalEntry);
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_EQ(logged()[0].first, VEL_LOG_ERROR);
  EXPECT_EQ(logged()[0].second, u"Error: Out of memory.");
  // The log lock was released although the hook threw.
  EXPECT_EQ(velLogGetLock()->state.load(), 0u);
}

TEST(VelCoreLifecycle, InitAndTermActOnceAndInitAgainWorks) {
  EXPECT_FALSE(velCoreIsInitialized());
  velCoreInit();
  VelMempool* pool = velCoreHashEntryPool();
  void* block = velMempoolAllocateBlock(pool);
  ASSERT_NE(block, nullptr);
  velCoreInit();  // no second set-up: the pool keeps its chunk and block
  EXPECT_EQ(pool->chunks.count, 1u);
  velMempoolFreeBlock(block, pool);
  // The machine's processors, not the (possibly fewer) that a CPU mask leaves this process.
  EXPECT_EQ(velCoreGetProcessorCount(), static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  velCoreTerm();
  EXPECT_FALSE(velCoreIsInitialized());
  EXPECT_EQ(pool->chunks.count, 0u);
  velCoreTerm();  // acts once
  velCoreInit();
  EXPECT_TRUE(velCoreIsInitialized());
  EXPECT_NE(velMempoolAllocateBlock(pool), nullptr);
  velCoreTerm();
}

// A teardown and a new init never rebuild the file layer's lock under a thread that holds it (the
// log writer of another thread may hold it, or wait on it, at any time).
TEST(VelCoreLifecycle, InitAfterTermKeepsTheFileLayerLockOfItsHolder) {
  velCoreInit();
  platform::CriticalSection* lock = velFileGetLock();
  lock->enter();
  velCoreTerm();
  velCoreInit();
  EXPECT_EQ(velFileGetLock(), lock);
  bool enteredByOther = true;
  std::thread([&] {
    enteredByOther = lock->tryEnter();
    if (enteredByOther) lock->leave();
  }).join();
  EXPECT_FALSE(enteredByOther);
  lock->leave();
  velCoreTerm();
}

TEST(VelCoreLifecycle, SharedPoolsAreSizedForTheirRecords) {
  velCoreInit();
  EXPECT_GE(velCoreHashEntryPool()->stride, sizeof(VelHashEntry));
  EXPECT_EQ(velCoreHashEntryPool()->blocksPerChunk, 128u);
  EXPECT_GE(velCoreQuadCellPool()->stride, sizeof(VelList));
  EXPECT_EQ(velCoreOctCellPool()->blocksPerChunk, 4096u);
  velCoreTerm();
}

}  // namespace
