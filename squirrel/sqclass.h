// Classes and instances.
#pragma once

#include <vector>

#include "squirrel/sqobject.h"

#define MEMBER_TYPE_METHOD 0x01000000
#define MEMBER_TYPE_FIELD 0x02000000
#define _ismethod(o) (_integer(o) & MEMBER_TYPE_METHOD)
#define _isfield(o) (_integer(o) & MEMBER_TYPE_FIELD)
#define _make_method_idx(i) (static_cast<SQInteger>(MEMBER_TYPE_METHOD | (i)))
#define _make_field_idx(i) (static_cast<SQInteger>(MEMBER_TYPE_FIELD | (i)))
#define _member_type(o) (_integer(o) & 0xFF000000)
#define _member_idx(o) (_integer(o) & 0x00FFFFFF)

struct SQClassMember {
  SQObjectPtr val;
  SQObjectPtr attrs;
};

struct SQClass : public SQCollectable {
  static SQClass* Create(SQSharedState* ss, SQClass* base);
  ~SQClass() override;
  void Release() override;
  void Finalize() override;
  void Mark(SQCollector& c) override;
  // Adds or replaces a member; false when the class is locked.
  bool NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
  // Member value: a field's default value or a method/static.
  bool Get(const SQObjectPtr& key, SQObjectPtr& val) const;
  bool GetConstructor(SQObjectPtr& ctor) const;
  bool SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val);
  bool GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval) const;
  void Lock();
  SQInstance* CreateInstance();
  // Iteration over the member table: the index after the found node or -1.
  SQInteger Next(SQInteger refpos, SQObjectPtr& outkey, SQObjectPtr& outval) const;

  SQClass* _base = nullptr;     // counted
  SQTable* _members = nullptr;  // counted; name -> tagged index
  std::vector<SQClassMember> _defaultvalues;
  std::vector<SQClassMember> _methods;
  SQObjectPtr _metamethods[MT_LAST];
  SQObjectPtr _attributes;
  SQUserPointer _typetag = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  bool _locked = false;
  // Once locked: the constructor's tagged member index, or 0 when the class has none.
  SQInteger _ctoridx = 0;
  SQInteger _udsize = 0;

 private:
  explicit SQClass(SQSharedState* ss) : SQCollectable(ss) {}
};

// An instance's fields: as many values as its class has fields, stored right after the instance in the
// same allocation.
struct SQInstanceValues {
  SQObjectPtr* _p = nullptr;
  size_t _n = 0;
  size_t size() const { return _n; }
  SQObjectPtr& operator[](size_t i) { return _p[i]; }
  const SQObjectPtr& operator[](size_t i) const { return _p[i]; }
  SQObjectPtr* begin() { return _p; }
  SQObjectPtr* end() { return _p + _n; }
  const SQObjectPtr* begin() const { return _p; }
  const SQObjectPtr* end() const { return _p + _n; }
};

struct SQInstance : public SQDelegable {
  static SQInstance* Create(SQSharedState* ss, SQClass* theclass);
  ~SQInstance() override;
  void Release() override;
  void Finalize() override;
  void Mark(SQCollector& c) override;
  SQInstance* Clone(SQSharedState* ss);
  bool Get(const SQObjectPtr& key, SQObjectPtr& val) const;
  bool Set(const SQObjectPtr& key, const SQObjectPtr& val);  // existing fields only
  bool InstanceOf(const SQClass* trg) const;
  bool GetMetaMethod(SQMetaMethod mm, SQObjectPtr& res) const;
  void DropValues();

  SQClass* _class = nullptr;  // counted
  SQUserPointer _userpointer = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  SQInteger _memsize = 0;
  unsigned char* _mem = nullptr;  // native memory of the class's udsize
  SQInstanceValues _values;
  size_t _nstored = 0;  // values constructed after the instance (_values may be emptied before)

 private:
  explicit SQInstance(SQSharedState* ss) : SQDelegable(ss) {}
};
