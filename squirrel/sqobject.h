// Internal value representation of the script VM: a (type, payload) pair whose reference-typed payloads
// are counted. Every heap object derives from SQRefCounted; the cycle-collectable ones from SQCollectable.
#pragma once

#include <cstring>
#include <utility>

#include "squirrel/squirrel.h"

struct SQSharedState;
struct SQCollector;

#define MAX_NATIVE_CALLS 100
#define MAX_FUNC_STACKSIZE 0xFF
#define MIN_STACK_OVERHEAD 10

struct SQRefCounted {
  SQUnsignedInteger _uiRef = 0;
  SQWeakRef* _weakrefobj = nullptr;
  SQRefCounted() = default;
  SQRefCounted(const SQRefCounted&) = delete;
  SQRefCounted& operator=(const SQRefCounted&) = delete;
  virtual ~SQRefCounted();
  // Called when the count reaches zero: runs hooks and frees the object.
  virtual void Release() = 0;
  // The single weak reference of this object (created on first use), typed as `type`.
  SQWeakRef* GetWeakRef(SQObjectType type);
};

#define _type(o) ((o)._type)
#define _refcounted(o) ((o)._unVal.pRefCounted)
#define _integer(o) ((o)._unVal.nInteger)
#define _float(o) ((o)._unVal.fFloat)
#define _userpointer(o) ((o)._unVal.pUserPointer)
#define _string(o) (static_cast<SQString*>((o)._unVal.pRefCounted))
#define _table(o) (static_cast<SQTable*>((o)._unVal.pRefCounted))
#define _array(o) (static_cast<SQArray*>((o)._unVal.pRefCounted))
#define _userdata(o) (static_cast<SQUserData*>((o)._unVal.pRefCounted))
#define _closure(o) (static_cast<SQClosure*>((o)._unVal.pRefCounted))
#define _nativeclosure(o) (static_cast<SQNativeClosure*>((o)._unVal.pRefCounted))
#define _generator(o) (static_cast<SQGenerator*>((o)._unVal.pRefCounted))
#define _funcproto(o) (static_cast<SQFunctionProto*>((o)._unVal.pRefCounted))
#define _class(o) (static_cast<SQClass*>((o)._unVal.pRefCounted))
#define _instance(o) (static_cast<SQInstance*>((o)._unVal.pRefCounted))
#define _weakref(o) (static_cast<SQWeakRef*>((o)._unVal.pRefCounted))
#define _thread(o) (static_cast<SQVM*>((o)._unVal.pRefCounted))
#define _delegable(o) (static_cast<SQDelegable*>((o)._unVal.pRefCounted))
#define _rawval(o) ((o)._unVal.raw)
#define _stringval(o) (_string(o)->_val)

#define SQ_INLINE inline __attribute__((always_inline))

SQ_INLINE void sq_addref_raw(const tagSQObject& o) {
  if (ISREFCOUNTED(o._type)) o._unVal.pRefCounted->_uiRef++;
}
// Out of line: freeing is the rare path.
void sq_free_refcounted(SQRefCounted* p);
SQ_INLINE void sq_release_raw(SQObjectType t, SQObjectValue v) {
  if (ISREFCOUNTED(t) && --v.pRefCounted->_uiRef == 0) sq_free_refcounted(v.pRefCounted);
}

// Empties a slot known to hold a counted value.
SQ_INLINE void sq_drop_counted(tagSQObject& o) {
  SQRefCounted* p = o._unVal.pRefCounted;
  o._type = OT_NULL;
  o._unVal.raw = 0;
  if (--p->_uiRef == 0) sq_free_refcounted(p);
}

// Moves a value into a slot whose old value the caller has taken care of, leaving the source null: both
// whole slots at once.
SQ_INLINE void sq_moveslot(tagSQObject& dst, tagSQObject& src) {
  static_assert(sizeof(tagSQObject) == 16, "a slot is two words");
  static const tagSQObject kNull = {OT_NULL, {nullptr}};
  std::memcpy(static_cast<void*>(&dst), static_cast<const void*>(&src), sizeof(tagSQObject));
  std::memcpy(static_cast<void*>(&src), static_cast<const void*>(&kNull), sizeof(tagSQObject));
}

// Swaps n slots of two blocks that do not overlap, whole slots at once; true when one of the values
// that went from dst to src is counted.
SQ_INLINE bool sq_swapslots(tagSQObject* __restrict dst, tagSQObject* __restrict src, SQInteger n) {
  static_assert(sizeof(tagSQObject) == 16, "a slot is two words");
  uint32_t types = 0;
  // One offset steps through both blocks.
  char* d = reinterpret_cast<char*>(dst);
  char* s = reinterpret_cast<char*>(src);
  for (size_t at = 0, end = static_cast<size_t>(n) * sizeof(tagSQObject); at < end;
       at += sizeof(tagSQObject)) {
    tagSQObject a, b;
    std::memcpy(static_cast<void*>(&a), d + at, sizeof(tagSQObject));
    std::memcpy(static_cast<void*>(&b), s + at, sizeof(tagSQObject));
    std::memcpy(d + at, static_cast<const void*>(&b), sizeof(tagSQObject));
    std::memcpy(s + at, static_cast<const void*>(&a), sizeof(tagSQObject));
    types |= static_cast<uint32_t>(a._type);
  }
  return (types & SQOBJECT_REF_COUNTED) != 0;
}

// A counted value. Assignment takes the new reference before dropping the old one, so a value can be
// assigned from a slot it owns.
struct SQObjectPtr : public tagSQObject {
  SQObjectPtr() {
    _type = OT_NULL;
    _unVal.raw = 0;
  }
  SQObjectPtr(const SQObjectPtr& o) {
    _type = o._type;
    _unVal = o._unVal;
    sq_addref_raw(*this);
  }
  SQObjectPtr(SQObjectPtr&& o) noexcept {
    _type = o._type;
    _unVal = o._unVal;
    o._type = OT_NULL;
    o._unVal.raw = 0;
  }
  explicit SQObjectPtr(const tagSQObject& o) {
    _type = o._type;
    _unVal = o._unVal;
    sq_addref_raw(*this);
  }
  SQObjectPtr(SQObjectType t, SQRefCounted* p) {
    _unVal.raw = 0;
    _type = t;
    _unVal.pRefCounted = p;
    p->_uiRef++;
  }
  SQObjectPtr(SQTable* p);
  SQObjectPtr(SQArray* p);
  SQObjectPtr(SQString* p);
  SQObjectPtr(SQClosure* p);
  SQObjectPtr(SQNativeClosure* p);
  SQObjectPtr(SQGenerator* p);
  SQObjectPtr(SQFunctionProto* p);
  SQObjectPtr(SQClass* p);
  SQObjectPtr(SQInstance* p);
  SQObjectPtr(SQUserData* p);
  SQObjectPtr(SQWeakRef* p);
  SQObjectPtr(SQVM* p);
  explicit SQObjectPtr(SQInteger n) {
    _unVal.raw = 0;
    _type = OT_INTEGER;
    _unVal.nInteger = n;
  }
  explicit SQObjectPtr(SQFloat f) {
    _unVal.raw = 0;
    _type = OT_FLOAT;
    _unVal.fFloat = f;
  }
  explicit SQObjectPtr(bool b) {
    _unVal.raw = 0;
    _type = OT_BOOL;
    _unVal.nInteger = b ? 1 : 0;
  }
  explicit SQObjectPtr(SQUserPointer p) {
    _unVal.raw = 0;
    _type = OT_USERPOINTER;
    _unVal.pUserPointer = p;
  }
  SQ_INLINE ~SQObjectPtr() { sq_release_raw(_type, _unVal); }

  SQ_INLINE SQObjectPtr& operator=(const SQObjectPtr& o) {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _type = o._type;
    _unVal = o._unVal;
    sq_addref_raw(*this);
    sq_release_raw(t, v);
    return *this;
  }
  SQ_INLINE SQObjectPtr& operator=(SQObjectPtr&& o) noexcept {
    if (this != &o) {
      SQObjectType t = _type;
      SQObjectValue v = _unVal;
      _type = o._type;
      _unVal = o._unVal;
      o._type = OT_NULL;
      o._unVal.raw = 0;
      sq_release_raw(t, v);
    }
    return *this;
  }
  SQ_INLINE SQObjectPtr& operator=(const tagSQObject& o) {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _type = o._type;
    _unVal = o._unVal;
    sq_addref_raw(*this);
    sq_release_raw(t, v);
    return *this;
  }
  SQ_INLINE SQObjectPtr& operator=(SQInteger n) {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _unVal.raw = 0;
    _type = OT_INTEGER;
    _unVal.nInteger = n;
    sq_release_raw(t, v);
    return *this;
  }
  SQ_INLINE SQObjectPtr& operator=(SQFloat f) {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _unVal.raw = 0;
    _type = OT_FLOAT;
    _unVal.fFloat = f;
    sq_release_raw(t, v);
    return *this;
  }
  SQ_INLINE SQObjectPtr& operator=(bool b) {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _unVal.raw = 0;
    _type = OT_BOOL;
    _unVal.nInteger = b ? 1 : 0;
    sq_release_raw(t, v);
    return *this;
  }
  SQ_INLINE void Null() {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _type = OT_NULL;
    _unVal.raw = 0;
    sq_release_raw(t, v);
  }
};

// Same type and same payload bits.
inline bool sq_isidentical(const tagSQObject& a, const tagSQObject& b) {
  return a._type == b._type && a._unVal.raw == b._unVal.raw;
}

// A weak reference: the target is held without a count and turns null when the target is freed.
struct SQWeakRef : public SQRefCounted {
  tagSQObject _obj;
  void Release() override;
};

// Objects that can take part in cycles: linked into the shared state's chain so the collector and
// sq_close can reach them.
struct SQCollectable : public SQRefCounted {
  SQCollectable* _next = nullptr;
  SQCollectable* _prev = nullptr;
  SQSharedState* _sharedstate = nullptr;
  bool _marked = false;
  explicit SQCollectable(SQSharedState* ss);
  ~SQCollectable() override;
  // Drop every reference this object holds (cycle breaking).
  virtual void Finalize() = 0;
  // Report every held value to the collector.
  virtual void Mark(SQCollector& c) = 0;
};

struct SQDelegable : public SQCollectable {
  SQTable* _delegate = nullptr;
  explicit SQDelegable(SQSharedState* ss) : SQCollectable(ss) {}
  ~SQDelegable() override;
  bool SetDelegate(SQTable* t);  // false when a cycle would result
  void ClearDelegate();
};

// Metamethod slots.
enum SQMetaMethod {
  MT_ADD = 0,
  MT_SUB = 1,
  MT_MUL = 2,
  MT_DIV = 3,
  MT_UNM = 4,
  MT_MODULO = 5,
  MT_SET = 6,
  MT_GET = 7,
  MT_TYPEOF = 8,
  MT_NEXTI = 9,
  MT_CMP = 10,
  MT_CALL = 11,
  MT_CLONED = 12,
  MT_NEWSLOT = 13,
  MT_DELSLOT = 14,
  MT_TOSTRING = 15,
  MT_NEWMEMBER = 16,
  MT_INHERITED = 17,
  MT_LAST = 18
};

// Type name of 5.1 ("function" for closures, "userdata" for user pointers, ...).
const char* GetTypeName(SQObjectType t);
const char* GetTypeName(const tagSQObject& o);
// Raw type bit to name (for typemask messages).
const char* IdType2Name(SQObjectType t);

inline SQInteger tointeger(const tagSQObject& o);
inline SQFloat tofloat(const tagSQObject& o);

// Float to integer as the x86 truncating conversion gives it (toward zero; NaN and out-of-range values
// give INT_MIN), without undefined behaviour. Table placement of float keys depends on it.
inline SQInteger sq_ftoi(SQFloat f) {
  if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<SQInteger>(f);
}

inline SQInteger tointeger(const tagSQObject& o) {
  return o._type == OT_FLOAT ? sq_ftoi(o._unVal.fFloat) : o._unVal.nInteger;
}
inline SQFloat tofloat(const tagSQObject& o) {
  return o._type == OT_INTEGER ? static_cast<SQFloat>(o._unVal.nInteger) : o._unVal.fFloat;
}

// The collector's mark phase: values reported here are marked and their children visited later.
struct SQCollector {
  SQCollectable** _stack = nullptr;
  size_t _size = 0;
  size_t _cap = 0;
  ~SQCollector();
  void Mark(const tagSQObject& o);
  void MarkCollectable(SQCollectable* c);
  void Drain();
};
