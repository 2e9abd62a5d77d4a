// Script VM throughput on a few classic programs, each compiled once and then called per iteration:
// recursive fibonacci, nested integer/float loops, table and array access, method calls on class
// instances, string building, a generator and a coroutine ping-pong between two threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "squirrel/squirrel.h"

namespace {

// Program owns one VM for its whole life. The constructor compiles and runs the source once, so
// that its top-level functions exist. It then leaves the root table and the `run` closure on the
// stack, where every Run call finds them.
class Program {
 public:
  explicit Program(const char* src) {
    v_ = sq_open(1024);
    // Each char becomes one char16_t unit, which is enough for the plain ASCII sources below.
    std::u16string s(src, src + std::char_traits<char>::length(src));
    // A source that does not compile aborts the whole process instead of timing nothing.
    if (SQ_FAILED(sq_compilebuffer(v_, s.data(), static_cast<SQInteger>(s.size()), u"bench.nut", SQTrue))) {
      std::fprintf(stderr, "bench program does not compile\n");
      std::abort();
    }
    // Runs the compiled chunk once with the root table as `this`, so that its function
    // declarations become root-table slots.
    sq_pushroottable(v_);
    if (SQ_FAILED(sq_call(v_, 1, SQFalse, SQTrue))) std::abort();
    // sq_call leaves the called closure on the stack; this pop removes the compiled chunk.
    sq_pop(v_, 1);
    sq_pushroottable(v_);
    sq_pushstring(v_, u"run", -1);
    // sq_get replaces the pushed key with the slot's value, leaving the root table and `run`; top_
    // records that height, 2.
    if (SQ_FAILED(sq_get(v_, -2))) std::abort();
    top_ = sq_gettop(v_);
  }
  ~Program() { sq_close(v_); }
  // Calls `run` with the root table as its only argument and keeps the return value. Resetting the
  // top to top_ drops that value, so the stack does not grow across iterations. If the integer
  // read fails, r stays 0.
  SQInteger Run() {
    sq_pushroottable(v_);
    if (SQ_FAILED(sq_call(v_, 1, SQTrue, SQTrue))) std::abort();
    SQInteger r = 0;
    sq_getinteger(v_, -1, &r);
    sq_settop(v_, top_);
    return r;
  }

 private:
  HSQUIRRELVM v_;
  SQInteger top_ = 0;
};

// The VM is opened and the source compiled before the timed loop, so each iteration measures only
// one call of `run`.
void RunProgram(benchmark::State& state, const char* src) {
  Program p(src);
  for (auto _ : state) benchmark::DoNotOptimize(p.Run());
}

// fib(20) makes 2*fib(21)-1 = 2*10946-1 = 21891 calls, which weighs function calls above
// everything else.
const char* const kFib =
    "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n"
    "function run() { return fib(20); }\n";

// Runs 200*100 = 20000 inner iterations, with integer arithmetic in s and float arithmetic in f.
const char* const kLoops =
    "function run() {\n"
    "  local s = 0; local f = 0.0;\n"
    "  for (local i = 0; i < 200; i++) for (local j = 0; j < 100; j++) { s += i * j ^ (i + j); f += j * 0.5; "
    "}\n"
    "  return s + f.tointeger();\n"
    "}\n";

// `<-` creates each table slot and append grows the array. Both are then read by index, and the
// table once more by foreach.
const char* const kContainers =
    "function run() {\n"
    "  local t = {}; local a = [];\n"
    "  for (local i = 0; i < 1000; i++) { t[i] <- i; a.append(i * 2); }\n"
    "  local s = 0;\n"
    "  for (local i = 0; i < 1000; i++) s += t[i] + a[i];\n"
    "  foreach (k, v in t) s += v;\n"
    "  return s;\n"
    "}\n";

// Each add allocates a new Vec. After 2000 steps v is (2000, 4000), so len2 returns 4000000 +
// 16000000 = 20000000.
const char* const kMethods =
    "class Vec { x = 0; y = 0; constructor(a, b) { x = a; y = b; }\n"
    "  function add(o) { return Vec(x + o.x, y + o.y); } function len2() { return x * x + y * y; } }\n"
    "function run() {\n"
    "  local v = Vec(0, 0); local d = Vec(1, 2);\n"
    "  for (local i = 0; i < 2000; i++) v = v.add(d);\n"
    "  return v.len2();\n"
    "}\n";

// `i + ","` turns the integer into a string, and each of the 300 concatenations builds a longer
// string.
const char* const kStrings =
    "function run() {\n"
    "  local s = \"\";\n"
    "  for (local i = 0; i < 300; i++) s += i + \",\";\n"
    "  return s.len();\n"
    "}\n";

// The generator yields 0 to 1999, so run returns 1999*2000/2 = 1999000.
const char* const kGenerator =
    "function gen(n) { for (local i = 0; i < n; i++) yield i; }\n"
    "function run() { local s = 0; foreach (v in gen(2000)) s += v; return s; }\n";

// call() starts pong, which suspends with 1. Each wakeup(v) resumes it with v as suspend's result
// and gets v+1 back, so run returns 1001 after 1000 round trips between the threads.
const char* const kPingPong =
    "function pong() { local n = 0; while (true) { n = suspend(n + 1); } }\n"
    "function run() {\n"
    "  local t = newthread(pong); local v = t.call();\n"
    "  for (local i = 0; i < 1000; i++) v = t.wakeup(v);\n"
    "  return v;\n"
    "}\n";

void BM_Fibonacci(benchmark::State& state) { RunProgram(state, kFib); }
void BM_NestedLoops(benchmark::State& state) { RunProgram(state, kLoops); }
void BM_TableArrayAccess(benchmark::State& state) { RunProgram(state, kContainers); }
void BM_MethodCalls(benchmark::State& state) { RunProgram(state, kMethods); }
void BM_StringBuilding(benchmark::State& state) { RunProgram(state, kStrings); }
void BM_Generator(benchmark::State& state) { RunProgram(state, kGenerator); }
void BM_CoroutinePingPong(benchmark::State& state) { RunProgram(state, kPingPong); }

BENCHMARK(BM_Fibonacci);
BENCHMARK(BM_NestedLoops);
BENCHMARK(BM_TableArrayAccess);
BENCHMARK(BM_MethodCalls);
BENCHMARK(BM_StringBuilding);
BENCHMARK(BM_Generator);
BENCHMARK(BM_CoroutinePingPong);

}  // namespace
