// The script host: owner of the main virtual machine with its print, compile-error and runtime-error
// handlers, the common natives and the class "Vec3" in its root table, the live script threads and
// the interned directory texts. A ScriptThread is one compiled script ("<name>.cnut") run on its own
// VM thread with its own global table, which delegates to an environment: the main body and "init"
// run at load, "work" starts on the first frame and is resumed once per later frame while it
// suspends. Natives reach their thread, owner and directory through the VM's foreign pointer, which
// points at the thread's ScriptContext (on the main VM it is the host itself).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "framework/memory/velMemory.h"
#include "script/ScriptObject.h"

struct VelFile;
class ScriptThread;

// What a script thread is loaded for: an engine, the configuration record, the input module. A script
// can rebind any global, so any native may be called from any thread: a native asks for the kind of
// owner it works on (scriptOwnerOf) and gets null from a thread loaded for something else, never a
// pointer of the wrong type.
class ScriptOwner {
 public:
  virtual ~ScriptOwner() = default;
};

struct ScriptContext {
  ScriptThread* self;
  ScriptOwner* owner;  // what the thread was loaded for; null for threads a script made itself
  ScriptOwner* extra;  // a second value given at load
  const SQChar* dir;   // interned directory of the running script, ending in "/"
};

class ScriptHost {
 public:
  ScriptHost();
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // Lower-cased, "/"-terminated copy kept for the host's lifetime; equal texts give one pointer.
  const SQChar* internDir(const SQChar* text);
  // The same without the trailing "/".
  const SQChar* internString(const SQChar* text);
  // A new table of the main VM delegating to parent (the root table when parent is null).
  ScriptObject createEnvironment(const ScriptObject* parent);
  // A call that creates a Vec3 on the main VM; push x, y and z as floats, then run it.
  ScriptCall prepareVec3();

  // The host of a VM whose foreign pointer is a thread's context.
  static ScriptHost* fromVM(HSQUIRRELVM vm);
  static ScriptContext* contextOf(HSQUIRRELVM vm);

  ScriptVM vm;
  ScriptObject rootTable;
  ScriptObject vec3Class;
  VelList threads;
  VelHash dirs;

 private:
  const SQChar* intern(const SQChar* text, bool asDir);
};

class ScriptThread {
 public:
  // A VM thread of the host whose global table delegates to `delegate` (normally an environment).
  ScriptThread(ScriptHost* host, const ScriptObject& delegate);
  ~ScriptThread();
  ScriptThread(const ScriptThread&) = delete;
  ScriptThread& operator=(const ScriptThread&) = delete;

  struct Compiled {
    ScriptObject closure;
    const SQChar* dir = nullptr;  // null when the file does not exist
  };
  // Reads "<path>.cnut" (registered packs first, then the disk) on this thread's VM.
  Compiled loadCompiled(const SQChar* path);
  // Runs the main body, then "init" when initFlag is set; its result, or null. The script's file
  // is "<path>.cnut"; existed() tells afterwards whether there was one.
  ScriptObject load(const SQChar* path, ScriptOwner* owner, ScriptOwner* extra, bool initFlag);
  ScriptObject loadWithInit(const SQChar* path, ScriptOwner* owner, ScriptOwner* extra);
  ScriptObject loadIn(const SQChar* dir, const SQChar* name, ScriptOwner* owner, ScriptOwner* extra);
  bool existed() const { return context.dir != nullptr; }
  // The per-frame step: starts "work" once, then resumes it while it suspends.
  ScriptObject work();

  ScriptHost* host;
  ScriptVM vm;
  ScriptContext context;
  bool workPending;
  VelListLink link;
};

// Reads exactly size bytes under the framework file lock; a failure or short read is logged at the
// error level. Returns the bytes read.
namespace File {
uint32_t read(void* buffer, VelFile* file, uint32_t size);
}

// Reader callback for sq_readclosure over an open framework file; returns the bytes really read.
SQInteger scriptFileReader(SQUserPointer file, SQUserPointer buffer, SQInteger size);

void scriptPrintHandler(HSQUIRRELVM vm, const SQChar* format, ...);
void scriptCompileErrorHandler(HSQUIRRELVM vm, const SQChar* message, const SQChar* source, SQInteger line,
                               SQInteger column);
SQInteger scriptRuntimeErrorHandler(HSQUIRRELVM vm);

// Common natives (root table) and the Vec3 class; called by the host's constructor.
void scriptRegisterCommonNatives(ScriptObject& table);
ScriptObject scriptCreateVec3Class(ScriptObject& table);

// The three components of a Vec3 instance held by the object; null (after the logged error
// "can't get instance up") when it is no Vec3.
float* scriptVec3Of(const ScriptObject& object);
// A new Vec3 made on the host of the calling VM.
ScriptObject scriptNewVec3(HSQUIRRELVM vm, float x, float y, float z);

// The owner (or extra value) of the calling script's thread when it is a T; null otherwise.
template <typename T>
T* scriptOwnerOf(HSQUIRRELVM vm) {
  ScriptContext* context = ScriptHost::contextOf(vm);
  return context != nullptr ? dynamic_cast<T*>(context->owner) : nullptr;
}
template <typename T>
T* scriptExtraOf(HSQUIRRELVM vm) {
  ScriptContext* context = ScriptHost::contextOf(vm);
  return context != nullptr ? dynamic_cast<T*>(context->extra) : nullptr;
}

// The owned form of the VM-first natives: handler(vm, owner, args...) runs on the owner of the
// calling thread when it is an Owner. On a thread without owner (one a script made itself) the
// native does nothing and gives null; on a thread loaded for another kind of owner it logs the
// owner error (error level) and does nothing.
template <typename Owner, typename Sig>
struct ScriptOwnedSignature;
template <typename Owner, typename R, typename... A>
struct ScriptOwnedSignature<Owner, R(A...)> {
  using Handler = R (*)(HSQUIRRELVM, Owner&, A...);

  static SQInteger thunk(HSQUIRRELVM vm) {
    const ScriptArgs args{vm, static_cast<int32_t>(sq_gettop(vm))};
    Handler handler;
    if (!scriptFetchHandler(args, &handler)) return 0;
    ScriptContext* context = ScriptHost::contextOf(vm);
    if (context == nullptr || context->owner == nullptr) return 0;
    Owner* owner = dynamic_cast<Owner*>(context->owner);
    if (owner == nullptr) {
      scriptNativeError(vm, u"[%ls] Script Error: get owner of native(%d)", 1);
      return 0;
    }
    return scriptDispatch<R, A...>(args, [&](A... a) -> R { return handler(vm, *owner, std::move(a)...); });
  }
};

template <typename Owner, typename Sig, typename Handler>
ScriptObject& ScriptObject::bindOwned(const SQChar* name, Handler handler) {
  typename ScriptOwnedSignature<Owner, Sig>::Handler h = handler;
  bindClosure(name, &ScriptOwnedSignature<Owner, Sig>::thunk, &h, sizeof h);
  return *this;
}

// The same form on the thread's extra value (the object a battle or map script acts on: a stage,
// a camera, a brain): handler(vm, Extra&, args...). On a thread without an extra value the native
// does nothing and gives null; an extra value of another kind is the owner error, as above.
template <typename Extra, typename Sig>
struct ScriptExtraSignature;
template <typename Extra, typename R, typename... A>
struct ScriptExtraSignature<Extra, R(A...)> {
  using Handler = R (*)(HSQUIRRELVM, Extra&, A...);

  static SQInteger thunk(HSQUIRRELVM vm) {
    const ScriptArgs args{vm, static_cast<int32_t>(sq_gettop(vm))};
    Handler handler;
    if (!scriptFetchHandler(args, &handler)) return 0;
    ScriptContext* context = ScriptHost::contextOf(vm);
    if (context == nullptr || context->extra == nullptr) return 0;
    Extra* extra = dynamic_cast<Extra*>(context->extra);
    if (extra == nullptr) {
      scriptNativeError(vm, u"[%ls] Script Error: get owner of native(%d)", 1);
      return 0;
    }
    return scriptDispatch<R, A...>(args, [&](A... a) -> R { return handler(vm, *extra, std::move(a)...); });
  }
};

template <typename Extra, typename Sig, typename Handler>
ScriptObject& ScriptObject::bindExtra(const SQChar* name, Handler handler) {
  typename ScriptExtraSignature<Extra, Sig>::Handler h = handler;
  bindClosure(name, &ScriptExtraSignature<Extra, Sig>::thunk, &h, sizeof h);
  return *this;
}
