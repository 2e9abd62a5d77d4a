// A person at the keyboard, played by SDL's dummy video driver and virtual joysticks: SDL events pushed
// into SDL's queue must come out of the stand-in's message pump and DirectInput as the real ones would.
#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/DirectInput.h"
#include "platform/SdlWindows.h"
#include "platform/Window.h"

namespace {

using namespace platform;

std::vector<MSG> g_seen;

LRESULT recordingProc(HWND w, uint32_t msg, WPARAM wp, LPARAM lp) {
  g_seen.push_back(MSG{w, msg, wp, lp});
  if (msg == WM_CLOSE) return 0;  // the program's own procedure keeps the window and notes the request
  return defWindowProc(w, msg, wp, lp);
}

std::u16string testClass() {
  std::string s = "SDL_INPUT_TEST_" + std::to_string(getpid());
  return std::u16string(s.begin(), s.end());
}

// SDL with the dummy drivers, one stand-in window tied to one SDL window.
struct SdlInput : ::testing::Test {
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // No window of the dummy driver ever holds SDL's keyboard focus, and SDL drops pad input while
    // its windows are unfocused; this lets the virtual pads through.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    windowResetForTests();
    directInputResetForTests();
    ASSERT_TRUE(registerClass(testClass().c_str(), recordingProc));
    window = createWindow(0, testClass().c_str(), u"game", WS_CAPTION, 0, 0, 640, 480, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    g_seen.clear();  // creation's own messages
    sdlWindow = SDL_CreateWindow("game", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdlWindow, nullptr) << SDL_GetError();
    sdlAttachWindow(SDL_GetWindowID(sdlWindow), window);
    input = directInput8Create();
    ASSERT_NE(input, nullptr);
  }
  void TearDown() override {
    if (input != nullptr) input->Release();
    EXPECT_EQ(directInputLiveDevices(), 0u);
    directInputResetForTests();
    if (sdlWindow != nullptr) {
      sdlDetachWindow(SDL_GetWindowID(sdlWindow));
      SDL_DestroyWindow(sdlWindow);
    }
    windowResetForTests();
    SDL_Quit();
  }

  // One frame of the program's message loop.
  void pump() {
    MSG m;
    while (peekMessage(&m, nullptr, 0, 0, PM_NOREMOVE)) {
      if (getMessage(&m, nullptr, 0, 0) > 0) dispatchMessage(&m);
    }
  }
  void pushWindowEvent(uint8_t kind, uint32_t windowId) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = windowId;
    e.window.event = kind;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  void pushKey(SDL_Scancode scancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(sdlWindow);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  std::vector<MSG> seen(uint32_t message) const {
    std::vector<MSG> out;
    for (const MSG& m : g_seen)
      if (m.message == message) out.push_back(m);
    return out;
  }
  // The keyboard as the input module reads it: acquire, poll, 256 bytes.
  std::vector<uint8_t> keyboardState() {
    DirectInputDevice* d = nullptr;
    EXPECT_EQ(input->CreateDevice(GUID_SysKeyboard, &d), DI_OK);
    std::vector<uint8_t> keys(256, 0xEE);
    if (d == nullptr) return keys;
    d->SetDataFormat(DataFormat::kKeyboard);
    EXPECT_TRUE(diSucceeded(d->Acquire()));
    EXPECT_TRUE(diSucceeded(d->Poll()));
    EXPECT_EQ(d->GetDeviceState(256, keys.data()), DI_OK);
    d->Release();
    return keys;
  }

  HWND window = nullptr;
  SDL_Window* sdlWindow = nullptr;
  DirectInput8* input = nullptr;
};

// ---- Window events ----

TEST_F(SdlInput, WindowEventsReachTheTiedWindowAsItsMessages) {
  const uint32_t id = SDL_GetWindowID(sdlWindow);

  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED, id);
  pump();
  ASSERT_EQ(seen(WM_ACTIVATEAPP).size(), 1u);
  EXPECT_EQ(seen(WM_ACTIVATEAPP)[0].wParam, 1u);
  EXPECT_EQ(getForegroundWindow(), window);
  EXPECT_EQ(getActiveWindow(), window);

  pushWindowEvent(SDL_WINDOWEVENT_MINIMIZED, id);
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST, id);
  pump();
  EXPECT_TRUE(isIconic(window));
  ASSERT_EQ(seen(WM_SIZE).size(), 1u);
  EXPECT_EQ(seen(WM_SIZE)[0].wParam, SIZE_MINIMIZED);
  ASSERT_EQ(seen(WM_ACTIVATEAPP).size(), 2u);
  EXPECT_EQ(seen(WM_ACTIVATEAPP)[1].wParam, 0u);
  EXPECT_EQ(getForegroundWindow(), nullptr);

  pushWindowEvent(SDL_WINDOWEVENT_RESTORED, id);
  pushWindowEvent(SDL_WINDOWEVENT_RESTORED, id);  // no change, no message
  pump();
  EXPECT_FALSE(isIconic(window));
  ASSERT_EQ(seen(WM_SIZE).size(), 2u);
  EXPECT_EQ(seen(WM_SIZE)[1].wParam, SIZE_RESTORED);
  RECT client;
  ASSERT_TRUE(getClientRect(window, &client));
  EXPECT_EQ(seen(WM_SIZE)[1].lParam, client.right | (client.bottom << 16));

  pushWindowEvent(SDL_WINDOWEVENT_CLOSE, id);
  pump();
  ASSERT_EQ(seen(WM_CLOSE).size(), 1u);
  EXPECT_EQ(seen(WM_CLOSE)[0].hwnd, window);
  EXPECT_TRUE(isWindow(window));  // a close request, not a destruction
}

TEST_F(SdlInput, EventsOfAnUntiedWindowAreDropped) {
  SDL_Window* other = SDL_CreateWindow("other", 0, 0, 32, 32, SDL_WINDOW_HIDDEN);
  ASSERT_NE(other, nullptr);
  pushWindowEvent(SDL_WINDOWEVENT_CLOSE, SDL_GetWindowID(other));
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED, SDL_GetWindowID(other));
  pump();
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(getForegroundWindow(), nullptr);
  SDL_DestroyWindow(other);
}

TEST_F(SdlInput, QuitAsksEachWindowToCloseOnce) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  pump();
  EXPECT_EQ(seen(WM_CLOSE).size(), 1u);

  // Closing the last window sends the close event and SDL_QUIT: one request, not two.
  g_seen.clear();
  pushWindowEvent(SDL_WINDOWEVENT_CLOSE, SDL_GetWindowID(sdlWindow));
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  pump();
  EXPECT_EQ(seen(WM_CLOSE).size(), 1u);
}

TEST_F(SdlInput, OnlyTheWindowsThreadTakesSdlEvents) {
  pushWindowEvent(SDL_WINDOWEVENT_CLOSE, SDL_GetWindowID(sdlWindow));
  std::thread other([] {
    MSG m;
    peekMessage(&m, nullptr, 0, 0, PM_REMOVE);
  });
  other.join();
  EXPECT_EQ(SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT), 1);
  pump();
  EXPECT_EQ(seen(WM_CLOSE).size(), 1u);
}

// ---- Keyboard ----

TEST_F(SdlInput, KeysTheProgramNamesHaveTheirScanCodes) {
  struct Case {
    SDL_Scancode scancode;
    uint32_t dik;
    uint32_t vk;
  };
  // The demo's and the stand-in's default keys, an extended key of each group, and the Windows keys
  // the window's hook filters.
  const Case cases[] = {
      {SDL_SCANCODE_UP, DIK_UP, 0x26},
      {SDL_SCANCODE_DOWN, DIK_DOWN, 0x28},
      {SDL_SCANCODE_LEFT, DIK_LEFT, 0x25},
      {SDL_SCANCODE_RIGHT, DIK_RIGHT, 0x27},
      {SDL_SCANCODE_Z, DIK_Z, 'Z'},
      {SDL_SCANCODE_X, DIK_X, 'X'},
      {SDL_SCANCODE_C, DIK_C, 'C'},
      {SDL_SCANCODE_V, DIK_V, 'V'},
      {SDL_SCANCODE_SPACE, DIK_SPACE, 0x20},
      {SDL_SCANCODE_RETURN, DIK_RETURN, 0x0D},
      {SDL_SCANCODE_ESCAPE, DIK_ESCAPE, 0x1B},
      {SDL_SCANCODE_LSHIFT, DIK_LSHIFT, 0xA0},
      {SDL_SCANCODE_LCTRL, DIK_LCONTROL, 0xA2},
      {SDL_SCANCODE_RCTRL, 0x9D, 0xA3},
      {SDL_SCANCODE_KP_ENTER, 0x9C, 0x0D},
      {SDL_SCANCODE_F1, 0x3B, 0x70},
      {SDL_SCANCODE_1, 0x02, '1'},
      {SDL_SCANCODE_0, 0x0B, '0'},
      {SDL_SCANCODE_INTERNATIONAL3, 0x7D, 0xDC},
      {SDL_SCANCODE_LGUI, 0xDB, VK_LWIN},
      {SDL_SCANCODE_RGUI, 0xDC, VK_RWIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sdlScancodeToDik(c.scancode), c.dik) << SDL_GetScancodeName(c.scancode);
    EXPECT_EQ(sdlScancodeToVirtualKey(c.scancode), c.vk) << SDL_GetScancodeName(c.scancode);
  }
  EXPECT_EQ(sdlScancodeToDik(SDL_SCANCODE_UNKNOWN), 0u);
  EXPECT_EQ(sdlScancodeToDik(-1), 0u);
  EXPECT_EQ(sdlScancodeToDik(SDL_NUM_SCANCODES), 0u);
  // No two keys share a scan code, except the two names of the key left of Enter.
  std::vector<uint32_t> codes;
  for (int s = 0; s < SDL_NUM_SCANCODES; ++s)
    if (s != SDL_SCANCODE_NONUSHASH && sdlScancodeToDik(s) != 0) codes.push_back(sdlScancodeToDik(s));
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
}

TEST_F(SdlInput, KeyEventsBecomeTheKeyboardStateAndKeyMessages) {
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED, SDL_GetWindowID(sdlWindow));
  directInputSetKey(DIK_SPACE, true);  // the injected source stays beside the live one
  pushKey(SDL_SCANCODE_Z, true);
  pushKey(SDL_SCANCODE_UP, true);
  pump();
  std::vector<uint8_t> keys = keyboardState();
  EXPECT_EQ(keys[DIK_Z], 0x80);
  EXPECT_EQ(keys[DIK_UP], 0x80);
  EXPECT_EQ(keys[DIK_SPACE], 0x80);
  EXPECT_EQ(keys[DIK_X], 0);
  ASSERT_EQ(seen(WM_KEYDOWN).size(), 2u);
  EXPECT_EQ(seen(WM_KEYDOWN)[0].wParam, WPARAM('Z'));
  EXPECT_EQ(seen(WM_KEYDOWN)[0].lParam, LPARAM(1 | (DIK_Z << 16)));
  EXPECT_EQ(seen(WM_KEYDOWN)[1].wParam, 0x26u);
  EXPECT_EQ(seen(WM_KEYDOWN)[1].lParam, LPARAM(1 | ((DIK_UP & 0x7F) << 16) | (1 << 24)));  // extended

  pushKey(SDL_SCANCODE_UP, true);  // held: the keyboard repeats it
  pump();
  ASSERT_EQ(seen(WM_KEYDOWN).size(), 3u);
  EXPECT_EQ(static_cast<uint32_t>(seen(WM_KEYDOWN)[2].lParam) >> 30, 1u);  // was down already

  pushKey(SDL_SCANCODE_Z, false);
  pushKey(SDL_SCANCODE_LSHIFT, true);
  pump();
  keys = keyboardState();
  EXPECT_EQ(keys[DIK_Z], 0);
  EXPECT_EQ(keys[DIK_UP], 0x80);
  EXPECT_EQ(keys[DIK_LSHIFT], 0x80);
  ASSERT_EQ(seen(WM_KEYUP).size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(seen(WM_KEYUP)[0].lParam) >> 30, 3u);  // was down, going up
  EXPECT_EQ(seen(WM_KEYDOWN).back().wParam, 0x10u);                      // VK_SHIFT in messages

  // SDL sends no key-up to a window that lost focus: nothing may stay held.
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST, SDL_GetWindowID(sdlWindow));
  pump();
  keys = keyboardState();
  EXPECT_EQ(keys[DIK_UP], 0);
  EXPECT_EQ(keys[DIK_LSHIFT], 0);
  EXPECT_EQ(keys[DIK_SPACE], 0x80);  // the injected key is the test's to release
}

TEST_F(SdlInput, KeysPassTheLowLevelHooks) {
  static std::vector<KBDLLHOOKSTRUCT> hooked;
  hooked.clear();
  // The main window's filter: the Windows keys are swallowed.
  HHOOK hook = setWindowsHookEx(
      WH_KEYBOARD_LL,
      [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
        hooked.push_back(*k);
        if (code == HC_ACTION && (wp == WM_KEYDOWN || wp == WM_KEYUP) &&
            (k->vkCode == VK_LWIN || k->vkCode == VK_RWIN))
          return 1;
        return callNextHookEx(nullptr, code, wp, lp);
      },
      nullptr, 0);
  ASSERT_NE(hook, nullptr);
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED, SDL_GetWindowID(sdlWindow));
  pushKey(SDL_SCANCODE_LGUI, true);
  pushKey(SDL_SCANCODE_RIGHT, true);
  pump();
  ASSERT_EQ(hooked.size(), 2u);
  EXPECT_EQ(hooked[0].vkCode, VK_LWIN);
  EXPECT_EQ(hooked[1].vkCode, 0x27u);
  EXPECT_EQ(hooked[1].scanCode, DIK_RIGHT & 0x7Fu);
  EXPECT_EQ(hooked[1].flags, LLKHF_EXTENDED);
  ASSERT_EQ(seen(WM_KEYDOWN).size(), 1u);  // the swallowed key reaches no window
  EXPECT_EQ(seen(WM_KEYDOWN)[0].wParam, 0x27u);
  const std::vector<uint8_t> keys = keyboardState();
  EXPECT_EQ(keys[0xDB], 0);  // nor the keyboard state
  EXPECT_EQ(keys[DIK_RIGHT], 0x80);
  unhookWindowsHookEx(hook);
}

TEST_F(SdlInput, TheLiveKeyboardEndsWithSdlsVideo) {
  pushKey(SDL_SCANCODE_X, true);
  pump();
  EXPECT_EQ(keyboardState()[DIK_X], 0x80);
  sdlDetachWindow(SDL_GetWindowID(sdlWindow));
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  EXPECT_FALSE(sdlInputLive());
  EXPECT_EQ(keyboardState()[DIK_X], 0);
  sdlWindow = nullptr;  // gone with the subsystem
}

// ---- Pads ----

struct Listed {
  GUID instance;
  std::u16string name;
};

std::vector<Listed> enumerate(DirectInput8* input) {
  std::vector<Listed> out;
  input->EnumGameControllers(
      [](const DIDEVICEINSTANCEW* d, void* user) {
        static_cast<std::vector<Listed>*>(user)->push_back({d->guidInstance, d->tszProductName});
        return true;
      },
      &out);
  return out;
}

int attachStick(const char* name, int axes, int buttons, int hats) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = static_cast<Uint16>(axes);
  desc.nbuttons = static_cast<Uint16>(buttons);
  desc.nhats = static_cast<Uint16>(hats);
  desc.name = name;
  return SDL_JoystickAttachVirtualEx(&desc);
}

// The index SDL gives the virtual pad that has this name.
SDL_Joystick* openedByName(const char* name) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (std::string(SDL_JoystickNameForIndex(i)) == name)
      return SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
  }
  return nullptr;
}

DirectInputDevice* openPad(DirectInput8* input, const GUID& instance) {
  DirectInputDevice* d = nullptr;
  EXPECT_EQ(input->CreateDevice(instance, &d), DI_OK);
  if (d == nullptr) return nullptr;
  EXPECT_EQ(d->SetDataFormat(DataFormat::kJoystick), DI_OK);
  EXPECT_EQ(d->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  return d;
}

bool readPad(DirectInputDevice* d, DIJOYSTATE* s) {
  return diSucceeded(d->Acquire()) && diSucceeded(d->Poll()) &&
         d->GetDeviceState(kJoystickStateSize, s) == DI_OK;
}

TEST_F(SdlInput, AJoystickIsAPadWithItsObjectsRangesAndState) {
  PadDesc injected;
  injected.instance = GUID{{1, 2, 3, 4}};
  injected.productName = u"Injected";
  directInputAddPad(injected);
  ASSERT_GE(attachStick("Arcade Stick", 3, 4, 1), 0) << SDL_GetError();

  std::vector<std::string> lines;
  DebugOutputSink previous = setDebugOutputSink([&](std::string_view text) { lines.emplace_back(text); });
  const std::vector<Listed> pads = enumerate(input);
  setDebugOutputSink(previous);
  ASSERT_EQ(pads.size(), 2u);
  EXPECT_EQ(pads[0].name, u"Injected");  // the injected source stays
  EXPECT_EQ(pads[1].name, u"Arcade Stick");
  EXPECT_NE(pads[1].instance, GUID{});
  EXPECT_NE(pads[1].instance, GUID_SysKeyboard);
  // The identifier as the profile writes it, for a person looking for their pad.
  char id[64];
  const uint32_t* w = pads[1].instance.words;
  std::snprintf(id, sizeof(id), "%x_%x_%x_%x", w[0], w[1], w[2], w[3]);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string("[DirectInput] pad \"Arcade Stick\" attached as ") + id + "\n");

  DirectInputDevice* d = openPad(input, pads[1].instance);
  ASSERT_NE(d, nullptr);
  DIDEVCAPS caps;
  ASSERT_EQ(d->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(caps.dwAxes, 3u);
  EXPECT_EQ(caps.dwButtons, 4u);
  EXPECT_EQ(caps.dwPOVs, 1u);
  std::vector<ObjectKind> objects;
  d->EnumObjects(
      [](ObjectKind k, void* u) {
        static_cast<std::vector<ObjectKind>*>(u)->push_back(k);
        return true;
      },
      &objects);
  const std::vector<ObjectKind> expected = {ObjectKind::kXAxis,  ObjectKind::kYAxis,  ObjectKind::kZAxis,
                                            ObjectKind::kPov,    ObjectKind::kButton, ObjectKind::kButton,
                                            ObjectKind::kButton, ObjectKind::kButton};
  EXPECT_EQ(objects, expected);
  int32_t lo = -1, hi = -1;
  ASSERT_EQ(d->GetRange(DIJOFS_Y, &lo, &hi), DI_OK);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 65535);
  EXPECT_LT(d->GetRange(DIJOFS_RX, &lo, &hi), 0);  // the stick has no fourth axis

  SDL_Joystick* stick = openedByName("Arcade Stick");
  ASSERT_NE(stick, nullptr);
  struct Step {
    int16_t x, y;
    uint8_t hat;
    bool button2;
    int32_t lX, lY;
    uint32_t pov;
  };
  const Step steps[] = {
      {0, 0, SDL_HAT_CENTERED, false, 32768, 32768, 0xFFFFFFFFu},
      {32767, -32768, SDL_HAT_UP, true, 65535, 0, 0},
      {-3277, 16384, SDL_HAT_RIGHTUP, false, 29491, 49152, 4500},
      {0, 0, SDL_HAT_LEFTDOWN, true, 32768, 32768, 22500},
      {0, 0, SDL_HAT_LEFT, false, 32768, 32768, 27000},
  };
  for (const Step& step : steps) {
    SDL_JoystickSetVirtualAxis(stick, 0, step.x);
    SDL_JoystickSetVirtualAxis(stick, 1, step.y);
    SDL_JoystickSetVirtualHat(stick, 0, step.hat);
    SDL_JoystickSetVirtualButton(stick, 2, step.button2 ? 1 : 0);
    DIJOYSTATE s;
    ASSERT_TRUE(readPad(d, &s));
    EXPECT_EQ(s.lX, step.lX);
    EXPECT_EQ(s.lY, step.lY);
    EXPECT_EQ(s.rgdwPOV[0], step.pov);
    EXPECT_EQ(s.rgdwPOV[1], 0xFFFFFFFFu);
    EXPECT_EQ(s.rgbButtons[2], step.button2 ? 0x80 : 0);
    EXPECT_EQ(s.rgbButtons[0], 0);
  }
  d->Release();
}

TEST_F(SdlInput, AGameControllerHasTheControllerLayout) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = 15;
  desc.button_mask = 0x7FFF;  // A to the d-pad's right
  desc.axis_mask = 0x3F;
  desc.name = "Pad Pro";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  ASSERT_TRUE(SDL_IsGameController(index));

  const std::vector<Listed> pads = enumerate(input);
  ASSERT_EQ(pads.size(), 1u);
  EXPECT_EQ(pads[0].name, u"Pad Pro");
  DirectInputDevice* d = openPad(input, pads[0].instance);
  ASSERT_NE(d, nullptr);
  DIDEVCAPS caps;
  ASSERT_EQ(d->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(caps.dwAxes, 6u);
  EXPECT_EQ(caps.dwPOVs, 1u);      // the d-pad
  EXPECT_EQ(caps.dwButtons, 11u);  // A B X Y, back, guide, start, stick presses, shoulders

  // The virtual controller's joystick carries the axes and buttons in SDL's controller order.
  SDL_Joystick* j = openedByName("Pad Pro");
  ASSERT_NE(j, nullptr);
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_RIGHTY, 32767);
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);  // at rest
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);  // pulled
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_B, 1);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
  DIJOYSTATE s;
  ASSERT_TRUE(readPad(d, &s));
  EXPECT_EQ(s.lX, 0);
  EXPECT_EQ(s.lRy, 65535);
  EXPECT_EQ(s.lZ, 32768);  // a trigger at rest is centred: neither direction presses
  EXPECT_EQ(s.lRz, 65535);
  EXPECT_EQ(s.rgdwPOV[0], 13500u);
  EXPECT_EQ(s.rgbButtons[0], 0);     // A
  EXPECT_EQ(s.rgbButtons[1], 0x80);  // B
  EXPECT_EQ(s.rgbButtons[4], 0x80);  // left shoulder
  EXPECT_EQ(s.rgbButtons[5], 0);
  d->Release();
}

TEST_F(SdlInput, PadsPluggedInOrOutShowAtTheNextEnumerationWithStableIdentifiers) {
  ASSERT_GE(attachStick("Twin", 2, 2, 0), 0);
  std::vector<Listed> pads = enumerate(input);
  ASSERT_EQ(pads.size(), 1u);
  const GUID first = pads[0].instance;

  // The same model again: a different identifier, the first keeps its own.
  ASSERT_GE(attachStick("Twin", 2, 2, 0), 0);
  ASSERT_GE(attachStick("Other", 2, 2, 0), 0);
  pads = enumerate(input);
  ASSERT_EQ(pads.size(), 3u);
  EXPECT_EQ(pads[0].instance, first);
  const GUID second = pads[1].instance;
  EXPECT_NE(second, first);
  EXPECT_NE(pads[2].instance, first);
  EXPECT_NE(pads[2].instance, second);

  DirectInputDevice* d = openPad(input, first);
  ASSERT_NE(d, nullptr);
  DIJOYSTATE s;
  ASSERT_TRUE(readPad(d, &s));

  // Unplug the first: it vanishes from the list, its device reads nothing, the second keeps its
  // identifier.
  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0);
  EXPECT_FALSE(readPad(d, &s));
  pads = enumerate(input);
  ASSERT_EQ(pads.size(), 2u);
  EXPECT_EQ(pads[0].instance, second);
  DirectInputDevice* gone = nullptr;
  EXPECT_LT(input->CreateDevice(first, &gone), 0);

  // Plugged in again, it is the first again, and the device made before reads it.
  ASSERT_GE(attachStick("Twin", 2, 2, 0), 0);
  pads = enumerate(input);
  ASSERT_EQ(pads.size(), 3u);
  EXPECT_EQ(pads[2].instance, first);
  SDL_Joystick* j = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(2));
  ASSERT_NE(j, nullptr);
  SDL_JoystickSetVirtualButton(j, 1, 1);
  ASSERT_TRUE(readPad(d, &s));
  EXPECT_EQ(s.rgbButtons[1], 0x80);
  d->Release();
}

TEST_F(SdlInput, APadKeepsItsIdentifierFromRunToRun) {
  ASSERT_GE(attachStick("Favourite", 2, 4, 1), 0);
  std::vector<Listed> pads = enumerate(input);
  ASSERT_EQ(pads.size(), 1u);
  const GUID before = pads[0].instance;

  input->Release();
  directInputResetForTests();
  sdlDetachWindow(SDL_GetWindowID(sdlWindow));
  SDL_DestroyWindow(sdlWindow);
  sdlWindow = nullptr;
  SDL_Quit();
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  input = directInput8Create();
  EXPECT_TRUE(enumerate(input).empty());  // SDL_Quit took the virtual pad with it
  ASSERT_GE(attachStick("Favourite", 2, 4, 1), 0);
  pads = enumerate(input);
  ASSERT_EQ(pads.size(), 1u);
  EXPECT_EQ(pads[0].instance, before);
}

TEST_F(SdlInput, WithoutSdlsVideoNoPadIsLive) {
  ASSERT_GE(attachStick("Stick", 2, 2, 0), 0);
  ASSERT_EQ(enumerate(input).size(), 1u);
  sdlDetachWindow(SDL_GetWindowID(sdlWindow));
  SDL_DestroyWindow(sdlWindow);
  sdlWindow = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  EXPECT_TRUE(enumerate(input).empty());
  EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);  // the subsystem it started is shut down
}

}  // namespace
