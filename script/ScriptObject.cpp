// Script values, argument fetching and calls.
#include "script/ScriptObject.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace {

// The last runtime error, filled by the VM's error handler and consumed by the next failing run()
// or wakeup().
struct RuntimeErrorNote {
  bool noted = false;
  std::u16string error;
  std::u16string source;
  int32_t line = 0;
};

// One note per OS thread.
thread_local RuntimeErrorNote tRuntimeError;

}  // namespace

void scriptNoteRuntimeError(const char16_t* error, const char16_t* source, int32_t line) {
  tRuntimeError.noted = true;
  tRuntimeError.error = error != nullptr ? error : u"unknown";
  tRuntimeError.source = source != nullptr ? source : u"unknown";
  tRuntimeError.line = line;
}

void scriptClearRuntimeError() { tRuntimeError = RuntimeErrorNote(); }

std::u16string scriptTakeRuntimeError() {
  if (!tRuntimeError.noted) return std::u16string();
  std::u16string text = u": " + tRuntimeError.error + u" (" + tRuntimeError.source + u" line [";
  for (char c : std::to_string(tRuntimeError.line)) text += static_cast<char16_t>(c);
  text += u"])";
  scriptClearRuntimeError();
  return text;
}

namespace {

const SQChar kEmpty[] = u"";

HSQOBJECT nullHandle() {
  HSQOBJECT o;
  sq_resetobject(&o);
  return o;
}

// Restores a VM's stack top when a scope ends, also when a fatal log unwinds it.
class TopGuard {
 public:
  explicit TopGuard(HSQUIRRELVM vm) : vm_(vm), top_(sq_gettop(vm)) {}
  ~TopGuard() { sq_settop(vm_, top_); }
  TopGuard(const TopGuard&) = delete;
  TopGuard& operator=(const TopGuard&) = delete;

 private:
  HSQUIRRELVM vm_;
  SQInteger top_;
};

}  // namespace

// The check is written as a negation so NaN fails it too. Both NaN and values outside [-2^31,
// 2^31) give INT32_MIN. Others truncate toward zero: 3.9 gives 3, -3.9 gives -3, and 3e9 gives
// INT32_MIN.
int32_t scriptFloatToInt(float value) {
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// ---- ScriptObject ----------------------------------------------------------------------------

ScriptObject::ScriptObject() : object_(nullHandle()) {}

// Adds no reference. fromHandle and fromStackTop call addRef() themselves after using this
// constructor.
ScriptObject::ScriptObject(HSQUIRRELVM vm, const HSQOBJECT& object) : vm_(vm), object_(object) {}

ScriptObject::ScriptObject(const ScriptObject& other) : vm_(other.vm_), object_(other.object_) { addRef(); }

// The source is left null with no VM, so its destructor releases nothing.
ScriptObject::ScriptObject(ScriptObject&& other) noexcept : vm_(other.vm_), object_(other.object_) {
  other.vm_ = nullptr;
  other.object_ = nullHandle();
}

ScriptObject& ScriptObject::operator=(const ScriptObject& other) {
  // Register the new value before releasing the old one: self-assignment stays safe.
  HSQOBJECT incoming = other.object_;
  if (other.vm_ != nullptr && ISREFCOUNTED(incoming._type)) sq_addref(other.vm_, &incoming);
  release();
  vm_ = other.vm_;
  object_ = incoming;
  return *this;
}

ScriptObject& ScriptObject::operator=(ScriptObject&& other) noexcept {
  if (this != &other) {
    release();
    vm_ = other.vm_;
    object_ = other.object_;
    other.vm_ = nullptr;
    other.object_ = nullHandle();
  }
  return *this;
}

ScriptObject::~ScriptObject() { release(); }

void ScriptObject::addRef() {
  if (vm_ != nullptr && ISREFCOUNTED(object_._type)) sq_addref(vm_, &object_);
}

// Only the handle is reset; vm_ is kept, so the assign* methods still work after a release.
void ScriptObject::release() {
  if (vm_ != nullptr && ISREFCOUNTED(object_._type)) sq_release(vm_, &object_);
  object_ = nullHandle();
}

ScriptObject ScriptObject::null(HSQUIRRELVM vm) { return ScriptObject(vm, nullHandle()); }

// The reference taken here keeps the value alive after the caller pops or restores the stack.
ScriptObject ScriptObject::fromStackTop(HSQUIRRELVM vm) {
  HSQOBJECT o;
  sq_getstackobj(vm, -1, &o);
  ScriptObject result(vm, o);
  result.addRef();
  return result;
}

ScriptObject ScriptObject::fromHandle(HSQUIRRELVM vm, const HSQOBJECT& handle) {
  ScriptObject result(vm, handle);
  result.addRef();
  return result;
}

ScriptObject ScriptObject::fromString(HSQUIRRELVM vm, const SQChar* text) {
  TopGuard guard(vm);
  sq_pushstring(vm, text, -1);
  return fromStackTop(vm);
}

ScriptObject ScriptObject::fromUserPointer(HSQUIRRELVM vm, void* pointer) {
  TopGuard guard(vm);
  sq_pushuserpointer(vm, pointer);
  return fromStackTop(vm);
}

ScriptObject ScriptObject::newTable(HSQUIRRELVM vm) {
  TopGuard guard(vm);
  sq_newtable(vm);
  return fromStackTop(vm);
}

// A negative count makes an empty array.
ScriptObject ScriptObject::newArray(HSQUIRRELVM vm, int32_t count) {
  TopGuard guard(vm);
  sq_newarray(vm, count < 0 ? 0 : count);
  return fromStackTop(vm);
}

// On failure the reason is chosen in order: "the file ends early" when the reader flagged a short
// source, otherwise the VM's last error string, otherwise "not a compiled script". lastError holds
// that text until scriptError has used it.
ScriptObject ScriptObject::readClosure(HSQUIRRELVM vm, SQREADFUNC reader, SQUserPointer user,
                                       const SQChar* source, const bool* endedEarly) {
  const SQInteger top = sq_gettop(vm);
  if (SQ_FAILED(sq_readclosure(vm, reader, user))) {
    if (source == nullptr) {
      sq_settop(vm, top);
      scriptError(u"[%ls] Script Error: can't read a closure");
      return ScriptObject();
    }
    // The deserialiser's own reason, unless the source ran out.
    const SQChar* why = endedEarly != nullptr && *endedEarly ? u"the file ends early" : nullptr;
    std::u16string lastError;
    if (why == nullptr) {
      sq_getlasterror(vm);
      const SQChar* text = nullptr;
      if (sq_gettype(vm, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -1, &text))) lastError = text;
      why = lastError.empty() ? u"not a compiled script" : lastError.c_str();
    }
    sq_settop(vm, top);
    scriptError(u"[%ls] Script Error: can't read a closure from \"%ls\" (%ls)", source, why);
    return ScriptObject();
  }
  // The closure is referenced before top is restored, so popping it does not free it.
  ScriptObject result = fromStackTop(vm);
  sq_settop(vm, top);
  return result;
}

// Only strings, arrays, userdata and tables have a size. Any other type raises a VM error, logs,
// and returns -1.
int32_t ScriptObject::getSize() const {
  switch (object_._type) {
    case OT_STRING:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_TABLE: {
      TopGuard guard(vm_);
      sq_pushobject(vm_, object_);
      return sq_getsize(vm_, -1);
    }
    default:
      break;
  }
  if (vm_ != nullptr) sq_throwerror(vm_, u"unexpected type");
  scriptError(u"[%ls] Script Error: can't get object size");
  return -1;
}

// Non-strings give kEmpty. The returned text belongs to the VM string, which this object keeps
// referenced.
const SQChar* ScriptObject::toString() const {
  if (object_._type != OT_STRING) return kEmpty;
  return sq_objtostring(const_cast<HSQOBJECT*>(&object_));
}

void* ScriptObject::getInstanceUp() const {
  if (object_._type == OT_INSTANCE && vm_ != nullptr) {
    TopGuard guard(vm_);
    sq_pushobject(vm_, object_);
    SQUserPointer up = nullptr;
    if (SQ_SUCCEEDED(sq_getinstanceup(vm_, -1, &up, nullptr))) return up;
  } else if (vm_ != nullptr) {
    sq_throwerror(vm_, u"the object is not a class instance");
  }
  scriptError(u"[%ls] Script Error: can't get instance up");
  return nullptr;
}

void* ScriptObject::getUserPointer() const {
  if (object_._type == OT_USERPOINTER) return object_._unVal.pUserPointer;
  scriptError(u"[%ls] Script Error: can't get user pointer");
  return nullptr;
}

// Does nothing on an object that never had a VM. Otherwise the pushed value replaces the current
// one through copy assignment, which releases the old value.
void ScriptObject::assignInteger(int32_t value) {
  if (vm_ == nullptr) return;
  TopGuard guard(vm_);
  sq_pushinteger(vm_, value);
  *this = fromStackTop(vm_);
}

void ScriptObject::assignFloat(float value) {
  if (vm_ == nullptr) return;
  TopGuard guard(vm_);
  sq_pushfloat(vm_, value);
  *this = fromStackTop(vm_);
}

void ScriptObject::assignString(const SQChar* text) {
  if (vm_ == nullptr) return;
  TopGuard guard(vm_);
  sq_pushstring(vm_, text, -1);
  *this = fromStackTop(vm_);
}

// sq_setdelegate pops the delegate, and the guard pops the table.
void ScriptObject::setDelegate(const ScriptObject& delegate) {
  if (vm_ == nullptr) return;
  TopGuard guard(vm_);
  sq_pushobject(vm_, object_);
  sq_pushobject(vm_, delegate.object_);
  sq_setdelegate(vm_, -2);
}

// ---- ScriptArgs ------------------------------------------------------------------------------

bool ScriptArgs::slot(int32_t i, HSQOBJECT* object) const {
  // Indices are 1-based stack slots from 1 to count; anything outside that range fails.
  if (i < 1 || i > count) return false;
  return SQ_SUCCEEDED(sq_getstackobj(vm, i, object));
}

SQObjectType ScriptArgs::getType(int32_t i) const {
  HSQOBJECT o;
  if (slot(i, &o)) return o._type;
  scriptNativeError(vm, u"[%ls] Script Error: get stack type(%d)", i);
  return OT_NULL;
}

// Floats are accepted and converted by scriptFloatToInt, so 2.5 gives 2.
int32_t ScriptArgs::getInteger(int32_t i) const {
  HSQOBJECT o;
  if (slot(i, &o)) {
    if (o._type == OT_INTEGER) return o._unVal.nInteger;
    if (o._type == OT_FLOAT) return scriptFloatToInt(o._unVal.fFloat);
  }
  scriptNativeError(vm, u"[%ls] Script Error: get integer from stack(%d)", i);
  return 0;
}

// Integers are accepted and widened, so 3 gives 3.0.
float ScriptArgs::getFloat(int32_t i) const {
  HSQOBJECT o;
  if (slot(i, &o)) {
    if (o._type == OT_FLOAT) return o._unVal.fFloat;
    if (o._type == OT_INTEGER) return static_cast<float>(o._unVal.nInteger);
  }
  scriptNativeError(vm, u"[%ls] Script Error: get float from stack(%d)", i);
  return 0.0f;
}

bool ScriptArgs::getBool(int32_t i) const {
  HSQOBJECT o;
  if (slot(i, &o) && o._type == OT_BOOL) return o._unVal.nInteger != 0;
  scriptNativeError(vm, u"[%ls] Script Error: get bool from stack(%d)", i);
  return false;
}

const SQChar* ScriptArgs::getString(int32_t i) const {
  HSQOBJECT o;
  if (slot(i, &o) && o._type == OT_STRING) return sq_objtostring(&o);
  scriptNativeError(vm, u"[%ls] Script Error: get string from stack(%d)", i);
  return nullptr;
}

void* ScriptArgs::getUserPointer(int32_t i) const {
  HSQOBJECT o;
  if (slot(i, &o) && o._type == OT_USERPOINTER) return o._unVal.pUserPointer;
  scriptNativeError(vm, u"[%ls] Script Error: get user pointer from stack(%d)", i);
  return nullptr;
}

ScriptObject ScriptArgs::getObject(int32_t i) const {
  HSQOBJECT o;
  if (slot(i, &o)) return ScriptObject::fromHandle(vm, o);
  scriptNativeError(vm, u"[%ls] Script Error: get stack object(%d)", i);
  return ScriptObject();
}

// The second argument is not used.
ScriptObject ScriptArgs::getObjectArg(int32_t i, const ScriptObject&) const { return getObject(i); }

void* ScriptArgs::getInstanceUp(int32_t i) const {
  SQUserPointer up = nullptr;
  if (i >= 1 && i <= count && SQ_SUCCEEDED(sq_getinstanceup(vm, i, &up, nullptr))) return up;
  scriptNativeError(vm, u"[%ls] Script Error: get instance up from stack(%d)", i);
  return nullptr;
}

// Unlike the untagged form, a refusal or an out-of-range index returns null without logging. top
// is restored around the call.
void* ScriptArgs::getInstanceUp(int32_t i, SQUserPointer typeTag) const {
  SQUserPointer up = nullptr;
  if (i < 1 || i > count) return nullptr;
  const SQInteger top = sq_gettop(vm);
  // A refused tag leaves the VM's error set; it is not the script's error.
  const bool ok = SQ_SUCCEEDED(sq_getinstanceup(vm, i, &up, typeTag));
  sq_settop(vm, top);
  return ok ? up : nullptr;
}

void* ScriptArgs::getUserData(int32_t i) const {
  SQUserPointer data = nullptr;
  SQUserPointer tag = nullptr;
  if (i >= 1 && i <= count && SQ_SUCCEEDED(sq_getuserdata(vm, i, &data, &tag))) return data;
  scriptNativeError(vm, u"[%ls] Script Error: get user data from stack(%d)", i);
  return nullptr;
}

// ---- ScriptVM --------------------------------------------------------------------------------

ScriptVM::ScriptVM() : thread(nullHandle()) {}

void ScriptVM::adopt(HSQUIRRELVM opened) {
  vm = opened;
  owns = true;
  thread = nullHandle();
  suspendedTop = -1;
}

// sq_newthread pushes the new thread object on the parent with an initial stack size of 1024. The
// handle taken here is referenced so the thread stays alive after the parent's stack is restored.
void ScriptVM::newThread(HSQUIRRELVM parent) {
  owns = false;
  suspendedTop = -1;
  thread = nullHandle();
  const SQInteger top = sq_gettop(parent);
  vm = sq_newthread(parent, 1024);
  if (vm == nullptr) {
    sq_settop(parent, top);
    scriptError(u"[%ls] Script Error: can't create a new thread");
    return;
  }
  sq_getstackobj(parent, -1, &thread);
  sq_addref(parent, &thread);
  sq_settop(parent, top);
}

// The thread handle is released and the VM is closed only when it was adopted; threads made by
// newThread are not closed here.
void ScriptVM::close() {
  if (vm == nullptr) return;
  if (ISREFCOUNTED(thread._type)) sq_release(vm, &thread);
  thread = nullHandle();
  if (owns) sq_close(vm);
  vm = nullptr;
  suspendedTop = -1;
}

ScriptObject ScriptVM::getRootTable() const {
  if (vm == nullptr) return ScriptObject();  // a thread the VM refused (already reported)
  TopGuard guard(vm);
  sq_pushroottable(vm);
  return ScriptObject::fromStackTop(vm);
}

bool ScriptVM::isSuspended() const { return vm != nullptr && sq_getvmstate(vm) == SQ_VMSTATE_SUSPENDED; }

// The returned call is inert when refused: its pushes and run() do nothing.
ScriptCall ScriptVM::prepareCall(const ScriptObject& closure) {
  if (isSuspended()) {
    scriptError(u"[%ls] Script Error: can't prepare script because vm suspends now");
    return ScriptCall(nullptr, 0, nullptr);  // refused: pushes and run do nothing
  }
  if (vm == nullptr) return ScriptCall(nullptr, 0, nullptr);  // a thread the VM refused (already reported)
  // The saved top is where run() puts the stack back afterwards, and what it records when the call
  // suspends.
  const SQInteger top = sq_gettop(vm);
  closure.push(vm);
  sq_pushroottable(vm);
  return ScriptCall(vm, top, &suspendedTop);
}

// Arguments: no value is handed to the suspended call, its return value is pushed, errors go to
// the error handler, and throwerror is false. After success the result is on top. If the VM
// suspended again, only the result is popped. Otherwise the stack returns to the top saved at the
// first suspension.
ScriptObject ScriptVM::wakeup() {
  if (!isSuspended() || suspendedTop < 0) {
    scriptError(u"[%ls] Script Error: can't wake up because no script is running yet");
    return ScriptObject();
  }
  SQRESULT woken;
  scriptClearRuntimeError();
  try {
    woken = sq_wakeupvm(vm, SQFalse, SQTrue, SQTrue, SQFalse);
  } catch (...) {
    // A fatal log thrown inside the resumed script: the VM has dropped its frames and is no longer
    // suspended, so the pending call is over as after a failure.
    sq_settop(vm, suspendedTop);
    suspendedTop = -1;
    throw;
  }
  if (SQ_FAILED(woken)) {
    sq_settop(vm, suspendedTop);
    suspendedTop = -1;
    const std::u16string why = scriptTakeRuntimeError();
    scriptError(u"[%ls] Script Error: can't continue script%ls", why.c_str());
    return ScriptObject();
  }
  ScriptObject result = ScriptObject::fromStackTop(vm);
  if (isSuspended()) {
    sq_pop(vm, 1);
  } else {
    sq_settop(vm, suspendedTop);
    suspendedTop = -1;
  }
  return result;
}

// ---- ScriptCall ------------------------------------------------------------------------------

void ScriptCall::pushFloat(float value) {
  if (vm_ == nullptr) return;
  sq_pushfloat(vm_, value);
  ++argc_;
}

void ScriptCall::pushInteger(int32_t value) {
  if (vm_ == nullptr) return;
  sq_pushinteger(vm_, value);
  ++argc_;
}

void ScriptCall::pushBool(bool value) {
  if (vm_ == nullptr) return;
  sq_pushbool(vm_, value ? SQTrue : SQFalse);
  ++argc_;
}

void ScriptCall::pushString(const SQChar* text) {
  if (vm_ == nullptr) return;
  sq_pushstring(vm_, text, -1);
  ++argc_;
}

void ScriptCall::pushUserPointer(void* pointer) {
  if (vm_ == nullptr) return;
  sq_pushuserpointer(vm_, pointer);
  ++argc_;
}

void ScriptCall::pushObject(const ScriptObject& value) {
  if (vm_ == nullptr) return;
  value.push(vm_);
  ++argc_;
}

// argc_ + 1 counts the root table pushed as "this". The return value is pushed, and errors go to
// the error handler. argc_ is reset on every path so the object starts from zero arguments again.
ScriptObject ScriptCall::run() {
  if (vm_ == nullptr) return ScriptObject();
  SQRESULT called;
  scriptClearRuntimeError();
  try {
    called = sq_call(vm_, argc_ + 1, SQTrue, SQTrue);
  } catch (...) {
    // A fatal log thrown inside the call: the stack goes back as a failed call leaves it.
    argc_ = 0;
    sq_settop(vm_, savedTop_);
    throw;
  }
  if (SQ_FAILED(called)) {
    argc_ = 0;
    sq_settop(vm_, savedTop_);
    const std::u16string why = scriptTakeRuntimeError();
    scriptError(u"[%ls] Script Error: can't run script%ls", why.c_str());
    return ScriptObject();
  }
  ScriptObject result = ScriptObject::fromStackTop(vm_);
  if (sq_getvmstate(vm_) == SQ_VMSTATE_SUSPENDED) {
    // suspendedTop_ at 0 or above means a call on this VM is already suspended, i.e. this run
    // happened inside a resumed call.
    if (*suspendedTop_ >= 0) {
      // A suspension nested inside a resumed call cannot be resumed separately.
      argc_ = 0;
      sq_settop(vm_, savedTop_);
      scriptError(u"[%ls] Script Error: can't suspend");
      return result;
    }
    sq_pop(vm_, 1);  // the call's frame stays on the stack
    *suspendedTop_ = savedTop_;
  } else {
    sq_settop(vm_, savedTop_);
  }
  argc_ = 0;
  return result;
}

// ---- Binding -----------------------------------------------------------------------------------

void ScriptObject::bindClosure(const SQChar* name, SQFUNCTION thunk, const void* handler,
                               size_t handlerSize) {
  // The handler's bytes are copied into a userdata that becomes the native closure's one free
  // variable, where the thunk reads them back. sq_newslot pops both the name and the closure, and
  // the guard pops the container.
  if (vm_ == nullptr) return;
  TopGuard guard(vm_);
  sq_pushobject(vm_, object_);
  sq_pushstring(vm_, name, -1);
  // Sized for the real handler: a member-function pointer is two words here.
  void* data = sq_newuserdata(vm_, static_cast<SQUnsignedInteger>(handlerSize));
  std::memcpy(data, handler, handlerSize);
  sq_newclosure(vm_, thunk, 1);
  sq_setnativeclosurename(vm_, -1, name);  // error reports name the native
  sq_newslot(vm_, -3, SQFalse);            // not examined: a non-table container simply lacks the native
}
