#include "platform/DirectInput.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

const GUID kPad{{1, 2, 3, 4}};

struct DirectInputStandIn : ::testing::Test {
  void SetUp() override {
    directInputResetForTests();
    PadDesc pad;
    pad.instance = kPad;
    pad.productName = u"Pad";
    pad.objects = {ObjectKind::kXAxis, ObjectKind::kPov, ObjectKind::kButton};
    // Range slot 0 is the one GetRange reports for DIJOFS_X.
    pad.ranges[0] = {true, -100, 100};
    directInputAddPad(pad);
    input = directInput8Create();
    ASSERT_NE(input, nullptr);
  }
  void TearDown() override {
    input->Release();
    EXPECT_EQ(directInputLiveDevices(), 0u);
  }
  DirectInput8* input = nullptr;
};

TEST_F(DirectInputStandIn, PadStateRangesAndObjects) {
  DirectInputDevice* d = nullptr;
  ASSERT_EQ(input->CreateDevice(kPad, &d), DI_OK);
  DIJOYSTATE s;
  // Reading before a data format is set and the device is acquired returns a negative result.
  EXPECT_LT(d->GetDeviceState(kJoystickStateSize, &s), 0);  // not acquired
  ASSERT_EQ(d->SetDataFormat(DataFormat::kJoystick), DI_OK);
  ASSERT_TRUE(diSucceeded(d->Acquire()));
  ASSERT_EQ(d->GetDeviceState(kJoystickStateSize, &s), DI_OK);
  // The midpoint of -100 to 100 is 0.
  EXPECT_EQ(s.lX, 0);  // centred on its range
  EXPECT_EQ(s.rgdwPOV[0], 0xFFFFFFFFu);
  s.lX = 77;
  s.rgbButtons[0] = 0x80;
  // The injected state replaces what the next GetDeviceState returns.
  directInputSetPadState(kPad, s);
  DIJOYSTATE r;
  ASSERT_EQ(d->GetDeviceState(kJoystickStateSize, &r), DI_OK);
  EXPECT_EQ(r.lX, 77);
  EXPECT_EQ(r.rgbButtons[0], 0x80);
  int32_t lo = 0, hi = 0;
  EXPECT_EQ(d->GetRange(DIJOFS_X, &lo, &hi), DI_OK);
  EXPECT_EQ(lo, -100);
  EXPECT_LT(d->GetRange(DIJOFS_Y, &lo, &hi), 0);  // no such axis
  int objects = 0;
  // The callback returns true only while the count is below 2, so enumeration stops after the
  // second of three objects.
  d->EnumObjects([](ObjectKind, void* n) { return ++*static_cast<int*>(n) < 2; }, &objects);
  EXPECT_EQ(objects, 2);  // stopped by the callback
  DIDEVCAPS caps;
  ASSERT_EQ(d->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(caps.dwAxes + caps.dwPOVs + caps.dwButtons, 3u);
  d->Release();
}

TEST_F(DirectInputStandIn, FailuresAndKeyboard) {
  DirectInputDevice* d = nullptr;
  // An unknown GUID fails and sets the out pointer to null.
  EXPECT_LT(input->CreateDevice(GUID{{9}}, &d), 0);
  EXPECT_EQ(d, nullptr);
  // Failures are a per-device bit mask; setting a new mask replaces the old one, and 0 clears it.
  directInputSetFailures(GUID_SysKeyboard, static_cast<uint32_t>(DeviceFailure::kCooperativeLevel));
  ASSERT_EQ(input->CreateDevice(GUID_SysKeyboard, &d), DI_OK);
  d->SetDataFormat(DataFormat::kKeyboard);
  EXPECT_LT(d->SetCooperativeLevel(nullptr, DISCL_FOREGROUND), 0);
  directInputSetFailures(GUID_SysKeyboard, static_cast<uint32_t>(DeviceFailure::kAcquire));
  EXPECT_LT(d->Acquire(), 0);
  directInputSetFailures(GUID_SysKeyboard, 0);
  ASSERT_TRUE(diSucceeded(d->Acquire()));
  directInputSetKey(DIK_SPACE, true);
  uint8_t keys[256];
  ASSERT_EQ(d->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_SPACE], 0x80);
  EXPECT_EQ(keys[DIK_Z], 0);
  char16_t name[8];
  ASSERT_EQ(d->GetKeyName(DIK_SPACE, name, 8), DI_OK);
  EXPECT_EQ(std::u16string(name), u"Space");
  // A capacity of 3 leaves room for two characters and the terminator.
  ASSERT_EQ(d->GetKeyName(DIK_SPACE, name, 3), DI_OK);
  EXPECT_EQ(std::u16string(name), u"Sp");
  // This code has no name until directInputSetKeyName supplies one.
  EXPECT_LT(d->GetKeyName(0x70, name, 8), 0);
  directInputSetKeyName(0x70, u"Kana");
  EXPECT_EQ(d->GetKeyName(0x70, name, 8), DI_OK);
  d->Release();
  // After this call, creation returns null; the fixture's object was created before it, and
  // TearDown still releases it.
  directInputSetAvailable(false);
  EXPECT_EQ(directInput8Create(), nullptr);
}

}  // namespace
