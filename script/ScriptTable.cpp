// Reading and writing one element of a table, array, class or instance held by a ScriptObject.
// Lookups use the script's own member access (delegates, class members, _get); writes are raw.
#include <cstring>

#include "script/ScriptObject.h"

namespace {

// Static storage, so the "" handed out by the string reads and key texts stays valid for the whole
// program.
const SQChar kEmpty[] = u"";

// The text shown for a key object in messages: its characters when it is a string.
const SQChar* keyTextOf(const ScriptObject& key) {
  // Keys of any other type, such as integers, show as "" in the messages.
  return key.getType() == OT_STRING ? key.toString() : kEmpty;
}

// Looks the key (pushed by pushKey) up in the container; the value is left on the stack on success.
template <typename PushKey>
bool lookup(const ScriptObject& container, PushKey pushKey) {
  // Without a VM (a ScriptObject built by the default constructor) nothing is pushed and the
  // lookup fails.
  HSQUIRRELVM vm = container.getVM();
  if (vm == nullptr) return false;
  // The top is saved first so that a failed lookup can drop the pushed container as well as
  // whatever sq_get left.
  const SQInteger top = sq_gettop(vm);
  container.push(vm);
  pushKey(vm);
  // sq_get pops the key and pushes the value, going through delegates, class members and _get.
  // Only then is the container under the value removed, so success leaves the stack exactly one
  // slot higher than on entry.
  if (SQ_SUCCEEDED(sq_get(vm, -2))) {
    sq_remove(vm, -2);
    return true;
  }
  sq_settop(vm, top);
  return false;
}

// Runs a lookup and hands the value slot to read, which converts it in place; the top is restored.
template <typename Result, typename PushKey, typename Read>
Result readWith(const ScriptObject& container, PushKey pushKey, Result fallback, Read read) {
  HSQUIRRELVM vm = container.getVM();
  if (vm == nullptr) return fallback;
  const SQInteger top = sq_gettop(vm);
  // Saving the top before the lookup lets the final settop drop the value slot that the lookup
  // left behind.
  if (!lookup(container, pushKey)) return fallback;
  HSQOBJECT value;
  // The handle is not registered in the VM, so read must convert it before the slot is cleared.
  // That is why the conversion runs here and not after the top is restored.
  sq_getstackobj(vm, -1, &value);
  Result result = read(value, fallback);
  sq_settop(vm, top);
  return result;
}

// A string that a lookup makes on the fly (a _get metamethod's result) is referenced by nothing once
// its stack slot is cleared. The shared state's registry keeps the latest few such values alive, so
// that the characters handed out stay valid while a native reads several of them; the VM frees them
// when it closes. The value to keep is at the top of the stack.
constexpr int kPinnedStrings = 8;
// Only the addresses of these bytes are used, as user-pointer keys in the registry; their contents
// are never read.
char g_pinKeys[kPinnedStrings];
int g_nextPin = 0;

// Stores the top value at registry[&g_pinKeys[g_nextPin]] and advances round the ring. Example:
// with g_nextPin at 7, the key is &g_pinKeys[7] and the next pin reuses &g_pinKeys[0], so the
// ninth string read replaces the first one's pin.
void pinTop(HSQUIRRELVM vm) {
  const SQInteger top = sq_gettop(vm);
  sq_pushregistrytable(vm);
  sq_pushuserpointer(vm, &g_pinKeys[g_nextPin]);
  g_nextPin = (g_nextPin + 1) % kPinnedStrings;
  // The value is copied by absolute index, because after two pushes it is no longer at -1. The
  // registry at -3 then takes the copy, so it stays referenced after the caller clears its slot.
  sq_push(vm, top);
  sq_rawset(vm, -3);
  sq_settop(vm, top);
}

// A string element's characters, or "" when the lookup fails or the value is no string.
template <typename PushKey>
const SQChar* stringWith(const ScriptObject& container, PushKey pushKey) {
  HSQUIRRELVM vm = container.getVM();
  if (vm == nullptr) return kEmpty;
  const SQInteger top = sq_gettop(vm);
  if (!lookup(container, pushKey)) return kEmpty;
  HSQOBJECT value;
  sq_getstackobj(vm, -1, &value);
  // Every failing path returns the static kEmpty, never a pointer into the VM.
  const SQChar* result = kEmpty;
  if (value._type == OT_STRING) {
    result = sq_objtostring(&value);
    // The pin is taken before the top is restored, while the string still sits on the stack. It is
    // taken for every string read, including strings the container itself holds.
    pinTop(vm);
  }
  sq_settop(vm, top);
  return result;
}

// found comes from a push call that its caller evaluates first. When true, the value is at the
// top. fromStackTop registers it, so the returned object outlives the pop that restores the
// caller's top.
ScriptObject takeWith(const ScriptObject& container, bool found) {
  if (!found) return ScriptObject();
  HSQUIRRELVM vm = container.getVM();
  ScriptObject result = ScriptObject::fromStackTop(vm);
  sq_pop(vm, 1);
  return result;
}

// Floats are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN and out-of-range values
// give INT32_MIN; strings, bools and null give the fallback.
int32_t readInt(const HSQOBJECT& o, int32_t fallback) {
  if (o._type == OT_INTEGER) return o._unVal.nInteger;
  if (o._type == OT_FLOAT) return scriptFloatToInt(o._unVal.fFloat);
  return fallback;
}

float readFloat(const HSQOBJECT& o, float fallback) {
  if (o._type == OT_FLOAT) return o._unVal.fFloat;
  // An integer element is widened, so 3 reads as 3.0f.
  if (o._type == OT_INTEGER) return static_cast<float>(o._unVal.nInteger);
  return fallback;
}

bool readBool(const HSQOBJECT& o, bool fallback) {
  // Only a real bool counts. An integer 1 or a null returns the fallback, not true.
  if (o._type == OT_BOOL) return o._unVal.nInteger != 0;
  return fallback;
}

auto textKey(const SQChar* key) {
  return [key](HSQUIRRELVM vm) { sq_pushstring(vm, key, -1); };
}
auto objectKey(const ScriptObject& key) {
  // The key is captured by reference. That holds only because each lambda is run within the call
  // that builds it.
  return [&key](HSQUIRRELVM vm) { key.push(vm); };
}
auto indexKey(int32_t index) {
  return [index](HSQUIRRELVM vm) { sq_pushinteger(vm, index); };
}

// Raw set container[key] = value; false when the container refuses it. The top is restored.
template <typename PushKey, typename PushValue>
bool rawSet(const ScriptObject& container, PushKey pushKey, PushValue pushValue) {
  HSQUIRRELVM vm = container.getVM();
  if (vm == nullptr) return false;
  const SQInteger top = sq_gettop(vm);
  container.push(vm);
  pushKey(vm);
  pushValue(vm);
  // sq_rawset pops the key and value whether or not it succeeds. The settop still drops the
  // container and keeps the top unchanged on both paths.
  const bool ok = SQ_SUCCEEDED(sq_rawset(vm, -3));
  sq_settop(vm, top);
  return ok;
}

// User pointer reads report a missing slot and a wrong type apart.
template <typename PushKey>
void* userPointerWith(const ScriptObject& container, PushKey pushKey, const SQChar* keyText) {
  HSQUIRRELVM vm = container.getVM();
  bool found = false;
  bool typed = false;
  void* result = nullptr;
  // A missing VM is reported like a missing slot, since found stays false.
  if (vm != nullptr) {
    const SQInteger top = sq_gettop(vm);
    if (lookup(container, pushKey)) {
      found = true;
      HSQOBJECT value;
      sq_getstackobj(vm, -1, &value);
      if (value._type == OT_USERPOINTER) {
        typed = true;
        result = value._unVal.pUserPointer;
      }
      // Restored inside the success branch only, because a failed lookup already put the top back
      // itself.
      sq_settop(vm, top);
    }
  }
  // Each outcome yields at most one entry. A found slot with another type, including null, gets
  // the second message and returns nullptr.
  if (!found) {
    scriptError(u"[%ls] Script Error: can't find slot(%ls) for user pointer", keyText);
  } else if (!typed) {
    scriptError(u"[%ls] Script Error: can't get user pointer");
  }
  return result;
}

}  // namespace

bool ScriptObject::pushSlot(const SQChar* key) const { return lookup(*this, textKey(key)); }
bool ScriptObject::pushSlotByKey(const ScriptObject& key) const { return lookup(*this, objectKey(key)); }
bool ScriptObject::pushIndex(int32_t index) const { return lookup(*this, indexKey(index)); }

// pushSlot runs as the argument, before takeWith, so takeWith only has to collect the value it
// left at the top.
ScriptObject ScriptObject::get(const SQChar* key) const { return takeWith(*this, pushSlot(key)); }
ScriptObject ScriptObject::getByKey(const ScriptObject& key) const {
  return takeWith(*this, pushSlotByKey(key));
}
ScriptObject ScriptObject::getIndex(int32_t index) const { return takeWith(*this, pushIndex(index)); }

ScriptObject ScriptObject::find(const SQChar* key) const {
  ScriptObject result = get(key);
  // A slot that exists but holds null is reported the same way as a missing one.
  if (result.isNull()) scriptError(u"[%ls] Script Error: can't find object(%ls)", key);
  return result;
}

ScriptObject ScriptObject::findByKey(const ScriptObject& key) const {
  ScriptObject result = getByKey(key);
  if (result.isNull()) scriptError(u"[%ls] Script Error: can't find object(%ls)", keyTextOf(key));
  return result;
}

ScriptObject ScriptObject::findIndex(int32_t index) const {
  ScriptObject result = getIndex(index);
  if (result.isNull()) scriptError(u"[%ls] Script Error: can't find object(%d)", index);
  return result;
}

bool ScriptObject::exists(const SQChar* key) const {
  // A slot that is present but holds null counts as absent. The fallback false also covers a
  // failed lookup.
  return readWith(*this, textKey(key), false, [](const HSQOBJECT& o, bool) { return o._type != OT_NULL; });
}

bool ScriptObject::existsByKey(const ScriptObject& key) const {
  return readWith(*this, objectKey(key), false, [](const HSQOBJECT& o, bool) { return o._type != OT_NULL; });
}

// Without a default parameter, a missing or non-numeric slot reads as 0.
int32_t ScriptObject::getInt(const SQChar* key) const { return readWith(*this, textKey(key), 0, readInt); }
int32_t ScriptObject::getIntByKey(const ScriptObject& key, int32_t defaultValue) const {
  return readWith(*this, objectKey(key), defaultValue, readInt);
}
int32_t ScriptObject::getIndexInt(int32_t index, int32_t defaultValue) const {
  return readWith(*this, indexKey(index), defaultValue, readInt);
}
float ScriptObject::getFloat(const SQChar* key, float defaultValue) const {
  return readWith(*this, textKey(key), defaultValue, readFloat);
}
float ScriptObject::getFloatByKey(const ScriptObject& key, float defaultValue) const {
  return readWith(*this, objectKey(key), defaultValue, readFloat);
}
float ScriptObject::getIndexFloat(int32_t index, float defaultValue) const {
  return readWith(*this, indexKey(index), defaultValue, readFloat);
}
bool ScriptObject::getBool(const SQChar* key) const { return readWith(*this, textKey(key), false, readBool); }
bool ScriptObject::getBoolByKey(const ScriptObject& key) const {
  return readWith(*this, objectKey(key), false, readBool);
}
bool ScriptObject::getIndexBool(int32_t index) const {
  return readWith(*this, indexKey(index), false, readBool);
}
// The header's limit of the next 7 reads follows from the ring of 8 pins in pinTop.
const SQChar* ScriptObject::getString(const SQChar* key) const { return stringWith(*this, textKey(key)); }
const SQChar* ScriptObject::getIndexString(int32_t index) const { return stringWith(*this, indexKey(index)); }

void* ScriptObject::getUserPointerByName(const SQChar* key) const {
  return userPointerWith(*this, textKey(key), key);
}
void* ScriptObject::getUserPointerByKey(const ScriptObject& key) const {
  return userPointerWith(*this, objectKey(key), keyTextOf(key));
}

void ScriptObject::set(const SQChar* key, const ScriptObject& value) {
  // Raw, so an instance's _set metamethod or a table's delegate never sees the write. A logged
  // failure leaves the container untouched, because rawSet restores the top either way.
  if (!rawSet(*this, textKey(key), [&value](HSQUIRRELVM vm) { value.push(vm); }))
    scriptError(u"[%ls] Script Error: can't set value(%ls)", key);
}

void ScriptObject::setByKey(const ScriptObject& key, const ScriptObject& value) {
  if (!rawSet(*this, objectKey(key), [&value](HSQUIRRELVM vm) { value.push(vm); }))
    scriptError(u"[%ls] Script Error: can't set value(%ls)", keyTextOf(key));
}

void ScriptObject::setIndex(int32_t index, const ScriptObject& value) {
  if (!rawSet(*this, indexKey(index), [&value](HSQUIRRELVM vm) { value.push(vm); }))
    scriptError(u"[%ls] Script Error: can't set value(%d)", index);
}

void ScriptObject::setInt(const SQChar* key, int32_t value) {
  if (!rawSet(*this, textKey(key), [value](HSQUIRRELVM vm) { sq_pushinteger(vm, value); }))
    scriptError(u"[%ls] Script Error: can't set value(%ls)", key);
}

void ScriptObject::setIntByKey(const ScriptObject& key, int32_t value) {
  if (!rawSet(*this, objectKey(key), [value](HSQUIRRELVM vm) { sq_pushinteger(vm, value); }))
    scriptError(u"[%ls] Script Error: can't set value(%ls)", keyTextOf(key));
}

void ScriptObject::setFloatByKey(const ScriptObject& key, float value) {
  if (!rawSet(*this, objectKey(key), [value](HSQUIRRELVM vm) { sq_pushfloat(vm, value); }))
    scriptError(u"[%ls] Script Error: can't set value(%ls)", keyTextOf(key));
}

void ScriptObject::setIndexFloat(int32_t index, float value) {
  if (!rawSet(*this, indexKey(index), [value](HSQUIRRELVM vm) { sq_pushfloat(vm, value); }))
    scriptError(u"[%ls] Script Error: can't set value(%d)", index);
}

void ScriptObject::setBoolByKey(const ScriptObject& key, bool value) {
  if (!rawSet(*this, objectKey(key), [value](HSQUIRRELVM vm) { sq_pushbool(vm, value ? SQTrue : SQFalse); }))
    scriptError(u"[%ls] Script Error: can't set value(%ls)", keyTextOf(key));
}

void ScriptObject::setStringByKey(const ScriptObject& key, const SQChar* value) {
  if (!rawSet(*this, objectKey(key), [value](HSQUIRRELVM vm) { sq_pushstring(vm, value, -1); }))
    scriptError(u"[%ls] Script Error: can't set value(%ls)", keyTextOf(key));
}

void ScriptObject::setName(const SQChar* value) {
  // The key is always the literal "name", so the text pushed is the argument value, not a key.
  if (!rawSet(*this, textKey(u"name"), [value](HSQUIRRELVM vm) { sq_pushstring(vm, value, -1); }))
    scriptError(u"[%ls] Script Error: can't set value(%ls)", u"name");
}

void ScriptObject::append(const ScriptObject& value) {
  bool ok = false;
  // Only arrays are appended to. A missing VM or any other type skips the push entirely and goes
  // straight to the log.
  if (vm_ != nullptr && object_._type == OT_ARRAY) {
    const SQInteger top = sq_gettop(vm_);
    push(vm_);
    value.push(vm_);
    // sq_arrayappend pops the value. The settop then removes the array slot as well.
    ok = SQ_SUCCEEDED(sq_arrayappend(vm_, -2));
    sq_settop(vm_, top);
  }
  if (!ok) scriptError(u"[%ls] Script Error: can't append array");
}

ScriptObject ScriptObject::clone(const ScriptObject& value, HSQUIRRELVM vm) {
  if (vm != nullptr) {
    const SQInteger top = sq_gettop(vm);
    value.push(vm);
    // sq_clone pushes the copy above the original. fromStackTop registers the copy, and the settop
    // then drops both slots.
    if (SQ_SUCCEEDED(sq_clone(vm, -1))) {
      ScriptObject result = fromStackTop(vm);
      sq_settop(vm, top);
      return result;
    }
    sq_settop(vm, top);
  }
  // Reached both when no VM is given and when sq_clone fails. Either way the caller receives a
  // null ScriptObject without a VM.
  scriptError(u"[%ls] Script Error: can't clone because invalid type");
  return ScriptObject();
}
