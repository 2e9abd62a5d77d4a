/*
 * Implements the DirectInput interfaces over one shared State guarded by a mutex. Input creates
 * Device objects for the keyboard or a known pad and enumerates pads. Each Device answers from
 * that State under its lock: key state, pad state, ranges, key names and failure bits. The free
 * functions below are the test controls that fill the same State. A device must get SetDataFormat,
 * then Acquire, before GetDeviceState succeeds, and the script variable is read on the first
 * directInput8Create of the process.
 */
#include "platform/DirectInput.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/DirectInputState.h"
#include "platform/SdlWindows.h"

namespace platform {
namespace dinput {

// A function-local static, so the state is built on first use whatever the static initialisation
// order, and every Input, Device and test control shares it.
State& state() {
  static State s;
  return s;
}

// Names of the keys as a US keyboard layout reports them.
const char16_t* defaultKeyName(uint32_t key) {
  // Built once on the first call; a code absent from the map has no name and yields null, which
  // GetKeyName turns into DIERR_UNSUPPORTED.
  static const std::map<uint32_t, const char16_t*> names = {
      {0x01, u"Esc"},   {0x02, u"1"},     {0x03, u"2"},          {0x04, u"3"},         {0x05, u"4"},
      {0x06, u"5"},     {0x07, u"6"},     {0x08, u"7"},          {0x09, u"8"},         {0x0A, u"9"},
      {0x0B, u"0"},     {0x0C, u"-"},     {0x0D, u"="},          {0x0E, u"Backspace"}, {0x0F, u"Tab"},
      {0x10, u"Q"},     {0x11, u"W"},     {0x12, u"E"},          {0x13, u"R"},         {0x14, u"T"},
      {0x15, u"Y"},     {0x16, u"U"},     {0x17, u"I"},          {0x18, u"O"},         {0x19, u"P"},
      {0x1C, u"Enter"}, {0x1D, u"Ctrl"},  {0x1E, u"A"},          {0x1F, u"S"},         {0x20, u"D"},
      {0x21, u"F"},     {0x22, u"G"},     {0x23, u"H"},          {0x24, u"J"},         {0x25, u"K"},
      {0x26, u"L"},     {0x2A, u"Shift"}, {0x2C, u"Z"},          {0x2D, u"X"},         {0x2E, u"C"},
      {0x2F, u"V"},     {0x30, u"B"},     {0x31, u"N"},          {0x32, u"M"},         {0x36, u"Right Shift"},
      {0x38, u"Alt"},   {0x39, u"Space"}, {0x3B, u"F1"},         {0x3C, u"F2"},        {0x3D, u"F3"},
      {0x3E, u"F4"},    {0x3F, u"F5"},    {0x40, u"F6"},         {0x41, u"F7"},        {0x42, u"F8"},
      {0x43, u"F9"},    {0x44, u"F10"},   {0x9D, u"Right Ctrl"}, {0xC8, u"Up"},        {0xCB, u"Left"},
      {0xCD, u"Right"}, {0xD0, u"Down"},
  };
  auto it = names.find(key);
  return it == names.end() ? nullptr : it->second;
}

}  // namespace dinput

using namespace dinput;

namespace {

// The identifier as a vector key for the failure and cooperation tables.
std::vector<uint32_t> keyOf(const GUID& g) { return {g.words[0], g.words[1], g.words[2], g.words[3]}; }

// The device's failure bits, 0 when none were set; the caller holds the state mutex.
uint32_t failuresOf(const GUID& g) {
  auto it = state().failures.find(keyOf(g));
  return it == state().failures.end() ? 0 : it->second;
}

bool fails(const GUID& g, DeviceFailure f) { return (failuresOf(g) & static_cast<uint32_t>(f)) != 0; }

class Device final : public DirectInputDevice {
 public:
  // Only the identifier is kept and the pad is looked up again on each call, so a pad dropped from
  // the state makes later calls fail instead of leaving a dangling pointer.
  explicit Device(const GUID& instance) : instance_(instance) {}

  // Any format is accepted; GetDeviceState checks the buffer size against it.
  HRESULT SetDataFormat(DataFormat format) override {
    format_ = format;
    hasFormat_ = true;
    return DI_OK;
  }
  // Records the window and flags for directInputCooperation; a failing call leaves any earlier
  // record as it was.
  HRESULT SetCooperativeLevel(HWND window, uint32_t flags) override {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (fails(instance_, DeviceFailure::kCooperativeLevel)) return DIERR_GENERIC;
    state().cooperation[keyOf(instance_)] = {window, flags};
    return DI_OK;
  }
  HRESULT Acquire() override {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Acquire needs an earlier SetDataFormat.
    if (!hasFormat_ || fails(instance_, DeviceFailure::kAcquire)) return DIERR_NOTACQUIRED;
    if (!isKeyboard()) {
      // A live pad unplugged and plugged in again is a new SDL device with the same identifier.
      const PadRecord* pad = findPad();
      // When the pad is gone or its live source is no longer attached, the live pads are refreshed
      // and findPad is called again, since the refresh may change the pad list.
      if (pad == nullptr || (pad->live && !liveAttached(pad->source))) refreshLivePads(false);
      if (!findPad()) return DIERR_INPUTLOST;  // detached
    }
    // A second Acquire is not an error; it gives DI_NOEFFECT.
    const bool again = acquired_;
    acquired_ = true;
    return again ? DI_NOEFFECT : DI_OK;
  }
  HRESULT Unacquire() override {
    const bool was = acquired_;
    acquired_ = false;
    return was ? DI_OK : DI_NOEFFECT;
  }
  HRESULT Poll() override {
    if (!acquired_) return DIERR_NOTACQUIRED;
    std::lock_guard<std::mutex> lock(state().mutex);
    const PadRecord* pad = isKeyboard() ? nullptr : findPad();
    // Only a live pad is pumped, and only while SDL's joystick subsystem is up; an acquired device
    // always gets DI_NOEFFECT.
    if (pad != nullptr && pad->live && SDL_WasInit(SDL_INIT_JOYSTICK) != 0) SDL_JoystickUpdate();
    return DI_NOEFFECT;
  }
  HRESULT GetDeviceState(uint32_t size, void* data) override {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!acquired_) return DIERR_NOTACQUIRED;
    if (fails(instance_, DeviceFailure::kState)) return DIERR_INPUTLOST;
    // Pending script events play before any read, so a pad read between keyboard reads sees the
    // frame about to be read.
    playScript();
    if (format_ == DataFormat::kKeyboard) {
      if (size != kKeyboardStateSize || !data) return DIERR_INVALIDPARAM;
      // Counted after playScript: the first read plays frame 0 and leaves the count at 1.
      ++state().keyboardReads;  // the script's next frame
      std::memcpy(data, state().keys, kKeyboardStateSize);
      // The injected keys are copied first, then SDL's pressed keys are added to the same buffer.
      sdlKeyboardState(static_cast<uint8_t*>(data));  // a person's keys beside the injected ones
      return DI_OK;
    }
    if (size != kJoystickStateSize || !data) return DIERR_INVALIDPARAM;
    PadRecord* pad = findPad();
    if (!pad) return DIERR_INPUTLOST;
    // An injected pad returns its stored state; a live pad's state is read from SDL first, and a
    // failed read counts as lost input.
    if (pad->live && !readLive(pad->source, &pad->state)) return DIERR_INPUTLOST;
    std::memcpy(data, &pad->state, kJoystickStateSize);
    return DI_OK;
  }
  HRESULT GetCapabilities(DIDEVCAPS* caps) override {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!caps || fails(instance_, DeviceFailure::kCapabilities)) return DIERR_GENERIC;
    *caps = {};
    // Buttons and POVs are counted apart and every other kind except keys counts as an axis,
    // sliders included; the keyboard has no pad record and reports all zeros.
    if (const PadRecord* pad = findPad()) {
      for (ObjectKind k : pad->desc.objects) {
        if (k == ObjectKind::kButton)
          ++caps->dwButtons;
        else if (k == ObjectKind::kPov)
          ++caps->dwPOVs;
        else if (k != ObjectKind::kKey)
          ++caps->dwAxes;
      }
    }
    return DI_OK;
  }
  HRESULT EnumObjects(bool (*callback)(ObjectKind, void*), void* user) override {
    // The objects are copied under the lock and the callback runs after it is released, so a
    // callback can call back into DirectInput without blocking on the mutex.
    std::vector<ObjectKind> objects;
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      if (fails(instance_, DeviceFailure::kObjects)) return DIERR_GENERIC;
      if (const PadRecord* pad = findPad()) objects = pad->desc.objects;
    }
    for (ObjectKind k : objects)
      if (!callback(k, user)) break;
    return DI_OK;
  }
  HRESULT GetRange(uint32_t offset, int32_t* minimum, int32_t* maximum) override {
    std::lock_guard<std::mutex> lock(state().mutex);
    const PadRecord* pad = findPad();
    // Only the six axis offsets pass: offset 8 gives axis 2 (Z); an offset past DIJOFS_RZ or not a
    // multiple of 4 fails.
    if (!pad || offset % 4 != 0 || offset > DIJOFS_RZ) return DIERR_UNSUPPORTED;
    const uint32_t axis = offset / 4;
    bool present = false;
    // The axis index matches ObjectKind's numbering (kXAxis 0 to kRzAxis 5), so the pad must list
    // that axis among its objects.
    for (ObjectKind k : pad->desc.objects)
      if (static_cast<uint32_t>(k) == axis) present = true;
    const PadAxisRange& r = pad->desc.ranges[axis];
    if (!present || !r.readable) return DIERR_UNSUPPORTED;
    *minimum = r.minimum;
    *maximum = r.maximum;
    return DI_OK;
  }
  HRESULT GetKeyName(uint32_t key, char16_t* name, uint32_t capacity) override {
    std::lock_guard<std::mutex> lock(state().mutex);
    // A capacity of zero is rejected because the terminator needs room.
    if (!isKeyboard() || key >= kKeyboardStateSize || !name || capacity == 0) return DIERR_INVALIDPARAM;
    const char16_t* text = nullptr;
    // An override wins; a removed key has no name even when a default exists; otherwise the
    // default name is used.
    auto over = state().nameOverrides.find(key);
    if (over != state().nameOverrides.end())
      text = over->second.c_str();
    else if (!state().nameRemoved.count(key))
      text = defaultKeyName(key);
    if (!text) return DIERR_UNSUPPORTED;
    uint32_t i = 0;
    // At most capacity-1 characters are copied and the result is always terminated: with capacity
    // 4, "Space" becomes "Spa".
    for (; text[i] && i + 1 < capacity; ++i) name[i] = text[i];
    name[i] = 0;
    return DI_OK;
  }
  uint32_t Release() override {
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      // Keeps directInputLiveDevices in step; the object is deleted, so the caller must not touch
      // it after Release.
      --state().liveDevices;
    }
    delete this;
    return 0;
  }

 private:
  bool isKeyboard() const { return instance_ == GUID_SysKeyboard; }
  // Linear search by instance; the pointer points into the pads vector and holds only while the
  // vector is unchanged.
  PadRecord* findPad() const {
    for (PadRecord& p : state().pads)
      if (p.desc.instance == instance_) return &p;
    return nullptr;
  }

  GUID instance_;
  DataFormat format_ = DataFormat::kKeyboard;
  bool hasFormat_ = false;
  bool acquired_ = false;
};

class Input final : public DirectInput8 {
 public:
  // The out pointer is nulled before any failure return, so a caller never sees a stale device.
  HRESULT CreateDevice(const GUID& instance, DirectInputDevice** device) override {
    if (!device) return DIERR_INVALIDPARAM;
    *device = nullptr;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (fails(instance, DeviceFailure::kCreate)) return DIERR_GENERIC;
    // The live pads are refreshed first, so the lookup sees those attached now.
    refreshLivePads(false);
    bool known = instance == GUID_SysKeyboard;
    for (const PadRecord& p : state().pads)
      if (p.desc.instance == instance) known = true;
    if (!known) return DIERR_DEVICENOTREG;
    *device = new Device(instance);
    ++state().liveDevices;
    return DI_OK;
  }
  HRESULT EnumGameControllers(bool (*callback)(const DIDEVICEINSTANCEW*, void*), void* user) override {
    std::vector<DIDEVICEINSTANCEW> list;
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      refreshLivePads(true);  // pads plugged in or out since the last enumeration
      for (const PadRecord& p : state().pads) {
        DIDEVICEINSTANCEW d;
        d.guidInstance = p.desc.instance;
        // The product identifier repeats the instance identifier.
        d.guidProduct = p.desc.instance;
        // At most 259 characters are copied, so the zero-filled arrays keep a terminator; a longer
        // name is cut.
        const size_t n = std::min<size_t>(p.desc.productName.size(), 259);
        std::memcpy(d.tszProductName, p.desc.productName.data(), n * sizeof(char16_t));
        std::memcpy(d.tszInstanceName, p.desc.productName.data(), n * sizeof(char16_t));
        list.push_back(d);
      }
    }
    for (const DIDEVICEINSTANCEW& d : list)
      if (!callback(&d, user)) break;
    return DI_OK;
  }
  // Input keeps no state of its own; the devices it created live on after its Release.
  uint32_t Release() override {
    delete this;
    return 0;
  }
};

}  // namespace

DirectInput8* directInput8Create() {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // The script variable is read only once per process, even when this first creation then
    // returns null for unavailability.
    if (!state().scriptChecked) {
      state().scriptChecked = true;
      const char* path = std::getenv("TALVERIN_INPUT_SCRIPT");
      if (path != nullptr && path[0] != 0) loadScriptLocked(path);
    }
    if (!state().available) return nullptr;
  }
  return new Input;
}

void directInputSetAvailable(bool available) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().available = available;
}

void directInputAddPad(const PadDesc& pad) {
  std::lock_guard<std::mutex> lock(state().mutex);
  PadRecord record;
  record.desc = pad;
  // Each axis starts at the midpoint of its range, summed in 64 bits so extreme ranges cannot
  // overflow: 0 to 65535 gives 32767.
  int32_t* axes[6] = {&record.state.lX,  &record.state.lY,  &record.state.lZ,
                      &record.state.lRx, &record.state.lRy, &record.state.lRz};
  for (int i = 0; i < 6; ++i)
    *axes[i] =
        static_cast<int32_t>((static_cast<int64_t>(pad.ranges[i].minimum) + pad.ranges[i].maximum) / 2);
  state().pads.push_back(record);
}

void directInputSetPadState(const GUID& instance, const DIJOYSTATE& padState) {
  std::lock_guard<std::mutex> lock(state().mutex);
  // Live pads are skipped, since their state comes from SDL on each read; an unknown identifier
  // changes nothing.
  for (PadRecord& p : state().pads)
    if (p.desc.instance == instance && !p.live) p.state = padState;
}

void directInputSetKeyboardState(const uint8_t* state256) {
  std::lock_guard<std::mutex> lock(state().mutex);
  // The caller must pass 256 bytes.
  std::memcpy(state().keys, state256, kKeyboardStateSize);
}

void directInputSetKey(uint32_t key, bool down) {
  std::lock_guard<std::mutex> lock(state().mutex);
  // Codes of 256 and above are ignored; a down key stores only bit 7.
  if (key < kKeyboardStateSize) state().keys[key] = down ? 0x80 : 0;
}

void directInputSetFailures(const GUID& instance, uint32_t failures) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().failures[keyOf(instance)] = failures;
}

void directInputSetKeyName(uint32_t key, const char16_t* name) {
  std::lock_guard<std::mutex> lock(state().mutex);
  // An override and a removal exclude each other, so the last call for a key decides.
  if (name) {
    state().nameOverrides[key] = name;
    state().nameRemoved.erase(key);
  } else {
    state().nameOverrides.erase(key);
    state().nameRemoved[key] = true;
  }
}

bool directInputCooperation(const GUID& instance, HWND* window, uint32_t* flags) {
  std::lock_guard<std::mutex> lock(state().mutex);
  auto it = state().cooperation.find(keyOf(instance));
  if (it == state().cooperation.end()) return false;
  if (window) *window = it->second.window;
  if (flags) *flags = it->second.flags;
  return true;
}

uint32_t directInputLiveDevices() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().liveDevices;
}

// The live device count is left as it is, so devices still held keep being counted until released.
void directInputResetForTests() {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().available = true;
  forgetLivePads();
  state().pads.clear();
  std::memset(state().keys, 0, sizeof(state().keys));
  sdlReleaseKeys();
  state().failures.clear();
  state().cooperation.clear();
  state().nameOverrides.clear();
  state().nameRemoved.clear();
  state().script.clear();
  state().scriptNext = 0;
  state().keyboardReads = 0;
}

// Loading takes the lock here; directInput8Create calls the locked loader while it already holds
// the mutex.
bool directInputLoadScript(const std::string& path) {
  std::lock_guard<std::mutex> lock(state().mutex);
  return loadScriptLocked(path);
}

// The count keyboard reads have reached, which is the frame the next keyboard read will play.
uint64_t directInputScriptFrame() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().keyboardReads;
}

}  // namespace platform
