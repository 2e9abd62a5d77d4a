// Arrays: a vector of values.
#pragma once

#include <vector>

#include "squirrel/sqobject.h"

struct SQArray : public SQCollectable {
  static SQArray* Create(SQSharedState* ss, SQInteger nsize);
  void Release() override;
  void Finalize() override { _values.clear(); }
  void Mark(SQCollector& c) override;
  // Reads dereference stored weak references.
  bool Get(SQInteger idx, SQObjectPtr& val) const;
  bool Set(SQInteger idx, const SQObjectPtr& val);
  SQInteger Size() const { return static_cast<SQInteger>(_values.size()); }
  void Append(const SQObjectPtr& o) { _values.push_back(o); }
  void Resize(SQInteger size, const SQObjectPtr& fill = SQObjectPtr());
  bool Insert(SQInteger idx, const SQObjectPtr& val);
  bool Remove(SQInteger idx);
  void Pop() { _values.pop_back(); }
  SQArray* Clone() const;
  std::vector<SQObjectPtr> _values;

 private:
  explicit SQArray(SQSharedState* ss) : SQCollectable(ss) {}
};

// A stored weak reference reads as its target (null when it died).
SQ_INLINE void sq_realval(const SQObjectPtr& stored, SQObjectPtr& out) {
  if (stored._type == OT_WEAKREF) {
    out = _weakref(stored)->_obj;
  } else {
    out = stored;
  }
}
