// One player's input as the game logic sees it: per button (16) the press event, the held status,
// the "intr" event (a quick re-press, or a full stroke for analog buttons) and the analog value,
// refreshed once per frame by the engine that owns the controller. A controller may record every
// frame into an input history (kind 1: states, kind 2: states and values; 0: no history) and write
// it as a replay file's controller record. Kinds: 0 none, 1 replay, 2 input, 3 the battle AI.
#pragma once

#include <cstdint>
#include <memory>

#include "app/InputHistory.h"
#include "app/Replay.h"

struct VelButtonState;
struct VelFile;

class Controller {
 public:
  static constexpr uint32_t kButtons = 16;

  explicit Controller(uint32_t historyKind);
  virtual ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Frees what the controller holds (its history; a replay controller its replay data).
  virtual void release();
  virtual int32_t getKind();
  // Refreshes this frame's states; the base records the unchanged state.
  virtual void refresh();

  // Appends the current state to the history (nothing without one).
  void recordHistory();
  // Writes the history as one controller record (nothing without one).
  void writeHistory(VelFile* file);

  uint8_t event[kButtons] = {};
  uint8_t status[kButtons] = {};
  uint8_t intr[kButtons] = {};
  float value[kButtons] = {};
  std::unique_ptr<ControllerHistory> history;
};

// Reads nothing: the states stay 0.
class ControllerNone : public Controller {
 public:
  explicit ControllerNone(uint32_t historyKind) : Controller(historyKind) {}
};

// Reads the button tracker held in a System slot (a slot still empty leaves the states 0).
class ControllerInput : public Controller {
 public:
  ControllerInput(VelButtonState** trackerSlot, uint32_t historyKind);
  int32_t getKind() override;
  void refresh() override;

  VelButtonState** tracker;
};

// Plays back the next controller record of an open replay file, one entry run per frame; records
// nothing. Running past the end of the record is fatal.
class ControllerReplay : public Controller {
 public:
  explicit ControllerReplay(VelFile* file);
  void release() override;
  int32_t getKind() override;
  void refresh() override;

  std::unique_ptr<ReplayData> replay;
};
