// The definition of an attack that bullets and objects' attack dynamics share.
#pragma once

#include <cstdint>

#include "script/ScriptObject.h"

namespace qm {

// An attack: flags (the motion's "flag"), a frame limit (0 = none) and the notification value.
struct AttackDefine {
  uint32_t flags = 0;
  int32_t limit = 0;
  ScriptObject notifies;
};

}  // namespace qm
