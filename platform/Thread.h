// Thread stand-in over pthreads: start (optionally suspended behind a start gate), the program's
// priority index, processor affinity, timed waits, exit codes and closing the handle.
#pragma once

#include <cstdint>

namespace platform {

// Wait results shared with the event stand-in.
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Exit code of a thread that has not finished yet.
constexpr uint32_t kStillActive = 259;

using ThreadProc = uint32_t (*)(void* argument);

// The priority index: 0 highest, 1 above normal, 2 normal, 3 below normal, 4 lowest,
// 5 time critical. Out-of-range indexes are refused.
constexpr int kPriorityCount = 6;

// The Windows priority level of an index: {2, 1, 0, -1, -2, 15}; 0 for an index out of range.
int priorityLevel(int index);

struct Thread;  // opaque handle

// Starts proc(argument) on a new thread. stackSize is a hint (0: the default; never below 256 KiB).
// With suspended the thread waits at its start gate until threadResume. The thread id (the Linux
// thread id, never 0) goes to *threadId when given. Null when the thread cannot be made.
Thread* threadCreate(ThreadProc proc, void* argument, uint32_t stackSize, bool suspended, uint32_t* threadId);

// Opens the start gate of a suspended thread; false when it was not suspended.
bool threadResume(Thread* thread);

// Records the priority index and applies it to the system as far as the process may (a raised
// priority needs privileges this process may lack; that is not an error). False for a bad index.
bool threadSetPriority(Thread* thread, int index);
// The recorded index (2, normal, until set); -1 for a null handle.
int threadGetPriority(const Thread* thread);
// The calling thread's recorded index: 2 (normal) for a thread that threadCreate did not start.
int currentThreadGetPriority();

// Processor affinity as a bit mask of processors (bit n = processor n). As on Windows, a thread's mask
// must lie within the process's (the processors the process could use when it started: taskset's
// list, a container's CPU set): a mask naming any other processor is refused and changes nothing.
// False also for an empty mask or when the system refuses the mask.
bool threadSetAffinity(Thread* thread, uint64_t mask);
bool currentThreadSetAffinity(uint64_t mask);
// The process's processors as a mask (processors 0-63); 0 when the system did not tell. Every thread
// that threadCreate starts runs on all of them, whatever pin the creating thread has.
uint64_t processAffinityMask();

// Threads that libraries start themselves (the GL driver's rasterizer and compiler queues, the window
// system's and the sound server's) take their creator's processor mask on Linux, where on Windows a
// new thread takes the process's. While a scope lives, the calling thread holds the process's mask,
// so that what it brings up runs on every processor the process may use; its own pin (the main
// thread's, on the first processor) is put back when the scope ends.
class ProcessAffinityScope {
 public:
  ProcessAffinityScope();
  ~ProcessAffinityScope();
  ProcessAffinityScope(const ProcessAffinityScope&) = delete;
  ProcessAffinityScope& operator=(const ProcessAffinityScope&) = delete;

 private:
  uint64_t pinned_ = 0;  // the mask to put back; 0 when the thread was not pinned inside the process's
};

// Waits for the thread to finish: kWaitObject0, kWaitTimeout, or kWaitFailed for a null handle.
// kInfinite waits without time-out.
uint32_t threadWait(Thread* thread, uint32_t milliseconds);

// The exit code (the procedure's result), or kStillActive while the thread runs.
uint32_t threadExitCode(const Thread* thread);

uint32_t threadId(const Thread* thread);

// Closes the handle. A running thread goes on; its resources are freed when it ends.
// A thread still suspended is started first, so that it never waits forever.
void threadClose(Thread* thread);

uint32_t currentThreadId();
// The identifier of this process.
uint32_t currentProcessId();

// Sleep(0) yields; other values sleep at least that many milliseconds.
void sleepMilliseconds(uint32_t milliseconds);

}  // namespace platform
