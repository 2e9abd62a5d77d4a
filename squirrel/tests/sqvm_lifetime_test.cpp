// Object lifetime seen from scripts: weak references turn null the moment the last strong reference
// goes, wherever it was held; the collector frees cycles only weak references still point at.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "squirrel/sqstate.h"
#include "squirrel/squirrel.h"
#include "squirrel/tests/ScriptTestSupport.h"

namespace {

class SqLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    v = sq_open(1024);
    sq_setprintfunc(v, sqtest::collectPrint);
  }
  void TearDown() override { sq_close(v); }
  // Compiles and runs src with the root table as this; returns what it printed, then "ERR:" and the
  // last error when the call failed.
  std::string run(const std::string& src) { return sqtest::runForOutput(v, src, u"life.nut"); }
  std::string lastError() { return sqtest::lastError(v); }
  HSQUIRRELVM v = nullptr;
};

// The main body ends with a call of many arguments, so its frame is far larger than what the checks
// use: registers a finished call left behind stay inside the frame and are never reused by chance.
const char* const kWideFrame = "dummy(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);\n";

TEST_F(SqLifetime, WeakReferenceReadsNullOnceTheLastStrongReferenceGoes) {
  struct Case {
    const char* name;
    const char* script;  // prints whether the weak reference (or the slot holding it) reads null
  };
  const Case cases[] = {
      {"local reassigned", "local a = [1]; local w = a.weakref(); a = 2; print(w.ref() == null);\n"},
      {"table slot overwritten",
       "local t = {}; t.a <- [1]; local w = t.a.weakref(); t.a = null; print(w.ref() == null);\n"},
      {"table slot deleted",
       "local t = {}; t.a <- [1]; local w = t.a.weakref(); delete t.a; print(w.ref() == null);\n"},
      {"this of a finished call, read through a table slot",
       "local a = [1]; local h = {}; h.w <- a.weakref(); a = null; print(h.w == null);\n"},
      {"argument of a finished call",
       "function id(x) { return 0; }\n"
       "local a = [1]; local w = a.weakref(); id(a); a = null; print(w.ref() == null);\n"},
      {"locals of a finished callee",
       "function keep(h) { local a = [1]; local b = [a]; h.w <- a.weakref(); }\n"
       "local h = {}; keep(h); print(h.w == null);\n"},
      {"locals of a frame replaced by a tail call",
       "function inner(h) { return h.w == null; }\n"
       "function outer(h) { { local a = [1]; h.w <- a.weakref(); } return inner(h); }\n"
       "print(outer({}));\n"},
      {"array element holding the weak reference",
       "local a = {}; local arr = [a.weakref()]; a = null; print(arr[0] == null);\n"},
      {"instance field holding the weak reference",
       "class C { w = null; } local c = C(); local a = [1]; c.w = a.weakref(); a = null; print(c.w == "
       "null);\n"},
      {"constructor result kept",
       "class K { constructor() { } } local k = K(); print(typeof k == \"instance\");\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(std::string(c.script) + kWideFrame), "true") << c.name;
  }
}

// Instances and closures made after others were released (of the same class or function, or of another
// with as many fields or values) start from their own defaults and free variables, and weak references
// to the released ones stay null.
TEST_F(SqLifetime, ObjectsMadeAfterReleasedOnesStartAfresh) {
  EXPECT_EQ(run("class A { x = 1; y = [2]; } class B { p = \"p\"; q = null; } class E {}\n"
                "local w = [], s = \"\";\n"
                "for (local r = 0; r < 3; r++) {\n"
                "  local made = [];\n"
                "  for (local i = 0; i < 50; i++) { local a = A(); a.x = i + 10; a.y = null; made.push(a); "
                "w.push(a.weakref()); }\n"
                "  made = null;\n"
                "  local b = B(), a = A(), e = E();\n"
                "  s += b.p + (b.q == null) + a.x + a.y[0] + (typeof e) + \" \";\n"
                "}\n"
                "local live = 0; foreach (x in w) if (x != null) live++;\n"
                "print(s + w.len() + \" \" + live);\n" +
                std::string(kWideFrame)),
            "ptrue12instance ptrue12instance ptrue12instance 150 0");
  EXPECT_EQ(
      run("function adder(k) { return function(x) : (k) { return x + k; }; }\n"
          "function scaler(k) { return function(x, f = 3) : (k) { return x * k * f; }; }\n"
          "local w = [], s = \"\";\n"
          "for (local r = 0; r < 3; r++) {\n"
          "  local made = [];\n"
          "  for (local i = 0; i < 50; i++) { local f = adder([i]); made.push(f); w.push(f.weakref()); }\n"
          "  made = null;\n"
          "  local g = scaler(2), h = adder(r);\n"
          "  s += g(1) + \",\" + g(1, 1) + \",\" + h(10) + \" \";\n"
          "}\n"
          "local live = 0; foreach (x in w) if (x != null) live++;\n"
          "print(s + w.len() + \" \" + live);\n" +
          std::string(kWideFrame)),
      "6,2,10 6,2,11 6,2,12 150 0");
}

TEST_F(SqLifetime, CollectorFreesCyclesOnlyWeakReferencesReach) {
  EXPECT_EQ(
      run("function cycles(h) {\n"
          "  local t = {}; t.me <- t; h.t <- t.weakref();\n"
          "  local a = []; a.append(a); h.a <- a.weakref();\n"
          "  class C { x = null; } local i = C(); i.x = i; h.i <- i.weakref();\n"
          "  local f = {}; f.fn <- function() : (f) { return f; }; h.f <- f.weakref();\n"
          "  local kept = {}; kept.me <- kept; h.kept <- kept; h.k <- kept.weakref();\n"
          "}\n"
          "local h = {};\n"
          "cycles(h);\n"
          "print((h.t == null) + \" \" + (h.a == null) + \" \" + (h.i == null) + \" \" + (h.f == null));\n"
          "local n = collectgarbage();\n"
          "print(\" \" + (n >= 5) + \" \" + (h.t == null) + \" \" + (h.a == null) + \" \" + (h.i == null) +\n"
          "      \" \" + (h.f == null) + \" \" + (h.k == h.kept));\n" +
          std::string(kWideFrame)),
      "false false false false true true true true true true");
}

}  // namespace

// Released blocks wait in their count's list up to the list's depth and come back last in, first out;
// under the address sanitizer a waiting block is poisoned past its link, so that a use after release is
// still reported, and it is usable again once taken.
TEST(SqBlockPool, KeepsBlocksPerCountUpToItsDepthAndPoisonsThemWhileKept) {
  constexpr size_t kBytes = 48;
  SQBlockPool pool;
  EXPECT_EQ(pool.Take(3, kBytes), nullptr);
  std::vector<void*> blocks;
  for (unsigned i = 0; i <= SQBlockPool::kDepth; i++) blocks.push_back(::operator new(kBytes));
  for (unsigned i = 0; i < SQBlockPool::kDepth; i++) EXPECT_TRUE(pool.Put(3, blocks[i], kBytes)) << i;
  EXPECT_FALSE(pool.Put(3, blocks.back(), kBytes));  // full: the caller frees it
  ::operator delete(blocks.back());
  EXPECT_FALSE(pool.Put(SQBlockPool::kSizes, blocks.back(), kBytes));  // no list for that count
  EXPECT_EQ(pool.Take(2, kBytes), nullptr);                            // another count's list is empty
#if SQ_ADDRESS_SANITIZER
  for (unsigned i = 0; i < SQBlockPool::kDepth; i++) {
    // The link stays readable for the leak checker; everything after it is poisoned.
    char* block = static_cast<char*>(blocks[i]);
    EXPECT_EQ(__asan_region_is_poisoned(block, sizeof(void*)), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(block + sizeof(void*)));
    EXPECT_TRUE(__asan_address_is_poisoned(block + kBytes - 1));
  }
#endif
  void* taken = pool.Take(3, kBytes);
  EXPECT_EQ(taken, blocks[SQBlockPool::kDepth - 1]);
#if SQ_ADDRESS_SANITIZER
  EXPECT_EQ(__asan_region_is_poisoned(taken, kBytes), nullptr);
#endif
  EXPECT_TRUE(pool.Put(3, taken, kBytes));  // room again; the pool frees what it keeps when it goes
}
