// kosm::rcptr<T>: the base library's shared handle to an array of T (of one element where a single
// object is meant). Two words: the count block and a pointer to the first element the handle refers
// to. Three states:
//   empty      no count, no object;
//   owning     a count block shared by every copy; the last release deletes the array;
//   borrowing  no count, an object the handle does not own (a literal text, a stack buffer): copying
//              or releasing it never counts and never frees.
// Counts are plain integers: a handle and its copies are used by one thread at a time, or under a
// lock their owner holds. Count blocks come from one global pool of 4096 blocks, with the heap as
// fall-back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/DAllocator.h"

namespace kosm {

// The count block. The array is always deleted through `object` (its start as allocated) by
// `destroy`, which knows the type the array was created with: an array of derived objects held as
// an array of their base is destroyed as what it is.
struct DRefCount {
  int32_t count;
  void* object;
  void (*destroy)(void* object);
};

using DRefCountPool = DAllocator<DRefCount, 4096>;

// The global count pool. It exists from the first handle on (whatever the order of static
// initialisation) and is never torn down, so handles released while other globals are destroyed at
// exit still find it.
DRefCountPool& GetRefCountPool();

template <class T>
class rcptr {
 public:
  constexpr rcptr() noexcept = default;
  constexpr rcptr(std::nullptr_t) noexcept {}

  // A borrowing handle over memory the caller keeps alive.
  static rcptr Borrow(T* object) noexcept {
    rcptr r;
    r.object = object;
    return r;
  }

  // Texts are passed as rcptr<char>; a literal or a local buffer becomes a borrowing handle. The
  // handle does not write through it.
  template <class U = T, std::enable_if_t<std::is_same_v<U, char>, int> = 0>
  rcptr(const char* text) noexcept : object(const_cast<char*>(text)) {}

  rcptr(const rcptr& other) noexcept : count(other.count), object(other.object) {
    if (count != nullptr) ++count->count;
  }

  // A handle to derived objects converts to a handle to their base, sharing the count.
  template <class U, std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>, int> = 0>
  rcptr(const rcptr<U>& other) noexcept : count(other.GetCount()), object(other.Get()) {
    if (count != nullptr) ++count->count;
  }

  rcptr(rcptr&& other) noexcept : count(other.count), object(other.object) {
    other.count = nullptr;
    other.object = nullptr;
  }

  ~rcptr() { Release(); }

  // Counts the source first, so assigning a handle to itself is safe.
  rcptr& operator=(const rcptr& other) {
    DRefCount* newCount = other.count;
    T* newObject = other.object;
    if (newCount != nullptr) ++newCount->count;
    Release();
    count = newCount;
    object = newObject;
    return *this;
  }

  // Takes the source's words before releasing: the source may live inside the array this handle
  // releases (h = std::move(h->next)).
  rcptr& operator=(rcptr&& other) noexcept {
    if (this != &other) {
      DRefCount* newCount = other.count;
      T* newObject = other.object;
      other.count = nullptr;
      other.object = nullptr;
      Release();
      count = newCount;
      object = newObject;
    }
    return *this;
  }

  // Releases the current reference, then makes a new array of n elements (default-constructed
  // when T is a class) with a count of 1; n = 0 leaves the handle empty.
  void Alloc(uint32_t n) {
    Release();
    if (n == 0) return;
    T* array = new T[n];
    DRefCount* block;
    try {
      block = static_cast<DRefCount*>(GetRefCountPool().Allocate());
    } catch (...) {
      delete[] array;
      throw;
    }
    block->count = 1;
    block->object = array;
    block->destroy = &DestroyArray;
    count = block;
    object = array;
  }

  // One element.
  void New() { Alloc(1); }

  void Reset() { Release(); }

  // A handle sharing this one's count whose first element is n elements further on; its release
  // deletes the whole array from its start when it is the last reference.
  rcptr Offset(ptrdiff_t n) const {
    rcptr r;
    if (object == nullptr) return r;
    r.count = count;
    r.object = object + n;
    if (count != nullptr) ++count->count;
    return r;
  }

  T* Get() const noexcept { return object; }
  T* operator->() const noexcept { return object; }
  T& operator*() const noexcept { return *object; }
  T& operator[](size_t i) const noexcept { return object[i]; }
  explicit operator bool() const noexcept { return object != nullptr; }

  DRefCount* GetCount() const noexcept { return count; }
  // Handles sharing the array; 0 for an empty or borrowing handle.
  int32_t UseCount() const noexcept { return count != nullptr ? count->count : 0; }
  bool IsBorrowed() const noexcept { return count == nullptr && object != nullptr; }

  friend bool operator==(const rcptr& a, const rcptr& b) noexcept { return a.object == b.object; }

 private:
  static void DestroyArray(void* array) { delete[] static_cast<T*>(array); }

  void Release() {
    DRefCount* c = count;
    count = nullptr;
    object = nullptr;
    if (c != nullptr && --c->count == 0) {
      c->destroy(c->object);
      GetRefCountPool().Free(c);
    }
  }

  DRefCount* count = nullptr;
  T* object = nullptr;
};

// A record holding one handle, for lists whose elements are handles.
template <class T>
struct rcptr_holder {
  rcptr<T> handle;
};

}  // namespace kosm
