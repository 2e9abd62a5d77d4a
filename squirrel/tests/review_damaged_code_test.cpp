// Compiled files whose instruction operands were damaged: every register field of every instruction of a
// program is set to a few values. The loader either refuses the file or the program runs (and may fail
// with a script error); it never reaches outside its frame, which the sanitizers would report.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "squirrel/compiler/sqcompiler.h"
#include "squirrel/squirrel.h"

namespace {

struct Mem {
  const std::vector<uint8_t>* data;
  size_t pos = 0;
};

SQInteger memRead(SQUserPointer up, SQUserPointer buf, SQInteger size) {
  Mem* m = static_cast<Mem*>(up);
  size_t left = m->data->size() - m->pos;
  size_t n = static_cast<size_t>(size) < left ? static_cast<size_t>(size) : left;
  if (n) std::memcpy(buf, m->data->data() + m->pos, n);
  m->pos += n;
  return static_cast<SQInteger>(n);
}

// Walks a well-formed file and records where each instruction starts and the stack size of its function.
class CodeMap {
 public:
  explicit CodeMap(const std::vector<uint8_t>& b) : b_(b) {}
  struct Site {
    size_t offset;
    uint32_t stackSize;
  };
  bool build(std::vector<Site>& sites) {
    p_ = 2 + 4 + 4;
    return proto(sites) && p_ + 4 == b_.size();
  }

 private:
  uint32_t u32() {
    uint32_t v = static_cast<uint32_t>(b_[p_]) | (static_cast<uint32_t>(b_[p_ + 1]) << 8) |
                 (static_cast<uint32_t>(b_[p_ + 2]) << 16) | (static_cast<uint32_t>(b_[p_ + 3]) << 24);
    p_ += 4;
    return v;
  }
  void object() {
    uint32_t t = u32();
    if (t == 0x08000010) {
      uint32_t n = u32();
      p_ += 2 * static_cast<size_t>(n);
    } else if (t != 0x01000001) {
      p_ += 4;
    }
  }
  bool proto(std::vector<Site>& sites) {
    if (p_ + 4 > b_.size()) return false;
    p_ += 4;  // PART
    object();
    object();
    p_ += 4;
    uint32_t n[8];
    for (uint32_t& x : n) x = u32();
    p_ += 4;
    for (uint32_t i = 0; i < n[0]; i++) object();
    p_ += 4;
    for (uint32_t i = 0; i < n[1]; i++) object();
    p_ += 4;
    for (uint32_t i = 0; i < n[2]; i++) {
      p_ += 4;
      object();
      object();
    }
    p_ += 4;
    for (uint32_t i = 0; i < n[3]; i++) {
      object();
      p_ += 12;
    }
    p_ += 4 + 8 * static_cast<size_t>(n[4]);
    p_ += 4 + 4 * static_cast<size_t>(n[5]);
    p_ += 4;
    size_t code = p_;
    p_ += 8 * static_cast<size_t>(n[6]);
    p_ += 4;
    for (uint32_t i = 0; i < n[7]; i++) {
      if (!proto(sites)) return false;
    }
    uint32_t stackSize = u32();
    p_ += 2;
    for (uint32_t i = 0; i < n[6]; i++) sites.push_back({code + 8 * i, stackSize});
    return p_ <= b_.size();
  }
  const std::vector<uint8_t>& b_;
  size_t p_ = 0;
};

// Straight-line code only (no loops, and no call inside a function that a damaged register could turn
// into a call of itself), so that no damaged operand can make it run forever.
const char* const kProgram = R"SQ(
local t = { a = 1, b = "two", c = [1, 2.5, null] };
local arr = [3, 1, 2];
arr.append(t.a);
t.d <- arr.len() + t.c[1];
t.a += 4;
t.a++;
local s = "x" + t.b + t.d;
local f = function(p, q = 2) : (t, s) { return p * q + t.a + s.len(); };
local r = f(3) + f(1, 5);
class Base { v = 1; function get() { return v; } }
class Derived extends Base </ tag = "d" /> { w = 2; constructor(x) { w = x; } function get() { return v + w; } }
local o = Derived(7);
r += o.get();
local g = (function() { yield 1; yield 2; return 3; })();
r += resume g;
r += resume g;
try { throw { code = r }; } catch (e) { r -= e.code; }
local neg = -r, inv = ~5, bits = (r & 7) | (1 << 3) ^ 2;
local cmp = (r < 4) && (s != "") || (t.a >= 2);
local ty = typeof o + typeof g;
local c2 = clone t;
delete c2.a;
local has = "b" in c2;
local isd = o instanceof Base;
local p = t.parent;
local u = delegate { _add = function(x) { return x; } } : {};
local sum = u + 5;
if (r > 100) r = 0; else r = 1;
return r + neg + inv + bits + sum + (cmp ? 1 : 0) + (has ? 1 : 0) + (isd ? 1 : 0) + ty.len();
)SQ";

TEST(SqDamagedCode, RegisterOperandsOutOfPlaceNeverEscapeTheFrame) {
  std::u16string src;
  for (const char* c = kProgram; *c; c++) src.push_back(static_cast<char16_t>(*c));
  std::vector<uint8_t> bytes;
  sqc::CompileError err;
  ASSERT_TRUE(sqc::compileToBytes(src, u"damaged.nut", false, bytes, err));

  std::vector<CodeMap::Site> sites;
  ASSERT_TRUE(CodeMap(bytes).build(sites));
  ASSERT_GT(sites.size(), 100u);

  // The undamaged program runs.
  {
    HSQUIRRELVM v = sq_open(64);
    Mem m{&bytes};
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, memRead, &m)));
    sq_pushroottable(v);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    sq_close(v);
  }

  int loaded = 0, refused = 0;
  for (const CodeMap::Site& site : sites) {
    const uint8_t op = bytes[site.offset + 4];
    // The opcode byte and A1 (jump offsets among them) stay intact; A0, A2 and A3 are damaged.
    for (size_t field : {size_t{5}, size_t{6}, size_t{7}}) {
      const uint8_t ss = static_cast<uint8_t>(site.stackSize);
      for (uint8_t value : {uint8_t{0}, uint8_t{1}, static_cast<uint8_t>(ss - 1), ss, uint8_t{0xFF}}) {
        std::vector<uint8_t> bad = bytes;
        if (bad[site.offset + field] == value) continue;
        bad[site.offset + field] = value;
        HSQUIRRELVM v = sq_open(64);
        Mem m{&bad};
        if (SQ_SUCCEEDED(sq_readclosure(v, memRead, &m))) {
          loaded++;
          sq_pushroottable(v);
          sq_call(v, 1, SQTrue, SQFalse);
          if (sq_getvmstate(v) == 2) sq_wakeupvm(v, SQFalse, SQFalse, SQFalse, SQFalse);
        } else {
          refused++;
        }
        sq_close(v);
        ASSERT_FALSE(HasFailure()) << "instruction at " << site.offset << " op " << int(op);
      }
    }
  }
  // Both outcomes occur: the table exercises the loader's checks and the interpreter's.
  EXPECT_GT(loaded, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
