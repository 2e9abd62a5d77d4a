// Calls and frames: the value stack, entering and leaving script and native frames, metamethod,
// error-handler and debug-hook calls, and resuming generators.
#include <cstdlib>

#include "squirrel/sqclass.h"
#include "squirrel/sqclosure.h"
#include "squirrel/sqfuncproto.h"
#include "squirrel/sqvm.h"

// ---- stack and frames ---------------------------------------------------------------------------

void SQVM::GrowStackTo(SQInteger needed) {
  // Doubling keeps growth amortised. With 100 slots, needing 150 gives 200 and needing 300 gives
  // 300.
  size_t n = _stack.size() * 2;
  if (n < static_cast<size_t>(needed)) n = static_cast<size_t>(needed);
  _stack.resize(n);
}

void SQVM::Remove(SQInteger n) {
  // A positive n counts from the frame base (1 is _stackbase); a negative n counts from the top
  // (-1 is the last value).
  n = (n >= 0) ? n + _stackbase - 1 : _top + n;
  for (SQInteger i = n; i < _top - 1; i++) _stack[i] = std::move(_stack[i + 1]);
  // The vacated last slot is nulled so that it keeps no reference.
  _stack[_top - 1].Null();
  _top--;
}

bool SQVM::CheckCallDepth() {
  if (static_cast<SQInteger>(_callsstack.size()) < kMaxCallFrames) return true;
  Raise_Error("stack overflow");
  return false;
}

void SQVM::LeaveFrame() {
  SQInteger last = _top;
  CallInfo& c = _callsstack.back();
  // The exit data is read before the record is popped, because RestoreCaller uses it afterwards.
  FrameExit x = ExitOf(c, _stackbase);
  SQInteger target = c._target;
  if (c._vargs_size) {
    for (SQInteger i = 0; i < c._vargs_size; i++) _vargsstack.pop_back();
  }
  // A frame marked _mmframe gives back one count of _nnativecalls.
  if (c._mmframe) _nnativecalls--;
  RestoreCaller(x);
  _callsstack.pop_back();
  // ci must follow the back of the vector, and is null once no frame remains.
  ci = _callsstack.empty() ? nullptr : &_callsstack.back();
  // The whole finished frame goes, also where it overlaps the caller's registers (its `this`, arguments
  // and locals): no caller reads a register at or above a call's first argument, and a reference left
  // there would keep its object (and whatever weak references see) alive until the register is reused.
  // Numbers, booleans and nulls hold nothing and no code reads a register before writing it, so they
  // are left as they are. The caller's target register stays: a constructor call's target may be the
  // constructor's `this`.
  SQInteger keep = target >= 0 ? x.callerbase + target : -1;
  // Example: callerbase 10 and target 3 give keep 13. With first 12 and last 20, slots 14..20 and
  // then 12 are dropped, and 13 survives.
  if (keep >= x.first && keep <= last) {
    // Top down around the target.
    DropWindow(keep + 1, last);
    DropWindow(x.first, keep - 1);
    return;
  }
  DropWindow(x.first, last);
}

bool SQVM::CallMetaMethod(const SQObjectPtr& mm, SQInteger nparams, SQObjectPtr& outres) {
  SQObjectPtr closure = mm;
  bool ok;
  try {
    // The arguments are the top nparams values, so the callee's base is _top - nparams.
    ok = Call(closure, nparams, _top - nparams, outres, SQFalse);
  } catch (...) {
    // The arguments are popped on the exception path too, so the stack is balanced however the
    // call ends.
    Pop(nparams);
    throw;
  }
  Pop(nparams);
  return ok;
}

// ---- calls --------------------------------------------------------------------------------------

void SQVM::CallErrorHandler(const SQObjectPtr& error) {
  // Any handler value other than a closure or native closure is ignored.
  if (_errorhandler._type == OT_CLOSURE || _errorhandler._type == OT_NATIVECLOSURE) {
    SQObjectPtr eh = _errorhandler, err = error, out;
    Push(_roottable);
    Push(err);
    CallMetaMethod(eh, 2, out);
  }
}

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline) {
  // A hook fired from inside the hook is skipped, as are native frames and the state with no
  // frame.
  if (_debughook_running || !ci || ci->_native) return;
  struct Running {
    bool& b;
    ~Running() { b = false; }
  } running{_debughook_running};
  _debughook_running = true;
  SQFunctionProto* func = _closure(ci->_closure)->Proto();
  // _ip points past the instruction being run, hence the -1. On entry it still points at the first
  // instruction, so pc is -1 and is clamped to 0.
  SQInteger pc = ci->_ip - func->_instructions.data() - 1;
  SQInteger line = forcedline ? forcedline : func->GetLine(pc < 0 ? 0 : pc);
  SQObjectPtr hook = _debughook, out;
  SQObjectPtr src = func->_sourcename, name = func->_name;
  Push(_roottable);
  Push(SQObjectPtr(type));
  Push(src);
  Push(SQObjectPtr(line));
  Push(name);
  // The hook receives `this`, the event type, source name, line and function name: five values.
  CallMetaMethod(hook, 5, out);
}

bool SQVM::StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase,
                     bool tailcall) {
  // A tail call reuses the current record, so it adds no depth to check.
  if (!tailcall && !CheckCallDepth()) return false;
  SQFunctionProto* func = closure->Proto();
  SQInteger paramssize = static_cast<SQInteger>(func->_parameters.size());
  SQInteger newtop = stackbase + func->_stacksize;
  GrowStack(stackbase + (nargs > func->_stacksize ? nargs : func->_stacksize) + MIN_STACK_OVERHEAD);
  SQInteger nvargs = 0;
  if (paramssize != nargs) {
    SQInteger ndef = static_cast<SQInteger>(closure->_defaultparams.size());
    // Defaults fill the last ndef parameters. With 4 parameters, 2 defaults and 2 arguments, slots
    // 2 and 3 get defaults 0 and 1; a single argument would need 3 defaults and falls through.
    if (nargs < paramssize && ndef > 0 && paramssize - nargs <= ndef) {
      for (SQInteger i = nargs; i < paramssize; i++) {
        _stack[stackbase + i] = closure->_defaultparams[static_cast<size_t>(ndef - (paramssize - i))];
      }
    } else if (func->_varparams) {
      if (nargs < paramssize) {
        Raise_Error("wrong number of parameters");
        return false;
      }
      // Example: 2 parameters and 5 arguments leave 3 extras, which are moved into _vargsstack and
      // their slots nulled.
      nvargs = nargs - paramssize;
    } else {
      Raise_Error("wrong number of parameters");
      return false;
    }
  }
  if (tailcall) {
    // A tail call discards the replaced frame's varargs before the new ones are added.
    for (SQInteger i = 0; i < ci->_vargs_size; i++) _vargsstack.pop_back();
    ci->_vargs_size = 0;
    ci->_ncalls++;
  }
  for (SQInteger n = 0; n < nvargs; n++) {
    _vargsstack.push_back(std::move(_stack[stackbase + paramssize + n]));
    _stack[stackbase + paramssize + n].Null();
  }
  // An environment held as a weak reference replaces `this` with its target, which is null if the
  // target died.
  if (closure->_env._type == OT_WEAKREF) _stack[stackbase] = _weakref(closure->_env)->_obj;
  if (!tailcall) {
    SQInteger prevtop = _top - _stackbase;
    SQInteger prevbase = _stackbase;
    // Every field push_script leaves as it was is set below.
    CallInfo& lc = _callsstack.push_script();
    ci = &lc;
    lc._prevstkbase = stackbase - prevbase;
    lc._prevtop = prevtop;
    lc._target = target;
  }
  ci->_vargs_size = nvargs;
  ci->_vargs_base = static_cast<SQInteger>(_vargsstack.size()) - nvargs;
  if (tailcall) {
    ci->_closure = SQObjectPtr(OT_CLOSURE, closure);
  } else {
    CallStack::set_fresh_closure(*ci, closure);  // a new record holds no closure yet
  }
  ci->_literals = func->_literals.data();
  ci->_ip = func->_instructions.data();
  ci->_generator = nullptr;
  ci->_native = false;
  _stackbase = stackbase;
  _top = newtop;
  // The 'c' event is sent only after the new frame is fully set up.
  if (_debughook._type != OT_NULL && !_debughook_running) CallDebugHook('c');
  return true;
}

bool SQVM::CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger newbase, SQObjectPtr& retval,
                      bool& suspend) {
  suspend = false;
  if (_nnativecalls + 1 > MAX_NATIVE_CALLS) {
    Raise_Error("Native stack overflow");
    return false;
  }
  SQInteger nparamscheck = nclosure->_nparamscheck;
  // Zero skips the check. A positive value must equal nargs, and a negative one is a minimum: -2
  // accepts two or more, `this` included.
  if (nparamscheck &&
      ((nparamscheck > 0 && nparamscheck != nargs) || (nparamscheck < 0 && nargs < -nparamscheck))) {
    Raise_Error("wrong number of parameters");
    return false;
  }
  SQInteger tcs = static_cast<SQInteger>(nclosure->_typecheck.size());
  for (SQInteger i = 0; i < nargs && i < tcs; i++) {
    SQInteger mask = nclosure->_typecheck[static_cast<size_t>(i)];
    // A mask of -1 accepts any type; parameters beyond the mask list are not checked.
    if (mask != -1 && !(_RAW_TYPE(_stack[newbase + i]._type) & static_cast<SQUnsignedInteger>(mask))) {
      Raise_ParamTypeError(i, mask, _RAW_TYPE(_stack[newbase + i]._type));
      return false;
    }
  }
  if (nclosure->_leaf) {
    // Leaf natives run with no frame record and no outer-value slots.
    LeafResult r = CallLeafNative(nclosure, nargs, newbase, retval);
    suspend = r == kLeafSuspend;
    return r != kLeafFailed;
  }
  SQInteger nouters = static_cast<SQInteger>(nclosure->_outervalues.size());
  GrowStack(newbase + nargs + nouters + MIN_STACK_OVERHEAD);
  PushNativeFrame(nclosure, newbase, nargs);
  SQInteger depth = static_cast<SQInteger>(_callsstack.size());
  for (SQInteger i = 0; i < nouters; i++) _stack[_top++] = nclosure->_outervalues[static_cast<size_t>(i)];
  if (nclosure->_env._type == OT_WEAKREF) _stack[newbase] = _weakref(nclosure->_env)->_obj;
  SQInteger ret;
  try {
    NativeCallCounter counter(_nnativecalls);
    ret = (nclosure->_function)(this);
  } catch (...) {
    // A host exception unwinds through this call: drop the native's frame and anything above it.
    while (static_cast<SQInteger>(_callsstack.size()) > depth) LeaveFrame();
    // Then the native's own frame is left, if it is still there.
    if (static_cast<SQInteger>(_callsstack.size()) == depth) LeaveFrame();
    throw;
  }
  while (static_cast<SQInteger>(_callsstack.size()) > depth) LeaveFrame();
  if (ret == SQ_SUSPEND_FLAG) {
    suspend = true;
  } else if (ret < 0) {
    LeaveFrame();
    return false;
  }
  // Returning 1 with a value pushed gives that value; returning 0, or an empty frame, gives null.
  if ((ret > 0 || suspend) && _top > _stackbase) {
    retval = std::move(_stack[_top - 1]);  // the frame's registers go with it anyway
  } else {
    retval.Null();
  }
  LeaveNativeFrame();
  return true;
}

bool SQVM::CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor) {
  inst = SQObjectPtr(theclass->CreateInstance());
  // A class without a constructor leaves constructor null, and the instance is still made.
  if (!theclass->GetConstructor(constructor)) constructor.Null();
  return true;
}

bool SQVM::Call(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
                SQBool raiseerror) {
  SQObjectPtr clo = closure;
  switch (clo._type) {
    case OT_CLOSURE:
      return Execute(clo, nparams, stackbase, outres, raiseerror);
    case OT_NATIVECLOSURE: {
      bool suspend;
      return CallNative(_nativeclosure(clo), nparams, stackbase, outres, suspend);
    }
    case OT_CLASS: {
      SQObjectPtr constr, temp;
      CreateClassInstance(_class(clo), outres, constr);
      if (constr._type != OT_NULL) {
        // The new instance becomes the constructor's `this`. The constructor's own result goes to
        // temp and is dropped, so outres stays the instance.
        _stack[stackbase] = outres;
        return Call(constr, nparams, stackbase, temp, raiseerror);
      }
      return true;
    }
    default:
      return false;
  }
}

bool SQVM::RaiseResumeError(const SQGenerator* gen) {
  if (gen->_state == SQGenerator::eDead) {
    Raise_Error("resuming dead generator");
  } else {
    Raise_Error("resuming active generator");
  }
  // This always returns false, so callers can return it directly.
  return false;
}

SQInteger SQVM::ResumeGeneratorTraps(SQGenerator* gen, CallInfo& lc, SQInteger newbase) {
  lc._etraps = static_cast<SQInteger>(gen->_etraps.size());
  for (auto& t : gen->_etraps) {
    SQExceptionTrap nt = t;
    // Trap positions are stored relative to the generator's stack and are rebased here: a
    // stackbase of 2 resumed at newbase 40 becomes 42.
    nt._stackbase += newbase;
    nt._stacksize += newbase;
    _etraps.push_back(nt);
  }
  gen->_etraps.clear();
  return lc._etraps;
}

void SQVM::ReleaseGeneratorSlots(SQGenerator* gen) {
  for (SQObjectPtr& o : gen->_stack) {
    // Only reference-counted values are nulled; numbers, booleans and nulls hold nothing to free.
    if (ISREFCOUNTED(o._type)) o.Null();
  }
}

void SQVM::ResumeGeneratorVargs(SQGenerator* gen, CallInfo& lc) {
  // The frame records how many varargs it owns, so LeaveFrame pops exactly that many.
  lc._vargs_size = static_cast<SQInteger>(gen->_vargsstack.size());
  for (auto& v : gen->_vargsstack) _vargsstack.push_back(std::move(v));
  // The emptied slots stay, for the next yield to fill.
  gen->_vargsstack.clear();
}
