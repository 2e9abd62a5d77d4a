// The shared state: string interning, reference table, default delegates and the cycle collector.
#include "squirrel/sqstate.h"

#include "squirrel/compiler/sqcompiler.h"

#include "squirrel/sqarray.h"
#include "squirrel/sqbaselib.h"
#include "squirrel/sqclass.h"
#include "squirrel/sqclosure.h"
#include "squirrel/sqstring.h"
#include "squirrel/sqtable.h"
#include "squirrel/squserdata.h"
#include "squirrel/sqvm.h"

static const char* const kMetaMethodNames[MT_LAST] = {
    "_add",   "_sub", "_mul",  "_div",    "_unm",     "_modulo",  "_set",      "_get",       "_typeof",
    "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

SQSharedState::SQSharedState() : _consts(sqc::newConstStore()) { _stringtable = new SQStringTable(this); }

// Shutdown drops every object while the string table still exists; the table is deleted only after
// it.
SQSharedState::~SQSharedState() {
  Shutdown();
  delete _stringtable;
}

// Take hands back kept blocks until the list is empty; _bytes[i] is the block size recorded by the
// last Put, so each block is unpoisoned in full before it is freed.
SQBlockPool::~SQBlockPool() {
  for (size_t i = 0; i < kSizes; i++) {
    while (void* mem = Take(i, _bytes[i])) ::operator delete(mem);
  }
}

SQString* SQSharedState::GetString(const SQChar* s, SQInteger len) { return SQString::Create(this, s, len); }

SQString* SQSharedState::GetStringA(const char* s) {
  std::u16string u = sq_u16(s);
  return GetString(u.data(), static_cast<SQInteger>(u.size()));
}

// Builds a table of native closures for one type's built-in methods; a type with no function list
// gets an empty table.
static SQObjectPtr CreateDefaultDelegate(SQSharedState* ss, SQObjectType t) {
  SQTable* tbl = SQTable::Create(ss, 0);
  SQObjectPtr res(tbl);
  const SQRegFunction* funcs = sq_base_delegate(t);
  if (!funcs) return res;
  for (SQInteger i = 0; funcs[i].name; i++) {
    SQNativeClosure* nc = SQNativeClosure::Create(ss, funcs[i].f);
    SQObjectPtr ncp(nc);
    nc->_nparamscheck = funcs[i].nparamscheck;
    nc->_leaf = sq_base_leaf(funcs[i].f);
    nc->_callkind = static_cast<uint8_t>(sq_base_callkind(funcs[i].f));
    SQObjectPtr name(ss->GetString(funcs[i].name, -1));
    nc->_name = name;
    // A type mask that fails to compile leaves no type checks at all.
    if (funcs[i].typemask && !sq_compiletypemask(nc->_typecheck, funcs[i].typemask)) nc->_typecheck.clear();
    // With a mask string as the parameter rule, the count becomes the number of compiled masks;
    // for example, three masks give a count of 3.
    if (nc->_nparamscheck == SQ_MATCHTYPEMASKSTRING) {
      nc->_nparamscheck = static_cast<SQInteger>(nc->_typecheck.size());
    }
    // Done in place only where an array `this` and any further argument pass the parameter checks.
    const std::vector<SQInteger>& masks = nc->_typecheck;
    // Only a positive parameter count with at most one mask qualifies, and that mask must be
    // absent, -1 or include the array bit. For example, masks {-1} qualify, but masks {-1, x} do
    // not.
    if (nc->_nparamscheck > 0 && masks.size() <= 1 &&
        (masks.empty() || masks[0] == -1 ||
         (static_cast<SQUnsignedInteger>(masks[0]) & _RAW_TYPE(OT_ARRAY)))) {
      nc->_arrayop = static_cast<uint8_t>(sq_base_arrayop(funcs[i].f));
    }
    tbl->NewSlot(name, ncp);
  }
  return res;
}

// Each metamethod name is mapped to its position i, so kMetaMethodNames must list them in MT_
// order.
void SQSharedState::Init(SQVM* rootvm) {
  _root_vm = rootvm;
  _root_vm_ref = SQObjectPtr(rootvm);
  _metamethodsmap = SQObjectPtr(SQTable::Create(this, MT_LAST));
  for (SQInteger i = 0; i < MT_LAST; i++) {
    SQObjectPtr name(GetStringA(kMetaMethodNames[i]));
    _metamethodnames.push_back(name);
    _table(_metamethodsmap)->NewSlot(name, SQObjectPtr(i));
  }
  _constructoridx = SQObjectPtr(GetStringA("constructor"));
  _registry = SQObjectPtr(SQTable::Create(this, 0));
  _consttable = SQObjectPtr(SQTable::Create(this, 0));
  _table_default_delegate = CreateDefaultDelegate(this, OT_TABLE);
  _array_default_delegate = CreateDefaultDelegate(this, OT_ARRAY);
  _string_default_delegate = CreateDefaultDelegate(this, OT_STRING);
  _number_default_delegate = CreateDefaultDelegate(this, OT_INTEGER);
  _closure_default_delegate = CreateDefaultDelegate(this, OT_CLOSURE);
  _generator_default_delegate = CreateDefaultDelegate(this, OT_GENERATOR);
  _thread_default_delegate = CreateDefaultDelegate(this, OT_THREAD);
  _class_default_delegate = CreateDefaultDelegate(this, OT_CLASS);
  _instance_default_delegate = CreateDefaultDelegate(this, OT_INSTANCE);
  _weakref_default_delegate = CreateDefaultDelegate(this, OT_WEAKREF);
}

// Gives -1 for a name that is not a string, and before Init, while the map is not yet a table.
SQInteger SQSharedState::GetMetaMethodIdxByName(const SQObjectPtr& name) const {
  if (name._type != OT_STRING || _metamethodsmap._type != OT_TABLE) return -1;
  SQObjectPtr ret;
  if (_table(_metamethodsmap)->Get(name, ret)) return _integer(ret);
  return -1;
}

// Leaves half again as much room plus 16, so that growth is rare: a request for 100 units
// allocates 166.
void SQSharedState::GrowScratchPad(size_t units) { _scratchpad.resize(units + units / 2 + 16); }

// Entries are keyed by type and raw payload. The first reference stores the object, which holds
// one count on it, and each later one only raises refs.
void SQSharedState::AddRef(const tagSQObject& o) {
  if (!ISREFCOUNTED(o._type)) return;
  RefEntry& e = _refs_table[RefKey{o._type, o._unVal.raw}];
  if (e.refs == 0) e.obj = o;
  e.refs++;
}

// The object is moved out before its entry is erased, so its count falls only after the table no
// longer refers to it.
bool SQSharedState::ReleaseRef(const tagSQObject& o) {
  if (!ISREFCOUNTED(o._type)) return true;
  auto it = _refs_table.find(RefKey{o._type, o._unVal.raw});
  if (it == _refs_table.end()) return true;
  if (--it->second.refs == 0) {
    SQObjectPtr hold = std::move(it->second.obj);
    _refs_table.erase(it);
    return true;
  }
  return false;
}

void SQSharedState::MarkRoots(SQCollector& c) {
  if (_root_vm) c.MarkCollectable(_root_vm);
  for (auto& kv : _refs_table) c.Mark(kv.second.obj);
  c.Mark(_registry);
  c.Mark(_consttable);
  c.Mark(_metamethodsmap);
  c.Mark(_table_default_delegate);
  c.Mark(_array_default_delegate);
  c.Mark(_string_default_delegate);
  c.Mark(_number_default_delegate);
  c.Mark(_generator_default_delegate);
  c.Mark(_closure_default_delegate);
  c.Mark(_thread_default_delegate);
  c.Mark(_class_default_delegate);
  c.Mark(_instance_default_delegate);
  c.Mark(_weakref_default_delegate);
}

// Each unmarked object gets an extra count so that none is freed while the others are finalized.
// Survivors lose their mark for the next cycle, and the return value is the number of unreachable
// objects.
SQInteger SQSharedState::CollectGarbage(SQVM*) {
  SQCollector c;
  MarkRoots(c);
  c.Drain();
  std::vector<SQCollectable*> dead;
  for (SQCollectable* p = _gc_chain; p; p = p->_next) {
    if (!p->_marked) {
      p->_uiRef++;
      dead.push_back(p);
    } else {
      p->_marked = false;
    }
  }
  // Finalize runs on every dead object before any is released.
  for (SQCollectable* p : dead) p->Finalize();
  SQInteger count = static_cast<SQInteger>(dead.size());
  for (SQCollectable* p : dead) {
    if (--p->_uiRef == 0) p->Release();
  }
  return count;
}

void SQSharedState::Shutdown() {
  // A second call, for instance from the destructor after an explicit Shutdown, does nothing.
  if (_shuttingdown) return;
  _shuttingdown = true;
  {
    // The reference table is emptied first, and its held objects are released at the end of this
    // block.
    auto refs = std::move(_refs_table);
    _refs_table.clear();
  }
  // Finalize everything that can hold references, then let the counts fall.
  std::vector<SQCollectable*> all;
  // Every object on the chain is pinned with an extra count. Finalizing, then nulling the shared
  // roots, then dropping the pins releases them in an order where none is freed while still in use
  // by this loop.
  for (SQCollectable* p = _gc_chain; p; p = p->_next) {
    p->_uiRef++;
    all.push_back(p);
  }
  for (SQCollectable* p : all) p->Finalize();
  _registry.Null();
  _consttable.Null();
  _metamethodsmap.Null();
  _metamethodnames.clear();
  _constructoridx.Null();
  _table_default_delegate.Null();
  _array_default_delegate.Null();
  _string_default_delegate.Null();
  _number_default_delegate.Null();
  _generator_default_delegate.Null();
  _closure_default_delegate.Null();
  _thread_default_delegate.Null();
  _class_default_delegate.Null();
  _instance_default_delegate.Null();
  _weakref_default_delegate.Null();
  _root_vm = nullptr;
  _root_vm_ref.Null();
  for (SQCollectable* p : all) {
    if (--p->_uiRef == 0) p->Release();
  }
}
