// Object model: strings, tables, arrays, userdata, closures, generators, classes, instances, weak
// references and the collector's marking.
#include "squirrel/sqobject.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "squirrel/sqarray.h"
#include "squirrel/sqclass.h"
#include "squirrel/sqclosure.h"
#include "squirrel/sqstate.h"
#include "squirrel/sqstring.h"
#include "squirrel/sqtable.h"
#include "squirrel/squserdata.h"
#include "squirrel/sqvm.h"

// Each typed constructor delegates to the constructor that takes a type tag, passing the tag that
// matches the pointer's class, so the tag and the pointer always agree.
SQObjectPtr::SQObjectPtr(SQTable* p) : SQObjectPtr(OT_TABLE, p) {}
SQObjectPtr::SQObjectPtr(SQArray* p) : SQObjectPtr(OT_ARRAY, p) {}
SQObjectPtr::SQObjectPtr(SQString* p) : SQObjectPtr(OT_STRING, p) {}
SQObjectPtr::SQObjectPtr(SQClosure* p) : SQObjectPtr(OT_CLOSURE, p) {}
SQObjectPtr::SQObjectPtr(SQNativeClosure* p) : SQObjectPtr(OT_NATIVECLOSURE, p) {}
SQObjectPtr::SQObjectPtr(SQGenerator* p) : SQObjectPtr(OT_GENERATOR, p) {}
SQObjectPtr::SQObjectPtr(SQFunctionProto* p) : SQObjectPtr(OT_FUNCPROTO, p) {}
SQObjectPtr::SQObjectPtr(SQClass* p) : SQObjectPtr(OT_CLASS, p) {}
SQObjectPtr::SQObjectPtr(SQInstance* p) : SQObjectPtr(OT_INSTANCE, p) {}
SQObjectPtr::SQObjectPtr(SQUserData* p) : SQObjectPtr(OT_USERDATA, p) {}
SQObjectPtr::SQObjectPtr(SQWeakRef* p) : SQObjectPtr(OT_WEAKREF, p) {}
SQObjectPtr::SQObjectPtr(SQVM* p) : SQObjectPtr(OT_THREAD, p) {}

// Switches on _RAW_TYPE(t) rather than on t itself. Script closures, native closures and function
// prototypes all report "function", and userdata and userpointers both report "userdata". A type
// outside the list yields nullptr, which GetTypeName turns into "unknown".
const char* IdType2Name(SQObjectType t) {
  switch (_RAW_TYPE(t)) {
    case _RT_NULL:
      return "null";
    case _RT_INTEGER:
      return "integer";
    case _RT_FLOAT:
      return "float";
    case _RT_BOOL:
      return "bool";
    case _RT_STRING:
      return "string";
    case _RT_TABLE:
      return "table";
    case _RT_ARRAY:
      return "array";
    case _RT_GENERATOR:
      return "generator";
    case _RT_CLOSURE:
    case _RT_NATIVECLOSURE:
      return "function";
    case _RT_USERDATA:
    case _RT_USERPOINTER:
      return "userdata";
    case _RT_THREAD:
      return "thread";
    case _RT_FUNCPROTO:
      return "function";
    case _RT_CLASS:
      return "class";
    case _RT_INSTANCE:
      return "instance";
    case _RT_WEAKREF:
      return "weakref";
    default:
      return nullptr;
  }
}

// Never returns null: an unlisted type becomes "unknown".
const char* GetTypeName(SQObjectType t) {
  const char* n = IdType2Name(t);
  return n ? n : "unknown";
}
const char* GetTypeName(const tagSQObject& o) { return GetTypeName(o._type); }

// ---- reference counting base -------------------------------------------------------------------

namespace {
// Freeing cascades through what an object holds. A long chain (an array nested a hundred thousand deep)
// would overflow the C stack, so past a fixed depth objects whose count reached zero wait in a list that
// the outermost free works through. Shallow structures are still freed depth first, at once.
// Both thread-locals start as plain zeros, so reaching them takes no initialisation check: every free
// of every object passes here.
constexpr int kMaxFreeDepth = 256;
thread_local int t_freeDepth = 0;
thread_local std::vector<SQRefCounted*>* t_pendingFrees = nullptr;  // made when the first object waits

// The object keeps a zero count while it sits in the list. The list is made here on the first
// deferral of a cascade and belongs to the thread until sq_drain_frees deletes it.
__attribute__((noinline)) void sq_defer_free(SQRefCounted* p) {
  // Dead already: its weak reference must not hand it out while it waits.
  if (p->_weakrefobj) {
    p->_weakrefobj->_obj._type = OT_NULL;
    p->_weakrefobj->_obj._unVal.raw = 0;
  }
  if (!t_pendingFrees) t_pendingFrees = new std::vector<SQRefCounted*>();
  t_pendingFrees->push_back(p);
}

// Run by the outermost free (depth 1): what waits is freed, and may queue more behind it.
__attribute__((noinline)) void sq_drain_frees() {
  // Runs while t_freeDepth is 1, so each object released here may again free up to the depth limit
  // before deferring. New deferrals push onto this same list, because t_pendingFrees still points
  // at it, and the loop re-checks emptiness until nothing waits. Objects are taken from the back,
  // most recent first.
  std::vector<SQRefCounted*>* list = t_pendingFrees;
  while (!list->empty()) {
    SQRefCounted* q = list->back();
    list->pop_back();
    q->Release();
  }
  t_pendingFrees = nullptr;
  delete list;
}
}  // namespace

// The Depth guard raises the depth only for the duration of Release and restores it on every exit,
// exceptions included. Only the call that started at depth 0 drains. Example: a chain 1000 deep
// frees 256 levels recursively and defers the 257th. After unwinding, the outermost call drains
// it, and each drained object frees about 255 more levels before deferring again.
void sq_free_refcounted(SQRefCounted* p) {
  const int depth = t_freeDepth;
  if (depth >= kMaxFreeDepth) {
    sq_defer_free(p);
    return;
  }
  struct Depth {
    int outer;
    explicit Depth(int d) : outer(d) { t_freeDepth = d + 1; }
    ~Depth() { t_freeDepth = outer; }
  } level(depth);
  p->Release();
  if (depth == 0 && t_pendingFrees) sq_drain_frees();
}

// Points the weak reference at null so that it no longer reaches this object. The weak reference
// object itself is not freed here.
SQRefCounted::~SQRefCounted() {
  if (_weakrefobj) {
    _weakrefobj->_obj._type = OT_NULL;
    _weakrefobj->_obj._unVal.raw = 0;
  }
}

// Made on the first request and cached. Later calls return the same object whatever type they
// pass. raw is zeroed before the pointer is stored, so no stale bytes remain in the union.
SQWeakRef* SQRefCounted::GetWeakRef(SQObjectType type) {
  if (!_weakrefobj) {
    _weakrefobj = new SQWeakRef();
    _weakrefobj->_obj._type = type;
    _weakrefobj->_obj._unVal.raw = 0;
    _weakrefobj->_obj._unVal.pRefCounted = this;
  }
  return _weakrefobj;
}

void SQWeakRef::Release() {
  // A dead target has already set the type to OT_NULL, so this detach runs only while the target
  // lives. It stops the target from later writing into this freed weak reference.
  if (ISREFCOUNTED(_obj._type)) _obj._unVal.pRefCounted->_weakrefobj = nullptr;
  delete this;
}

SQCollectable::SQCollectable(SQSharedState* ss) : _sharedstate(ss) {
  // Pushes the new object at the head of the shared state's collectable chain.
  _next = ss->_gc_chain;
  if (_next) _next->_prev = this;
  ss->_gc_chain = this;
}

SQCollectable::~SQCollectable() {
  // Unlinks from either neighbour. The head pointer is checked only when there is no predecessor,
  // which is the case where this object can be the head.
  if (_prev) {
    _prev->_next = _next;
  } else if (_sharedstate->_gc_chain == this) {
    _sharedstate->_gc_chain = _next;
  }
  if (_next) _next->_prev = _prev;
}

SQDelegable::~SQDelegable() { ClearDelegate(); }

bool SQDelegable::SetDelegate(SQTable* mt) {
  // Walks the proposed delegate chain. If this object appears in it, the delegate would form a
  // cycle, so the call refuses and nothing changes.
  for (SQTable* t = mt; t; t = t->_delegate) {
    if (t == static_cast<SQDelegable*>(this)) return false;
  }
  // The new delegate gains its reference before the old one loses its own. Setting the same
  // delegate again therefore never drops its count to zero: for example, a count of 1 goes to 2
  // and back to 1.
  if (mt) mt->_uiRef++;
  SQTable* old = _delegate;
  _delegate = mt;
  if (old && --old->_uiRef == 0) sq_free_refcounted(old);
  return true;
}

void SQDelegable::ClearDelegate() {
  // The field is cleared before the release, so anything the free runs sees no delegate.
  SQTable* old = _delegate;
  _delegate = nullptr;
  if (old && --old->_uiRef == 0) sq_free_refcounted(old);
}

// ---- collector ----------------------------------------------------------------------------------

SQCollector::~SQCollector() { std::free(_stack); }

void SQCollector::MarkCollectable(SQCollectable* c) {
  // Marking when pushed means each object enters the stack at most once per pass. A null or
  // already marked object is ignored.
  if (!c || c->_marked) return;
  c->_marked = true;
  if (_size == _cap) {
    // Capacity grows as 64, 128, 256 and so on. Running out of memory aborts the process.
    _cap = _cap ? _cap * 2 : 64;
    _stack = static_cast<SQCollectable**>(std::realloc(_stack, _cap * sizeof(SQCollectable*)));
    if (!_stack) std::abort();
  }
  _stack[_size++] = c;
}

void SQCollector::Mark(const tagSQObject& o) {
  // Only these collectable kinds are traced. Strings, numbers, prototypes, weak references and
  // every other tag fall through without being pushed.
  switch (o._type) {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_THREAD:
    case OT_CLASS:
    case OT_INSTANCE:
      MarkCollectable(static_cast<SQCollectable*>(o._unVal.pRefCounted));
      break;
    default:
      break;
  }
}

void SQCollector::Drain() {
  // Each popped object's Mark may push more objects. Working from this explicit stack keeps deep
  // object graphs off the C stack. The loop ends only when nothing is left to trace.
  while (_size > 0) {
    SQCollectable* c = _stack[--_size];
    c->Mark(*this);
  }
}

// ---- strings ------------------------------------------------------------------------------------

SQInteger sq_strlen16(const SQChar* s) {
  // Counts units up to the first zero unit, without the terminator.
  SQInteger n = 0;
  while (s[n]) n++;
  return n;
}

SQHash sq_hashstring(const SQChar* s, SQInteger len) {
  // Seeded with the length and run over only sq_hashedunits(len) units. AddCat reproduces exactly
  // this value over two pieces, so both paths find the same bucket.
  return sq_hashunits(static_cast<SQHash>(len), s, sq_hashedunits(len));
}

SQString* SQString::Create(SQSharedState* ss, const SQChar* s, SQInteger len) {
  // A negative length means s is zero-terminated. Strings are interned, so equal contents yield
  // the same object.
  if (len < 0) len = sq_strlen16(s);
  return ss->_stringtable->Add(s, len);
}

// The string table unlinks the string and returns its block to the cache or the heap.
void SQString::Release() { _sharedstate->_stringtable->Remove(this); }

// Slot counts stay powers of two (64, then doubling), because bucket indices are hash & (slots -
// 1).
SQStringTable::SQStringTable(SQSharedState* ss) : _sharedstate(ss) { Resize(64); }

SQStringTable::~SQStringTable() {
  // Strings still alive at shutdown (held by leaked host references) are freed here.
  for (SQUnsignedInteger i = 0; i < _numofslots; i++) {
    SQString* s = _strings[i];
    while (s) {
      SQString* next = s->_next;
      // The weak reference pointer is cleared so that the SQRefCounted destructor does not write
      // through it.
      s->_weakrefobj = nullptr;
      s->~SQString();
      std::free(s);
      s = next;
    }
  }
  std::free(_strings);
  // Releases the blocks kept in every size class's free list.
  for (FreeBlockLink* head : _cached) {
    while (head) {
      FreeBlockLink* next = head->next;
      std::free(head);
      head = next;
    }
  }
}

namespace {
// A 16-byte word used by sq_copyends for the 16 to 32 byte range.
struct SQUnitPair {
  uint64_t a, b;
};

// Copies 1 to 2 words' worth of bytes (sizeof(Word) <= bytes <= 2 * sizeof(Word)) as two overlapping moves.
template <typename Word>
SQ_INLINE void sq_copyends(unsigned char* d, const unsigned char* s, size_t bytes) {
  // Both words are read before either is written. The first covers the start and the second ends
  // exactly at the last byte. They overlap when bytes is under twice the word size: for example,
  // 12 bytes with 8-byte words copies bytes 0 to 7 and 4 to 11.
  Word x, y;
  std::memcpy(&x, s, sizeof(Word));
  std::memcpy(&y, s + bytes - sizeof(Word), sizeof(Word));
  std::memcpy(d, &x, sizeof(Word));
  std::memcpy(d + bytes - sizeof(Word), &y, sizeof(Word));
}

// Copies n units. Most texts a script joins are a few units long, and the library's copy costs a call
// and a dispatch on the size for them; up to 16 units are two overlapping word or pair-of-words moves.
SQ_INLINE void sq_copyunits(SQChar* dst, const SQChar* src, SQInteger n) {
  const size_t bytes = sizeof(SQChar) * static_cast<size_t>(n);
  auto* d = reinterpret_cast<unsigned char*>(dst);
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  // The tiers are: over 32 bytes goes to memcpy, 16 to 32 bytes uses two 16-byte moves, 8 to 15
  // uses two 8-byte moves, 4 to 7 uses two 4-byte moves, exactly 2 bytes copies one unit, and zero
  // units copy nothing. Example: 10 bytes becomes 8-byte moves at offsets 0 and 2.
  if (bytes > 32) {
    std::memcpy(d, s, bytes);
  } else if (bytes >= 16) {
    sq_copyends<SQUnitPair>(d, s, bytes);
  } else if (bytes >= 8) {
    sq_copyends<uint64_t>(d, s, bytes);
  } else if (bytes >= 4) {
    sq_copyends<uint32_t>(d, s, bytes);
  } else if (bytes == 2) {
    dst[0] = src[0];
  }
}
}  // namespace

SQ_INLINE void* SQStringTable::AllocBlock(SQInteger len) {
  SQInteger capacity = 0;
  // len + 1 makes room for the terminator. BlockClass also yields the capacity of the class. A
  // negative class means the size has no cache, so the block comes straight from malloc.
  const int c = BlockClass(len + 1, capacity);
  if (c >= 0) {
    // A cached block of this class has BlockBytes(capacity) bytes, so it fits any length that maps
    // to the same class. The head of the free list is taken.
    if (FreeBlockLink* b = _cached[c]) {
#if SQ_ADDRESS_SANITIZER
      __asan_unpoison_memory_region(b, BlockBytes(capacity));
#endif
      _cached[c] = b->next;
      _ncached[c]--;
      return b;
    }
  }
  void* mem = std::malloc(BlockBytes(capacity));
  if (!mem) std::abort();
  return mem;
}

SQ_INLINE void SQStringTable::FreeBlock(void* mem, SQInteger len) {
  SQInteger capacity = 0;
  // The class is recomputed from the same length AllocBlock saw, so the block returns to the list
  // it fits. Each class keeps at most kKeptSmall or kKeptLarge blocks, and any beyond that are
  // freed.
  const int c = BlockClass(len + 1, capacity);
  if (c >= 0 && _ncached[c] < (c < kSmallClasses ? kKeptSmall : kKeptLarge)) {
    // The free-list link is stored in the block's own first bytes.
    FreeBlockLink* b = static_cast<FreeBlockLink*>(mem);
    b->next = _cached[c];
    _cached[c] = b;
    _ncached[c]++;
#if SQ_ADDRESS_SANITIZER
    // A use of the freed string is still reported; the link stays readable for the leak checker.
    __asan_poison_memory_region(reinterpret_cast<char*>(mem) + sizeof(FreeBlockLink),
                                BlockBytes(capacity) - sizeof(FreeBlockLink));
#endif
    return;
  }
  std::free(mem);
}

__attribute__((noinline)) void SQStringTable::Resize(SQInteger size) {
  SQUnsignedInteger oldsize = _numofslots;
  SQString** oldtable = _strings;
  // The new bucket array starts zeroed (all empty). Allocation failure aborts.
  _strings = static_cast<SQString**>(std::calloc(static_cast<size_t>(size), sizeof(SQString*)));
  if (!_strings) std::abort();
  _numofslots = static_cast<SQUnsignedInteger>(size);
  // Each string moves to its new bucket using its stored hash, so no text is hashed again. Chain
  // order may reverse, which lookups do not depend on.
  for (SQUnsignedInteger i = 0; i < oldsize; i++) {
    SQString* p = oldtable[i];
    while (p) {
      SQString* next = p->_next;
      SQHash h = p->_hash & (_numofslots - 1);
      p->_next = _strings[h];
      _strings[h] = p;
      p = next;
    }
  }
  std::free(oldtable);
}

SQString* SQStringTable::Add(const SQChar* news, SQInteger len) {
  SQHash newhash = sq_hashstring(news, len);
  // A match needs equal length and equal units. Empty strings skip memcmp, so every empty string
  // in the bucket compares equal.
  SQHash h = newhash & (_numofslots - 1);
  for (SQString* s = _strings[h]; s; s = s->_next) {
    if (s->_len == len && (len == 0 || std::memcmp(news, s->_val, sizeof(SQChar) * len) == 0)) return s;
  }
  // Only when no match was found is a new string linked and its units copied.
  SQString* t = Link(newhash, len);
  sq_copyunits(t->_val, news, len);
  return t;
}

SQString* SQStringTable::AddCat(const SQChar* a, SQInteger la, const SQChar* b, SQInteger lb) {
  // The hash is built without a joined buffer. na is the number of hashed units taken from a, and
  // the rest come from b. For example, with la = 3 and nunits = 8, three units come from a and
  // five from b.
  SQInteger len = la + lb;
  // sq_hashstring over the joined units, read from the two pieces in turn.
  SQHash newhash = static_cast<SQHash>(len);
  const SQInteger nunits = sq_hashedunits(len);
  const SQInteger na = nunits < la ? nunits : la;
  newhash = sq_hashunits(newhash, a, na);
  newhash = sq_hashunits(newhash, b, nunits - na);
  SQHash h = newhash & (_numofslots - 1);
  for (SQString* s = _strings[h]; s; s = s->_next) {
    // The stored string is compared piece by piece: its first la units against a and the rest
    // against b. So "ab" joined with "c" finds an existing "abc".
    if (s->_len == len && (la == 0 || std::memcmp(a, s->_val, sizeof(SQChar) * la) == 0) &&
        (lb == 0 || std::memcmp(b, s->_val + la, sizeof(SQChar) * lb) == 0)) {
      return s;
    }
  }
  SQString* t = Link(newhash, len);
  sq_copyunits(t->_val, a, la);
  sq_copyunits(t->_val + la, b, lb);
  return t;
}

SQ_INLINE SQString* SQStringTable::Link(SQHash newhash, SQInteger len) {
  // One block: the header, then the units and their terminator.
  static_assert(sizeof(SQString) % alignof(SQChar) == 0, "the units follow the header");
  // The block holds the header, then len units, then the terminator.
  void* mem = AllocBlock(len);
  SQString* t = new (mem) SQString();
  // The units start right after the header; the static_assert guarantees they are aligned.
  t->_val = reinterpret_cast<SQChar*>(static_cast<unsigned char*>(mem) + sizeof(SQString));
  t->_val[len] = 0;
  t->_len = len;
  t->_hash = newhash;
  t->_sharedstate = _sharedstate;
  SQHash h = newhash & (_numofslots - 1);
  t->_next = _strings[h];
  _strings[h] = t;
  // _slotused counts strings, not occupied buckets. The table doubles once there are more strings
  // than buckets: for example, the 65th string in a 64-slot table grows it to 128.
  _slotused++;
  if (_slotused > _numofslots) Resize(static_cast<SQInteger>(_numofslots * 2));
  return t;
}

void SQStringTable::Remove(SQString* bs) {
  // Unlinks the string from its bucket chain. A string not found in the chain leaves the table
  // unchanged.
  SQHash h = bs->_hash & (_numofslots - 1);
  SQString* prev = nullptr;
  for (SQString* s = _strings[h]; s; prev = s, s = s->_next) {
    if (s == bs) {
      if (prev) {
        prev->_next = s->_next;
      } else {
        _strings[h] = s->_next;
      }
      _slotused--;
      // The length is read before the destructor runs, because FreeBlock needs it to find the size
      // class.
      SQInteger len = s->_len;
      s->~SQString();
      FreeBlock(s, len);
      return;
    }
  }
}

// ---- tables -------------------------------------------------------------------------------------

SQTable::SQTable(SQSharedState* ss, SQInteger ninitialsize) : SQDelegable(ss) {
  // Picks the smallest power of two that is at least ninitialsize, with a minimum of 4. Examples:
  // 0 gives 4, 5 gives 8, 16 gives 16.
  SQInteger pow2size = 4;
  while (ninitialsize > pow2size) pow2size <<= 1;
  AllocNodes(pow2size);
}

SQTable* SQTable::Create(SQSharedState* ss, SQInteger ninitialsize) { return new SQTable(ss, ninitialsize); }

SQTable::~SQTable() {
  // The delegate goes first, then every node.
  ClearDelegate();
  // Released from the last node to the first, key before value.
  for (SQInteger i = _numofnodes - 1; i >= 0; i--) {
    Node& n = _nodes[i];
    // Node destructors never run, because FreeNodes frees the raw block. This loop is therefore
    // the only place the nodes' references are dropped.
    if ((n.key._type | n.val._type) & SQOBJECT_REF_COUNTED) {
      sq_release_raw(n.key._type, n.key._unVal);
      sq_release_raw(n.val._type, n.val._unVal);
    }
  }
  FreeNodes(_nodes);
}

void SQTable::Release() { delete this; }

// The nodes are one raw block: every node starts null and unlinked, and the block is freed without
// running a destructor per node (the table releases what its nodes hold itself).
void SQTable::AllocNodes(SQInteger nsize) {
  // nsize must be a power of two, because _mask = nsize - 1 selects main positions.
  Node* nodes = static_cast<Node*>(::operator new(static_cast<size_t>(nsize) * sizeof(Node)));
  for (SQInteger i = 0; i < nsize; i++) new (&nodes[i]) Node();
  _nodes = nodes;
  _numofnodes = nsize;
  _mask = static_cast<SQHash>(nsize - 1);
  // The search for free nodes starts at the last node and only moves downward until the next
  // rehash.
  _firstfree = &_nodes[nsize - 1];
}

// Frees the block without running any node destructor, so callers must first release or move out
// what the nodes hold.
void SQTable::FreeNodes(Node* nodes) { ::operator delete(static_cast<void*>(nodes)); }

bool SQTable::Get(const SQObjectPtr& key, SQObjectPtr& val) const {
  Node* n = GetNode(key);
  if (n) {
    val = n->val;
    return true;
  }
  return false;
}

// Only replaces the value of a key that is already present. An absent key returns false and
// nothing is inserted.
bool SQTable::Set(const SQObjectPtr& key, const SQObjectPtr& val) {
  Node* n = GetNode(key);
  if (n) {
    n->val = val;
    return true;
  }
  return false;
}

SQ_INLINE SQTable::Node* SQTable::Claim(const tagSQObject& key) {
  // Precondition: _firstfree points at an unused node, as the last FindFree left it. If the key's
  // main position is empty, it is returned as is.
  Node* mp = &_nodes[MainPos(key)];
  if (mp->key._type != OT_NULL) {
    Node* n = _firstfree;
    Node* othern = &_nodes[MainPos(mp->key)];
    // The occupant is moved only when its own main position is elsewhere and this main position
    // lies above the free node. Otherwise the new key takes the free node, chained right after its
    // main position.
    if (mp > n && othern != mp) {
      // The occupant is not at its own main position: it moves to the free node.
      while (othern->next != mp) othern = othern->next;
      othern->next = n;
      // The occupant's bits are copied without touching reference counts, because ownership moves
      // with them. mp's value is blanked raw, and the caller then overwrites mp's key.
      RawSlot(n->key) = mp->key;
      RawSlot(n->val) = mp->val;
      n->next = mp->next;
      mp->next = nullptr;
      mp->val._type = OT_NULL;
      mp->val._unVal.raw = 0;
    } else {
      n->next = mp->next;
      mp->next = n;
      mp = n;
    }
  }
  return mp;
}

SQ_INLINE bool SQTable::FindFree() {
  for (;;) {
    // A node with a null key but a chain link is still part of a chain (see Take), so it is not
    // free. Node 0 is checked before the search fails.
    if (_firstfree->key._type == OT_NULL && _firstfree->next == nullptr) return true;
    if (_firstfree == _nodes) return false;
    _firstfree--;
  }
}

SQ_INLINE bool SQTable::Place(const SQObjectPtr& key, const SQObjectPtr& val) {
  Node* mp = Claim(key);
  RawSlot(mp->key) = key;
  // The key gains its reference as soon as it is stored in the node.
  sq_addref_raw(key);
  // The free pointer must be refreshed before the next insertion. If no node is left, the value is
  // written after growing instead.
  if (FindFree()) {
    RawSlot(mp->val) = val;
    sq_addref_raw(val);
    _usednodes++;
    return true;
  }
  return PlaceAfterGrowing(mp, val);
}

bool SQTable::PlaceAfterGrowing(Node* mp, const SQObjectPtr& val) {
  // No free node left (never within a rehash, which has room for every key).
  SQObjectPtr k = mp->key;
  SQObjectPtr v = val;
  Rehash(true);
  // The key moved with the rest (its value still empty): it was new all the same.
  NewSlot(k, v);
  return true;
}

SQ_INLINE void SQTable::Relocate(const tagSQObject& key, const tagSQObject& val) {
  Node* mp = Claim(key);
  // The bits move raw, with no reference changes, because the old block gives up ownership.
  // FindFree's result is ignored because the new block has room for every key.
  RawSlot(mp->key) = key;
  RawSlot(mp->val) = val;
  FindFree();
  _usednodes++;
}

void SQTable::Rehash(bool force) {
  SQInteger oldsize = _numofnodes;
  // Sizes below 4 are treated as 4, while count keeps the real node count for walking the old
  // block.
  if (oldsize < 4) oldsize = 4;
  Node* nold = _nodes;
  SQInteger nelems = _usednodes;
  SQInteger count = _numofnodes;
  // Grows at three quarters full and shrinks at a quarter or less: 8 nodes with 6 used become 16,
  // and 16 nodes with 4 used become 8. With force set and neither case met, the same size is
  // rebuilt, which clears stale chains. Otherwise nothing changes.
  if (nelems >= oldsize - oldsize / 4) {
    AllocNodes(oldsize * 2);
  } else if (nelems <= oldsize / 4 && oldsize > 4) {
    AllocNodes(oldsize / 2);
  } else if (force) {
    AllocNodes(oldsize);
  } else {
    return;
  }
  _usednodes = 0;
  // Every key is distinct and the new nodes have room for all of them: each pair moves in, bit for bit,
  // without a lookup, placed exactly as NewSlot places it; the old block then holds nothing.
  for (SQInteger i = 0; i < count; i++) {
    const Node* old = nold + i;
    if (old->key._type != OT_NULL) Relocate(old->key, old->val);
  }
  FreeNodes(nold);
}

bool SQTable::NewSlot(const SQObjectPtr& key, const SQObjectPtr& val) {
  // Returns false when the key existed and its value was replaced, and true when a new key was
  // inserted.
  Node* n = GetNode(key);
  if (n) {
    n->val = val;
    return false;
  }
  return Place(key, val);
}

bool SQTable::Take(const SQObjectPtr& key, SQObjectPtr& out) {
  Node* n = GetNode(key);
  if (!n) return false;
  // The key stays alive until the table is consistent again (its release may run hooks).
  tagSQObject oldkey = n->key;
  // Only the key is blanked. The node keeps its next link, so keys chained behind it stay
  // reachable, and FindFree will not reuse the node while the link remains.
  n->key._type = OT_NULL;
  n->key._unVal.raw = 0;
  out = std::move(n->val);
  _usednodes--;
  // The same test Rehash(false) makes, without the call when the size stays.
  if (_usednodes >= _numofnodes - _numofnodes / 4 || (_usednodes <= _numofnodes / 4 && _numofnodes > 4)) {
    Rehash(false);
  }
  sq_release_raw(oldkey._type, oldkey._unVal);
  return true;
}

void SQTable::Remove(const SQObjectPtr& key) {
  SQObjectPtr val;
  // val is released when the function returns, after the table is consistent again.
  Take(key, val);
}

void SQTable::Clear() {
  std::vector<SQObjectPtr> hold;
  hold.reserve(static_cast<size_t>(_usednodes) * 2);
  for (SQInteger i = 0; i < _numofnodes; i++) {
    // Keys and values are moved into hold, so their releases run only when hold is destroyed at
    // return, after the table is reset.
    if (_nodes[i].key._type != OT_NULL) hold.push_back(std::move(_nodes[i].key));
    if (_nodes[i].val._type != OT_NULL) hold.push_back(std::move(_nodes[i].val));
  }
  _usednodes = 0;
  // With no keys counted, a table larger than 4 nodes halves once: 64 nodes become 32, not 4.
  Rehash(true);
}

SQTable* SQTable::Clone() {
  // The clone is sized from this table's node count, and each pair is inserted through NewSlot,
  // which takes its own references. The delegate is shared, not copied.
  SQTable* nt = Create(_sharedstate, _numofnodes);
  for (SQInteger i = 0; i < _numofnodes; i++) {
    if (_nodes[i].key._type != OT_NULL) nt->NewSlot(_nodes[i].key, _nodes[i].val);
  }
  nt->SetDelegate(_delegate);
  return nt;
}

void SQTable::Finalize() {
  // Everything held is moved into hold and the chain links are cut. The old block is then freed
  // and replaced by a fresh 4-node block. hold is released at return, when the table is already
  // empty.
  ClearDelegate();
  std::vector<SQObjectPtr> hold;
  for (SQInteger i = 0; i < _numofnodes; i++) {
    hold.push_back(std::move(_nodes[i].key));
    hold.push_back(std::move(_nodes[i].val));
    _nodes[i].next = nullptr;
  }
  _usednodes = 0;
  FreeNodes(_nodes);
  AllocNodes(4);
}

void SQTable::Mark(SQCollector& c) {
  // Empty nodes cost nothing to trace: Mark ignores null.
  if (_delegate) c.MarkCollectable(_delegate);
  for (SQInteger i = 0; i < _numofnodes; i++) {
    c.Mark(_nodes[i].key);
    c.Mark(_nodes[i].val);
  }
}

// ---- arrays -------------------------------------------------------------------------------------

SQArray* SQArray::Create(SQSharedState* ss, SQInteger nsize) {
  SQArray* a = new SQArray(ss);
  if (nsize > 0) a->_values.resize(static_cast<size_t>(nsize));
  return a;
}

void SQArray::Release() { delete this; }

void SQArray::Mark(SQCollector& c) {
  for (auto& v : _values) c.Mark(v);
}

bool SQArray::Get(SQInteger idx, SQObjectPtr& val) const {
  if (idx >= 0 && idx < Size()) {
    sq_realval(_values[static_cast<size_t>(idx)], val);
    return true;
  }
  return false;
}

bool SQArray::Set(SQInteger idx, const SQObjectPtr& val) {
  if (idx >= 0 && idx < Size()) {
    _values[static_cast<size_t>(idx)] = val;
    return true;
  }
  return false;
}

void SQArray::Resize(SQInteger size, const SQObjectPtr& fill) {
  // A negative size counts as 0.
  if (size < 0) size = 0;
  if (size < Size()) {
    // When shrinking, the tail is moved into hold, so those values are released only after the
    // vector has already shrunk.
    std::vector<SQObjectPtr> hold(std::make_move_iterator(_values.begin() + size),
                                  std::make_move_iterator(_values.end()));
    _values.resize(static_cast<size_t>(size));
  } else {
    _values.resize(static_cast<size_t>(size), fill);
  }
}

bool SQArray::Insert(SQInteger idx, const SQObjectPtr& val) {
  // idx may equal Size(), which appends.
  if (idx < 0 || idx > Size()) return false;
  _values.insert(_values.begin() + idx, val);
  return true;
}

bool SQArray::Remove(SQInteger idx) {
  if (idx < 0 || idx >= Size()) return false;
  // The removed value is held until after the erase, so its release runs on a consistent array.
  SQObjectPtr hold = std::move(_values[static_cast<size_t>(idx)]);
  _values.erase(_values.begin() + idx);
  return true;
}

SQArray* SQArray::Clone() const {
  SQArray* a = Create(_sharedstate, 0);
  // Copies the values; both arrays then refer to the same objects.
  a->_values = _values;
  return a;
}

// ---- userdata -----------------------------------------------------------------------------------

SQUserData* SQUserData::Create(SQSharedState* ss, SQInteger size) {
  SQUserData* ud = new SQUserData(ss);
  ud->_size = size;
  // At least one byte is allocated, so a size of 0 still gets a usable pointer. Failure aborts.
  ud->_val = static_cast<unsigned char*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (!ud->_val) std::abort();
  return ud;
}

SQUserData::~SQUserData() { std::free(_val); }

void SQUserData::Release() {
  if (_hook) {
    // The count is raised so the hook may take references without the object being freed under it.
    // The hook is cleared so it runs only once. If references remain afterwards, the object
    // survives and a later release deletes it without calling any hook. SQClass and SQInstance
    // follow the same steps.
    _uiRef++;
    SQRELEASEHOOK h = _hook;
    _hook = nullptr;
    h(_val, _size);
    if (--_uiRef > 0) return;
  }
  delete this;
}

void SQUserData::Mark(SQCollector& c) {
  // Only the delegate is traced; the raw bytes hold no references.
  if (_delegate) c.MarkCollectable(_delegate);
}

// ---- closures -----------------------------------------------------------------------------------

SQClosure* SQClosure::Create(SQSharedState* ss, SQFunctionProto* func) {
  // One block: the closure, then room for its outer values and default parameters.
  static_assert(sizeof(SQClosure) % alignof(SQObjectPtr) == 0, "the values follow the closure");
  // The closure, its outer values and its default parameters share one block, reused from a pool
  // keyed by the value count when one is available.
  size_t nouters = func->_outervalues.size(), ndefaults = func->_defaultparams.size();
  size_t nvals = nouters + ndefaults;
  const size_t bytes = sizeof(SQClosure) + sizeof(SQObjectPtr) * nvals;
  void* mem = ss->_clopool.Take(nvals, bytes);
  if (mem == nullptr) mem = ::operator new(bytes);
  SQObjectPtr* vals = reinterpret_cast<SQObjectPtr*>(static_cast<unsigned char*>(mem) + sizeof(SQClosure));
  SQClosure* c;
  try {
    c = new (mem) SQClosure(ss);
  } catch (...) {
    ::operator delete(mem);
    throw;
  }
  // The value slots start null. _cap records how many each part can hold, and the counts are
  // filled later, as Clone does with push_back.
  for (size_t i = 0; i < nouters + ndefaults; i++) new (&vals[i]) SQObjectPtr();
  c->_outervalues._p = vals;
  c->_outervalues._cap = static_cast<uint32_t>(nouters);
  c->_defaultparams._p = vals + nouters;
  c->_defaultparams._cap = static_cast<uint32_t>(ndefaults);
  c->_function = SQObjectPtr(func);
  // Caches the prototype's direct-entry argument count, which is -1 for a generator.
  c->_plainargs = func->_plainparams;
  return c;
}

// The values go in the order the members used to: the environment, the default parameters, the outer
// values, then (as a member) the prototype.
SQClosure::~SQClosure() {
  _env.Null();
  // Only the filled slots (the _n counts) are cleared, and the counts are then zeroed.
  for (size_t i = 0; i < _defaultparams._n; i++) _defaultparams._p[i].Null();
  for (size_t i = 0; i < _outervalues._n; i++) _outervalues._p[i].Null();
  _defaultparams._n = 0;
  _outervalues._n = 0;
}

void SQClosure::Release() {
  SQSharedState* ss = _sharedstate;
  // The block size depends on the capacities, not the fill counts, and the shared state is saved
  // because the destructor runs before the pool is used.
  size_t nvals = _outervalues._cap + _defaultparams._cap;  // the block's value count
  this->~SQClosure();
  void* mem = static_cast<void*>(this);
  // If the pool declines the block, it goes back to the heap.
  if (!ss->_clopool.Put(nvals, mem, sizeof(SQClosure) + sizeof(SQObjectPtr) * nvals)) ::operator delete(mem);
}

void SQClosure::Finalize() {
  // Taken out first, so that the closure looks empty while what they held goes.
  std::vector<SQObjectPtr> a, b;
  // The values move into a and b and the counts are zeroed first. What the values held is released
  // when a and b are destroyed at return.
  a.reserve(_outervalues._n);
  b.reserve(_defaultparams._n);
  for (auto& v : _outervalues) a.push_back(std::move(v));
  for (auto& v : _defaultparams) b.push_back(std::move(v));
  _outervalues._n = 0;
  _defaultparams._n = 0;
  SetEnv(SQObjectPtr());
}

void SQClosure::Mark(SQCollector& c) {
  for (auto& v : _outervalues) c.Mark(v);
  for (auto& v : _defaultparams) c.Mark(v);
}

SQClosure* SQClosure::Clone() {
  // A closure made from the same prototype has the same capacities, so every push_back fits.
  SQClosure* c = Create(_sharedstate, Proto());
  for (const SQObjectPtr& v : _outervalues) c->_outervalues.push_back(v);
  for (const SQObjectPtr& v : _defaultparams) c->_defaultparams.push_back(v);
  c->SetEnv(_env);
  return c;
}

SQNativeClosure* SQNativeClosure::Create(SQSharedState* ss, SQFUNCTION func) {
  SQNativeClosure* c = new SQNativeClosure(ss);
  c->_function = func;
  return c;
}

void SQNativeClosure::Release() { delete this; }

void SQNativeClosure::Finalize() {
  // The outer values are moved out, and they are released when a goes out of scope at return.
  std::vector<SQObjectPtr> a = std::move(_outervalues);
  _outervalues.clear();
  _env.Null();
}

void SQNativeClosure::Mark(SQCollector& c) {
  for (auto& v : _outervalues) c.Mark(v);
}

SQNativeClosure* SQNativeClosure::Clone() {
  // Copies every field, sharing what the outer values and the environment refer to.
  SQNativeClosure* c = Create(_sharedstate, _function);
  c->_outervalues = _outervalues;
  c->_typecheck = _typecheck;
  c->_nparamscheck = _nparamscheck;
  c->_name = _name;
  c->_env = _env;
  return c;
}

static SQInteger sq_maskchar(SQChar c) {
  // Maps a mask letter to raw type bits: 'n' accepts integer or float, and 'c' accepts either kind
  // of closure. '.' returns -1, meaning any type, and any other letter returns 0, which the caller
  // rejects.
  switch (c) {
    case 'o':
      return _RT_NULL;
    case 'i':
      return _RT_INTEGER;
    case 'f':
      return _RT_FLOAT;
    case 'n':
      return _RT_FLOAT | _RT_INTEGER;
    case 's':
      return _RT_STRING;
    case 't':
      return _RT_TABLE;
    case 'a':
      return _RT_ARRAY;
    case 'u':
      return _RT_USERDATA;
    case 'c':
      return _RT_CLOSURE | _RT_NATIVECLOSURE;
    case 'b':
      return _RT_BOOL;
    case 'g':
      return _RT_GENERATOR;
    case 'p':
      return _RT_USERPOINTER;
    case 'v':
      return _RT_THREAD;
    case 'x':
      return _RT_INSTANCE;
    case 'y':
      return _RT_CLASS;
    case 'r':
      return _RT_WEAKREF;
    case '.':
      return -1;
    default:
      return 0;
  }
}

// Each parameter position gets one mask. Alternatives joined by '|' are ORed together, spaces are
// skipped, and a '.' makes the whole position -1 so that later alternatives leave it unchanged.
// Example: "i|f s" yields two masks, integer-or-float then string. A trailing '|' or an unknown
// letter returns false, and an empty mask string yields an empty list.
bool sq_compiletypemask(std::vector<SQInteger>& res, const SQChar* typemask) {
  res.clear();
  SQInteger i = 0;
  SQInteger mask = 0;
  while (typemask[i] != 0) {
    switch (typemask[i]) {
      case ' ':
        i++;
        continue;
      default: {
        SQInteger m = sq_maskchar(typemask[i]);
        if (m == 0) return false;
        if (m == -1) {
          mask = -1;
        } else if (mask != -1) {
          mask |= m;
        }
        break;
      }
    }
    i++;
    if (typemask[i] == '|') {
      i++;
      if (typemask[i] == 0) return false;
      continue;
    }
    res.push_back(mask);
    mask = 0;
  }
  return true;
}

SQGenerator* SQGenerator::Create(SQSharedState* ss, SQClosure* closure) {
  SQGenerator* g = new SQGenerator(ss);
  // The generator holds a reference to its closure.
  g->_closure = SQObjectPtr(closure);
  return g;
}

void SQGenerator::Release() { delete this; }

void SQGenerator::Finalize() {
  // The stacks are moved into locals, so their values are released at return, after the generator
  // is already marked dead.
  std::vector<SQObjectPtr> a = std::move(_stack);
  std::vector<SQObjectPtr> b = std::move(_vargsstack);
  _stack.clear();
  _vargsstack.clear();
  _etraps.clear();
  _closure.Null();
  _state = eDead;
}

void SQGenerator::Mark(SQCollector& c) {
  c.Mark(_closure);
  for (auto& v : _stack) c.Mark(v);
  for (auto& v : _vargsstack) c.Mark(v);
}

// ---- classes ------------------------------------------------------------------------------------

SQClass* SQClass::Create(SQSharedState* ss, SQClass* base) {
  SQClass* c = new SQClass(ss);
  // A subclass clones the base's member table, so keys added later do not reach the base. Copying
  // the default values and methods keeps the cloned tagged indices valid.
  c->_members = base ? base->_members->Clone() : SQTable::Create(ss, 0);
  // The member table and the base are owned through manual counts, which the destructor and
  // Finalize release.
  c->_members->_uiRef++;
  if (base) {
    c->_base = base;
    base->_uiRef++;
    c->_defaultvalues = base->_defaultvalues;
    c->_methods = base->_methods;
    for (int i = 0; i < MT_LAST; i++) c->_metamethods[i] = base->_metamethods[i];
  }
  return c;
}

SQClass::~SQClass() {
  // Each pointer is released only if the count drops to zero, and is then nulled.
  if (_members && --_members->_uiRef == 0) sq_free_refcounted(_members);
  _members = nullptr;
  if (_base && --_base->_uiRef == 0) sq_free_refcounted(_base);
  _base = nullptr;
}

void SQClass::Release() {
  if (_hook) {
    _uiRef++;
    SQRELEASEHOOK h = _hook;
    _hook = nullptr;
    // The hook receives the type tag and a size of 0.
    h(_typetag, 0);
    if (--_uiRef > 0) return;
  }
  delete this;
}

void SQClass::Finalize() {
  _attributes.Null();
  // Everything is moved into locals and released at return. The member table is emptied in place
  // but stays owned, and the base is released last.
  std::vector<SQClassMember> a = std::move(_defaultvalues);
  std::vector<SQClassMember> b = std::move(_methods);
  _defaultvalues.clear();
  _methods.clear();
  SQObjectPtr mm[MT_LAST];
  for (int i = 0; i < MT_LAST; i++) mm[i] = std::move(_metamethods[i]);
  if (_members) _members->Finalize();
  _ctoridx = 0;
  SQClass* base = _base;
  _base = nullptr;
  if (base && --base->_uiRef == 0) sq_free_refcounted(base);
}

void SQClass::Mark(SQCollector& c) {
  // The member table and the base are pushed directly, and the remaining values go through Mark.
  if (_members) c.MarkCollectable(_members);
  if (_base) c.MarkCollectable(_base);
  c.Mark(_attributes);
  for (auto& m : _defaultvalues) {
    c.Mark(m.val);
    c.Mark(m.attrs);
  }
  for (auto& m : _methods) {
    c.Mark(m.val);
    c.Mark(m.attrs);
  }
  for (auto& m : _metamethods) c.Mark(m);
}

void SQClass::Lock() {
  _locked = true;
  // Members are fixed from here on: the constructor's place is looked up once.
  const SQTable::Node* n = _members->GetNode(_sharedstate->_constructoridx);
  // Caches the constructor's tagged member index. GetConstructor reads 0 as "no constructor".
  // Locking also locks every base class up the chain.
  _ctoridx = n ? _integer(n->val) : 0;
  if (_base) _base->Lock();
}

bool SQClass::NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
  // A locked class, which is one that has made an instance, refuses new members.
  if (_locked) return false;
  SQObjectPtr temp;
  // A key that is already a field keeps being a field: only its default value changes, even if the
  // new value is a function.
  if (_members->Get(key, temp) && _isfield(temp)) {
    _defaultvalues[static_cast<size_t>(_member_idx(temp))].val = val;
    return true;
  }
  if (val._type == OT_CLOSURE || val._type == OT_NATIVECLOSURE || bstatic) {
    SQInteger mmidx;
    if ((val._type == OT_CLOSURE || val._type == OT_NATIVECLOSURE) &&
        (mmidx = ss->GetMetaMethodIdxByName(key)) != -1) {
      _metamethods[mmidx] = val;
    } else {
      // temp is still null when the key was absent, so a new method index is appended. Otherwise
      // the existing method is replaced.
      if (temp._type == OT_NULL) {
        SQClassMember m;
        m.val = val;
        _members->NewSlot(key, SQObjectPtr(_make_method_idx(static_cast<SQInteger>(_methods.size()))));
        _methods.push_back(m);
      } else {
        _methods[static_cast<size_t>(_member_idx(temp))].val = val;
      }
    }
    return true;
  }
  SQClassMember m;
  m.val = val;
  // A plain non-static value becomes a new field. If the key named a method, the table entry is
  // repointed to the field.
  _members->NewSlot(key, SQObjectPtr(_make_field_idx(static_cast<SQInteger>(_defaultvalues.size()))));
  _defaultvalues.push_back(m);
  return true;
}

bool SQClass::Get(const SQObjectPtr& key, SQObjectPtr& val) const {
  // The member's tagged index is read in place: it is a number, with no reference to take.
  const SQTable::Node* n = _members->GetNode(key);
  if (!n) return false;
  const SQObjectPtr& idx = n->val;
  if (_isfield(idx)) {
    sq_realval(_defaultvalues[static_cast<size_t>(_member_idx(idx))].val, val);
  } else {
    val = _methods[static_cast<size_t>(_member_idx(idx))].val;
  }
  return true;
}

bool SQClass::GetConstructor(SQObjectPtr& ctor) const {
  // Before locking there is no cached index, so the member table is searched.
  if (!_locked) return Get(_sharedstate->_constructoridx, ctor);
  if (!_ctoridx) return false;
  // The low 24 bits hold the index into the array chosen by the MEMBER_TYPE_FIELD bit.
  size_t i = static_cast<size_t>(_ctoridx & 0x00FFFFFF);
  if (_ctoridx & MEMBER_TYPE_FIELD) {
    sq_realval(_defaultvalues[i].val, ctor);
  } else {
    ctor = _methods[i].val;
  }
  return true;
}

bool SQClass::SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val) {
  SQObjectPtr idx;
  // Attributes are stored beside the member's value, in whichever array the tagged index selects.
  // An unknown key returns false.
  if (_members->Get(key, idx)) {
    if (_isfield(idx)) {
      _defaultvalues[static_cast<size_t>(_member_idx(idx))].attrs = val;
    } else {
      _methods[static_cast<size_t>(_member_idx(idx))].attrs = val;
    }
    return true;
  }
  return false;
}

bool SQClass::GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval) const {
  SQObjectPtr idx;
  if (_members->Get(key, idx)) {
    outval = _isfield(idx) ? _defaultvalues[static_cast<size_t>(_member_idx(idx))].attrs
                           : _methods[static_cast<size_t>(_member_idx(idx))].attrs;
    return true;
  }
  return false;
}

SQInteger SQClass::Next(SQInteger refpos, SQObjectPtr& outkey, SQObjectPtr& outval) const {
  SQObjectPtr idx;
  // Walks the member table and turns each tagged index into the member's value. The table's -1
  // result ends the walk and is passed through.
  SQInteger r = _members->Next(refpos, outkey, idx);
  if (r != -1) {
    if (_isfield(idx)) {
      sq_realval(_defaultvalues[static_cast<size_t>(_member_idx(idx))].val, outval);
    } else {
      outval = _methods[static_cast<size_t>(_member_idx(idx))].val;
    }
  }
  return r;
}

SQInstance* SQClass::CreateInstance() {
  // Locking is permanent: once a class has made an instance, NewSlot refuses new members.
  if (!_locked) Lock();
  return SQInstance::Create(_sharedstate, this);
}

SQInstance* SQInstance::Create(SQSharedState* ss, SQClass* theclass) {
  size_t n = theclass->_defaultvalues.size();
  // The instance and its fields share one block, taken from a pool keyed by the field count.
  const size_t bytes = sizeof(SQInstance) + n * sizeof(SQObjectPtr);
  void* mem = ss->_instpool.Take(n, bytes);
  if (mem == nullptr) mem = ::operator new(bytes);
  SQInstance* inst = new (mem) SQInstance(ss);
  inst->_class = theclass;
  theclass->_uiRef++;
  SQObjectPtr* vals = reinterpret_cast<SQObjectPtr*>(static_cast<unsigned char*>(mem) + sizeof(SQInstance));
  // Each field starts as a copy of the class's default value.
  for (size_t i = 0; i < n; i++) new (&vals[i]) SQObjectPtr(theclass->_defaultvalues[i].val);
  inst->_values._p = vals;
  inst->_values._n = n;
  // _nstored keeps the block's field count for Release, because DropValues zeroes _values._n.
  inst->_nstored = n;
  // A class with a userdata size gets that many bytes, which _userpointer then addresses.
  if (theclass->_udsize > 0) {
    inst->_memsize = theclass->_udsize;
    inst->_mem = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(theclass->_udsize)));
    if (!inst->_mem) std::abort();
    inst->_userpointer = inst->_mem;
  }
  return inst;
}

SQInstance::~SQInstance() {
  // The class is released before any remaining values. After Release or Finalize no values remain,
  // so the final loop does nothing.
  if (_mem) std::free(_mem);
  if (_class && --_class->_uiRef == 0) sq_free_refcounted(_class);
  _class = nullptr;
  // Values not dropped yet (none once Release or Finalize has run) go now.
  SQObjectPtr* vals = _values._p;
  size_t n = _values._n;
  _values._n = 0;
  for (size_t i = 0; i < n; i++) sq_release_raw(vals[i]._type, vals[i]._unVal);
}

// Emptied before its values go, so that release hooks they run see no fields; the values go in order.
// Numbers and other uncounted values are left as they are: the emptied fields are never read again.
void SQInstance::DropValues() {
  // With the count zeroed first, a release hook that reads the instance finds no fields.
  SQObjectPtr* vals = _values._p;
  size_t n = _values._n;
  _values._n = 0;
  for (size_t i = 0; i < n; i++) {
    if (ISREFCOUNTED(vals[i]._type)) sq_drop_counted(vals[i]);
  }
}

void SQInstance::Release() {
  if (_hook) {
    _uiRef++;
    SQRELEASEHOOK h = _hook;
    _hook = nullptr;
    h(_userpointer, 0);
    if (--_uiRef > 0) return;
  }
  // Fields go before the class so that release hooks of members run first.
  DropValues();
  SQSharedState* ss = _sharedstate;
  // Saved before the destructor because the pool needs the block's size afterwards.
  size_t n = _nstored;  // the block's field count
  this->~SQInstance();
  void* mem = static_cast<void*>(this);
  if (!ss->_instpool.Put(n, mem, sizeof(SQInstance) + n * sizeof(SQObjectPtr))) ::operator delete(mem);
}

void SQInstance::Finalize() {
  // Drops the fields first, then the class, which leaves Get and Set returning false from then on.
  DropValues();
  SQClass* c = _class;
  _class = nullptr;
  if (c && --c->_uiRef == 0) sq_free_refcounted(c);
}

void SQInstance::Mark(SQCollector& c) {
  // Traces the class and each field that remains.
  if (_class) c.MarkCollectable(_class);
  for (auto& v : _values) c.Mark(v);
}

SQInstance* SQInstance::Clone(SQSharedState* ss) {
  SQInstance* n = Create(ss, _class);
  // Copies only the fields both instances hold, the smaller of the two counts.
  for (size_t i = 0; i < _values.size() && i < n->_values.size(); i++) n->_values[i] = _values[i];
  return n;
}

bool SQInstance::Get(const SQObjectPtr& key, SQObjectPtr& val) const {
  // An instance without a class, as after Finalize, has no members.
  if (!_class) return false;
  SQObjectPtr idx;
  if (_class->_members->Get(key, idx)) {
    if (_isfield(idx)) {
      size_t i = static_cast<size_t>(_member_idx(idx));
      // The field count is 0 once the values are dropped, so field reads fail instead of indexing
      // past them.
      if (i >= _values.size()) return false;
      sq_realval(_values[i], val);
    } else {
      val = _class->_methods[static_cast<size_t>(_member_idx(idx))].val;
    }
    return true;
  }
  return false;
}

bool SQInstance::Set(const SQObjectPtr& key, const SQObjectPtr& val) {
  if (!_class) return false;
  SQObjectPtr idx;
  // Only existing fields can be written. Methods and unknown keys return false, so instances never
  // gain new keys.
  if (_class->_members->Get(key, idx) && _isfield(idx)) {
    size_t i = static_cast<size_t>(_member_idx(idx));
    if (i >= _values.size()) return false;
    _values[i] = val;
    return true;
  }
  return false;
}

bool SQInstance::InstanceOf(const SQClass* trg) const {
  // Walks from the instance's own class through each base class.
  for (const SQClass* p = _class; p; p = p->_base) {
    if (p == trg) return true;
  }
  return false;
}

bool SQInstance::GetMetaMethod(SQMetaMethod mm, SQObjectPtr& res) const {
  // Metamethods come only from the class; a null entry counts as absent.
  if (_class && _class->_metamethods[mm]._type != OT_NULL) {
    res = _class->_metamethods[mm];
    return true;
  }
  return false;
}
