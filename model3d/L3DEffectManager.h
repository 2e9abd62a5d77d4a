// Stand-in of the effect manager until the model and effect subsystem exists: no effect data is
// loaded and no effect ever plays, so a frame step changes nothing and reports no frame flag.
#pragma once

#include <cstdint>

class L3DEffectManager {
 public:
  // One frame step; returns the per-frame flag word (bit 0 used by the frame loop).
  uint32_t Task();
  void StopAll();
};
