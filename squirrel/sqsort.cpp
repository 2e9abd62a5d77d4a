// array.sort: an in-place heap sort whose exact shape fixes the order of equal elements.
#include "squirrel/sqbaselib.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "squirrel/sqarray.h"
#include "squirrel/sqvm.h"

namespace {

struct Sorter {
  HSQUIRRELVM v;
  SQArray* a;      // kept alive by its stack slot
  SQInteger cmp;   // positive stack index of the comparison function, or 0
  SQObjectPtr fn;  // the comparison function, held for the whole sort
  // fn is a script function that is no generator and takes exactly (this, a, b): its arguments are
  // written straight above the top, with need stack slots there for its frame.
  bool direct = false;
  SQInteger need = 0;
  SQInteger grown = 0;  // the stack has at least this many slots

  // A comparator may shrink the array while the sort runs; every access is checked.
  bool checkIndexes(SQInteger x, SQInteger y) {
    size_t n = a->_values.size();
    if (static_cast<size_t>(x) < n && static_cast<size_t>(y) < n) return true;
    sq_throwerror(v, u"array resized while sorting");
    return false;
  }

  SQObjectPtr& at(SQInteger i) { return a->_values[static_cast<size_t>(i)]; }

  // Copies a value into a slot that holds nothing counted.
  static SQ_INLINE void place(SQObjectPtr& slot, const SQObjectPtr& val) {
    if (ISREFCOUNTED(val._type)) val._unVal.pRefCounted->_uiRef++;
    slot._type = val._type;
    slot._unVal = val._unVal;
  }

  // ret = compare(element x, element y); false on error with the last error set. Two numbers without a
  // comparator are ordered right here, and a script comparator that can be entered directly (kDirect:
  // the sort's comparator is one) is called right here too; everything else goes the full way.
  template <bool kDirect>
  SQ_INLINE bool compare(SQInteger x, SQInteger y, SQInteger& ret) {
    const std::vector<SQObjectPtr>& vals = a->_values;
    size_t n = vals.size();
    if (static_cast<size_t>(x) < n && static_cast<size_t>(y) < n) {
      if constexpr (kDirect) {
        return callDirect(x, y, ret);
      } else if (!cmp) {
        if (sq_cmp_numeric(vals[static_cast<size_t>(x)], vals[static_cast<size_t>(y)], ret)) return true;
      }
    }
    return compareAny(x, y, ret);
  }

  // cmp(a[x], a[y]) for a script comparator whose call is StartCall's common case (see direct), the
  // arguments written in place above the top.
  SQ_INLINE bool callDirect(SQInteger x, SQInteger y, SQInteger& ret) {
    // A hook, a bound environment or a full call stack is the interpreter's own to handle on entry,
    // which takes the same arguments.
    SQInteger base = v->_top;
    // The stack never shrinks: once it has room above this base, it keeps it.
    if (base + need > grown) {
      v->GrowStack(base + need);
      grown = base + need;
    }
    SQObjectPtr* args = v->_stack.data() + base;
    if ((args[0]._type | args[1]._type | args[2]._type) & SQOBJECT_REF_COUNTED) {
      v->_stack[base] = v->_roottable;
      v->_stack[base + 1] = at(x);
      v->_stack[base + 2] = at(y);
    } else {
      // The previous call's frame left only numbers and nulls here: nothing to release, the
      // arguments are copied straight in (all three read before any is written).
      const SQObjectPtr* vals = a->_values.data();
      tagSQObject r = v->_roottable, ox = vals[x], oy = vals[y];
      if (ISREFCOUNTED(r._type)) r._unVal.pRefCounted->_uiRef++;
      if (ISREFCOUNTED(ox._type)) ox._unVal.pRefCounted->_uiRef++;
      if (ISREFCOUNTED(oy._type)) oy._unVal.pRefCounted->_uiRef++;
      args[0]._type = r._type;
      args[0]._unVal = r._unVal;
      args[1]._type = ox._type;
      args[1]._unVal = ox._unVal;
      args[2]._type = oy._type;
      args[2]._unVal = oy._unVal;
    }
    v->_top = base + 3;
    SQObjectPtr res;
    bool ok;
    try {
      ok = v->Execute(fn, 3, base, res, SQFalse);
    } catch (...) {
      v->Pop(3);
      throw;
    }
    if (!ok || v->_suspended) return callFailed(ok, res, ret);
    // The comparator's frame has gone, and with it every reference its registers held, the arguments
    // included: only numbers may be left above the top.
    v->_top = base;
    if (res._type == OT_INTEGER) {
      ret = res._unVal.nInteger;
      return true;
    }
    return result(res, ret);
  }

  // The end of a comparator call that failed or suspended the VM.
  __attribute__((noinline)) bool callFailed(bool ok, const SQObjectPtr& res, SQInteger& ret) {
    v->Pop(3);
    if (!ok) return failed();
    return result(res, ret);
  }

  bool failed() {
    if (v->_lasterror._type != OT_STRING) sq_throwerror(v, u"compare func failed");
    return false;
  }

  // ret = a comparator's result, which must be a number.
  bool result(const SQObjectPtr& res, SQInteger& ret) {
    if (res._type != OT_INTEGER && res._type != OT_FLOAT) {
      sq_throwerror(v, u"numeric value expected as return value of the compare function");
      return false;
    }
    ret = tointeger(res);
    return true;
  }

  __attribute__((noinline)) bool compareAny(SQInteger x, SQInteger y, SQInteger& ret) {
    if (!checkIndexes(x, y)) return false;
    if (!cmp) {
      // Numbers are ordered in place; for the rest the VM's own ordering, which raises the comparison
      // error for unordered pairs.
      if (sq_cmp_numeric(at(x), at(y), ret)) return true;
      SQObjectPtr ox = at(x), oy = at(y);
      return v->ObjCmp(ox, oy, ret);
    }
    // Called as cmp(a, b) with the root table as this, straight through the VM: a sort makes
    // n log n of these calls. A script function is entered directly, its arguments written in place.
    SQObjectPtr res;
    bool ok;
    if (fn._type == OT_CLOSURE) {
      SQInteger base = v->_top;
      v->GrowStack(base + 3 + MIN_STACK_OVERHEAD);
      SQObjectPtr* args = v->_stack.data() + base;
      if (ISREFCOUNTED(args[0]._type) || ISREFCOUNTED(args[1]._type) || ISREFCOUNTED(args[2]._type)) {
        v->_stack[base] = v->_roottable;
        v->_stack[base + 1] = at(x);
        v->_stack[base + 2] = at(y);
      } else {
        // The previous call's frame left only numbers and nulls here: nothing to release, the
        // arguments are copied straight in.
        place(args[0], v->_roottable);
        place(args[1], at(x));
        place(args[2], at(y));
      }
      v->_top = base + 3;
      try {
        ok = v->Execute(fn, 3, base, res, SQFalse);
      } catch (...) {
        v->Pop(3);
        throw;
      }
      if (ok && !v->_suspended) {
        // The comparator's frame has gone, and with it every reference its registers held, the
        // arguments included: only numbers may be left above the top.
        v->_top = base;
      } else {
        v->Pop(3);
      }
    } else {
      v->Push(v->_roottable);
      v->Push(at(x));
      v->Push(at(y));
      ok = v->CallMetaMethod(fn, 3, res);
    }
    if (!ok) return failed();
    return result(res, ret);
  }

  bool swap(SQInteger x, SQInteger y) {
    if (!checkIndexes(x, y)) return false;
    // The two values change places: no count changes, so their bits are exchanged as they are.
    SQObjectPtr& a = at(x);
    SQObjectPtr& b = at(y);
    SQObjectType t = a._type;
    SQObjectValue u = a._unVal;
    a._type = b._type;
    a._unVal = b._unVal;
    b._type = t;
    b._unVal = u;
    return true;
  }

  // Children of i are 2i and 2i+1, so node 0 is its own first child.
  template <bool kDirect>
  bool sift(SQInteger root, SQInteger bottom) {
    while (root * 2 <= bottom) {
      SQInteger child = root * 2;
      SQInteger ret = 0;
      if (child < bottom) {
        if (!compare<kDirect>(child, child + 1, ret)) return false;
        if (ret <= 0) ++child;
      }
      if (!compare<kDirect>(root, child, ret)) return false;
      // Node 0 compared with itself: a comparator that ranks a value below itself would
      // otherwise swap it with itself forever.
      if (ret >= 0 || child == root) return true;
      if (!swap(root, child)) return false;
      root = child;
    }
    return true;
  }
};

// The same heap sort over values that are all integers or all floats, sorted without a comparator:
// nothing can run in between, so they are ordered in place by the VM's own ordering for two such numbers
// (order(a, b) < 0, == 0, > 0), exchanging only their payloads.
template <typename Order>
void sortNumbers(SQObjectPtr* p, SQInteger n, Order order) {
  auto sift = [p, order](SQInteger root, SQInteger bottom) {
    while (root * 2 <= bottom) {
      SQInteger child = root * 2;
      if (child < bottom && order(p[child]._unVal, p[child + 1]._unVal) <= 0) ++child;
      if (order(p[root]._unVal, p[child]._unVal) >= 0 || child == root) return;
      SQObjectValue t = p[root]._unVal;
      p[root]._unVal = p[child]._unVal;
      p[child]._unVal = t;
      root = child;
    }
  };
  for (SQInteger i = n / 2; i >= 0; --i) sift(i, n - 1);
  for (SQInteger i = n - 1; i >= 1; --i) {
    SQObjectValue t = p[0]._unVal;
    p[0]._unVal = p[i]._unVal;
    p[i]._unVal = t;
    sift(0, i - 1);
  }
}

// True when every value has type t.
bool allOfType(const std::vector<SQObjectPtr>& vals, SQObjectType t) {
  for (const SQObjectPtr& o : vals)
    if (o._type != t) return false;
  return true;
}

template <bool kDirect>
bool heapSort(Sorter& s, SQInteger n) {
  for (SQInteger i = n / 2; i >= 0; --i)
    if (!s.sift<kDirect>(i, n - 1)) return false;
  for (SQInteger i = n - 1; i >= 1; --i) {
    if (!s.swap(0, i)) return false;
    if (!s.sift<kDirect>(0, i - 1)) return false;
  }
  return true;
}

}  // namespace

namespace sqbase {

bool arraySort(HSQUIRRELVM v, SQInteger arr, SQInteger cmp) {
  HSQOBJECT o;
  if (SQ_FAILED(sq_getstackobj(v, arr, &o)) || o._type != OT_ARRAY) return false;
  SQObjectPtr keep(o);  // a collection run by the comparator must not free it
  Sorter s{v, _array(o), cmp, cmp ? stack_get(v, cmp) : SQObjectPtr()};
  if (s.fn._type == OT_CLOSURE) {
    SQFunctionProto* f = _closure(s.fn)->Proto();
    s.direct = f->_parameters.size() == 3 && !f->_bgenerator;
    s.need = (f->_stacksize > 3 ? f->_stacksize : 3) + MIN_STACK_OVERHEAD;
  }
  SQInteger n = s.a->Size();
  if (n <= 1) return true;
  if (!cmp) {
    std::vector<SQObjectPtr>& vals = s.a->_values;
    if (allOfType(vals, OT_INTEGER)) {
      sortNumbers(vals.data(), n, [](SQObjectValue x, SQObjectValue y) {
        return static_cast<SQInteger>(static_cast<uint32_t>(x.nInteger) - static_cast<uint32_t>(y.nInteger));
      });
      return true;
    }
    if (allOfType(vals, OT_FLOAT)) {
      sortNumbers(vals.data(), n, [](SQObjectValue x, SQObjectValue y) {
        return x.raw == y.raw ? 0 : (x.fFloat < y.fFloat ? -1 : 1);
      });
      return true;
    }
  }
  return s.direct ? heapSort<true>(s, n) : heapSort<false>(s, n);
}

}  // namespace sqbase
