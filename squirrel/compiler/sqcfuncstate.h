// Per-function compilation state: instructions, literal pool, registers, locals, scopes, and the
// writer of the compiled closure format. Knows nothing of the VM.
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

  int traps = 0;                  // open try blocks at the current point
  std::vector<size_t> tailCalls;  // TAILCALL sites, turned back into CALL if the function is a generator

  // Literal pool (deduplicated).
  uint32_t literal(const Literal& l);

  // Emission.
  int emit(Op op, int a0 = 0, uint32_t a1 = 0, int a2 = 0, int a3 = 0);
  int pc() const { return static_cast<int>(code.size()); }
  Instr& last() { return code.back(); }
  // Sets the relative jump of the instruction at `at` so that it lands on `target`.
  void patchJump(int at, int target) { code[at].a1 = static_cast<uint32_t>(target - (at + 1)); }

  // Registers. The target stack holds the registers of partial results; temporaries are allocated
  // above everything live and freed in stack order.
  int pushTemp();
  void pushRegister(int reg) { targets.push_back(reg); }
  int popTarget();
  int topTarget() const { return targets.back(); }
  size_t targetCount() const { return targets.size(); }
  bool isLocalRegister(int reg) const;
  bool isTemp(int reg) const { return !isLocalRegister(reg); }

  // Locals and scopes.
  struct Local {
    std::u16string name;
    int reg;
    int startOp;
  };
  int findLocal(const std::u16string& n) const;
  // Turns the newest temporary into a local called n.
  int declareLocalFromTop(const std::u16string& n);
  // Adds a local in a fresh register (parameters and hidden locals).
  int declareLocal(const std::u16string& n);
  int findOuter(const std::u16string& n) const;

  struct Scope {
    size_t nlocals;
    int allocated;
  };
  Scope beginScope() const { return {locals.size(), allocated}; }
  void endScope(const Scope& s);

  void addLineInfo(int line, bool debugInfo, bool force);

  // Writes the prototype record, recursively.
  void write(std::vector<uint8_t>& out) const;

  int allocatedRegisters() const { return allocated; }

 private:
  std::vector<int> targets;
  std::vector<Local> locals;
  int allocated = 0;
  std::map<Literal, uint32_t> literalIndex;
  int lastLine = -1;
};

}  // namespace sqc
