// The button table: direct filling from the keyboard and pads, the row sources, network play, and
// the input-mapping script with its natives.
#include <memory>

#include "app/InputDevices.h"
#include "app/tests/inputTestSupport.h"
#include "script/ScriptHost.h"

namespace {

using namespace platform;

GUID padGuid(uint32_t i) { return GUID{{0x100u + i, 0x22, 0x33, 0x44}}; }

class InputTable : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    setting.keyboardType = 2;
    setting.keys[0] = DIK_X;
    setting.keys[3] = DIK_Z;
  }
  void TearDown() override {
    devices.close();
    EXPECT_EQ(directInputLiveDevices(), 0u);
    host.reset();
    InputTest::TearDown();
  }

  // Attaches pad i: button 0 is pad button 0, button 3 the analog X+ axis.
  void attachPad(uint32_t i) {
    PadDesc pad;
    pad.instance = padGuid(i);
    pad.productName = u"Test Pad";
    pad.objects = {ObjectKind::kXAxis, ObjectKind::kYAxis, ObjectKind::kButton, ObjectKind::kButton};
    pad.ranges[0] = {true, -1000, 1000};
    directInputAddPad(pad);
    setting.padEnabled[i] = 1;
    std::memcpy(setting.padInstance[i], pad.instance.words, sizeof pad.instance.words);
    setting.padType[i] = i;
    setting.padCodes[i][0] = 29;
    setting.padCodes[i][3] = 2;
    setting.padFlags[i][3] = 1;
  }
  void setPad(uint32_t i, bool button0, int32_t x) {
    DIJOYSTATE state;
    state.rgbButtons[0] = button0 ? 0x80 : 0;
    state.lX = x;
    directInputSetPadState(padGuid(i), state);
  }
  void open(bool network = false) {
    host = std::make_unique<ScriptHost>();
    devices.open(nullptr, host.get(), &setting, fakeWindow(), network);
  }
  // Calls one of the mapping script's natives on its thread.
  template <typename... T>
  ScriptObject callNative(const char16_t* name, T... args) {
    ScriptCall call = devices.mappingScript->vm.prepareCall(devices.mappingEnvironment.get(name));
    (call.pushInteger(args), ...);
    try {
      return call.run();
    } catch (const InputFatal& fatal) {
      ADD_FAILURE() << u8(name) << ": " << u8(fatal.text);
      return ScriptObject();
    }
  }
  static int32_t asInt(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_INTEGER);
    return o.getHandle()._unVal.nInteger;
  }
  static float asFloat(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_FLOAT);
    return o.getHandle()._unVal.fFloat;
  }
  static bool asBool(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_BOOL);
    return o.getHandle()._unVal.nInteger != 0;
  }
  bool scriptLoaded() {
    return devices.mappingScript && devices.mappingScript->vm.getRootTable().getBool(u"loaded");
  }

  VelInputSetting setting{};
  std::unique_ptr<ScriptHost> host;
  InputDevices devices;
};

TEST_F(InputTable, KeyboardAndPadsFillTheirRows) {
  attachPad(0);
  attachPad(1);
  open();
  setPad(0, false, 600);  // an analog value between 0 and 1 on button 3
  setPad(1, true, 0);
  directInputSetKey(DIK_X, true);
  devices.poll();
  const float padAnalog = devices.buttons[0][3];
  EXPECT_GT(padAnalog, 0.0f);
  EXPECT_LT(padAnalog, 1.0f);
  EXPECT_EQ(devices.buttons[0][0], 1.0f);  // the keyboard
  EXPECT_EQ(devices.buttons[1][0], 1.0f);  // pad 1
  EXPECT_EQ(devices.buttons[1][3], 0.0f);

  // Keyboard and pad 0 on the same button: the greater value wins, whichever device has it.
  directInputSetKey(DIK_Z, true);
  devices.poll();
  EXPECT_EQ(devices.buttons[0][3], 1.0f);
  directInputSetKey(DIK_Z, false);
  directInputSetKey(DIK_X, false);
  devices.poll();
  EXPECT_EQ(devices.buttons[0][3], padAnalog);
  EXPECT_EQ(devices.buttons[0][0], 0.0f);

  InputButtonSource row{};
  ASSERT_TRUE(devices.getButtonSource(1, &row));
  EXPECT_EQ(row.count(row.user), 16u);
  EXPECT_EQ(row.flags(row.user, 3), 0);
  EXPECT_EQ(row.value(row.user, 0), 1.0f);
  EXPECT_EQ(row.value(row.user, 16), 0.0f);
  EXPECT_FALSE(devices.getButtonSource(2, &row));
  EXPECT_FALSE(devices.getButtonSource(4, &row));
  EXPECT_EQ(devices.padTypes[1], 1);
  EXPECT_EQ(devices.keyboardType, 2);
}

TEST_F(InputTable, KeyboardOnlyOffersSlotZero) {
  open();
  InputButtonSource row{};
  EXPECT_TRUE(devices.getButtonSource(0, &row));
  for (uint32_t slot = 1; slot < 4; ++slot) EXPECT_FALSE(devices.getButtonSource(slot, &row)) << slot;
  EXPECT_EQ(directInputLiveDevices(), 1u);

  // Without any device row 0 is still offered, and stays 0.
  devices.close();
  VelInputSetting none{};
  devices.open(nullptr, nullptr, &none, nullptr, false);
  EXPECT_TRUE(devices.getButtonSource(0, &row));
  devices.poll();
  EXPECT_EQ(devices.buttons[0][0], 0.0f);
}

TEST_F(InputTable, OpeningAgainReleasesThePreviousDevicesAndScript) {
  attachPad(0);
  attachPad(1);
  open();
  devices.loadScript(u"scripts/input/silent", ScriptObject());
  ASSERT_TRUE(scriptLoaded());
  EXPECT_EQ(directInputLiveDevices(), 3u);
  devices.open(nullptr, host.get(), &setting, fakeWindow(), true);
  // The keyboard and pad 0 of the second open only; the mapping script is gone.
  EXPECT_EQ(directInputLiveDevices(), 2u);
  EXPECT_EQ(devices.mappingScript, nullptr);
  InputButtonSource row{};
  EXPECT_FALSE(devices.getButtonSource(1, &row));
  setPad(0, true, 0);
  devices.poll();
  EXPECT_EQ(devices.buttons[0][0], 1.0f);  // filled directly again
}

TEST_F(InputTable, NetworkPlayOpensPadZeroOnly) {
  for (uint32_t i = 0; i < 4; ++i) attachPad(i);
  open(true);
  EXPECT_EQ(directInputLiveDevices(), 2u);  // the keyboard and pad 0
  InputButtonSource row{};
  EXPECT_FALSE(devices.getButtonSource(1, &row));
  setPad(1, true, 0);
  devices.poll();
  EXPECT_EQ(devices.buttons[1][0], 0.0f);
}

TEST_F(InputTable, MappingScriptWritesTheTable) {
  SQTable* argsTable = nullptr;
  attachPad(0);
  open();
  {
    // Handed over from a script thread that ends before the mapping script does.
    ScriptThread engineThread(host.get(), host->createEnvironment(nullptr));
    ScriptObject args = ScriptObject::newTable(engineThread.vm.vm);
    args.setInt(u"button", 9);
    devices.loadScript(u"scripts/input/copy", args);
    argsTable = args.getHandle()._unVal.pTable;
  }
  ASSERT_TRUE(scriptLoaded()) << "compiled test script not found";

  setPad(0, true, 0);
  directInputSetKey(DIK_Z, true);
  for (int frame = 0; frame < 3; ++frame) {
    devices.poll();
    EXPECT_EQ(devices.buttons[1][5], 1.0f) << frame;
    EXPECT_EQ(devices.buttons[2][0], 1.0f) << frame;
    EXPECT_EQ(devices.buttons[0][9], 0.75f) << frame;
    // Direct filling is off: pad 0 and the keyboard no longer reach row 0 themselves.
    EXPECT_EQ(devices.buttons[0][0], 0.0f) << frame;
    EXPECT_EQ(devices.buttons[0][3], 0.0f) << frame;
    float total = 0.0f;
    for (auto& row : devices.buttons)
      for (float v : row) total += v;
    EXPECT_EQ(total, 2.75f) << "writes outside the table must be ignored";
  }
  setPad(0, false, 0);
  devices.poll();
  EXPECT_EQ(devices.buttons[1][5], 0.0f);

  // The same value comes back from inputGetArgsVar.
  EXPECT_EQ(devices.mappingScript->vm.getRootTable().get(u"args").getHandle()._unVal.pTable, argsTable);

  // The empty name restores direct filling.
  devices.loadScript(u"", ScriptObject());
  EXPECT_EQ(devices.mappingScript, nullptr);
  setPad(0, true, 0);
  devices.poll();
  EXPECT_EQ(devices.buttons[0][0], 1.0f);
  EXPECT_EQ(devices.buttons[1][5], 0.0f);
}

TEST_F(InputTable, SilentMappingScriptLeavesEverythingZero) {
  attachPad(0);
  open();
  devices.loadScript(u"scripts/input/silent", ScriptObject());
  ASSERT_TRUE(scriptLoaded());
  setPad(0, true, 1000);
  directInputSetKey(DIK_X, true);
  for (int frame = 0; frame < 3; ++frame) {
    devices.poll();
    for (auto& row : devices.buttons)
      for (float v : row) EXPECT_EQ(v, 0.0f);
  }
  // Replacing the script with another one drops the first.
  devices.loadScript(u"scripts/input/silent", ScriptObject());
  EXPECT_TRUE(scriptLoaded());
  EXPECT_EQ(asInt(callNative(u"inputGetDevicePad", 0)), 1);
  EXPECT_EQ(callNative(u"inputGetArgsVar").getType(), OT_NULL);
}

TEST_F(InputTable, NativesCheckDevicesAndButtons) {
  attachPad(0);
  attachPad(2);
  open();
  devices.loadScript(u"scripts/input/silent", ScriptObject());
  ASSERT_TRUE(scriptLoaded());
  setPad(2, true, 0);
  // The device itself, not poll: the script's work would suspend its thread, and natives are called
  // on that thread here.
  devices.pads[2].update(devices.pads[2].user);

  EXPECT_EQ(asInt(callNative(u"inputGetDeviceKeyboard")), 0);
  struct PadCase {
    int32_t pad, expected;
  } pads[] = {{0, 1}, {1, -1}, {2, 3}, {3, -1}, {4, -1}, {-1, -1}};
  for (const PadCase& c : pads)
    EXPECT_EQ(asInt(callNative(u"inputGetDevicePad", c.pad)), c.expected) << c.pad;

  // Device numbers: 0 and below the keyboard, 1-4 the pads; absent devices answer 0, -1 or false.
  struct DeviceCase {
    int32_t device, count, type;
  } devicesCases[] = {{0, 4, 2}, {-5, 4, 2}, {1, 4, 0},  {2, 0, -1},
                      {3, 4, 2}, {4, 0, -1}, {5, 0, -1}, {1000, 0, -1}};
  for (const DeviceCase& c : devicesCases) {
    EXPECT_EQ(asInt(callNative(u"inputGetDeviceButtonCount", c.device)), c.count) << c.device;
    EXPECT_EQ(asInt(callNative(u"inputGetDeviceType", c.device)), c.type) << c.device;
  }
  EXPECT_FALSE(asBool(callNative(u"inputIsDeviceButtonInvalid", 0, 3)));
  EXPECT_TRUE(asBool(callNative(u"inputIsDeviceButtonInvalid", 0, 1)));   // no key bound
  EXPECT_TRUE(asBool(callNative(u"inputIsDeviceButtonInvalid", 1, 1)));   // no pad code
  EXPECT_FALSE(asBool(callNative(u"inputIsDeviceButtonInvalid", 2, 1)));  // absent pad
  EXPECT_FALSE(asBool(callNative(u"inputIsDeviceButtonInvalid", 0, 16)));
  EXPECT_FALSE(asBool(callNative(u"inputIsDeviceButtonInvalid", 0, -1)));
  EXPECT_EQ(asFloat(callNative(u"inputGetDeviceButtonState", 3, 0)), 1.0f);
  EXPECT_EQ(asFloat(callNative(u"inputGetDeviceButtonState", 1, 0)), 0.0f);
  EXPECT_EQ(asFloat(callNative(u"inputGetDeviceButtonState", 3, 16)), 0.0f);
  EXPECT_EQ(asFloat(callNative(u"inputGetDeviceButtonState", 3, -2)), 0.0f);
  EXPECT_EQ(asFloat(callNative(u"inputGetDeviceButtonState", 4, 0)), 0.0f);
}

}  // namespace
