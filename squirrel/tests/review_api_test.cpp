// C API stack effects and quirks the host can run into: refusals that leave the stack alone, errors
// that keep the previous message, and the error handler on an idle VM.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "squirrel/squirrel.h"

namespace {

std::string narrow(const SQChar* s) {
  std::string r;
  for (; s && *s; s++) r.push_back(static_cast<char>(*s));
  return r;
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<std::string> g_handled;

SQInteger recordingHandler(HSQUIRRELVM v) {
  const SQChar* s = nullptr;
  g_handled.push_back(SQ_SUCCEEDED(sq_getstring(v, 2, &s)) ? narrow(s) : "<not a string>");
  return 0;
}

class SqApiReview : public ::testing::Test {
 protected:
  void SetUp() override {
    g_handled.clear();
    v = sq_open(64);
  }
  void TearDown() override { sq_close(v); }
  std::string lastError() {
    sq_getlasterror(v);
    const SQChar* s = nullptr;
    std::string r = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? narrow(s) : "<not a string>";
    sq_pop(v, 1);
    return r;
  }
  void compile(const std::string& src) {
    std::u16string s = wide(src);
    ASSERT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(v, s.data(), static_cast<SQInteger>(s.size()), u"api.nut", SQFalse)));
  }
  HSQUIRRELVM v = nullptr;
};

TEST_F(SqApiReview, SlotFunctionsRefuseWithTheirStackEffects) {
  // sq_newslot on something that is neither table nor class: success, nothing popped.
  sq_pushinteger(v, 5);
  sq_pushstring(v, u"k", -1);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 3);
  sq_settop(v, 0);

  // Fewer than three values on the stack.
  sq_newtable(v);
  sq_pushstring(v, u"k", -1);
  EXPECT_EQ(sq_newslot(v, -2, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "not enough params in the stack");
  sq_settop(v, 0);

  // sq_rawset on a non-container pops key and value.
  sq_pushinteger(v, 5);
  sq_pushstring(v, u"k", -1);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_rawset(v, -3), SQ_ERROR);
  EXPECT_EQ(lastError(), "rawset works only on array/table/class and instance");
  EXPECT_EQ(sq_gettop(v), 1);
  sq_settop(v, 0);

  // sq_rawget on a non-container pops the key.
  sq_pushinteger(v, 5);
  sq_pushstring(v, u"k", -1);
  EXPECT_EQ(sq_rawget(v, -2), SQ_ERROR);
  EXPECT_EQ(lastError(), "rawget works only on array/table/instance and class");
  EXPECT_EQ(sq_gettop(v), 1);
  sq_settop(v, 0);

  // sq_arrayinsert pops the value even when the index is refused.
  sq_newarray(v, 1);
  sq_pushinteger(v, 9);
  EXPECT_EQ(sq_arrayinsert(v, -2, 5), SQ_ERROR);
  EXPECT_EQ(lastError(), "index out of range");
  EXPECT_EQ(sq_gettop(v), 1);
  sq_settop(v, 0);

  // sq_deleteslot of a missing key leaves the key; sq_rawdeleteslot without pushval too.
  sq_newtable(v);
  sq_pushstring(v, u"missing", -1);
  EXPECT_EQ(sq_deleteslot(v, -2, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "the index 'missing' does not exist");
  EXPECT_EQ(sq_gettop(v), 2);
  EXPECT_EQ(sq_rawdeleteslot(v, -2, SQFalse), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 2);
  sq_settop(v, 0);

  // Getters of numbers fail without touching the last error.
  sq_throwerror(v, u"earlier");
  sq_pushstring(v, u"x", -1);
  SQInteger i = 0;
  SQFloat f = 0;
  SQBool b = SQFalse;
  EXPECT_EQ(sq_getinteger(v, -1, &i), SQ_ERROR);
  EXPECT_EQ(sq_getfloat(v, -1, &f), SQ_ERROR);
  EXPECT_EQ(sq_getbool(v, -1, &b), SQ_ERROR);
  EXPECT_EQ(lastError(), "earlier");
  sq_settop(v, 0);
}

TEST_F(SqApiReview, CallsOfWhatCannotBeCalled) {
  // A callee that is not callable: the last error stays, the params are popped, the callee stays.
  sq_throwerror(v, u"before");
  sq_pushinteger(v, 3);
  sq_pushroottable(v);
  EXPECT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "before");
  EXPECT_EQ(sq_gettop(v), 1);
  sq_settop(v, 0);

  // On an idle VM a closure that cannot be entered calls the handler even without raise-error.
  sq_newclosure(v, recordingHandler, 0);
  sq_seterrorhandler(v);
  compile("return function(a) { return a; }");
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  sq_remove(v, -2);
  sq_pushroottable(v);
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  EXPECT_EQ(sq_call(v, 3, SQFalse, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "wrong number of parameters");
  EXPECT_EQ(g_handled, (std::vector<std::string>{"wrong number of parameters"}));
  EXPECT_EQ(sq_gettop(v), 1);

  // The same failure inside a running script is raised there and only reaches the handler when the
  // outer call raises errors.
  g_handled.clear();
  sq_settop(v, 0);
  compile("local f = function(a) { return a; }; f(1, 2);");
  sq_pushroottable(v);
  EXPECT_EQ(sq_call(v, 1, SQFalse, SQFalse), SQ_ERROR);
  EXPECT_TRUE(g_handled.empty());
  sq_pushroottable(v);
  EXPECT_EQ(sq_call(v, 1, SQFalse, SQTrue), SQ_ERROR);
  EXPECT_EQ(g_handled, (std::vector<std::string>{"wrong number of parameters"}));
}

TEST_F(SqApiReview, ErrorHandlerThatFailsLeavesTheVmUsable) {
  compile("return function(e) { throw \"in handler\"; }");
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  sq_seterrorhandler(v);
  sq_pop(v, 1);
  compile("throw \"first\";");
  sq_pushroottable(v);
  EXPECT_EQ(sq_call(v, 1, SQFalse, SQTrue), SQ_ERROR);
  EXPECT_EQ(lastError(), "first");
  sq_settop(v, 0);
  EXPECT_EQ(sq_getvmstate(v), 0);
  compile("return 40 + 2;");
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQTrue), SQ_OK);
  SQInteger r = 0;
  EXPECT_EQ(sq_getinteger(v, -1, &r), SQ_OK);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(sq_gettop(v), 2);
}

HSQUIRRELVM g_main = nullptr;

// A native run by a thread that calls a closure on the main VM of the same state, as the host does to
// build values with the main VM's classes while a script thread runs.
SQInteger prepareOnMain(HSQUIRRELVM v) {
  SQInteger n = 0;
  sq_getinteger(v, 2, &n);
  SQInteger top = sq_gettop(g_main);
  sq_pushroottable(g_main);
  sq_pushstring(g_main, u"make", -1);
  if (SQ_FAILED(sq_get(g_main, -2))) return sq_throwerror(v, u"no make");
  sq_pushroottable(g_main);
  sq_pushinteger(g_main, n);
  if (SQ_FAILED(sq_call(g_main, 2, SQTrue, SQTrue))) {
    sq_settop(g_main, top);
    return sq_throwerror(v, u"make failed");
  }
  sq_move(v, g_main, -1);
  sq_settop(g_main, top);
  return 1;
}

TEST_F(SqApiReview, ThreadNativeCallsIntoTheMainVm) {
  g_main = v;
  compile(
      "class P { n = 0; constructor(x) { if (x < 0) throw \"negative\"; n = x; } }\n"
      "function make(x) { return P(x); }\n"
      "function work() { local p = prepare(4); local w = suspend(p.n); return p.n * 10 + w + prepare(1).n; "
      "}\n"
      "function bad() { return prepare(-1); }\n");
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQFalse, SQTrue), SQ_OK);
  sq_pop(v, 1);
  sq_pushroottable(v);
  sq_pushstring(v, u"prepare", -1);
  sq_newclosure(v, prepareOnMain, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  sq_newclosure(v, recordingHandler, 0);
  sq_seterrorhandler(v);

  HSQUIRRELVM t = sq_newthread(v, 1024);
  ASSERT_NE(t, nullptr);
  sq_pushroottable(t);
  sq_pushstring(t, u"work", -1);
  ASSERT_EQ(sq_get(t, -2), SQ_OK);
  sq_pushroottable(t);
  ASSERT_EQ(sq_call(t, 1, SQTrue, SQTrue), SQ_OK);
  EXPECT_EQ(sq_getvmstate(t), 2);
  EXPECT_EQ(sq_getvmstate(v), 0);
  SQInteger got = 0;
  sq_getinteger(t, -1, &got);
  EXPECT_EQ(got, 4);
  sq_pop(t, 1);
  sq_pushinteger(t, 3);
  ASSERT_EQ(sq_wakeupvm(t, SQTrue, SQTrue, SQTrue, SQFalse), SQ_OK);
  EXPECT_EQ(sq_getvmstate(t), 0);
  sq_getinteger(t, -1, &got);
  EXPECT_EQ(got, 44);
  EXPECT_EQ(sq_gettop(v), 1);  // the thread object only

  // The main VM's failure inside the nested call reaches its own handler once; the thread sees the
  // native's error and reports it to its handler (copied from the main VM at creation).
  g_handled.clear();
  sq_settop(t, 0);
  sq_pushroottable(t);
  sq_pushstring(t, u"bad", -1);
  ASSERT_EQ(sq_get(t, -2), SQ_OK);
  sq_pushroottable(t);
  EXPECT_EQ(sq_call(t, 1, SQTrue, SQTrue), SQ_ERROR);
  EXPECT_EQ(g_handled, (std::vector<std::string>{"negative", "make failed"}));
  EXPECT_EQ(sq_getvmstate(t), 0);
  EXPECT_EQ(sq_getvmstate(v), 0);
  EXPECT_EQ(sq_gettop(v), 1);
}

}  // namespace
