// A steady bullet frame allocates nothing: once the bullets' sphere storage and the request pool's
// first chunk exist, serving, updating, the stage box, hits, erosion and the reports only move
// bullets between lists. This program counts every operator new of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "battle/bullet/BulletManager.h"
#include "battle/bullet/tests/BulletBench.h"
#include "framework/core/velCore.h"

namespace {
std::atomic<uint64_t> gAllocations{0};

void* counted(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(BulletSteadyFrame, AllocatesNothing) {
  velCoreInit();
  bulletbench::Bench bench(5);
  bulletbench::Volley volley(bench);
  // Long enough for every bullet of both types to have flown once and the volley to repeat itself.
  uint32_t n = 0;
  for (; n < 600; ++n) volley.step(n);
  const uint64_t before = gAllocations.load();
  for (; n < 700; ++n) {
    volley.movePlayers(n);
    volley.fire(n);
    bench.frame();
    bench.manager->report(0);
    bench.manager->report(1);
  }
  EXPECT_EQ(gAllocations.load() - before, 0u);
  // The frames did fly bullets.
  EXPECT_NE(bench.manager->live(0).first, nullptr);
  EXPECT_NE(bench.manager->live(1).first, nullptr);
}

}  // namespace
