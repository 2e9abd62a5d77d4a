// Input module: DirectInput 8 loading and the input devices (the keyboard and up to four game pads,
// sixteen button values each, 0.0-1.0), fed by the input settings that the controller pages keep.
//
// Pad binding codes, shared with the settings pages and the profile file: 0 unbound; 1-12 axis
// directions X-, X+, Y-, Y+, Z-, Z+, Rx-, Rx+, Ry-, Ry+, Rz-, Rz+; 13-28 hat (code - 13) / 4 in the
// direction (code - 13) % 4 (up, down, left, right); 29-60 buttons 0-31; anything else unbound.
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/DirectInput.h"
#include "platform/Window.h"

inline constexpr uint32_t VEL_INPUT_BUTTONS = 16;
inline constexpr uint32_t VEL_INPUT_PADS = 4;
inline constexpr uint32_t VEL_INPUT_TYPES = 4;

// Flags of a type's button.
inline constexpr uint32_t VEL_INPUT_BUTTON_OPTIONAL = 1;
inline constexpr uint32_t VEL_INPUT_BUTTON_DIRECTION = 2;
inline constexpr uint32_t VEL_INPUT_BUTTON_ANALOG = 4;

struct VelInputTypeButton {
  char16_t label[16];
  uint32_t flags;
  uint32_t defaultKey;  // DirectInput key code
};

struct VelInputType {
  const char16_t* name;
  VelInputTypeButton buttons[VEL_INPUT_BUTTONS];
  uint32_t buttonCount;
};

// Declared by the application core; read-only here.
struct VelInputTypeList {
  VelInputType types[VEL_INPUT_TYPES];
  uint32_t typeCount;  // 1-4
  uint32_t padCount;   // 0-4 controller slots
};

// The chosen input setting: the caller's record, filled by the controller pages.
struct VelInputSetting {
  uint32_t keyboardType;
  uint32_t keys[VEL_INPUT_BUTTONS];
  uint32_t padEnabled[VEL_INPUT_PADS];  // bit 0: the slot has a pad
  uint32_t padInstance[VEL_INPUT_PADS][4];
  uint32_t padType[VEL_INPUT_PADS];
  uint32_t padCodes[VEL_INPUT_PADS][VEL_INPUT_BUTTONS];
  uint32_t padFlags[VEL_INPUT_PADS][VEL_INPUT_BUTTONS];  // bit 0: analog
};

struct VelInputPadBindingSlot {
  uint32_t kind;  // 0 unbound, 1 button, 2 axis direction, 3 hat direction
  uint32_t index;
  uint32_t mode;  // 1 unbound, 0 on-off, 2 analog
};

struct VelInputDevice {
  uint32_t type;
  uint32_t bindingCount;
  float values[VEL_INPUT_BUTTONS];
  platform::DirectInputDevice* keyboard;
  uint32_t keys[VEL_INPUT_BUTTONS];
  uint32_t keyUnbound[VEL_INPUT_BUTTONS];
  platform::DirectInputDevice* pad;
  float axes[12][2];  // centre and half-range per axis direction
  VelInputPadBindingSlot bindings[VEL_INPUT_BUTTONS];
};

void velInputInit();
void velInputTerm();
// The DirectInput object, or null when DirectInput 8 is missing or failed.
platform::DirectInput8* velInputGetDirectInput();

// The six axes (X, Y, Z, Rx, Ry, Rz), each serving two axis directions (minus, plus): their offsets
// for the device's range queries, and their values in a joystick state.
inline constexpr uint32_t VEL_INPUT_AXIS_OFFSETS[6] = {platform::DIJOFS_X,  platform::DIJOFS_Y,
                                                       platform::DIJOFS_Z,  platform::DIJOFS_RX,
                                                       platform::DIJOFS_RY, platform::DIJOFS_RZ};
int32_t velInputAxisValue(const platform::DIJOYSTATE& state, uint32_t axis);

// Kind and index of a binding code (kind 0 for codes outside 1-60).
VelInputPadBindingSlot velInputDecodeBinding(uint32_t code);
// Whether a hat value presses a direction (0 up, 1 down, 2 left, 3 right); a centred hat presses none.
bool velInputHatPressed(uint32_t value, uint32_t direction);

VelInputDevice* velInputCreateKeyboard(const VelInputSetting* setting, platform::HWND window);
VelInputDevice* velInputCreatePad(platform::HWND window, const VelInputSetting* setting, uint32_t pad);
void velInputDeviceUpdate(VelInputDevice* device);
int32_t velInputDeviceGetFlags(VelInputDevice* device, uint32_t button);
float velInputDeviceGetValue(VelInputDevice* device, uint32_t button);
void velInputDeviceDestroy(VelInputDevice* device);

// The value-source callbacks of a button-state tracker over a device.
void velInputDeviceSourceUpdate(void* device);
uint32_t velInputDeviceSourceCount(void* device);
int32_t velInputDeviceSourceFlags(void* device, uint32_t button);
float velInputDeviceSourceValue(void* device, uint32_t button);
