// A person playing through SDL (dummy video driver, virtual joysticks): what they press reaches the
// input devices and the button tracker on the next frame, and the main window answers SDL's close and
// focus events as it answers the platform's.
#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/input/velButtonState.h"
#include "framework/input/velInput.h"
#include "framework/log/velLog.h"
#include "framework/window/velMsw.h"
#include "platform/DirectInput.h"
#include "platform/MessageBox.h"
#include "platform/SdlWindows.h"
#include "platform/Window.h"

namespace {

using namespace platform;

std::string g_home;

struct HomeEnvironment : ::testing::Environment {
  void SetUp() override {
    char name[] = "/tmp/talverin-live-XXXXXX";
    g_home = mkdtemp(name);
    setenv("XDG_DATA_HOME", (g_home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_home + "/config").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    velCoreInit();
  }
  void TearDown() override {
    velMswTerm();
    std::string cmd = "rm -rf '" + g_home + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", g_home.c_str());
  }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

void quietSink(int32_t, const char16_t*) {}
void quietHook(int32_t) {}

// The main window in an SDL window, as the program runs with a display.
struct LiveInput : ::testing::Test {
  void SetUp() override {
    messageBoxSetEcho(false);
    velLogSetSink(quietSink);
    velLogSetHook(quietHook);
    // The dummy driver's windows never hold SDL's keyboard focus, and SDL keeps pad input from
    // unfocused windows.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    windowResetForTests();
    directInputResetForTests();
    velMswInit();
    velLogSetSink(quietSink);
    velInputTerm();
    velInputInit();
    VelWindowDesc d{};
    d.title = u"talverin";
    d.options = VEL_MSW_KEYBOARD_HOOK;
    window = velMswWindowCreate(&d);
    ASSERT_NE(window, nullptr);
    sdlWindow = SDL_CreateWindow("talverin", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdlWindow, nullptr) << SDL_GetError();
    sdlAttachWindow(SDL_GetWindowID(sdlWindow), window->hwnd);
    std::memset(&setting, 0, sizeof(setting));
    focus(true);
  }
  void TearDown() override {
    velInputTerm();
    EXPECT_EQ(directInputLiveDevices(), 0u);
    directInputResetForTests();
    sdlDetachWindow(SDL_GetWindowID(sdlWindow));
    SDL_DestroyWindow(sdlWindow);
    velMswWindowDestroy(window);
    velMswTerm();
    windowResetForTests();
    SDL_Quit();
    velLogSetSink(nullptr);
    velLogSetHook(nullptr);
    messageBoxSetEcho(true);
  }

  void push(const SDL_Event& e) { ASSERT_EQ(SDL_PushEvent(const_cast<SDL_Event*>(&e)), 1); }
  void windowEvent(uint8_t kind) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(sdlWindow);
    e.window.event = kind;
    push(e);
  }
  void key(SDL_Scancode scancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(sdlWindow);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    push(e);
  }
  void focus(bool gained) {
    windowEvent(gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
    velMswWindowUpdate(window);
  }

  VelWindow* window = nullptr;
  SDL_Window* sdlWindow = nullptr;
  VelInputSetting setting;
};

TEST_F(LiveInput, TheWindowsCloseButtonEndsTheFrameLoop) {
  int frames = 0;
  while (!window->closeRequested && frames < 100) {
    if (++frames == 3) windowEvent(SDL_WINDOWEVENT_CLOSE);
    velMswWindowUpdate(window);
  }
  EXPECT_EQ(frames, 3);
  EXPECT_TRUE(isWindow(window->hwnd));  // the program ends through its own path
}

TEST_F(LiveInput, FocusDecidesWhetherTheWindowsKeyIsSwallowed) {
  // Through the whole path: SDL's key event, the window's hook, the keyboard device.
  setting.keys[0] = DIK_Z;
  setting.keys[1] = 0xDB;  // the left Windows key, bindable as any other key
  VelInputDevice* keyboard = velInputCreateKeyboard(&setting, window->hwnd);
  ASSERT_NE(keyboard, nullptr);

  key(SDL_SCANCODE_LGUI, true);
  key(SDL_SCANCODE_Z, true);
  velMswWindowUpdate(window);
  velInputDeviceUpdate(keyboard);
  EXPECT_EQ(velInputDeviceGetValue(keyboard, 0), 1.0f);
  EXPECT_EQ(velInputDeviceGetValue(keyboard, 1), 0.0f);  // swallowed while the game is active

  focus(false);  // held keys are let go with the focus
  velInputDeviceUpdate(keyboard);
  EXPECT_EQ(velInputDeviceGetValue(keyboard, 0), 0.0f);
  key(SDL_SCANCODE_LGUI, true);
  velMswWindowUpdate(window);
  velInputDeviceUpdate(keyboard);
  EXPECT_EQ(velInputDeviceGetValue(keyboard, 1), 1.0f);  // inactive: the key passes
  velInputDeviceDestroy(keyboard);
}

TEST_F(LiveInput, AKeyPressedReachesTheTrackerOnTheNextFrame) {
  setting.keys[0] = DIK_UP;
  setting.keys[4] = DIK_Z;
  VelInputDevice* keyboard = velInputCreateKeyboard(&setting, window->hwnd);
  ASSERT_NE(keyboard, nullptr);
  VelButtonStateDesc desc{{keyboard, velInputDeviceSourceUpdate, velInputDeviceSourceCount,
                           velInputDeviceSourceFlags, velInputDeviceSourceValue},
                          20,
                          10};
  VelButtonState* tracker = velInputButtonStateCreate(&desc);

  // One frame: the message pump, then the tracker's update polls the device.
  auto frame = [&] {
    velMswWindowUpdate(window);
    velInputButtonStateUpdate(tracker);
  };
  frame();
  EXPECT_EQ(tracker->states[4], 0u);
  key(SDL_SCANCODE_Z, true);
  frame();
  // A key goes from rest to its end at once: pressed and held, a full stroke, and (the first press
  // after creation) a re-press.
  EXPECT_EQ(tracker->states[4],
            VEL_BUTTON_PRESSED | VEL_BUTTON_HELD | VEL_BUTTON_REPRESSED | VEL_BUTTON_FULL_STROKE);
  EXPECT_EQ(tracker->states[0], 0u);
  frame();
  EXPECT_EQ(tracker->states[4], VEL_BUTTON_HELD);
  key(SDL_SCANCODE_Z, false);
  key(SDL_SCANCODE_UP, true);
  frame();
  EXPECT_EQ(tracker->states[4], VEL_BUTTON_RELEASED);
  EXPECT_EQ(tracker->states[0] & (VEL_BUTTON_PRESSED | VEL_BUTTON_HELD),
            VEL_BUTTON_PRESSED | VEL_BUTTON_HELD);
  velInputButtonStateDestroy(tracker);
  velInputDeviceDestroy(keyboard);
}

GUID firstPad() {
  GUID found;
  DirectInput8* input = velInputGetDirectInput();
  input->EnumGameControllers(
      [](const DIDEVICEINSTANCEW* d, void* user) {
        *static_cast<GUID*>(user) = d->guidInstance;
        return false;
      },
      &found);
  return found;
}

TEST_F(LiveInput, AStickBeyondTheDeadZonePressesTheDirection) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.naxes = 2;
  desc.nbuttons = 4;
  desc.nhats = 1;
  desc.name = "Stick";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  const GUID pad = firstPad();
  ASSERT_NE(pad, GUID{});

  // Button 0 on X+ (on-off), button 1 on X+ (analog), button 2 on Y- (up), button 3 on pad button 2,
  // button 4 on the hat's right.
  setting.padEnabled[0] = 1;
  std::memcpy(setting.padInstance[0], pad.words, sizeof(pad.words));
  const uint32_t codes[5] = {2, 2, 3, 31, 16};
  for (uint32_t i = 0; i < 5; ++i) setting.padCodes[0][i] = codes[i];
  setting.padFlags[0][1] = 1;
  VelInputDevice* device = velInputCreatePad(window->hwnd, &setting, 0);
  ASSERT_NE(device, nullptr);
  SDL_Joystick* j = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  ASSERT_NE(j, nullptr);

  // SDL's axis against the half-range of 0..65535: 10 %, just under 55 %, 95 % of it to the right.
  struct Case {
    int16_t x;
    float onOff, analog;
  } cases[] = {{3277, 0.0f, 0.0f}, {18000, 0.0f, 0.5f}, {31130, 1.0f, 1.0f}, {-31130, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    SDL_JoystickSetVirtualAxis(j, 0, c.x);
    velInputDeviceUpdate(device);
    EXPECT_EQ(velInputDeviceGetValue(device, 0), c.onOff) << c.x;
    EXPECT_NEAR(velInputDeviceGetValue(device, 1), c.analog, 0.002f) << c.x;
  }
  SDL_JoystickSetVirtualAxis(j, 1, -32768);
  SDL_JoystickSetVirtualButton(j, 2, 1);
  SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_RIGHTDOWN);
  velInputDeviceUpdate(device);
  EXPECT_EQ(velInputDeviceGetValue(device, 2), 1.0f);
  EXPECT_EQ(velInputDeviceGetValue(device, 3), 1.0f);
  EXPECT_EQ(velInputDeviceGetValue(device, 4), 1.0f);

  // Unplugged, the pad reads nothing; plugged in again, the same device reads it.
  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
  velInputDeviceUpdate(device);
  EXPECT_EQ(velInputDeviceGetValue(device, 2), 0.0f);
  ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0);
  velInputDeviceUpdate(device);  // acquiring it again opens it
  j = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(0));
  ASSERT_NE(j, nullptr);
  SDL_JoystickSetVirtualButton(j, 2, 1);
  velInputDeviceUpdate(device);
  EXPECT_EQ(velInputDeviceGetValue(device, 3), 1.0f);
  velInputDeviceDestroy(device);
}

}  // namespace
