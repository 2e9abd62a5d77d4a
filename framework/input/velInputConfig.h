// The "コントローラ" page of the settings dialog: input types for the keyboard and each controller slot,
// the pad serving a slot, and which key, pad button, axis direction or hat direction feeds each of the
// type's buttons. It detects pads and inputs by asking the user to press them (capture windows polled
// every 100 ms through timer 12345), proposes a mapping for a newly chosen pad, remembers the mapping
// of every pad and type in the section "configInputPadButtonSetting", and keeps the rest in the
// dialog's section (inputKeyType, inputKey%u, inputPad%uInstance, inputPad%uType).
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/input/velInput.h"
#include "framework/settings/velConfig.h"
#include "platform/DirectInput.h"

inline constexpr uintptr_t VEL_INPUT_TIMER_ID = 12345;

// One attached pad, found when the page initialises.
struct VelInputPadInfo {
  platform::DIDEVICEINSTANCEW instance;
  platform::DirectInputDevice* device;
  uint32_t inputCount;
  bool axisAvailable[12];  // X-, X+, Y-, Y+, Z-, Z+, Rx-, Rx+, Ry-, Ry+, Rz-, Rz+
  uint32_t axisCount;
  int32_t low[12];
  int32_t high[12];
  bool hatAvailable[16];  // hat 0 up, down, left, right, then hat 1 ...
  uint32_t hatCount;
  bool buttonAvailable[32];
  uint32_t buttonCount;
  platform::DIJOYSTATE previous;
};

// A remembered mapping of one pad identifier and type.
struct VelInputPadBinding {
  uint32_t guid[4];
  uint32_t type;
  uint32_t codes[VEL_INPUT_BUTTONS];
  uint32_t flags[VEL_INPUT_BUTTONS];
};

struct VelInputPage : VelConfigPlugin {
  VelInputSetting* setting;
  const VelInputTypeList* types;
  bool initialized;
  platform::DirectInputDevice* keyboard;
  std::vector<VelInputPadInfo*> pads;
  std::vector<VelInputPadBinding> bindings;
  platform::HCONTROL keyboardLabel, keyboardText, keyboardButton;
  platform::HCONTROL padLabel[VEL_INPUT_PADS], padText[VEL_INPUT_PADS], padButton[VEL_INPUT_PADS];
};

// Clears the setting and appends the page. An empty or oversized type list (no type, more than four
// types or pads, more than sixteen buttons) is refused: nothing is registered and the result is false.
bool velInputRegistPlugin(VelInputSetting* setting, VelConfigDialog* dialog, const VelInputTypeList* types);
bool loadSetting(VelInputPage* page, const char16_t* profilePath, const char16_t* section, bool warn);
void velInputSaveSetting(const char16_t* profilePath, const char16_t* section, VelInputPage* page);
void velInputSetDefaults(const VelInputTypeList* types, VelInputSetting* setting);

// A pad's device and inputs (exclusive foreground cooperation on the window); null when the device
// cannot be created or its capabilities or objects cannot be read.
VelInputPadInfo* velInputPadInfoCreate(platform::DirectInput8* input,
                                       const platform::DIDEVICEINSTANCEW* instance, platform::HWND window);
void velInputPadInfoDestroy(VelInputPadInfo* info);
// The binding code of the input newly operated between the previous state and this one (axes, then
// hats, then buttons; the last found wins), 0 for none. The state becomes the previous state.
uint32_t velInputPadDetect(VelInputPadInfo* info, const platform::DIJOYSTATE* current);
// Reads the pad (acquire, poll, state) and detects; 0 when nothing new or the read fails.
uint32_t velInputPadPoll(VelInputPadInfo* info);
// Reads the pad's state as the previous state (0 when the read fails).
void velInputPadResetPrevious(VelInputPadInfo* info);

// A complete mapping from the pad's inputs for the type's buttons, then the required buttons filled.
void velInputProposeMapping(const VelInputPadInfo* info, const VelInputType* type, uint32_t codes[16],
                            uint32_t flags[16]);
// While a required button is unbound and an optional one other than the excluded (-1: none) is bound,
// the last such required button takes the last such optional binding.
void velInputFillRequired(const VelInputType* type, uint32_t codes[16], uint32_t flags[16], int32_t excluded);
// A button capture's result for button: the analog flag as chosen, a swap with any other button that
// had the code, then the required buttons filled.
void velInputApplyButtonCapture(const VelInputType* type, uint32_t codes[16], uint32_t flags[16],
                                uint32_t button, uint32_t code, bool analog);
// A key capture's result: a swap with any other button that had the key, then the key stored.
void velInputApplyKeyCapture(uint32_t keys[16], uint32_t button, uint32_t key);

// "方向%u", "視点%u", "ボタン%u" or "なし", with "(アナログ)" for the analog flag.
void velInputBindingText(uint32_t code, uint32_t flags, char16_t* text, uint32_t capacity);

VelInputPadInfo* velInputPageFindPad(VelInputPage* page, const uint32_t guid[4]);
VelInputPadBinding* velInputPageFindBinding(VelInputPage* page, const uint32_t guid[4], uint32_t type);
void velInputPageRememberBinding(VelInputPage* page, const uint32_t guid[4], uint32_t type,
                                 const uint32_t codes[16], const uint32_t flags[16]);
