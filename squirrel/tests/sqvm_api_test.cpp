// C API of the script VM: stack effects and errors, natives with typemasks, classes with type tags and
// release hooks, suspend/wake-up, the error handler and call stack, weak references, table placement,
// the collector and host exceptions unwinding through script frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "squirrel/sqstate.h"
#include "squirrel/sqstring.h"
#include "squirrel/sqtable.h"
#include "squirrel/squirrel.h"
#include "squirrel/sqvm.h"
#include "squirrel/tests/ScriptTestSupport.h"

namespace {

using sqtest::narrow;
using sqtest::printed;
using sqtest::wide;

// Fixture that gives each test a fresh VM with a 1024-slot stack and routes script print output
// into sqtest::printed(). The helpers convert narrow test strings to the VM's 16-bit characters,
// then compile, run or register natives. TearDown closes the VM only while v is non-null, because
// a test may close it itself and reset v to nullptr.
class SqApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the VM exists, so printed() holds only this test's output.
    printed().clear();
    v = sq_open(1024);
    sq_setprintfunc(v, sqtest::collectPrint);
  }
  void TearDown() override {
    // A test that calls sq_close itself sets v to nullptr so the VM is not closed twice.
    if (v) sq_close(v);
  }
  // Compiles src and leaves the main closure on the stack.
  void compile(const std::string& src) {
    // The length handed to sq_compilebuffer is the count of 16-bit code units in s, not a byte
    // count.
    std::u16string s = wide(src);
    // A failed ASSERT inside a void helper returns only from compile, not from the calling test;
    // callers must check HasFatalFailure.
    ASSERT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(v, s.data(), static_cast<SQInteger>(s.size()), u"test.nut", SQTrue)))
        << lastError();
  }
  // Compiles and runs src with the root table as this.
  SQRESULT run(const std::string& src) {
    compile(src);
    // Without this check, run would push the root table and call whatever value happens to sit on
    // top of the stack after a failed compile.
    if (HasFatalFailure()) return SQ_ERROR;
    // The root table becomes the main closure's this, and it is the only argument passed.
    sq_pushroottable(v);
    // One parameter (the this) and no return value pushed; raise-error is on, so an installed
    // error handler sees runtime failures.
    SQRESULT r = sq_call(v, 1, SQFalse, SQTrue);
    // Removes the main closure that compile left behind.
    sq_pop(v, 1);
    return r;
  }
  std::string lastError() { return sqtest::lastError(v); }
  std::string stringAt(SQInteger idx) {
    const SQChar* s = nullptr;
    // A non-string yields a marker text rather than failing, so mismatches show up in the EXPECT
    // that follows.
    if (SQ_FAILED(sq_getstring(v, idx, &s))) return "<not a string>";
    return narrow(s);
  }
  void pushString(const std::string& s) {
    std::u16string w = wide(s);
    // A length of -1 makes sq_pushstring measure the string up to its terminator.
    sq_pushstring(v, w.c_str(), -1);
  }
  // Leaves the stack as it found it: it pushes the root table, the key and a native closure
  // without free variables, creates the slot, then pops the root.
  void setGlobalNative(const char* name, SQFUNCTION f) {
    sq_pushroottable(v);
    pushString(name);
    sq_newclosure(v, f, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
  }
  HSQUIRRELVM v = nullptr;
};

// ---- strings and table placement ----------------------------------------------------------------

TEST(SqObjectModel, StringHashVectors) {
  // Each row pins sq_hashstring for one input; the table-placement tests further down depend on
  // these exact hashes, because slot position follows the hash.
  struct Row {
    std::u16string s;
    SQHash h;
  } rows[] = {{u"", 0x00000000},
              {u"a", 0x00000080},
              {u"this", 0x0078D858},
              {u"print", 0x1104FD0A},
              {u"constructor", 0xCBA96339},
              {u"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ", 0x3BAE50E4}};
  for (const Row& r : rows) {
    // The length is passed explicitly rather than letting the function measure it.
    EXPECT_EQ(sq_hashstring(r.s.data(), static_cast<SQInteger>(r.s.size())), r.h) << narrow(r.s.c_str());
  }
}

// Collects the keys of the container at idx in sq_next order, writing integer keys as decimal
// text. idx must be a negative index: pushing the iterator moves the container one slot further
// down, hence idx - 1.
std::vector<std::string> keyOrder(HSQUIRRELVM v, SQInteger idx) {
  std::vector<std::string> keys;
  sq_pushnull(v);
  // Each successful sq_next pushes the key and the value and advances the iterator in place; it
  // fails once the keys are exhausted.
  while (SQ_SUCCEEDED(sq_next(v, idx - 1))) {
    if (sq_gettype(v, -2) == OT_STRING) {
      const SQChar* s;
      sq_getstring(v, -2, &s);
      keys.push_back(narrow(s));
    } else {
      SQInteger n;
      sq_getinteger(v, -2, &n);
      keys.push_back(std::to_string(n));
    }
    sq_pop(v, 2);  // the iterator stays on top, still at idx
  }
  // Drops the iterator, so the stack is balanced again.
  sq_pop(v, 1);
  return keys;
}

// The same nine string keys are inserted in the same order into two tables: one grown from empty
// and one created with room for nine. Both must iterate in the expected order, which pins the
// placement produced by hash and growth.
TEST_F(SqApi, TablePlacementMatchesReferenceOrder) {
  const char* names[] = {"z", "a", "m", "b", "x", "c", "q", "long_key_name", "k2"};
  const std::vector<std::string> expected = {"a", "c", "b", "k2", "long_key_name", "x", "z", "m", "q"};
  // Built slot by slot from an empty table.
  sq_newtable(v);
  for (int i = 0; i < 9; i++) {
    pushString(names[i]);
    sq_pushinteger(v, i);
    ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
  }
  EXPECT_EQ(keyOrder(v, -1), expected);
  sq_pop(v, 1);
  // A literal of nine entries starts with 16 nodes.
  sq_pushobject(v, SQObjectPtr(SQTable::Create(v->_sharedstate, 9)));
  for (int i = 0; i < 9; i++) {
    pushString(names[i]);
    sq_pushinteger(v, i);
    sq_newslot(v, -3, SQFalse);
  }
  EXPECT_EQ(keyOrder(v, -1), expected);
  sq_pop(v, 1);
  sq_newtable(v);
  // Ten integer keys 0, 7, ..., 63, each mapped to its index; their pinned iteration order checks
  // placement for integer hashes.
  for (int i = 0; i < 10; i++) {
    sq_pushinteger(v, i * 7);
    sq_pushinteger(v, i);
    sq_newslot(v, -3, SQFalse);
  }
  EXPECT_EQ(keyOrder(v, -1),
            (std::vector<std::string>{"0", "49", "35", "21", "7", "56", "42", "28", "14", "63"}));
  sq_pop(v, 1);
}

TEST_F(SqApi, TableRemovalRehashRules) {
  // hold owns a reference for the rest of the test, so the raw pointer t stays valid throughout.
  SQTable* t = SQTable::Create(v->_sharedstate, 8);
  SQObjectPtr hold(t);
  // Seven keys in eight nodes, which is more than three quarters full.
  for (SQInteger i = 0; i < 7; i++) t->NewSlot(SQObjectPtr(i), SQObjectPtr(i));
  ASSERT_EQ(t->_numofnodes, 8);
  // Still at least 3/4 full after a removal: the table grows.
  t->Remove(SQObjectPtr(SQInteger(0)));
  EXPECT_EQ(t->_numofnodes, 16);
  EXPECT_EQ(t->CountUsed(), 6);
  // Removing keys 1 through 5 leaves only key 6, and the table shrinks below 16 nodes.
  for (SQInteger i = 1; i < 6; i++) t->Remove(SQObjectPtr(i));
  EXPECT_LT(t->_numofnodes, 16);
  SQObjectPtr val;
  // The surviving key remains reachable through every rehash caused by the removals.
  EXPECT_TRUE(t->Get(SQObjectPtr(SQInteger(6)), val));
  EXPECT_EQ(_integer(val), 6);
  // Keys of different types never collide: 1, 1.0 and true are three slots.
  t->NewSlot(SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(10)));
  t->NewSlot(SQObjectPtr(1.0f), SQObjectPtr(SQInteger(11)));
  t->NewSlot(SQObjectPtr(true), SQObjectPtr(SQInteger(12)));
  // Four slots: key 6 plus the integer, float and bool keys just added.
  EXPECT_EQ(t->CountUsed(), 4);
  // Float keys hash by their x86 truncation: out of range gives INT_MIN, so node 0.
  EXPECT_EQ(sq_hashobj(SQObjectPtr(1e10f)), 0x80000000u);
  // -2.9 truncates toward zero to -2, which is then reinterpreted as an unsigned hash.
  EXPECT_EQ(sq_hashobj(SQObjectPtr(-2.9f)), static_cast<SQHash>(-2));
}

// NewSlot tells a new key from a present one, also for the insert that finds no free node and grows
// the table first.
TEST_F(SqApi, TableNewSlotReportsNewKeysThroughGrowth) {
  // Starts from a table created with zero nodes requested, so the 100 inserts have to pass through
  // several growths.
  SQTable* t = SQTable::Create(v->_sharedstate, 0);
  SQObjectPtr hold(t);
  // Counts the inserts that changed the node count, meaning the ones that had to grow the table
  // first.
  SQInteger grown = 0;
  for (SQInteger i = 0; i < 100; i++) {
    const SQInteger before = t->_numofnodes;
    // True reports a key that was not present before, including when the insert had to grow the
    // table first.
    EXPECT_TRUE(t->NewSlot(SQObjectPtr(i), SQObjectPtr(i * 2))) << i;
    if (t->_numofnodes != before) grown++;
    // The same key again returns false but still replaces the value, as the 297 read back below
    // shows.
    EXPECT_FALSE(t->NewSlot(SQObjectPtr(i), SQObjectPtr(i * 3))) << i;
  }
  EXPECT_GT(grown, 3);
  EXPECT_EQ(t->CountUsed(), 100);
  SQObjectPtr val;
  ASSERT_TRUE(t->Get(SQObjectPtr(SQInteger(99)), val));
  // 297 is 99 * 3, the value from the second NewSlot, which confirms the overwrite.
  EXPECT_EQ(_integer(val), 297);
}

// Iteration order is node order, which scripts see through foreach: every sequence of inserts, removals,
// growths, shrinks, clears and clones must leave the keys in the same order (and the table at the same
// size) as the placement always has. Each row's figure is a digest of the resulting key order.
TEST_F(SqApi, TableOrderAfterEditSequences) {
  // String keys are created in the VM's shared state, so equal text gives equal hashes.
  SQSharedState* ss = v->_sharedstate;
  // Maps a kind and an index to a key: kind 0 is integer i, kind 1 is the string "key" + i, kind 2
  // is the float i * 0.5, and any other kind is the integer -i * 37. For i = 3: "key3", 1.5 or
  // -111.
  auto key = [&](int kind, SQInteger i) -> SQObjectPtr {
    switch (kind) {
      case 0:
        return SQObjectPtr(i);
      case 1: {
        std::u16string s = wide("key" + std::to_string(i));
        return SQObjectPtr(SQString::Create(ss, s.data(), static_cast<SQInteger>(s.size())));
      }
      case 2:
        return SQObjectPtr(static_cast<SQFloat>(i) * 0.5f);
      default:
        return SQObjectPtr(-i * 37);
    }
  };
  // Digest of the key order (type and payload of each key, in iteration order) and the node count.
  auto digest = [](SQTable* t) {
    uint64_t h = 1469598103934665603ull;
    // Folds the eight bytes of x into h, lowest byte first, with an xor followed by a multiply.
    auto mix = [&h](uint64_t x) {
      for (int b = 0; b < 8; b++) {
        h ^= (x >> (b * 8)) & 0xFF;
        h *= 1099511628211ull;
      }
    };
    SQObjectPtr k, val;
    SQInteger pos = 0;
    // Next returns the position after the entry it filled in, or a negative value when no entry
    // remains.
    while ((pos = t->Next(pos, k, val)) >= 0) {
      mix(static_cast<uint64_t>(k._type));
      // String keys contribute their stored hash rather than their pointer, because the pointer
      // differs from run to run.
      mix(k._type == OT_STRING ? _string(k)->_hash : static_cast<uint64_t>(k._unVal.raw));
      mix(static_cast<uint64_t>(_integer(val)));
    }
    mix(static_cast<uint64_t>(t->_numofnodes));
    mix(static_cast<uint64_t>(t->CountUsed()));
    return h;
  };
  struct Row {
    const char* what;
    int initial;     // nodes asked for at creation
    int kinds;       // key kinds used, cycled: 1 ints, 2 ints and strings, 4 all four
    int inserts;     // keys 0..inserts-1
    int removeStep;  // n > 0: every n-th key removed afterwards; n < 0: all but every -n-th; 0: none
    int reinserts;   // keys re-added after the removals
    int finish;      // 0 nothing, 1 clear and refill 5, 2 clone
    uint64_t expected;
  };
  const Row rows[] = {
      {"three ints", 0, 1, 3, 0, 0, 0, 3531233071226861601ull},
      {"grow to 16", 0, 1, 12, 0, 0, 0, 17213271444994312631ull},
      {"ints past 1024", 0, 1, 700, 0, 0, 0, 4051103176009007529ull},
      {"strings and ints", 0, 2, 300, 0, 0, 0, 883175215422950327ull},
      {"all kinds", 0, 4, 257, 0, 0, 0, 5841742965800805963ull},
      {"sized at creation", 40, 4, 37, 0, 0, 0, 10044911647727429181ull},
      {"every other removed", 0, 2, 700, 2, 0, 0, 7718565056708452915ull},
      {"most removed: shrinks", 0, 4, 400, -9, 0, 0, 10083161645178242138ull},
      {"removed then re-added", 0, 4, 200, 3, 150, 0, 7553749428973540996ull},
      {"chains keep removed nodes", 0, 1, 96, 5, 40, 0, 17085019599824353119ull},
      {"cleared and refilled", 0, 4, 100, 0, 0, 1, 15537534953554974214ull},
      {"clone after removals", 0, 4, 180, 4, 30, 2, 673296129466342517ull},
  };
  for (const Row& r : rows) {
    // Every row starts from a fresh table; hold keeps it alive until the next iteration replaces
    // it.
    SQTable* t = SQTable::Create(ss, r.initial);
    SQObjectPtr hold(t);
    for (SQInteger i = 0; i < r.inserts; i++)
      t->NewSlot(key(static_cast<int>(i % r.kinds), i), SQObjectPtr(i));
    if (r.removeStep) {
      for (SQInteger i = 0; i < r.inserts; i++) {
        // A positive step removes keys where i % step == 0. A negative step removes the rest: with
        // -9 and 400 inserts, only 0, 9, ..., 396 stay, which is 45 keys.
        if ((i % r.removeStep == 0) == (r.removeStep > 0)) t->Remove(key(static_cast<int>(i % r.kinds), i));
      }
    }
    for (SQInteger i = 0; i < r.reinserts; i++) {
      // Keys are re-added counting down by two from the last one. With 200 inserts and 150
      // reinserts, k runs 199, 197, ..., 1, and the 50 steps with negative k are skipped. Keys
      // that were never removed are overwritten instead.
      SQInteger k = r.inserts - 1 - i * 2;
      // Values of k + 1000 make re-added entries differ in the digest from the originals.
      if (k >= 0) t->NewSlot(key(static_cast<int>(k % r.kinds), k), SQObjectPtr(k + 1000));
    }
    if (r.finish == 1) {
      t->Clear();
      // After Clear, the five keys 0 to 4 refill the table with their kinds cycled as before.
      for (SQInteger i = 0; i < 5; i++) t->NewSlot(key(static_cast<int>(i % r.kinds), i), SQObjectPtr(i));
    } else if (r.finish == 2) {
      // Assigning the clone to hold releases the original table; t is repointed at the clone, so
      // the digest reads the copy.
      hold = SQObjectPtr(t->Clone());
      t = _table(hold);
    }
    EXPECT_EQ(digest(t), r.expected) << r.what;
  }
}

// ---- stack and slots ----------------------------------------------------------------------------

TEST_F(SqApi, StackFunctions) {
  // base is the stack height before the test, so the stack can be restored afterwards.
  SQInteger base = sq_gettop(v);
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  sq_pushinteger(v, 3);
  // Removes the 2, leaving 1 below 3.
  sq_remove(v, -2);
  SQInteger n;
  sq_getinteger(v, -1, &n);
  EXPECT_EQ(n, 3);
  sq_getinteger(v, -2, &n);
  EXPECT_EQ(n, 1);
  // Raising the top pads the stack with nulls.
  sq_settop(v, base + 4);
  EXPECT_EQ(sq_gettop(v), base + 4);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_settop(v, base);
  EXPECT_EQ(sq_gettop(v), base);
  // Any nonzero value is stored as SQTrue.
  sq_pushbool(v, 7);
  SQBool b;
  ASSERT_EQ(sq_getbool(v, -1, &b), SQ_OK);
  EXPECT_EQ(b, SQTrue);
  // A bool is not converted to an integer.
  EXPECT_EQ(sq_getinteger(v, -1, &n), SQ_ERROR);
  sq_pushfloat(v, -2.75f);
  // A float is read as an integer by truncation toward zero: -2.75 gives -2.
  ASSERT_EQ(sq_getinteger(v, -1, &n), SQ_OK);
  EXPECT_EQ(n, -2);
  // sq_cmp: positive when the top is greater.
  sq_pushinteger(v, 5);
  EXPECT_GT(sq_cmp(v), 0);
  // A null pointer pushes null rather than a string.
  sq_pushstring(v, nullptr, -1);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_settop(v, base);
}

TEST_F(SqApi, GetSetErrorsAndStackEffects) {
  sq_newtable(v);
  SQInteger top = sq_gettop(v);
  pushString("k");
  // sq_get pops the key even when the lookup fails.
  EXPECT_EQ(sq_get(v, -2), SQ_ERROR);
  EXPECT_EQ(lastError(), "the index doesn't exist");
  EXPECT_EQ(sq_gettop(v), top);  // key popped
  pushString("k");
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_set(v, -3), SQ_ERROR);  // set never creates
  EXPECT_EQ(lastError(), "the index 'k' does not exist");
  // A failed sq_set leaves both the key and the value, which lets sq_rawset consume them on the
  // next line.
  EXPECT_EQ(sq_gettop(v), top + 2);  // nothing popped
  // sq_rawset creates the missing slot and pops the key and the value.
  EXPECT_EQ(sq_rawset(v, -3), SQ_OK);
  EXPECT_EQ(sq_gettop(v), top);
  pushString("k");
  ASSERT_EQ(sq_get(v, -2), SQ_OK);
  SQInteger n;
  sq_getinteger(v, -1, &n);
  EXPECT_EQ(n, 1);
  sq_pop(v, 1);
  // Default delegate through sq_get, not through sq_rawget.
  pushString("len");
  // "len" is not a slot of the table; sq_get finds it in the table default delegate.
  EXPECT_EQ(sq_get(v, -2), SQ_OK);
  EXPECT_EQ(sq_gettype(v, -1), OT_NATIVECLOSURE);
  sq_pop(v, 1);
  pushString("len");
  // sq_rawget skips delegates, fails, and still pops the key.
  EXPECT_EQ(sq_rawget(v, -2), SQ_ERROR);
  EXPECT_EQ(sq_gettop(v), top);
  // rawdeleteslot without pushval leaves the key.
  pushString("k");
  EXPECT_EQ(sq_rawdeleteslot(v, -2, SQFalse), SQ_OK);
  EXPECT_EQ(sq_gettop(v), top + 1);
  sq_pop(v, 1);
  EXPECT_EQ(sq_getsize(v, -1), 0);
  // deleteslot of a missing key fails and leaves the key.
  pushString("nope");
  // The key remains after the failure and is popped two lines below.
  EXPECT_EQ(sq_deleteslot(v, -2, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "the index 'nope' does not exist");
  EXPECT_EQ(sq_gettop(v), top + 1);
  sq_pop(v, 1);
  // newslot on a non-container: SQ_OK and nothing popped.
  sq_pushinteger(v, 5);
  pushString("a");
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
  EXPECT_EQ(sq_gettop(v), top + 3);
  sq_pop(v, 3);
  pushString("x");
  // The target index -1 is the string "x" itself, which rawget refuses. The key is popped even so,
  // which puts the empty table back on top for the sq_getsize that follows.
  EXPECT_EQ(sq_rawget(v, -1), SQ_ERROR);
  EXPECT_EQ(lastError(), "rawget works only on array/table/instance and class");
  EXPECT_EQ(sq_getsize(v, -1), 0);
  sq_pushinteger(v, 3);
  EXPECT_EQ(sq_getsize(v, -1), -1);
  EXPECT_EQ(lastError(), "unexpected type integer");
  // Pops the integer 3 and the table.
  sq_pop(v, 2);
}

TEST_F(SqApi, ArrayFunctions) {
  // A new array of size 2 is filled with nulls.
  sq_newarray(v, 2);
  EXPECT_EQ(sq_getsize(v, -1), 2);
  sq_pushinteger(v, 7);
  ASSERT_EQ(sq_arrayappend(v, -2), SQ_OK);
  EXPECT_EQ(sq_getsize(v, -1), 3);
  sq_pushinteger(v, 9);
  // Position 9 lies past the end. The value is popped even on this failure, which is why 9 is
  // pushed again.
  EXPECT_EQ(sq_arrayinsert(v, -2, 9), SQ_ERROR);
  EXPECT_EQ(lastError(), "index out of range");
  EXPECT_EQ(sq_getsize(v, -1), 3);
  sq_pushinteger(v, 9);
  // The array becomes [9, null, null, 7].
  EXPECT_EQ(sq_arrayinsert(v, -2, 0), SQ_OK);
  EXPECT_EQ(sq_arrayremove(v, -1, 10), SQ_ERROR);
  EXPECT_EQ(sq_arrayresize(v, -1, -1), SQ_ERROR);
  EXPECT_EQ(lastError(), "negative size");
  // Removes the last element, 7, and pushes it because pushval is true.
  ASSERT_EQ(sq_arraypop(v, -1, SQTrue), SQ_OK);
  SQInteger n;
  sq_getinteger(v, -1, &n);
  EXPECT_EQ(n, 7);
  sq_pop(v, 1);
  // Reverses [9, null, null] into [null, null, 9], so index 2 holds 9.
  sq_arrayreverse(v, -1);
  sq_pushinteger(v, 2);
  ASSERT_EQ(sq_get(v, -2), SQ_OK);
  sq_getinteger(v, -1, &n);
  EXPECT_EQ(n, 9);
  sq_pop(v, 1);
  ASSERT_EQ(sq_clear(v, -1), SQ_OK);
  // Popping an empty array fails, with the message checked next.
  EXPECT_EQ(sq_arraypop(v, -1, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "empty array");
  sq_pop(v, 1);
}

TEST_F(SqApi, ContainerDelegateAndClosureFunctions) {
  SQInteger top = sq_gettop(v);
  // Type errors render the value as in messages.
  sq_pushinteger(v, 5);
  const SQChar* str;
  EXPECT_EQ(sq_getstring(v, -1, &str), SQ_ERROR);
  // The received value appears in the message as its text, here 5.
  EXPECT_EQ(lastError(), "wrong argument type, expected 'string' got '5'");
  EXPECT_EQ(sq_clone(v, -1), SQ_ERROR);
  EXPECT_EQ(lastError(), "unexpected type integer");
  sq_pushroottable(v);
  sq_pushnull(v);
  // Null is accepted as a root table and popped; the root table pushed just before stays below it.
  EXPECT_EQ(sq_setroottable(v), SQ_OK);  // null is accepted
  sq_pushinteger(v, 1);
  // A failed sq_setroottable leaves the integer, so sq_setconsttable sees the same integer.
  EXPECT_EQ(sq_setroottable(v), SQ_ERROR);
  EXPECT_EQ(lastError(), "ivalid type");
  EXPECT_EQ(sq_setconsttable(v), SQ_ERROR);
  EXPECT_EQ(lastError(), "ivalid type, expected table");
  sq_pop(v, 1);
  // The saved root table is now on top again and is reinstalled.
  EXPECT_EQ(sq_setroottable(v), SQ_OK);  // the original root back
  sq_settop(v, top);
  EXPECT_EQ(sq_getdefaultdelegate(v, OT_USERDATA), SQ_ERROR);
  EXPECT_EQ(lastError(), "the type doesn't have a default delegate");
  // Pushes the float default delegate, which holds tointeger.
  ASSERT_EQ(sq_getdefaultdelegate(v, OT_FLOAT), SQ_OK);
  sq_pushstring(v, u"tointeger", -1);
  EXPECT_EQ(sq_rawget(v, -2), SQ_OK);
  sq_settop(v, top);
  // Delegates: tables and userdata only; a cycle is refused.
  sq_newtable(v);
  sq_newtable(v);
  sq_push(v, -2);
  // The copy of the first table becomes the delegate of the second and is popped.
  ASSERT_EQ(sq_setdelegate(v, -2), SQ_OK);  // -1 delegates to -2
  sq_push(v, -1);
  // The second table already delegates to the first, so making it the first table's delegate would
  // close a cycle.
  EXPECT_EQ(sq_setdelegate(v, -3), SQ_ERROR);
  EXPECT_EQ(lastError(), "delagate cycle");
  // The failed sq_setdelegate left its argument, which is popped here.
  sq_pop(v, 1);
  ASSERT_EQ(sq_getdelegate(v, -1), SQ_OK);
  HSQOBJECT d, first;
  sq_getstackobj(v, -1, &d);
  sq_getstackobj(v, -3, &first);
  // The delegate pushed back is the first table itself, not a copy of it.
  EXPECT_EQ(d._unVal.pRefCounted, first._unVal.pRefCounted);
  sq_pop(v, 1);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_getdelegate(v, -1), SQ_ERROR);
  EXPECT_EQ(lastError(), "wrong type");
  sq_settop(v, top);
  // Closures: info, free variables, environments.
  ASSERT_EQ(run("function f(a, b) : (top) { return this.k + a + b + top; }"), SQ_ERROR);  // top is undefined
  // mk returns a closure that captures z = 1; it is stored in the root as f, and top becomes 100
  // in the root.
  ASSERT_EQ(run("top <- 100; function mk() { local z = 1; return function(a, b) : (z) { return this.k + a + "
                "b + z; }; } f <- mk();"),
            SQ_OK)
      << lastError();
  sq_pushroottable(v);
  sq_pushstring(v, u"f", -1);
  ASSERT_EQ(sq_get(v, -2), SQ_OK);
  SQUnsignedInteger np = 0, nf = 0;
  ASSERT_EQ(sq_getclosureinfo(v, -1, &np, &nf), SQ_OK);
  // Three parameters: the implicit this plus a and b. One free variable: z.
  EXPECT_EQ(np, 3u);
  EXPECT_EQ(nf, 1u);
  const SQChar* fvname = sq_getfreevariable(v, -1, 0);
  ASSERT_NE(fvname, nullptr);
  EXPECT_EQ(narrow(fvname), "z");
  sq_pop(v, 1);
  // Index 1 lies past the single free variable, so no name is returned.
  EXPECT_EQ(sq_getfreevariable(v, -1, 1), nullptr);
  sq_pushinteger(v, 1000);
  // Replaces z with 1000 and pops the value.
  ASSERT_EQ(sq_setfreevariable(v, -2, 0), SQ_OK);
  sq_pushinteger(v, 0);
  // The failure leaves the value, which the next pop removes.
  EXPECT_EQ(sq_setfreevariable(v, -2, 5), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid free var index");
  sq_pop(v, 1);
  sq_newtable(v);
  sq_pushstring(v, u"k", -1);
  sq_pushinteger(v, 10000);
  sq_newslot(v, -3, SQFalse);
  sq_push(v, -1);                       // the environment is held weakly: keep it alive
  ASSERT_EQ(sq_bindenv(v, -3), SQ_OK);  // pops the table, pushes the bound copy
  sq_pushroottable(v);
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  // this.k comes from the bound environment rather than from the root passed as this: 10000 + 1 +
  // 2 + 1000 = 11003.
  ASSERT_EQ(sq_call(v, 3, SQTrue, SQTrue), SQ_OK) << lastError();
  SQInteger n;
  sq_getinteger(v, -1, &n);
  EXPECT_EQ(n, 11003);
  sq_settop(v, top);
  sq_pushinteger(v, 1);
  sq_newtable(v);
  EXPECT_EQ(sq_bindenv(v, -2), SQ_ERROR);
  EXPECT_EQ(lastError(), "the target is not a closure");
  sq_pushinteger(v, 2);
  // An integer given as the environment is refused with its own message.
  EXPECT_EQ(sq_bindenv(v, -3), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid environment");
  sq_settop(v, top);
  // sq_move between VMs of one state; sq_call on a non-callable keeps the last error.
  HSQUIRRELVM t = sq_newthread(v, 16);
  sq_pushinteger(t, 77);
  // Copies the value at t's index -1 onto v's stack.
  sq_move(v, t, -1);
  sq_getinteger(v, -1, &n);
  EXPECT_EQ(n, 77);
  sq_throwerror(v, u"previous");
  sq_pushinteger(v, 3);
  EXPECT_EQ(sq_call(v, 1, SQFalse, SQFalse), SQ_ERROR);
  // Calling a non-callable fails without replacing the error thrown just before.
  EXPECT_EQ(lastError(), "previous");
  sq_settop(v, top);
}

TEST_F(SqApi, GeneratorsThroughTheApi) {
  ASSERT_EQ(run("function gen() { yield 1; yield 2; return 3; }"), SQ_OK);
  sq_pushroottable(v);
  sq_pushstring(v, u"gen", -1);
  sq_get(v, -2);
  sq_pushroottable(v);
  // Calling a generator function runs none of its body; it returns the generator object.
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQTrue), SQ_OK);
  ASSERT_EQ(sq_gettype(v, -1), OT_GENERATOR);
  std::vector<SQInteger> got;
  for (int i = 0; i < 3; i++) {
    // Each resume pushes the yielded value; the third resume pushes the return value 3.
    ASSERT_EQ(sq_resume(v, SQTrue, SQFalse), SQ_OK);
    SQInteger n = 0;
    sq_getinteger(v, -1, &n);
    got.push_back(n);
    sq_pop(v, 1);
  }
  EXPECT_EQ(got, (std::vector<SQInteger>{1, 2, 3}));
  EXPECT_EQ(sq_resume(v, SQTrue, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "resuming dead generator");
  sq_pushnull(v);
  EXPECT_EQ(sq_next(v, -2), SQ_ERROR);
  EXPECT_EQ(lastError(), "cannot iterate a generator");
  // Pops the root, the gen closure, the generator and the null iterator.
  sq_pop(v, 4);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_resume(v, SQTrue, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "only generators can be resumed");
  sq_pop(v, 1);
}

// ---- natives, typemasks and free variables -----------------------------------------------------

SQInteger nativeSum(HSQUIRRELVM v) {
  // Reads every argument after the this (index 1) as a decimal digit: 1, 2, 4, 3 gives 1243. A
  // non-integer argument leaves n at 0 and adds a zero digit.
  SQInteger top = sq_gettop(v), sum = 0;
  for (SQInteger i = 2; i <= top; i++) {
    SQInteger n = 0;
    sq_getinteger(v, i, &n);
    sum = sum * 10 + n;
  }
  sq_pushinteger(v, sum);
  // Returning 1 tells the VM that one value, the pushed sum, is the result.
  return 1;
}

TEST_F(SqApi, NativeClosureChecksAndFreeVariables) {
  // nparams counts the this. A positive value is an exact count, a negative one a minimum: -3
  // accepts f(1, 2) but not f(1). SQ_MATCHTYPEMASKSTRING takes the count from the mask.
  struct Row {
    SQInteger nparams;
    const char* mask;
    const char* script;
    const char* error;  // nullptr: the call succeeds
  } rows[] = {
      {2, nullptr, "f(1)", nullptr},
      {2, nullptr, "f(1, 2)", "wrong number of parameters"},
      {-2, nullptr, "f(1, 2, 3)", nullptr},
      {-3, nullptr, "f(1)", "wrong number of parameters"},
      {-3, nullptr, "f(1, 2)", nullptr},
      {3, nullptr, "f(1)", "wrong number of parameters"},
      // The count is checked before the types.
      {2, ".n", "f(\"a\", 2)", "wrong number of parameters"},
      {SQ_MATCHTYPEMASKSTRING, ".n", "f(\"a\")",
       "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      {0, "tn", "f(1)", "parameter 0 has an invalid type 'instance' ; expected: 'table'"},
      {0, ". i|s c", "f(1, 2)", "parameter 2 has an invalid type 'integer' ; expected: 'function|function'"},
      {0, ".r", "f(1)", "parameter 1 has an invalid type 'integer' ; expected: ''"},
  };
  for (const Row& r : rows) {
    sq_pushroottable(v);
    pushString("f");
    sq_newclosure(v, nativeSum, 0);
    // m keeps the converted mask alive until sq_setparamscheck has read it.
    std::u16string m = r.mask ? wide(r.mask) : std::u16string();
    ASSERT_EQ(sq_setparamscheck(v, r.nparams, r.mask ? m.c_str() : nullptr), SQ_OK);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    std::string src =
        std::string(r.mask && r.mask[0] == 't' ? "class C { function m() { return f(1); } } C().m();" : "") +
        (r.mask && r.mask[0] == 't' ? "" : r.script);
    SQRESULT res = run(src);
    if (r.error) {
      EXPECT_EQ(res, SQ_ERROR) << r.script;
      EXPECT_EQ(lastError(), r.error) << r.script;
    } else {
      EXPECT_EQ(res, SQ_OK) << r.script << ": " << lastError();
    }
  }
  sq_newclosure(v, nativeSum, 0);
  // 'q' is not a typemask letter.
  EXPECT_EQ(sq_setparamscheck(v, 1, u"q"), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid typemask");
  // A trailing '|' with no type after it is refused as well.
  EXPECT_EQ(sq_setparamscheck(v, 1, u"n|"), SQ_ERROR);
  sq_pop(v, 1);
  // Free variables: the value pushed last becomes free variable 0, placed right after the arguments.
  sq_pushroottable(v);
  pushString("g");
  sq_pushinteger(v, 3);
  sq_pushinteger(v, 4);
  sq_newclosure(v, nativeSum, 2);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  // The free variables follow the arguments with the last-pushed one first: 1, 2, then 4, then 3,
  // printed as 1243.
  ASSERT_EQ(run("print(g(1, 2));"), SQ_OK);
  EXPECT_EQ(printed(), "1243");
}

// ---- classes, type tags and release hooks ------------------------------------------------------

std::vector<std::string> g_hooks;
// Only the addresses matter: they serve as type tags, and classHook tells the classes apart by
// them.
int g_tagA = 0, g_tagB = 0;

SQInteger instanceHook(SQUserPointer p, SQInteger) {
  // p points at the instance's native memory, where the test stores 42.
  g_hooks.push_back("instance:" + std::to_string(*static_cast<int32_t*>(p)));
  return 0;
}
SQInteger classHook(SQUserPointer tag, SQInteger) {
  // The class hook receives the class's type tag as its pointer argument.
  g_hooks.push_back(tag == &g_tagA ? "classA" : "classB");
  return 0;
}
SQInteger userdataHook(SQUserPointer, SQInteger size) {
  // size is the userdata's byte size, 12 or 3 or 5 in the tests below.
  g_hooks.push_back("userdata:" + std::to_string(size));
  return 0;
}

TEST_F(SqApi, ClassesTypeTagsAndReleaseOrder) {
  g_hooks.clear();
  ASSERT_EQ(sq_newclass(v, SQFalse), SQ_OK);
  sq_settypetag(v, -1, &g_tagA);
  sq_setreleasehook(v, -1, classHook);
  // Every instance of this class gets 4 bytes of native memory, which instanceHook reads as an
  // int32.
  ASSERT_EQ(sq_setclassudsize(v, -1, 4), SQ_OK);
  // A derived class inherits neither the tag nor the native memory size.
  sq_push(v, -1);
  ASSERT_EQ(sq_newclass(v, SQTrue), SQ_OK);
  SQUserPointer tag = nullptr;
  sq_gettypetag(v, -1, &tag);
  EXPECT_EQ(tag, nullptr);
  // For a class, sq_getsize reports the native memory size, which is 0 here.
  EXPECT_EQ(sq_getsize(v, -1), 0);
  sq_settypetag(v, -1, &g_tagB);
  sq_setreleasehook(v, -1, classHook);
  sq_pop(v, 1);  // nothing else holds the derived class
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"classB"}));
  // Creating the first instance locks the class, so its size can no longer change.
  ASSERT_EQ(sq_createinstance(v, -1), SQ_OK);
  EXPECT_EQ(sq_setclassudsize(v, -2, 8), SQ_ERROR);
  EXPECT_EQ(lastError(), "the class is locked");
  SQUserPointer up = nullptr;
  // The tag passed must match the class's tag, otherwise the next check fails.
  ASSERT_EQ(sq_getinstanceup(v, -1, &up, &g_tagA), SQ_OK);
  ASSERT_NE(up, nullptr);
  *static_cast<int32_t*>(up) = 42;
  EXPECT_EQ(sq_getinstanceup(v, -1, &up, &g_tagB), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid type tag");
  sq_setreleasehook(v, -1, instanceHook);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_getinstanceup(v, -1, &up, nullptr), SQ_ERROR);
  EXPECT_EQ(lastError(), "the object is not a class instance");
  sq_pop(v, 1);
  sq_newuserdata(v, 12);
  sq_setreleasehook(v, -1, userdataHook);
  // Nothing else holds the userdata, so its hook runs on the pop.
  sq_pop(v, 1);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"classB", "userdata:12"}));
  // Popping the class keeps it alive through its instance; popping the instance frees both, the
  // instance first.
  sq_remove(v, -2);
  EXPECT_EQ(g_hooks.size(), 2u);
  sq_pop(v, 1);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"classB", "userdata:12", "instance:42", "classA"}));
}

// A class's constructor is looked up once it is locked (at its first instance): own, inherited,
// overriding, absent (in a base whose subclass has one), and a field named constructor, on the first
// and on later instances.
TEST_F(SqApi, ConstructorsOfLockedClasses) {
  ASSERT_EQ(
      run("::out <- [];\n"
          "class A { v = 0; constructor(x) { v = x; out.append(\"A\" + x); } }\n"
          "class B extends A { }\n"
          "class C extends A { constructor(x) { A.constructor(x * 10); out.append(\"C\" + x); } }\n"
          "class D { w = 1; }\n"
          "class E extends D { constructor() { w = 7; out.append(\"E\"); } }\n"
          "class F { }\n"
          "F.constructor <- 5;\n"
          "local a1 = A(1), a2 = A(2), b = B(3), c = C(4), d = D(), e = E(), d2 = D(), c2 = C(5);\n"
          "out.append(a1.v + \" \" + a2.v + \" \" + b.v + \" \" + c.v + \" \" + d.w + \" \" + e.w + \" \" + "
          "d2.w + \" \" + c2.v);\n"
          "try { A.newmember <- 1; } catch (err) { out.append(\"locked: \" + err); }\n"
          "for (local i = 0; i < 2; i++) { local f = F(); out.append(\"F made\"); }\n"
          "out.append(typeof D.instance());\n"
          "foreach (s in out) print(s + \"|\");"),
      SQ_OK)
      << lastError();
  // Trace: A(1) and A(2) run A's constructor, B(3) inherits it, C(4) runs A40 and then C4, D() has
  // none, E() runs its own, and C(5) runs A50 and C5. F's field named constructor, being a number,
  // is never called, and D.instance() makes an instance without a constructor.
  EXPECT_EQ(printed(),
            "A1|A2|A3|A40|C4|E|A50|C5|1 2 3 40 1 7 1 50|"
            "locked: trying to modify a class that has already been instantiated|F made|F made|instance|");
}

TEST_F(SqApi, ClassMembersAndAttributes) {
  ASSERT_EQ(run("class A { x = 1; function get() { return x; } }\n"
                "class B extends A { y = 2; }\n"
                "local b = B(); print(b.get() + b.y); print(b instanceof A);"),
            SQ_OK)
      << lastError();
  EXPECT_EQ(printed(), "3true");
  sq_pushroottable(v);
  pushString("B");
  sq_get(v, -2);
  pushString("x");
  sq_pushinteger(v, 5);
  EXPECT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);  // a locked class refuses silently
  // Instances can still be created after the silent refusal.
  EXPECT_EQ(sq_createinstance(v, -1), SQ_OK);
  sq_pushstring(v, u"y", -1);
  // y is an instance field inherited from B's declaration.
  ASSERT_EQ(sq_get(v, -2), SQ_OK);
  SQInteger n;
  sq_getinteger(v, -1, &n);
  EXPECT_EQ(n, 2);
  sq_pop(v, 1);
  // Tests whether the instance at -1 is an instance of the class at -2.
  EXPECT_EQ(sq_instanceof(v), SQTrue);
  sq_pushinteger(v, 1);
  // An integer at -1 makes the call fail; the SQRESULT is cast to SQBool to compare.
  EXPECT_EQ(sq_instanceof(v), static_cast<SQBool>(SQ_ERROR));
  EXPECT_EQ(lastError(), "invalid param type");
  sq_pop(v, 2);
  pushString("zz");
  // "zz" is not a member of B; the key stays and is popped below.
  EXPECT_EQ(sq_getattributes(v, -2), SQ_ERROR);
  EXPECT_EQ(lastError(), "wrong index");
  sq_pop(v, 1);
  sq_pushnull(v);
  // A null key asks for the class's own attributes, which are null here.
  ASSERT_EQ(sq_getattributes(v, -2), SQ_OK);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  // Pops the attributes, class B and the root table.
  sq_pop(v, 3);
}

// ---- suspend and wake-up ----------------------------------------------------------------------

TEST_F(SqApi, ThreadSuspendWakeupSequence) {
  ASSERT_EQ(run("function w(a) { local r = suspend(a * 2); print(r); suspend(); return 99; }"), SQ_OK);
  HSQUIRRELVM t = sq_newthread(v, 1024);
  sq_pushroottable(t);
  sq_pushstring(t, u"w", -1);
  ASSERT_EQ(sq_get(t, -2), SQ_OK);
  sq_pushroottable(t);
  sq_pushinteger(t, 7);
  // Root table, w, root as this, and 7.
  EXPECT_EQ(sq_gettop(t), 4);
  // The call returns SQ_OK once w suspends; the value given to suspend, 7 * 2 = 14, is on top.
  ASSERT_EQ(sq_call(t, 2, SQTrue, SQTrue), SQ_OK);
  EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
  SQInteger n;
  ASSERT_EQ(sq_getinteger(t, -1, &n), SQ_OK);
  EXPECT_EQ(n, 14);
  sq_pop(t, 1);
  sq_pushstring(t, u"hello", -1);
  // resumedret pushes the "hello" on top as the result of suspend, which w prints as r; retval is
  // on and raise-error is on.
  ASSERT_EQ(sq_wakeupvm(t, SQTrue, SQTrue, SQTrue, SQFalse), SQ_OK);
  EXPECT_EQ(printed(), "hello");
  EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
  EXPECT_EQ(sq_gettype(t, -1), OT_TABLE);  // the this of suspend()
  sq_pop(t, 1);
  // Without resumedret the second suspend() gets no value; w then returns 99 and the thread goes
  // idle.
  ASSERT_EQ(sq_wakeupvm(t, SQFalse, SQTrue, SQTrue, SQFalse), SQ_OK);
  EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);
  EXPECT_EQ(sq_gettop(t), 2);
  sq_getinteger(t, -1, &n);
  EXPECT_EQ(n, 99);
  EXPECT_EQ(sq_wakeupvm(t, SQFalse, SQFalse, SQTrue, SQFalse), SQ_ERROR);
  // Pushes the last error onto t's stack so that it can be read as a string.
  sq_getlasterror(t);
  const SQChar* s;
  sq_getstring(t, -1, &s);
  EXPECT_EQ(narrow(s), "cannot resume a vm that is not running any code");
  // Pops the thread object that sq_newthread pushed onto v.
  sq_pop(v, 1);  // the thread object
}

// Counts entries into nativeWork, one per suspension.
int g_frames = 0;

SQInteger nativeWork(HSQUIRRELVM v) {
  g_frames++;
  // Returning sq_suspendvm's result from the native is what suspends the thread.
  return sq_suspendvm(v);
}

SQInteger nativeCallsSuspend(HSQUIRRELVM v) {
  // A native in between: suspension is refused.
  sq_pushroottable(v);
  sq_pushstring(v, u"suspend", -1);
  sq_get(v, -2);
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) return SQ_ERROR;
  return 0;
}

TEST_F(SqApi, HostWorkFunctionSuspendsOncePerFrame) {
  g_frames = 0;
  setGlobalNative("work", nativeWork);
  setGlobalNative("viaNative", nativeCallsSuspend);
  ASSERT_EQ(run("function main() { local total = 0; for (local i = 0; i < 3; i++) { work(); total += i; }"
                " print(\"total \" + total); return total; }"),
            SQ_OK);
  HSQUIRRELVM t = sq_newthread(v, 1024);
  sq_pushroottable(t);
  sq_pushstring(t, u"main", -1);
  sq_get(t, -2);
  sq_pushroottable(t);
  ASSERT_EQ(sq_call(t, 1, SQTrue, SQTrue), SQ_OK);
  // The first call counts as frame 1; each suspension adds one more frame once it is woken.
  int frames = 1;
  while (sq_getvmstate(t) == SQ_VMSTATE_SUSPENDED) {
    // Pops the value the suspension left on top before waking the thread.
    sq_pop(t, 1);
    ASSERT_EQ(sq_wakeupvm(t, SQFalse, SQTrue, SQTrue, SQFalse), SQ_OK);
    frames++;
  }
  // Three work() calls give three suspensions, so one initial run plus three wake-ups makes 4
  // frames.
  EXPECT_EQ(frames, 4);
  EXPECT_EQ(g_frames, 3);
  // total sums i over 0, 1 and 2, which is 3.
  EXPECT_EQ(printed(), "total 3");
  SQInteger n;
  sq_getinteger(t, -1, &n);
  EXPECT_EQ(n, 3);
  // Run on v, where viaNative's inner suspend() call fails.
  EXPECT_EQ(run("viaNative();"), SQ_ERROR);
  EXPECT_EQ(lastError(), "cannot suspend through native calls/metamethods");
  sq_pop(v, 1);
}

// ---- error handler and call stack --------------------------------------------------------------

std::vector<std::string> g_errors;

SQInteger recordingHandler(HSQUIRRELVM v) {
  std::string line;
  const SQChar* s;
  // The error value is argument 2, after the this.
  if (SQ_SUCCEEDED(sq_getstring(v, 2, &s))) line = narrow(s);
  SQStackInfos si;
  // Level 0 is the handler itself, reported as NATIVE:-1; the walk goes outward until
  // sq_stackinfos fails.
  for (SQInteger level = 0; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
    line += " | " + (si.funcname ? narrow(si.funcname) : std::string("?")) + "@" + narrow(si.source) + ":" +
            std::to_string(si.line);
  }
  g_errors.push_back(line);
  return 0;
}

TEST_F(SqApi, ErrorHandlerSeesFailingFrames) {
  g_errors.clear();
  sq_newclosure(v, recordingHandler, 0);
  // This name is the one the stack walk reports for the handler frame.
  sq_setnativeclosurename(v, -1, u"handler");
  sq_seterrorhandler(v);
  EXPECT_EQ(run("function inner() {\n  local x = null;\n  return x.y;\n}\nfunction outer() { return inner() "
                "+ 1; }\n"
                "outer();"),
            SQ_ERROR);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0],
            "the index 'y' does not exist | handler@NATIVE:-1 | inner@test.nut:3 | outer@test.nut:5 | "
            "main@test.nut:6");
  // Caught errors do not reach the handler, unless every exception is notified.
  g_errors.clear();
  EXPECT_EQ(run("try { throw \"a\"; } catch (e) { print(e); }"), SQ_OK);
  EXPECT_TRUE(g_errors.empty());
  sq_notifyallexceptions(v, SQTrue);
  EXPECT_EQ(run("try { throw \"b\"; } catch (e) { print(e); }"), SQ_OK);
  EXPECT_EQ(g_errors.size(), 1u);
  sq_notifyallexceptions(v, SQFalse);
  EXPECT_EQ(printed(), "ab");
  // An error inside closure.call() is reported inside and again outside.
  g_errors.clear();
  EXPECT_EQ(run("function bad() { throw \"c\"; }\nbad.call(this);"), SQ_ERROR);
  // Once from the frame inside call() and once from the outer script frame.
  EXPECT_EQ(g_errors.size(), 2u);
  // The idle-VM quirk: a callee that cannot be entered reports even without raise-error.
  g_errors.clear();
  ASSERT_EQ(run("function two(a, b) { }"), SQ_OK);
  sq_pushroottable(v);
  sq_pushstring(v, u"two", -1);
  sq_get(v, -2);
  sq_pushroottable(v);
  EXPECT_EQ(sq_call(v, 1, SQFalse, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "wrong number of parameters");
  EXPECT_EQ(g_errors.size(), 1u);
  sq_pop(v, 2);
}

TEST_F(SqApi, GetLocalReportsOuterValuesThenLiveLocals) {
  std::vector<std::string> seen;
  // A lambda without captures converts to SQFUNCTION, so it reaches the result vector through this
  // static pointer.
  static std::vector<std::string>* out;
  out = &seen;
  setGlobalNative("probe", [](HSQUIRRELVM v) -> SQInteger {
    for (SQUnsignedInteger k = 0;; k++) {
      // Level 1 is the calling script function. Each name found pushes its value, and k rises
      // until no name is returned.
      const SQChar* name = sq_getlocal(v, 1, k);
      if (!name) break;
      sq_tostring(v, -1);
      const SQChar* s;
      sq_getstring(v, -1, &s);
      out->push_back(narrow(name) + "=" + narrow(s));
      // Pops the converted string and the local's value.
      sq_pop(v, 2);
    }
    EXPECT_EQ(sq_getlocal(v, 0, 0), nullptr);  // native frame
    return 0;
  });
  ASSERT_EQ(run("local q = 5;\nlocal f = function(a) : (q) { local b = a * 2; probe(); return b; }\nf(4);"),
            SQ_OK)
      << lastError();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], "q=5");
  // Only presence is checked for a and b; the order of the live locals after q is not pinned.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "a=4"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "b=8"), seen.end());
}

std::vector<std::string> g_hookEvents;

SQInteger recordingHook(HSQUIRRELVM v) {
  // (this = root, event, source, line, function name)
  SQInteger ev = 0, line = 0;
  // ev holds a character code: 'c' for call, 'r' for return and 'l' for line, as the expected
  // lists show.
  sq_getinteger(v, 2, &ev);
  sq_getinteger(v, 4, &line);
  const SQChar* fn = nullptr;
  std::string name = SQ_SUCCEEDED(sq_getstring(v, 5, &fn)) ? narrow(fn) : "null";
  // A line event appends the line, for example "l:main:4"; calls and returns carry only the name.
  g_hookEvents.push_back(std::string(1, static_cast<char>(ev)) + ":" + name +
                         (ev == 'l' ? ":" + std::to_string(line) : ""));
  return 0;
}

TEST_F(SqApi, DebugHookSeesCallsReturnsAndLines) {
  g_hookEvents.clear();
  // Enabled before compiling, so it applies to the compile on the next line.
  sq_enabledebuginfo(v, SQTrue);
  compile("function f(x) {\n  return x + 1;\n}\nlocal a = f(1);\nlocal b = f(a);\n");
  sq_newclosure(v, recordingHook, 0);
  // Pops the hook closure and installs it.
  sq_setdebughook(v);
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQFalse, SQTrue), SQ_OK);
  sq_pop(v, 1);
  sq_pushnull(v);
  // Installing null removes the hook, so the later events come from the call above only.
  sq_setdebughook(v);
  std::vector<std::string> lines, calls;
  for (const std::string& e : g_hookEvents) (e[0] == 'l' ? lines : calls).push_back(e);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"l:main:1", "l:main:4", "l:f:2", "l:main:5", "l:f:2", "l:main:6"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"c:main", "c:f", "r:f", "c:f", "r:f", "r:main"}));
}

std::vector<std::string> g_compileErrors;

void recordCompileError(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line,
                        SQInteger column) {
  g_compileErrors.push_back(narrow(desc) + "@" + narrow(source) + ":" + std::to_string(line) + ":" +
                            std::to_string(column));
}

SQInteger readChars(SQUserPointer up) {
  const char** p = static_cast<const char**>(up);
  // Returns the next character and advances the pointer; the terminating 0 tells the compiler the
  // input has ended.
  return **p ? static_cast<SQInteger>(*(*p)++) : 0;
}

TEST_F(SqApi, CompileGlueAndFunctionInfo) {
  g_compileErrors.clear();
  sq_setcompilererrorhandler(v, recordCompileError);
  const char* src = "function named() { return ::info(); }\nreturn named();";
  ASSERT_EQ(sq_compile(v, readChars, &src, u"reader.nut", SQTrue), SQ_OK);
  // Registered after compiling but before running; ::info is resolved in the root table at run
  // time.
  setGlobalNative("info", [](HSQUIRRELVM vm) -> SQInteger {
    SQFunctionInfo fi;
    // Level 0 is the native itself, which has no script function info.
    EXPECT_EQ(sq_getfunctioninfo(vm, 0, &fi), SQ_ERROR);  // the native itself
    EXPECT_EQ(sq_getfunctioninfo(vm, 1, &fi), SQ_OK);
    // Level 1 is named, compiled from reader.nut.
    std::string r = narrow(fi.name) + "/" + narrow(fi.source);
    sq_pushstring(vm, std::u16string(r.begin(), r.end()).c_str(), -1);
    return 1;
  });
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQTrue), SQ_OK);
  EXPECT_EQ(stringAt(-1), "named/reader.nut");
  // Pops the returned string and the main closure.
  sq_pop(v, 2);
  // A compile error: the handler is called only with raise-error; the message is the last error.
  std::u16string bad = u"local x = ;";
  // Without raise-error the handler is not called, but the message still becomes the last error.
  EXPECT_EQ(sq_compilebuffer(v, bad.data(), static_cast<SQInteger>(bad.size()), u"bad.nut", SQFalse),
            SQ_ERROR);
  EXPECT_TRUE(g_compileErrors.empty());
  std::string msg = lastError();
  EXPECT_FALSE(msg.empty());
  EXPECT_EQ(sq_compilebuffer(v, bad.data(), static_cast<SQInteger>(bad.size()), u"bad.nut", SQTrue),
            SQ_ERROR);
  ASSERT_EQ(g_compileErrors.size(), 1u);
  // rfind at position 0 checks for a prefix, so only the message, source and line are pinned, not
  // the column.
  EXPECT_EQ(g_compileErrors[0].rfind(msg + "@bad.nut:1:", 0), 0u) << g_compileErrors[0];
  // Asks the VM for a 100-byte scratch buffer, which must be non-null.
  EXPECT_NE(sq_getscratchpad(v, 100), nullptr);
}

// Constants and enums live in the VM's const table: a later compile of the same VM (a buffer or
// compilestring) still resolves them; another VM does not know them.
TEST_F(SqApi, ConstantsPersistAcrossCompilesOfOneVm) {
  ASSERT_EQ(run("const LIMIT = 7; enum Mode { off, on = 5 }"), SQ_OK);
  ASSERT_EQ(run("print(LIMIT); print(Mode.on);"), SQ_OK);
  EXPECT_EQ(printed(), "75");
  printed().clear();
  ASSERT_EQ(run("local f = compilestring(\"print(LIMIT * 2)\"); f();"), SQ_OK);
  EXPECT_EQ(printed(), "14");
  // A separate VM with its own const table.
  HSQUIRRELVM other = sq_open(1024);
  std::u16string src = u"print(LIMIT);";
  ASSERT_TRUE(
      SQ_SUCCEEDED(sq_compilebuffer(other, src.data(), SQInteger(src.size()), u"other.nut", SQFalse)));
  sq_pushroottable(other);
  // This VM never compiled the const declaration, so LIMIT resolves as an ordinary variable and is
  // not found.
  EXPECT_EQ(sq_call(other, 1, SQFalse, SQFalse), SQ_ERROR);  // LIMIT is an unknown variable there
  sq_close(other);
}

// ---- metamethods ------------------------------------------------------------------------------

TEST_F(SqApi, MetamethodsPresentAbsentAndFailing) {
  // d defines each metamethod with a recognizable result. bad's versions throw, return a wrong
  // type, or return a non-string from _tostring.
  ASSERT_EQ(run("d <- { _get = function(k) { return \"got \" + k; }, _set = function(k, v) { ::print(\"set "
                "\" + k); },\n"
                "  _newslot = function(k, v) { ::print(\"newslot \" + k); }, _delslot = function(k) { return "
                "5; },\n"
                "  _call = function(t, a) { return \"called \" + a; }, _typeof = function() { return "
                "\"mytype\"; },\n"
                "  _tostring = function() { return \"T!\"; }, _cmp = function(o) { return -1; },\n"
                "  _unm = function() { return \"neg\"; }, _add = function(o) { return \"add \" + o; },\n"
                "  _cloned = function(o) { ::print(\"cloned\"); } };\n"
                "bad <- { _get = function(k) { throw \"x\"; }, _cmp = function(o) { return \"no\"; },\n"
                "  _tostring = function() { return 1; }, _add = function(o) { throw \"y\"; } };\n"),
            SQ_OK)
      << lastError();
  struct Row {
    const char* expr;
    const char* printed;  // what print(expr) shows, or the error text
    bool fails;
  } rows[] = {
      {"(delegate d : {}).foo", "got foo", false},
      {"(delegate d : {}).bar = 1", "set bar1", false},
      {"(delegate d : {}).baz <- 1", "newslot baz1", false},
      {"delete (delegate d : {}).q", "5", false},
      {"(delegate d : {})(7)", "called 7", false},
      {"typeof (delegate d : {})", "mytype", false},
      {"(delegate d : {}) + 1", "add 1", false},
      {"(delegate d : {}) + \"s\"", "T!s", false},  // a string operand concatenates first
      {"\"\" + (delegate d : {})", "T!", false},
      {"(delegate d : {}) < (delegate d : {})", "true", false},
      {"-(delegate d : {})", "neg", false},
      {"typeof clone (delegate d : {})", "clonedmytype", false},
      {"(delegate bad : {}).foo", "the index 'foo' does not exist", true},
      {"(delegate bad : {}) < {}", "comparsion between 'table' and 'table'", true},
      {"(delegate bad : {}) + 1", "arith op + on between 'table' and 'integer'", true},
      {"{}.foo", "the index 'foo' does not exist", true},
      {"{}(1)", "attempt to call 'table'", true},
      {"-{}", "attempt to negate a table", true},
      {"{} + 1", "arith op + on between 'table' and 'integer'", true},
      {"delete {}.q", "the index 'q' does not exist", true},
  };
  for (const Row& r : rows) {
    printed().clear();
    // Each row is printed, so a setter row shows the metamethod's print followed by the assigned
    // value, as in "set bar1".
    SQRESULT res = run(std::string("print(") + r.expr + ");");
    if (r.fails) {
      EXPECT_EQ(res, SQ_ERROR) << r.expr;
      EXPECT_EQ(lastError(), r.printed) << r.expr;
    } else {
      EXPECT_EQ(res, SQ_OK) << r.expr << ": " << lastError();
      EXPECT_EQ(printed(), r.printed) << r.expr;
    }
  }
  // A _tostring that does not return a string gives the default text.
  printed().clear();
  ASSERT_EQ(run("print(\"\" + (delegate bad : {}));"), SQ_OK);
  // The check is only that the output starts with "(table : 0x"; the address that follows varies.
  EXPECT_EQ(printed().rfind("(table : 0x", 0), 0u) << printed();
}

// ---- weak references, collector, host exceptions ------------------------------------------------

TEST_F(SqApi, WeakReferenceClearedWhenTargetDies) {
  sq_newtable(v);
  // Pushes a weak reference to the table at -1.
  sq_weakref(v, -1);
  // -2 is still the table; its second weak reference is the same object as the first.
  sq_weakref(v, -2);
  HSQOBJECT a, b;
  sq_getstackobj(v, -1, &a);
  sq_getstackobj(v, -2, &b);
  EXPECT_EQ(a._unVal.pRefCounted, b._unVal.pRefCounted);  // one weak reference per target
  sq_pop(v, 1);
  ASSERT_EQ(sq_getweakrefval(v, -1), SQ_OK);
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
  sq_pop(v, 1);
  // The weak reference on top survives, and it now yields null.
  sq_remove(v, -2);  // the table's only reference
  ASSERT_EQ(sq_getweakrefval(v, -1), SQ_OK);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_pop(v, 2);
  sq_pushinteger(v, 3);
  // A weak reference to a non-referenced value pushes the value itself.
  sq_weakref(v, -1);
  EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER);
  // Fails because the integer on top is not a weak reference.
  EXPECT_EQ(sq_getweakrefval(v, -1), SQ_ERROR);
  sq_pop(v, 2);
}

TEST_F(SqApi, CollectorFreesCyclesAndRunsHooks) {
  g_hooks.clear();
  // A table holding itself and a userdata: unreachable after the pop, freed only by the collector.
  sq_newtable(v);
  sq_pushstring(v, u"self", -1);
  sq_push(v, -2);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"ud", -1);
  sq_newuserdata(v, 3);
  sq_setreleasehook(v, -1, userdataHook);
  // The userdata becomes a slot of the self-referencing table, so only the table's death releases
  // it.
  sq_newslot(v, -3, SQFalse);
  HSQOBJECT kept;
  sq_newtable(v);
  sq_getstackobj(v, -1, &kept);
  // The added reference keeps the second table alive after it leaves the stack.
  sq_addref(v, &kept);
  // Both tables leave the stack; the self slot keeps the first one's count above zero.
  sq_pop(v, 2);
  EXPECT_TRUE(g_hooks.empty());
  // The collector returns how many objects it freed, and the cycle gives at least one.
  EXPECT_GE(sq_collectgarbage(v), 1);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"userdata:3"}));
  // The referenced table survives a collection; sq_release drops it.
  sq_pushobject(v, kept);
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
  sq_pop(v, 1);
  sq_addref(v, &kept);
  // The reference count is two here: the first release returns false because one reference
  // remains, the second returns true.
  EXPECT_EQ(sq_release(v, &kept), SQFalse);
  EXPECT_EQ(sq_release(v, &kept), SQTrue);
  // sq_close runs the hooks of whatever is left, cycles included.
  g_hooks.clear();
  ASSERT_EQ(run("cyc <- {}; cyc.me <- cyc;"), SQ_OK);
  sq_pushroottable(v);
  sq_pushstring(v, u"cyc", -1);
  sq_get(v, -2);
  sq_pushstring(v, u"ud", -1);
  sq_newuserdata(v, 5);
  sq_setreleasehook(v, -1, userdataHook);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 2);
  // The userdata in the cycle's slot is freed by sq_close; v is reset so TearDown does not close
  // it again.
  sq_close(v);
  v = nullptr;
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"userdata:5"}));
}

TEST_F(SqApi, CollectorHandlesEveryKindOfCycle) {
  ASSERT_EQ(
      run("class Node { next = null; fn = null; gen = null; constructor() { local self = this; fn = "
          "function() : (self) { return self; }; } }\n"
          "function g(n) { local keep = n; yield 1; yield keep; }\n"
          "function worker(x) { suspend(x); return x; }\n"
          "function build() {\n"
          "  for (local i = 0; i < 20; i++) {\n"
          "    local a = Node(), b = Node(); a.next = b; b.next = a; a.gen = g(a); resume a.gen;\n"
          "    local t = {}; t.self <- t; t.arr <- [t, a];\n"
          "    local th = newthread(worker); th.call(t); t.th <- th;\n"
          "  }\n"
          "}\n"
          "build(); local n = collectgarbage(); print(n > 100); collectgarbage(); print(collectgarbage());"),
      SQ_OK)
      << lastError();
  // The first collection frees over a hundred objects; a third one finds nothing left.
  EXPECT_EQ(printed(), "true0");
}

// Throws a C++ exception out of a native into the VM.
SQInteger nativeThrows(HSQUIRRELVM) { throw std::runtime_error("host failure"); }

TEST_F(SqApi, HostExceptionUnwindsThroughScriptFrames) {
  setGlobalNative("boom", nativeThrows);
  // a recurses down to n == 0 and calls boom there; the script's try does not stop the C++
  // exception.
  ASSERT_EQ(run("function a(n) { if (n == 0) { try { boom(); } catch (e) { print(\"caught\"); } } return a(n "
                "- 1); }\n"
                "function b() { local t = [1, 2]; foreach (x in t) a(x); }"),
            SQ_OK);
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, u"b", -1);
  sq_get(v, -2);
  sq_pushroottable(v);
  // The exception leaves sq_call itself, not as an SQ_ERROR.
  EXPECT_THROW(sq_call(v, 1, SQFalse, SQTrue), std::runtime_error);
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
  EXPECT_EQ(sq_gettop(v), top + 2);  // root and the callee stay, like a failed call
  sq_settop(v, top);
  // The VM's internal exception-trap and vararg stacks are empty after the unwind.
  EXPECT_TRUE(v->_etraps.empty());
  EXPECT_TRUE(v->_vargsstack.empty());
  printed().clear();
  // After the exception the VM still compiles and runs code.
  EXPECT_EQ(run("print(\"still \" + (1 + 2));"), SQ_OK);
  EXPECT_EQ(printed(), "still 3");
}

TEST_F(SqApi, NativeStackOverflow) {
  // Each level goes through call(), a native, so the recursion nests on the C stack until the VM's
  // native depth limit stops it.
  ASSERT_EQ(run("function r(n) { return r.call(this, n + 1); }"), SQ_OK);
  EXPECT_EQ(run("r(0);"), SQ_ERROR);
  EXPECT_EQ(lastError(), "Native stack overflow");
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
}

}  // namespace
