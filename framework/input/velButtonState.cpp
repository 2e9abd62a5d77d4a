/*
 * Turns each update of a value source into per-button state bits. Create reads the source's count
 * once and sizes four zeroed arrays from it. Each update calls the source's update, then reads
 * every value. Only the held bit carries into the next update, so pressed, released, re-pressed
 * and full-stroke each last a single update.
 */
#include "framework/input/velButtonState.h"

#include <cstdlib>

#include "framework/core/velCore.h"

namespace {
constexpr uint32_t kSaturated = 0xFFFFFFFFu;

template <typename T>
T* zeroedArray(uint32_t count) {
  // calloc(0) may return null; ask for at least one element so that only exhaustion is fatal.
  return velMemoryCheckT(static_cast<T*>(std::calloc(count ? count : 1, sizeof(T))));
}
}  // namespace

VelButtonState* velInputButtonStateCreate(const VelButtonStateDesc* desc) {
  // Zeroed so every counter starts at 0, which makes the first press after creation fall inside
  // any re-press window.
  auto* tracker = velMemoryCheckT(static_cast<VelButtonState*>(std::calloc(1, sizeof(VelButtonState))));
  tracker->source = desc->source;
  tracker->repressWindow = desc->repressWindow;
  tracker->strokeWindow = desc->strokeWindow;
  tracker->count = tracker->source.count(tracker->source.user);
  tracker->values = zeroedArray<float>(tracker->count);
  tracker->states = zeroedArray<uint32_t>(tracker->count);
  tracker->repressCounters = zeroedArray<uint32_t>(tracker->count);
  tracker->strokeCounters = zeroedArray<uint32_t>(tracker->count);
  return tracker;
}

void velInputButtonStateUpdate(VelButtonState* tracker) {
  const InputButtonSource& source = tracker->source;
  source.update(source.user);
  for (uint32_t i = 0; i < tracker->count; ++i) {
    const float value = source.value(source.user, i);
    tracker->values[i] = value;
    // Hysteresis: a held button lets go only below 0.4, and a free one presses at 0.5, so a value
    // of 0.45 keeps whichever state it had.
    uint32_t state = tracker->states[i] & VEL_BUTTON_HELD;
    if (state & VEL_BUTTON_HELD) {
      if (value < 0.4f) state = VEL_BUTTON_RELEASED;
    } else if (value >= 0.5f) {
      state = VEL_BUTTON_HELD | VEL_BUTTON_PRESSED;
    }

    if (tracker->repressWindow != 0) {
      uint32_t& counter = tracker->repressCounters[i];
      if (state & VEL_BUTTON_PRESSED) {
        // The counter holds the updates since the last press. With a window of 20, a press 9
        // updates after the previous one is a re-press.
        if (counter <= tracker->repressWindow) state |= VEL_BUTTON_REPRESSED;
        counter = 0;
      } else if (counter != kSaturated) {
        ++counter;
      }
    }

    if (tracker->strokeWindow != 0) {
      uint32_t& counter = tracker->strokeCounters[i];
      if (value < 0.01f) {
        counter = 0;
      } else if (value >= 0.99f) {
        // A rise from below 0.01 to 0.99 within strokeWindow updates is a full stroke; a key
        // jumping from 0 to 1 in one update scores counter 0. Saturating marks the stroke spent
        // until the value falls below 0.01 again.
        if (counter < tracker->strokeWindow) {
          state |= VEL_BUTTON_FULL_STROKE;
          counter = kSaturated;
        }
      } else if (counter != kSaturated) {
        ++counter;
      }
    }
    tracker->states[i] = state;
  }
}

void velInputButtonStateDestroy(VelButtonState* tracker) {
  if (!tracker) return;
  std::free(tracker->values);
  std::free(tracker->states);
  std::free(tracker->repressCounters);
  std::free(tracker->strokeCounters);
  std::free(tracker);
}
