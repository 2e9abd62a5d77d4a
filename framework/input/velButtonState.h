// Button-state tracker: turns the float values of an input source into per-button state bits with
// hysteresis (on at 0.5, off below 0.4), a quick re-press event and a fast full-stroke event.
// The owner reads values and state after each update. Main thread only, with its source.
#pragma once

#include <cstdint>

// The value source; for an input device: the device, velInputDeviceUpdate, its binding count,
// velInputDeviceGetFlags and velInputDeviceGetValue.
struct InputButtonSource {
  void* user;
  void (*update)(void* user);
  uint32_t (*count)(void* user);
  int32_t (*flags)(void* user, uint32_t button);  // kept for the owner, unused by the tracker
  float (*value)(void* user, uint32_t button);
};

struct VelButtonStateDesc {
  InputButtonSource source;
  uint32_t repressWindow;  // updates; 0 disables the re-press event
  uint32_t strokeWindow;   // updates; 0 disables the full-stroke event
};

// State bits.
inline constexpr uint32_t VEL_BUTTON_PRESSED = 1;
inline constexpr uint32_t VEL_BUTTON_RELEASED = 2;
inline constexpr uint32_t VEL_BUTTON_HELD = 4;
inline constexpr uint32_t VEL_BUTTON_REPRESSED = 8;
inline constexpr uint32_t VEL_BUTTON_FULL_STROKE = 0x10;

struct VelButtonState {
  InputButtonSource source;
  uint32_t repressWindow;
  uint32_t strokeWindow;
  uint32_t count;
  float* values;
  uint32_t* states;
  uint32_t* repressCounters;
  uint32_t* strokeCounters;
};

VelButtonState* velInputButtonStateCreate(const VelButtonStateDesc* desc);
void velInputButtonStateUpdate(VelButtonState* tracker);
void velInputButtonStateDestroy(VelButtonState* tracker);
