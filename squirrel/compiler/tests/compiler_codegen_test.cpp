// Code generation: exact bytes for a small program, and the patterns the VM depends on (tail calls,
// try blocks, loops, literals, constants, line information, registers).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "squirrel/compiler/sqcompiler.h"
#include "squirrel/compiler/tests/cnut_inspect.h"

namespace {

enum : uint8_t {
  LINE = 0x00,
  LOAD = 0x01,
  LOADINT = 0x02,
  LOADFLOAT = 0x03,
  DLOAD = 0x04,
  TAILCALL = 0x05,
  CALL = 0x06,
  PREPCALLK = 0x08,
  GETK = 0x09,
  MOVE = 0x0A,
  NEWSLOT = 0x0B,
  ARITH = 0x11,
  RETURN = 0x13,
  LOADNULLS = 0x14,
  JMP = 0x18,
  JZ = 0x1A,
  LOADFREEVAR = 0x1B,
  VARGC = 0x1C,
  INC = 0x24,
  INCL = 0x25,
  PINCL = 0x27,
  CLOSURE = 0x30,
  YIELD = 0x31,
  FOREACH = 0x33,
  POSTFOREACH = 0x34,
  PUSHTRAP = 0x38,
  POPTRAP = 0x39,
  CLASS = 0x3B,
  NEWSLOTA = 0x3C,
};

cnut::Function compile(const std::string& src, bool debug = false) {
  std::vector<uint8_t> out;
  sqc::CompileError err;
  bool ok = sqc::compileToBytes(cnut::fromUtf8(src), u"t.nut", debug, out, err);
  EXPECT_TRUE(ok) << cnut::narrow(err.message) << " at " << err.line << ":" << err.column;
  auto f = cnut::read(out);
  EXPECT_TRUE(f.has_value());
  if (!f) return {};
  for (const auto& p : cnut::check(*f)) ADD_FAILURE() << p;
  return *f;
}

std::vector<uint8_t> ops(const cnut::Function& f) {
  std::vector<uint8_t> v;
  for (const auto& i : f.code) v.push_back(i.op);
  return v;
}

bool has(const cnut::Function& f, uint8_t op) {
  for (const auto& i : f.code)
    if (i.op == op) return true;
  return false;
}

uint32_t floatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

}  // namespace

TEST(CompilerCodegen, SmallProgramIsByteExact) {
  // print("hi") compiled under the source name "t/hi.nut", without debug information.
  const uint8_t expected[] = {
      0xFA, 0xFA, 0x52, 0x49, 0x51, 0x53, 0x02, 0x00, 0x00, 0x00, 0x54, 0x52, 0x41, 0x50, 0x10, 0x00, 0x00,
      0x08, 0x08, 0x00, 0x00, 0x00, 0x74, 0x00, 0x2F, 0x00, 0x68, 0x00, 0x69, 0x00, 0x2E, 0x00, 0x6E, 0x00,
      0x75, 0x00, 0x74, 0x00, 0x10, 0x00, 0x00, 0x08, 0x04, 0x00, 0x00, 0x00, 0x6D, 0x00, 0x61, 0x00, 0x69,
      0x00, 0x6E, 0x00, 0x54, 0x52, 0x41, 0x50, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x54, 0x52, 0x41, 0x50, 0x10, 0x00, 0x00, 0x08, 0x05, 0x00, 0x00, 0x00,
      0x70, 0x00, 0x72, 0x00, 0x69, 0x00, 0x6E, 0x00, 0x74, 0x00, 0x10, 0x00, 0x00, 0x08, 0x02, 0x00, 0x00,
      0x00, 0x68, 0x00, 0x69, 0x00, 0x54, 0x52, 0x41, 0x50, 0x10, 0x00, 0x00, 0x08, 0x04, 0x00, 0x00, 0x00,
      0x74, 0x00, 0x68, 0x00, 0x69, 0x00, 0x73, 0x00, 0x54, 0x52, 0x41, 0x50, 0x54, 0x52, 0x41, 0x50, 0x10,
      0x00, 0x00, 0x08, 0x04, 0x00, 0x00, 0x00, 0x74, 0x00, 0x68, 0x00, 0x69, 0x00, 0x73, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x54, 0x52, 0x41, 0x50, 0x01, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x54, 0x52, 0x41, 0x50,
      0x54, 0x52, 0x41, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01,
      0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x13, 0xFF,
      0x00, 0x00, 0x54, 0x52, 0x41, 0x50, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4C, 0x49, 0x41, 0x54,
  };
  std::vector<uint8_t> out;
  sqc::CompileError err;
  ASSERT_TRUE(sqc::compileToBytes(u"print(\"hi\")\n", u"t/hi.nut", false, out, err));
  EXPECT_EQ(out, std::vector<uint8_t>(std::begin(expected), std::end(expected)));
}

TEST(CompilerCodegen, FunctionsWithDefaultsOuterValuesAndVarargs) {
  auto m = compile(
      "local x = 1.5;\n"
      "function f(a, b = 2, c = \"s\") : (x) { return a + b * x; }\n"
      "local g = function(...) { return vargc; }\n",
      true);
  ASSERT_EQ(m.functions.size(), 2u);
  const auto& f = m.functions[0];
  EXPECT_EQ(f.name.s, u"f");
  ASSERT_EQ(f.parameters.size(), 4u);
  EXPECT_EQ(f.defaults, (std::vector<int32_t>{3, 4}));
  ASSERT_EQ(f.outers.size(), 1u);
  EXPECT_EQ(f.outers[0].kind, 0u);
  EXPECT_EQ(f.outers[0].src.i, 1);  // register of x
  EXPECT_EQ(ops(f), (std::vector<uint8_t>{LINE, LOADFREEVAR, ARITH, ARITH, RETURN, LINE, RETURN}));
  // The defaults sit in registers 3 and 4 of main when CLOSURE runs; the closure lands in 3.
  EXPECT_EQ(ops(m), (std::vector<uint8_t>{LINE, LOADFLOAT, LINE, LOAD, LOADINT, LOAD, CLOSURE, NEWSLOT, LINE,
                                          CLOSURE, LINE, RETURN}));
  EXPECT_EQ(m.code[1].a1, floatBits(1.5f));
  EXPECT_EQ(m.code[6].a0, 3);
  const auto& g = m.functions[1];
  EXPECT_EQ(g.name.type, 0x01000001u);  // anonymous
  EXPECT_TRUE(g.varParams);
  EXPECT_TRUE(has(g, VARGC));
  EXPECT_EQ(m.stackSize, 5u);
  // Line table and LINE instructions agree.
  for (const auto& rec : m.lines) {
    ASSERT_LT(static_cast<size_t>(rec.second), m.code.size());
    EXPECT_EQ(m.code[static_cast<size_t>(rec.second)].op, LINE);
    EXPECT_EQ(static_cast<int32_t>(m.code[static_cast<size_t>(rec.second)].a1), rec.first);
  }
}

TEST(CompilerCodegen, OuterValuesBySymbolAndByOuterIndex) {
  auto m = compile(
      "function a() { local v = 1; return function() : (v, glob) { return function() : (v) { return v; }; }; "
      "}");
  const auto& mid = m.functions[0].functions[0];
  ASSERT_EQ(mid.outers.size(), 2u);
  EXPECT_EQ(mid.outers[0].kind, 0u);
  EXPECT_EQ(mid.outers[1].kind, 1u);
  EXPECT_EQ(mid.outers[1].src.s, u"glob");
  const auto& inner = mid.functions[0];
  ASSERT_EQ(inner.outers.size(), 1u);
  EXPECT_EQ(inner.outers[0].kind, 2u);
  EXPECT_EQ(inner.outers[0].src.i, 0);
}

TEST(CompilerCodegen, TailCallsOnlyWhereNothingFollowsTheCall) {
  auto m = compile(
      "function f(x) { return g(x); }\n"
      "function t() { try { return g(); } catch (e) {} }\n"
      "function gen() { yield 1; return g(); }\n"
      "function later() { local r = g(); return r; }\n"
      "return g(1);\n");
  EXPECT_TRUE(has(m.functions[0], TAILCALL));
  EXPECT_FALSE(has(m.functions[1], TAILCALL));  // the trap is popped between call and return
  EXPECT_TRUE(has(m.functions[2], TAILCALL));   // as in any function; the VM runs it as a call there
  EXPECT_TRUE(m.functions[2].generator);
  EXPECT_FALSE(has(m.functions[3], TAILCALL));  // the call's result is returned by a later statement
  EXPECT_FALSE(has(m, TAILCALL));               // the main frame stays on the call stack
  // return inside try pops the trap first.
  const auto& t = m.functions[1].code;
  bool popBeforeReturn = false;
  for (size_t i = 1; i < t.size(); ++i)
    if (t[i].op == RETURN && t[i].a0 != 0xFF && t[i - 1].op == POPTRAP && t[i - 1].a0 == 1)
      popBeforeReturn = true;
  EXPECT_TRUE(popBeforeReturn);
}

TEST(CompilerCodegen, BreakAndContinueLeaveTryBlocks) {
  auto m = compile(
      "for (local i = 0; i < 3; i++) { try { try { if (i) break; continue; } catch (e) {} } catch (e) {} }");
  // Each exit from the doubly nested try pops both traps before jumping.
  int pops = 0;
  for (size_t i = 0; i + 1 < m.code.size(); ++i)
    if (m.code[i].op == POPTRAP && m.code[i].a0 == 2 && m.code[i + 1].op == JMP) pops++;
  EXPECT_EQ(pops, 2);
}

TEST(CompilerCodegen, ForeachRegistersAndExits) {
  auto m = compile("local t = [1]; foreach (k, v in t) { if (v) continue; break; }");
  size_t fe = 0;
  while (fe < m.code.size() && m.code[fe].op != FOREACH) ++fe;
  ASSERT_LT(fe + 1, m.code.size());
  const auto& i = m.code[fe];
  EXPECT_EQ(m.code[fe + 1].op, POSTFOREACH);
  EXPECT_EQ(m.code[fe - 1].op, LOADNULLS);
  EXPECT_EQ(m.code[fe - 1].a0, i.a2);
  EXPECT_EQ(m.code[fe - 1].a1, 3u);
  // The exit lands right after the loop's closing jump back to FOREACH.
  size_t exit = fe + 1 + static_cast<size_t>(i.sa1());
  ASSERT_LE(exit, m.code.size());
  EXPECT_EQ(m.code[exit - 1].op, JMP);
  EXPECT_EQ(static_cast<int64_t>(exit) + m.code[exit - 1].sa1(), static_cast<int64_t>(fe));
  EXPECT_NE(i.a0, i.a2);  // the container is not one of the three loop registers
}

TEST(CompilerCodegen, LiteralForms) {
  auto m = compile(
      "local a = 010, b = 0x7FFFFFFF, c = 0xFFFFFFFF, d = 'A', e = 1.5, f = \"s\", g = 4000000000, "
      "h = 1e3, i = null, j = true");
  // f and g are two literal loads in a row: they merge into one DLOAD.
  std::vector<uint8_t> expectOps{LOADINT, LOADINT,   LOAD,      LOADINT, LOADFLOAT,
                                 DLOAD,   LOADFLOAT, LOADNULLS, 0x16,    RETURN};
  ASSERT_EQ(ops(m), expectOps);
  EXPECT_EQ(m.code[0].a1, 8u);
  EXPECT_EQ(m.code[1].a1, 0x7FFFFFFFu);
  EXPECT_EQ(m.literals[m.code[2].a1].i, -1);
  EXPECT_EQ(m.code[3].a1, 65u);
  EXPECT_EQ(m.code[4].a1, floatBits(1.5f));
  EXPECT_EQ(m.code[5].a0, 6);
  EXPECT_EQ(m.literals[m.code[5].a1].s, u"s");
  EXPECT_EQ(m.code[5].a2, 7);
  EXPECT_EQ(m.literals[m.code[5].a3].i, static_cast<int32_t>(4000000000u));  // wraps at 32 bits
  EXPECT_EQ(m.code[6].a1, floatBits(1000.0f));
  EXPECT_EQ(m.code[8].a1, 1u);
  // Escapes in strings, verbatim strings.
  auto s = compile("x <- \"a\\tb\\x41\\x263A\\0\"; y <- @\"q\"\"\\n\"");
  bool sawEscaped = false, sawVerbatim = false;
  for (const auto& l : s.literals) {
    if (l.s == std::u16string(u"a\tbA\u263A") + u'\0') sawEscaped = true;
    if (l.s == u"q\"\\n") sawVerbatim = true;
  }
  EXPECT_TRUE(sawEscaped);
  EXPECT_TRUE(sawVerbatim);
}

TEST(CompilerCodegen, ConstantsAndEnumsAreInlined) {
  auto m = compile(
      "const K = -3; const F = 2.5; const S = \"str\";\n"
      "enum E { a, b = 10 }\n"
      "local x = K, y = F, z = S, p = E.a, q = E.b;\n"
      "function f() { return K; }\n");
  std::vector<uint8_t> expectOps{LOAD, LOADFLOAT, LOAD, LOADINT, LOADINT};
  ASSERT_GE(m.code.size(), 5u);
  auto all = ops(m);
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 5), expectOps);
  EXPECT_EQ(m.literals[m.code[0].a1].i, -3);
  EXPECT_EQ(m.code[1].a1, floatBits(2.5f));
  EXPECT_EQ(m.literals[m.code[2].a1].s, u"str");
  EXPECT_EQ(m.code[3].a1, 0u);
  EXPECT_EQ(m.code[4].a1, 10u);
  for (const auto& l : m.literals) {
    EXPECT_NE(l.s, u"K");
    EXPECT_NE(l.s, u"E");
  }
  EXPECT_EQ(m.functions[0].literals.size(), 1u);  // the function sees the constant too
  // A local of the same name hides the constant.
  auto h = compile("const K = 1; function f(K) { return K; }");
  EXPECT_TRUE(h.functions[0].literals.empty());
}

TEST(CompilerCodegen, IncrementAtLineStartIsPrefix) {
  auto m = compile("local x = 1, y = 2\nx\n++y\n");
  EXPECT_TRUE(has(m, INCL));
  EXPECT_FALSE(has(m, PINCL));
  auto p = compile("local x = 1\nx++\n");
  EXPECT_TRUE(has(p, PINCL));
  auto s = compile("a.b++\n++a[1]\n");
  EXPECT_TRUE(has(s, 0x26));  // PINC
  EXPECT_TRUE(has(s, INC));
}

TEST(CompilerCodegen, ClassesWithAttributesAndStatics) {
  auto m = compile(
      "class A extends B </ tag = 1 /> {\n"
      "  </ doc = \"d\" /> static S = 1;\n"
      "  function m() { return S; }\n"
      "  constructor(a) {}\n"
      "}\n");
  size_t cls = 0;
  while (cls < m.code.size() && m.code[cls].op != CLASS) ++cls;
  ASSERT_LT(cls, m.code.size());
  EXPECT_NE(m.code[cls].sa1(), -1);
  EXPECT_NE(m.code[cls].a2, 0xFF);
  std::vector<uint8_t> flags;
  for (const auto& i : m.code)
    if (i.op == NEWSLOTA && i.a1 == m.code[cls].a0) flags.push_back(i.a0);
  EXPECT_EQ(flags, (std::vector<uint8_t>{3, 0, 0}));
  ASSERT_EQ(m.functions.size(), 2u);
  EXPECT_EQ(m.functions[0].name.s, u"m");
  EXPECT_EQ(m.functions[1].name.s, u"constructor");
}

TEST(CompilerCodegen, DebugLinesOnlyWithTheFlag) {
  const char* src = "local a = 1\n\nlocal b = a +\n  2\nprint(b)\n";
  auto plain = compile(src, false);
  auto dbg = compile(src, true);
  EXPECT_FALSE(has(plain, LINE));
  EXPECT_TRUE(has(dbg, LINE));
  std::vector<int32_t> lines;
  for (const auto& l : plain.lines) lines.push_back(l.first);
  EXPECT_EQ(lines, (std::vector<int32_t>{1, 3, 5, 6}));  // statements start on 1, 3, 5; the end is on 6
}

// The record at a function's final RETURN takes the closing brace's line only when the lexer's
// item before its current one is a line break; otherwise it takes the lexer's current line. At the
// end of the input that depends on exactly what follows the brace (the end itself adds nothing;
// comments, spaces and '\r' add nothing; a line break inside a block comment only counts the line).
TEST(CompilerCodegen, EndOfFunctionLineRecordFollowsWhatComesAfterTheBrace) {
  const std::string body = "function f() {\n  return 1;\n}";
  struct Case {
    std::string src;
    int32_t line;
  };
  const Case cases[] = {
      {body, 3},
      {body + "\n\n", 3},
      {body + "\n\t\n", 3},
      {body + "\n// c\n", 3},
      {body + "\n", 4},
      {body + "\r\n", 4},
      {body + "  \n", 4},
      {body + "\n  ", 4},
      {body + "\n// c", 4},
      {body + " // c\n", 4},
      {body + "\n/* a\nb */", 5},
      {"local f = function() { return 1; }\n", 2},
      {"local f = function() { return 1; };\n", 1},
      // Inside the file the next token follows a line break, so the brace's line stays.
      {body + "\nprint(1);\n", 3},
      {body + "\n\n// c\n  print(1)", 3},
      {body + "\n/* a\nb */ print(1)\n", 3},
      // A block comment's line break is no line break to the record: the current line is 4.
      {body + " /* a\nb */ print(1)\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.src));
    auto m = compile(c.src);
    ASSERT_EQ(m.functions.size(), 1u);
    const auto& f = m.functions[0];
    ASSERT_FALSE(f.lines.empty());
    EXPECT_EQ(f.lines.back().second, static_cast<int32_t>(f.code.size()) - 1);  // at the final RETURN
    EXPECT_EQ(f.lines.back().first, c.line);
  }
}

TEST(CompilerCodegen, OperandOrderOfSlotAndDelegateInstructions) {
  // Container in A1 and key in A2 for GET/SET/NEWSLOT/DELETE; DELEGATE gets the table in A1.
  auto m = compile(
      "local t = {}, k = 1, d = {};\n"
      "local a = t[k];\n"
      "t[k] = a;\n"
      "t[k] <- a;\n"
      "delete t[k];\n"
      "local x = delegate d : t;\n");
  std::vector<uint8_t> seen;
  for (const auto& i : m.code) {
    if (i.op == 0x0E || i.op == 0x0D || i.op == 0x0B || i.op == 0x0C) {
      EXPECT_EQ(i.a1, 1u) << int(i.op);  // t (register 0 is this)
      EXPECT_EQ(i.a2, 2) << int(i.op);   // k
      seen.push_back(i.op);
    }
    if (i.op == 0x35) {
      EXPECT_EQ(i.a1, 1u);  // the table t
      EXPECT_EQ(i.a2, 3);   // the delegate d
      seen.push_back(i.op);
    }
  }
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x0E, 0x0D, 0x0B, 0x0C, 0x35}));
}

TEST(CompilerCodegen, CallsPutArgumentsAboveLiveRegisters) {
  auto m = compile("local a = 1, b = 2; local c = f(a, b, g(a), [a, b], {x = a});");
  // The checker verifies A2 + A3 <= stacksize for every call; also the callee is the target.
  int calls = 0;
  for (const auto& i : m.code)
    if (i.op == CALL) {
      calls++;
      EXPECT_EQ(i.a0, i.a1);
      EXPECT_EQ(i.a2, i.a1 + 1);
      EXPECT_GE(i.a1, 2);  // above the locals a and b
    }
  EXPECT_EQ(calls, 2);
}
