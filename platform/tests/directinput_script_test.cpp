// The input script: timed key and pad events played by the keyboard's read count.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DebugOutput.h"
#include "platform/DirectInput.h"

namespace {

using namespace platform;

class InputScript : public ::testing::Test {
 protected:
  void SetUp() override {
    directInputResetForTests();
    previous_ = setDebugOutputSink([this](std::string_view text) { log_ += std::string(text) + "\n"; });
    path_ = (std::filesystem::temp_directory_path() /
             ("talverin-input-script-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt"))
                .string();
  }
  void TearDown() override {
    for (DirectInputDevice* d : devices_) d->Release();
    if (input_) input_->Release();
    setDebugOutputSink(previous_);
    std::filesystem::remove(path_);
    directInputResetForTests();
    EXPECT_EQ(directInputLiveDevices(), 0u);
  }

  // Writes the script, loads it and makes the keyboard.
  bool load(const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    const bool loaded = directInputLoadScript(path_);
    input_ = directInput8Create();
    keyboard_ = open(GUID_SysKeyboard, DataFormat::kKeyboard);
    return loaded;
  }

  DirectInputDevice* open(const GUID& id, DataFormat format) {
    DirectInputDevice* d = nullptr;
    if (input_->CreateDevice(id, &d) != DI_OK) return nullptr;
    d->SetDataFormat(format);
    d->Acquire();
    devices_.push_back(d);
    return d;
  }

  // One frame: the keyboard's state as the program reads it.
  std::vector<uint8_t> readKeys() {
    std::vector<uint8_t> keys(kKeyboardStateSize);
    EXPECT_EQ(keyboard_->GetDeviceState(kKeyboardStateSize, keys.data()), DI_OK);
    return keys;
  }

  std::vector<GUID> pads() {
    std::vector<GUID> list;
    input_->EnumGameControllers(
        [](const DIDEVICEINSTANCEW* d, void* user) {
          static_cast<std::vector<GUID>*>(user)->push_back(d->guidInstance);
          return true;
        },
        &list);
    return list;
  }

  std::string log_;
  std::string path_;
  DebugOutputSink previous_;
  DirectInput8* input_ = nullptr;
  DirectInputDevice* keyboard_ = nullptr;
  std::vector<DirectInputDevice*> devices_;
};

TEST_F(InputScript, KeysAreHeldFromTheirDownFrameToTheirUpFrame) {
  ASSERT_TRUE(
      load("# walk right, then up with Shift\n"
           "\n"
           "2 key Right down\n"
           "5 key right up\n"
           "  # an indented comment\n"
           "4 key 0xC8 down\n"  // out of frame order: played at its frame
           "4 key Right Shift down\r\n"
           "6 key 200 up\n"
           "6 key Right Shift up\n"
           "6 key Z down\n"
           "6 key Z up\n"));  // down and up in one frame: up, as the lines come
  struct Expect {
    bool right, up, rshift;
  };
  const std::vector<Expect> frames = {
      {false, false, false}, {false, false, false}, {true, false, false},  {true, false, false},
      {true, true, true},    {false, true, true},   {false, false, false}, {false, false, false},
  };
  for (size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_EQ(directInputScriptFrame(), f);
    const std::vector<uint8_t> keys = readKeys();
    EXPECT_EQ(keys[DIK_RIGHT], frames[f].right ? 0x80 : 0);
    EXPECT_EQ(keys[DIK_UP], frames[f].up ? 0x80 : 0);
    EXPECT_EQ(keys[0x36], frames[f].rshift ? 0x80 : 0);
    EXPECT_EQ(keys[DIK_Z], 0);
    for (uint32_t k = 0; k < kKeyboardStateSize; ++k)
      if (k != DIK_RIGHT && k != DIK_UP && k != 0x36) {
        EXPECT_EQ(keys[k], 0) << "key " << k;
      }
  }
  EXPECT_NE(log_.find("8 events, the last at frame 6"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("skipped"), std::string::npos) << log_;

  // Loading again starts the count from 0 and plays the new script; what the old one held stays.
  directInputSetKey(DIK_RIGHT, true);
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << "1 key Right up\n";
  ASSERT_TRUE(directInputLoadScript(path_));
  EXPECT_EQ(readKeys()[DIK_RIGHT], 0x80);
  EXPECT_EQ(readKeys()[DIK_RIGHT], 0);
}

TEST_F(InputScript, ScriptedPadsAreInjectedPadsWithButtonsAndAxesAtTheKeyboardsFrames) {
  PadDesc injected;
  injected.instance = GUID{{9, 9, 9, 9}};
  injected.objects = {ObjectKind::kButton};
  directInputAddPad(injected);
  ASSERT_TRUE(
      load("1 pad 1 button 31 down\n"
           "1 pad 1 axis X 0\n"
           "2 pad 1 axis rz 65535\n"
           "3 pad 1 button 31 up\n"
           "3 pad 1 axis X 32767\n"));
  // Pads 0 and 1, after the pad injected before the script.
  const std::vector<GUID> list = pads();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], injected.instance);
  DirectInputDevice* pad0 = open(list[1], DataFormat::kJoystick);
  DirectInputDevice* pad1 = open(list[2], DataFormat::kJoystick);
  ASSERT_NE(pad0, nullptr);
  ASSERT_NE(pad1, nullptr);
  DIDEVCAPS caps;
  ASSERT_EQ(pad1->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(caps.dwAxes, 6u);
  EXPECT_EQ(caps.dwButtons, 32u);
  EXPECT_EQ(caps.dwPOVs, 0u);
  int32_t lo = -1, hi = -1;
  ASSERT_EQ(pad1->GetRange(DIJOFS_RZ, &lo, &hi), DI_OK);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 65535);

  // Each frame the pads are read before the keyboard, as the program does: a pad read sees the
  // events of the frame the keyboard is about to read.
  struct Expect {
    int32_t x, rz;
    bool button;
  };
  const std::vector<Expect> frames = {{32767, 32767, false},
                                      {0, 32767, true},
                                      {0, 65535, true},
                                      {32767, 65535, false},
                                      {32767, 65535, false}};
  for (size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    DIJOYSTATE s0, s1;
    ASSERT_EQ(pad0->GetDeviceState(kJoystickStateSize, &s0), DI_OK);
    ASSERT_EQ(pad1->GetDeviceState(kJoystickStateSize, &s1), DI_OK);
    EXPECT_EQ(s1.lX, frames[f].x);
    EXPECT_EQ(s1.lY, 32767);
    EXPECT_EQ(s1.lRz, frames[f].rz);
    EXPECT_EQ(s1.rgbButtons[31], frames[f].button ? 0x80 : 0);
    EXPECT_EQ(s1.rgbButtons[0], 0);
    EXPECT_EQ(s1.rgdwPOV[0], 0xFFFFFFFFu);
    EXPECT_EQ(s0.lX, 32767);  // pad 0 is only named by its number
    EXPECT_EQ(s0.rgbButtons[31], 0);
    readKeys();
  }
}

TEST_F(InputScript, BadLinesAreLoggedOnceWithTheirNumberAndSkipped) {
  const std::vector<std::string> bad = {
      "key Right down",                   // no frame
      "-1 key Right down",                // negative frame
      "3x key Right down",                // not a number
      "99999999999999999999 key Z down",  // too large
      "3 key Right",                      // no down or up
      "3 key Nothing down",               // no such key
      "3 key 0 down",                     // no key 0
      "3 key 256 down",                   // past the keyboard
      "3 key Right held",                 // neither down nor up
      "3 mouse 1 down",                   // no such device
      "3 pad 4 button 1 down",            // pads 0 to 3
      "3 pad 0 button 32 down",           // buttons 0 to 31
      "3 pad 0 button 1",                 // short
      "3 pad 0 axis W 10",                // no such axis
      "3 pad 0 axis X 65536",             // past the range
      "3 pad 0 axis X -1",                // below it
      "3 pad 0 hat 0 9000",               // neither button nor axis
      "3 pad 0 axis X 10 20",             // a word too many
  };
  std::string text = "1 key Up down\n";
  for (const std::string& line : bad) text += line + "\n";
  text += "2 key Up up\n";
  ASSERT_TRUE(load(text));
  for (size_t i = 0; i < bad.size(); ++i) {
    const std::string mark = "line " + std::to_string(i + 2) + ": ";
    const size_t at = log_.find(mark);
    EXPECT_NE(at, std::string::npos) << bad[i] << "\n" << log_;
    EXPECT_EQ(log_.find(mark, at + 1), std::string::npos) << "logged twice: " << bad[i];
  }
  EXPECT_NE(log_.find("2 events, the last at frame 2"), std::string::npos) << log_;
  // The good lines play; the bad ones changed nothing and attached no pad.
  EXPECT_TRUE(pads().empty());
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < 4; ++f) frames.push_back(readKeys());
  EXPECT_EQ(frames[1][DIK_UP], 0x80);
  EXPECT_EQ(frames[2][DIK_UP], 0);
  for (const auto& keys : frames)
    for (uint32_t k = 0; k < kKeyboardStateSize; ++k)
      if (k != DIK_UP) {
        EXPECT_EQ(keys[k], 0) << "key " << k;
      }
}

TEST_F(InputScript, AMissingFileIsLoggedAndScriptsNothing) {
  ASSERT_TRUE(load("0 key Up down\n0 pad 0 button 1 down\n"));
  std::filesystem::remove(path_);
  log_.clear();
  EXPECT_FALSE(directInputLoadScript(path_));
  EXPECT_NE(log_.find("input script \"" + path_ + "\" cannot be read"), std::string::npos) << log_;
  // The old script is gone; its pad stays attached with the state it had.
  for (int f = 0; f < 3; ++f) EXPECT_EQ(readKeys()[DIK_UP], 0);
  EXPECT_EQ(pads().size(), 1u);
}

}  // namespace
