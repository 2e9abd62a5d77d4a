/*
 * Wraps one platform event: each method passes the held event pointer to the matching platform
 * call. Create refuses to replace an existing event, and Close and the destructor close it and
 * clear the pointer, so a second Close does nothing.
 */
#include "base/DEvent.h"

namespace kosm {

DEvent::~DEvent() {
  if (event != nullptr) platform::eventClose(event);
  event = nullptr;
}

bool DEvent::Close() {
  if (event != nullptr) platform::eventClose(event);
  event = nullptr;
  return true;
}

bool DEvent::IsNotSignalled() { return platform::eventWait(event, 0) != platform::kWaitObject0; }

uint32_t DEvent::Wait(uint32_t milliseconds) { return platform::eventWait(event, milliseconds); }

bool DEvent::Signal() { return Set(); }

// Name and security go unused; the platform call takes manual reset first, the reverse of this
// signature's order.
bool DEvent::Create(bool initiallySignalled, bool manualReset, const rcptr<char>&, const void*) {
  if (event != nullptr) return false;
  event = platform::eventCreate(manualReset, initiallySignalled);
  return event != nullptr;
}

bool DEvent::Set() { return platform::eventSet(event); }

bool DEvent::Reset() { return platform::eventReset(event); }

bool DEvent::Pulse() { return platform::eventPulse(event); }

}  // namespace kosm
