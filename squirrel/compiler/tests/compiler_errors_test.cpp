// Compile errors: the first error stops the compile with its message and the position just after
// the token where it was noticed (line and column count from 1).
#include <gtest/gtest.h>

#include <string>

#include "squirrel/compiler/sqcompiler.h"
#include "squirrel/compiler/tests/cnut_inspect.h"

namespace {

// Checks four things: malformed scripts fail with the expected message and position; similar valid
// scripts compile to files that cnut::check accepts; size and nesting limits become errors; and a
// zero code unit ends the source. Each error case is a row of source text, message, line and
// column, and one loop compiles every row under the source name t.nut. For example, in "local x =
// 1 local y = 2" the second local fills columns 13 to 17, so the reported column is 18.
struct ErrorCase {
  const char* source;
  const char* message;
  int line;
  int column;
};

const ErrorCase kCases[] = {
    // statements and expressions
    {"this is not valid squirrel", "end of statement expected (; or lf)", 1, 8},
    {"local x = 1 local y = 2", "end of statement expected (; or lf)", 1, 18},
    {"local x = ;", "expression expected", 1, 12},
    {"x = 1 +", "expression expected", 1, 8},
    {"foreach (k in ) {}", "expression expected", 1, 16},
    {"1 = 2", "can't assign expression", 1, 4},
    {"f() = 2", "can't assign expression", 1, 6},
    {"a + b = 2", "can't assign expression", 1, 8},
    {"-a = 2", "can't assign expression", 1, 5},
    {"a && b = 2", "can't assign expression", 1, 9},
    {"local a; a <- 1", "can't 'create' a local slot", 1, 14},
    {"function f() : (x) { x = 1; }", "free variables cannot be modified", 1, 25},
    {"function f() : (x) { x++; }", "free variables cannot be modified", 1, 26},
    {"++f()", "can't '++' or '--' an expression", 1, 6},
    {"delete x.y()", "can't delete an expression", 1, 13},
    {"break;", "'break' has to be in a loop block", 1, 7},
    {"continue;", "'continue' has to be in a loop block", 1, 10},
    {"switch (1) { case 1: continue; }", "'continue' has to be in a loop block", 1, 31},
    {"local 5 = 1", "expected 'IDENTIFIER'", 1, 8},
    {"if (x { }", "expected ')'", 1, 8},
    {"foo(1 2)", "expected ')' or ','", 1, 8},
    {"f(1,)", "expression expected, found ')'", 1, 6},
    {"try { } x", "expected 'catch'", 1, 10},
    {"x = vargv 1", "expected '['", 1, 12},
    {"a ? b", "expected ':'", 1, 6},
    {"local c; class c {}", "cannot create a class in a local with the syntax(class <local>)", 1, 17},
    {"class 5 {}", "invalid class name", 1, 8},
    {"function f(a = 1, b) {}", "expected '='", 1, 21},
    {"function f(a = 1, ...) {}",
     "function with default parameters cannot have variable number of parameters", 1, 22},
    {"enum E { a, b }\nx = E.c", "invalid enum [no 'c' field in 'E']", 2, 8},
    {"const C = y;", "scalar expected : integer,float or string", 1, 12},
    {"local x = 1\n\n  x(", "expression expected", 3, 5},
    // lexical
    {"\"abc", "unfinished string", 1, 5},
    {"\"ab\ncd\"", "newline in a constant", 1, 4},
    {"x = \"\\q\"", "unrecognised escaper char", 1, 7},
    {"x = \"\\xg\"", "hexadecimal number expected", 1, 8},
    {"'ab'", "constant too long", 1, 5},
    {"''", "empty constant", 1, 3},
    {"019", "invalid octal number", 1, 3},
    {"0x123456789", "too many digits for an Hex number", 1, 11},
    {"1e", "exponent expected", 1, 3},
    {"/* open", "missing \"*/\" in comment", 1, 8},
    {"x = $", "unexpected character", 1, 5},
    {"local s = @\"a\nb", "unfinished string", 2, 2},
};

}  // namespace

TEST(CompilerErrors, MessagesAndPositions) {
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.source);
    std::string s(c.source);
    // The output starts non-empty, so the final check proves that a failed compile clears it
    // rather than leaving stale bytes.
    std::vector<uint8_t> out{1, 2, 3};
    sqc::CompileError err;
    EXPECT_FALSE(sqc::compileToBytes(cnut::fromUtf8(s), u"t.nut", false, out, err));
    EXPECT_EQ(cnut::narrow(err.message), c.message);
    EXPECT_EQ(err.line, c.line);
    EXPECT_EQ(err.column, c.column);
    EXPECT_TRUE(out.empty());
  }
}

// Valid forms next to the errors above, so that the table does not only prove that things fail.
TEST(CompilerErrors, NeighbouringValidFormsCompile) {
  // Each entry sits beside a row of the error table. For example, continue inside a switch
  // compiles once the switch is inside a while loop. Table and array items may also be separated
  // by whitespace alone.
  const char* ok[] = {
      "local x = 1; local y = 2",
      "local x = 1\nlocal y = 2",
      "while (1) { switch (1) { case 1: continue; } }",
      "local t = {a = 1 b = 2}",
      "x = [1 2 3]",
      "return\n",
      "class A { static function f() {} constructor() {} [1] = 2; x = 1 }",
      "local x = 1\nx.y <- 2; x = ::print",
      "switch (x) { case 1: y(); default: z(); }",
      "local s = @\"a\nb\"\"c\"",
      "function f(a, b = 1, c = 2) {}",
      "function f(a, ...) { return vargv[0]; }",
      "enum E { a, b }\nx = E.b",
      "const C = -1.5;",
      "if (a) b = 1; else c = 2;",
      "local t = {}; t.x <- 1; local c = class {}; c.y <- 2; local f = function() {}; f();",
  };
  for (const char* src : ok) {
    SCOPED_TRACE(src);
    std::vector<uint8_t> out;
    sqc::CompileError err;
    EXPECT_TRUE(sqc::compileToBytes(cnut::fromUtf8(src), u"t.nut", false, out, err))
        << cnut::narrow(err.message) << " " << err.line << ":" << err.column;
    auto f = cnut::read(out);
    ASSERT_TRUE(f.has_value());
    // Valid output must also pass the checker, not merely parse.
    for (const auto& p : cnut::check(*f)) ADD_FAILURE() << p;
  }
}

// Hostile input gets an error, never a crash: too many registers, absurd nesting.
TEST(CompilerErrors, LimitsAreErrors) {
  // 300 locals in one function exceed the limit while the 250 further down still compile, so the
  // limit lies between those two counts.
  std::string many = "function f() {\n";
  for (int i = 0; i < 300; ++i) many += "local v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  many += "}\n";
  // out and err are shared by every compile below, so each check reads what the most recent call
  // left.
  std::vector<uint8_t> out;
  sqc::CompileError err;
  EXPECT_FALSE(sqc::compileToBytes(cnut::fromUtf8(many), u"t.nut", false, out, err));
  EXPECT_EQ(cnut::narrow(err.message), "internal compiler error: too many locals");

  // 100000 nested parentheses must end in the depth error rather than a crash.
  std::string deep = "x = " + std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_FALSE(sqc::compileToBytes(cnut::fromUtf8(deep), u"t.nut", false, out, err));
  EXPECT_EQ(cnut::narrow(err.message), "nesting too deep");

  std::string chain = "x = a";
  for (int i = 0; i < 100000; ++i) chain += (i % 2) ? " && a" : " || a";
  EXPECT_FALSE(sqc::compileToBytes(cnut::fromUtf8(chain), u"t.nut", false, out, err));
  // Each pending && / || holds a register, so the register limit may be met first.
  EXPECT_TRUE(cnut::narrow(err.message) == "nesting too deep" ||
              cnut::narrow(err.message) == "internal compiler error: too many locals")
      << cnut::narrow(err.message);

  // Deeply nested blocks are only required to fail; which message reports it is not checked.
  std::string blocks = std::string(100000, '{') + std::string(100000, '}');
  EXPECT_FALSE(sqc::compileToBytes(cnut::fromUtf8(blocks), u"t.nut", false, out, err));

  // 250 locals still fit.
  std::string fits = "function f() {\n";
  for (int i = 0; i < 250; ++i) fits += "local v" + std::to_string(i) + ";\n";
  fits += "}\n";
  EXPECT_TRUE(sqc::compileToBytes(cnut::fromUtf8(fits), u"t.nut", false, out, err))
      << cnut::narrow(err.message);
}

// A 0 unit ends the source text: buffers handed over with their terminator still compile.
TEST(CompilerErrors, ZeroUnitEndsTheSource) {
  // Everything after the zero unit is ignored, so the unbalanced text that follows never reaches
  // the parser.
  std::u16string src = u"x <- 1;";
  src.push_back(u'\0');
  src += u" )( not compiled";
  std::vector<uint8_t> out;
  sqc::CompileError err;
  EXPECT_TRUE(sqc::compileToBytes(src, u"t.nut", false, out, err)) << cnut::narrow(err.message);
  // The string opens before the zero unit and its closing quote lies after it. The scanner
  // therefore meets the end of source inside the string.
  std::u16string open = u"x <- \"abc";
  open.push_back(u'\0');
  open += u"def\"";
  EXPECT_FALSE(sqc::compileToBytes(open, u"t.nut", false, out, err));
  EXPECT_EQ(cnut::narrow(err.message), "unfinished string");
}
