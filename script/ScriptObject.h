// The host's view of the script virtual machine: a script value held with its VM (ScriptObject),
// a native's arguments (ScriptArgs), a VM or VM thread with its pending suspended call (ScriptVM) and
// one prepared call (ScriptCall). Everything goes through the VM's public API and leaves the stack
// top where it found it unless an operation says otherwise.
//
// Failures are logged at the error level as "[] Script Error: ..." (the name slot is empty). An
// error-level entry ends the program through the log hook, which may throw: every operation here is
// exception-safe, and the values returned after the log are what the caller continues with when
// the hook returns.
//
// Texts are the VM's 16-bit characters (SQChar = char16_t).
#pragma once

#include <cstdint>
#include <string>

#include "framework/log/velLog.h"
#include "squirrel/squirrel.h"

// Float to 32-bit integer with truncation toward zero; NaN and values outside the integer range give
// INT32_MIN, as the x86 conversion does.
int32_t scriptFloatToInt(float value);

// Logs "[%ls] ..." formats at the error level with the empty name in the first slot.
template <typename... T>
void scriptError(const char16_t* format, T... args) {
  velLogPrintf(VEL_LOG_ERROR, format, u"", args...);
}

// A native that cannot use what the script passed it. The format is a "[%ls] ..." one with one %d (the
// argument's index). The call stack goes to the debug output; the fatal entry names the native and the
// script and line that called it.
void scriptNativeError(HSQUIRRELVM vm, const char16_t* format, int32_t index);

// The last runtime error the host's handler saw on this thread: its text and the script and line that
// raised it. A call or resumption that fails takes it into its error entry; one that starts clears it.
void scriptNoteRuntimeError(const char16_t* error, const char16_t* source, int32_t line);
void scriptClearRuntimeError();
// ": <error> (<script> line [<n>])", or empty when no runtime error was noted; the note is cleared.
std::u16string scriptTakeRuntimeError();

// Logs "[CALLSTACK]" and one "*FUNCTION [name()] source line [n]" debug entry per call, from the given
// level of the VM's call stack outwards (0: the function running now).
void scriptLogCallStack(HSQUIRRELVM vm, SQInteger firstLevel);

class ScriptObject;
struct ScriptArgs;

// A script value and the VM it belongs to. Reference-counted values stay registered in the VM's
// reference table (sq_addref) once per ScriptObject that holds them; every ScriptObject must be
// released before its VM is closed.
class ScriptObject {
 public:
  // The null value without a VM (what a failed fetch gives).
  ScriptObject();
  ScriptObject(const ScriptObject& other);
  ScriptObject(ScriptObject&& other) noexcept;
  ScriptObject& operator=(const ScriptObject& other);
  ScriptObject& operator=(ScriptObject&& other) noexcept;
  ~ScriptObject();

  // Drops the held value early; the object becomes the null value of its VM.
  void release();

  static ScriptObject null(HSQUIRRELVM vm);
  static ScriptObject fromStackTop(HSQUIRRELVM vm);
  static ScriptObject fromHandle(HSQUIRRELVM vm, const HSQOBJECT& handle);
  static ScriptObject fromString(HSQUIRRELVM vm, const SQChar* text);
  static ScriptObject fromUserPointer(HSQUIRRELVM vm, void* pointer);
  static ScriptObject newTable(HSQUIRRELVM vm);
  static ScriptObject newArray(HSQUIRRELVM vm, int32_t count);
  // A closure from the VM's deserialiser; the null value without a VM (and a logged error) on failure.
  // With a source, the error names it and gives the reason: the deserialiser's, or that the source
  // ended early when the reader set *endedEarly.
  static ScriptObject readClosure(HSQUIRRELVM vm, SQREADFUNC reader, SQUserPointer user,
                                  const SQChar* source = nullptr, const bool* endedEarly = nullptr);

  HSQUIRRELVM getVM() const { return vm_; }
  const HSQOBJECT& getHandle() const { return object_; }
  SQObjectType getType() const { return object_._type; }
  bool isNull() const { return object_._type == OT_NULL; }
  // Pushes the value on the given VM (any VM of the same state).
  void push(HSQUIRRELVM vm) const { sq_pushobject(vm, object_); }

  // Length of a string, size of an array or user data, used slots of a table; -1 otherwise.
  int32_t getSize() const;
  // The characters of a held string; "" for every other type.
  const SQChar* toString() const;
  void* getInstanceUp() const;
  void* getUserPointer() const;
  void assignInteger(int32_t value);
  void assignFloat(float value);
  void assignString(const SQChar* text);
  // The outcome is not examined (a delegate cycle leaves the delegate as it was).
  void setDelegate(const ScriptObject& delegate);

  // ---- Table helpers: one element of a table, array, class or instance ----
  // Lookups leave the value on the stack and return true, or leave the stack as it was.
  bool pushSlot(const SQChar* key) const;
  bool pushSlotByKey(const ScriptObject& key) const;
  bool pushIndex(int32_t index) const;
  ScriptObject get(const SQChar* key) const;
  ScriptObject getByKey(const ScriptObject& key) const;
  ScriptObject getIndex(int32_t index) const;
  // As get, logging "can't find object(...)" when the result is null.
  ScriptObject find(const SQChar* key) const;
  ScriptObject findByKey(const ScriptObject& key) const;
  ScriptObject findIndex(int32_t index) const;
  bool exists(const SQChar* key) const;
  bool existsByKey(const ScriptObject& key) const;

  int32_t getInt(const SQChar* key) const;
  int32_t getIntByKey(const ScriptObject& key, int32_t defaultValue) const;
  int32_t getIndexInt(int32_t index, int32_t defaultValue) const;
  float getFloat(const SQChar* key, float defaultValue) const;
  float getFloatByKey(const ScriptObject& key, float defaultValue) const;
  float getIndexFloat(int32_t index, float defaultValue) const;
  bool getBool(const SQChar* key) const;
  bool getBoolByKey(const ScriptObject& key) const;
  bool getIndexBool(int32_t index) const;
  // The characters stay valid while the container holds the string; a string that a _get metamethod
  // made on the fly stays valid for the next 7 string reads.
  const SQChar* getString(const SQChar* key) const;
  const SQChar* getIndexString(int32_t index) const;
  void* getUserPointerByName(const SQChar* key) const;
  void* getUserPointerByKey(const ScriptObject& key) const;

  // Raw sets: no delegation, no metamethods; a failure is logged and changes nothing.
  void set(const SQChar* key, const ScriptObject& value);
  void setByKey(const ScriptObject& key, const ScriptObject& value);
  void setIndex(int32_t index, const ScriptObject& value);
  void setInt(const SQChar* key, int32_t value);
  void setIntByKey(const ScriptObject& key, int32_t value);
  void setFloatByKey(const ScriptObject& key, float value);
  void setIndexFloat(int32_t index, float value);
  void setBoolByKey(const ScriptObject& key, bool value);
  void setStringByKey(const ScriptObject& key, const SQChar* value);
  void setName(const SQChar* value);
  void append(const ScriptObject& value);
  static ScriptObject clone(const ScriptObject& value, HSQUIRRELVM vm);

  // ---- Native binding (ScriptBind.h): each binds table[name] = native closure and returns *this ----
  template <typename Sig, typename Handler>
  ScriptObject& bind(const SQChar* name, Handler handler);  // VM-first: handler(vm, args...)
  template <typename Sig, typename Handler>
  ScriptObject& bindPlain(const SQChar* name, Handler handler);  // handler(args...)
  template <typename C, typename R, typename... A>
  ScriptObject& bindMethod(const SQChar* name, R (C::*handler)(A...));  // plain method
  template <typename C, typename R, typename... A>
  ScriptObject& bindMethodVM(const SQChar* name, R (C::*handler)(HSQUIRRELVM, A...));
  template <typename C>
  ScriptObject& bindMethodArgs(const SQChar* name, void (C::*handler)(const ScriptArgs&));
  // VM-first on the calling thread's owner: handler(vm, Owner&, args...) (defined in ScriptHost.h).
  template <typename Owner, typename Sig, typename Handler>
  ScriptObject& bindOwned(const SQChar* name, Handler handler);
  // VM-first on the calling thread's extra value: handler(vm, Extra&, args...) (ScriptHost.h).
  template <typename Extra, typename Sig, typename Handler>
  ScriptObject& bindExtra(const SQChar* name, Handler handler);

 private:
  ScriptObject(HSQUIRRELVM vm, const HSQOBJECT& object);  // takes a registration already made
  void addRef();
  void bindClosure(const SQChar* name, SQFUNCTION thunk, const void* handler, size_t handlerSize);

  HSQUIRRELVM vm_ = nullptr;
  HSQOBJECT object_;
};

// What a native sees of its call: index 1 is `this`, script arguments start at 2, and the last
// index (count) holds the binding's free variable.
struct ScriptArgs {
  HSQUIRRELVM vm;
  int32_t count;

  SQObjectType getType(int32_t i) const;
  int32_t getInteger(int32_t i) const;
  float getFloat(int32_t i) const;
  bool getBool(int32_t i) const;
  const SQChar* getString(int32_t i) const;
  void* getUserPointer(int32_t i) const;
  ScriptObject getObject(int32_t i) const;
  // The object getter as the binding templates call it: the default is ignored.
  ScriptObject getObjectArg(int32_t i, const ScriptObject& defaultValue) const;
  void* getInstanceUp(int32_t i) const;
  // The same for instances of a class with that type tag (or derived from one); null otherwise, with
  // no log entry.
  void* getInstanceUp(int32_t i, SQUserPointer typeTag) const;
  void* getUserData(int32_t i) const;

 private:
  bool slot(int32_t i, HSQOBJECT* object) const;
};

class ScriptCall;

// A VM (owning, the host's main VM) or a VM thread (not owning), with the stack top to restore when
// a suspended call finally ends (-1 while none is pending). Not copyable: calls point into it.
struct ScriptVM {
  HSQUIRRELVM vm = nullptr;
  bool owns = false;
  HSQOBJECT thread;
  int32_t suspendedTop = -1;

  ScriptVM();
  ScriptVM(const ScriptVM&) = delete;
  ScriptVM& operator=(const ScriptVM&) = delete;

  // Takes an opened VM that this record closes.
  void adopt(HSQUIRRELVM opened);
  // A VM thread of the parent (initial stack 1024) kept alive through its registered object.
  void newThread(HSQUIRRELVM parent);
  void close();
  ScriptObject getRootTable() const;
  bool isSuspended() const;
  ScriptCall prepareCall(const ScriptObject& closure);
  // Resumes the pending suspended call once.
  ScriptObject wakeup();
};

// One call being prepared: the closure and `this` are pushed, the caller pushes the arguments.
class ScriptCall {
 public:
  ScriptCall(HSQUIRRELVM vm, int32_t savedTop, int32_t* suspendedTop)
      : vm_(vm), argc_(0), savedTop_(savedTop), suspendedTop_(suspendedTop) {}

  void pushFloat(float value);
  void pushInteger(int32_t value);
  void pushBool(bool value);
  void pushString(const SQChar* text);
  void pushUserPointer(void* pointer);
  void pushObject(const ScriptObject& value);
  ScriptObject run();

  HSQUIRRELVM getVM() const { return vm_; }
  int32_t getArgc() const { return argc_; }

 private:
  HSQUIRRELVM vm_;
  int32_t argc_;
  int32_t savedTop_;
  int32_t* suspendedTop_;
};

#include "script/ScriptBind.h"
