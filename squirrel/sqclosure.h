// Script closures, native closures and generators.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "squirrel/sqfuncproto.h"
#include "squirrel/sqobject.h"

// Values a closure keeps for its whole life (outer values, default parameters). Their room, as many
// as the prototype declares, is part of the closure's own allocation; they are appended in order.
class SQClosureValues {
 public:
  size_t size() const { return _n; }
  bool empty() const { return _n == 0; }
  SQObjectPtr& operator[](size_t i) { return _p[i]; }
  const SQObjectPtr& operator[](size_t i) const { return _p[i]; }
  SQObjectPtr* begin() { return _p; }
  SQObjectPtr* end() { return _p + _n; }
  const SQObjectPtr* begin() const { return _p; }
  const SQObjectPtr* end() const { return _p + _n; }
  void push_back(const SQObjectPtr& o) {
    if (__builtin_expect(_n >= _cap, 0)) Overflow();
    _p[_n++] = o;
  }

 private:
  friend struct SQClosure;
  // More values than the prototype declares: a broken caller.
  [[noreturn]] __attribute__((noinline, cold)) static void Overflow() { std::abort(); }
  SQObjectPtr* _p = nullptr;
  // Counts as small as a prototype's, kept narrow so that the closure stays small.
  uint32_t _n = 0;
  uint32_t _cap = 0;
};

struct SQClosure : public SQCollectable {
  static SQClosure* Create(SQSharedState* ss, SQFunctionProto* func);
  void Release() override;
  void Finalize() override;
  void Mark(SQCollector& c) override;
  SQClosure* Clone();
  SQFunctionProto* Proto() const { return _funcproto(_function); }
  // Binds the environment (a weak reference, or null for none).
  void SetEnv(const SQObjectPtr& env) {
    _env = env;
    _plainargs = _env._type == OT_WEAKREF ? -1 : Proto()->_plainparams;
  }
  SQObjectPtr _function;  // the prototype
  // The prototype's _plainparams while no environment is bound, else -1: a call with this many
  // arguments enters the function directly, one test for both.
  SQInteger _plainargs = -1;
  SQClosureValues _outervalues;
  SQClosureValues _defaultparams;
  SQObjectPtr _env;  // weak reference to the bound environment, or null; set through SetEnv

 private:
  explicit SQClosure(SQSharedState* ss) : SQCollectable(ss) {}
  ~SQClosure() override;
};

struct SQNativeClosure : public SQCollectable {
  static SQNativeClosure* Create(SQSharedState* ss, SQFUNCTION func);
  void Release() override;
  void Finalize() override;
  void Mark(SQCollector& c) override;
  SQNativeClosure* Clone();
  SQFUNCTION _function = nullptr;
  std::vector<SQObjectPtr> _outervalues;
  std::vector<SQInteger> _typecheck;  // one mask per parameter, -1 = anything
  SQInteger _nparamscheck = 0;
  SQObjectPtr _name;
  SQObjectPtr _env;
  // A default-delegate method that calls nothing back and reads nothing of the VM but its own
  // arguments, or the base library's suspend: it runs without a frame record of its own (see
  // SQVM::CallNative). Copies made by bindenv are ordinary natives.
  bool _leaf = false;
  // The closure delegate's call (1) or pcall (2): the interpreter may run the called script function as
  // frames of its own loop (see SQVM::EnterInlineCall). 0 for every other native and for copies.
  uint8_t _callkind = 0;
  // The array delegate's push/append, len, top or pop (SQArrayOp) whose parameter checks pass for an
  // array with the right count: the interpreter may do its work in place (see the CALL handler). 0 for
  // every other native and for copies.
  uint8_t _arrayop = 0;

 private:
  explicit SQNativeClosure(SQSharedState* ss) : SQCollectable(ss) {}
};

// Parses a typemask string into per-parameter masks; false for an invalid mask.
bool sq_compiletypemask(std::vector<SQInteger>& res, const SQChar* typemask);

struct SQExceptionTrap {
  SQInteger _stackbase = 0;
  SQInteger _stacksize = 0;  // absolute stack top to restore
  const SQInstruction* _ip = nullptr;
  SQInteger _extarget = 0;
};

struct SQGenerator : public SQCollectable {
  enum State { eRunning, eSuspended, eDead };
  static SQGenerator* Create(SQSharedState* ss, SQClosure* closure);
  void Release() override;
  void Finalize() override;
  void Mark(SQCollector& c) override;
  void Kill() {
    _state = eDead;
    _stack.clear();
    _vargsstack.clear();
    _etraps.clear();
  }
  SQObjectPtr _closure;
  // The saved frame: registers (relative to the frame base), varargs, traps (relative bases). While the
  // generator runs, its registers' slots stay here, holding no counted value, for the next yield.
  std::vector<SQObjectPtr> _stack;
  std::vector<SQObjectPtr> _vargsstack;
  std::vector<SQExceptionTrap> _etraps;
  const SQInstruction* _ip = nullptr;
  State _state = eSuspended;

 private:
  explicit SQGenerator(SQSharedState* ss) : SQCollectable(ss) {}
};
