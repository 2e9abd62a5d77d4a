#include "squirrel/compiler/sqcfuncstate.h"

#include <cassert>

namespace sqc {

uint32_t FuncState::literal(const Literal& l) {
  auto it = literalIndex.find(l);
  if (it != literalIndex.end()) return it->second;
  uint32_t idx = static_cast<uint32_t>(literals.size());
  literals.push_back(l);
  literalIndex.emplace(l, idx);
  return idx;
}

int FuncState::emit(Op op, int a0, uint32_t a1, int a2, int a3) {
  Instr i;
  i.op = op;
  i.a0 = static_cast<uint8_t>(a0);
  i.a1 = a1;
  i.a2 = static_cast<uint8_t>(a2);
  i.a3 = static_cast<uint8_t>(a3);
  code.push_back(i);
  return pc() - 1;
}

int FuncState::pushTemp() {
  if (allocated >= kMaxRegisters) throw RegisterOverflow{};
  int r = allocated++;
  if (allocated > stackSize) stackSize = allocated;
  targets.push_back(r);
  return r;
}

int FuncState::popTarget() {
  assert(!targets.empty());
  int r = targets.back();
  targets.pop_back();
  if (!isLocalRegister(r)) {
    assert(r == allocated - 1);
    allocated--;
  }
  return r;
}

bool FuncState::isLocalRegister(int reg) const {
  for (auto it = locals.rbegin(); it != locals.rend(); ++it)
    if (it->reg == reg) return true;
  return false;
}

int FuncState::findLocal(const std::u16string& n) const {
  for (auto it = locals.rbegin(); it != locals.rend(); ++it)
    if (it->name == n) return it->reg;
  return -1;
}

int FuncState::declareLocalFromTop(const std::u16string& n) {
  int r = targets.back();
  assert(r == allocated - 1);
  targets.pop_back();
  locals.push_back({n, r, pc()});
  return r;
}

int FuncState::declareLocal(const std::u16string& n) {
  pushTemp();
  return declareLocalFromTop(n);
}

int FuncState::findOuter(const std::u16string& n) const {
  for (size_t i = 0; i < outers.size(); ++i)
    if (outers[i].name == n) return static_cast<int>(i);
  return -1;
}

void FuncState::endScope(const Scope& s) {
  int end = pc() - 1;
  while (locals.size() > s.nlocals) {
    const Local& l = locals.back();
    localVarInfos.push_back({l.name, static_cast<uint32_t>(l.reg), static_cast<uint32_t>(l.startOp),
                             static_cast<uint32_t>(end < 0 ? 0 : end)});
    locals.pop_back();
  }
  allocated = s.allocated;
}

void FuncState::addLineInfo(int line, bool debugInfo, bool force) {
  if (!force && line == lastLine) return;
  lastLine = line;
  if (debugInfo) {
    if (!lineInfos.empty() && !code.empty() && code.back().op == OP_LINE && lineInfos.back().op == pc() - 1) {
      lineInfos.back().line = line;
      code.back().a1 = static_cast<uint32_t>(line);
      return;
    }
    lineInfos.push_back({line, pc()});
    emit(OP_LINE, 0, static_cast<uint32_t>(line));
    return;
  }
  if (!lineInfos.empty() && lineInfos.back().op == pc()) {
    lineInfos.back().line = line;
    return;
  }
  lineInfos.push_back({line, pc()});
}

namespace {

void putU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 24));
}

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
