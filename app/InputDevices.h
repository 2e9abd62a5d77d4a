// The keyboard, up to four game pads and the 4 x 16 button table they fill once per frame, one row per
// player slot. Without an input-mapping script pad i fills row i and the keyboard is merged into row 0
// by maximum; with one, the script reads the raw devices through the input-mapping natives and writes
// the table itself. Each row is offered as a button source for the System's trackers.
//
// Device numbers as the natives use them: 0 (or any number below) is the keyboard, 1-4 are pads 0-3.
// Main thread only, except the published copy of the table, which other threads may read at any time.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/input/velButtonState.h"
#include "platform/Window.h"
#include "script/ScriptHost.h"

class System;
class ScriptHost;
class ScriptThread;
struct VelInputSetting;

class InputDevices : public ScriptOwner {
 public:
  static constexpr uint32_t kSlots = 4;
  static constexpr uint32_t kButtons = 16;

  InputDevices() = default;
  ~InputDevices();
  InputDevices(const InputDevices&) = delete;
  InputDevices& operator=(const InputDevices&) = delete;

  // Opens the devices with the System's window, script host and network state and with the
  // controller settings in `setting` (set by the owner before this call; none opens no device).
  void open(System* system);
  // The same with everything given: in network play only pad 0 is opened.
  void open(System* system, ScriptHost* host, const VelInputSetting* setting, platform::HWND window,
            bool network);
  // Releases the mapping script and its value, then the pads and the keyboard.
  void close();
  // A source over the table row of the slot: slot 0 always, slot i (1-3) only while pad i is open.
  bool getButtonSource(uint32_t slot, InputButtonSource* source);
  // Fills the table for this frame, then publishes it.
  void poll();
  // Copies the table into the published copy.
  void publish();
  // A source over the published row of a slot: what the last poll left there, never a table half
  // cleared or refilled. The network session's worker samples it on its own thread.
  InputButtonSource publishedSource(uint32_t slot);
  // Replaces the input-mapping script; a null or empty name returns to direct filling.
  void loadScript(const char16_t* name, const ScriptObject& args);

  // The device of a native's device number; null when that device is not open.
  const InputButtonSource* deviceSource(int32_t device) const;
  // Its type index, -1 when that device is not open.
  int32_t deviceType(int32_t device) const;

  System* system = nullptr;
  float buttons[kSlots][kButtons] = {};
  std::atomic<float> published[kSlots][kButtons] = {};
  InputButtonSource keyboard = {};
  int32_t keyboardType = 0;
  InputButtonSource pads[kSlots] = {};
  int32_t padTypes[kSlots] = {};
  ScriptThread* mappingScript = nullptr;
  ScriptObject mappingArgs;

  // Not part of the table: where open finds the settings and the host, and the mapping script's
  // environment (released with it).
  const VelInputSetting* setting = nullptr;
  ScriptHost* host = nullptr;
  ScriptObject mappingEnvironment;

 private:
  void dropScript();
  void fill();
};

// A source over one row of the table: 16 buttons, attributes 0, values read from the row.
InputButtonSource inputRowSource(float* row);

// Registers the input-mapping natives, in their order, into the mapping script's environment.
void inputRegisterNatives(ScriptObject& environment);
