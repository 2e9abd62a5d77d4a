// Binary data buffers for scripts: BinObject (bytes with a size, owned or borrowed) and BinManager,
// the list of the objects one owner (an engine, the relay client) created, which frees whatever is
// left when it is destroyed. The twelve binary natives read and write unsigned bytes, signed 32-bit
// integers, 32-bit floats and two- or three-component vectors at a byte offset, big-endian. An
// access outside the object's bytes, or a handle that names no live object (destroyed already, or a
// user pointer of another kind), is refused with a script error.
//
// BinObjects come from a framework block pool that the application creates at start-up with blocks
// of kBinObjectBlockSize bytes and hands to each BinManager.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/memory/velMemory.h"
#include "script/ScriptObject.h"

class BinManager;

struct BinObject {
  BinManager* manager;  // null once released
  VelListLink link;
  uint32_t size;
  uint8_t* data;
  uint32_t borrowed;  // 1: data belongs to someone else and is not freed with the object
};

inline constexpr size_t kBinObjectBlockSize = sizeof(BinObject);

class BinManager {
 public:
  explicit BinManager(VelMempool* pool);
  ~BinManager();
  BinManager(const BinManager&) = delete;
  BinManager& operator=(const BinManager&) = delete;

  // A new empty object of this manager (size 0, no data, not borrowed), listed.
  BinObject* create();
  // Unlinks the object and returns its block (its bytes are freed unless borrowed).
  static void release(BinObject* object, BinManager* manager);
  // Frees every object still listed, logging "force destroy" for each.
  void destroy();
  uint32_t count() const { return list_.count; }

 private:
  VelMempool* pool_;
  VelList list_;
};

// Frees an object's bytes (unless borrowed) and releases it from its manager.
void binaryDestroyObject(BinObject* object);

// How binaryLoad finds the manager of the thread's owner (ScriptContext::owner, an engine): the
// application installs the lookup once; null removes it. The lookup answers null for an owner that
// keeps no binary objects.
class ScriptOwner;
using BinManagerLookup = BinManager* (*)(ScriptOwner* owner);
void binarySetManagerLookup(BinManagerLookup lookup);

// Binds binaryLoad, binaryDestroy, binaryRead{U8,I32,F32,V2,V3} and binaryWrite{U8,I32,F32,V2,V3}.
void registerBinaryNatives(ScriptObject& environment);
