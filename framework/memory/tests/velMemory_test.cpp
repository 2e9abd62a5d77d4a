/*
 * Tests the memory primitives under the VelFrameworkTest fixture, using worked sizes and a deque
 * model. Pools are checked for block geometry, reuse order and chunk growth, and lists for order,
 * removal and release callbacks. Arrays are checked for step growth and in-place resize, and hash
 * tables for conflicts, removal and release order. Rings are checked against a deque, and aligned
 * allocation for its default.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/log/tests/LogCapture.h"
#include "framework/memory/velMemory.h"

namespace {

using VelMemoryTest = VelFrameworkTest;

TEST_F(VelMemoryTest, FixedPoolHandsOutItsBlocksThenNullAndReusesTheLastFreed) {
  VelMempool pool;
  // Four blocks of 24 bytes with flags 0: the pool does not grow, so the fifth request gets null.
  velMempoolInit(&pool, 4, 24, 0);
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) {
    void* b = velMempoolAllocateBlock(&pool);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    blocks.push_back(b);
  }
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), 4u);
  EXPECT_EQ(velMempoolAllocateBlock(&pool), nullptr);
  // Freed blocks come back last freed first: after freeing 2 then 1, block 1 is handed out before
  // block 2.
  velMempoolFreeBlock(blocks[2], &pool);
  velMempoolFreeBlock(blocks[1], &pool);
  EXPECT_EQ(velMempoolAllocateBlock(&pool), blocks[1]);
  EXPECT_EQ(velMempoolAllocateBlock(&pool), blocks[2]);
  velMempoolTerm(&pool);
}

TEST_F(VelMemoryTest, PoolGeometry) {
  struct Case {
    size_t blockSize;
    uint32_t flags;
    size_t stride;
    size_t dataOffset;
  };
  // Stride is the block size rounded up to 16, plus 16 with the used list, where data then starts
  // at 16: 24 gives 32 + 16 = 48.
  const Case cases[] = {
      {1, 0, 16, 0},  {1, VEL_MEMPOOL_USED_LIST, 32, 16},  {16, 0, 16, 0},
      {17, 0, 32, 0}, {24, VEL_MEMPOOL_USED_LIST, 48, 16},
  };
  for (const Case& c : cases) {
    VelMempool pool;
    velMempoolInit(&pool, 3, c.blockSize, c.flags | VEL_MEMPOOL_GROWABLE);
    EXPECT_EQ(pool.stride, c.stride) << c.blockSize;
    EXPECT_EQ(pool.dataOffset, c.dataOffset) << c.blockSize;
    // Chunk size is three strides plus 16, rounded up to 16: stride 16 gives (48 + 31) / 16 * 16 =
    // 64.
    EXPECT_EQ(pool.chunkSize, (3 * c.stride + 31) / 16 * 16);
    // A growable pool keeps handing out distinct aligned blocks over several chunks.
    std::set<uintptr_t> seen;
    for (int i = 0; i < 10; ++i) {
      auto* b = static_cast<uint8_t*>(velMempoolAllocateBlock(&pool));
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
      std::memset(b, 0xAB, c.blockSize);  // ASan catches a block that overlaps its neighbour's link
      seen.insert(reinterpret_cast<uintptr_t>(b));
    }
    EXPECT_EQ(seen.size(), 10u);
    // Ten blocks at three per chunk need four chunks.
    EXPECT_EQ(pool.chunks.count, 4u);
    if (c.flags & VEL_MEMPOOL_USED_LIST) {
      EXPECT_EQ(pool.usedBlocks.count, 10u);
    }
    velMempoolTerm(&pool);
  }
}

struct Item {
  int value;
  VelListLink link;
};

// Records released values in release order.
void countRelease(void* user, void* element) {
  static_cast<std::vector<int>*>(user)->push_back(static_cast<Item*>(element)->value);
}

std::vector<int> values(const VelList& list) {
  std::vector<int> out;
  for (auto* i = static_cast<Item*>(velListGetFirst(&list)); i;
       i = static_cast<Item*>(velListGetNext(&list, i))) {
    out.push_back(i->value);
  }
  return out;
}

TEST_F(VelMemoryTest, ListOrderRemovalAndClear) {
  Item items[4] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
  std::vector<int> released;
  VelList list;
  velListInit(&list, offsetof(Item, link), countRelease, &released);
  velListAppend(&list, &items[1]);
  velListAppend(&list, &items[2]);
  velListPrepend(&list, &items[0]);
  velListAppend(&list, &items[3]);
  EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(list.count, 4u);
  // Removing an element returns the link that followed it, here that of items[2].
  VelListLink* next = velListRemove(&list, &items[1].link);
  EXPECT_EQ(next, &items[2].link);
  // Removing the head is refused and hands the head back.
  EXPECT_EQ(velListRemove(&list, &list.head), &list.head);
  velListRemoveFirst(&list);
  velListRemoveLast(&list);
  EXPECT_EQ(values(list), (std::vector<int>{3}));
  // 2 by velListRemove, 1 by removing the first and 4 by removing the last, leaving only 3.
  EXPECT_EQ(released, (std::vector<int>{2, 1, 4}));
  velListClear(&list);
  EXPECT_EQ(released, (std::vector<int>{2, 1, 4, 3}));
  EXPECT_EQ(velListGetFirst(&list), nullptr);
  velListRemoveFirst(&list);  // nothing on an empty list

  // Without a callback, clear resets the head and leaves the elements alone.
  VelList plain;
  velListInit(&plain, offsetof(Item, link), nullptr, nullptr);
  velListAppend(&plain, &items[0]);
  velListAppend(&plain, &items[1]);
  VelListLink before = items[0].link;
  velListClear(&plain);
  EXPECT_EQ(plain.count, 0u);
  EXPECT_EQ(velListGetFirst(&plain), nullptr);
  EXPECT_EQ(items[0].link.next, before.next);
}

TEST_F(VelMemoryTest, PoolAsListReleaseReturnsElements) {
  VelMempool pool;
  // Two blocks only, so a third allocation fails until the list hands both back.
  velMempoolInit(&pool, 2, sizeof(Item), 0);
  VelList list;
  // velMempoolReleaseBlock with the pool as user returns each element to the pool as the list
  // releases it.
  velListInit(&list, offsetof(Item, link), velMempoolReleaseBlock, &pool);
  void* a = velMempoolAllocateBlock(&pool);
  void* b = velMempoolAllocateBlock(&pool);
  velListAppend(&list, a);
  velListAppend(&list, b);
  EXPECT_EQ(velMempoolAllocateBlock(&pool), nullptr);
  velListClear(&list);
  EXPECT_NE(velMempoolAllocateBlock(&pool), nullptr);
  EXPECT_NE(velMempoolAllocateBlock(&pool), nullptr);
  velMempoolTerm(&pool);
}

TEST_F(VelMemoryTest, ArrayGrowsInStepsKeepsContentsAndNeverShrinks) {
  VelArray array;
  // Step 8: count 3 rounds to capacity 8 and count 17 to 24.
  velArrayInit(&array, sizeof(uint32_t), 8);
  auto* data = static_cast<uint32_t*>(velArrayResize(&array, 3));
  EXPECT_EQ(array.capacity, 8u);
  for (uint32_t i = 0; i < 3; ++i) data[i] = i + 100;
  data = static_cast<uint32_t*>(velArrayResize(&array, 17));
  EXPECT_EQ(array.capacity, 24u);
  EXPECT_EQ(array.count, 17u);
  EXPECT_EQ(data[2], 102u);
  void* storage = array.storage;
  // Shrinking keeps the same storage and capacity; only count changes.
  EXPECT_EQ(velArrayResize(&array, 2), storage);
  EXPECT_EQ(array.capacity, 24u);
  EXPECT_EQ(array.count, 2u);
  velArrayFree(&array);
  EXPECT_EQ(array.storage, nullptr);

  VelArray stepless;
  velArrayInit(&stepless, 1, 0);
  // Count 0 fits capacity 0, so this returns the still-null storage.
  EXPECT_EQ(velArrayResize(&stepless, 0), nullptr);  // nothing to grow
  EXPECT_EQ(velArrayResize(&stepless, 5), nullptr);  // refused, not a division by zero
  EXPECT_EQ(stepless.count, 0u);
}

// An allocator that can grow in place records its calls.
struct Recorder {
  int allocations = 0;
  int resizes = 0;
};

void* recAllocate(void* user, size_t size) {
  ++static_cast<Recorder*>(user)->allocations;
  // The extra 64 bytes cover the in-place growth recResize reports: step 16 takes capacity 16 to
  // 32, 16 bytes more.
  return std::malloc(size + 64);  // room to "grow in place" once
}
void recFree(void*, void* p) { std::free(p); }
bool recResize(void* user, void*, size_t) {
  ++static_cast<Recorder*>(user)->resizes;
  return true;
}

TEST_F(VelMemoryTest, ArrayTriesTheAllocatorsInPlaceResizeFirst) {
  Recorder rec;
  VelAllocator allocator{recAllocate, recFree, nullptr, recResize, nullptr, nullptr, nullptr, &rec};
  VelArray array;
  velArrayInit(&array, 1, 16, &allocator);
  void* first = velArrayResize(&array, 10);
  // Growth to 20 tries resizeInPlace first; its success keeps the same storage and needs no second
  // allocation.
  EXPECT_EQ(velArrayResize(&array, 20), first);
  EXPECT_EQ(rec.allocations, 1);
  EXPECT_EQ(rec.resizes, 1);
  EXPECT_EQ(array.capacity, 32u);
  velArrayFree(&array);
}

void releaseString(void* user, void* item) {
  static_cast<std::vector<std::u16string>*>(user)->push_back(static_cast<const char16_t*>(item));
}

TEST_F(VelMemoryTest, HashInsertFindRemoveAndTerm) {
  VelHash table;
  velHashInit(&table, 4, nullptr);  // few buckets: chains are exercised
  std::vector<std::u16string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back(u"key" + std::u16string(1, char16_t(u'A' + i)) + u"日本");
  std::vector<int> vals(40);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(velHashInsert(&table, keys[i].c_str(), &vals[i]), VEL_OK);
  int other = 0;
  const std::u16string dup = keys[5];  // an equal key at another address
  // Equality is by content, so the copy conflicts and the lookup still yields the first value.
  EXPECT_EQ(velHashInsert(&table, dup.c_str(), &other), VEL_KEY_CONFLICT);
  EXPECT_EQ(velHashFind(&table, dup.c_str()), &vals[5]);
  // An absent key on remove reports VEL_KEY_CONFLICT too.
  EXPECT_EQ(velHashRemove(&table, u"absent"), VEL_KEY_CONFLICT);
  EXPECT_EQ(velHashRemove(&table, keys[7].c_str()), VEL_OK);
  EXPECT_EQ(velHashFind(&table, keys[7].c_str()), nullptr);
  EXPECT_EQ(velHashFind(&table, keys[8].c_str()), &vals[8]);

  std::vector<std::u16string> released;
  // Callbacks set on the table after init are used by term; 39 keys remain after key 7's removal.
  table.user = &released;
  table.keyRelease = releaseString;
  table.valueRelease = nullptr;
  velHashTerm(&table);
  EXPECT_EQ(released.size(), 39u);
  EXPECT_EQ(table.buckets, nullptr);
}

TEST_F(VelMemoryTest, HashTermReleasesAllKeysBeforeAnyValue) {
  // Captureless lambdas convert to the function pointer types, so the order is kept in a static.
  static std::vector<char> order;
  order.clear();
  VelHash table;
  velHashInit(&table, 256, [](void*, void*) { order.push_back('v'); });
  table.keyRelease = [](void*, void*) { order.push_back('k'); };
  velHashInsert(&table, u"a", nullptr);
  velHashInsert(&table, u"b", nullptr);
  velHashTerm(&table);
  // Term releases every key in one pass before any value.
  EXPECT_EQ(order, (std::vector<char>{'k', 'k', 'v', 'v'}));
}

TEST_F(VelMemoryTest, AllocatorFreeServesAsValueRelease) {
  static int frees = 0;
  frees = 0;
  VelAllocator allocator{[](void*, size_t size) { return std::malloc(size); },
                         [](void*, void* p) {
                           ++frees;
                           std::free(p);
                         },
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr};
  VelHash table;
  // velAllocatorFreeBlock reads table->user as the allocator, so each released value goes to its
  // free callback: one on remove, the other on term.
  velHashInit(&table, 256, velAllocatorFreeBlock);
  table.user = &allocator;
  velHashInsert(&table, u"a", velAllocatorAllocate(&allocator, 8));
  velHashInsert(&table, u"b", velAllocatorAllocate(&allocator, 8));
  EXPECT_EQ(velHashRemove(&table, u"a"), VEL_OK);
  EXPECT_EQ(frees, 1);
  velHashTerm(&table);
  EXPECT_EQ(frees, 2);
}

TEST_F(VelMemoryTest, DefaultHashIsFnv1OverUnits) {
  // FNV-1 of the bytes 'a' (0x61): (0x811C9DC5 * 16777619) ^ 0x61.
  EXPECT_EQ(velHashDefaultHash(nullptr, u"a"), 0x050C5D7Eu);
  // A unit above 0xFF is hashed as its high byte, then its low byte.
  const uint32_t h1 = (0x811C9DC5u * 16777619u) ^ 0x30u;
  EXPECT_EQ(velHashDefaultHash(nullptr, u"\u3042"), (h1 * 16777619u) ^ 0x42u);
}

TEST_F(VelMemoryTest, RingCases) {
  VelRing fixed;
  velRingInitEx(&fixed, 1, 5, 0);
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  // Step 0 keeps one slot empty, so capacity 5 takes only 4 of 5 and leaves 1 of space.
  EXPECT_EQ(velRingWrite(&fixed, data, 5), 4u);
  EXPECT_EQ(velRingGetCount(&fixed), 4u);
  EXPECT_EQ(velRingGetSpace(&fixed), 1u);
  velRingTerm(&fixed);

  VelRing growing;
  velRingInitEx(&growing, 1, 5, 4);
  uint8_t out[8] = {};
  velRingWrite(&growing, data, 3);
  EXPECT_EQ(velRingRead(&growing, out, 2), 2u);  // read index moves: the next writes wrap
  EXPECT_EQ(velRingWrite(&growing, data + 3, 3), 3u);
  EXPECT_EQ(velRingWrite(&growing, data, 2), 2u);  // full at 4: grows to 9
  EXPECT_EQ(growing.capacity, 9u);
  // The six elements come back in write order across the wrap and the growth: 3, 4, 5, 6, 1, 2.
  EXPECT_EQ(velRingRead(&growing, out, 8), 6u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 4, 5, 6, 1, 2}));
  velRingTerm(&growing);

  VelRing peek;
  velRingInit(&peek, 8);
  velRingWrite(&peek, data, 3);
  uint8_t got[5] = {};
  // Skipping 2 of 3 leaves one element to peek; skipping 4 of 3 gives 0, and peeking never changes
  // the count.
  EXPECT_EQ(velRingPeek(&peek, got, 5, 2), 1u);
  EXPECT_EQ(got[0], 3);
  EXPECT_EQ(velRingPeek(&peek, got, 5, 4), 0u);
  EXPECT_EQ(velRingGetCount(&peek), 3u);
  velRingTerm(&peek);
}

TEST_F(VelMemoryTest, RingMatchesADequeModel) {
  std::mt19937 rng(12345);
  // Step 0 makes a fixed ring, step 3 a growing one.
  for (uint32_t step : {0u, 3u}) {
    VelRing ring;
    velRingInitEx(&ring, sizeof(uint16_t), 7, step);
    std::deque<uint16_t> model;
    uint16_t next = 0;
    for (int op = 0; op < 5000; ++op) {
      const uint32_t n = rng() % 6;
      uint16_t buf[8];
      switch (rng() % 4) {
        case 0: {
          for (uint32_t i = 0; i < n; ++i) buf[i] = next++;
          const uint32_t w = velRingWrite(&ring, buf, n);
          if (step != 0) {
            ASSERT_EQ(w, n);
          }
          ASSERT_LE(w, n);
          // A fixed ring of capacity 7 holds at most 6, so a write is cut to the free room; a
          // growing ring takes all of it.
          ASSERT_EQ(w, std::min<size_t>(n, step ? n : 6 - model.size())) << op;
          for (uint32_t i = 0; i < w; ++i) model.push_back(buf[i]);
          // The unwritten values are taken back so the model's values stay consecutive.
          next = static_cast<uint16_t>(next - (n - w));
          break;
        }
        case 1: {
          const uint32_t r = velRingRead(&ring, buf, n);
          ASSERT_EQ(r, std::min<size_t>(n, model.size()));
          for (uint32_t i = 0; i < r; ++i) {
            ASSERT_EQ(buf[i], model.front());
            model.pop_front();
          }
          break;
        }
        case 2: {
          const uint32_t skip = rng() % 4;
          const uint32_t p = velRingPeek(&ring, buf, n, skip);
          // A skip beyond the count peeks nothing; otherwise up to n elements after the skipped
          // ones.
          const size_t expect = skip > model.size() ? 0 : std::min<size_t>(n, model.size() - skip);
          ASSERT_EQ(p, expect);
          for (uint32_t i = 0; i < p; ++i) ASSERT_EQ(buf[i], model[skip + i]);
          break;
        }
        default: {
          const uint32_t s = velRingSkip(&ring, n);
          ASSERT_EQ(s, std::min<size_t>(n, model.size()));
          model.erase(model.begin(), model.begin() + s);
        }
      }
      ASSERT_EQ(velRingGetCount(&ring), model.size());
      // Space is capacity minus count in both kinds of ring, even though a fixed ring never fills
      // its last slot.
      ASSERT_EQ(velRingGetSpace(&ring), ring.capacity - model.size());
    }
    velRingTerm(&ring);
  }
}

TEST_F(VelMemoryTest, AlignedAllocation) {
  // Alignment 0 is expected to mean 16, as the check's divisor shows.
  for (size_t alignment : {0u, 16u, 64u, 4096u}) {
    void* p = velAllocatorAllocateAligned(alignment, 100, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (alignment ? alignment : 16), 0u);
    velAllocatorFreeAligned(nullptr, p);
  }
}

}  // namespace
