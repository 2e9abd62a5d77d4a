#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

namespace {

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  ThreadProc proc = nullptr;
  void* argument = nullptr;
  pid_t tid = 0;
  bool gateOpen = false;
  bool finished = false;
  uint32_t exitCode = kStillActive;
  int priority = 2;
};

// Niceness for each priority level; raising above normal usually needs privileges and is best effort.
int niceFor(int index) {
  static const int kNice[kPriorityCount] = {-10, -5, 0, 5, 10, -20};
  return kNice[index];
}

thread_local State* t_current = nullptr;

// The processors this process may use: its threads' mask when the program started, before anything
// pinned a thread. Windows keeps such a process mask and gives it to every new thread; Linux has only
// per-thread masks, and a new thread inherits its creator's, so the stand-in keeps the mask itself.
struct ProcessAffinity {
  cpu_set_t set;
  bool known = false;
};

const ProcessAffinity& processAffinity() {
  static const ProcessAffinity affinity = [] {
    ProcessAffinity a;
    CPU_ZERO(&a.set);
    a.known = sched_getaffinity(0, sizeof a.set, &a.set) == 0;
    return a;
  }();
  return affinity;
}

// Read while the program starts, before main and so before any thread is pinned.
[[maybe_unused]] const ProcessAffinity& g_processAffinityAtStart = processAffinity();

void* trampoline(void* raw) {
  // The thread holds its own reference: closing the handle never frees what it still uses.
  std::shared_ptr<State> state(*static_cast<std::shared_ptr<State>*>(raw));
  delete static_cast<std::shared_ptr<State>*>(raw);
  t_current = state.get();
  ThreadProc proc;
  void* argument;
  {
    std::unique_lock lock(state->mutex);
    state->tid = static_cast<pid_t>(syscall(SYS_gettid));
    state->changed.notify_all();
    state->changed.wait(lock, [&] { return state->gateOpen; });
    proc = state->proc;
    argument = state->argument;
  }
  uint32_t code = proc(argument);
  {
    std::lock_guard lock(state->mutex);
    state->exitCode = code;
    state->finished = true;
  }
  state->changed.notify_all();
  return nullptr;
}

}  // namespace

struct Thread {
  std::shared_ptr<State> state;
};

int priorityLevel(int index) {
  static const int kLevel[kPriorityCount] = {2, 1, 0, -1, -2, 15};
  return index >= 0 && index < kPriorityCount ? kLevel[index] : 0;
}

Thread* threadCreate(ThreadProc proc, void* argument, uint32_t stackSize, bool suspended,
                     uint32_t* threadId) {
  if (proc == nullptr) return nullptr;
  auto state = std::make_shared<State>();
  state->proc = proc;
  state->argument = argument;
  state->gateOpen = !suspended;

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return nullptr;
  if (stackSize != 0)  // a hint; tiny requests that Linux would refuse get a usable stack
    pthread_attr_setstacksize(&attr, stackSize < 256 * 1024 ? 256 * 1024 : stackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A new thread runs on the process's processors, whatever pin its creator has.
  if (processAffinity().known) pthread_attr_setaffinity_np(&attr, sizeof(cpu_set_t), &processAffinity().set);
  auto* handoff = new std::shared_ptr<State>(state);
  pthread_t pt;
  int rc = pthread_create(&pt, &attr, trampoline, handoff);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete handoff;
    return nullptr;
  }
  {
    // The id is known once the thread has reached its gate.
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->tid != 0; });
    if (threadId != nullptr) *threadId = static_cast<uint32_t>(state->tid);
  }
  return new Thread{std::move(state)};
}

bool threadResume(Thread* thread) {
  if (thread == nullptr) return false;
  std::lock_guard lock(thread->state->mutex);
  if (thread->state->gateOpen) return false;
  thread->state->gateOpen = true;
  thread->state->changed.notify_all();
  return true;
}

bool threadSetPriority(Thread* thread, int index) {
  if (thread == nullptr || index < 0 || index >= kPriorityCount) return false;
  std::lock_guard lock(thread->state->mutex);
  thread->state->priority = index;
  if (!thread->state->finished)
    setpriority(PRIO_PROCESS, static_cast<id_t>(thread->state->tid), niceFor(index));
  return true;
}

int threadGetPriority(const Thread* thread) {
  if (thread == nullptr) return -1;
  std::lock_guard lock(thread->state->mutex);
  return thread->state->priority;
}

int currentThreadGetPriority() {
  if (t_current == nullptr) return 2;
  std::lock_guard lock(t_current->mutex);
  return t_current->priority;
}

namespace {

bool setAffinity(pid_t tid, uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu) {
    if ((mask & (uint64_t{1} << cpu)) == 0) continue;
    // A thread's mask stays inside the process's: a processor outside it is refused, never added
    // (Linux would let the thread leave a mask that taskset or a container's CPU set gave).
    if (processAffinity().known && !CPU_ISSET(cpu, &processAffinity().set)) return false;
    CPU_SET(cpu, &set);
  }
  return sched_setaffinity(tid, sizeof set, &set) == 0;
}

}  // namespace

bool threadSetAffinity(Thread* thread, uint64_t mask) {
  if (thread == nullptr || mask == 0) return false;
  std::lock_guard lock(thread->state->mutex);
  if (thread->state->finished) return false;
  return setAffinity(thread->state->tid, mask);
}

bool currentThreadSetAffinity(uint64_t mask) { return mask != 0 && setAffinity(0, mask); }

uint32_t threadWait(Thread* thread, uint32_t milliseconds) {
  if (thread == nullptr) return kWaitFailed;
  State& s = *thread->state;
  std::unique_lock lock(s.mutex);
  if (milliseconds == kInfinite) {
    s.changed.wait(lock, [&] { return s.finished; });
    return kWaitObject0;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  return s.changed.wait_until(lock, deadline, [&] { return s.finished; }) ? kWaitObject0 : kWaitTimeout;
}

uint32_t threadExitCode(const Thread* thread) {
  if (thread == nullptr) return kStillActive;
  std::lock_guard lock(thread->state->mutex);
  return thread->state->exitCode;
}

uint32_t threadId(const Thread* thread) {
  if (thread == nullptr) return 0;
  std::lock_guard lock(thread->state->mutex);
  return static_cast<uint32_t>(thread->state->tid);
}

void threadClose(Thread* thread) {
  if (thread == nullptr) return;
  threadResume(thread);
  delete thread;
}

uint64_t processAffinityMask() {
  if (!processAffinity().known) return 0;
  uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &processAffinity().set)) mask |= uint64_t{1} << cpu;
  return mask;
}

ProcessAffinityScope::ProcessAffinityScope() {
  if (!processAffinity().known) return;
  cpu_set_t current;
  if (sched_getaffinity(0, sizeof current, &current) != 0 || CPU_EQUAL(&current, &processAffinity().set))
    return;
  uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &current)) mask |= uint64_t{1} << cpu;
  // A pin this platform could not put back (processors past 63) is left as it is.
  if (mask != 0 && sched_setaffinity(0, sizeof(cpu_set_t), &processAffinity().set) == 0) pinned_ = mask;
}

ProcessAffinityScope::~ProcessAffinityScope() {
  if (pinned_ != 0) (void)setAffinity(0, pinned_);
}

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

void sleepMilliseconds(uint32_t milliseconds) {
  if (milliseconds == 0)
    sched_yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
