// Function prototypes: the immutable part of a compiled function, shared by its closures.
#pragma once

#include <vector>

#include "squirrel/sqobject.h"
#include "squirrel/sqopcodes.h"

enum SQOuterType { otLOCAL = 0, otSYMBOL = 1, otOUTER = 2 };

struct SQOuterVar {
  SQUnsignedInteger _type = otLOCAL;
  SQObjectPtr _src;
  SQObjectPtr _name;
};

struct SQLocalVarInfo {
  SQObjectPtr _name;
  SQUnsignedInteger _pos = 0;
  SQUnsignedInteger _start_op = 0;
  SQUnsignedInteger _end_op = 0;
};

struct SQLineInfo {
  SQInteger _line = 0;
  SQInteger _op = 0;
};

struct SQFunctionProto : public SQRefCounted {
  static SQFunctionProto* Create() { return new SQFunctionProto(); }
  void Release() override { delete this; }
  // Line of the instruction at pc: the last line-info entry whose op <= pc.
  SQInteger GetLine(SQInteger pc) const;

  SQObjectPtr _sourcename;
  SQObjectPtr _name;
  std::vector<SQObjectPtr> _literals;
  std::vector<SQObjectPtr> _parameters;
  std::vector<SQOuterVar> _outervalues;
  std::vector<SQLocalVarInfo> _localvarinfos;
  std::vector<SQLineInfo> _lineinfos;
  std::vector<SQInteger> _defaultparams;
  // The file's instructions followed by one "return null" guard so that execution can never run past
  // the end of a damaged function.
  std::vector<SQInstruction> _instructions;
  SQInteger _ninstructions = 0;  // as stored in the file (without the guard)
  std::vector<SQObjectPtr> _functions;
  SQInteger _stacksize = 0;
  // The argument count of a call that enters the function directly (its parameter count, at most its
  // stack size), or -1 for a generator, which a call does not enter.
  SQInteger _plainparams = -1;
  bool _bgenerator = false;
  bool _varparams = false;

 private:
  SQFunctionProto() = default;
};
