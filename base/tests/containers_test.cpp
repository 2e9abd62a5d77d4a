#include <gtest/gtest.h>

#include <vector>

#include "base/DArray.h"
#include "base/DBuffer.h"
#include "base/DList.h"
#include "platform/Thread.h"

using kosm::rcptr;

namespace {

struct Item {
  static int destroyed;
  int value = 0;
  ~Item() { ++destroyed; }
};
int Item::destroyed = 0;

rcptr<Item> make(int value) {
  rcptr<Item> item;
  item.New();
  item->value = value;
  return item;
}

std::vector<int> values(kosm::DList<Item>& list) {
  std::vector<int> out;
  for (auto it = list.Begin(); !(it == list.End()); it = list.Next(it))
    out.push_back(list.GetData(it)->value);
  return out;
}

TEST(DList, NewListIsEmpty) {
  kosm::DList<Item> list;
  EXPECT_TRUE(list.Begin() == list.End());
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_FALSE(list.GetFirst());
}

TEST(DList, OrderInsertAndErase) {
  kosm::DList<Item> list;
  list.AddTail(make(1));
  auto second = list.AddTail(make(2));
  list.AddTail(make(3));
  EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3}));
  list.Insert(second, make(9));
  EXPECT_EQ(values(list), (std::vector<int>{1, 9, 2, 3}));
  EXPECT_EQ(list.GetCount(), 4u);
  EXPECT_EQ(list.GetFirst()->value, 1);

  auto after = list.Erase(second);
  EXPECT_EQ(list.GetData(after)->value, 3);
  EXPECT_EQ(values(list), (std::vector<int>{1, 9, 3}));
  // The erased node stays alive for its iterator and still leads to its follower.
  EXPECT_EQ(list.GetData(list.Next(second))->value, 3);
  EXPECT_FALSE(list.GetData(second));  // its element was released

  EXPECT_TRUE(list.Erase(list.End()) == list.End());
  EXPECT_EQ(list.GetCount(), 3u);
}

TEST(DList, ErasingANodeTwiceChangesNothing) {
  kosm::DList<Item> list;
  list.AddTail(make(1));
  auto second = list.AddTail(make(2));
  list.AddTail(make(3));
  list.Erase(second);
  list.Erase(list.Begin());  // the erased node's former neighbour goes too
  auto again = list.Erase(second);
  EXPECT_EQ(list.GetData(again)->value, 3);
  EXPECT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(values(list), (std::vector<int>{3}));
  list.Clear();  // ends: the count matches the ring
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST(DList, ClearReleasesEachElementOnceAndFreesTheRing) {
  Item::destroyed = 0;
  rcptr<Item> kept = make(7);
  {
    kosm::DList<Item> list;
    list.AddTail(make(1));
    list.AddTail(kept);
    list.AddTail(make(3));
    auto iterator = list.Begin();  // an iterator outliving Clear must not keep the ring alive
    list.Clear();
    EXPECT_EQ(Item::destroyed, 2);
    EXPECT_TRUE(list.Begin() == list.End());
    EXPECT_EQ(list.GetCount(), 0u);
    list.Clear();
    list.Clear();
    list.AddTail(make(4));  // usable again; the destructor frees it
  }
  EXPECT_EQ(Item::destroyed, 3);
  EXPECT_EQ(kept.UseCount(), 1);
  // LeakSanitizer reports any node left in a counted ring.
}

uint32_t clearUnderHeldIterator(void* raw) {
  auto* destroyedOut = static_cast<int*>(raw);
  Item::destroyed = 0;
  kosm::DList<Item>::Iterator held;
  {
    kosm::DList<Item> list;
    for (int i = 0; i < 100000; ++i) list.AddTail(make(i));
    held = list.Begin();
    list.Clear();  // every node erased after `held` is now kept alive through it
  }
  held.Reset();  // releases the whole chain
  *destroyedOut = Item::destroyed;
  return 0;
}

// Releasing a long chain of erased nodes must not recurse once per node: run on a small stack.
TEST(DList, LongChainOfErasedNodesIsReleasedWithoutDeepRecursion) {
  int destroyed = -1;
  platform::Thread* thread =
      platform::threadCreate(clearUnderHeldIterator, &destroyed, 256 * 1024, false, nullptr);
  ASSERT_NE(thread, nullptr);
  platform::threadWait(thread, platform::kInfinite);
  platform::threadClose(thread);
  EXPECT_EQ(destroyed, 100000);
}

struct Counted {
  static int copies;
  rcptr<int> handle;
  Counted& operator=(const Counted& other) {
    ++copies;
    handle = other.handle;
    return *this;
  }
};
int Counted::copies = 0;

TEST(DBuffer, GrowsInWholeBlocksAndCopiesTheWholeCapacity) {
  kosm::DBuffer<Counted, 32> buffer;
  buffer.Resize(33);
  EXPECT_EQ(buffer.capacity, 64u);
  buffer[63].handle.New();
  *buffer[63].handle = 5;
  Counted::copies = 0;
  buffer.Resize(64);
  EXPECT_EQ(Counted::copies, 0);
  buffer.Resize(65);
  EXPECT_EQ(buffer.capacity, 96u);
  EXPECT_EQ(Counted::copies, 64);
  EXPECT_EQ(*buffer[63].handle, 5);
  EXPECT_EQ(buffer[63].handle.UseCount(), 1);  // the old array and its copy are gone
}

TEST(DArray, CountCapacityAndCopiesOnlyTheCount) {
  kosm::DArray<Counted, 768> array;
  array.Resize(1);
  EXPECT_EQ(array.capacity, 768u);
  EXPECT_EQ(array.count, 1u);
  array[0].handle.New();
  *array[0].handle = 11;
  array.Resize(0);
  EXPECT_EQ(array.capacity, 768u);
  EXPECT_EQ(array.count, 0u);
  array.Resize(2);
  Counted::copies = 0;
  array.Resize(769);
  EXPECT_EQ(array.capacity, 1536u);
  EXPECT_EQ(Counted::copies, 2);
  EXPECT_EQ(*array[0].handle, 11);
  EXPECT_EQ(array.count, 769u);
}

TEST(DArray, ImpossibleSizeThrowsAndKeepsTheElements) {
  kosm::DArray<int, 768> array;
  array.Resize(3);
  array[2] = 42;
  EXPECT_THROW(array.Resize(0xFFFFFFFF), std::bad_alloc);
  EXPECT_EQ(array.count, 3u);
  EXPECT_EQ(array[2], 42);
}

}  // namespace
