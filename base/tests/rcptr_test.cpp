/*
 * Exercises the counted handle rcptr: array allocation, copies, moves, borrowed memory, offsets
 * into an allocation and deleting a derived array held as its base. It also tests DAllocator's
 * fixed pool with heap fallback and the global count pool, DExcept message cutting, and DSection.
 * Tracked's static counters let each test check that every element is destroyed exactly once.
 * RcptrTest resets those counters before each test, because statics keep their values between
 * tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/DAllocator.h"
#include "base/DExcept.h"
#include "base/DObject.h"
#include "base/DSection.h"
#include "base/rcptr.h"

using kosm::rcptr;

namespace {

// alive is constructions minus destructions and destroyed counts destructor runs, so a leak and a
// double free both show up as a mismatch.
struct Tracked {
  static int alive;
  static int destroyed;
  Tracked() { ++alive; }
  ~Tracked() {
    --alive;
    ++destroyed;
  }
};
int Tracked::alive = 0;
int Tracked::destroyed = 0;

class RcptrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracked::alive = 0;
    Tracked::destroyed = 0;
  }
};

TEST_F(RcptrTest, AllocCopiesAndRelease) {
  rcptr<Tracked> a;
  a.Alloc(3);
  EXPECT_EQ(Tracked::alive, 3);
  EXPECT_EQ(a.UseCount(), 1);
  {
    rcptr<Tracked> b(a);
    rcptr<Tracked> c;
    c = b;
    EXPECT_EQ(a.UseCount(), 3);
    EXPECT_EQ(c.Get(), a.Get());
  }
  EXPECT_EQ(a.UseCount(), 1);
  EXPECT_EQ(Tracked::alive, 3);
  a.Reset();
  EXPECT_EQ(Tracked::alive, 0);
  EXPECT_EQ(Tracked::destroyed, 3);
  EXPECT_FALSE(a);

  // Alloc(0) leaves the handle empty, with no count block.
  a.Alloc(0);
  EXPECT_FALSE(a);
  EXPECT_EQ(a.GetCount(), nullptr);
}

TEST_F(RcptrTest, ReallocReleasesThePreviousArrayFirst) {
  rcptr<Tracked> a;
  a.Alloc(2);
  rcptr<Tracked> keep = a;
  // The old two-element array survives through keep, so alive is 2 + 1 = 3 until keep lets go.
  a.Alloc(1);
  EXPECT_EQ(Tracked::alive, 3);
  keep.Reset();
  EXPECT_EQ(Tracked::alive, 1);
  // New replaces the one-element array, so alive stays 1 and destroyed reaches 2 + 1 = 3.
  a.New();
  EXPECT_EQ(Tracked::alive, 1);
  EXPECT_EQ(Tracked::destroyed, 3);
}

TEST_F(RcptrTest, SelfAssignmentKeepsCountAndArray) {
  rcptr<Tracked> a;
  a.New();
  rcptr<Tracked>& alias = a;
  // Assigning the handle to itself must not release the array before taking it again.
  a = alias;
  EXPECT_EQ(a.UseCount(), 1);
  EXPECT_EQ(Tracked::alive, 1);
  a = std::move(alias);
  EXPECT_EQ(a.UseCount(), 1);
  EXPECT_EQ(Tracked::alive, 1);
}

TEST_F(RcptrTest, MoveTransfersWithoutCounting) {
  rcptr<Tracked> a;
  a.New();
  rcptr<Tracked> b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.UseCount(), 1);
  rcptr<Tracked> c;
  c.Alloc(2);
  // c's two elements are destroyed and b's one element is kept, so alive is 1.
  c = std::move(b);  // the old array of c goes
  EXPECT_EQ(Tracked::alive, 1);
  EXPECT_EQ(c.UseCount(), 1);
}

struct Link {
  rcptr<Link> next;
  Tracked mark;
};

// The source of a move may be held only by the array the destination releases.
TEST_F(RcptrTest, MoveFromInsideTheReleasedArray) {
  rcptr<Link> head;
  head.New();
  head->next.New();
  head->next->next.New();
  // The old head node is the only owner of head->next, so the move has to take the source before
  // releasing the old node. Three nodes become two.
  head = std::move(head->next);
  EXPECT_EQ(Tracked::alive, 2);
  ASSERT_TRUE(head);
  EXPECT_EQ(head.UseCount(), 1);
  EXPECT_TRUE(head->next);
  head = std::move(head->next);
  EXPECT_EQ(Tracked::alive, 1);
  EXPECT_FALSE(head->next);
  head.Reset();
  EXPECT_EQ(Tracked::alive, 0);
}

TEST_F(RcptrTest, BorrowingNeverCountsOrFrees) {
  Tracked local[2];
  {
    // Borrow wraps memory without a count. Copies stay borrowed with UseCount 0, and Reset never
    // deletes.
    auto a = rcptr<Tracked>::Borrow(local);
    rcptr<Tracked> b = a;
    rcptr<Tracked> c;
    c = b;
    EXPECT_TRUE(c.IsBorrowed());
    EXPECT_EQ(c.UseCount(), 0);
    EXPECT_EQ(c.Get(), local);
    c.Reset();
  }
  EXPECT_EQ(Tracked::alive, 2);  // LSan/ASan would also catch a delete of the stack array
  char text[] = "stack";
  // A char array or a string literal gives a borrowed handle, and Offset keeps it borrowed.
  rcptr<char> t = text;
  rcptr<char> literal = "lit";
  EXPECT_TRUE(t.IsBorrowed());
  EXPECT_EQ(literal.Offset(1).Get()[0], 'i');
  EXPECT_TRUE(literal.Offset(1).IsBorrowed());
}

TEST_F(RcptrTest, OffsetKeepsTheArrayAliveAndFreesFromItsStart) {
  rcptr<char> base;
  base.Alloc(64);
  char* start = base.Get();
  // Offset shares base's count, so UseCount is 2. The count block keeps the allocation's start,
  // and the last release frees from there.
  rcptr<char> aligned = base.Offset(16);
  EXPECT_EQ(aligned.Get(), start + 16);
  EXPECT_EQ(base.UseCount(), 2);
  base.Reset();
  EXPECT_EQ(aligned.UseCount(), 1);
  aligned[47] = 'x';  // still the same allocation (ASan)
  EXPECT_EQ(aligned.GetCount()->object, start);
  aligned.Reset();  // delete[] from start, not start + 16: ASan reports a bad free otherwise
}

struct Base : kosm::DObject {
  static int baseDestroyed;
  ~Base() override { ++baseDestroyed; }
  int tag = 1;
};
struct Derived : Base {
  static int derivedDestroyed;
  ~Derived() override { ++derivedDestroyed; }
  std::string payload = std::string(100, 'p');  // leaks (LSan) unless ~Derived runs
};
int Base::baseDestroyed = 0;
int Derived::derivedDestroyed = 0;

TEST_F(RcptrTest, DerivedArrayHeldAsBaseIsDestroyedAsDerived) {
  Base::baseDestroyed = 0;
  Derived::derivedDestroyed = 0;
  rcptr<Base> asBase;
  {
    rcptr<Derived> d;
    d.Alloc(3);
    // The base handle shares the derived array's count. Release runs ~Derived on all three
    // elements, so both counters reach 3.
    asBase = d;
    EXPECT_EQ(asBase.UseCount(), 2);
  }
  EXPECT_EQ(asBase->tag, 1);
  asBase.Reset();
  EXPECT_EQ(Derived::derivedDestroyed, 3);
  EXPECT_EQ(Base::baseDestroyed, 3);
}

TEST(DAllocator, PoolExhaustionFallsBackToTheHeapAndReusesLifo) {
  kosm::DAllocator<kosm::DRefCount, 4> pool(4, sizeof(kosm::DRefCount));
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(pool.Allocate());
  EXPECT_EQ(pool.GetUsed(), 4u);
  // GetUsed counts only pool blocks, so the heap fallback leaves it at 4.
  void* heap = pool.Allocate();  // the fifth comes from the heap
  EXPECT_EQ(pool.GetUsed(), 4u);
  for (void* b : blocks) EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(kosm::DRefCount), 0u);
  pool.Free(heap);  // goes back to the heap (ASan checks the delete)
  EXPECT_EQ(pool.GetUsed(), 4u);
  pool.Free(blocks[1]);
  pool.Free(blocks[3]);
  EXPECT_EQ(pool.GetUsed(), 2u);
  // blocks[3] was freed after blocks[1], so it comes back first.
  EXPECT_EQ(pool.Allocate(), blocks[3]);  // the block freed last comes first
  EXPECT_EQ(pool.Allocate(), blocks[1]);
  for (void* b : blocks) pool.Free(b);
  EXPECT_EQ(pool.GetUsed(), 0u);
}

TEST(DAllocator, WrongBlockSizeOrNoBodyHandsOutOnlyHeapBlocks) {
  // Blocks too small for the type disable the pool: every Allocate goes to the heap.
  kosm::DAllocator<kosm::DRefCount, 4> wrong(4, 8);  // sizeof(DRefCount) is 24 on 64-bit
  void* a = wrong.Allocate();
  EXPECT_EQ(wrong.GetUsed(), 0u);
  wrong.Free(a);
  kosm::DAllocator<kosm::DRefCount, 4> none(4, 0);
  EXPECT_EQ(none.GetCapacity(), 0u);
  void* b = none.Allocate();
  none.Free(b);
}

TEST(DAllocator, GlobalCountPoolOverflowsToTheHeap) {
  kosm::DRefCountPool& pool = kosm::GetRefCountPool();
  EXPECT_EQ(pool.GetCapacity(), 4096u);
  const uint32_t before = pool.GetUsed();
  // With before blocks already taken, the pool fills after 4096 - before handles. The rest,
  // including the last, get heap blocks.
  std::vector<rcptr<int>> handles(4097 + before);
  for (auto& h : handles) h.New();
  EXPECT_EQ(pool.GetUsed(), 4096u);
  handles.back().Reset();  // a heap block
  EXPECT_EQ(pool.GetUsed(), 4096u);
  // The first handle was allocated while pool blocks remained, so freeing it drops the count to
  // 4095.
  handles.front().Reset();
  EXPECT_EQ(pool.GetUsed(), 4095u);
  handles.clear();
  EXPECT_EQ(pool.GetUsed(), before);
}

TEST(DExcept, MessageIsCutAt255Characters) {
  std::string longText(300, 'a');
  // Index 254 is the 255th character, the last one kept.
  longText[254] = 'z';
  kosm::DExcept e(longText.c_str());
  EXPECT_EQ(std::string(e.GetMessage()), std::string(254, 'a') + "z");
  kosm::DExcept copy(e);
  EXPECT_EQ(std::string(copy.GetMessage()).size(), 255u);
  // A null message gives an empty string, and DExceptFile's default message is its class name.
  EXPECT_STREQ(kosm::DExcept(nullptr).GetMessage(), "");
  try {
    throw kosm::DExceptFile();
  } catch (const kosm::DExcept& caught) {
    EXPECT_STREQ(caught.GetMessage(), "DExceptFile");
  }
}

// Used from another global's initialiser, before any constructor of this file could have run.
extern kosm::DSection earlySection;
// Runs during the dynamic initialisation of earlyResult. It shows that nested Enter/Leave pairs
// and a pooled count allocation already work at that point.
bool earlyUse() {
  earlySection.Enter();
  earlySection.Enter();
  earlySection.Leave();
  earlySection.Leave();
  rcptr<int> handle;  // the count pool is usable this early too
  handle.Alloc(4);
  return earlySection.IsInitialised();
}
bool earlyResult = earlyUse();
// constinit makes this a static initialisation, done before any dynamic initialiser such as
// earlyResult's.
constinit kosm::DSection earlySection;

TEST(DSection, StaticSectionWorksFromAnEarlierInitialiser) {
  EXPECT_TRUE(earlyResult);
  EXPECT_TRUE(earlySection.IsInitialised());
}

TEST(DSection, FirstLeaveOnlyInitialises) {
  kosm::DSection s;
  EXPECT_FALSE(s.IsInitialised());
  s.Leave();  // nothing held: must not unlock
  EXPECT_TRUE(s.IsInitialised());
  s.Enter();
  s.Enter();
  s.Leave();
  s.Leave();
  // Another thread can take it now.
  bool taken = false;
  // The thread can take the lock only if the nested Enters were balanced by Leaves; otherwise join
  // would wait for ever.
  std::thread t([&] {
    kosm::DSectionLock lock(s);
    taken = true;
  });
  t.join();
  EXPECT_TRUE(taken);
}

}  // namespace
