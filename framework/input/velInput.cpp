/*
 * Wraps a shared DirectInput object into keyboard and pad devices that turn bound keys, buttons,
 * axis directions and hat directions into up to VEL_INPUT_BUTTONS float values. velInputInit must
 * run before either creator, which returns null otherwise. A creator copies the setting's codes
 * into per-slot bindings, and for pads also records each axis's centre and half-range.
 * velInputDeviceUpdate re-reads the hardware on each call and velInputDeviceGetValue returns the
 * last result. The Source functions let a button-state tracker drive the same device.
 */
#include "framework/input/velInput.h"

#include <cstdlib>
#include <cstring>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"

namespace {

struct InputModule {
  bool initialized = false;
  bool registered = false;
  platform::DirectInput8* object = nullptr;
};
InputModule g_input;

void inputAtExit() { velInputTerm(); }

// Equals 1/0.7: the clamped span 0.2..0.9 minus 0.2 is 0..0.7, so this factor maps it onto 0..1.
constexpr float kAxisScale = 1.4285715f;

// Acquire, poll and read; the read counts only when all three succeed.
bool readState(platform::DirectInputDevice* device, uint32_t size, void* data) {
  return platform::diSucceeded(device->Acquire()) && platform::diSucceeded(device->Poll()) &&
         platform::diSucceeded(device->GetDeviceState(size, data));
}

// Returns one past the last nonzero code, so gaps stay inside the count: codes at slots 0 and 4
// give 5.
uint32_t bindingCountOf(const uint32_t* codes) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i)
    if (codes[i] != 0) count = i + 1;
  return count;
}

VelInputDevice* newDevice() {
  return velMemoryCheckT(static_cast<VelInputDevice*>(std::calloc(1, sizeof(VelInputDevice))));
}

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Maps an axis number 0..5 to its state field; any larger number reads lRz.
int32_t velInputAxisValue(const platform::DIJOYSTATE& s, uint32_t axis) {
  switch (axis) {
    case 0:
      return s.lX;
    case 1:
      return s.lY;
    case 2:
      return s.lZ;
    case 3:
      return s.lRx;
    case 4:
      return s.lRy;
    default:
      return s.lRz;
  }
}

// Returns early while already initialized. The registered flag outlives velInputTerm, so repeated
// init/term cycles register the exit handler only once.
void velInputInit() {
  if (g_input.initialized) return;
  g_input.initialized = true;
  g_input.object = platform::directInput8Create();
  if (!g_input.registered) {
    if (std::atexit(inputAtExit) != 0) {
      velLogPrintf(VEL_LOG_ERROR, u"Error: Can't initialized.");
      return;
    }
    g_input.registered = true;
  }
}

// Releases only the shared object; devices created from it are not touched here.
void velInputTerm() {
  if (!g_input.initialized) return;
  g_input.initialized = false;
  if (g_input.object) {
    g_input.object->Release();
    g_input.object = nullptr;
  }
}

platform::DirectInput8* velInputGetDirectInput() { return g_input.object; }

// Codes 1..12 are axis directions (index code-1, even negative, odd positive), 13..28 are hat
// directions and 29..60 are buttons 0..31. Anything else, 0 included, gives kind 0, which readers
// ignore. For example, 2 is X positive and 31 is button 2.
VelInputPadBindingSlot velInputDecodeBinding(uint32_t code) {
  if (code >= 1 && code <= 12) return {2, code - 1, 0};
  if (code >= 13 && code <= 28) return {3, code - 13, 0};
  if (code >= 29 && code <= 60) return {1, code - 29, 0};
  return {0, 0, 1};
}

// A POV value whose low word is 0xFFFF presses nothing. Each direction spans 13500 and neighbours
// overlap, so 13500 presses both directions 1 and 3. Direction 0's span wraps past zero, hence the
// or.
bool velInputHatPressed(uint32_t value, uint32_t direction) {
  if ((value & 0xFFFF) == 0xFFFF) return false;
  switch (direction) {
    case 0:
      return value >= 29300 || value <= 6800;
    case 1:
      return value >= 11300 && value <= 24800;
    case 2:
      return value >= 20300 && value <= 33800;
    case 3:
      return value >= 2300 && value <= 15800;
    default:
      return false;
  }
}

// Returns null without a setting, a window or an initialized module, or when any DirectInput step
// fails; the half-built device is freed in that case.
VelInputDevice* velInputCreateKeyboard(const VelInputSetting* setting, platform::HWND window) {
  if (!setting || !window || !g_input.object) return nullptr;
  VelInputDevice* device = newDevice();
  platform::DirectInputDevice* keyboard = nullptr;
  if (!platform::diSucceeded(g_input.object->CreateDevice(platform::GUID_SysKeyboard, &keyboard)) ||
      !platform::diSucceeded(keyboard->SetDataFormat(platform::DataFormat::kKeyboard)) ||
      !platform::diSucceeded(
          keyboard->SetCooperativeLevel(window, platform::DISCL_NONEXCLUSIVE | platform::DISCL_FOREGROUND))) {
    if (keyboard) keyboard->Release();
    std::free(device);
    velLogPrintf(VEL_LOG_INFORMATION, u"キーボードの作成に失敗しました。");
    return nullptr;
  }
  device->keyboard = keyboard;
  device->type = setting->keyboardType;
  device->bindingCount = bindingCountOf(setting->keys);
  // Every slot starts unbound; only nonzero codes below bindingCount get bound, and this mark is
  // what velInputDeviceGetFlags reports for keyboards.
  for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) device->keyUnbound[i] = 1;
  for (uint32_t i = 0; i < device->bindingCount; ++i) {
    if (setting->keys[i] != 0) {
      device->keys[i] = setting->keys[i];
      device->keyUnbound[i] = 0;
    }
  }
  velLogPrintf(VEL_LOG_INFORMATION, u"キーボードの作成に成功しました。");
  return device;
}

VelInputDevice* velInputCreatePad(platform::HWND window, const VelInputSetting* setting, uint32_t pad) {
  if (!window || !setting || pad >= VEL_INPUT_PADS || !g_input.object) return nullptr;
  // Only pads whose enabled bit 0 is set get a device.
  if ((setting->padEnabled[pad] & 1) == 0) return nullptr;
  VelInputDevice* device = newDevice();
  device->type = setting->padType[pad];
  device->bindingCount = bindingCountOf(setting->padCodes[pad]);
  platform::GUID instance;
  std::memcpy(instance.words, setting->padInstance[pad], sizeof(instance.words));
  platform::DirectInputDevice* joystick = nullptr;
  if (!platform::diSucceeded(g_input.object->CreateDevice(instance, &joystick)) ||
      !platform::diSucceeded(joystick->SetDataFormat(platform::DataFormat::kJoystick)) ||
      !platform::diSucceeded(
          joystick->SetCooperativeLevel(window, platform::DISCL_EXCLUSIVE | platform::DISCL_FOREGROUND))) {
    if (joystick) joystick->Release();
    std::free(device);
    velLogPrintf(VEL_LOG_INFORMATION, u"%d番目の入力デバイスの作成に失敗しました。",
                 static_cast<int32_t>(pad + 1));
    return nullptr;
  }
  device->pad = joystick;
  // Slots default to kind 0, which reads nothing. padFlags bit 0 makes a slot analog (mode 2);
  // otherwise it is on-off (mode 0).
  for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) device->bindings[i] = {0, 0, 1};
  for (uint32_t i = 0; i < device->bindingCount; ++i) {
    const uint32_t code = setting->padCodes[pad][i];
    if (code == 0) continue;
    VelInputPadBindingSlot slot = velInputDecodeBinding(code);
    if (slot.kind == 0) continue;
    slot.mode = (setting->padFlags[pad][i] & 1) ? 2 : 0;
    device->bindings[i] = slot;
  }
  joystick->Unacquire();
  // Twelve directions, two per axis, share that axis's range: entry [0] is the centre and [1] the
  // half-range, so a range of 0..65535 gives 32767.5 for both.
  for (uint32_t direction = 0; direction < 12; ++direction) {
    int32_t minimum = 0;
    int32_t maximum = 0;
    if (!platform::diSucceeded(joystick->GetRange(VEL_INPUT_AXIS_OFFSETS[direction / 2], &minimum, &maximum)))
      continue;
    const float centre = (static_cast<float>(minimum) + static_cast<float>(maximum)) * 0.5f;
    device->axes[direction][0] = centre;
    device->axes[direction][1] = static_cast<float>(maximum) - centre;
  }
  velLogPrintf(VEL_LOG_INFORMATION, u"%d番目の入力デバイスの作成に成功しました。",
               static_cast<int32_t>(pad + 1));
  return device;
}

void velInputDeviceUpdate(VelInputDevice* device) {
  // Values restart at 0 on every update, so a failed read or an unbound slot reads 0 for this
  // update.
  for (float& v : device->values) v = 0.0f;
  if (device->keyboard) {
    uint8_t keys[platform::kKeyboardStateSize];
    // The high bit of a key's state byte marks it down; codes of 256 or more are never read.
    if (readState(device->keyboard, sizeof(keys), keys)) {
      for (uint32_t i = 0; i < device->bindingCount; ++i)
        if (!device->keyUnbound[i] && device->keys[i] < 256 && (keys[device->keys[i]] & 0x80))
          device->values[i] = 1.0f;
    }
  }
  if (device->pad) {
    platform::DIJOYSTATE state;
    if (readState(device->pad, platform::kJoystickStateSize, &state)) {
      for (uint32_t i = 0; i < device->bindingCount; ++i) {
        const VelInputPadBindingSlot& b = device->bindings[i];
        float c = 0.0f;
        if (b.kind == 1) {
          c = (state.rgbButtons[b.index] & 0x80) ? 1.0f : 0.0f;
        } else if (b.kind == 2) {
          const float halfRange = device->axes[b.index][1];
          // An axis the pad does not have (no readable range) reads 0 rather than dividing by zero.
          if (halfRange != 0.0f) {
            // f is the offset from centre in half-ranges. A reading 0.55 half-ranges to the right
            // maps to (0.55-0.2)*1/0.7 = 0.5; anything below 0.2 reads 0 and anything from 0.9 on
            // reads 1. Even indexes mirror this on the negative side.
            const float f =
                (static_cast<float>(velInputAxisValue(state, b.index / 2)) - device->axes[b.index][0]) /
                halfRange;
            if (b.index % 2 == 1)
              c = (clampf(f, 0.2f, 0.9f) - 0.2f) * kAxisScale;
            else
              c = (-clampf(f, -0.9f, -0.2f) - 0.2f) * kAxisScale;
          }
        } else if (b.kind == 3) {
          // For hat slots, index/4 picks the POV and index%4 the direction.
          c = velInputHatPressed(state.rgdwPOV[b.index / 4], b.index % 4) ? 1.0f : 0.0f;
        }
        // On-off slots count only above 0.5, so exactly 0.5 reads 0.
        if (b.mode != 2) c = c > 0.5f ? 1.0f : 0.0f;
        // Keeps the larger of what the keyboard branch already wrote and the pad reading.
        if (c > device->values[i]) device->values[i] = c;
      }
    }
  }
}

int32_t velInputDeviceGetFlags(VelInputDevice* device, uint32_t button) {
  if (button >= VEL_INPUT_BUTTONS) return 0;
  // For keyboards the flag is the unbound mark; for pads it is the slot's mode.
  if (device->keyboard) return static_cast<int32_t>(device->keyUnbound[button]);
  if (device->pad) return static_cast<int32_t>(device->bindings[button].mode);
  return 0;
}

float velInputDeviceGetValue(VelInputDevice* device, uint32_t button) {
  return button < VEL_INPUT_BUTTONS ? device->values[button] : 0.0f;
}

void velInputDeviceDestroy(VelInputDevice* device) {
  if (!device) return;
  if (device->keyboard) device->keyboard->Release();
  if (device->pad) device->pad->Release();
  std::free(device);
}

// These adapters have the InputButtonSource signatures, so a device can feed a VelButtonState; the
// count they report is the binding count, not VEL_INPUT_BUTTONS.
void velInputDeviceSourceUpdate(void* device) { velInputDeviceUpdate(static_cast<VelInputDevice*>(device)); }
uint32_t velInputDeviceSourceCount(void* device) {
  return static_cast<VelInputDevice*>(device)->bindingCount;
}
int32_t velInputDeviceSourceFlags(void* device, uint32_t button) {
  return velInputDeviceGetFlags(static_cast<VelInputDevice*>(device), button);
}
float velInputDeviceSourceValue(void* device, uint32_t button) {
  return velInputDeviceGetValue(static_cast<VelInputDevice*>(device), button);
}
