// The C API over the VM.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "squirrel/compiler/sqcompiler.h"
#include "squirrel/sqarray.h"
#include "squirrel/sqbaselib.h"
#include "squirrel/sqclass.h"
#include "squirrel/sqclosure.h"
#include "squirrel/sqfuncproto.h"
#include "squirrel/sqstring.h"
#include "squirrel/sqtable.h"
#include "squirrel/squserdata.h"
#include "squirrel/sqvm.h"

namespace {

// Records msg as the VM's current error through Raise_Error and returns SQ_ERROR, so callers can
// end with a single `return sq_aux_throwobj(...)`.
SQRESULT sq_aux_throwobj(HSQUIRRELVM v, const std::u16string& msg) {
  v->Raise_Error(msg);
  return SQ_ERROR;
}

// Builds the type-mismatch message only on the failing path. The `%.50s` cuts the printed value of
// `got` to at most 50 characters, so a huge string or container cannot swell the message.
__attribute__((noinline, cold)) SQRESULT sq_aux_typeerror(HSQUIRRELVM v, SQObjectType expected,
                                                          const SQObjectPtr& got) {
  return sq_aux_throwobj(v, sq_fmt("wrong argument type, expected '%s' got '%.50s'",
                                   sq_u16(GetTypeName(expected)), v->PrintObjVal(got, true)));
}

// Expands to an `if` that returns SQ_ERROR from the calling function when the current frame holds
// fewer than `count` slots. It needs the caller's return type to be SQRESULT.
#define sq_aux_paramscheck(v, count)                  \
  if (sq_gettop(v) < (count)) {                       \
    v->Raise_Error("not enough params in the stack"); \
    return SQ_ERROR;                                  \
  }

// Declares a reference named `o` in the caller's scope, bound to the stack slot at idx. If the
// type differs, the caller returns the type error. Code after the macro may assume `o._type ==
// type`.
#define _GETSAFE_OBJ(v, idx, type, o) \
  SQObjectPtr& o = stack_get(v, idx); \
  if ((o)._type != (type)) return sq_aux_typeerror(v, type, o);

}  // namespace

SQInteger SQFunctionProto::GetLine(SQInteger pc) const {
  if (_lineinfos.empty()) return -1;
  // Starts from the first record, so a pc before every recorded op still maps to the first line
  // and not to -1.
  SQInteger line = _lineinfos[0]._line;
  for (const SQLineInfo& li : _lineinfos) {
    if (li._op > pc) break;
    line = li._line;
  }
  return line;
}

// ---- VM and handlers ----------------------------------------------------------------------------

HSQUIRRELVM sq_open(SQInteger initialstacksize) {
  // The shared state is initialised with the main VM before that VM sets up its own stack. After
  // this, each thread made by sq_newthread shares `ss`.
  SQSharedState* ss = new SQSharedState();
  SQVM* v = new SQVM(ss);
  ss->Init(v);
  v->Init(nullptr, initialstacksize);
  // The root table is pushed only so that sq_base_register installs the base library into it. It
  // is popped next, and the new VM starts with an empty frame.
  sq_pushroottable(v);
  sq_base_register(v);
  sq_pop(v, 1);
  return v;
}

// Makes a thread that shares friendvm's shared state. The new thread object is pushed onto
// friendvm's stack, so the caller finds a reference to it there. The new VM's own stack is left
// empty after the base library is registered.
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
  SQSharedState* ss = friendvm->_sharedstate;
  SQVM* v = new SQVM(ss);
  friendvm->Push(SQObjectPtr(v));
  v->Init(friendvm, initialstacksize);
  sq_pushroottable(v);
  sq_base_register(v);
  sq_pop(v, 1);
  return v;
}

// Deletes only the shared state reached from v. No other teardown is done here.
void sq_close(HSQUIRRELVM v) {
  SQSharedState* ss = v->_sharedstate;
  delete ss;
}

// Takes the handler from the top of the stack. Only a closure, a native closure or null is stored
// and popped. Any other value is left on the stack and nothing is reported.
void sq_seterrorhandler(HSQUIRRELVM v) {
  SQObjectPtr& o = stack_get(v, -1);
  if (o._type == OT_CLOSURE || o._type == OT_NATIVECLOSURE || o._type == OT_NULL) {
    v->_errorhandler = o;
    v->Pop();
  }
}

// Same rule as sq_seterrorhandler: a closure, native closure or null becomes the debug hook and is
// popped; any other type leaves the stack unchanged.
void sq_setdebughook(HSQUIRRELVM v) {
  SQObjectPtr& o = stack_get(v, -1);
  if (o._type == OT_CLOSURE || o._type == OT_NATIVECLOSURE || o._type == OT_NULL) {
    v->_debughook = o;
    v->Pop();
  }
}

// The step hook lives in the shared state, so setting it through any thread affects every VM that
// shares that state.
void sq_setstephook(HSQUIRRELVM v, SQSTEPHOOK hook) { v->_sharedstate->_stephook = hook; }

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->_foreignptr = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->_foreignptr; }
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc) { v->_sharedstate->_printfunc = printfunc; }
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return v->_sharedstate->_printfunc; }

// Does not suspend by itself. It only checks the conditions and returns SQ_SUSPEND_FLAG, which the
// native function must return for the VM to suspend. It refuses when already suspended or when the
// native-call depth is not exactly 2.
SQRESULT sq_suspendvm(HSQUIRRELVM v) {
  if (v->_suspended) return sq_throwerror(v, u"cannot suspend an already suspended vm");
  if (v->_nnativecalls != 2) return sq_throwerror(v, u"cannot suspend through native calls/metamethods");
  return SQ_SUSPEND_FLAG;
}

// Resumes a suspended VM. With wakeupret, the value on top of the stack is popped and handed to
// WakeUp as the result of the suspending call. With retval, the value the run ends with is pushed.
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool wakeupret, SQBool retval, SQBool raiseerror, SQBool throwerror) {
  if (!v->_suspended) return sq_throwerror(v, u"cannot resume a vm that is not running any code");
  SQObjectPtr ret, val;
  if (wakeupret) {
    val = v->GetUp(-1);
    v->Pop();
  }
  if (!v->WakeUp(wakeupret ? &val : nullptr, ret, raiseerror, throwerror)) return SQ_ERROR;
  if (retval) v->Push(std::move(ret));
  return SQ_OK;
}

// When _suspended_target is -1 no slot is waiting for a result. Otherwise that slot, relative to
// the current stack base, gets *val, or null when val is absent.
bool SQVM::WakeUp(const SQObjectPtr* val, SQObjectPtr& outres, SQBool raiseerror, SQBool throwerror) {
  if (_suspended_target != -1) {
    if (val) {
      GetAt(_stackbase + _suspended_target) = *val;
    } else {
      GetAt(_stackbase + _suspended_target).Null();
    }
  }
  // The resumed run needs no function: it continues the frames on the call stack.
  if (!Execute(_temp, 0, _top, outres, raiseerror, throwerror ? ET_RESUME_THROW_VM : ET_RESUME_VM))
    return false;
  // Trims the stack only when the run ended without suspending again and no frames remain.
  if (!_suspended && _callsstack.empty()) {
    // Finished: idle, it keeps only its bottom slot.
    while (_top > 1) _stack[--_top].Null();
  }
  return true;
}

// Checks run in order, so a suspended VM reports SUSPENDED even though it still has frames on its
// call stack.
SQInteger sq_getvmstate(HSQUIRRELVM v) {
  if (v->_suspended) return SQ_VMSTATE_SUSPENDED;
  if (!v->_callsstack.empty()) return SQ_VMSTATE_RUNNING;
  return SQ_VMSTATE_IDLE;
}

// ---- compiler glue ------------------------------------------------------------------------------

namespace {
// Read cursor over a compiled byte buffer for sq_readclosure. `bytes` is borrowed and must outlive
// the reader; `pos` counts bytes already handed out.
struct MemReader {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};

// Copies up to `size` bytes from the cursor and advances it. It returns how many were copied, and
// 0 at the end. For example, 10 bytes with pos 8 and size 4 copy 2 bytes and return 2.
SQInteger mem_read(SQUserPointer up, SQUserPointer buf, SQInteger size) {
  MemReader* r = static_cast<MemReader*>(up);
  size_t left = r->bytes->size() - r->pos;
  size_t n = static_cast<size_t>(size) < left ? static_cast<size_t>(size) : left;
  if (n) std::memcpy(buf, r->bytes->data() + r->pos, n);
  r->pos += n;
  return static_cast<SQInteger>(n);
}

// Compiles source text into bytes in memory, then loads them with sq_readclosure. On success that
// call leaves the loaded closure for the caller. On failure nothing is loaded, and the error
// message is raised on v.
SQRESULT compile_source(HSQUIRRELVM v, const std::u16string& src, const SQChar* sourcename,
                        SQBool raiseerror) {
  std::u16string name = sourcename ? std::u16string(sourcename) : std::u16string();
  std::vector<uint8_t> bytes;
  sqc::CompileError err;
  if (!sqc::compileToBytes(src, name, v->_sharedstate->_debuginfo, bytes, err,
                           v->_sharedstate->_consts.get())) {
    // The host's compiler error handler is called only when raiseerror is set and a handler is
    // installed. The error is raised on v either way.
    if (raiseerror && v->_sharedstate->_compilererrorhandler) {
      v->_sharedstate->_compilererrorhandler(v, err.message.c_str(), name.c_str(), err.line, err.column);
    }
    v->Raise_Error(err.message);
    return SQ_ERROR;
  }
  // `r` and `bytes` live on this frame, which stays alive until sq_readclosure has finished
  // reading through mem_read.
  MemReader r{&bytes, 0};
  return sq_readclosure(v, mem_read, &r);
}
}  // namespace

// Pulls characters from `read` until it returns 0, which ends the source. Each returned value is
// cut to one UTF-16 code unit before it is appended.
SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename,
                    SQBool raiseerror) {
  std::u16string src;
  for (;;) {
    SQInteger c = read(p);
    if (c == 0) break;
    src.push_back(static_cast<char16_t>(c));
  }
  return compile_source(v, src, sourcename, raiseerror);
}

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror) {
  // A negative size is treated as an empty buffer, not passed on as a huge unsigned length.
  std::u16string src(s, static_cast<size_t>(size < 0 ? 0 : size));
  return compile_source(v, src, sourcename, raiseerror);
}

// Both flags live in the shared state. The debug-info flag is read by compile_source at compile
// time, so it affects only later compiles.
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { v->_sharedstate->_debuginfo = enable != 0; }
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) {
  v->_sharedstate->_notifyallexceptions = enable != 0;
}
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) {
  v->_sharedstate->_compilererrorhandler = f;
}

// ---- stack --------------------------------------------------------------------------------------

void sq_push(HSQUIRRELVM v, SQInteger idx) {
  // Copies the slot into a local before pushing. Push may grow and move the stack, which would
  // leave a reference into it dangling.
  SQObjectPtr o = stack_get(v, idx);
  v->Push(o);
}
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop) { v->Pop(nelemstopop); }
void sq_poptop(HSQUIRRELVM v) { v->Pop(); }
void sq_remove(HSQUIRRELVM v, SQInteger idx) { v->Remove(idx); }
// Counts slots in the current frame only, measured from the stack base, not from the bottom of the
// whole VM stack.
SQInteger sq_gettop(HSQUIRRELVM v) { return v->_top - v->_stackbase; }

// Shrinks by popping or grows by pushing nulls. For example, top 2 and newtop 5 push 3 nulls,
// while top 5 and newtop 2 pop 3 slots.
void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
  SQInteger top = sq_gettop(v);
  if (top > newtop) {
    sq_pop(v, top - newtop);
  } else {
    while (top++ < newtop) sq_pushnull(v);
  }
}

// Makes room for nsize more slots above the current top without changing the top.
void sq_reservestack(HSQUIRRELVM v, SQInteger nsize) { v->GrowStack(v->_top + nsize); }

// Compares the top value (a) with the one below it (b) through ObjCmp and leaves both on the
// stack. If ObjCmp fails, res stays 0.
SQInteger sq_cmp(HSQUIRRELVM v) {
  SQObjectPtr a = stack_get(v, -1), b = stack_get(v, -2);
  SQInteger res = 0;
  v->ObjCmp(a, b, res);
  return res;
}

// Copies a value from src's stack onto dest's and leaves src unchanged.
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) {
  SQObjectPtr o = stack_get(src, idx);
  dest->Push(o);
}

// ---- creating and pushing values ----------------------------------------------------------------

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
  // Pushes the new userdata and returns its payload pointer. The pointer stays valid only while
  // the userdata is referenced, for example while it stays on the stack.
  SQUserData* ud = SQUserData::Create(v->_sharedstate, static_cast<SQInteger>(size));
  v->Push(SQObjectPtr(ud));
  return ud->_val;
}

void sq_newtable(HSQUIRRELVM v) { v->Push(SQObjectPtr(SQTable::Create(v->_sharedstate, 0))); }
// A negative size is clamped to an empty array.
void sq_newarray(HSQUIRRELVM v, SQInteger size) {
  v->Push(SQObjectPtr(SQArray::Create(v->_sharedstate, size < 0 ? 0 : size)));
}

// Captures the top nfreevars stack values as free variables, then pops them and pushes the
// closure. Reading starts from the top, so with stack [.., a, b] and nfreevars 2 the closure's
// free variables are [b, a].
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
  SQNativeClosure* nc = SQNativeClosure::Create(v->_sharedstate, func);
  SQObjectPtr ncp(nc);
  for (SQUnsignedInteger i = 0; i < nfreevars; i++) {
    nc->_outervalues.push_back(v->GetUp(-1 - static_cast<SQInteger>(i)));
  }
  v->Pop(static_cast<SQInteger>(nfreevars));
  v->Push(ncp);
}

// Acts on the native closure at the top of the stack, which stays there. A null typemask clears
// the type checks. An unparsable mask returns an error after _nparamscheck and _arrayop have
// already changed.
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
  SQObjectPtr& o = stack_get(v, -1);
  if (o._type != OT_NATIVECLOSURE) return sq_throwerror(v, u"native closure expected");
  SQNativeClosure* nc = _nativeclosure(o);
  nc->_nparamscheck = nparamscheck;
  // The interpreter does an array method in place only under the checks it was made with.
  nc->_arrayop = 0;
  if (typemask) {
    std::vector<SQInteger> res;
    if (!sq_compiletypemask(res, typemask)) return sq_throwerror(v, u"invalid typemask");
    nc->_typecheck = res;
  } else {
    nc->_typecheck.clear();
  }
  // SQ_MATCHTYPEMASKSTRING asks for as many parameters as the mask has entries. For example, a
  // mask compiled to 3 entries sets _nparamscheck to 3.
  if (nparamscheck == SQ_MATCHTYPEMASKSTRING)
    nc->_nparamscheck = static_cast<SQInteger>(nc->_typecheck.size());
  return SQ_OK;
}

// Binds a clone of the closure at idx to the environment on top of the stack. The environment is
// held through a weak reference. The original closure at idx is untouched, the environment is
// popped, and the bound clone is pushed in its place.
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  SQObjectPtr env = stack_get(v, -1);
  if (env._type != OT_TABLE && env._type != OT_CLASS && env._type != OT_INSTANCE) {
    return sq_throwerror(v, u"invalid environment");
  }
  SQObjectPtr w(_refcounted(env)->GetWeakRef(env._type));
  SQObjectPtr ret;
  if (o._type == OT_CLOSURE) {
    SQClosure* c = _closure(o)->Clone();
    ret = SQObjectPtr(c);
    c->SetEnv(w);
  } else if (o._type == OT_NATIVECLOSURE) {
    SQNativeClosure* c = _nativeclosure(o)->Clone();
    ret = SQObjectPtr(c);
    c->_env = w;
  } else {
    return sq_throwerror(v, u"the target is not a closure");
  }
  v->Pop();
  v->Push(ret);
  return SQ_OK;
}

// A null pointer pushes a null value, not a string. `len` is passed to GetString unchanged;
// elsewhere in this file -1 is passed for a terminated string.
void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
  if (s) {
    v->Push(SQObjectPtr(v->_sharedstate->GetString(s, len)));
  } else {
    v->Push(SQObjectPtr());
  }
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { v->Push(SQObjectPtr(f)); }
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { v->Push(SQObjectPtr(n)); }
void sq_pushbool(HSQUIRRELVM v, SQBool b) { v->Push(SQObjectPtr(b != 0)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { v->Push(SQObjectPtr(p)); }
void sq_pushnull(HSQUIRRELVM v) { v->Push(SQObjectPtr()); }

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return stack_get(v, idx)._type; }

namespace {
// sq_getsize's error, apart: its message is built only when it happens.
__attribute__((noinline, cold)) SQInteger size_type_error(HSQUIRRELVM v, const SQObjectPtr& o) {
  sq_aux_throwobj(v, sq_fmt("unexpected type %s", sq_u16(GetTypeName(o))));
  return -1;
}
}  // namespace

// Size depends on type: character count for strings, used entries for tables, element count for
// arrays, and the byte payload for userdata. Instances report their class's userdata size, or 0
// with no class. Any other type raises an error and returns -1.
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = stack_get(v, idx);
  switch (o._type) {
    case OT_STRING:
      return _string(o)->_len;
    case OT_TABLE:
      return _table(o)->CountUsed();
    case OT_ARRAY:
      return _array(o)->Size();
    case OT_USERDATA:
      return _userdata(o)->_size;
    case OT_INSTANCE:
      return _instance(o)->_class ? _instance(o)->_class->_udsize : 0;
    case OT_CLASS:
      return _class(o)->_udsize;
    default:
      return size_type_error(v, o);
  }
}

// Pushes the base class, or null for a class with no base.
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  SQClass* b = _class(o)->_base;
  v->Push(b ? SQObjectPtr(b) : SQObjectPtr());
  return SQ_OK;
}

// Expects the instance on top of the stack and the class just below it. Both stay on the stack.
// The check covers the instance's whole class chain.
SQBool sq_instanceof(HSQUIRRELVM v) {
  SQObjectPtr& inst = stack_get(v, -1);
  SQObjectPtr& cl = stack_get(v, -2);
  if (inst._type != OT_INSTANCE || cl._type != OT_CLASS) {
    return static_cast<SQBool>(sq_throwerror(v, u"invalid param type"));
  }
  return _instance(inst)->InstanceOf(_class(cl)) ? SQTrue : SQFalse;
}

// Converts through the VM's ToString and pushes the result; the original slot is not replaced.
void sq_tostring(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx), res;
  v->ToString(o, res);
  v->Push(res);
}

// Uses the script's truthiness rule (IsFalse), so any non-false value, not only a bool, gives
// SQTrue.
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
  *b = SQVM::IsFalse(stack_get(v, idx)) ? SQFalse : SQTrue;
}

// The returned pointer refers to the string held in the stack slot. It is valid only while that
// string stays referenced.
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
  _GETSAFE_OBJ(v, idx, OT_STRING, o);
  *c = _stringval(o);
  return SQ_OK;
}

// Accepts integers and floats, converting through tointeger. On any other type it returns SQ_ERROR
// without setting an error message and leaves *i unchanged.
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
  SQObjectPtr& o = stack_get(v, idx);
  if (sq_isnumeric(o)) {
    *i = tointeger(o);
    return SQ_OK;
  }
  return SQ_ERROR;
}

// Mirror of sq_getinteger: numeric values convert through tofloat, and other types fail silently
// with *f unchanged.
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
  SQObjectPtr& o = stack_get(v, idx);
  if (sq_isnumeric(o)) {
    *f = tofloat(o);
    return SQ_OK;
  }
  return SQ_ERROR;
}

// Unlike sq_tobool, only a real bool succeeds. Other types return SQ_ERROR without a message.
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type == OT_BOOL) {
    *b = _integer(o) ? SQTrue : SQFalse;
    return SQ_OK;
  }
  return SQ_ERROR;
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread) {
  _GETSAFE_OBJ(v, idx, OT_THREAD, o);
  *thread = _thread(o);
  return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
  _GETSAFE_OBJ(v, idx, OT_USERPOINTER, o);
  *p = _userpointer(o);
  return SQ_OK;
}

// typetag may be null when the caller needs only the payload pointer.
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
  _GETSAFE_OBJ(v, idx, OT_USERDATA, o);
  *p = _userdata(o)->_val;
  if (typetag) *typetag = _userdata(o)->_typetag;
  return SQ_OK;
}

// Only userdata and classes carry a type tag to set. Instances take theirs from their class, which
// sq_getobjtypetag reads.
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
  SQObjectPtr& o = stack_get(v, idx);
  switch (o._type) {
    case OT_USERDATA:
      _userdata(o)->_typetag = typetag;
      return SQ_OK;
    case OT_CLASS:
      _class(o)->_typetag = typetag;
      return SQ_OK;
    default:
      return sq_throwerror(v, u"invalid object type");
  }
}

// Works on a bare object handle, so it reports failure without a VM error. An instance with no
// class yields a null tag.
SQRESULT sq_getobjtypetag(HSQOBJECT* o, SQUserPointer* typetag) {
  switch (o->_type) {
    case OT_INSTANCE:
      *typetag = _instance(*o)->_class ? _instance(*o)->_class->_typetag : nullptr;
      return SQ_OK;
    case OT_USERDATA:
      *typetag = _userdata(*o)->_typetag;
      return SQ_OK;
    case OT_CLASS:
      *typetag = _class(*o)->_typetag;
      return SQ_OK;
    default:
      return SQ_ERROR;
  }
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
  SQObjectPtr& o = stack_get(v, idx);
  if (SQ_FAILED(sq_getobjtypetag(&o, typetag))) return sq_throwerror(v, u"invalid object type");
  return SQ_OK;
}

// Only userdata, instances and classes hold a release hook. Any other type is ignored without an
// error.
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
  SQObjectPtr& o = stack_get(v, idx);
  switch (o._type) {
    case OT_USERDATA:
      _userdata(o)->_hook = hook;
      break;
    case OT_INSTANCE:
      _instance(o)->_hook = hook;
      break;
    case OT_CLASS:
      _class(o)->_hook = hook;
      break;
    default:
      break;
  }
}

// The scratch buffer is owned by the shared state and shared by all its threads, so its contents
// last only until the next request.
SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) { return v->_sharedstate->GetScratchPad(minsize); }

// Reports the prototype's declared parameter count and the closure's captured free-variable count.
// Native closures are rejected.
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams,
                           SQUnsignedInteger* nfreevars) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type == OT_CLOSURE) {
    SQClosure* c = _closure(o);
    *nparams = static_cast<SQUnsignedInteger>(c->Proto()->_parameters.size());
    *nfreevars = static_cast<SQUnsignedInteger>(c->_outervalues.size());
    return SQ_OK;
  }
  return sq_throwerror(v, u"the object is not a closure");
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type == OT_NATIVECLOSURE) {
    // The name is interned with length -1, so `name` must be a terminated string.
    _nativeclosure(o)->_name = SQObjectPtr(v->_sharedstate->GetString(name, -1));
    return SQ_OK;
  }
  return sq_throwerror(v, u"the object is not a nativeclosure");
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_INSTANCE) return sq_throwerror(v, u"the object is not a class instance");
  _instance(o)->_userpointer = p;
  return SQ_OK;
}

// *p is written before the tag check, so it is set even when the call then fails. A tag matches if
// the instance's class or any of its base classes carries it. A null typetag skips the check.
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_INSTANCE) return sq_throwerror(v, u"the object is not a class instance");
  (*p) = _instance(o)->_userpointer;
  if (typetag != nullptr) {
    for (SQClass* cl = _instance(o)->_class; cl; cl = cl->_base) {
      if (cl->_typetag == typetag) return SQ_OK;
    }
    return sq_throwerror(v, u"invalid type tag");
  }
  return SQ_OK;
}

// Fails once the class is locked. A negative size is stored as 0.
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_CLASS) return sq_throwerror(v, u"the object is not a class");
  if (_class(o)->_locked) return sq_throwerror(v, u"the class is locked");
  _class(o)->_udsize = udsize < 0 ? 0 : udsize;
  return SQ_OK;
}

// With hasbase, the base class must be on top of the stack. It is popped only after the new class
// exists and holds it, then the new class is pushed.
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
  SQClass* baseclass = nullptr;
  SQObjectPtr base;
  if (hasbase) {
    base = stack_get(v, -1);
    if (base._type != OT_CLASS) return sq_throwerror(v, u"invalid base type");
    baseclass = _class(base);
  }
  SQObjectPtr newclass(SQClass::Create(v->_sharedstate, baseclass));
  if (hasbase) v->Pop();
  v->Push(newclass);
  return SQ_OK;
}

// Pushes a new instance of the class at idx. No constructor is called here.
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_CLASS) return sq_throwerror(v, u"the object is not a class");
  SQObjectPtr inst(_class(o)->CreateInstance());
  v->Push(inst);
  return SQ_OK;
}

// Expects a key at -2 and the new value at -1. A null key replaces the class's own attributes; any
// other key replaces the attributes of that member. In both cases key and value are popped and the
// previous attributes are pushed. An unknown member fails and leaves the stack unchanged.
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1), attrs;
  if (key._type == OT_NULL) {
    attrs = _class(o)->_attributes;
    _class(o)->_attributes = val;
    v->Pop(2);
    v->Push(attrs);
    return SQ_OK;
  }
  if (_class(o)->GetAttributes(key, attrs)) {
    _class(o)->SetAttributes(key, val);
    v->Pop(2);
    v->Push(attrs);
    return SQ_OK;
  }
  return sq_throwerror(v, u"wrong index");
}

// Replaces the key on top of the stack with the attributes it names. A null key selects the
// class's own attributes, as in sq_setattributes.
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  SQObjectPtr key = stack_get(v, -1), attrs;
  if (key._type == OT_NULL) {
    attrs = _class(o)->_attributes;
    v->Pop();
    v->Push(attrs);
    return SQ_OK;
  }
  if (_class(o)->GetAttributes(key, attrs)) {
    v->Pop();
    v->Push(attrs);
    return SQ_OK;
  }
  return sq_throwerror(v, u"wrong index");
}

// Pushes the instance's class, or null if it has none.
SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
  _GETSAFE_OBJ(v, idx, OT_INSTANCE, o);
  SQClass* c = _instance(o)->_class;
  v->Push(c ? SQObjectPtr(c) : SQObjectPtr());
  return SQ_OK;
}

// Reference-counted values get a weak reference pushed. Plain values such as numbers and bools are
// pushed as they are, since they have nothing to refer to weakly.
void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  if (ISREFCOUNTED(o._type)) {
    v->Push(SQObjectPtr(_refcounted(o)->GetWeakRef(o._type)));
    return;
  }
  v->Push(o);
}

// Pushes the object the weak reference points to, whatever that is at the moment of the call.
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_WEAKREF) return sq_throwerror(v, u"the object must be a weakref");
  SQObjectPtr t(_weakref(o)->_obj);
  v->Push(t);
  return SQ_OK;
}

// Types without a table delegate in the shared state fail with an error.
SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
  const SQObjectPtr& d = v->_sharedstate->GetDefaultDelegate(t);
  if (d._type != OT_TABLE) return sq_throwerror(v, u"the type doesn't have a default delegate");
  v->Push(d);
  return SQ_OK;
}

void sq_pushroottable(HSQUIRRELVM v) { v->Push(v->_roottable); }
void sq_pushregistrytable(HSQUIRRELVM v) { v->Push(v->_sharedstate->_registry); }
void sq_pushconsttable(HSQUIRRELVM v) { v->Push(v->_sharedstate->_consttable); }

// Accepts null as well as a table. The root table belongs to this thread, while the const table
// below is shared by all threads.
SQRESULT sq_setroottable(HSQUIRRELVM v) {
  SQObjectPtr o = stack_get(v, -1);
  if (o._type == OT_TABLE || o._type == OT_NULL) {
    v->_roottable = o;
    v->Pop();
    return SQ_OK;
  }
  return sq_throwerror(v, u"ivalid type");
}

SQRESULT sq_setconsttable(HSQUIRRELVM v) {
  SQObjectPtr o = stack_get(v, -1);
  if (o._type == OT_TABLE) {
    v->_sharedstate->_consttable = o;
    v->Pop();
    return SQ_OK;
  }
  return sq_throwerror(v, u"ivalid type, expected table");
}

// Wraps the handle in a new stack value, so the stack holds its own reference.
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { v->Push(SQObjectPtr(obj)); }

// ---- slots and containers -----------------------------------------------------------------------

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
  // Expects key at -2 and value at -1, with the target at idx. At least 3 slots must be present. A
  // null key is refused before any change.
  sq_aux_paramscheck(v, 3);
  SQObjectPtr self = stack_get(v, idx);
  if (self._type == OT_TABLE || self._type == OT_CLASS) {
    SQObjectPtr key = v->GetUp(-2), val = v->GetUp(-1);
    if (key._type == OT_NULL) return sq_throwerror(v, u"null is not a valid key");
    // A failed slot creation returns an error only for tables. For a class the failure is ignored
    // and key and value are still popped.
    if (!v->NewSlot(self, key, val, bstatic != 0) && self._type == OT_TABLE) return SQ_ERROR;
    v->Pop(2);
  }
  return SQ_OK;
}

// Deletes the key on top of the stack through the VM, so delegates and metamethods take part. With
// pushval the key slot is overwritten with the removed value; otherwise the key is popped.
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  sq_aux_paramscheck(v, 2);
  _GETSAFE_OBJ(v, idx, OT_TABLE, self);
  SQObjectPtr s = self, key = v->GetUp(-1), res;
  if (key._type == OT_NULL) return sq_throwerror(v, u"null is not a valid key");
  if (!v->DeleteSlot(s, key, res)) return SQ_ERROR;
  if (pushval) {
    v->GetUp(-1) = res;
  } else {
    v->Pop();
  }
  return SQ_OK;
}

// Removes the key straight from the table with no metamethods. A missing key is not an error, and
// with pushval the key slot receives null.
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  _GETSAFE_OBJ(v, idx, OT_TABLE, self);
  SQObjectPtr s = self, key = v->GetUp(-1), t;
  if (_table(s)->Get(key, t)) _table(s)->Remove(key);
  if (pushval) v->GetUp(-1) = t;
  return SQ_OK;
}

// Sets through the VM, so delegates and metamethods apply. On failure key and value stay on the
// stack and an index error is raised.
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx), key = v->GetUp(-2), val = v->GetUp(-1);
  if (v->Set(self, key, val, false)) {
    v->Pop(2);
    return SQ_OK;
  }
  v->Raise_IdxError(key);
  return SQ_ERROR;
}

// On success the key on top is replaced by the value. On failure the key is popped, so the stack
// is one slot shorter either way compared with success.
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx), key = v->GetUp(-1), res;
  if (v->Get(self, key, res, false, false)) {
    v->GetUp(-1) = res;
    return SQ_OK;
  }
  v->Pop();
  return sq_throwerror(v, u"the index doesn't exist");
}

// Looks up without delegates or metamethods. Array keys must be numeric and are converted with
// tointeger, so key 2.7 reads element 2. Table values pass through sq_realval before they are
// returned.
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx), key = v->GetUp(-1), res;
  bool found = false;
  switch (self._type) {
    case OT_TABLE: {
      SQObjectPtr t;
      found = _table(self)->Get(key, t);
      if (found) sq_realval(t, res);
      break;
    }
    case OT_CLASS:
      found = _class(self)->Get(key, res);
      break;
    case OT_INSTANCE:
      found = _instance(self)->Get(key, res);
      break;
    case OT_ARRAY:
      found = sq_isnumeric(key) && _array(self)->Get(tointeger(key), res);
      break;
    default:
      v->Pop();
      return sq_throwerror(v, u"rawget works only on array/table/instance and class");
  }
  if (found) {
    v->GetUp(-1) = res;
    return SQ_OK;
  }
  v->Pop();
  return sq_throwerror(v, u"the index doesn't exist");
}

// Table and class writes always create or overwrite the slot. Instance and array writes can fail,
// and then raise an index error with key and value still on the stack. A wrong target type pops
// both before the error.
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx), key = v->GetUp(-2), val = v->GetUp(-1);
  if (key._type == OT_NULL) return sq_throwerror(v, u"null key");
  switch (self._type) {
    case OT_TABLE:
      _table(self)->NewSlot(key, val);
      v->Pop(2);
      return SQ_OK;
    case OT_CLASS:
      _class(self)->NewSlot(v->_sharedstate, key, val, false);
      v->Pop(2);
      return SQ_OK;
    case OT_INSTANCE:
      if (_instance(self)->Set(key, val)) {
        v->Pop(2);
        return SQ_OK;
      }
      break;
    case OT_ARRAY:
      if (sq_isnumeric(key) && _array(self)->Set(tointeger(key), val)) {
        v->Pop(2);
        return SQ_OK;
      }
      break;
    default:
      v->Pop(2);
      return sq_throwerror(v, u"rawset works only on array/table/class and instance");
  }
  v->Raise_IdxError(key);
  return SQ_ERROR;
}

// Appends the value on top of the stack, then pops it. A copy of the array is kept while
// appending, so the reference into the stack is not used across the push.
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
  sq_aux_paramscheck(v, 2);
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  SQObjectPtr a = arr, val = v->GetUp(-1);
  _array(a)->Append(val);
  v->Pop();
  return SQ_OK;
}

// Reads the last element before popping it, so the value is kept for pushval. An empty array fails
// with an error.
SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  SQObjectPtr a = arr;
  if (_array(a)->Size() > 0) {
    SQObjectPtr last;
    _array(a)->Get(_array(a)->Size() - 1, last);
    _array(a)->Pop();
    if (pushval) v->Push(last);
    return SQ_OK;
  }
  return sq_throwerror(v, u"empty array");
}

// A negative size fails before the array is touched.
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  if (newsize < 0) return sq_throwerror(v, u"negative size");
  SQObjectPtr a = arr;
  _array(a)->Resize(newsize);
  return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  auto& vals = _array(arr)->_values;
  // Swaps mirrored pairs up to the midpoint. For example, 5 elements swap (0,4) and (1,3) and
  // leave index 2 in place.
  for (size_t i = 0, n = vals.size(); i < n / 2; i++) std::swap(vals[i], vals[n - 1 - i]);
  return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  SQObjectPtr a = arr;
  if (!_array(a)->Remove(itemidx)) return sq_throwerror(v, u"index out of range");
  return SQ_OK;
}

// The value on top of the stack is popped whether or not the insert succeeds.
SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  SQObjectPtr a = arr, val = v->GetUp(-1);
  bool ok = _array(a)->Insert(destpos, val);
  v->Pop();
  if (!ok) return sq_throwerror(v, u"index out of range");
  return SQ_OK;
}

// An array is cleared by resizing to 0; a table uses its own Clear.
SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  switch (o._type) {
    case OT_TABLE:
      _table(o)->Clear();
      return SQ_OK;
    case OT_ARRAY:
      _array(o)->Resize(0);
      return SQ_OK;
    default:
      return sq_throwerror(v, u"clear only works on table and array");
  }
}

// Sets the delegate on top of the stack for the table or userdata at idx. A null value removes the
// delegate. SetDelegate reports a cycle by returning false, and then the stack is left unchanged.
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx), mt = v->GetUp(-1);
  if (self._type != OT_TABLE && self._type != OT_USERDATA) {
    return sq_aux_throwobj(v, sq_fmt("unexpected type %s", sq_u16(GetTypeName(self))));
  }
  if (mt._type == OT_TABLE) {
    if (!_delegable(self)->SetDelegate(_table(mt))) return sq_throwerror(v, u"delagate cycle");
  } else if (mt._type == OT_NULL) {
    _delegable(self)->ClearDelegate();
  } else {
    return sq_aux_throwobj(v, sq_fmt("unexpected type %s", sq_u16(GetTypeName(mt))));
  }
  v->Pop();
  return SQ_OK;
}

// Pushes the delegate table, or null when none is set.
SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx);
  if (self._type != OT_TABLE && self._type != OT_USERDATA) return sq_throwerror(v, u"wrong type");
  SQTable* d = _delegable(self)->_delegate;
  v->Push(d ? SQObjectPtr(d) : SQObjectPtr());
  return SQ_OK;
}

// Only tables, arrays and instances can be cloned. The clone is made by the VM and pushed, and the
// original stays at idx.
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx), res;
  if (o._type != OT_TABLE && o._type != OT_ARRAY && o._type != OT_INSTANCE) {
    return sq_aux_throwobj(v, sq_fmt("unexpected type %s", sq_u16(GetTypeName(o))));
  }
  if (!v->Clone(o, res)) return SQ_ERROR;
  v->Push(res);
  return SQ_OK;
}

// Replaces free variable nval of a script or native closure with the value on top of the stack,
// then pops it. The two checks cannot both match, since a value has one type. An index past the
// end fails.
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  SQObjectPtr self = stack_get(v, idx), val = v->GetUp(-1);
  SQObjectPtr* slot = nullptr;
  if (self._type == OT_CLOSURE && nval < _closure(self)->_outervalues.size()) {
    slot = &_closure(self)->_outervalues[nval];
  }
  if (self._type == OT_NATIVECLOSURE && nval < _nativeclosure(self)->_outervalues.size()) {
    slot = &_nativeclosure(self)->_outervalues[nval];
  }
  if (!slot) return sq_throwerror(v, u"invalid free var index");
  *slot = val;
  v->Pop();
  return SQ_OK;
}

// Pushes the value only when nval is in range for both the closure and its prototype. It then
// returns the variable's name, or null when the prototype stores no string name. On null returned
// early, nothing was pushed.
const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  SQObjectPtr self = stack_get(v, idx);
  if (self._type != OT_CLOSURE) return nullptr;
  SQClosure* c = _closure(self);
  SQFunctionProto* f = c->Proto();
  if (nval >= c->_outervalues.size() || nval >= f->_outervalues.size()) return nullptr;
  v->Push(c->_outervalues[nval]);
  const SQObjectPtr& name = f->_outervalues[nval]._name;
  return name._type == OT_STRING ? _stringval(name) : nullptr;
}

SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  SQObjectPtr it = v->GetUp(-1);
  // The iterator on top of the stack is null at the start, which means position 0. Any non-numeric
  // value also restarts at 0.
  SQInteger pos = it._type == OT_NULL ? 0 : (sq_isnumeric(it) ? tointeger(it) : 0);
  SQObjectPtr key, val;
  switch (o._type) {
    case OT_TABLE: {
      SQObjectPtr raw;
      // The table's Next returns the position to resume from, or -1 when done. That position
      // replaces the iterator on the stack.
      SQInteger n = _table(o)->Next(pos, key, raw);
      if (n == -1) return SQ_ERROR;
      sq_realval(raw, val);
      v->GetUp(-1) = n;
      break;
    }
    case OT_ARRAY:
      // Arrays use the index itself as the key; the iterator becomes index + 1.
      if (pos < 0 || !_array(o)->Get(pos, val)) return SQ_ERROR;
      key = pos;
      v->GetUp(-1) = pos + 1;
      break;
    case OT_STRING:
      if (pos < 0 || pos >= _string(o)->_len) return SQ_ERROR;
      key = pos;
      // Strings yield each UTF-16 code unit as an unsigned integer, so a unit stored as a negative
      // char16_t still comes out between 0 and 65535.
      val = static_cast<SQInteger>(static_cast<uint16_t>(_stringval(o)[pos]));
      v->GetUp(-1) = pos + 1;
      break;
    case OT_CLASS: {
      SQInteger n = _class(o)->Next(pos, key, val);
      if (n == -1) return SQ_ERROR;
      v->GetUp(-1) = n;
      break;
    }
    case OT_USERDATA:
    // Userdata and instances iterate through their _nexti metamethod, called with the object and
    // the current iterator. A null result ends the loop. The returned key is then looked up to get
    // the value.
    case OT_INSTANCE: {
      SQObjectPtr mm, r;
      if (!v->GetMetaMethod(o, MT_NEXTI, mm)) return SQ_ERROR;
      v->Push(o);
      v->Push(it);
      if (!v->CallMetaMethod(mm, 2, r)) return SQ_ERROR;
      if (r._type == OT_NULL) return SQ_ERROR;
      if (!v->Get(o, r, val, false, false)) return sq_throwerror(v, u"_nexti returned an invalid idx");
      key = r;
      v->GetUp(-1) = r;
      break;
    }
    case OT_GENERATOR:
      return sq_throwerror(v, u"cannot iterate a generator");
    default:
      return SQ_ERROR;
  }
  // On success the updated iterator stays in place, with key and value pushed above it. For
  // example, stack [.., iter] becomes [.., iter', key, val].
  v->Push(key);
  v->Push(val);
  return SQ_OK;
}

// ---- calls, errors, debugging -------------------------------------------------------------------

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
  SQObjectPtr res;
  // Expects the callee below its params arguments: for params 2 the stack is [.., f, this, arg]
  // and f is at -3. The callee stays on the stack after the call; only the arguments are removed.
  SQObjectPtr callee = v->GetUp(-(params + 1));  // held here: the stack it lives in may move
  bool ok;
  try {
    // A script function, the usual callee, goes straight to the interpreter.
    ok = callee._type == OT_CLOSURE ? v->Execute(callee, params, v->_top - params, res, raiseerror)
                                    : v->Call(callee, params, v->_top - params, res, raiseerror);
  } catch (...) {
    // A host exception thrown by a native: the VM has dropped the frames; drop the parameters too.
    v->Pop(params);
    throw;
  }
  if (ok) {
    // A suspended VM keeps its arguments, since the frame that uses them is still live and
    // continues on wakeup.
    if (!v->_suspended) v->Pop(params);
    if (retval) v->Push(std::move(res));
    return SQ_OK;
  }
  v->Pop(params);
  return SQ_ERROR;
}

// Resumes the generator on top of the stack, which stays there, and pushes its yielded or returned
// value when retval is set.
SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror) {
  SQObjectPtr o = v->GetUp(-1);
  if (o._type != OT_GENERATOR) return sq_throwerror(v, u"only generators can be resumed");
  SQObjectPtr res;
  if (!v->Execute(o, 0, v->_top, res, raiseerror, SQVM::ET_RESUME_GENERATOR)) return SQ_ERROR;
  if (retval) v->Push(std::move(res));
  return SQ_OK;
}

// Only stores err as the last error and returns SQ_ERROR; it does not unwind. Natives end with
// `return sq_throwerror(...)`. err is interned with length -1, so it must be terminated.
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
  v->_lasterror = SQObjectPtr(v->_sharedstate->GetString(err, -1));
  return SQ_ERROR;
}

void sq_reseterror(HSQUIRRELVM v) { v->_lasterror.Null(); }
void sq_getlasterror(HSQUIRRELVM v) { v->Push(v->_lasterror); }

namespace {
// Frame at `level` (0 = innermost) and its absolute stack base.
SQVM::CallInfo* frame_at(HSQUIRRELVM v, SQInteger level, SQInteger& base) {
  // Returns null for a level outside the call stack. To find the base, it walks outward from the
  // innermost frame and subtracts each frame's _prevstkbase. For example, stack base 40 with an
  // innermost _prevstkbase of 10 gives level 1 a base of 30.
  SQInteger n = static_cast<SQInteger>(v->_callsstack.size());
  if (level < 0 || level >= n) return nullptr;
  base = v->_stackbase;
  for (SQInteger i = n - 1; i > n - 1 - level; i--)
    base -= v->_callsstack[static_cast<size_t>(i)]._prevstkbase;
  return &v->_callsstack[static_cast<size_t>(n - 1 - level)];
}

SQInteger frame_pc(const SQVM::CallInfo* c) {
  SQFunctionProto* f = _closure(c->_closure)->Proto();
  // _ip points past the instruction now running, so one is subtracted. A frame that has not yet
  // started is clamped to 0.
  SQInteger pc = c->_ip - f->_instructions.data() - 1;
  return pc < 0 ? 0 : pc;
}
}  // namespace

// Index numbering starts with the closure's free variables, then moves on to the locals live at
// the frame's pc, in declaration order. For example, with 2 free variables, idx 3 selects the
// second live local. The value is pushed and its name is returned. Null means nothing matched and
// nothing was pushed.
const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
  SQInteger base;
  SQVM::CallInfo* c = frame_at(v, static_cast<SQInteger>(level), base);
  if (!c || c->_native || c->_closure._type != OT_CLOSURE) return nullptr;
  SQClosure* cl = _closure(c->_closure);
  SQFunctionProto* f = cl->Proto();
  if (idx < f->_outervalues.size()) {
    // A free variable named by the prototype but missing from the closure is pushed as null, so
    // the push always matches the returned name.
    v->Push(idx < cl->_outervalues.size() ? cl->_outervalues[idx] : SQObjectPtr());
    const SQObjectPtr& name = f->_outervalues[idx]._name;
    return name._type == OT_STRING ? _stringval(name) : nullptr;
  }
  idx -= static_cast<SQUnsignedInteger>(f->_outervalues.size());
  SQUnsignedInteger pc = static_cast<SQUnsignedInteger>(frame_pc(c));
  for (const SQLocalVarInfo& lvi : f->_localvarinfos) {
    if (lvi._start_op <= pc && pc <= lvi._end_op) {
      if (idx == 0) {
        SQObjectPtr val = v->_stack[static_cast<size_t>(base + static_cast<SQInteger>(lvi._pos))];
        v->Push(val);
        return _stringval(lvi._name);
      }
      idx--;
    }
  }
  return nullptr;
}

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
  SQInteger base;
  SQVM::CallInfo* c = frame_at(v, level, base);
  if (!c) return SQ_ERROR;
  // Native frames have no source or line, so fixed strings are reported with line -1.
  if (c->_native || c->_closure._type == OT_NATIVECLOSURE) {
    SQNativeClosure* nc = _nativeclosure(c->_closure);
    si->funcname = nc->_name._type == OT_STRING ? _stringval(nc->_name) : u"unknown";
    si->source = u"NATIVE";
    si->line = -1;
    return SQ_OK;
  }
  SQFunctionProto* f = _closure(c->_closure)->Proto();
  si->funcname = f->_name._type == OT_STRING ? _stringval(f->_name) : nullptr;
  si->source = f->_sourcename._type == OT_STRING ? _stringval(f->_sourcename) : nullptr;
  si->line = f->GetLine(frame_pc(c));
  return SQ_OK;
}

// The prototype pointer works as a function id. A function without a name also reports its source
// as unknown.
SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo* fi) {
  SQInteger base;
  SQVM::CallInfo* c = frame_at(v, level, base);
  if (!c || c->_closure._type != OT_CLOSURE) return sq_throwerror(v, u"the object is not a closure");
  SQFunctionProto* f = _closure(c->_closure)->Proto();
  fi->funcid = f;
  if (f->_name._type == OT_STRING) {
    fi->name = _stringval(f->_name);
    fi->source = f->_sourcename._type == OT_STRING ? _stringval(f->_sourcename) : u"unknown";
  } else {
    fi->name = u"unknown";
    fi->source = u"unknown";
  }
  return SQ_OK;
}

// ---- references, GC, memory ---------------------------------------------------------------------

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
  // Copies the type and value into the handle without adding a reference. The handle is valid only
  // while the stack slot keeps the object alive, unless sq_addref is called on it.
  const SQObjectPtr& o = stack_get(v, idx);
  po->_type = o._type;
  po->_unVal = o._unVal;
  return SQ_OK;
}

void sq_addref(HSQUIRRELVM v, HSQOBJECT* po) { v->_sharedstate->AddRef(*po); }
// Passes through the shared state's result for dropping one reference added by sq_addref.
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po) {
  return v->_sharedstate->ReleaseRef(*po) ? SQTrue : SQFalse;
}

// Sets the handle to null with a zero payload, so it holds no object before being filled in.
void sq_resetobject(HSQOBJECT* po) {
  po->_type = OT_NULL;
  po->_unVal.raw = 0;
}

const SQChar* sq_objtostring(HSQOBJECT* o) { return o->_type == OT_STRING ? _stringval(*o) : nullptr; }

// Non-numeric handles give 0, and floats are converted. A bool gives SQTrue only when its stored
// integer is nonzero.
SQInteger sq_objtointeger(HSQOBJECT* o) { return sq_isnumeric(*o) ? tointeger(*o) : 0; }
SQFloat sq_objtofloat(HSQOBJECT* o) { return sq_isnumeric(*o) ? tofloat(*o) : 0.0f; }
SQBool sq_objtobool(HSQOBJECT* o) { return o->_type == OT_BOOL && o->_unVal.nInteger ? SQTrue : SQFalse; }

// Runs a collection through the shared state and returns its result.
SQInteger sq_collectgarbage(HSQUIRRELVM v) { return v->_sharedstate->CollectGarbage(v); }

// A zero size is raised to 1 byte, so the allocator is never asked for 0 bytes. sq_realloc follows
// the same rule.
void* sq_malloc(SQUnsignedInteger size) { return std::malloc(size ? size : 1); }
void* sq_realloc(void* p, SQUnsignedInteger, SQUnsignedInteger newsize) {
  return std::realloc(p, newsize ? newsize : 1);
}
void sq_free(void* p, SQUnsignedInteger) { std::free(p); }
