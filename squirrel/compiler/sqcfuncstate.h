// Per-function compilation state: instructions (through a small peephole pass), literal pool,
// registers, locals, loop bookkeeping, and the writer of the compiled closure format. Knows nothing
// of the VM.
//
// Registers follow one stack: every live local and every pending temporary holds one slot, and a
// temporary is always the next free slot. The target stack lists the registers of the partial
// results of the expression being compiled (temporaries, locals and register 0 alike); popping a
// temporary frees the topmost slot. A script compiled here must be byte-identical to the game's
// compiled scripts made from the same source, so allocation order and the peephole rules are part of
// the format.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "squirrel/compiler/sqcopcodes.h"

namespace sqc {

struct Instr {
  uint32_t a1 = 0;
  uint8_t op = 0;
  uint8_t a0 = 0;
  uint8_t a2 = 0;
  uint8_t a3 = 0;
};

// A value of the literal pool or of an outer-value source: null, integer, float or string.
struct Literal {
  uint32_t type = kTypeNull;
  int32_t i = 0;
  uint32_t fbits = 0;
  std::u16string s;

  static Literal integer(int32_t v) {
    Literal l;
    l.type = kTypeInteger;
    l.i = v;
    return l;
  }
  static Literal floating(uint32_t bits) {
    Literal l;
    l.type = kTypeFloat;
    l.fbits = bits;
    return l;
  }
  static Literal string(std::u16string v) {
    Literal l;
    l.type = kTypeString;
    l.s = std::move(v);
    return l;
  }
  bool operator<(const Literal& o) const {
    return std::tie(type, i, fbits, s) < std::tie(o.type, o.i, o.fbits, o.s);
  }
};

struct OuterValue {
  uint32_t kind = 0;  // 0 local register, 1 symbol, 2 outer of the enclosing closure
  Literal src;
  std::u16string name;
};

struct LocalVarInfo {
  std::u16string name;
  uint32_t pos = 0;
  uint32_t startOp = 0;
  uint32_t endOp = 0;
};

struct LineInfo {
  int32_t line = 0;
  int32_t op = 0;
};

// Thrown by register allocation when a function needs more than 255 registers; the compiler turns
// it into a compile error.
struct RegisterOverflow {};
// Thrown when the register bookkeeping finds no operand where one must be; the compiler reports it
// as a compile error rather than reading past its stacks.
struct InternalError {};

class FuncState {
 public:
  FuncState(FuncState* enclosing, std::u16string source) : parent(enclosing), sourceName(std::move(source)) {}

  FuncState* parent;
  std::u16string sourceName;
  std::optional<std::u16string> name;  // none for anonymous functions

  std::vector<Literal> literals;
  std::vector<std::u16string> parameters;
  std::vector<OuterValue> outers;
  std::vector<LocalVarInfo> localVarInfos;
  std::vector<LineInfo> lineInfos;
  std::vector<int> defaultParams;
  std::vector<Instr> code;
  std::vector<std::unique_ptr<FuncState>> functions;
  int stackSize = 0;
  bool generator = false;
  bool varParams = false;

  int traps = 0;       // open try blocks at the current point
  int returnExp = -1;  // first instruction of the latest return expression (tail-call detection)
  // Open loops: the try blocks opened inside each (popped by break/continue), and the jumps still
  // waiting for their target.
  std::vector<int> breakTargets;
  std::vector<int> continueTargets;
  std::vector<int> unresolvedBreaks;
  std::vector<int> unresolvedContinues;

  // Literal pool: indexes in order of first use.
  uint32_t literal(const Literal& l);

  // Emission, through the peephole pass.
  void emit(Op op, int a0 = 0, int32_t a1 = 0, int a2 = 0, int a3 = 0);
  void emit(const Instr& i);
  // Index of the newest instruction (-1 when there is none).
  int currentPos() const { return static_cast<int>(code.size()) - 1; }
  // Sets field 0..3 (A0, A1, A2, A3) of the instruction at pos.
  void setParam(int pos, int field, int32_t value);
  // The next instruction is not merged with the newest one (it may be a jump target).
  void snoozeOpt() { optimization_ = false; }
  // Removes the newest n instructions (the step of a for loop is moved after its body).
  void popInstructions(int n) { code.resize(code.size() - static_cast<size_t>(n)); }

  // Registers.
  int pushTarget(int reg = -1);
  int popTarget();
  int topTarget() const {
    if (targets_.empty()) throw InternalError{};
    return targets_.back();
  }
  size_t targetCount() const { return targets_.size(); }
  // Number of slots in use (locals and pending temporaries).
  int slotCount() const { return static_cast<int>(vlocals_.size()); }
  // Frees every slot from n upwards; named locals among them get their debug records.
  void setSlotCount(int n);
  bool isLocal(int reg) const;

  // Locals, parameters, outer values.
  int pushLocalVariable(const std::u16string& n);
  int findLocal(const std::u16string& n) const;
  int findOuter(const std::u16string& n) const;
  void addOuterValue(const std::u16string& n);
  void addParameter(const std::u16string& n);

  // Records (line, next instruction) when the line changed or when forced; with lineOp a LINE
  // instruction marks it in the code too.
  void addLineInfos(int line, bool lineOp, bool force);

  // Writes the prototype record, recursively.
  void write(std::vector<uint8_t>& out) const;

 private:
  struct Slot {
    std::optional<std::u16string> name;  // none for a temporary
    int startOp = 0;
  };
  void grow();

  std::vector<int> targets_;
  std::vector<Slot> vlocals_;
  std::map<Literal, uint32_t> literalIndex_;
  int lastLine_ = 0;
  bool optimization_ = true;
};

}  // namespace sqc
