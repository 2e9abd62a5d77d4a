// The default delegates: the methods every number, string, table, array, function, generator,
// thread, class, instance and weak reference answers to.
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "squirrel/sqbaselib.h"
#include "squirrel/sqarray.h"
#include "squirrel/sqclass.h"
#include "squirrel/sqtable.h"
#include "squirrel/sqvm.h"

namespace {

using namespace sqbase;

// ---- shared ---------------------------------------------------------------------------------

SQInteger default_tostring(HSQUIRRELVM v) {
  sq_tostring(v, 1);
  return 1;
}

SQInteger default_weakref(HSQUIRRELVM v) {
  sq_weakref(v, 1);
  return 1;
}

SQInteger default_len(HSQUIRRELVM v) {
  SQInteger n = sq_getsize(v, 1);
  if (n < 0) return SQ_ERROR;
  sq_pushinteger(v, n);
  return 1;
}

SQInteger default_clear(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_clear(v, 1))) return SQ_ERROR;
  return 0;
}

// rawin on tables, classes and instances: an own slot or member, nothing inherited. The last error
// is left alone.
SQInteger default_rawin(HSQUIRRELVM v) {
  const SQObjectPtr& self = stack_get(v, 1);
  const SQObjectPtr& key = stack_get(v, 2);
  SQObjectPtr val;
  bool found = false;
  switch (self._type) {
    case OT_TABLE:
      found = _table(self)->Get(key, val);
      break;
    case OT_CLASS:
      found = _class(self)->Get(key, val);
      break;
    case OT_INSTANCE:
      found = _instance(self)->Get(key, val);
      break;
    default:
      break;
  }
  sq_pushbool(v, found ? SQTrue : SQFalse);
  return 1;
}

bool isWhite(SQChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

bool isDigit(SQChar c) { return c >= u'0' && c <= u'9'; }

// Decimal text to double as the C runtime's wide strtod reads it: leading blanks, sign, digits with
// an optional fraction and exponent. Returns false when nothing could be read.
bool parseDouble(const SQChar* s, double& out) {
  const SQChar* p = s;
  while (isWhite(*p)) ++p;
  std::string text;
  if (*p == u'+' || *p == u'-') text += static_cast<char>(*p++);
  bool digits = false;
  while (isDigit(*p)) {
    text += static_cast<char>(*p++);
    digits = true;
  }
  if (*p == u'.') {
    text += '.';
    ++p;
    while (isDigit(*p)) {
      text += static_cast<char>(*p++);
      digits = true;
    }
  }
  if (!digits) return false;
  if (*p == u'e' || *p == u'E') {
    const SQChar* q = p + 1;
    std::string exp = "e";
    if (*q == u'+' || *q == u'-') exp += static_cast<char>(*q++);
    if (isDigit(*q)) {
      while (isDigit(*q)) exp += static_cast<char>(*q++);
      text += exp;
    }
  }
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  out = strtod_l(text.c_str(), nullptr, cLocale);
  return true;
}

// Decimal text to a 32-bit long as the C runtime's wide strtol reads it (base 10): leading blanks,
// sign, digits; out-of-range values clamp. Returns false when no digit was read.
bool parseLong(const SQChar* s, SQInteger& out) {
  const SQChar* p = s;
  while (isWhite(*p)) ++p;
  bool neg = false;
  if (*p == u'+' || *p == u'-') neg = *p++ == u'-';
  if (!isDigit(*p)) return false;
  int64_t acc = 0;
  for (; isDigit(*p); ++p) {
    acc = acc * 10 + (*p - u'0');
    if (acc > 2147483648LL) acc = 2147483648LL;  // keeps the clamp without overflowing
  }
  if (neg) acc = -acc;
  if (acc > INT32_MAX) acc = INT32_MAX;
  if (acc < INT32_MIN) acc = INT32_MIN;
  out = static_cast<SQInteger>(acc);
  return true;
}

bool hasDot(const SQChar* s) {
  for (; *s; ++s)
    if (*s == u'.') return true;
  return false;
}

// Parses a string for tointeger/tofloat: with a '.' anywhere as a float, otherwise as a long.
bool stringToNumber(const SQChar* s, bool& isFloat, SQInteger& i, double& f) {
  isFloat = hasDot(s);
  if (isFloat) return parseDouble(s, f);
  return parseLong(s, i);
}

// Adjusts slice bounds: negatives count from the end, end defaults to the length.
SQInteger sliceBounds(HSQUIRRELVM v, SQInteger len, SQInteger& start, SQInteger& end) {
  start = 0;
  end = len;
  SQInteger top = sq_gettop(v);
  if (top > 1) start = toInt(v, 2);
  if (top > 2) end = toInt(v, 3);
  if (start < 0) start += len;
  if (end < 0) end += len;
  if (end < start) return sq_throwerror(v, u"wrong indexes");
  if (end > len) return sq_throwerror(v, u"slice out of range");
  return SQ_OK;
}

// ---- number ---------------------------------------------------------------------------------

SQInteger number_tointeger(HSQUIRRELVM v) {
  sq_pushinteger(v, toInt(v, 1));
  return 1;
}

SQInteger number_tofloat(HSQUIRRELVM v) {
  SQFloat f = 0;
  if (sq_gettype(v, 1) == OT_BOOL) {
    SQBool b = SQFalse;
    sq_getbool(v, 1, &b);
    f = b ? 1.0f : 0.0f;
  } else {
    sq_getfloat(v, 1, &f);
  }
  sq_pushfloat(v, f);
  return 1;
}

SQInteger number_tochar(HSQUIRRELVM v) {
  SQInteger n = toInt(v, 1);
  SQChar c = static_cast<SQChar>(static_cast<SQUnsignedInteger>(n) & 0xFFFF);
  sq_pushstring(v, &c, 1);
  return 1;
}

// ---- string ---------------------------------------------------------------------------------

// A string method's self (index 1). Its type mask lets only strings through a call, so this is the
// string read in place; null for anything else, which selfTypeError then reports as sq_getstring does.
const SQString* selfString(HSQUIRRELVM v) {
  const SQObjectPtr& o = stack_get(v, 1);
  return o._type == OT_STRING ? _string(o) : nullptr;
}

__attribute__((noinline, cold)) SQInteger selfTypeError(HSQUIRRELVM v) {
  const SQChar* s = nullptr;
  return SQ_FAILED(sq_getstring(v, 1, &s)) ? SQ_ERROR : 0;
}

SQInteger string_tointeger(HSQUIRRELVM v) {
  const SQChar* s = nullptr;
  if (SQ_FAILED(sq_getstring(v, 1, &s))) return SQ_ERROR;
  bool isFloat = false;
  SQInteger i = 0;
  double f = 0;
  if (!stringToNumber(s, isFloat, i, f)) return sq_throwerror(v, u"cannot convert the string");
  sq_pushinteger(v, isFloat ? truncToInt(static_cast<SQFloat>(f)) : i);
  return 1;
}

SQInteger string_tofloat(HSQUIRRELVM v) {
  const SQChar* s = nullptr;
  if (SQ_FAILED(sq_getstring(v, 1, &s))) return SQ_ERROR;
  bool isFloat = false;
  SQInteger i = 0;
  double f = 0;
  if (!stringToNumber(s, isFloat, i, f)) return sq_throwerror(v, u"cannot convert the string");
  sq_pushfloat(v, isFloat ? static_cast<SQFloat>(f) : static_cast<SQFloat>(i));
  return 1;
}

SQInteger string_slice(HSQUIRRELVM v) {
  const SQString* str = selfString(v);
  if (!str) return selfTypeError(v);
  const SQChar* s = str->_val;
  SQInteger len = str->_len;
  SQInteger start = 0, end = 0;
  if (SQ_FAILED(sliceBounds(v, len, start, end))) return SQ_ERROR;
  // Bounds still negative after adjustment would read before the text: those units do not exist.
  if (start < 0) start = 0;
  if (end < 0) end = 0;
  sq_pushstring(v, s + start, end - start);
  return 1;
}

SQInteger string_find(HSQUIRRELVM v) {
  const SQString* str = selfString(v);
  const SQObjectPtr& needle = stack_get(v, 2);
  if (!str || needle._type != OT_STRING) return sq_throwerror(v, u"invalid param");
  const SQChar* s = str->_val;
  const SQChar* sub = _stringval(needle);
  SQInteger start = sq_gettop(v) > 2 ? toInt(v, 3) : 0;
  SQInteger len = str->_len;
  if (start < 0 || start >= len) return 0;
  // Both texts end at their first zero unit, as the C string search sees them.
  for (const SQChar* p = s + start; *p; ++p) {
    const SQChar* a = p;
    const SQChar* b = sub;
    while (*b && *a == *b) {
      ++a;
      ++b;
    }
    if (!*b) {
      sq_pushinteger(v, static_cast<SQInteger>(p - s));
      return 1;
    }
  }
  if (!*sub) {
    // An empty needle matches where the search starts, even at the terminating unit.
    sq_pushinteger(v, start);
    return 1;
  }
  return 0;
}

// ASCII letters from first to first + 25 moved by delta; every other unit as it is.
template <SQChar first, int delta>
SQInteger string_changecase(HSQUIRRELVM v) {
  const SQString* str = selfString(v);
  if (!str) return selfTypeError(v);
  const SQChar* s = str->_val;
  SQInteger len = str->_len;
  // Built in the shared scratch buffer (interning copies it out); the source string stays on the stack.
  SQChar* out = v->_sharedstate->GetScratchPad(static_cast<SQInteger>(sizeof(SQChar)) * len);
  for (SQInteger i = 0; i < len; i++) {
    SQChar c = s[i];
    out[i] = static_cast<uint16_t>(c - first) < 26 ? static_cast<SQChar>(c + delta) : c;
  }
  sq_pushstring(v, out, len);
  return 1;
}

SQInteger string_tolower(HSQUIRRELVM v) { return string_changecase<u'A', 32>(v); }

SQInteger string_toupper(HSQUIRRELVM v) { return string_changecase<u'a', -32>(v); }

// ---- table ----------------------------------------------------------------------------------

SQInteger table_rawget(HSQUIRRELVM v) {
  sq_push(v, 2);
  if (SQ_FAILED(sq_rawget(v, 1))) return SQ_ERROR;
  return 1;
}

SQInteger table_rawset(HSQUIRRELVM v) {
  sq_push(v, 2);
  sq_push(v, 3);
  if (SQ_FAILED(sq_rawset(v, 1))) return SQ_ERROR;
  return 0;
}

SQInteger table_rawdelete(HSQUIRRELVM v) {
  sq_push(v, 2);
  if (SQ_FAILED(sq_rawdeleteslot(v, 1, SQTrue))) return SQ_ERROR;
  return 1;
}

// ---- array ----------------------------------------------------------------------------------

SQInteger array_append(HSQUIRRELVM v) {
  // The typemask made `this` an array.
  _array(stack_get(v, 1))->Append(stack_get(v, 2));
  return 0;
}

SQInteger array_extend(HSQUIRRELVM v) { return arrayExtend(v, 1, 2) ? 0 : SQ_ERROR; }

SQInteger array_pop(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_arraypop(v, 1, SQTrue))) return SQ_ERROR;
  return 1;
}

SQInteger array_top(HSQUIRRELVM v) {
  SQInteger n = sq_getsize(v, 1);
  if (n <= 0) return sq_throwerror(v, u"top() on a empty array");
  return arrayPushRaw(v, 1, n - 1) ? 1 : SQ_ERROR;
}

SQInteger array_insert(HSQUIRRELVM v) {
  SQInteger idx = toInt(v, 2);
  sq_push(v, 3);
  if (SQ_FAILED(sq_arrayinsert(v, 1, idx))) return sq_throwerror(v, u"index out of range");
  return 0;
}

SQInteger array_remove(HSQUIRRELVM v) {
  SQInteger idx = toInt(v, 2);
  SQInteger n = sq_getsize(v, 1);
  if (idx < 0 || idx >= n) return sq_throwerror(v, u"idx out of range");
  if (!arrayPushValue(v, 1, idx)) return SQ_ERROR;
  if (SQ_FAILED(sq_arrayremove(v, 1, idx))) return SQ_ERROR;
  return 1;
}

SQInteger array_resize(HSQUIRRELVM v) {
  // The typemask has refused everything but numbers.
  SQInteger size = toInt(v, 2);
  if (size < 0) return sq_throwerror(v, u"negative size");
  SQObjectPtr fill;
  if (sq_gettop(v) > 2) fill = stack_get(v, 3);
  _array(stack_get(v, 1))->Resize(size, fill);
  return 0;
}

SQInteger array_reverse(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_arrayreverse(v, 1))) return SQ_ERROR;
  return 0;
}

SQInteger array_sort(HSQUIRRELVM v) { return arraySort(v, 1, sq_gettop(v) > 1 ? 2 : 0) ? 0 : SQ_ERROR; }

SQInteger array_slice(HSQUIRRELVM v) {
  SQInteger len = sq_getsize(v, 1);
  SQInteger start = 0, end = 0;
  if (SQ_FAILED(sliceBounds(v, len, start, end))) return SQ_ERROR;
  // A start far below zero would make the element count overflow 32 bits.
  const int64_t count = static_cast<int64_t>(end) - static_cast<int64_t>(start);
  if (count > INT32_MAX) return sq_throwerror(v, u"slice out of range");
  sq_newarray(v, static_cast<SQInteger>(count));
  SQInteger dst = sq_gettop(v);
  // Positions before the first element (a start still negative) stay null.
  for (SQInteger i = start < 0 ? 0 : start; i < end; ++i) {
    sq_pushinteger(v, i - start);
    if (!arrayPushValue(v, 1, i)) return SQ_ERROR;
    sq_rawset(v, dst);
  }
  return 1;
}

// ---- function -------------------------------------------------------------------------------

SQInteger closure_callimpl(HSQUIRRELVM v, SQBool raise) {
  if (SQ_FAILED(sq_call(v, sq_gettop(v) - 1, SQTrue, raise))) return SQ_ERROR;
  return 1;
}

SQInteger closure_call(HSQUIRRELVM v) { return closure_callimpl(v, SQTrue); }

SQInteger closure_pcall(HSQUIRRELVM v) { return closure_callimpl(v, SQFalse); }

SQInteger closure_acallimpl(HSQUIRRELVM v, SQBool raise) {
  SQInteger n = sq_getsize(v, 2);
  sq_push(v, 1);
  for (SQInteger i = 0; i < n; ++i)
    if (!arrayPushRaw(v, 2, i)) return SQ_ERROR;
  if (SQ_FAILED(sq_call(v, n, SQTrue, raise))) return SQ_ERROR;
  return 1;
}

SQInteger closure_acall(HSQUIRRELVM v) { return closure_acallimpl(v, SQTrue); }

SQInteger closure_pacall(HSQUIRRELVM v) { return closure_acallimpl(v, SQFalse); }

SQInteger closure_bindenv(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_bindenv(v, 1))) return SQ_ERROR;
  return 1;
}

SQInteger closure_getinfos(HSQUIRRELVM v) { return pushClosureInfos(v, 1) ? 1 : SQ_ERROR; }

// ---- generator ------------------------------------------------------------------------------

SQInteger generator_getstatus(HSQUIRRELVM v) {
  sq_pushstring(v, generatorStatus(v, 1), -1);
  return 1;
}

// ---- thread ---------------------------------------------------------------------------------

SQInteger thread_call(HSQUIRRELVM v) {
  HSQUIRRELVM t = nullptr;
  if (SQ_FAILED(sq_getthread(v, 1, &t))) return SQ_ERROR;
  SQInteger nparams = sq_gettop(v);
  sq_reservestack(t, nparams + 3);
  sq_pushroottable(t);
  for (SQInteger i = 2; i <= nparams; ++i) sq_move(t, v, i);
  if (SQ_SUCCEEDED(sq_call(t, nparams, SQTrue, SQFalse))) {
    sq_move(v, t, -1);
    sq_pop(t, 1);
    return 1;
  }
  return copyLastError(v, t);
}

SQInteger thread_wakeup(HSQUIRRELVM v) {
  HSQUIRRELVM t = nullptr;
  if (SQ_FAILED(sq_getthread(v, 1, &t))) return SQ_ERROR;
  switch (sq_getvmstate(t)) {
    case SQ_VMSTATE_IDLE:
      return sq_throwerror(v, u"cannot wakeup a idle thread");
    case SQ_VMSTATE_RUNNING:
      return sq_throwerror(v, u"cannot wakeup a running thread");
    default:
      break;
  }
  // The value goes straight from this stack into the thread (the thread's stack is another, so the
  // slot stays put), its answer straight back. (A finished thread keeps only its function, so it can be
  // called again.)
  SQObjectPtr ret;
  if (t->WakeUp(sq_gettop(v) > 1 ? &stack_get(v, 2) : nullptr, ret, SQTrue, SQFalse)) {
    v->Push(std::move(ret));
    return 1;
  }
  sq_settop(t, 1);
  return copyLastError(v, t);
}

SQInteger thread_getstatus(HSQUIRRELVM v) {
  HSQUIRRELVM t = nullptr;
  if (SQ_FAILED(sq_getthread(v, 1, &t))) return SQ_ERROR;
  switch (sq_getvmstate(t)) {
    case SQ_VMSTATE_IDLE:
      sq_pushstring(v, u"idle", -1);
      break;
    case SQ_VMSTATE_RUNNING:
      sq_pushstring(v, u"running", -1);
      break;
    case SQ_VMSTATE_SUSPENDED:
      sq_pushstring(v, u"suspended", -1);
      break;
    default:
      return sq_throwerror(v, u"internal VM error");
  }
  return 1;
}

// ---- class, instance, weak reference --------------------------------------------------------

SQInteger class_getattributes(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_getattributes(v, 1))) return SQ_ERROR;
  return 1;
}

SQInteger class_setattributes(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_setattributes(v, 1))) return SQ_ERROR;
  return 1;
}

SQInteger class_instance(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_createinstance(v, 1))) return SQ_ERROR;
  return 1;
}

SQInteger instance_getclass(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_getclass(v, 1))) return SQ_ERROR;
  return 1;
}

SQInteger weakref_ref(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_getweakrefval(v, 1))) return SQ_ERROR;
  return 1;
}

// ---- the lists ------------------------------------------------------------------------------

const SQRegFunction kNumberDelegate[] = {
    {u"tointeger", number_tointeger, 1, u"n|b"}, {u"tofloat", number_tofloat, 1, u"n|b"},
    {u"tostring", default_tostring, 1, u"."},    {u"tochar", number_tochar, 1, u"n|b"},
    {u"weakref", default_weakref, 1, nullptr},   {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kStringDelegate[] = {
    {u"len", default_len, 1, u"s"},
    {u"tointeger", string_tointeger, 1, u"s"},
    {u"tofloat", string_tofloat, 1, u"s"},
    {u"tostring", default_tostring, 1, u"."},
    {u"slice", string_slice, -1, u"snn"},
    {u"find", string_find, -2, u"ssn"},
    {u"tolower", string_tolower, 1, u"s"},
    {u"toupper", string_toupper, 1, u"s"},
    {u"weakref", default_weakref, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kTableDelegate[] = {
    {u"len", default_len, 1, u"t"},           {u"rawget", table_rawget, 2, u"t"},
    {u"rawset", table_rawset, 3, u"t"},       {u"rawdelete", table_rawdelete, 2, u"t"},
    {u"rawin", default_rawin, 2, u"t"},       {u"weakref", default_weakref, 1, nullptr},
    {u"tostring", default_tostring, 1, u"."}, {u"clear", default_clear, 1, u"."},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kArrayDelegate[] = {
    {u"len", default_len, 1, u"a"},
    {u"append", array_append, 2, u"a"},
    {u"extend", array_extend, 2, u"aa"},
    {u"push", array_append, 2, u"a"},
    {u"pop", array_pop, 1, u"a"},
    {u"top", array_top, 1, u"a"},
    {u"insert", array_insert, 3, u"an"},
    {u"remove", array_remove, 2, u"an"},
    {u"resize", array_resize, -2, u"an"},
    {u"reverse", array_reverse, 1, u"a"},
    {u"sort", array_sort, -1, u"ac"},
    {u"slice", array_slice, -1, u"ann"},
    {u"weakref", default_weakref, 1, nullptr},
    {u"tostring", default_tostring, 1, u"."},
    {u"clear", default_clear, 1, u"."},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kClosureDelegate[] = {
    {u"call", closure_call, -1, u"c"},
    {u"pcall", closure_pcall, -1, u"c"},
    {u"acall", closure_acall, 2, u"ca"},
    {u"pacall", closure_pacall, 2, u"ca"},
    {u"weakref", default_weakref, 1, nullptr},
    {u"tostring", default_tostring, 1, u"."},
    {u"bindenv", closure_bindenv, 2, u"c x|y|t"},
    {u"getinfos", closure_getinfos, 1, u"c"},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kGeneratorDelegate[] = {
    {u"getstatus", generator_getstatus, 1, u"g"},
    {u"weakref", default_weakref, 1, nullptr},
    {u"tostring", default_tostring, 1, u"."},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kThreadDelegate[] = {
    {u"call", thread_call, -1, u"v"},          {u"wakeup", thread_wakeup, -1, u"v"},
    {u"getstatus", thread_getstatus, 1, u"v"}, {u"weakref", default_weakref, 1, nullptr},
    {u"tostring", default_tostring, 1, u"."},  {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kClassDelegate[] = {
    {u"getattributes", class_getattributes, 2, u"y."},
    {u"setattributes", class_setattributes, 3, u"y.."},
    {u"rawin", default_rawin, 2, u"y"},
    {u"weakref", default_weakref, 1, nullptr},
    {u"tostring", default_tostring, 1, u"."},
    {u"instance", class_instance, 1, u"y"},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kInstanceDelegate[] = {
    {u"getclass", instance_getclass, 1, u"x"},
    {u"rawin", default_rawin, 2, u"x"},
    {u"weakref", default_weakref, 1, nullptr},
    {u"tostring", default_tostring, 1, u"."},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kWeakRefDelegate[] = {
    {u"ref", weakref_ref, 1, u"r"},
    {u"weakref", default_weakref, 1, nullptr},
    {u"tostring", default_tostring, 1, u"."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool sq_base_leaf(SQFUNCTION f) {
  // The array methods a loop calls on every step, len, and the string and number conversions: none of
  // them calls a script, a metamethod or the host, or looks at the call stack. (tostring may call a
  // metamethod, so it is not among them.)
  return f == array_append || f == array_pop || f == array_top || f == default_len || f == string_slice ||
         f == string_find || f == string_tolower || f == string_toupper || f == string_tointeger ||
         f == string_tofloat || f == number_tointeger || f == number_tofloat || f == number_tochar;
}

SQArrayOp sq_base_arrayop(SQFUNCTION f) {
  if (f == array_append) return kArrayOpAppend;
  if (f == default_len) return kArrayOpLen;
  if (f == array_top) return kArrayOpTop;
  return f == array_pop ? kArrayOpPop : kArrayOpNone;
}

int sq_base_callkind(SQFUNCTION f) {
  if (f == closure_call) return 1;
  return f == closure_pcall ? 2 : 0;
}

const SQRegFunction* sq_base_delegate(SQObjectType t) {
  switch (t) {
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL:
      return kNumberDelegate;
    case OT_STRING:
      return kStringDelegate;
    case OT_TABLE:
      return kTableDelegate;
    case OT_ARRAY:
      return kArrayDelegate;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
      return kClosureDelegate;
    case OT_GENERATOR:
      return kGeneratorDelegate;
    case OT_THREAD:
      return kThreadDelegate;
    case OT_CLASS:
      return kClassDelegate;
    case OT_INSTANCE:
      return kInstanceDelegate;
    case OT_WEAKREF:
      return kWeakRefDelegate;
    default:
      return nullptr;
  }
}
