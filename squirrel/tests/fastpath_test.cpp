// The interpreter's shortcuts for numbers, fields and elements against the VM's general operations: the
// same pairs of values through a compiled script (shortcut) and through ArithOp / CmpOp / Get (general)
// must give the same type, the same bits and the same error text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "squirrel/sqclosure.h"
#include "squirrel/sqopcodes.h"
#include "squirrel/sqstring.h"
#include "squirrel/squirrel.h"
#include "squirrel/sqvm.h"
#include "squirrel/tests/ScriptTestSupport.h"

namespace {

using sqtest::narrow;

SQObjectPtr I(SQInteger n) { return SQObjectPtr(n); }
SQObjectPtr F(SQFloat f) { return SQObjectPtr(f); }

std::string show(const SQObjectPtr& o) {
  switch (o._type) {
    case OT_INTEGER:
      return "int " + std::to_string(o._unVal.nInteger);
    case OT_FLOAT: {
      uint32_t bits;
      std::memcpy(&bits, &o._unVal.fFloat, sizeof bits);
      return "float " + std::to_string(o._unVal.fFloat) + " bits " + std::to_string(bits);
    }
    case OT_BOOL:
      return o._unVal.nInteger ? "true" : "false";
    case OT_NULL:
      return "null";
    case OT_STRING:
      return "string " + narrow(_stringval(o));
    case OT_TABLE:
      return "table";
    case OT_ARRAY:
      return "array";
    case OT_WEAKREF:
      return "weakref";
    default:
      return "other";
  }
}

class FastPath : public ::testing::Test {
 protected:
  void SetUp() override { v = sq_open(1024); }
  void TearDown() override {
    fns.clear();
    sq_close(v);
  }

  // A closure made by running `return function(x, y) { BODY };`.
  SQObjectPtr fn(const std::string& body) {
    fns.push_back(sqtest::valueOf(v, "return function(x, y) { " + body + " };", u"fast.nut"));
    return fns.back();
  }

  // The script's result, or "error: " and its message.
  std::string call(const SQObjectPtr& f, const SQObjectPtr& x, const SQObjectPtr& y) {
    SQObjectPtr result;
    return sqtest::callWith(v, f, x, y, &result) ? show(result) : "error: " + lastError();
  }

  std::string lastError() { return sqtest::lastError(v); }

  // defs, then `return expr;`, run as a main function, with a no-op debug hook set or not; the result
  // or error, the error handler's calls counted in ::handled, and the native calls and frames left.
  std::string runScript(const std::string& defs, const std::string& expr, bool hooked) {
    if (hooked) {
      sq_newclosure(
          v, [](HSQUIRRELVM) -> SQInteger { return 0; }, 0);
    } else {
      sq_pushnull(v);
    }
    sq_setdebughook(v);
    std::string src = defs + "return " + expr + ";";
    std::u16string s(src.begin(), src.end());
    SQInteger top = sq_gettop(v);
    EXPECT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(v, s.data(), static_cast<SQInteger>(s.size()), u"mm.nut", SQFalse)));
    sq_pushroottable(v);
    std::string r;
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) {
      r = "error: " + lastError();
    } else {
      r = show(stack_get(v, -1));
    }
    sq_settop(v, top);
    sq_pushroottable(v);
    sq_pushstring(v, u"handled", -1);
    SQInteger handled = -1;
    if (SQ_SUCCEEDED(sq_get(v, -2))) sq_getinteger(v, -1, &handled);
    sq_settop(v, top);
    return r + " / handler calls " + std::to_string(handled) + " / native calls " +
           std::to_string(v->_nnativecalls) + " / frames " + std::to_string(v->_callsstack.size());
  }

  std::string general(bool ok, const SQObjectPtr& res) { return ok ? show(res) : "error: " + lastError(); }

  HSQUIRRELVM v = nullptr;
  std::vector<SQObjectPtr> fns;
};

struct Pair {
  SQObjectPtr x, y;
};

std::vector<Pair> numberPairs() {
  const SQFloat nan = std::numeric_limits<SQFloat>::quiet_NaN();
  const SQFloat inf = std::numeric_limits<SQFloat>::infinity();
  return {
      {I(INT32_MAX), I(1)}, {I(INT32_MIN), I(1)}, {I(INT32_MIN), I(-1)},  {I(INT32_MAX), I(INT32_MAX)},
      {I(-7), I(2)},        {I(7), I(-2)},        {I(5), I(0)},           {I(0), I(0)},
      {I(1), I(INT32_MIN)}, {I(3), I(3)},         {F(1.5f), I(2)},        {I(2), F(0.1f)},
      {F(0.1f), F(0.2f)},   {F(1.0f), F(0.0f)},   {F(-1.0f), F(0.0f)},    {F(0.0f), F(-0.0f)},
      {F(-0.0f), F(0.0f)},  {F(nan), F(nan)},     {F(nan), F(1.0f)},      {F(1.0f), F(nan)},
      {I(1), F(nan)},       {F(inf), F(inf)},     {F(inf), I(INT32_MAX)}, {I(16777217), F(16777216.0f)},
      {I(1), F(1.0f)},      {F(-2.5f), F(-2.5f)}, {F(3.0f), I(2)},        {I(-1), F(-0.0f)},
  };
}

TEST_F(FastPath, ArithmeticOfNumbersMatchesArithOp) {
  for (char op : std::string("+-*/%")) {
    SQObjectPtr plain = fn(std::string("return x ") + op + " y;");
    SQObjectPtr compound = fn(std::string("local a = x; a ") + op + "= y; return a;");
    SQObjectPtr field = fn(std::string("local t = { f = x }; t.f ") + op + "= y; return t.f;");
    for (const Pair& p : numberPairs()) {
      SQObjectPtr res;
      std::string want = general(v->ArithOp(op, res, p.x, p.y), res);
      SCOPED_TRACE(std::string(1, op) + " on " + show(p.x) + ", " + show(p.y));
      EXPECT_EQ(call(plain, p.x, p.y), want);
      EXPECT_EQ(call(compound, p.x, p.y), want);
      EXPECT_EQ(call(field, p.x, p.y), want);
    }
  }
}

TEST_F(FastPath, NegationOfNumbersMatchesNegOp) {
  SQObjectPtr neg = fn("return -x;");
  for (const Pair& p : numberPairs()) {
    for (const SQObjectPtr& x : {p.x, p.y}) {
      SQObjectPtr res;
      SCOPED_TRACE("-" + show(x));
      EXPECT_EQ(call(neg, x, I(0)), general(v->NegOp(res, x), res));
    }
  }
  EXPECT_EQ(call(neg, I(INT32_MIN), I(0)), "int " + std::to_string(INT32_MIN));
  EXPECT_EQ(call(neg, SQObjectPtr(v->_sharedstate->GetString(u"s", -1)), I(0)),
            "error: attempt to negate a string");
}

TEST_F(FastPath, ComparisonOfNumbersMatchesCmpOp) {
  struct {
    const char* text;
    SQInteger op;
  } ops[] = {{">", CMP_G}, {">=", CMP_GE}, {"<", CMP_L}, {"<=", CMP_LE}};
  for (const auto& o : ops) {
    SQObjectPtr f = fn(std::string("return x ") + o.text + " y;");
    for (const Pair& p : numberPairs()) {
      SQObjectPtr res;
      std::string want = general(v->CmpOp(o.op, p.x, p.y, res), res);
      SCOPED_TRACE(std::string(o.text) + " on " + show(p.x) + ", " + show(p.y));
      EXPECT_EQ(call(f, p.x, p.y), want);
    }
  }
  // The ordering array.sort uses for numbers, against the general one.
  for (const Pair& p : numberPairs()) {
    SQInteger fast = 99, slow = -99;
    ASSERT_TRUE(sq_cmp_numeric(p.x, p.y, fast));
    ASSERT_TRUE(v->ObjCmp(p.x, p.y, slow));
    EXPECT_EQ(fast, slow) << show(p.x) << ", " << show(p.y);
  }
  // The integer order is the 32-bit difference's sign, as the general comparison has it.
  SQObjectPtr lt = fn("return x < y;");
  EXPECT_EQ(call(lt, I(INT32_MIN), I(1)), "false");
}

TEST_F(FastPath, EqualityMatchesIsEqualAsValueAndAsBranch) {
  std::vector<Pair> pairs = numberPairs();
  SQObjectPtr a(SQString::Create(v->_sharedstate, u"a")), a2(SQString::Create(v->_sharedstate, u"a"));
  SQObjectPtr b(SQString::Create(v->_sharedstate, u"b")), t(SQTable::Create(v->_sharedstate, 0)), none;
  pairs.push_back({a, a2});
  pairs.push_back({a, b});
  pairs.push_back({a, none});
  pairs.push_back({none, none});
  pairs.push_back({SQObjectPtr(true), I(1)});
  pairs.push_back({SQObjectPtr(false), SQObjectPtr(false)});
  pairs.push_back({t, t});
  pairs.push_back({t, I(0)});
  struct {
    const char* body;
    bool negate;
  } forms[] = {
      {"return x == y;", false},
      {"return x != y;", true},
      {"if (x == y) return true; return false;", false},
      {"if (x != y) return true; return false;", true},
      {"local r = 0; while (x == y) { r++; if (r > 2) break; } return r > 0;", false},
  };
  for (const auto& form : forms) {
    SQObjectPtr f = fn(form.body);
    for (const Pair& p : pairs) {
      SCOPED_TRACE(std::string(form.body) + " on " + show(p.x) + ", " + show(p.y));
      EXPECT_EQ(call(f, p.x, p.y), (v->IsEqual(p.x, p.y) != form.negate) ? "true" : "false");
    }
  }
  // A literal on the right, as a value and as a branch.
  SQObjectPtr lit = fn("local r = x == \"a\"; if (x == \"a\") return r; return !r;");
  EXPECT_EQ(call(lit, a, none), "true");
  EXPECT_EQ(call(lit, b, none), "true");
  EXPECT_EQ(call(lit, I(1), none), "true");
}

TEST_F(FastPath, ElementAndSlotReadsMatchGet) {
  SQObjectPtr arr = fn("local a = [10, 20, 30]; return a[y];");
  SQObjectPtr tab = fn("local t = {}; t[1] <- \"int\"; t[2.5] <- \"float\"; return t[y];");
  SQObjectPtr arrset = fn("local a = [10, 20, 30]; a[y] = 5; return a[y];");
  std::vector<SQObjectPtr> keys = {I(-1), I(0), I(2), I(3), F(1.0f), F(2.9f), F(-0.5f), I(1), F(2.5f)};
  for (const SQObjectPtr& k : keys) {
    SCOPED_TRACE("key " + show(k));
    // The general lookup on the same kind of container, built from the C side.
    sq_newarray(v, 0);
    for (SQInteger n : {10, 20, 30}) {
      sq_pushinteger(v, n);
      sq_arrayappend(v, -2);
    }
    SQObjectPtr a = stack_get(v, -1);
    sq_pop(v, 1);
    SQObjectPtr res;
    bool ok = v->Get(a, k, res, false, false);
    std::string got = call(arr, I(0), k);
    if (ok) {
      EXPECT_EQ(got, show(res));
      EXPECT_EQ(call(arrset, I(0), k), "int 5");
    } else {
      EXPECT_EQ(got.rfind("error: the index", 0), 0u) << got;
      EXPECT_EQ(call(arrset, I(0), k).rfind("error: the index", 0), 0u);
    }

    sq_newtable(v);
    sq_pushinteger(v, 1);
    sq_pushstring(v, u"int", -1);
    sq_newslot(v, -3, SQFalse);
    sq_pushfloat(v, 2.5f);
    sq_pushstring(v, u"float", -1);
    sq_newslot(v, -3, SQFalse);
    SQObjectPtr t = stack_get(v, -1);
    sq_pop(v, 1);
    SQObjectPtr tres;
    bool tok = v->Get(t, k, tres, false, false);
    std::string tgot = call(tab, I(0), k);
    if (tok) {
      EXPECT_EQ(tgot, show(tres));
    } else {
      EXPECT_EQ(tgot.rfind("error: the index", 0), 0u) << tgot;
    }
  }
  // A float key equal to an integer is a key of its own in a table, and an index into an array.
  EXPECT_EQ(call(tab, I(0), F(1.0f)).rfind("error: the index", 0), 0u);
  EXPECT_EQ(call(arr, I(0), F(1.0f)), "int 20");
}

// An arithmetic metamethod runs as a frame of the running interpreter; with a debug hook set it is called
// through a nested run of the interpreter instead. Results, error texts, error-handler calls, the
// native-call depth limit and what the metamethod may do (throw, catch, suspend, default parameters,
// varargs, generators) must come out the same both ways.
TEST_F(FastPath, ArithmeticMetamethodsMatchTheNestedCall) {
  const std::string defs =
      "class V {\n"
      "  v = 0;\n"
      "  constructor(a) { v = a; }\n"
      "  function _add(o) { return V(v + (typeof o == \"integer\" ? o : o.v)); }\n"
      "  function _sub(o) { if (o == 999) throw \"boom\"; return o > 0 ? this - (o - 1) : \"bottom\"; }\n"
      "  function _mul(o) { try { throw \"inner\"; } catch (e) { return e + o; } }\n"
      "  function _div(o, extra = 3) { return o * extra; }\n"
      "  function _modulo(...) { return vargc; }\n"
      "}\n"
      "class D { function _add(o) { return this.nope; } function _sub(o) { local r = 0;"
      " foreach (x in gen(o)) r += x; return r; } }\n"
      "function gen(n) { for (local i = 0; i < n; i++) yield (V(i) + 1).v; }\n"
      "class E { function _add(o) { return; } function _sub(o) { local a = [o]; return a; } }\n"
      // Entered at every depth of a growing stack: some entries have to grow it first.
      "function deep(n, k) { return n == 0 ? (V(k) + 1).v : 0 + deep(n - 1, k); }\n"
      "local t = delegate { function _mul(o) { return \"tab\" + o; },"
      " function _sub(o) { try { return ::suspend(o); } catch (e) { return e; } } } : {};\n"
      "::handled <- 0;\n"
      "seterrorhandler(function(e) { ::handled++; });\n";
  const char* exprs[] = {
      "(V(5) + 3).v",
      "(V(5) + V(2)).v",
      "V(5) - 10",
      "V(5) - 200",
      "V(5) - 999",
      "V(5) * 4",
      "V(5) / 4",
      "V(5) % 4",
      "D() + 1",
      "D() - 4",
      "t * 2",
      "t - 2",
      "typeof (V(1) + \"s\")",
      "(function() { try { return V(5) - 999; } catch (e) { return \"caught \" + e; } })()",
      "(function() { local a = V(2); a += V(3); return a.v; })()",
      // A return with no value, a counted result over a counted target, and more metamethod returns in
      // a row than natives may nest.
      "typeof (E() + 1)",
      ("(function() { local a = [0], s = 0; for (local i = 0; i < 300; i++) { a = E() - i; s += a[0]; }"
       " return s; })()"),
      "(function() { local s = 0; for (local d = 0; d < 400; d++) s += deep(d, d); return s; })()",
  };
  auto run = [&](const std::string& expr, bool hooked) { return runScript(defs, expr, hooked); };
  for (const char* e : exprs) {
    SCOPED_TRACE(e);
    std::string inl = run(e, false);
    EXPECT_EQ(inl, run(e, true));
  }
  // What the cases show, so that both ways cannot agree on something else.
  EXPECT_EQ(run("V(5) - 10", false), "string bottom / handler calls 0 / native calls 0 / frames 0");
  EXPECT_EQ(
      run("V(5) - 200", false),
      "error: arith op - on between 'instance' and 'integer' / handler calls 1 / native calls 0 / frames 0");
  EXPECT_EQ(
      run("t - 2", false),
      "string cannot suspend through native calls/metamethods / handler calls 0 / native calls 0 / frames 0");
  EXPECT_EQ(run("D() - 4", false), "int 10 / handler calls 0 / native calls 0 / frames 0");
  EXPECT_EQ(run("typeof (E() + 1)", false), "string null / handler calls 0 / native calls 0 / frames 0");
  EXPECT_EQ(run(exprs[std::size(exprs) - 2], false),
            "int 44850 / handler calls 0 / native calls 0 / frames 0");
  EXPECT_EQ(run(exprs[std::size(exprs) - 1], false),
            "int 80200 / handler calls 0 / native calls 0 / frames 0");
}

// A call or pcall of a script function runs as frames of the interpreter's own loop where no debug hook
// is set, and through a nested run where one is: results, errors, the error handler's calls (which fire
// inside a call whose error is caught outside it, never inside a pcall), the nesting limit, suspending
// and the call stack an error handler sees must agree.
TEST_F(FastPath, CallsOfScriptFunctionsMatchTheNestedRun) {
  const std::string defs =
      "::handled <- 0;\n"
      "::seen <- \"\";\n"
      "seterrorhandler(function(e) { ::handled++; local i = 2, s = \"\"; local f;"
      " while (f = getstackinfos(i)) { s += f.func + \",\"; i++; } ::seen = s; });\n"
      "function add(a, b) { return a + b + this.k; }\n"
      "function thr(x) { if (x > 2) throw \"t\" + x; return thr.call(this, x + 1); }\n"
      "function thrp(x) { if (x > 2) throw \"p\" + x; return thrp.pcall(this, x + 1); }\n"
      "function deep(n) { ::depth <- n; return deep.call(this, n + 1); }\n"
      "function inner() { try { throw \"in\"; } catch (e) { return \"caught \" + e; } }\n"
      "function sus() { return suspend(1); }\n"
      "function dflt(a, b = 5) { return a * b; }\n"
      "function gen() { yield 1; yield 2; }\n"
      "class V { v = 0; constructor(a) { v = a; }"
      " function _add(o) { return mk.call(this, v + o); } function _sub(o) { return bad.call(this, o); } }\n"
      "function mk(n) { return V(n); }\n"
      "function bad(o) { return this + o + null; }\n"
      "function viamm(x) { return (V(x) + 1).v; }\n"
      "function va(...) { return vargc; }\n"
      "function tailva(x) { return va(x, [x]); }\n";
  const char* exprs[] = {
      "add.call({k = 1}, 2, 3)",
      "add.pcall({k = 1}, 2, 3)",
      "(function() { local s = 0; for (local i = 0; i < 300; i++) s += add.call({k = i}, i, 1); return s; "
      "})()",
      "thr.call(this, 0)",
      "(function() { try { return thr.call(this, 0); } catch (e) { return e + \" \" + ::seen; } })()",
      "(function() { try { return thrp.pcall(this, 0); } catch (e) { return e + \" \" + ::seen; } })()",
      "(function() { try { return deep(0); } catch (e) { return e + \" \" + ::depth; } })()",
      "inner.call(this)",
      "(function() { local t = newthread(function() { return sus.call(this); });"
      " try { return t.call(); } catch (e) { return e; } })()",
      "(function() { local t = newthread(function() { local a = add.call({k = 0}, 1, 2);"
      " return suspend(a) + a; }); local r = t.call(); return r + t.wakeup(10); })()",
      "dflt.call(this, 2) + dflt.call(this, 2, 3)",
      "typeof gen.call(this)",
      "(V(1) + 2).v",
      "V(1) - 2",
      "viamm.call(this, 4)",
      "(function() { try { return V(1) - 2; } catch (e) { return \"mm \" + e + \" \" + ::seen; } })()",
      "add.call(this)",
      "tailva.call(this, 1) + tailva.pcall(this, 2)",
  };
  auto run = [&](const std::string& expr, bool hooked) { return runScript(defs, expr, hooked); };
  for (const char* e : exprs) {
    SCOPED_TRACE(e);
    EXPECT_EQ(run(e, false), run(e, true));
  }
  // What some cases show, so that both ways cannot agree on something else.
  EXPECT_EQ(run(exprs[2], false), "int 90000 / handler calls 0 / native calls 0 / frames 0");
  EXPECT_EQ(run(exprs[4], false),
            "string t3 thr,call,unknown,main, / handler calls 4 / native calls 0 / frames 0");
  EXPECT_EQ(run(exprs[5], false), "string p3  / handler calls 0 / native calls 0 / frames 0");
  EXPECT_EQ(run(exprs[6], false),
            "string Native stack overflow 49 / handler calls 49 / native calls 0 / frames 0");
  EXPECT_EQ(run(exprs[8], false),
            "string cannot suspend through native calls/metamethods / handler calls 1 / native calls 0 / "
            "frames 0");
}

// suspend runs without a frame record of its own and the interpreter takes its request to suspend from
// that call; with a frame record it goes through CallNative. Both must pass the same values out and in
// (the last argument, or `this` where there is none), land the wakeup's value in the call's target, keep
// the traps around the suspend, refuse through a nested native call or metamethod with the same error,
// and release what they hold at the same points.
TEST_F(FastPath, SuspendWithoutAFrameMatchesTheFramedCall) {
  const std::string defs =
      "::handled <- 0;\n"
      "seterrorhandler(function(e) { ::handled++; });\n"
      "function pump(f, ...) { local t = newthread(f); local s = \"\" + t.call();"
      " while (t.getstatus() == \"suspended\") s += \",\" + t.wakeup(s.len());"
      " return s + \" \" + t.getstatus(); }\n"
      "class C { n = 7; function m() { return sus().n; } function _add(o) { try { return sus(o); } "
      "catch (e) { return e; } } }\n"
      "function gen() { for (local i = 0; i < 3; i++) yield sus(i * 10); }\n";
  const char* exprs[] = {
      "pump(function() { local acc = 0; for (local i = 0; i < 5; i++) acc += sus(acc); return acc; })",
      "(function() { local t = newthread(function() { local a = sus(1, 2); local b = sus();"
      " return a + \"/\" + (b == null); }); local r = t.call(); local x = t.wakeup(\"A\");"
      " return r + \" \" + (x == getroottable()) + \" \" + t.wakeup(null); })()",
      "(function() { local t = newthread(function() { local o = C(); return sus(o.m()); });"
      " local r = t.call(); local x = t.wakeup({n = 5}); return r.n + \" \" + x + \" \" + t.wakeup(3); })()",
      "pump(function() { try { return C() + 1; } catch (e) { return \"caught \" + e; } })",
      "pump(function() { try { return sus.call(this, 1); } catch (e) { return \"caught \" + e; } })",
      "pump(function() { local s = \"\"; try { s += sus(\"in\"); throw \"late\"; }"
      " catch (e) { s += e; } return s; })",
      "pump(function() { local s = 0; foreach (v in gen()) s += v; return s; })",
      "(function() { local h = {}; local t = newthread(function(h) {"
      " sus((function(h) { local a = {}; h.w <- a.weakref(); return a; })(h));"
      " return sus(h.w == null); }); local r = t.call(h); local s = (h.w == null) + \" \"; r = null;"
      " s += (h.w == null) + \" \" + t.wakeup(0) + \" \"; return s + t.wakeup(0); })()",
      "(function() { local t = newthread(function() { return sus(sus(1) + 1); }); t.call();"
      " try { return t.call(); } catch (e) { return e; } })()",
  };
  // Each new thread registers the base library afresh, so the scripts call the suspend of this VM's
  // registration under another name, ::sus, whose flag the test sets.
  sq_pushroottable(v);
  sq_pushstring(v, u"suspend", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  SQNativeClosure* suspendfn = _nativeclosure(stack_get(v, -1));
  sq_pushstring(v, u"sus", -1);
  sq_push(v, -2);
  sq_newslot(v, -4, SQFalse);
  sq_pop(v, 2);
  ASSERT_TRUE(suspendfn->_leaf);
  auto run = [&](const std::string& expr, bool leaf) {
    suspendfn->_leaf = leaf;
    return runScript(defs, expr, false);
  };
  for (const char* e : exprs) {
    SCOPED_TRACE(e);
    EXPECT_EQ(run(e, true), run(e, false));
  }
  // What some cases show, so that both ways cannot agree on something else.
  EXPECT_EQ(run(exprs[0], true), "string 0,1,4,9,16,26 idle / handler calls 0 / native calls 0 / frames 0");
  EXPECT_EQ(run(exprs[1], true), "string 2 true A/true / handler calls 0 / native calls 0 / frames 0");
  EXPECT_EQ(run(exprs[3], true),
            "string cannot suspend through native calls/metamethods idle / handler calls 0 /"
            " native calls 0 / frames 0");
  EXPECT_EQ(run(exprs[5], true), "string in,2late idle / handler calls 0 / native calls 0 / frames 0");
  EXPECT_EQ(run(exprs[7], true), "string false true true 0 / handler calls 0 / native calls 0 / frames 0");
}

// A name that is no own slot of an instance or of a table without a delegate is looked up in the type's
// default delegate and then, for `this`, in the root table, whichever way the interpreter takes; a _get
// metamethod or a delegate still comes first where there is one, and a stored weak reference reads as
// its target.
TEST_F(FastPath, NamesBeyondOwnSlotsFollowTheLookupOrder) {
  const std::string src =
      "function helper(x) { return \"helper\" + x; }\n"
      "gval <- 41;\n"
      "len <- function() { return \"root len\"; }\n"
      "class A {\n"
      "  f = 1;\n"
      "  function m() { return helper(f) + \" \" + gval + \" \" + (typeof getclass()) + \" \" +"
      " (typeof this.weakref()); }\n"
      "  function n() { return nosuch; }\n"
      "  function o(other) { return other.gval; }\n"
      "}\n"
      "class G { function _get(k) { return \"G get \" + k; } function m() { return gval; } }\n"
      "local t = { function m() { return len() + \" \" + gval; } };\n"
      "local d = delegate { gval = \"from delegate\", function len() { return \"delegate len\"; } } :"
      " { function m() { return len() + \" \" + gval; } };\n"
      "local out = [];\n"
      "local a = A();\n"
      "out.push(a.m());\n"
      "try { out.push(a.n()); } catch (e) { out.push(e); }\n"
      "try { out.push(a.o(A())); } catch (e) { out.push(e); }\n"
      "out.push(G().m());\n"
      "out.push(t.m());\n"
      "out.push(d.m());\n"
      "local obj = A();\n"
      "::wr <- obj.weakref();\n"
      "class B { function m() { return typeof wr; } }\n"
      "out.push(B().m());\n"
      "obj = null;\n"
      "out.push(B().m());\n"
      "out.push({ x = 1 }.len() + \" \" + a.tostring().slice(0, 9));\n"
      "local r = \"\";\n"
      "foreach (s in out) r += s + \"|\";\n"
      "return r;\n";
  std::u16string s(src.begin(), src.end());
  ASSERT_TRUE(
      SQ_SUCCEEDED(sq_compilebuffer(v, s.data(), static_cast<SQInteger>(s.size()), u"names.nut", SQTrue)));
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse))) << lastError();
  EXPECT_EQ(
      show(stack_get(v, -1)),
      "string helper1 41 class weakref|the index 'nosuch' does not exist|the index 'gval' does not exist|"
      "G get gval|1 41|delegate len from delegate|instance|null|1 (instance|");
}

// A tail call reuses the running frame; the general entry (with a debug hook set) must give the same
// results and errors for every kind of callee.
TEST_F(FastPath, TailCallsMatchTheGeneralEntry) {
  const std::string defs =
      "function plain(a, b) { return a * 10 + b; }\n"
      "function defaults(a, b = 7) { return a * 10 + b; }\n"
      "function va(a, ...) { return a + vargc; }\n"
      "function thrower(a) { throw \"tail \" + a; }\n"
      "function down(n) { if (n == 0) return \"done\"; return down(n - 1); }\n"
      "function tp(x) { return plain(x, 2); }\n"
      "function td(x) { return defaults(x); }\n"
      "function tv(x) { return va(x, 1, 2); }\n"
      "function fromva(...) { return plain(vargc, vargv[0]); }\n"
      "function tt(x) { return thrower(x); }\n"
      "function tw(x) { return plain(x); }\n"
      "local env = { k = 5 };\n"
      "function bound(a) { return a + k; }\n"
      "::bb <- bound.bindenv(env);\n"
      "function tb(x) { return bb(x); }\n"
      "::handled <- 0;\n"
      "seterrorhandler(function(e) { ::handled++; });\n";
  const char* exprs[] = {
      "tp(3)",        "td(3)", "tv(3)",
      "fromva(4, 6)", "tt(3)", "tw(3)",
      "down(5000)",   "tb(1)", "(function() { try { return tt(1); } catch (e) { return e; } })()"};
  for (const char* e : exprs) {
    SCOPED_TRACE(e);
    EXPECT_EQ(runScript(defs, e, false), runScript(defs, e, true));
  }
  EXPECT_EQ(runScript(defs, "tp(3)", false), "int 32 / handler calls 0 / native calls 0 / frames 0");
  EXPECT_EQ(runScript(defs, "tw(3)", false),
            "error: wrong number of parameters / handler calls 1 / native calls 0 / frames 0");
  EXPECT_EQ(runScript(defs, "down(5000)", false),
            "string done / handler calls 0 / native calls 0 / frames 0");
}

// foreach steps through arrays and tables inside the interpreter's loop; ForEachStep is the general step.
// Both must visit the same keys and values in the same order, a weak reference reading as its target
// (null once that died).
TEST_F(FastPath, ForeachOverArraysAndTablesMatchesForEachStep) {
  // The loop's registers as the last step left them, or holding counted values the body put there.
  SQObjectPtr visits[] = {
      fn("local r = []; foreach (k, v in x) { r.push(k); r.push(v); } return r;"),
      fn("local r = []; foreach (k, v in x) { r.push(k); r.push(v); k = \"key\"; v = {}; } return r;"),
  };
  SQObjectPtr make = fn("return y(0, 0);");
  const char* containers[] = {
      "[]",
      "[1, 2.5, \"s\", null, [3], true]",
      "{}",
      "{ a = 1, b = 2.5, [3] = \"three\", [2.5] = null, c = {} }",
      "(function() { ::live <- {}; local dead = {}; return [::live.weakref(), dead.weakref(), 4]; })()",
      "(function() { ::live <- []; local t = { w = ::live.weakref() }; t.d <- {}.weakref(); return t; })()",
  };
  for (const char* c : containers) {
    SCOPED_TRACE(c);
    SQObjectPtr gen = fn(std::string("return ") + c + ";");
    SQInteger top = sq_gettop(v);
    v->Push(make);
    sq_pushroottable(v);
    sq_pushnull(v);
    v->Push(gen);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse)));
    SQObjectPtr obj = stack_get(v, -1);
    sq_settop(v, top);

    std::vector<std::vector<std::string>> visited;
    for (const SQObjectPtr& visit : visits) {
      std::vector<std::string> seen;
      v->Push(visit);
      sq_pushroottable(v);
      v->Push(obj);
      sq_pushnull(v);
      ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse)));
      SQObjectPtr r = stack_get(v, -1);
      ASSERT_EQ(r._type, OT_ARRAY);
      for (const SQObjectPtr& e : _array(r)->_values) seen.push_back(show(e));
      sq_settop(v, top);
      visited.push_back(seen);
    }

    // The general step on registers of its own: the container, then key, value and position.
    std::vector<std::string> general;
    v->Push(obj);
    SQInteger a0 = v->_top - 1 - v->_stackbase;
    sq_pushnull(v);
    sq_pushnull(v);
    sq_pushnull(v);
    SQInteger a2 = a0 + 1;
    for (int guard = 0; guard < 100; guard++) {
      SQInteger jump = -1, ntraps = -1;
      ASSERT_TRUE(v->ForEachStep(a0, a2, jump, ntraps));
      if (jump == 2) break;
      ASSERT_EQ(jump, 1);
      general.push_back(show(v->_stack[v->_stackbase + a2]));
      general.push_back(show(v->_stack[v->_stackbase + a2 + 1]));
    }
    sq_settop(v, top);
    for (const std::vector<std::string>& fast : visited) EXPECT_EQ(fast, general);
    if (std::string(c).find("dead") != std::string::npos) {
      EXPECT_EQ(visited[0], (std::vector<std::string>{"int 0", "table", "int 1", "null", "int 2", "int 4"}));
    }
  }
}

// A string with a string or an integer is joined without ArithOp; the text must be ArithOp's, whichever
// side the string is on, for the extreme integers too. Strings and integers are also read in place rather
// than through ToString: the join must be the very string interned from the two ToString texts.
TEST_F(FastPath, ConcatenationMatchesArithOp) {
  auto S = [&](const char16_t* t) { return SQObjectPtr(v->_sharedstate->GetString(t, -1)); };
  SQObjectPtr plain = fn("return x + y;");
  SQObjectPtr compound = fn("local a = x; a += y; return a;");
  std::vector<Pair> pairs = {
      {S(u"a"), I(5)},
      {I(5), S(u"a")},
      {S(u""), I(INT32_MIN)},
      {I(INT32_MIN), S(u"")},
      {S(u"x"), S(u"y")},
      {S(u""), S(u"")},
      {I(-1), S(u"z")},
      {S(u"n"), I(INT32_MAX)},
      {S(u"f"), F(1.5f)},
      {F(-0.0f), S(u"f")},
      {S(u"s"), I(0)},
      // A zero unit inside a piece, and a piece long enough that the hash reads only some of its units.
      {SQObjectPtr(v->_sharedstate->GetString(u"a\0b", 3)), S(u"c")},
      {S(u"0123456789abcdefghijklmnopqrstuvwxyz!"), I(-7)},
  };
  for (const Pair& p : pairs) {
    SQObjectPtr res;
    std::string want = general(v->ArithOp('+', res, p.x, p.y), res);
    SCOPED_TRACE(show(p.x) + " + " + show(p.y));
    EXPECT_EQ(call(plain, p.x, p.y), want);
    EXPECT_EQ(call(compound, p.x, p.y), want);
    SQObjectPtr tx, ty;
    v->ToString(p.x, tx);
    v->ToString(p.y, ty);
    std::u16string joined(_stringval(tx), static_cast<size_t>(_string(tx)->_len));
    joined.append(_stringval(ty), static_cast<size_t>(_string(ty)->_len));
    ASSERT_EQ(res._type, OT_STRING);
    EXPECT_EQ(_string(res), v->_sharedstate->GetString(joined.data(), static_cast<SQInteger>(joined.size())));
  }
  EXPECT_EQ(call(plain, I(INT32_MIN), S(u"|")), "string -2147483648|");
}

namespace stepped {
SQInteger g_errorLine = -1;
SQBool passAll(HSQUIRRELVM) { return SQTrue; }
SQInteger errorLine(HSQUIRRELVM v) {
  SQStackInfos si;
  g_errorLine = SQ_SUCCEEDED(sq_stackinfos(v, 1, &si)) ? si.line : -2;
  return 0;
}
}  // namespace stepped

// A slot read whose key is the second literal of a DLOAD (`a.k += b.j`, `a.k = b.j`) takes the GET, and
// for a compound update the COMPARITH too, in the DLOAD's step. With a step hook set every instruction runs
// on its own: both runs must give the same results, the same errors and the same error lines.
TEST_F(FastPath, SlotReadsOfLoadedKeysMatchTheSteppedInstructions) {
  const std::string defs =
      "class P { x = 1; s = \"p\"; function m() { return x; } }\n"
      "local t = { a = 1, b = \"b\", c = 0.5 }, s = { g = 2, h = \"h\", f = 1.5, z = 0 };\n"
      "local inst = P(), arr = [1, 2], keep = {}, dead = {}, n = null;\n"
      "local dd = delegate { g = 40 } : {}; s.w <- keep.weakref(); s.d <- dead.weakref(); dead = null;\n";
  const struct {
    const char* body;
    const char* result;  // without a step hook
  } cases[] = {
      {"t.a += s.g; return t.a;", "int 3"},
      {"t.a -= s.f; return t.a;", "float -0.500000 bits 3204448256"},
      {"t.c *= s.g; t.c += s.f; return t.c;", "float 2.500000 bits 1075838976"},
      {"t.b += s.h; return t.b;", "string bh"},
      {"t.a += inst.x; return t.a;", "int 2"},
      {"inst.x += s.g; return inst.x;", "int 3"},
      {"t.a += dd.g; return t.a;", "int 41"},
      {"t.a = s.h; return t.a;", "string h"},
      {"t.a = inst.m; return typeof t.a;", "string function"},
      {"return typeof (t.a = s.w) + \" \" + (t.a == keep);", "string table true"},
      {"return typeof (t.a = s.d);", "string null"},
      {"t.a += s.g; t.a += s.g; local r = t.a; t.a = s.g; return r * 10 + t.a;", "int 52"},
      {"t.a += s.nokey;\nreturn 0;", "error: the index 'nokey' does not exist line 5"},
      {"\nt.nokey += s.g; return 0;", "error: the index 'nokey' does not exist line 6"},
      {"t.a += n.g; return 0;", "error: the index 'g' does not exist line 5"},
      {"t.a += arr.len; return 0;", "error: arith op + on between 'integer' and 'function' line 5"},
      {"t.a /= s.z; return 0;", "error: division by zero line 5"},
      {"t.b -= s.g; return 0;", "error: arith op - on between 'string' and 'integer' line 5"},
      // The update's own value, and an operand read through a weak reference (live or dead).
      {"local w = (t.a += s.g); return w * 10 + t.a;", "int 33"},
      {"t.a += s.w; return 0;", "error: arith op + on between 'integer' and 'table' line 5"},
      {"t.a += s.d; return 0;", "error: arith op + on between 'integer' and 'null' line 5"},
  };
  auto run = [&](const std::string& body, bool hooked) {
    sq_setstephook(v, hooked ? stepped::passAll : nullptr);
    sq_enabledebuginfo(v, SQTrue);
    sq_newclosure(v, stepped::errorLine, 0);
    sq_seterrorhandler(v);
    std::string src = defs + body;
    std::u16string text(src.begin(), src.end());
    SQInteger top = sq_gettop(v);
    EXPECT_TRUE(SQ_SUCCEEDED(
        sq_compilebuffer(v, text.data(), static_cast<SQInteger>(text.size()), u"slots.nut", SQTrue)));
    sq_pushroottable(v);
    stepped::g_errorLine = -1;
    std::string r;
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) {
      r = "error: " + lastError() + " line " + std::to_string(stepped::g_errorLine);
    } else {
      r = show(stack_get(v, -1));
    }
    sq_settop(v, top);
    sq_setstephook(v, nullptr);
    return r;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(run(c.body, false), c.result);
    EXPECT_EQ(run(c.body, true), c.result);
  }
}

// Loaded code may give the GET, or the COMPARITH, of a fused `a.k op= b.j` the register the DLOAD's first
// literal goes to as its object: it must then find that literal there, as the instructions run one by one
// do, never the value the register held before (here the only reference to a table, freed by the load).
TEST_F(FastPath, FusedSlotUpdateReadsTheRegistersAsLoaded) {
  const std::string src =
      "local t = { k = 1 }, o = { j = 5 }, x = { j = 7, k = 3 };\n"
      "t.k += o.j;\n"
      "return t.k;\n";
  std::u16string text(src.begin(), src.end());
  ASSERT_TRUE(SQ_SUCCEEDED(
      sq_compilebuffer(v, text.data(), static_cast<SQInteger>(text.size()), u"fused.nut", SQFalse)));
  std::vector<uint8_t> bytes;
  auto write = [](SQUserPointer up, SQUserPointer buf, SQInteger size) -> SQInteger {
    auto* out = static_cast<std::vector<uint8_t>*>(up);
    out->insert(out->end(), static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + size);
    return size;
  };
  ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, write, &bytes)));
  sq_pop(v, 1);
  // The stored DLOAD, GET and COMPARITH of `t.k += o.j`: t, o and x are registers 1, 2 and 3.
  size_t at = 0;
  for (size_t p = 0; p + 3 * sizeof(SQInstruction) <= bytes.size() && !at; ++p) {
    SQInstruction in[3];
    std::memcpy(in, bytes.data() + p, sizeof in);
    if (in[0].op == _OP_DLOAD && in[1].op == _OP_GET && in[2].op == _OP_COMPARITH && in[1]._arg1 == 2 &&
        in[1]._arg0 == in[0]._arg2 && in[2]._arg0 == in[0]._arg0 && in[2]._arg2 == in[0]._arg0 &&
        in[2]._arg1 == (1 << 16 | in[0]._arg2))
      at = p;
  }
  ASSERT_NE(at, 0u);
  // The key goes to x's register instead of a fresh one; then the GET's object is x (getObject) or the
  // COMPARITH's is (updateObject).
  auto patched = [&](bool getObject) {
    std::vector<uint8_t> b = bytes;
    SQInstruction in[3];
    std::memcpy(in, b.data() + at, sizeof in);
    in[0]._arg0 = in[2]._arg0 = in[2]._arg2 = 3;
    if (getObject) {
      in[1]._arg1 = 3;
    } else {
      in[2]._arg1 = 3 << 16 | in[0]._arg2;
    }
    std::memcpy(b.data() + at, in, sizeof in);
    return b;
  };
  auto run = [&](const std::vector<uint8_t>& b, bool hooked) {
    struct Reader {
      const std::vector<uint8_t>* data;
      size_t pos;
    } r{&b, 0};
    auto read = [](SQUserPointer up, SQUserPointer buf, SQInteger size) -> SQInteger {
      auto* m = static_cast<Reader*>(up);
      size_t n = std::min(static_cast<size_t>(size), m->data->size() - m->pos);
      std::memcpy(buf, m->data->data() + m->pos, n);
      m->pos += n;
      return static_cast<SQInteger>(n);
    };
    SQInteger top = sq_gettop(v);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, read, &r)));
    sq_setstephook(v, hooked ? stepped::passAll : nullptr);
    sq_pushroottable(v);
    std::string out =
        SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)) ? "error: " + lastError() : show(stack_get(v, -1));
    sq_setstephook(v, nullptr);
    sq_settop(v, top);
    return out;
  };
  const struct {
    bool getObject;
    const char* result;
  } cases[] = {
      {true, "error: the index 'j' does not exist"},
      {false, "error: the index 'k' does not exist"},
  };
  EXPECT_EQ(run(bytes, false), "int 6");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.getObject ? "GET object" : "COMPARITH object");
    std::vector<uint8_t> b = patched(c.getObject);
    EXPECT_EQ(run(b, true), c.result);
    EXPECT_EQ(run(b, false), c.result);
  }
}

// A concatenation is interned from its two pieces without joining them first: at every split point of
// texts long enough that the hash reads only some of their units, it finds the string made from the whole
// text (same object, same hash), and a text not yet interned gets the hash and units the whole one would.
TEST(StringBlocks, JoinedPiecesInternAsTheWholeText) {
  HSQUIRRELVM v = sq_open(64);
  SQStringTable* st = v->_sharedstate->_stringtable;
  for (SQInteger len : {0, 1, 5, 31, 32, 33, 63, 64, 65, 100, 200}) {
    std::u16string t;
    for (SQInteger i = 0; i < len; i++)
      t.push_back(static_cast<char16_t>(0x41 + (i * 7 + len) % 50 + (i % 3) * 0x100));
    SQObjectPtr whole(st->Add(t.data(), len));
    for (SQInteger cut = 0; cut <= len; cut++) {
      SCOPED_TRACE("length " + std::to_string(len) + " cut " + std::to_string(cut));
      EXPECT_EQ(st->AddCat(t.data(), cut, t.data() + cut, len - cut), _string(whole));
    }
    whole.Null();
    // Not interned: made from the pieces, then found from the whole text.
    SQInteger cut = len / 3;
    SQObjectPtr joined(st->AddCat(t.data(), cut, t.data() + cut, len - cut));
    EXPECT_EQ(_string(joined)->_hash, sq_hashstring(t.data(), len));
    EXPECT_EQ(std::u16string(_stringval(joined), static_cast<size_t>(len)), t);
    EXPECT_EQ(_stringval(joined)[len], 0);
    EXPECT_EQ(st->Add(t.data(), len), _string(joined));
  }
  sq_close(v);
}

// Strings are made in blocks that freed strings leave for reuse: every length up to past the longest kept
// block, made, dropped and made again with other units, keeps its own length, units, terminator and
// identity (under the address sanitizer, a block too small for its string is reported).
TEST(StringBlocks, ReusedBlocksHoldTheirStringsWhole) {
  HSQUIRRELVM v = sq_open(64);
  SQSharedState* ss = v->_sharedstate;
  // Past the longest kept block, so that every size class is met at both its edges.
  constexpr SQInteger kLongest = 1100;
  for (int round = 0; round < 4; round++) {
    std::vector<SQObjectPtr> held;
    std::vector<std::u16string> texts;
    for (SQInteger len = 0; len <= kLongest; len++) {
      std::u16string t;
      for (SQInteger i = 0; i < len; i++)
        t.push_back(static_cast<char16_t>(u'a' + (round * 7 + i + len) % 26));
      if (len > 4) t[static_cast<size_t>(len / 2)] = 0;  // a unit 0 inside counts like any other
      texts.push_back(t);
      held.push_back(SQObjectPtr(ss->GetString(t.data(), len)));
    }
    for (SQInteger len = 0; len <= kLongest; len++) {
      SCOPED_TRACE("round " + std::to_string(round) + " length " + std::to_string(len));
      const SQObjectPtr& o = held[static_cast<size_t>(len)];
      const std::u16string& t = texts[static_cast<size_t>(len)];
      ASSERT_EQ(o._type, OT_STRING);
      EXPECT_EQ(_string(o)->_len, len);
      EXPECT_EQ(std::u16string(_stringval(o), static_cast<size_t>(len)), t);
      EXPECT_EQ(_stringval(o)[len], 0);
      EXPECT_EQ(ss->GetString(t.data(), len), _string(o));
    }
    // Every other string goes before the rest, so freed blocks are taken again out of order.
    for (size_t i = 0; i < held.size(); i += 2) held[i].Null();
  }
  sq_close(v);
}

}  // namespace
