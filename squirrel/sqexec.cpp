// The interpreter: the opcode loop, its exception traps, and the FOREACH and CLASS steps.
#include <cstring>
#include <iterator>
#include <utility>

#include "squirrel/sqarray.h"
#include "squirrel/sqbaselib.h"
#include "squirrel/sqclass.h"
#include "squirrel/sqclosure.h"
#include "squirrel/sqfuncproto.h"
#include "squirrel/sqstring.h"
#include "squirrel/sqtable.h"
#include "squirrel/squserdata.h"
#include "squirrel/sqvm.h"

// ---- the interpreter ----------------------------------------------------------------------------

// IsFalse with a comparison's boolean result tested first: conditions and jumps mostly see one.
SQ_INLINE bool sq_testfalse(const tagSQObject& o) {
  if (o._type == OT_BOOL) return o._unVal.nInteger == 0;
  return SQVM::IsFalse(o);
}

// Where Get finds a key that is not an own slot of an instance without _get or of a table without a
// delegate: the type's default delegate, then, when the object is the frame's `this`, the root table.
// nullptr: Get has to decide. fromroot: the value is a root-table slot (read through sq_realval).
SQ_INLINE const SQObjectPtr* sq_fallbackslot(SQVM* vm, const SQObjectPtr& self, const SQObjectPtr& key,
                                             const SQObjectPtr& thisreg, bool& fromroot) {
  const SQObjectPtr* dd;
  switch (self._type) {
    case OT_INSTANCE: {
      const SQInstance* in = _instance(self);
      if (!in->_class || in->_class->_metamethods[MT_GET]._type != OT_NULL) return nullptr;
      dd = &vm->_sharedstate->_instance_default_delegate;
      break;
    }
    case OT_TABLE:
      if (_table(self)->_delegate) return nullptr;
      dd = &vm->_sharedstate->_table_default_delegate;
      break;
    default:
      return nullptr;
  }
  if (dd->_type != OT_TABLE) return nullptr;
  if (SQTable::Node* n = _table(*dd)->GetNode(key)) {
    fromroot = false;
    return &n->val;
  }
  if (!sq_isidentical(self, thisreg) || vm->_roottable._type != OT_TABLE) return nullptr;
  if (SQTable::Node* n = _table(vm->_roottable)->GetNode(key)) {
    fromroot = true;
    return &n->val;
  }
  return nullptr;
}

// A returning frame's result, taken out of its register (null where the return carries none): the
// register is left empty, the reference moving with the value.
SQ_INLINE tagSQObject sq_take_result(const SQInstruction* i, SQObjectPtr* stk) {
  tagSQObject ret;
  ret._type = OT_NULL;
  ret._unVal.raw = 0;
  if (i->_arg0 != 0xFF) {
    SQObjectPtr& r = stk[i->_arg1];
    ret._type = r._type;
    ret._unVal = r._unVal;
    r._type = OT_NULL;
    r._unVal.raw = 0;
  }
  return ret;
}

// Stores a value whose reference the caller hands over into dst; dst's old value goes last.
SQ_INLINE void sq_replace_raw(SQObjectPtr& dst, const tagSQObject& v) {
  SQObjectType ot = dst._type;
  SQObjectValue ov = dst._unVal;
  dst._type = v._type;
  dst._unVal = v._unVal;
  sq_release_raw(ot, ov);
}

// The usual return of the running frame c into a script caller, LeaveFrame's work with its rare cases
// ruled out by the caller: false (nothing done) unless the target register lies below the finished
// frame or is its first slot, all within the stack (stk: the frame's registers). The result replaces
// the target, last; a constructor's is dropped instead, its instance staying in the target; an
// arithmetic metamethod's count as a native call ends first, as in LeaveFrame.
template <SQVM::ReturnKind kKind>
SQ_INLINE bool SQVM::ReturnInPlace(CallInfo* c, const SQInstruction* i, SQObjectPtr* stk) {
  FrameExit x = ExitOf(*c, _stackbase);
  SQInteger keep = x.callerbase + c->_target;
  SQInteger last = _top;
  // The stack's size read as its end, with room for the slot above the window too (see DropFrameSlots).
  if (keep > x.first || x.first < 0 || stk + (last - _stackbase) + 1 >= StackEnd()) return false;
  tagSQObject ret = sq_take_result(i, stk);
  if constexpr (kKind == kReturnMetamethod) _nnativecalls--;
  RestoreCaller(x);
  ci = _callsstack.pop_script(c);
  // Every register the frame had goes, top down as in LeaveFrame; numbers, booleans and nulls hold
  // nothing. The target keeps its value until the result replaces it, last.
  DropFrameSlots(x.first + (keep == x.first), last);
  if constexpr (kKind == kReturnCtor) {
    sq_release_raw(ret._type, ret._unVal);
  } else {
    sq_replace_raw(_stack[static_cast<size_t>(keep)], ret);
  }
  return true;
}

// Registers of the running frame through a cached base pointer, and the frame's position in a local
// `ip`. Both go stale whenever the stack can move or the frame changes (any call, a metamethod, entering
// or leaving a frame): every path that makes such a call reloads them before touching a register again
// (`continue` reloads at the loop head).
// The frame record's `_ip` is written back only where something can look at it (a call, a new frame, a
// host function, an error's call stack): SAVE_IP() before any such step, so that RELOAD() reads the
// position back unchanged, or the new frame's.
#define STK(a) stk[(a)]
#define RELOAD() (stk = _stack.data() + _stackbase, ip = ci->_ip)
// The registers only, where a release may have moved the stack and the frame has not changed.
#define RELOAD_STK() (stk = _stack.data() + _stackbase)
#define SAVE_IP() (ci->_ip = ip)
// The instruction being executed is `cur`, the one just before `ip`: the loop keeps only `ip` live, so
// that a handler's step to the next one moves a single pointer. Its fields are read where a handler
// needs them.
#define cur (ip - 1)
#define arg0 (cur->_arg0)
#define arg1 (cur->_arg1)
#define arg2 (cur->_arg2)
#define arg3 (cur->_arg3)
// Steps to the next instruction, asking the host's step hook first where one is set.
#define FETCH()                                   \
  do {                                            \
    if (stephook != nullptr && !stephook(this)) { \
      Raise_Error("step limit reached");          \
      goto exception_trap;                        \
    }                                             \
    ip++;                                         \
  } while (0)
// Ends a handler that called nothing that can move the stack: straight to the next handler, or, in the
// loop that asks a step hook, to the hook first.
#define DISPATCH()              \
  do {                          \
    ip++;                       \
    if constexpr (kStepHook) {  \
      goto op_STEPHOOK;         \
    } else {                    \
      goto* kDispatch[cur->op]; \
    }                           \
  } while (0)
#define TARGET STK(arg0)
#define THROW_ERR() goto exception_trap
#define GUARD(x) \
  if (!(x)) goto exception_trap

template <bool kStepHook>
bool SQVM::Run(const SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
               SQBool raiseerror, ExecutionType et) {
  if (_nnativecalls + 1 > MAX_NATIVE_CALLS) {
    Raise_Error("Native stack overflow");
    return false;
  }
  NativeCallCounter counter(_nnativecalls);
  // A host's bound on script work, asked before every instruction.
  const SQSTEPHOOK stephook = kStepHook ? _sharedstate->_stephook : nullptr;
  SQInteger traps = 0;
  SQObjectPtr temp;
  size_t entrydepth = _callsstack.size();
  // The key PREPCALL and PREPCALLK look up: a register or a literal.
  const SQObjectPtr* callkey = nullptr;
  const SQInstruction* ip = nullptr;
  SQObjectPtr* stk = nullptr;
  // Each handler ends by stepping to the next instruction and jumping straight to its handler through
  // this table: one indirect jump per handler predicts far better than the switch's single shared one.
  static const void* const kDispatch[] = {
      &&op_LINE,
      &&op_LOAD,
      &&op_LOADINT,
      &&op_LOADFLOAT,
      &&op_DLOAD,
      &&op_TAILCALL,
      &&op_CALL,
      &&op_PREPCALL,
      &&op_PREPCALLK,
      &&op_GETK,
      &&op_MOVE,
      &&op_NEWSLOT,
      &&op_DELETE,
      &&op_SET,
      &&op_GET,
      &&op_EQ,
      &&op_NE,
      &&op_ARITH,
      &&op_BITW,
      &&op_RETURN,
      &&op_LOADNULLS,
      &&op_LOADROOTTABLE,
      &&op_LOADBOOL,
      &&op_DMOVE,
      &&op_JMP,
      &&op_JNZ,
      &&op_JZ,
      &&op_LOADFREEVAR,
      &&op_VARGC,
      &&op_GETVARGV,
      &&op_NEWTABLE,
      &&op_NEWARRAY,
      &&op_APPENDARRAY,
      &&op_GETPARENT,
      &&op_COMPARITH,
      &&op_COMPARITHL,
      &&op_INC,
      &&op_INCL,
      &&op_PINC,
      &&op_PINCL,
      &&op_CMP,
      &&op_EXISTS,
      &&op_INSTANCEOF,
      &&op_AND,
      &&op_OR,
      &&op_NEG,
      &&op_NOT,
      &&op_BWNOT,
      &&op_CLOSURE,
      &&op_YIELD,
      &&op_RESUME,
      &&op_FOREACH,
      &&op_POSTFOREACH,
      &&op_DELEGATE,
      &&op_CLONE,
      &&op_TYPEOF,
      &&op_PUSHTRAP,
      &&op_POPTRAP,
      &&op_THROW,
      &&op_CLASS,
      &&op_NEWSLOTA,
#define SQ_INV4 &&op_INVALID, &&op_INVALID, &&op_INVALID, &&op_INVALID
#define SQ_INV16 SQ_INV4, SQ_INV4, SQ_INV4, SQ_INV4
      // 61 .. 78: the loaded forms (sqopcodes.h).
      &&op_ADD,
      &&op_SUB,
      &&op_MUL,
      &&op_DIV,
      &&op_MOD,
      &&op_CMPJZ_G,
      &&op_CMPJZ_GE,
      &&op_CMPJZ_L,
      &&op_CMPJZ_LE,
      &&op_BWAND,
      &&op_BWOR,
      &&op_BWXOR,
      &&op_SHIFTL,
      &&op_SHIFTR,
      &&op_USHIFTR,
      &&op_ADDL,
      &&op_DLOADGET,
      &&op_DLOADGETARITH,
      // 79 .. 255: opcodes no compiler emits.
      &&op_INVALID,
      SQ_INV16,
      SQ_INV16,
      SQ_INV16,
      SQ_INV16,
      SQ_INV16,
      SQ_INV16,
      SQ_INV16,
      SQ_INV16,
      SQ_INV16,
      SQ_INV16,
      SQ_INV16,
#undef SQ_INV16
#undef SQ_INV4
  };
  static_assert(sizeof(kDispatch) / sizeof(kDispatch[0]) == 256, "one handler per opcode byte");
  static_assert(_OP_NEWSLOTA == 60 && _OP_ADD == 61 && _OP_LOADED_LAST == 78,
                "the handler table follows the opcode numbering");

  try {
    switch (et) {
      case ET_CALL: {
        SQClosure* c = _closure(closure);
        SQFunctionProto* f = c->Proto();
        if (c->_plainargs == nargs && _debughook._type == OT_NULL &&
            static_cast<SQInteger>(_callsstack.size()) < kMaxCallFrames) {
          // StartCall's common case (every parameter given, no bound environment, no hook), as CALL
          // enters it: metamethods, comparators and host calls come this way.
          GrowStack(stackbase + f->_stacksize + MIN_STACK_OVERHEAD);
          SQInteger prevtop = _top - _stackbase;
          SQInteger prevbase = _stackbase;
          CallInfo& n = _callsstack.push_script();
          n._prevstkbase = stackbase - prevbase;
          n._prevtop = prevtop;
          n._target = -1;
          n._vargs_base = static_cast<SQInteger>(_vargsstack.size());
          CallStack::set_fresh_closure(n, c);
          n._literals = f->_literals.data();
          n._ip = f->_instructions.data();
          n._root = true;
          ci = &n;
          _stackbase = stackbase;
          _top = stackbase + f->_stacksize;
          break;
        }
        bool wasidle = _callsstack.empty();
        if (!StartCall(c, -1, nargs, stackbase, false)) {
          if (wasidle) CallErrorHandler(_lasterror);
          return false;
        }
        if (c->Proto()->_bgenerator) {
          SQGenerator* gen = SQGenerator::Create(_sharedstate, c);
          SQObjectPtr genp(gen);
          SQInteger size = c->Proto()->_stacksize;
          gen->_stack.assign(std::make_move_iterator(_stack.begin() + _stackbase),
                             std::make_move_iterator(_stack.begin() + _stackbase + size));
          for (SQInteger i = 0; i < ci->_vargs_size; i++)
            gen->_vargsstack.push_back(std::move(_vargsstack[ci->_vargs_base + i]));
          gen->_ip = ci->_ip;
          gen->_state = SQGenerator::eSuspended;
          LeaveFrame();
          outres = genp;
          return true;
        }
        ci->_root = true;
        break;
      }
      case ET_RESUME_GENERATOR: {
        SQInteger ntraps = 0;
        if (!ResumeGenerator(_generator(closure), -1, ntraps)) return false;
        ci->_root = true;
        traps += ntraps;
        break;
      }
      case ET_RESUME_VM:
      case ET_RESUME_THROW_VM:
        traps = _suspended_traps;
        _suspended = false;
        entrydepth = 0;
        if (et == ET_RESUME_THROW_VM) goto exception_trap;
        break;
    }

  exec:
    for (;;) {
      RELOAD();
      FETCH();
      // Without a step hook, straight to the handler, as at the end of one: the switch would take the
      // loaded forms through its default case.
      if constexpr (!kStepHook) goto* kDispatch[cur->op];
      switch (cur->op) {
        case _OP_LINE:
        op_LINE:
          if (_debughook._type != OT_NULL && !_debughook_running) {
            SAVE_IP();
            CallDebugHook('l', arg1);
            RELOAD();
          }
          DISPATCH();
        case _OP_LOAD:
        op_LOAD:
          TARGET = ci->_literals[arg1];
          DISPATCH();
        case _OP_LOADINT:
        op_LOADINT:
          sq_setinteger(TARGET, static_cast<SQInteger>(arg1));
          DISPATCH();
        case _OP_LOADFLOAT:
        op_LOADFLOAT : {
          uint32_t bits = static_cast<uint32_t>(arg1);
          SQFloat f;
          std::memcpy(&f, &bits, sizeof f);
          sq_setfloat(TARGET, f);
          DISPATCH();
        }
        case _OP_DLOAD:
        op_DLOAD:
          TARGET = ci->_literals[arg1];
          STK(arg2) = ci->_literals[arg3];
          DISPATCH();
        case _OP_TAILCALL:
        op_TAILCALL : {
          SAVE_IP();
          if (STK(arg1)._type == OT_CLOSURE) {
            SQClosure* c = _closure(STK(arg1));
            SQFunctionProto* f = c->Proto();
            if (c->_plainargs == arg3 && _debughook._type == OT_NULL && ci->_generator == nullptr &&
                ci->_vargs_size == 0 && stk + f->_stacksize + MIN_STACK_OVERHEAD <= StackEnd()) {
              // The general tail call's steps below for its common case (every parameter given, no
              // bound environment, no hook, no varargs to drop, the stack room there), in the same
              // order. The frame takes its reference to the callee first: its register may be
              // overwritten or dropped.
              c->_uiRef++;
              if (arg2 != 0) {
                for (SQInteger i = 0; i < arg3; i++) {
                  if (ISREFCOUNTED(STK(i)._type)) {
                    STK(i) = std::move(STK(arg2 + i));
                    RELOAD_STK();
                  } else {
                    sq_moveslot(STK(i), STK(arg2 + i));
                  }
                }
              }
              DropSlotsUp(_stackbase + arg3, _top - _stackbase - arg3);
              ci->_ncalls++;
              ci->_vargs_base = static_cast<SQInteger>(_vargsstack.size());
              const SQInstruction* code = f->_instructions.data();
              ci->_literals = f->_literals.data();
              ci->_ip = code;
              _top = _stackbase + f->_stacksize;
              // The replaced function's reference goes last, as it did.
              tagSQObject old = ci->_closure;
              ci->_closure._type = OT_CLOSURE;
              ci->_closure._unVal.raw = 0;
              ci->_closure._unVal.pRefCounted = c;
              sq_release_raw(old._type, old._unVal);
              RELOAD_STK();
              ip = code;
              DISPATCH();
            }
          }
          SQObjectPtr clo = STK(arg1);
          if (clo._type == OT_CLOSURE && !_closure(clo)->Proto()->_bgenerator && !ci->_generator) {
            // Each argument is read before its register can be written (arg2 + i >= i), and the
            // registers it leaves are dead: the values move.
            if (arg2 != 0) {
              for (SQInteger i = 0; i < arg3; i++) {
                if (ISREFCOUNTED(STK(i)._type)) {
                  STK(i) = std::move(STK(arg2 + i));
                  RELOAD();
                } else {
                  sq_moveslot(STK(i), STK(arg2 + i));
                }
              }
            }
            // The replaced frame's other registers are dead: drop what they hold.
            for (SQInteger i = _stackbase + arg3; i < _top; i++) {
              if (ISREFCOUNTED(_stack[i]._type)) _stack[i].Null();
            }
            SQClosure* c = _closure(clo);
            SQFunctionProto* f = c->Proto();
            if (c->_plainargs == arg3 && _debughook._type == OT_NULL && ci->_vargs_size == 0) {
              // StartCall's common case for a tail call (every parameter given, no bound environment,
              // no hook, no varargs to drop), done here: the frame record is reused.
              GrowStack(_stackbase + (arg3 > f->_stacksize ? arg3 : f->_stacksize) + MIN_STACK_OVERHEAD);
              ci->_ncalls++;
              ci->_vargs_base = static_cast<SQInteger>(_vargsstack.size());
              ci->_closure = std::move(clo);
              ci->_literals = f->_literals.data();
              ci->_ip = f->_instructions.data();
              ci->_generator = nullptr;
              ci->_native = false;
              _top = _stackbase + f->_stacksize;
              continue;
            }
            GUARD(StartCall(c, ci->_target, arg3, _stackbase, true));
            continue;
          }
        }
          [[fallthrough]];
        case _OP_CALL:
        op_CALL : {
          SAVE_IP();
          // A plain script function below its arguments (as compilers place it) needs no extra
          // reference: entering it cannot overwrite its register before the frame holds it.
          if (STK(arg1)._type == OT_CLOSURE && arg1 < arg2) {
            SQClosure* c = _closure(STK(arg1));
            SQFunctionProto* f = c->Proto();
            if (c->_plainargs == arg3 && _debughook._type == OT_NULL && _callsstack.has_room() &&
                stk + arg2 + f->_stacksize + MIN_STACK_OVERHEAD <= StackEnd()) {
              // StartCall's common case (every parameter given, no bound environment, no hook, a frame
              // record and the stack room ready), entered here directly without calling out. The
              // parameters are among the frame's registers.
              stk += arg2;  // before ip moves to the callee's code, which arg2 would read
              ip = EnterPlainFrame(c, f, arg2, arg0);
              DISPATCH();
            }
            if (c->_plainargs > arg3 &&
                static_cast<size_t>(f->_plainparams - arg3) <= c->_defaultparams.size() &&
                _debughook._type == OT_NULL && _callsstack.has_room() &&
                stk + arg2 + f->_stacksize + MIN_STACK_OVERHEAD <= StackEnd() &&
                NoCountedSlots(stk + arg2 + arg3, f->_plainparams - arg3)) {
              // The same where the last parameters take their default values: StartCall puts them in
              // their registers first, which here hold nothing to release.
              SQObjectPtr* p = stk + arg2;
              const SQObjectPtr* d = c->_defaultparams.end() - (f->_plainparams - arg3);
              for (SQInteger i = arg3; i < f->_plainparams; i++, d++) {
                p[i]._type = d->_type;
                p[i]._unVal = d->_unVal;
                if (ISREFCOUNTED(d->_type)) d->_unVal.pRefCounted->_uiRef++;
              }
              stk += arg2;  // before ip moves to the callee's code, which arg2 would read
              ip = EnterPlainFrame(c, f, arg2, arg0);
              DISPATCH();
            }
            if (!f->_bgenerator) {
              GUARD(StartCall(c, arg0, arg3, _stackbase + arg2, false));
              RELOAD();
              DISPATCH();
            }
          }
          if (STK(arg1)._type == OT_NATIVECLOSURE) {
            SQNativeClosure* nc = _nativeclosure(STK(arg1));
            if (nc->_arrayop != 0 && nc->_nparamscheck == arg3 && STK(arg2)._type == OT_ARRAY &&
                _nnativecalls < MAX_NATIVE_CALLS) {
              // An array's push/append, len, top or pop, done here as the leaf call would do it: a result
              // goes to the slot above the arguments and on out of it (leaving it null), the slots from
              // the call's top (the one above the arguments, or above the result) down to the arguments
              // are released top down, then the target takes the result. Taken where nothing can run
              // before the arguments go: the two slots above the arguments hold nothing counted, and pop
              // takes an element that holds nothing counted.
              SQInteger above = _stackbase + arg2 + arg3;
              SQArray* a = _array(STK(arg2));
              SQArrayOp op = static_cast<SQArrayOp>(nc->_arrayop);
              if (_stackbase + arg2 < _top && above + 1 < static_cast<SQInteger>(_stack.size()) &&
                  !ISREFCOUNTED(_stack[static_cast<size_t>(above)]._type) &&
                  !ISREFCOUNTED(_stack[static_cast<size_t>(above + 1)]._type) &&
                  (op <= kArrayOpLen ||
                   (!a->_values.empty() && (op == kArrayOpTop || !ISREFCOUNTED(a->_values.back()._type))))) {
                tagSQObject res;
                res._type = OT_NULL;
                res._unVal.raw = 0;
                if (op == kArrayOpAppend) {
                  a->Append(STK(arg2 + 1));
                } else {
                  if (op == kArrayOpLen) {
                    res._type = OT_INTEGER;
                    res._unVal.raw = static_cast<uint32_t>(a->Size());
                  } else {
                    res = a->_values.back();
                    sq_addref_raw(res);
                    if (op == kArrayOpPop) a->Pop();
                  }
                  _stack[static_cast<size_t>(above)]._type = OT_NULL;
                  _stack[static_cast<size_t>(above)]._unVal.raw = 0;
                }
                // A release may run a hook that moves the stack: each slot is indexed afresh.
                for (SQInteger i = _stackbase + arg2 + arg3 - 1, first = _stackbase + arg2; i >= first; i--) {
                  if (ISREFCOUNTED(_stack[static_cast<size_t>(i)]._type))
                    _stack[static_cast<size_t>(i)].Null();
                }
                RELOAD_STK();
                sq_replace_raw(TARGET, res);
                DISPATCH();
              }
            }
            if (nc->_leaf && _nnativecalls < MAX_NATIVE_CALLS && NativeArgsFit(nc, arg3, &STK(arg2))) {
              // A leaf native whose arguments pass its checks: straight to its call. It calls nothing
              // back, so nothing can replace the function while it runs.
              LeafResult r;
              {
                SQObjectPtr ret;
                r = CallLeafNative(nc, arg3, _stackbase + arg2, ret);
                RELOAD_STK();
                if (r == kLeafDone) [[likely]] {
                  TARGET = std::move(ret);
                } else if (r == kLeafSuspend) [[unlikely]] {
                  // suspend: this run ends here, passing out the value; a wakeup sets the target.
                  _suspended = true;
                  _suspended_target = arg0;
                  _suspended_traps = traps;
                  outres = std::move(ret);
                  return true;
                }
              }
              GUARD(r != kLeafFailed);
              DISPATCH();
            }
            if (nc->_callkind && EnterInlineCall(nc, arg0, arg3, _stackbase + arg2)) [[unlikely]] {
              RELOAD();
              DISPATCH();
            }
            // CallNative takes its own reference to the function before anything can replace it.
            bool suspend;
            bool ok;
            {
              SQObjectPtr ret;
              ok = CallNative(_nativeclosure(STK(arg1)), arg3, _stackbase + arg2, ret, suspend);
              if (ok && suspend) {
                _suspended = true;
                _suspended_target = arg0;
                _suspended_traps = traps;
                outres = std::move(ret);
                return true;
              }
              if (ok) {
                RELOAD();
                TARGET = std::move(ret);
              }
            }
            GUARD(ok);
            DISPATCH();
          }
          SQObjectPtr clo = STK(arg1);
          switch (clo._type) {
            case OT_CLOSURE: {
              SQClosure* c = _closure(clo);
              if (c->Proto()->_bgenerator) {
                GUARD(StartCall(c, arg0, arg3, _stackbase + arg2, false));
                SQGenerator* gen = SQGenerator::Create(_sharedstate, c);
                SQObjectPtr genp(gen);
                SQInteger size = c->Proto()->_stacksize;
                gen->_stack.assign(std::make_move_iterator(_stack.begin() + _stackbase),
                                   std::make_move_iterator(_stack.begin() + _stackbase + size));
                for (SQInteger i = 0; i < ci->_vargs_size; i++) {
                  gen->_vargsstack.push_back(std::move(_vargsstack[ci->_vargs_base + i]));
                }
                gen->_ip = ci->_ip;
                LeaveFrame();
                RELOAD();
                TARGET = genp;
                continue;
              }
              GUARD(StartCall(c, arg0, arg3, _stackbase + arg2, false));
              continue;
            }
            case OT_NATIVECLOSURE: {
              bool suspend;
              SQObjectPtr ret;
              GUARD(CallNative(_nativeclosure(clo), arg3, _stackbase + arg2, ret, suspend));
              if (suspend) {
                _suspended = true;
                _suspended_target = arg0;
                _suspended_traps = traps;
                outres = ret;
                return true;
              }
              RELOAD();
              TARGET = ret;
              continue;
            }
            case OT_CLASS: {
              SQObjectPtr inst, constr;
              CreateClassInstance(_class(clo), inst, constr);
              RELOAD();
              TARGET = inst;
              if (constr._type == OT_CLOSURE) {
                STK(arg2) = inst;
                SQClosure* cc = _closure(constr);
                SQFunctionProto* f = cc->Proto();
                if (cc->_plainargs == arg3 && _debughook._type == OT_NULL && _callsstack.has_room()) {
                  // StartCall's common case, as CALL enters a function directly; a full call stack goes
                  // to StartCall, which raises its error.
                  GrowStack(_stackbase + arg2 + f->_stacksize + MIN_STACK_OVERHEAD);
                  EnterPlainFrame(cc, f, arg2, arg0);
                  ci->_discardret = true;
                  continue;
                }
                GUARD(StartCall(cc, arg0, arg3, _stackbase + arg2, false));
                ci->_discardret = true;
              } else if (constr._type == OT_NATIVECLOSURE) {
                STK(arg2) = inst;
                bool suspend;
                SQObjectPtr ret;
                GUARD(CallNative(_nativeclosure(constr), arg3, _stackbase + arg2, ret, suspend));
                RELOAD();
                TARGET = inst;
              }
              continue;
            }
            case OT_TABLE:
            case OT_USERDATA:
            case OT_INSTANCE: {
              SQObjectPtr mm;
              if (GetMetaMethod(clo, MT_CALL, mm)) {
                Push(clo);
                for (SQInteger i = 0; i < arg3; i++) Push(_stack[_stackbase + arg2 + i]);  // Push may move it
                SQObjectPtr ret;
                if (!Call(mm, arg3 + 1, _top - (arg3 + 1), ret, SQFalse)) {
                  Pop(arg3 + 1);
                  THROW_ERR();
                }
                Pop(arg3 + 1);
                RELOAD();
                TARGET = ret;
                continue;
              }
            }
              [[fallthrough]];
            default:
              Raise_Error(sq_fmt("attempt to call '%s'", sq_u16(GetTypeName(clo))));
              THROW_ERR();
          }
        }
        case _OP_PREPCALL:
        op_PREPCALL:
          callkey = &STK(arg1);
          goto prepcall;
        case _OP_PREPCALLK:
        op_PREPCALLK:
          callkey = &ci->_literals[arg1];
        prepcall : {
          const SQObjectPtr& k = *callkey;
          if (const SQObjectPtr* p = sq_directslot(STK(arg2), k, false)) {
            // `this` first: the function's register may be the object's own.
            if (arg3 != arg2) STK(arg3) = STK(arg2);
            sq_realval(*p, TARGET);
            DISPATCH();
          }
          bool fromroot;
          if (const SQObjectPtr* p = sq_fallbackslot(this, STK(arg2), k, STK(0), fromroot)) {
            if (arg3 != arg2) STK(arg3) = STK(arg2);
            if (fromroot) {
              sq_realval(*p, TARGET);
            } else {
              TARGET = *p;
            }
            DISPATCH();
          }
          if (k._type == OT_STRING) {
            // A built-in method of a value without slots of its own (array.push, string.find,
            // function.call, ...): straight from the type's default delegate, as Get finds it.
            switch (STK(arg2)._type) {
              case OT_ARRAY:
              case OT_STRING:
              case OT_INTEGER:
              case OT_FLOAT:
              case OT_BOOL:
              case OT_GENERATOR:
              case OT_CLOSURE:
              case OT_NATIVECLOSURE:
              case OT_THREAD:
              case OT_WEAKREF: {
                const SQObjectPtr& dd = _sharedstate->GetDefaultDelegate(STK(arg2)._type);
                if (dd._type != OT_TABLE) break;
                if (SQTable::Node* n = _table(dd)->GetNode(k)) {
                  if (arg3 != arg2) STK(arg3) = STK(arg2);
                  TARGET = n->val;
                  DISPATCH();
                }
                break;
              }
              default:
                break;
            }
          }
          SAVE_IP();
          SQObjectPtr key = k;
          SQObjectPtr o = STK(arg2);
          bool found = Get(o, key, temp, false, true);
          RELOAD();
          if (!found) {
            if (o._type == OT_CLASS && _table(_sharedstate->_class_default_delegate)->Get(key, temp)) {
              STK(arg3) = o;
              TARGET = std::move(temp);
              continue;
            }
            Raise_IdxError(key);
            THROW_ERR();
          }
          STK(arg3) = (o._type == OT_CLASS) ? STK(0) : o;
          TARGET = std::move(temp);
          continue;
        }
        case _OP_GETK:
        op_GETK : {
          if (const SQObjectPtr* p = sq_directslot(STK(arg2), ci->_literals[arg1], false)) {
            sq_realval(*p, TARGET);
            DISPATCH();
          }
          {
            bool fromroot;
            if (const SQObjectPtr* p =
                    sq_fallbackslot(this, STK(arg2), ci->_literals[arg1], STK(0), fromroot)) {
              if (fromroot) {
                sq_realval(*p, TARGET);
              } else {
                TARGET = *p;
              }
              DISPATCH();
            }
          }
          SAVE_IP();
          SQObjectPtr key = ci->_literals[arg1], o = STK(arg2);
          if (!Get(o, key, temp, false, true)) {
            Raise_IdxError(key);
            THROW_ERR();
          }
          RELOAD();
          TARGET = std::move(temp);
          continue;
        }
        case _OP_MOVE:
        op_MOVE:
          TARGET = STK(arg1);
          DISPATCH();
        case _OP_NEWSLOT:
        op_NEWSLOT:
          if (STK(arg1)._type == OT_TABLE && !_table(STK(arg1))->_delegate && STK(arg2)._type != OT_NULL) {
            // No delegate, so no _newslot to ask: the slot is made (or overwritten) directly.
            _table(STK(arg1))->NewSlot(STK(arg2), STK(arg3));
          } else {
            SAVE_IP();
            GUARD(NewSlot(STK(arg1), STK(arg2), STK(arg3), false));
            RELOAD();
          }
          if (arg0 != arg3) TARGET = STK(arg3);
          DISPATCH();
        case _OP_DELETE:
        op_DELETE : {
          SAVE_IP();
          SQObjectPtr res;
          GUARD(DeleteSlot(STK(arg1), STK(arg2), res));
          RELOAD();
          TARGET = res;
          continue;
        }
        case _OP_SET:
        op_SET : {
          if (SQObjectPtr* p = sq_directslot(STK(arg1), STK(arg2), true)) {
            *p = STK(arg3);
            if (arg0 != arg3) TARGET = STK(arg3);
            DISPATCH();
          }
          SAVE_IP();
          SQObjectPtr key = STK(arg2);
          if (!Set(STK(arg1), key, STK(arg3), true)) {
            Raise_IdxError(key);
            THROW_ERR();
          }
          RELOAD();
          if (arg0 != arg3) TARGET = STK(arg3);
          continue;
        }
        case _OP_GET:
        op_GET : {
          if (const SQObjectPtr* p = sq_directslot(STK(arg1), STK(arg2), false)) {
            sq_realval(*p, TARGET);
            DISPATCH();
          }
          SAVE_IP();
          SQObjectPtr key = STK(arg2), o = STK(arg1);
          if (!Get(o, key, temp, false, true)) {
            Raise_IdxError(key);
            THROW_ERR();
          }
          RELOAD();
          TARGET = std::move(temp);
          continue;
        }
        // Values of one type are equal when their payloads are (IsEqual's first test). Without a step
        // hook, a JZ on the result that follows is taken here, its jump read from it.
#define EQJZ(negate)                                                                            \
  do {                                                                                          \
    const SQObjectPtr& o1 = STK(arg2);                                                          \
    const SQObjectPtr& o2 = arg3 ? ci->_literals[arg1] : STK(arg1);                             \
    bool b = (o1._type == o2._type ? _rawval(o1) == _rawval(o2) : IsEqual(o1, o2)) != (negate); \
    sq_setbool(TARGET, b);                                                                      \
    if constexpr (!kStepHook) {                                                                 \
      if (ip->op == _OP_JZ && ip->_arg0 == arg0) {                                              \
        const SQInstruction* jz = ip++;                                                         \
        if (!b) ip += jz->_arg1;                                                                \
      }                                                                                         \
    }                                                                                           \
    DISPATCH();                                                                                 \
  } while (0)
        case _OP_EQ:
        op_EQ:
          EQJZ(false);
        case _OP_NE:
        op_NE:
          EQJZ(true);
#undef EQJZ
        case _OP_ARITH:
        op_ARITH : {
          if (sq_arith_fast(arg3, STK(arg2), STK(arg1), TARGET)) DISPATCH();
          SAVE_IP();
          GUARD(ArithStep(cur));
          RELOAD();
          DISPATCH();
        }
        case _OP_BITW:
        op_BITW : {
          const SQObjectPtr& o1 = STK(arg2);
          const SQObjectPtr& o2 = STK(arg1);
          if (o1._type == OT_INTEGER && o2._type == OT_INTEGER) {
            // BitwOp's results; an unknown operation is left to it.
            SQInteger i1 = _integer(o1), i2 = _integer(o2);
            uint32_t u1 = static_cast<uint32_t>(i1);
            switch (arg3) {
              case BW_AND:
                sq_setinteger(TARGET, static_cast<SQInteger>(i1 & i2));
                DISPATCH();
              case BW_OR:
                sq_setinteger(TARGET, static_cast<SQInteger>(i1 | i2));
                DISPATCH();
              case BW_XOR:
                sq_setinteger(TARGET, static_cast<SQInteger>(i1 ^ i2));
                DISPATCH();
              case BW_SHIFTL:
                sq_setinteger(TARGET, static_cast<SQInteger>(u1 << (i2 & 31)));
                DISPATCH();
              case BW_SHIFTR:
                sq_setinteger(TARGET, static_cast<SQInteger>(i1 >> (i2 & 31)));
                DISPATCH();
              case BW_USHIFTR:
                sq_setinteger(TARGET, static_cast<SQInteger>(u1 >> (i2 & 31)));
                DISPATCH();
              default:
                break;
            }
          }
          SAVE_IP();
          SQObjectPtr res;
          GUARD(BitwOp(arg3, res, STK(arg2), STK(arg1)));
          RELOAD();
          TARGET = res;
          continue;
        }
        case _OP_RETURN:
        op_RETURN : {
          {
            CallInfo* c = ci;
            // The usual return into a script caller whose target register lies below the finished
            // frame or is its first slot (a function called from a local gets its result in place of
            // its `this`): LeaveFrame's work with its rare cases ruled out here.
            if (c->_target >= 0 && c->plain_nogen() && _debughook._type == OT_NULL &&
                ReturnInPlace<kReturnPlain>(c, cur, stk)) {
              RELOAD();
              DISPATCH();
            }
            // The same for a constructor called from a script.
            if (c->_target >= 0 && c->_generator == nullptr && c->plain_ctor() &&
                _debughook._type == OT_NULL && ReturnInPlace<kReturnCtor>(c, cur, stk)) {
              RELOAD();
              DISPATCH();
            }
            if (c->plain_root() && c->_generator == nullptr && _debughook._type == OT_NULL) {
              // The return from the outermost frame of this run (a comparator, a metamethod, a host's
              // call): LeaveFrame's work with its rare cases ruled out, the result going straight to
              // outres, whose old value goes last.
              FrameExit x = ExitOf(*c, _stackbase);
              SQInteger first = x.first, last = _top;
              ClampWindow(first, last);
              tagSQObject ret = sq_take_result(cur, stk);
              RestoreCaller(x);
              _callsstack.drop_script();
              ci = _callsstack.empty() ? nullptr : &_callsstack.back();
              if (last >= first) DropSlotsDown(last, last - first + 1);
              sq_replace_raw(outres, ret);
              return true;
            }
            // The same for an arithmetic metamethod entered inline.
            if (c->_target >= 0 && c->_generator == nullptr && c->plain_mm() && _debughook._type == OT_NULL &&
                ReturnInPlace<kReturnMetamethod>(c, cur, stk)) {
              RELOAD();
              DISPATCH();
            }
            if (c->_target < 0 && c->plain() && ReturnFromInlineCall(cur)) [[unlikely]] {
              RELOAD();
              DISPATCH();
            }
            if (ci->_generator) ci->_generator->Kill();
            SQObjectPtr retval;
            if (arg0 != 0xFF) {
              // The frame's registers are dropped on leaving, so the value is taken, not copied, unless
              // a debug hook may still look at the frame.
              if (_debughook._type == OT_NULL) {
                retval = std::move(STK(arg1));
              } else {
                retval = STK(arg1);
              }
            }
            if (_debughook._type != OT_NULL && !_debughook_running) {
              SAVE_IP();
              for (SQInteger i = 0; i < ci->_ncalls; i++) CallDebugHook('r');
            }
            bool root = ci->_root;
            SQInteger target = ci->_discardret ? -1 : ci->_target;
            LeaveFrame();
            if (root) {
              outres = std::move(retval);
              return true;
            }
            if (ci->_native) [[unlikely]] {
              // The function of an inline call returned where the usual return did not apply (a debug
              // hook, varargs a tail call brought): the call's native frame goes too.
              LeaveInlineCall(retval);
              RELOAD();
            } else {
              RELOAD();
              if (target != -1) STK(target) = std::move(retval);
            }
          }
          DISPATCH();
        }
        case _OP_LOADNULLS:
        op_LOADNULLS:
          for (SQInteger n = 0; n < arg1; n++) STK(arg0 + n).Null();
          DISPATCH();
        case _OP_LOADROOTTABLE:
        op_LOADROOTTABLE:
          TARGET = _roottable;
          DISPATCH();
        case _OP_LOADBOOL:
        op_LOADBOOL:
          sq_setbool(TARGET, arg1 != 0);
          DISPATCH();
        case _OP_DMOVE:
        op_DMOVE:
          STK(arg0) = STK(arg1);
          STK(arg2) = STK(arg3);
          DISPATCH();
        case _OP_JMP:
        op_JMP:
          ip += arg1;
          DISPATCH();
        case _OP_JNZ:
        op_JNZ:
          if (!sq_testfalse(STK(arg0))) ip += arg1;
          DISPATCH();
        case _OP_JZ:
        op_JZ:
          if (sq_testfalse(STK(arg0))) ip += arg1;
          DISPATCH();
        case _OP_LOADFREEVAR:
        op_LOADFREEVAR:
          TARGET = _closure(ci->_closure)->_outervalues[static_cast<size_t>(arg1)];
          DISPATCH();
        case _OP_VARGC:
        op_VARGC:
          TARGET = static_cast<SQInteger>(ci->_vargs_size);
          DISPATCH();
        case _OP_GETVARGV:
        op_GETVARGV : {
          SAVE_IP();
          const SQObjectPtr& inx = STK(arg1);
          if (ci->_vargs_size == 0) {
            Raise_Error("the function doesn't have var args");
            THROW_ERR();
          }
          if (!sq_isnumeric(inx)) {
            Raise_Error(sq_fmt("indexing 'vargv' with %s", sq_u16(GetTypeName(inx))));
            THROW_ERR();
          }
          SQInteger idx = tointeger(inx);
          if (idx < 0 || idx >= ci->_vargs_size) {
            Raise_Error("vargv index out of range");
            THROW_ERR();
          }
          TARGET = SQObjectPtr(_vargsstack[static_cast<size_t>(ci->_vargs_base + idx)]);
          continue;
        }
        case _OP_NEWTABLE:
        op_NEWTABLE:
          SAVE_IP();
          TARGET = SQObjectPtr(SQTable::Create(_sharedstate, arg1 < 0 ? 0 : (arg1 > 65536 ? 65536 : arg1)));
          continue;
        case _OP_NEWARRAY:
        op_NEWARRAY : {
          SAVE_IP();
          SQArray* a = SQArray::Create(_sharedstate, 0);
          if (arg1 > 0) a->_values.reserve(static_cast<size_t>(arg1 > 1024 ? 1024 : arg1));
          TARGET = SQObjectPtr(a);
          continue;
        }
        case _OP_APPENDARRAY:
        op_APPENDARRAY : {
          SAVE_IP();
          if (STK(arg0)._type != OT_ARRAY) {
            Raise_Error("internal VM error");
            THROW_ERR();
          }
          SQObjectPtr val = arg3 != 0 ? ci->_literals[arg1] : STK(arg1);
          _array(STK(arg0))->Append(val);
          continue;
        }
        case _OP_GETPARENT:
        op_GETPARENT : {
          SAVE_IP();
          const SQObjectPtr& o = STK(arg1);
          if (o._type == OT_TABLE) {
            SQTable* d = _table(o)->_delegate;
            temp = d ? SQObjectPtr(d) : SQObjectPtr();
          } else if (o._type == OT_CLASS) {
            SQClass* b = _class(o)->_base;
            temp = b ? SQObjectPtr(b) : SQObjectPtr();
          } else {
            Raise_Error(sq_fmt("the %s type doesn't have a parent slot", sq_u16(GetTypeName(o))));
            THROW_ERR();
          }
          TARGET = std::move(temp);
          continue;
        }
        case _OP_COMPARITH:
        op_COMPARITH : {
          {
            // A number in an own slot or field with a number: updated in place, as DerefInc would.
            const SQObjectPtr& incr = STK(arg1 & 0xFFFF);
            if (sq_isnumeric(incr)) {
              SQObjectPtr* p =
                  sq_directslot(STK((static_cast<uint32_t>(arg1) >> 16) & 0xFF), STK(arg2), true);
              if (p && sq_isnumeric(*p) && sq_arith_fast(arg3, *p, incr, *p)) {
                sq_setscalar(TARGET, *p);
                DISPATCH();
              }
            }
          }
          SAVE_IP();
          SQObjectPtr res;
          GUARD(DerefInc(arg3, res, STK((static_cast<uint32_t>(arg1) >> 16) & 0xFF), STK(arg2),
                         STK(arg1 & 0xFFFF), false));
          RELOAD();
          TARGET = res;
          continue;
        }
        case _OP_COMPARITHL:
        op_COMPARITHL : {
          if (sq_arith_fast(arg3, STK(arg1), STK(arg2), STK(arg1))) {
            sq_setscalar(TARGET, STK(arg1));
            DISPATCH();
          }
          SAVE_IP();
          SQObjectPtr res;
          GUARD(ArithOp(arg3, res, STK(arg1), STK(arg2)));
          RELOAD();
          STK(arg1) = res;
          TARGET = res;
          continue;
        }
        case _OP_INC:
        op_INC:
        case _OP_PINC:
        op_PINC : {
          SAVE_IP();
          SQObjectPtr res, incr(static_cast<SQInteger>(static_cast<int8_t>(arg3)));
          GUARD(DerefInc('+', res, STK(arg1), STK(arg2), incr, cur->op == _OP_PINC));
          RELOAD();
          TARGET = res;
          continue;
        }
        case _OP_INCL:
        op_INCL:
          if (STK(arg1)._type == OT_INTEGER) {
            // The local stays an integer: only its payload changes.
            SQInteger after = static_cast<SQInteger>(static_cast<uint32_t>(_integer(STK(arg1))) +
                                                     static_cast<uint32_t>(static_cast<int8_t>(arg3)));
            STK(arg1)._unVal.raw = static_cast<uint32_t>(after);
            sq_setinteger(TARGET, after);
            DISPATCH();
          }
          goto incl_general;
        case _OP_PINCL:
        op_PINCL : {
          if (STK(arg1)._type == OT_INTEGER) {
            SQInteger before = _integer(STK(arg1));
            SQInteger after = static_cast<SQInteger>(static_cast<uint32_t>(before) +
                                                     static_cast<uint32_t>(static_cast<int8_t>(arg3)));
            STK(arg1)._unVal.raw = static_cast<uint32_t>(after);
            sq_setinteger(TARGET, before);
            DISPATCH();
          }
        incl_general:
          SAVE_IP();
          SQObjectPtr old = STK(arg1), res, incr(static_cast<SQInteger>(static_cast<int8_t>(arg3)));
          if (old._type == OT_INTEGER) {
            res = static_cast<SQInteger>(static_cast<uint32_t>(_integer(old)) +
                                         static_cast<uint32_t>(_integer(incr)));
          } else {
            GUARD(ArithOp('+', res, old, incr));
            RELOAD();
          }
          STK(arg1) = res;
          TARGET = (cur->op == _OP_PINCL) ? old : res;
          continue;
        }
        case _OP_CMP:
        op_CMP : {
          const SQObjectPtr& o1 = STK(arg2);
          const SQObjectPtr& o2 = STK(arg1);
          SQInteger r;
          if (o1._type == OT_INTEGER && o2._type == OT_INTEGER) {
            // sq_cmp_numeric's integer rule, one branch per operator.
            r = static_cast<SQInteger>(static_cast<uint32_t>(o1._unVal.nInteger) -
                                       static_cast<uint32_t>(o2._unVal.nInteger));
            switch (arg3) {
              case CMP_G:
                sq_setbool(TARGET, r > 0);
                DISPATCH();
              case CMP_GE:
                sq_setbool(TARGET, r >= 0);
                DISPATCH();
              case CMP_L:
                sq_setbool(TARGET, r < 0);
                DISPATCH();
              case CMP_LE:
                sq_setbool(TARGET, r <= 0);
                DISPATCH();
              default:
                break;
            }
          }
          if ((arg3 == CMP_G || arg3 == CMP_GE || arg3 == CMP_L || arg3 == CMP_LE) &&
              sq_cmp_numeric(o1, o2, r)) {
            bool b = arg3 == CMP_G ? r > 0 : arg3 == CMP_GE ? r >= 0 : arg3 == CMP_L ? r < 0 : r <= 0;
            sq_setbool(TARGET, b);
            DISPATCH();
          }
          SAVE_IP();
          {
            SQObjectPtr res;
            GUARD(CmpOp(arg3, SQObjectPtr(o1), SQObjectPtr(o2), res));
            RELOAD();
            TARGET = std::move(res);
          }
          DISPATCH();
        }
        case _OP_EXISTS:
        op_EXISTS : {
          SAVE_IP();
          SQObjectPtr o = STK(arg1), k = STK(arg2);
          bool found = Get(o, k, temp, true, false);
          RELOAD();
          TARGET = found;
          temp.Null();
          continue;
        }
        case _OP_INSTANCEOF:
        op_INSTANCEOF : {
          SAVE_IP();
          const SQObjectPtr& c = STK(arg1);
          const SQObjectPtr& i = STK(arg2);
          if (c._type != OT_CLASS || i._type != OT_INSTANCE) {
            Raise_Error(sq_fmt("cannot apply instanceof between a %s and a %s", sq_u16(GetTypeName(c)),
                               sq_u16(GetTypeName(i))));
            THROW_ERR();
          }
          TARGET = _instance(i)->InstanceOf(_class(c));
          continue;
        }
        case _OP_AND:
        op_AND:
          if (sq_testfalse(STK(arg2))) {
            TARGET = STK(arg2);
            ip += arg1;
          }
          DISPATCH();
        case _OP_OR:
        op_OR:
          if (!sq_testfalse(STK(arg2))) {
            TARGET = STK(arg2);
            ip += arg1;
          }
          DISPATCH();
        case _OP_NEG:
        op_NEG : {
          // NegOp's results for numbers.
          if (STK(arg1)._type == OT_INTEGER) {
            sq_setinteger(TARGET, static_cast<SQInteger>(0u - static_cast<uint32_t>(_integer(STK(arg1)))));
            DISPATCH();
          }
          if (STK(arg1)._type == OT_FLOAT) {
            sq_setfloat(TARGET, -_float(STK(arg1)));
            DISPATCH();
          }
          SAVE_IP();
          SQObjectPtr res;
          GUARD(NegOp(res, STK(arg1)));
          RELOAD();
          TARGET = res;
          continue;
        }
        case _OP_NOT:
        op_NOT:
          sq_setbool(TARGET, sq_testfalse(STK(arg1)));
          DISPATCH();
        case _OP_BWNOT:
        op_BWNOT:
          SAVE_IP();
          if (STK(arg1)._type == OT_INTEGER) {
            TARGET = static_cast<SQInteger>(~_integer(STK(arg1)));
            continue;
          }
          Raise_Error(sq_fmt("attempt to perform a bitwise op on a %s", sq_u16(GetTypeName(STK(arg1)))));
          THROW_ERR();
        case _OP_CLOSURE:
        op_CLOSURE : {
          SAVE_IP();
          SQClosure* enclosing = _closure(ci->_closure);
          SQFunctionProto* f = _funcproto(enclosing->Proto()->_functions[static_cast<size_t>(arg1)]);
          SQClosure* nc = SQClosure::Create(_sharedstate, f);
          SQObjectPtr ncp(nc);
          for (auto& ov : f->_outervalues) {
            switch (ov._type) {
              case otLOCAL:
                nc->_outervalues.push_back(STK(_integer(ov._src)));
                break;
              case otOUTER:
                nc->_outervalues.push_back(enclosing->_outervalues[static_cast<size_t>(_integer(ov._src))]);
                break;
              default: {
                SQObjectPtr self = STK(0), v;
                if (!Get(self, ov._src, v, false, true)) {
                  Raise_IdxError(ov._src);
                  THROW_ERR();
                }
                RELOAD();
                nc->_outervalues.push_back(v);
                break;
              }
            }
          }
          for (SQInteger r : f->_defaultparams) nc->_defaultparams.push_back(STK(r));
          TARGET = ncp;
          continue;
        }
        case _OP_YIELD:
        op_YIELD : {
          SAVE_IP();
          if (!ci->_generator) {
            Raise_Error("internal VM error");
            THROW_ERR();
          }
          {
            CallInfo* c = ci;
            SQGenerator* g = c->_generator;
            SQInteger size = _closure(c->_closure)->Proto()->_stacksize;
            SQInteger framebase = _stackbase;
            SQInteger callerbase = framebase - c->_prevstkbase;
            SQInteger callertop = callerbase + c->_prevtop;
            if (static_cast<SQInteger>(g->_stack.size()) == size && c->plain() && c->_etraps == 0 &&
                c->_target >= 0 && callerbase + c->_target < framebase && callertop >= framebase &&
                _top == framebase + size && !ISREFCOUNTED(_stack[static_cast<size_t>(_top)]._type)) {
              // The usual yield to a script caller above which the generator's frame sits: the registers
              // move back into the saved slots, which leaves nothing in the frame to release, and the
              // generator is let go last, after the value is stored.
              SQObjectPtr* src = _stack.data() + framebase;
              tagSQObject ret;
              ret._type = OT_NULL;
              ret._unVal.raw = 0;
              if (arg0 != 0xFF) {
                ret = src[arg1];
                sq_addref_raw(ret);
              }
              // Resuming emptied the saved varargs and traps, and the frame has none to save.
              SQObjectPtr* dst = g->_stack.data();
              for (SQInteger n = 0; n < size; n++) sq_moveslot(dst[n], src[n]);
              g->_ip = c->_ip;
              g->_state = SQGenerator::eSuspended;
              SQInteger keep = callerbase + c->_target;
              _stackbase = callerbase;
              _top = callertop;
              tagSQObject genref = c->_genref;
              c->_genref._type = OT_NULL;
              c->_genref._unVal.raw = 0;
              ci = _callsstack.pop_script();
              SQObjectPtr& t = _stack[static_cast<size_t>(keep)];
              SQObjectType ot = t._type;
              SQObjectValue ov = t._unVal;
              t._type = ret._type;
              t._unVal = ret._unVal;
              sq_release_raw(ot, ov);
              sq_release_raw(genref._type, genref._unVal);
              RELOAD();
              DISPATCH();
            }
          }
          SQGenerator* gen = ci->_generator;
          SQObjectPtr genkeep(gen);
          SQObjectPtr retval;
          if (arg0 != 0xFF) retval = STK(arg1);
          SQInteger size = _closure(ci->_closure)->Proto()->_stacksize;
          if (static_cast<SQInteger>(gen->_stack.size()) == size) {
            // Resuming left the saved slots in place, none holding a counted value: the registers move
            // back into them as they are.
            SQObjectPtr* src = _stack.data() + _stackbase;
            SQObjectPtr* dst = gen->_stack.data();
            for (SQInteger n = 0; n < size; n++) sq_moveslot(dst[n], src[n]);
          } else {
            gen->_stack.assign(std::make_move_iterator(_stack.begin() + _stackbase),
                               std::make_move_iterator(_stack.begin() + _stackbase + size));
          }
          gen->_vargsstack.assign(
              std::make_move_iterator(_vargsstack.begin() + ci->_vargs_base),
              std::make_move_iterator(_vargsstack.begin() + ci->_vargs_base + ci->_vargs_size));
          gen->_etraps.clear();
          for (SQInteger i = 0; i < ci->_etraps; i++) {
            SQExceptionTrap t = _etraps[_etraps.size() - static_cast<size_t>(ci->_etraps - i)];
            t._stackbase -= _stackbase;
            t._stacksize -= _stackbase;
            gen->_etraps.push_back(t);
          }
          for (SQInteger i = 0; i < ci->_etraps; i++) _etraps.pop_back();
          traps -= ci->_etraps;
          ci->_etraps = 0;
          gen->_ip = ci->_ip;
          gen->_state = SQGenerator::eSuspended;
          bool root = ci->_root;
          SQInteger target = ci->_target;
          LeaveFrame();
          if (root) {
            outres = std::move(retval);
            return true;
          }
          RELOAD();
          if (target != -1) STK(target) = std::move(retval);
          continue;
        }
        case _OP_RESUME:
        op_RESUME : {
          SAVE_IP();
          if (STK(arg1)._type != OT_GENERATOR) {
            Raise_Error(sq_fmt("trying to resume a '%s',only genenerator can be resumed",
                               sq_u16(GetTypeName(STK(arg1)))));
            THROW_ERR();
          }
          SQObjectPtr g = STK(arg1);
          SQInteger ntraps;
          GUARD(ResumeGenerator(_generator(g), arg0, ntraps));
          traps += ntraps;
          continue;
        }
        case _OP_FOREACH:
        op_FOREACH : {
          {
            // ForEachStep's array and table steps, in place: the key, the value, then the next position
            // are stored in that order, since each store may release what the register held. Counted
            // values live in inner blocks only: the handler's jump to the next one runs no destructors.
            SQObjectType ot = STK(arg0)._type;
            if (ot == OT_ARRAY && !ISREFCOUNTED(STK(arg2)._type)) {
              // An array step whose key register holds nothing counted (a number from the last step,
              // or null): the key goes in without a release, then the value, whose old occupant's
              // release may move the stack, then the next position.
              const SQObjectPtr& it = STK(arg2 + 2);
              SQInteger idx = it._type == OT_INTEGER ? _integer(it) : (sq_isnumeric(it) ? tointeger(it) : 0);
              const std::vector<SQObjectPtr>& a = _array(STK(arg0))->_values;
              if (idx < 0 || static_cast<size_t>(idx) >= a.size()) {
                ip += arg1;
                DISPATCH();
              }
              STK(arg2)._type = OT_INTEGER;
              STK(arg2)._unVal.raw = static_cast<uint32_t>(idx);
              sq_realval(a[static_cast<size_t>(idx)], STK(arg2 + 1));
              RELOAD_STK();
              sq_setinteger(STK(arg2 + 2), idx + 1);
              ip += 1;
              DISPATCH();
            }
            if (ot == OT_ARRAY || ot == OT_TABLE) {
              SQInteger next = -1;
              {
                const SQObjectPtr& it = STK(arg2 + 2);
                SQInteger idx = it._type == OT_NULL ? 0 : (sq_isnumeric(it) ? tointeger(it) : 0);
                SQObjectPtr k, v;
                if (ot == OT_ARRAY) {
                  const std::vector<SQObjectPtr>& a = _array(STK(arg0))->_values;
                  if (idx >= 0 && static_cast<size_t>(idx) < a.size()) {
                    k = idx;
                    sq_realval(a[static_cast<size_t>(idx)], v);
                    next = idx + 1;
                  }
                } else {
                  SQObjectPtr raw;
                  next = _table(STK(arg0))->Next(idx, k, raw);
                  if (next != -1) sq_realval(raw, v);
                }
                if (next != -1) {
                  STK(arg2) = std::move(k);
                  RELOAD_STK();
                  STK(arg2 + 1) = std::move(v);
                  RELOAD_STK();
                  STK(arg2 + 2) = next;
                  RELOAD_STK();
                }
              }
              ip += next == -1 ? arg1 : 1;
              DISPATCH();
            }
            if (ot == OT_GENERATOR && _generator(STK(arg0))->_state == SQGenerator::eSuspended &&
                arg0 != arg2 && arg0 != arg2 + 2) {
              // ForEachStep's step of a suspended generator: the position counts up and the generator
              // resumes as a frame of this loop, its next value going to the value register.
              // The generator register is none of the three the step writes, so it keeps the generator
              // alive until its frame does.
              SAVE_IP();
              SQInteger ntraps;
              SQGenerator* g = _generator(STK(arg0));
              const SQObjectPtr& it = STK(arg2 + 2);
              SQInteger n = it._type == OT_INTEGER ? _integer(it) + 1 : 0;
              sq_setinteger(STK(arg2), n);
              RELOAD_STK();
              sq_setinteger(STK(arg2 + 2), n);
              GUARD(EnterGenerator(g, arg2 + 1, ntraps));
              traps += ntraps;
              RELOAD();
              DISPATCH();
            }
          }
          SAVE_IP();
          SQInteger jump;
          SQInteger ntraps = 0;
          GUARD(ForEachStep(arg0, arg2, jump, ntraps));
          RELOAD();
          traps += ntraps;
          if (jump == 1) {
            ip += 1;
          } else if (jump == 2) {
            ip += arg1;
          }
          DISPATCH();
        }
        case _OP_POSTFOREACH:
        op_POSTFOREACH:
          if (STK(arg0)._type == OT_GENERATOR && _generator(STK(arg0))->_state == SQGenerator::eDead) {
            ip += (arg1 - 1);
          }
          DISPATCH();
        case _OP_DELEGATE:
        op_DELEGATE:
          SAVE_IP();
          GUARD(SetDelegate(STK(arg1), STK(arg2)));
          RELOAD();
          TARGET = STK(arg1);
          continue;
        case _OP_CLONE:
        op_CLONE : {
          SAVE_IP();
          SQObjectPtr res;
          GUARD(Clone(STK(arg1), res));
          RELOAD();
          TARGET = res;
          continue;
        }
        case _OP_TYPEOF:
        op_TYPEOF : {
          SAVE_IP();
          SQObjectPtr res;
          TypeOf(STK(arg1), res);
          RELOAD();
          TARGET = res;
          continue;
        }
        case _OP_PUSHTRAP:
        op_PUSHTRAP : {
          SQExceptionTrap t;
          t._stackbase = _stackbase;
          t._stacksize = _top;
          t._ip = ip + arg1;
          t._extarget = arg0;
          _etraps.push_back(t);
          traps++;
          ci->_etraps++;
          DISPATCH();
        }
        case _OP_POPTRAP:
        op_POPTRAP:
          for (SQInteger i = 0; i < arg0 && ci->_etraps > 0; i++) {
            _etraps.pop_back();
            traps--;
            ci->_etraps--;
          }
          DISPATCH();
        case _OP_THROW:
        op_THROW:
          SAVE_IP();
          Raise_Error(SQObjectPtr(STK(arg0)));
          THROW_ERR();
        case _OP_CLASS:
        op_CLASS : {
          SAVE_IP();
          SQObjectPtr res;
          GUARD(ClassOp(res, arg1, arg2));
          RELOAD();
          TARGET = res;
          continue;
        }
        case _OP_NEWSLOTA:
        op_NEWSLOTA : {
          SAVE_IP();
          bool bstatic = (arg0 & NEW_SLOT_STATIC_FLAG) != 0;
          SQObjectPtr obj = STK(arg1), key = STK(arg2), val = STK(arg3), attrs;
          if (arg0 & NEW_SLOT_ATTRIBUTES_FLAG) attrs = STK(arg2 - 1);
          if (obj._type == OT_CLASS && _class(obj)->_metamethods[MT_NEWMEMBER]._type != OT_NULL) {
            SQObjectPtr mm = _class(obj)->_metamethods[MT_NEWMEMBER], r;
            Push(obj);
            Push(key);
            Push(val);
            Push(attrs);
            Push(SQObjectPtr(bstatic));
            if (CallMetaMethod(mm, 5, r)) continue;
          }
          GUARD(NewSlot(obj, key, val, bstatic));
          if ((arg0 & NEW_SLOT_ATTRIBUTES_FLAG) && obj._type == OT_CLASS)
            _class(obj)->SetAttributes(key, attrs);
          continue;
        }
        // The loaded forms. Integers take the short path; anything else goes the general
        // instruction's way, which reads the operator from the instruction as before.
        op_ADD : {
          const SQObjectPtr& a = STK(arg2);
          const SQObjectPtr& b = STK(arg1);
          if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
            sq_setinteger(TARGET, static_cast<SQInteger>(static_cast<uint32_t>(_integer(a)) +
                                                         static_cast<uint32_t>(_integer(b))));
            DISPATCH();
          }
          if (sq_isnumeric(a) && sq_isnumeric(b)) {
            sq_setfloat(TARGET, tofloat(a) + tofloat(b));
            DISPATCH();
          }
          goto op_ARITH;
        }
        op_SUB : {
          const SQObjectPtr& a = STK(arg2);
          const SQObjectPtr& b = STK(arg1);
          if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
            sq_setinteger(TARGET, static_cast<SQInteger>(static_cast<uint32_t>(_integer(a)) -
                                                         static_cast<uint32_t>(_integer(b))));
            DISPATCH();
          }
          if (sq_isnumeric(a) && sq_isnumeric(b)) {
            sq_setfloat(TARGET, tofloat(a) - tofloat(b));
            DISPATCH();
          }
          goto op_ARITH;
        }
        op_MUL : {
          const SQObjectPtr& a = STK(arg2);
          const SQObjectPtr& b = STK(arg1);
          if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
            sq_setinteger(TARGET, static_cast<SQInteger>(static_cast<uint32_t>(_integer(a)) *
                                                         static_cast<uint32_t>(_integer(b))));
            DISPATCH();
          }
          if (sq_isnumeric(a) && sq_isnumeric(b)) {
            sq_setfloat(TARGET, tofloat(a) * tofloat(b));
            DISPATCH();
          }
          goto op_ARITH;
        }
        op_DIV : {
          const SQObjectPtr& a = STK(arg2);
          const SQObjectPtr& b = STK(arg1);
          if (a._type == OT_INTEGER && b._type == OT_INTEGER && _integer(b) != 0 && _integer(b) != -1) {
            sq_setinteger(TARGET, _integer(a) / _integer(b));
            DISPATCH();
          }
          goto op_ARITH;
        }
        op_MOD : {
          const SQObjectPtr& a = STK(arg2);
          const SQObjectPtr& b = STK(arg1);
          if (a._type == OT_INTEGER && b._type == OT_INTEGER && _integer(b) != 0 && _integer(b) != -1) {
            sq_setinteger(TARGET, _integer(a) % _integer(b));
            DISPATCH();
          }
          goto op_ARITH;
        }
// The next instruction is the JZ on this one's target: it is taken here, its jump read from it.
#define CMPJZ(test)                                                                                          \
  do {                                                                                                       \
    const SQObjectPtr& o1 = STK(arg2);                                                                       \
    const SQObjectPtr& o2 = STK(arg1);                                                                       \
    if (o1._type == OT_INTEGER && o2._type == OT_INTEGER) {                                                  \
      SQInteger r =                                                                                          \
          static_cast<SQInteger>(static_cast<uint32_t>(_integer(o1)) - static_cast<uint32_t>(_integer(o2))); \
      bool b = (test);                                                                                       \
      sq_setbool(TARGET, b);                                                                                 \
      const SQInstruction* jz = ip++;                                                                        \
      if (!b) ip += jz->_arg1;                                                                               \
      DISPATCH();                                                                                            \
    }                                                                                                        \
    goto op_CMP;                                                                                             \
  } while (0)
        op_CMPJZ_G:
          CMPJZ(r > 0);
        op_CMPJZ_GE:
          CMPJZ(r >= 0);
        op_CMPJZ_L:
          CMPJZ(r < 0);
        op_CMPJZ_LE:
          CMPJZ(r <= 0);
#undef CMPJZ
// BitwOp's integer results.
#define BWINT(expr)                                         \
  do {                                                      \
    const SQObjectPtr& o1 = STK(arg2);                      \
    const SQObjectPtr& o2 = STK(arg1);                      \
    if (o1._type == OT_INTEGER && o2._type == OT_INTEGER) { \
      SQInteger i1 = _integer(o1), i2 = _integer(o2);       \
      uint32_t u1 = static_cast<uint32_t>(i1);              \
      (void)u1;                                             \
      sq_setinteger(TARGET, static_cast<SQInteger>(expr));  \
      DISPATCH();                                           \
    }                                                       \
    goto op_BITW;                                           \
  } while (0)
        op_BWAND:
          BWINT(i1 & i2);
        op_BWOR:
          BWINT(i1 | i2);
        op_BWXOR:
          BWINT(i1 ^ i2);
        op_SHIFTL:
          BWINT(u1 << (i2 & 31));
        op_SHIFTR:
          BWINT(i1 >> (i2 & 31));
        op_USHIFTR:
          BWINT(u1 >> (i2 & 31));
#undef BWINT
        op_ADDL : {
          // COMPARITHL's '+' of numbers (sq_arith_fast's results), the local updated in place.
          SQObjectPtr& a = STK(arg1);
          const SQObjectPtr& b = STK(arg2);
          if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
            SQInteger r = static_cast<SQInteger>(static_cast<uint32_t>(_integer(a)) +
                                                 static_cast<uint32_t>(_integer(b)));
            a._unVal.raw = static_cast<uint32_t>(r);
            sq_setinteger(TARGET, r);
            DISPATCH();
          }
          if (sq_isnumeric(a) && sq_isnumeric(b)) {
            sq_setfloat(a, tofloat(a) + tofloat(b));
            sq_setscalar(TARGET, a);
            DISPATCH();
          }
          goto op_COMPARITHL;
        }
        op_DLOADGET : {
          // The GET that follows reads its key from the register the second literal goes to and writes
          // its result there: the key is read from the literals instead, and stored only where the
          // GET's general path needs it. The register's old value goes before the look-up, as the
          // DLOAD's store would drop it.
          TARGET = ci->_literals[arg1];
          SQObjectPtr& slot = STK(arg2);
          if (ISREFCOUNTED(slot._type)) sq_drop_counted(slot);
          const SQObjectPtr& key = ci->_literals[arg3];
          if (const SQObjectPtr* p = sq_directslot(STK(ip->_arg1), key, false)) {
            // sq_realval into a register that holds nothing counted.
            const tagSQObject& val =
                p->_type == OT_WEAKREF ? _weakref(*p)->_obj : static_cast<const tagSQObject&>(*p);
            slot._type = val._type;
            slot._unVal = val._unVal;
            sq_addref_raw(slot);
            ip++;
            DISPATCH();
          }
          // The DLOAD done, the GET runs on its own.
          slot._type = key._type;
          slot._unVal = key._unVal;
          sq_addref_raw(slot);
          DISPATCH();
        }
        op_DLOADGETARITH : {
          // As DLOADGET, then the COMPARITH two instructions on, whose key is the first literal, whose
          // operand is the value read and whose result goes over the first literal's register: the
          // keys are read from the literals, and the first is stored only where the COMPARITH's general
          // path needs it. Both registers' old values go first, in the DLOAD's order.
          SQObjectPtr& kslot = TARGET;
          if (ISREFCOUNTED(kslot._type)) sq_drop_counted(kslot);
          SQObjectPtr& slot = STK(arg2);
          if (ISREFCOUNTED(slot._type)) sq_drop_counted(slot);
          const SQObjectPtr* lits = ci->_literals;
          if (const SQObjectPtr* p = sq_directslot(STK(ip->_arg1), lits[arg3], false)) {
            const tagSQObject& val =
                p->_type == OT_WEAKREF ? _weakref(*p)->_obj : static_cast<const tagSQObject&>(*p);
            slot._type = val._type;
            slot._unVal = val._unVal;
            sq_addref_raw(slot);
            const SQInstruction* upd = ip + 1;
            if (sq_isnumeric(slot)) {
              // COMPARITH's own step for a number in an own slot or field.
              SQObjectPtr* q =
                  sq_directslot(STK((static_cast<uint32_t>(upd->_arg1) >> 16) & 0xFF), lits[arg1], true);
              if (q && sq_isnumeric(*q) && sq_arith_fast(upd->_arg3, *q, slot, *q)) {
                kslot._type = q->_type;
                kslot._unVal = q->_unVal;
                ip += 2;
                DISPATCH();
              }
            }
            // The DLOAD and the GET done, the COMPARITH runs on its own.
            kslot._type = lits[arg1]._type;
            kslot._unVal = lits[arg1]._unVal;
            sq_addref_raw(kslot);
            ip++;
            DISPATCH();
          }
          // The DLOAD done, the GET and the COMPARITH run on their own.
          kslot._type = lits[arg1]._type;
          kslot._unVal = lits[arg1]._unVal;
          sq_addref_raw(kslot);
          slot._type = lits[arg3]._type;
          slot._unVal = lits[arg3]._unVal;
          sq_addref_raw(slot);
          DISPATCH();
        }
        default:
          // The loaded forms have no case of their own: the loop's head has asked the hook, so they go on
          // as after the hook at the end of a handler.
          if (cur->op > _OP_LAST && cur->op <= _OP_LOADED_LAST) goto op_HOOKED;
        op_INVALID:
          SAVE_IP();
          Raise_Error("internal VM error");
          THROW_ERR();
        // Reached only from the end of a handler in the loop that asks a step hook: the host's hook is
        // asked as for any instruction, with the instruction not yet taken.
        op_STEPHOOK:
          __attribute__((unused));
          // The hook sees the frame at the instruction not yet taken.
          ci->_ip = cur;
          if (stephook == nullptr || !stephook(this)) {
            Raise_Error("step limit reached");
            THROW_ERR();
          }
        // An instruction the hook has been asked for, at the end of a handler or at the loop's head.
        op_HOOKED:
          __attribute__((unused));
          // A CMP that takes its JZ along would pass the JZ by the hook: it runs as a plain CMP.
          if (cur->op >= _OP_CMPJZ_G && cur->op <= _OP_CMPJZ_LE) goto op_CMP;
          // Likewise a DLOAD that takes its GET (and COMPARITH) along runs as a plain DLOAD.
          if (cur->op == _OP_DLOADGET || cur->op == _OP_DLOADGETARITH) goto op_DLOAD;
          goto* kDispatch[cur->op];
      }
    }

  exception_trap : {
    SQObjectPtr currerror = _lasterror;
    SQInteger last_top = _top;
    // Inside an inline call, its function's frames act as the nested Execute the call would run; inside
    // an arithmetic metamethod entered inline, the frames down to it act as a nested Execute that does not
    // raise.
    size_t floor = entrydepth;
    bool report = !traps && raiseerror;
    if (_ninlinecalls != 0) [[unlikely]] {
      const InlineCallFrames calls = InlineCallFloor(entrydepth, traps, raiseerror);
      floor = calls.floor;
      report = calls.report;
    }
    switch (ArithMetaMethodError(floor, currerror)) {
      case 2:
        goto exception_trap;
      case 1:
        break;
      default:
        if (_sharedstate->_notifyallexceptions || report) CallErrorHandler(currerror);
        break;
    }
    while (ci && _callsstack.size() > floor) {
      if (ci->_etraps > 0) {
        SQExceptionTrap et2 = _etraps.back();
        _etraps.pop_back();
        traps--;
        ci->_etraps--;
        ci->_ip = et2._ip;
        _top = et2._stacksize;
        _stackbase = et2._stackbase;
        _stack[_stackbase + et2._extarget] = currerror;
        SQInteger lim = static_cast<SQInteger>(_stack.size());
        if (last_top > lim - 1) last_top = lim - 1;
        while (last_top >= _top) _stack[last_top--].Null();
        goto exec;
      }
      if (ci->_generator) ci->_generator->Kill();
      bool root = ci->_root;
      LeaveFrame();
      if (root) break;
    }
    if (floor > entrydepth && _callsstack.size() == floor) {
      // The called function failed: the call's native frame goes as CallNative leaves it, and the error
      // is raised again in the call's caller.
      _nnativecalls -= 2;
      _ninlinecalls--;
      ci->_target = -1;
      LeaveFrame();
      _lasterror = currerror;
      goto exception_trap;
    }
    _lasterror = currerror;
    return false;
  }
  } catch (...) {
    // A host exception leaves this run of the interpreter: drop its frames and traps.
    while (ci && _callsstack.size() > entrydepth) {
      if (ci->_generator) ci->_generator->Kill();
      for (SQInteger i = 0; i < ci->_etraps && !_etraps.empty(); i++) _etraps.pop_back();
      ci->_etraps = 0;
      if (ci->_native) {
        // An inline call's native frame, left as CallNative leaves it.
        _nnativecalls -= 2;
        _ninlinecalls--;
        ci->_target = -1;
      }
      bool root = ci->_root;
      LeaveFrame();
      if (root) break;
    }
    _suspended = false;
    throw;
  }
}

// The loop that asks a step hook runs only under a host that bounds script work: it is built for size
// and kept with the rarely run code, so that it adds nothing to the pages a program without a hook maps.
template __attribute__((cold, section("sqstephook"))) bool SQVM::Run<true>(const SQObjectPtr&, SQInteger,
                                                                           SQInteger, SQObjectPtr&, SQBool,
                                                                           ExecutionType);
template bool SQVM::Run<false>(const SQObjectPtr&, SQInteger, SQInteger, SQObjectPtr&, SQBool, ExecutionType);

bool SQVM::Execute(const SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                   SQBool raiseerror, ExecutionType et) {
  // Without a step hook, the loop has no hook to test and its handler table is a constant.
  if (_sharedstate->_stephook != nullptr) return Run<true>(closure, nargs, stackbase, outres, raiseerror, et);
  return Run<false>(closure, nargs, stackbase, outres, raiseerror, et);
}

#undef SAVE_IP
#undef cur
#undef RELOAD_STK
#undef RELOAD
#undef arg0
#undef arg1
#undef arg2
#undef arg3

// The helpers below call out freely, so they index the stack afresh each time.
#undef STK
#define STK(a) _stack[_stackbase + (a)]

SQ_INLINE bool SQVM::EnterGenerator(SQGenerator* gen, SQInteger target, SQInteger& ntraps) {
  ntraps = 0;
  if (gen->_state != SQGenerator::eSuspended) [[unlikely]]
    return RaiseResumeError(gen);
  if (static_cast<SQInteger>(_callsstack.size()) >= kMaxCallFrames) [[unlikely]]
    return CheckCallDepth();
  SQClosure* c = _closure(gen->_closure);
  SQInteger size = static_cast<SQInteger>(gen->_stack.size());
  SQInteger newbase = _top;
  GrowStack(newbase + size + MIN_STACK_OVERHEAD);
  SQInteger prevtop = _top - _stackbase;
  // A fresh record holds nothing yet: its references are taken without releasing anything.
  CallInfo& lc = _callsstack.push_script();
  ci = &lc;
  lc._prevstkbase = newbase - _stackbase;
  lc._prevtop = prevtop;
  lc._target = target;
  c->_uiRef++;
  lc._closure._type = OT_CLOSURE;
  lc._closure._unVal = gen->_closure._unVal;
  lc._literals = c->Proto()->_literals.data();
  lc._ip = gen->_ip;
  lc._generator = gen;
  gen->_uiRef++;  // keeps the running generator alive
  lc._genref._type = OT_GENERATOR;
  lc._genref._unVal.raw = 0;
  lc._genref._unVal.pRefCounted = gen;
  if (!gen->_etraps.empty()) [[unlikely]]
    ntraps = ResumeGeneratorTraps(gen, lc, newbase);
  // The saved registers move into the frame as they are, and what the slots above the caller's top
  // held goes to the saved slots, which the generator's next yield overwrites: numbers, booleans and
  // nulls need nothing more; counted values (rare) are released there, in the slots' order.
  if (sq_swapslots(_stack.data() + newbase, gen->_stack.data(), size)) [[unlikely]]
    ReleaseGeneratorSlots(gen);
  lc._vargs_base = static_cast<SQInteger>(_vargsstack.size());
  if (!gen->_vargsstack.empty()) [[unlikely]]
    ResumeGeneratorVargs(gen, lc);
  gen->_state = SQGenerator::eRunning;
  _stackbase = newbase;
  _top = newbase + size;
  return true;
}

bool SQVM::ResumeGenerator(SQGenerator* gen, SQInteger target, SQInteger& ntraps) {
  return EnterGenerator(gen, target, ntraps);
}

// Here, beside its only caller, which it is inlined into.
SQ_INLINE bool SQVM::EnterArithMetaMethod(SQInteger op, SQInteger target, const SQObjectPtr& o1,
                                          const SQObjectPtr& o2) {
  if (o1._type != OT_TABLE && o1._type != OT_INSTANCE && o1._type != OT_USERDATA) return false;
  if (op == '+' && o2._type == OT_STRING) return false;
  if (_debughook._type != OT_NULL || _nnativecalls + 1 > MAX_NATIVE_CALLS ||
      static_cast<SQInteger>(_callsstack.size()) >= kMaxCallFrames) {
    return false;
  }
  SQObjectPtr mm;
  const SQObjectPtr* mmp = &mm;
  if (o1._type == OT_INSTANCE) {
    // The class's own slot, read in place (the instance on the stack keeps its class).
    const SQInstance* in = _instance(o1);
    if (!in->_class) return false;
    mmp = &in->_class->_metamethods[sq_arithmm(op)];
  } else if (!GetMetaMethod(o1, sq_arithmm(op), mm)) {
    return false;
  }
  if (mmp->_type != OT_CLOSURE) return false;
  SQClosure* c = _closure(*mmp);
  SQFunctionProto* f = c->Proto();
  if (c->_plainargs != 2) return false;
  // As CallMetaMethod: the operands above the caller's registers, the function's frame over them.
  SQInteger base = _top;
  SQInteger needed = base + (2 > f->_stacksize ? 2 : f->_stacksize) + MIN_STACK_OVERHEAD;
  if (needed <= static_cast<SQInteger>(_stack.size()) && !ISREFCOUNTED(_stack[base]._type) &&
      !ISREFCOUNTED(_stack[base + 1]._type)) {
    // The stack stays where it is and the slots release nothing: the operands are copied straight in.
    _stack[base] = o1;
    _stack[base + 1] = o2;
  } else {
    if (mmp != &mm) mm = *mmp;
    mmp = &mm;
    SQObjectPtr a = o1, b = o2;  // both live in the stack that may move
    GrowStack(needed);
    _stack[base] = std::move(a);
    _stack[base + 1] = std::move(b);
  }
  SQInteger prevtop = _top - _stackbase;
  CallInfo& n = _callsstack.push_script();
  n._prevstkbase = base - _stackbase;
  n._prevtop = prevtop;
  n._target = target;
  n._vargs_base = static_cast<SQInteger>(_vargsstack.size());
  CallStack::set_fresh_closure(n, c);
  n._literals = f->_literals.data();
  n._ip = f->_instructions.data();
  n._mmframe = true;
  ci = &n;
  _nnativecalls++;
  _stackbase = base;
  _top = base + f->_stacksize;
  return true;
}

bool SQVM::EnterInlineCall(SQNativeClosure* nc, SQInteger target, SQInteger nargs, SQInteger newbase) {
  // CallNative's checks and the nested run's, passed; anything else is theirs to report.
  if (nargs < 1 || _debughook._type != OT_NULL || _nnativecalls + 2 > MAX_NATIVE_CALLS ||
      static_cast<SQInteger>(_callsstack.size()) + 1 >= kMaxCallFrames || !nc->_outervalues.empty() ||
      nc->_env._type == OT_WEAKREF || !NativeArgsFit(nc, nargs, &_stack[static_cast<size_t>(newbase)])) {
    return false;
  }
  const SQObjectPtr& fo = _stack[static_cast<size_t>(newbase)];
  if (fo._type != OT_CLOSURE) return false;
  SQClosure* c = _closure(fo);
  SQFunctionProto* f = c->Proto();
  // Every parameter given, no bound environment, no generator: Execute's common case.
  if (c->_plainargs != nargs - 1) return false;
  SQInteger fbase = newbase + 1;
  GrowStack(newbase + nargs + MIN_STACK_OVERHEAD);
  GrowStack(fbase + f->_stacksize + MIN_STACK_OVERHEAD);
  // The native's frame, as CallNative makes it; the caller's target register kept in it.
  PushNativeFrame(nc, newbase, nargs)->_target = target;
  _nnativecalls += 2;
  _ninlinecalls++;
  // The function's frame above it, as Execute enters it.
  CallInfo& n = _callsstack.push_script();
  n._prevstkbase = fbase - newbase;
  n._prevtop = nargs;
  n._target = -1;
  n._vargs_base = static_cast<SQInteger>(_vargsstack.size());
  CallStack::set_fresh_closure(n, c);
  n._literals = f->_literals.data();
  n._ip = f->_instructions.data();
  ci = &n;
  _stackbase = fbase;
  _top = fbase + f->_stacksize;
  return true;
}

bool SQVM::ReturnFromInlineCall(const SQInstruction* i) {
  CallInfo* c = ci;
  if (c->_generator != nullptr || _debughook._type != OT_NULL || _callsstack.size() < 2 || !c[-1]._native) {
    return false;
  }
  // The function's frame goes as the nested run's outermost return leaves it, then the native's.
  FrameExit x = ExitOf(*c, _stackbase);
  SQInteger first = x.first, last = _top;
  ClampWindow(first, last);
  tagSQObject r = sq_take_result(i, _stack.data() + _stackbase);
  RestoreCaller(x);
  _callsstack.drop_script();
  ci = &_callsstack.back();
  if (last >= first) DropSlotsDown(last, last - first + 1);
  // As LeaveInlineCall, the result held raw until it lands, the target's old value going last.
  _nnativecalls -= 2;
  _ninlinecalls--;
  SQInteger target = ci->_target;
  LeaveNativeFrame();
  sq_replace_raw(_stack[static_cast<size_t>(_stackbase + target)], r);
  return true;
}

void SQVM::LeaveInlineCall(SQObjectPtr& retval) {
  _nnativecalls -= 2;
  _ninlinecalls--;
  SQInteger target = ci->_target;
  LeaveNativeFrame();
  STK(target) = std::move(retval);
}

SQVM::InlineCallFrames SQVM::InlineCallFloor(size_t entrydepth, SQInteger traps, SQBool raiseerror) {
  SQInteger calltraps = 0;
  for (size_t i = _callsstack.size(); i > entrydepth; i--) {
    CallInfo& f = _callsstack[i - 1];
    if (f._native) {
      // The nested run would report an error none of its traps catches, for a call (not a pcall).
      return {i, calltraps == 0 && _nativeclosure(f._closure)->_callkind == 1};
    }
    calltraps += f._etraps;
  }
  return {entrydepth, !traps && raiseerror};
}

bool SQVM::ArithStep(const SQInstruction* i) {
  SQObjectType t = STK(i->_arg2)._type;
  if (i->_arg3 == '+') {
    // A string with a string or an integer: ArithOp's concatenation, which can run no script here.
    SQObjectType t2 = STK(i->_arg1)._type;
    if ((t == OT_STRING && (t2 == OT_STRING || t2 == OT_INTEGER)) || (t == OT_INTEGER && t2 == OT_STRING)) {
      SQObjectPtr res;
      StringCat(STK(i->_arg2), STK(i->_arg1), res);
      STK(i->_arg0) = std::move(res);
      return true;
    }
  }
  if ((t == OT_INSTANCE || t == OT_TABLE || t == OT_USERDATA) &&
      EnterArithMetaMethod(i->_arg3, i->_arg0, STK(i->_arg2), STK(i->_arg1))) {
    return true;
  }
  SQObjectPtr res;
  if (!ArithOp(i->_arg3, res, STK(i->_arg2), STK(i->_arg1))) return false;
  STK(i->_arg0) = std::move(res);
  return true;
}

int SQVM::ArithMetaMethodError(size_t entrydepth, const SQObjectPtr& error) {
  SQInteger segtraps = 0;
  bool inmm = false;
  for (size_t i = _callsstack.size(); i > entrydepth; i--) {
    CallInfo& f = _callsstack[i - 1];
    segtraps += f._etraps;
    if (f._mmframe) {
      inmm = true;
      break;
    }
    if (f._root) break;
  }
  if (!inmm) return 0;
  if (_sharedstate->_notifyallexceptions) CallErrorHandler(error);
  // A trap among those frames catches.
  if (segtraps > 0) return 1;
  // Otherwise they go, and the operator fails with its own error in the frame that applied it.
  for (;;) {
    bool mmframe = ci->_mmframe;
    if (ci->_generator) ci->_generator->Kill();
    LeaveFrame();
    if (mmframe) break;
  }
  _lasterror = error;
  const SQInstruction* op = ci->_ip - 1;
  Raise_ArithError(op->_arg3, STK(op->_arg2), STK(op->_arg1));
  return 2;
}

bool SQVM::ForEachStep(SQInteger arg0, SQInteger arg2, SQInteger& jump, SQInteger& ntraps) {
  ntraps = 0;
  SQObjectPtr o1 = STK(arg0);
  const SQObjectPtr& it = STK(arg2 + 2);
  SQInteger idx = it._type == OT_NULL ? 0 : (sq_isnumeric(it) ? tointeger(it) : 0);
  switch (o1._type) {
    case OT_TABLE: {
      SQObjectPtr k, v, rv;
      SQInteger n = _table(o1)->Next(idx, k, v);
      if (n == -1) {
        jump = 2;
        return true;
      }
      sq_realval(v, rv);
      STK(arg2) = k;
      STK(arg2 + 1) = rv;
      STK(arg2 + 2) = n;
      jump = 1;
      return true;
    }
    case OT_ARRAY: {
      SQObjectPtr v;
      if (idx >= 0 && _array(o1)->Get(idx, v)) {
        STK(arg2) = idx;
        STK(arg2 + 1) = v;
        STK(arg2 + 2) = idx + 1;
        jump = 1;
        return true;
      }
      jump = 2;
      return true;
    }
    case OT_STRING: {
      if (idx >= 0 && idx < _string(o1)->_len) {
        STK(arg2) = idx;
        STK(arg2 + 1) = static_cast<SQInteger>(static_cast<uint16_t>(_stringval(o1)[idx]));
        STK(arg2 + 2) = idx + 1;
        jump = 1;
        return true;
      }
      jump = 2;
      return true;
    }
    case OT_CLASS: {
      SQObjectPtr k, v;
      SQInteger n = _class(o1)->Next(idx, k, v);
      if (n == -1) {
        jump = 2;
        return true;
      }
      STK(arg2) = k;
      STK(arg2 + 1) = v;
      STK(arg2 + 2) = n;
      jump = 1;
      return true;
    }
    case OT_USERDATA:
    case OT_INSTANCE: {
      SQObjectPtr mm;
      if (o1._type == OT_USERDATA && !_userdata(o1)->_delegate) return false;
      if (GetMetaMethod(o1, MT_NEXTI, mm)) {
        SQObjectPtr itv = STK(arg2 + 2), r;
        Push(o1);
        Push(itv);
        if (!CallMetaMethod(mm, 2, r)) {
          Raise_Error("_nexti failed");
          return false;
        }
        if (r._type == OT_NULL) {
          jump = 2;
          return true;
        }
        SQObjectPtr v;
        if (!Get(o1, r, v, false, false)) {
          Raise_Error("_nexti returned an invalid idx");
          return false;
        }
        STK(arg2) = r;
        STK(arg2 + 2) = r;
        STK(arg2 + 1) = v;
        jump = 1;
        return true;
      }
      Raise_Error("_nexti failed");
      return false;
    }
    case OT_GENERATOR: {
      SQGenerator* g = _generator(o1);
      if (g->_state == SQGenerator::eDead) {
        jump = 2;
        return true;
      }
      if (g->_state == SQGenerator::eRunning) {
        Raise_Error("cannot iterate generator");
        return false;
      }
      SQInteger n = it._type == OT_INTEGER ? _integer(it) + 1 : 0;
      STK(arg2) = n;
      STK(arg2 + 2) = n;
      if (!ResumeGenerator(g, arg2 + 1, ntraps)) return false;
      jump = 0;
      return true;
    }
    default:
      Raise_Error(sq_fmt("cannot iterate %s", sq_u16(GetTypeName(o1))));
      return false;
  }
}

bool SQVM::ClassOp(SQObjectPtr& res, SQInteger baseidx, SQInteger attrsidx) {
  SQClass* base = nullptr;
  SQObjectPtr attrs;
  if (baseidx != -1) {
    if (STK(baseidx)._type != OT_CLASS) {
      Raise_Error(sq_fmt("trying to inherit from a %s", sq_u16(GetTypeName(STK(baseidx)))));
      return false;
    }
    base = _class(STK(baseidx));
  }
  if (attrsidx != MAX_FUNC_STACKSIZE) attrs = STK(attrsidx);
  SQClass* c = SQClass::Create(_sharedstate, base);
  SQObjectPtr cp(c);
  if (c->_metamethods[MT_INHERITED]._type != OT_NULL) {
    SQObjectPtr mm = c->_metamethods[MT_INHERITED], r;
    Push(cp);
    Push(attrs);
    CallMetaMethod(mm, 2, r);
  }
  c->_attributes = attrs;
  res = cp;
  return true;
}
