/*
 * Compiles a whole script in one recursive-descent pass straight to instructions. run() sets up
 * the main function, compiles statements until EOF and serializes the function tree; each parser
 * method leaves its result on the current FuncState's target stack for its caller to pop. fs_
 * points at the function being compiled, and createFunction swaps in a child and restores the
 * parent afterwards. A stack of ExpState records what the operand just parsed refers to, so
 * expression() can choose SET, MOVE, NEWSLOT or a compound form after the left side is already
 * emitted. Lexical, syntax and register errors all end in run(), which reports them through
 * CompileError.
 */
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

// The position is where the lexer stands, just after the current token.
struct CompileFailure {
  std::u16string message;
  int line;
  int column;
};

// Each byte becomes one unit; used only for token spellings, which are ASCII.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// What the operand parsed last refers to, so that assignments, calls and ++/-- know what to emit.
constexpr int kDerefNone = -1;   // a value: cannot be assigned
// Neither key nor container has been read yet unless needGet allowed it; assignments, calls and
// increments pop both.
constexpr int kDerefField = -2;  // a slot: container and key are the two topmost targets
// Any other value is the register of a local (or of a read-only outer value or constant).

struct ExpState {
  // Set by class names, prefix ++/-- and delete, so needGet leaves the final key unread for the
  // instruction that consumes it.
  bool classOrDelete = false;  // the last slot of the operand stays unread (class name, delete)
  // Such operands look assignable (deref holds a register) but any write to them is rejected.
  bool freeVar = false;        // the operand is an outer value or a constant
  int deref = kDerefNone;
};

// A const holds value; an enum holds members by name and leaves value null.
struct ConstValue {
  bool isEnum = false;
  Literal value;
  std::map<std::u16string, Literal> members;
};

// Nesting allowed for statements and expressions; keeps hostile input from exhausting the stack.
constexpr int kMaxNesting = 500;

class Compiler {
 public:
  // consts is the caller's map, so constants defined here stay visible to later compiles that
  // share it.
  Compiler(std::u16string_view src, std::u16string_view sourceName, bool debugInfo,
           std::map<std::u16string, ConstValue>& consts)
      : lex_(src), sourceName_(sourceName), debug_(debugInfo), consts_(consts) {}

  // The main function gets "this" as its only parameter, like every nested function, so register 0
  // is always this.
  bool run(std::vector<uint8_t>& out, CompileError& err) {
    try {
      FuncState main(nullptr, sourceName_);
      main.name = u"main";
      fs_ = &main;
      main.addParameter(u"this");
      int slots = main.slotCount();
      next();
      while (tok() != TK_EOF) statement();
      // Top-level locals are dropped; then a forced line record and a RETURN without a value end
      // main, and setSlotCount(0) closes every slot so the remaining locals get their debug
      // records.
      cleanStack(slots);
      main.addLineInfos(lex_.line(), debug_, true);
      main.emit(OP_RETURN, kMaxRegisters);
      main.setSlotCount(0);
      out.clear();
      // Two header bytes, the head tag, the 32-bit value 2, the main prototype with every nested
      // function, then the tail tag.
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
      // Register errors carry the lexer's current position, since they have no position of their
      // own.
      err.message = u"internal compiler error: too many locals";
      err.line = lex_.line();
      err.column = lex_.column();
    } catch (const InternalError&) {
      err.message = u"internal compiler error";
      err.line = lex_.line();
      err.column = lex_.column();
    }
    // The output is cleared on every failure, so callers never see a partial stream.
    out.clear();
    return false;
  }

 private:
  // Little-endian: 0x01020304 is written as 04 03 02 01.
  static void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  // ---- tokens -------------------------------------------------------------------------------

  int tok() const { return lex_.token; }

  // Every token read goes through here so a lexical error is reported like any compile error.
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

  // Messages take the form: expected ')'.
  [[noreturn]] void expected(int t) { error(u"expected '" + widen(Lexer::tokenText(t)) + u"'"); }

  // Checks the current token and moves past it.
  void expect(int t) {
    if (tok() != t) expected(t);
    next();
  }

  // An identifier; the keyword `constructor` counts as one.
  std::u16string expectIdentifier() {
    if (tok() == TK_CONSTRUCTOR) {
      next();
      return u"constructor";
    }
    if (tok() != TK_IDENTIFIER) expected(TK_IDENTIFIER);
    std::u16string s = lex_.stringValue;
    next();
    return s;
  }

  // A line break before the current token ends a statement, so "a\nb" is two statements.
  bool isEndOfStatement() const {
    return lex_.newlineBefore || tok() == ';' || tok() == '}' || tok() == TK_EOF;
  }

  // A ';' right after a closing '}' is left to be read as an empty statement of its own (it gets
  // its own line record, as compiled scripts expect).
  void optionalSemicolon() {
    // Only the ';' is left unread; this statement ends without consuming it.
    if (tok() == ';' && lex_.prevToken == '}') return;
    if (tok() == ';') {
      next();
      return;
    }
    // Anything other than ';', a line break, '}' or EOF after a statement is an error.
    if (!isEndOfStatement()) error(u"end of statement expected (; or lf)");
  }

  // Counts statement, expression, logical and prefixed-expression frames together against
  // kMaxNesting; the destructor gives the level back when the frame unwinds.
  struct DepthGuard {
    explicit DepthGuard(Compiler& c) : c(c) {
      if (++c.depth_ > kMaxNesting) c.error(u"nesting too deep");
    }
    ~DepthGuard() { --c.depth_; }
    Compiler& c;
  };

  // ---- emission helpers ---------------------------------------------------------------------

  FuncState& fs() { return *fs_; }
  // The innermost operand's state; expression, class statements, prefix ++/-- and delete push one
  // before parsing.
  ExpState& ex() { return exst_.back(); }

  void pushExpState() { exst_.push_back(ExpState{}); }
  ExpState popExpState() {
    ExpState e = exst_.back();
    exst_.pop_back();
    return e;
  }

  uint32_t stringLiteral(const std::u16string& s) { return fs().literal(Literal::string(s)); }

  // The string goes into the literal pool once; a new temporary receives it.
  void emitLoadString(const std::u16string& s) {
    uint32_t k = stringLiteral(s);
    int t = fs().pushTarget();
    fs().emit(OP_LOAD, t, static_cast<int32_t>(k));
  }

  // Loads a constant's value into a new temporary: small integers and floats are immediates.
  void emitLoadConstant(const Literal& l) {
    int t = fs().pushTarget();
    // Only non-negative integers take LOADINT; e.g. 5 is LOADINT 5, while -1 becomes a LOAD from
    // the literal pool.
    if (l.type == kTypeInteger && (static_cast<uint32_t>(l.i) & ~0x7FFFFFFFu) == 0)
      fs().emit(OP_LOADINT, t, l.i);
    else if (l.type == kTypeFloat)
      fs().emit(OP_LOADFLOAT, t, static_cast<int32_t>(l.fbits));
    else
      fs().emit(OP_LOAD, t, static_cast<int32_t>(fs().literal(l)));
  }

  // Binary instruction on the two topmost targets (left below right) into a new temporary.
  void emit2ArgsOp(Op op, int a3 = 0) {
    // When both operands were temporaries the result takes the left one's slot, e.g. left in 3 and
    // right in 4 gives a result in 3.
    int p2 = fs().popTarget();
    int p1 = fs().popTarget();
    int d = fs().pushTarget();
    fs().emit(op, d, p1, p2, a3);
  }

  // Slot instruction on container, key and value (the three topmost targets).
  void emitDerefOp(Op op) {
    // Container, key and value are popped in reverse of their push order.
    int val = fs().popTarget();
    int key = fs().popTarget();
    int src = fs().popTarget();
    int d = fs().pushTarget();
    fs().emit(op, d, src, key, val);
  }

  // The field form packs container and value into A1 as (src << 16) | val, e.g. container 2 and
  // value 4 give 0x20004; the operator character goes into A3.
  void emitCompoundArith(int token, bool field) {
    int oper = arithChar(token);
    if (field) {
      int val = fs().popTarget();
      int key = fs().popTarget();
      int src = fs().popTarget();
      int d = fs().pushTarget();
      fs().emit(OP_COMPARITH, d, (src << 16) | val, key, oper);
    } else {
      emit2ArgsOp(OP_COMPARITHL, oper);
    }
  }

  // Call arguments must be copies: a callee frame overlaps them.
  void moveIfCurrentTargetIsLocal() {
    // Only locals are copied; a temporary is already in the argument position the call expects.
    int trg = fs().topTarget();
    if (fs().isLocal(trg)) {
      trg = fs().popTarget();
      int d = fs().pushTarget();
      fs().emit(OP_MOVE, d, trg);
    }
  }

  // Calls setSlotCount only when the count changed, so the debug records of locals still in use
  // are not touched.
  void cleanStack(int slots) {
    if (fs().slotCount() != slots) fs().setSlotCount(slots);
  }

  // Loops: break and continue jumps are patched when the loop ends.
  struct Breakable {
    // Sizes of the pending break and continue lists when the loop begins; only jumps added after
    // that are patched by this loop.
    size_t breaks;
    size_t continues;
  };
  // Pushes a try count of zero for the new loop; try blocks opened inside it raise that count.
  Breakable beginBreakable() {
    Breakable b{fs().unresolvedBreaks.size(), fs().unresolvedContinues.size()};
    fs().breakTargets.push_back(0);
    fs().continueTargets.push_back(0);
    return b;
  }
  // A jump's offset counts from the instruction after it, so offset continueTarget - pos lands on
  // the instruction after continueTarget.
  void endBreakable(const Breakable& b, int continueTarget) {
    FuncState& f = fs();
    while (f.unresolvedContinues.size() > b.continues) {
      int pos = f.unresolvedContinues.back();
      f.unresolvedContinues.pop_back();
      f.setParam(pos, 1, continueTarget - pos);
    }
    resolveBreaks(b.breaks);
    f.breakTargets.pop_back();
    f.continueTargets.pop_back();
  }
  // Breaks land on the next instruction to be emitted, which follows the loop.
  void resolveBreaks(size_t keep) {
    FuncState& f = fs();
    while (f.unresolvedBreaks.size() > keep) {
      int pos = f.unresolvedBreaks.back();
      f.unresolvedBreaks.pop_back();
      f.setParam(pos, 1, f.currentPos() - pos);
    }
  }

  // ---- statements ---------------------------------------------------------------------------

  void statement() {
    DepthGuard guard(*this);
    // The line is recorded before the statement's code; it is the lexer's current line, just after
    // the first token.
    fs().addLineInfos(lex_.line(), debug_, false);
    switch (tok()) {
      case ';':
        next();
        break;
      case TK_IF:
        ifStatement();
        break;
      case TK_WHILE:
        whileStatement();
        break;
      case TK_DO:
        doWhileStatement();
        break;
      case TK_FOR:
        forStatement();
        break;
      case TK_FOREACH:
        foreachStatement();
        break;
      case TK_SWITCH:
        switchStatement();
        break;
      case TK_LOCAL:
        localDeclStatement();
        optionalSemicolon();
        break;
      case TK_RETURN:
      case TK_YIELD:
        returnOrYield();
        break;
      case TK_BREAK:
        breakStatement();
        break;
      case TK_CONTINUE:
        continueStatement();
        break;
      case TK_FUNCTION:
        functionStatement();
        break;
      case TK_CLASS:
        classStatement();
        break;
      case TK_ENUM:
        enumStatement();
        break;
      case TK_CONST:
        constStatement();
        break;
      case TK_TRY:
        tryCatchStatement();
        break;
      case TK_THROW: {
        next();
        commaExpr();
        fs().emit(OP_THROW, fs().popTarget());
        optionalSemicolon();
        break;
      }
      // Restoring the slot count frees the locals declared inside the block.
      case '{': {
        int slots = fs().slotCount();
        next();
        statements();
        expect('}');
        fs().setSlotCount(slots);
        break;
      }
      default:
        // An expression statement leaves one result, which is dropped.
        commaExpr();
        fs().popTarget();
        optionalSemicolon();
        break;
    }
    // The next statement may be a jump target: never merge across statements.
    fs().snoozeOpt();
  }

  // Stops at case and default as well, so switch bodies can reuse it.
  void statements() {
    while (tok() != '}' && tok() != TK_DEFAULT && tok() != TK_CASE && tok() != TK_EOF) statement();
  }

  // The JZ lands past the then-block, and one further past the JMP when there is an else. E.g. JZ
  // at 10 and a then-block ending at 14: without else the offset is 4 and lands at 15; with the
  // JMP at 15 the offset is 5 and lands at 16, the first else instruction.
  void ifStatement() {
    next();
    expect('(');
    commaExpr();
    expect(')');
    fs().emit(OP_JZ, fs().popTarget());
    int jnepos = fs().currentPos();
    int slots = fs().slotCount();
    statement();
    cleanStack(slots);
    int endifblock = fs().currentPos();
    bool haselse = false;
    if (tok() == TK_ELSE) {
      haselse = true;
      slots = fs().slotCount();
      fs().emit(OP_JMP);
      int jmppos = fs().currentPos();
      next();
      statement();
      cleanStack(slots);
      fs().setParam(jmppos, 1, fs().currentPos() - jmppos);
    }
    fs().setParam(jnepos, 1, endifblock - jnepos + (haselse ? 1 : 0));
  }

  void whileStatement() {
    // The position before the condition, so the back jump lands on the condition's first
    // instruction, and so does continue.
    int jmppos = fs().currentPos();
    next();
    expect('(');
    commaExpr();
    expect(')');
    Breakable b = beginBreakable();
    fs().emit(OP_JZ, fs().popTarget());
    int jzpos = fs().currentPos();
    int slots = fs().slotCount();
    statement();
    cleanStack(slots);
    fs().emit(OP_JMP, 0, jmppos - fs().currentPos() - 1);
    // The JZ exits to the instruction after the back jump.
    fs().setParam(jzpos, 1, fs().currentPos() - jzpos);
    endBreakable(b, jmppos);
  }

  void doWhileStatement() {
    next();
    // The position before the body, so the JNZ re-enters at the body's first instruction.
    int jzpos = fs().currentPos();
    int slots = fs().slotCount();
    Breakable b = beginBreakable();
    statement();
    cleanStack(slots);
    expect(TK_WHILE);
    // Taken after the body, so continue jumps to the condition.
    int continuetrg = fs().currentPos();
    expect('(');
    commaExpr();
    expect(')');
    int cond = fs().popTarget();
    fs().emit(OP_JNZ, cond, jzpos - fs().currentPos() - 1);
    endBreakable(b, continuetrg);
    optionalSemicolon();
  }

  void forStatement() {
    next();
    // Taken before the initializer, so locals declared there are freed when the loop ends.
    int slots = fs().slotCount();
    expect('(');
    if (tok() == TK_LOCAL) {
      localDeclStatement();
    } else if (tok() != ';') {
      commaExpr();
      fs().popTarget();
    }
    expect(';');
    // The condition's first instruction is the back jump's target, so it must not merge with the
    // initializer.
    fs().snoozeOpt();
    int jmppos = fs().currentPos();
    int jzpos = -1;
    if (tok() != ';') {
      commaExpr();
      fs().emit(OP_JZ, fs().popTarget());
      jzpos = fs().currentPos();
    }
    expect(';');
    fs().snoozeOpt();
    // The step's code starts here; expsize is 0 when the step is empty.
    int expstart = fs().currentPos() + 1;
    if (tok() != ')') {
      commaExpr();
      fs().popTarget();
    }
    expect(')');
    fs().snoozeOpt();
    // The step runs after the body: its code moves there.
    int expend = fs().currentPos();
    int expsize = expend - expstart + 1;
    std::vector<Instr> step;
    if (expsize > 0) {
      // The step is cut out and emitted again after the body, this time through the peephole pass.
      step.assign(fs().code.begin() + expstart, fs().code.end());
      fs().popInstructions(expsize);
    }
    Breakable b = beginBreakable();
    statement();
    // Taken before the step, so continue runs the step and then the condition.
    int continuetrg = fs().currentPos();
    for (const Instr& i : step) fs().emit(i);
    fs().emit(OP_JMP, 0, jmppos - fs().currentPos() - 1);
    // A condition test at the very first instruction is patched too (its exit would otherwise fall
    // into the body).
    if (jzpos >= 0) fs().setParam(jzpos, 1, fs().currentPos() - jzpos);
    cleanStack(slots);
    endBreakable(b, continuetrg);
  }

  // Without an index name a hidden "@INDEX@" local is used; with "k, v" the first name is the
  // index.
  void foreachStatement() {
    next();
    expect('(');
    std::u16string valName = expectIdentifier();
    std::u16string idxName = u"@INDEX@";
    if (tok() == ',') {
      idxName = valName;
      next();
      valName = expectIdentifier();
    }
    expect(TK_IN);
    int slots = fs().slotCount();
    expression();
    expect(')');
    // The container stays on the target stack through the loop and is popped at the end.
    int container = fs().topTarget();
    // Index, value and iterator locals are created in that order, each starting as null; FOREACH
    // and POSTFOREACH get the index register as A2.
    int indexpos = fs().pushLocalVariable(idxName);
    fs().emit(OP_LOADNULLS, indexpos, 1);
    int valuepos = fs().pushLocalVariable(valName);
    fs().emit(OP_LOADNULLS, valuepos, 1);
    int itrpos = fs().pushLocalVariable(u"@ITERATOR@");
    fs().emit(OP_LOADNULLS, itrpos, 1);
    // Just before FOREACH, so the back jump runs FOREACH again.
    int jmppos = fs().currentPos();
    fs().emit(OP_FOREACH, container, 0, indexpos);
    int foreachpos = fs().currentPos();
    fs().emit(OP_POSTFOREACH, container, 0, indexpos);
    Breakable b = beginBreakable();
    statement();
    fs().emit(OP_JMP, 0, jmppos - fs().currentPos() - 1);
    // Both instructions get the same offset, measured from the FOREACH's position to the back
    // jump.
    fs().setParam(foreachpos, 1, fs().currentPos() - foreachpos);
    fs().setParam(foreachpos + 1, 1, fs().currentPos() - foreachpos);
    cleanStack(slots);
    // foreachpos - 1 is jmppos, so continue jumps to the FOREACH.
    endBreakable(b, foreachpos - 1);
    fs().popTarget();
  }

  // Each case compares its value with the switch value into the case's temporary and JZ skips its
  // body. A body ends with a JMP over the next case's test, so a case without break falls into the
  // next body. Only breakTargets gets an entry, so continue inside a switch refers to the
  // enclosing loop.
  void switchStatement() {
    next();
    expect('(');
    commaExpr();
    expect(')');
    expect('{');
    int expr = fs().topTarget();
    bool first = true;
    int tonextcondjmp = -1;
    int skipcondjmp = -1;
    size_t breaks = fs().unresolvedBreaks.size();
    fs().breakTargets.push_back(0);
    while (tok() == TK_CASE) {
      if (!first) {
        // The previous case's JZ is patched to land on the next case expression, just after this
        // JMP.
        fs().emit(OP_JMP, 0, 0);
        skipcondjmp = fs().currentPos();
        fs().setParam(tonextcondjmp, 1, fs().currentPos() - tonextcondjmp);
      }
      next();
      expression();
      expect(':');
      int trg = fs().popTarget();
      // The result overwrites the case value's own register.
      fs().emit(OP_EQ, trg, trg, expr);
      fs().emit(OP_JZ, trg, 0);
      // The skip jump lands on this case's body, just after its JZ.
      if (skipcondjmp != -1) fs().setParam(skipcondjmp, 1, fs().currentPos() - skipcondjmp);
      tonextcondjmp = fs().currentPos();
      int slots = fs().slotCount();
      statements();
      fs().setSlotCount(slots);
      first = false;
    }
    // The last test's JZ lands after the last case body: on the default body, or past the switch.
    if (tonextcondjmp != -1) fs().setParam(tonextcondjmp, 1, fs().currentPos() - tonextcondjmp);
    if (tok() == TK_DEFAULT) {
      next();
      expect(':');
      int slots = fs().slotCount();
      statements();
      fs().setSlotCount(slots);
    }
    expect('}');
    // The switch value is popped last; breaks land after the switch.
    fs().popTarget();
    resolveBreaks(breaks);
    fs().breakTargets.pop_back();
  }

  void returnOrYield() {
    bool isReturn = tok() == TK_RETURN;
    Op op = isReturn ? OP_RETURN : OP_YIELD;
    if (!isReturn) fs().generator = true;
    next();
    FuncState& f = fs();
    // A line break right after return means no value, even if an expression follows on the next
    // line.
    if (!isEndOfStatement()) {
      // The first instruction of the value expression, kept in returnExp for tail-call detection.
      int retexp = f.currentPos() + 1;
      commaExpr();
      // A return pops every open try block before leaving; yield pops none.
      if (isReturn && f.traps > 0) f.emit(OP_POPTRAP, f.traps, 0);
      f.returnExp = retexp;
      f.emit(op, 1, f.popTarget());
    } else {
      if (isReturn && f.traps > 0) f.emit(OP_POPTRAP, f.traps, 0);
      f.returnExp = -1;
      // kMaxRegisters in A0 marks a return or yield without a value, whereas a value is returned
      // with A0 1 and its register.
      f.emit(op, kMaxRegisters);
    }
    optionalSemicolon();
  }

  void breakStatement() {
    next();
    FuncState& f = fs();
    // switch also pushes a break target, so break works there; continue needs a loop.
    if (f.breakTargets.empty()) error(u"'break' has to be in a loop block");
    // Pops the try blocks opened inside the innermost loop before jumping out of them.
    if (f.breakTargets.back() > 0) f.emit(OP_POPTRAP, f.breakTargets.back(), 0);
    // The offset is a placeholder, overwritten by resolveBreaks when the loop ends.
    f.emit(OP_JMP, 0, -1234);
    f.unresolvedBreaks.push_back(f.currentPos());
    optionalSemicolon();
  }

  void continueStatement() {
    next();
    FuncState& f = fs();
    if (f.continueTargets.empty()) error(u"'continue' has to be in a loop block");
    if (f.continueTargets.back() > 0) f.emit(OP_POPTRAP, f.continueTargets.back(), 0);
    f.emit(OP_JMP, 0, -1234);
    f.unresolvedContinues.push_back(f.currentPos());
    optionalSemicolon();
  }

  // When the value is a temporary on top, pop then push returns the same slot and no MOVE is
  // emitted; "local a = b" with b a local copies b into a new slot. That slot is then renamed into
  // the new local.
  void localDeclStatement() {
    do {
      next();
      std::u16string name = expectIdentifier();
      if (tok() == '=') {
        next();
        expression();
        int src = fs().popTarget();
        int dest = fs().pushTarget();
        if (dest != src) fs().emit(OP_MOVE, dest, src);
      } else {
        int t = fs().pushTarget();
        fs().emit(OP_LOADNULLS, t, 1);
      }
      fs().popTarget();
      fs().pushLocalVariable(name);
    } while (tok() == ',');
  }

  void tryCatchStatement() {
    next();
    FuncState& f = fs();
    // Both fields are patched later: A1 with the distance to the catch block, A0 with the
    // exception register.
    f.emit(OP_PUSHTRAP, 0, 0);
    f.traps++;
    // Raising the loop counters makes break and continue inside the try pop this trap.
    if (!f.breakTargets.empty()) f.breakTargets.back()++;
    if (!f.continueTargets.empty()) f.continueTargets.back()++;
    int trappos = f.currentPos();
    statement();
    f.traps--;
    f.emit(OP_POPTRAP, 1, 0);
    if (!f.breakTargets.empty()) f.breakTargets.back()--;
    if (!f.continueTargets.empty()) f.continueTargets.back()--;
    f.emit(OP_JMP, 0, 0);
    int jmppos = f.currentPos();
    // The trap's offset lands just after the JMP, on the catch block.
    f.setParam(trappos, 1, f.currentPos() - trappos);
    expect(TK_CATCH);
    expect('(');
    std::u16string exid = expectIdentifier();
    expect(')');
    int slots = f.slotCount();
    // The exception variable is a local of the catch block, freed by cleanStack.
    int exTarget = f.pushLocalVariable(exid);
    f.setParam(trappos, 0, exTarget);
    statement();
    f.setParam(jmppos, 1, f.currentPos() - jmppos);
    cleanStack(slots);
  }

  // "function a::b::c()" reads a and then b with GET starting from register 0 and keeps c as the
  // key, so NEWSLOT creates c in a::b; "function f()" creates f in register 0.
  void functionStatement() {
    next();
    std::u16string id = expectIdentifier();
    fs().pushTarget(0);
    emitLoadString(id);
    if (tok() == TK_DOUBLE_COLON) emit2ArgsOp(OP_GET);
    while (tok() == TK_DOUBLE_COLON) {
      next();
      id = expectIdentifier();
      emitLoadString(id);
      if (tok() == TK_DOUBLE_COLON) emit2ArgsOp(OP_GET);
    }
    expect('(');
    createFunction(id);
    int d = fs().pushTarget();
    // The child was just appended, so its index is the last one in functions.
    fs().emit(OP_CLOSURE, d, static_cast<int32_t>(fs().functions.size() - 1), 0);
    emitDerefOp(OP_NEWSLOT);
    fs().popTarget();
  }

  void classStatement() {
    next();
    if (tok() != TK_IDENTIFIER && tok() != TK_CONSTRUCTOR && tok() != TK_DOUBLE_COLON)
      error(u"invalid class name");
    // The name must name a field: a local is rejected here and any other non-field form after
    // parsing.
    if (tok() == TK_IDENTIFIER && fs().findLocal(lex_.stringValue) >= 0)
      error(u"cannot create a class in a local with the syntax(class <local>)");
    pushExpState();
    // Keeps the last part of the class name unread, so NEWSLOT gets container and key.
    ex().classOrDelete = true;
    prefixedExpr();
    ExpState es = popExpState();
    if (es.deref == kDerefNone) error(u"invalid class name");
    if (es.deref != kDerefField) error(u"cannot create a class in a local with the syntax(class <local>)");
    classExp();
    emitDerefOp(OP_NEWSLOT);
    fs().popTarget();
  }

  // Accepts a literal or a negated integer or float; '-' before anything else is an error.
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
          // Negated in unsigned arithmetic, so -2147483648, lexed as 2147483648 and wrapped to the
          // minimum, stays the minimum.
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
    // Constants emit no code; a later definition with the same name replaces the earlier one.
    consts_[name] = c;
    optionalSemicolon();
  }

  // Members without '=' get consecutive integers counted from 0 only among themselves, e.g. {a, b
  // = 10, c} gives a 0, b 10, c 1. Commas are optional and the closing '}' is consumed at the end.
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

  // Parses "params) [: (outers)] body" (the '(' is already read) into a new nested function.
  void createFunction(std::optional<std::u16string> name) {
    // Default values are parsed while fs_ is still the parent, so their code and registers belong
    // to the parent.
    FuncState* parent = fs_;
    auto child = std::make_unique<FuncState>(parent, sourceName_);
    child->name = std::move(name);
    child->addParameter(u"this");
    int defparams = 0;
    while (tok() != ')') {
      if (tok() == TK_VARPARAMS) {
        // "..." must come last and cannot follow a default parameter.
        if (defparams > 0)
          error(u"function with default parameters cannot have variable number of parameters");
        child->varParams = true;
        next();
        if (tok() != ')') expected(')');
        break;
      }
      std::u16string p = expectIdentifier();
      child->addParameter(p);
      if (tok() == '=') {
        next();
        // Default values are computed by the enclosing function just before the closure is made.
        expression();
        child->defaultParams.push_back(parent->topTarget());
        defparams++;
      } else if (defparams > 0) {
        error(u"expected '='");
      }
      if (tok() == ',') {
        next();
      } else if (tok() != ')') {
        error(u"expected ')' or ','");
      }
    }
    expect(')');
    // Popped only after the whole list, so each default keeps its register while later ones are
    // parsed.
    for (int n = 0; n < defparams; ++n) parent->popTarget();
    // An optional ": (names)" list names the outer values the function captures.
    if (tok() == ':') {
      next();
      expect('(');
      while (tok() != ')') {
        child->addOuterValue(expectIdentifier());
        if (tok() == ',')
          next();
        else if (tok() != ')')
          error(u"expected ')' or ','");
      }
      next();
    }

    // The body is a single statement, normally a block.
    fs_ = child.get();
    statement();
    // Chooses between the previous token's line and the lexer's current line for the function's
    // closing line record.
    child->addLineInfos(lex_.lineBreakBeforeLastItem() ? lex_.prevTokenLine : lex_.line(), debug_, true);
    child->emit(OP_RETURN, kMaxRegisters);
    child->setSlotCount(0);
    fs_ = parent;
    // The child is appended only after its body, so the caller's CLOSURE index, size() - 1, refers
    // to it.
    parent->functions.push_back(std::move(child));
  }

  // Entries of a table literal (separator ',', terminator '}' or "/>") or members of a class body
  // (separator ';'), each stored with NEWSLOTA into the topmost target.
  void parseTableOrClass(int separator, int terminator) {
    // For tables this is the NEWTABLE the caller just emitted; its A1 is patched with the number
    // of entries.
    int tpos = fs().currentPos();
    int nkeys = 0;
    while (tok() != terminator) {
      if (tok() == TK_EOF) expected(terminator);
      bool hasattrs = false;
      bool isstatic = false;
      if (separator == ';') {
        if (tok() == TK_ATTR_OPEN) {
          int t = fs().pushTarget();
          fs().emit(OP_NEWTABLE, t);
          next();
          // An attribute table for the member is built under the key and passed through the
          // attributes flag.
          parseTableOrClass(',', TK_ATTR_CLOSE);
          hasattrs = true;
        }
        if (tok() == TK_STATIC) {
          isstatic = true;
          next();
        }
      }
      switch (tok()) {
        case TK_FUNCTION:
        case TK_CONSTRUCTOR: {
          bool isFunction = tok() == TK_FUNCTION;
          next();
          std::u16string id = isFunction ? expectIdentifier() : u"constructor";
          expect('(');
          emitLoadString(id);
          createFunction(id);
          int d = fs().pushTarget();
          fs().emit(OP_CLOSURE, d, static_cast<int32_t>(fs().functions.size() - 1), 0);
          break;
        }
        case '[':
          next();
          commaExpr();
          expect(']');
          expect('=');
          expression();
          break;
        default:
          emitLoadString(expectIdentifier());
          expect('=');
          expression();
          break;
      }
      // The separator is optional, so entries may also be split by line breaks.
      if (tok() == separator) next();
      nkeys++;
      int val = fs().popTarget();
      int key = fs().popTarget();
      if (hasattrs) fs().popTarget();
      int flags = (hasattrs ? kNewSlotAttributes : 0) | (isstatic ? kNewSlotStatic : 0);
      // After key, value and any attributes are popped, the topmost target is the table or class
      // being filled.
      int table = fs().topTarget();
      fs().emit(OP_NEWSLOTA, flags, table, key, val);
    }
    // Class bodies leave their CLASS instruction unpatched.
    if (separator == ',') fs().setParam(tpos, 1, nkeys);
    // Consumes the terminator.
    next();
  }

  // "[extends e] [</ attrs />] { members }": leaves the class in a new temporary.
  void classExp() {
    int base = -1;
    int attrs = -1;
    if (tok() == TK_EXTENDS) {
      next();
      expression();
      base = fs().topTarget();
    }
    if (tok() == TK_ATTR_OPEN) {
      next();
      int t = fs().pushTarget();
      fs().emit(OP_NEWTABLE, t);
      parseTableOrClass(',', TK_ATTR_CLOSE);
      attrs = fs().topTarget();
    }
    expect('{');
    // Base and attributes are popped before CLASS so the class can reuse their slots; -1 passes an
    // absent base or attribute table.
    if (attrs != -1) fs().popTarget();
    if (base != -1) fs().popTarget();
    int d = fs().pushTarget();
    fs().emit(OP_CLASS, d, base, attrs);
    parseTableOrClass(';', '}');
  }

  // ---- expressions --------------------------------------------------------------------------

  void commaExpr() {
    // Only the last expression's value stays on the target stack.
    expression();
    while (tok() == ',') {
      fs().popTarget();
      next();
      expression();
    }
  }

  // Everything else maps to '%', which covers TK_MODEQ.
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

  // The right side is parsed by a recursive call, so assignment is right-associative: a = b = c
  // assigns c to b first. The assignment's result stays on the target stack.
  ExpState expression() {
    DepthGuard guard(*this);
    pushExpState();
    logicalOrExp();
    switch (tok()) {
      case '=':
      case TK_NEWSLOT:
      case TK_MINUSEQ:
      case TK_PLUSEQ:
      case TK_MULEQ:
      case TK_DIVEQ:
      case TK_MODEQ: {
        int op = tok();
        int ds = ex().deref;
        if (ds == kDerefNone) error(u"can't assign expression");
        if (ex().freeVar) error(u"free variables cannot be modified");
        // NEWSLOT ("<-") needs a container, so it works only on fields.
        if (op == TK_NEWSLOT && ds != kDerefField) error(u"can't 'create' a local slot");
        next();
        expression();
        switch (op) {
          case TK_NEWSLOT:
            emitDerefOp(OP_NEWSLOT);
            break;
          case '=':
            if (ds == kDerefField) {
              emitDerefOp(OP_SET);
            } else {
              // A local is assigned with MOVE, and its register stays as the expression's result.
              int p2 = fs().popTarget();
              int p1 = fs().topTarget();
              fs().emit(OP_MOVE, p1, p2);
            }
            break;
          default:
            emitCompoundArith(op, ds == kDerefField);
            break;
        }
        ex().deref = kDerefNone;
        break;
      }
      // Both branches are moved into trg, which takes the condition's slot when that was a
      // temporary. The JZ lands after the JMP, on the second branch, and the JMP lands after the
      // second branch's MOVE.
      case '?': {
        next();
        fs().emit(OP_JZ, fs().popTarget());
        int jzpos = fs().currentPos();
        int trg = fs().pushTarget();
        expression();
        int firstExp = fs().popTarget();
        if (trg != firstExp) fs().emit(OP_MOVE, trg, firstExp);
        int endfirstexp = fs().currentPos();
        fs().emit(OP_JMP, 0, 0);
        expect(':');
        int jmppos = fs().currentPos();
        expression();
        int secondExp = fs().popTarget();
        if (trg != secondExp) fs().emit(OP_MOVE, trg, secondExp);
        fs().setParam(jmppos, 1, fs().currentPos() - jmppos);
        fs().setParam(jzpos, 1, endfirstexp - jzpos + 1);
        // The next instruction is a jump target.
        fs().snoozeOpt();
        ex().deref = kDerefNone;
        break;
      }
      default:
        break;
    }
    return popExpState();
  }

  // a && b / a || b: the result register receives a, and b when a does not decide.
  void shortCircuit(Op op, void (Compiler::*right)()) {
    // The right side is parsed by the same level's function, so a || b || c nests to the right and
    // each operator jumps past the rest once the result is decided.
    int firstExp = fs().popTarget();
    int trg = fs().pushTarget();
    fs().emit(op, trg, 0, firstExp, 0);
    int jpos = fs().currentPos();
    if (trg != firstExp) fs().emit(OP_MOVE, trg, firstExp);
    next();
    (this->*right)();
    fs().snoozeOpt();
    int secondExp = fs().popTarget();
    if (trg != secondExp) fs().emit(OP_MOVE, trg, secondExp);
    fs().snoozeOpt();
    fs().setParam(jpos, 1, fs().currentPos() - jpos);
    ex().deref = kDerefNone;
  }

  void logicalOrExp() {
    DepthGuard guard(*this);
    logicalAndExp();
    // No loop: the right recursion in shortCircuit handles chains.
    if (tok() == TK_OR) shortCircuit(OP_OR, &Compiler::logicalOrExp);
  }

  void logicalAndExp() {
    DepthGuard guard(*this);
    bitwiseOrExp();
    for (;;) {
      switch (tok()) {
        case TK_AND:
          shortCircuit(OP_AND, &Compiler::logicalAndExp);
          break;
        // 'in' and instanceof share the precedence of &&.
        case TK_IN:
          binExp(OP_EXISTS, &Compiler::bitwiseOrExp);
          break;
        case TK_INSTANCEOF:
          binExp(OP_INSTANCEOF, &Compiler::bitwiseOrExp);
          break;
        default:
          return;
      }
    }
  }

  // Left operand on the target stack; parses the right one and combines both into a temporary.
  void binExp(Op op, void (Compiler::*right)(), int a3 = 0) {
    // The right operand is popped first, so A1 holds the right operand and A2 the left one, the
    // reverse of emit2ArgsOp.
    next();
    (this->*right)();
    int op1 = fs().popTarget();
    int op2 = fs().popTarget();
    int d = fs().pushTarget();
    fs().emit(op, d, op1, op2, a3);
    ex().deref = kDerefNone;
  }

  void bitwiseOrExp() {
    bitwiseXorExp();
    while (tok() == '|') binExp(OP_BITW, &Compiler::bitwiseXorExp, BW_OR);
  }

  void bitwiseXorExp() {
    bitwiseAndExp();
    while (tok() == '^') binExp(OP_BITW, &Compiler::bitwiseAndExp, BW_XOR);
  }

  void bitwiseAndExp() {
    compExp();
    while (tok() == '&') binExp(OP_BITW, &Compiler::compExp, BW_AND);
  }

  void compExp() {
    shiftExp();
    for (;;) {
      switch (tok()) {
        case TK_EQ:
          binExp(OP_EQ, &Compiler::shiftExp);
          break;
        case TK_NE:
          binExp(OP_NE, &Compiler::shiftExp);
          break;
        case '>':
          binExp(OP_CMP, &Compiler::shiftExp, CMP_G);
          break;
        case '<':
          binExp(OP_CMP, &Compiler::shiftExp, CMP_L);
          break;
        case TK_GE:
          binExp(OP_CMP, &Compiler::shiftExp, CMP_GE);
          break;
        case TK_LE:
          binExp(OP_CMP, &Compiler::shiftExp, CMP_LE);
          break;
        default:
          return;
      }
    }
  }

  void shiftExp() {
    plusExp();
    for (;;) {
      switch (tok()) {
        case TK_USHIFTR:
          binExp(OP_BITW, &Compiler::plusExp, BW_USHR);
          break;
        case TK_SHIFTL:
          binExp(OP_BITW, &Compiler::plusExp, BW_SHL);
          break;
        case TK_SHIFTR:
          binExp(OP_BITW, &Compiler::plusExp, BW_SHR);
          break;
        default:
          return;
      }
    }
  }

  void plusExp() {
    multExp();
    while (tok() == '+' || tok() == '-') binExp(OP_ARITH, &Compiler::multExp, tok());
  }

  void multExp() {
    prefixedExprVoid();
    while (tok() == '*' || tok() == '/' || tok() == '%') binExp(OP_ARITH, &Compiler::prefixedExprVoid, tok());
  }

  // Adapts prefixedExpr to the void() member pointer type binExp takes.
  void prefixedExprVoid() { prefixedExpr(); }

  // Whether the slot just parsed must be read now: not when it is assigned, called or incremented,
  // nor when it is the last part of a class name or a delete operand.
  bool needGet() const {
    switch (tok()) {
      case '=':
      case '(':
      case TK_NEWSLOT:
      case TK_PLUSPLUS:
      case TK_MINUSMINUS:
      case TK_PLUSEQ:
      case TK_MINUSEQ:
      case TK_MULEQ:
      case TK_DIVEQ:
      case TK_MODEQ:
        return false;
      default:
        break;
    }
    // With classOrDelete set, a slot stays unread unless another '.' or '[' follows, so "delete
    // a.b.c" reads a.b but not c.
    return !exst_.back().classOrDelete || tok() == '.' || tok() == '[';
  }

  // A primary expression with its postfix operators. Returns the local's register when the
  // operand is a plain local (or outer value or constant), otherwise -1.
  int prefixedExpr() {
    DepthGuard guard(*this);
    // pos stays a register only while the operand is a bare local; any '.' or '[' sets it to -1.
    ex().deref = kDerefNone;
    ex().freeVar = false;
    int pos = factor();
    for (;;) {
      switch (tok()) {
        case '.': {
          pos = -1;
          next();
          if (tok() == TK_PARENT) {
            next();
            if (!needGet()) error(u"parent cannot be set");
            int src = fs().popTarget();
            int d = fs().pushTarget();
            fs().emit(OP_GETPARENT, d, src);
          } else {
            emitLoadString(expectIdentifier());
            if (needGet()) emit2ArgsOp(OP_GET);
          }
          ex().deref = kDerefField;
          ex().freeVar = false;
          break;
        }
        case '[':
          next();
          expression();
          expect(']');
          pos = -1;
          if (needGet()) emit2ArgsOp(OP_GET);
          ex().deref = kDerefField;
          ex().freeVar = false;
          break;
        case TK_MINUSMINUS:
        case TK_PLUSPLUS:
          // Applies only to an assignable operand on the same line, so "a\n++b" is two statements.
          if (ex().deref != kDerefNone && !isEndOfStatement()) {
            int step = tok() == TK_MINUSMINUS ? -1 : 1;
            next();
            if (ex().freeVar) error(u"free variables cannot be modified");
            if (pos < 0) {
              emit2ArgsOp(OP_PINC, step);
            } else {
              int src = fs().popTarget();
              int d = fs().pushTarget();
              fs().emit(OP_PINCL, d, src, 0, step);
            }
            ex().deref = kDerefNone;
          }
          // Nothing may follow a postfix ++ or --.
          return pos;
        case '(':
          // A field call loads the closure and its this through PREPCALL into two new temporaries;
          // any other callee is already on the target stack and register 0 is copied in as this.
          if (ex().deref != kDerefNone && pos < 0) {
            int key = fs().popTarget();
            int table = fs().popTarget();
            int closure = fs().pushTarget();
            int ttarget = fs().pushTarget();
            fs().emit(OP_PREPCALL, closure, key, table, ttarget);
          } else {
            int d = fs().pushTarget();
            fs().emit(OP_MOVE, d, 0);
          }
          ex().deref = kDerefNone;
          next();
          functionCallArgs();
          break;
        default:
          return pos;
      }
    }
  }

  // nargs counts this too. Popping the arguments, this and the callee leaves the result in the
  // callee's slot when that was a temporary.
  void functionCallArgs() {
    int nargs = 1;  // this
    while (tok() != ')') {
      expression();
      moveIfCurrentTargetIsLocal();
      nargs++;
      if (tok() == ',') {
        next();
        if (tok() == ')') error(u"expression expected, found ')'");
      } else if (tok() != ')') {
        error(u"expected ')' or ','");
      }
    }
    next();
    for (int i = 0; i < nargs - 1; ++i) fs().popTarget();
    int stackbase = fs().popTarget();
    int closure = fs().popTarget();
    int d = fs().pushTarget();
    fs().emit(OP_CALL, d, closure, stackbase, nargs);
  }

  // Lookup order is local, outer value, constant, then a field of register 0. E.g. an unknown x
  // compiles to a GET of "x" from this.
  int identifier(const std::u16string& id) {
    ExpState& e = ex();
    int pos = fs().findLocal(id);
    if (pos >= 0) {
      fs().pushTarget(pos);
      e.deref = pos;
      return pos;
    }
    int outer = fs().findOuter(id);
    if (outer >= 0) {
      int t = fs().pushTarget();
      fs().emit(OP_LOADFREEVAR, t, outer);
      e.deref = t;
      e.freeVar = true;
      return t;
    }
    auto c = consts_.find(id);
    if (c != consts_.end()) {
      Literal value = c->second.value;
      if (c->second.isEnum) {
        // An enum name must be followed at once by ".member", which compiles to that member's
        // constant.
        expect('.');
        std::u16string member = expectIdentifier();
        auto m = c->second.members.find(member);
        if (m == c->second.members.end())
          error(u"invalid enum [no '" + member + u"' field in '" + id + u"']");
        value = m->second;
      }
      emitLoadConstant(value);
      // deref holds the temporary's register, and freeVar then rejects any write to it.
      e.deref = fs().topTarget();
      e.freeVar = true;
      return e.deref;
    }
    fs().pushTarget(0);
    emitLoadString(id);
    if (needGet()) emit2ArgsOp(OP_GET);
    e.deref = kDerefField;
    return kDerefField;
  }

  // The operand is a prefixed expression, so "-a.b" negates a.b while "-a * b" is (-a) * b.
  void unaryOp(Op op) {
    next();
    prefixedExpr();
    int src = fs().popTarget();
    int d = fs().pushTarget();
    fs().emit(op, d, src);
    ex().deref = kDerefNone;
  }

  void prefixIncDec(int token) {
    next();
    pushExpState();
    // Keeps the last key unread, so INC receives container and key.
    ex().classOrDelete = true;
    prefixedExpr();
    ExpState es = popExpState();
    int step = token == TK_MINUSMINUS ? -1 : 1;
    if (es.deref == kDerefNone) error(u"can't '++' or '--' an expression");
    if (es.freeVar) error(u"free variables cannot be modified");
    if (es.deref == kDerefField) {
      emit2ArgsOp(OP_INC, step);
    } else {
      int src = fs().popTarget();
      int d = fs().pushTarget();
      fs().emit(OP_INCL, d, src, 0, step);
    }
  }

  void deleteExpr() {
    next();
    pushExpState();
    ex().classOrDelete = true;
    prefixedExpr();
    ExpState es = popExpState();
    if (es.deref == kDerefNone) error(u"can't delete an expression");
    // Only a field can be deleted; its final key stays unread for DELETE.
    if (es.deref != kDerefField) error(u"cannot delete a local");
    emit2ArgsOp(OP_DELETE);
  }

  void delegateExpr() {
    next();
    commaExpr();
    expect(':');
    commaExpr();
    int table = fs().popTarget();
    int delegate = fs().popTarget();
    int d = fs().pushTarget();
    // "delegate d : t" evaluates d first, then t.
    fs().emit(OP_DELEGATE, d, table, delegate);
  }

  int factor() {
    switch (tok()) {
      case TK_STRING_LITERAL: {
        std::u16string s = lex_.stringValue;
        emitLoadString(s);
        next();
        break;
      }
      case TK_VARGC: {
        next();
        int t = fs().pushTarget();
        fs().emit(OP_VARGC, t);
        break;
      }
      case TK_VARGV: {
        next();
        expect('[');
        expression();
        expect(']');
        int src = fs().popTarget();
        int d = fs().pushTarget();
        fs().emit(OP_GETVARGV, d, src);
        break;
      }
      case TK_IDENTIFIER:
      case TK_CONSTRUCTOR:
      case TK_THIS: {
        std::u16string id = tok() == TK_IDENTIFIER ? lex_.stringValue
                            : tok() == TK_THIS     ? u"this"
                                                   : u"constructor";
        next();
        return identifier(id);
      }
      case TK_PARENT: {
        next();
        int t = fs().pushTarget();
        fs().emit(OP_GETPARENT, t, 0);
        break;
      }
      case TK_DOUBLE_COLON: {
        // "::name" reads the root table's slot: the root table stands in for the container and
        // the "::" for the dot that follows it.
        int t = fs().pushTarget();
        fs().emit(OP_LOADROOTTABLE, t);
        ex().deref = kDerefField;
        // Rewriting the current token to '.' makes prefixedExpr's '.' case call next() and read
        // the name that follows.
        lex_.token = '.';
        return -1;
      }
      case TK_NULL: {
        int t = fs().pushTarget();
        fs().emit(OP_LOADNULLS, t, 1);
        next();
        break;
      }
      case TK_INTEGER: {
        emitLoadConstant(Literal::integer(lex_.intValue));
        next();
        break;
      }
      case TK_FLOAT: {
        uint32_t bits;
        std::memcpy(&bits, &lex_.floatValue, 4);
        int t = fs().pushTarget();
        fs().emit(OP_LOADFLOAT, t, static_cast<int32_t>(bits));
        next();
        break;
      }
      case TK_TRUE:
      case TK_FALSE: {
        int t = fs().pushTarget();
        fs().emit(OP_LOADBOOL, t, tok() == TK_TRUE ? 1 : 0);
        next();
        break;
      }
      case '[': {
        int t = fs().pushTarget();
        fs().emit(OP_NEWARRAY, t);
        int apos = fs().currentPos();
        int key = 0;
        next();
        while (tok() != ']') {
          expression();
          if (tok() == ',') next();
          int val = fs().popTarget();
          int array = fs().topTarget();
          fs().emit(OP_APPENDARRAY, array, val);
          key++;
        }
        // NEWARRAY's A1 is patched with the element count; commas between elements are optional.
        fs().setParam(apos, 1, key);
        next();
        break;
      }
      case '{': {
        int t = fs().pushTarget();
        fs().emit(OP_NEWTABLE, t);
        next();
        parseTableOrClass(',', '}');
        break;
      }
      case TK_FUNCTION: {
        next();
        expect('(');
        createFunction(std::nullopt);
        int d = fs().pushTarget();
        fs().emit(OP_CLOSURE, d, static_cast<int32_t>(fs().functions.size() - 1), 0);
        break;
      }
      case TK_CLASS:
        next();
        classExp();
        break;
      case '-':
        unaryOp(OP_NEG);
        break;
      case '!':
        unaryOp(OP_NOT);
        break;
      case '~':
        unaryOp(OP_BWNOT);
        break;
      case TK_TYPEOF:
        unaryOp(OP_TYPEOF);
        break;
      case TK_RESUME:
        unaryOp(OP_RESUME);
        break;
      case TK_CLONE:
        unaryOp(OP_CLONE);
        break;
      case TK_MINUSMINUS:
      case TK_PLUSPLUS:
        prefixIncDec(tok());
        break;
      case TK_DELETE:
        deleteExpr();
        break;
      case TK_DELEGATE:
        delegateExpr();
        break;
      case '(':
        next();
        commaExpr();
        expect(')');
        break;
      default:
        error(u"expression expected");
    }
    // Only identifiers return a register; every other primary is a value or a temporary.
    return -1;
  }

  Lexer lex_;
  std::u16string sourceName_;
  bool debug_;
  FuncState* fs_ = nullptr;
  std::vector<ExpState> exst_;
  std::map<std::u16string, ConstValue>& consts_;
  int depth_ = 0;
};

}  // namespace

// Wraps the constant map so the caller can keep constants across compiles.
struct ConstStore {
  std::map<std::u16string, ConstValue> values;
};

std::shared_ptr<ConstStore> newConstStore() { return std::make_shared<ConstStore>(); }

bool compileToBytes(std::u16string_view source, std::u16string_view sourceName, bool debugInfo,
                    std::vector<uint8_t>& out, CompileError& err, ConstStore* consts) {
  // With no store given, constants land in own and are dropped after this compile; with a store
  // they persist for later compiles.
  ConstStore own;
  Compiler c(source, sourceName, debugInfo, consts != nullptr ? consts->values : own.values);
  return c.run(out, err);
}

}  // namespace sqc
