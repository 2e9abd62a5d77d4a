// The interpreter and the value semantics it relies on (lookups, arithmetic, comparison, conversion).
#include "squirrel/sqvm.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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
  std::u16string r;
  if (!ascii) return r;
  while (*ascii) r.push_back(static_cast<unsigned char>(*ascii++));
  return r;
}

std::u16string sq_fmt(const char* fmt, const std::u16string& a, const std::u16string& b,
                      const std::u16string& c) {
  const std::u16string* args[3] = {&a, &b, &c};
  int next = 0;
  std::u16string r;
  for (const char* p = fmt; *p; p++) {
    if (*p == '%' && next < 3) {
      const char* q = p + 1;
      if (q[0] == 's' || q[0] == 'd' || q[0] == 'c') {
        r += *args[next++];
        p = q;
        continue;
      }
      if (q[0] == '.' && q[1] == '5' && q[2] == '0' && q[3] == 's') {
        r += args[next++]->substr(0, 50);
        p = q + 3;
        continue;
      }
    }
    r.push_back(static_cast<unsigned char>(*p));
  }
  return r;
}

std::u16string sq_itos(SQInteger n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d", static_cast<int>(n));
  return sq_u16(buf);
}

static std::u16string sq_msvc_exponent(const char* buf) {
  // MSVC (before 2015) writes at least three exponent digits.
  std::string s(buf);
  size_t e = s.find_first_of("eE");
  if (e != std::string::npos && e + 2 <= s.size()) {
    size_t digits = e + 2;
    size_t ndig = s.size() - digits;
    if (ndig < 3) s.insert(digits, 3 - ndig, '0');
  }
  return sq_u16(s.c_str());
}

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

std::u16string sq_ftos(SQFloat f) {
  std::u16string sp;
  if (sq_special_float(f, sp)) return sp;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
  return sq_msvc_exponent(buf);
}

std::u16string sq_ftos14(SQFloat f) {
  std::u16string sp;
  if (sq_special_float(f, sp)) return sp;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14g", static_cast<double>(f));
  return sq_msvc_exponent(buf);
}

static std::u16string sq_ptrtext(const char* tname, const void* p) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%s : 0x%08llX)", tname,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return sq_u16(buf);
}

// ---- VM lifetime --------------------------------------------------------------------------------

SQVM::SQVM(SQSharedState* ss) : SQCollectable(ss) {}

SQVM::~SQVM() { Finalize(); }

void SQVM::Release() { delete this; }

void SQVM::Init(SQVM* friendvm, SQInteger stacksize) {
  if (stacksize < 8) stacksize = 8;
  _stack.resize(static_cast<size_t>(stacksize));
  _callsstack.reserve(16);
  if (friendvm) {
    _roottable = friendvm->_roottable;
    _errorhandler = friendvm->_errorhandler;
    _debughook = friendvm->_debughook;
  } else {
    _roottable = SQObjectPtr(SQTable::Create(_sharedstate, 0));
  }
}

void SQVM::Finalize() {
  _suspended = false;
  _roottable.Null();
  _lasterror.Null();
  _errorhandler.Null();
  _debughook.Null();
  _temp.Null();
  std::vector<CallInfo> cs = std::move(_callsstack);
  _callsstack.clear();
  ci = nullptr;
  _etraps.clear();
  std::vector<SQObjectPtr> vs = std::move(_vargsstack);
  _vargsstack.clear();
  for (auto& s : _stack) s.Null();
  _top = 0;
  _stackbase = 0;
}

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

void SQVM::GrowStack(SQInteger needed) {
  if (needed <= static_cast<SQInteger>(_stack.size())) return;
  size_t n = _stack.size() * 2;
  if (n < static_cast<size_t>(needed)) n = static_cast<size_t>(needed);
  _stack.resize(n);
}

void SQVM::Remove(SQInteger n) {
  n = (n >= 0) ? n + _stackbase - 1 : _top + n;
  for (SQInteger i = n; i < _top - 1; i++) _stack[i] = std::move(_stack[i + 1]);
  _stack[_top - 1].Null();
  _top--;
}

SQVM::CallInfo* SQVM::PushCallInfo() {
  _callsstack.emplace_back();
  ci = &_callsstack.back();
  return ci;
}

void SQVM::LeaveFrame() {
  SQInteger last_top = _top;
  SQInteger framebase = _stackbase;
  CallInfo& c = _callsstack.back();
  SQInteger target = c._target;
  if (c._vargs_size) {
    for (SQInteger i = 0; i < c._vargs_size; i++) _vargsstack.pop_back();
  }
  _stackbase -= c._prevstkbase;
  _top = _stackbase + c._prevtop;
  _callsstack.pop_back();
  ci = _callsstack.empty() ? nullptr : &_callsstack.back();
  // The whole finished frame goes, also where it overlaps the caller's registers (its `this`, arguments
  // and locals): no caller reads a register at or above a call's first argument, and a value left there
  // would keep its object (and whatever weak references see) alive until the register is reused. The
  // caller's target register stays: a constructor call's target may be the constructor's `this`.
  SQInteger first = framebase < _top ? framebase : _top;
  if (first < 0) first = 0;
  SQInteger keep = target >= 0 ? _stackbase + target : -1;
  SQInteger lim = static_cast<SQInteger>(_stack.size());
  if (last_top > lim - 1) last_top = lim - 1;
  for (; last_top >= first; last_top--) {
    if (last_top != keep) _stack[last_top].Null();
  }
}

// ---- errors -------------------------------------------------------------------------------------

void SQVM::Raise_Error(const std::u16string& msg) { _lasterror = SQObjectPtr(_sharedstate->GetString(msg)); }
void SQVM::Raise_Error(const char* msg) { Raise_Error(sq_u16(msg)); }
void SQVM::Raise_Error(const SQObjectPtr& desc) { _lasterror = desc; }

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

void SQVM::Raise_IdxError(const SQObjectPtr& key) {
  Raise_Error(sq_fmt("the index '%.50s' does not exist", PrintObjVal(key, true)));
}

void SQVM::Raise_CompareError(const SQObjectPtr& o1, const SQObjectPtr& o2) {
  Raise_Error(sq_fmt("comparsion between '%.50s' and '%.50s'", PrintObjVal(o1, true), PrintObjVal(o2, true)));
}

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

bool SQVM::IsFalse(const tagSQObject& o) {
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

bool SQVM::IsEqual(const SQObjectPtr& o1, const SQObjectPtr& o2) {
  if (o1._type == o2._type) return _rawval(o1) == _rawval(o2);
  if (sq_isnumeric(o1) && sq_isnumeric(o2)) return tofloat(o1) == tofloat(o2);
  return false;
}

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

bool SQVM::CallMetaMethod(const SQObjectPtr& mm, SQInteger nparams, SQObjectPtr& outres) {
  SQObjectPtr closure = mm;
  bool ok;
  try {
    ok = Call(closure, nparams, _top - nparams, outres, SQFalse);
  } catch (...) {
    Pop(nparams);
    throw;
  }
  Pop(nparams);
  return ok;
}

void SQVM::ToString(const SQObjectPtr& obj, SQObjectPtr& res) {
  SQObjectPtr o = obj;  // a metamethod call may move the stack obj lives in
  switch (o._type) {
    case OT_STRING:
      res = o;
      return;
    case OT_FLOAT:
      res = SQObjectPtr(_sharedstate->GetString(sq_ftos(_float(o))));
      return;
    case OT_INTEGER:
      res = SQObjectPtr(_sharedstate->GetString(sq_itos(_integer(o))));
      return;
    case OT_BOOL:
      res = SQObjectPtr(_sharedstate->GetStringA(_integer(o) ? "true" : "false"));
      return;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: {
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
  const void* p = o._type == OT_NULL          ? nullptr
                  : o._type == OT_USERPOINTER ? _userpointer(o)
                  : ISREFCOUNTED(o._type)     ? static_cast<const void*>(_refcounted(o))
                                          : reinterpret_cast<const void*>(static_cast<uintptr_t>(_rawval(o)));
  res = SQObjectPtr(_sharedstate->GetString(sq_ptrtext(GetTypeName(o), p)));
}

bool SQVM::StringCat(const SQObjectPtr& str, const SQObjectPtr& obj, SQObjectPtr& dest) {
  SQObjectPtr a, b;
  ToString(str, a);
  ToString(obj, b);
  std::u16string s(_stringval(a), static_cast<size_t>(_string(a)->_len));
  s.append(_stringval(b), static_cast<size_t>(_string(b)->_len));
  dest = SQObjectPtr(_sharedstate->GetString(s));
  return true;
}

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

static SQMetaMethod ArithMM(SQInteger op) {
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
        if (i2 == 0) {
          Raise_Error("division by zero");
          return false;
        }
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
        r = (_integer(a2) == -1) ? 0 : _integer(a1) % _integer(a2);
        break;
      default:
        Raise_Error("internal VM error");
        return false;
    }
    trg = r;
    return true;
  }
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
  SQObjectPtr o1 = a1, o2 = a2;
  if (op == '+' && (o1._type == OT_STRING || o2._type == OT_STRING)) {
    SQObjectPtr r;
    StringCat(o1, o2, r);
    trg = r;
    return true;
  }
  if (o1._type == OT_TABLE || o1._type == OT_USERDATA || o1._type == OT_INSTANCE) {
    SQObjectPtr mm;
    if (GetMetaMethod(o1, ArithMM(op), mm)) {
      Push(o1);
      Push(o2);
      SQObjectPtr r;
      if (CallMetaMethod(mm, 2, r)) {
        trg = r;
        return true;
      }
    }
  }
  std::u16string opc(1, static_cast<char16_t>(op));
  Raise_Error(
      sq_fmt("arith op %c on between '%s' and '%s'", opc, sq_u16(GetTypeName(o1)), sq_u16(GetTypeName(o2))));
  return false;
}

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
  Raise_Error(sq_fmt("bitwise op between '%s' and '%s'", sq_u16(GetTypeName(o1)), sq_u16(GetTypeName(o2))));
  return false;
}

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

static SQInteger sq_wcscmp(const SQChar* a, const SQChar* b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  if (*a == *b) return 0;
  return static_cast<uint16_t>(*a) < static_cast<uint16_t>(*b) ? -1 : 1;
}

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
        result = (_rawval(a1) < _rawval(a2)) ? -1 : 1;
        return true;
    }
  }
  if (sq_isnumeric(a1) && sq_isnumeric(a2)) {
    SQFloat f1 = tofloat(a1), f2 = tofloat(a2);
    result = f1 == f2 ? 0 : (f1 < f2 ? -1 : 1);
    return true;
  }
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
  switch (self._type) {
    case OT_TABLE: {
      SQObjectPtr v;
      if (_table(self)->Get(key, v)) {
        sq_realval(v, dest);
        return true;
      }
      break;
    }
    case OT_ARRAY:
      if (sq_isnumeric(key)) return _array(self)->Get(tointeger(key), dest);
      break;
    case OT_INSTANCE:
      if (_instance(self)->Get(key, dest)) return true;
      break;
    default:
      break;
  }
  SQObjectPtr s = self, k = key;
  if (FallBackGet(s, k, dest, raw)) return true;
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
        struct Depth {
          int& n;
          explicit Depth(int& c) : n(c) { ++n; }
          ~Depth() { --n; }
        } depth(_delegatedepth);
        SQObjectPtr dp(d);
        if (Get(dp, key, dest, raw, false)) return true;
        if (!raw) {
          SQObjectPtr mm;
          if (d->Get(_sharedstate->_metamethodnames[MT_GET], mm)) {
            Push(self);
            Push(key);
            if (CallMetaMethod(mm, 2, dest)) return true;
          }
        }
      }
      if (raw || self._type != OT_TABLE) return false;
      return _table(_sharedstate->_table_default_delegate)->Get(key, dest);
    }
    case OT_INSTANCE: {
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
      if (raw) return false;
      const SQObjectPtr& dd = _sharedstate->GetDefaultDelegate(self._type);
      if (dd._type != OT_TABLE) return false;
      return _table(dd)->Get(key, dest);
    }
    default:
      return false;
  }
}

bool SQVM::Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool fetchroot) {
  SQObjectPtr s = self, k = key, v = val;
  switch (s._type) {
    case OT_TABLE: {
      if (_table(s)->Set(k, v)) return true;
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

bool SQVM::NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
  if (key._type == OT_NULL) {
    Raise_Error("null cannot be used as index");
    return false;
  }
  SQObjectPtr s = self, k = key, v = val;
  switch (s._type) {
    case OT_TABLE: {
      SQTable* t = _table(s);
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
        if (!_table(s)->Get(k, t)) {
          Raise_IdxError(k);
          return false;
        }
        _table(s)->Remove(k);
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
    CallMetaMethod(mm, 2, r);
  }
  target = newobj;
  return true;
}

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

bool SQVM::DerefInc(SQInteger op, SQObjectPtr& target, const SQObjectPtr& self, const SQObjectPtr& key,
                    const SQObjectPtr& incr, bool postfix) {
  SQObjectPtr s = self, k = key, inc = incr, tmp, tmp2;
  if (!Get(s, k, tmp, false, true)) {
    Raise_IdxError(k);
    return false;
  }
  if (!ArithOp(op, tmp2, tmp, inc)) return false;
  SQObjectPtr lasterror = _lasterror;
  if (!Set(s, k, tmp2, true)) _lasterror = lasterror;  // a failed write-back is ignored
  target = postfix ? tmp : tmp2;
  return true;
}

// ---- calls --------------------------------------------------------------------------------------

void SQVM::CallErrorHandler(const SQObjectPtr& error) {
  if (_errorhandler._type == OT_CLOSURE || _errorhandler._type == OT_NATIVECLOSURE) {
    SQObjectPtr eh = _errorhandler, err = error, out;
    Push(_roottable);
    Push(err);
    CallMetaMethod(eh, 2, out);
  }
}

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline) {
  if (_debughook_running || !ci || ci->_native) return;
  struct Running {
    bool& b;
    ~Running() { b = false; }
  } running{_debughook_running};
  _debughook_running = true;
  SQFunctionProto* func = _closure(ci->_closure)->Proto();
  SQInteger pc = ci->_ip - func->_instructions.data() - 1;
  SQInteger line = forcedline ? forcedline : func->GetLine(pc < 0 ? 0 : pc);
  SQObjectPtr hook = _debughook, out;
  SQObjectPtr src = func->_sourcename, name = func->_name;
  Push(_roottable);
  Push(SQObjectPtr(type));
  Push(src);
  Push(SQObjectPtr(line));
  Push(name);
  CallMetaMethod(hook, 5, out);
}

bool SQVM::StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase,
                     bool tailcall) {
  SQFunctionProto* func = closure->Proto();
  SQInteger paramssize = static_cast<SQInteger>(func->_parameters.size());
  SQInteger newtop = stackbase + func->_stacksize;
  GrowStack(stackbase + (nargs > func->_stacksize ? nargs : func->_stacksize) + MIN_STACK_OVERHEAD);
  SQInteger nvargs = 0;
  if (paramssize != nargs) {
    SQInteger ndef = static_cast<SQInteger>(closure->_defaultparams.size());
    if (nargs < paramssize && ndef > 0 && paramssize - nargs <= ndef) {
      for (SQInteger i = nargs; i < paramssize; i++) {
        _stack[stackbase + i] = closure->_defaultparams[static_cast<size_t>(ndef - (paramssize - i))];
      }
    } else if (func->_varparams) {
      if (nargs < paramssize) {
        Raise_Error("wrong number of parameters");
        return false;
      }
      nvargs = nargs - paramssize;
    } else {
      Raise_Error("wrong number of parameters");
      return false;
    }
  }
  if (tailcall) {
    for (SQInteger i = 0; i < ci->_vargs_size; i++) _vargsstack.pop_back();
    ci->_vargs_size = 0;
    ci->_ncalls++;
  }
  for (SQInteger n = 0; n < nvargs; n++) {
    _vargsstack.push_back(std::move(_stack[stackbase + paramssize + n]));
    _stack[stackbase + paramssize + n].Null();
  }
  if (closure->_env._type == OT_WEAKREF) _stack[stackbase] = _weakref(closure->_env)->_obj;
  if (!tailcall) {
    SQInteger prevtop = _top - _stackbase;
    SQInteger prevbase = _stackbase;
    CallInfo* lc = PushCallInfo();
    lc->_prevstkbase = stackbase - prevbase;
    lc->_prevtop = prevtop;
    lc->_target = target;
  }
  ci->_vargs_size = nvargs;
  ci->_vargs_base = static_cast<SQInteger>(_vargsstack.size()) - nvargs;
  ci->_closure = SQObjectPtr(closure);
  ci->_literals = func->_literals.data();
  ci->_ip = func->_instructions.data();
  ci->_generator = nullptr;
  ci->_native = false;
  _stackbase = stackbase;
  _top = newtop;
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
  if (nparamscheck &&
      ((nparamscheck > 0 && nparamscheck != nargs) || (nparamscheck < 0 && nargs < -nparamscheck))) {
    Raise_Error("wrong number of parameters");
    return false;
  }
  SQInteger tcs = static_cast<SQInteger>(nclosure->_typecheck.size());
  for (SQInteger i = 0; i < nargs && i < tcs; i++) {
    SQInteger mask = nclosure->_typecheck[static_cast<size_t>(i)];
    if (mask != -1 && !(_RAW_TYPE(_stack[newbase + i]._type) & static_cast<SQUnsignedInteger>(mask))) {
      Raise_ParamTypeError(i, mask, _RAW_TYPE(_stack[newbase + i]._type));
      return false;
    }
  }
  SQObjectPtr keep(nclosure);
  SQInteger nouters = static_cast<SQInteger>(nclosure->_outervalues.size());
  GrowStack(newbase + nargs + nouters + MIN_STACK_OVERHEAD);
  SQInteger prevtop = _top - _stackbase;
  SQInteger prevbase = _stackbase;
  CallInfo* lc = PushCallInfo();
  lc->_prevstkbase = newbase - prevbase;
  lc->_prevtop = prevtop;
  lc->_closure = keep;
  lc->_native = true;
  SQInteger depth = static_cast<SQInteger>(_callsstack.size());
  _stackbase = newbase;
  _top = newbase + nargs;
  for (SQInteger i = 0; i < nouters; i++) _stack[_top++] = nclosure->_outervalues[static_cast<size_t>(i)];
  if (nclosure->_env._type == OT_WEAKREF) _stack[newbase] = _weakref(nclosure->_env)->_obj;
  _nnativecalls++;
  SQInteger ret;
  try {
    ret = (nclosure->_function)(this);
  } catch (...) {
    // A host exception unwinds through this call: drop the native's frame and anything above it.
    _nnativecalls--;
    while (static_cast<SQInteger>(_callsstack.size()) > depth) LeaveFrame();
    if (static_cast<SQInteger>(_callsstack.size()) == depth) LeaveFrame();
    throw;
  }
  _nnativecalls--;
  while (static_cast<SQInteger>(_callsstack.size()) > depth) LeaveFrame();
  if (ret == SQ_SUSPEND_FLAG) {
    suspend = true;
  } else if (ret < 0) {
    LeaveFrame();
    return false;
  }
  if ((ret > 0 || suspend) && _top > _stackbase) {
    retval = _stack[_top - 1];
  } else {
    retval.Null();
  }
  LeaveFrame();
  return true;
}

bool SQVM::CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor) {
  inst = SQObjectPtr(theclass->CreateInstance());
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
        _stack[stackbase] = outres;
        return Call(constr, nparams, stackbase, temp, raiseerror);
      }
      return true;
    }
    default:
      return false;
  }
}

// ---- the interpreter ----------------------------------------------------------------------------

namespace {
struct NativeCallCounter {
  SQInteger& n;
  explicit NativeCallCounter(SQInteger& c) : n(c) { n++; }
  ~NativeCallCounter() { n--; }
};
}  // namespace

#define STK(a) _stack[_stackbase + (a)]
#define TARGET STK(arg0)
#define THROW_ERR() goto exception_trap
#define GUARD(x) \
  if (!(x)) goto exception_trap

bool SQVM::Execute(const SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                   SQBool raiseerror, ExecutionType et) {
  if (_nnativecalls + 1 > MAX_NATIVE_CALLS) {
    Raise_Error("Native stack overflow");
    return false;
  }
  NativeCallCounter counter(_nnativecalls);
  SQInteger traps = 0;
  SQObjectPtr temp;
  size_t entrydepth = _callsstack.size();

  try {
    switch (et) {
      case ET_CALL: {
        SQClosure* c = _closure(closure);
        bool wasidle = _callsstack.empty();
        if (!StartCall(c, -1, nargs, stackbase, false)) {
          if (wasidle) CallErrorHandler(_lasterror);
          return false;
        }
        if (c->Proto()->_bgenerator) {
          SQGenerator* gen = SQGenerator::Create(_sharedstate, c);
          SQObjectPtr genp(gen);
          SQInteger size = c->Proto()->_stacksize;
          gen->_stack.assign(_stack.begin() + _stackbase, _stack.begin() + _stackbase + size);
          for (SQInteger i = 0; i < ci->_vargs_size; i++)
            gen->_vargsstack.push_back(_vargsstack[ci->_vargs_base + i]);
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
        SQGenerator* gen = _generator(closure);
        if (gen->_state == SQGenerator::eDead) {
          Raise_Error("resuming dead generator");
          return false;
        }
        if (gen->_state == SQGenerator::eRunning) {
          Raise_Error("resuming active generator");
          return false;
        }
        entrydepth = _callsstack.size();
        SQObjectPtr g = closure;
        SQClosure* c = _closure(gen->_closure);
        SQInteger size = static_cast<SQInteger>(gen->_stack.size());
        SQInteger newbase = _top;
        GrowStack(newbase + size + MIN_STACK_OVERHEAD);
        SQInteger prevtop = _top - _stackbase, prevbase = _stackbase;
        CallInfo* lc = PushCallInfo();
        lc->_prevstkbase = newbase - prevbase;
        lc->_prevtop = prevtop;
        lc->_target = -1;
        lc->_closure = gen->_closure;
        lc->_literals = c->Proto()->_literals.data();
        lc->_ip = gen->_ip;
        lc->_generator = gen;
        lc->_genref = g;
        lc->_root = true;
        lc->_etraps = static_cast<SQInteger>(gen->_etraps.size());
        for (auto& t : gen->_etraps) {
          SQExceptionTrap nt = t;
          nt._stackbase += newbase;
          nt._stacksize += newbase;
          _etraps.push_back(nt);
        }
        traps += lc->_etraps;
        for (SQInteger i = 0; i < size; i++)
          _stack[newbase + i] = std::move(gen->_stack[static_cast<size_t>(i)]);
        lc->_vargs_size = static_cast<SQInteger>(gen->_vargsstack.size());
        lc->_vargs_base = static_cast<SQInteger>(_vargsstack.size());
        for (auto& v : gen->_vargsstack) _vargsstack.push_back(std::move(v));
        gen->_stack.clear();
        gen->_vargsstack.clear();
        gen->_etraps.clear();
        gen->_state = SQGenerator::eRunning;
        _stackbase = newbase;
        _top = newbase + size;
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
      const SQInstruction& _i_ = *ci->_ip++;
      const SQInteger arg0 = _i_._arg0;
      const SQInteger arg1 = _i_._arg1;
      const SQInteger arg2 = _i_._arg2;
      const SQInteger arg3 = _i_._arg3;
      switch (_i_.op) {
        case _OP_LINE:
          if (_debughook._type != OT_NULL && !_debughook_running) CallDebugHook('l', arg1);
          continue;
        case _OP_LOAD:
          TARGET = ci->_literals[arg1];
          continue;
        case _OP_LOADINT:
          TARGET = static_cast<SQInteger>(arg1);
          continue;
        case _OP_LOADFLOAT: {
          uint32_t bits = static_cast<uint32_t>(arg1);
          SQFloat f;
          std::memcpy(&f, &bits, sizeof f);
          TARGET = f;
          continue;
        }
        case _OP_DLOAD:
          TARGET = ci->_literals[arg1];
          STK(arg2) = ci->_literals[arg3];
          continue;
        case _OP_TAILCALL: {
          SQObjectPtr clo = STK(arg1);
          if (clo._type == OT_CLOSURE && !_closure(clo)->Proto()->_bgenerator && !ci->_generator) {
            for (SQInteger i = 0; i < arg3; i++) STK(i) = STK(arg2 + i);
            // The replaced frame's other registers are dead: drop what they hold.
            for (SQInteger i = _stackbase + arg3; i < _top; i++) _stack[i].Null();
            GUARD(StartCall(_closure(clo), ci->_target, arg3, _stackbase, true));
            continue;
          }
        }
          [[fallthrough]];
        case _OP_CALL: {
          SQObjectPtr clo = STK(arg1);
          switch (clo._type) {
            case OT_CLOSURE: {
              SQClosure* c = _closure(clo);
              if (c->Proto()->_bgenerator) {
                GUARD(StartCall(c, arg0, arg3, _stackbase + arg2, false));
                SQGenerator* gen = SQGenerator::Create(_sharedstate, c);
                SQObjectPtr genp(gen);
                SQInteger size = c->Proto()->_stacksize;
                gen->_stack.assign(_stack.begin() + _stackbase, _stack.begin() + _stackbase + size);
                for (SQInteger i = 0; i < ci->_vargs_size; i++) {
                  gen->_vargsstack.push_back(_vargsstack[ci->_vargs_base + i]);
                }
                gen->_ip = ci->_ip;
                LeaveFrame();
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
                _suspended_root = ci->_root;
                _suspended_target = arg0;
                _suspended_traps = traps;
                outres = ret;
                return true;
              }
              TARGET = ret;
              continue;
            }
            case OT_CLASS: {
              SQObjectPtr inst, constr;
              CreateClassInstance(_class(clo), inst, constr);
              TARGET = inst;
              if (constr._type == OT_CLOSURE) {
                STK(arg2) = inst;
                GUARD(StartCall(_closure(constr), arg0, arg3, _stackbase + arg2, false));
                ci->_discardret = true;
              } else if (constr._type == OT_NATIVECLOSURE) {
                STK(arg2) = inst;
                bool suspend;
                SQObjectPtr ret;
                GUARD(CallNative(_nativeclosure(constr), arg3, _stackbase + arg2, ret, suspend));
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
                for (SQInteger i = 0; i < arg3; i++) Push(STK(arg2 + i));
                SQObjectPtr ret;
                if (!Call(mm, arg3 + 1, _top - (arg3 + 1), ret, SQFalse)) {
                  Pop(arg3 + 1);
                  THROW_ERR();
                }
                Pop(arg3 + 1);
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
        case _OP_PREPCALLK: {
          SQObjectPtr key = (_i_.op == _OP_PREPCALLK) ? ci->_literals[arg1] : STK(arg1);
          SQObjectPtr o = STK(arg2);
          if (!Get(o, key, temp, false, true)) {
            if (o._type == OT_CLASS && _table(_sharedstate->_class_default_delegate)->Get(key, temp)) {
              STK(arg3) = o;
              TARGET = temp;
              continue;
            }
            Raise_IdxError(key);
            THROW_ERR();
          }
          STK(arg3) = (o._type == OT_CLASS) ? STK(0) : o;
          TARGET = temp;
          continue;
        }
        case _OP_GETK: {
          SQObjectPtr key = ci->_literals[arg1], o = STK(arg2);
          if (!Get(o, key, temp, false, true)) {
            Raise_IdxError(key);
            THROW_ERR();
          }
          TARGET = temp;
          continue;
        }
        case _OP_MOVE:
          TARGET = STK(arg1);
          continue;
        case _OP_NEWSLOT:
          GUARD(NewSlot(STK(arg1), STK(arg2), STK(arg3), false));
          if (arg0 != arg3) TARGET = STK(arg3);
          continue;
        case _OP_DELETE: {
          SQObjectPtr res;
          GUARD(DeleteSlot(STK(arg1), STK(arg2), res));
          TARGET = res;
          continue;
        }
        case _OP_SET: {
          SQObjectPtr key = STK(arg2);
          if (!Set(STK(arg1), key, STK(arg3), true)) {
            Raise_IdxError(key);
            THROW_ERR();
          }
          if (arg0 != arg3) TARGET = STK(arg3);
          continue;
        }
        case _OP_GET: {
          SQObjectPtr key = STK(arg2), o = STK(arg1);
          if (!Get(o, key, temp, false, true)) {
            Raise_IdxError(key);
            THROW_ERR();
          }
          TARGET = temp;
          continue;
        }
        case _OP_EQ:
          TARGET = IsEqual(STK(arg2), arg3 ? ci->_literals[arg1] : STK(arg1));
          continue;
        case _OP_NE:
          TARGET = !IsEqual(STK(arg2), arg3 ? ci->_literals[arg1] : STK(arg1));
          continue;
        case _OP_ARITH: {
          const SQObjectPtr& o1 = STK(arg2);
          const SQObjectPtr& o2 = STK(arg1);
          if (o1._type == OT_INTEGER && o2._type == OT_INTEGER && arg3 != '/' && arg3 != '%') {
            uint32_t a = static_cast<uint32_t>(_integer(o1)), b = static_cast<uint32_t>(_integer(o2));
            uint32_t r = arg3 == '+' ? a + b : arg3 == '-' ? a - b : a * b;
            TARGET = static_cast<SQInteger>(r);
            continue;
          }
          SQObjectPtr res;
          GUARD(ArithOp(arg3, res, o1, o2));
          TARGET = res;
          continue;
        }
        case _OP_BITW: {
          SQObjectPtr res;
          GUARD(BitwOp(arg3, res, STK(arg2), STK(arg1)));
          TARGET = res;
          continue;
        }
        case _OP_RETURN: {
          if (ci->_generator) ci->_generator->Kill();
          SQObjectPtr retval;
          if (arg0 != 0xFF) retval = STK(arg1);
          if (_debughook._type != OT_NULL && !_debughook_running) {
            for (SQInteger i = 0; i < ci->_ncalls; i++) CallDebugHook('r');
          }
          bool root = ci->_root;
          SQInteger target = ci->_discardret ? -1 : ci->_target;
          LeaveFrame();
          if (root) {
            outres = std::move(retval);
            return true;
          }
          if (target != -1) STK(target) = std::move(retval);
          continue;
        }
        case _OP_LOADNULLS:
          for (SQInteger n = 0; n < arg1; n++) STK(arg0 + n).Null();
          continue;
        case _OP_LOADROOTTABLE:
          TARGET = _roottable;
          continue;
        case _OP_LOADBOOL:
          TARGET = (arg1 != 0);
          continue;
        case _OP_DMOVE:
          STK(arg0) = STK(arg1);
          STK(arg2) = STK(arg3);
          continue;
        case _OP_JMP:
          ci->_ip += arg1;
          continue;
        case _OP_JNZ:
          if (!IsFalse(STK(arg0))) ci->_ip += arg1;
          continue;
        case _OP_JZ:
          if (IsFalse(STK(arg0))) ci->_ip += arg1;
          continue;
        case _OP_LOADFREEVAR:
          TARGET = _closure(ci->_closure)->_outervalues[static_cast<size_t>(arg1)];
          continue;
        case _OP_VARGC:
          TARGET = static_cast<SQInteger>(ci->_vargs_size);
          continue;
        case _OP_GETVARGV: {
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
          TARGET = SQObjectPtr(SQTable::Create(_sharedstate, arg1 < 0 ? 0 : (arg1 > 65536 ? 65536 : arg1)));
          continue;
        case _OP_NEWARRAY: {
          SQArray* a = SQArray::Create(_sharedstate, 0);
          if (arg1 > 0) a->_values.reserve(static_cast<size_t>(arg1 > 1024 ? 1024 : arg1));
          TARGET = SQObjectPtr(a);
          continue;
        }
        case _OP_APPENDARRAY: {
          if (STK(arg0)._type != OT_ARRAY) {
            Raise_Error("internal VM error");
            THROW_ERR();
          }
          SQObjectPtr val = arg3 != 0 ? ci->_literals[arg1] : STK(arg1);
          _array(STK(arg0))->Append(val);
          continue;
        }
        case _OP_GETPARENT: {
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
          TARGET = temp;
          continue;
        }
        case _OP_COMPARITH: {
          SQObjectPtr res;
          GUARD(DerefInc(arg3, res, STK((static_cast<uint32_t>(arg1) >> 16) & 0xFF), STK(arg2),
                         STK(arg1 & 0xFFFF), false));
          TARGET = res;
          continue;
        }
        case _OP_COMPARITHL: {
          if (STK(arg1)._type == OT_INTEGER && STK(arg2)._type == OT_INTEGER && arg3 != '/' && arg3 != '%') {
            uint32_t a = static_cast<uint32_t>(_integer(STK(arg1)));
            uint32_t b = static_cast<uint32_t>(_integer(STK(arg2)));
            SQInteger r = static_cast<SQInteger>(arg3 == '+' ? a + b : arg3 == '-' ? a - b : a * b);
            STK(arg1) = r;
            TARGET = r;
            continue;
          }
          SQObjectPtr res;
          GUARD(ArithOp(arg3, res, STK(arg1), STK(arg2)));
          STK(arg1) = res;
          TARGET = res;
          continue;
        }
        case _OP_INC:
        case _OP_PINC: {
          SQObjectPtr res, incr(static_cast<SQInteger>(static_cast<int8_t>(arg3)));
          GUARD(DerefInc('+', res, STK(arg1), STK(arg2), incr, _i_.op == _OP_PINC));
          TARGET = res;
          continue;
        }
        case _OP_INCL:
        case _OP_PINCL: {
          SQObjectPtr old = STK(arg1), res, incr(static_cast<SQInteger>(static_cast<int8_t>(arg3)));
          if (old._type == OT_INTEGER) {
            res = static_cast<SQInteger>(static_cast<uint32_t>(_integer(old)) +
                                         static_cast<uint32_t>(_integer(incr)));
          } else {
            GUARD(ArithOp('+', res, old, incr));
          }
          STK(arg1) = res;
          TARGET = (_i_.op == _OP_PINCL) ? old : res;
          continue;
        }
        case _OP_CMP: {
          const SQObjectPtr& o1 = STK(arg2);
          const SQObjectPtr& o2 = STK(arg1);
          if (o1._type == OT_INTEGER && o2._type == OT_INTEGER) {
            SQInteger r = static_cast<SQInteger>(static_cast<uint32_t>(_integer(o1)) -
                                                 static_cast<uint32_t>(_integer(o2)));
            bool b = arg3 == CMP_G ? r > 0 : arg3 == CMP_GE ? r >= 0 : arg3 == CMP_L ? r < 0 : r <= 0;
            TARGET = b;
            continue;
          }
          SQObjectPtr res;
          GUARD(CmpOp(arg3, SQObjectPtr(o1), SQObjectPtr(o2), res));
          TARGET = res;
          continue;
        }
        case _OP_EXISTS: {
          SQObjectPtr o = STK(arg1), k = STK(arg2);
          TARGET = Get(o, k, temp, true, false);
          continue;
        }
        case _OP_INSTANCEOF: {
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
          if (IsFalse(STK(arg2))) {
            TARGET = STK(arg2);
            ci->_ip += arg1;
          }
          continue;
        case _OP_OR:
          if (!IsFalse(STK(arg2))) {
            TARGET = STK(arg2);
            ci->_ip += arg1;
          }
          continue;
        case _OP_NEG: {
          SQObjectPtr res;
          GUARD(NegOp(res, STK(arg1)));
          TARGET = res;
          continue;
        }
        case _OP_NOT:
          TARGET = IsFalse(STK(arg1));
          continue;
        case _OP_BWNOT:
          if (STK(arg1)._type == OT_INTEGER) {
            TARGET = static_cast<SQInteger>(~_integer(STK(arg1)));
            continue;
          }
          Raise_Error(sq_fmt("attempt to perform a bitwise op on a %s", sq_u16(GetTypeName(STK(arg1)))));
          THROW_ERR();
        case _OP_CLOSURE: {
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
                nc->_outervalues.push_back(v);
                break;
              }
            }
          }
          for (SQInteger r : f->_defaultparams) nc->_defaultparams.push_back(STK(r));
          TARGET = ncp;
          continue;
        }
        case _OP_YIELD: {
          if (!ci->_generator) {
            Raise_Error("internal VM error");
            THROW_ERR();
          }
          SQGenerator* gen = ci->_generator;
          SQObjectPtr genkeep(gen);
          SQObjectPtr retval;
          if (arg0 != 0xFF) retval = STK(arg1);
          SQInteger size = _closure(ci->_closure)->Proto()->_stacksize;
          gen->_stack.assign(_stack.begin() + _stackbase, _stack.begin() + _stackbase + size);
          gen->_vargsstack.assign(_vargsstack.begin() + ci->_vargs_base,
                                  _vargsstack.begin() + ci->_vargs_base + ci->_vargs_size);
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
          if (target != -1) STK(target) = std::move(retval);
          continue;
        }
        case _OP_RESUME: {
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
        case _OP_FOREACH: {
          SQInteger jump;
          SQInteger ntraps = 0;
          GUARD(ForEachStep(arg0, arg2, jump, ntraps));
          traps += ntraps;
          if (jump == 1) {
            ci->_ip += 1;
          } else if (jump == 2) {
            ci->_ip += arg1;
          }
          continue;
        }
        case _OP_POSTFOREACH:
          if (STK(arg0)._type == OT_GENERATOR && _generator(STK(arg0))->_state == SQGenerator::eDead) {
            ci->_ip += (arg1 - 1);
          }
          continue;
        case _OP_DELEGATE:
          GUARD(SetDelegate(STK(arg1), STK(arg2)));
          TARGET = STK(arg1);
          continue;
        case _OP_CLONE: {
          SQObjectPtr res;
          GUARD(Clone(STK(arg1), res));
          TARGET = res;
          continue;
        }
        case _OP_TYPEOF: {
          SQObjectPtr res;
          TypeOf(STK(arg1), res);
          TARGET = res;
          continue;
        }
        case _OP_PUSHTRAP: {
          SQExceptionTrap t;
          t._stackbase = _stackbase;
          t._stacksize = _top;
          t._ip = ci->_ip + arg1;
          t._extarget = arg0;
          _etraps.push_back(t);
          traps++;
          ci->_etraps++;
          continue;
        }
        case _OP_POPTRAP:
          for (SQInteger i = 0; i < arg0 && ci->_etraps > 0; i++) {
            _etraps.pop_back();
            traps--;
            ci->_etraps--;
          }
          continue;
        case _OP_THROW:
          Raise_Error(SQObjectPtr(STK(arg0)));
          THROW_ERR();
        case _OP_CLASS: {
          SQObjectPtr res;
          GUARD(ClassOp(res, arg1, arg2));
          TARGET = res;
          continue;
        }
        case _OP_NEWSLOTA: {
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
        default:
          Raise_Error("internal VM error");
          THROW_ERR();
      }
    }

  exception_trap : {
    SQObjectPtr currerror = _lasterror;
    SQInteger last_top = _top;
    if (_sharedstate->_notifyallexceptions || (!traps && raiseerror)) CallErrorHandler(currerror);
    while (ci && _callsstack.size() > entrydepth) {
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
    _lasterror = currerror;
    return false;
  }
  } catch (...) {
    // A host exception leaves this run of the interpreter: drop its frames and traps.
    while (ci && _callsstack.size() > entrydepth) {
      if (ci->_generator) ci->_generator->Kill();
      for (SQInteger i = 0; i < ci->_etraps && !_etraps.empty(); i++) _etraps.pop_back();
      ci->_etraps = 0;
      bool root = ci->_root;
      LeaveFrame();
      if (root) break;
    }
    _suspended = false;
    throw;
  }
}

bool SQVM::ResumeGenerator(SQGenerator* gen, SQInteger target, SQInteger& ntraps) {
  ntraps = 0;
  if (gen->_state == SQGenerator::eDead) {
    Raise_Error("resuming dead generator");
    return false;
  }
  if (gen->_state == SQGenerator::eRunning) {
    Raise_Error("resuming active generator");
    return false;
  }
  SQObjectPtr keep(gen);
  SQClosure* c = _closure(gen->_closure);
  SQInteger size = static_cast<SQInteger>(gen->_stack.size());
  SQInteger newbase = _top;
  GrowStack(newbase + size + MIN_STACK_OVERHEAD);
  SQInteger prevtop = _top - _stackbase, prevbase = _stackbase;
  CallInfo* lc = PushCallInfo();
  lc->_prevstkbase = newbase - prevbase;
  lc->_prevtop = prevtop;
  lc->_target = target;
  lc->_closure = gen->_closure;
  lc->_literals = c->Proto()->_literals.data();
  lc->_ip = gen->_ip;
  lc->_generator = gen;
  lc->_genref = keep;
  lc->_etraps = static_cast<SQInteger>(gen->_etraps.size());
  for (auto& t : gen->_etraps) {
    SQExceptionTrap nt = t;
    nt._stackbase += newbase;
    nt._stacksize += newbase;
    _etraps.push_back(nt);
  }
  ntraps = lc->_etraps;
  for (SQInteger i = 0; i < size; i++) _stack[newbase + i] = std::move(gen->_stack[static_cast<size_t>(i)]);
  lc->_vargs_size = static_cast<SQInteger>(gen->_vargsstack.size());
  lc->_vargs_base = static_cast<SQInteger>(_vargsstack.size());
  for (auto& v : gen->_vargsstack) _vargsstack.push_back(std::move(v));
  gen->_stack.clear();
  gen->_vargsstack.clear();
  gen->_etraps.clear();
  gen->_state = SQGenerator::eRunning;
  _stackbase = newbase;
  _top = newbase + size;
  return true;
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
