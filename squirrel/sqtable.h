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
  // Removes a slot, handing its stored value to out; false when the key is absent.
  bool Take(const SQObjectPtr& key, SQObjectPtr& out);
  void Clear();
  SQInteger CountUsed() const { return _usednodes; }
  // Iteration: returns the index after the next used node at or after refpos, or -1 at the end. Inlined:
  // foreach steps through it.
  SQ_INLINE SQInteger Next(SQInteger refpos, SQObjectPtr& outkey, SQObjectPtr& outval) const;
  // Inlined everywhere: every slot read of the interpreter goes through it.
  SQ_INLINE Node* GetNode(const tagSQObject& key) const;

  Node* _nodes = nullptr;
  Node* _firstfree = nullptr;
  SQInteger _numofnodes = 0;
  SQHash _mask = 0;  // _numofnodes - 1: a hash's main position is hash & _mask
  SQInteger _usednodes = 0;

 private:
  explicit SQTable(SQSharedState* ss, SQInteger ninitialsize);
  void AllocNodes(SQInteger nsize);
  void Rehash(bool force);
  static void FreeNodes(Node* nodes);
  // The node a key the table does not hold goes to: its main position, or the last free node when the
  // main position is taken (an occupant that belongs elsewhere moves to that free node instead).
  SQ_INLINE Node* Claim(const tagSQObject& key);
  // Moves _firstfree down to the next free node; false when none is left.
  SQ_INLINE bool FindFree();
  // Puts a key the table does not hold, with its value; with no free node left, grows and puts it again.
  SQ_INLINE bool Place(const SQObjectPtr& key, const SQObjectPtr& val);
  bool PlaceAfterGrowing(Node* mp, const SQObjectPtr& val);
  // Puts a pair moved in from the old nodes during a rehash (room is certain; no counts change).
  SQ_INLINE void Relocate(const tagSQObject& key, const tagSQObject& val);
  static tagSQObject& RawSlot(SQObjectPtr& o) { return o; }
  SQInteger MainPos(const tagSQObject& key) const;
};

inline SQHash sq_hashobj(const tagSQObject& key) {
  // Strings and integers first: nearly every key is one.
  if (key._type == OT_STRING) return _string(key)->_hash;
  if (key._type == OT_INTEGER || key._type == OT_BOOL) return static_cast<SQHash>(key._unVal.nInteger);
  if (key._type == OT_FLOAT) return static_cast<SQHash>(sq_ftoi(key._unVal.fFloat));
  return static_cast<SQHash>(reinterpret_cast<uintptr_t>(key._unVal.pRefCounted) >> 3);
}

inline SQInteger SQTable::MainPos(const tagSQObject& key) const {
  return static_cast<SQInteger>(sq_hashobj(key) & _mask);
}

SQ_INLINE SQTable::Node* SQTable::GetNode(const tagSQObject& key) const {
  // Most keys are strings, whose hash is stored with them.
  SQHash h;
  if (__builtin_expect(key._type == OT_STRING, 1)) {
    h = _string(key)->_hash;
  } else {
    if (key._type == OT_NULL) return nullptr;
    h = sq_hashobj(key);
  }
  // The main position first, straight through: most look-ups end there.
  Node* n = &_nodes[h & _mask];
  if (__builtin_expect(_rawval(n->key) == _rawval(key) && n->key._type == key._type, 1)) return n;
  while ((n = n->next)) {
    if (_rawval(n->key) == _rawval(key) && n->key._type == key._type) return n;
  }
  return nullptr;
}

SQ_INLINE SQInteger SQTable::Next(SQInteger refpos, SQObjectPtr& outkey, SQObjectPtr& outval) const {
  if (refpos < 0) refpos = 0;
  for (SQInteger idx = refpos; idx < _numofnodes; idx++) {
    const Node& n = _nodes[idx];
    if (n.key._type != OT_NULL) {
      outkey = n.key;
      outval = n.val;
      return idx + 1;
    }
  }
  return -1;
}
