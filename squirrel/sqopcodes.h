// The 61 instructions of the compiled format.
#pragma once

#include <cstdint>

enum SQOpcode : uint8_t {
  _OP_LINE = 0x00,
  _OP_LOAD = 0x01,
  _OP_LOADINT = 0x02,
  _OP_LOADFLOAT = 0x03,
  _OP_DLOAD = 0x04,
  _OP_TAILCALL = 0x05,
  _OP_CALL = 0x06,
  _OP_PREPCALL = 0x07,
  _OP_PREPCALLK = 0x08,
  _OP_GETK = 0x09,
  _OP_MOVE = 0x0A,
  _OP_NEWSLOT = 0x0B,
  _OP_DELETE = 0x0C,
  _OP_SET = 0x0D,
  _OP_GET = 0x0E,
  _OP_EQ = 0x0F,
  _OP_NE = 0x10,
  _OP_ARITH = 0x11,
  _OP_BITW = 0x12,
  _OP_RETURN = 0x13,
  _OP_LOADNULLS = 0x14,
  _OP_LOADROOTTABLE = 0x15,
  _OP_LOADBOOL = 0x16,
  _OP_DMOVE = 0x17,
  _OP_JMP = 0x18,
  _OP_JNZ = 0x19,
  _OP_JZ = 0x1A,
  _OP_LOADFREEVAR = 0x1B,
  _OP_VARGC = 0x1C,
  _OP_GETVARGV = 0x1D,
  _OP_NEWTABLE = 0x1E,
  _OP_NEWARRAY = 0x1F,
  _OP_APPENDARRAY = 0x20,
  _OP_GETPARENT = 0x21,
  _OP_COMPARITH = 0x22,
  _OP_COMPARITHL = 0x23,
  _OP_INC = 0x24,
  _OP_INCL = 0x25,
  _OP_PINC = 0x26,
  _OP_PINCL = 0x27,
  _OP_CMP = 0x28,
  _OP_EXISTS = 0x29,
  _OP_INSTANCEOF = 0x2A,
  _OP_AND = 0x2B,
  _OP_OR = 0x2C,
  _OP_NEG = 0x2D,
  _OP_NOT = 0x2E,
  _OP_BWNOT = 0x2F,
  _OP_CLOSURE = 0x30,
  _OP_YIELD = 0x31,
  _OP_RESUME = 0x32,
  _OP_FOREACH = 0x33,
  _OP_POSTFOREACH = 0x34,
  _OP_DELEGATE = 0x35,
  _OP_CLONE = 0x36,
  _OP_TYPEOF = 0x37,
  _OP_PUSHTRAP = 0x38,
  _OP_POPTRAP = 0x39,
  _OP_THROW = 0x3A,
  _OP_CLASS = 0x3B,
  _OP_NEWSLOTA = 0x3C,
  _OP_LAST = _OP_NEWSLOTA
};

// Forms the loader gives some instructions once a function has been checked, so that the interpreter
// jumps straight to the operator's own step. They live only in memory: a function written out gets
// its instructions' stored opcodes back (sq_storedop), the arguments untouched.
enum SQLoadedOpcode : uint8_t {
  // ARITH by operator.
  _OP_ADD = 0x3D,
  _OP_SUB = 0x3E,
  _OP_MUL = 0x3F,
  _OP_DIV = 0x40,
  _OP_MOD = 0x41,
  // CMP by operator, followed by a JZ on its target: the jump taken in the same step.
  _OP_CMPJZ_G = 0x42,
  _OP_CMPJZ_GE = 0x43,
  _OP_CMPJZ_L = 0x44,
  _OP_CMPJZ_LE = 0x45,
  // BITW by operator.
  _OP_BWAND = 0x46,
  _OP_BWOR = 0x47,
  _OP_BWXOR = 0x48,
  _OP_SHIFTL = 0x49,
  _OP_SHIFTR = 0x4A,
  _OP_USHIFTR = 0x4B,
  // COMPARITHL with '+' (a local += a value).
  _OP_ADDL = 0x4C,
  // DLOAD followed by a GET into the register of its second literal, with that literal as its key, of
  // an object in another register: the look-up taken in the same step.
  _OP_DLOADGET = 0x4D,
  // The same DLOAD and GET followed by a COMPARITH that updates, with the GET's result, the slot its
  // first literal names, writing over that literal's register: the update taken in the same step too.
  _OP_DLOADGETARITH = 0x4E,
  _OP_LOADED_LAST = _OP_DLOADGETARITH
};

// The stored opcode of an instruction in memory.
inline uint8_t sq_storedop(uint8_t op) {
  if (op >= _OP_ADD && op <= _OP_MOD) return _OP_ARITH;
  if (op >= _OP_CMPJZ_G && op <= _OP_CMPJZ_LE) return _OP_CMP;
  if (op >= _OP_BWAND && op <= _OP_USHIFTR) return _OP_BITW;
  if (op == _OP_ADDL) return _OP_COMPARITHL;
  if (op == _OP_DLOADGET || op == _OP_DLOADGETARITH) return _OP_DLOAD;
  return op;
}

enum SQBitwiseOp { BW_AND = 0, BW_OR = 2, BW_XOR = 3, BW_SHIFTL = 4, BW_SHIFTR = 5, BW_USHIFTR = 6 };
enum SQCmpOp { CMP_G = 0, CMP_GE = 2, CMP_L = 3, CMP_LE = 4 };
#define NEW_SLOT_ATTRIBUTES_FLAG 0x01
#define NEW_SLOT_STATIC_FLAG 0x02

struct SQInstruction {
  int32_t _arg1 = 0;
  uint8_t op = 0;
  uint8_t _arg0 = 0;
  uint8_t _arg2 = 0;
  uint8_t _arg3 = 0;
};
