#include "squirrel/compiler/sqcompiler.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "squirrel/compiler/sqcfuncstate.h"
#include "squirrel/compiler/sqclexer.h"
#include "squirrel/compiler/sqcopcodes.h"

namespace sqc {

namespace {

struct CompileFailure {
  std::u16string message;
  int line;
  int column;
};

std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// What an expression left on the target stack.
//   Value: one entry, the register holding the value (a temporary or a local).
//   Local: one entry, the local's register (assignable).
//   Slot:  two entries, container and key (assignable, callable as a method).
//   Outer: one entry, a temporary loaded from an outer value (read-only).
enum class EK { Value, Local, Slot, Outer };

struct Expr {
  EK kind = EK::Value;
};

struct LoopCtx {
  bool isSwitch = false;
  int traps = 0;  // open try blocks of the function when the loop began
  std::vector<int> breaks;
  std::vector<int> continues;
};

struct ConstValue {
  bool isEnum = false;
  Literal value;
  std::map<std::u16string, Literal> members;
};

// Nesting allowed for statements and expressions; keeps hostile input from exhausting the stack.
constexpr int kMaxNesting = 500;

class Compiler {
 public:
  Compiler(std::u16string_view src, std::u16string_view sourceName, bool debugInfo)
      : lex_(src), sourceName_(sourceName), debug_(debugInfo) {}

  bool run(std::vector<uint8_t>& out, CompileError& err) {
    try {
      FuncState main(nullptr, sourceName_);
      main.name = u"main";
      fs_ = &main;
      FuncState::Scope outer = main.beginScope();
      main.parameters.push_back(u"this");
      main.declareLocal(u"this");
      next();
      FuncState::Scope body = main.beginScope();
      while (tok() != TK_EOF) statement();
      main.endScope(body);
      finishFunction(main, lex_.tokenLine);
      main.endScope(outer);
      out.clear();
      out.push_back(0xFA);
      out.push_back(0xFA);
      putU32(out, kTagHead);
      putU32(out, 2);
      main.write(out);
      putU32(out, kTagTail);
      return true;
    } catch (const CompileFailure& f) {
      err.message = f.message;
      err.line = f.line;
      err.column = f.column;
    } catch (const RegisterOverflow&) {
      err.message = u"internal compiler error: too many locals";
      err.line = lex_.line();
      err.column = lex_.column();
    }
    out.clear();
    return false;
  }

 private:
  static void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  // ---- tokens -------------------------------------------------------------------------------

  int tok() const { return lex_.token; }

  void next() {
    try {
      lex_.next();
    } catch (const LexError& e) {
      throw CompileFailure{e.message, lex_.line(), lex_.column()};
    }
  }

  [[noreturn]] void error(const std::u16string& msg) {
    throw CompileFailure{msg, lex_.line(), lex_.column()};
  }

  [[noreturn]] void expected(int t) { error(u"expected '" + widen(Lexer::tokenText(t)) + u"'"); }

  void expect(int t) {
    if (tok() != t) expected(t);
    next();
  }

  std::u16string expectIdentifier() {
    if (tok() != TK_IDENTIFIER) expected(TK_IDENTIFIER);
    std::u16string s = lex_.stringValue;
    next();
    return s;
  }

  bool isEndOfStatement() const {
    return lex_.newlineBefore || tok() == ';' || tok() == '}' || tok() == TK_EOF;
  }

  void optionalSemicolon() {
    if (tok() == ';') {
      next();
      return;
    }
    if (!isEndOfStatement()) error(u"end of statement expected (; or lf)");
  }

  struct DepthGuard {
    explicit DepthGuard(Compiler& c) : c(c) {
      if (++c.depth_ > kMaxNesting) c.error(u"nesting too deep");
    }
    ~DepthGuard() { --c.depth_; }
    Compiler& c;
  };

  // ---- emission helpers ---------------------------------------------------------------------

  FuncState& fs() { return *fs_; }

  void patchHere(int at) {
    fs().patchJump(at, fs().pc());
    lastTarget_[fs_] = fs().pc();
  }

  bool isJumpTarget(int pc) {
    auto it = lastTarget_.find(fs_);
    return it != lastTarget_.end() && it->second == pc;
  }

  // Makes sure the newest entry is a temporary of its own (locals are copied).
  int ensureTemp() {
    int r = fs().topTarget();
    if (fs().isLocalRegister(r)) {
      fs().popTarget();
      int t = fs().pushTemp();
      fs().emit(OP_MOVE, t, static_cast<uint32_t>(r));
      return t;
    }
    return r;
  }

  void loadLiteral(const Literal& l) {
    int t = fs().pushTemp();
    switch (l.type) {
      case kTypeInteger:
        if (l.i >= 0)
          fs().emit(OP_LOADINT, t, static_cast<uint32_t>(l.i));
        else
          fs().emit(OP_LOAD, t, fs().literal(l));
        break;
      case kTypeFloat:
        fs().emit(OP_LOADFLOAT, t, l.fbits);
        break;
      case kTypeString:
        fs().emit(OP_LOAD, t, fs().literal(l));
        break;
      default:
        fs().emit(OP_LOADNULLS, t, 1);
        break;
    }
  }

  void loadString(const std::u16string& s) { loadLiteral(Literal::string(s)); }

  // If the key register was just loaded from a literal, returns that literal and drops the load.
  std::optional<uint32_t> takeLiteralKey(int keyReg) {
    FuncState& f = fs();
    if (f.code.empty() || isJumpTarget(f.pc())) return std::nullopt;
    const Instr& last = f.last();
    if (last.op != OP_LOAD || last.a0 != keyReg || f.isLocalRegister(keyReg)) return std::nullopt;
    uint32_t lit = last.a1;
    f.code.pop_back();
    return lit;
  }

  // Turns a slot into a value; other kinds already are one.
  void deref(Expr& e) {
    if (e.kind == EK::Slot) {
      int k = fs().popTarget();
      int o = fs().popTarget();
      auto lit = takeLiteralKey(k);
      int d = fs().pushTemp();
      if (lit)
        fs().emit(OP_GETK, d, *lit, o);
      else
        fs().emit(OP_GET, d, static_cast<uint32_t>(o), k);
    }
    e.kind = EK::Value;
  }

  void discard(Expr& e) {
    deref(e);
    fs().popTarget();
  }

  // ---- statements ---------------------------------------------------------------------------

  void statement() {
    DepthGuard guard(*this);
    fs().addLineInfo(lex_.tokenLine, debug_, false);
    switch (tok()) {
      case ';':
        next();
        return;
      case TK_IF:
        ifStatement();
        return;
      case TK_WHILE:
        whileStatement();
        return;
      case TK_DO:
        doWhileStatement();
        return;
      case TK_FOR:
        forStatement();
        return;
      case TK_FOREACH:
        foreachStatement();
        return;
      case TK_SWITCH:
        switchStatement();
        return;
      case TK_LOCAL:
        localDeclaration();
        optionalSemicolon();
        return;
      case TK_RETURN:
        returnStatement();
        return;
      case TK_YIELD:
        yieldStatement();
        return;
      case TK_BREAK:
        breakStatement();
        return;
      case TK_CONTINUE:
        continueStatement();
        return;
      case TK_FUNCTION:
        functionStatement();
        return;
      case TK_CLASS:
        classStatement();
        return;
      case TK_ENUM:
        enumStatement();
        return;
      case TK_CONST:
        constStatement();
        return;
      case TK_TRY:
        tryStatement();
        return;
      case TK_THROW: {
        next();
        Expr e = commaExpression();
        deref(e);
        int r = fs().popTarget();
        fs().emit(OP_THROW, r);
        optionalSemicolon();
        return;
      }
      case '{': {
        next();
        FuncState::Scope s = fs().beginScope();
        while (tok() != '}' && tok() != TK_EOF) statement();
        expect('}');
        fs().endScope(s);
        return;
      }
      default: {
        Expr e = commaExpression();
        discard(e);
        optionalSemicolon();
        return;
      }
    }
  }

  // A statement that is the body of another one gets its own scope.
  void scopedStatement() {
    FuncState::Scope s = fs().beginScope();
    statement();
    fs().endScope(s);
  }

  void ifStatement() {
    next();
    expect('(');
    Expr c = commaExpression();
    deref(c);
    expect(')');
    int cr = fs().popTarget();
    int jz = fs().emit(OP_JZ, cr);
    scopedStatement();
    if (tok() == TK_ELSE) {
      int jmp = fs().emit(OP_JMP);
      patchHere(jz);
      next();
      scopedStatement();
      patchHere(jmp);
    } else {
      patchHere(jz);
    }
  }

  void beginLoop(bool isSwitch) {
    LoopCtx c;
    c.isSwitch = isSwitch;
    c.traps = fs().traps;
    loops_.push_back(std::move(c));
  }

  void endLoop(int breakTarget, int continueTarget) {
    LoopCtx c = std::move(loops_.back());
    loops_.pop_back();
    for (int j : c.breaks) fs().patchJump(j, breakTarget);
    if (breakTarget == fs().pc()) lastTarget_[fs_] = breakTarget;
    for (int j : c.continues) fs().patchJump(j, continueTarget);
  }

  void whileStatement() {
    next();
    int condStart = fs().pc();
    expect('(');
    Expr c = commaExpression();
    deref(c);
    expect(')');
    int jz = fs().emit(OP_JZ, fs().popTarget());
    beginLoop(false);
    scopedStatement();
    int jmp = fs().emit(OP_JMP);
    fs().patchJump(jmp, condStart);
    patchHere(jz);
    endLoop(fs().pc(), condStart);
  }

  void doWhileStatement() {
    next();
    int bodyStart = fs().pc();
    beginLoop(false);
    scopedStatement();
    expect(TK_WHILE);
    int condStart = fs().pc();
    expect('(');
    Expr c = commaExpression();
    deref(c);
    expect(')');
    int jnz = fs().emit(OP_JNZ, fs().popTarget());
    fs().patchJump(jnz, bodyStart);
    endLoop(fs().pc(), condStart);
    optionalSemicolon();
  }

  void forStatement() {
    next();
    expect('(');
    FuncState::Scope scope = fs().beginScope();
    if (tok() == TK_LOCAL) {
      localDeclaration();
    } else if (tok() != ';') {
      Expr e = commaExpression();
      discard(e);
    }
    expect(';');
    int condStart = fs().pc();
    int jz = -1;
    if (tok() != ';') {
      Expr c = commaExpression();
      deref(c);
      jz = fs().emit(OP_JZ, fs().popTarget());
    }
    expect(';');
    int stepStart = fs().pc();
    if (tok() != ')') {
      Expr e = commaExpression();
      discard(e);
    }
    expect(')');
    // The step runs after the body: move its code there.
    std::vector<Instr> step(fs().code.begin() + stepStart, fs().code.end());
    fs().code.resize(static_cast<size_t>(stepStart));
    beginLoop(false);
    scopedStatement();
    int continueTarget = fs().pc();
    lastTarget_[fs_] = continueTarget;
    for (const Instr& i : step) fs().code.push_back(i);
    int jmp = fs().emit(OP_JMP);
    fs().patchJump(jmp, condStart);
    if (jz >= 0) patchHere(jz);
    endLoop(fs().pc(), continueTarget);
    fs().endScope(scope);
  }

  void foreachStatement() {
    next();
    expect('(');
    std::u16string keyName = u"@INDEX@";
    std::u16string valName = expectIdentifier();
    if (tok() == ',') {
      next();
      keyName = valName;
      valName = expectIdentifier();
    }
    expect(TK_IN);
    Expr e = expression();
    deref(e);
    expect(')');
    int container = ensureTemp();
    FuncState::Scope scope = fs().beginScope();
    int k = fs().declareLocal(keyName);
    fs().declareLocal(valName);
    fs().declareLocal(u"@ITERATOR@");
    fs().emit(OP_LOADNULLS, k, 3);
    int fe = fs().emit(OP_FOREACH, container, 0, k);
    fs().emit(OP_POSTFOREACH, container, 0, k);
    beginLoop(false);
    scopedStatement();
    int jmp = fs().emit(OP_JMP);
    fs().patchJump(jmp, fe);
    uint32_t d = static_cast<uint32_t>(jmp - fe);
    fs().code[fe].a1 = d;
    fs().code[fe + 1].a1 = d;
    lastTarget_[fs_] = fs().pc();
    endLoop(fs().pc(), fe);
    fs().endScope(scope);
    fs().popTarget();
  }

  void switchStatement() {
    next();
    expect('(');
    Expr e = commaExpression();
    deref(e);
    expect(')');
    expect('{');
    int subject = fs().topTarget();
    int toNext = -1;
    beginLoop(true);
    while (tok() == TK_CASE) {
      int skipTest = -1;
      if (toNext >= 0) {
        skipTest = fs().emit(OP_JMP);
        patchHere(toNext);
      }
      next();
      Expr v = expression();
      deref(v);
      expect(':');
      int vr = fs().popTarget();
      int t = fs().pushTemp();
      fs().emit(OP_EQ, t, static_cast<uint32_t>(vr), subject, 0);
      toNext = fs().emit(OP_JZ, t);
      fs().popTarget();
      if (skipTest >= 0) patchHere(skipTest);
      FuncState::Scope s = fs().beginScope();
      while (tok() != TK_CASE && tok() != TK_DEFAULT && tok() != '}' && tok() != TK_EOF) statement();
      fs().endScope(s);
    }
    if (tok() == TK_DEFAULT) {
      next();
      expect(':');
      if (toNext >= 0) {
        patchHere(toNext);
        toNext = -1;
      }
      FuncState::Scope s = fs().beginScope();
      while (tok() != '}' && tok() != TK_EOF) statement();
      fs().endScope(s);
    }
    expect('}');
    if (toNext >= 0) patchHere(toNext);
    endLoop(fs().pc(), 0);
    fs().popTarget();
  }

  void emitPopTraps(int n) {
    if (n > 0) fs().emit(OP_POPTRAP, n);
  }

  void breakStatement() {
    next();
    if (loops_.empty()) error(u"'break' has to be in a loop block");
    LoopCtx& c = loops_.back();
    emitPopTraps(fs().traps - c.traps);
    c.breaks.push_back(fs().emit(OP_JMP));
    optionalSemicolon();
  }

  void continueStatement() {
    next();
    LoopCtx* c = nullptr;
    for (auto it = loops_.rbegin(); it != loops_.rend(); ++it) {
      if (!it->isSwitch) {
        c = &*it;
        break;
      }
    }
    if (!c) error(u"'continue' has to be in a loop block");
    emitPopTraps(fs().traps - c->traps);
    c->continues.push_back(fs().emit(OP_JMP));
    optionalSemicolon();
  }

  void returnStatement() {
    next();
    if (!isEndOfStatement()) {
      int start = fs().pc();
      Expr e = commaExpression();
      deref(e);
      int r = fs().topTarget();
      FuncState& f = fs();
      // Only a call made by this very expression can become a tail call.
      if (f.traps == 0 && f.parent != nullptr && f.pc() > start && f.last().op == OP_CALL &&
          f.last().a0 == r && !isJumpTarget(f.pc())) {
        f.last().op = OP_TAILCALL;
        f.tailCalls.push_back(static_cast<size_t>(f.pc() - 1));
      }
      emitPopTraps(f.traps);
      f.emit(OP_RETURN, 1, static_cast<uint32_t>(r));
      f.popTarget();
    } else {
      emitPopTraps(fs().traps);
      fs().emit(OP_RETURN, 0xFF, 0);
    }
    optionalSemicolon();
  }

  void yieldStatement() {
    next();
    fs().generator = true;
    if (!isEndOfStatement()) {
      Expr e = commaExpression();
      deref(e);
      fs().emit(OP_YIELD, 1, static_cast<uint32_t>(fs().popTarget()));
    } else {
      fs().emit(OP_YIELD, 0xFF, 0);
    }
    optionalSemicolon();
  }

  void localDeclaration() {
    next();
    for (;;) {
      std::u16string name = expectIdentifier();
      if (tok() == '=') {
        next();
        Expr e = expression();
        deref(e);
        ensureTemp();
      } else {
        int t = fs().pushTemp();
        fs().emit(OP_LOADNULLS, t, 1);
      }
      fs().declareLocalFromTop(name);
      if (tok() != ',') break;
      next();
    }
  }

  void tryStatement() {
    next();
    int catchReg = fs().allocatedRegisters();
    int trap = fs().emit(OP_PUSHTRAP, catchReg, 0);
    fs().traps++;
    scopedStatement();
    fs().traps--;
    fs().emit(OP_POPTRAP, 1);
    int jmp = fs().emit(OP_JMP);
    patchHere(trap);
    expect(TK_CATCH);
    expect('(');
    std::u16string name = expectIdentifier();
    expect(')');
    FuncState::Scope s = fs().beginScope();
    fs().declareLocal(name);
    scopedStatement();
    fs().endScope(s);
    patchHere(jmp);
  }

  void functionStatement() {
    next();
    fs().pushRegister(0);
    std::u16string name = expectIdentifier();
    loadString(name);
    while (tok() == TK_DOUBLE_COLON) {
      next();
      Expr slot{EK::Slot};
      deref(slot);
      name = expectIdentifier();
      loadString(name);
    }
    createFunction(name);
    emitNewSlotAndPop();
  }

  // Stack: container, key, value -> container[key] <- value; nothing left.
  void emitNewSlotAndPop() {
    int v = fs().popTarget();
    int k = fs().popTarget();
    int o = fs().popTarget();
    int d = fs().pushTemp();
    fs().emit(OP_NEWSLOT, d, static_cast<uint32_t>(o), k, v);
    fs().popTarget();
  }

  void classStatement() {
    next();
    if (tok() != TK_IDENTIFIER) error(u"invalid class name");
    if (fs().findLocal(lex_.stringValue) >= 0)
      error(u"cannot create a class in a local with the syntax(class <local>)");
    fs().pushRegister(0);
    loadString(expectIdentifier());
    while (tok() == '.') {
      next();
      Expr slot{EK::Slot};
      deref(slot);
      loadString(expectIdentifier());
    }
    classExpression();
    emitNewSlotAndPop();
  }

  Literal scalar() {
    switch (tok()) {
      case TK_INTEGER: {
        Literal l = Literal::integer(lex_.intValue);
        next();
        return l;
      }
      case TK_FLOAT: {
        uint32_t bits;
        std::memcpy(&bits, &lex_.floatValue, 4);
        next();
        return Literal::floating(bits);
      }
      case TK_STRING_LITERAL: {
        Literal l = Literal::string(lex_.stringValue);
        next();
        return l;
      }
      case '-': {
        next();
        if (tok() == TK_INTEGER) {
          Literal l = Literal::integer(static_cast<int32_t>(0u - static_cast<uint32_t>(lex_.intValue)));
          next();
          return l;
        }
        if (tok() == TK_FLOAT) {
          float f = -lex_.floatValue;
          uint32_t bits;
          std::memcpy(&bits, &f, 4);
          next();
          return Literal::floating(bits);
        }
        break;
      }
      default:
        break;
    }
    error(u"scalar expected : integer,float or string");
  }

  void constStatement() {
    next();
    std::u16string name = expectIdentifier();
    expect('=');
    ConstValue c;
    c.value = scalar();
    consts_[name] = c;
    optionalSemicolon();
  }

  void enumStatement() {
    next();
    std::u16string name = expectIdentifier();
    expect('{');
    ConstValue c;
    c.isEnum = true;
    int32_t autoValue = 0;
    while (tok() != '}') {
      std::u16string key = expectIdentifier();
      Literal val;
      if (tok() == '=') {
        next();
        val = scalar();
      } else {
        val = Literal::integer(autoValue++);
      }
      c.members[key] = val;
      if (tok() == ',') next();
    }
    next();
    consts_[name] = c;
  }

  // ---- functions and classes ----------------------------------------------------------------

  void finishFunction(FuncState& f, int endLine) {
    f.addLineInfo(endLine, debug_, true);
    f.emit(OP_RETURN, 0xFF, 0);
    if (f.generator)
      for (size_t i : f.tailCalls) f.code[i].op = OP_CALL;
  }

  // Parses "(params) [: (outers)] body" and leaves the new closure in a temporary.
  void createFunction(std::optional<std::u16string> name) {
    FuncState* parent = fs_;
    auto child = std::make_unique<FuncState>(parent, sourceName_);
    child->name = std::move(name);
    std::vector<LoopCtx> savedLoops;
    std::swap(savedLoops, loops_);

    expect('(');
    FuncState::Scope paramScope = child->beginScope();
    child->parameters.push_back(u"this");
    child->declareLocal(u"this");
    int defaults = 0;
    while (tok() != ')') {
      if (tok() == TK_VARPARAMS) {
        if (defaults > 0)
          error(u"function with default parameters cannot have variable number of parameters");
        child->varParams = true;
        next();
        if (tok() != ')') expected(')');
        break;
      }
      std::u16string p = expectIdentifier();
      child->parameters.push_back(p);
      child->declareLocal(p);
      if (tok() == '=') {
        next();
        // Default values are computed by the enclosing function just before the closure is made.
        Expr d = expression();
        deref(d);
        child->defaultParams.push_back(ensureTemp());
        defaults++;
      } else if (defaults > 0) {
        error(u"expected '='");
      }
      if (tok() == ',') {
        next();
      } else if (tok() != ')') {
        error(u"expected ')' or ','");
      }
    }
    expect(')');
    if (tok() == ':') {
      next();
      expect('(');
      while (tok() != ')') {
        std::u16string n = expectIdentifier();
        OuterValue o;
        o.name = n;
        int reg = parent->findLocal(n);
        int idx = reg < 0 ? parent->findOuter(n) : -1;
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
        child->outers.push_back(o);
        if (tok() == ',')
          next();
        else if (tok() != ')')
          error(u"expected ')' or ','");
      }
      next();
    }

    fs_ = child.get();
    statement();
    finishFunction(*child, lex_.prevTokenLine);
    child->endScope(paramScope);
    fs_ = parent;
    std::swap(savedLoops, loops_);

    uint32_t index = static_cast<uint32_t>(parent->functions.size());
    parent->functions.push_back(std::move(child));
    for (int i = 0; i < defaults; ++i) parent->popTarget();
    int d = parent->pushTemp();
    parent->emit(OP_CLOSURE, d, index, 0);
  }

  // Parses one member of a table or class body ("function f", "constructor", "[k] = v" or "name = v")
  // and leaves its key and value as the two topmost targets.
  void slotKeyValue() {
    switch (tok()) {
      case TK_FUNCTION:
      case TK_CONSTRUCTOR: {
        std::u16string name = u"constructor";
        bool isFunction = tok() == TK_FUNCTION;
        next();
        if (isFunction) name = expectIdentifier();
        loadString(name);
        createFunction(name);
        break;
      }
      case '[': {
        next();
        Expr k = commaExpression();
        deref(k);
        ensureTemp();
        expect(']');
        expect('=');
        Expr v = expression();
        deref(v);
        ensureTemp();
        break;
      }
      default: {
        loadString(expectIdentifier());
        expect('=');
        Expr v = expression();
        deref(v);
        ensureTemp();
        break;
      }
    }
  }

  // Parses "k = v" entries up to the terminator into the table in register `table`; returns the count.
  int tableBody(int table, int terminator) {
    int count = 0;
    while (tok() != terminator) {
      slotKeyValue();
      int v = fs().popTarget();
      int k = fs().popTarget();
      fs().emit(OP_NEWSLOTA, 0, static_cast<uint32_t>(table), k, v);
      count++;
      if (tok() == ',') next();
    }
    next();
    return count;
  }

  int attributeTable() {
    next();  // "</"
    int t = fs().pushTemp();
    int nt = fs().emit(OP_NEWTABLE, t, 0);
    fs().code[nt].a1 = static_cast<uint32_t>(tableBody(t, TK_ATTR_CLOSE));
    return t;
  }

  // "[extends e] [</ attrs />] { members }": leaves the class in a temporary.
  void classExpression() {
    int cls = fs().pushTemp();
    int base = -1;
    int attrs = 0xFF;
    int pushed = 0;
    if (tok() == TK_EXTENDS) {
      next();
      Expr b = expression();
      deref(b);
      base = ensureTemp();
      pushed++;
    }
    if (tok() == TK_ATTR_OPEN) {
      attrs = attributeTable();
      pushed++;
    }
    fs().emit(OP_CLASS, cls, static_cast<uint32_t>(base), attrs, 0);
    for (int i = 0; i < pushed; ++i) fs().popTarget();
    expect('{');
    while (tok() != '}') {
      int memberAttrs = -1;
      if (tok() == TK_ATTR_OPEN) memberAttrs = attributeTable();
      bool isStatic = false;
      if (tok() == TK_STATIC) {
        isStatic = true;
        next();
      }
      slotKeyValue();
      int v = fs().popTarget();
      int k = fs().popTarget();
      int flags = (memberAttrs >= 0 ? kNewSlotAttributes : 0) | (isStatic ? kNewSlotStatic : 0);
      fs().emit(OP_NEWSLOTA, flags, static_cast<uint32_t>(cls), k, v);
      if (memberAttrs >= 0) fs().popTarget();
      if (tok() == ';') next();
    }
    next();
  }

  // ---- expressions --------------------------------------------------------------------------

  Expr commaExpression() {
    Expr e = expression();
    while (tok() == ',') {
      next();
      discard(e);
      e = expression();
    }
    return e;
  }

  Expr expression() {
    DepthGuard guard(*this);
    Expr e = logicalOr();
    switch (tok()) {
      case '=':
      case TK_NEWSLOT:
      case TK_PLUSEQ:
      case TK_MINUSEQ:
      case TK_MULEQ:
      case TK_DIVEQ:
      case TK_MODEQ: {
        int op = tok();
        if (e.kind == EK::Outer) error(u"free variables cannot be modified");
        if (e.kind == EK::Value) error(u"can't assign expression");
        if (op == TK_NEWSLOT && e.kind == EK::Local) error(u"can't 'create' a local slot");
        next();
        Expr r = expression();
        deref(r);
        int v = fs().popTarget();
        if (e.kind == EK::Local) {
          int l = fs().topTarget();
          if (op == '=') {
            if (l != v) fs().emit(OP_MOVE, l, static_cast<uint32_t>(v));
          } else {
            fs().popTarget();
            int d = fs().pushTemp();
            fs().emit(OP_COMPARITHL, d, static_cast<uint32_t>(l), v, arithChar(op));
          }
        } else {
          int k = fs().popTarget();
          int o = fs().popTarget();
          int d = fs().pushTemp();
          if (op == '=')
            fs().emit(OP_SET, d, static_cast<uint32_t>(o), k, v);
          else if (op == TK_NEWSLOT)
            fs().emit(OP_NEWSLOT, d, static_cast<uint32_t>(o), k, v);
          else
            fs().emit(OP_COMPARITH, d, (static_cast<uint32_t>(o) << 16) | static_cast<uint32_t>(v), k,
                      arithChar(op));
        }
        return Expr{EK::Value};
      }
      case '?': {
        next();
        deref(e);
        int c = fs().popTarget();
        int jz = fs().emit(OP_JZ, c);
        int t = fs().pushTemp();
        Expr x = expression();
        deref(x);
        int xr = fs().popTarget();
        if (xr != t) fs().emit(OP_MOVE, t, static_cast<uint32_t>(xr));
        int jmp = fs().emit(OP_JMP);
        patchHere(jz);
        expect(':');
        Expr y = expression();
        deref(y);
        int yr = fs().popTarget();
        if (yr != t) fs().emit(OP_MOVE, t, static_cast<uint32_t>(yr));
        patchHere(jmp);
        return Expr{EK::Value};
      }
      default:
        return e;
    }
  }

  static int arithChar(int op) {
    switch (op) {
      case TK_PLUSEQ:
        return '+';
      case TK_MINUSEQ:
        return '-';
      case TK_MULEQ:
        return '*';
      case TK_DIVEQ:
        return '/';
      default:
        return '%';
    }
  }

  void binary(Op op, int a3) {
    int r = fs().popTarget();
    int l = fs().popTarget();
    int d = fs().pushTemp();
    fs().emit(op, d, static_cast<uint32_t>(r), l, a3);
  }

  // a && b / a || b: the result register receives a, and b when a does not decide.
  void shortCircuit(Expr& l, Op op, Expr (Compiler::*right)()) {
    deref(l);
    next();
    int src = fs().popTarget();
    int t = fs().pushTemp();
    int j = fs().emit(op, t, 0, src);
    Expr r = (this->*right)();
    deref(r);
    int rr = fs().popTarget();
    if (rr != t) fs().emit(OP_MOVE, t, static_cast<uint32_t>(rr));
    patchHere(j);
    l.kind = EK::Value;
  }

  Expr logicalOr() {
    DepthGuard guard(*this);
    Expr e = logicalAnd();
    while (tok() == TK_OR) shortCircuit(e, OP_OR, &Compiler::logicalOr);
    return e;
  }

  Expr logicalAnd() {
    DepthGuard guard(*this);
    Expr e = bitOr();
    for (;;) {
      switch (tok()) {
        case TK_AND:
          shortCircuit(e, OP_AND, &Compiler::logicalAnd);
          break;
        case TK_IN:
        case TK_INSTANCEOF: {
          Op op = tok() == TK_IN ? OP_EXISTS : OP_INSTANCEOF;
          deref(e);
          next();
          Expr r = bitOr();
          deref(r);
          binary(op, 0);
          break;
        }
        default:
          return e;
      }
    }
  }

  Expr bitOr() {
    Expr e = bitXor();
    while (tok() == '|') {
      deref(e);
      next();
      Expr r = bitXor();
      deref(r);
      binary(OP_BITW, BW_OR);
    }
    return e;
  }

  Expr bitXor() {
    Expr e = bitAnd();
    while (tok() == '^') {
      deref(e);
      next();
      Expr r = bitAnd();
      deref(r);
      binary(OP_BITW, BW_XOR);
    }
    return e;
  }

  Expr bitAnd() {
    Expr e = comparison();
    while (tok() == '&') {
      deref(e);
      next();
      Expr r = comparison();
      deref(r);
      binary(OP_BITW, BW_AND);
    }
    return e;
  }

  Expr comparison() {
    Expr e = shift();
    for (;;) {
      Op op;
      int a3 = 0;
      switch (tok()) {
        case TK_EQ:
          op = OP_EQ;
          break;
        case TK_NE:
          op = OP_NE;
          break;
        case '<':
          op = OP_CMP;
          a3 = CMP_L;
          break;
        case TK_LE:
          op = OP_CMP;
          a3 = CMP_LE;
          break;
        case '>':
          op = OP_CMP;
          a3 = CMP_G;
          break;
        case TK_GE:
          op = OP_CMP;
          a3 = CMP_GE;
          break;
        default:
          return e;
      }
      deref(e);
      next();
      Expr r = shift();
      deref(r);
      binary(op, a3);
    }
  }

  Expr shift() {
    Expr e = additive();
    for (;;) {
      int kind;
      switch (tok()) {
        case TK_SHIFTL:
          kind = BW_SHL;
          break;
        case TK_SHIFTR:
          kind = BW_SHR;
          break;
        case TK_USHIFTR:
          kind = BW_USHR;
          break;
        default:
          return e;
      }
      deref(e);
      next();
      Expr r = additive();
      deref(r);
      binary(OP_BITW, kind);
    }
  }

  Expr additive() {
    Expr e = multiplicative();
    while (tok() == '+' || tok() == '-') {
      int op = tok();
      deref(e);
      next();
      Expr r = multiplicative();
      deref(r);
      binary(OP_ARITH, op);
    }
    return e;
  }

  Expr multiplicative() {
    Expr e = prefixed();
    while (tok() == '*' || tok() == '/' || tok() == '%') {
      int op = tok();
      deref(e);
      next();
      Expr r = prefixed();
      deref(r);
      binary(OP_ARITH, op);
    }
    return e;
  }

  void unary(Op op) {
    next();
    Expr e = prefixed();
    deref(e);
    int s = fs().popTarget();
    int d = fs().pushTemp();
    fs().emit(op, d, static_cast<uint32_t>(s));
  }

  // ++x / --x / x++ / x--
  void increment(Expr& e, bool prefix, int step) {
    if (e.kind == EK::Outer) error(u"free variables cannot be modified");
    if (e.kind == EK::Local) {
      int l = fs().popTarget();
      int d = fs().pushTemp();
      fs().emit(prefix ? OP_INCL : OP_PINCL, d, static_cast<uint32_t>(l), 0, step);
    } else if (e.kind == EK::Slot) {
      int k = fs().popTarget();
      int o = fs().popTarget();
      int d = fs().pushTemp();
      fs().emit(prefix ? OP_INC : OP_PINC, d, static_cast<uint32_t>(o), k, step);
    } else {
      error(u"can't '++' or '--' an expression");
    }
    e.kind = EK::Value;
  }

  // A primary expression with its postfix operators (or a prefix operator applied to one).
  Expr prefixed() {
    DepthGuard guard(*this);
    Expr e = factor();
    for (;;) {
      switch (tok()) {
        case '.': {
          deref(e);
          next();
          if (tok() == TK_PARENT) {
            next();
            int s = fs().popTarget();
            int d = fs().pushTemp();
            fs().emit(OP_GETPARENT, d, static_cast<uint32_t>(s));
            e.kind = EK::Value;
            break;
          }
          if (tok() == TK_CONSTRUCTOR) {
            next();
            loadString(u"constructor");
          } else {
            loadString(expectIdentifier());
          }
          e.kind = EK::Slot;
          break;
        }
        case '[': {
          deref(e);
          next();
          Expr k = commaExpression();
          deref(k);
          expect(']');
          e.kind = EK::Slot;
          break;
        }
        case '(':
          call(e);
          break;
        case TK_PLUSPLUS:
        case TK_MINUSMINUS: {
          if (lex_.newlineBefore) return e;
          int step = tok() == TK_PLUSPLUS ? 1 : 0xFF;
          next();
          increment(e, false, step);
          break;
        }
        default:
          return e;
      }
    }
  }

  void call(Expr& e) {
    int fn;
    if (e.kind == EK::Slot) {
      int k = fs().popTarget();
      int o = fs().popTarget();
      auto lit = takeLiteralKey(k);
      fn = fs().pushTemp();
      int self = fs().pushTemp();
      if (lit)
        fs().emit(OP_PREPCALLK, fn, *lit, o, self);
      else
        fs().emit(OP_PREPCALL, fn, static_cast<uint32_t>(k), o, self);
    } else {
      fn = ensureTemp();
      int self = fs().pushTemp();
      fs().emit(OP_MOVE, self, 0);
    }
    next();  // '('
    int argc = 1;
    while (tok() != ')') {
      Expr a = expression();
      deref(a);
      ensureTemp();
      argc++;
      if (tok() == ',') {
        next();
        if (tok() == ')') error(u"expression expected, found ')'");
      } else if (tok() != ')') {
        error(u"expected ')' or ','");
      }
    }
    next();
    for (int i = 0; i < argc; ++i) fs().popTarget();
    fs().emit(OP_CALL, fn, static_cast<uint32_t>(fn), fn + 1, argc);
    e.kind = EK::Value;
  }

  Expr identifier(const std::u16string& name) {
    int reg = fs().findLocal(name);
    if (reg >= 0) {
      fs().pushRegister(reg);
      return Expr{EK::Local};
    }
    int outer = fs().findOuter(name);
    if (outer >= 0) {
      int t = fs().pushTemp();
      fs().emit(OP_LOADFREEVAR, t, static_cast<uint32_t>(outer));
      return Expr{EK::Outer};
    }
    auto c = consts_.find(name);
    if (c != consts_.end()) {
      if (c->second.isEnum) {
        expect('.');
        std::u16string member = expectIdentifier();
        auto m = c->second.members.find(member);
        if (m == c->second.members.end())
          error(u"invalid enum [no '" + member + u"' field in '" + name + u"']");
        loadLiteral(m->second);
      } else {
        loadLiteral(c->second.value);
      }
      return Expr{EK::Value};
    }
    fs().pushRegister(0);
    loadString(name);
    return Expr{EK::Slot};
  }

  Expr factor() {
    switch (tok()) {
      case TK_INTEGER: {
        Literal l = Literal::integer(lex_.intValue);
        next();
        loadLiteral(l);
        return Expr{};
      }
      case TK_FLOAT: {
        uint32_t bits;
        std::memcpy(&bits, &lex_.floatValue, 4);
        next();
        loadLiteral(Literal::floating(bits));
        return Expr{};
      }
      case TK_STRING_LITERAL: {
        std::u16string s = lex_.stringValue;
        next();
        loadString(s);
        return Expr{};
      }
      case TK_NULL:
        next();
        loadLiteral(Literal{});
        return Expr{};
      case TK_TRUE:
      case TK_FALSE: {
        int t = fs().pushTemp();
        fs().emit(OP_LOADBOOL, t, tok() == TK_TRUE ? 1 : 0);
        next();
        return Expr{};
      }
      case TK_IDENTIFIER: {
        std::u16string name = lex_.stringValue;
        next();
        return identifier(name);
      }
      case TK_CONSTRUCTOR:
        next();
        return identifier(u"constructor");
      case TK_THIS:
        next();
        fs().pushRegister(0);
        return Expr{};
      case TK_DOUBLE_COLON: {
        next();
        int t = fs().pushTemp();
        fs().emit(OP_LOADROOTTABLE, t);
        loadString(expectIdentifier());
        return Expr{EK::Slot};
      }
      case TK_PARENT: {
        next();
        int t = fs().pushTemp();
        fs().emit(OP_GETPARENT, t, 0);
        return Expr{};
      }
      case TK_VARGC: {
        next();
        int t = fs().pushTemp();
        fs().emit(OP_VARGC, t);
        return Expr{};
      }
      case TK_VARGV: {
        next();
        expect('[');
        Expr i = commaExpression();
        deref(i);
        expect(']');
        int s = fs().popTarget();
        int d = fs().pushTemp();
        fs().emit(OP_GETVARGV, d, static_cast<uint32_t>(s));
        return Expr{};
      }
      case '(': {
        next();
        Expr e = commaExpression();
        deref(e);
        expect(')');
        return e;
      }
      case '[': {
        next();
        int t = fs().pushTemp();
        int na = fs().emit(OP_NEWARRAY, t, 0);
        uint32_t count = 0;
        while (tok() != ']') {
          Expr v = expression();
          deref(v);
          int r = fs().popTarget();
          fs().emit(OP_APPENDARRAY, t, static_cast<uint32_t>(r), 0, 0);
          count++;
          if (tok() == ',') next();
        }
        next();
        fs().code[na].a1 = count;
        return Expr{};
      }
      case '{': {
        next();
        int t = fs().pushTemp();
        int nt = fs().emit(OP_NEWTABLE, t, 0);
        fs().code[nt].a1 = static_cast<uint32_t>(tableBody(t, '}'));
        return Expr{};
      }
      case TK_FUNCTION:
        next();
        createFunction(std::nullopt);
        return Expr{};
      case TK_CLASS:
        next();
        classExpression();
        return Expr{};
      case '-':
        unary(OP_NEG);
        return Expr{};
      case '!':
        unary(OP_NOT);
        return Expr{};
      case '~':
        unary(OP_BWNOT);
        return Expr{};
      case TK_TYPEOF:
        unary(OP_TYPEOF);
        return Expr{};
      case TK_RESUME:
        unary(OP_RESUME);
        return Expr{};
      case TK_CLONE:
        unary(OP_CLONE);
        return Expr{};
      case TK_PLUSPLUS:
      case TK_MINUSMINUS: {
        int step = tok() == TK_PLUSPLUS ? 1 : 0xFF;
        next();
        Expr e = prefixed();
        increment(e, true, step);
        return e;
      }
      case TK_DELETE: {
        next();
        Expr e = prefixed();
        if (e.kind != EK::Slot) error(u"can't delete an expression");
        int k = fs().popTarget();
        int o = fs().popTarget();
        int d = fs().pushTemp();
        fs().emit(OP_DELETE, d, static_cast<uint32_t>(o), k);
        return Expr{};
      }
      case TK_DELEGATE: {
        next();
        // delegate <delegate> : <table>
        Expr d = expression();
        deref(d);
        expect(':');
        Expr t = expression();
        deref(t);
        int tr = fs().popTarget();
        int dr = fs().popTarget();
        int r = fs().pushTemp();
        fs().emit(OP_DELEGATE, r, static_cast<uint32_t>(tr), dr);
        return Expr{};
      }
      default:
        break;
    }
    error(u"expression expected");
  }

  Lexer lex_;
  std::u16string sourceName_;
  bool debug_;
  FuncState* fs_ = nullptr;
  std::vector<LoopCtx> loops_;
  std::map<std::u16string, ConstValue> consts_;
  std::map<const FuncState*, int> lastTarget_;
  int depth_ = 0;
};

}  // namespace

bool compileToBytes(std::u16string_view source, std::u16string_view sourceName, bool debugInfo,
                    std::vector<uint8_t>& out, CompileError& err) {
  Compiler c(source, sourceName, debugInfo);
  return c.run(out, err);
}

}  // namespace sqc
