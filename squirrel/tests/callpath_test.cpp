// Script calls, returns and generator yields: the interpreter's short paths (a plain script function
// called and returning into a register below its frame, a generator yielding to the loop or `resume`
// above which it runs) against the general ones. Each script runs once as it is and once with a debug
// hook set (calls and returns then take the general path), and each generator script also with its
// yields inside a try block (a yield with a trap of its frame takes the general path): the printed
// results must be the same, weak references included.
#include <gtest/gtest.h>

#include <string>

#include "squirrel/squirrel.h"
#include "squirrel/sqvm.h"
#include "squirrel/tests/ScriptTestSupport.h"

namespace {

// Does nothing and returns 0; only its being installed matters.
SQInteger quietHook(HSQUIRRELVM) { return 0; }

// Runs src in a fresh VM (with a debug hook that does nothing when hooked is set); returns what it
// printed, then "ERR:" and the last error when it failed.
std::string run(const std::string& src, bool hooked) {
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, sqtest::collectPrint);
  if (hooked) {
    // The hook is pushed as a native closure with no free variables, and sq_setdebughook takes it
    // off the stack and installs it.
    sq_newclosure(v, quietHook, 0);
    sq_setdebughook(v);
  }
  // runForOutput comes from the test support header and gives back the printed text, with the
  // error after it as described above.
  std::string out = sqtest::runForOutput(v, src, u"calls.nut");
  sq_close(v);
  return out;
}

// The same script with each "yield X;" put inside a try block that rethrows.
std::string yieldsInTry(std::string src) {
  // Example: "function gen() { yield 1; }" becomes "function gen() { try { yield 1; } catch (e) {
  // throw e; } }"; the rethrow passes the original value on, so output must not change.
  std::string r;
  size_t at = 0;
  for (;;) {
    // Plain text search: every occurrence of "yield" counts, and the wrapped statement runs up to
    // the first ';' after it, so each script here keeps yield as a statement ending in ';'.
    size_t y = src.find("yield", at);
    if (y == std::string::npos) break;
    size_t end = src.find(';', y);
    r += src.substr(at, y - at) + "try { " + src.substr(y, end + 1 - y) + " } catch (e) { throw e; }";
    // Scanning resumes after the copied ';', so each yield is wrapped once and the text between
    // yields is copied unchanged.
    at = end + 1;
  }
  // The text after the last yield is appended unchanged.
  return r + src.substr(at);
}

// name labels a failing case; script is run as is and expected is the exact printed output.
struct Case {
  const char* name;
  const char* script;
  const char* expected;
};

TEST(CallPath, ReturnsMatchTheGeneralPath) {
  // The weak-reference checks show whether a finished frame's registers released their values: a
  // null weak ref means the last strong reference went when the call returned or the frame was
  // replaced.
  const Case cases[] = {
      {"a value into the caller's register", "function f(a, b) { return a * b; } print(f(6, 7));", "42"},
      {"no value", "function f() { return; } function g() {} print(f() == null && g() == null);", "true"},
      {"recursion", "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } print(fib(15));", "610"},
      {"the callee's last local",
       "function f() { local a = [1, 2]; local b = {x = a}; return b; } print(f().x[1]);", "2"},
      {"the result is the last reference",
       "function f(h) { local a = [1]; h.w <- a.weakref(); return a; }\n"
       "local h = {}; local r = f(h); print(h.w == null); r = null; print(h.w == null);",
       "falsetrue"},
      {"locals of a callee returning a value",
       "function f(h) { local a = [1]; local b = [a]; h.w <- a.weakref(); return 5; }\n"
       "local h = {}; local r = f(h); print(h.w == null && r == 5);",
       "true"},
      {"locals of callees of odd and even frame sizes",
       "function one(h) { local a = [1]; h.w <- a.weakref(); return 1; }\n"
       "function two(h) { local x = 0; local a = [1]; local b = {}; h.v <- a.weakref(); return one(h) + 1; "
       "}\n"
       "local h = {}; local r = two(h); print(h.w == null && h.v == null && r == 2);",
       "true"},
      {"this of a finished method",
       "class C { function m(h) { h.w <- this.weakref(); return 3; } }\n"
       "local h = {}; local r = C().m(h); print(r + \" \" + (h.w == null));",
       "3 true"},
      {"a constructor keeps its instance",
       "class C { x = 0; constructor(v) { x = v; return 99; } } local c = C(5); print(c.x);", "5"},
      {"constructors nested up to the frame limit",
       "class C { constructor(n) { if (n > 0) C(n - 1); } }\n"
       "C(1000); print(\"ok \"); try { C(200000); } catch (e) { print(e); }",
       "ok stack overflow"},
      {"a constructor's locals and its own result go, its instance stays",
       "h <- {};\n"
       "class C { x = 0; constructor(v) { local t = [v]; h.w <- t.weakref(); x = v; local r = {}; "
       "h.r <- r.weakref(); return r; } }\n"
       "local a = [C(1), C(2)]; local c = C(3);\n"
       "print(a[0].x + a[1].x + c.x + \" \" + (h.w == null) + \" \" + (h.r == null));",
       "6 true true"},
      {"a constructor with a default parameter",
       "class C { x = 0; constructor(a, b = 4) { x = a * b; } } print(C(2).x + \" \" + C(2, 5).x);", "8 10"},
      {"default parameters over registers that held counted values",
       // The block's last locals leave their tables in the registers the call's default parameters go to.
       "function g(a, b = 5, c = []) { c.push(a); return a + b + c.len(); }\n"
       "function probe(h, n) { local r = 0;\n"
       "  if (n == 0) { local x = {}, y = 0, z = 0, u = {}, v = []; h.w.push(x.weakref()); "
       "h.w.push(u.weakref()); h.w.push(v.weakref()); }\n"
       "  if (n == 1) { local x = 0, y = 0, z = 0, u = 1, v = {}; h.w.push(v.weakref()); }\n"
       "  r = g(n) + g(n, 1);\n"
       "  return r + g(n, 2, [n]) + g(n); }\n"
       "local h = {w = []}, s = \"\";\n"
       "for (local n = 0; n < 3; n++) s += probe(h, n) + \" \";\n"
       "foreach (w in h.w) s += w == null ? \"n\" : \"y\"; print(s);",
       "21 34 47 nnnn"},
      {"a bound environment, whichever way the function is entered",
       "k <- 100; local env = {k = 5}, env2 = {k = 7};\n"
       "function f(a, b = 1) { return a * b + this.k; }\n"
       "local g = f.bindenv(env), h = g.bindenv(env2); ::gg <- g;\n"
       "function tt(x) { return gg(x, 2); }\n"
       "print(f(2, 3) + \" \" + g(2, 3) + \" \" + g(2) + \" \" + h(2) + \" \" + g.call({k = 1}, 2, 3) + \" "
       "\" + tt(4));",
       "106 11 7 9 11 13"},
      {"default parameters and varargs",
       "function d(a, b = 10) { return a + b; } function v(a, ...) { return a + vargc; }\n"
       "print(d(1) + \" \" + d(1, 2) + \" \" + v(1, 2, 3));",
       "11 3 3"},
      {"a return inside try", "function f() { try { return 7; } catch (e) { return 8; } } print(f());", "7"},
      {"an error unwinding to a trap",
       "function f(x) { if (x > 2) throw \"deep\"; return f(x + 1); } try { f(0); } catch (e) { print(e); }",
       "deep"},
      {"wrong number of parameters", "function f(a) { return a; } f(1, 2);",
       "ERR:wrong number of parameters"},
      {"tail calls",
       "function t(n, acc) { if (n == 0) return acc; return t(n - 1, acc + n); } print(t(100, 0));", "5050"},
      {"a tail call replacing counted arguments",
       "function inner(a, b) { return a.x + b.x; }\n"
       "function outer(p, h) { local q = {x = 2}; h.w <- p.weakref(); return inner(q, {x = 3}); }\n"
       "local h = {}; print(outer({x = 1}, h) + \" \" + (h.w == null));",
       "5 true"},
      {"a tail call drops every counted register of the frame it replaces",
       // The counted locals lie above the registers the callee uses, so only the tail call can drop them.
       "function inner(h, n) { local s = n + \" \"; foreach (w in h.w) s += w == null ? \"n\" : \"y\"; "
       "return s; }\n"
       "function outer(h) { local x = 1, p0 = 0, p1 = 1, p2 = 2, p3 = 3, p4 = 4, p5 = 5, p6 = 6, p7 = 7, p8 "
       "= 8;\n"
       "  local a0 = [0], a1 = {}, y = 2.5, a2 = [2], a3 = [3], a4 = \"s\" + x, a5 = [5], a6 = [6], z = "
       "null;\n"
       "  local a7 = [7];\n"
       "  foreach (a in [a0, a1, a2, a3, a5, a6, a7]) h.w.push(a.weakref()); return inner(h, x + y); }\n"
       "print(outer({w = []}));",
       "3.5 nnnnnnn"},
      {"a tail call drops a counted register at each place in the frame's top group of four",
       // A foreach leaves its value register holding the table, the frame's highest counted register;
       // the padding locals move it through the four places of the last group the drop tests.
       "wk <- [];\n"
       "function seew() { local r = \"\"; foreach (w in wk) r += w == null ? \"n\" : \"y\"; wk.clear(); "
       "return r; }\n"
       "function f0() { local t = {}; wk.push(t.weakref()); { local p0, p1, p2, p3, p4, p5; "
       "foreach (x in [t]) ; } t = null; return seew(); }\n"
       "function f1() { local t = {}; wk.push(t.weakref()); { local p0, p1, p2, p3, p4, p5, p6; "
       "foreach (x in [t]) ; } t = null; return seew(); }\n"
       "function f2() { local t = {}; wk.push(t.weakref()); { local p0, p1, p2, p3, p4, p5, p6, p7; "
       "foreach (x in [t]) ; } t = null; return seew(); }\n"
       "function f3() { local t = {}; wk.push(t.weakref()); { local p0, p1, p2, p3, p4, p5, p6, p7, p8; "
       "foreach (x in [t]) ; } t = null; return seew(); }\n"
       "print(f0() + f1() + f2() + f3());",
       "nnnn"},
      {"a tail call of a function only its register holds",
       "function outer(n) { return (function(a) { local t = [a]; return t[0] * 2; })(n + 1); } "
       "print(outer(20));",
       "42"},
      {"a tail call over number registers",
       "function inner(a, b) { return a + b[0]; } function outer(n) { return inner(n + 1, [n]); } "
       "print(outer(4));",
       "9"},
      {"closures and outer values",
       "function adder(k) { return function(x) : (k) { return x + k; }; } local a = adder(3); print(a(4));",
       "7"},
      {"a function in a local: its result replaces its this",
       "local f = function(h) { local a = [1]; h.w <- a.weakref(); return this; };\n"
       "local h = {}; local r = f(h); print((r == getroottable()) + \" \" + (h.w == null));",
       "true true"},
      {"a function in a local returning nothing",
       "local f = function() { local a = {}; }; print(f() == null);", "true"},
      {"counted locals at every place of a large frame",
       "function f(h) { local a0 = [0], a1 = [1], a2 = [2], a3 = [3], a4 = [4], a5 = [5], a6 = [6], a7 = "
       "[7], "
       "a8 = [8], a9 = [9], a10 = [10];\n"
       "  foreach (a in [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10]) h.w.push(a.weakref()); return 1; }\n"
       "local g = function(h) { local b0 = [0], b1 = [1], b2 = [2], b3 = [3], b4 = [4], b5 = [5], b6 = [6];\n"
       "  foreach (b in [b0, b1, b2, b3, b4, b5, b6]) h.v.push(b.weakref()); return this; };\n"
       "local h = {w = [], v = []}, s = \"\";\n"
       "s += f(h) + \" \"; foreach (w in h.w) s += w == null ? \"n\" : \"y\";\n"
       "s += \" \" + (g(h) == getroottable()) + \" \"; foreach (w in h.v) s += w == null ? \"n\" : \"y\";\n"
       "print(s);",
       "1 nnnnnnnnnnn true nnnnnnn"},
      {"a float and a string",
       "function f() { return 0.5; } function g() { return \"s\"; } print(f() + g());", "0.5s"},
      // The outermost frame of a nested run of the interpreter returns into the caller's result.
      {"a sort comparator's locals",
       "h <- {w = []}; local a = [3, 1, 2, 5, 4];\n"
       "a.sort(function(x, y) { local t = [x]; h.w.push(t.weakref()); return x - y; });\n"
       "local live = 0; foreach (w in h.w) if (w != null) live++;\n"
       "print(a[0] + \" \" + a[4] + \" \" + (h.w.len() > 4) + \" \" + live);",
       "1 5 true 0"},
      {"call, pcall and acall",
       "h <- {}; function f(a, b) { local t = {}; h.w <- t.weakref(); return [a + b]; }\n"
       "print(f.call(null, 1, 2)[0] + f.pcall(null, 3, 4)[0] + f.acall([null, 5, 6])[0] + \" \" + (h.w == "
       "null));",
       "21 true"},
      {"nothing returned through call", "function g() { local a = [1]; } print(g.call(this) == null);",
       "true"},
      {"a metamethod run by the interpreter beneath",
       "h <- {};\n"
       "class C { v = 0; constructor(x) { v = x; } function _cmp(o) { local t = [v]; h.w <- t.weakref(); "
       "return v - o.v; } }\n"
       "print((C(1) < C(2)) + \" \" + (C(3) < C(2)) + \" \" + (h.w == null));",
       "true false true"},
      {"a function that drops the last other reference to itself",
       "h <- {f = null}; h.f = function() { h.f = null; return [7]; };\n"
       "print(h.f.call(null)[0] + \" \" + (h.f == null));",
       "7 true"},
  };
  // Each script runs twice in fresh VMs, once unhooked and once with the hook that sends calls and
  // returns down the general path; both must print the same.
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.script, false), c.expected) << c.name;
    // The hooked run is labelled separately so a failure shows which path differed.
    EXPECT_EQ(run(c.script, true), c.expected) << c.name << " (hooked)";
  }
}

TEST(CallPath, YieldsMatchTheGeneralPath) {
  // These scripts use only yield statements ending in ';', which yieldsInTry needs to wrap them.
  const Case cases[] = {
      {"foreach over a generator",
       "function count(n) { for (local i = 0; i < n; i++) yield i; }\n"
       "local s = 0; foreach (v in count(5)) s += v; print(s);",
       "10"},
      {"a pipeline",
       "function count(n) { for (local i = 0; i < n; i++) yield i; }\n"
       "function sq(g) { foreach (v in g) yield v * v; }\n"
       "local s = \"\"; foreach (v in sq(count(4))) s += v + \",\"; print(s);",
       "0,1,4,9,"},
      {"resume",
       "function gen() { local a = 1; yield a; a++; yield a; yield; }\n"
       "local g = gen(); print(resume g); print(resume g); print(resume g == null); print(g.getstatus());",
       "12truesuspended"},
      {"a generator that ends",
       "function gen() { yield 1; } local g = gen(); resume g; local r = resume g; print(r == null);\n"
       "print(g.getstatus());",
       "truedead"},
      {"the yielded value is the only reference left",
       "function gen(h) { local a = [7]; h.w <- a.weakref(); yield a; a = null; yield 0; }\n"
       "local h = {}; local g = gen(h); local r = resume g; print(r[0]); resume g; print(h.w == null);\n"
       "r = null; print(h.w == null);",
       "7falsetrue"},
      {"a generator whose register is the target",
       "function gen(h) { local a = [1]; h.w <- a.weakref(); yield 5; }\n"
       "local h = {}; local g = gen(h); g = resume g; print(g + \" \" + (h.w == null));",
       "5 true"},
      {"a generator dropped while suspended",
       "function gen(h) { local a = {}; h.w <- a.weakref(); yield 1; yield 2; }\n"
       "local h = {}; local g = gen(h); resume g; print(h.w == null); g = null; print(h.w == null);",
       "falsetrue"},
      {"locals kept across yields",
       "function gen() { local t = {n = 0}; for (local i = 0; i < 3; i++) { t.n += i; yield t.n; } }\n"
       "local s = \"\"; foreach (v in gen()) s += v; print(s);",
       "013"},
      {"an error after a yield",
       "function gen() { yield 1; throw \"boom\"; } local g = gen(); resume g;\n"
       "try { resume g; } catch (e) { print(e + \" \" + g.getstatus()); }",
       "boom dead"},
      {"varargs",
       "function gen(...) { for (local i = 0; i < vargc; i++) yield vargv[i]; }\n"
       "local s = 0; foreach (v in gen(1, 2, 3)) s += v; print(s);",
       "6"},
      {"a yield inside a try, then yields and a throw outside it",
       "function gen() { try { yield 1; } catch (e) { print(\"caught \" + e); } yield 2; throw \"late\"; }\n"
       "try { foreach (v in gen()) print(v + \" \"); } catch (e) { print(\"out \" + e); }",
       "1 2 out late"},
      {"resuming a running generator",
       "::g <- null; function gen() { yield resume ::g; } ::g = gen(); try { resume ::g; } catch (e) { "
       "print(e); }",
       "resuming active generator"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.script, false), c.expected) << c.name;
    EXPECT_EQ(run(c.script, true), c.expected) << c.name << " (hooked)";
    // The third run wraps each yield in a try, which gives the generator's frame a trap; the
    // rethrow keeps errors such as "boom" and "late" unchanged.
    EXPECT_EQ(run(yieldsInTry(c.script), false), c.expected) << c.name << " (yields in try)";
  }
}

// Counted values left in the slots above a frame's top are released when a generator's frame is
// resumed over them, and the generator runs on as usual. A native plants them there: a new table in each
// of the two slots above its caller's top, which its own frame does not reach; it returns a weak
// reference to the table.
SQInteger plantAboveCaller(HSQUIRRELVM v) {
  // The new table sits at the top of the native's own stack until the native returns.
  sq_newtable(v);
  HSQOBJECT t;
  sq_resetobject(&t);
  // The handle lets the same table be written into raw stack slots below.
  sq_getstackobj(v, -1, &t);
  // Absolute index of the caller's top: the caller's base (this frame's base less _prevstkbase)
  // plus the caller's saved top; with a base of 20, a delta of 8 and a top of 5 the planting
  // starts at slot 17.
  SQInteger callertop = (v->_stackbase - v->ci->_prevstkbase) + v->ci->_prevtop;
  // The slots are written directly, so the stack must first be large enough for both of them plus
  // the overhead; otherwise the index could run past its end.
  v->GrowStack(callertop + 2 + MIN_STACK_OVERHEAD);
  // Each slot gets its own counted reference, so once the native's frame is gone only these two
  // slots keep the table alive.
  for (SQInteger i = 0; i < 2; i++) v->_stack[static_cast<size_t>(callertop + i)] = SQObjectPtr(t);
  // Pushes a weak reference to the table on top; returning 1 makes it the native's single result.
  sq_weakref(v, -1);
  return 1;
}

TEST(CallPath, ResumeReleasesCountedValuesAboveTheTop) {
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, sqtest::collectPrint);
  sq_pushroottable(v);
  sq_pushstring(v, u"plant", -1);
  sq_newclosure(v, plantAboveCaller, 0);
  // Adds the native to the root table as "plant"; the slot call takes the key and value off the
  // stack, and the pop removes the root table.
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  // Trace: right after plant the planted slots still hold the table, so h.w is not null and "false
  // " prints; the foreach then resumes g, whose frame covers those slots, releasing them, so every
  // step already shows "-".
  const std::string src =
      "function count(n) { for (local i = 0; i < n; i++) yield i; }\n"
      "function run() {\n"
      "  local g = count(3);\n"
      "  local h = {w = plant()};\n"
      "  print((h.w == null) + \" \");\n"
      "  local s = \"\";\n"
      "  foreach (v in g) s += v + (h.w == null ? \"-\" : \"+\");\n"
      "  print(s);\n"
      "}\n"
      "run();";
  // The expected text holds both the pre-loop check and the three yielded values, each followed by
  // the weak reference's state.
  EXPECT_EQ(sqtest::runForOutput(v, src, u"plant.nut"), "false 0-1-2-");
  sq_close(v);
}

}  // namespace
