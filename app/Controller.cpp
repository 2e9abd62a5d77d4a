/*
 * Fills each frame's per-button event, status, intr and value arrays, either from a live button
 * tracker or from replay data, and appends the result to an optional history. The base constructor
 * creates a history only for the two history kinds. Each refresh fills the arrays first and
 * records afterwards. A replay controller is built with kind 0 and so records nothing.
 */
#include "app/Controller.h"

#include "framework/input/velButtonState.h"
#include "framework/log/velLog.h"

Controller::Controller(uint32_t historyKind) {
  if (historyKind == ControllerHistory::kStates || historyKind == ControllerHistory::kStatesAndValues) {
    history = std::make_unique<ControllerHistory>(historyKind);
  }
}

Controller::~Controller() = default;

void Controller::release() { history.reset(); }

int32_t Controller::getKind() { return 0; }

void Controller::refresh() { recordHistory(); }

void Controller::recordHistory() {
  if (history) history->record(inputStateMask(event, status, intr), value);
}

void Controller::writeHistory(VelFile* file) {
  if (history) history->write(file);
}

ControllerInput::ControllerInput(VelButtonState** trackerSlot, uint32_t historyKind)
    : Controller(historyKind), tracker(trackerSlot) {}

int32_t ControllerInput::getKind() { return 2; }

void ControllerInput::refresh() {
  // With no slot, or an empty one, the arrays keep their previous contents and are still recorded.
  VelButtonState* state = tracker ? *tracker : nullptr;
  if (state) {
    velInputButtonStateUpdate(state);
    const uint32_t count = state->count < kButtons ? state->count : kButtons;
    for (uint32_t b = 0; b < count; ++b) {
      const uint32_t flags = state->states[b];
      // Bit 2 from the source's flag callback marks an analog button, whose intr follows the full
      // stroke instead of a re-press.
      const bool analog = state->source.flags && (state->source.flags(state->source.user, b) & 2) != 0;
      event[b] = (flags & VEL_BUTTON_PRESSED) ? 1 : 0;
      status[b] = (flags & VEL_BUTTON_HELD) ? 1 : 0;
      intr[b] = (flags & (analog ? VEL_BUTTON_FULL_STROKE : VEL_BUTTON_REPRESSED)) ? 1 : 0;
      value[b] = state->values[b];
    }
  }
  recordHistory();
}

ControllerReplay::ControllerReplay(VelFile* file) : Controller(0), replay(std::make_unique<ReplayData>()) {
  replay->read(file);
}

void ControllerReplay::release() {
  Controller::release();
  replay.reset();
}

int32_t ControllerReplay::getKind() { return 1; }

void ControllerReplay::refresh() {
  if (!replay || replay->current >= replay->entries.size()) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] リプレイ異常", "ControllerReplay::refresh");
    return;
  }
  InputHistoryEntry& entry = replay->entries[replay->current];
  for (uint32_t b = 0; b < kButtons; ++b) {
    // The mask packs event in bits 0-15, status in 16-31 and intr in 32-47, so button 3 reads bits
    // 3, 19 and 35.
    event[b] = (entry.mask >> b) & 1;
    status[b] = (entry.mask >> (16 + b)) & 1;
    intr[b] = (entry.mask >> (32 + b)) & 1;
  }
  if (replay->kind == ControllerHistory::kStatesAndValues) {
    const float* values = &replay->values[static_cast<size_t>(replay->current) * kButtons];
    for (uint32_t b = 0; b < kButtons; ++b) value[b] = values[b];
  }
  // The loaded entry is consumed in place: playback cannot be rewound.
  if (entry.repeat != 0) {
    --entry.repeat;
  } else {
    ++replay->current;
  }
}
