#include "platform/Event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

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
};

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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (!w.wake.wait_until(lock, deadline, [&] { return w.done; })) {
      unregister(w);
      w.result = kWaitTimeout;
    }
  }
  for (Event* e : held) release(e);
  return w.result;
}

uint32_t eventWaiterCount(const Event* event) {
  if (event == nullptr) return 0;
  std::lock_guard lock(eventLock());
  return static_cast<uint32_t>(event->waiters.size());
}

}  // namespace platform
