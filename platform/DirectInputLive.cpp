// The live pads: every joystick or game controller SDL sees while its video runs, read as pads.
#include <SDL2/SDL.h>

#include <cstring>

#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/DirectInputState.h"
#include "platform/SdlWindows.h"

namespace platform::dinput {

// ---- Live pads: what SDL sees, while its video runs ----

// The instance identifier of a live pad: the same pad model plugged in as the n-th of its kind gets
// the same identifier in every run, so the mapping the profile keeps for it is found again.
// FNV-1a over SDL's GUID and that ordinal, from two starting values, gives the 128 bits.
GUID liveGuid(const SDL_JoystickGUID& sdlGuid, uint32_t ordinal) {
  uint8_t bytes[20];
  std::memcpy(bytes, sdlGuid.data, 16);
  for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<uint8_t>(ordinal >> (8 * i));
  auto fnv = [&](uint64_t h) {
    for (uint8_t b : bytes) {
      h ^= b;
      h *= 0x100000001B3ull;
    }
    return h;
  };
  const uint64_t a = fnv(0xCBF29CE484222325ull);
  const uint64_t b = fnv(0x84222325CBF29CE4ull);
  return GUID{{static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(b),
               static_cast<uint32_t>(b >> 32)}};
}

// A hat as the joystick state reports it: hundredths of a degree clockwise from up, or centred.
uint32_t povOf(uint8_t hat) {
  switch (hat) {
    case SDL_HAT_UP:
      return 0;
    case SDL_HAT_RIGHTUP:
      return 4500;
    case SDL_HAT_RIGHT:
      return 9000;
    case SDL_HAT_RIGHTDOWN:
      return 13500;
    case SDL_HAT_DOWN:
      return 18000;
    case SDL_HAT_LEFTDOWN:
      return 22500;
    case SDL_HAT_LEFT:
      return 27000;
    case SDL_HAT_LEFTUP:
      return 31500;
    default:
      return 0xFFFFFFFFu;  // centred, or opposite directions at once
  }
}

// SDL's axes run from -32768 to 32767; the joystick state's default range is 0 to 65535.
int32_t axisValue(int16_t value) { return static_cast<int32_t>(value) + 32768; }

// A game controller's buttons in the order the platform's pads number theirs.
constexpr SDL_GameControllerButton kControllerButtons[] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_GUIDE,
    SDL_CONTROLLER_BUTTON_MISC1,
    SDL_CONTROLLER_BUTTON_PADDLE1,
    SDL_CONTROLLER_BUTTON_PADDLE2,
    SDL_CONTROLLER_BUTTON_PADDLE3,
    SDL_CONTROLLER_BUTTON_PADDLE4,
    SDL_CONTROLLER_BUTTON_TOUCHPAD,
};
// Its sticks on X/Y and Rx/Ry, its triggers on Z and Rz: a trigger at rest sits at the centre of its
// axis (SDL reports 0 to 32767), so only the positive direction of Z or Rz ever presses.
constexpr SDL_GameControllerAxis kControllerAxes[6] = {
    SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,  SDL_CONTROLLER_AXIS_TRIGGERLEFT,
    SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
};
constexpr ObjectKind kAxisKinds[8] = {ObjectKind::kXAxis,  ObjectKind::kYAxis,  ObjectKind::kZAxis,
                                      ObjectKind::kRxAxis, ObjectKind::kRyAxis, ObjectKind::kRzAxis,
                                      ObjectKind::kSlider, ObjectKind::kSlider};

// Opens the pad at SDL's device index and describes it; false when SDL cannot open it (the pad is
// then left out, as a device that cannot be created is).
bool openLive(int index, PadRecord* record) {
  LiveSource& src = record->source;
  src.id = SDL_JoystickGetDeviceInstanceID(index);
  src.sdlGuid = SDL_JoystickGetDeviceGUID(index);
  const char* name = nullptr;
  if (SDL_IsGameController(index)) {
    SDL_GameController* c = SDL_GameControllerOpen(index);
    if (c == nullptr) return false;
    src.controller = true;
    name = SDL_GameControllerName(c);
    for (int i = 0; i < 6; ++i)
      if (SDL_GameControllerHasAxis(c, kControllerAxes[i])) src.axes[i] = kControllerAxes[i];
    for (SDL_GameControllerButton b : {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                       SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT})
      if (SDL_GameControllerHasButton(c, b)) src.hats = 1;
    for (SDL_GameControllerButton b : kControllerButtons)
      if (SDL_GameControllerHasButton(c, b)) src.buttons.push_back(b);
  } else {
    SDL_Joystick* j = SDL_JoystickOpen(index);
    if (j == nullptr) return false;
    name = SDL_JoystickName(j);
    const int axes = std::clamp(SDL_JoystickNumAxes(j), 0, 8);
    for (int i = 0; i < axes; ++i) src.axes[i] = i;
    src.hats = std::clamp(SDL_JoystickNumHats(j), 0, 4);
    const int buttons = std::clamp(SDL_JoystickNumButtons(j), 0, 32);
    for (int i = 0; i < buttons; ++i) src.buttons.push_back(i);
  }
  PadDesc& desc = record->desc;
  desc.productName = utf8ToUtf16(name != nullptr ? name : "");
  for (int i = 0; i < 8; ++i)
    if (src.axes[i] >= 0) desc.objects.push_back(kAxisKinds[i]);
  for (int i = 0; i < src.hats; ++i) desc.objects.push_back(ObjectKind::kPov);
  for (size_t i = 0; i < src.buttons.size(); ++i) desc.objects.push_back(ObjectKind::kButton);
  for (int i = 0; i < 6; ++i) desc.ranges[i] = PadAxisRange{src.axes[i] >= 0, 0, 65535};
  return true;
}

void closeLive(const LiveSource& src) {
  if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return;  // SDL_Quit already closed everything
  if (src.controller) {
    if (SDL_GameController* c = SDL_GameControllerFromInstanceID(src.id)) SDL_GameControllerClose(c);
  } else if (SDL_Joystick* j = SDL_JoystickFromInstanceID(src.id)) {
    SDL_JoystickClose(j);
  }
}

bool liveAttached(const LiveSource& src) {
  if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return false;
  SDL_Joystick* j = SDL_JoystickFromInstanceID(src.id);
  return j != nullptr && SDL_JoystickGetAttached(j);
}

// Reads the pad into a joystick state; false once it has been unplugged.
bool readLive(const LiveSource& src, DIJOYSTATE* out) {
  if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return false;
  DIJOYSTATE s;
  int32_t* fields[8] = {&s.lX, &s.lY, &s.lZ, &s.lRx, &s.lRy, &s.lRz, &s.rglSlider[0], &s.rglSlider[1]};
  if (src.controller) {
    SDL_GameController* c = SDL_GameControllerFromInstanceID(src.id);
    if (c == nullptr || !SDL_GameControllerGetAttached(c)) return false;
    for (int i = 0; i < 6; ++i)
      if (src.axes[i] >= 0)
        *fields[i] =
            axisValue(SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(src.axes[i])));
    if (src.hats > 0) {
      uint8_t hat = 0;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP)) hat |= SDL_HAT_UP;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) hat |= SDL_HAT_DOWN;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) hat |= SDL_HAT_LEFT;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) hat |= SDL_HAT_RIGHT;
      s.rgdwPOV[0] = povOf(hat);
    }
    for (size_t i = 0; i < src.buttons.size(); ++i)
      if (SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(src.buttons[i])))
        s.rgbButtons[i] = 0x80;
  } else {
    SDL_Joystick* j = SDL_JoystickFromInstanceID(src.id);
    if (j == nullptr || !SDL_JoystickGetAttached(j)) return false;
    for (int i = 0; i < 8; ++i)
      if (src.axes[i] >= 0) *fields[i] = axisValue(SDL_JoystickGetAxis(j, src.axes[i]));
    for (int i = 0; i < src.hats; ++i) s.rgdwPOV[i] = povOf(SDL_JoystickGetHat(j, i));
    for (size_t i = 0; i < src.buttons.size(); ++i)
      if (SDL_JoystickGetButton(j, src.buttons[i])) s.rgbButtons[i] = 0x80;
  }
  *out = s;
  return true;
}

// Says which pad came or went, with its identifier as the profile writes it, so that a person can
// find their pad's entry there.
void reportLivePad(const PadRecord& pad, bool attached) {
  char id[64];
  const uint32_t* w = pad.desc.instance.words;
  std::snprintf(id, sizeof(id), "%x_%x_%x_%x", w[0], w[1], w[2], w[3]);
  debugOutput(u"[DirectInput] pad \"" + pad.desc.productName +
              (attached ? u"\" attached as " : u"\" detached: ") + utf8ToUtf16(id) + u"\n");
}

void forgetLivePads() {
  auto& pads = state().pads;
  for (auto it = pads.begin(); it != pads.end();) {
    if (it->live) {
      closeLive(it->source);
      it = pads.erase(it);
    } else {
      ++it;
    }
  }
}

// Brings the live pads up to date with what SDL sees: pads unplugged are forgotten, pads plugged in
// are opened and described. Without SDL's video every live pad goes, and the controller subsystem
// this module started is shut down again. Called with the state's mutex held.
void refreshLivePads(bool detect) {
  State& st = state();
  if (!sdlInputLive()) {
    forgetLivePads();
    if (st.ownsControllerSubsystem && SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0)
      SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    st.ownsControllerSubsystem = false;
    return;
  }
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) {
    forgetLivePads();  // whoever ran the subsystem shut it down: every handle is gone
    st.ownsControllerSubsystem = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (!st.ownsControllerSubsystem) return;
  }
  if (detect) SDL_JoystickUpdate();  // hot-plug detection runs here
  const int count = std::max(SDL_NumJoysticks(), 0);
  std::vector<SDL_JoystickID> present;
  for (int i = 0; i < count; ++i) present.push_back(SDL_JoystickGetDeviceInstanceID(i));
  for (auto it = st.pads.begin(); it != st.pads.end();) {
    if (it->live && std::find(present.begin(), present.end(), it->source.id) == present.end()) {
      reportLivePad(*it, false);
      closeLive(it->source);
      it = st.pads.erase(it);
    } else {
      ++it;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (present[i] < 0) continue;
    const bool known = std::any_of(st.pads.begin(), st.pads.end(),
                                   [&](const PadRecord& p) { return p.live && p.source.id == present[i]; });
    if (known) continue;
    PadRecord record;
    record.live = true;
    if (!openLive(i, &record)) continue;
    // The lowest ordinal no attached pad of the same kind holds: a second identical pad keeps its
    // identifier while the first one is unplugged and plugged in again.
    uint32_t ordinal = 0;
    for (bool taken = true; taken;) {
      taken = std::any_of(st.pads.begin(), st.pads.end(), [&](const PadRecord& p) {
        return p.live && p.source.ordinal == ordinal &&
               std::memcmp(p.source.sdlGuid.data, record.source.sdlGuid.data, 16) == 0;
      });
      if (taken) ++ordinal;
    }
    record.source.ordinal = ordinal;
    record.desc.instance = liveGuid(record.source.sdlGuid, ordinal);
    reportLivePad(record, true);
    st.pads.push_back(record);
  }
}

}  // namespace platform::dinput
