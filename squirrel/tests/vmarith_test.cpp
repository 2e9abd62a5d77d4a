// The interpreter's number handlers and its local instruction position. A number, boolean or comparison
// result is stored straight over a register that holds no counted value and through the counted
// assignment over one that does: both must give the same value and the second must let go of what the
// register held. Errors raised by the handlers' general paths must name the line of the failing
// instruction, and a trap must resume where the script says, however many jumps ran before.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "squirrel/sqstring.h"
#include "squirrel/squirrel.h"
#include "squirrel/sqvm.h"
#include "squirrel/tests/ScriptTestSupport.h"

namespace {

using sqtest::narrow;

class VmArith : public ::testing::Test {
 protected:
  void SetUp() override { v = sq_open(1024); }
  void TearDown() override {
    fns.clear();
    sq_close(v);
  }

  // The value a compiled `return function(x, y) { BODY };` gives.
  SQObjectPtr fn(const std::string& body) {
    fns.push_back(sqtest::valueOf(v, "return function(x, y) {\n" + body + "\n};", u"arith.nut"));
    return fns.back();
  }

  // The string the function returns, or "error: " and the message.
  std::string call(const SQObjectPtr& f, const SQObjectPtr& x, const SQObjectPtr& y) {
    SQObjectPtr result;
    if (!sqtest::callWith(v, f, x, y, &result)) return "error: " + lastError();
    return result._type == OT_STRING ? narrow(_stringval(result)) : "not a string";
  }

  // Runs src as a main function; the string it returns or "error: " and the message.
  std::string run(const std::string& src) {
    std::u16string s(src.begin(), src.end());
    SQInteger top = sq_gettop(v);
    EXPECT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(v, s.data(), static_cast<SQInteger>(s.size()), u"lines.nut", SQTrue)))
        << src;
    sq_pushroottable(v);
    std::string r;
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) {
      r = "error: " + lastError();
    } else {
      const SQObjectPtr& o = stack_get(v, -1);
      r = o._type == OT_STRING ? narrow(_stringval(o)) : "not a string";
    }
    sq_settop(v, top);
    return r;
  }

  std::string rootString(const char16_t* name) {
    SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    std::string r = "missing";
    if (SQ_SUCCEEDED(sq_get(v, -2))) {
      const SQChar* s = nullptr;
      if (SQ_SUCCEEDED(sq_getstring(v, -1, &s))) r = narrow(s);
    }
    sq_settop(v, top);
    return r;
  }

  std::string lastError() { return sqtest::lastError(v); }

  HSQUIRRELVM v = nullptr;
  std::vector<SQObjectPtr> fns;
};

SQObjectPtr I(SQInteger n) { return SQObjectPtr(n); }
SQObjectPtr F(SQFloat f) { return SQObjectPtr(f); }

TEST_F(VmArith, ScalarResultsOverCountedAndPlainRegistersAgree) {
  const SQFloat nan = std::numeric_limits<SQFloat>::quiet_NaN();
  struct Case {
    const char* expr;
    SQObjectPtr x, y;
    const char* want;  // the result as `typeof n + " " + n`
  } cases[] = {
      {"x + y", I(INT32_MAX), I(1), "integer -2147483648"},
      {"x - y", I(INT32_MIN), I(1), "integer 2147483647"},
      {"x * y", I(65536), I(65537), "integer 65536"},
      {"x / y", I(-7), I(2), "integer -3"},
      {"x % y", I(-7), I(2), "integer -1"},
      {"x / y", I(INT32_MIN), I(-1), nullptr},
      {"x / y", I(5), I(0), "error: division by zero"},
      {"x % y", I(5), I(0), "error: modulo by zero"},
      {"x + y", F(0.5f), I(2), "float 2.5"},
      {"x / y", F(1.0f), F(0.0f), nullptr},
      {"x < y", F(nan), F(1.0f), nullptr},
      {"x > y", F(nan), F(1.0f), nullptr},
      {"x >= y", F(nan), F(nan), nullptr},
      {"x <= y", I(INT32_MIN), I(1), "bool false"},
      {"x == y", I(1), F(1.0f), "bool true"},
      {"x != y", I(1), F(1.0f), "bool false"},
      {"!x", I(0), I(0), "bool true"},
      {"x & y", I(-8), I(12), "integer 8"},
      {"x >> y", I(-8), I(1), "integer -4"},
      {"x >>> y", I(-8), I(28), "integer 15"},
      {"x << y", I(1), I(31), "integer -2147483648"},
      {"x++", I(INT32_MAX), I(0), "integer 2147483647"},
      {"++x", I(INT32_MAX), I(0), "integer -2147483648"},
      {"--x", F(0.5f), I(0), "float -0.5"},
      {"(x += y)", I(INT32_MAX), I(2), "integer -2147483647"},
      {"(x *= y)", F(1.5f), I(2), "float 3"},
      {"({ f = x }.f -= y)", I(INT32_MIN), I(1), "integer 2147483647"},
      {"({ f = x }.f /= y)", I(7), I(0), "error: division by zero"},
      {"7", I(0), I(0), "integer 7"},
      {"-2147483648", I(0), I(0), "integer -2147483648"},
      {"2.5", I(0), I(0), "float 2.5"},
      {"true", I(0), I(0), "bool true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    // The register the result goes to held the only reference to a table, or a float.
    SQObjectPtr counted =
        fn(std::string("local w;\n{ local t = {}; w = t.weakref(); }\nlocal n = ") + c.expr +
           ";\nreturn typeof n + \" \" + n + (w.ref() == null ? \" freed\" : \" kept\");");
    SQObjectPtr plain =
        fn(std::string("{ local t = 1.5; }\nlocal n = ") + c.expr + ";\nreturn typeof n + \" \" + n;");
    std::string a = call(counted, c.x, c.y);
    std::string b = call(plain, c.x, c.y);
    if (b.rfind("error: ", 0) == 0) {
      EXPECT_EQ(a, b);
    } else {
      EXPECT_EQ(a, b + " freed");
    }
    if (c.want) {
      EXPECT_EQ(b, c.want);
    }
  }
}

TEST_F(VmArith, ErrorsNameTheFailingLineAndTrapsResumeAfterJumps) {
  // Statements whose handler leaves its shortcut for the general operation, which raises.
  const char* stmts[] = {
      "r = x / 0;",
      "r = x % 0;",
      "r = x + t;",
      "r = x < t;",
      "r = x & t;",
      "r = t.nosuch;",
      "r = t[x];",
      "t.a += t;",
      "s += t;",
      "r = t.nosuch();",
      "arr[5] = 1;",
      "t++;",
      "t.nosuch++;",
      "r = -t;",
      "r = ~t;",
      "throw \"up\";",
      "r = t == x ? 1 : arr[x];",
      "foreach (q in x) r = q;",
      "r = t.a.b;",
      "r = [x][2];",
      "r = t[\"no\" + \"such\"]();",
  };
  const std::string head =
      "local x = 3, y = 2, s = 0, t = { a = 1 }, arr = [1];\n"
      "for (local i = 0; i < 5; i++) { if (i % 2) s += i; else s -= 1; }\n"
      "local r = 0, caught = null;\n";
  for (const char* st : stmts) {
    SCOPED_TRACE(st);
    // Uncaught: the error handler sees the frame at the failing line.
    std::string err =
        run("::where <- \"\";\n"
            "seterrorhandler(function(e) { local i = getstackinfos(2); ::where = i.func + \":\" + i.line + "
            "\" \" + e; "
            "});\n" +
            head + st + "\nreturn \"ran on\";\n");
    ASSERT_EQ(err.rfind("error: ", 0), 0u) << err;
    std::string text = err.substr(7);
    EXPECT_EQ(rootString(u"where"), "main:6 " + text);
    // Caught: the script goes on after the try block, its loop included.
    EXPECT_EQ(run(head + "try {\n" + st +
                  "\n} catch (e) { caught = e; }\n"
                  "for (local i = 0; i < 3; i++) s += i;\n"
                  "return caught + \"|\" + s;\n"),
              text + "|4");
  }
}

TEST_F(VmArith, ConditionsTestFalseAsIsFalse) {
  const SQFloat nan = std::numeric_limits<SQFloat>::quiet_NaN();
  // if (JZ), while's exit (JNZ at the loop end), &&, || and !, each against the general test.
  SQObjectPtr f =
      fn("local r = \"\";\n"
         "if (x) r += \"t\"; else r += \"f\";\n"
         "local n = 0;\n"
         "do { n++; } while (x && n < 3);\n"
         "r += n;\n"
         "r += (x && \"a\") == \"a\" ? \"t\" : \"f\";\n"
         "r += (x || \"b\") == \"b\" ? \"f\" : \"t\";\n"
         "r += !x ? \"f\" : \"t\";\n"
         "return r;");
  SQObjectPtr str(v->_sharedstate->GetString(u"s"));
  std::vector<SQObjectPtr> values = {
      SQObjectPtr(true), SQObjectPtr(false), I(0),   I(1),    I(-1),         I(INT32_MIN),
      F(0.0f),           F(-0.0f),           F(nan), F(0.5f), SQObjectPtr(), str};
  for (const SQObjectPtr& x : values) {
    bool truth = !SQVM::IsFalse(x);
    std::string want = truth ? "t3ttt" : "f1fff";
    EXPECT_EQ(call(f, x, I(0)), want) << "type " << std::hex << x._type;
  }
}

TEST_F(VmArith, CallsThroughAComputedKeyAndALiteralKeyAgree) {
  // PREPCALL (the key in a register) and PREPCALLK (the key a literal), on a table, a class instance,
  // an array's built-in method and a missing name.
  EXPECT_EQ(run("local t = { f = function(a) { return \"f\" + a + (this.rawin(\"f\") ? \"t\" : \"?\"); } }, "
                "k = \"f\";\n"
                "class C { v = 5; function g(a) { return v + a; } }\n"
                "local c = C(), g = \"g\", arr = [3, 1, 2], n = \"len\";\n"
                "local r = t[k](1) + t.f(2) + \" \" + c[g](1) + c.g(2) + \" \" + arr[n]() + arr.len();\n"
                "try { t[\"no\" + k](); } catch (e) { r += \" \" + e; }\n"
                "return r;\n"),
            "f1tf2t 67 33 the index 'nof' does not exist");
}

}  // namespace
