// A VM (also a script thread): value stack, call stack, traps and the interpreter.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "squirrel/sqarray.h"
#include "squirrel/sqclass.h"
#include "squirrel/sqclosure.h"
#include "squirrel/sqobject.h"
#include "squirrel/sqstate.h"
#include "squirrel/sqtable.h"

struct SQVM : public SQCollectable {
  enum ExecutionType { ET_CALL, ET_RESUME_GENERATOR, ET_RESUME_VM, ET_RESUME_THROW_VM };

  struct CallInfo {
    const SQInstruction* _ip = nullptr;
    const SQObjectPtr* _literals = nullptr;
    SQObjectPtr _closure;        // closure or native closure of the frame
    SQObjectPtr _genref;         // keeps a running generator alive
    SQInteger _prevstkbase = 0;  // base delta to the caller
    SQInteger _prevtop = 0;      // caller's top relative to the caller's base
    SQInteger _target = -1;      // caller register receiving the result, -1 = discard
    SQInteger _vargs_base = 0;   // read only where _vargs_size > 0, or in a generator's frame
    // The fields from here to the flags get the same values in every new frame, and sit together so
    // that a new frame sets them in a few wide stores.
    SQInteger _etraps = 0;
    SQInteger _ncalls = 1;  // calls folded into this frame by tail calls
    SQGenerator* _generator = nullptr;
    SQInteger _vargs_size = 0;
    // The flags sit together, so a new frame clears them in one store.
    bool _discardret = false;  // a constructor: the target keeps the instance, the result is dropped
    bool _root = false;        // outermost frame of one Execute
    bool _native = false;
    // An arithmetic metamethod entered by the interpreter without a nested Execute: it counts as a
    // native call while it runs, and an error leaving it becomes the operator's error.
    bool _mmframe = false;
    // No varargs and none of the four flags above set: the frame needs none of LeaveFrame's rare
    // steps (one load of the eight bytes).
    SQ_INLINE bool plain() const {
      static_assert(offsetof(CallInfo, _discardret) == offsetof(CallInfo, _vargs_size) + 4 &&
                        offsetof(CallInfo, _mmframe) == offsetof(CallInfo, _vargs_size) + 7,
                    "the varargs count and the flags sit together");
      uint64_t f;
      std::memcpy(&f, &_vargs_size, sizeof f);
      return f == 0;
    }
    // plain(), and no generator's frame either (one load of sixteen bytes).
    SQ_INLINE bool plain_nogen() const {
      static_assert(offsetof(CallInfo, _vargs_size) == offsetof(CallInfo, _generator) + 8,
                    "the generator sits just before the varargs count");
      uint64_t f[2];
      std::memcpy(f, &_generator, sizeof f);
      return (f[0] | f[1]) == 0;
    }
    // A constructor's frame with no other flag and no varargs.
    SQ_INLINE bool plain_ctor() const {
      static_assert(std::endian::native == std::endian::little, "the flags are read as one word");
      uint64_t f;
      std::memcpy(&f, &_vargs_size, sizeof f);
      return f == uint64_t{1} << (8 * (offsetof(CallInfo, _discardret) - offsetof(CallInfo, _vargs_size)));
    }
    // An arithmetic metamethod's inline frame with no other flag and no varargs.
    SQ_INLINE bool plain_mm() const {
      uint64_t f;
      std::memcpy(&f, &_vargs_size, sizeof f);
      return f == uint64_t{1} << (8 * (offsetof(CallInfo, _mmframe) - offsetof(CallInfo, _vargs_size)));
    }
    // The outermost frame of one Execute with none of the other flags and no varargs.
    SQ_INLINE bool plain_root() const {
      static_assert(std::endian::native == std::endian::little, "the flags are read as one word");
      uint64_t f;
      std::memcpy(&f, &_vargs_size, sizeof f);
      return f == uint64_t{1} << (8 * (offsetof(CallInfo, _root) - offsetof(CallInfo, _vargs_size)));
    }
  };

  // The frames of a VM, innermost last. A call must not construct and destroy a frame record, so
  // records above the top stay allocated for the next call; they hold no references.
  class CallStack {
   public:
    SQ_INLINE size_t size() const { return _n; }
    SQ_INLINE bool empty() const { return _n == 0; }
    SQ_INLINE CallInfo& back() { return _frames[_n - 1]; }
    CallInfo& operator[](size_t i) { return _frames[i]; }
    CallInfo* begin() { return _frames.data(); }
    CallInfo* end() { return _frames.data() + _n; }
    void reserve(size_t n) { _frames.reserve(n); }
    // A fresh record on top (references are invalidated when the storage grows).
    SQ_INLINE CallInfo& push() {
      if (_n == _made) {
        grow();
      } else {
        CallInfo& c = _frames[_n];
        c._ip = nullptr;
        c._literals = nullptr;
        c._generator = nullptr;
        c._etraps = 0;
        c._target = -1;
        c._discardret = false;
        c._ncalls = 1;
        c._vargs_base = 0;
        c._vargs_size = 0;
        c._root = false;
        c._native = false;
        c._mmframe = false;
      }
      return _frames[_n++];
    }
    // A fresh record for a script call whose caller sets the base, top, target, varargs base, closure,
    // literals and code itself: only the other fields are reset.
    SQ_INLINE CallInfo& push_script() {
      if (_n == _made) grow();
      return push_script_room();
    }
    // True when a record can be pushed without making a new one and stays within the frame limit.
    SQ_INLINE bool has_room() const { return _n < _room; }
    // push_script where has_room() holds.
    SQ_INLINE CallInfo& push_script_room() {
      size_t n = _n;
      CallInfo* c = _frames.data() + n;
      _n = n + 1;
      c->_generator = nullptr;
      c->_etraps = 0;
      c->_ncalls = 1;
      c->_vargs_size = 0;
      c->_discardret = false;
      c->_root = false;
      c->_native = false;
      c->_mmframe = false;
      return *c;
    }
    // The closure of a record fresh from push_script, which holds none yet: no old value to release.
    static SQ_INLINE void set_fresh_closure(CallInfo& c, SQClosure* cl) {
      cl->_uiRef++;
      c._closure._type = OT_CLOSURE;
      c._closure._unVal.raw = 0;
      c._closure._unVal.pRefCounted = cl;
    }
    void pop_back() {
      CallInfo& c = _frames[--_n];
      c._closure.Null();
      c._genref.Null();
    }
    // Drops the top record of a script frame that keeps no generator alive; the record below it.
    SQ_INLINE CallInfo* pop_script() { return pop_script(_frames.data() + _n - 1); }
    // pop_script where the caller holds the top record, c.
    SQ_INLINE CallInfo* pop_script(CallInfo* c) {
      _n--;
      SQObjectType t = c->_closure._type;
      SQObjectValue v = c->_closure._unVal;
      c->_closure._type = OT_NULL;
      c->_closure._unVal.raw = 0;
      if (ISREFCOUNTED(t) && --v.pRefCounted->_uiRef == 0) {
        sq_free_refcounted(v.pRefCounted);
        return &_frames[_n - 1];
      }
      return c - 1;
    }
    // pop_script where the record may be the last one.
    SQ_INLINE void drop_script() {
      CallInfo* c = _frames.data() + --_n;
      SQObjectType t = c->_closure._type;
      SQObjectValue v = c->_closure._unVal;
      c->_closure._type = OT_NULL;
      c->_closure._unVal.raw = 0;
      sq_release_raw(t, v);
    }
    void swap(CallStack& o) {
      _frames.swap(o._frames);
      std::swap(_n, o._n);
      std::swap(_made, o._made);
      std::swap(_room, o._room);
    }

   private:
    __attribute__((noinline)) void grow() {
      _frames.emplace_back();
      _made = _frames.size();
      _room = _made < static_cast<size_t>(kMaxCallFrames) ? _made : static_cast<size_t>(kMaxCallFrames);
    }
    std::vector<CallInfo> _frames;
    size_t _n = 0;
    size_t _made = 0;  // records made (_frames.size(), kept apart so a push need not divide)
    size_t _room = 0;  // _made, at most the frame limit
  };

  explicit SQVM(SQSharedState* ss);
  ~SQVM() override;
  void Release() override;
  void Finalize() override;
  void Mark(SQCollector& c) override;
  void Init(SQVM* friendvm, SQInteger stacksize);

  // Calls and the interpreter.
  bool Execute(const SQObjectPtr& func, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
               SQBool raiseerror, ExecutionType et = ET_CALL);
  // Execute's loop, with or without the host's step hook asked before every instruction.
  template <bool kStepHook>
  bool Run(const SQObjectPtr& func, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
           SQBool raiseerror, ExecutionType et);
  bool Call(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
            SQBool raiseerror);
  // Resumes this suspended VM: val (or null when there is none) becomes the result of the call it is
  // suspended in; outres = what it returns or passes to its next suspend. A VM that finishes keeps only
  // its bottom slot.
  bool WakeUp(const SQObjectPtr* val, SQObjectPtr& outres, SQBool raiseerror, SQBool throwerror);
  bool CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger newbase, SQObjectPtr& retval,
                  bool& suspend);
  // What a leaf native's call ended in: an error raised, a result, or a request to suspend the VM (the
  // result then being the value the suspend passes out).
  enum LeafResult { kLeafFailed, kLeafDone, kLeafSuspend };
  // CallNative's call of a leaf native, past its checks.
  inline LeafResult CallLeafNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger newbase,
                                   SQObjectPtr& retval);
  // True when nargs arguments at args pass a native's parameter count and type checks; false leaves
  // the error to CallNative.
  static SQ_INLINE bool NativeArgsFit(const SQNativeClosure* nc, SQInteger nargs, const SQObjectPtr* args) {
    SQInteger pc = nc->_nparamscheck;
    if (pc && ((pc > 0 && pc != nargs) || (pc < 0 && nargs < -pc))) return false;
    const SQInteger* masks = nc->_typecheck.data();
    SQInteger n = static_cast<SQInteger>(nc->_typecheck.size());
    if (n > nargs) n = nargs;
    for (SQInteger i = 0; i < n; i++) {
      if (masks[i] != -1 && !(_RAW_TYPE(args[i]._type) & static_cast<SQUnsignedInteger>(masks[i])))
        return false;
    }
    return true;
  }
  bool StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall);
  // A call or pcall of a script function from the interpreter, run as frames of its own loop instead of
  // a nested one: the native's frame stays below the function's, as CallNative would leave it, and both
  // count as the two native calls the nested run would. False (nothing done) where the common case does
  // not apply and CallNative has to run it.
  bool EnterInlineCall(SQNativeClosure* nc, SQInteger target, SQInteger nargs, SQInteger newbase);
  // The frame below a returning script frame is the native frame of an inline call: it goes, and the
  // result lands in the caller's target register.
  void LeaveInlineCall(SQObjectPtr& retval);
  // RETURN from the function's frame of an inline call, as the loop's usual return does; false (nothing
  // done) where the frame is no such function's or the general return has to decide.
  __attribute__((noinline)) bool ReturnFromInlineCall(const SQInstruction* i);
  // The innermost inline call's frames above entrydepth: the depth its function's frames start at (or
  // entrydepth), and whether an error leaving them is reported to the error handler there.
  struct InlineCallFrames {
    size_t floor;
    bool report;
  };
  __attribute__((noinline, cold)) InlineCallFrames InlineCallFloor(size_t entrydepth, SQInteger traps,
                                                                   SQBool raiseerror);
  bool CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor);
  void CallErrorHandler(const SQObjectPtr& e);
  void CallDebugHook(SQInteger type, SQInteger forcedline = 0);
  bool CallMetaMethod(const SQObjectPtr& mm, SQInteger nparams, SQObjectPtr& outres);
  // Finds a metamethod of a table/userdata (direct delegate) or instance (its class).
  bool GetMetaMethod(const SQObjectPtr& obj, SQMetaMethod mm, SQObjectPtr& res) const;

  // Value semantics.
  bool Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw, bool fetchroot);
  bool FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw);
  bool Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool fetchroot);
  bool NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
  bool DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res);
  bool Clone(const SQObjectPtr& self, SQObjectPtr& target);
  bool ObjCmp(const SQObjectPtr& o1, const SQObjectPtr& o2, SQInteger& res);
  bool StringCat(const SQObjectPtr& str, const SQObjectPtr& obj, SQObjectPtr& dest);
  static bool IsEqual(const SQObjectPtr& o1, const SQObjectPtr& o2);
  static bool IsFalse(const tagSQObject& o) {
    switch (o._type) {
      case OT_NULL:
        return true;
      case OT_INTEGER:
      case OT_BOOL:
        return o._unVal.nInteger == 0;
      case OT_FLOAT:
        return o._unVal.fFloat == 0.0f;
      default:
        return false;
    }
  }
  void ToString(const SQObjectPtr& o, SQObjectPtr& res);
  bool TypeOf(const SQObjectPtr& obj, SQObjectPtr& dest);
  bool ArithOp(SQInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
  // ArithOp's metamethod call as a frame of the running interpreter, its result going to the caller's
  // register target; false (nothing done) where ArithOp has to decide.
  bool EnterArithMetaMethod(SQInteger op, SQInteger target, const SQObjectPtr& o1, const SQObjectPtr& o2);
  // ARITH past its shortcut, through an inline metamethod frame where one applies.
  __attribute__((noinline)) bool ArithStep(const SQInstruction* i);
  // An error raised inside the interpreter's frames from entrydepth up: 0 when no inline metamethod
  // frame is among the frames a trap could catch it in, 1 when a trap of the metamethod's own frames
  // will, 2 when the metamethod's frames are gone and the operator's error is raised in its caller.
  __attribute__((noinline)) int ArithMetaMethodError(size_t entrydepth, const SQObjectPtr& error);
  // The error ArithOp raises when its operands have no usable metamethod.
  void Raise_ArithError(SQInteger op, const SQObjectPtr& o1, const SQObjectPtr& o2);
  bool BitwOp(SQInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
  bool CmpOp(SQInteger op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& res);
  bool NegOp(SQObjectPtr& trg, const SQObjectPtr& o);
  bool DerefInc(SQInteger op, SQObjectPtr& target, const SQObjectPtr& self, const SQObjectPtr& key,
                const SQObjectPtr& incr, bool postfix);
  bool SetDelegate(const SQObjectPtr& self, const SQObjectPtr& mt);
  // Pushes the saved frame of a suspended generator above the current frame; ntraps = its traps.
  bool ResumeGenerator(SQGenerator* gen, SQInteger target, SQInteger& ntraps);
  // ResumeGenerator's work, inlined where the interpreter resumes a generator on every step.
  bool EnterGenerator(SQGenerator* gen, SQInteger target, SQInteger& ntraps);
  // ResumeGenerator's rare steps: the error of a generator that is not suspended (false), the saved
  // traps (their count), the counted values the frame's slots held before (now in the saved slots), the
  // varargs.
  __attribute__((noinline, cold)) bool RaiseResumeError(const SQGenerator* gen);
  __attribute__((noinline)) SQInteger ResumeGeneratorTraps(SQGenerator* gen, CallInfo& lc, SQInteger newbase);
  __attribute__((noinline)) void ReleaseGeneratorSlots(SQGenerator* gen);
  __attribute__((noinline)) void ResumeGeneratorVargs(SQGenerator* gen, CallInfo& lc);
  // One FOREACH step; jump: 1 = element found, 2 = finished, 0 = generator resumed.
  bool ForEachStep(SQInteger arg0, SQInteger arg2, SQInteger& jump, SQInteger& ntraps);
  bool ClassOp(SQObjectPtr& res, SQInteger baseidx, SQInteger attrsidx);

  // Errors. Messages use the 8.2 rendering of values.
  void Raise_Error(const std::u16string& msg);
  void Raise_Error(const char* msg);
  void Raise_Error(const SQObjectPtr& desc);
  void Raise_IdxError(const SQObjectPtr& key);
  void Raise_CompareError(const SQObjectPtr& o1, const SQObjectPtr& o2);
  void Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type);
  std::u16string PrintObjVal(const SQObjectPtr& o, bool cut50);

  // Stack.
  // Makes sure `needed` absolute slots exist.
  SQ_INLINE void GrowStack(SQInteger needed) {
    if (needed > static_cast<SQInteger>(_stack.size())) GrowStackTo(needed);
  }
  __attribute__((noinline)) void GrowStackTo(SQInteger needed);
  // One past the last slot: a slot pointer at or above it needs the stack to grow.
  SQ_INLINE const SQObjectPtr* StackEnd() const { return std::to_address(_stack.end()); }
  // Releases what the n slots from last down hold, top down as a frame's registers go; numbers,
  // booleans and nulls hold nothing and are left as they are. A release hook may move the stack: its
  // base is taken again after each release.
  SQ_INLINE void DropSlotsDown(SQInteger last, SQInteger n) {
    SQObjectPtr* p = _stack.data() + last;
    // Four at a time: most slots hold numbers, and one test passes four of them.
    for (; n >= 4; n -= 4, p -= 4) {
      if ((p[0]._type | p[-1]._type | p[-2]._type | p[-3]._type) & SQOBJECT_REF_COUNTED) {
        SQInteger at = p - _stack.data();
        for (int k = 0; k < 4; k++) {
          if (ISREFCOUNTED(p[-k]._type)) {
            sq_drop_counted(p[-k]);
            p = _stack.data() + at;
          }
        }
      }
    }
    for (; n > 0; n--, p--) {
      if (ISREFCOUNTED(p->_type)) {
        SQInteger at = p - _stack.data();
        sq_drop_counted(*p);
        p = _stack.data() + at;
      }
    }
  }
  // True when none of the n slots from p holds a counted value.
  static SQ_INLINE bool NoCountedSlots(const SQObjectPtr* p, SQInteger n) {
    for (SQInteger i = 0; i < n; i++) {
      if (ISREFCOUNTED(p[i]._type)) return false;
    }
    return true;
  }
  // Pushes the frame of a call that StartCall would enter without doing more: its parameters given at
  // the caller's register argreg, a frame record and the stack room ready, no bound environment, no
  // debug hook. The callee's registers start at argreg; returns its code.
  SQ_INLINE const SQInstruction* EnterPlainFrame(SQClosure* c, SQFunctionProto* f, SQInteger argreg,
                                                 SQInteger target) {
    SQInteger base = _stackbase + argreg;
    SQInteger prevtop = _top - _stackbase;
    CallInfo& n = _callsstack.push_script_room();
    n._prevstkbase = argreg;
    n._prevtop = prevtop;
    n._target = target;
    CallStack::set_fresh_closure(n, c);
    const SQInstruction* code = f->_instructions.data();
    n._literals = f->_literals.data();
    n._ip = code;
    ci = &n;
    _stackbase = base;
    _top = base + f->_stacksize;
    return code;
  }
  // DropSlotsDown of the slots from last down to lo: the lowest, a frame's `this` (which mostly holds a
  // table or an instance), on its own, so that the group tests above it mostly find nothing counted.
  // lo is at most last + 1 (a frame has at least its `this`), and that slot must lie in the stack.
  SQ_INLINE void DropFrameSlots(SQInteger lo, SQInteger last) {
    DropSlotsDown(last, last - lo);
    SQObjectPtr& p = _stack[static_cast<size_t>(lo)];
    if (ISREFCOUNTED(p._type)) sq_drop_counted(p);
  }
  // Releases what the n slots from first up hold, bottom up; otherwise as DropSlotsDown.
  SQ_INLINE void DropSlotsUp(SQInteger first, SQInteger n) {
    SQObjectPtr* p = _stack.data() + first;
    for (; n >= 4; n -= 4, p += 4) {
      if ((p[0]._type | p[1]._type | p[2]._type | p[3]._type) & SQOBJECT_REF_COUNTED) {
        SQInteger at = p - _stack.data();
        for (int k = 0; k < 4; k++) {
          if (ISREFCOUNTED(p[k]._type)) {
            sq_drop_counted(p[k]);
            p = _stack.data() + at;
          }
        }
      }
    }
    for (; n > 0; n--, p++) {
      if (ISREFCOUNTED(p->_type)) {
        SQInteger at = p - _stack.data();
        sq_drop_counted(*p);
        p = _stack.data() + at;
      }
    }
  }
  void Push(const SQObjectPtr& o) {
    if (_top >= static_cast<SQInteger>(_stack.size())) {
      SQObjectPtr keep = o;  // o may live in the stack that is about to move
      GrowStack(_top + 1 + MIN_STACK_OVERHEAD);
      _stack[_top++] = std::move(keep);
      return;
    }
    _stack[_top++] = o;
  }
  // A value that is not needed afterwards: its reference moves into the slot.
  SQ_INLINE void Push(SQObjectPtr&& o) {
    if (_top >= static_cast<SQInteger>(_stack.size())) [[unlikely]] {
      PushGrowing(std::move(o));
      return;
    }
    _stack[_top++] = std::move(o);
  }
  __attribute__((noinline)) void PushGrowing(SQObjectPtr&& o) {
    SQObjectPtr keep = std::move(o);
    GrowStack(_top + 1 + MIN_STACK_OVERHEAD);
    _stack[_top++] = std::move(keep);
  }
  void Pop() { _stack[--_top].Null(); }
  void Pop(SQInteger n) {
    for (SQInteger i = 0; i < n; i++) _stack[--_top].Null();
  }
  void Remove(SQInteger n);
  SQObjectPtr& Top() { return _stack[_top - 1]; }
  SQObjectPtr& GetUp(SQInteger n) { return _stack[_top + n]; }
  SQObjectPtr& GetAt(SQInteger n) { return _stack[n]; }

  // Frames. Script recursion does not recurse in C, so only this limit keeps a runaway script from
  // growing the stacks without end; it is far above what real scripts use.
  static constexpr SQInteger kMaxCallFrames = 100000;
  // False with "stack overflow" raised when one more frame would pass the limit.
  bool CheckCallDepth();
  // Where a frame's registers lie once it is left: the caller's base and top, and the lowest slot the
  // frame reaches (its base, or the caller's top where the frame overlaps the caller's registers).
  struct FrameExit {
    SQInteger callerbase, callertop, first;
  };
  static SQ_INLINE FrameExit ExitOf(const CallInfo& c, SQInteger framebase) {
    SQInteger callerbase = framebase - c._prevstkbase;
    SQInteger callertop = callerbase + c._prevtop;
    return {callerbase, callertop, framebase < callertop ? framebase : callertop};
  }
  // The caller's base and top back in place.
  SQ_INLINE void RestoreCaller(const FrameExit& x) {
    _stackbase = x.callerbase;
    _top = x.callertop;
  }
  // A left frame's window [first, last] clamped to the stack.
  SQ_INLINE void ClampWindow(SQInteger& first, SQInteger& last) const {
    if (first < 0) first = 0;
    SQInteger lim = static_cast<SQInteger>(_stack.size());
    if (last > lim - 1) last = lim - 1;
  }
  // Releases a left frame's slots from last down to first, both clamped to the stack.
  SQ_INLINE void DropWindow(SQInteger first, SQInteger last) {
    ClampWindow(first, last);
    if (last >= first) DropSlotsDown(last, last - first + 1);
  }
  // A native's frame over its nargs arguments at newbase (room for them made): the frame holds the
  // closure while it runs. Returns the frame's record.
  SQ_INLINE CallInfo* PushNativeFrame(SQNativeClosure* nc, SQInteger newbase, SQInteger nargs) {
    SQInteger prevtop = _top - _stackbase;
    CallInfo* lc = &_callsstack.push();
    ci = lc;
    lc->_prevstkbase = newbase - _stackbase;
    lc->_prevtop = prevtop;
    nc->_uiRef++;  // a fresh record holds no closure yet
    lc->_closure._type = OT_NATIVECLOSURE;
    lc->_closure._unVal.raw = 0;
    lc->_closure._unVal.pRefCounted = nc;
    lc->_native = true;
    _stackbase = newbase;
    _top = newbase + nargs;
    return lc;
  }
  enum ReturnKind { kReturnPlain, kReturnCtor, kReturnMetamethod };
  template <ReturnKind kKind>
  inline bool ReturnInPlace(CallInfo* c, const SQInstruction* i, SQObjectPtr* stk);
  // Leaves the innermost frame: the general case, where the interpreter's own returns rule none out.
  __attribute__((noinline)) void LeaveFrame();
  inline void LeaveNativeFrame();
  SQInteger FrameLevelCount() const { return static_cast<SQInteger>(_callsstack.size()); }

  std::vector<SQObjectPtr> _stack;
  SQInteger _top = 0;
  SQInteger _stackbase = 0;
  std::vector<SQObjectPtr> _vargsstack;
  CallStack _callsstack;
  CallInfo* ci = nullptr;
  std::vector<SQExceptionTrap> _etraps;
  SQObjectPtr _roottable;
  SQObjectPtr _lasterror;
  SQObjectPtr _errorhandler;
  SQObjectPtr _debughook;
  SQUserPointer _foreignptr = nullptr;
  SQInteger _nnativecalls = 0;
  // Inline calls (EnterInlineCall) whose frames are on the call stack.
  SQInteger _ninlinecalls = 0;
  bool _suspended = false;
  SQInteger _suspended_target = -1;
  SQInteger _suspended_traps = 0;
  bool _debughook_running = false;
  // Nesting of delegate-chain lookups in progress (bounded by kMaxDelegateDepth).
  int _delegatedepth = 0;
  static constexpr int kMaxDelegateDepth = 1000;
  SQObjectPtr _temp;
};

// The stored value a direct lookup reaches: an own table slot, an instance's field or (for reads) its
// class's method or static, an array element. No copies, no metamethods, no delegates: nullptr means
// the full lookup (or assignment) has to decide. Read through sq_realval, since the slot may hold a
// weak reference.
SQ_INLINE SQObjectPtr* sq_directslot(const tagSQObject& self, const tagSQObject& key, bool forwrite) {
  // Tested in turn, tables first: cheaper than a jump table for three cases.
  if (self._type == OT_TABLE) {
    SQTable::Node* n = _table(self)->GetNode(key);
    return n ? &n->val : nullptr;
  }
  if (self._type == OT_INSTANCE) {
    SQInstance* in = _instance(self);
    if (!in->_class) return nullptr;
    SQTable::Node* n = in->_class->_members->GetNode(key);
    if (!n) return nullptr;
    size_t i = static_cast<size_t>(_member_idx(n->val));
    if (_isfield(n->val)) return i < in->_values.size() ? &in->_values[i] : nullptr;
    return forwrite ? nullptr : &in->_class->_methods[i].val;
  }
  if (self._type == OT_ARRAY) {
    if (!sq_isnumeric(key)) return nullptr;
    SQInteger i = tointeger(key);
    std::vector<SQObjectPtr>& a = _array(self)->_values;
    return (i >= 0 && static_cast<size_t>(i) < a.size()) ? &a[static_cast<size_t>(i)] : nullptr;
  }
  return nullptr;
}

// Scalar stores into a register or slot. One that holds no counted value has nothing to release: the
// type and the whole payload are written straight over it (the same bits as SQObjectPtr's assignment).
SQ_INLINE void sq_setinteger(SQObjectPtr& o, SQInteger n) {
  if (ISREFCOUNTED(o._type)) {
    o = n;
    return;
  }
  o._type = OT_INTEGER;
  o._unVal.raw = static_cast<uint32_t>(n);
}
SQ_INLINE void sq_setfloat(SQObjectPtr& o, SQFloat f) {
  if (ISREFCOUNTED(o._type)) {
    o = f;
    return;
  }
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  o._type = OT_FLOAT;
  o._unVal.raw = bits;
}
SQ_INLINE void sq_setbool(SQObjectPtr& o, bool b) {
  if (ISREFCOUNTED(o._type)) {
    o = b;
    return;
  }
  o._type = OT_BOOL;
  o._unVal.raw = b ? 1u : 0u;
}

// A copy of a value that holds no counted object (a number, a boolean, null).
SQ_INLINE void sq_setscalar(SQObjectPtr& o, const tagSQObject& scalar) {
  if (ISREFCOUNTED(o._type)) {
    o = scalar;
    return;
  }
  o._type = scalar._type;
  o._unVal = scalar._unVal;
}

// Arithmetic of two numbers where the result cannot be an error or a special case: integer + - * / %
// (a zero or -1 divisor left to ArithOp) and float + - * /, with ArithOp's exact results. False: ask
// ArithOp.
SQ_INLINE bool sq_arith_fast(SQInteger op, const tagSQObject& a, const tagSQObject& b, SQObjectPtr& res) {
  // Tested in turn, the common operators first: cheaper than a jump table for five cases.
  if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
    uint32_t x = static_cast<uint32_t>(a._unVal.nInteger), y = static_cast<uint32_t>(b._unVal.nInteger);
    if (op == '+') {
      sq_setinteger(res, static_cast<SQInteger>(x + y));
    } else if (op == '-') {
      sq_setinteger(res, static_cast<SQInteger>(x - y));
    } else if (op == '*') {
      sq_setinteger(res, static_cast<SQInteger>(x * y));
    } else if (op == '/' || op == '%') {
      if (b._unVal.nInteger == 0 || b._unVal.nInteger == -1) return false;
      sq_setinteger(res, op == '/' ? static_cast<SQInteger>(a._unVal.nInteger / b._unVal.nInteger)
                                   : static_cast<SQInteger>(a._unVal.nInteger % b._unVal.nInteger));
    } else {
      return false;
    }
    return true;
  }
  if (!sq_isnumeric(a) || !sq_isnumeric(b)) return false;
  SQFloat f1 = tofloat(a), f2 = tofloat(b);
  if (op == '+') {
    sq_setfloat(res, f1 + f2);
  } else if (op == '-') {
    sq_setfloat(res, f1 - f2);
  } else if (op == '*') {
    sq_setfloat(res, f1 * f2);
  } else if (op == '/') {
    sq_setfloat(res, f1 / f2);
  } else {
    return false;
  }
  return true;
}

// ObjCmp's ordering of two numbers (its integer difference, its float and mixed rules); false when
// either is not a number.
SQ_INLINE bool sq_cmp_numeric(const tagSQObject& a, const tagSQObject& b, SQInteger& r) {
  if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
    r = static_cast<SQInteger>(static_cast<uint32_t>(a._unVal.nInteger) -
                               static_cast<uint32_t>(b._unVal.nInteger));
    return true;
  }
  if (a._type == OT_FLOAT && b._type == OT_FLOAT) {
    r = (a._unVal.raw == b._unVal.raw) ? 0 : (a._unVal.fFloat < b._unVal.fFloat ? -1 : 1);
    return true;
  }
  if (!sq_isnumeric(a) || !sq_isnumeric(b)) return false;
  SQFloat f1 = tofloat(a), f2 = tofloat(b);
  r = f1 == f2 ? 0 : (f1 < f2 ? -1 : 1);
  return true;
}

// The metamethod of an arithmetic operator.
inline SQMetaMethod sq_arithmm(SQInteger op) {
  switch (op) {
    case '+':
      return MT_ADD;
    case '-':
      return MT_SUB;
    case '*':
      return MT_MUL;
    case '/':
      return MT_DIV;
    default:
      return MT_MODULO;
  }
}

// LeaveFrame for the frame of a native that returned: no varargs, no target, no generator, none of the
// flags but _native.
SQ_INLINE void SQVM::LeaveNativeFrame() {
  SQInteger last = _top;
  FrameExit x = ExitOf(_callsstack.back(), _stackbase);
  SQInteger first = x.first;
  ClampWindow(first, last);
  RestoreCaller(x);
  _callsstack.drop_script();
  ci = _callsstack.empty() ? nullptr : &_callsstack.back();
  // The whole window goes, as in LeaveFrame.
  if (last >= first) DropSlotsDown(last, last - first + 1);
}

// Counts a native call in progress for as long as it lives (natives calling back nest up to
// MAX_NATIVE_CALLS deep), through a host exception too.
struct NativeCallCounter {
  SQInteger& n;
  explicit NativeCallCounter(SQInteger& c) : n(c) { n++; }
  ~NativeCallCounter() { n--; }
};

// Inline: the interpreter calls leaf natives straight from its loop. A leaf native sees the same stack
// window a frame would give it (base at its `this`, top after its arguments); leaving, the window's
// slots are released and the caller's base and top restored, as LeaveFrame does for a native's frame.
// Leaf natives have no free variables and no bound environment.
SQ_INLINE SQVM::LeafResult SQVM::CallLeafNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger newbase,
                                                SQObjectPtr& retval) {
  GrowStack(newbase + nargs + MIN_STACK_OVERHEAD);
  SQInteger prevbase = _stackbase;
  SQInteger prevtop = _top;
  _stackbase = newbase;
  _top = newbase + nargs;
  struct Window {
    SQVM* v;
    SQInteger prevbase, prevtop;
    ~Window() {
      SQInteger last_top = v->_top;
      SQInteger first = v->_stackbase < prevtop ? v->_stackbase : prevtop;
      if (first < 0) first = 0;
      v->_stackbase = prevbase;
      v->_top = prevtop;
      SQInteger lim = static_cast<SQInteger>(v->_stack.size());
      if (last_top > lim - 1) last_top = lim - 1;
      // A release hook run by Null() may move the stack: its base is taken again after each release.
      SQObjectPtr* base = v->_stack.data();
      for (SQInteger i = last_top; i >= first; i--) {
        if (ISREFCOUNTED(base[i]._type)) {
          base[i].Null();
          base = v->_stack.data();
        }
      }
    }
  } window{this, prevbase, prevtop};
  SQInteger ret;
  {
    NativeCallCounter counter(_nnativecalls);
    ret = (nclosure->_function)(this);
  }
  if (ret < 0) [[unlikely]] {
    if (ret != SQ_SUSPEND_FLAG) return kLeafFailed;
    // A suspend passes out the top slot, as a result does.
    if (_top > _stackbase) {
      retval = std::move(_stack[_top - 1]);
    } else {
      retval.Null();
    }
    return kLeafSuspend;
  }
  if (ret > 0 && _top > _stackbase) {
    retval = std::move(_stack[_top - 1]);  // the window's slots go with it anyway
  } else {
    retval.Null();
  }
  return kLeafDone;
}

// Stack index of the C API to a slot (1 = base, -1 = top).
inline SQObjectPtr& stack_get(HSQUIRRELVM v, SQInteger idx) {
  return idx >= 0 ? v->GetAt(idx + v->_stackbase - 1) : v->GetUp(idx);
}

// Text helpers shared by the VM and the base library.
std::u16string sq_u16(const char* ascii);
// Replaces each %s, %.50s, %d or %c of fmt in turn by the next argument.
std::u16string sq_fmt(const char* fmt, const std::u16string& a = {}, const std::u16string& b = {},
                      const std::u16string& c = {});
std::u16string sq_itos(SQInteger n);
// 5.7 float text (MSVC %g style: at least three exponent digits).
std::u16string sq_ftos(SQFloat f);
// %.14g float text used in messages.
std::u16string sq_ftos14(SQFloat f);
