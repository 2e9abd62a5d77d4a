// kosm::DSection: a recursive critical section that needs no constructor work, so a static instance
// may be used from another global's initialiser. It counts as initialised from its first Enter or
// Leave until its destruction.
#pragma once

#include <atomic>

#include "base/DObject.h"
#include "platform/CriticalSection.h"

namespace kosm {

class DSection : public DObject {
 public:
  constexpr DSection() noexcept {}
  ~DSection() override;
  DSection(const DSection&) = delete;
  DSection& operator=(const DSection&) = delete;

  // A thread holding the section may enter it again; it leaves as often as it entered.
  void Enter();
  // Leaving a section that was never entered only initialises it: there is nothing to unlock.
  void Leave();

  bool IsInitialised() const { return initialised.load(std::memory_order_relaxed); }

 private:
  // Only a flag: the section itself needs no initialisation. Atomic because any thread may be first.
  std::atomic<bool> initialised{false};
  platform::CriticalSection section;
};

// Holds a section for one scope.
class DSectionLock {
 public:
  explicit DSectionLock(DSection& section) : section_(section) { section_.Enter(); }
  ~DSectionLock() { section_.Leave(); }
  DSectionLock(const DSectionLock&) = delete;
  DSectionLock& operator=(const DSectionLock&) = delete;

 private:
  DSection& section_;
};

}  // namespace kosm
