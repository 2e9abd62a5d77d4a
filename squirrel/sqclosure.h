// Script closures, native closures and generators.
#pragma once

#include <vector>

#include "squirrel/sqfuncproto.h"
#include "squirrel/sqobject.h"

struct SQClosure : public SQCollectable {
  static SQClosure* Create(SQSharedState* ss, SQFunctionProto* func);
  void Release() override;
  void Finalize() override;
  void Mark(SQCollector& c) override;
  SQClosure* Clone();
  SQFunctionProto* Proto() const { return _funcproto(_function); }
  SQObjectPtr _function;  // the prototype
  std::vector<SQObjectPtr> _outervalues;
  std::vector<SQObjectPtr> _defaultparams;
  SQObjectPtr _env;  // weak reference to the bound environment, or null

 private:
  explicit SQClosure(SQSharedState* ss) : SQCollectable(ss) {}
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
  // generator runs, its registers' slots stay here, null, for the next yield.
  std::vector<SQObjectPtr> _stack;
  std::vector<SQObjectPtr> _vargsstack;
  std::vector<SQExceptionTrap> _etraps;
  const SQInstruction* _ip = nullptr;
  State _state = eSuspended;

 private:
  explicit SQGenerator(SQSharedState* ss) : SQCollectable(ss) {}
};
