#include "platform/Event.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <thread>
#include <mutex>
#include <vector>

#include "platform/Clock.h"

namespace platform {

namespace {

struct Waiter;

// One lock for every event: a wait on several events must see them all at once.
std::mutex& eventLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

struct Event {
  bool manualReset = false;
  bool signalled = false;
  int references = 1;          // the handle plus every wait in progress on it
  std::list<Waiter*> waiters;  // in the order they began to wait
};

namespace {

struct Waiter {
  std::condition_variable wake;
  Event* const* events;
  uint32_t count;
  bool waitAll;
  uint32_t result = kWaitTimeout;
  bool done = false;
  // On the virtual clock: the counter value at which the wait times out, and the waiting thread.
  int64_t virtualDeadline = 0;
  std::thread::id thread = std::this_thread::get_id();
};

// Timed waits begun on the virtual clock, the earliest of their deadlines (INT64_MAX: none), and the
// threads whose wait the clock has ended and that have not waited again yet; all under the event
// lock but the earliest deadline, which the clock reads first without it.
struct VirtualWaits {
  std::list<Waiter*> waiters;
  std::atomic<int64_t> earliest{INT64_MAX};
  std::vector<std::thread::id> running;
  std::condition_variable settled;
};

VirtualWaits& virtualWaits() {
  static VirtualWaits* v = new VirtualWaits;  // never destroyed: threads may wait during exit
  return *v;
}

void refreshEarliest(VirtualWaits& v) {
  int64_t earliest = INT64_MAX;
  for (const Waiter* w : v.waiters) earliest = std::min(earliest, w->virtualDeadline);
  v.earliest.store(earliest, std::memory_order_relaxed);
}

void forgetVirtualWait(Waiter& w) {
  VirtualWaits& v = virtualWaits();
  v.waiters.remove(&w);
  refreshEarliest(v);
}

// Under the lock: this thread, woken by the clock, has come to its next wait (or moves the clock
// itself): the thread that moved the clock may go on.
void settleThisThread() {
  VirtualWaits& v = virtualWaits();
  if (v.running.empty()) return;
  auto self = std::find(v.running.begin(), v.running.end(), std::this_thread::get_id());
  if (self == v.running.end()) return;
  v.running.erase(self);
  if (v.running.empty()) v.settled.notify_all();
}

// Under the lock: takes what the waiter waits for when it is available, consuming auto-reset signals.
bool tryAcquire(Waiter& w) {
  if (w.waitAll) {
    for (uint32_t i = 0; i < w.count; ++i)
      if (!w.events[i]->signalled) return false;
    for (uint32_t i = 0; i < w.count; ++i)
      if (!w.events[i]->manualReset) w.events[i]->signalled = false;
    w.result = kWaitObject0;
    return true;
  }
  for (uint32_t i = 0; i < w.count; ++i) {
    if (w.events[i]->signalled) {
      if (!w.events[i]->manualReset) w.events[i]->signalled = false;
      w.result = kWaitObject0 + i;
      return true;
    }
  }
  return false;
}

void unregister(Waiter& w) {
  for (uint32_t i = 0; i < w.count; ++i) w.events[i]->waiters.remove(&w);
}

void release(Event* e) {
  if (--e->references == 0) delete e;
}

// Under the lock, with the event signalled: releases the waiters that can now go, in arrival order.
// An auto-reset event stops at the first one, which consumes the signal.
void releaseWaiters(Event* e) {
  std::vector<Waiter*> snapshot(e->waiters.begin(), e->waiters.end());
  for (Waiter* w : snapshot) {
    if (!e->signalled) break;
    if (tryAcquire(*w)) {
      unregister(*w);
      w->done = true;
      w->wake.notify_one();
    }
  }
}

}  // namespace

Event* eventCreate(bool manualReset, bool initiallySignalled) {
  auto* e = new Event;
  e->manualReset = manualReset;
  e->signalled = initiallySignalled;
  return e;
}

void eventClose(Event* event) {
  if (event == nullptr) return;
  std::lock_guard lock(eventLock());
  release(event);
}

bool eventSet(Event* event) {
  if (event == nullptr) return false;
  std::lock_guard lock(eventLock());
  event->signalled = true;
  releaseWaiters(event);
  return true;
}

bool eventReset(Event* event) {
  if (event == nullptr) return false;
  std::lock_guard lock(eventLock());
  event->signalled = false;
  return true;
}

bool eventPulse(Event* event) {
  if (event == nullptr) return false;
  std::lock_guard lock(eventLock());
  event->signalled = true;
  releaseWaiters(event);
  event->signalled = false;
  return true;
}

uint32_t eventWait(Event* event, uint32_t milliseconds) {
  return eventWaitMultiple(&event, 1, false, milliseconds);
}

uint32_t eventWaitMultiple(Event* const* events, uint32_t count, bool waitAll, uint32_t milliseconds) {
  if (events == nullptr || count == 0 || count > kMaxWaitObjects) return kWaitFailed;
  for (uint32_t i = 0; i < count; ++i)
    if (events[i] == nullptr) return kWaitFailed;

  Waiter w;
  w.events = events;
  w.count = count;
  w.waitAll = waitAll;
  std::unique_lock lock(eventLock());
  settleThisThread();
  if (tryAcquire(w)) return w.result;
  if (milliseconds == 0) return kWaitTimeout;

  // Copy the handles: the caller's array may be reused once we return, and a closed event must
  // live until this wait is over.
  std::vector<Event*> held(events, events + count);
  w.events = held.data();
  for (Event* e : held) {
    ++e->references;
    e->waiters.push_back(&w);
  }
  if (milliseconds == kInfinite) {
    w.wake.wait(lock, [&] { return w.done; });
  } else {
    // On the virtual clock the time-out is on that clock too (a thread that wakes every 50 ms keeps
    // up with frames that run ahead of the real clock); the real deadline still bounds the wait, so
    // a wait ends even when nobody moves the clock.
    const bool onVirtualClock = clockIsVirtual();
    if (onVirtualClock) {
      int64_t now = 0;
      queryPerformanceCounter(&now);
      w.virtualDeadline = now + int64_t{milliseconds} * (kPerformanceFrequency / 1000);
      VirtualWaits& v = virtualWaits();
      v.waiters.push_back(&w);
      refreshEarliest(v);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (!w.wake.wait_until(lock, deadline, [&] { return w.done; })) {
      unregister(w);
      w.result = kWaitTimeout;
    }
    if (onVirtualClock) forgetVirtualWait(w);
  }
  for (Event* e : held) release(e);
  return w.result;
}

void eventClockAdvanced(int64_t now) {
  VirtualWaits& v = virtualWaits();
  if (now < v.earliest.load(std::memory_order_relaxed)) return;
  std::unique_lock lock(eventLock());
  settleThisThread();
  bool ended = false;
  for (Waiter* w : v.waiters) {
    if (w->done || w->virtualDeadline > now) continue;
    unregister(*w);
    w->result = kWaitTimeout;
    w->done = true;
    v.running.push_back(w->thread);
    ended = true;
    w->wake.notify_one();
  }
  if (!ended) return;
  // Let the threads whose time came do their step, up to their next wait, before the clock moves on,
  // as they would keep up on the real clock. Bounded on the real clock, so a thread that blocks
  // elsewhere or ends cannot stop the clock's owner for long.
  if (!v.settled.wait_for(lock, std::chrono::milliseconds(20), [&] { return v.running.empty(); }))
    v.running.clear();
}

uint32_t eventWaiterCount(const Event* event) {
  if (event == nullptr) return 0;
  std::lock_guard lock(eventLock());
  return static_cast<uint32_t>(event->waiters.size());
}

}  // namespace platform
