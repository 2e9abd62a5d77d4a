/*
 * Implements InputDevices: open creates the device sources, poll runs fill and then publish once
 * per frame, and close drops the script and then destroys the devices. Every source is an
 * InputButtonSource made of a user pointer and four callbacks; the row helpers here serve table
 * rows and published rows, while device sources forward to the velInput device callbacks. buttons
 * is the main thread's table, and published is the atomic copy that other threads read through
 * publishedSource.
 */
#include "app/InputDevices.h"

#include "app/System.h"
#include "framework/input/velInput.h"
#include "framework/window/velMsw.h"
#include "script/ScriptHost.h"

namespace {

// Row sources have nothing to poll, report 16 buttons with flags 0, and read 0 for any button past
// 15.
void rowPoll(void*) {}
uint32_t rowCount(void*) { return InputDevices::kButtons; }
int32_t rowFlags(void*, uint32_t) { return 0; }
float rowValue(void* user, uint32_t button) {
  return button < InputDevices::kButtons ? static_cast<float*>(user)[button] : 0.0f;
}

// Relaxed loads read each float whole, but a row read during publish may mix values from two
// polls.
float publishedValue(void* user, uint32_t button) {
  return button < InputDevices::kButtons
             ? static_cast<std::atomic<float>*>(user)[button].load(std::memory_order_relaxed)
             : 0.0f;
}

InputButtonSource sourceOver(VelInputDevice* device) {
  return InputButtonSource{device, velInputDeviceSourceUpdate, velInputDeviceSourceCount,
                           velInputDeviceSourceFlags, velInputDeviceSourceValue};
}

// Destroys the device and empties the source; a null user then marks the slot as closed.
void releaseDevice(InputButtonSource& source) {
  velInputDeviceDestroy(static_cast<VelInputDevice*>(source.user));
  source = InputButtonSource{};
}

void clearTable(float (&table)[InputDevices::kSlots][InputDevices::kButtons]) {
  for (auto& row : table) {
    for (float& value : row) value = 0.0f;
  }
}

}  // namespace

InputButtonSource inputRowSource(float* row) {
  return InputButtonSource{row, rowPoll, rowCount, rowFlags, rowValue};
}

InputDevices::~InputDevices() { close(); }

void InputDevices::open(System* owner) {
  // A missing owner or window gives a null window, and network is true only when the owner has a
  // session.
  platform::HWND window = owner && owner->window ? owner->window->hwnd : nullptr;
  open(owner, owner ? owner->scriptHost : nullptr, setting, window, owner && owner->net);
}

void InputDevices::open(System* owner, ScriptHost* scriptHost, const VelInputSetting* settings,
                        platform::HWND window, bool network) {
  close();  // a second open must not leak what the first one opened
  system = owner;
  host = scriptHost;
  setting = settings;
  clearTable(buttons);
  // Publishing the cleared table stops other threads from reading values left by a previous open.
  publish();
  keyboard = InputButtonSource{};
  keyboardType = 0;
  for (uint32_t i = 0; i < kSlots; ++i) {
    pads[i] = InputButtonSource{};
    padTypes[i] = 0;
  }

  if (VelInputDevice* device = velInputCreateKeyboard(settings, window)) {
    keyboard = sourceOver(device);
    keyboardType = static_cast<int32_t>(device->type);
  }
  for (uint32_t pad = 0; pad < kSlots; ++pad) {
    // In network play only pad 0 is created, so slots 1 to 3 stay without a source.
    if (network && pad >= 1) break;
    if (VelInputDevice* device = velInputCreatePad(window, settings, pad)) {
      pads[pad] = sourceOver(device);
      padTypes[pad] = static_cast<int32_t>(device->type);
    }
  }
}

void InputDevices::close() {
  dropScript();
  for (InputButtonSource& pad : pads) {
    if (pad.user) releaseDevice(pad);
  }
  if (keyboard.user) releaseDevice(keyboard);
}

bool InputDevices::getButtonSource(uint32_t slot, InputButtonSource* source) {
  if (slot >= kSlots) return false;
  // Row 0 exists without any pad: the keyboard writes into it.
  if (slot != 0 && !pads[slot].user) return false;
  *source = inputRowSource(buttons[slot]);
  return true;
}

void InputDevices::poll() {
  fill();
  publish();
}

void InputDevices::publish() {
  for (uint32_t i = 0; i < kSlots; ++i) {
    for (uint32_t b = 0; b < kButtons; ++b) published[i][b].store(buttons[i][b], std::memory_order_relaxed);
  }
}

InputButtonSource InputDevices::publishedSource(uint32_t slot) {
  // An out-of-range slot falls back to row 0 instead of failing.
  return InputButtonSource{published[slot < kSlots ? slot : 0], rowPoll, rowCount, rowFlags, publishedValue};
}

void InputDevices::fill() {
  clearTable(buttons);
  // With a mapping script the devices are only polled; the table stays cleared until the script
  // writes into it.
  if (mappingScript) {
    for (InputButtonSource& pad : pads) {
      if (pad.user) pad.update(pad.user);
    }
    if (keyboard.user) keyboard.update(keyboard.user);
    // The script writes the table itself through inputSetButtonState.
    mappingScript->work();
    return;
  }
  for (uint32_t i = 0; i < kSlots; ++i) {
    InputButtonSource& pad = pads[i];
    if (!pad.user) continue;
    pad.update(pad.user);
    uint32_t count = pad.count(pad.user);
    // A device with more than 16 buttons contributes only its first 16.
    if (count > kButtons) count = kButtons;
    for (uint32_t b = 0; b < count; ++b) buttons[i][b] = pad.value(pad.user, b);
  }
  if (keyboard.user) {
    keyboard.update(keyboard.user);
    uint32_t count = keyboard.count(keyboard.user);
    if (count > kButtons) count = kButtons;
    for (uint32_t b = 0; b < count; ++b) {
      float value = keyboard.value(keyboard.user, b);
      // Keyboard and pad 0 merge by maximum: pad 0 at 0.3 and the key at 1.0 give 1.0.
      if (value > buttons[0][b]) buttons[0][b] = value;
    }
  }
}

void InputDevices::dropScript() {
  // The arguments go first and the environment last, so the environment is released only after the
  // thread that runs in it is gone.
  mappingArgs = ScriptObject();
  if (mappingScript) {
    // The thread's destructor unlinks it from the host and releases its VM thread.
    ScriptThread* script = mappingScript;
    // The member is cleared before the delete, so code reached from the thread's destructor finds
    // no script.
    mappingScript = nullptr;
    delete script;
  }
  mappingEnvironment = ScriptObject();
}

void InputDevices::loadScript(const char16_t* name, const ScriptObject& args) {
  dropScript();
  // Any earlier script is dropped first, so a null or empty name, or no host, leaves direct
  // filling in place.
  if (name == nullptr || name[0] == 0 || host == nullptr) return;
  // Held on the host's main VM: the value may come from an engine's script thread, and the
  // mapping script outlives engines.
  if (args.getVM()) mappingArgs = ScriptObject::fromHandle(host->vm.vm, args.getHandle());
  // The fresh environment receives the input-mapping natives before the thread loads the script
  // with the System and this object.
  mappingEnvironment = host->createEnvironment(nullptr);
  inputRegisterNatives(mappingEnvironment);
  mappingScript = new ScriptThread(host, mappingEnvironment);
  mappingScript->loadWithInit(name, system, this);
}

const InputButtonSource* InputDevices::deviceSource(int32_t device) const {
  // 0 and below select the keyboard, 1 selects pads[0], 4 selects pads[3], and 5 or more gives
  // null.
  if (device <= 0) return keyboard.user ? &keyboard : nullptr;
  if (device > static_cast<int32_t>(kSlots)) return nullptr;
  const InputButtonSource& pad = pads[device - 1];
  return pad.user ? &pad : nullptr;
}

int32_t InputDevices::deviceType(int32_t device) const {
  if (!deviceSource(device)) return -1;
  // -1 covers both a device number out of range and a device that is not open.
  return device <= 0 ? keyboardType : padTypes[device - 1];
}
