// What the input configuration's files share: the mapping logic (velInputMapping.cpp), the profile
// (velInputProfile.cpp), the capture and settings windows (velInputCapture.cpp) and the page
// (velInputConfig.cpp). Private to framework/input/.
#pragma once

#include <cstdint>

#include "framework/input/velInputConfig.h"

namespace velinputconfig {

inline constexpr const char16_t* kNone = u"なし";

inline bool isRequired(const VelInputTypeButton& b) { return (b.flags & VEL_INPUT_BUTTON_OPTIONAL) == 0; }

// The pad of a controller slot in the setting, or null.
VelInputPadInfo* slotPad(VelInputPage* page, const VelInputSetting& s, int32_t slot);
// The key's name as the keyboard reports it, or the fallback.
void keyName(VelInputPage* page, uint32_t key, char16_t* text, uint32_t capacity, const char16_t* fallback);
// The settings window of the keyboard (slot -1) or a controller slot, run to its end.
void runSettingsWindow(VelInputPage* page, int32_t slot);

}  // namespace velinputconfig
