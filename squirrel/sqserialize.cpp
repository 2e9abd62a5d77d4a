// Compiled closure files: the loader (with full validation, the files are untrusted) and the writer.
#include <cstring>
#include <string>

#include "squirrel/sqclosure.h"
#include "squirrel/sqfuncproto.h"
#include "squirrel/sqstring.h"
#include "squirrel/sqvm.h"

namespace {

// The head tag follows the two-byte stream tag, a part tag opens and separates each prototype's
// sections, and the tail tag follows the root prototype.
constexpr SQInteger kTagHead = 0x53514952;  // SQIR
constexpr SQInteger kTagPart = 0x50415254;  // PART
constexpr SQInteger kTagTail = 0x5441494C;  // TAIL
// Bounds the recursion of ReadProto: the root is depth 0, so at most 201 nested levels are read
// before the stream is rejected.
constexpr int kMaxNesting = 200;
// ValidateProto accepts stack sizes from 1 up to this value.
constexpr SQInteger kMaxStackSize = MAX_FUNC_STACKSIZE + 1;

const char* const kReadFailure =
    "io error, read function failure, the origin stream could be corrupted/trucated";
const char* const kCorrupted = "invalid or corrupted closure stream";

// Every read method raises its error on v before returning false, so callers only pass the false
// upward and never raise a second error.
struct Reader {
  SQVM* v;
  SQREADFUNC f;
  SQUserPointer up;

  // A short read from the callback is an error; a zero length never calls the callback.
  bool Bytes(void* p, SQInteger n) {
    if (n == 0) return true;
    if (f(up, p, n) != n) {
      v->Raise_Error(kReadFailure);
      return false;
    }
    return true;
  }
  // Four bytes, least significant first, whatever the host's byte order; the unsigned 32-bit value
  // is then converted to SQInteger.
  bool Int(SQInteger& out) {
    unsigned char b[4];
    if (!Bytes(b, 4)) return false;
    out = static_cast<SQInteger>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                 (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
    return true;
  }
  // Used for every section length; a negative value, which only arises where SQInteger is 32 bits
  // wide, is rejected as damage.
  bool Count(SQInteger& out) {
    if (!Int(out)) return false;
    if (out < 0) {
      v->Raise_Error(kCorrupted);
      return false;
    }
    return true;
  }
  // Any nonzero byte reads as true.
  bool Bool(bool& out) {
    unsigned char b;
    if (!Bytes(&b, 1)) return false;
    out = b != 0;
    return true;
  }
  bool Tag(SQInteger expected) {
    SQInteger t;
    if (!Int(t)) return false;
    if (t != expected) {
      v->Raise_Error(kCorrupted);
      return false;
    }
    return true;
  }
  // A type word, then a payload that depends on it; only null, integer, float and string can be
  // read, any other type raises an error naming it.
  bool Object(SQObjectPtr& o) {
    SQInteger type;
    if (!Int(type)) return false;
    switch (static_cast<SQObjectType>(static_cast<uint32_t>(type))) {
      case OT_NULL:
        o.Null();
        return true;
      case OT_INTEGER: {
        SQInteger n;
        if (!Int(n)) return false;
        o = n;
        return true;
      }
      case OT_FLOAT: {
        SQInteger n;
        if (!Int(n)) return false;
        // The payload's bit pattern becomes the float's, copied with memcpy rather than converted
        // numerically.
        uint32_t bits = static_cast<uint32_t>(n);
        SQFloat fl;
        std::memcpy(&fl, &bits, sizeof fl);
        o = fl;
        return true;
      }
      case OT_STRING: {
        SQInteger len;
        // The length counts 16-bit units, each stored as two bytes, low byte first.
        if (!Count(len)) return false;
        std::u16string s;
        // Read in bounded chunks so that a huge length in a short file fails before allocating much.
        unsigned char buf[8192];
        SQInteger left = len;
        while (left > 0) {
          // At most 4096 units (8192 bytes, exactly buf) per read; a length of 5000 reads 4096
          // units, then 904.
          SQInteger n = left > 4096 ? 4096 : left;
          if (!Bytes(buf, n * 2)) return false;
          for (SQInteger i = 0; i < n; i++) {
            s.push_back(static_cast<char16_t>(buf[2 * i] | (buf[2 * i + 1] << 8)));
          }
          left -= n;
        }
        o = SQObjectPtr(v->_sharedstate->GetString(s));
        return true;
      }
      default:
        v->Raise_Error(sq_fmt("cannot serialize a %s",
                              sq_u16(GetTypeName(static_cast<SQObjectType>(static_cast<uint32_t>(type))))));
        return false;
    }
  }
};

// Reads one prototype in the section order WriteProto writes, recursing for nested prototypes with
// depth + 1; nothing is checked for meaning here, only framing and counts, and ValidateProto runs
// later on the whole tree.
bool ReadProto(Reader& r, SQObjectPtr& out, int depth) {
  if (depth > kMaxNesting) {
    r.v->Raise_Error(kCorrupted);
    return false;
  }
  SQFunctionProto* f = SQFunctionProto::Create();
  // fp holds the new prototype from the start, so every early return drops it along with fp.
  SQObjectPtr fp(f);
  if (!r.Tag(kTagPart) || !r.Object(f->_sourcename) || !r.Object(f->_name) || !r.Tag(kTagPart)) return false;
  SQInteger nliterals, nparameters, noutervalues, nlocalvarinfos, nlineinfos, ndefaultparams, ninstructions,
      nfunctions;
  // Eight counts in the same order WriteProto writes them; each section below reads exactly its
  // count of elements.
  if (!r.Count(nliterals) || !r.Count(nparameters) || !r.Count(noutervalues) || !r.Count(nlocalvarinfos) ||
      !r.Count(nlineinfos) || !r.Count(ndefaultparams) || !r.Count(ninstructions) || !r.Count(nfunctions)) {
    return false;
  }
  if (!r.Tag(kTagPart)) return false;
  // Elements are read one at a time, so a huge count in a short stream fails at the end of the
  // data instead of reserving memory up front.
  for (SQInteger i = 0; i < nliterals; i++) {
    SQObjectPtr o;
    if (!r.Object(o)) return false;
    f->_literals.push_back(o);
  }
  if (!r.Tag(kTagPart)) return false;
  for (SQInteger i = 0; i < nparameters; i++) {
    SQObjectPtr o;
    if (!r.Object(o)) return false;
    f->_parameters.push_back(o);
  }
  if (!r.Tag(kTagPart)) return false;
  for (SQInteger i = 0; i < noutervalues; i++) {
    SQOuterVar ov;
    SQInteger kind;
    // The kind is stored unchecked; ValidateProto rejects anything but local, outer or symbol.
    if (!r.Int(kind) || !r.Object(ov._src) || !r.Object(ov._name)) return false;
    ov._type = static_cast<SQUnsignedInteger>(kind);
    f->_outervalues.push_back(ov);
  }
  if (!r.Tag(kTagPart)) return false;
  for (SQInteger i = 0; i < nlocalvarinfos; i++) {
    SQLocalVarInfo lvi;
    SQInteger pos, start, end;
    if (!r.Object(lvi._name) || !r.Int(pos) || !r.Int(start) || !r.Int(end)) return false;
    lvi._pos = static_cast<SQUnsignedInteger>(pos);
    lvi._start_op = static_cast<SQUnsignedInteger>(start);
    lvi._end_op = static_cast<SQUnsignedInteger>(end);
    f->_localvarinfos.push_back(lvi);
  }
  if (!r.Tag(kTagPart)) return false;
  for (SQInteger i = 0; i < nlineinfos; i++) {
    SQLineInfo li;
    if (!r.Int(li._line) || !r.Int(li._op)) return false;
    f->_lineinfos.push_back(li);
  }
  if (!r.Tag(kTagPart)) return false;
  for (SQInteger i = 0; i < ndefaultparams; i++) {
    SQInteger d;
    if (!r.Int(d)) return false;
    f->_defaultparams.push_back(d);
  }
  if (!r.Tag(kTagPart)) return false;
  for (SQInteger i = 0; i < ninstructions; i++) {
    unsigned char b[8];
    // Each instruction is eight bytes: _arg1 as four little-endian bytes, then op, _arg0, _arg2,
    // _arg3; the opcode is not checked here.
    if (!r.Bytes(b, 8)) return false;
    SQInstruction ins;
    ins._arg1 =
        static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                             (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
    ins.op = b[4];
    ins._arg0 = b[5];
    ins._arg2 = b[6];
    ins._arg3 = b[7];
    f->_instructions.push_back(ins);
  }
  // _ninstructions counts only the stream's instructions; the guard appended next lies outside it.
  f->_ninstructions = ninstructions;
  // A return with _arg0 0xFF placed after the last instruction: ValidateProto lets jumps target
  // index n, and such a jump lands here.
  SQInstruction guard;
  guard.op = _OP_RETURN;
  guard._arg0 = 0xFF;
  f->_instructions.push_back(guard);
  if (!r.Tag(kTagPart)) return false;
  for (SQInteger i = 0; i < nfunctions; i++) {
    SQObjectPtr o;
    if (!ReadProto(r, o, depth + 1)) return false;
    f->_functions.push_back(o);
  }
  // The trailer after the nested prototypes: stack size, generator flag, variable-parameters flag.
  if (!r.Int(f->_stacksize) || !r.Bool(f->_bgenerator) || !r.Bool(f->_varparams)) return false;
  // Generators get -1; other functions get their parameter count.
  f->_plainparams = f->_bgenerator ? -1 : static_cast<SQInteger>(f->_parameters.size());
  out = fp;
  return true;
}

// The operator characters allowed in _arg3 of ARITH, COMPARITH and COMPARITHL.
bool IsArithOp(SQInteger c) { return c == '+' || c == '-' || c == '*' || c == '/' || c == '%'; }

// Checks every register, literal, function and outer index and every jump target of a prototype
// (and its nested ones) so that the interpreter never leaves the frame or the function.
bool ValidateProto(const SQFunctionProto* f, const SQFunctionProto* parent) {
  // parent is null for the root, so the root cannot have local or outer outer values and its
  // default parameters are not checked against a parent frame.
  const int64_t ss = f->_stacksize;
  if (ss < 1 || ss > kMaxStackSize) return false;
  const int64_t nparams = static_cast<int64_t>(f->_parameters.size());
  // Parameters occupy the first registers, so there can be no more of them than the frame holds.
  if (nparams > ss) return false;
  // Names reach the host as text (stack infos, locals, function infos): a source name that is not a
  // string, or a function, parameter or outer-value name that is neither a string nor null, is damage.
  if (f->_sourcename._type != OT_STRING) return false;
  if (f->_name._type != OT_STRING && f->_name._type != OT_NULL) return false;
  for (const SQObjectPtr& p : f->_parameters) {
    if (p._type != OT_STRING) return false;
  }
  if (static_cast<int64_t>(f->_defaultparams.size()) > nparams) return false;
  // A function with variable parameters may have no default parameters.
  if (f->_varparams && !f->_defaultparams.empty()) return false;
  for (const SQOuterVar& ov : f->_outervalues) {
    if (ov._name._type != OT_STRING) return false;
    // A local outer value names a register of the parent's frame, an outer one an index into the
    // parent's outer values, and a symbol one carries a string.
    switch (ov._type) {
      case otLOCAL:
        if (!parent || ov._src._type != OT_INTEGER || _integer(ov._src) < 0 ||
            _integer(ov._src) >= parent->_stacksize) {
          return false;
        }
        break;
      case otOUTER:
        if (!parent || ov._src._type != OT_INTEGER || _integer(ov._src) < 0 ||
            _integer(ov._src) >= static_cast<SQInteger>(parent->_outervalues.size())) {
          return false;
        }
        break;
      case otSYMBOL:
        if (ov._src._type != OT_STRING) return false;
        break;
      default:
        return false;
    }
  }
  if (parent) {
    // Each default parameter is a register index in the parent's frame.
    for (SQInteger d : f->_defaultparams) {
      if (d < 0 || d >= parent->_stacksize) return false;
    }
  }
  for (const SQLocalVarInfo& lv : f->_localvarinfos) {
    if (lv._name._type != OT_STRING || static_cast<int64_t>(lv._pos) >= ss) return false;
  }
  // Only the stream's instructions are checked; the guard at index n is known to be a plain
  // return.
  const int64_t n = f->_ninstructions;
  const int64_t nlit = static_cast<int64_t>(f->_literals.size());
  const int64_t nfun = static_cast<int64_t>(f->_functions.size());
  const int64_t nout = static_cast<int64_t>(f->_outervalues.size());
  for (int64_t i = 0; i < n; i++) {
    const SQInstruction& in = f->_instructions[static_cast<size_t>(i)];
    const int64_t a0 = in._arg0, a1 = in._arg1, a2 = in._arg2, a3 = in._arg3;
    auto reg = [ss](int64_t x) { return x >= 0 && x < ss; };
    auto lit = [nlit](int64_t x) { return x >= 0 && x < nlit; };
    // Targets are relative to the next instruction and may be n, the guard. With i = 3 and n = 10:
    // d = 6 gives 10 and passes, d = 7 fails, d = -4 gives 0 and passes.
    auto jmp = [i, n](int64_t d) {
      int64_t t = i + 1 + d;
      return t >= 0 && t <= n;
    };
    bool ok = true;
    switch (in.op) {
      case _OP_LINE:
      case _OP_POPTRAP:
        break;
      case _OP_LOAD:
        ok = reg(a0) && lit(a1);
        break;
      case _OP_LOADINT:
      case _OP_LOADFLOAT:
      case _OP_LOADROOTTABLE:
      case _OP_LOADBOOL:
      case _OP_VARGC:
      case _OP_NEWTABLE:
      case _OP_NEWARRAY:
      case _OP_THROW:
        ok = reg(a0);
        break;
      case _OP_DLOAD:
        ok = reg(a0) && lit(a1) && reg(a2) && lit(a3);
        break;
      case _OP_TAILCALL:
      case _OP_CALL:
        // _arg2 is the first argument register and _arg3 the count, so the arguments must end
        // inside the frame; with ss = 8, _arg2 = 5 passes for _arg3 = 3 and fails for 4, and a
        // count of zero needs no register.
        ok = reg(a0) && reg(a1) && a2 + a3 <= ss && (a3 == 0 || reg(a2));
        break;
      case _OP_PREPCALL:
        ok = reg(a0) && reg(a1) && reg(a2) && reg(a3);
        break;
      case _OP_PREPCALLK:
        ok = reg(a0) && lit(a1) && reg(a2) && reg(a3);
        break;
      case _OP_GETK:
        ok = reg(a0) && lit(a1) && reg(a2);
        break;
      case _OP_MOVE:
      case _OP_GETPARENT:
      case _OP_NEG:
      case _OP_NOT:
      case _OP_BWNOT:
      case _OP_CLONE:
      case _OP_TYPEOF:
      case _OP_RESUME:
      case _OP_GETVARGV:
      case _OP_INCL:
      case _OP_PINCL:
        ok = reg(a0) && reg(a1);
        break;
      case _OP_NEWSLOT:
      case _OP_SET:
      case _OP_DMOVE:
        ok = reg(a0) && reg(a1) && reg(a2) && reg(a3);
        break;
      case _OP_DELETE:
      case _OP_GET:
      case _OP_EXISTS:
      case _OP_INSTANCEOF:
      case _OP_DELEGATE:
      case _OP_INC:
      case _OP_PINC:
        ok = reg(a0) && reg(a1) && reg(a2);
        break;
      case _OP_EQ:
      case _OP_NE:
        // A nonzero _arg3 makes _arg1 a literal index, otherwise a register.
        ok = reg(a0) && reg(a2) && (a3 ? lit(a1) : reg(a1));
        break;
      case _OP_ARITH:
      case _OP_COMPARITHL:
        ok = reg(a0) && reg(a1) && reg(a2) && IsArithOp(a3);
        break;
      case _OP_BITW:
        // Exactly the SQBitwiseOp values 0 and 2 to 6.
        ok = reg(a0) && reg(a1) && reg(a2) && (a3 == 0 || (a3 >= 2 && a3 <= 6));
        break;
      case _OP_CMP:
        // Exactly the SQCmpOp values 0 and 2 to 4.
        ok = reg(a0) && reg(a1) && reg(a2) && (a3 == 0 || (a3 >= 2 && a3 <= 4));
        break;
      case _OP_RETURN:
        // _arg0 0xFF skips the register check on _arg1; any other _arg0 needs _arg1 to be a
        // register.
        ok = a0 == 0xFF || reg(a1);
        break;
      case _OP_YIELD:
        // Only accepted in a generator, with the same operand rule as RETURN.
        ok = f->_bgenerator && (a0 == 0xFF || reg(a1));
        break;
      case _OP_LOADNULLS:
        // _arg0 is the first register and _arg1 the count, which must end inside the frame: with
        // ss = 4, _arg0 = 2 and _arg1 = 2 pass, _arg1 = 3 fails.
        ok = a1 >= 0 && a0 + a1 <= ss;
        break;
      case _OP_JMP:
        ok = jmp(a1);
        break;
      case _OP_JNZ:
      case _OP_JZ:
      case _OP_PUSHTRAP:
        ok = reg(a0) && jmp(a1);
        break;
      case _OP_AND:
      case _OP_OR:
        ok = reg(a0) && reg(a2) && jmp(a1);
        break;
      case _OP_LOADFREEVAR:
        ok = reg(a0) && a1 >= 0 && a1 < nout;
        break;
      case _OP_APPENDARRAY:
        ok = reg(a0) && (a3 ? lit(a1) : reg(a1));
        break;
      case _OP_COMPARITH:
        // _arg1 packs two registers, one in its high 16 bits and one in its low 16; 0x00030005
        // names registers 3 and 5, and a negative _arg1 is rejected before it is split.
        ok = reg(a0) && a1 >= 0 && reg(a1 >> 16) && reg(a1 & 0xFFFF) && reg(a2) && IsArithOp(a3);
        break;
      case _OP_CLOSURE:
        ok = reg(a0) && a1 >= 0 && a1 < nfun;
        break;
      case _OP_FOREACH:
        // Registers _arg2 through _arg2 + 2 must lie in the frame, and instruction i + 1 must be
        // one of the function's own, not the guard.
        ok = reg(a0) && a2 + 3 <= ss && jmp(a1) && i + 2 <= n;
        break;
      case _OP_POSTFOREACH:
        // The target is checked as i + _arg1, one less than the usual relative target.
        ok = reg(a0) && jmp(a1 - 1);
        break;
      case _OP_CLASS:
        // _arg1 -1 skips its register check and _arg2 0xFF skips its own.
        ok = reg(a0) && (a1 == -1 || reg(a1)) && (a2 == 0xFF || reg(a2));
        break;
      case _OP_NEWSLOTA:
        // _arg0 holds flags, not a register; with the attributes flag set, _arg2 must be at least
        // 1.
        ok = reg(a1) && reg(a2) && reg(a3) && (!(a0 & NEW_SLOT_ATTRIBUTES_FLAG) || a2 >= 1);
        break;
      default:
        // Any opcode outside the stored set fails, loaded forms included, so a stream can never
        // carry them.
        ok = false;
        break;
    }
    if (!ok) return false;
  }
  for (const SQObjectPtr& nf : f->_functions) {
    // Nested prototypes are checked with this one as their parent.
    if (!ValidateProto(_funcproto(nf), f)) return false;
  }
  return true;
}

// Mirrors Reader: each method raises on v and returns false after a short write.
struct Writer {
  SQVM* v;
  SQWRITEFUNC f;
  SQUserPointer up;
  bool Bytes(const void* p, SQInteger n) {
    if (n == 0) return true;
    if (f(up, const_cast<void*>(p), n) != n) {
      v->Raise_Error("io error (write function failure)");
      return false;
    }
    return true;
  }
  // Keeps only the low 32 bits, written least significant byte first.
  bool Int(SQInteger x) {
    uint32_t u = static_cast<uint32_t>(x);
    unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                          static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    return Bytes(b, 4);
  }
  bool Bool(bool x) {
    unsigned char b = x ? 1 : 0;
    return Bytes(&b, 1);
  }
  // Writes the same layout Reader::Object reads, with the same set of types.
  bool Object(const SQObjectPtr& o) {
    switch (o._type) {
      case OT_NULL:
        return Int(static_cast<SQInteger>(OT_NULL));
      case OT_INTEGER:
        return Int(static_cast<SQInteger>(OT_INTEGER)) && Int(_integer(o));
      case OT_FLOAT: {
        uint32_t bits;
        SQFloat fl = _float(o);
        std::memcpy(&bits, &fl, sizeof bits);
        return Int(static_cast<SQInteger>(OT_FLOAT)) && Int(static_cast<SQInteger>(bits));
      }
      case OT_STRING: {
        if (!Int(static_cast<SQInteger>(OT_STRING)) || !Int(_string(o)->_len)) return false;
        // The whole string is encoded into one buffer, two bytes per unit with the low byte first,
        // and written in a single call.
        std::string bytes;
        for (SQInteger i = 0; i < _string(o)->_len; i++) {
          uint16_t u = static_cast<uint16_t>(_stringval(o)[i]);
          bytes.push_back(static_cast<char>(u & 0xFF));
          bytes.push_back(static_cast<char>(u >> 8));
        }
        return Bytes(bytes.data(), static_cast<SQInteger>(bytes.size()));
      }
      default:
        v->Raise_Error(sq_fmt("cannot serialize a %s", sq_u16(GetTypeName(o))));
        return false;
    }
  }
};

// Gives checked instructions their loaded forms (sqopcodes.h), in the function and its nested ones.
void SetLoadedOpcodes(SQFunctionProto* f) {
  // Relies on ValidateProto having run, so registers and operators are already known to be in
  // range; an instruction that matches no case keeps its stored opcode.
  const SQInteger n = f->_ninstructions;
  for (SQInteger i = 0; i < n; i++) {
    SQInstruction& in = f->_instructions[static_cast<size_t>(i)];
    switch (in.op) {
      case _OP_ARITH:
        switch (in._arg3) {
          case '+':
            in.op = _OP_ADD;
            break;
          case '-':
            in.op = _OP_SUB;
            break;
          case '*':
            in.op = _OP_MUL;
            break;
          case '/':
            in.op = _OP_DIV;
            break;
          case '%':
            in.op = _OP_MOD;
            break;
          default:
            break;
        }
        break;
      case _OP_CMP: {
        // Fused only when the next instruction is a JZ testing the register this CMP writes; a CMP
        // that is the last instruction is left alone, so the guard is never fused.
        if (i + 1 >= n) break;
        const SQInstruction& next = f->_instructions[static_cast<size_t>(i + 1)];
        if (next.op != _OP_JZ || next._arg0 != in._arg0) break;
        switch (in._arg3) {
          case CMP_G:
            in.op = _OP_CMPJZ_G;
            break;
          case CMP_GE:
            in.op = _OP_CMPJZ_GE;
            break;
          case CMP_L:
            in.op = _OP_CMPJZ_L;
            break;
          case CMP_LE:
            in.op = _OP_CMPJZ_LE;
            break;
          default:
            break;
        }
        break;
      }
      case _OP_BITW:
        switch (in._arg3) {
          case BW_AND:
            in.op = _OP_BWAND;
            break;
          case BW_OR:
            in.op = _OP_BWOR;
            break;
          case BW_XOR:
            in.op = _OP_BWXOR;
            break;
          case BW_SHIFTL:
            in.op = _OP_SHIFTL;
            break;
          case BW_SHIFTR:
            in.op = _OP_SHIFTR;
            break;
          case BW_USHIFTR:
            in.op = _OP_USHIFTR;
            break;
          default:
            break;
        }
        break;
      case _OP_COMPARITHL:
        if (in._arg3 == '+') in.op = _OP_ADDL;
        break;
      case _OP_DLOAD: {
        if (i + 1 >= n) break;
        const SQInstruction& next = f->_instructions[static_cast<size_t>(i + 1)];
        // The GET must write into _arg2's register, use it as the key and read the object from
        // another register: DLOAD _arg2 = 2 with GET 2, 4, 2 fuses, but GET 2, 2, 2 does not.
        if (next.op != _OP_GET || next._arg0 != in._arg2 || next._arg2 != in._arg2 || next._arg1 == in._arg2)
          break;
        in.op = _OP_DLOADGET;
        // Stays a DLOADGET when no third instruction exists or both literals go to the same
        // register.
        if (i + 2 >= n || in._arg0 == in._arg2) break;
        const SQInstruction& upd = f->_instructions[static_cast<size_t>(i + 2)];
        const uint32_t ua1 = static_cast<uint32_t>(upd._arg1);
        // The COMPARITH must write and update _arg0's register and take its value from the GET's
        // result, the low half of its _arg1; with _arg0 = 1 and _arg2 = 2, a COMPARITH with _arg0
        // 1, _arg2 1 and _arg1 0x00070002 fuses.
        if (upd.op == _OP_COMPARITH && upd._arg0 == in._arg0 && upd._arg2 == in._arg0 &&
            (ua1 & 0xFFFF) == in._arg2)
          in.op = _OP_DLOADGETARITH;
        break;
      }
      default:
        break;
    }
  }
  // Nested prototypes get their loaded forms too.
  for (SQObjectPtr& nf : f->_functions) SetLoadedOpcodes(_funcproto(nf));
}

// Writes every section in the exact order ReadProto reads them, stopping at the first failed
// write.
bool WriteProto(Writer& w, const SQFunctionProto* f) {
  if (!w.Int(kTagPart) || !w.Object(f->_sourcename) || !w.Object(f->_name) || !w.Int(kTagPart)) return false;
  if (!w.Int(static_cast<SQInteger>(f->_literals.size())) ||
      !w.Int(static_cast<SQInteger>(f->_parameters.size())) ||
      !w.Int(static_cast<SQInteger>(f->_outervalues.size())) ||
      !w.Int(static_cast<SQInteger>(f->_localvarinfos.size())) ||
      !w.Int(static_cast<SQInteger>(f->_lineinfos.size())) ||
      !w.Int(static_cast<SQInteger>(f->_defaultparams.size())) || !w.Int(f->_ninstructions) ||
      !w.Int(static_cast<SQInteger>(f->_functions.size()))) {
    return false;
  }
  if (!w.Int(kTagPart)) return false;
  for (auto& o : f->_literals) {
    if (!w.Object(o)) return false;
  }
  if (!w.Int(kTagPart)) return false;
  for (auto& o : f->_parameters) {
    if (!w.Object(o)) return false;
  }
  if (!w.Int(kTagPart)) return false;
  for (auto& ov : f->_outervalues) {
    if (!w.Int(static_cast<SQInteger>(ov._type)) || !w.Object(ov._src) || !w.Object(ov._name)) return false;
  }
  if (!w.Int(kTagPart)) return false;
  for (auto& lv : f->_localvarinfos) {
    if (!w.Object(lv._name) || !w.Int(static_cast<SQInteger>(lv._pos)) ||
        !w.Int(static_cast<SQInteger>(lv._start_op)) || !w.Int(static_cast<SQInteger>(lv._end_op))) {
      return false;
    }
  }
  if (!w.Int(kTagPart)) return false;
  for (auto& li : f->_lineinfos) {
    if (!w.Int(li._line) || !w.Int(li._op)) return false;
  }
  if (!w.Int(kTagPart)) return false;
  for (SQInteger d : f->_defaultparams) {
    if (!w.Int(d)) return false;
  }
  if (!w.Int(kTagPart)) return false;
  // The guard is not written, and sq_storedop turns each loaded form back into its stored opcode,
  // so the written instructions pass ValidateProto when read back.
  for (SQInteger i = 0; i < f->_ninstructions; i++) {
    const SQInstruction& in = f->_instructions[static_cast<size_t>(i)];
    uint32_t a1 = static_cast<uint32_t>(in._arg1);
    unsigned char b[8] = {static_cast<unsigned char>(a1),
                          static_cast<unsigned char>(a1 >> 8),
                          static_cast<unsigned char>(a1 >> 16),
                          static_cast<unsigned char>(a1 >> 24),
                          sq_storedop(in.op),
                          in._arg0,
                          in._arg2,
                          in._arg3};
    if (!w.Bytes(b, 8)) return false;
  }
  if (!w.Int(kTagPart)) return false;
  for (auto& nf : f->_functions) {
    if (!WriteProto(w, _funcproto(nf))) return false;
  }
  // Same trailer order that ReadProto reads.
  return w.Int(f->_stacksize) && w.Bool(f->_bgenerator) && w.Bool(f->_varparams);
}

}  // namespace

// Reads the whole stream, checks the tail, validates the tree, gives it loaded opcodes, then
// pushes a closure; on any failure an error is raised and nothing is pushed.
SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC readf, SQUserPointer up) {
  Reader r{v, readf, up};
  unsigned char tag[2];
  // The two-byte stream tag is read directly through readf, with its own error message, before
  // Reader is used.
  if (readf(up, tag, 2) != 2) {
    v->Raise_Error("io error");
    return SQ_ERROR;
  }
  // The tag is taken low byte first.
  if ((tag[0] | (tag[1] << 8)) != SQ_BYTECODE_STREAM_TAG) {
    v->Raise_Error("invalid stream");
    return SQ_ERROR;
  }
  SQInteger charsize;
  if (!r.Tag(kTagHead) || !r.Int(charsize)) return SQ_ERROR;
  // The stream must have been written with this build's character size.
  if (charsize != static_cast<SQInteger>(sizeof(SQChar))) {
    v->Raise_Error(kCorrupted);
    return SQ_ERROR;
  }
  SQObjectPtr proto;
  if (!ReadProto(r, proto, 0)) return SQ_ERROR;
  if (!r.Tag(kTagTail)) return SQ_ERROR;
  // Validation runs only after the whole stream, tail included, has been read.
  if (!ValidateProto(_funcproto(proto), nullptr)) {
    v->Raise_Error(kCorrupted);
    return SQ_ERROR;
  }
  // Must follow validation, since the loaded forms assume checked operands.
  SetLoadedOpcodes(_funcproto(proto));
  SQClosure* c = SQClosure::Create(v->_sharedstate, _funcproto(proto));
  // The main closure has no outer values; a damaged file that reads some sees nulls.
  for (size_t i = 0; i < _funcproto(proto)->_outervalues.size(); i++)
    c->_outervalues.push_back(SQObjectPtr());
  v->Push(SQObjectPtr(c));
  return SQ_OK;
}

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC writef, SQUserPointer up) {
  // The closure to write is taken from the top of the stack and left there.
  SQObjectPtr& o = stack_get(v, -1);
  if (o._type != OT_CLOSURE) {
    v->Raise_Error(
        sq_fmt("wrong argument type, expected '%s' got '%.50s'", sq_u16("closure"), v->PrintObjVal(o, true)));
    return SQ_ERROR;
  }
  SQObjectPtr clo = o;
  // Two bytes opening the stream, written before the head tag and read back as the stream tag.
  unsigned char tag[2] = {0xFA, 0xFA};
  if (writef(up, tag, 2) != 2) {
    v->Raise_Error("io error");
    return SQ_ERROR;
  }
  Writer w{v, writef, up};
  // Head tag and character size, the same order sq_readclosure checks them.
  if (!w.Int(kTagHead) || !w.Int(static_cast<SQInteger>(sizeof(SQChar)))) return SQ_ERROR;
  if (!WriteProto(w, _closure(clo)->Proto())) return SQ_ERROR;
  if (!w.Int(kTagTail)) return SQ_ERROR;
  return SQ_OK;
}
