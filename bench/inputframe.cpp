// The per-frame input path: a keyboard and a pad with sixteen bindings each (buttons, analog axis
// directions, hat directions) read and fed through their button-state trackers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "framework/core/velCore.h"
#include "framework/input/velButtonState.h"
#include "framework/input/velInput.h"
#include "platform/DirectInput.h"

namespace {

// A fixed nonzero integer cast to a window handle; both devices below are created against it.
platform::HWND fakeWindow() { return reinterpret_cast<platform::HWND>(static_cast<intptr_t>(0x1000)); }

const platform::GUID kPad{{7, 7, 7, 7}};

void BM_InputFrame(benchmark::State& state) {
  velCoreInit();
  // The fake DirectInput is reset and the pad (two axes, one hat, twelve buttons) added before
  // input is restarted, so the restarted input can find the pad.
  platform::directInputResetForTests();
  platform::PadDesc pad;
  pad.instance = kPad;
  pad.productName = u"Bench Pad";
  pad.objects = {platform::ObjectKind::kXAxis, platform::ObjectKind::kYAxis, platform::ObjectKind::kPov};
  for (int i = 0; i < 12; ++i) pad.objects.push_back(platform::ObjectKind::kButton);
  platform::directInputAddPad(pad);
  velInputTerm();
  velInputInit();

  VelInputSetting setting;
  // Zeroing first leaves every binding, flag and pad slot not set below at zero.
  std::memset(&setting, 0, sizeof(setting));
  for (uint32_t i = 0; i < 16; ++i) setting.keys[i] = 0x10 + i;
  setting.padEnabled[0] = 1;
  // Pad slot 0 names the pad added above by its instance words, so velInputCreatePad with index 0
  // binds to it.
  std::memcpy(setting.padInstance[0], kPad.words, sizeof(kPad.words));
  const uint32_t codes[16] = {1, 2, 3, 4, 13, 14, 15, 16, 29, 30, 31, 32, 33, 34, 35, 36};
  for (uint32_t i = 0; i < 16; ++i) {
    setting.padCodes[0][i] = codes[i];
    // Only the first four bindings get flag 1.
    setting.padFlags[0][i] = i < 4 ? 1 : 0;
  }
  VelInputDevice* keyboard = velInputCreateKeyboard(&setting, fakeWindow());
  VelInputDevice* gamepad = velInputCreatePad(fakeWindow(), &setting, 0);
  VelButtonState* trackers[2];
  VelInputDevice* devices[2] = {keyboard, gamepad};
  for (int d = 0; d < 2; ++d) {
    VelButtonStateDesc desc{{devices[d], velInputDeviceSourceUpdate, velInputDeviceSourceCount,
                             velInputDeviceSourceFlags, velInputDeviceSourceValue},
                            20,
                            10};
    trackers[d] = velInputButtonStateCreate(&desc);
  }
  // The held state is fixed before timing: the hat at 4500 (DirectInput's hundredths of a degree,
  // so 45), button 3 with its high bit set, and key 0x12, which is keyboard binding 2.
  platform::DIJOYSTATE joy;
  joy.lX = 60000;
  joy.lY = 20000;
  joy.rgdwPOV[0] = 4500;
  joy.rgbButtons[3] = 0x80;
  platform::directInputSetPadState(kPad, joy);
  platform::directInputSetKey(0x12, true);

  for (auto _ : state) {
    velInputButtonStateUpdate(trackers[0]);
    velInputButtonStateUpdate(trackers[1]);
    benchmark::DoNotOptimize(trackers[1]->states[0]);
  }
  // Trackers go before the devices their callbacks read.
  for (VelButtonState* t : trackers) velInputButtonStateDestroy(t);
  velInputDeviceDestroy(keyboard);
  velInputDeviceDestroy(gamepad);
  velInputTerm();
}
BENCHMARK(BM_InputFrame);

}  // namespace
