// Small helpers for the application's natives: registration of a plain native closure into a
// table, and the way back from a native's VM to the object its script was loaded for.
#pragma once

#include "script/ScriptObject.h"

// table[name] = native closure without free variables.
void appBindNative(const ScriptObject& table, const SQChar* name, SQFUNCTION function);

// The owner given when the calling script was loaded (an engine, Config's script record, ...).
void* appScriptOwner(HSQUIRRELVM vm);

// A native that works on its script's owner. A VM thread that a script made itself has none: there the
// native does nothing and gives null.
template <SQFUNCTION Function>
SQInteger appOwnedNative(HSQUIRRELVM vm) {
  return appScriptOwner(vm) ? Function(vm) : 0;
}

// Returns one value of a native: pushes nothing for void.
inline SQInteger appReturnInt(HSQUIRRELVM vm, int32_t value) {
  sq_pushinteger(vm, value);
  return 1;
}
inline SQInteger appReturnBool(HSQUIRRELVM vm, bool value) {
  sq_pushbool(vm, value ? SQTrue : SQFalse);
  return 1;
}
inline SQInteger appReturnFloat(HSQUIRRELVM vm, float value) {
  sq_pushfloat(vm, value);
  return 1;
}
inline SQInteger appReturnString(HSQUIRRELVM vm, const char16_t* value) {
  sq_pushstring(vm, value ? value : u"", -1);
  return 1;
}
inline SQInteger appReturnObject(HSQUIRRELVM vm, const ScriptObject& value) {
  if (value.getVM()) {
    value.push(vm);
  } else {
    sq_pushnull(vm);
  }
  return 1;
}

// The arguments of the calling native (index 2 is the first script argument).
inline ScriptArgs appArgs(HSQUIRRELVM vm) { return ScriptArgs{vm, static_cast<int32_t>(sq_gettop(vm))}; }
