// kosm::DAllocator<T,N>: a fixed pool of blocks for objects of type T with a fall-back to the general
// heap. The pool is a stack of free blocks (the block freed last is handed out next); blocks never
// move. Every block starts with a tag word: 1 for a pooled block, 0 for a heap block, so Free knows
// where a block came from. Pooled Allocate and Free are serialised by the pool's section; heap
// frees take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "base/DSection.h"

namespace kosm {

template <class T, uint32_t N>
class DAllocator {
 public:
  // With block size 0 no pool is made and every block comes from the heap. Blocks are pooled only
  // when the block size is the size of T.
  DAllocator(uint32_t blockCount, uint32_t blockSize) {
    if (blockSize == 0) return;
    body = new Body;
    DSectionLock lock(body->lock);
    body->blockSize = blockSize;
    body->stride = Header + RoundUp(blockSize);
    body->storage = static_cast<unsigned char*>(
        ::operator new(size_t(body->stride) * blockCount, std::align_val_t(Align)));
    body->freeStack = new unsigned char*[blockCount];
    for (uint32_t i = 0; i < blockCount; ++i) {
      unsigned char* block = body->storage + size_t(i) * body->stride;
      *reinterpret_cast<uint32_t*>(block) = 1;
      body->freeStack[i] = block;
    }
    body->capacity = blockCount;
    body->used = 0;
  }

  virtual ~DAllocator() {
    if (body == nullptr) return;
    delete[] body->freeStack;
    ::operator delete(body->storage, std::align_val_t(Align));
    delete body;
  }

  DAllocator(const DAllocator&) = delete;
  DAllocator& operator=(const DAllocator&) = delete;

  // Room for one T (uninitialised), aligned for T.
  void* Allocate() {
    if (body != nullptr && body->blockSize == sizeof(T)) {
      DSectionLock lock(body->lock);
      if (body->used < body->capacity) return body->freeStack[body->used++] + Header;
    }
    auto* block = static_cast<unsigned char*>(::operator new(Header + sizeof(T), std::align_val_t(Align)));
    *reinterpret_cast<uint32_t*>(block) = 0;
    return block + Header;
  }

  void Free(void* p) {
    if (p == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(p) - Header;
    if (*reinterpret_cast<uint32_t*>(block) == 0) {
      ::operator delete(block, std::align_val_t(Align));
      return;
    }
    DSectionLock lock(body->lock);
    body->freeStack[--body->used] = block;
  }

  uint32_t GetUsed() const { return body != nullptr ? body->used : 0; }
  uint32_t GetCapacity() const { return body != nullptr ? body->capacity : 0; }
  static constexpr uint32_t GetDefaultCapacity() { return N; }

 private:
  // The tag word is padded to T's alignment so that the block behind it is aligned on 64-bit.
  static constexpr size_t Align = alignof(T) > alignof(uint32_t) ? alignof(T) : alignof(uint32_t);
  static constexpr size_t Header = Align > sizeof(uint32_t) ? Align : sizeof(uint32_t);
  static constexpr uint32_t RoundUp(uint32_t n) { return uint32_t((n + Align - 1) / Align * Align); }

  struct Body {
    DSection lock;
    unsigned char* storage = nullptr;
    unsigned char** freeStack = nullptr;
    uint32_t blockSize = 0;
    uint32_t stride = 0;
    uint32_t capacity = 0;
    uint32_t used = 0;
  };

  Body* body = nullptr;
};

}  // namespace kosm
