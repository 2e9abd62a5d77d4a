// Interned UTF-16 strings: one object per distinct content, so equality is identity.
#pragma once

#include <cstddef>
#include <cstdint>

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
  // Blocks are kept for reuse by size class: scripts make and drop texts all the time, and the
  // allocator's own path costs more than the string's hash. A block of a class holds its capacity in
  // units, terminator included: multiples of 8 up to 64, then eight steps for each doubling up to
  // kMaxKeptUnits, so that a text grown a piece at a time mostly fits the block its form before last
  // left. Longer strings get blocks of their own size and are never kept. Each class keeps a few
  // blocks, the short ones more.
  static constexpr SQInteger kSmallClasses = 8;
  static constexpr SQInteger kLargeClasses = 32;
  static constexpr SQInteger kMaxKeptUnits = 1024;
  static constexpr int kKeptSmall = 64;
  static constexpr int kKeptLarge = 4;
  // The class of a block for units units (terminator included) and its capacity; -1 for none.
  static int BlockClass(SQInteger units, SQInteger& capacity) {
    const auto n = static_cast<uint32_t>(units);
    if (n <= 64) {
      uint32_t c = (n + 7) >> 3;
      capacity = static_cast<SQInteger>(c << 3);
      return static_cast<int>(c) - 1;
    }
    if (n > static_cast<uint32_t>(kMaxKeptUnits)) {
      capacity = units;
      return -1;
    }
    // 2^(b-1) < n <= 2^b, b from 7 to 10; steps of 2^(b-4) units, q of them (9 to 16).
    const uint32_t b = 32 - static_cast<uint32_t>(__builtin_clz(n - 1));
    const uint32_t shift = b - 4;
    const uint32_t q = (n + (1u << shift) - 1) >> shift;
    capacity = static_cast<SQInteger>(q << shift);
    return static_cast<int>(kSmallClasses + (b - 7) * 8 + (q - 9));
  }
  static size_t BlockBytes(SQInteger capacity) {
    return sizeof(SQString) + sizeof(SQChar) * static_cast<size_t>(capacity);
  }
  void* AllocBlock(SQInteger len);
  void FreeBlock(void* mem, SQInteger len);
  struct FreeBlockLink {
    FreeBlockLink* next;
  };
  FreeBlockLink* _cached[kSmallClasses + kLargeClasses] = {};
  int _ncached[kSmallClasses + kLargeClasses] = {};
  SQSharedState* _sharedstate;
  SQString** _strings = nullptr;
  SQUnsignedInteger _numofslots = 0;
  SQUnsignedInteger _slotused = 0;
};
