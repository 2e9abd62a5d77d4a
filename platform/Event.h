// Event stand-in: manual- and auto-reset events with set, reset and pulse, timed waits and waits on
// several events at once. On the virtual clock (platform/Clock.h) a timed wait also ends when virtual
// time reaches its deadline. Wait results are those of platform/Thread.h (kWaitObject0 + index,
// kWaitTimeout, kWaitFailed); kInfinite waits without time-out.
#pragma once

#include <cstdint>

#include "platform/Thread.h"

namespace platform {

struct Event;  // opaque handle

// The most events one wait may take.
constexpr uint32_t kMaxWaitObjects = 64;

Event* eventCreate(bool manualReset, bool initiallySignalled);
// Closing while other threads wait on the event is allowed: they keep waiting on it.
void eventClose(Event* event);

// Set: signals the event. An auto-reset event releases exactly one waiter (and stays unsignalled),
// or, with nobody waiting, stays signalled until one wait consumes it. A manual-reset event stays
// signalled until eventReset and releases every waiter.
bool eventSet(Event* event);
bool eventReset(Event* event);
// Pulse: releases the threads waiting at this moment (all for manual reset, one for auto reset)
// and leaves the event unsignalled; with nobody waiting it changes nothing.
bool eventPulse(Event* event);

// A successful wait on an auto-reset event consumes its signal.
uint32_t eventWait(Event* event, uint32_t milliseconds);

// Waits for any one event (the result is kWaitObject0 + the lowest signalled index) or, with waitAll,
// for all of them at once (consumed together). kWaitFailed for no events, more than kMaxWaitObjects,
// or a null handle among them.
uint32_t eventWaitMultiple(Event* const* events, uint32_t count, bool waitAll, uint32_t milliseconds);

// Called by the clock when virtual time moves on, with the performance counter's new value (no lock of
// the clock held): timed waits whose deadline on the virtual clock has passed end with kWaitTimeout,
// and the caller waits (at most 20 ms of real time) until their threads have come to their next wait,
// as such a thread keeps up with the real clock.
void eventClockAdvanced(int64_t now);

// Threads blocked on the event right now (tests use it to know a waiter has started waiting).
uint32_t eventWaiterCount(const Event* event);

}  // namespace platform
