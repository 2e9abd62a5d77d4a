/*
 * Registers native closures into script tables and finds the owner recorded in a native's script
 * context.
 */
#include "app/AppScript.h"

#include "script/ScriptHost.h"

void appBindNative(const ScriptObject& table, const SQChar* name, SQFUNCTION function) {
  HSQUIRRELVM vm = table.getVM();
  SQInteger top = sq_gettop(vm);
  table.push(vm);
  sq_pushstring(vm, name, -1);
  sq_newclosure(vm, function, 0);
  sq_newslot(vm, -3, SQFalse);
  // Restores the entry stack height, dropping the table pushed above.
  sq_settop(vm, top);
}

void* appScriptOwner(HSQUIRRELVM vm) {
  ScriptContext* context = ScriptHost::contextOf(vm);
  return context ? context->owner : nullptr;
}
