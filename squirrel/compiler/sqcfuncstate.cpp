/*
 * Holds the compile state of one script function and turns it into a serialized byte stream.
 * Literals are interned to indices, and instructions pass through a peephole step that may merge
 * each one into the instruction before it. A register stack is kept where named slots are locals
 * and unnamed slots are temporaries; pushTarget and popTarget must be paired, and setSlotCount
 * closes a scope and records each local's live range. Outer values are resolved against the parent
 * function's locals and outers. write runs once code generation is done: it emits tagged sections,
 * then recurses into nested functions.
 */
#include "squirrel/compiler/sqcfuncstate.h"

#include <cassert>

namespace sqc {

// Equal literals share one index. For example, interning 1, then "a", then 1 again returns 0, 1,
// 0, and the literals vector holds only two entries.
uint32_t FuncState::literal(const Literal& l) {
  auto it = literalIndex_.find(l);
  if (it != literalIndex_.end()) return it->second;
  uint32_t idx = static_cast<uint32_t>(literals.size());
  literals.push_back(l);
  literalIndex_.emplace(l, idx);
  return idx;
}

// a0, a2 and a3 are narrowed to 8 bits, so callers must pass values within 0..255. a1 keeps 32
// bits.
void FuncState::emit(Op op, int a0, int32_t a1, int a2, int a3) {
  Instr i;
  i.op = op;
  i.a0 = static_cast<uint8_t>(a0);
  i.a1 = static_cast<uint32_t>(a1);
  i.a2 = static_cast<uint8_t>(a2);
  i.a3 = static_cast<uint8_t>(a3);
  emit(i);
}

// The peephole pass: folds a literal load into the instruction that consumes it, merges loads,
// moves and null loads, retargets a result that is only moved, and turns a call whose result is
// returned at once into a tail call.
void FuncState::emit(const Instr& i) {
  const int size = static_cast<int>(code.size());
  // Only the last emitted instruction is considered. optimization_ is cleared only by the move
  // retarget below, so the instruction that follows a retarget is never merged into it.
  if (size > 0 && optimization_) {
    Instr& pi = code.back();
    switch (i.op) {
      case OP_RETURN:
        // Only when the call's own result is what is returned ("return (f(), x)" returns x).
        if (parent && i.a0 != kMaxRegisters && pi.op == OP_CALL && returnExp < size - 1 && pi.a0 == i.a1)
          pi.op = OP_TAILCALL;
        break;
      case OP_GET:
        // Turns the load of a temporary key into GETK. The load's literal index stays in a1, the
        // GET's object register moves to a2, and the GET's target becomes a0.
        if (pi.op == OP_LOAD && pi.a0 == i.a2 && !isLocal(pi.a0)) {
          pi.a2 = static_cast<uint8_t>(i.a1);
          pi.op = OP_GETK;
          pi.a0 = i.a0;
          return;
        }
        break;
      case OP_PREPCALL:
        // The load's literal stays in a1, while the target and the other two operands come from
        // the PREPCALL.
        if (pi.op == OP_LOAD && pi.a0 == i.a1 && !isLocal(pi.a0)) {
          pi.op = OP_PREPCALLK;
          pi.a0 = i.a0;
          pi.a2 = i.a2;
          pi.a3 = i.a3;
          return;
        }
        break;
      case OP_APPENDARRAY:
        // The literal index kept in a1 becomes the appended value. a2 and a3 are overwritten with
        // kMaxRegisters instead of being taken from i.
        if (pi.op == OP_LOAD && pi.a0 == i.a1 && !isLocal(pi.a0)) {
          pi.op = OP_APPENDARRAY;
          pi.a0 = i.a0;
          pi.a2 = kMaxRegisters;
          pi.a3 = kMaxRegisters;
          return;
        }
        break;
      case OP_MOVE:
        // Only a temporary's producer may be retargeted: a local declared from it ("local v = t[k],
        // w = v") must keep its value.
        if ((pi.op == OP_GET || pi.op == OP_ARITH || pi.op == OP_BITW) && pi.a0 == i.a1 && !isLocal(pi.a0)) {
          pi.a0 = i.a0;
          // Merging is switched off for the next instruction, because this one's target has
          // already been rewritten.
          optimization_ = false;
          return;
        }
        // Two consecutive moves become one DMOVE. The first move keeps a0 and a1, and the second's
        // target and source go into a2 and a3, so its source is cut to 8 bits.
        if (pi.op == OP_MOVE) {
          pi.op = OP_DMOVE;
          pi.a2 = i.a0;
          pi.a3 = static_cast<uint8_t>(i.a1);
          return;
        }
        break;
      case OP_LOAD:
        // The second literal index has to fit into 8-bit a3. For example, a second load of literal
        // 300 is emitted on its own, while the first load's index keeps its 32 bits in a1.
        if (pi.op == OP_LOAD && i.a1 < 256) {
          pi.op = OP_DLOAD;
          pi.a2 = i.a0;
          pi.a3 = static_cast<uint8_t>(i.a1);
          return;
        }
        break;
      case OP_EQ:
      case OP_NE:
        // The loaded literal is folded into the comparison. a3 becomes kMaxRegisters in place of
        // i's value.
        if (pi.op == OP_LOAD && pi.a0 == i.a1 && !isLocal(pi.a0)) {
          pi.op = i.op;
          pi.a0 = i.a0;
          pi.a2 = i.a2;
          pi.a3 = kMaxRegisters;
          return;
        }
        break;
      case OP_LOADNULLS:
        // Extends a run of nulls over adjacent registers. For example, a0 = 3 and a1 = 2 cover
        // registers 3 and 4, and a next LOADNULLS at 5 raises the count to 3. Each merge adds
        // exactly one.
        if (pi.op == OP_LOADNULLS && pi.a0 + pi.a1 == i.a0) {
          pi.a1 = pi.a1 + 1;
          return;
        }
        break;
      case OP_LINE:
        // For back-to-back LINE ops, the older op and the last line entry are dropped before the
        // new op is pushed. addLineInfos emits before it records, so the entry dropped is the
        // previous line's.
        if (pi.op == OP_LINE) {
          code.pop_back();
          lineInfos.pop_back();
        }
        break;
      default:
        break;
    }
  }
  // Any instruction that is appended on its own turns merging back on.
  optimization_ = true;
  code.push_back(i);
}

// Patches one operand of an already emitted instruction, narrowing it the same way emit does. Any
// field number other than 0, 1 or 2 writes a3.
void FuncState::setParam(int pos, int field, int32_t value) {
  Instr& i = code[static_cast<size_t>(pos)];
  switch (field) {
    case 0:
      i.a0 = static_cast<uint8_t>(value);
      break;
    case 1:
      i.a1 = static_cast<uint32_t>(value);
      break;
    case 2:
      i.a2 = static_cast<uint8_t>(value);
      break;
    default:
      i.a3 = static_cast<uint8_t>(value);
      break;
  }
}

void FuncState::grow() {
  // Fails before the slot count can exceed kMaxRegisters, so register numbers fit below that
  // limit.
  if (vlocals_.size() >= static_cast<size_t>(kMaxRegisters)) throw RegisterOverflow{};
}

// A negative reg allocates a new unnamed slot on top of the stack and raises stackSize, the
// high-water mark. A nonnegative reg is pushed as the target without allocating anything.
int FuncState::pushTarget(int reg) {
  if (reg < 0) {
    grow();
    reg = static_cast<int>(vlocals_.size());
    vlocals_.push_back(Slot{});
    if (static_cast<int>(vlocals_.size()) > stackSize) stackSize = static_cast<int>(vlocals_.size());
  }
  targets_.push_back(reg);
  return reg;
}

int FuncState::popTarget() {
  // A pop without a matching push means the compiler's own bookkeeping is broken, not the script.
  if (targets_.empty()) throw InternalError{};
  int reg = targets_.back();
  targets_.pop_back();
  // A temporary is always the topmost slot; locals and register 0 stay.
  if (static_cast<size_t>(reg) < vlocals_.size() && !vlocals_[static_cast<size_t>(reg)].name)
    vlocals_.pop_back();
  return reg;
}

// Shrinks the stack down to n slots. Each named slot that is removed leaves a debug record
// covering its register and the range from startOp to the current position. Temporaries go without
// a record, and an n at or above the size does nothing.
void FuncState::setSlotCount(int n) {
  while (static_cast<int>(vlocals_.size()) > n) {
    const Slot& s = vlocals_.back();
    if (s.name) {
      int end = currentPos();
      localVarInfos.push_back({*s.name, static_cast<uint32_t>(vlocals_.size() - 1),
                               static_cast<uint32_t>(s.startOp), static_cast<uint32_t>(end)});
    }
    vlocals_.pop_back();
  }
}

bool FuncState::isLocal(int reg) const {
  // Negative and out-of-range registers count as not local.
  return reg >= 0 && static_cast<size_t>(reg) < vlocals_.size() && vlocals_[static_cast<size_t>(reg)].name;
}

int FuncState::pushLocalVariable(const std::u16string& n) {
  grow();
  int pos = static_cast<int>(vlocals_.size());
  // The live range begins at the next instruction to be emitted, not at one already written.
  vlocals_.push_back(Slot{n, currentPos() + 1});
  if (static_cast<int>(vlocals_.size()) > stackSize) stackSize = static_cast<int>(vlocals_.size());
  return pos;
}

int FuncState::findLocal(const std::u16string& n) const {
  // Searches from the top down, so the most recently declared local wins over an outer one with
  // the same name. Returns -1 when the name is absent.
  for (size_t k = vlocals_.size(); k > 0; --k)
    if (vlocals_[k - 1].name && *vlocals_[k - 1].name == n) return static_cast<int>(k - 1);
  return -1;
}

int FuncState::findOuter(const std::u16string& n) const {
  for (size_t i = 0; i < outers.size(); ++i)
    if (outers[i].name == n) return static_cast<int>(i);
  return -1;
}

// Resolution order: first a local of the parent (kind 0, with its register), then one of the
// parent's outers (kind 2, with its index), and otherwise a lookup by name (kind 1). The top-level
// function has no parent, so it always takes kind 1.
void FuncState::addOuterValue(const std::u16string& n) {
  OuterValue o;
  o.name = n;
  int reg = parent ? parent->findLocal(n) : -1;
  int idx = parent && reg < 0 ? parent->findOuter(n) : -1;
  if (reg >= 0) {
    o.kind = 0;
    o.src = Literal::integer(reg);
  } else if (idx >= 0) {
    o.kind = 2;
    o.src = Literal::integer(idx);
  } else {
    o.kind = 1;
    o.src = Literal::string(n);
  }
  outers.push_back(std::move(o));
}

void FuncState::addParameter(const std::u16string& n) {
  pushLocalVariable(n);
  parameters.push_back(n);
}

void FuncState::addLineInfos(int line, bool lineOp, bool force) {
  // Repeats of the same line are skipped unless force is set. The recorded position is taken
  // before the LINE op is emitted, so it points at where that op goes.
  if (lastLine_ == line && !force) return;
  LineInfo li{line, currentPos() + 1};
  if (lineOp) emit(OP_LINE, 0, line);
  lineInfos.push_back(li);
  lastLine_ = line;
}

namespace {

void putU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }

// Little-endian. For example, 0x01020304 is written as 04 03 02 01.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 24));
}

// Writes a type word and then the payload. Strings are written as a count of UTF-16 units followed
// by each unit, low byte first. Types other than integer, float and string write only the type
// word.
void putObject(std::vector<uint8_t>& out, const Literal& l) {
  putU32(out, l.type);
  switch (l.type) {
    case kTypeInteger:
      putU32(out, static_cast<uint32_t>(l.i));
      break;
    case kTypeFloat:
      putU32(out, l.fbits);
      break;
    case kTypeString:
      putU32(out, static_cast<uint32_t>(l.s.size()));
      for (char16_t c : l.s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
      }
      break;
    default:
      break;
  }
}

void putString(std::vector<uint8_t>& out, const std::u16string& s) { putObject(out, Literal::string(s)); }

}  // namespace

// Every section opens with kTagPart, and all counts come before the contents, so a reader can size
// its tables first. Each instruction takes eight bytes, a1 as a 32-bit word and then op, a0, a2
// and a3. Nested functions follow in their own format, and stackSize and the two flag bytes come
// last.
void FuncState::write(std::vector<uint8_t>& out) const {
  putU32(out, kTagPart);
  putString(out, sourceName);
  if (name)
    putString(out, *name);
  else
    putObject(out, Literal{});
  putU32(out, kTagPart);
  putU32(out, static_cast<uint32_t>(literals.size()));
  putU32(out, static_cast<uint32_t>(parameters.size()));
  putU32(out, static_cast<uint32_t>(outers.size()));
  putU32(out, static_cast<uint32_t>(localVarInfos.size()));
  putU32(out, static_cast<uint32_t>(lineInfos.size()));
  putU32(out, static_cast<uint32_t>(defaultParams.size()));
  putU32(out, static_cast<uint32_t>(code.size()));
  putU32(out, static_cast<uint32_t>(functions.size()));
  putU32(out, kTagPart);
  for (const Literal& l : literals) putObject(out, l);
  putU32(out, kTagPart);
  for (const auto& p : parameters) putString(out, p);
  putU32(out, kTagPart);
  for (const OuterValue& o : outers) {
    putU32(out, o.kind);
    putObject(out, o.src);
    putString(out, o.name);
  }
  putU32(out, kTagPart);
  for (const LocalVarInfo& l : localVarInfos) {
    putString(out, l.name);
    putU32(out, l.pos);
    putU32(out, l.startOp);
    putU32(out, l.endOp);
  }
  putU32(out, kTagPart);
  for (const LineInfo& l : lineInfos) {
    putU32(out, static_cast<uint32_t>(l.line));
    putU32(out, static_cast<uint32_t>(l.op));
  }
  putU32(out, kTagPart);
  for (int d : defaultParams) putU32(out, static_cast<uint32_t>(d));
  putU32(out, kTagPart);
  for (const Instr& i : code) {
    putU32(out, i.a1);
    putU8(out, i.op);
    putU8(out, i.a0);
    putU8(out, i.a2);
    putU8(out, i.a3);
  }
  putU32(out, kTagPart);
  for (const auto& f : functions) f->write(out);
  putU32(out, static_cast<uint32_t>(stackSize));
  putU8(out, generator ? 1 : 0);
  putU8(out, varParams ? 1 : 0);
}

}  // namespace sqc
