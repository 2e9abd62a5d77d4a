// The step hook bounds the work of a script: the scripts below never end on their own, each by another
// road (a plain loop, a loop that catches the error and starts again, tail calls that need no stack,
// generators, threads, comparators, hooks and metamethods), and each one ends with "step limit reached"
// once the hook refuses, leaving a VM that closes cleanly.
#include <gtest/gtest.h>

#include <string>

#include "squirrel/squirrel.h"

namespace {

constexpr int kLimit = 20000;
int g_steps = 0;

SQBool limitedSteps(HSQUIRRELVM) { return ++g_steps <= kLimit ? SQTrue : SQFalse; }

struct Outcome {
  bool ok;
  std::string error;
};

Outcome runLimited(const char* source) {
  HSQUIRRELVM v = sq_open(64);
  sq_setstephook(v, limitedSteps);
  g_steps = 0;
  const std::u16string text(source, source + std::char_traits<char>::length(source));
  Outcome out{false, "COMPILE ERROR"};
  if (SQ_SUCCEEDED(sq_compilebuffer(v, text.data(), SQInteger(text.size()), u"loop.nut", SQFalse))) {
    sq_pushroottable(v);
    out.ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
    out.error.clear();
    if (!out.ok) {
      sq_getlasterror(v);
      const SQChar* e = nullptr;
      if (SQ_SUCCEEDED(sq_getstring(v, -1, &e)))
        for (; *e; ++e) out.error += char(*e);
      sq_pop(v, 1);
    }
    sq_pop(v, 1);
  }
  sq_close(v);
  return out;
}

TEST(SqStepHook, EndlessScriptsEndWithTheStepError) {
  const char* const kStepError = "step limit reached";
  struct Case {
    const char* source;
    const char* error;  // the error the run ends with
  };
  const Case kEndless[] = {
      {"while (true) {}", kStepError},
      {"for (local i = 0; ; i++) {}", kStepError},
      {"local n = 0; while (true) { try { while (true) n++; } catch (e) { n = 0; } }", kStepError},
      {"function f(n) { return f(n + 1); } f(0);", kStepError},
      {"function f(n) { try { return f(n + 1); } catch (e) { return f(0); } } f(0);", kStepError},
      {"local g = (function() { while (true) yield 1; })(); while (true) resume g;", kStepError},
      {"local g = (function() { while (true) {} yield 1; })(); resume g;", kStepError},
      {"foreach (x in (function() { while (true) yield 1; })()) {}", kStepError},
      {"local t = newthread(function() { while (true) {} }); t.call();", kStepError},
      {"[3, 1, 2, 5, 4].sort(function(a, b) { while (true) {} });", kStepError},
      {"setdebughook(function(e, s, l, n) { while (true) {} }); function g() {} g();", kStepError},
      {"local s = \"x\"; while (true) { s = s + \"y\"; if (s.len() > 100) s = \"x\"; }", kStepError},
      // The handler's own failure is dropped: the run ends with the error it was given.
      {"seterrorhandler(function(e) { while (true) {} }); throw \"first\";", "first"},
      // A failing _get reads as a missing index.
      {"local d = delegate { _get = function(k) { while (true) {} } } : {}; d.x;",
       "the index 'x' does not exist"},
  };
  for (const Case& c : kEndless) {
    SCOPED_TRACE(c.source);
    const Outcome out = runLimited(c.source);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
    EXPECT_GT(g_steps, kLimit);
  }
}

TEST(SqStepHook, FinishedScriptsAreUntouchedAndTheHookCanBeRemoved) {
  const Outcome out = runLimited("local n = 0; for (local i = 0; i < 100; i++) n += i; return n;");
  EXPECT_TRUE(out.ok) << out.error;
  EXPECT_GT(g_steps, 100);
  EXPECT_LT(g_steps, kLimit);

  HSQUIRRELVM v = sq_open(64);
  sq_setstephook(v, limitedSteps);
  sq_setstephook(v, nullptr);
  g_steps = 0;
  const std::u16string text = u"local n = 0; for (local i = 0; i < 30000; i++) n++;";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, text.data(), SQInteger(text.size()), u"t.nut", SQFalse)));
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
  EXPECT_EQ(g_steps, 0);
  sq_close(v);
}

// Every instruction asks the hook once, a comparison and the jump on its result each for itself,
// whether the comparison takes its integer path or the general one.
TEST(SqStepHook, EachInstructionIsCountedOnce) {
  const struct {
    const char* source;
    int steps;
  } cases[] = {
      {"local n = 0; for (local i = 0; i < 1000; i++) n += i; return n;", 6006},
      {"local n = 0, i = 0; while (i <= 500) { if (i > 3 && i >= 7) n++; i++; } return n;", 6500},
      {"local n = 0.5; for (local i = 0.0; i < 100; i += 1) n += i; return n;", 706},
  };
  for (const auto& c : cases) {
    const Outcome out = runLimited(c.source);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ(g_steps, c.steps) << c.source;
  }
}

// A function the host calls starts where the loop begins rather than at the end of a handler: the
// instructions it starts with count one step each there too, a comparison and its jump included.
TEST(SqStepHook, AFunctionTheHostCallsCountsEachInstructionFromItsFirst) {
  const struct {
    const char* function;
    int steps;
  } cases[] = {
      // CMP, JZ, LOADINT, RETURN.
      {"function(x, y) { if (x < y) return 2; return 1; }", 4},
      {"function(x, y) { if (x >= y) return 2; return 1; }", 4},
      // EQ, JZ, LOADINT, RETURN.
      {"function(x, y) { if (x == y) return 2; return 1; }", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    HSQUIRRELVM v = sq_open(64);
    const std::string src = std::string("return ") + c.function + ";";
    const std::u16string text(src.begin(), src.end());
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, text.data(), SQInteger(text.size()), u"f.nut", SQFalse)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    sq_setstephook(v, limitedSteps);
    g_steps = 0;
    sq_pushroottable(v);
    sq_pushinteger(v, 1);
    sq_pushinteger(v, 1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQFalse, SQFalse)));
    EXPECT_EQ(g_steps, c.steps);
    sq_close(v);
  }
}

}  // namespace

// A member read whose key loads with another literal, and a compound update of a member by one, ask the
// hook once per instruction like any other: the load, the read and the update each count a step, in a
// loop and where they are the first instructions of a function the host calls.
TEST(SqStepHook, MemberReadsAndUpdatesCountEachInstruction) {
  const struct {
    const char* function;
    int steps;
    SQInteger result;
  } cases[] = {
      {"function(t, s) { t.a += s.g; return t.a; }", 5, 3},
      {"function(t, s) { t.a = s.g; return t.a; }", 5, 2},
      {"function(t, s) { for (local i = 0; i < 10; i++) { t.a += s.g; t.a = s.g; } return t.a; }", 116, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    HSQUIRRELVM v = sq_open(64);
    const std::string src = std::string("::t <- { a = 1 }; ::s <- { g = 2 }; ::f <- ") + c.function + ";";
    const std::u16string text(src.begin(), src.end());
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, text.data(), SQInteger(text.size()), u"f.nut", SQFalse)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
    sq_pop(v, 1);
    for (const char16_t* name : {u"f", u"t", u"s"}) {
      if (name[0] != u'f') sq_pushroottable(v);
      sq_pushroottable(v);
      sq_pushstring(v, name, -1);
      ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
      sq_remove(v, -2);
    }
    // Stack: f, root, t, root, s: the second root goes.
    sq_remove(v, -2);
    sq_setstephook(v, limitedSteps);
    g_steps = 0;
    EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse)));
    EXPECT_EQ(g_steps, c.steps);
    SQInteger result = 0;
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, -1, &result)));
    EXPECT_EQ(result, c.result);
    sq_close(v);
  }
}
