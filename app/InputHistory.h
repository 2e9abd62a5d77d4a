// A controller's input history: one entry per run of identical frames (the run's extra frames in
// `repeat`), kept in blocks of 600 entries so that recording allocates once per 600 changes of state.
// Kind 1 records the button states only, kind 2 also the 16 analog values (compared exactly).
//
// State mask: bit b = event[b], bit 16 + b = status[b], bit 32 + b = intr[b]; bits 48-63 are 0.
// Written as one controller record of a replay file, big-endian: u32 kind, u32 N, N x {u32 repeat,
// u64 mask, kind 2: 16 x f32}.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct VelFile;

// One run of identical frames. The analog values of kind 2 are kept apart (16 per entry), so that a
// kind-1 history or replay takes no memory for values it never has.
struct InputHistoryEntry {
  uint32_t repeat;
  uint64_t mask;
};

class ControllerHistory {
 public:
  static constexpr uint32_t kBlockEntries = 600;
  static constexpr uint32_t kStates = 1;
  static constexpr uint32_t kStatesAndValues = 2;

  explicit ControllerHistory(uint32_t kind);

  // Appends one frame's state (values are read for kind 2 only).
  void record(uint64_t mask, const float* values);
  // Number of entries: (blocks - 1) x 600 + entries in the last block, 0 without blocks.
  uint32_t entryCount() const;
  const InputHistoryEntry& entry(uint32_t index) const;
  // The 16 values of an entry of kind 2; null for kind 1.
  const float* values(uint32_t index) const;
  // Writes the controller record; a failed write is a fatal file error naming the operation.
  void write(VelFile* file) const;

  uint32_t kind;
  std::vector<std::unique_ptr<InputHistoryEntry[]>> blocks;
  std::vector<std::unique_ptr<float[]>> valueBlocks;  // kind 2: 16 values per entry, block by block
  uint32_t used = kBlockEntries;                      // entries in the last block; full while there is none
  InputHistoryEntry* last = nullptr;
  float* lastValues = nullptr;
};

// The 48 state bytes (event, status, intr; 16 each) as a mask.
uint64_t inputStateMask(const uint8_t* event, const uint8_t* status, const uint8_t* intr);
