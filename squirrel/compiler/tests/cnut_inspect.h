// Test helper: reads a compiled closure file into plain structures and checks the properties the VM
// relies on (register bounds, jump targets, FOREACH pairing, balanced try blocks, index bounds).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cnut {

// One tagged value from the file. Only the fields used by its type are filled, and the rest keep
// their defaults, so equality can compare every field.
struct Object {
  uint32_t type = 0x01000001;
  int32_t i = 0;
  float f = 0;
  std::u16string s;
  bool operator==(const Object& o) const {
    // The float is compared by its bits, so a NaN equals the same NaN and 0.0 differs from -0.0,
    // as in a byte comparison.
    return type == o.type && i == o.i && std::memcmp(&f, &o.f, 4) == 0 && s == o.s;
  }
};

// One 8-byte instruction. In the file a1 comes first as a little-endian word, followed by op, a0,
// a2 and a3 as single bytes.
struct Instr {
  uint32_t a1;
  uint8_t op, a0, a2, a3;
  // Jump offsets, and the -1 that marks "no base" in CLASS, are read through this signed view.
  int32_t sa1() const { return static_cast<int32_t>(a1); }
};

// Per check: kind 0 takes an integer register of the enclosing frame, kind 1 a string symbol, and
// kind 2 an integer index into the enclosing function's outers.
struct Outer {
  uint32_t kind;
  Object src;
  Object name;
};

struct LocalInfo {
  Object name;
  uint32_t pos, start, end;
};

// Fields follow the order of the file's sections. Each entry in lines is (source line, instruction
// index), and each entry in defaults is a register of the enclosing frame.
struct Function {
  Object source, name;
  std::vector<Object> literals, parameters;
  std::vector<Outer> outers;
  std::vector<LocalInfo> locals;
  std::vector<std::pair<int32_t, int32_t>> lines;
  std::vector<int32_t> defaults;
  std::vector<Instr> code;
  std::vector<Function> functions;
  uint32_t stackSize = 0;
  bool generator = false, varParams = false;
};

// Holds a reference to the byte vector, which must outlive the Reader; p_ is the read cursor
// shared by every helper.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}

  // Returns nullopt when the bytes are not a well-formed file.
  std::optional<Function> read() {
    // The 16-bit stream tag is stored as two 0xFA bytes.
    if (b_.size() < 2 || b_[0] != 0xFA || b_[1] != 0xFA) return std::nullopt;
    p_ = 2;
    uint32_t head, cs;
    // The head tag is kTagHead, and the word after it must be 2.
    if (!u32(head) || head != 0x53514952 || !u32(cs) || cs != 2) return std::nullopt;
    Function f;
    if (!function(f, 0)) return std::nullopt;
    uint32_t tail;
    if (!u32(tail) || tail != 0x5441494C) return std::nullopt;
    return f;
  }

  // Cursor position; after a successful read this is the number of bytes used, so any bytes left
  // over show up as a value below the size.
  size_t consumed() const { return p_; }

 private:
  bool u32(uint32_t& v) {
    // p_ never passes the size, so this subtraction cannot wrap. The bytes are assembled
    // little-endian.
    if (b_.size() - p_ < 4) return false;
    v = static_cast<uint32_t>(b_[p_]) | static_cast<uint32_t>(b_[p_ + 1]) << 8 |
        static_cast<uint32_t>(b_[p_ + 2]) << 16 | static_cast<uint32_t>(b_[p_ + 3]) << 24;
    p_ += 4;
    return true;
  }
  bool u8(uint8_t& v) {
    if (p_ >= b_.size()) return false;
    v = b_[p_++];
    return true;
  }
  // Every section of a function begins with the PART tag.
  bool part() {
    uint32_t t;
    return u32(t) && t == 0x50415254;
  }
  // Reads the type word and then its payload; a type outside the four known words fails the read.
  bool object(Object& o) {
    if (!u32(o.type)) return false;
    uint32_t v;
    switch (o.type) {
      case 0x01000001:
        return true;
      case 0x05000002:
        if (!u32(v)) return false;
        o.i = static_cast<int32_t>(v);
        return true;
      case 0x05000004:
        if (!u32(v)) return false;
        std::memcpy(&o.f, &v, 4);
        return true;
      case 0x08000010: {
        uint32_t n;
        // n counts UTF-16 units. Comparing against half the remaining bytes avoids overflow in
        // 2*n; for example, with 5 bytes left and n = 3, 5/2 = 2 < 3, so the read fails.
        if (!u32(n) || (b_.size() - p_) / 2 < n) return false;
        for (uint32_t k = 0; k < n; ++k)
          o.s.push_back(static_cast<char16_t>(b_[p_ + 2 * k] | b_[p_ + 2 * k + 1] << 8));
        p_ += 2 * static_cast<size_t>(n);
        return true;
      }
      default:
        return false;
    }
  }
  // depth counts nested functions; beyond 1000 the read fails, so deeply nested input cannot
  // exhaust the stack.
  bool function(Function& f, int depth) {
    if (depth > 1000) return false;
    // Counts, in file order: literals, parameters, outers, locals, lines, defaults, instructions,
    // nested functions.
    uint32_t n[8];
    if (!part() || !object(f.source) || !object(f.name) || !part()) return false;
    for (uint32_t& v : n)
      if (!u32(v)) return false;
    for (uint32_t v : n)
      if (v > b_.size()) return false;
    if (!part()) return false;
    f.literals.resize(n[0]);
    for (auto& o : f.literals)
      if (!object(o)) return false;
    if (!part()) return false;
    f.parameters.resize(n[1]);
    for (auto& o : f.parameters)
      if (!object(o)) return false;
    if (!part()) return false;
    f.outers.resize(n[2]);
    for (auto& o : f.outers)
      if (!u32(o.kind) || !object(o.src) || !object(o.name)) return false;
    if (!part()) return false;
    f.locals.resize(n[3]);
    for (auto& l : f.locals)
      if (!object(l.name) || !u32(l.pos) || !u32(l.start) || !u32(l.end)) return false;
    if (!part()) return false;
    f.lines.resize(n[4]);
    for (auto& l : f.lines) {
      uint32_t a, c;
      if (!u32(a) || !u32(c)) return false;
      l = {static_cast<int32_t>(a), static_cast<int32_t>(c)};
    }
    if (!part()) return false;
    f.defaults.resize(n[5]);
    for (auto& d : f.defaults) {
      uint32_t v;
      if (!u32(v)) return false;
      d = static_cast<int32_t>(v);
    }
    if (!part()) return false;
    f.code.resize(n[6]);
    for (auto& i : f.code)
      if (!u32(i.a1) || !u8(i.op) || !u8(i.a0) || !u8(i.a2) || !u8(i.a3)) return false;
    if (!part()) return false;
    f.functions.resize(n[7]);
    for (auto& c : f.functions)
      if (!function(c, depth + 1)) return false;
    // After the nested functions come the 32-bit stack size and one byte each for the generator
    // and varparams flags; any nonzero byte counts as true.
    uint8_t g, v;
    if (!u32(f.stackSize) || !u8(g) || !u8(v)) return false;
    f.generator = g != 0;
    f.varParams = v != 0;
    return true;
  }

  const std::vector<uint8_t>& b_;
  size_t p_ = 0;
};

inline std::optional<Function> read(const std::vector<uint8_t>& bytes) { return Reader(bytes).read(); }

// Lossy: each non-ASCII unit becomes '?'. It is used only for messages and function paths.
inline std::string narrow(const std::u16string& s) {
  std::string o;
  for (char16_t c : s) o.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return o;
}

// Checks one function (and its nested ones) against what the VM relies on; returns the problems found.
// `parent` is the enclosing function (nullptr for the main one).
inline void check(const Function& f, const Function* parent, const std::string& where,
                  std::vector<std::string>& out) {
  auto bad = [&](size_t at, const std::string& what) {
    out.push_back(where + " @" + std::to_string(at) + ": " + what);
  };
  // Runs three passes: fixed properties of the function, per-instruction operand bounds, and a
  // trap-depth flow walk. It then recurses into nested functions with this function as parent.
  const uint32_t ss = f.stackSize;
  const size_t n = f.code.size();
  // Matches kMaxRegisters.
  if (ss > 255) bad(0, "stacksize above 255");
  if (f.parameters.empty() || f.parameters[0].s != u"this") bad(0, "first parameter is not this");
  if (f.parameters.size() > ss) bad(0, "parameters above stacksize");
  if (f.lines.empty()) bad(0, "no line information");
  for (size_t k = 1; k < f.lines.size(); ++k)
    if (f.lines[k].second < f.lines[k - 1].second) bad(k, "line records not sorted by op");
  // 0x13 is RETURN.
  if (n == 0 || f.code.back().op != 0x13) bad(n, "function does not end with RETURN");
  // Defaults are counted against the parameters other than this; the ternary stops the subtraction
  // from wrapping when parameters is empty, a case already reported above.
  if (f.defaults.size() > f.parameters.size() - (f.parameters.empty() ? 0 : 1))
    bad(0, "more defaults than parameters");
  if (!f.defaults.empty() && f.varParams) bad(0, "defaults with varparams");
  // Default values are read from registers of the enclosing frame, so the main function, which has
  // no parent, skips this check.
  if (parent)
    for (int32_t d : f.defaults)
      if (d < 0 || static_cast<uint32_t>(d) >= parent->stackSize)
        bad(0, "default parameter register outside the enclosing frame");
  for (const Outer& o : f.outers) {
    if (o.kind == 0 && (!parent || o.src.type != 0x05000002 || o.src.i < 0 ||
                        static_cast<uint32_t>(o.src.i) >= parent->stackSize))
      bad(0, "outer local register invalid");
    if (o.kind == 1 && o.src.type != 0x08000010) bad(0, "outer symbol not a string");
    if (o.kind == 2 && (!parent || o.src.type != 0x05000002 || o.src.i < 0 ||
                        static_cast<size_t>(o.src.i) >= parent->outers.size()))
      bad(0, "outer index invalid");
    if (o.kind > 2) bad(0, "outer kind invalid");
  }
  bool hasYield = false;
  auto reg = [&](size_t at, uint32_t r) {
    if (r >= ss) bad(at, "register " + std::to_string(r) + " >= stacksize " + std::to_string(ss));
  };
  auto lit = [&](size_t at, uint32_t k) {
    if (k >= f.literals.size()) bad(at, "literal index out of range");
  };
  // Targets are absolute indices and must name an existing instruction, so jumping to one past the
  // end is reported.
  auto target = [&](size_t at, int64_t t) {
    if (t < 0 || t >= static_cast<int64_t>(n)) bad(at, "jump target out of range");
  };
  // Each opcode checks only the operands it uses as registers, literal indices or jump targets.
  // Operands are compared unsigned, so a negative a1 fails as a huge value.
  for (size_t at = 0; at < n; ++at) {
    const Instr& i = f.code[at];
    // Jump offsets are relative to the following instruction: a JMP at 5 with a1 = -3 lands on 6 -
    // 3 = 3.
    int64_t next = static_cast<int64_t>(at) + 1;
    switch (i.op) {
      case 0x00:
        break;
      case 0x01:
        reg(at, i.a0);
        lit(at, i.a1);
        break;
      case 0x02:
      case 0x03:
      case 0x15:
      case 0x16:
      case 0x1C:
      case 0x1E:
      case 0x1F:
        reg(at, i.a0);
        break;
      case 0x04:
        reg(at, i.a0);
        reg(at, i.a2);
        lit(at, i.a1);
        lit(at, i.a3);
        break;
      case 0x05:
      case 0x06:
        reg(at, i.a0);
        reg(at, i.a1);
        reg(at, i.a2);
        // a2 is the first argument register and a3 the argument count, which includes this. Both
        // must fit the frame: with stacksize 5, a2 = 3 and a3 = 3 give 6 > 5 and are reported.
        if (i.a3 < 1 || static_cast<uint32_t>(i.a2) + i.a3 > ss) bad(at, "call arguments beyond stacksize");
        break;
      case 0x07:
        reg(at, i.a0);
        reg(at, i.a1);
        reg(at, i.a2);
        reg(at, i.a3);
        break;
      case 0x08:
        reg(at, i.a0);
        lit(at, i.a1);
        reg(at, i.a2);
        reg(at, i.a3);
        break;
      case 0x09:
        reg(at, i.a0);
        lit(at, i.a1);
        reg(at, i.a2);
        break;
      case 0x0A:
      case 0x21:
      case 0x23:
      case 0x25:
      case 0x27:
      case 0x2D:
      case 0x2E:
      case 0x2F:
      case 0x32:
      case 0x36:
      case 0x37:
        reg(at, i.a0);
        reg(at, i.a1);
        // Among these opcodes only COMPARITHL (0x23) also uses a2 as a register.
        if (i.op == 0x23) reg(at, i.a2);
        break;
      case 0x0B:
      case 0x0D:
      case 0x17:
        reg(at, i.a0);
        reg(at, i.a1);
        reg(at, i.a2);
        reg(at, i.a3);
        break;
      case 0x0C:
      case 0x0E:
      case 0x11:
      case 0x12:
      case 0x28:
      case 0x29:
      case 0x2A:
      case 0x35:
        reg(at, i.a0);
        reg(at, i.a1);
        reg(at, i.a2);
        break;
      case 0x0F:
      case 0x10:
        reg(at, i.a0);
        reg(at, i.a2);
        // A nonzero a3 marks a1 as a literal index instead of a register; APPENDARRAY below uses
        // the same rule.
        if (i.a3)
          lit(at, i.a1);
        else
          reg(at, i.a1);
        break;
      case 0x13:
        // a0 = 0xFF means a return with no value; otherwise a1 holds the returned register.
        if (i.a0 != 0xFF) reg(at, i.a1);
        break;
      case 0x14:
        // a0 is the first register and a1 the count, which must be at least 1. The sum is widened
        // so it cannot wrap: a0 = 2 and a1 = 3 clear registers 2 to 4 and need a stacksize of at
        // least 5.
        if (i.a1 == 0 || i.a0 + static_cast<uint64_t>(i.a1) > ss) bad(at, "LOADNULLS beyond stacksize");
        break;
      case 0x18:
        target(at, next + i.sa1());
        break;
      case 0x19:
      case 0x1A:
        reg(at, i.a0);
        target(at, next + i.sa1());
        break;
      case 0x1B:
        reg(at, i.a0);
        if (i.a1 >= f.outers.size()) bad(at, "outer index out of range");
        break;
      case 0x1D:
        reg(at, i.a0);
        reg(at, i.a1);
        break;
      case 0x20:
        reg(at, i.a0);
        if (i.a3)
          lit(at, i.a1);
        else
          reg(at, i.a1);
        break;
      case 0x22:
        reg(at, i.a0);
        // COMPARITH packs two registers into a1, one in the high 16 bits and one in the low 16
        // bits.
        reg(at, i.a1 >> 16);
        reg(at, i.a1 & 0xFFFF);
        reg(at, i.a2);
        break;
      case 0x24:
      case 0x26:
        reg(at, i.a0);
        reg(at, i.a1);
        reg(at, i.a2);
        // The step is a byte: 1 for +1 and 0xFF for -1.
        if (i.a3 != 1 && i.a3 != 0xFF) bad(at, "step not +1 or -1");
        break;
      case 0x2B:
      case 0x2C:
        reg(at, i.a0);
        reg(at, i.a2);
        target(at, next + i.sa1());
        break;
      case 0x30:
        reg(at, i.a0);
        if (i.a1 >= f.functions.size()) bad(at, "function index out of range");
        break;
      case 0x31:
        hasYield = true;
        if (i.a0 != 0xFF) reg(at, i.a1);
        break;
      case 0x33: {
        reg(at, i.a0);
        // a2 is the first of three consecutive loop registers, so a2 + 2 must also fit the frame.
        reg(at, i.a2 + 2u);
        target(at, next + i.sa1());
        if (at + 1 >= n || f.code[at + 1].op != 0x34 || f.code[at + 1].a0 != i.a0 ||
            f.code[at + 1].a1 != i.a1 || f.code[at + 1].a2 != i.a2)
          bad(at, "FOREACH not followed by its POSTFOREACH");
        break;
      }
      case 0x34:
        if (at == 0 || f.code[at - 1].op != 0x33) bad(at, "POSTFOREACH without FOREACH");
        break;
      case 0x38:
        reg(at, i.a0);
        target(at, next + i.sa1());
        break;
      case 0x39:
        // a0 is the number of traps popped at once.
        if (i.a0 == 0) bad(at, "POPTRAP of nothing");
        break;
      case 0x3A:
        reg(at, i.a0);
        break;
      case 0x3B:
        reg(at, i.a0);
        // a1 = -1 means no base class, and a2 = 0xFF means no attributes register.
        if (i.sa1() != -1) reg(at, i.a1);
        if (i.a2 != 0xFF) reg(at, i.a2);
        break;
      case 0x3C:
        reg(at, i.a1);
        reg(at, i.a2);
        reg(at, i.a3);
        // Bit 1 of a0 is the attributes flag; with it set, a2 must be above register 0.
        if ((i.a0 & 1) && i.a2 == 0) bad(at, "attributes below register 0");
        break;
      default:
        bad(at, "unknown opcode " + std::to_string(i.op));
    }
  }
  if (hasYield != f.generator) bad(0, "generator flag does not match the presence of YIELD");

  // Trap depth along every path: consistent at merges, zero at RETURN, never negative.
  std::vector<int> depth(n, -1);
  std::vector<size_t> work;
  auto flow = [&](size_t from, int64_t to, int d) {
    if (to < 0 || to >= static_cast<int64_t>(n)) return;
    // A negative depth is reported at the instruction that caused it, and that path goes no
    // further.
    if (d < 0) {
      bad(from, "more traps popped than pushed");
      return;
    }
    int& slot = depth[static_cast<size_t>(to)];
    if (slot == -1) {
      slot = d;
      work.push_back(static_cast<size_t>(to));
    } else if (slot != d) {
      bad(static_cast<size_t>(to), "inconsistent try depth at a merge");
    }
  };
  if (n) flow(0, 0, 0);
  size_t guard = 0;
  // A slot is set before it is pushed, so each index is queued at most once. The 50-problem and
  // iteration limits only cap the work.
  while (!work.empty() && out.size() < 50 && ++guard < 1000000) {
    size_t at = work.back();
    work.pop_back();
    const Instr& i = f.code[at];
    int d = depth[at];
    int64_t next = static_cast<int64_t>(at) + 1;
    switch (i.op) {
      // Any path into RETURN must have popped every trap first.
      case 0x13:
        if (d != 0) bad(at, "RETURN inside an open try block");
        break;
      // THROW has no successor inside the function.
      case 0x3A:
        break;
      case 0x18:
        flow(at, next + i.sa1(), d);
        break;
      case 0x19:
      case 0x1A:
      case 0x2B:
      case 0x2C:
        flow(at, next, d);
        flow(at, next + i.sa1(), d);
        break;
      case 0x33:
        // FOREACH goes on at next + 1, stepping over its POSTFOREACH, or leaves the loop at next +
        // a1.
        flow(at, next + 1, d);
        flow(at, next + i.sa1(), d);
        break;
      case 0x34:
        flow(at, next, d);
        // POSTFOREACH carries FOREACH's a1 one instruction later, so subtracting 1 gives the same
        // exit: FOREACH at 10 with a1 = 7 exits to 18, and POSTFOREACH at 11 gives 12 + 7 - 1 =
        // 18.
        flow(at, next + i.sa1() - 1, d);
        break;
      case 0x38:
        // The protected code runs with one more trap, while the handler at the target starts at
        // the depth from before the push.
        flow(at, next, d + 1);
        flow(at, next + i.sa1(), d);
        break;
      case 0x39:
        flow(at, next, d - i.a0);
        break;
      default:
        // Any other instruction falls through, so one that is last and is not RETURN, THROW or JMP
        // would run off the end.
        if (next >= static_cast<int64_t>(n)) bad(at, "execution runs off the end");
        flow(at, next, d);
        break;
    }
  }
  // Paths grow as "main/name"; an anonymous function adds an empty segment.
  for (size_t k = 0; k < f.functions.size(); ++k)
    check(f.functions[k], &f, where + "/" + narrow(f.functions[k].name.s), out);
}

// Readable form of one instruction: "NAME a0 a1 a2 a3" (a1 signed).
inline std::string describe(const Instr& i) {
  // Indexed by opcode, in the same order as sqc::Op.
  static const char* const kNames[] = {
      "LINE",          "LOAD",      "LOADINT",  "LOADFLOAT",   "DLOAD",       "TAILCALL",  "CALL",
      "PREPCALL",      "PREPCALLK", "GETK",     "MOVE",        "NEWSLOT",     "DELETE",    "SET",
      "GET",           "EQ",        "NE",       "ARITH",       "BITW",        "RETURN",    "LOADNULLS",
      "LOADROOTTABLE", "LOADBOOL",  "DMOVE",    "JMP",         "JNZ",         "JZ",        "LOADFREEVAR",
      "VARGC",         "GETVARGV",  "NEWTABLE", "NEWARRAY",    "APPENDARRAY", "GETPARENT", "COMPARITH",
      "COMPARITHL",    "INC",       "INCL",     "PINC",        "PINCL",       "CMP",       "EXISTS",
      "INSTANCEOF",    "AND",       "OR",       "NEG",         "NOT",         "BWNOT",     "CLOSURE",
      "YIELD",         "RESUME",    "FOREACH",  "POSTFOREACH", "DELEGATE",    "CLONE",     "TYPEOF",
      "PUSHTRAP",      "POPTRAP",   "THROW",    "CLASS",       "NEWSLOTA"};
  // Opcodes past the table print as "op" followed by their number.
  std::string name = i.op < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i.op] : "op" + std::to_string(i.op);
  return name + " " + std::to_string(i.a0) + " " + std::to_string(i.sa1()) + " " + std::to_string(i.a2) +
         " " + std::to_string(i.a3);
}

inline std::string describe(const Object& o) {
  switch (o.type) {
    case 0x01000001:
      return "null";
    case 0x05000002:
      return std::to_string(o.i);
    case 0x05000004:
      // std::to_string prints six decimals, so floats that differ only in later digits can print
      // the same.
      return std::to_string(o.f) + "f";
    case 0x08000010:
      return "\"" + narrow(o.s) + "\"";
    default:
      return "?";
  }
}

// The first place where two compiled functions differ, as "where: what (mine | reference)"; empty
// when they are equal. Functions nest as "main/name/...".
inline std::string firstDifference(const Function& a, const Function& b, const std::string& where = "main") {
  auto diff = [&](const std::string& what, const std::string& x, const std::string& y) {
    return where + ": " + what + " (" + x + " | " + y + ")";
  };
  auto objects = [&](const char* what, const std::vector<Object>& x,
                     const std::vector<Object>& y) -> std::string {
    // Elements are compared first, so a changed element is reported before a count mismatch.
    for (size_t k = 0; k < x.size() && k < y.size(); ++k)
      if (!(x[k] == y[k]))
        return diff(std::string(what) + " " + std::to_string(k), describe(x[k]), describe(y[k]));
    if (x.size() != y.size())
      return diff(std::string(what) + " count", std::to_string(x.size()), std::to_string(y.size()));
    return {};
  };
  // Checks run in a fixed order (names, code, literals, parameters, outers, locals, lines,
  // defaults, stacksize, flags, nested functions), so only the earliest kind of difference is
  // reported.
  if (!(a.source == b.source)) return diff("source name", describe(a.source), describe(b.source));
  if (!(a.name == b.name)) return diff("function name", describe(a.name), describe(b.name));
  for (size_t k = 0; k < a.code.size() && k < b.code.size(); ++k) {
    const Instr &x = a.code[k], &y = b.code[k];
    if (x.op != y.op || x.a0 != y.a0 || x.a1 != y.a1 || x.a2 != y.a2 || x.a3 != y.a3)
      return diff("instruction " + std::to_string(k), describe(x), describe(y));
  }
  if (a.code.size() != b.code.size())
    return diff("instruction count", std::to_string(a.code.size()), std::to_string(b.code.size()));
  if (auto d = objects("literal", a.literals, b.literals); !d.empty()) return d;
  if (auto d = objects("parameter", a.parameters, b.parameters); !d.empty()) return d;
  for (size_t k = 0; k < a.outers.size() && k < b.outers.size(); ++k) {
    const Outer &x = a.outers[k], &y = b.outers[k];
    if (x.kind != y.kind || !(x.src == y.src) || !(x.name == y.name))
      return diff("outer value " + std::to_string(k), std::to_string(x.kind) + " " + describe(x.src),
                  std::to_string(y.kind) + " " + describe(y.src));
  }
  if (a.outers.size() != b.outers.size())
    return diff("outer value count", std::to_string(a.outers.size()), std::to_string(b.outers.size()));
  auto local = [](const LocalInfo& l) {
    return narrow(l.name.s) + "@" + std::to_string(l.pos) + " [" + std::to_string(l.start) + ".." +
           std::to_string(l.end) + "]";
  };
  for (size_t k = 0; k < a.locals.size() && k < b.locals.size(); ++k) {
    const LocalInfo &x = a.locals[k], &y = b.locals[k];
    if (!(x.name == y.name) || x.pos != y.pos || x.start != y.start || x.end != y.end)
      return diff("local record " + std::to_string(k), local(x), local(y));
  }
  if (a.locals.size() != b.locals.size())
    return diff("local record count", std::to_string(a.locals.size()), std::to_string(b.locals.size()));
  auto line = [](const std::pair<int32_t, int32_t>& l) {
    return "line " + std::to_string(l.first) + " at " + std::to_string(l.second);
  };
  for (size_t k = 0; k < a.lines.size() && k < b.lines.size(); ++k)
    if (a.lines[k] != b.lines[k])
      return diff("line record " + std::to_string(k), line(a.lines[k]), line(b.lines[k]));
  if (a.lines.size() != b.lines.size())
    return diff("line record count", std::to_string(a.lines.size()), std::to_string(b.lines.size()));
  if (a.defaults != b.defaults) return diff("default parameters", "", "");
  if (a.stackSize != b.stackSize)
    return diff("stacksize", std::to_string(a.stackSize), std::to_string(b.stackSize));
  if (a.generator != b.generator || a.varParams != b.varParams)
    return diff("generator or varparams flag", "", "");
  for (size_t k = 0; k < a.functions.size() && k < b.functions.size(); ++k) {
    // The nested path uses b's function name, or "#k" when that name is not a string.
    std::string sub =
        firstDifference(a.functions[k], b.functions[k],
                        where + "/" +
                            (b.functions[k].name.type == 0x08000010 ? narrow(b.functions[k].name.s)
                                                                    : "#" + std::to_string(k)));
    if (!sub.empty()) return sub;
  }
  if (a.functions.size() != b.functions.size())
    return diff("nested function count", std::to_string(a.functions.size()),
                std::to_string(b.functions.size()));
  return {};
}

// Entry point: checks the main function with no parent and returns every problem found.
inline std::vector<std::string> check(const Function& main) {
  std::vector<std::string> out;
  check(main, nullptr, "main", out);
  return out;
}

}  // namespace cnut

namespace cnut {

// UTF-8 (optionally with a byte-order mark) to UTF-16, as the tools read script sources.
inline std::u16string fromUtf8(const std::string& s) {
  std::u16string out;
  // A leading UTF-8 byte-order mark is skipped.
  size_t i = (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) ? 3 : 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    // Length comes from the lead byte; any byte that does not start a 1-, 2- or 3-byte sequence is
    // treated as a 4-byte lead.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (len > 1) {
      // 0x7F >> len keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3 bytes,
      // 0x07 for 4 bytes.
      cp = c & (0x7F >> len);
      // A sequence cut short by the end of input uses only the bytes present.
      for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    i += len;
    // Code points above the 16-bit range become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
    // giving 0xD83D and then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace cnut
