// Interned UTF-16 strings: one object per distinct content, so equality is identity.
#pragma once

#include "squirrel/sqobject.h"

struct SQString final : public SQRefCounted {
  SQSharedState* _sharedstate = nullptr;
  SQString* _next = nullptr;  // bucket chain of the string table
  SQInteger _len = 0;
  SQHash _hash = 0;
  SQChar* _val = nullptr;  // _len units followed by a 0 unit
  static SQString* Create(SQSharedState* ss, const SQChar* s, SQInteger len = -1);
  void Release() override;
};

// The string hash (32-bit unsigned arithmetic, only the first length/step units when long).
SQHash sq_hashstring(const SQChar* s, SQInteger len);
// sq_hashstring's parts: the leading units of a text of len units that it reads, and one unit's step.
inline SQInteger sq_hashedunits(SQInteger len) {
  return static_cast<SQInteger>(static_cast<SQHash>(len) / ((static_cast<SQHash>(len) >> 5) | 1));
}
inline SQHash sq_hashunit(SQHash h, SQChar unit) {
  return h ^ ((h << 5) + (h >> 2) + static_cast<uint16_t>(unit));
}
// h carried through units s[0..n) in order. Each step needs the last one's result, so only the loop's
// own counting can be saved: four units a turn.
inline SQHash sq_hashunits(SQHash h, const SQChar* s, SQInteger n) {
  SQInteger i = 0;
  for (; i + 4 <= n; i += 4) {
    h = sq_hashunit(h, s[i]);
    h = sq_hashunit(h, s[i + 1]);
    h = sq_hashunit(h, s[i + 2]);
    h = sq_hashunit(h, s[i + 3]);
  }
  for (; i < n; i++) h = sq_hashunit(h, s[i]);
  return h;
}
SQInteger sq_strlen16(const SQChar* s);

struct SQStringTable {
  explicit SQStringTable(SQSharedState* ss);
  ~SQStringTable();
  SQString* Add(const SQChar* s, SQInteger len);
  // Add of the units of a followed by those of b, joined without a copy of their own.
  SQString* AddCat(const SQChar* a, SQInteger la, const SQChar* b, SQInteger lb);
  void Remove(SQString* s);

 private:
  void Resize(SQInteger size);
  // A new string of len units (its units still to be written) put into its hash chain.
  SQString* Link(SQHash newhash, SQInteger len);
  // Blocks of short strings are kept for reuse: scripts make and drop short texts all the time, and
  // the allocator's own path for them costs more than the string's hash. A block of class c holds a
  // string of up to c * kUnitsPerClass units with its terminator; each class keeps a few.
  static constexpr SQInteger kUnitsPerClass = 8;
  static constexpr SQInteger kClasses = 8;
  static constexpr int kCachedPerClass = 64;
  static SQInteger BlockClass(SQInteger len) { return (len + kUnitsPerClass) / kUnitsPerClass; }
  void* AllocBlock(SQInteger len);
  void FreeBlock(void* mem, SQInteger len);
  struct FreeBlockLink {
    FreeBlockLink* next;
  };
  FreeBlockLink* _cached[kClasses + 1] = {};
  int _ncached[kClasses + 1] = {};
  SQSharedState* _sharedstate;
  SQString** _strings = nullptr;
  SQUnsignedInteger _numofslots = 0;
  SQUnsignedInteger _slotused = 0;
};
