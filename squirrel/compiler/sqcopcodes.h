// Instruction set of compiled scripts, as the compiler emits it.
#pragma once

#include <cstdint>

namespace sqc {

enum Op : uint8_t {
  OP_LINE = 0x00,
  OP_LOAD = 0x01,
  OP_LOADINT = 0x02,
  OP_LOADFLOAT = 0x03,
  OP_DLOAD = 0x04,
  OP_TAILCALL = 0x05,
  OP_CALL = 0x06,
  OP_PREPCALL = 0x07,
  OP_PREPCALLK = 0x08,
  OP_GETK = 0x09,
  OP_MOVE = 0x0A,
  OP_NEWSLOT = 0x0B,
  OP_DELETE = 0x0C,
  OP_SET = 0x0D,
  OP_GET = 0x0E,
  OP_EQ = 0x0F,
  OP_NE = 0x10,
  OP_ARITH = 0x11,
  OP_BITW = 0x12,
  OP_RETURN = 0x13,
  OP_LOADNULLS = 0x14,
  OP_LOADROOTTABLE = 0x15,
  OP_LOADBOOL = 0x16,
  OP_DMOVE = 0x17,
  OP_JMP = 0x18,
  OP_JNZ = 0x19,
  OP_JZ = 0x1A,
  OP_LOADFREEVAR = 0x1B,
  OP_VARGC = 0x1C,
  OP_GETVARGV = 0x1D,
  OP_NEWTABLE = 0x1E,
  OP_NEWARRAY = 0x1F,
  OP_APPENDARRAY = 0x20,
  OP_GETPARENT = 0x21,
  OP_COMPARITH = 0x22,
  OP_COMPARITHL = 0x23,
  OP_INC = 0x24,
  OP_INCL = 0x25,
  OP_PINC = 0x26,
  OP_PINCL = 0x27,
  OP_CMP = 0x28,
  OP_EXISTS = 0x29,
  OP_INSTANCEOF = 0x2A,
  OP_AND = 0x2B,
  OP_OR = 0x2C,
  OP_NEG = 0x2D,
  OP_NOT = 0x2E,
  OP_BWNOT = 0x2F,
  OP_CLOSURE = 0x30,
  OP_YIELD = 0x31,
  OP_RESUME = 0x32,
  OP_FOREACH = 0x33,
  OP_POSTFOREACH = 0x34,
  OP_DELEGATE = 0x35,
  OP_CLONE = 0x36,
  OP_TYPEOF = 0x37,
  OP_PUSHTRAP = 0x38,
  OP_POPTRAP = 0x39,
  OP_THROW = 0x3A,
  OP_CLASS = 0x3B,
  OP_NEWSLOTA = 0x3C,
};
// One past the last opcode, NEWSLOTA at 0x3C, so an opcode byte is in range only when it is below
// this value.
constexpr int kOpCount = 0x3D;

// BITW kinds and CMP kinds (A3).
enum BitwKind : uint8_t { BW_AND = 0, BW_OR = 2, BW_XOR = 3, BW_SHL = 4, BW_SHR = 5, BW_USHR = 6 };
// These are the A3 values that select the operation of BITW and CMP; both sets leave the value 1
// unused.
enum CmpKind : uint8_t { CMP_G = 0, CMP_GE = 2, CMP_L = 3, CMP_LE = 4 };

// NEWSLOTA flags.
constexpr uint8_t kNewSlotAttributes = 1;
// Bits of NEWSLOTA's A0 that may be combined: a class member that is both static and has
// attributes carries 3.
constexpr uint8_t kNewSlotStatic = 2;

// Object type words of the file format.
constexpr uint32_t kTypeNull = 0x01000001;
// Each literal in the file starts with one of these words; an integer or float is followed by one
// 32-bit word, and a string by a 32-bit unit count and then that many little-endian UTF-16 units.
constexpr uint32_t kTypeInteger = 0x05000002;
constexpr uint32_t kTypeFloat = 0x05000004;
constexpr uint32_t kTypeString = 0x08000010;

// Tags.
constexpr uint16_t kStreamTag = 0xFAFA;
// Comes right after the 16-bit stream tag; the reader then requires a 32-bit value of 2.
constexpr uint32_t kTagHead = 0x53514952;  // SQIR
constexpr uint32_t kTagPart = 0x50415254;  // PART
constexpr uint32_t kTagTail = 0x5441494C;  // TAIL

// Frames are capped at 255 registers so that 0xFF stays free to mean "no register".
constexpr int kMaxRegisters = 255;  // 0xFF marks "none" in 8-bit fields

}  // namespace sqc
