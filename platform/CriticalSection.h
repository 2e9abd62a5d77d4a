// Critical-section stand-in: a recursive mutex that needs no constructor work, so a static instance
// is usable from another global's initialiser before any constructor has run.
#pragma once

#include <pthread.h>

namespace platform {

class CriticalSection {
 public:
  constexpr CriticalSection() noexcept = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  // Trivial on purpose: a static section stays usable while other globals are destroyed at exit.
  ~CriticalSection() = default;

  // Recursive: the owning thread may enter again; it leaves as often as it entered.
  void enter() noexcept { pthread_mutex_lock(&mutex_); }
  bool tryEnter() noexcept { return pthread_mutex_trylock(&mutex_) == 0; }
  void leave() noexcept { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// Holds a section for one scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section) noexcept : section_(section) { section_.enter(); }
  ~CriticalSectionLock() { section_.leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace platform
