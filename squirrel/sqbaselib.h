// The base library: the global functions every VM gets in its root table, and the default
// delegates (the methods available on every value of a type).
#pragma once

#include "squirrel/squirrel.h"

// Sets every base-library global in the table on top of the stack (the root table when called from
// sq_open/sq_newthread). The stack is left as found.
void sq_base_register(HSQUIRRELVM v);

// The default delegate methods of a type as a list ending with an entry whose name is null, or nullptr
// for types without a default delegate. Integer, float and bool share the number list; closure and
// native closure share the function list.
const SQRegFunction* sq_base_delegate(SQObjectType t);
// True for the default-delegate methods that may run without a frame record (SQNativeClosure::_leaf).
bool sq_base_leaf(SQFUNCTION f);
// 1 for the closure delegate's call, 2 for its pcall, 0 for any other function.
int sq_base_callkind(SQFUNCTION f);
// The array methods the interpreter may do in place (SQNativeClosure::_arrayop).
enum SQArrayOp { kArrayOpNone = 0, kArrayOpAppend, kArrayOpLen, kArrayOpTop, kArrayOpPop };
SQArrayOp sq_base_arrayop(SQFUNCTION f);

// Shared by the base library's own sources.
namespace sqbase {

// The name typeof gives without _typeof ("function" for both closure kinds, "userdata" for user pointers).
const SQChar* typeName(SQObjectType t);

// Float to integer as the x86 truncating conversion does it: out of range (or NaN) gives INT_MIN.
SQInteger truncToInt(double d);

// The integer value of a number or bool at idx (floats truncated toward zero), 0 for other types.
SQInteger toInt(HSQUIRRELVM v, SQInteger idx);

// Register count of the script closure at idx (0 for anything else).
SQInteger closureStackSize(HSQUIRRELVM v, SQInteger idx);

// Pushes element i of the array at stack index arr as stored (a stored weak reference stays one).
// arr must be a positive index; i must be in range.
bool arrayPushRaw(HSQUIRRELVM v, SQInteger arr, SQInteger i);

// Pushes element i as an element read gives it (a stored weak reference reads as its target).
bool arrayPushValue(HSQUIRRELVM v, SQInteger arr, SQInteger i);

// Appends every element of the array at src to the array at dst.
bool arrayExtend(HSQUIRRELVM v, SQInteger dst, SQInteger src);

// Sorts the array at arr in place; cmp is the stack index of a comparison function, or 0 for the
// VM's own ordering. On failure the VM's last error is set.
bool arraySort(HSQUIRRELVM v, SQInteger arr, SQInteger cmp);

// Pushes the table getinfos() describes for the closure at idx.
bool pushClosureInfos(HSQUIRRELVM v, SQInteger idx);

// "running", "suspended" or "dead" for the generator at idx.
const SQChar* generatorStatus(HSQUIRRELVM v, SQInteger idx);

// Makes the last error of `from` the last error of v (any type); returns SQ_ERROR.
SQRESULT copyLastError(HSQUIRRELVM v, HSQUIRRELVM from);

}  // namespace sqbase
