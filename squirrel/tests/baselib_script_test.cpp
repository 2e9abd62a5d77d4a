// The base library seen from scripts compiled at run time: generator and thread status, getinfos,
// getstackinfos, print and type against metamethods, compilestring.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "squirrel/squirrel.h"

namespace {

// Buffer that capturePrint appends to and run returns; run clears it before each script so one
// script's output never shows up in the next.
std::string g_out;

// Reads only the first variadic argument as a zero-terminated string and ignores fmt, so it relies
// on print passing its text that way; each code unit of 0x80 or more becomes '?', so 'é' (0xE9)
// prints as "?".
void capturePrint(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  for (const SQChar* s = va_arg(ap, const SQChar*); *s; ++s) g_out += *s < 0x80 ? static_cast<char>(*s) : '?';
  va_end(ap);
}

// Copies each byte into one UTF-16 unit with no decoding, which fits the plain ASCII scripts these
// tests compile.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Compiles and runs src with the root table as this; returns what it printed, then "ERR:" and the
// error text if it failed.
std::string run(const std::string& src) {
  HSQUIRRELVM v = sq_open(1024);
  // Installed before compiling so every script print() goes to capturePrint and lands in g_out.
  sq_setprintfunc(v, capturePrint);
  g_out.clear();
  std::u16string text = widen(src);
  std::string result;
  // "test.nut" becomes the source name that getinfos().src and getstackinfos() report, as the
  // tests below expect; on a compile failure any output is dropped and only "COMPILE ERROR" comes
  // back.
  if (SQ_FAILED(
          sq_compilebuffer(v, text.data(), static_cast<SQInteger>(text.size()), u"test.nut", SQFalse))) {
    result = "COMPILE ERROR";
  } else {
    // The root table is the single argument sq_call passes, serving as the script's this.
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) {
      // Pushes the error value; when it is not a string, such as a thrown table, the text stays
      // "(not a string)".
      sq_getlasterror(v);
      const SQChar* e = nullptr;
      std::string err = "(not a string)";
      if (SQ_SUCCEEDED(sq_getstring(v, -1, &e))) {
        err.clear();
        // Narrows each code unit to char, enough for the ASCII error messages compared here.
        for (; *e; ++e) err += static_cast<char>(*e);
      }
      // Appended after whatever ran before the failure, so partial output survives, as in
      // "trueERR:ivalid type" below.
      g_out += "ERR:" + err;
    }
    result = g_out;
  }
  // Every call gets a fresh VM, so root slots such as ::gen or ::th made by one script never clash
  // with the next.
  sq_close(v);
  return result;
}

// Trace: the new generator is "suspended"; the first resume runs the body, whose getstatus from
// inside gives "running" as the yielded value; the second resume ends it, leaving "dead".
TEST(BaseLibScript, StatusOfGeneratorsAndThreads) {
  EXPECT_EQ(run("function g() { yield ::gen.getstatus(); }\n"
                "::gen <- g();\n"
                "print(gen.getstatus() + \" \");\n"
                "print((resume gen) + \" \");\n"
                "resume gen;\n"
                "print(gen.getstatus());\n"),
            "suspended running dead");
  // Trace: before call the thread is "idle"; call(1) runs to suspend(a + 1), returning 2 with
  // status "suspended"; wakeup("!") makes suspend return "!", the body returns "running" + "!",
  // and the thread is "idle" again.
  EXPECT_EQ(run("::th <- newthread(function(a) { local r = suspend(a + 1); return ::th.getstatus() + r; });\n"
                "print(th.getstatus() + \" \");\n"
                "print(th.call(1) + \" \" + th.getstatus() + \" \");\n"
                "print(th.wakeup(\"!\") + \" \" + th.getstatus());\n"),
            "idle 2 suspended running! idle");
  // The thread's own wakeup on itself raises an error that call passes to the caller's catch,
  // after which the thread is idle.
  EXPECT_EQ(run("::th <- newthread(function() { return ::th.wakeup(); });\n"
                "try { th.call(); } catch (e) { print(e + \" \"); }\n"
                "print(th.getstatus());\n"),
            "cannot wakeup a running thread idle");
  // Errors thrown inside the thread reach the caller as they were thrown.
  EXPECT_EQ(run("local th = newthread(function() { throw {code = 7}; });\n"
                "try { th.call(); } catch (e) { print(typeof e + \" \" + e.code); }\n"),
            "table 7");
}

// Values go into and out of a thread as they are: the very table both ways, null where wakeup passes
// nothing, the root table (the native's `this`) where suspend passes nothing; the suspended thread keeps
// what its locals hold.
TEST(BaseLibScript, SuspendAndWakeupPassValuesAsTheyAre) {
  // Trace: call(t) gets t back from suspend(x); the bare wakeup makes got null (thread prints
  // "true") and the bare suspend hands back the root table; wakeup(t) prints got.n = 1; after t =
  // null the weak ref stays live because the thread's got still holds the table; wakeup(5) returns
  // 5 and leaves it idle.
  EXPECT_EQ(run("local t = {n = 1};\n"
                "local h = {w = t.weakref()};\n"
                "local th = newthread(function(x) {\n"
                "  local got = suspend(x);\n"
                "  print((got == null) + \" \");\n"
                "  got = suspend();\n"
                "  print(got.n + \" \");\n"
                "  return suspend(got);\n"
                "});\n"
                "print((th.call(t) == t) + \" \");\n"
                "print((th.wakeup() == getroottable()) + \" \");\n"
                "print((th.wakeup(t) == t) + \" \");\n"
                "t = null;\n"
                "print((h.w == null) + \" \");\n"
                "print(th.wakeup(5) + \" \" + th.getstatus());\n"),
            "true true true 1 true false 5 idle");
}

TEST(BaseLibScript, InfosOfScriptFunctionsAndFrames) {
  // parameters lists "this" first and "..." last for a vararg function; the anonymous function
  // without "..." reports varargs false.
  EXPECT_EQ(run("function f(a, b, ...) {}\n"
                "local i = f.getinfos();\n"
                "print(i.name + \" \" + i.src + \" \" + i.native + \" \" + i.varargs + \" \");\n"
                "foreach (p in i.parameters) print(p + \",\");\n"
                "print(\" \" + (function(x) {}).getinfos().varargs);\n"),
            "f test.nut false true this,a,b,..., false");
  EXPECT_EQ(
      run("function h(x) {\n"
          "  local y = x + 1;\n"
          "  local i = getstackinfos(1);\n"
          "  return i.func + \":\" + i.src + \":\" + i.line + \" x=\" + i.locals.x + \" y=\" + i.locals.y;\n"
          "}\n"
          "print(h(4) + \" \");\n"
          "local self = getstackinfos(0);\n"
          "print(self.func + \":\" + self.src + \":\" + self.line + \" \" + getstackinfos(9));\n"),
      "h:test.nut:3 x=4 y=5 getstackinfos:NATIVE:-1 (null : 0x00000000)");
  // Without a second argument compilestring names the buffer "unnamedbuffer"; with "named" the
  // compiled function still runs and returns 42.
  EXPECT_EQ(run("print(compilestring(\"return 6 * 7\").getinfos().src + \" \");\n"
                "print(compilestring(\"return 6 * 7\", \"named\")());\n"),
            "unnamedbuffer 42");
}

TEST(BaseLibScript, PrintAndTypeAgainstMetamethods) {
  // print and typeof go through _tostring and _typeof, while type() ignores them and gives
  // "instance".
  EXPECT_EQ(
      run("class C { function _tostring() { return \"C!\"; } function _typeof() { return \"custom\"; } }\n"
          "local c = C();\n"
          "print(c);\n"
          "print(\" \" + typeof c + \" \" + type(c));\n"),
      "C! custom instance");
  // Inside a method this is the instance, and collectgarbage's typemask wants a table at parameter
  // 0, so the call fails before running.
  EXPECT_EQ(run("class A { function f() { return collectgarbage(); } }\n"
                "A().f();\n"),
            "ERR:parameter 0 has an invalid type 'instance' ; expected: 'table'");
  // Here setroottable hands back null, and a non-table argument fails with the message text
  // exactly as the native raises it.
  EXPECT_EQ(run("print(setroottable(getroottable()) == null);\n"
                "setroottable(5);\n"),
            "trueERR:ivalid type");
}

// Argument errors of the base library come from each native's typemask: the index (0 = this), the
// actual type and the accepted types in bit order.
TEST(BaseLibScript, ArgumentErrorsComeFromTheTypemask) {
  struct Case {
    const char* call;
    const char* error;
  };
  // Each call breaks one argument and expects the typemask's message; 'function|function' lists
  // two accepted type bits that both print as "function", and the last case shows that too few
  // arguments is reported as a count error, not a type error.
  const Case cases[] = {
      {"[1].resize(\"a\")", "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      {"[1].resize(null, 0)", "parameter 1 has an invalid type 'null' ; expected: 'integer|float'"},
      {"[1].insert(\"a\", 1)", "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      {"[1].remove([])", "parameter 1 has an invalid type 'array' ; expected: 'integer|float'"},
      {"[1].extend(5)", "parameter 1 has an invalid type 'integer' ; expected: 'array'"},
      {"[1].sort(5)", "parameter 1 has an invalid type 'integer' ; expected: 'function|function'"},
      {"[1].slice(0, \"x\")", "parameter 2 has an invalid type 'string' ; expected: 'integer|float'"},
      {"[].len.call({})", "parameter 0 has an invalid type 'table' ; expected: 'array'"},
      {"\"abc\".slice(true)", "parameter 1 has an invalid type 'bool' ; expected: 'integer|float'"},
      {"\"abc\".find(1)", "parameter 1 has an invalid type 'integer' ; expected: 'string'"},
      {"\"abc\".find(\"a\", \"b\")", "parameter 2 has an invalid type 'string' ; expected: 'integer|float'"},
      {"(5).tochar.call(\"x\")", "parameter 0 has an invalid type 'string' ; expected: 'integer|float|bool'"},
      {"({}).rawget.call([], 1)", "parameter 0 has an invalid type 'array' ; expected: 'table'"},
      {"dummy.acall(5)", "parameter 1 has an invalid type 'integer' ; expected: 'array'"},
      {"dummy.bindenv(5)", "parameter 1 has an invalid type 'integer' ; expected: 'table|class|instance'"},
      {"array(\"3\")", "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      {"getstackinfos(null)", "parameter 1 has an invalid type 'null' ; expected: 'integer|float'"},
      {"compilestring(1)", "parameter 1 has an invalid type 'integer' ; expected: 'string'"},
      {"compilestring(\"\", 1)", "parameter 2 has an invalid type 'integer' ; expected: 'string'"},
      {"newthread({})", "parameter 1 has an invalid type 'table' ; expected: 'function|function'"},
      {"getroottable().weakref().ref.call(1)", "parameter 0 has an invalid type 'integer' ; expected: ''"},
      {"(class {})().getclass.call([])", "parameter 0 has an invalid type 'array' ; expected: 'instance'"},
      {"[1].resize()", "wrong number of parameters"},
  };
  // run adds no "ERR:" itself on success, so a call that does not fail yields its printed output
  // and the comparison shows the call text.
  for (const Case& c : cases) {
    EXPECT_EQ(run(std::string(c.call) + ";\n"), std::string("ERR:") + c.error) << c.call;
  }
}

// Script comparators of array.sort: the order they give (equal elements included), the number of
// compares, what a non-numeric result, a throw, a wrong arity, default parameters, varargs, a bound
// environment, a comparator that empties the array and a sort nested in a comparator each do.
TEST(BaseLibScript, SortWithScriptComparators) {
  struct Case {
    const char* comparator;
    const char* result;
  };
  // Trace: the counting comparator makes 62 compares over the 11 elements; (a - b) * 0.5 gives
  // ±0.5 for neighbours, which the sort treats as equal (so 2 stays before 1), while (b - a) * 1.5
  // is at least ±1.5 and sorts fully descending; env.k = -1 likewise reverses the bound
  // comparator.
  const Case cases[] = {
      {"function(a, b) { return a < b ? -1 : a > b ? 1 : 0; }", "0,1,2,3,3,4,5,6,7,8,9, n=0"},
      {"function(a, b) { ::n++; return b - a; }", "9,8,7,6,5,4,3,3,2,1,0, n=62"},
      {"function(a, b) { return (a - b) * 0.5; }", "0,2,1,3,3,4,6,5,9,8,7, n=0"},
      {"function(a, b) { return (b - a) * 1.5; }", "9,8,7,6,5,4,3,3,2,1,0, n=0"},
      {"function(a, b) { return \"x\"; }",
       "ERR:numeric value expected as return value of the compare function"},
      {"function(a, b) {}", "ERR:numeric value expected as return value of the compare function"},
      {"function(a, b) { yield 1; }", "ERR:numeric value expected as return value of the compare function"},
      {"function(a, b) { throw \"stop\"; }", "ERR:stop"},
      {"function(a, b) { throw {}; }", "ERR:compare func failed"},
      {"function(a, b) { throw null; }", "ERR:compare func failed"},
      {"function(a, b) { return [].top(); }", "ERR:top() on a empty array"},
      {"function(a) { return 0; }", "ERR:wrong number of parameters"},
      {"function(a, b, c) { return a - b; }", "ERR:wrong number of parameters"},
      {"function(a, b, c = 1) { return c * (a - b); }", "0,1,2,3,3,4,5,6,7,8,9, n=0"},
      {"function(...) { return vargv[1] - vargv[0]; }", "9,8,7,6,5,4,3,3,2,1,0, n=0"},
      {"(function(a, b) { return this.k * (a - b); }).bindenv(::env)", "9,8,7,6,5,4,3,3,2,1,0, n=0"},
      {"function(a, b) { ::arr.clear(); return 1; }", "ERR:array resized while sorting"},
      {"function(a, b) { return ::cmp2(a, b); }", "0,1,2,3,3,4,5,6,7,8,9, n=0"},
      {"function(a, b) { local t = [a, b]; t.sort(function(x, y) { return y - x; }); return t[1] - t[0]; }",
       "0,3,2,6,7,9,8,5,3,1,4, n=0"},
  };
  for (const Case& c : cases) {
    // Shared prelude: the counter n, the environment for bindenv, the float-returning cmp2 and an
    // 11-element array with 3 twice; the script catches its own error and prints "ERR:" itself.
    std::string src = std::string(
                          "::n <- 0;\n"
                          "::env <- {k = -1};\n"
                          "function cmp2(a, b) { return a.tofloat() - b; }\n"
                          "::arr <- [5, 3, 8, 1, 9, 2, 7, 4, 6, 0, 3];\n"
                          "try {\n"
                          "  arr.sort(") +
                      c.comparator +
                      ");\n"
                      "  local s = \"\";\n"
                      "  foreach (x in arr) s += x + \",\";\n"
                      "  print(s + \" n=\" + n);\n"
                      "} catch (e) {\n"
                      "  print(\"ERR:\" + e);\n"
                      "}\n";
    EXPECT_EQ(run(src), c.result) << c.comparator;
  }
}

}  // namespace
