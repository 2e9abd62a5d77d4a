// Binding natives of any signature. A registration stores the handler in a user data that becomes
// the native closure's one free variable; the thunk of that signature and form fetches it (at the
// last stack index), the dispatcher converts script argument k from index k + 1 with the ScriptArgs
// getters, calls the handler and pushes its result. One thunk exists per signature and form.
//
// Forms: VM-first (handler(vm, args...)), plain (handler(args...)), and methods called on the user
// memory of the class instance that is `this` (plain, VM-first, or taking the argument view).
// Script-visible types: int32_t, float, bool, const SQChar* (a script string), void* (a user
// pointer) and ScriptObject (any value, a registered copy the handler owns).
#pragma once

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "script/ScriptObject.h"

template <typename T>
struct ScriptArgGet;
template <>
struct ScriptArgGet<int32_t> {
  static int32_t get(const ScriptArgs& a, int32_t i) { return a.getInteger(i); }
};
template <>
struct ScriptArgGet<float> {
  static float get(const ScriptArgs& a, int32_t i) { return a.getFloat(i); }
};
template <>
struct ScriptArgGet<bool> {
  static bool get(const ScriptArgs& a, int32_t i) { return a.getBool(i); }
};
template <>
struct ScriptArgGet<const SQChar*> {
  static const SQChar* get(const ScriptArgs& a, int32_t i) { return a.getString(i); }
};
template <>
struct ScriptArgGet<void*> {
  static void* get(const ScriptArgs& a, int32_t i) { return a.getUserPointer(i); }
};
template <>
struct ScriptArgGet<ScriptObject> {
  static ScriptObject get(const ScriptArgs& a, int32_t i) { return a.getObjectArg(i, ScriptObject()); }
};

inline void scriptPushResult(HSQUIRRELVM vm, int32_t value) { sq_pushinteger(vm, value); }
inline void scriptPushResult(HSQUIRRELVM vm, float value) { sq_pushfloat(vm, value); }
inline void scriptPushResult(HSQUIRRELVM vm, bool value) { sq_pushbool(vm, value ? SQTrue : SQFalse); }
// A null handle still reaches the script as a user pointer (of value 0).
inline void scriptPushResult(HSQUIRRELVM vm, void* value) { sq_pushuserpointer(vm, value); }
inline void scriptPushResult(HSQUIRRELVM vm, const SQChar* value) {
  if (value == nullptr) {
    sq_pushnull(vm);
  } else {
    sq_pushstring(vm, value, -1);
  }
}
inline void scriptPushResult(HSQUIRRELVM vm, ScriptObject value) {
  value.push(vm);
  value.release();
}

// Fetches the handler from the free variable at index count; false (after the logged error) when it
// is missing.
template <typename Handler>
bool scriptFetchHandler(const ScriptArgs& args, Handler* handler) {
  static_assert(std::is_trivially_copyable_v<Handler>);
  void* data = args.getUserData(args.count);
  if (data == nullptr) return false;
  std::memcpy(static_cast<void*>(handler), data, sizeof(Handler));
  return true;
}

// The type tag of the native class whose instances hold a C: an address unique to C. The class
// registers it (sq_settypetag), and its methods accept only instances that carry it.
template <typename C>
SQUserPointer scriptClassTag() {
  static const char tag = 0;
  return const_cast<char*>(&tag);
}

// The native memory of the instance that is `this` of a method call; null (after the instance
// getter's error) when there is none: no instance, an instance of another native class (a method
// can be called on any value), or an instance of a script class derived from a native one, which
// gets no memory of its own.
template <typename C>
C* scriptMethodSelf(const ScriptArgs& args) {
  if (args.getType(1) != OT_INSTANCE) return static_cast<C*>(args.getInstanceUp(1));  // logs the error
  void* self = args.getInstanceUp(1, scriptClassTag<C>());
  if (self == nullptr) scriptNativeError(args.vm, u"[%ls] Script Error: get instance up from stack(%d)", 1);
  return static_cast<C*>(self);
}

template <typename R, typename... A, typename Call, size_t... I>
SQInteger scriptDispatchIndexed(const ScriptArgs& args, Call&& call, std::index_sequence<I...>) {
  // Braced initialisation converts the arguments in order, as their indices run.
  std::tuple<A...> values{ScriptArgGet<A>::get(args, static_cast<int32_t>(I) + 2)...};
  if constexpr (std::is_void_v<R>) {
    std::apply(call, std::move(values));
    return 0;
  } else {
    scriptPushResult(args.vm, std::apply(call, std::move(values)));
    return 1;
  }
}

// Converts the arguments of R(A...), calls, pushes; the thunk's return value.
template <typename R, typename... A, typename Call>
SQInteger scriptDispatch(const ScriptArgs& args, Call&& call) {
  return scriptDispatchIndexed<R, A...>(args, std::forward<Call>(call), std::index_sequence_for<A...>{});
}

template <typename Sig>
struct ScriptSignature;
template <typename R, typename... A>
struct ScriptSignature<R(A...)> {
  using VmFirst = R (*)(HSQUIRRELVM, A...);
  using Plain = R (*)(A...);

  static SQInteger thunkVmFirst(HSQUIRRELVM vm) {
    const ScriptArgs args{vm, static_cast<int32_t>(sq_gettop(vm))};
    VmFirst handler;
    if (!scriptFetchHandler(args, &handler)) return 0;
    return scriptDispatch<R, A...>(args, [&](A... a) -> R { return handler(vm, std::move(a)...); });
  }

  static SQInteger thunkPlain(HSQUIRRELVM vm) {
    const ScriptArgs args{vm, static_cast<int32_t>(sq_gettop(vm))};
    Plain handler;
    if (!scriptFetchHandler(args, &handler)) return 0;
    return scriptDispatch<R, A...>(args, [&](A... a) -> R { return handler(std::move(a)...); });
  }

  template <typename C>
  static SQInteger thunkMethod(HSQUIRRELVM vm) {
    const ScriptArgs args{vm, static_cast<int32_t>(sq_gettop(vm))};
    C* self = scriptMethodSelf<C>(args);
    R (C::*handler)(A...);
    if (!scriptFetchHandler(args, &handler) || self == nullptr) return 0;
    return scriptDispatch<R, A...>(args, [&](A... a) -> R { return (self->*handler)(std::move(a)...); });
  }

  template <typename C>
  static SQInteger thunkMethodVM(HSQUIRRELVM vm) {
    const ScriptArgs args{vm, static_cast<int32_t>(sq_gettop(vm))};
    C* self = scriptMethodSelf<C>(args);
    R (C::*handler)(HSQUIRRELVM, A...);
    if (!scriptFetchHandler(args, &handler) || self == nullptr) return 0;
    return scriptDispatch<R, A...>(args, [&](A... a) -> R { return (self->*handler)(vm, std::move(a)...); });
  }
};

template <typename C>
SQInteger scriptThunkMethodArgs(HSQUIRRELVM vm) {
  const ScriptArgs args{vm, static_cast<int32_t>(sq_gettop(vm))};
  C* self = scriptMethodSelf<C>(args);
  void (C::*handler)(const ScriptArgs&);
  if (!scriptFetchHandler(args, &handler) || self == nullptr) return 0;
  (self->*handler)(args);
  return 0;
}

template <typename Sig, typename Handler>
ScriptObject& ScriptObject::bind(const SQChar* name, Handler handler) {
  typename ScriptSignature<Sig>::VmFirst h = handler;
  bindClosure(name, &ScriptSignature<Sig>::thunkVmFirst, &h, sizeof h);
  return *this;
}

template <typename Sig, typename Handler>
ScriptObject& ScriptObject::bindPlain(const SQChar* name, Handler handler) {
  typename ScriptSignature<Sig>::Plain h = handler;
  bindClosure(name, &ScriptSignature<Sig>::thunkPlain, &h, sizeof h);
  return *this;
}

template <typename C, typename R, typename... A>
ScriptObject& ScriptObject::bindMethod(const SQChar* name, R (C::*handler)(A...)) {
  bindClosure(name, &ScriptSignature<R(A...)>::template thunkMethod<C>, &handler, sizeof handler);
  return *this;
}

template <typename C, typename R, typename... A>
ScriptObject& ScriptObject::bindMethodVM(const SQChar* name, R (C::*handler)(HSQUIRRELVM, A...)) {
  bindClosure(name, &ScriptSignature<R(A...)>::template thunkMethodVM<C>, &handler, sizeof handler);
  return *this;
}

template <typename C>
ScriptObject& ScriptObject::bindMethodArgs(const SQChar* name, void (C::*handler)(const ScriptArgs&)) {
  bindClosure(name, &scriptThunkMethodArgs<C>, &handler, sizeof handler);
  return *this;
}
