// Loader and writer of compiled closure files: the reference example round-trips byte for byte, and
// damaged files are refused with an error instead of being run.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "squirrel/compiler/sqcompiler.h"
#include "squirrel/squirrel.h"
#include "squirrel/tests/LoaderFixture.h"

namespace {

// Collects what scripts print through capture. Tests clear it before each run, and it is shared
// between the SqLoader tests and the corpus test.
std::string g_out;

using sqtest::hiExample;
using sqtest::Mem;
using sqtest::memRead;

// Write callback for sq_writeclosure. It appends all size bytes to the vector passed as up and
// returns size, so every write is reported as complete.
SQInteger memWrite(SQUserPointer up, SQUserPointer buf, SQInteger size) {
  auto* out = static_cast<std::vector<uint8_t>*>(up);
  out->insert(out->end(), static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + size);
  return size;
}

// Keeps only the low byte of each SQChar, so only ASCII text comes through intact. A null pointer
// gives an empty string. Error messages go through this because the tests compare them with ASCII
// literals.
std::string narrow(const SQChar* s) {
  std::string r;
  for (; s && *s; s++) r.push_back(static_cast<char>(*s));
  return r;
}

// UTF-16 to UTF-8, pairs combined (the corpus texts are valid UTF-16).
std::string utf8(const SQChar* s) {
  std::string out;
  for (; s && *s; s++) {
    uint32_t cp = static_cast<uint16_t>(*s);
    // A high surrogate followed by a low one becomes a single code point. For example, D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate, or one at the terminator,
    // fails the check and is encoded as a three-byte form.
    if (cp >= 0xD800 && cp <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint16_t>(s[1]) - 0xDC00);
      s++;
    }
    // Picks the UTF-8 length from the code point's size. For example, 0xE9 takes the two-byte
    // branch: 0xC0 | (0xE9 >> 6) gives C3, then 0x80 | 0x29 gives A9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Print callback for sq_setprintfunc. It ignores fmt and reads exactly one string argument, so it
// relies on each print reaching it as a single string.
void capture(HSQUIRRELVM, const SQChar*, ...);
void capture(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_out += utf8(va_arg(ap, const SQChar*));
  va_end(ap);
}

// Each test gets a fresh VM with a 1024-slot stack, closed again in TearDown.
class SqLoader : public ::testing::Test {
 protected:
  void SetUp() override { v = sq_open(1024); }
  void TearDown() override { sq_close(v); }
  // Loads bytes; returns "" on success (closure left on the stack) or the error text.
  std::string load(const std::vector<uint8_t>& bytes) {
    Mem m{&bytes};
    // The top is recorded so the checks below can confirm that a successful load pushes exactly
    // one closure and a refused one leaves the stack as it was.
    SQInteger top = sq_gettop(v);
    if (SQ_SUCCEEDED(sq_readclosure(v, memRead, &m))) {
      EXPECT_EQ(sq_gettop(v), top + 1);
      return "";
    }
    EXPECT_EQ(sq_gettop(v), top);
    // Pushes the last error. If it is not a string, s stays null, narrow returns "", and the
    // caller sees "<no message>" instead.
    sq_getlasterror(v);
    const SQChar* s = nullptr;
    sq_getstring(v, -1, &s);
    std::string e = narrow(s);
    sq_pop(v, 1);
    return e.empty() ? "<no message>" : e;
  }
  HSQUIRRELVM v;
};

TEST_F(SqLoader, ReferenceExampleRunsAndRoundTrips) {
  std::vector<uint8_t> bytes = hiExample();
  // The damage tests patch fixed offsets, so they only make sense against this exact 254-byte
  // example.
  ASSERT_EQ(bytes.size(), 254u);
  bytes.push_back(0x77);  // trailing bytes are never read
  ASSERT_EQ(load(bytes), "");
  std::vector<uint8_t> written;
  // Serializes the closure load left on top of the stack.
  ASSERT_EQ(sq_writeclosure(v, memWrite, &written), SQ_OK);
  // Removes the extra byte again, so the comparison checks that writing reproduces exactly the 254
  // bytes that were read.
  bytes.pop_back();
  EXPECT_EQ(written, bytes);
  g_out.clear();
  sq_setprintfunc(v, capture);
  sq_pushroottable(v);
  // Calls with one parameter, the root table as this, and keeps no return value. The closure
  // itself stays on the stack until the pop below.
  ASSERT_EQ(sq_call(v, 1, SQFalse, SQTrue), SQ_OK);
  EXPECT_EQ(g_out, "hi");
  sq_pop(v, 1);
  sq_pushinteger(v, 1);
  // With an integer on top, writing fails, because only a closure can be written.
  EXPECT_EQ(sq_writeclosure(v, memWrite, &written), SQ_ERROR);
  sq_pop(v, 1);
}

// Arithmetic, bitwise and comparison instructions, and slot reads of loaded keys, run in forms of their
// own once loaded: a loaded function still writes the compiler's bytes, and every operator keeps its
// result on the short path (integers), the general one (floats, mixed, strings, metamethods) and its
// errors.
TEST_F(SqLoader, OperatorsKeepTheirResultsAndWriteTheirStoredForm) {
  // The integer cases wrap around. ops(0x7FFFFFFF, -1) gives a + b = 2147483646 and a - b =
  // -2147483648. The last entry counts the comparisons that held, plus 100 when a < b: for ops(7,
  // 3) it is 2 (g, ge), and for ops(-7, 2) it is 102 (l, le).
  const std::u16string src =
      u"class V { n = 0; constructor(a) { n = a; } function _add(o) { return V(n * 10 + o.n); }\n"
      u"  function _cmp(o) { return n - o.n; } }\n"
      u"function ops(a, b) {\n"
      u"  local r = [a + b, a - b, a * b, a & b, a | b, a ^ b, a << 3, a >> 1, a >>> 28];\n"
      u"  if (b != 0) { r.append(a / b); r.append(a % b); }\n"
      u"  local c = [];\n"
      u"  if (a < b) c.append(\"l\"); if (a <= b) c.append(\"le\");\n"
      u"  if (a > b) c.append(\"g\"); if (a >= b) c.append(\"ge\");\n"
      u"  local kept = a < b;\n"
      u"  r.append(c.len() + (kept ? 100 : 0));\n"
      u"  local s = \"\"; foreach (x in r) s += x + \",\";\n"
      u"  return s;\n"
      u"}\n"
      u"local out = ops(7, 3) + \"|\" + ops(-7, 2) + \"|\" + ops(5, 5) + \"|\" + ops(0x7FFFFFFF, -1);\n"
      u"out += \"|\" + (1.5 + 2) + \",\" + (7 - 0.5) + \",\" + (3 * 0.5) + \",\" + (7 / 2.0) + \",\" + (7.5 "
      u"% 2);\n"
      u"out += \"|\" + (\"a\" + 1) + (2 + \"b\") + \",\" + (\"x\" < \"y\") + (1.5 < 2) + (2 <= 1.5);\n"
      u"out += \"|\" + (V(1) + V(2)).n + \",\" + (V(3) < V(4)) + (V(4) >= V(4));\n"
      u"local ft = { a = 1 }, fs = { g = 2 }; ft.a += fs.g; ft.a = fs.g;\n"
      u"local i = 0; for (local f = 0.5; f < 3; f += 1) i++;\n"
      u"out += \"|\" + i;\n"
      u"local n = 0x7FFFFFFF; n += 1; local fl = 1; fl += 0.5; local g = 0.25; g += 2; local w = (g += 1);\n"
      u"local vv = V(1); vv += V(2); local st = \"a\"; st += 1;\n"
      u"out += \"|\" + n + \",\" + fl + \",\" + g + \",\" + w + \",\" + vv.n + \",\" + st;\n"
      u"try { local z = null; z += 1; out += \"|no error\"; } catch (x) { out += \"|\" + x; }\n"
      u"foreach (e in [\"return 1 / 0;\", \"return 1 % 0;\", \"return 1 & 1.5;\", \"return [] < 1;\"]) {\n"
      u"  try { compilestring(e)(); out += \"|no error\"; } catch (x) { out += \"|\" + x; }\n"
      u"}\n"
      u"print(out);\n";
  std::vector<uint8_t> bytes;
  sqc::CompileError err;
  // Source is compiled straight to bytes. On failure, the compiler's message is reported in ASCII.
  ASSERT_TRUE(sqc::compileToBytes(src, u"ops.nut", false, bytes, err)) << narrow(err.message.c_str());
  ASSERT_EQ(load(bytes), "");
  std::vector<uint8_t> written;
  ASSERT_EQ(sq_writeclosure(v, memWrite, &written), SQ_OK);
  // Writing the loaded closure must give back the compiler's own bytes, even though loading turns
  // instructions into other forms.
  EXPECT_EQ(written, bytes);
  g_out.clear();
  sq_setprintfunc(v, capture);
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQFalse, SQTrue), SQ_OK);
  // The integer comparison's wrapping difference makes 0x7FFFFFFF less than -1, as it always has.
  EXPECT_EQ(g_out,
            "10,4,21,3,7,4,56,3,0,2,1,2,|-5,-9,-14,0,-5,-5,-56,-4,15,-3,-1,102,|10,0,25,5,5,0,40,2,0,1,0,2,|"
            "2147483646,-2147483648,-2147483647,2147483647,-1,-2147483648,-8,1073741823,7,-2147483647,0,102,|"
            "3.5,6.5,1.5,3.5,1.5|a12b,truetruefalse|12,truetrue|3|-2147483648,1.5,3.25,3.25,12,a1|arith op + "
            "on between 'null' and 'integer'|"
            "division by zero|modulo by zero|"
            "bitwise op between 'integer' and 'float'|comparsion between 'array' and '1'");
  sq_pop(v, 1);
}

TEST_F(SqLoader, EveryTruncationIsRefused) {
  const std::vector<uint8_t> full = hiExample();
  // Tries every proper prefix of the example, from empty up to one byte short. Lengths 0 and 1
  // cannot even hold the two-byte stream tag, and the test expects a different message for them.
  for (size_t len = 0; len < full.size(); len++) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(len));
    std::string err = load(cut);
    if (len < 2) {
      EXPECT_EQ(err, "io error") << len;
    } else {
      EXPECT_EQ(err, "io error, read function failure, the origin stream could be corrupted/trucated") << len;
    }
  }
}

TEST_F(SqLoader, DamagedFilesAreRefused) {
  const std::string corrupted = "invalid or corrupted closure stream";
  // Each row names the field it damages, the offset and the bytes to put there, and the exact
  // error the loader must give.
  struct Row {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    std::string error;
  } rows[] = {
      {"stream tag", 0x00, {0xFA, 0xFB}, "invalid stream"},
      {"head tag", 0x02, {0x52, 0x49, 0x51, 0x54}, corrupted},
      {"char size", 0x06, {0x01}, corrupted},
      {"first part tag", 0x0A, {0x00}, corrupted},
      {"tail tag", 0xFA, {0x4C, 0x49, 0x41, 0x55}, corrupted},
      {"unknown object type", 0x5E, {0x08, 0x00, 0x00, 0x01}, "cannot serialize a bool"},
      {"table object", 0x5E, {0x20, 0x00, 0x00, 0x0A}, "cannot serialize a table"},
      {"negative literal count", 0x3A, {0xFF, 0xFF, 0xFF, 0xFF}, corrupted},
      {"negative string length", 0x62, {0xFF, 0xFF, 0xFF, 0xFF}, corrupted},
      {"register beyond stacksize", 0xD5, {0x04}, corrupted},
      {"literal index out of range", 0xD8, {0x02}, corrupted},
      {"call past the frame", 0xE7, {0x03}, corrupted},
      {"jump out of the function", 0xE8, {0x05, 0x00, 0x00, 0x00, 0x18}, corrupted},
      {"backward jump before the start", 0xE8, {0xF0, 0xFF, 0xFF, 0xFF, 0x18}, corrupted},
      {"unknown opcode", 0xEC, {0x3D}, corrupted},
      {"bad arithmetic operator", 0xE8, {0x01, 0x00, 0x00, 0x00, 0x11, 0x01, 0x02, 0x21}, corrupted},
      {"stacksize zero", 0xF4, {0x00}, corrupted},
      {"stacksize too large", 0xF4, {0x00, 0x10}, corrupted},
      {"yield outside a generator", 0xE8, {0x01, 0x00, 0x00, 0x00, 0x31, 0x00}, corrupted},
      {"free variable without outer values", 0xE8, {0x00, 0x00, 0x00, 0x00, 0x1B, 0x01}, corrupted},
      {"closure index out of range", 0xE8, {0x00, 0x00, 0x00, 0x00, 0x30, 0x01}, corrupted},
      {"local variable register", 0xA8, {0x09}, corrupted},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> bytes = hiExample();
    // Keeps the patch inside the file, so a row can never grow the stream and turn the check into
    // a truncation check.
    ASSERT_LE(r.offset + r.bytes.size(), bytes.size()) << r.what;
    // The patch goes into a fresh copy each time, so each row damages only its own field.
    std::copy(r.bytes.begin(), r.bytes.end(), bytes.begin() + static_cast<long>(r.offset));
    EXPECT_EQ(load(bytes), r.error) << r.what;
  }
}

TEST_F(SqLoader, HugeCountsInShortFilesFailWithoutAllocating) {
  std::vector<uint8_t> bytes = hiExample();
  // ninstructions = 0x7FFFFFFF: the read fails at the end of the data.
  const uint8_t big[] = {0xFF, 0xFF, 0xFF, 0x7F};
  // The loader must fail when it runs out of data, rather than reserve room for the claimed count
  // up front.
  std::copy(big, big + 4, bytes.begin() + 0x52);
  EXPECT_EQ(load(bytes), "io error, read function failure, the origin stream could be corrupted/trucated");
  // A fresh copy is taken so the second check damages only the string length.
  bytes = hiExample();
  std::copy(big, big + 4, bytes.begin() + 0x62);  // string length of K[0]
  EXPECT_EQ(load(bytes), "io error, read function failure, the origin stream could be corrupted/trucated");
}

}  // namespace

namespace {

// The corpus run in a VM opened with the host's 8-slot stack, so that every frame, metamethod call
// and native call grows the stack while values on it are in use.
TEST(SqCorpusSmallStack, RunsEveryCaseWithAGrowingStack) {
  // The corpus directory comes from a macro defined by the build.
  const std::string dir = std::string(TALVERIN_SHARED_DIR) + "/squirrel/conformance/";
  const char* cases[] = {"array_ops",
                         "array_sort",
                         "class_basic",
                         "class_inherit",
                         "class_meta_ops",
                         "clone_objects",
                         "ctrl_loops",
                         "func_defaults_varargs",
                         "func_freevars",
                         "func_recursion",
                         "gen_basic",
                         "program_inventory",
                         "str_basic",
                         "table_foreach_order",
                         "thread_basic",
                         "exc_throw_catch",
                         "error_uncaught_nested"};
  // Probes one file first. If the corpus is absent, the whole test is skipped instead of failing
  // on every case.
  FILE* probe = std::fopen((dir + "array_ops.cnut").c_str(), "rb");
  if (!probe) GTEST_SKIP() << "conformance corpus not found at " << dir;
  std::fclose(probe);
  // For each case, reads the compiled .cnut bytes and the expected .out text whole, byte by byte.
  for (const char* name : cases) {
    FILE* f = std::fopen((dir + name + ".cnut").c_str(), "rb");
    ASSERT_NE(f, nullptr) << name;
    std::vector<uint8_t> bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    std::string expected;
    f = std::fopen((dir + name + ".out").c_str(), "rb");
    ASSERT_NE(f, nullptr) << name;
    while ((c = std::fgetc(f)) != EOF) expected.push_back(static_cast<char>(c));
    std::fclose(f);
    // A new VM for each case keeps globals and errors from carrying over into the next case.
    HSQUIRRELVM v = sq_open(8);
    g_out.clear();
    sq_setprintfunc(v, capture);
    Mem m{&bytes};
    ASSERT_EQ(sq_readclosure(v, memRead, &m), SQ_OK) << name;
    sq_pushroottable(v);
    // The last argument is SQFalse, so a script error is returned as the result without being
    // raised through an error handler.
    SQRESULT r = sq_call(v, 1, SQFalse, SQFalse);
    // Expected outputs marked with ERROR: or RETURN: are not compared. Those cases must still load
    // and run to completion without crashing.
    if (expected.find("ERROR:") == std::string::npos && expected.find("RETURN:") == std::string::npos) {
      EXPECT_EQ(r, SQ_OK) << name;
      EXPECT_EQ(g_out, expected) << name;
    }
    // Closing here frees each case's VM before the next one opens.
    sq_close(v);
  }
}

}  // namespace
