// Round trip through the VM: compile, load the bytes with the VM's loader, write them back with the
// VM's writer (they must be identical), then run and compare the printed output. The programs
// together use every statement and expression form.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "squirrel/compiler/sqcompiler.h"
#include "squirrel/compiler/tests/cnut_inspect.h"
#include "squirrel/squirrel.h"

namespace {

// Runs compiled scripts in the Squirrel VM. Each program is compiled with and without debug
// information, loaded with sq_readclosure, and written back with sq_writeclosure, which must
// reproduce its bytes exactly. It is then called with the root table as this, and its printed text
// is collected. printFunc appends all printed text to g_printed as UTF-8, and each test clears
// that buffer before the call whose output it compares. The remaining tests drive
// sq_compilebuffer, sq_compile with a reader function, and the compile-error handler, whose report
// lands in g_reported.
std::string g_printed;

// Encodes one code point of at most 16 bits as one to three UTF-8 bytes. E.g. U+041B, from the
// \x41b escape in one program, is below 0x800 and becomes 0xC0 | (0x41B >> 6) = 0xD0 followed by
// 0x80 | (0x41B & 0x3F) = 0x9B.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Takes the first variadic argument as the text, without reading fmt, and appends it one unit at a
// time; a null text adds nothing.
void printFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const SQChar* text = va_arg(ap, const SQChar*);
  va_end(ap);
  for (const SQChar* p = text; p && *p; ++p) appendUtf8(g_printed, static_cast<uint16_t>(*p));
}

// Shared state of the two callbacks. in points at the bytes to load, pos counts how many have been
// handed out, and out collects what the VM writes.
struct Buffer {
  const std::vector<uint8_t>* in = nullptr;
  size_t pos = 0;
  std::vector<uint8_t> out;
};

// Copies at most the bytes left after pos, so a request past the end gets a short count, and 0
// once everything is consumed.
SQInteger readBytes(SQUserPointer up, SQUserPointer dst, SQInteger size) {
  auto* b = static_cast<Buffer*>(up);
  size_t n = std::min(static_cast<size_t>(size), b->in->size() - b->pos);
  std::memcpy(dst, b->in->data() + b->pos, n);
  b->pos += n;
  return static_cast<SQInteger>(n);
}

// Appends every byte it receives and reports the full size as written.
SQInteger writeBytes(SQUserPointer up, SQUserPointer src, SQInteger size) {
  auto* b = static_cast<Buffer*>(up);
  const auto* p = static_cast<const uint8_t*>(src);
  b->out.insert(b->out.end(), p, p + size);
  return size;
}

struct Program {
  const char* name;
  const char* source;
  const char* output;
};

// Expected outputs follow from the scripts. In ControlFlow the for loop adds 0, skips 1, adds 2
// and 3 and breaks at 4, giving 023. The two-variable loop adds 0*10, 3*9 and 6*8 for 75. In
// OperatorsAndLiterals x runs 5, 8, 7, 14, 2, 2; then x++ yields 2 and ++x yields 4, so y is 6.
const Program kPrograms[] = {
    {"ControlFlow",
     R"SQ(// control flow
local s = "";
for (local i = 0; i < 6; i++) { if (i == 1) continue; if (i == 4) break; s += i; }
s += "|";
local j = 0;
while (true) { j++; if (j % 2) continue; if (j > 6) break; s += j; }
s += "|";
local k = 5;
do { k--; if (k == 3) continue; s += k; } while (k > 0)
s += "|";
foreach (i, c in "ab") s += i + ":" + c + ",";
foreach (v in [7, 8]) s += v;
s += "|";
function sw(x) {
  local r = "";
  switch (x) {
    case 1: r += "one";
    case 2: r += "two"; break;
    case "s": local q = "str"; r += q; break;
    default: r += "def";
  }
  return r;
}
s += sw(1) + "," + sw(2) + "," + sw("s") + "," + sw(9);
print(s + "\n");
local t = 0;
for (local a = 0, b = 10; a < b; a += 3, b--) t += a * b;
print(t + "\n");
)SQ",
     R"SQ(023|246|4210|0:97,1:98,78|onetwo,two,str,def
75
)SQ"},
    {"OperatorsAndLiterals",
     R"SQ(// operators and literals
print((7 / 2) + " " + (-7 % 3) + " " + (1 << 4) + " " + (-16 >> 2) + " " + (-16 >>> 28) + " " + (6 & 3) + " " + (6 | 3) + " " + (6 ^ 3) + " " + ~5 + "\n");
print((1 < 2) + " " + (2 <= 1) + " " + (3 > 2) + " " + (3 >= 4) + " " + (1 == 1.0) + " " + (1 != 2) + " " + !0 + " " + -(3) + "\n");
print(010 + " " + 0x1F + " " + 'a' + " " + 1.5e1 + " " + "t\x41b\\" + " " + @"v""\n" + "\n");
local a = null, b = 0, c = "x";
print((a || c) + " " + (b && c) + " " + (c && b) + " " + (a ? 1 : 2) + " " + (c ? 1 : 2) + "\n");
local x = 5;
x += 3; x -= 1; x *= 2; x /= 7; x %= 3;
local y = x++ + ++x;
print(x + " " + y + " " + x-- + " " + --x + "\n");
local t = { n = 1 };
t.n += 10; t["n"] *= 2; t.n++; ++t.n; t.n--;
print(t.n + " " + ("n" in t) + " " + ("m" in t) + " " + typeof t + " " + typeof 1.0 + "\n");
local z = (1, 2, 3);
print(z + "\n");
)SQ",
     R"SQ(3 -1 16 -4 15 2 7 5 -6
true false true false true true true -3
8 31 97 15 tЛ\ v"\n
x 0 0 2 1
4 6 4 2
23 true false table float
3
)SQ"},
    {"FunctionsConstantsOuterValues",
     R"SQ(// functions, defaults, varargs, free variables, const, enum, root access
const LIMIT = 3;
const NEG = -2;
const NAME = "nm";
enum Color { red, green = 10, blue }
function d(a, b = 10, c = 20) { return a + b + c; }
function va(a, ...) { local s = a + ":" + vargc; for (local i = 0; i < vargc; i++) s += "," + vargv[i]; return s; }
local base = 100;
local add = function(v) : (base) { return v + base; };
base = 0;
print(d(1) + " " + d(1, 2) + " " + d(1, 2, 3) + " " + va(1) + " " + va(1, 2, 3) + " " + add(1) + "\n");
print(LIMIT + " " + NEG + " " + NAME + " " + Color.red + " " + Color.green + "\n");
function fact(n) { return n <= 1 ? 1 : n * fact(n - 1); }
function loop(n, acc) { if (n == 0) return acc; return loop(n - 1, acc + 1); }
print(fact(10) + " " + loop(20000, 0) + "\n");
g <- 5;
function readg() { return ::g + g; }
print(readg() + "\n");
local tab = { function m() { return "m" + this.v; }, v = 1, [2] = "two" };
print(tab.m() + " " + tab[2] + "\n");
function outer() { local h = "h"; local f = function() : (h) { return function() : (h) { return h + "!"; }; }; return f()(); }
print(outer() + "\n");
)SQ",
     R"SQ(31 23 6 1:0 1:2,2,3 101
3 -2 nm 0 10
3628800 20000
10
m1 two
h!
)SQ"},
    {"ClassesDelegatesMetamethods",
     R"SQ(// classes, attributes, statics, inheritance, metamethods
class Base </ kind = "base" /> {
  v = 1;
  static S = "st";
  constructor(x) { v = x; }
  function get() { return "B" + v; }
  function _add(o) { return v + o.v; }
  function _tostring() { return "Base(" + v + ")"; }
}
class Derived extends Base {
  </ note = "w" /> w = 2;
  constructor(x, y) { Base.constructor(x); w = y; }
  function get() { return "D" + Base.get() + w; }
}
local b = Base(3), d = Derived(4, 5);
print(b.get() + " " + d.get() + " " + (b + d) + " " + b + " " + Derived.S + "\n");
print((d instanceof Base) + " " + (b instanceof Derived) + " " + typeof d + " " + Base.getattributes(null).kind + " " + Derived.getattributes("w").note + "\n");
local c = clone d; c.w = 9;
print(c.get() + " " + d.get() + " " + (Derived.parent == Base) + "\n");
local proto = { hello = function() { return "hi " + name; } };
local o = delegate proto : { name = "o" };
print(o.hello() + " " + (o.parent == proto) + "\n");
local t = { a = 1, b = 2 };
local removed = delete t.a;
print(removed + " " + t.len() + "\n");
local Anon = class { function f() { return "anon"; } };
print(Anon().f() + "\n");
tt <- { Inner = {} };
class tt.Inner.K { function f() { return "nested class"; } }
print(tt.Inner.K().f() + "\n");
)SQ",
     R"SQ(B3 DB45 7 Base(3) st
true false instance base w
DB49 DB45 true
hi o true
1 1
anon
nested class
)SQ"},
    {"GeneratorsAndExceptions",
     R"SQ(// generators, exceptions, threads of control
function gen(n) { for (local i = 0; i < n; i++) yield i * 10; return "end"; }
local g = gen(3);
local s = "";
s += resume g; s += ","; s += resume g; s += ","; s += resume g; s += ","; s += resume g;
s += " " + g.getstatus();
foreach (i, v in gen(2)) s += " " + i + "=" + v;
function twice(x) { return x + x; }
function tailgen() { yield "y"; return twice("t"); }
local tg = tailgen();
s += " " + resume tg + resume tg + " " + tg.getstatus();
print(s + "\n");
function thrower(x) { if (x) throw "boom" + x; return "ok"; }
local r = "";
try { r += thrower(0); r += thrower(1); r += "never"; } catch (e) { r += " caught " + e; }
try { try { throw { code = 7 }; } catch (inner) { r += " inner " + inner.code; throw "again"; } } catch (outer) { r += " outer " + outer; }
for (local i = 0; i < 3; i++) { try { if (i == 1) continue; if (i == 2) break; r += " i" + i; } catch (e) {} }
function ret() { try { return "from try"; } catch (e) {} }
r += " " + ret();
try { local q = null; q.x = 1; } catch (e) { r += " | " + e; }
print(r + "\n");
)SQ",
     R"SQ(0,10,20,end dead 0=0 1=10 ytt dead
ok caught boom1 inner 7 outer again i0 from try | the index 'x' does not exist
)SQ"},
    {"DeclarationsAndTailPositions",
     R"SQ(local t = { k = 5, z = 1 }, key = "k";
local v = t[key], w = v;
local p = 2, q = 3;
local s = p + q, u = s;
function side() { return 99; }
function comma() { local x = 7; return (side(), x); }
function firstfor(n) { for (; n; n--) { if (n < 0) break; } return "done " + n; }
print(v + " " + w + " " + s + " " + u + " " + comma() + " " + firstfor(3) + "\n");
local dbl = function(x) { return x * 2; };
print(t.k + (dbl)(3) + "\n");
)SQ",
     "5 5 5 5 7 done 0\n11\n"},
};

}  // namespace

TEST(CompilerRoundTrip, CompileWriteReadRun) {
  for (const Program& p : kPrograms) {
    // Each program runs twice, so debug information must change neither the round trip nor the
    // printed output.
    for (bool debug : {false, true}) {
      SCOPED_TRACE(std::string(p.name) + (debug ? " with debug info" : ""));
      std::vector<uint8_t> bytes;
      sqc::CompileError err;
      ASSERT_TRUE(sqc::compileToBytes(cnut::fromUtf8(p.source), u"rt.nut", debug, bytes, err))
          << cnut::narrow(err.message) << " at " << err.line << ":" << err.column;

      // sq_open takes the initial stack size. A fresh VM per pass keeps root-table slots such as g
      // from leaking between programs.
      HSQUIRRELVM v = sq_open(1024);
      sq_setprintfunc(v, printFunc);
      Buffer buf;
      buf.in = &bytes;
      ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, readBytes, &buf)));
      // pos must equal the file size, which shows the loader consumed the file exactly, no more
      // and no less.
      EXPECT_EQ(buf.pos, bytes.size());
      // sq_writeclosure serializes the closure that sq_readclosure left on top of the stack, and
      // the result must match the compiler's bytes exactly.
      ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, writeBytes, &buf)));
      EXPECT_EQ(buf.out, bytes);

      g_printed.clear();
      // The closure stays below the pushed root table, which becomes this. sq_call with one
      // parameter runs it, keeps no return value and passes SQFalse for raising errors.
      sq_pushroottable(v);
      EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
      EXPECT_EQ(g_printed, p.output);
      sq_close(v);
    }
  }
}

// The VM's own entry point for source text goes through the compiler too.
TEST(CompilerRoundTrip, CompileBufferThroughTheVm) {
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, printFunc);
  // print adds no newline here, so the whole expected output is sum 6.
  std::u16string src = u"local a = [1, 2, 3]; local s = 0; foreach (x in a) s += x; print(\"sum \" + s);";
  // The length is given in code units. On success the compiled closure is left on the stack for
  // the call below.
  ASSERT_TRUE(
      SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), u"buf", SQFalse)));
  g_printed.clear();
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
  EXPECT_EQ(g_printed, "sum 6");
  sq_close(v);
}

namespace {

// Records how many reports the compile-error handler received and the contents of the last one.
struct Reported {
  int calls = 0;
  std::u16string desc, source;
  SQInteger line = 0, column = 0;
} g_reported;

void compileErrorHandler(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line,
                         SQInteger column) {
  g_reported.calls++;
  g_reported.desc = desc;
  g_reported.source = source;
  g_reported.line = line;
  g_reported.column = column;
}

}  // namespace

// A compile error reaches the compile-error handler with the compiler's message and position, and
// becomes the VM's last error.
TEST(CompilerRoundTrip, CompileErrorsReachTheHandler) {
  HSQUIRRELVM v = sq_open(1024);
  sq_setcompilererrorhandler(v, compileErrorHandler);
  std::u16string src = u"local a = 1\nlocal b = ;\n";
  // Reset before compiling so that calls counts only this compile.
  g_reported = {};
  EXPECT_TRUE(
      SQ_FAILED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), u"bad.nut", SQTrue)));
  EXPECT_EQ(g_reported.calls, 1);
  EXPECT_EQ(g_reported.desc, u"expression expected");
  EXPECT_EQ(g_reported.source, u"bad.nut");
  EXPECT_EQ(g_reported.line, 2);
  EXPECT_EQ(g_reported.column, 12);
  // sq_getlasterror pushes the VM's last error, which sq_getstring then reads from the top of the
  // stack.
  sq_getlasterror(v);
  const SQChar* last = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getstring(v, -1, &last)));
  EXPECT_EQ(std::u16string(last), u"expression expected");
  sq_close(v);
}

namespace {

struct CharSource {
  std::u16string text;
  size_t pos = 0;
};

// Hands out one code unit per call and 0 after the last one, which ends the source just as the
// zero unit does in the errors tests.
SQInteger readChar(SQUserPointer up) {
  auto* s = static_cast<CharSource*>(up);
  return s->pos < s->text.size() ? static_cast<SQInteger>(s->text[s->pos++]) : 0;
}

}  // namespace

// The reader-function entry point compiles the same way, with debug information when enabled.
TEST(CompilerRoundTrip, CompileFromAReaderFunction) {
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, printFunc);
  // Debug information is switched on for this VM, so the top-level code must contain an
  // instruction with opcode 0.
  sq_enabledebuginfo(v, SQTrue);
  CharSource src{u"function f(a, b = 2) { return a * b; }\nprint(\"f \" + f(21));", 0};
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compile(v, readChar, &src, u"reader.nut", SQFalse)));
  Buffer buf;
  // The closure that sq_compile left on the stack is written out so cnut::read can inspect it; the
  // name passed to sq_compile must come back as its source.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, writeBytes, &buf)));
  auto f = cnut::read(buf.out);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->source.s, u"reader.nut");
  bool hasLine = false;
  for (const auto& i : f->code) hasLine = hasLine || i.op == 0x00;
  EXPECT_TRUE(hasLine);
  g_printed.clear();
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
  EXPECT_EQ(g_printed, "f 42");
  sq_close(v);
}
