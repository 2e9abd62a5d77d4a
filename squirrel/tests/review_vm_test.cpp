// Faults found on review: deep structures freed without exhausting the C stack, deep delegate chains,
// array slices whose bounds overflow, and compiled files whose names are not text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "squirrel/squirrel.h"
#include "squirrel/tests/LoaderFixture.h"
#include "squirrel/tests/ScriptTestSupport.h"

namespace {

class SqReview : public ::testing::Test {
 protected:
  void SetUp() override {
    sqtest::printed().clear();
    v = sq_open(1024);
    sq_setprintfunc(v, sqtest::collectPrint);
  }
  void TearDown() override {
    if (v) sq_close(v);
  }
  // Compiles and runs src with the root table as this; returns what it printed, then "ERR:" and the
  // last error when the call failed.
  std::string run(const std::string& src) { return sqtest::runForOutput(v, src, u"review.nut"); }
  std::string lastError() { return sqtest::lastError(v); }
  HSQUIRRELVM v = nullptr;
};

int g_hooks = 0;
SQInteger countingHook(SQUserPointer, SQInteger) {
  g_hooks++;
  return 0;
}

// A linked list a hundred thousand nodes long is plain script data; dropping it must not recurse once
// per node on the C stack.
TEST_F(SqReview, DeepStructuresAreFreedWithoutExhaustingTheStack) {
  EXPECT_EQ(run("local a = [];\n"
                "local w = a.weakref();\n"
                "for (local i = 0; i < 100000; i++) a = [a];\n"
                "a = null;\n"
                "print(w.ref() == null ? \"cleared \" : \"alive \");\n"
                "local t = null;\n"
                "for (local i = 0; i < 100000; i++) t = { next = t };\n"
                "t = null;\n"
                "local ts = array(100000);\n"
                "for (local i = 0; i < 100000; i++) ts[i] = {};\n"
                "for (local i = 0; i < 99999; i++) delegate ts[i + 1] : ts[i];\n"
                "local d = ts[0];\n"
                "ts = null;\n"
                "d = null;\n"
                "class N { next = null; }\n"
                "local n = null;\n"
                "for (local i = 0; i < 50000; i++) { local m = N(); m.next = n; n = m; }\n"
                "n = null;\n"
                "print(\"freed\");\n"),
            "cleared freed");

  // Every release hook in a deep chain still runs exactly once, at the moment the chain dies.
  g_hooks = 0;
  const int kDepth = 5000;
  sq_newarray(v, 0);
  for (int i = 0; i < kDepth; i++) {
    sq_newarray(v, 0);
    sq_push(v, -2);
    sq_arrayappend(v, -2);  // new = [previous]
    sq_newuserdata(v, 4);
    sq_setreleasehook(v, -1, countingHook);
    sq_arrayappend(v, -2);  // new = [previous, userdata]
    sq_remove(v, -2);
  }
  EXPECT_EQ(g_hooks, 0);
  sq_pop(v, 1);
  EXPECT_EQ(g_hooks, kDepth);

  // A shallow cascade keeps its depth-first order: the holder's hook before the held one's.
  std::vector<int> order;
  static std::vector<int>* s_order;
  s_order = &order;
  SQRELEASEHOOK outer = [](SQUserPointer, SQInteger) -> SQInteger {
    s_order->push_back(1);
    return 0;
  };
  SQRELEASEHOOK inner = [](SQUserPointer, SQInteger) -> SQInteger {
    s_order->push_back(2);
    return 0;
  };
  sq_newclass(v, SQFalse);
  sq_pushstring(v, u"held", -1);
  sq_pushnull(v);
  sq_newslot(v, -3, SQFalse);
  sq_createinstance(v, -1);  // holder
  sq_setreleasehook(v, -1, outer);
  sq_pushstring(v, u"held", -1);
  sq_newuserdata(v, 4);
  sq_setreleasehook(v, -1, inner);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_set(v, -3)));
  sq_pop(v, 2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(SqReview, DelegateChainsLookUpAndFailCleanly) {
  // Ordinary chains: own slots, a delegate's slot, `_get` at the far end, the default delegate.
  EXPECT_EQ(run("local base = { _get = function(k) { return \"meta \" + k; }, x = 1 };\n"
                "local t = delegate base : {};\n"
                "for (local i = 0; i < 50; i++) t = delegate t : { [\"k\" + i] = i };\n"
                "print(t.k0 + \" \" + t.k49 + \" \" + t.len() + \" \" + (\"x\" in t));\n"),
            "0 49 1 true");
  // A chain far deeper than any script uses: the lookup fails with the index error, no crash, and
  // the VM stays usable.
  EXPECT_EQ(run("local ts = array(100000);\n"
                "for (local i = 0; i < 100000; i++) ts[i] = {};\n"
                "for (local i = 0; i < 99999; i++) delegate ts[i + 1] : ts[i];\n"
                "local t = ts[0];\n"
                "ts = null;\n"
                "local r = \"\";\n"
                "try { r = t.missing; } catch (e) { r = e; }\n"
                "print(r + \" \" + t.len());\n"),
            "the index 'missing' does not exist 0");
}

TEST_F(SqReview, ArraySliceBoundsThatOverflowAreRefused) {
  EXPECT_EQ(run("print([1,2,3].slice(-2147483647 - 1).len());\n"), "ERR:slice out of range");
  // A start still negative after adjustment leaves the missing places null.
  EXPECT_EQ(run("local s = [1,2,3].slice(-5); print(s.len() + \" \" + s[0] + \" \" + s[4]);\n"),
            "5 (null : 0x00000000) 3");
  EXPECT_EQ(run("print(\"abc\".slice(-2147483647 - 1));\n"), "abc");
}

// Script-to-script calls do not recurse in C; without a limit a runaway recursion grows the stacks
// until memory runs out. Past a depth no real script reaches it is an ordinary, catchable error.
TEST_F(SqReview, RunawayRecursionIsACatchableStackOverflow) {
  EXPECT_EQ(run("function down(n) { return 1 + down(n + 1); }\n"
                "function deep(n) { return n == 0 ? 0 : 1 + deep(n - 1); }\n"
                "function gen(n) { yield resume gen(n + 1); }\n"
                "local r = \"none\";\n"
                "try { down(0); } catch (e) { r = e; }\n"
                "print(r + \" \" + deep(50000) + \" \");\n"
                "try { resume gen(0); } catch (e) { print(e + \" \"); }\n"
                "try { down(0); } catch (e) { print(e); }\n"),
            "stack overflow 50000 stack overflow stack overflow");
  EXPECT_EQ(run("function down(n) { return 1 + down(n + 1); }\ndown(0);\n"), "ERR:stack overflow");
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
  EXPECT_EQ(run("print(\"usable\");"), "usable");
}

// ---- compiled files whose names are not text ------------------------------------------------------

using sqtest::hiExample;
using sqtest::Mem;
using sqtest::memRead;

// Replaces `len` bytes at `off` by an integer object (type word then value).
std::vector<uint8_t> withIntegerObject(std::vector<uint8_t> file, size_t off, size_t len) {
  const uint8_t obj[8] = {0x02, 0x00, 0x00, 0x05, 0x07, 0x00, 0x00, 0x00};
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(off),
             file.begin() + static_cast<std::ptrdiff_t>(off + len));
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(off), obj, obj + 8);
  return file;
}

TEST_F(SqReview, LoaderRefusesNamesThatAreNotText) {
  const std::vector<uint8_t> good = hiExample();
  {
    Mem m{&good};
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, memRead, &m))) << lastError();
    sq_pop(v, 1);
  }
  struct Case {
    const char* what;
    size_t off, len;
  };
  const Case cases[] = {
      {"source name", 0x0E, 24},
      {"function name", 0x26, 16},
      {"parameter name", 0x80, 16},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = withIntegerObject(good, c.off, c.len);
    Mem m{&bad};
    SQInteger top = sq_gettop(v);
    EXPECT_TRUE(SQ_FAILED(sq_readclosure(v, memRead, &m))) << c.what;
    EXPECT_EQ(lastError(), "invalid or corrupted closure stream") << c.what;
    EXPECT_EQ(sq_gettop(v), top) << c.what;
  }
  // A null function name is what anonymous functions carry: accepted.
  std::vector<uint8_t> anon = good;
  const uint8_t nullObj[4] = {0x01, 0x00, 0x00, 0x01};
  anon.erase(anon.begin() + 0x26, anon.begin() + 0x26 + 16);
  anon.insert(anon.begin() + 0x26, nullObj, nullObj + 4);
  Mem m{&anon};
  ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, memRead, &m))) << lastError();
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
  sq_pop(v, 1);
  EXPECT_EQ(sqtest::printed(), "hi");
}

}  // namespace
