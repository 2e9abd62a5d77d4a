// Hash table with the reference placement algorithm: node order is the iteration order.
#pragma once

#include "squirrel/sqobject.h"
#include "squirrel/sqstring.h"

struct SQTable : public SQDelegable {
  struct Node {
    SQObjectPtr val;
    SQObjectPtr key;
    Node* next = nullptr;
  };

  static SQTable* Create(SQSharedState* ss, SQInteger ninitialsize);
  ~SQTable() override;
  void Release() override;
  void Finalize() override;
  void Mark(SQCollector& c) override;

  SQTable* Clone();
  // Raw own-slot access. Get returns the stored value (weak references are not dereferenced).
  bool Get(const SQObjectPtr& key, SQObjectPtr& val) const;
  bool Set(const SQObjectPtr& key, const SQObjectPtr& val);      // existing slot only
  bool NewSlot(const SQObjectPtr& key, const SQObjectPtr& val);  // true when the key was new
  void Remove(const SQObjectPtr& key);
  void Clear();
  SQInteger CountUsed() const { return _usednodes; }
  // Iteration: returns the index after the next used node at or after refpos, or -1 at the end.
  SQInteger Next(SQInteger refpos, SQObjectPtr& outkey, SQObjectPtr& outval) const;
  // Inlined everywhere: every slot read of the interpreter goes through it.
  SQ_INLINE Node* GetNode(const tagSQObject& key) const;

  Node* _nodes = nullptr;
  Node* _firstfree = nullptr;
  SQInteger _numofnodes = 0;
  SQInteger _usednodes = 0;

 private:
  explicit SQTable(SQSharedState* ss, SQInteger ninitialsize);
  void AllocNodes(SQInteger nsize);
  void Rehash(bool force);
  // Puts a key the table does not hold, with its value, at its main position (an occupant that
  // belongs elsewhere moves to the last free node); with no free node left, grows and puts it again.
  // Copies or moves key and value in, as they are passed.
  template <class K, class V>
  bool Place(K&& key, V&& val);
  SQInteger MainPos(const tagSQObject& key) const;
};

inline SQHash sq_hashobj(const tagSQObject& key) {
  switch (key._type) {
    case OT_STRING:
      return _string(key)->_hash;
    case OT_FLOAT:
      return static_cast<SQHash>(sq_ftoi(key._unVal.fFloat));
    case OT_BOOL:
    case OT_INTEGER:
      return static_cast<SQHash>(key._unVal.nInteger);
    default:
      return static_cast<SQHash>(reinterpret_cast<uintptr_t>(key._unVal.pRefCounted) >> 3);
  }
}

inline SQInteger SQTable::MainPos(const tagSQObject& key) const {
  return static_cast<SQInteger>(sq_hashobj(key) & static_cast<SQHash>(_numofnodes - 1));
}

SQ_INLINE SQTable::Node* SQTable::GetNode(const tagSQObject& key) const {
  // Most keys are strings, whose hash is stored with them.
  SQHash h;
  if (key._type == OT_STRING) {
    h = _string(key)->_hash;
  } else {
    if (key._type == OT_NULL) return nullptr;
    h = sq_hashobj(key);
  }
  Node* n = &_nodes[h & static_cast<SQHash>(_numofnodes - 1)];
  do {
    if (_rawval(n->key) == _rawval(key) && n->key._type == key._type) return n;
  } while ((n = n->next));
  return nullptr;
}
