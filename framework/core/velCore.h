// Framework core: result codes, the core's init and teardown, the recursive spin lock and the
// fatal allocation check.
//
// Every framework module follows one pattern: an 8-bit once flag, an init that returns when the flag
// is set and otherwise builds its state and registers its teardown at exit, and a teardown that acts
// once. velCoreInit comes first of all modules and velCoreTerm last.
//
// Operations that can fail return a 32-bit result: VEL_OK (1) or one of the negative codes below.
// Level-0 log entries end the program through the log hook, which may throw: no function here is
// noexcept, and every lock is released by RAII when an exception passes.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr int32_t VEL_OK = 1;
inline constexpr int32_t VEL_RETRY = static_cast<int32_t>(0x80000001u);  // not yet, try again
inline constexpr int32_t VEL_BAD_ARGUMENT = static_cast<int32_t>(0x80000002u);
inline constexpr int32_t VEL_CREATE_FAILED = static_cast<int32_t>(0x80000004u);  // or buffer too small
inline constexpr int32_t VEL_KEY_CONFLICT = static_cast<int32_t>(0x80000005u);   // key exists / is absent
inline constexpr int32_t VEL_NOT_FOUND = static_cast<int32_t>(0x80000006u);
inline constexpr int32_t VEL_REFUSED = static_cast<int32_t>(0x80000008u);
inline constexpr int32_t VEL_NOT_READY = static_cast<int32_t>(0x80000009u);
inline constexpr int32_t VEL_IO_ERROR = static_cast<int32_t>(0x8000000bu);  // I/O, state, malformed data
inline constexpr int32_t VEL_NO_ROOM = static_cast<int32_t>(0x8000000cu);

struct VelMempool;

// Brings the core up: random seed, log defaults, processor count, text scratch buffers, the shared
// block pools, the main thread's affinity and the file layer. Failures are fatal (logged at level 0).
void velCoreInit();
// Tears the core down in reverse order; also registered at exit. A second call does nothing.
void velCoreTerm();
// True between velCoreInit and velCoreTerm.
bool velCoreIsInitialized();

// Number of processors the system reports (those online), at least 1 (read at init; 1 before it).
// It is the machine's count, not the processors this process may use under a CPU mask (taskset, a
// container's CPU set): the settings report describes the machine. The spin lock polls a bounded
// number of times before it yields, so a narrower mask costs it little.
uint32_t velCoreGetProcessorCount();
// Bit 0 set when SSE2 code paths are in use.
uint32_t velCoreGetSse2Flag();

// The core's shared pools. The hash-entry pool is guarded by velCoreHashEntryLock(); the spatial
// cell pools are used from the main thread only and have no lock. Valid between init and term.
VelMempool* velCoreHashEntryPool();
struct VelSpinLock;
VelSpinLock* velCoreHashEntryLock();
VelMempool* velCoreQuadCellPool();
VelMempool* velCoreOctCellPool();

// Recursive spin lock. Zero-initialised (or cleared with velSpinLockClear) before first use.
// state: 0 free, 1 being claimed, 2 held; owner keeps its last value after release.
struct VelSpinLock {
  std::atomic<uint32_t> state{0};
  int32_t recursion = 0;
  std::atomic<uint32_t> owner{0};
};

void velSpinLockClear(VelSpinLock* lock);
// Waits until the lock is entered; re-entry by the owner only counts up. Result VEL_OK.
int32_t velSpinLockEnter(VelSpinLock* lock);
// One attempt: VEL_OK when entered or re-entered, VEL_RETRY when another thread holds the lock.
int32_t velSpinLockTryEnter(VelSpinLock* lock);
// Counts the recursion down and frees the lock at zero. Only the owner calls it.
void velSpinLockLeave(VelSpinLock* lock);

// The calling thread's 32-bit id as the spin lock records it (never 0).
uint32_t velThreadGetCurrentId();

// Scope guard for a spin lock: leaves it on every path, exceptions included.
class VelSpinLockGuard {
 public:
  explicit VelSpinLockGuard(VelSpinLock* lock) : lock_(lock) { velSpinLockEnter(lock_); }
  ~VelSpinLockGuard() { velSpinLockLeave(lock_); }
  VelSpinLockGuard(const VelSpinLockGuard&) = delete;
  VelSpinLockGuard& operator=(const VelSpinLockGuard&) = delete;

 private:
  VelSpinLock* lock_;
};

// Returns the pointer; a null pointer logs "Error: Out of memory." at level 0, which ends the
// program (the hook does not return normally).
void* velMemoryCheck(void* pointer);

template <typename T>
T* velMemoryCheckT(T* pointer) {
  return static_cast<T*>(velMemoryCheck(pointer));
}
