// The state that the DirectInput stand-in's three parts share: the devices (DirectInput.cpp), the live
// SDL pads (DirectInputLive.cpp) and the input script (DirectInputScript.cpp). Private to platform/.
#pragma once

#include <SDL2/SDL.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DirectInput.h"

namespace platform::dinput {

// A pad SDL sees. It stays open while it is attached, so that every device made for it reads it.
// Handles are looked up by SDL's instance id on each use: SDL_Quit frees them behind our back.
struct LiveSource {
  SDL_JoystickID id = -1;
  bool controller = false;  // read through SDL's game-controller layout
  SDL_JoystickGUID sdlGuid{};
  uint32_t ordinal = 0;                            // among the attached pads with the same SDL GUID
  int axes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // X, Y, Z, Rx, Ry, Rz, two sliders: the SDL axis
  int hats = 0;              // joystick: SDL hats 0.. ; controller: 1 when it has a d-pad
  std::vector<int> buttons;  // SDL button of each DirectInput button
};

struct PadRecord {
  PadDesc desc;
  DIJOYSTATE state;
  bool live = false;
  LiveSource source;
};

struct Cooperation {
  HWND window = nullptr;
  uint32_t flags = 0;
};

// One event of the input script: at a frame, a key, a pad button or a pad axis takes a value.
struct ScriptEvent {
  enum class Kind { kKey, kButton, kAxis };
  uint64_t frame = 0;
  Kind kind = Kind::kKey;
  uint32_t pad = 0;    // kButton, kAxis
  uint32_t index = 0;  // the key code, the button, or the axis (0 X .. 5 Rz)
  int32_t value = 0;   // kKey, kButton: 1 down, 0 up; kAxis: the axis value
};

struct State {
  std::mutex mutex;
  bool scriptChecked = false;  // TALVERIN_INPUT_SCRIPT looked at
  std::vector<ScriptEvent> script;
  size_t scriptNext = 0;
  uint64_t keyboardReads = 0;
  bool available = true;
  std::vector<PadRecord> pads;
  uint8_t keys[kKeyboardStateSize] = {};
  std::map<std::vector<uint32_t>, uint32_t> failures;
  std::map<std::vector<uint32_t>, Cooperation> cooperation;
  std::map<uint32_t, std::u16string> nameOverrides;
  std::map<uint32_t, bool> nameRemoved;
  uint32_t liveDevices = 0;
  bool ownsControllerSubsystem = false;
};

State& state();

// ---- Names of keys (DirectInput.cpp) ----
const char16_t* defaultKeyName(uint32_t key);

// ---- Live pads (DirectInputLive.cpp); called with the state's mutex held ----
bool liveAttached(const LiveSource& src);
bool readLive(const LiveSource& src, DIJOYSTATE* out);
void forgetLivePads();
void refreshLivePads(bool detect);

// ---- The input script (DirectInputScript.cpp); called with the state's mutex held ----
bool loadScriptLocked(const std::string& path);
void playScript();

}  // namespace platform::dinput
