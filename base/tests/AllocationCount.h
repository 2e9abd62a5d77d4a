// Counts the allocations of a test program: this header replaces the global operator new and delete
// of the program that includes it, so exactly one source file of a program may include it. Every
// operator new counts while counting is on, on every thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace allocationcount {

inline std::atomic<bool> counting{false};
inline std::atomic<uint64_t> allocations{0};

inline void* allocate(std::size_t size) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}

// Out of line, so that the compiler does not pair the free with the operator new it cannot see into.
[[gnu::noinline]] inline void release(void* p) noexcept { std::free(p); }

// How many allocations run() made.
template <class Run>
uint64_t during(Run&& run) {
  const uint64_t before = allocations.load();
  counting = true;
  run();
  counting = false;
  return allocations.load() - before;
}

}  // namespace allocationcount

void* operator new(std::size_t size) {
  if (void* p = allocationcount::allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocationcount::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocationcount::allocate(size);
}
void operator delete(void* p) noexcept { allocationcount::release(p); }
void operator delete[](void* p) noexcept { allocationcount::release(p); }
void operator delete(void* p, std::size_t) noexcept { allocationcount::release(p); }
void operator delete[](void* p, std::size_t) noexcept { allocationcount::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { allocationcount::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { allocationcount::release(p); }
