// Hash table with the reference placement algorithm: node order is the iteration order.
#pragma once

#include "squirrel/sqobject.h"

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
  Node* GetNode(const SQObjectPtr& key) const;

  Node* _nodes = nullptr;
  Node* _firstfree = nullptr;
  SQInteger _numofnodes = 0;
  SQInteger _usednodes = 0;

 private:
  explicit SQTable(SQSharedState* ss, SQInteger ninitialsize);
  void AllocNodes(SQInteger nsize);
  void Rehash(bool force);
  SQInteger MainPos(const tagSQObject& key) const;
};

SQHash sq_hashobj(const tagSQObject& key);
