// The base-library globals: print, assert, type, array, the root/const table accessors, the error
// handler and debug hook setters, getstackinfos, compilestring, newthread, suspend, collectgarbage
// and dummy.
#include "squirrel/sqbaselib.h"

#include "squirrel/sqarray.h"
#include "squirrel/sqclosure.h"
#include "squirrel/sqfuncproto.h"
#include "squirrel/sqvm.h"

namespace {

using namespace sqbase;

// Like seterrorhandler, it hands the top value, the hook argument, to the VM.
SQInteger base_seterrorhandler(HSQUIRRELVM v) {
  // The handler is the top value; a value of another type is ignored by the VM.
  sq_seterrorhandler(v);
  return 0;
}

SQInteger base_setdebughook(HSQUIRRELVM v) {
  sq_setdebughook(v);
  return 0;
}

SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
  // Only a null argument turns debug info off; any other value, false included, turns it on.
  sq_enabledebuginfo(v, sq_gettype(v, 2) != OT_NULL ? SQTrue : SQFalse);
  return 0;
}

SQInteger base_getstackinfos(HSQUIRRELVM v) {
  // A float level is truncated and other non-numbers count as 0. A negative level, or one
  // sq_stackinfos rejects, returns no value instead of a table.
  SQInteger level = toInt(v, 2);
  SQStackInfos si{};
  if (level < 0 || SQ_FAILED(sq_stackinfos(v, level, &si))) return 0;
  const SQChar* fn = si.funcname ? si.funcname : u"unknown";
  const SQChar* src = si.source ? si.source : u"unknown";
  // The table stays directly below each key and value pushed above it, so every sq_newslot finds
  // it at -3.
  sq_newtable(v);
  sq_pushstring(v, u"func", -1);
  sq_pushstring(v, fn, -1);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"src", -1);
  sq_pushstring(v, src, -1);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"line", -1);
  sq_pushinteger(v, si.line);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"locals", -1);
  // The stack now holds the outer table, the "locals" key and this inner table, which the last
  // sq_newslot stores under that key.
  sq_newtable(v);
  for (SQUnsignedInteger seq = 0;; ++seq) {
    // Locals are read by increasing index until sq_getlocal returns no name.
    const SQChar* name = sq_getlocal(v, static_cast<SQUnsignedInteger>(level), seq);
    if (!name) break;
    // sq_getlocal pushed the value: key below it, then store into the locals table.
    sq_pushstring(v, name, -1);
    // The stack is now locals table, value, name, value copy. sq_newslot at -4 reaches the locals
    // table and pops the name and the copy, and the pop then removes the original value.
    sq_push(v, -2);
    sq_newslot(v, -4, SQFalse);
    sq_pop(v, 1);
  }
  sq_newslot(v, -3, SQFalse);
  return 1;
}

SQInteger base_getroottable(HSQUIRRELVM v) {
  sq_pushroottable(v);
  return 1;
}

SQInteger base_setroottable(HSQUIRRELVM v) {
  // The argument is the top slot: setting pops it, so the call yields null.
  if (SQ_FAILED(sq_setroottable(v))) return SQ_ERROR;
  return 0;
}

SQInteger base_getconsttable(HSQUIRRELVM v) {
  sq_pushconsttable(v);
  return 1;
}

// Like setroottable, the argument is popped when it is set, so the call yields null.
SQInteger base_setconsttable(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_setconsttable(v))) return SQ_ERROR;
  return 0;
}

SQInteger base_assert(HSQUIRRELVM v) {
  SQBool b = SQFalse;
  sq_tobool(v, 2, &b);
  if (!b) return sq_throwerror(v, u"assertion failed");
  return 0;
}

SQInteger base_print(HSQUIRRELVM v) {
  SQPRINTFUNCTION pf = sq_getprintfunc(v);
  // Pushes the argument's string form. Passing it through "%s" keeps any % in it from being read
  // as a format directive; with no print function nothing is printed.
  sq_tostring(v, 2);
  const SQChar* s = nullptr;
  if (pf && SQ_SUCCEEDED(sq_getstring(v, -1, &s))) pf(v, u"%s", s);
  return 0;
}

SQInteger base_compilestring(HSQUIRRELVM v) {
  const SQChar* src = nullptr;
  const SQChar* name = u"unnamedbuffer";
  sq_getstring(v, 2, &src);
  // The length is taken from the string object itself, not from a terminator.
  SQInteger size = sq_getsize(v, 2);
  // An optional third argument replaces the default buffer name.
  if (sq_gettop(v) > 2) sq_getstring(v, 3, &name);
  if (SQ_FAILED(sq_compilebuffer(v, src, size, name, SQFalse))) return SQ_ERROR;
  return 1;
}

SQInteger base_newthread(HSQUIRRELVM v) {
  // A native closure or a non-closure gives 0, so the stack starts at the minimum. For example,
  // stacksize 3 gives 8, which is raised to 12; stacksize 10 gives 22.
  SQInteger stacksize = closureStackSize(v, 2);
  HSQUIRRELVM t = sq_newthread(v, stacksize * 2 + 2 < 12 ? 12 : stacksize * 2 + 2);
  // The thread is now on top of v's stack; its function goes to the bottom of the thread's stack.
  sq_move(t, v, 2);
  return 1;
}

// The result is used as the native's return code as it stands. As a leaf, it goes through
// CallLeafNative rather than the frame path of CallNative.
SQInteger base_suspend(HSQUIRRELVM v) { return sq_suspendvm(v); }

SQInteger base_array(HSQUIRRELVM v) {
  // The size goes through toInt: 2.7 gives 2, and -0.5 gives 0 and an empty array. 1e10 is outside
  // the range, becomes INT32_MIN and fails as a negative size.
  SQInteger size = toInt(v, 2);
  if (size < 0) return sq_throwerror(v, u"negative size");
  SQObjectPtr fill;
  if (sq_gettop(v) > 2) fill = stack_get(v, 3);
  sq_newarray(v, 0);
  // The array is created empty, then sized in one step with the fill value, which is null when no
  // third argument is given.
  _array(stack_get(v, -1))->Resize(size, fill);
  return 1;
}

SQInteger base_type(HSQUIRRELVM v) {
  // Both closure kinds report "function" here, because typeName folds them together.
  sq_pushstring(v, typeName(sq_gettype(v, 2)), -1);
  return 1;
}

SQInteger base_dummy(HSQUIRRELVM) { return 0; }

SQInteger base_collectgarbage(HSQUIRRELVM v) {
  sq_pushinteger(v, sq_collectgarbage(v));
  return 1;
}

// Registration order decides where each global lands in the root table, and so its iteration order.
const SQRegFunction kBaseFuncs[] = {
    {u"seterrorhandler", base_seterrorhandler, 2, nullptr},
    {u"setdebughook", base_setdebughook, 2, nullptr},
    {u"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
    {u"getstackinfos", base_getstackinfos, 2, u".n"},
    {u"getroottable", base_getroottable, 1, nullptr},
    {u"setroottable", base_setroottable, 2, nullptr},
    {u"getconsttable", base_getconsttable, 1, nullptr},
    {u"setconsttable", base_setconsttable, 2, nullptr},
    {u"assert", base_assert, 2, nullptr},
    {u"print", base_print, 2, nullptr},
    {u"compilestring", base_compilestring, -2, u".ss"},
    {u"newthread", base_newthread, 2, u".c"},
    {u"suspend", base_suspend, -1, nullptr},
    {u"array", base_array, -2, u".n"},
    {u"type", base_type, 2, nullptr},
    {u"dummy", base_dummy, 0, nullptr},
    {u"collectgarbage", base_collectgarbage, 1, u"t"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void sq_base_register(HSQUIRRELVM v) {
  // The list ends at the entry whose name is null.
  for (const SQRegFunction* f = kBaseFuncs; f->name; ++f) {
    sq_pushstring(v, f->name, -1);
    // Each native starts with no outer values. A positive parameter count must match exactly and a
    // negative one is a minimum, both including `this`: print (2) takes exactly one argument and
    // array (-2) at least one.
    sq_newclosure(v, f->f, 0);
    // suspend only reads the VM's state and the native-call count, which its leaf call keeps too: it
    // needs no frame record, and the interpreter takes its request to suspend from the leaf call.
    if (f->f == base_suspend) _nativeclosure(stack_get(v, -1))->_leaf = true;
    // The typemask has one letter per parameter, `this` first. "." accepts anything, so ".n" needs
    // a numeric first argument, and collectgarbage's "t" needs `this` to be a table.
    sq_setparamscheck(v, f->nparamscheck, f->typemask);
    sq_setnativeclosurename(v, -1, f->name);
    // The key and closure sit above the target table, at -3. sq_newslot pops both, leaving the
    // stack as it was for the next entry.
    sq_newslot(v, -3, SQFalse);
  }
  // Four constants follow in the same pattern; the three sizes are in bytes, taken by sizeof on
  // this build's types.
  sq_pushstring(v, u"_version_", -1);
  sq_pushstring(v, u"Squirrel 2.2.5 stable", -1);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"_charsize_", -1);
  sq_pushinteger(v, static_cast<SQInteger>(sizeof(SQChar)));
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"_intsize_", -1);
  sq_pushinteger(v, static_cast<SQInteger>(sizeof(SQInteger)));
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"_floatsize_", -1);
  sq_pushinteger(v, static_cast<SQInteger>(sizeof(SQFloat)));
  sq_newslot(v, -3, SQFalse);
}

namespace sqbase {

SQInteger truncToInt(double d) {
  // The negated test also rejects NaN, since every comparison with NaN is false. Inside the range,
  // 3.9 gives 3, -3.9 gives -3, and -2147483648.5 truncates to INT32_MIN.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<SQInteger>(d);
}

SQInteger toInt(HSQUIRRELVM v, SQInteger idx) {
  switch (sq_gettype(v, idx)) {
    case OT_INTEGER: {
      SQInteger n = 0;
      sq_getinteger(v, idx, &n);
      return n;
    }
    case OT_FLOAT: {
      SQFloat f = 0;
      sq_getfloat(v, idx, &f);
      return truncToInt(f);
    }
    case OT_BOOL: {
      SQBool b = SQFalse;
      sq_getbool(v, idx, &b);
      return b ? 1 : 0;
    }
    default:
      return 0;
  }
}

const SQChar* typeName(SQObjectType t) {
  switch (t) {
    case OT_NULL:
      return u"null";
    case OT_INTEGER:
      return u"integer";
    case OT_FLOAT:
      return u"float";
    case OT_BOOL:
      return u"bool";
    case OT_STRING:
      return u"string";
    case OT_TABLE:
      return u"table";
    case OT_ARRAY:
      return u"array";
    case OT_USERDATA:
    case OT_USERPOINTER:
      return u"userdata";
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_FUNCPROTO:
      return u"function";
    case OT_GENERATOR:
      return u"generator";
    case OT_THREAD:
      return u"thread";
    case OT_CLASS:
      return u"class";
    case OT_INSTANCE:
      return u"instance";
    case OT_WEAKREF:
      return u"weakref";
  }
  return u"unknown";
}

bool arrayPushRaw(HSQUIRRELVM v, SQInteger arr, SQInteger i) {
  HSQOBJECT o;
  // Rejects a failed lookup, a non-array and any index outside 0..Size()-1. sq_throwerror's
  // negative result turns into false.
  if (SQ_FAILED(sq_getstackobj(v, arr, &o)) || o._type != OT_ARRAY || i < 0 || i >= _array(o)->Size())
    return sq_throwerror(v, u"index out of range") >= 0;
  sq_pushobject(v, _array(o)->_values[static_cast<size_t>(i)]);
  return true;
}

bool arrayPushValue(HSQUIRRELVM v, SQInteger arr, SQInteger i) {
  HSQOBJECT o;
  SQObjectPtr val;
  // Get does the bounds check, and it also replaces a stored weak reference with its target.
  if (SQ_FAILED(sq_getstackobj(v, arr, &o)) || o._type != OT_ARRAY || !_array(o)->Get(i, val))
    return sq_throwerror(v, u"index out of range") >= 0;
  sq_pushobject(v, val);
  return true;
}

bool arrayExtend(HSQUIRRELVM v, SQInteger dst, SQInteger src) {
  HSQOBJECT d, o;
  if (SQ_FAILED(sq_getstackobj(v, dst, &d)) || SQ_FAILED(sq_getstackobj(v, src, &o)) || d._type != OT_ARRAY ||
      o._type != OT_ARRAY)
    return sq_throwerror(v, u"wrong argument type") >= 0;
  // Copied first, so that extending an array with itself doubles it once.
  std::vector<SQObjectPtr> items = _array(o)->_values;
  std::vector<SQObjectPtr>& target = _array(d)->_values;
  target.insert(target.end(), items.begin(), items.end());
  return true;
}

SQInteger closureStackSize(HSQUIRRELVM v, SQInteger idx) {
  HSQOBJECT o;
  if (SQ_FAILED(sq_getstackobj(v, idx, &o)) || o._type != OT_CLOSURE) return 0;
  return _closure(o)->Proto()->_stacksize;
}

namespace {

// Both helpers expect the target table on top of the stack and leave it there.
void newSlot(HSQUIRRELVM v, const SQChar* key, const tagSQObject& val) {
  sq_pushstring(v, key, -1);
  sq_pushobject(v, val);
  sq_newslot(v, -3, SQFalse);
}

void newSlotBool(HSQUIRRELVM v, const SQChar* key, bool b) {
  sq_pushstring(v, key, -1);
  sq_pushbool(v, b ? SQTrue : SQFalse);
  sq_newslot(v, -3, SQFalse);
}

}  // namespace

// A failed lookup returns false without raising an error. Any type other than the two closure
// kinds raises "wrong argument type".
bool pushClosureInfos(HSQUIRRELVM v, SQInteger idx) {
  HSQOBJECT o;
  if (SQ_FAILED(sq_getstackobj(v, idx, &o))) return false;
  if (o._type == OT_CLOSURE) {
    const SQFunctionProto* f = _closure(o)->Proto();
    sq_newtable(v);
    newSlotBool(v, u"native", false);
    newSlot(v, u"name", f->_name);
    newSlot(v, u"src", f->_sourcename);
    sq_pushstring(v, u"parameters", -1);
    sq_newarray(v, 0);
    // The named parameters come in declaration order, followed by "..." when the function takes
    // varargs.
    for (const SQObjectPtr& p : f->_parameters) {
      sq_pushobject(v, p);
      sq_arrayappend(v, -2);
    }
    if (f->_varparams) {
      sq_pushstring(v, u"...", -1);
      sq_arrayappend(v, -2);
    }
    sq_newslot(v, -3, SQFalse);
    newSlotBool(v, u"varargs", f->_varparams);
    return true;
  }
  if (o._type == OT_NATIVECLOSURE) {
    const SQNativeClosure* nc = _nativeclosure(o);
    sq_newtable(v);
    newSlotBool(v, u"native", true);
    newSlot(v, u"name", nc->_name);
    sq_pushstring(v, u"paramscheck", -1);
    sq_pushinteger(v, nc->_nparamscheck);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, u"typecheck", -1);
    // With no typemask the value is null; otherwise it is one integer mask per checked parameter,
    // in order.
    if (nc->_typecheck.empty()) {
      sq_pushnull(v);
    } else {
      sq_newarray(v, 0);
      for (SQInteger mask : nc->_typecheck) {
        sq_pushinteger(v, mask);
        sq_arrayappend(v, -2);
      }
    }
    sq_newslot(v, -3, SQFalse);
    return true;
  }
  return sq_throwerror(v, u"wrong argument type") >= 0;
}

const SQChar* generatorStatus(HSQUIRRELVM v, SQInteger idx) {
  HSQOBJECT o;
  // Anything but a generator, including an index that fails to resolve, reads as "dead".
  if (SQ_FAILED(sq_getstackobj(v, idx, &o)) || o._type != OT_GENERATOR) return u"dead";
  switch (_generator(o)->_state) {
    case SQGenerator::eRunning:
      return u"running";
    case SQGenerator::eSuspended:
      return u"suspended";
    case SQGenerator::eDead:
      break;
  }
  return u"dead";
}

SQRESULT copyLastError(HSQUIRRELVM v, HSQUIRRELVM from) {
  // Because it returns SQ_ERROR, a native can end with return copyLastError(v, other).
  v->_lasterror = from->_lasterror;
  return SQ_ERROR;
}

}  // namespace sqbase
