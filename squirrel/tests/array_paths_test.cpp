// The array shortcuts against the general ways. array.sort: arrays of only integers or only floats
// sorted without a comparator, and script comparators entered directly, must give the same order (and,
// for comparators, the same sequence of calls) as the documented sort driven by the VM's general
// ordering, with the same errors. The leaf natives (len, append, push, pop, top, the string and number
// conversions) run without a frame record: the same scripts with and without that must give the same
// results and errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "squirrel/sqarray.h"
#include "squirrel/sqbaselib.h"
#include "squirrel/sqclosure.h"
#include "squirrel/sqstate.h"
#include "squirrel/sqtable.h"
#include "squirrel/squirrel.h"
#include "squirrel/sqstring.h"
#include "squirrel/sqvm.h"

namespace {

SQObjectPtr I(SQInteger n) { return SQObjectPtr(n); }
SQObjectPtr F(SQFloat f) { return SQObjectPtr(f); }

std::string show(const SQObjectPtr& o) {
  std::string r;
  switch (o._type) {
    case OT_INTEGER:
      r = "i";
      r += std::to_string(o._unVal.nInteger);
      return r;
    case OT_FLOAT: {
      uint32_t bits;
      std::memcpy(&bits, &o._unVal.fFloat, sizeof bits);
      r = "f";
      r += std::to_string(bits);
      return r;
    }
    default:
      return "?";
  }
}

std::string show(const std::vector<SQObjectPtr>& a) {
  std::string r;
  for (const SQObjectPtr& o : a) r += show(o) + ",";
  return r;
}

// The sort's documented shape, comparing through cmp (false stops it, as an error does).
bool referenceSort(std::vector<SQObjectPtr>& a,
                   const std::function<bool(SQInteger, SQInteger, SQInteger&)>& cmp) {
  auto sift = [&](SQInteger root, SQInteger bottom) {
    while (root * 2 <= bottom) {
      SQInteger child = root * 2, ret = 0;
      if (child < bottom) {
        if (!cmp(child, child + 1, ret)) return false;
        if (ret <= 0) ++child;
      }
      if (!cmp(root, child, ret)) return false;
      if (ret >= 0 || child == root) return true;
      std::swap(a[static_cast<size_t>(root)], a[static_cast<size_t>(child)]);
      root = child;
    }
    return true;
  };
  SQInteger n = static_cast<SQInteger>(a.size());
  if (n <= 1) return true;
  for (SQInteger i = n / 2; i >= 0; --i)
    if (!sift(i, n - 1)) return false;
  for (SQInteger i = n - 1; i >= 1; --i) {
    std::swap(a[0], a[static_cast<size_t>(i)]);
    if (!sift(0, i - 1)) return false;
  }
  return true;
}

class ArraySort : public ::testing::Test {
 protected:
  void SetUp() override { v = sq_open(1024); }
  void TearDown() override { sq_close(v); }

  // Runs `defs` then `return expr;` as a main function with `arr` as the root table's `arr`; the result
  // as text, or "error: " and the message.
  std::string run(const std::string& src, const std::vector<SQObjectPtr>& values,
                  std::vector<SQObjectPtr>* out) {
    SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, u"arr", -1);
    sq_newarray(v, 0);
    for (const SQObjectPtr& o : values) {
      v->Push(o);
      sq_arrayappend(v, -2);
    }
    HSQOBJECT arr;
    sq_getstackobj(v, -1, &arr);
    SQObjectPtr keep(arr);
    sq_newslot(v, -3, SQFalse);
    sq_settop(v, top);
    std::u16string s(src.begin(), src.end());
    EXPECT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(v, s.data(), static_cast<SQInteger>(s.size()), u"sort.nut", SQFalse)))
        << src;
    sq_pushroottable(v);
    std::string r = "ok";
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) {
      r = v->_lasterror._type == OT_STRING ? "error: " + narrow(_stringval(v->_lasterror)) : "error: ?";
    }
    sq_settop(v, top);
    if (out) *out = _array(keep)->_values;
    EXPECT_EQ(v->_callsstack.size(), 0u);
    EXPECT_EQ(v->_nnativecalls, 0);
    return r;
  }

  static std::string narrow(const SQChar* p) {
    std::string r;
    for (; p && *p; p++) r.push_back(static_cast<char>(*p));
    return r;
  }

  HSQUIRRELVM v = nullptr;
};

TEST_F(ArraySort, NumbersWithoutComparatorMatchTheGeneralOrdering) {
  const SQFloat nan = std::numeric_limits<SQFloat>::quiet_NaN();
  const SQFloat inf = std::numeric_limits<SQFloat>::infinity();
  std::vector<std::vector<SQObjectPtr>> cases = {
      {I(5), I(3), I(9), I(1), I(5), I(2)},
      {I(2), I(1)},
      {I(7)},
      {},
      // The integer order is the sign of the 32-bit difference, which wraps: no total order here.
      {I(INT32_MAX), I(INT32_MIN), I(0), I(1), I(-1), I(INT32_MIN + 1), I(INT32_MAX - 1), I(0x40000000),
       I(-0x40000000), I(3)},
      {F(2.5f), F(-1.0f), F(nan), F(0.0f), F(-0.0f), F(inf), F(-inf), F(nan), F(0.25f), F(-0.0f)},
      {F(1.0f), F(1.0f), F(-nan), F(3.0f)},
      // Mixed numbers take the general way already; listed so both ways are seen side by side.
      {F(2.5f), I(2), F(-0.0f), I(0), F(nan), I(-3)},
  };
  std::vector<SQObjectPtr> big;
  uint32_t seed = 12345;
  for (int i = 0; i < 500; i++) {
    seed = seed * 1103515245u + 12345u;
    big.push_back(
        I(i % 50 == 0 ? INT32_MIN + static_cast<SQInteger>(seed % 7) : static_cast<SQInteger>(seed >> 3)));
  }
  cases.push_back(big);
  std::vector<SQObjectPtr> bigf;
  for (int i = 0; i < 300; i++) {
    seed = seed * 1103515245u + 12345u;
    bigf.push_back(F(i % 40 == 0 ? nan : static_cast<SQFloat>(static_cast<int32_t>(seed)) / 1000.0f));
  }
  cases.push_back(bigf);
  for (const auto& c : cases) {
    std::vector<SQObjectPtr> want = c;
    ASSERT_TRUE(referenceSort(want, [&](SQInteger x, SQInteger y, SQInteger& r) {
      return v->ObjCmp(want[static_cast<size_t>(x)], want[static_cast<size_t>(y)], r);
    }));
    std::vector<SQObjectPtr> got;
    SCOPED_TRACE(show(c));
    EXPECT_EQ(run("arr.sort();", c, &got), "ok");
    EXPECT_EQ(show(got), show(want));
  }
}

TEST_F(ArraySort, ScriptComparatorsAreCalledInTheSortsOrder) {
  // Each comparator logs its arguments; direct entry (plain two-parameter functions) and the general
  // call (default parameters, varargs, a bound environment, a debug hook) must log the same calls.
  std::vector<SQObjectPtr> values;
  for (SQInteger i = 0; i < 40; i++) values.push_back(I((i * 37) % 41 - 20));
  values.push_back(F(0.5f));
  std::vector<SQObjectPtr> want = values;
  std::string wantLog;
  ASSERT_TRUE(referenceSort(want, [&](SQInteger x, SQInteger y, SQInteger& r) {
    const SQObjectPtr &a = want[static_cast<size_t>(x)], &b = want[static_cast<size_t>(y)];
    wantLog += show(a) + ":" + show(b) + " ";
    // x - y truncated to an integer, as the sort takes a comparator's result.
    SQObjectPtr d;
    if (!v->ArithOp('-', d, b, a)) return false;
    r = tointeger(d);
    return true;
  }));
  struct {
    const char* name;
    std::string src;
    bool hooked;
  } comparators[] = {
      {"direct", "arr.sort(function(x, y) { log.append(x); log.append(y); return y - x; });", false},
      {"local",
       "local f = function(x, y) { log.append(x); log.append(y); local d = y - x; return d; }; arr.sort(f);",
       false},
      {"default", "arr.sort(function(x, y, z = 0) { log.append(x); log.append(y); return y - x + z; });",
       false},
      {"varargs", "arr.sort(function(x, y, ...) { log.append(x); log.append(y); return y - x; });", false},
      {"bound",
       "local env = {log = log}; arr.sort((function(x, y) { log.append(x); log.append(y); return y - x; "
       "}).bindenv(env));",
       false},
      {"hooked", "arr.sort(function(x, y) { log.append(x); log.append(y); return y - x; });", true},
  };
  for (const auto& c : comparators) {
    SCOPED_TRACE(c.name);
    if (c.hooked) {
      sq_newclosure(
          v, [](HSQUIRRELVM) -> SQInteger { return 0; }, 0);
    } else {
      sq_pushnull(v);
    }
    sq_setdebughook(v);
    std::vector<SQObjectPtr> got;
    EXPECT_EQ(run("::log <- []; " + c.src, values, &got), "ok");
    // The sort is descending here (y - x), the reference's order with its comparator.
    EXPECT_EQ(show(got), show(want));
    sq_pushroottable(v);
    sq_pushstring(v, u"log", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    HSQOBJECT logo;
    sq_getstackobj(v, -1, &logo);
    std::string log;
    const std::vector<SQObjectPtr>& l = _array(logo)->_values;
    for (size_t i = 0; i + 1 < l.size(); i += 2) log += show(l[i]) + ":" + show(l[i + 1]) + " ";
    sq_pop(v, 2);
    EXPECT_EQ(log, wantLog);
  }
  sq_pushnull(v);
  sq_setdebughook(v);
}

TEST_F(ArraySort, ScriptComparatorResultsAndErrors) {
  std::vector<SQObjectPtr> values = {I(3), I(1), I(2), I(5), I(4)};
  struct {
    std::string src;
    std::string result;
    std::string order;  // the array afterwards, when it is known
  } cases[] = {
      {"arr.sort(function(x, y) { return (x - y) * 1.5; });", "ok", "i1,i2,i3,i4,i5,"},
      {"arr.sort(function(x, y) { return x - y + 0.5; });", "ok", ""},
      {"arr.sort(function(x, y) { return \"a\"; });",
       "error: numeric value expected as return value of the compare function", ""},
      {"arr.sort(function(x, y) { return null; });",
       "error: numeric value expected as return value of the compare function", ""},
      {"arr.sort(function(x, y) { throw \"stop\"; });", "error: stop", ""},
      {"arr.sort(function(x, y) { throw {}; });", "error: compare func failed", ""},
      {"arr.sort(function(x, y) { return x.nope; });", "error: the index 'nope' does not exist", ""},
      {"arr.sort(function(x) { return 0; });", "error: wrong number of parameters", ""},
      {"local g = function(x, y) { yield 1; }; arr.sort(g);",
       "error: numeric value expected as return value of the compare function", ""},
      // A comparator that empties the array: an error, never a read past its end.
      {"arr.sort(function(x, y) { arr.clear(); return 1; });", "error: array resized while sorting", ""},
      // Caught inside, the sort goes on.
      {"arr.sort(function(x, y) { try { throw \"in\"; } catch (e) {} return x - y; });", "ok",
       "i1,i2,i3,i4,i5,"},
      // A sort inside a comparator.
      {"arr.sort(function(x, y) { local t = [y, x]; t.sort(function(p, q) { return p - q; }); return t[0] == "
       "x ? -1 : 1; "
       "});",
       "ok", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    std::vector<SQObjectPtr> got;
    EXPECT_EQ(run(c.src, values, &got), c.result);
    if (!c.order.empty()) {
      EXPECT_EQ(show(got), c.order);
    }
  }
}

// Sets the leaf flag of every native in the default delegates that has it by default.
// How the interpreter may call the array and string natives: each with a frame record (0), as leaf
// natives (1), or with the array methods also done in place (2, as the VM is built).
void setCallPath(HSQUIRRELVM v, int path) {
  SQSharedState* ss = v->_sharedstate;
  for (SQObjectType t : {OT_ARRAY, OT_TABLE, OT_STRING, OT_INTEGER}) {
    SQTable* d = _table(ss->GetDefaultDelegate(t));
    SQObjectPtr key, val;
    for (const char* name : {"len", "append", "push", "pop", "top", "slice", "find", "tolower", "toupper",
                             "tointeger", "tofloat", "tochar", "tostring"}) {
      std::u16string n(name, name + std::char_traits<char>::length(name));
      if (d->Get(SQObjectPtr(ss->GetString(n.data(), static_cast<SQInteger>(n.size()))), val) &&
          val._type == OT_NATIVECLOSURE && sq_base_leaf(_nativeclosure(val)->_function)) {
        SQNativeClosure* nc = _nativeclosure(val);
        nc->_leaf = path >= 1;
        nc->_arrayop = static_cast<uint8_t>(path >= 2 && t == OT_ARRAY ? sq_base_arrayop(nc->_function) : 0);
      }
    }
  }
}

TEST_F(ArraySort, LeafNativesMatchFramedCalls) {
  const char* scripts[] = {
      "local a = [1, 2]; a.push(3); a.append(4.5); return a.len() + \",\" + a.top() + \",\" + a.pop() + "
      "\",\" + "
      "a.len();",
      "return [].pop();",
      "return [].top();",
      "local a = []; return a.push();",
      "local a = [1]; return a.pop(1);",
      "return \"abc\".len() + {x = 1, y = 2}.len() * 10;",
      "try { [].pop(); } catch (e) { return \"caught \" + e; }",
      // The popped table is gone as soon as its last holder, the call's own slots included, lets go.
      "local t = {}; local w = t.weakref(); local a = [t]; t = null; a.pop(); return typeof w.ref();",
      "local t = {}; local w = t.weakref(); local a = [t]; t = null; local s = a.len(); a = null; return "
      "typeof "
      "w.ref();",
      // At the native-depth limit, a leaf native fails like any other native.
      "function f(n) { if (n == 0) return [1, 2].len(); return f.call(this, n - 1); } local r = \"\"; "
      "for (local n = 45; n <= 52; n++) { try { r += f(n) + \" \"; } catch (e) { r += e + \" \"; } } return "
      "r;",
      "local a = []; for (local i = 0; i < 2000; i++) a.push(i * 3); local s = 0; while (a.len() > 0) s += "
      "a.pop(); return s;",
      "local s = \"Hello, World\"; return s.slice(2, 5) + s.slice(-3) + s.find(\"o\") + s.find(\"o\", 5) + "
      "s.find(\"zz\") + s.toupper() + s.tolower();",
      "return \"abc\".slice(2, 1);",
      "return \"abc\".slice(0, 9);",
      "return \"abc\".slice();",
      "return \" 42\".tointeger() + \"2.75\".tointeger() + \"1e3\".tofloat() + \"-7\".tofloat();",
      "return \"x1\".tointeger();",
      "return (65).tochar() + (2.9).tointeger() + (3).tofloat() + true.tofloat() + (1.5).tochar();",
      "return \"abc\".find(1);",
      // top gives a stored weak reference as it is, pop gives its target; a popped table goes with the
      // call's slots, an array made for the call goes with its argument slot.
      "local t = {}; local a = [t.weakref(), t.weakref()]; return typeof a.top() + typeof a.pop() + a.len();",
      "local a = [{}]; local w = a.top().weakref(); local n = a.len(); a.pop(); return n + typeof w.ref();",
      "local w; { local t = {}; w = t.weakref(); [t].push(1); } return typeof w.ref();",
      "local w; { local t = {}; w = t.weakref(); local n = [t].len(); } return typeof w.ref();",
      "local w; { local t = {}; w = t.weakref(); [1, t].top(); } return typeof w.ref();",
      // Results used in place, as arguments and in expressions whose temporaries sit above the call.
      "local a = [\"x\", [2], 3.5]; local s = \"\" + a.len() + a.top() + a.pop() + [a.len(), "
      "a.top()[0]].len();"
      " a.push(a.len()); a.append(\"y\" + a.pop()); return s + a.top() + a.len();",
      "local a = [1, 2, 3]; local f = a.pop; return f();",
      "local a = [1, 2]; local len = a.len; return len() + len.call(a);",
  };
  for (const char* src : scripts) {
    SCOPED_TRACE(src);
    std::string results[3];
    for (int leaf = 0; leaf < 3; leaf++) {
      setCallPath(v, leaf);
      std::u16string s(src, src + std::char_traits<char>::length(src));
      SQInteger top = sq_gettop(v);
      ASSERT_TRUE(SQ_SUCCEEDED(
          sq_compilebuffer(v, s.data(), static_cast<SQInteger>(s.size()), u"leaf.nut", SQFalse)));
      sq_pushroottable(v);
      if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
        results[leaf] = "error: " + narrow(_stringval(v->_lasterror));
      } else {
        SQObjectPtr r;
        v->ToString(stack_get(v, -1), r);
        results[leaf] = narrow(_stringval(r));
      }
      sq_settop(v, top);
      EXPECT_EQ(v->_callsstack.size(), 0u);
      EXPECT_EQ(v->_nnativecalls, 0);
      EXPECT_EQ(v->_top, top);
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    EXPECT_NE(results[0], "");
  }
  setCallPath(v, 2);
}

// A host may narrow the parameter checks of the array methods; calls from scripts then keep them.
TEST_F(ArraySort, ArrayMethodsKeepParameterChecksAHostSets) {
  struct Check {
    const SQChar* name;
    SQInteger nparams;
    const SQChar* mask;
  };
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getdefaultdelegate(v, OT_ARRAY)));
  for (const Check& c :
       {Check{u"push", 2, u"ai"}, Check{u"len", 1, u"t"}, Check{u"pop", 1, u"t"}, Check{u"top", 1, u"t"}}) {
    sq_pushstring(v, c.name, -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setparamscheck(v, c.nparams, c.mask)));
    sq_pop(v, 1);
  }
  sq_pop(v, 1);
  std::vector<SQObjectPtr> out;
  EXPECT_EQ(run("arr.push(\"x\");", {}, &out),
            "error: parameter 1 has an invalid type 'string' ; expected: 'integer'");
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(run("arr.push(7);", {}, &out), "ok");
  EXPECT_EQ(show(out), "i7,");
  for (const char* m : {"len", "pop", "top"}) {
    EXPECT_EQ(run(std::string("arr.") + m + "();", {I(1)}, &out),
              "error: parameter 0 has an invalid type 'array' ; expected: 'table'")
        << m;
    EXPECT_EQ(show(out), "i1,") << m;
  }
}

}  // namespace
