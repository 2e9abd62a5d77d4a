// DirectInput 8 stand-in: the keyboard and game pads, injected by tests or live through SDL2.
//
// The keyboard is a 256-byte key state (bit 7 = down). Pads are described by an instance identifier,
// a product name, their objects (axes, hats, buttons) and per-axis ranges, and read a joystick state.
// Creation, cooperative level, acquire and the capability/object queries can be made to fail per device.
//
// Two sources feed them. Tests inject key states and described pads (the calls below). While SDL's
// video subsystem runs (a window), a person's input is live beside that: the keyboard state also holds
// the keys SDL's events pressed (SdlWindows.h), and every joystick or game controller SDL sees is a pad,
// listed after the injected ones. A live pad's instance identifier derives from SDL's joystick GUID and
// its ordinal among attached pads with that GUID, so it is the same in every run; its objects are SDL's
// axes (X, Y, Z, Rx, Ry, Rz, then two sliders), hats (POVs) and buttons, or, for a game controller, the
// sticks on X/Y and Rx/Ry, the triggers on Z and Rz, the d-pad as POV 0 and the buttons A, B, X, Y,
// shoulders, back, start, stick presses, guide and the rest. Axes range from 0 to 65535. Pads plugged in
// or out appear or vanish at the next enumeration; a device made for an unplugged pad reads nothing
// (DIERR_INPUTLOST) until the pad is back.
//
// A third source is an input script: a text file named by TALVERIN_INPUT_SCRIPT (read when DirectInput
// is first created in the process) or handed over by a test (directInputLoadScript). It plays timed key
// and pad events, one a line; blank lines and lines starting with '#' are skipped:
//   <frame> key <code or name> down|up          e.g. "12 key Right down", "40 key 0xCD up"
//   <frame> pad <n> button <b> down|up          n 0 to 3, b 0 to 31
//   <frame> pad <n> axis <X|Y|Z|Rx|Ry|Rz> <v>   v 0 to 65535 (the scripted pads' range; 32767 centred)
// A key is a code (decimal or 0x hexadecimal, 1 to 255; a word starting with a digit is always a
// code) or its name as GetKeyName reports it ("Up", "Left", "Z", "Enter", "Right Shift", ...; any case).
// Frames and values are decimal or 0x hexadecimal. The frame is the count of keyboard state reads
// made before: the program reads the keyboard once a frame, so frame 0 is the program's first frame.
// The events of frame f take effect as the keyboard is read for the f-th time (counted from 0), and
// a pad read between two keyboard reads sees the events of the frame about to be read; lines of one
// frame take effect in file order, and the lines need not be in frame order. A state set stays until
// a later line changes it (a key held across frames is one "down" and one "up"). Counting keyboard
// reads, not time, makes a script play the same on any machine and clock. Each pad the script names
// is a scripted pad: the script attaches pads 0 to the highest n it names, when it is read, as
// injected pads named "Scripted pad <n>" (axes X, Y, Z, Rx, Ry, Rz from 0 to 65535, centred, and 32
// buttons), listed after the pads injected before and before the live ones. A bad line is logged once on the debugger output with its line number and skipped; the
// rest of the script plays. A file that cannot be read (or is over 16 MiB) is logged and nothing is
// scripted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Window.h"

namespace platform {

// A 16-byte identifier handled as four 32-bit words, as the callers compare and print it.
struct GUID {
  uint32_t words[4] = {0, 0, 0, 0};
  bool operator==(const GUID&) const = default;
};

using HRESULT = int32_t;
constexpr HRESULT DI_OK = 0;
constexpr HRESULT DI_NOEFFECT = 1;
constexpr HRESULT DIERR_GENERIC = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DIERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
constexpr HRESULT DIERR_DEVICENOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT DIERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
inline bool diSucceeded(HRESULT r) { return r >= 0; }

constexpr uint32_t DISCL_EXCLUSIVE = 0x1, DISCL_NONEXCLUSIVE = 0x2, DISCL_FOREGROUND = 0x4,
                   DISCL_BACKGROUND = 0x8;

// The standard joystick state (80 bytes as the device delivers it).
struct DIJOYSTATE {
  int32_t lX = 0, lY = 0, lZ = 0, lRx = 0, lRy = 0, lRz = 0;
  int32_t rglSlider[2] = {0, 0};
  uint32_t rgdwPOV[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint8_t rgbButtons[32] = {};
};
static_assert(sizeof(DIJOYSTATE) == 80);
constexpr uint32_t kKeyboardStateSize = 256;
constexpr uint32_t kJoystickStateSize = 80;

// Byte offsets of the axis fields in the joystick state (the range property is addressed by them).
constexpr uint32_t DIJOFS_X = 0, DIJOFS_Y = 4, DIJOFS_Z = 8, DIJOFS_RX = 12, DIJOFS_RY = 16, DIJOFS_RZ = 20;

enum class DataFormat { kKeyboard, kJoystick };

// Object kinds a pad reports through EnumObjects (the object-type GUIDs of the platform).
enum class ObjectKind { kXAxis, kYAxis, kZAxis, kRxAxis, kRyAxis, kRzAxis, kSlider, kPov, kButton, kKey };

struct DIDEVICEINSTANCEW {
  GUID guidInstance;
  GUID guidProduct;
  uint32_t dwDevType = 0;
  char16_t tszInstanceName[260] = {};
  char16_t tszProductName[260] = {};
};

struct DIDEVCAPS {
  uint32_t dwFlags = 0;
  uint32_t dwDevType = 0;
  uint32_t dwAxes = 0, dwButtons = 0, dwPOVs = 0;
};

// Key codes used by the callers (the platform's scan-code numbering).
constexpr uint32_t DIK_ESCAPE = 0x01, DIK_RETURN = 0x1C, DIK_LCONTROL = 0x1D, DIK_LSHIFT = 0x2A, DIK_Z = 0x2C,
                   DIK_X = 0x2D, DIK_C = 0x2E, DIK_V = 0x2F, DIK_SPACE = 0x39, DIK_UP = 0xC8, DIK_LEFT = 0xCB,
                   DIK_RIGHT = 0xCD, DIK_DOWN = 0xD0;

// The keyboard's fixed instance identifier.
inline constexpr GUID GUID_SysKeyboard{{0x6F1D2B61u, 0x11CFD5A0u, 0x4500BFC7u, 0x00005354u}};

class DirectInputDevice {
 public:
  virtual ~DirectInputDevice() = default;
  virtual HRESULT SetDataFormat(DataFormat format) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, uint32_t flags) = 0;
  virtual HRESULT Acquire() = 0;
  virtual HRESULT Unacquire() = 0;
  virtual HRESULT Poll() = 0;
  virtual HRESULT GetDeviceState(uint32_t size, void* data) = 0;
  virtual HRESULT GetCapabilities(DIDEVCAPS* caps) = 0;
  // Calls back once per object, in the pad's object order; stops when the callback returns false.
  virtual HRESULT EnumObjects(bool (*callback)(ObjectKind kind, void* user), void* user) = 0;
  // DIPROP_RANGE of the axis at the joystick-state offset.
  virtual HRESULT GetRange(uint32_t offset, int32_t* minimum, int32_t* maximum) = 0;
  // DIPROP_KEYNAME of a key (keyboard only); fails for keys without a name.
  virtual HRESULT GetKeyName(uint32_t key, char16_t* name, uint32_t capacity) = 0;
  virtual uint32_t Release() = 0;
};

class DirectInput8 {
 public:
  virtual ~DirectInput8() = default;
  virtual HRESULT CreateDevice(const GUID& instance, DirectInputDevice** device) = 0;
  // The attached game controllers, in attachment order; stops when the callback returns false.
  virtual HRESULT EnumGameControllers(bool (*callback)(const DIDEVICEINSTANCEW* instance, void* user),
                                      void* user) = 0;
  virtual uint32_t Release() = 0;
};

// DirectInput8Create: null while a test has made DirectInput unavailable.
DirectInput8* directInput8Create();

// ---- Test controls ----

struct PadAxisRange {
  bool readable = true;
  int32_t minimum = 0;
  int32_t maximum = 65535;
};

struct PadDesc {
  GUID instance;
  std::u16string productName;
  std::vector<ObjectKind> objects;
  PadAxisRange ranges[6];  // X, Y, Z, Rx, Ry, Rz
};

enum class DeviceFailure : uint32_t {
  kNone = 0,
  kCreate = 1,
  kCooperativeLevel = 2,
  kAcquire = 4,
  kCapabilities = 8,
  kObjects = 16,
  kState = 32,
};

void directInputSetAvailable(bool available);
// Attaches a pad; its state starts centred (hats 0xFFFFFFFF, axes at the middle of their ranges).
void directInputAddPad(const PadDesc& pad);
void directInputSetPadState(const GUID& instance, const DIJOYSTATE& state);
void directInputSetKeyboardState(const uint8_t* state256);
void directInputSetKey(uint32_t key, bool down);
// Failures (a DeviceFailure bit set) for the keyboard (GUID_SysKeyboard) or a pad.
void directInputSetFailures(const GUID& instance, uint32_t failures);
// Overrides (or, with null, removes) the name of a key.
void directInputSetKeyName(uint32_t key, const char16_t* name);
// The last cooperative level set on the device (window and flags); false when none was set.
bool directInputCooperation(const GUID& instance, HWND* window, uint32_t* flags);
// Devices created and not yet released.
uint32_t directInputLiveDevices();
// Forgets pads, failures, key states and name overrides; DirectInput becomes available again.
// The input script is dropped too and the keyboard read count starts again from 0.
void directInputResetForTests();

// Reads an input script file (the format above) as TALVERIN_INPUT_SCRIPT does, replacing any script
// played so far and starting the keyboard read count from 0; false when the file cannot be read.
bool directInputLoadScript(const std::string& path);
// The keyboard state reads made since the script was loaded (the script's current frame).
uint64_t directInputScriptFrame();

}  // namespace platform
