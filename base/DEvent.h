// kosm::DLockObject: the abstract synchronisation object of the class layers, and kosm::DEvent, which
// owns one event. Wait results: 0 signalled, 0x102 timed out, 0xFFFFFFFF failed; a successful wait
// on an auto-reset event consumes its signal. Set, Signal and Wait may be called from any thread.
#pragma once

#include <cstdint>

#include "base/DObject.h"
#include "base/rcptr.h"
#include "platform/Event.h"

namespace kosm {

class DLockObject : public DObject {
 public:
  virtual bool Close() = 0;
  virtual bool IsNotSignalled() = 0;
  virtual uint32_t Wait(uint32_t milliseconds) = 0;
  virtual bool Signal() = 0;
};

class DEvent : public DLockObject {
 public:
  DEvent() = default;
  DEvent(const DEvent&) = delete;
  DEvent& operator=(const DEvent&) = delete;
  ~DEvent() override;

  bool Close() override;
  // True when a zero wait does not succeed (not signalled, or no event).
  bool IsNotSignalled() override;
  uint32_t Wait(uint32_t milliseconds) override;
  bool Signal() override;
  // False when the event already exists (the first one is kept). Events are private to the
  // process: a name does not share the event with anyone, and security attributes do not apply.
  virtual bool Create(bool initiallySignalled, bool manualReset, const rcptr<char>& name,
                      const void* security);
  virtual bool Set();
  virtual bool Reset();
  virtual bool Pulse();

  // Read directly to wait on several objects at once (platform::eventWaitMultiple).
  platform::Event* event = nullptr;
};

}  // namespace kosm
