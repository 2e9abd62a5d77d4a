// The VM's life cycle, its error texts and the value semantics the interpreter relies on (lookups,
// arithmetic, comparison, conversion).
#include "squirrel/sqvm.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "squirrel/sqarray.h"
#include "squirrel/sqbaselib.h"
#include "squirrel/sqclass.h"
#include "squirrel/sqclosure.h"
#include "squirrel/sqfuncproto.h"
#include "squirrel/sqstring.h"
#include "squirrel/sqtable.h"
#include "squirrel/squserdata.h"

// ---- text helpers -------------------------------------------------------------------------------

std::u16string sq_u16(const char* ascii) {
  // Each byte widens as an unsigned char to one UTF-16 unit, so only ASCII text keeps its meaning.
  // A null pointer gives an empty string.
  std::u16string r;
  if (!ascii) return r;
  while (*ascii) r.push_back(static_cast<unsigned char>(*ascii++));
  return r;
}

// Walks fmt once and replaces each recognised directive with the next of the three arguments, in
// order, whatever letter it names: %d and %c take a string just as %s does. After three arguments,
// or when '%' is followed by any other character, the '%' is copied as it is. Example: "%d of
// %.50s" with a = "3" and a 60-unit b gives "3 of " followed by b's first 50 units.
std::u16string sq_fmt(const char* fmt, const std::u16string& a, const std::u16string& b,
                      const std::u16string& c) {
  const std::u16string* args[3] = {&a, &b, &c};
  int next = 0;
  std::u16string r;
  for (const char* p = fmt; *p; p++) {
    if (*p == '%' && next < 3) {
      const char* q = p + 1;
      // p = q leaves p on the letter, and the loop's p++ then steps past it.
      if (q[0] == 's' || q[0] == 'd' || q[0] == 'c') {
        r += *args[next++];
        p = q;
        continue;
      }
      // %.50s is matched character by character; p = q + 3 leaves p on its 's'.
      if (q[0] == '.' && q[1] == '5' && q[2] == '0' && q[3] == 's') {
        r += args[next++]->substr(0, 50);
        p = q + 3;
        continue;
      }
    }
    // Plain characters widen byte by byte, as in sq_u16.
    r.push_back(static_cast<unsigned char>(*p));
  }
  return r;
}

// Formats through int with "%d"; 32 bytes hold any int's text.
std::u16string sq_itos(SQInteger n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d", static_cast<int>(n));
  return sq_u16(buf);
}

// Pads the exponent in printf's text to at least three digits. The digits start two places past
// the 'e', after its sign. So "1e+05" has two digits, one '0' is inserted there, and the result is
// "1e+005". Text with no exponent is only widened.
static std::u16string sq_msvc_exponent(const char* buf) {
  // MSVC (before 2015) writes at least three exponent digits.
  std::string s(buf);
  size_t e = s.find_first_of("eE");
  // e + 2 <= size keeps text that ends right after the 'e' or its sign from being padded past its
  // end.
  if (e != std::string::npos && e + 2 <= s.size()) {
    size_t digits = e + 2;
    size_t ndig = s.size() - digits;
    if (ndig < 3) s.insert(digits, 3 - ndig, '0');
  }
  return sq_u16(s.c_str());
}

// Infinities and NaNs get fixed text instead of printf's own. True means out already holds it and
// no formatting is needed. The NaN's sign bit picks between the two NaN texts.
static bool sq_special_float(SQFloat f, std::u16string& out) {
  if (std::isinf(f)) {
    out = sq_u16(f < 0 ? "-1.#INF" : "1.#INF");
    return true;
  }
  if (std::isnan(f)) {
    out = sq_u16(std::signbit(f) ? "-1.#IND" : "1.#QNAN");
    return true;
  }
  return false;
}

// %g keeps six significant digits, so 1234567.0 prints as "1.23457e+06", which the padding turns
// into "1.23457e+006".
std::u16string sq_ftos(SQFloat f) {
  std::u16string sp;
  if (sq_special_float(f, sp)) return sp;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
  return sq_msvc_exponent(buf);
}

// Same as sq_ftos but with 14 significant digits, as messages print floats; 0.1 stays "0.1".
std::u16string sq_ftos14(SQFloat f) {
  std::u16string sp;
  if (sq_special_float(f, sp)) return sp;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14g", static_cast<double>(f));
  return sq_msvc_exponent(buf);
}

// Renders "(type : 0x...)" with the address in uppercase hex, zero padded to at least eight
// digits.
static std::u16string sq_ptrtext(const char* tname, const void* p) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%s : 0x%08llX)", tname,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return sq_u16(buf);
}

// ---- VM lifetime --------------------------------------------------------------------------------

SQVM::SQVM(SQSharedState* ss) : SQCollectable(ss) {}

// Destruction drops every reference the VM holds by running Finalize.
SQVM::~SQVM() { Finalize(); }

void SQVM::Release() { delete this; }

// The stack gets at least 8 slots, so a requested size of 3 becomes 8. A VM made with a friend
// takes that VM's root table, error handler and debug hook. Otherwise it gets a new empty root
// table and no handler or hook.
void SQVM::Init(SQVM* friendvm, SQInteger stacksize) {
  if (stacksize < 8) stacksize = 8;
  _stack.resize(static_cast<size_t>(stacksize));
  // Reserves storage for 16 frame records; the records themselves are made by the first pushes.
  _callsstack.reserve(16);
  if (friendvm) {
    _roottable = friendvm->_roottable;
    _errorhandler = friendvm->_errorhandler;
    _debughook = friendvm->_debughook;
  } else {
    _roottable = SQObjectPtr(SQTable::Create(_sharedstate, 0));
  }
}

// Drops every reference the VM holds. Base and top return to 0, and the stack keeps its size with
// every slot nulled.
void SQVM::Finalize() {
  _suspended = false;
  _roottable.Null();
  _lasterror.Null();
  _errorhandler.Null();
  _debughook.Null();
  _temp.Null();
  // The frame records and the varargs are moved into locals, so their references are dropped only
  // as Finalize returns, after the VM's own fields are already cleared. ci is reset because it
  // pointed into the old records.
  CallStack cs;
  cs.swap(_callsstack);
  ci = nullptr;
  _etraps.clear();
  std::vector<SQObjectPtr> vs = std::move(_vargsstack);
  _vargsstack.clear();
  for (auto& s : _stack) s.Null();
  _top = 0;
  _stackbase = 0;
}

// Marks every slot of the stack, not only those below _top. It also marks each live frame's
// closure and generator reference, plus the root table, last error, handler, hook and temporary.
void SQVM::Mark(SQCollector& c) {
  for (SQInteger i = 0; i < static_cast<SQInteger>(_stack.size()); i++) c.Mark(_stack[i]);
  for (auto& v : _vargsstack) c.Mark(v);
  for (auto& f : _callsstack) {
    c.Mark(f._closure);
    c.Mark(f._genref);
  }
  c.Mark(_roottable);
  c.Mark(_lasterror);
  c.Mark(_errorhandler);
  c.Mark(_debughook);
  c.Mark(_temp);
}

// ---- errors -------------------------------------------------------------------------------------

void SQVM::Raise_Error(const std::u16string& msg) { _lasterror = SQObjectPtr(_sharedstate->GetString(msg)); }
// All three set _lasterror: the text forms intern their message as a string, and the third stores
// any value as the error.
void SQVM::Raise_Error(const char* msg) { Raise_Error(sq_u16(msg)); }
void SQVM::Raise_Error(const SQObjectPtr& desc) { _lasterror = desc; }

// A string is cut at its first NUL unit and, with cut50, at 50 units. Integers print through
// sq_itos and floats with 14 significant digits. Any other value prints only as its type name.
std::u16string SQVM::PrintObjVal(const SQObjectPtr& o, bool cut50) {
  switch (o._type) {
    case OT_STRING: {
      std::u16string s(_stringval(o), static_cast<size_t>(_string(o)->_len));
      size_t z = s.find(char16_t(0));
      if (z != std::u16string::npos) s.resize(z);
      if (cut50 && s.size() > 50) s.resize(50);
      return s;
    }
    case OT_INTEGER:
      return sq_itos(_integer(o));
    case OT_FLOAT:
      return sq_ftos14(_float(o));
    default:
      return sq_u16(GetTypeName(o));
  }
}

// The key's text is cut to 50 units twice: once by PrintObjVal and again by %.50s.
void SQVM::Raise_IdxError(const SQObjectPtr& key) {
  Raise_Error(sq_fmt("the index '%.50s' does not exist", PrintObjVal(key, true)));
}

void SQVM::Raise_CompareError(const SQObjectPtr& o1, const SQObjectPtr& o2) {
  Raise_Error(sq_fmt("comparsion between '%.50s' and '%.50s'", PrintObjVal(o1, true), PrintObjVal(o2, true)));
}

// Tests the low 16 bits of typemask; each set bit, taken as a type id, adds its name, joined by
// '|'. A mask with two bits set yields "nameA|nameB". nparam and the actual type fill the first
// two directives in order.
void SQVM::Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type) {
  std::u16string exptypes;
  bool first = true;
  for (SQInteger i = 0; i < 16; i++) {
    SQInteger mask = 1 << i;
    if (typemask & mask) {
      if (!first) exptypes += u"|";
      first = false;
      exptypes += sq_u16(IdType2Name(static_cast<SQObjectType>(mask)));
    }
  }
  Raise_Error(sq_fmt("parameter %d has an invalid type '%s' ; expected: '%s'", sq_itos(nparam),
                     sq_u16(IdType2Name(static_cast<SQObjectType>(type))), exptypes));
}

// ---- value semantics ----------------------------------------------------------------------------

bool SQVM::IsEqual(const SQObjectPtr& o1, const SQObjectPtr& o2) {
  // Values of the same type compare their raw payloads, so two counted values are equal only when
  // they are the same object. An integer and a float compare as floats, making 1 equal to 1.0.
  // Every other mix is unequal.
  if (o1._type == o2._type) return _rawval(o1) == _rawval(o2);
  if (sq_isnumeric(o1) && sq_isnumeric(o2)) return tofloat(o1) == tofloat(o2);
  return false;
}

// Tables and userdata look only in their direct delegate, under the shared state's name for mm,
// and never further down the chain. Instances ask their own GetMetaMethod. Every other type has
// none.
bool SQVM::GetMetaMethod(const SQObjectPtr& obj, SQMetaMethod mm, SQObjectPtr& res) const {
  switch (obj._type) {
    case OT_TABLE:
    case OT_USERDATA: {
      SQTable* d = _delegable(obj)->_delegate;
      if (d && d->Get(_sharedstate->_metamethodnames[mm], res)) return true;
      return false;
    }
    case OT_INSTANCE:
      return _instance(obj)->GetMetaMethod(mm, res);
    default:
      return false;
  }
}

namespace {
// The "%d" text of an integer, written from the end of units[16]; returns where it starts.
int sq_itou(SQInteger n, SQChar* units) {
  // Digits go in from units[15] downward, and the value is widened to 64 bits before it is
  // negated. Example: -45 puts '5' at 15, '4' at 14 and '-' at 13, then returns 13 for a length of
  // 16 - 13 = 3.
  int pos = 16;
  int64_t v = n;
  bool neg = v < 0;
  uint64_t u = static_cast<uint64_t>(neg ? -v : v);
  do {
    units[--pos] = static_cast<SQChar>(u'0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (neg) units[--pos] = u'-';
  return pos;
}

// A side of a concatenation that needs no script to read: a string read in place, or an integer's text
// written into units, so that it is never made a string of its own. False for anything else.
SQ_INLINE bool sq_plainpiece(const SQObjectPtr& o, SQChar* units, const SQChar*& p, SQInteger& len) {
  if (o._type == OT_STRING) {
    p = _stringval(o);
    len = _string(o)->_len;
    return true;
  }
  // An integer's digits fill the tail of units, so p points into the caller's buffer and is valid
  // only while that buffer lives.
  if (o._type == OT_INTEGER) {
    int pos = sq_itou(_integer(o), units);
    p = units + pos;
    len = 16 - pos;
    return true;
  }
  return false;
}

// One side of a concatenation that may run a script (a _tostring metamethod): its string is held by
// keep, since the script could drop every other reference to it before the join is made.
struct CatPiece {
  // Holds the string ToString produced for this side for as long as the piece lives, which keeps p
  // valid.
  SQObjectPtr keep;
  // An integer side's digits; p points into them when the side is an integer.
  SQChar units[16];
  const SQChar* p = nullptr;
  SQInteger len = 0;
  // Only an integer side skips ToString. A string side also goes through it, which hands the same
  // string back while holding it in keep.
  void Take(SQVM* v, const SQObjectPtr& o) {
    // A string side is kept rather than read in place: the other side's script may drop it.
    if (o._type == OT_INTEGER && sq_plainpiece(o, units, p, len)) return;
    v->ToString(o, keep);
    p = _stringval(keep);
    len = _string(keep)->_len;
  }
};

// StringCat where a side may run a script.
__attribute__((noinline)) bool sq_catgeneral(SQVM* v, const SQObjectPtr& str, const SQObjectPtr& obj,
                                             SQObjectPtr& dest) {
  // Each side stays held in its own piece until AddCat has read it. str is taken first, so a
  // _tostring script on str's side runs before obj's.
  CatPiece a, b;
  a.Take(v, str);
  b.Take(v, obj);
  // dest is replaced only here, after both sides' scripts have run, so it may safely be one of the
  // sides' own slots.
  dest = SQObjectPtr(v->_sharedstate->_stringtable->AddCat(a.p, a.len, b.p, b.len));
  return true;
}
}  // namespace

void SQVM::ToString(const SQObjectPtr& obj, SQObjectPtr& res) {
  SQObjectPtr o = obj;  // a metamethod call may move the stack obj lives in
  switch (o._type) {
    case OT_STRING:
      res = o;
      return;
    case OT_FLOAT:
      res = SQObjectPtr(_sharedstate->GetString(sq_ftos(_float(o))));
      return;
    case OT_INTEGER: {
      // Formatted straight into units, without printf.
      SQChar units[16];
      // Example: 1234 leaves pos at 12 and a length of 4.
      int pos = sq_itou(_integer(o), units);
      res = SQObjectPtr(_sharedstate->GetString(units + pos, 16 - pos));
      return;
    }
    case OT_BOOL:
      res = SQObjectPtr(_sharedstate->GetStringA(_integer(o) ? "true" : "false"));
      return;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: {
      // Tables, userdata and instances call a _tostring metamethod with the value as its only
      // argument. If the call fails or returns a non-string, the value falls through to the
      // pointer text below.
      SQObjectPtr mm;
      if (GetMetaMethod(o, MT_TOSTRING, mm)) {
        Push(o);
        SQObjectPtr r;
        if (CallMetaMethod(mm, 1, r) && r._type == OT_STRING) {
          res = r;
          return;
        }
      }
      break;
    }
    default:
      break;
  }
  // Null shows a null address, a user pointer shows its own pointer, and a counted object shows
  // its address. Anything else has its raw payload bits read as an address.
  const void* p = o._type == OT_NULL          ? nullptr
                  : o._type == OT_USERPOINTER ? _userpointer(o)
                  : ISREFCOUNTED(o._type)     ? static_cast<const void*>(_refcounted(o))
                                          : reinterpret_cast<const void*>(static_cast<uintptr_t>(_rawval(o)));
  res = SQObjectPtr(_sharedstate->GetString(sq_ptrtext(GetTypeName(o), p)));
}

// When both sides are strings or integers, the joined string is built straight from their units
// and no script runs. Otherwise sq_catgeneral runs ToString on the sides. Example: "a" and 12 join
// here as "a12", while "a" and 1.5 take the general path.
bool SQVM::StringCat(const SQObjectPtr& str, const SQObjectPtr& obj, SQObjectPtr& dest) {
  SQChar ua[16], ub[16];
  const SQChar *pa, *pb;
  SQInteger la, lb;
  if (!sq_plainpiece(str, ua, pa, la) || !sq_plainpiece(obj, ub, pb, lb))
    return sq_catgeneral(this, str, obj, dest);
  tagSQObject joined;
  joined._type = OT_STRING;
  // The whole payload is cleared before the string pointer goes into it, so no stale bits sit
  // beside the pointer.
  joined._unVal.raw = 0;
  joined._unVal.pRefCounted = _sharedstate->_stringtable->AddCat(pa, la, pb, lb);
  dest = joined;
  return true;
}

// A _typeof metamethod's result is returned as it is, of any type. Without one, or when its call
// fails, the interned type name is used. TypeOf never fails.
bool SQVM::TypeOf(const SQObjectPtr& o, SQObjectPtr& dest) {
  SQObjectPtr obj = o, mm;
  if ((obj._type == OT_TABLE || obj._type == OT_USERDATA || obj._type == OT_INSTANCE) &&
      GetMetaMethod(obj, MT_TYPEOF, mm)) {
    Push(obj);
    SQObjectPtr r;
    if (CallMetaMethod(mm, 1, r)) {
      dest = r;
      return true;
    }
  }
  dest = SQObjectPtr(_sharedstate->GetStringA(GetTypeName(obj)));
  return true;
}

// Two integers are computed as 32-bit unsigned values, so + - * wrap around: INT32_MAX + 1 gives
// INT32_MIN.
bool SQVM::ArithOp(SQInteger op, SQObjectPtr& trg, const SQObjectPtr& a1, const SQObjectPtr& a2) {
  if (a1._type == OT_INTEGER && a2._type == OT_INTEGER) {
    uint32_t i1 = static_cast<uint32_t>(_integer(a1)), i2 = static_cast<uint32_t>(_integer(a2));
    SQInteger r;
    switch (op) {
      case '+':
        r = static_cast<SQInteger>(i1 + i2);
        break;
      case '-':
        r = static_cast<SQInteger>(i1 - i2);
        break;
      case '*':
        r = static_cast<SQInteger>(i1 * i2);
        break;
      case '/':
        // i2 is 0 exactly when the integer divisor is 0.
        if (i2 == 0) {
          Raise_Error("division by zero");
          return false;
        }
        // INT32_MIN / -1 does not fit in 32 bits; it is given INT32_MIN, matching wrapped
        // negation.
        if (_integer(a1) == INT32_MIN && _integer(a2) == -1) {
          r = INT32_MIN;
        } else {
          r = _integer(a1) / _integer(a2);
        }
        break;
      case '%':
        if (i2 == 0) {
          Raise_Error("modulo by zero");
          return false;
        }
        // Anything modulo -1 is 0; taking that directly means INT32_MIN % -1 is never evaluated.
        r = (_integer(a2) == -1) ? 0 : _integer(a1) % _integer(a2);
        break;
      default:
        Raise_Error("internal VM error");
        return false;
    }
    trg = r;
    return true;
  }
  // An integer with a float, or two floats, is computed in SQFloat. Division by zero raises
  // nothing here and gives an infinity or NaN. % uses fmod in double, whose result keeps the
  // dividend's sign.
  if (sq_isnumeric(a1) && sq_isnumeric(a2)) {
    SQFloat f1 = tofloat(a1), f2 = tofloat(a2), r;
    switch (op) {
      case '+':
        r = f1 + f2;
        break;
      case '-':
        r = f1 - f2;
        break;
      case '*':
        r = f1 * f2;
        break;
      case '/':
        r = f1 / f2;
        break;
      case '%':
        r = static_cast<SQFloat>(std::fmod(static_cast<double>(f1), static_cast<double>(f2)));
        break;
      default:
        Raise_Error("internal VM error");
        return false;
    }
    trg = r;
    return true;
  }
  // Copies are taken because StringCat and the metamethod below may run scripts that move the
  // stack the operands live in.
  SQObjectPtr o1 = a1, o2 = a2;
  // '+' with a string on either side concatenates. StringCat's result is not checked, and the
  // operation counts as done.
  if (op == '+' && (o1._type == OT_STRING || o2._type == OT_STRING)) {
    SQObjectPtr r;
    StringCat(o1, o2, r);
    trg = r;
    return true;
  }
  // Only the left operand's metamethod is looked up, and it receives both operands. A missing
  // metamethod or a failed call raises the arithmetic error.
  if (o1._type == OT_TABLE || o1._type == OT_USERDATA || o1._type == OT_INSTANCE) {
    SQObjectPtr mm;
    if (GetMetaMethod(o1, sq_arithmm(op), mm)) {
      Push(o1);
      Push(o2);
      SQObjectPtr r;
      if (CallMetaMethod(mm, 2, r)) {
        trg = r;
        return true;
      }
    }
  }
  Raise_ArithError(op, o1, o2);
  return false;
}

void SQVM::Raise_ArithError(SQInteger op, const SQObjectPtr& o1, const SQObjectPtr& o2) {
  // The operator code becomes a one-unit string, so '+' prints as "+".
  std::u16string opc(1, static_cast<char16_t>(op));
  Raise_Error(
      sq_fmt("arith op %c on between '%s' and '%s'", opc, sq_u16(GetTypeName(o1)), sq_u16(GetTypeName(o2))));
}

// Only two integers qualify. Shift counts keep their low five bits, so x << 33 equals x << 1. <<
// and >>> shift the unsigned 32-bit value, while >> shifts the signed one: -8 >> 1 gives -4, but
// -8 >>> 1 gives 0x7FFFFFFC.
bool SQVM::BitwOp(SQInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2) {
  if (o1._type == OT_INTEGER && o2._type == OT_INTEGER) {
    SQInteger i1 = _integer(o1), i2 = _integer(o2);
    uint32_t u1 = static_cast<uint32_t>(i1);
    SQInteger r;
    switch (op) {
      case BW_AND:
        r = i1 & i2;
        break;
      case BW_OR:
        r = i1 | i2;
        break;
      case BW_XOR:
        r = i1 ^ i2;
        break;
      case BW_SHIFTL:
        r = static_cast<SQInteger>(u1 << (i2 & 31));
        break;
      case BW_SHIFTR:
        r = i1 >> (i2 & 31);
        break;
      case BW_USHIFTR:
        r = static_cast<SQInteger>(u1 >> (i2 & 31));
        break;
      default:
        Raise_Error("internal VM error");
        return false;
    }
    trg = r;
    return true;
  }
  // Every other pair, an integer with a float included, is an error naming both types.
  Raise_Error(sq_fmt("bitwise op between '%s' and '%s'", sq_u16(GetTypeName(o1)), sq_u16(GetTypeName(o2))));
  return false;
}

// Integer negation runs in unsigned arithmetic, so INT32_MIN negates to itself. Floats flip their
// sign. Tables, userdata and instances call an _unm metamethod with the value as its only
// argument.
bool SQVM::NegOp(SQObjectPtr& trg, const SQObjectPtr& o) {
  switch (o._type) {
    case OT_INTEGER:
      trg = static_cast<SQInteger>(0u - static_cast<uint32_t>(_integer(o)));
      return true;
    case OT_FLOAT:
      trg = -_float(o);
      return true;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: {
      SQObjectPtr mm, obj = o;
      if (GetMetaMethod(obj, MT_UNM, mm)) {
        Push(obj);
        SQObjectPtr r;
        if (CallMetaMethod(mm, 1, r)) {
          trg = r;
          return true;
        }
      }
      break;
    }
    default:
      break;
  }
  Raise_Error(sq_fmt("attempt to negate a %s", sq_u16(GetTypeName(o))));
  return false;
}

// Compares units as unsigned 16-bit values up to the first NUL, so a shorter prefix sorts first:
// "ab" comes before "abc" because NUL is below every other unit.
static SQInteger sq_wcscmp(const SQChar* a, const SQChar* b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  if (*a == *b) return 0;
  return static_cast<uint16_t>(*a) < static_cast<uint16_t>(*b) ? -1 : 1;
}

// The sign of result gives the order. Identical values are equal at once. Two integers give their
// wrapped 32-bit difference, and two non-identical floats give -1 or 1 from <, never 0.
bool SQVM::ObjCmp(const SQObjectPtr& a1, const SQObjectPtr& a2, SQInteger& result) {
  if (sq_isidentical(a1, a2)) {
    result = 0;
    return true;
  }
  SQObjectType t1 = a1._type, t2 = a2._type;
  if (t1 == t2) {
    switch (t1) {
      case OT_STRING:
        result = sq_wcscmp(_stringval(a1), _stringval(a2));
        return true;
      case OT_INTEGER:
        result =
            static_cast<SQInteger>(static_cast<uint32_t>(_integer(a1)) - static_cast<uint32_t>(_integer(a2)));
        return true;
      case OT_FLOAT:
        result = (_float(a1) < _float(a2)) ? -1 : 1;
        return true;
      case OT_TABLE:
      case OT_USERDATA:
      case OT_INSTANCE: {
        // A _cmp metamethod gets (o1, o2) and must return an integer, or a compare error is
        // raised. With no metamethod, or when its call fails, the payload addresses decide the
        // order.
        SQObjectPtr o1 = a1, o2 = a2, mm;
        if (GetMetaMethod(o1, MT_CMP, mm)) {
          Push(o1);
          Push(o2);
          SQObjectPtr res;
          if (CallMetaMethod(mm, 2, res)) {
            if (res._type != OT_INTEGER) {
              Raise_CompareError(o1, o2);
              return false;
            }
            result = _integer(res);
            return true;
          }
        }
        result = (_rawval(o1) < _rawval(o2)) ? -1 : 1;
        return true;
      }
      default:
        // Other same-type values, such as booleans, are ordered by raw payload, so false comes
        // before true.
        result = (_rawval(a1) < _rawval(a2)) ? -1 : 1;
        return true;
    }
  }
  // An integer and a float compare as floats, with 0 for equal values: 1 and 1.0 give 0.
  if (sq_isnumeric(a1) && sq_isnumeric(a2)) {
    SQFloat f1 = tofloat(a1), f2 = tofloat(a2);
    result = f1 == f2 ? 0 : (f1 < f2 ? -1 : 1);
    return true;
  }
  // Null sorts below every other type, and every other type sorts above null. Any remaining mix
  // raises the compare error.
  if (t1 == OT_NULL) {
    result = -1;
    return true;
  }
  if (t2 == OT_NULL) {
    result = 1;
    return true;
  }
  Raise_CompareError(a1, a2);
  return false;
}

// Turns ObjCmp's sign into a boolean for >, >=, < and <=. A failed comparison leaves ObjCmp's
// error in place.
bool SQVM::CmpOp(SQInteger op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& res) {
  SQInteger r;
  if (!ObjCmp(o1, o2, r)) return false;
  switch (op) {
    case CMP_G:
      res = (r > 0);
      return true;
    case CMP_GE:
      res = (r >= 0);
      return true;
    case CMP_L:
      res = (r < 0);
      return true;
    case CMP_LE:
      res = (r <= 0);
      return true;
    default:
      Raise_Error("internal VM error");
      return false;
  }
}

bool SQVM::Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw, bool fetchroot) {
  if (const SQObjectPtr* p = sq_directslot(self, key, false)) {
    sq_realval(*p, dest);  // dest may be self's own register: the value is taken before it goes
    return true;
  }
  // An array index out of range fails at once; other keys go on to the array's default delegate.
  if (self._type == OT_ARRAY && sq_isnumeric(key)) return false;
  // The fallbacks may call metamethods, which can move the stack self and key live in.
  SQObjectPtr s = self, k = key;
  // raw skips metamethods and default delegates inside FallBackGet.
  if (FallBackGet(s, k, dest, raw)) return true;
  // Only when fetchroot is set, a frame runs and self is that frame's `this` (the slot at
  // _stackbase) is a key found nowhere else read from the root table.
  if (fetchroot && !_callsstack.empty() && sq_isidentical(s, _stack[_stackbase]) &&
      _roottable._type == OT_TABLE) {
    SQObjectPtr v;
    if (_table(_roottable)->Get(k, v)) {
      sq_realval(v, dest);
      return true;
    }
  }
  return false;
}

// Runs after the direct slot missed. A class uses its own Get, whatever raw says. Tables and
// userdata try their delegate and then its _get. Other types use their default delegate.
bool SQVM::FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw) {
  switch (self._type) {
    case OT_CLASS:
      return _class(self)->Get(key, dest);
    case OT_TABLE:
    case OT_USERDATA: {
      SQTable* d = _delegable(self)->_delegate;
      if (d) {
        // Each delegate level recurses in C; a chain deeper than any real script would overflow the
        // C stack, so past the limit the lookup just fails.
        if (_delegatedepth >= kMaxDelegateDepth) return false;
        // Counts this level for as long as the lookup below runs, and uncounts it on every return
        // path.
        struct Depth {
          int& n;
          explicit Depth(int& c) : n(c) { ++n; }
          ~Depth() { --n; }
        } depth(_delegatedepth);
        SQObjectPtr dp(d);
        // The delegate is searched with Get itself, so its own direct slot, delegate and _get
        // apply in turn. fetchroot is off, so only the outermost level can reach the root table.
        if (Get(dp, key, dest, raw, false)) return true;
        // Next comes the _get metamethod held in the direct delegate, called with (self, key).
        if (!raw) {
          SQObjectPtr mm;
          if (d->Get(_sharedstate->_metamethodnames[MT_GET], mm)) {
            Push(self);
            Push(key);
            if (CallMetaMethod(mm, 2, dest)) return true;
          }
        }
      }
      // Only tables fall back on the table default delegate; userdata and raw lookups fail here.
      if (raw || self._type != OT_TABLE) return false;
      return _table(_sharedstate->_table_default_delegate)->Get(key, dest);
    }
    case OT_INSTANCE: {
      // A raw lookup on an instance fails at once, since the direct lookup already tried its
      // fields and methods.
      if (raw) return false;
      SQObjectPtr mm;
      if (_instance(self)->GetMetaMethod(MT_GET, mm)) {
        Push(self);
        Push(key);
        if (CallMetaMethod(mm, 2, dest)) return true;
      }
      return _table(_sharedstate->_instance_default_delegate)->Get(key, dest);
    }
    case OT_STRING:
      // A numeric key on a string reads one unit as an unsigned integer; index 1 of "abc" gives
      // the code of 'b'. An index out of range fails without trying any delegate.
      if (sq_isnumeric(key)) {
        SQInteger n = tointeger(key);
        if (n >= 0 && n < _string(self)->_len) {
          dest = static_cast<SQInteger>(static_cast<uint16_t>(_stringval(self)[n]));
          return true;
        }
        return false;
      }
      if (raw) return false;
      return _table(_sharedstate->_string_default_delegate)->Get(key, dest);
    case OT_ARRAY:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL:
    case OT_GENERATOR:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_THREAD:
    case OT_WEAKREF: {
      // Each remaining type has one default delegate in the shared state; the lookup fails if that
      // delegate is not a table.
      if (raw) return false;
      const SQObjectPtr& dd = _sharedstate->GetDefaultDelegate(self._type);
      if (dd._type != OT_TABLE) return false;
      return _table(dd)->Get(key, dest);
    }
    default:
      return false;
  }
}

// Copies are taken because a _set metamethod may move the stack. A table tries its own Set, each
// delegate down the chain, then _set with (self, key, value). Userdata use only _set, and arrays
// accept only a numeric index their Set allows. After that, a frame's `this` tries the root table,
// and anything else raises the index error.
bool SQVM::Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool fetchroot) {
  SQObjectPtr s = self, k = key, v = val;
  switch (s._type) {
    case OT_TABLE: {
      if (_table(s)->Set(k, v)) return true;
      // Unlike Get, the chain is walked in a loop here, with no depth count.
      for (SQTable* d = _table(s)->_delegate; d; d = d->_delegate) {
        if (d->Set(k, v)) return true;
      }
      SQObjectPtr mm;
      if (GetMetaMethod(s, MT_SET, mm)) {
        Push(s);
        Push(k);
        Push(v);
        SQObjectPtr r;
        if (CallMetaMethod(mm, 3, r)) return true;
      }
      break;
    }
    case OT_INSTANCE: {
      if (_instance(s)->Set(k, v)) return true;
      SQObjectPtr mm;
      if (GetMetaMethod(s, MT_SET, mm)) {
        Push(s);
        Push(k);
        Push(v);
        SQObjectPtr r;
        if (CallMetaMethod(mm, 3, r)) return true;
      }
      break;
    }
    case OT_USERDATA: {
      SQObjectPtr mm;
      if (GetMetaMethod(s, MT_SET, mm)) {
        Push(s);
        Push(k);
        Push(v);
        SQObjectPtr r;
        if (CallMetaMethod(mm, 3, r)) return true;
      }
      break;
    }
    case OT_ARRAY:
      if (sq_isnumeric(k) && _array(s)->Set(tointeger(k), v)) return true;
      break;
    default:
      break;
  }
  if (fetchroot && !_callsstack.empty() && sq_isidentical(s, _stack[_stackbase]) &&
      _roottable._type == OT_TABLE) {
    if (_table(_roottable)->Set(k, v)) return true;
  }
  Raise_IdxError(k);
  return false;
}

// A null key is rejected before the type of self is looked at.
bool SQVM::NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
  if (key._type == OT_NULL) {
    Raise_Error("null cannot be used as index");
    return false;
  }
  SQObjectPtr s = self, k = key, v = val;
  switch (s._type) {
    case OT_TABLE: {
      SQTable* t = _table(s);
      // A table with a delegate hands a key it does not hold yet to _newslot with (self, key,
      // value). When there is no _newslot, its call fails or the key already exists, the slot is
      // made directly.
      if (t->_delegate && !t->GetNode(k)) {
        SQObjectPtr mm;
        if (GetMetaMethod(s, MT_NEWSLOT, mm)) {
          Push(s);
          Push(k);
          Push(v);
          SQObjectPtr r;
          if (CallMetaMethod(mm, 3, r)) return true;
        }
      }
      t->NewSlot(k, v);
      return true;
    }
    // Instances gain new slots only through _newslot.
    case OT_INSTANCE: {
      SQObjectPtr mm;
      if (GetMetaMethod(s, MT_NEWSLOT, mm)) {
        Push(s);
        Push(k);
        Push(v);
        SQObjectPtr r;
        if (CallMetaMethod(mm, 3, r)) return true;
      }
      Raise_Error("class instances do not support the new slot operator");
      return false;
    }
    case OT_CLASS:
      // A false from the class's NewSlot is reported as modifying a class that has been
      // instantiated.
      if (!_class(s)->NewSlot(_sharedstate, k, v, bstatic)) {
        Raise_Error("trying to modify a class that has already been instantiated");
        return false;
      }
      return true;
    default:
      Raise_Error(sq_fmt("indexing %s with %s", sq_u16(GetTypeName(s)), sq_u16(GetTypeName(k))));
      return false;
  }
}

// A _delslot metamethod with (self, key) decides first, and its result becomes res. Otherwise only
// a table deletes: it hands the removed value back through res, and a missing key raises the index
// error.
bool SQVM::DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res) {
  SQObjectPtr s = self, k = key;
  switch (s._type) {
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA: {
      SQObjectPtr mm;
      if (GetMetaMethod(s, MT_DELSLOT, mm)) {
        Push(s);
        Push(k);
        SQObjectPtr r;
        if (CallMetaMethod(mm, 2, r)) {
          res = r;
          return true;
        }
      }
      if (s._type == OT_TABLE) {
        SQObjectPtr t;
        if (!_table(s)->Take(k, t)) {
          Raise_IdxError(k);
          return false;
        }
        res = t;
        return true;
      }
      Raise_Error(sq_fmt("cannot delete a slot from %s", sq_u16(GetTypeName(s))));
      return false;
    }
    default:
      Raise_Error(sq_fmt("attempt to delete a slot from a %s", sq_u16(GetTypeName(s))));
      return false;
  }
}

// Tables and instances are copied, and the copy's _cloned metamethod is called with (copy,
// original). Arrays are copied with no metamethod call.
bool SQVM::Clone(const SQObjectPtr& self, SQObjectPtr& target) {
  SQObjectPtr s = self, newobj;
  switch (s._type) {
    case OT_TABLE:
      newobj = SQObjectPtr(_table(s)->Clone());
      break;
    case OT_INSTANCE:
      newobj = SQObjectPtr(_instance(s)->Clone(_sharedstate));
      break;
    case OT_ARRAY:
      target = SQObjectPtr(_array(s)->Clone());
      return true;
    default:
      Raise_Error(sq_fmt("cloning a %s", sq_u16(GetTypeName(s))));
      return false;
  }
  SQObjectPtr mm;
  if (GetMetaMethod(newobj, MT_CLONED, mm)) {
    Push(newobj);
    Push(s);
    SQObjectPtr r;
    // The metamethod's result and outcome are not checked; the copy is returned either way.
    CallMetaMethod(mm, 2, r);
  }
  target = newobj;
  return true;
}

// Only tables take a delegate. A false from the table's SetDelegate is reported as a cycle, null
// removes the delegate, and any other value is an error.
bool SQVM::SetDelegate(const SQObjectPtr& self, const SQObjectPtr& mt) {
  if (self._type != OT_TABLE) {
    Raise_Error(sq_fmt("delegating a '%s'", sq_u16(GetTypeName(self))));
    return false;
  }
  if (mt._type == OT_TABLE) {
    if (!_table(self)->SetDelegate(_table(mt))) {
      Raise_Error("delegate cycle detected");
      return false;
    }
    return true;
  }
  if (mt._type == OT_NULL) {
    _table(self)->ClearDelegate();
    return true;
  }
  Raise_Error(sq_fmt("using '%s' as delegate", sq_u16(GetTypeName(mt))));
  return false;
}

// Applies op with incr to self[key] and stores the result back. target gets the old value for
// postfix and the new one otherwise. Example: with x at 5, x++ stores 6 and gives 5, while ++x
// gives 6.
bool SQVM::DerefInc(SQInteger op, SQObjectPtr& target, const SQObjectPtr& self, const SQObjectPtr& key,
                    const SQObjectPtr& incr, bool postfix) {
  // A number in an own slot or field with a number: nothing can run in between, so it is updated in
  // place.
  if (sq_isnumeric(incr)) {
    SQObjectPtr* p = sq_directslot(self, key, true);
    if (p && sq_isnumeric(*p)) {
      SQObjectPtr old = *p, res;
      if (!ArithOp(op, res, old, incr)) return false;
      *p = res;
      target = postfix ? old : res;
      return true;
    }
  }
  SQObjectPtr s = self, k = key, inc = incr, tmp, tmp2;
  // The general path reads with fetchroot, so a root-table name seen through `this` can be
  // incremented. A missing key raises the index error.
  if (!Get(s, k, tmp, false, true)) {
    Raise_IdxError(k);
    return false;
  }
  if (!ArithOp(op, tmp2, tmp, inc)) return false;
  // A failed Set would leave its index error behind; the saved error is put back, and the computed
  // result still stands.
  SQObjectPtr lasterror = _lasterror;
  if (!Set(s, k, tmp2, true)) _lasterror = lasterror;  // a failed write-back is ignored
  target = postfix ? tmp : tmp2;
  return true;
}
