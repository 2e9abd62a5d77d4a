// The input-mapping natives: only the mapping script's environment has them. The InputDevices object
// is the script's extra value. Device numbers and buttons are checked: an absent device or a button
// outside 0-15 reads 0, -1 or false, and writes outside the 4 x 16 table are ignored.
#include "app/InputDevices.h"
#include "script/ScriptBind.h"
#include "script/ScriptHost.h"

namespace {

// Returns null when the VM carries no InputDevices extra; every native below checks for that and
// returns its fallback instead.
InputDevices* devicesOf(HSQUIRRELVM vm) { return scriptExtraOf<InputDevices>(vm); }

// Bounds the index to 0 through kButtons - 1 before it reaches a device source or the buttons
// table.
bool validButton(int32_t button) {
  return button >= 0 && button < static_cast<int32_t>(InputDevices::kButtons);
}

// Returns a script null when there is no device set or the arguments object has no VM, that is, it
// was never set.
ScriptObject inputGetArgsVar(HSQUIRRELVM vm) {
  InputDevices* devices = devicesOf(vm);
  if (!devices || !devices->mappingArgs.getVM()) return ScriptObject::null(vm);
  return devices->mappingArgs;
}

// The keyboard is device 0; it reads as absent (-1) when it has no user data.
int32_t inputGetDeviceKeyboard(HSQUIRRELVM vm) {
  InputDevices* devices = devicesOf(vm);
  return devices && devices->keyboard.user ? 0 : -1;
}

// Pads are numbered from 1 in device space, so slot 2 returns 3. A slot outside 0 through kSlots -
// 1, or a pad without user data, returns -1.
int32_t inputGetDevicePad(HSQUIRRELVM vm, int32_t pad) {
  InputDevices* devices = devicesOf(vm);
  if (!devices || pad < 0 || pad >= static_cast<int32_t>(InputDevices::kSlots)) return -1;
  return devices->pads[pad].user ? pad + 1 : -1;
}

int32_t inputGetDeviceButtonCount(HSQUIRRELVM vm, int32_t device) {
  InputDevices* devices = devicesOf(vm);
  const InputButtonSource* source = devices ? devices->deviceSource(device) : nullptr;
  return source ? static_cast<int32_t>(source->count(source->user)) : 0;
}

// Bit 0 of the button's flags marks it invalid. An unknown device or a bad button reports false.
bool inputIsDeviceButtonInvalid(HSQUIRRELVM vm, int32_t device, int32_t button) {
  InputDevices* devices = devicesOf(vm);
  const InputButtonSource* source = devices ? devices->deviceSource(device) : nullptr;
  if (!source || !validButton(button)) return false;
  return (source->flags(source->user, static_cast<uint32_t>(button)) & 1) != 0;
}

float inputGetDeviceButtonState(HSQUIRRELVM vm, int32_t device, int32_t button) {
  InputDevices* devices = devicesOf(vm);
  const InputButtonSource* source = devices ? devices->deviceSource(device) : nullptr;
  if (!source || !validButton(button)) return 0.0f;
  return source->value(source->user, static_cast<uint32_t>(button));
}

int32_t inputGetDeviceType(HSQUIRRELVM vm, int32_t device) {
  InputDevices* devices = devicesOf(vm);
  return devices ? devices->deviceType(device) : -1;
}

// Both slot and button are bounded before the write, so slot 4 or button 16 leaves the table
// untouched.
void inputSetButtonState(HSQUIRRELVM vm, int32_t slot, int32_t button, float value) {
  InputDevices* devices = devicesOf(vm);
  if (!devices || slot < 0 || slot >= static_cast<int32_t>(InputDevices::kSlots) || !validButton(button))
    return;
  devices->buttons[slot][button] = value;
}

}  // namespace

// Binds each native above under its script name into the given environment, chaining on the result
// of bind.
void inputRegisterNatives(ScriptObject& environment) {
  environment.bind<ScriptObject()>(u"inputGetArgsVar", inputGetArgsVar)
      .bind<int32_t()>(u"inputGetDeviceKeyboard", inputGetDeviceKeyboard)
      .bind<int32_t(int32_t)>(u"inputGetDevicePad", inputGetDevicePad)
      .bind<int32_t(int32_t)>(u"inputGetDeviceButtonCount", inputGetDeviceButtonCount)
      .bind<bool(int32_t, int32_t)>(u"inputIsDeviceButtonInvalid", inputIsDeviceButtonInvalid)
      .bind<float(int32_t, int32_t)>(u"inputGetDeviceButtonState", inputGetDeviceButtonState)
      .bind<int32_t(int32_t)>(u"inputGetDeviceType", inputGetDeviceType)
      .bind<void(int32_t, int32_t, float)>(u"inputSetButtonState", inputSetButtonState);
}
