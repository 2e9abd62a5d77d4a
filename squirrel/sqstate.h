// State shared by a VM and all its threads: interned strings, registry, const table, default delegates,
// the reference table, handlers and the chain of collectable objects.
#pragma once

#include <memory>

#include <string>
#include <unordered_map>
#include <vector>

#include "squirrel/sqobject.h"

#if defined(__SANITIZE_ADDRESS__)
#define SQ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SQ_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef SQ_ADDRESS_SANITIZER
#define SQ_ADDRESS_SANITIZER 0
#endif
#if SQ_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

struct SQStringTable;

namespace sqc {
struct ConstStore;
}

// Released blocks kept for reuse, one list per value count (the index), linked through their first word;
// a few per count. Under the address sanitizer a kept block is poisoned past its link, so that a use of
// a released object is still reported while the leak checker, which skips poisoned words, still follows
// the list (a VM left open at exit holds its kept blocks).
struct SQBlockPool {
  static constexpr size_t kSizes = 16;
  static constexpr unsigned kDepth = 32;

  SQBlockPool() = default;
  SQBlockPool(const SQBlockPool&) = delete;
  SQBlockPool& operator=(const SQBlockPool&) = delete;
  ~SQBlockPool();

  // A kept block of `bytes` for value count i, or null.
  void* Take(size_t i, size_t bytes) {
    if (i >= kSizes || _head[i] == nullptr) return nullptr;
    void* mem = _head[i];
    Unpoison(mem, bytes);
    _head[i] = *static_cast<void**>(mem);
    _count[i]--;
    return mem;
  }
  // Keeps the block when its list has room; false: the caller frees it.
  bool Put(size_t i, void* mem, size_t bytes) {
    if (i >= kSizes || _count[i] >= kDepth) return false;
    *static_cast<void**>(mem) = _head[i];
    _head[i] = mem;
    _count[i]++;
    _bytes[i] = bytes;
    Poison(mem, bytes);
    return true;
  }

 private:
#if SQ_ADDRESS_SANITIZER
  static void Poison(void* mem, size_t bytes) {
    __asan_poison_memory_region(static_cast<char*>(mem) + sizeof(void*), bytes - sizeof(void*));
  }
  static void Unpoison(void* mem, size_t bytes) { __asan_unpoison_memory_region(mem, bytes); }
#else
  static void Poison(void*, size_t) {}
  static void Unpoison(void*, size_t) {}
#endif

  void* _head[kSizes] = {};
  unsigned _count[kSizes] = {};
  size_t _bytes[kSizes] = {};  // the size of each list's blocks
};

struct SQSharedState {
  SQSharedState();
  ~SQSharedState();
  void Init(SQVM* rootvm);
  // Drops every object: finalizes all collectables, then releases the shared tables.
  void Shutdown();

  SQString* GetString(const SQChar* s, SQInteger len = -1);
  SQString* GetStringA(const char* s);  // from ASCII text
  SQString* GetString(const std::u16string& s) {
    return GetString(s.data(), static_cast<SQInteger>(s.size()));
  }

  // Reference table of sq_addref / sq_release.
  void AddRef(const tagSQObject& o);
  bool ReleaseRef(const tagSQObject& o);  // true when the table no longer holds the object

  SQInteger CollectGarbage(SQVM* vm);
  void MarkRoots(SQCollector& c);

  // Index of a metamethod name, or -1.
  SQInteger GetMetaMethodIdxByName(const SQObjectPtr& name) const;
  const SQObjectPtr& GetDefaultDelegate(SQObjectType t) const {
    switch (t) {
      case OT_TABLE:
        return _table_default_delegate;
      case OT_ARRAY:
        return _array_default_delegate;
      case OT_STRING:
        return _string_default_delegate;
      case OT_INTEGER:
      case OT_FLOAT:
      case OT_BOOL:
        return _number_default_delegate;
      case OT_GENERATOR:
        return _generator_default_delegate;
      case OT_CLOSURE:
      case OT_NATIVECLOSURE:
        return _closure_default_delegate;
      case OT_THREAD:
        return _thread_default_delegate;
      case OT_CLASS:
        return _class_default_delegate;
      case OT_INSTANCE:
        return _instance_default_delegate;
      case OT_WEAKREF:
        return _weakref_default_delegate;
      default:
        return _null;
    }
  }
  // A buffer of at least size bytes (and one unit more), valid until the next call.
  SQChar* GetScratchPad(SQInteger size) {
    size_t units = static_cast<size_t>(size < 0 ? 0 : size) / sizeof(SQChar) + 1;
    if (_scratchpad.size() < units) GrowScratchPad(units);
    return _scratchpad.data();
  }
  void GrowScratchPad(size_t units);

  SQStringTable* _stringtable = nullptr;
  SQCollectable* _gc_chain = nullptr;
  // Blocks of released instances kept for the next instance with as many fields, so that a script
  // making and dropping instances reuses them instead of asking the allocator each time.
  SQBlockPool _instpool;
  // The same for closures, by their count of outer values and default parameters.
  SQBlockPool _clopool;
  SQObjectPtr _registry;
  SQObjectPtr _consttable;
  SQObjectPtr _metamethodsmap;  // table name -> index
  std::vector<SQObjectPtr> _metamethodnames;
  SQObjectPtr _constructoridx;  // the string "constructor"
  SQObjectPtr _table_default_delegate;
  SQObjectPtr _array_default_delegate;
  SQObjectPtr _string_default_delegate;
  SQObjectPtr _number_default_delegate;
  SQObjectPtr _generator_default_delegate;
  SQObjectPtr _closure_default_delegate;
  SQObjectPtr _thread_default_delegate;
  SQObjectPtr _class_default_delegate;
  SQObjectPtr _instance_default_delegate;
  SQObjectPtr _weakref_default_delegate;
  SQObjectPtr _null;

  struct RefKey {
    SQObjectType type;
    uint64_t raw;
    bool operator==(const RefKey& o) const { return type == o.type && raw == o.raw; }
  };
  struct RefKeyHash {
    size_t operator()(const RefKey& k) const { return std::hash<uint64_t>()(k.raw) ^ k.type; }
  };
  struct RefEntry {
    SQObjectPtr obj;
    SQUnsignedInteger refs = 0;
  };
  std::unordered_map<RefKey, RefEntry, RefKeyHash> _refs_table;

  SQPRINTFUNCTION _printfunc = nullptr;
  SQSTEPHOOK _stephook = nullptr;
  // The compiler's const table: constants and enums persist across the compiles of this VM.
  std::shared_ptr<sqc::ConstStore> _consts;
  SQCOMPILERERROR _compilererrorhandler = nullptr;
  bool _debuginfo = false;
  bool _notifyallexceptions = false;
  SQVM* _root_vm = nullptr;  // the main VM (counted through _root_vm_ref)
  SQObjectPtr _root_vm_ref;
  bool _shuttingdown = false;
  std::vector<SQChar> _scratchpad;
};
