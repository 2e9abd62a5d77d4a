// Compiled script loader fed with untrusted bytes: a file either loads (and then writes back to bytes
// that load again to the same bytes) or is refused with an error; it never reads out of bounds. Every
// file that loads is then run, with the base library present, so that the interpreter works behind the
// loader's checks: a gap there that lets hostile code reach outside its frame shows at run time.
//
// A run is bounded: the step hook ends it after kMaxSteps instructions, once the run has allocated
// kMaxBytes or once more than kMaxTraps try blocks are open; and the two base-library entry points
// that size an allocation from one integer (array() and array.resize()) refuse sizes beyond
// kMaxElements, so no single step can ask for gigabytes.
#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "squirrel/squirrel.h"
#include "squirrel/sqvm.h"

namespace {

constexpr uint32_t kMaxSteps = 100000;
// Large blocks are fresh pages under the sanitizer's allocator, each one a page fault: 8 MB keeps a
// script that only grows strings near a second.
constexpr size_t kMaxBytes = size_t(8) << 20;
constexpr SQInteger kMaxElements = SQInteger(1) << 18;
constexpr size_t kMaxTraps = 64;

struct Mem {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

SQInteger readMem(SQUserPointer up, SQUserPointer buf, SQInteger size) {
  Mem* m = static_cast<Mem*>(up);
  size_t left = m->size - m->pos;
  size_t n = static_cast<size_t>(size) < left ? static_cast<size_t>(size) : left;
  if (n) std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return static_cast<SQInteger>(n);
}

SQInteger writeVec(SQUserPointer up, SQUserPointer buf, SQInteger size) {
  auto* out = static_cast<std::vector<uint8_t>*>(up);
  out->insert(out->end(), static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + size);
  return size;
}

// What the current run has used: instructions, and bytes allocated while it runs (frees not deducted).
struct Budget {
  bool counting = false;
  uint32_t steps = 0;
  size_t bytes = 0;
} budget;

void onMalloc(const volatile void*, size_t size) {
  if (budget.counting) budget.bytes += size;
}
void onFree(const volatile void*) {}

SQBool onStep(HSQUIRRELVM v) {
  // Once over, every later instruction fails too, so a script that catches the error still ends.
  // Code that opens try blocks without closing them makes each yield and resume copy them all, so
  // open blocks are bounded as well.
  if (v->_etraps.size() > kMaxTraps) budget.steps = kMaxSteps;
  return ++budget.steps <= kMaxSteps && budget.bytes <= kMaxBytes ? SQTrue : SQFalse;
}

void quietPrint(HSQUIRRELVM, const SQChar*, ...) {}

// The base-library natives that size an allocation from an argument, behind a size check.
HSQOBJECT originalArray, originalResize;

bool tooLarge(HSQUIRRELVM v, SQInteger idx) {
  SQFloat f = 0;
  if (sq_gettype(v, idx) == OT_INTEGER || sq_gettype(v, idx) == OT_FLOAT) sq_getfloat(v, idx, &f);
  return f > static_cast<SQFloat>(kMaxElements);
}

SQInteger callGuarded(HSQUIRRELVM v, HSQOBJECT original) {
  const SQInteger top = sq_gettop(v);
  if (top >= 2 && tooLarge(v, 2)) return sq_throwerror(v, u"size beyond the harness cap");
  sq_pushobject(v, original);
  for (SQInteger i = 1; i <= top; ++i) sq_push(v, i);
  if (SQ_FAILED(sq_call(v, top, SQTrue, SQFalse))) return SQ_ERROR;
  return 1;
}

SQInteger guardedArray(HSQUIRRELVM v) { return callGuarded(v, originalArray); }
SQInteger guardedResize(HSQUIRRELVM v) { return callGuarded(v, originalResize); }

// Replaces the slot `name` of the table on top of the stack, keeping the original in `keep`.
void guard(HSQUIRRELVM v, const SQChar* name, SQFUNCTION f, HSQOBJECT& keep) {
  sq_pushstring(v, name, -1);
  if (SQ_FAILED(sq_get(v, -2))) __builtin_trap();
  sq_getstackobj(v, -1, &keep);
  sq_addref(v, &keep);
  sq_pop(v, 1);
  sq_pushstring(v, name, -1);
  sq_newclosure(v, f, 0);
  if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) __builtin_trap();
}

void runBounded(HSQUIRRELVM v) {
  sq_pushroottable(v);
  guard(v, u"array", guardedArray, originalArray);
  sq_pop(v, 1);
  if (SQ_FAILED(sq_getdefaultdelegate(v, OT_ARRAY))) __builtin_trap();
  guard(v, u"resize", guardedResize, originalResize);
  sq_pop(v, 1);
  sq_setprintfunc(v, quietPrint);
  sq_setstephook(v, onStep);

  const SQInteger top = sq_gettop(v);  // the closure is on top
  sq_push(v, -1);
  sq_pushroottable(v);
  budget = Budget{true, 0, 0};
  // Errors go to the handler a script may have set; a script that suspends is woken a few times.
  sq_call(v, 1, SQTrue, SQTrue);
  for (int wakeups = 0; wakeups < 3 && sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED; ++wakeups)
    sq_wakeupvm(v, SQFalse, SQFalse, SQTrue, wakeups == 2 ? SQTrue : SQFalse);
  budget.counting = false;
  sq_settop(v, top);
  sq_release(v, &originalArray);
  sq_release(v, &originalResize);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(64);
  Mem m{data, size, 0};
  SQInteger top = sq_gettop(v);
  if (SQ_SUCCEEDED(sq_readclosure(v, readMem, &m))) {
    std::vector<uint8_t> first;
    if (SQ_FAILED(sq_writeclosure(v, writeVec, &first))) __builtin_trap();
    Mem again{first.data(), first.size(), 0};
    if (SQ_FAILED(sq_readclosure(v, readMem, &again))) __builtin_trap();
    std::vector<uint8_t> second;
    if (SQ_FAILED(sq_writeclosure(v, writeVec, &second)) || second != first) __builtin_trap();
    sq_pop(v, 1);
    runBounded(v);
    sq_pop(v, 1);
  }
  if (sq_gettop(v) != top) __builtin_trap();
  sq_close(v);
  return 0;
}
