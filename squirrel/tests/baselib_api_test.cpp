// The base library through the C API: globals, default delegates, argument checks and array.sort.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "squirrel/sqbaselib.h"
#include "squirrel/squirrel.h"
#include "squirrel/sqvm.h"

namespace {

std::string narrow(const SQChar* s, SQInteger len) {
  std::string out;
  for (SQInteger i = 0; i < len; ++i) {
    char16_t c = s[i];
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[12];
      snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

// Widens byte by byte, casting through unsigned char first so bytes above 0x7F become units 0x80
// to 0xFF rather than sign-extended values. It stops at the first zero byte, so it cannot carry
// embedded zeros; S16 is for those.
std::u16string widen(const char* s) {
  std::u16string out;
  for (; *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
  return out;
}

// A value to push: literal kinds, or a copy of an absolute stack slot prepared by the test.
struct Val {
  // Kind decides which field push reads: i for Int, Bool (0 or 1) and Slot (an absolute stack
  // index), f for Float, s for Str. Null and Root carry no data.
  enum Kind { Null, Int, Float, Bool, Str, Slot, Root } kind = Null;
  SQInteger i = 0;
  SQFloat f = 0;
  std::u16string s;
};
Val N() { return {}; }
Val I(SQInteger n) {
  Val v;
  v.kind = Val::Int;
  v.i = n;
  return v;
}
Val F(SQFloat f) {
  Val v;
  v.kind = Val::Float;
  v.f = f;
  return v;
}
Val B(bool b) {
  Val v;
  v.kind = Val::Bool;
  v.i = b;
  return v;
}
Val S(const char* s) {
  Val v;
  v.kind = Val::Str;
  v.s = widen(s);
  return v;
}
// Keeps the 16-bit text as given, length included, so embedded zero units and non-ASCII units
// reach the VM intact.
Val S16(std::u16string s) {
  Val v;
  v.kind = Val::Str;
  v.s = std::move(s);
  return v;
}
// The slot must be absolute, as makeArray, makeTable and pushNative return it. Values pushed
// before the copy would shift a negative index.
Val At(SQInteger slot) {
  Val v;
  v.kind = Val::Slot;
  v.i = slot;
  return v;
}
// Pushes whatever the root table is at push time, so after setroottable it is the new table.
Val Root() {
  Val v;
  v.kind = Val::Root;
  return v;
}

// Text printed through capturePrint. Each BaseLib constructor clears it, so it holds only the
// current test's output.
std::u16string g_printed;

// Checks that the VM formats every print as a single %s and appends that one string argument.
// ASSERT_EQ returns from this void function on mismatch, so an unexpected format adds nothing to
// g_printed.
void capturePrint(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ASSERT_EQ(std::u16string(fmt), u"%s");
  g_printed += va_arg(ap, const SQChar*);
  va_end(ap);
}

// Each test opens its own VM with an initial stack of 1024 in the constructor and closes it in the
// destructor. Stack slots, globals and handlers therefore never carry over between tests.
class BaseLib : public ::testing::Test {
 protected:
  BaseLib() : v(sq_open(1024)) { g_printed.clear(); }
  ~BaseLib() override { sq_close(v); }

  void push(const Val& a) {
    switch (a.kind) {
      case Val::Null:
        sq_pushnull(v);
        break;
      case Val::Int:
        sq_pushinteger(v, a.i);
        break;
      case Val::Float:
        sq_pushfloat(v, a.f);
        break;
      case Val::Bool:
        sq_pushbool(v, a.i ? SQTrue : SQFalse);
        break;
      case Val::Str:
        // The length is passed explicitly, so strings with embedded zero units are pushed whole.
        sq_pushstring(v, a.s.data(), static_cast<SQInteger>(a.s.size()));
        break;
      case Val::Slot:
        // sq_push copies the object at the absolute slot to the top; the original slot stays as it
        // was.
        sq_push(v, a.i);
        break;
      case Val::Root:
        sq_pushroottable(v);
        break;
    }
  }

  // Pushes an array of the given values; returns its absolute slot.
  SQInteger makeArray(const std::vector<Val>& items) {
    // Each item is pushed above the array and sq_arrayappend at -2 pops it into the array. The
    // array therefore stays on top, and the top after the loop is its slot.
    sq_newarray(v, 0);
    for (const Val& a : items) {
      push(a);
      sq_arrayappend(v, -2);
    }
    return sq_gettop(v);
  }

  SQInteger makeTable() {
    sq_newtable(v);
    return sq_gettop(v);
  }

  // sq_setparamscheck runs only when a count or a mask is given, applying to the closure just
  // pushed. With neither, no check is set here.
  SQInteger pushNative(SQFUNCTION f, SQInteger nparams = 0, const SQChar* mask = nullptr) {
    sq_newclosure(v, f, 0);
    if (nparams || mask) sq_setparamscheck(v, nparams, mask);
    return sq_gettop(v);
  }

  // Text of the value at idx: strings as they are, numbers and bools as tostring gives them, arrays
  // as [a,b], other types as (type).
  std::string render(SQInteger idx) {
    // A negative index is made absolute first, because the number and array cases push values
    // while reading and would shift a relative index. For example, -1 with top 10 becomes 10.
    if (idx < 0) idx = sq_gettop(v) + 1 + idx;
    switch (sq_gettype(v, idx)) {
      case OT_NULL:
        return "null";
      case OT_STRING: {
        const SQChar* s = nullptr;
        sq_getstring(v, idx, &s);
        return narrow(s, sq_getsize(v, idx));
      }
      case OT_INTEGER:
      case OT_FLOAT:
      case OT_BOOL: {
        // sq_tostring pushes the converted text. That text is rendered through the string case and
        // popped, so the stack ends as it began.
        sq_tostring(v, idx);
        std::string r = render(-1);
        sq_pop(v, 1);
        return r;
      }
      case OT_ARRAY: {
        std::string r = "[";
        // sq_rawget pops the pushed integer key and pushes the element. Rendering it at -1
        // recurses, so nested arrays render as in [[0,d],[0,b]].
        for (SQInteger i = 0; i < sq_getsize(v, idx); ++i) {
          sq_pushinteger(v, i);
          sq_rawget(v, idx);
          if (i) r += ",";
          r += render(-1);
          sq_pop(v, 1);
        }
        return r + "]";
      }
      default: {
        // Every other kind renders as its base-library type name in parentheses, such as (table),
        // (function) or (weakref).
        std::u16string name = sqbase::typeName(sq_gettype(v, idx));
        // Appended piece by piece: GCC 12's -Wrestrict misreads "(" + std::string at -O3.
        std::string r = "(";
        r += narrow(name.data(), static_cast<SQInteger>(name.size()));
        r += ")";
        return r;
      }
    }
  }

  // Pushes the VM's last error, renders it behind ERR: and pops it. A thrown table therefore shows
  // as ERR:(table).
  std::string lastError() {
    sq_getlasterror(v);
    std::string r = "ERR:" + render(-1);
    sq_pop(v, 1);
    return r;
  }

  // Calls the function at -1 with this = self and args; the stack is restored. Returns the rendered
  // result, or "ERR:" and the error.
  std::string callTop(const Val& self, const std::vector<Val>& args) {
    // The function sits below self. sq_call counts self as a parameter, hence one plus the
    // argument count. SQFalse means the error handler is not invoked.
    push(self);
    for (const Val& a : args) push(a);
    std::string r;
    // With retval SQTrue the result is pushed on success. It is rendered and popped before the
    // function slot is dropped.
    if (SQ_SUCCEEDED(sq_call(v, 1 + static_cast<SQInteger>(args.size()), SQTrue, SQFalse))) {
      r = render(-1);
      sq_pop(v, 1);
    } else {
      r = lastError();
    }
    // Drops the function, which sq_call leaves in place whether the call succeeded or failed.
    sq_pop(v, 1);
    return r;
  }

  // Looks the name up in the current root table, then calls it with self, which defaults to the
  // root table. Restoring the top also drops the root table pushed for the lookup.
  std::string callGlobal(const char* name, const std::vector<Val>& args, const Val& self = Root()) {
    SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    std::u16string n = widen(name);
    sq_pushstring(v, n.data(), -1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, -2))) << name;
    std::string r = callTop(self, args);
    sq_settop(v, top);
    return r;
  }

  // Calls method `name` found through the value's default delegate.
  std::string call(const Val& self, const char* name, const std::vector<Val>& args = {}) {
    SQInteger top = sq_gettop(v);
    push(self);
    std::u16string n = widen(name);
    sq_pushstring(v, n.data(), -1);
    // sq_get on the value reaches the method through its default delegate for most kinds. When
    // that fails, the delegate is fetched explicitly and the method read raw from it.
    if (SQ_FAILED(sq_get(v, -2))) {
      // Classes reach their default delegate only in call position.
      sq_settop(v, top);
      push(self);
      if (SQ_FAILED(sq_getdefaultdelegate(v, sq_gettype(v, -1)))) {
        sq_settop(v, top);
        return "ERR:no method";
      }
      sq_pushstring(v, n.data(), -1);
      if (SQ_FAILED(sq_rawget(v, -2))) {
        sq_settop(v, top);
        return "ERR:no method";
      }
      // Removes the delegate so the method sits at -1 with nothing above it, as callTop expects.
      sq_remove(v, -2);
    }
    std::string r = callTop(self, args);
    sq_settop(v, top);
    return r;
  }

  HSQUIRRELVM v;
};

// One method call per row: the receiver, the method name, its arguments and the text call must
// return.
struct Row {
  Val self;
  const char* method;
  std::vector<Val> args;
  const char* expected;
};

// ---- globals --------------------------------------------------------------------------------

TEST_F(BaseLib, RegistersEveryGlobalAndTheConstants) {
  // Each of these globals must be a raw slot of the root table holding a native closure.
  const char* names[] = {
      "seterrorhandler", "setdebughook",  "enabledebuginfo", "getstackinfos", "getroottable",
      "setroottable",    "getconsttable", "setconsttable",   "assert",        "print",
      "compilestring",   "newthread",     "suspend",         "array",         "type",
      "dummy",           "collectgarbage"};
  sq_pushroottable(v);
  for (const char* name : names) {
    std::u16string n = widen(name);
    sq_pushstring(v, n.data(), -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(v, -2))) << name;
    EXPECT_EQ(sq_gettype(v, -1), OT_NATIVECLOSURE) << name;
    sq_pop(v, 1);
  }
  struct {
    const char16_t* name;
    const char* value;
  } constants[] = {{u"_version_", "Squirrel 2.2.5 stable"},
                   {u"_charsize_", "2"},
                   {u"_intsize_", "4"},
                   {u"_floatsize_", "4"}};
  // The constants are read raw as well and compared as rendered text, so integers show in decimal.
  for (auto& c : constants) {
    sq_pushstring(v, c.name, -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(v, -2)));
    EXPECT_EQ(render(-1), c.value);
    sq_pop(v, 1);
  }
  // Registering again into another table leaves the stack as it was.
  SQInteger t = makeTable();
  // Registers into the table on top, the fresh one made above, not the root. The stack top must
  // come back to that table's slot.
  sq_base_register(v);
  EXPECT_EQ(sq_gettop(v), t);
  // The 17 functions listed above plus the 4 constants make the 21 slots the test expects.
  EXPECT_EQ(sq_getsize(v, t), 21);
}

TEST_F(BaseLib, TypeNamesIgnoreTypeofAndCoverEveryKind) {
  SQInteger arr = makeArray({});
  SQInteger tab = makeTable();
  sq_newclass(v, SQFalse);
  SQInteger cls = sq_gettop(v);
  sq_createinstance(v, cls);
  SQInteger inst = sq_gettop(v);
  // The weak reference gets its own slot. The table stays strongly held in its slot, so the
  // reference is still live when type sees it.
  sq_weakref(v, tab);
  SQInteger weak = sq_gettop(v);
  sq_newuserdata(v, 4);
  SQInteger ud = sq_gettop(v);
  sq_pushuserpointer(v, nullptr);
  SQInteger up = sq_gettop(v);
  // A do-nothing native, only to have a native closure value.
  SQInteger nat = pushNative([](HSQUIRRELVM) -> SQInteger { return 0; });
  struct {
    Val value;
    const char* name;
  } rows[] = {{N(), "null"},          {I(1), "integer"},     {F(1.5f), "float"},   {B(true), "bool"},
              {S("s"), "string"},     {At(tab), "table"},    {At(arr), "array"},   {At(cls), "class"},
              {At(inst), "instance"}, {At(weak), "weakref"}, {At(ud), "userdata"}, {At(up), "userdata"},
              {At(nat), "function"}};
  // Each value is type's one argument, with the root table as this. A user pointer and userdata
  // both report userdata, and a native closure reports function.
  for (auto& r : rows) EXPECT_EQ(callGlobal("type", {r.value}), r.name) << r.name;
}

TEST_F(BaseLib, PrintWritesTheTextThroughThePrintFunction) {
  // Before any print function is set, print still returns null, and nothing reaches g_printed
  // because capturePrint is not installed yet.
  EXPECT_EQ(callGlobal("print", {S("no print function")}), "null");
  sq_setprintfunc(v, capturePrint);
  callGlobal("print", {S("a")});
  callGlobal("print", {I(-5)});
  callGlobal("print", {F(1.5f)});
  callGlobal("print", {B(false)});
  // One non-ASCII unit plus its terminator, passed through S16 so it reaches print unchanged.
  SQChar jp[] = {0x3042, 0};
  callGlobal("print", {S16(jp)});
  // Numbers and bools arrive already converted to text and are joined with no separators: a, -5,
  // 1.5, false, then the unit.
  EXPECT_EQ(g_printed, std::u16string(u"a-51.5false") + jp);
}

TEST_F(BaseLib, AssertFailsOnFalsyValuesOnly) {
  // Null, both signs of zero and false all fail the assertion with the same message.
  for (const Val& falsy : {N(), I(0), F(0.0f), F(-0.0f), B(false)})
    EXPECT_EQ(callGlobal("assert", {falsy}), "ERR:assertion failed");
  SQInteger t = makeTable();
  // An empty string and a table both count as true, so assert returns null.
  for (const Val& truthy : {I(1), F(0.5f), B(true), S(""), At(t)})
    EXPECT_EQ(callGlobal("assert", {truthy}), "null");
}

TEST_F(BaseLib, ArrayBuildsFilledArraysAndChecksItsArguments) {
  EXPECT_EQ(callGlobal("array", {I(3)}), "[null,null,null]");
  EXPECT_EQ(callGlobal("array", {I(2), S("x")}), "[x,x]");
  // A float size is truncated, so 2.9 gives two elements filled with the second argument, 0.
  EXPECT_EQ(callGlobal("array", {F(2.9f), I(0)}), "[0,0]");
  EXPECT_EQ(callGlobal("array", {I(0)}), "[]");
  EXPECT_EQ(callGlobal("array", {S("a")}),
            "ERR:parameter 1 has an invalid type 'string' ; expected: 'integer|float'");
  EXPECT_EQ(callGlobal("array", {}), "ERR:wrong number of parameters");
  EXPECT_EQ(callGlobal("array", {I(-1)}), "ERR:negative size");
}

TEST_F(BaseLib, RootAndConstTableSettersReturnNull) {
  SQInteger fresh = makeTable();
  // The comma operator pushes the root table and yields its absolute slot in one expression.
  SQInteger oldroot = (sq_pushroottable(v), sq_gettop(v));
  // this is the old root, held in its slot. Afterwards sq_cmp of the current root and fresh gives
  // 0, showing fresh became the root.
  EXPECT_EQ(callGlobal("setroottable", {At(fresh)}, At(oldroot)), "null");
  sq_pushroottable(v);
  sq_push(v, fresh);
  EXPECT_EQ(sq_cmp(v), 0);
  sq_pop(v, 2);
  // The globals now live only in the old root: call through the held slot.
  for (auto& [arg, expected] : {std::pair{I(5), "ERR:ivalid type"}, std::pair{At(oldroot), "null"}}) {
    sq_pushstring(v, u"setroottable", -1);
    // Read raw from the held old root, because the current root, fresh, holds no globals.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(v, oldroot)));
    EXPECT_EQ(callTop(At(oldroot), {arg}), expected);
  }
  EXPECT_EQ(callGlobal("setconsttable", {I(1)}), "ERR:ivalid type, expected table");
  SQInteger consts = makeTable();
  EXPECT_EQ(callGlobal("setconsttable", {At(consts)}), "null");
  EXPECT_EQ(callGlobal("getconsttable", {}), "(table)");
}

TEST_F(BaseLib, CollectGarbageNeedsATableAsThis) {
  // With the root table as this, collectgarbage returns a count whose text is digits only.
  EXPECT_EQ(callGlobal("collectgarbage", {}).find_first_not_of("0123456789"), std::string::npos);
  sq_newclass(v, SQFalse);
  sq_createinstance(v, -1);
  SQInteger inst = sq_gettop(v);
  // An instance as this fails the check on parameter 0, which expects a table.
  EXPECT_EQ(callGlobal("collectgarbage", {}, At(inst)),
            "ERR:parameter 0 has an invalid type 'instance' ; expected: 'table'");
  EXPECT_EQ(callGlobal("dummy", {}), "null");
}

TEST_F(BaseLib, GetStackInfosDescribesTheNativeItself) {
  // Called directly rather than through callGlobal, so the returned table stays on the stack and
  // can be read key by key.
  sq_pushroottable(v);
  sq_pushstring(v, u"getstackinfos", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_pushroottable(v);
  // Level 0 describes the native itself: no source file, line -1 and a locals table.
  sq_pushinteger(v, 0);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse)));
  ASSERT_EQ(sq_gettype(v, -1), OT_TABLE);
  struct {
    const char16_t* key;
    const char* value;
  } rows[] = {{u"func", "getstackinfos"}, {u"src", "NATIVE"}, {u"line", "-1"}, {u"locals", "(table)"}};
  for (auto& r : rows) {
    sq_pushstring(v, r.key, -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(v, -2)));
    EXPECT_EQ(render(-1), r.value);
    sq_pop(v, 1);
  }
  // Empties the whole stack, including the info table, the function and the root table.
  sq_settop(v, 0);
  // Levels past the call stack and negative levels give null rather than an error.
  EXPECT_EQ(callGlobal("getstackinfos", {I(50)}), "null");
  EXPECT_EQ(callGlobal("getstackinfos", {I(-1)}), "null");
}

TEST_F(BaseLib, HandlerSettersIgnoreOtherTypes) {
  EXPECT_EQ(callGlobal("seterrorhandler", {I(5)}), "null");
  // After an integer argument the handler's type is still null.
  EXPECT_EQ(v->_errorhandler._type, OT_NULL);
  SQInteger f = pushNative([](HSQUIRRELVM) -> SQInteger { return 0; });
  EXPECT_EQ(callGlobal("seterrorhandler", {At(f)}), "null");
  EXPECT_EQ(v->_errorhandler._type, OT_NATIVECLOSURE);
  EXPECT_EQ(callGlobal("seterrorhandler", {N()}), "null");
  EXPECT_EQ(v->_errorhandler._type, OT_NULL);
  EXPECT_EQ(callGlobal("setdebughook", {At(f)}), "null");
  EXPECT_EQ(v->_debughook._type, OT_NATIVECLOSURE);
  // Any non-null argument, even 0, turns debug info on; null turns it off.
  callGlobal("enabledebuginfo", {I(0)});
  EXPECT_TRUE(v->_sharedstate->_debuginfo);
  callGlobal("enabledebuginfo", {N()});
  EXPECT_FALSE(v->_sharedstate->_debuginfo);
}

// ---- number and string delegates ------------------------------------------------------------

TEST_F(BaseLib, NumberConversions) {
  // tointeger truncates toward zero, and float values outside the 32-bit range give -2147483648 as
  // listed. tochar keeps the low 16 bits, so 0x10041 gives A. weakref of an integer returns the
  // integer.
  const Row rows[] = {
      {F(3.9f), "tointeger", {}, "3"},
      {F(-3.9f), "tointeger", {}, "-3"},
      {F(2147483648.0f), "tointeger", {}, "-2147483648"},
      {F(-1e20f), "tointeger", {}, "-2147483648"},
      {B(true), "tointeger", {}, "1"},
      {I(7), "tofloat", {}, "7"},
      {B(false), "tofloat", {}, "0"},
      {I(12), "tostring", {}, "12"},
      {B(true), "tostring", {}, "true"},
      {I(65), "tochar", {}, "A"},
      {F(97.8f), "tochar", {}, "a"},
      {I(0x10041), "tochar", {}, "A"},
      {I(0x3042), "tochar", {}, "\\u3042"},
      {I(4), "weakref", {}, "4"},
  };
  for (const Row& r : rows) EXPECT_EQ(call(r.self, r.method, r.args), r.expected) << r.method;
  // tochar of 0 makes a string of one unit, the zero unit. sq_getsize counts it even though a
  // zero-terminated read would see an empty string.
  sq_pushinteger(v, 0);
  sq_pushstring(v, u"tochar", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_pushinteger(v, 0);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
  EXPECT_EQ(sq_getsize(v, -1), 1);  // the zero unit is kept
}

TEST_F(BaseLib, StringToNumberFollowsTheCRuntimeParsers) {
  // Leading spaces and a sign are accepted, and reading stops at the first character that does not
  // fit. Out-of-range integers saturate at the 32-bit limits. An empty string, a lone dot or a
  // sign followed by a space raise cannot convert the string.
  const Row rows[] = {
      {S("12abc"), "tointeger", {}, "12"},
      {S("  -7"), "tointeger", {}, "-7"},
      {S("+3"), "tointeger", {}, "3"},
      {S("1.9"), "tointeger", {}, "1"},
      {S("-1.9xyz"), "tointeger", {}, "-1"},
      {S("99999999999"), "tointeger", {}, "2147483647"},
      {S("-99999999999"), "tointeger", {}, "-2147483648"},
      {S("1.5"), "tofloat", {}, "1.5"},
      {S(".5"), "tofloat", {}, "0.5"},
      {S("2.5e2"), "tofloat", {}, "250"},
      {S("1e5"), "tofloat", {}, "1"},
      {S("42"), "tofloat", {}, "42"},
      {S("abc"), "tointeger", {}, "ERR:cannot convert the string"},
      {S(""), "tofloat", {}, "ERR:cannot convert the string"},
      {S("."), "tofloat", {}, "ERR:cannot convert the string"},
      {S("- 1"), "tointeger", {}, "ERR:cannot convert the string"},
  };
  for (const Row& r : rows) EXPECT_EQ(call(r.self, r.method, r.args), r.expected) << r.method;
}

TEST_F(BaseLib, StringSliceFindAndCase) {
  const Val s = S("hello world");
  // Negative indexes count from the end. In hello world, of length 11, -5 and -2 become 6 and 9,
  // giving wor. Float indexes truncate, so 1.7 and 3.2 give 1 and 3, or el. An end past the length
  // and a start after the end are errors.
  const Row rows[] = {
      {s, "slice", {I(0), I(5)}, "hello"},
      {s, "slice", {I(6)}, "world"},
      {s, "slice", {I(-5), I(-2)}, "wor"},
      {s, "slice", {F(1.7f), F(3.2f)}, "el"},
      {s, "slice", {I(3), I(3)}, ""},
      {s, "slice", {I(5), I(2)}, "ERR:wrong indexes"},
      {s, "slice", {I(0), I(20)}, "ERR:slice out of range"},
      {s, "slice", {S("a")}, "ERR:parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      {S("abc"), "slice", {I(-5), I(2)}, "ab"},  // start before the text: nothing is read there
      {S("abc"), "slice", {I(-5), I(-4)}, ""},
      {S("x"), "slice", {I(3)}, "ERR:wrong indexes"},
      {s, "find", {S("o")}, "4"},
      {s, "find", {S("o"), I(5)}, "7"},
      {s, "find", {S("world")}, "6"},
      {s, "find", {S("xyz")}, "null"},
      {s, "find", {S("")}, "0"},
      {s, "find", {S("d"), I(11)}, "null"},
      {s, "find", {S("h"), I(-1)}, "null"},
      {s, "find", {S("d"), I(10)}, "10"},
      {s, "find", {}, "ERR:wrong number of parameters"},
      {s, "find", {I(1)}, "ERR:parameter 1 has an invalid type 'integer' ; expected: 'string'"},
      {S("Hello World 1"), "toupper", {}, "HELLO WORLD 1"},
      {S("Hello World 1"), "tolower", {}, "hello world 1"},
      // The units either side of both letter ranges stay as they are.
      {S("@AZ[`az{"), "toupper", {}, "@AZ[`AZ{"},
      {S("@AZ[`az{"), "tolower", {}, "@az[`az{"},
      {S("hello"), "len", {}, "5"},
      {S("hello"), "tostring", {}, "hello"},
  };
  for (const Row& r : rows) EXPECT_EQ(call(r.self, r.method, r.args), r.expected) << r.method;
  // Case changes keep non-ASCII units and embedded zero units.
  const std::u16string mixed = std::u16string(u"a\u00e9\u3042", 3) + char16_t(0) + u"B";
  // Only ASCII letters change case. The non-ASCII units and the zero unit render unchanged in both
  // directions.
  EXPECT_EQ(call(S16(mixed), "toupper"), "A\\u00E9\\u3042\\u0000B");
  EXPECT_EQ(call(S16(mixed), "tolower"), "a\\u00E9\\u3042\\u0000b");
  // The search stops at an embedded zero unit.
  EXPECT_EQ(call(S16(std::u16string(u"ab\0cd", 5)), "find", {S("c")}), "null");
}

// ---- table, array, function, thread, class, instance, weakref -------------------------------

TEST_F(BaseLib, TableRawAccessSkipsTheDelegate) {
  // base holds the key inherited, and t gets base as its delegate. Only a non-raw read of t would
  // see that key.
  SQInteger base = makeTable();
  sq_pushstring(v, u"inherited", -1);
  sq_pushinteger(v, 1);
  sq_newslot(v, base, SQFalse);
  SQInteger t = makeTable();
  sq_push(v, base);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setdelegate(v, t)));
  // rawdelete returns the removed value, then null once the key is gone. len counts t's own slots
  // only, so the delegate's key never adds to it.
  const Row rows[] = {
      {At(t), "rawin", {S("inherited")}, "false"},
      {At(t), "rawget", {S("inherited")}, "ERR:the index doesn't exist"},
      {At(t), "rawset", {S("own"), I(5)}, "null"},
      {At(t), "rawin", {S("own")}, "true"},
      {At(t), "rawget", {S("own")}, "5"},
      {At(t), "len", {}, "1"},
      {At(t), "rawdelete", {S("own")}, "5"},
      {At(t), "rawdelete", {S("own")}, "null"},
      {At(t), "rawin", {N()}, "false"},
      {At(t), "rawset", {S("a"), I(1)}, "null"},
      {At(t), "clear", {}, "null"},
      {At(t), "len", {}, "0"},
  };
  for (const Row& r : rows) EXPECT_EQ(call(r.self, r.method, r.args), r.expected) << r.method;
}

TEST_F(BaseLib, ArrayMethodsAndTheirErrors) {
  // Rows run in order on the same array a, so each row sees the changes of the rows before it.
  SQInteger a = makeArray({I(1), I(2), I(3)});
  SQInteger empty = makeArray({});
  // Traced: [1,2,3] becomes [1,2,3,4,5], pop 5, insert first at 0 and last at 5 (the length) gives
  // [first,1,2,3,4,last], remove 0 leaves five elements. slice(-7,1) starts two before the array
  // and fills those with null.
  const Row rows[] = {
      {At(a), "append", {I(4)}, "null"},
      {At(a), "push", {I(5)}, "null"},
      {At(a), "pop", {}, "5"},
      {At(a), "top", {}, "4"},
      {At(a), "insert", {I(0), S("first")}, "null"},
      {At(a), "insert", {I(5), S("last")}, "null"},
      {At(a), "insert", {I(7), I(0)}, "ERR:index out of range"},
      {At(a), "insert", {I(-1), I(0)}, "ERR:index out of range"},
      {At(a), "remove", {I(0)}, "first"},
      {At(a), "remove", {I(5)}, "ERR:idx out of range"},
      {At(a), "remove", {I(-1)}, "ERR:idx out of range"},
      {At(a), "len", {}, "5"},
      {At(a), "slice", {I(1), I(-1)}, "[2,3,4]"},
      {At(a), "slice", {I(-2)}, "[4,last]"},
      {At(a), "slice", {I(-7), I(1)}, "[null,null,1]"},
      {At(a), "slice", {I(2), I(1)}, "ERR:wrong indexes"},
      {At(a), "slice", {I(1), I(9)}, "ERR:slice out of range"},
      {At(a), "resize", {I(2)}, "null"},
      {At(a), "resize", {I(4), S("x")}, "null"},
      {At(a), "resize", {S("4")}, "ERR:parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      {At(a), "reverse", {}, "null"},
      {At(a), "extend", {At(a)}, "null"},
      {At(empty), "pop", {}, "ERR:empty array"},
      {At(empty), "top", {}, "ERR:top() on a empty array"},
      {At(empty), "extend", {I(1)}, "ERR:parameter 1 has an invalid type 'integer' ; expected: 'array'"},
  };
  for (const Row& r : rows) EXPECT_EQ(call(r.self, r.method, r.args), r.expected) << r.method;
  // Traced from the five-element array: resize 2 gives [1,2], resize 4 with x gives [1,2,x,x],
  // reverse gives [x,x,2,1], and extend with itself doubles it.
  EXPECT_EQ(render(a), "[x,x,2,1,x,x,2,1]");
  EXPECT_EQ(call(At(a), "clear"), "null");
  EXPECT_EQ(render(a), "[]");
}

// Adds parameters 2 and 3, since slot 1 is this. Both start at 0, and returning 1 makes the pushed
// sum the call's result.
SQInteger addTwo(HSQUIRRELVM v) {
  SQInteger a = 0, b = 0;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, 3, &b);
  sq_pushinteger(v, a + b);
  return 1;
}

// Throws a string error, so a failed pcall shows as ERR:native failure.
SQInteger failWithText(HSQUIRRELVM v) { return sq_throwerror(v, u"native failure"); }

TEST_F(BaseLib, FunctionCallsAndInfos) {
  // A count of 3 includes this. The mask lets this be anything, then requires two integers.
  SQInteger f = pushNative(addTwo, 3, u".ii");
  sq_setnativeclosurename(v, f, u"addTwo");
  // acall and pacall take an array whose first element is this. [null,3,4] therefore calls with
  // this null and arguments 3 and 4, giving 7.
  SQInteger args = makeArray({N(), I(3), I(4)});
  SQInteger bad = makeArray({N(), S("x"), I(4)});
  SQInteger env = makeTable();
  const Row rows[] = {
      {At(f), "call", {N(), I(1), I(2)}, "3"},
      {At(f), "pcall", {N(), I(1), I(2)}, "3"},
      {At(f), "acall", {At(args)}, "7"},
      {At(f), "pacall", {At(args)}, "7"},
      {At(f), "pacall", {At(bad)}, "ERR:parameter 1 has an invalid type 'string' ; expected: 'integer'"},
      {At(f), "call", {N(), I(1)}, "ERR:wrong number of parameters"},
      {At(f), "acall", {I(1)}, "ERR:parameter 1 has an invalid type 'integer' ; expected: 'array'"},
      {At(f), "bindenv", {At(env)}, "(function)"},
      {At(f),
       "bindenv",
       {I(1)},
       "ERR:parameter 1 has an invalid type 'integer' ; expected: 'table|class|instance'"},
  };
  for (const Row& r : rows) EXPECT_EQ(call(r.self, r.method, r.args), r.expected) << r.method;
  SQInteger g = pushNative(failWithText);
  // pcall skips the error handler, but the failure still reaches the caller as the native's error
  // text.
  EXPECT_EQ(call(At(g), "pcall", {N()}), "ERR:native failure");

  // getinfos of a native: name, count and the parsed masks.
  push(At(f));
  sq_pushstring(v, u"getinfos", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  // getinfos is called with the native itself as this, and the resulting table is read raw key by
  // key.
  push(At(f));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
  SQInteger infos = sq_gettop(v);
  struct {
    const char16_t* key;
    const char* value;
  } fields[] = {{u"native", "true"}, {u"name", "addTwo"}, {u"paramscheck", "3"}, {u"typecheck", "[-1,2,2]"}};
  for (auto& fld : fields) {
    sq_pushstring(v, fld.key, -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(v, infos)));
    EXPECT_EQ(render(-1), fld.value);
    sq_pop(v, 1);
  }
}

TEST_F(BaseLib, ThreadCallWakeupAndStatus) {
  SQInteger f = pushNative(addTwo);
  sq_pushroottable(v);
  sq_pushstring(v, u"newthread", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_pushroottable(v);
  sq_push(v, f);
  // newthread, called with the root table as this and f as its argument, returns a thread that
  // stays idle until called.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse)));
  SQInteger th = sq_gettop(v);
  ASSERT_EQ(sq_gettype(v, th), OT_THREAD);
  EXPECT_EQ(call(At(th), "getstatus"), "idle");
  // The thread's call arguments land in addTwo's slots 2 and 3, so 2 and 3 give 5.
  EXPECT_EQ(call(At(th), "call", {I(2), I(3)}), "5");
  EXPECT_EQ(call(At(th), "call", {I(10), I(3)}), "13");  // the function stays for another call
  // wakeup fails on an idle thread, and the status stays idle afterwards.
  EXPECT_EQ(call(At(th), "wakeup", {}), "ERR:cannot wakeup a idle thread");
  EXPECT_EQ(call(At(th), "getstatus"), "idle");

  // Errors inside the thread reach the caller as they are, tables included.
  SQInteger thrower = pushNative([](HSQUIRRELVM t) -> SQInteger {
    sq_newtable(t);
    t->_lasterror = stack_get(t, -1);
    return SQ_ERROR;
  });
  sq_pushroottable(v);
  sq_pushstring(v, u"newthread", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_pushroottable(v);
  sq_push(v, thrower);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse)));
  // The table error comes through the thread's call unchanged and renders as (table).
  EXPECT_EQ(call(At(sq_gettop(v)), "call"), "ERR:(table)");
}

TEST_F(BaseLib, ClassInstanceAndWeakRefMethods) {
  sq_newclass(v, SQFalse);
  SQInteger cls = sq_gettop(v);
  sq_pushstring(v, u"field", -1);
  sq_pushinteger(v, 1);
  sq_newslot(v, cls, SQFalse);
  SQInteger attrs = makeTable();
  // getattributes with null reads the class's own attributes, which are null here. With a member
  // name it reads that member's attributes, set by setattributes just before. An unknown member is
  // an error.
  const Row rows[] = {
      {At(cls), "getattributes", {N()}, "null"},
      {At(cls), "setattributes", {S("field"), At(attrs)}, "null"},
      {At(cls), "getattributes", {S("field")}, "(table)"},
      {At(cls), "getattributes", {S("missing")}, "ERR:wrong index"},
      {At(cls), "rawin", {S("field")}, "true"},
      {At(cls), "rawin", {S("other")}, "false"},
      {At(cls), "instance", {}, "(instance)"},
  };
  for (const Row& r : rows) EXPECT_EQ(call(r.self, r.method, r.args), r.expected) << r.method;
  // The instance is made from the class in its slot, so it sees the member field through rawin.
  sq_createinstance(v, cls);
  SQInteger inst = sq_gettop(v);
  EXPECT_EQ(call(At(inst), "getclass"), "(class)");
  EXPECT_EQ(call(At(inst), "rawin", {S("field")}), "true");
  SQInteger t = makeTable();
  EXPECT_EQ(call(At(t), "weakref"), "(weakref)");
  sq_weakref(v, t);
  SQInteger w = sq_gettop(v);
  EXPECT_EQ(call(At(w), "ref"), "(table)");
  // Removing the table's slot shifts every higher slot down by one, so the weak reference now sits
  // at w - 1.
  sq_remove(v, t);  // the last strong reference goes
  EXPECT_EQ(call(At(w - 1), "ref"), "null");
}

// ---- array.sort -----------------------------------------------------------------------------

SQInteger byFirstElement(HSQUIRRELVM v) {
  SQInteger a = 0, b = 0;
  sq_pushinteger(v, 0);
  sq_rawget(v, 2);
  sq_getinteger(v, -1, &a);
  sq_pushinteger(v, 0);
  sq_rawget(v, 3);
  sq_getinteger(v, -1, &b);
  sq_pushinteger(v, a - b);
  return 1;
}

TEST_F(BaseLib, SortOrdersEqualKeysLikeTheHeapSort) {
  SQInteger n = makeArray({I(5), I(3), I(9), I(1), I(5), I(2)});
  EXPECT_EQ(call(At(n), "sort"), "null");
  // Without a comparator the numbers sort ascending, and duplicates stay side by side.
  EXPECT_EQ(render(n), "[1,2,3,5,5,9]");

  std::vector<Val> recs;
  const char* letters[] = {"a", "b", "c", "d", "e"};
  const SQInteger keys[] = {1, 0, 1, 0, 1};
  // Each record is a two-element array [key, letter], kept in its own slot so At can place it in
  // r.
  for (int i = 0; i < 5; ++i) recs.push_back(At(makeArray({I(keys[i]), S(letters[i])})));
  SQInteger r = makeArray(recs);
  SQInteger cmp = pushNative(byFirstElement);
  EXPECT_EQ(call(At(r), "sort", {At(cmp)}), "null");
  // Equal keys come out in the heap sort's order, not the input order: b and d become d, b, and a,
  // c, e become e, c, a.
  EXPECT_EQ(render(r), "[[0,d],[0,b],[1,e],[1,c],[1,a]]");

  SQInteger mixed = makeArray({F(2.5f), F(-1.0f), F(0.25f), I(3), I(1)});
  call(At(mixed), "sort");
  // Integers and floats are compared by value together, so 1 falls between 0.25 and 2.5.
  EXPECT_EQ(render(mixed), "[-1,0.25,1,2.5,3]");
  SQInteger words = makeArray({S("pear"), S("apple"), S("Banana"), S("fig"), S("apple"), S("")});
  call(At(words), "sort");
  // Strings order by unit value: the empty string first, and upper-case Banana before the
  // lower-case words.
  EXPECT_EQ(render(words), "[,Banana,apple,apple,fig,pear]");
}

SQInteger g_cmpCalls = 0;

// Counts each call and always answers equal, so any call at all shows up in g_cmpCalls.
SQInteger countingCmp(HSQUIRRELVM v) {
  ++g_cmpCalls;
  sq_pushinteger(v, 0);
  return 1;
}

TEST_F(BaseLib, SortLeavesShortArraysUntouched) {
  SQInteger cmp = pushNative(countingCmp);
  g_cmpCalls = 0;
  SQInteger one = makeArray({I(42)});
  SQInteger none = makeArray({});
  EXPECT_EQ(call(At(one), "sort", {At(cmp)}), "null");
  EXPECT_EQ(call(At(none), "sort", {At(cmp)}), "null");
  // Arrays of zero or one element return without calling the comparator, and their contents stay
  // as they were.
  EXPECT_EQ(g_cmpCalls, 0);
  EXPECT_EQ(render(one), "[42]");
}

TEST_F(BaseLib, SortErrors) {
  SQInteger mixed = makeArray({I(1), S("a"), I(2)});
  // Without a comparator, comparing an integer with a string fails, and the message names both
  // values.
  EXPECT_EQ(call(At(mixed), "sort"), "ERR:comparsion between 'a' and '2'");
  SQInteger a = makeArray({I(3), I(1), I(2)});
  SQInteger textCmp = pushNative([](HSQUIRRELVM v) -> SQInteger {
    sq_pushstring(v, u"x", -1);
    return 1;
  });
  EXPECT_EQ(call(At(a), "sort", {At(textCmp)}),
            "ERR:numeric value expected as return value of the compare function");
  SQInteger throwing = pushNative([](HSQUIRRELVM v) -> SQInteger { return sq_throwerror(v, u"stop"); });
  EXPECT_EQ(call(At(a), "sort", {At(throwing)}), "ERR:stop");
  SQInteger tableThrow = pushNative([](HSQUIRRELVM v) -> SQInteger {
    sq_newtable(v);
    v->_lasterror = stack_get(v, -1);
    return SQ_ERROR;
  });
  // An error that is not a string becomes the fixed text compare func failed.
  EXPECT_EQ(call(At(a), "sort", {At(tableThrow)}), "ERR:compare func failed");
  // A comparator that is not a function fails the parameter check for parameter 1.
  EXPECT_EQ(call(At(a), "sort", {I(1)}),
            "ERR:parameter 1 has an invalid type 'integer' ; expected: 'function|function'");
}

TEST_F(BaseLib, SortSurvivesHostileComparators) {
  // A comparator that empties the array being sorted: an error, never a read past the end.
  SQInteger a = makeArray({I(3), I(1), I(2), I(5), I(4)});
  // Pushing the array first and passing 1 to sq_newclosure binds it as the closure's single free
  // variable.
  sq_push(v, a);
  sq_newclosure(
      v,
      [](HSQUIRRELVM v) -> SQInteger {
        sq_clear(v, -1);  // the free variable: the array
        sq_pushinteger(v, 1);
        return 1;
      },
      1);
  SQInteger clearing = sq_gettop(v);
  std::string r = call(At(a), "sort", {At(clearing)});
  // Only that some error is returned is checked, not its text, along with the array being left
  // empty.
  EXPECT_EQ(r.rfind("ERR:", 0), 0u) << r;
  EXPECT_EQ(render(a), "[]");

  // A comparator that ranks a value below itself and above anything else still terminates.
  SQInteger b = makeArray({I(3), I(1), I(2), I(5), I(4), I(0)});
  // Answers -1 when both arguments are the same object and 1 otherwise, an inconsistent order. The
  // sort must still finish and keep all six elements.
  SQInteger below = pushNative([](HSQUIRRELVM v) -> SQInteger {
    sq_pushinteger(v, sq_isidentical(stack_get(v, 2), stack_get(v, 3)) ? -1 : 1);
    return 1;
  });
  EXPECT_EQ(call(At(b), "sort", {At(below)}), "null");
  EXPECT_EQ(sq_getsize(v, b), 6);
}

}  // namespace
