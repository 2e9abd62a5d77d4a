/*
 * Tests for the input device layer: decoding of pad binding codes, hat sector tests, keyboard and
 * pad device creation, per-slot reads from the fake DirectInput platform, and feeding a
 * button-state tracker. Each test runs on the InputDevices fixture. SetUp resets the fake
 * platform, restarts the input library and zeroes a shared VelInputSetting, and TearDown checks
 * that no device is still alive. Tests set fake device state with the directInput* calls, call
 * velInputDeviceUpdate, and only then read values, so each read reflects the most recent update.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/input/velButtonState.h"
#include "framework/input/velInput.h"
#include "framework/log/velLog.h"
#include "platform/DirectInput.h"

namespace {

using namespace platform;

// Every log line lands here as a level and text pair, so tests can check both the exact message
// and how many lines were written. SetUp clears it.
std::vector<std::pair<int32_t, std::u16string>> g_log;
void captureSink(int32_t level, const char16_t* text) { g_log.emplace_back(level, text); }
// A no-op log hook. TearDown removes it together with the sink.
void quietHook(int32_t) {}

// A fixed non-null handle. Tests compare it with the window the fake platform recorded for
// cooperation.
HWND fakeWindow() { return reinterpret_cast<HWND>(static_cast<intptr_t>(0x1000)); }

const GUID kPad{{0x11, 0x22, 0x33, 0x44}};

// Describes a pad with X and Y axes, one hat and four buttons. X spans -1000..1000, centred on
// zero. Y spans 0..2000, centred on 1000, so one test covers a range whose centre is not zero.
PadDesc stickPad() {
  PadDesc pad;
  pad.instance = kPad;
  pad.productName = u"Test Pad";
  pad.objects = {ObjectKind::kXAxis,  ObjectKind::kYAxis,  ObjectKind::kPov,   ObjectKind::kButton,
                 ObjectKind::kButton, ObjectKind::kButton, ObjectKind::kButton};
  pad.ranges[0] = {true, -1000, 1000};
  pad.ranges[1] = {true, 0, 2000};
  return pad;
}

// Shared fixture. The zeroed setting leaves every pad slot disabled and every key unbound until a
// test fills it in.
struct InputDevices : ::testing::Test {
  void SetUp() override {
    velCoreInit();
    velLogSetSink(captureSink);
    velLogSetHook(quietHook);
    g_log.clear();
    // The fake is reset before velInputTerm/velInputInit, so the restarted library sees the
    // cleared fake state, including availability.
    directInputResetForTests();
    velInputTerm();
    velInputInit();
    std::memset(&setting, 0, sizeof(setting));
  }
  void TearDown() override {
    velInputTerm();
    // Every device a test creates must be destroyed by the test, or this count is non-zero.
    EXPECT_EQ(directInputLiveDevices(), 0u);
    velLogSetSink(nullptr);
    velLogSetHook(nullptr);
  }
  // Creates pad 0 with one binding on button 0.
  VelInputDevice* padWith(uint32_t code, bool analog) {
    setting.padEnabled[0] = 1;
    // Pad creation looks the pad up by these identifier words, so they must match a pad added with
    // directInputAddPad.
    std::memcpy(setting.padInstance[0], kPad.words, sizeof(kPad.words));
    setting.padCodes[0][0] = code;
    setting.padFlags[0][0] = analog ? 1 : 0;
    // Each call creates a separate device on pad slot 0 that the caller must destroy. Calling it
    // twice in a row gives two live devices.
    return velInputCreatePad(fakeWindow(), &setting, 0);
  }
  VelInputSetting setting;
};

// Code ranges as the table checks them: 0 gives kind 0. Codes 1..12 give kind 2 with index code-1.
// Codes 13..28 give kind 3 with index code-13. Codes 29..60 give kind 1 with index code-29, so 60
// is index 31. Codes 61 and above, up to 0xFFFFFFFF, fall back to kind 0 with index 0.
TEST_F(InputDevices, BindingCodeTable) {
  struct Case {
    uint32_t code, kind, index;
  } cases[] = {{0, 0, 0},   {1, 2, 0},  {12, 2, 11}, {13, 3, 0}, {16, 3, 3},         {17, 3, 4},
               {28, 3, 15}, {29, 1, 0}, {60, 1, 31}, {61, 0, 0}, {0xFFFFFFFFu, 0, 0}};
  for (const Case& c : cases) {
    VelInputPadBindingSlot s = velInputDecodeBinding(c.code);
    EXPECT_EQ(s.kind, c.kind) << c.code;
    EXPECT_EQ(s.index, c.index) << c.code;
  }
}

// Values are hundredths of a degree. Each direction is pressed from 6700 before its angle to 6800
// after it, ends included. For example, right (9000) covers 2300..15800, and up wraps as
// 29300..35999 plus 0..6800, so diagonals press two directions. 0xFFFF and 0xFFFFFFFF press
// nothing.
TEST_F(InputDevices, HatSectorEdges) {
  // value, up, down, left, right
  struct Case {
    uint32_t value;
    bool up, down, left, right;
  } cases[] = {
      {0, true, false, false, false},
      {2299, true, false, false, false},
      {2300, true, false, false, true},
      {4500, true, false, false, true},
      {6800, true, false, false, true},
      {6801, false, false, false, true},
      {11299, false, false, false, true},
      {11300, false, true, false, true},
      {15800, false, true, false, true},
      {15801, false, true, false, false},
      {20299, false, true, false, false},
      {20300, false, true, true, false},
      {24800, false, true, true, false},
      {24801, false, false, true, false},
      {29299, false, false, true, false},
      {29300, true, false, true, false},
      {33800, true, false, true, false},
      {33801, true, false, false, false},
      {35999, true, false, false, false},
      {0xFFFF, false, false, false, false},
      {0xFFFFFFFFu, false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velInputHatPressed(c.value, 0), c.up) << c.value;
    EXPECT_EQ(velInputHatPressed(c.value, 1), c.down) << c.value;
    EXPECT_EQ(velInputHatPressed(c.value, 2), c.left) << c.value;
    EXPECT_EQ(velInputHatPressed(c.value, 3), c.right) << c.value;
  }
}

TEST_F(InputDevices, KeyboardBindingCountAndKeys) {
  // The device type simply echoes this keyboard type.
  setting.keyboardType = 2;
  setting.keys[0] = DIK_Z;
  setting.keys[4] = DIK_X;
  VelInputDevice* device = velInputCreateKeyboard(&setting, fakeWindow());
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->type, 2u);
  // Five slots: the highest bound key index, 4, plus one. The unbound slots 1..3 still count.
  EXPECT_EQ(device->bindingCount, 5u);
  // Flag 0 marks a bound digital slot. Flag 1 marks slot 1, which has no key, and slot 5, which is
  // past the binding count.
  EXPECT_EQ(velInputDeviceGetFlags(device, 0), 0);
  EXPECT_EQ(velInputDeviceGetFlags(device, 1), 1);
  EXPECT_EQ(velInputDeviceGetFlags(device, 5), 1);
  HWND window = nullptr;
  uint32_t flags = 0;
  // The keyboard is set up non-exclusive and foreground on the window it was created with.
  ASSERT_TRUE(directInputCooperation(GUID_SysKeyboard, &window, &flags));
  EXPECT_EQ(flags, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  EXPECT_EQ(window, fakeWindow());

  uint8_t keys[256] = {};
  for (auto& k : keys) k = 0x80;  // everything down: only bound buttons below the count read 1
  directInputSetKeyboardState(keys);
  velInputDeviceUpdate(device);
  for (uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(velInputDeviceGetValue(device, i), (i == 0 || i == 4) ? 1.0f : 0.0f) << i;
  // Releasing only Z clears slot 0 on the next update, while slot 4 (X) stays down.
  directInputSetKey(DIK_Z, false);
  velInputDeviceUpdate(device);
  EXPECT_EQ(velInputDeviceGetValue(device, 0), 0.0f);
  EXPECT_EQ(velInputDeviceGetValue(device, 4), 1.0f);

  // A failed acquire reads everything as zero.
  directInputSetFailures(GUID_SysKeyboard, static_cast<uint32_t>(DeviceFailure::kAcquire));
  velInputDeviceUpdate(device);
  EXPECT_EQ(velInputDeviceGetValue(device, 4), 0.0f);
  velInputDeviceDestroy(device);
  // Destroying the device logs nothing, so the last line is still the creation success message.
  EXPECT_EQ(g_log.back().second, u"キーボードの作成に成功しました。");
}

TEST_F(InputDevices, CreationFailures) {
  setting.keys[0] = DIK_Z;
  // A null setting or a null window is refused before any platform call.
  EXPECT_EQ(velInputCreateKeyboard(nullptr, fakeWindow()), nullptr);
  EXPECT_EQ(velInputCreateKeyboard(&setting, nullptr), nullptr);
  // Whether creating the device fails or setting its cooperative level fails, the caller gets null
  // and exactly one information line.
  for (DeviceFailure f : {DeviceFailure::kCreate, DeviceFailure::kCooperativeLevel}) {
    g_log.clear();
    directInputSetFailures(GUID_SysKeyboard, static_cast<uint32_t>(f));
    EXPECT_EQ(velInputCreateKeyboard(&setting, fakeWindow()), nullptr);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].first, VEL_LOG_INFORMATION);
    EXPECT_EQ(g_log[0].second, u"キーボードの作成に失敗しました。");
  }

  directInputAddPad(stickPad());
  setting.padCodes[2][0] = 29;
  std::memcpy(setting.padInstance[2], kPad.words, sizeof(kPad.words));
  EXPECT_EQ(velInputCreatePad(fakeWindow(), &setting, 2), nullptr);  // enable bit clear
  setting.padEnabled[2] = 2;
  // Only bit 0 enables a slot, so 2 is refused just like 0.
  EXPECT_EQ(velInputCreatePad(fakeWindow(), &setting, 2), nullptr);
  setting.padEnabled[2] = 1;
  // Slot index 4 is refused even though it is enabled in the setting.
  EXPECT_EQ(velInputCreatePad(fakeWindow(), &setting, 4), nullptr);
  g_log.clear();
  directInputSetFailures(kPad, static_cast<uint32_t>(DeviceFailure::kCreate));
  EXPECT_EQ(velInputCreatePad(fakeWindow(), &setting, 2), nullptr);
  ASSERT_EQ(g_log.size(), 1u);
  // The message numbers slots from one, so slot index 2 reads as the third device.
  EXPECT_EQ(g_log[0].second, u"3番目の入力デバイスの作成に失敗しました。");
  directInputSetFailures(kPad, 0);
  VelInputDevice* device = velInputCreatePad(fakeWindow(), &setting, 2);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(g_log.back().second, u"3番目の入力デバイスの作成に成功しました。");
  velInputDeviceDestroy(device);

  // Without DirectInput nothing is created.
  velInputTerm();
  // With the platform unavailable, init leaves no DirectInput object, and both kinds of creation
  // return null.
  directInputSetAvailable(false);
  velInputInit();
  EXPECT_EQ(velInputGetDirectInput(), nullptr);
  EXPECT_EQ(velInputCreateKeyboard(&setting, fakeWindow()), nullptr);
  EXPECT_EQ(velInputCreatePad(fakeWindow(), &setting, 2), nullptr);
}

// Analog values are linear between 20% and 90% of the half-range. For example, 540 gives
// (540-200)/700 = 0.4857143, and 900 and beyond clamp to 1. Below 200 the value is 0. On/off
// bindings switch at 55% of the raw deflection: 540 reads 0 and 560 reads 1. The same magnitude is
// checked with both signs.
TEST_F(InputDevices, AxisDeflection) {
  directInputAddPad(stickPad());
  // X range -1000..1000: centre 0, half-range 1000. Deflections in per mille of the half-range,
  // kept off the float boundary at 0.55.
  struct Case {
    int32_t x;
    float analogPlus, analogMinus;  // negative: expect approximately
    float onOffPlus;
  } cases[] = {
      {0, 0.0f, 0.0f, 0.0f},         {100, 0.0f, 0.0f, 0.0f},       {200, 0.0f, 0.0f, 0.0f},
      {540, 0.4857143f, 0.0f, 0.0f}, {560, 0.5142857f, 0.0f, 1.0f}, {900, 1.0f, 0.0f, 1.0f},
      {950, 1.0f, 0.0f, 1.0f},       {1000, 1.0f, 0.0f, 1.0f},
  };
  for (bool analog : {true, false}) {
    for (const Case& c : cases) {
      for (int sign : {1, -1}) {
        // Code 2 is X+ and code 1 is X-. Only the device bound toward the deflection reads a
        // value; the opposite one stays at 0.
        VelInputDevice* plus = padWith(2, analog);   // X+
        VelInputDevice* minus = padWith(1, analog);  // X-
        ASSERT_NE(plus, nullptr);
        ASSERT_NE(minus, nullptr);
        EXPECT_EQ(plus->bindingCount, 1u);
        // An analog binding reports flag 2 and a digital one 0. Slot 1 is past the single binding
        // and reports 1.
        EXPECT_EQ(velInputDeviceGetFlags(plus, 0), analog ? 2 : 0);
        EXPECT_EQ(velInputDeviceGetFlags(plus, 1), 1);
        DIJOYSTATE s;
        s.lX = sign * c.x;
        directInputSetPadState(kPad, s);
        velInputDeviceUpdate(plus);
        velInputDeviceUpdate(minus);
        const float expected = analog ? c.analogPlus : c.onOffPlus;
        VelInputDevice* towards = sign > 0 ? plus : minus;
        VelInputDevice* away = sign > 0 ? minus : plus;
        EXPECT_NEAR(velInputDeviceGetValue(towards, 0), expected, 1e-5) << c.x * sign << " analog " << analog;
        EXPECT_EQ(velInputDeviceGetValue(away, 0), 0.0f) << c.x * sign;
        velInputDeviceDestroy(plus);
        velInputDeviceDestroy(minus);
      }
    }
  }
}

// Covers several bindings on one pad: an off-centre axis, an axis the pad lacks, a code outside
// every range, a hat and a button.
TEST_F(InputDevices, OffCentreRangeAndMissingAxis) {
  directInputAddPad(stickPad());
  setting.padEnabled[0] = 1;
  std::memcpy(setting.padInstance[0], kPad.words, sizeof(kPad.words));
  setting.padCodes[0][0] = 4;  // Y+ on 0..2000: centre 1000
  setting.padCodes[0][1] = 6;  // Z+: the pad has no Z axis
  setting.padFlags[0][1] = 1;
  setting.padCodes[0][2] = 61;  // not a binding
  setting.padCodes[0][3] = 13;  // hat 0 up
  setting.padCodes[0][4] = 31;  // button 2
  VelInputDevice* device = velInputCreatePad(fakeWindow(), &setting, 0);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->bindingCount, 5u);
  EXPECT_EQ(velInputDeviceGetFlags(device, 2), 1);
  DIJOYSTATE s;
  // Y at 2000 is the full positive deflection from the centre of 1000, so Y+ reads 1.
  s.lY = 2000;
  s.lZ = 5000;
  // 31500 falls inside up's wrapped window of 29300..35999.
  s.rgdwPOV[0] = 31500;
  s.rgbButtons[2] = 0x80;
  // Button 0 is pressed but not bound; only button 2 (code 31) is read.
  s.rgbButtons[0] = 0x80;
  directInputSetPadState(kPad, s);
  velInputDeviceUpdate(device);
  EXPECT_EQ(velInputDeviceGetValue(device, 0), 1.0f);
  // The missing Z axis reads 0 even though lZ is far off. The code-61 slot also reads 0.
  EXPECT_EQ(velInputDeviceGetValue(device, 1), 0.0f);
  EXPECT_EQ(velInputDeviceGetValue(device, 2), 0.0f);
  EXPECT_EQ(velInputDeviceGetValue(device, 3), 1.0f);
  EXPECT_EQ(velInputDeviceGetValue(device, 4), 1.0f);
  s.rgbButtons[2] = 0x7F;  // only bit 7 counts
  directInputSetPadState(kPad, s);
  // A failed state read zeroes every slot, including ones past the binding count.
  directInputSetFailures(kPad, static_cast<uint32_t>(DeviceFailure::kState));
  velInputDeviceUpdate(device);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(velInputDeviceGetValue(device, i), 0.0f);
  directInputSetFailures(kPad, 0);
  velInputDeviceUpdate(device);
  // With reads working again, 0x7F on button 2 counts as released.
  EXPECT_EQ(velInputDeviceGetValue(device, 4), 0.0f);
  velInputDeviceDestroy(device);
}

TEST_F(InputDevices, FeedsButtonTracker) {
  setting.keys[1] = DIK_SPACE;
  VelInputDevice* device = velInputCreateKeyboard(&setting, fakeWindow());
  ASSERT_NE(device, nullptr);
  // The tracker pulls from the device through these source callbacks.
  VelButtonStateDesc desc{{device, velInputDeviceSourceUpdate, velInputDeviceSourceCount,
                           velInputDeviceSourceFlags, velInputDeviceSourceValue},
                          20,
                          10};
  VelButtonState* tracker = velInputButtonStateCreate(&desc);
  // Two slots: the only bound key sits at index 1, so the tracker sizes itself to index + 1.
  EXPECT_EQ(tracker->count, 2u);
  directInputSetKey(DIK_SPACE, true);
  velInputButtonStateUpdate(tracker);
  // On the first update with the key down, the tracker reports pressed, held, repressed and full
  // stroke all together.
  EXPECT_EQ(tracker->states[1],
            VEL_BUTTON_PRESSED | VEL_BUTTON_HELD | VEL_BUTTON_REPRESSED | VEL_BUTTON_FULL_STROKE);
  EXPECT_EQ(tracker->states[0], 0u);
  velInputButtonStateDestroy(tracker);
  velInputDeviceDestroy(device);
}

}  // namespace
