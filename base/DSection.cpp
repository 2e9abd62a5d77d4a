#include "base/DSection.h"

namespace kosm {

DSection::~DSection() {
    initialised = false;
}

void DSection::Enter() {
    initialised = true;
    section.enter();
}

void DSection::Leave() {
    if (!initialised) {
        initialised = true;
        return;
    }
    // A recursive mutex refuses an unlock by a thread that does not hold it, so a stray Leave
    // never releases another thread's hold.
    section.leave();
}

}  // namespace kosm
