#include "base/DSection.h"

namespace kosm {

DSection::~DSection() { initialised.store(false, std::memory_order_relaxed); }

void DSection::Enter() {
  initialised.store(true, std::memory_order_relaxed);
  section.enter();
}

void DSection::Leave() {
  if (!initialised.exchange(true, std::memory_order_relaxed)) return;
  // A recursive mutex refuses an unlock by a thread that does not hold it, so a stray Leave
  // never releases another thread's hold.
  section.leave();
}

}  // namespace kosm
